/*
 * Turns typed double-pinyin keys into syllable text, two characters at a time, by looking them up
 * in a table computed once when the decoder is made. Built-in layouts come from for_table, which
 * asks the process-wide cache first and inserts what it had to build; from_schema builds from a
 * schema's text and leaves the cache alone. Both end either in build, which runs rewrite rules or
 * a fixed layout's function over the key strings, or in toned, which reads a keymap. The cache's
 * own methods are here too, and each locks its mutex before touching the entries.
 */
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"

#include <algorithm>

#include "decoder_cache.hpp"
#include "velto/base/utf8.hpp"
#include "velto/pinyin_learning/builtin_schemes.hpp"
#include "velto/pinyin_learning/fixed_layouts.hpp"
#include "velto/pinyin_learning/schema_text.hpp"
#include "velto/pinyin_learning/toned_custom.hpp"

namespace vl_pinyin_learning {

namespace {

constexpr std::size_t kKeyCount = kDoublePinyinKeys.size();
// Single keys come first, then the pairs in rows by first key. With 27 keys that is 27 + 27 * 27 =
// 756 slots.
constexpr std::size_t kSlotCount = kKeyCount + kKeyCount * kKeyCount;

// Relies on the alphabet being a to z followed by ';' in the last place. Capitals and other
// characters have no index and so no slot.
std::optional<std::size_t> key_index(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::size_t>(c - 'a');
  if (c == ';') return kKeyCount - 1;
  return std::nullopt;
}

// Slot of a one- or two-key string of the alphabet.
std::optional<std::size_t> slot_of(std::string_view keys) {
  if (keys.size() == 1) return key_index(keys[0]);
  if (keys.size() != 2) return std::nullopt;
  const auto first = key_index(keys[0]);
  const auto second = key_index(keys[1]);
  if (!first || !second) return std::nullopt;
  // For "ba" among 27 keys: 27 + 1 * 27 + 0 = 54.
  return kKeyCount + *first * kKeyCount + *second;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Replaces one table entry of one layout. The keys must be one or two keys of the alphabet,
// because build uses their slot without a test.
struct Correction {
  std::string_view scheme_id;
  std::string_view keys;
  std::string_view syllable;
};

// Pairs whose rule result the built-in layouts correct.
constexpr Correction kCorrections[] = {
    {"abc", "mr", "miu"},       {"flypy", "aa", "a"},      {"flypy", "oo", "o"},      {"flypy", "ee", "e"},
    {"natural", "aa", "a"},     {"natural", "oo", "o"},    {"natural", "ee", "e"},    {"ziguang", "rn", "rui"},
    {"ziguang", "dx", "dia"},   {"ziguang", "rx", "rua"},  {"ziguang", "yh", "yong"}, {"sitong", "ab", "zhua"},
    {"sitong", "ao", "zhuo"},   {"sitong", "ax", "zhuai"}, {"sitong", "av", "zhui"},  {"sitong", "bh", "biang"},
    {"pyjj", "bh", "biang"},
};

}  // namespace

// The reference points into the expansion for a custom source, so it must not outlive that
// expansion.
const TonedKeymap& TonedSource::keymap() const {
  if (const auto* custom = std::get_if<Custom>(&source)) return custom->expansion->keymap;
  return TonedDoublePinyin::keymap(std::get<Builtin>(source).hxlong);
}

// Built-in toned layouts answer false and so get a table of letters alone.
bool TonedSource::uses_semicolon() const {
  const auto* custom = std::get_if<Custom>(&source);
  return custom && custom->expansion->uses_semicolon;
}

// What a decoder knows, filled by build or toned and read by the accessors. Rules stay empty for
// toned layouts and toned stays unset for the others. An unset table slot means that nothing was
// stored, which differs from an empty syllable.
struct DoublePinyinDecoder::Data {
  std::string scheme_id;
  RuleList rules;
  std::optional<TonedSource> toned;
  bool semicolon_key = false;
  std::vector<std::optional<std::string>> table = std::vector<std::optional<std::string>>(kSlotCount);
};

// Computes each one-key and two-key entry ahead of time, so that decoding is mostly a lookup. The
// lambda refers to the rules, so they are moved into the data last.
DoublePinyinDecoder DoublePinyinDecoder::build(std::string scheme_id, RuleList rules, Builtin builtin) {
  auto data = std::make_shared<Data>();
  auto decode = [&](std::string_view keys) {
    if (builtin == Builtin::Guobiao) return decode_guobiao_syllable(keys);
    if (builtin == Builtin::Shoudao) return decode_shoudao_syllable(keys);
    return decode_syllable(rules, keys);
  };
  for (char first : kDoublePinyinKeys) {
    const std::string one(1, first);
    data->table[*slot_of(one)] = decode(one);
    for (char second : kDoublePinyinKeys) {
      const std::string two{first, second};
      data->table[*slot_of(two)] = decode(two);
    }
  }
  // Runs after the loops because it overwrites their results, as when "mr" of abc becomes "miu".
  // Schemas from text pass Builtin::No, so a user's schema that happens to be called "natural"
  // keeps what its own rules give.
  if (builtin != Builtin::No) {
    for (const Correction& c : kCorrections) {
      if (c.scheme_id == scheme_id) data->table[*slot_of(c.keys)] = std::string(c.syllable);
    }
  }
  // Goes by the rule text: a ';' anywhere in a pattern or replacement counts. The fixed layouts
  // have no rules and get false.
  data->semicolon_key = std::any_of(rules.begin(), rules.end(), [](const Rule& r) {
    return r.pattern().find(';') != std::string::npos || r.replacement().find(';') != std::string::npos;
  });
  data->scheme_id = std::move(scheme_id);
  data->rules = std::move(rules);
  return DoublePinyinDecoder(std::move(data));
}

// Stores a single key as itself, and a pair as the first syllable its keymap lists, or as the two
// keys when it lists none.
DoublePinyinDecoder DoublePinyinDecoder::toned(std::string scheme_id, TonedSource source) {
  auto data = std::make_shared<Data>();
  const TonedKeymap& keymap = source.keymap();
  const bool semicolon = source.uses_semicolon();
  // Without the semicolon, slots that involve ';' stay unset, and table_size gives 26 + 26 * 26 =
  // 702.
  const std::string_view alphabet = semicolon ? kDoublePinyinKeys : kDoublePinyinKeys.substr(0, 26);
  for (char first : alphabet) {
    const std::string one(1, first);
    data->table[*slot_of(one)] = one;
    for (char second : alphabet) {
      const std::string two{first, second};
      const auto syllables = keymap.syllables(two);
      data->table[*slot_of(two)] = syllables.empty() ? two : syllables.front().syllable;
    }
  }
  data->semicolon_key = semicolon;
  data->scheme_id = std::move(scheme_id);
  // Moved last, since the keymap reference used in the loops may point into the source.
  data->toned = std::move(source);
  return DoublePinyinDecoder(std::move(data));
}

// Keyed by the scheme id and its rule text rather than by the name as given, so spellings that
// differ in case share one entry. An unknown name gives nullopt.
std::optional<DoublePinyinDecoder> DoublePinyinDecoder::for_table(std::string_view table_name) {
  const std::string name = ascii_lower(table_name);
  const auto scheme = double_pinyin_scheme(name);
  if (!scheme) return std::nullopt;
  DecoderCache::Key key{std::string(*scheme), preedit_schema(name)};
  DecoderCache& cache = DecoderCache::builtin();
  if (auto hit = cache.find(key)) return hit;
  // These two take their syllables from a keymap, so they return before any rule text is parsed.
  if (*scheme == "zrlong" || *scheme == "hxlong") {
    DoublePinyinDecoder decoder = toned(std::string(*scheme), TonedSource::builtin(*scheme == "hxlong"));
    cache.insert(std::move(key), decoder);
    return decoder;
  }

  RuleList rules = key.schema_text ? parse_preedit_rules(*key.schema_text) : RuleList{};
  const Builtin builtin = *scheme == "guobiao"   ? Builtin::Guobiao
                          : *scheme == "shoudao" ? Builtin::Shoudao
                                                 : Builtin::Rules;
  // An empty rule list is normal for the two fixed layouts, whose functions do not look at rules;
  // for a rule layout it means failure, and nothing is cached.
  if (rules.empty() && builtin == Builtin::Rules) return std::nullopt;
  DoublePinyinDecoder decoder = build(std::string(*scheme), std::move(rules), builtin);
  cache.insert(std::move(key), decoder);
  return decoder;
}

// The tone flag in the text chooses between the algebra rules and the preedit rules; the other
// block is not read.
std::expected<DoublePinyinDecoder, PinyinSchemeError> DoublePinyinDecoder::from_schema(
    std::string_view scheme_id, std::string_view schema_text) {
  if (schema_text.size() > kMaxSchemaTextBytes) {
    return std::unexpected(PinyinSchemeError::of(PinyinSchemeErrorKind::SchemaTooLarge));
  }
  if (auto valid = validate_scheme_id(scheme_id); !valid) return std::unexpected(valid.error());
  if (schema_has_tone_keys(schema_text)) {
    auto expansion = toned_custom::expand(raw_algebra_rules(schema_text));
    if (!expansion) return std::unexpected(std::move(expansion.error()));
    return toned(std::string(scheme_id), TonedSource::custom(*std::move(expansion)));
  }
  RuleList rules = parse_preedit_rules(schema_text);
  if (rules.empty()) return std::unexpected(PinyinSchemeError::no_usable_rules());
  return build(std::string(scheme_id), std::move(rules), Builtin::No);
}

const std::string& DoublePinyinDecoder::scheme_id() const noexcept { return data_->scheme_id; }
const RuleList& DoublePinyinDecoder::rules() const noexcept { return data_->rules; }
bool DoublePinyinDecoder::semicolon_key() const noexcept { return data_->semicolon_key; }
const std::optional<TonedSource>& DoublePinyinDecoder::toned_source() const noexcept { return data_->toned; }

// Null for layouts without tones. Otherwise the pointer is good while the decoder's data lives.
const TonedKeymap* DoublePinyinDecoder::toned_keymap() const {
  return data_->toned ? &data_->toned->keymap() : nullptr;
}

// The view points into the shared table, so it must not outlive the decoder's data.
std::optional<std::string_view> DoublePinyinDecoder::table_entry(std::string_view keys) const noexcept {
  const auto slot = slot_of(keys);
  if (!slot || !data_->table[*slot]) return std::nullopt;
  return std::string_view(*data_->table[*slot]);
}

std::size_t DoublePinyinDecoder::table_size() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(data_->table.begin(), data_->table.end(), [](const auto& s) { return s.has_value(); }));
}

// Chunks without a stored entry, such as ones with capitals or non-ASCII characters, go through
// the rules at the time of the call.
std::string DoublePinyinDecoder::decode_chunk(std::string_view chunk) const {
  if (const auto stored = table_entry(chunk)) return std::string(*stored);
  return decode_syllable(data_->rules, chunk);
}

// Splits by character, not by byte, so a multi-byte character counts as one key. With the natural
// template's rules "nihkv" is cut into "ni", "hk" and "v", giving "nihaozh" with ends 2, 5 and 7,
// and lone_initial set for the odd key left over.
DecodedKeys DoublePinyinDecoder::decode(std::string_view keys) const {
  DecodedKeys out;
  std::vector<std::size_t> starts;
  for (auto it = vl_base::Scalars(keys).begin(), end = vl_base::Scalars(keys).end(); it != end; ++it) {
    starts.push_back(it.offset());
  }
  const std::size_t n = starts.size();
  out.text.reserve(keys.size() * 2);
  // One end per chunk, rounded up: 5 keys give 5 - 2 = 3.
  out.syllable_ends.reserve(n - n / 2);
  for (std::size_t i = 0; i < n; i += 2) {
    const std::size_t from = starts[i];
    const std::size_t to = i + 2 < n ? starts[i + 2] : keys.size();
    out.text.append(decode_chunk(keys.substr(from, to - from)));
    out.syllable_ends.push_back(out.text.size());
  }
  out.lone_initial = n % 2 == 1;
  return out;
}

std::optional<DoublePinyinDecoder> DecoderCache::find(const Key& key) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    // Returned by value, so the result stays usable after the entry is evicted.
    if (e.key == key) return e.decoder;
  }
  return std::nullopt;
}

void DecoderCache::insert(Key key, DoublePinyinDecoder decoder) {
  std::lock_guard lock(mutex_);
  // Done before the size test, so replacing an entry of a full cache does not also evict an
  // unrelated one. The new entry counts as the newest.
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
  // With no capacity the size test below would pop from an empty deque.
  if (capacity_ == 0) return;
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(Entry{std::move(key), std::move(decoder)});
}

std::vector<std::string> DecoderCache::scheme_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const Entry& e : entries_) ids.push_back(e.key.scheme_id);
  return ids;
}

DecoderCache& DecoderCache::builtin() {
  static DecoderCache cache(12);
  return cache;
}

}  // namespace vl_pinyin_learning

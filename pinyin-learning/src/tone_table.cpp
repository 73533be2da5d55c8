// Parsing and lookups of the tone table and the toned keymaps, and the
// built-in values generated at build time (tools/gen_tone_data.py).
#include "velto/pinyin_learning/tone_table.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "velto/base/utf8.hpp"

namespace vl_pinyin_learning {

namespace detail {
std::string_view tone_table_text();
std::string_view zrlong_keymap_text();
std::string_view hxlong_keymap_text();
}  // namespace detail

namespace {

// Calls `record` with the first three tab-separated fields of every line
// that has them, after the line rules of both formats: "\n" ends a line,
// trailing "\r"s go, empty and "#" lines are skipped.
template <typename Record>
void for_each_record(std::string_view text, Record record) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    while (count < fields.size()) {
      const std::size_t tab = line.find('\t');
      fields[count++] = line.substr(0, tab);
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    // Lines with fewer than three fields are passed over. Anything after a third tab is ignored,
    // as the loop has stopped by then with the last field already cut at that tab.
    if (count == fields.size()) record(fields[0], fields[1], fields[2]);
  }
}

// "1" to "5" exactly.
std::optional<ToneMask> tone_field(std::string_view field) noexcept {
  if (field.size() != 1 || field[0] < '1' || field[0] > '5') return std::nullopt;
  return tone_bit(field[0] - '0');
}

std::optional<char32_t> one_scalar(std::string_view field) noexcept {
  std::size_t pos = 0;
  const auto c = vl_base::next_scalar(field, pos);
  // The whole field must be used up, so a character followed by anything else is refused.
  if (!c || pos != field.size()) return std::nullopt;
  return c;
}

bool is_letters(std::string_view text) noexcept {
  // The empty test is needed because all_of holds for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

// Builds a compact table in three steps: number the readings as they appear, sort them, then group
// the records by character. characters_ ends up sorted, and the entries of character i lie in
// entries_ from starts_[i] up to, but not including, starts_[i + 1]. Lines with a bad character or
// tone field are skipped.
ToneTable ToneTable::parse(std::string_view text) {
  struct Record {
    char32_t character;
    std::uint32_t reading;
    ToneMask tones;
  };
  std::vector<Record> records;
  std::vector<std::string_view> readings;
  std::unordered_map<std::string_view, std::uint32_t> reading_ids;
  for_each_record(text, [&](std::string_view reading, std::string_view character, std::string_view tone) {
    const auto c = one_scalar(character);
    const auto bit = tone_field(tone);
    if (!c || !bit) return;
    // The id is the reading's place in readings, so it must be taken before the push_back that
    // fills that place.
    const auto [it, added] = reading_ids.try_emplace(reading, static_cast<std::uint32_t>(readings.size()));
    if (added) readings.push_back(reading);
    records.push_back({*c, it->second, *bit});
  });

  // Readings sorted by bytes; entries refer to them by their sorted place.
  std::vector<std::uint32_t> order(readings.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return readings[a] < readings[b]; });
  std::vector<std::uint32_t> sorted_place(readings.size());
  ToneTable table;
  table.readings_.reserve(readings.size());
  for (std::uint32_t place = 0; place < order.size(); ++place) {
    // The inverse of order, from first-seen id to sorted place. If "ma" is seen before "a", order
    // is {1, 0}, and id 0 ("ma") maps to place 1.
    sorted_place[order[place]] = place;
    table.readings_.emplace_back(readings[order[place]]);
  }

  // Stable: within a character, records keep their text order, so its
  // readings keep the order they first appeared in.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.character < b.character; });
  for (std::size_t i = 0; i < records.size();) {
    const char32_t character = records[i].character;
    const std::size_t first = table.entries_.size();
    table.characters_.push_back(character);
    table.starts_.push_back(static_cast<std::uint32_t>(first));
    for (; i < records.size() && records[i].character == character; ++i) {
      const std::uint32_t reading = sorted_place[records[i].reading];
      // Taken anew for each record, since the push_back below can move the storage of entries_ and
      // leave an older span dangling.
      const auto own = std::span(table.entries_).subspan(first);
      const auto it = std::find_if(own.begin(), own.end(), [&](const Entry& e) { return e.reading == reading; });
      if (it != own.end()) {
        // Repeated readings of a character share one entry: records with tones 1 and 3 leave both
        // bits set in it.
        it->tones |= records[i].tones;
      } else {
        table.entries_.push_back({reading, records[i].tones});
      }
    }
  }
  // A closing bound, so that the last character has a starts_[i + 1] as well. An empty table holds
  // the single value 0.
  table.starts_.push_back(static_cast<std::uint32_t>(table.entries_.size()));
  return table;
}

const ToneTable& ToneTable::builtin() {
  // Parsed on the first call and kept for the rest of the program; the language makes this
  // initialization safe between threads.
  static const ToneTable table = parse(detail::tone_table_text());
  return table;
}

// The binary search relies on the character order set up by parse. An unknown character and a
// known one without this reading both give nullopt.
std::optional<ToneMask> ToneTable::tones(std::string_view reading, char32_t character) const noexcept {
  const auto it = std::lower_bound(characters_.begin(), characters_.end(), character);
  if (it == characters_.end() || *it != character) return std::nullopt;
  const auto i = static_cast<std::size_t>(it - characters_.begin());
  // A plain scan over the character's own entries, comparing the reading's text through its sorted
  // place.
  for (std::uint32_t e = starts_[i]; e < starts_[i + 1]; ++e) {
    if (readings_[entries_[e].reading] == reading) return entries_[e].tones;
  }
  return std::nullopt;
}

TonedKeymap TonedKeymap::parse(std::string_view text) {
  TonedKeymap keymap;
  for_each_record(text, [&](std::string_view code, std::string_view syllable, std::string_view tone) {
    const auto bit = tone_field(tone);
    // The size test comes first, so that both bytes exist when pack reads them below. Lines that
    // fail any test are skipped and the rest are still read.
    if (code.size() != 2 || !is_letters(code) || !is_letters(syllable) || !bit) return;
    keymap.add(pack(code[0], code[1]), syllable, *bit);
  });
  return keymap;
}

// Takes the entries as given, without the letter checks made in parse; the first two elements of
// each code must exist.
TonedKeymap TonedKeymap::from_entries(std::span<const Entry> entries) {
  TonedKeymap keymap;
  for (const Entry& e : entries) keymap.add(pack(e.code[0], e.code[1]), e.syllable, e.tones);
  return keymap;
}

void TonedKeymap::add(std::uint16_t code, std::string_view syllable, ToneMask tones) {
  std::vector<TonedSyllable>& list = codes_[code];
  // Syllables of a code stay in the order they were first added. One added again only gains tones,
  // so a code never lists the same syllable twice.
  const auto it = std::find_if(list.begin(), list.end(), [&](const TonedSyllable& s) { return s.syllable == syllable; });
  if (it != list.end()) {
    it->tones |= tones;
  } else {
    list.push_back({std::string(syllable), tones});
  }
}

// The result is a view into the keymap's own list, so it must not outlive the keymap or be kept
// across an add. A code of another length or without syllables gives an empty span.
std::span<const TonedSyllable> TonedKeymap::syllables(std::string_view code) const noexcept {
  if (code.size() != 2) return {};
  const auto it = codes_.find(pack(code[0], code[1]));
  if (it == codes_.end()) return {};
  return it->second;
}

// Counts pairs of code and syllable; several tones of one pair count once.
std::size_t TonedKeymap::entries() const noexcept {
  std::size_t count = 0;
  for (const auto& [code, list] : codes_) count += list.size();
  return count;
}

// Each keymap is parsed when it is first asked for, so a program that uses one layout never parses
// the other. The references stay valid while the program runs.
const TonedKeymap& TonedDoublePinyin::keymap(bool hxlong) {
  if (hxlong) {
    static const TonedKeymap hx = TonedKeymap::parse(detail::hxlong_keymap_text());
    return hx;
  }
  static const TonedKeymap zr = TonedKeymap::parse(detail::zrlong_keymap_text());
  return zr;
}

}  // namespace vl_pinyin_learning

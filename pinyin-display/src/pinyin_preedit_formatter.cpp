/*
 * Turns typed pinyin keys into preedit text. A formatter is built by the factory, which picks a
 * mapper's decoder or a template's rules, and may then be given a trigger. format sets aside
 * leading non-ASCII characters and sends the rest down one of three paths: syllable cutting for
 * full pinyin, pair_path for plain key pairs, or trigger_path when the trigger occurs. Both pair
 * paths show their keys through shown and join the pieces with separator_, which is empty when
 * separators are off.
 */
#include "velto/pinyin_display/pinyin_preedit_formatter.hpp"

#include <algorithm>
#include <vector>

#include "velto/base/utf8.hpp"
#include "velto/pinyin_display/full_pinyin_syllables.hpp"
#include "velto/pinyin_learning/builtin_schemes.hpp"

namespace vl_pinyin_display {

namespace {

using vl_pinyin_learning::DoublePinyinDecoder;
using vl_pinyin_learning::PinyinLearningMapper;

// Changes ASCII capitals only, so the bytes of a name such as "我的双拼" survive for the search in the
// factory.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Byte offsets of the characters of the text, and its size last.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (auto it = vl_base::Scalars(text).begin(), end = vl_base::Scalars(text).end(); it != end; ++it) {
    starts.push_back(it.offset());
  }
  starts.push_back(text.size());
  return starts;
}

// The semicolon counts as a key because some layouts use it, as in "b;" for "bing". Digits,
// capitals and apostrophes do not.
bool is_key(char c) { return (c >= 'a' && c <= 'z') || c == ';'; }

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(pieces[i]);
  }
  return out;
}

// One cut of a text into syllables: the end offset of each piece.
using Cut = std::vector<std::size_t>;

// Fewer pieces first; then, at the first piece whose length differs, the
// longer piece.
bool better(const Cut& candidate, const Cut& known) {
  if (candidate.size() != known.size()) return candidate.size() < known.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < candidate.size(); ++i) {
    // Cuts hold end offsets, so the start shared so far is subtracted to compare lengths: for
    // "fangan", {4, 6} beats {3, 6} because 4 > 3.
    if (candidate[i] != known[i]) return candidate[i] - start > known[i] - start;
    start = candidate[i];
  }
  return false;
}

// best[i] is the best cut of the first i letters, or nothing if they cannot be cut. Pieces are
// never empty, so only earlier starts write best[i] and it is final when the loop reaches i. In
// "fangan", "fan" + "gan" fills best[6] first, then "fang" + "an" replaces it.
std::string segment_letters(std::string_view text, std::string_view separator) {
  const std::size_t n = text.size();
  std::vector<std::optional<Cut>> best(n + 1);
  best[0] = Cut{};
  for (std::size_t i = 0; i < n; ++i) {
    if (!best[i]) continue;
    for (std::size_t j = std::min(i + full_pinyin_syllables::kLongest, n); j > i; --j) {
      if (!full_pinyin_syllables::contains(text.substr(i, j - i))) continue;
      Cut candidate = *best[i];
      candidate.push_back(j);
      if (!best[j] || better(candidate, *best[j])) best[j] = std::move(candidate);
    }
  }
  Cut cut;
  if (best[n]) {
    cut = *best[n];
  } else {
    // A last piece that is only the beginning of a syllable ("nih").
    std::optional<std::size_t> from;
    // Going backwards keeps the unfinished piece as short as possible. For "nih", best[2] holds
    // "ni" and "h" begins a syllable, giving {2, 3}. best[0] is set, so the whole text is tried
    // last.
    for (std::size_t i = n; i-- > 0;) {
      if (best[i] && full_pinyin_syllables::has_prefix(text.substr(i))) {
        from = i;
        break;
      }
    }
    if (!from) return std::string(text);
    cut = *best[*from];
    cut.push_back(n);
  }
  if (cut.size() <= 1) return std::string(text);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t end : cut) {
    pieces.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return join(pieces, separator);
}

}  // namespace

std::string format_full_pinyin(std::string_view text, std::string_view separator) {
  if (text.empty() || separator.empty()) return std::string(text);
  if (text.find('\'') != std::string_view::npos) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = text.find('\'', pos);
      if (end == std::string_view::npos) end = text.size();
      // The part holds no apostrophe, so the recursion goes one level deep. Empty parts are
      // skipped, which keeps doubled or outer apostrophes from producing extra separators:
      // "'ni''hao'" gives "ni hao".
      if (end > pos) pieces.push_back(format_full_pinyin(text.substr(pos, end - pos), separator));
      pos = end + 1;
    }
    return join(pieces, separator);
  }
  for (char c : text) {
    if (c < 'a' || c > 'z') return std::string(text);
  }
  return segment_letters(text, separator);
}

std::optional<PinyinPreeditFormatter> PinyinPreeditFormatter::for_selected_table_with_mapper(
    std::string_view table_name, bool display_pinyin, bool separator_enabled, std::string_view separator,
    std::optional<PinyinLearningMapper> mapper) {
  const std::string name = ascii_lower(table_name);
  const auto template_text = vl_pinyin_learning::preedit_template(name);
  // A mapper passed in without a decoder is not replaced here; the template's rules take over
  // below.
  if (!mapper) mapper = PinyinLearningMapper::for_scheme(name);
  const bool decodes = mapper->decoder().has_value();

  if (!display_pinyin && !separator_enabled) return std::nullopt;
  if (display_pinyin && !decodes && !template_text && !separator_enabled) return std::nullopt;

  PinyinPreeditFormatter formatter;
  // A name alone can make this true with nothing to decode with. Keys are then still paired, but
  // shown as typed: "nihk" gives "ni hk".
  formatter.double_pinyin_ = template_text || decodes || name.find("double") != std::string::npos ||
                             name.find("双拼") != std::string::npos;
  formatter.display_pinyin_ = display_pinyin && (decodes || template_text);
  if (!decodes && template_text) {
    // The template's plain rule results, without the corrections that only
    // a mapper's decoder applies. The embedded templates always compile.
    auto rules = DoublePinyinDecoder::from_schema("template", *template_text);
    if (rules) formatter.rules_ = *std::move(rules);
  }
  // rules_ is filled only when the mapper does not decode, so at most one of mapper_ and rules_ is
  // set.
  if (decodes) formatter.mapper_ = std::move(mapper);
  if (separator_enabled) formatter.separator_ = std::string(separator);
  return formatter;
}

PinyinPreeditFormatter PinyinPreeditFormatter::with_auxiliary_trigger(std::optional<char32_t> trigger) && {
  // Both accepted triggers are ASCII, which the casts to char in format and trigger_path depend
  // on.
  auxiliary_trigger_ = trigger && (*trigger == U'/' || *trigger == U',') ? trigger : std::nullopt;
  return std::move(*this);
}

std::string PinyinPreeditFormatter::shown(std::string_view keys) const {
  if (!display_pinyin_) return std::string(keys);
  if (mapper_) return mapper_->query_code(keys);
  if (rules_) return rules_->decode_chunk(keys);
  return std::string(keys);
}

std::string PinyinPreeditFormatter::pair_path(std::string_view tail) const {
  const auto starts = character_starts(tail);
  const std::size_t count = starts.size() - 1;
  std::vector<std::string> pieces;
  pieces.reserve(count / 2 + 1);
  std::size_t i = 0;
  while (i < count) {
    // Counts characters, not bytes, so a multi-byte character is never split. An odd count leaves
    // the last key alone: "nih" is shown as "ni" and "h".
    const std::size_t next = std::min(i + 2, count);
    std::string piece = shown(tail.substr(starts[i], starts[next] - starts[i]));
    const bool pair = next - i == 2;
    i = next;
    // An apostrophe after a pair separates syllables: as in the trigger
    // path, the separator takes its place unless there is none or nothing
    // follows it.
    if (pair && i < count && tail[starts[i]] == '\'') {
      ++i;
      // With an empty separator the apostrophe is the only visible boundary, so "ni'hk" becomes
      // "ni'hao"; a final one stays so that the typed key does not vanish.
      if (separator_.empty() || i == count) piece.push_back('\'');
    }
    pieces.push_back(std::move(piece));
  }
  return join(pieces, separator_);
}

std::string PinyinPreeditFormatter::trigger_path(std::string_view tail) const {
  // Requires a trigger to be set; format checks that before calling.
  const char trigger = static_cast<char>(*auxiliary_trigger_);
  const std::size_t n = tail.size();
  std::vector<std::string> segments;
  std::size_t pos = 0;
  while (pos < n) {
    // One unexpected character gives up on the whole tail, not just this segment. In "nihk/ab/cd"
    // the second slash stands where a key should start, so everything comes back as typed.
    if (!is_key(tail[pos])) return std::string(tail);
    const std::size_t length = pos + 1 < n && is_key(tail[pos + 1]) ? 2 : 1;
    std::string segment = shown(tail.substr(pos, length));
    std::size_t next = pos + length;
    if (next < n && tail[next] == trigger) {
      if (length == 1) return std::string(tail);
      segment.push_back(trigger);
      ++next;
      // At most two letters of auxiliary code; ";" ends it.
      for (int taken = 0; taken < 2 && next < n && tail[next] >= 'a' && tail[next] <= 'z'; ++taken) {
        // Auxiliary letters are copied without decoding. In "nihk/abc" the limit leaves "c" to
        // start a new segment: "ni hao/ab c".
        segment.push_back(tail[next++]);
      }
    }
    if (next < n && tail[next] == '\'') {
      ++next;
      // The separator takes the apostrophe's place, unless there is none
      // or nothing follows it.
      if (separator_.empty() || next == n) segment.push_back('\'');
    }
    segments.push_back(std::move(segment));
    pos = next;
  }
  return join(segments, separator_);
}

std::string PinyinPreeditFormatter::format(std::string_view text) const {
  // Characters already chosen (code points of 128 and above) lead the text.
  std::size_t tail_start = text.size();
  // Only the leading run counts. In "ni你/ab" the tail starts at "n" and keeps the Chinese
  // character.
  for (auto it = vl_base::Scalars(text).begin(), end = vl_base::Scalars(text).end(); it != end; ++it) {
    if (*it < 0x80) {
      tail_start = it.offset();
      break;
    }
  }
  const std::string_view prefix = text.substr(0, tail_start);
  const std::string_view tail = text.substr(tail_start);
  // Without an ASCII character there are no keys to format, and returning here avoids a trailing
  // space after the prefix.
  if (tail.empty()) return std::string(text);

  std::string formatted;
  // Full pinyin ignores the trigger; "nihao/ab" stays as typed because the slash is not a letter.
  if (!double_pinyin_) {
    formatted = format_full_pinyin(tail, separator_);
  } else if (auxiliary_trigger_ && tail.find(static_cast<char>(*auxiliary_trigger_)) != std::string_view::npos) {
    // trigger_path steps through bytes, so a tail with multi-byte characters is not given to it.
    const bool ascii = std::all_of(tail.begin(), tail.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    formatted = ascii ? trigger_path(tail) : std::string(tail);
  } else {
    formatted = pair_path(tail);
  }
  if (prefix.empty()) return formatted;
  // This space is fixed and independent of separator_: with "'" as separator, "你nihao" gives "你
  // ni'hao".
  return std::string(prefix) + " " + formatted;
}

}  // namespace vl_pinyin_display

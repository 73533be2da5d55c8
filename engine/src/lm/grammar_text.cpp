// The editable grammar text: one record per line, tab-separated fields,
// Unicode White_Space trimmed, "#" comment lines.
//   前字<TAB>后字<TAB>分数            character bigram
//   前字<TAB>中字<TAB>后字<TAB>分数   character trigram
//   前词<TAB>后词<TAB>分数            word pair (either side longer than one character)
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"

namespace vl_engine::grammar {

std::string_view message(GrammarTextErrorKind kind) noexcept {
  switch (kind) {
    case GrammarTextErrorKind::TooManyRecords:
      return "记录数超过安全上限";
    case GrammarTextErrorKind::FieldLayout:
      return "应为 前词<TAB>后词<TAB>分数，或 前字<TAB>中字<TAB>后字<TAB>分数";
    case GrammarTextErrorKind::TokenTooLong:
      return "词元过长";
    case GrammarTextErrorKind::ScoreNotInteger:
      return "分数不是 i32 整数";
    case GrammarTextErrorKind::ScoreOutOfRange:
      return "分数超过安全范围";
    case GrammarTextErrorKind::TrigramNotCharacters:
      return "三元关系的前三列必须各为一个字";
  }
  return "";
}

namespace {

// An optional single '+' or '-', then one or more ASCII digits, nothing else,
// within the signed 32-bit range. Leading zeros are fine; std::from_chars
// would refuse the '+'.
std::optional<std::int32_t> parse_score(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;  // |INT32_MIN|
  std::int64_t magnitude = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    magnitude = magnitude * 10 + (ch - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Splits at tabs into at most `out.size()` trimmed fields; returns the field
// count, or out.size() + 1 when there are more.
template <std::size_t N>
std::size_t split_fields(std::string_view line, std::array<std::string_view, N>& out) noexcept {
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    const std::string_view field = line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
    if (count == N) return N + 1;
    out[count++] = vl_base::trim_white_space(field);
    if (tab == std::string_view::npos) return count;
    start = tab + 1;
  }
}

// Stable sort by key, then keep the last entry of each run of equal keys, so
// that the line that comes last in the file wins.
template <typename Entry, typename KeyOf>
void sort_keep_last(std::vector<Entry>& table, KeyOf key_of) {
  std::stable_sort(table.begin(), table.end(),
                   [&](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); });
  std::size_t out = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i + 1 < table.size() && key_of(table[i + 1]) == key_of(table[i])) continue;
    table[out++] = table[i];
  }
  table.resize(out);
  table.shrink_to_fit();
}

// A word pair line, by where its words lie in the text: 16 bytes where two
// views took 40, for the half million pairs of a large grammar, all held at
// once while the text is parsed.
struct TextPair {
  std::uint32_t previous_at = 0;
  std::uint32_t next_at = 0;
  std::uint8_t previous_size = 0;
  std::uint8_t next_size = 0;
  std::int32_t score = 0;
};
static_assert(kMaxTokenCharacters * 4 <= std::numeric_limits<std::uint8_t>::max(), "a token's bytes fit a byte");

// Groups the pairs by previous word, keeping line order inside a group so
// that the builder's replacement keeps the last line of a repeated pair.
WordPairTable build_word_pairs(std::string_view text, std::vector<TextPair>& pairs) {
  const auto previous = [text](const TextPair& p) { return text.substr(p.previous_at, p.previous_size); };
  const auto next = [text](const TextPair& p) { return text.substr(p.next_at, p.next_size); };
  std::stable_sort(pairs.begin(), pairs.end(),
                   [&](const TextPair& a, const TextPair& b) { return previous(a) < previous(b); });
  std::size_t previous_count = 0;
  std::size_t word_bytes = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i == 0 || previous(pairs[i]) != previous(pairs[i - 1])) {
      ++previous_count;
      word_bytes += pairs[i].previous_size;
    }
    word_bytes += pairs[i].next_size;
  }
  WordPairTable::Builder builder(previous_count, pairs.size(), word_bytes);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i == 0 || previous(pairs[i]) != previous(pairs[i - 1])) builder.begin_previous(previous(pairs[i]));
    builder.add(next(pairs[i]), pairs[i].score);
  }
  return std::move(builder).finish();
}

}  // namespace

std::expected<Grammar, GrammarTextError> Grammar::parse(std::string_view text) {
  Grammar grammar;
  // Word pairs are gathered first and stored grouped by previous word; the
  // text may list them in any order, and a later line replaces an earlier.
  std::vector<TextPair> pairs;
  std::uint64_t records = 0;
  std::uint64_t line_number = 0;
  std::size_t line_start = 0;
  auto fail = [&](GrammarTextErrorKind kind) {
    return std::unexpected(GrammarTextError{kind, line_number});
  };
  // Pairs hold 32-bit positions in the text (the runtime reads at most 1 GiB).
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return fail(GrammarTextErrorKind::TooManyRecords);
  while (line_start <= text.size()) {
    const std::size_t newline = text.find('\n', line_start);
    const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view raw = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // A final line feed ends the last line; it does not start another one.
    if (newline == std::string_view::npos && raw.empty() && line_number > 0) break;
    ++line_number;

    const std::string_view line = vl_base::trim_white_space(raw);
    if (line.empty() || line.front() == '#') continue;
    if (records >= kMaxTextRecords) return fail(GrammarTextErrorKind::TooManyRecords);

    std::array<std::string_view, 4> fields;
    const std::size_t count = split_fields(line, fields);
    if (count < 3 || count > 4) return fail(GrammarTextErrorKind::FieldLayout);
    for (std::size_t i = 0; i < count; ++i) {
      if (fields[i].empty()) return fail(GrammarTextErrorKind::FieldLayout);
    }
    const std::string_view previous = fields[0];
    const std::string_view next = fields[count - 2];
    if (vl_base::scalar_count(previous) > kMaxTokenCharacters || vl_base::scalar_count(next) > kMaxTokenCharacters) {
      return fail(GrammarTextErrorKind::TokenTooLong);
    }
    const auto score = parse_score(fields[count - 1]);
    if (!score) return fail(GrammarTextErrorKind::ScoreNotInteger);
    if (*score < -kMaxAbsScore || *score > kMaxAbsScore) return fail(GrammarTextErrorKind::ScoreOutOfRange);

    if (count == 4) {
      const auto first = single_character(fields[0]);
      const auto second = single_character(fields[1]);
      const auto third = single_character(fields[2]);
      if (!first || !second || !third) return fail(GrammarTextErrorKind::TrigramNotCharacters);
      grammar.trigrams_.push_back(
          TrigramEntry{(static_cast<std::uint64_t>(*second) << 32) | *third, *first, *score});
    } else {
      const auto a = single_character(previous);
      const auto b = single_character(next);
      if (a && b) {
        grammar.bigrams_.push_back(BigramEntry{bigram_key(*a, *b), *score});
      } else {
        pairs.push_back(TextPair{static_cast<std::uint32_t>(previous.data() - text.data()),
                                 static_cast<std::uint32_t>(next.data() - text.data()),
                                 static_cast<std::uint8_t>(previous.size()), static_cast<std::uint8_t>(next.size()),
                                 *score});
      }
    }
    ++records;
  }

  sort_keep_last(grammar.bigrams_, [](const BigramEntry& e) { return e.key; });
  sort_keep_last(grammar.trigrams_, [](const TrigramEntry& e) { return e.key(); });
  grammar.rebuild_lookup_ranges();
  grammar.word_pairs_ = build_word_pairs(text, pairs);
  grammar.entry_count_ = grammar.bigrams_.size() + grammar.trigrams_.size() + grammar.word_pairs_.total_pairs();
  return grammar;
}

}  // namespace vl_engine::grammar

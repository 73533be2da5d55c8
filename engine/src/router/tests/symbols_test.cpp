// Smart pairs, alternating quotes, full-width forms and sentence symbols.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto/base/utf8.hpp"
#include "velto/engine/router/symbol_series.hpp"
#include "velto/engine/router/symbols.hpp"

using namespace vl_engine::router;

namespace {

using Pair = std::optional<std::pair<std::string, std::string>>;

// Fixes how one typed symbol becomes output text: as half of a smart pair, an alternating quote, a
// full-width form, mapped punctuation or the symbol itself. Switches and a punctuation map choose
// among these, and the tables go through their combinations to show which one wins. Alternating
// quotes carry state from call to call, so each block that uses them makes its own. Pairs are
// copied into strings here so that the tables can compare them as optional values.
Pair pair_of(Key key, SymbolSwitches s) {
  auto p = active_pair(key, s);
  if (!p) return std::nullopt;
  return std::pair<std::string, std::string>{std::string(p->first), std::string(p->second)};
}

// Quotes form a pair only with Chinese symbols on, whereas ( and < also pair as plain ASCII in
// half width. With full width but no Chinese symbols, neither of those two pairs.
TEST(RouterSymbols, SmartPairsBySwitches) {
  // The three values are smart symbols, Chinese symbols and full width, in that order.
  const SymbolSwitches chinese{true, true, false};
  const SymbolSwitches chinese_full{true, true, true};
  const SymbolSwitches half{true, false, false};
  const SymbolSwitches full{true, false, true};
  const SymbolSwitches off{false, true, false};
  struct Case {
    Key key;
    SymbolSwitches switches;
    Pair expected;
  };
  const std::vector<Case> cases = {
      {U'"', chinese, Pair{{"“", "”"}}},
      {U'\'', chinese, Pair{{"‘", "’"}}},
      {U'(', chinese, Pair{{"（", "）"}}},
      {U'<', chinese, Pair{{"《", "》"}}},
      {U'(', chinese_full, Pair{{"（", "）"}}},  // Chinese symbols win over full width
      {U'[', chinese, std::nullopt},
      {U'"', half, std::nullopt},
      {U'\'', half, std::nullopt},
      {U'(', half, Pair{{"(", ")"}}},
      {U'<', half, Pair{{"<", ">"}}},
      {U'(', full, std::nullopt},
      {U'<', full, std::nullopt},
      {U'(', off, std::nullopt},  // smart symbols off: no pair at all
      {key_of(SpecialKey::Enter), chinese, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cast prints the key as a number, since a special key such as Enter has no character to
    // show.
    EXPECT_EQ(pair_of(c.key, c.switches), c.expected) << static_cast<unsigned>(c.key);
  }
}

// Double quotes run open, close, open and single quotes do the same, interleaved. The single quote
// between the second and third double quote does not disturb their turn.
TEST(RouterSymbols, QuotesAlternateEachOnItsOwn) {
  AlternatingQuotes quotes;
  std::vector<std::string> got;
  for (char32_t c : {U'"', U'"', U'\'', U'"', U'\'', U'\''}) got.emplace_back(quotes.next(c));
  EXPECT_EQ(got, (std::vector<std::string>{"“", "”", "‘", "“", "’", "‘"}));
  EXPECT_TRUE(quotes.double_open());  // three double quotes: the next one closes
  EXPECT_TRUE(quotes.single_open());
}

// The form lies 0xFEE0 above the ASCII character: '!' is 0x21 and gives 0xFF01, '~' is 0x7E and
// gives 0xFF5E. Space (0x20) and 0x7F are the neighbours just outside that range and have no form
// here.
TEST(RouterSymbols, FullWidthForms) {
  EXPECT_EQ(full_width_form(U'!'), U'\uFF01');
  EXPECT_EQ(full_width_form(U'A'), U'\uFF21');
  EXPECT_EQ(full_width_form(U'~'), U'\uFF5E');
  EXPECT_EQ(full_width_form(U' '), std::nullopt);
  EXPECT_EQ(full_width_form(0x7F), std::nullopt);
  EXPECT_EQ(full_width_form(U'中'), std::nullopt);
}

// ASCII punctuation lies in four runs split by the digits and the two letter ranges. Scanning
// every value up to 0xFF also proves the gaps, the control characters and the Latin-1 half false.
// The expected text is in code order because the loop collects it that way.
TEST(RouterSymbols, AsciiPunctuationRanges) {
  const std::string expected = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  std::string got;
  for (char32_t c = 0; c < 0x100; ++c) {
    if (is_ascii_punctuation(c)) got.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(got, expected);
}

// With Chinese symbols off, '(' and ',' come back as typed even though a pair or a mapping exists.
// A symbol that is already Chinese is returned whichever way the flag stands. The middle dot is
// not one of the 25, although the zzbd series contains it.
TEST(RouterSymbols, SentenceSymbols) {
  const PunctuationMap map = {{U',', "，"}, {U'.', "。"}, {U'"', "「"}, {U'$', "￥"}};
  struct Case {
    char32_t c;
    bool chinese;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {U'"', true, "“"},  // the pair's opening part, not the mapped text
      {U'\'', true, "‘"},
      {U'(', true, "（"},
      {U'<', true, "《"},
      {U'(', false, "("},
      {U',', true, "，"},
      {U'$', true, "￥"},
      {U',', false, ","},
      {U'#', true, std::nullopt},  // ASCII punctuation that is not mapped
      {U'，', false, "，"},  // one of the 25 symbols as typed
      {U'』', true, "』"},
      {U'…', false, "…"},
      {U'a', true, std::nullopt},
      {U'·', true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sentence_symbol(c.c, c.chinese, map), c.expected) << static_cast<unsigned>(c.c) << " " << c.chinese;
  }
  // Counting over all values below 0x10000 notices an added or lost symbol that no row above
  // names.
  std::size_t count = 0;
  for (char32_t c = 0; c < 0x10000; ++c) count += is_sentence_symbol(c);
  EXPECT_EQ(count, 25u);
}

// The same apostrophe and the same map give different answers by flow: 「 when the map comes first,
// ‘ when quotes do. For an unmapped symbol the first two flows may return nothing, while the third
// falls back to a form of the character itself.
TEST(RouterSymbols, SymbolChoicesOfTheThreeFlows) {
  const PunctuationMap map = {{U',', "，"}, {U';', "；"}, {U'\'', "「"}};
  // Nothing composed: mapped text first, quotes alternate only when unmapped.
  {
    AlternatingQuotes quotes;
    EXPECT_EQ(chinese_symbol(U',', map, quotes), "，");
    EXPECT_EQ(chinese_symbol(U'\'', map, quotes), "「");
    EXPECT_EQ(chinese_symbol(U'\'', map, quotes), "「");
    EXPECT_FALSE(quotes.single_open());
    EXPECT_EQ(chinese_symbol(U'"', map, quotes), "“");
    EXPECT_EQ(chinese_symbol(U'"', map, quotes), "”");
    EXPECT_EQ(chinese_symbol(U'#', map, quotes), std::nullopt);
  }
  // Topping a candidate: quotes always alternate, the map is not consulted.
  {
    AlternatingQuotes quotes;
    EXPECT_EQ(topping_symbol(U'\'', true, map, quotes), "‘");
    EXPECT_EQ(topping_symbol(U'\'', true, map, quotes), "’");
    EXPECT_EQ(topping_symbol(U',', true, map, quotes), "，");
    EXPECT_EQ(topping_symbol(U',', false, map, quotes), ",");
    EXPECT_EQ(topping_symbol(U'"', false, map, quotes), "\"");
    EXPECT_FALSE(quotes.double_open());  // off: no alternation
    EXPECT_EQ(topping_symbol(U'#', true, map, quotes), std::nullopt);
  }
  // The trigger typed twice.
  {
    AlternatingQuotes quotes;
    // The braces hold smart symbols, Chinese symbols and full width. Smart symbols are off in each
    // of these calls, so the other two decide the result.
    EXPECT_EQ(symbol_literal(U';', {false, true, false}, map, quotes), "；");
    EXPECT_EQ(symbol_literal(U'/', {false, true, false}, map, quotes), "/");
    EXPECT_EQ(symbol_literal(U'"', {false, true, false}, map, quotes), "“");
    EXPECT_EQ(symbol_literal(U';', {false, false, true}, map, quotes), "；");  // U+FF1B, the full-width form
    EXPECT_EQ(symbol_literal(U'/', {false, false, true}, map, quotes), "／");
    EXPECT_EQ(symbol_literal(U';', {false, false, false}, map, quotes), ";");
  }
}

// The order is checked along with the content, so a mark that moves fails as much as one that is
// missing.
TEST(RouterSymbols, PunctuationSeriesInItsOrder) {
  // The 46 marks by code point: full stop, comma, enumeration comma, ...,
  // the full-width curly brackets last.
  const std::vector<char32_t> expected = {
      0x3002, 0xFF0C, 0x3001, 0xFF1B, 0xFF1A, 0xFF1F, 0xFF01, 0x2026, 0x2014, 0x00B7, 0xFF0E, 0x02C9,
      0x02C7, 0x00A8, 0x2018, 0x2019, 0x201C, 0x201D, 0x3005, 0xFF5E, 0x2016, 0x2236, 0xFF02, 0xFF07,
      0xFF40, 0xFF5C, 0x3014, 0x3015, 0x3008, 0x3009, 0x300A, 0x300B, 0x300C, 0x300D, 0x300E, 0x300F,
      0x3016, 0x3017, 0x3010, 0x3011, 0xFF08, 0xFF09, 0xFF3B, 0xFF3D, 0xFF5B, 0xFF5D};
  const auto series = series_symbols("zzbd");
  ASSERT_TRUE(series);
  std::vector<char32_t> got;
  for (char32_t c : vl_base::Scalars(*series)) got.push_back(c);
  EXPECT_EQ(got, expected);
  // Four marks (U+00B7, U+02C9, U+02C7 and U+00A8) take two bytes in UTF-8 and the other 42 take
  // three: 8 + 126 = 134.
  EXPECT_EQ(series->size(), 134u);
  // Only the exact lower-case code finds the series; a prefix, a longer code or capitals do not.
  for (const char* other : {"", "zzb", "zzbdd", "ZZBD", "zzbe"}) EXPECT_FALSE(series_symbols(other)) << other;
}

}  // namespace

/*
 * Checks the character sets behind the candidate scope and the filter that uses them. The embedded
 * list of general-standard characters is compared with a checksum and with the installed Unihan
 * data, and the bitmap is then compared with that list. Further tests cover the edges of the
 * character ranges, the judgement of whole texts, malformed UTF-8 included, and the filter over
 * candidate lists. The Unihan comparison runs a shell command and fails, rather than skips, when
 * the data cannot be read.
 */
#include "velto/engine/character_scope.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "velto/base/sha256.hpp"
#include "velto/base/utf8.hpp"

namespace cs = vl_engine::character_scope;

namespace {

// Reads one character per line. A last line without a newline is left out, so a truncated list
// shows up as a wrong count. A bad line is recorded as 0 and reading goes on, which keeps later
// entries at their index.
std::vector<char32_t> list_characters() {
  std::vector<char32_t> out;
  std::string_view text = cs::general_standard_text();
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(start, end - start);
    std::size_t pos = 0;
    auto c = vl_base::next_scalar(line, pos);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(c && pos == line.size()) << "line is not one character: " << line;
    out.push_back(c.value_or(0));
    start = end + 1;
  }
  return out;
}

// Reads the kTGH 2013 numbering straight from the installed Unihan file.
std::map<int, char32_t> unihan_general_standard() {
  std::string path = std::string(VELTO_UNICODE_DATA_DIR) + "/Unihan_OtherMappings.txt";
  // Takes the plain file if it is there and otherwise unpacks the bz2 one. Errors from cat are
  // hidden, since a missing plain file is an expected case.
  std::string command = "cat '" + path + "' 2>/dev/null || bzcat '" + path + ".bz2'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::map<int, char32_t> table;
  // A failed start gives an empty table, which the size check in the calling test then reports.
  if (!pipe) return table;
  std::string data;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) data.append(buf, n);
  std::istringstream lines(data);
  std::string line;
  while (std::getline(lines, line)) {
    // Skips comments and blank lines, as data lines start with the code point.
    if (line.rfind("U+", 0) != 0) continue;
    std::istringstream fields(line);
    std::string cp, field, value;
    fields >> cp >> field;
    if (field != "kTGH") continue;
    // A line may carry several values, and only those marked 2013 count. For example, U+4E00 with
    // 2013:1 sets entry 1 to 一.
    while (fields >> value) {
      if (value.rfind("2013:", 0) == 0) {
        table[std::stoi(value.substr(5))] = static_cast<char32_t>(std::stoul(cp.substr(2), nullptr, 16));
      }
    }
  }
  return table;
}

// The smallest candidate type the filter is used with here: it needs only a text member.
struct Text {
  std::string text;
};

std::vector<std::string> texts(const std::vector<Text>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.text);
  return out;
}

}  // namespace

TEST(GeneralStandardList, HasTheTableShapeAndChecksum) {
  std::string_view text = cs::general_standard_text();
  // 32616 bytes are 8105 newlines and 24511 bytes of characters. At three bytes each the
  // characters would take 24315, so 196 of them take four bytes.
  EXPECT_EQ(text.size(), 32616u);
  EXPECT_EQ(vl_base::sha256_hex(text), "d307c7ceddbbdffe3fc97c81d330ae46816f84eff1de7c9d435f6afe2d74f6f0");
  auto chars = list_characters();
  // Must stop the test on a wrong count, since entries up to index 8104 are read below.
  ASSERT_EQ(chars.size(), 8105u);
  // Level 1 一…矗, level 2 乂…齉, level 3 亍…蠼.
  EXPECT_EQ(chars[0], U'一');
  EXPECT_EQ(chars[3499], U'矗');
  // The levels follow one another without a marker: 3500 characters in level 1, 3000 in level 2
  // from index 3500, and 1605 in level 3 from index 6500.
  EXPECT_EQ(chars[3500], U'乂');
  EXPECT_EQ(chars[6499], U'齉');
  EXPECT_EQ(chars[6500], U'亍');
  EXPECT_EQ(chars[8104], U'蠼');
}

TEST(GeneralStandardList, EqualsTheUnihanTableInItsOrder) {
  auto table = unihan_general_standard();
  ASSERT_EQ(table.size(), 8105u) << "Unihan kTGH data not readable under " << VELTO_UNICODE_DATA_DIR;
  auto chars = list_characters();
  ASSERT_EQ(chars.size(), table.size());
  int number = 1;
  // The map iterates in ascending number, so comparing with a counter from 1 finds any gap. That
  // check comes before n - 1 is used as an index and keeps it within the list.
  for (const auto& [n, c] : table) {
    ASSERT_EQ(n, number) << "numbering has a gap";
    EXPECT_EQ(chars[n - 1], c) << "entry " << n;
    ++number;
  }
}

TEST(GeneralStandardBitmap, HoldsExactlyTheListedCharacters) {
  auto bitmap = cs::general_standard_bitmap();
  ASSERT_EQ(bitmap.size(), cs::kBitmapWords);
  std::size_t bits = 0;
  // Counting the set bits shows that there are no extra members, and the loop over the list below
  // shows that none is missing. Either check alone would let a wrong bitmap pass.
  for (auto word : bitmap) bits += static_cast<std::size_t>(std::popcount(word));
  EXPECT_EQ(bits, 8105u);
  for (char32_t c : list_characters()) EXPECT_TRUE(cs::is_general_standard_han(c)) << static_cast<unsigned>(c);
  // Including characters beyond the BMP (level 3 has some).
  EXPECT_TRUE(cs::is_general_standard_han(U'𬌗'));
}

TEST(GeneralStandardBitmap, MembershipEdges) {
  EXPECT_TRUE(cs::is_general_standard_han(U'的'));
  EXPECT_FALSE(cs::is_general_standard_han(U'龘'));
  // 亻 is an extra common character, yet it is not a member of the set.
  EXPECT_FALSE(cs::is_general_standard_han(U'亻'));
  EXPECT_FALSE(cs::is_general_standard_han(U'A'));
  EXPECT_FALSE(cs::is_general_standard_han(U'\n'));
  EXPECT_FALSE(cs::is_general_standard_han(0x10FFFF));
  // This value and the next lie beyond the last Unicode code point. They must give false without
  // reading past the end of the bitmap.
  EXPECT_FALSE(cs::is_general_standard_han(0x110000));
  EXPECT_FALSE(cs::is_general_standard_han(0xFFFFFFFF));
}

TEST(ExtraCommonCharacters, AreOutsideTheSetAndStillCommon) {
  auto extras = cs::extra_common_characters();
  ASSERT_EQ(extras.size(), 125u);
  std::string utf8;
  for (char32_t c : extras) {
    vl_base::append_utf8(utf8, c);
    EXPECT_FALSE(cs::is_general_standard_han(c)) << static_cast<unsigned>(c);
    // Being outside the set is not enough to be uncommon: these characters are exempt.
    EXPECT_FALSE(cs::contains_uncommon_han(vl_base::to_utf8(c))) << static_cast<unsigned>(c);
  }
  // 125 characters at three bytes each.
  EXPECT_EQ(utf8.size(), 375u);
  EXPECT_EQ(extras.front(), U'磺');
  EXPECT_EQ(extras.back(), U'齄');
}

TEST(CharacterClasses, RangeEdges) {
  struct Case {
    char32_t c;
    bool han, scope_ideograph, gb18030;
  };
  // Most rows are the first or last character of a range or a direct neighbour outside it, so a
  // bound off by one fails. In the rows, a GB 18030 ideograph is also Han, and a Han character is
  // also a scope ideograph, but not the other way round: 0x2EBF0 is Han without GB 18030, and
  // 0xA000 is a scope ideograph without being Han.
  const Case cases[] = {
      {0x33FF, false, false, false},  {0x3400, true, true, true},      {0x4DBF, true, true, true},
      {0x4DC0, false, false, false},  {0x4E00, true, true, true},      {0x9FFF, true, true, true},
      {0xF900, true, true, true},     {0xFAFF, true, true, true},      {0x20000, true, true, true},
      {0x2A6DF, true, true, true},    {0x2A6E0, false, false, false},  {0x2A700, true, true, true},
      {0x2B740, true, true, true},    {0x2EBEF, true, true, true},     {0x2EBF0, true, true, false},
      {0x2EE5F, true, true, false},   {0x2EE60, false, false, false},  {0x2F7FF, false, false, false},
      {0x2F800, true, true, true},    {0x2FA1F, true, true, true},     {0x30000, true, true, false},
      {0x3347F, true, true, false},   {0x33480, false, false, false},  {0x2E80, false, true, false},
      {0x2FFF, false, true, false},   {0x31C0, false, true, false},    {0x31EF, false, true, false},
      {0xA000, false, true, false},   {0xA4CF, false, true, false},    {0xA4D0, false, false, false},
      {0x16FE0, false, true, false},  {0x18DFF, false, true, false},   {0x1B170, false, true, false},
      {0x1B2FF, false, true, false},  {0x1B300, false, false, false},  {U'Ａ', false, false, false},
      {U'，', false, false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(cs::is_han(k.c), k.han) << std::hex << static_cast<unsigned>(k.c);
    EXPECT_EQ(cs::is_scope_ideograph(k.c), k.scope_ideograph) << std::hex << static_cast<unsigned>(k.c);
    EXPECT_EQ(cs::is_gb18030_ideograph(k.c), k.gb18030) << std::hex << static_cast<unsigned>(k.c);
  }
}

TEST(ShapeCandidateScope, JudgesOnlySingleIdeographs) {
  struct Case {
    std::string text;
    bool all, gb18030, general;
  };
  // Texts that are not exactly one ideograph pass each scope: the empty text, a letter,
  // punctuation, and even 龘龘, made of two rare characters. A single 龘 fails only the
  // general-standard scope.
  const Case cases[] = {
      {"", true, true, true},
      {"的", true, true, true},
      {"龘", true, true, false},
      {"的确", true, true, true},
      {"龘龘", true, true, true},
      {"亻", true, true, false},  // extra common character: still outside the scope
      {vl_base::to_utf8(0x2EBF0), true, false, false},
      {vl_base::to_utf8(0x2B740), true, true, false},
      {vl_base::to_utf8(0x30000), true, false, false},
      {vl_base::to_utf8(0xA000), true, false, false},  // Yi: ideograph, not Han
      {"Ａ", true, true, true},
      {"，", true, true, true},
      {"a", true, true, true},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(cs::shape_candidate_matches_scope(k.text, cs::kScopeAll), k.all) << k.text;
    EXPECT_EQ(cs::shape_candidate_matches_scope(k.text, cs::kScopeGb18030), k.gb18030) << k.text;
    EXPECT_EQ(cs::shape_candidate_matches_scope(k.text, cs::kScopeGeneralStandard), k.general) << k.text;
    // Unknown scope values behave as general_standard.
    EXPECT_EQ(cs::shape_candidate_matches_scope(k.text, 7), k.general) << k.text;
  }
}

TEST(UncommonHan, SingleAndContained) {
  EXPECT_TRUE(cs::is_single_non_general_han("龘"));
  // 亻 counts as non-general when it stands alone, but contains_uncommon_han below ignores it: the
  // extra characters are exempt from the second test only.
  EXPECT_TRUE(cs::is_single_non_general_han("亻"));
  // Yi is not Han according to is_han but counts here, so the test goes by scope ideographs.
  EXPECT_TRUE(cs::is_single_non_general_han(vl_base::to_utf8(0xA000)));
  EXPECT_FALSE(cs::is_single_non_general_han("的"));
  EXPECT_FALSE(cs::is_single_non_general_han("龘龘"));
  EXPECT_FALSE(cs::is_single_non_general_han(""));
  EXPECT_FALSE(cs::is_single_non_general_han("A"));

  EXPECT_TRUE(cs::contains_uncommon_han("龘"));
  // One rare character anywhere in the text is enough, with or without common ones around it.
  EXPECT_TRUE(cs::contains_uncommon_han("ab的龘"));
  EXPECT_FALSE(cs::contains_uncommon_han("亻的确"));
  EXPECT_FALSE(cs::contains_uncommon_han("的确 OK，"));
  EXPECT_FALSE(cs::contains_uncommon_han(""));
}

// Texts are read as their scalars are, malformed bytes included: each reads
// as U+FFFD, which is no ideograph, and the reading goes on after it.
TEST(UncommonHan, ReadsEveryTextAsItsScalars) {
  // The definition spelled out one character at a time: a scope ideograph that is neither in the
  // general-standard set nor among the extra characters. The function under test must agree with
  // it on each text.
  const auto reference = [](std::string_view text) {
    const std::u32string_view extra = cs::extra_common_characters();
    for (char32_t c : vl_base::Scalars(text)) {
      if (cs::is_scope_ideograph(c) && !cs::is_general_standard_han(c) && extra.find(c) == extra.npos) return true;
    }
    return false;
  };
  const std::string rare = vl_base::to_utf8(0x9F98);  // 龘
  // Pieces a text is made of: common, rare and extra-common characters,
  // four-byte ones, and the byte runs a reader must not take for them.
  const std::vector<std::string> pieces{
      "的", "确", rare, "亻", "a", " ", "，", vl_base::to_utf8(0x20000), vl_base::to_utf8(0x4E00),
      vl_base::to_utf8(0x3400), vl_base::to_utf8(0xA000), "\xE0\x80\x80", "\xED\xA0\x80", "\xE9\xBE",
      "\xE9", "\x9F\x98", "\xBE", "\xF0\xA0\x80", "\xC3\xA9", "\xFF",
  };
  // Fixed cases for broken input: an overlong form, an encoded surrogate, and sequences cut short
  // at the end of the text or right before a whole character, which must still be read.
  const std::vector<std::string> cases{"\xE0\x80\x80", "\xED\xA0\x80的", "\xE9\xBE\x98", "\xE9\xBE", "的\xE9",
                                       "\xE9\xBE" + rare, "\xF0" + rare, rare.substr(0, 2) + "的"};
  for (const std::string& text : cases) EXPECT_EQ(cs::contains_uncommon_han(text), reference(text)) << text;
  // A fixed walk over joins of the pieces, a few thousand texts long.
  std::uint32_t state = 12345;
  // A linear congruential generator with a fixed start, so each run walks the same texts and a
  // failure can be repeated. The unsigned state wraps at 32 bits. The low 8 bits are dropped,
  // because in such generators they repeat after short cycles.
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::size_t uncommon = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Zero to eight pieces, so the empty text is covered as well.
    const std::size_t count = next() % 9;
    for (std::size_t i = 0; i < count; ++i) text += pieces[next() % pieces.size()];
    const bool expected = reference(text);
    uncommon += expected ? 1 : 0;
    ASSERT_EQ(cs::contains_uncommon_han(text), expected) << text;
  }
  // Both answers were asked for often.
  EXPECT_GT(uncommon, 500u);
  // Together with the line above, this guarantees more than 500 texts of each kind among the 4000,
  // so a function with one constant answer could not pass.
  EXPECT_LT(uncommon, 3500u);
}

TEST(FilterCandidates, GeneralStandardDropsRareSingles) {
  std::vector<Text> list{{"的"}, {"龘"}, {"的确"}, {"亻"}, {"，"}};
  // The third argument asks for the fallback to rare characters and the fourth is the typed code.
  // 亻 is dropped despite being an extra common character, while 的确 passes as a text of two
  // characters.
  auto kept = cs::filter_candidates(list, cs::kScopeGeneralStandard, false, "r");
  EXPECT_EQ(texts(kept), (std::vector<std::string>{"的", "的确", "，"}));
}

TEST(FilterCandidates, EmptyResultFallsBackToRareSinglesWhenAsked) {
  // A multi-character text would pass the scope, so only rare singles and an
  // out-of-range GB character make a list that ends up empty.
  std::vector<Text> rare{{"龘"}, {"亻"}, {vl_base::to_utf8(0x30000)}};
  // The fallback brings back all three in their order, U+30000 included, although that one is
  // outside GB 18030.
  EXPECT_EQ(texts(cs::filter_candidates(rare, cs::kScopeGeneralStandard, true, "rr")),
            (std::vector<std::string>{"龘", "亻", vl_base::to_utf8(0x30000)}));
  EXPECT_TRUE(cs::filter_candidates(rare, cs::kScopeGeneralStandard, false, "rr").empty());
  // No code typed: no stand-ins.
  EXPECT_TRUE(cs::filter_candidates(rare, cs::kScopeGeneralStandard, true, "").empty());
  // Scope 1: only the character outside the GB 18030 ranges is dropped.
  EXPECT_EQ(texts(cs::filter_candidates(rare, cs::kScopeGb18030, true, "rr")),
            (std::vector<std::string>{"龘", "亻"}));
}

TEST(FilterCandidates, WorksInPlaceWithoutCopyingCandidates) {
  // The filter runs after every key: a candidate type that cannot be copied
  // shows that kept candidates are moved through, never duplicated.
  struct Owned {
    std::string text;
    std::unique_ptr<int> payload;
  };
  // The elements of an initializer list are const and cannot be moved out, so the pointers are
  // made here from plain numbers.
  auto make = [](std::initializer_list<std::pair<const char*, int>> items) {
    std::vector<Owned> list;
    for (const auto& [text, value] : items) list.push_back({text, std::make_unique<int>(value)});
    return list;
  };
  auto payloads = [](const std::vector<Owned>& list) {
    std::vector<int> out;
    for (const auto& c : list) out.push_back(*c.payload);
    return out;
  };
  // The numbers show which objects came through: 1 and 3 are the payloads of the two kept texts.
  auto kept = cs::filter_candidates(make({{"的", 1}, {"龘", 2}, {"的确", 3}}), cs::kScopeGeneralStandard, true, "d");
  EXPECT_EQ(payloads(kept), (std::vector<int>{1, 3}));
  // The fallback path must also work with a type that can only be moved: both rare candidates come
  // back with their payloads.
  auto stand_ins = cs::filter_candidates(make({{"龘", 4}, {"亻", 5}}), cs::kScopeGeneralStandard, true, "d");
  EXPECT_EQ(payloads(stand_ins), (std::vector<int>{4, 5}));
}

TEST(FilterCandidates, ScopeAllLeavesEveryListUntouched) {
  std::vector<Text> list{{"龘"}, {vl_base::to_utf8(0x30000)}, {"的"}};
  EXPECT_EQ(texts(cs::filter_candidates(list, cs::kScopeAll, true, "x")), texts(list));
  // An empty list stays empty even with the fallback on and a code typed.
  EXPECT_TRUE(cs::filter_candidates(std::vector<Text>{}, cs::kScopeAll, true, "x").empty());
}

// The .mb writer: record order, the prefix index, the header fields and
// their limits, and the refusals in the order the writer meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/table_fixtures.hpp"
#include "velto/base/cursor.hpp"
#include "velto/table/mb.hpp"
#include "velto/table/mb_writer.hpp"

namespace {

using table_fixtures::table_of;
using table_fixtures::template_image;
using vl_table::ImportError;
using vl_table::ImportErrorKind;
using vl_table::import::write_varive_mb;
using vl_table::mb::Entry;
using vl_table::mb::Table;

// Joins code and text into one string per entry, so that a single comparison checks the order of
// both.
std::vector<std::string> codes_of(const Table& table) {
  std::vector<std::string> codes;
  for (const auto& e : table.entries) codes.push_back(e.code + ":" + e.text);
  return codes;
}

// Reads one little-endian slot of the prefix index, which starts at byte 442 with four bytes per
// slot; slot 31 is at byte 566. Nothing checks the range here, so the image must reach past the
// slot asked for.
std::uint32_t slot(const std::string& image, std::size_t index) {
  return vl_base::load_le<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(image.data()) + 442 + 4 * index);
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MbWriter, RecordsFollowTheAlphabetOrder) {
  // A letter ranks by its place in the alphabet, not by its byte value: with "zyx", z sorts before
  // y. A code that is the beginning of another goes first, which gives z, zz, zy.
  const struct {
    std::string alphabet;
    std::vector<std::string> codes;
    std::vector<std::string> written;
  } cases[] = {
      {"zyx", {"y", "z", "zy", "zz", "x"}, {"z:0", "zz:0", "zy:0", "y:0", "x:0"}},
      {"ab", {"aa", "b", "a"}, {"a:0", "aa:0", "b:0"}},
      // Equal codes keep their table order; nothing is merged.
      {"ab", {"b", "a", "b", "a"}, {"a:0", "a:1", "b:0", "b:1"}},
  };
  for (const auto& c : cases) {
    std::vector<Entry> entries;
    std::map<std::string, int> seen;
    // The text is the number of earlier entries with the same code. It tells duplicates apart, so
    // "a:0" before "a:1" proves that sorting kept their table order.
    for (const auto& code : c.codes) entries.push_back({code, std::to_string(seen[code]++), 0});
    auto image = write_varive_mb(table_of(c.alphabet, entries), template_image());
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(codes_of(Table::parse(*image).value()), c.written) << c.alphabet;
  }
}

TEST(MbWriter, PrefixIndexHoldsTheFirstRecordOfEachPrefix) {
  auto image = write_varive_mb(table_of("abc", {{"b", "乙", 0}, {"ab", "丙", 0}, {"a", "甲", 0}}), template_image());
  ASSERT_TRUE(image);
  // Records: a (6 bytes) at 112162, ab (7 bytes) at 112168, b at 112175.
  ASSERT_EQ(image->size(), 112'162u + 6 + 7 + 6);
  for (std::size_t i = 0; i < vl_table::mb::kSlotCount; ++i) {
    // One-letter prefixes use slots 0 to 29, and two-letter ones start at 30, with 30 slots for
    // each first letter, so "ab" is 30 + 30 * 0 + 1 = 31. Slot 0 points at "a" and not at "ab"
    // because "a" is the earlier of the two records that begin with that letter. No code begins
    // with "c", so slot 2 keeps the empty value 0xFFFFFFFF.
    const std::uint32_t expected = i == 0 ? 112'162 : i == 31 ? 112'168 : i == 1 ? 112'175 : 0xFFFFFFFF;
    ASSERT_EQ(slot(*image, i), expected) << "slot " << i;
  }
}

TEST(MbWriter, HeaderComesFromTheTableAndOnlyTheMagicAndFiveBytesFromTheTemplate) {
  // The template's alphabet, description and rules are all longer than the new ones, so any text
  // left over from it would show behind the new text.
  std::string tmpl = template_image(u"qwertyuiopasdfghjklzxcvbnm,./;");
  // Five different non-zero values at bytes 18 to 22 make a lost or swapped byte visible when the
  // first 23 bytes are compared.
  for (int i = 0; i < 5; ++i) tmpl[18 + i] = static_cast<char>(0xF1 + i);
  table_fixtures::put_utf16(tmpl, 23, u"模板的说明文字，应当被清掉");
  table_fixtures::put_utf16(tmpl, 376, u"AaAb/BaBb/CcCc");
  tmpl[1000] = 'X';  // a template prefix index is never copied

  Table table = table_of("abc", {{"a", "甲", 1}}, "新表\n[x]");
  // The empty rule does not survive the round trip: reading back gives two rules, not three.
  table.phrase_rules = {"AaAbBaBb", "", "x"};
  auto image = write_varive_mb(table, tmpl);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->substr(0, 23), tmpl.substr(0, 23));
  EXPECT_EQ(static_cast<std::uint8_t>((*image)[287]), 3);
  // Each field is zero-filled past its text.
  std::string expected_alphabet("a\0b\0c\0", 6);
  expected_alphabet.resize(88, '\0');
  EXPECT_EQ(image->substr(288, 88), expected_alphabet);
  // The description has 6 units and ends at byte 35. From there the first non-zero byte must be
  // the alphabet count at 287.
  EXPECT_EQ(image->find_first_not_of('\0', 23 + 2 * 6), 287u);
  // With both slashes counted, "AaAbBaBb//x" is 11 units. The next non-zero byte is the low byte
  // of slot 0, which holds 112162, or 0x1B622, so its first byte is 0x22.
  EXPECT_EQ(image->find_first_not_of('\0', 376 + 2 * 11), 442u);
  EXPECT_EQ(slot(*image, 142), 0xFFFFFFFFu);

  auto back = Table::parse(*image);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->description, "新表\n[x]");
  EXPECT_EQ(back->alphabet, "abc");
  EXPECT_EQ(back->phrase_rules, (std::vector<std::string>{"AaAbBaBb", "x"}));
  EXPECT_EQ(back->entries, (std::vector<Entry>{{"a", "甲", 1}}));
}

TEST(MbWriter, FieldAndTextLimitsInUtf16Units) {
  const std::string wide = "𠛈";  // two UTF-16 units
  // The description field spans bytes 23 to 287, or 132 units, and the rules field bytes 376 to
  // 442, or 33 units. Each accepts one unit less than it spans, which leaves room for a closing
  // zero unit. Slashes count too: 15 + 1 + 16 = 32 fits. A text of 127 units is 254 bytes, while
  // 128 units are 256 bytes and no longer fit the single length byte.
  const struct {
    const char* what;
    std::string description;
    std::vector<std::string> rules;
    std::string text;
    std::optional<std::string> error;
  } cases[] = {
      {"description of 131 units", repeat(wide, 65) + "a", {}, "字", std::nullopt},
      {"description of 132 units", repeat(wide, 66), {}, "字", "码表说明 太长，无法写入Varive容器头部"},
      {"rules of 32 units", "", {repeat("A", 15), repeat("B", 16)}, "字", std::nullopt},
      {"rules of 33 units", "", {repeat("A", 16), repeat("B", 16)}, "字", "词组编码规则 太长，无法写入Varive容器头部"},
      {"text of 127 units", "", {}, repeat(wide, 63) + "x", std::nullopt},
      {"text of 128 units", "", {}, repeat(wide, 64), "编码 \"ab\" 无法导入：词条 UTF-16 长度必须为 1–255 字节"},
      {"empty text", "", {}, "", "编码 \"ab\" 无法导入：词条 UTF-16 长度必须为 1–255 字节"},
  };
  for (const auto& c : cases) {
    Table table = table_of("ab", {{"ab", c.text, 0}}, c.description);
    table.phrase_rules = c.rules;
    auto image = write_varive_mb(table, template_image());
    if (!c.error) {
      ASSERT_TRUE(image) << c.what << ": " << image.error().message();
      auto back = Table::parse(*image);
      ASSERT_TRUE(back) << c.what;
      EXPECT_EQ(back->description, c.description) << c.what;
      EXPECT_EQ(back->phrase_rules, c.rules) << c.what;
      EXPECT_EQ(back->entries.front().text, c.text) << c.what;
    } else {
      ASSERT_FALSE(image) << c.what;
      EXPECT_EQ(image.error().message(), *c.error) << c.what;
    }
  }
}

TEST(MbWriter, AlphabetRule) {
  // An alphabet needs at least one character, may use the 26 lowercase letters and the four marks
  // , . / ; in any order, and may hold each of them once. That caps it at 30 characters, the base
  // in which the prefix index numbers its slots.
  const struct {
    std::string alphabet;
    bool accepted;
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz,./;", true},
      {"a", true},
      {";/.,zyx", true},
      {"", false},
      {"abca", false},
      {"ab-c", false},
      {"aB", false},
      {"a1", false},
      {"a\xC3\xA9", false},
      {"abcdefghijklmnopqrstuvwxyz,./;a", false},
  };
  for (const auto& c : cases) {
    auto valid = vl_table::import::validate_alphabet(c.alphabet);
    EXPECT_EQ(valid.has_value(), c.accepted) << c.alphabet;
    if (!c.accepted) {
      EXPECT_EQ(valid.error(), ImportError::invalid_alphabet(c.alphabet));
    }
  }
  // The code "a" would be fine here, so the refusal comes from the repeated letter alone and shows
  // that the writer applies the same rule as validate_alphabet.
  auto image = write_varive_mb(table_of("abca", {{"a", "甲", 0}}), template_image());
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message(), "码表字母表无效：abca");
}

TEST(MbWriter, RefusalsInStepOrder) {
  std::string no_magic = template_image();
  no_magic[0] = 'f';
  const Table good = table_of("ab", {{"a", "甲", 0}});
  // Some rows break two rules at once, so the error reveals which check runs first. The short
  // template comes with an empty alphabet, and the table with an empty alphabet has no entries
  // either. Reordering the checks in the writer changes these results.
  const struct {
    const char* what;
    Table table;
    std::string tmpl;
    ImportError error;
  } cases[] = {
      {"short template", table_of("", {}), template_image().substr(0, 112'161), ImportError::invalid_template()},
      {"template without magic", good, no_magic, ImportError::invalid_template()},
      {"alphabet before entries", table_of("", {}), template_image(), ImportError::invalid_alphabet("")},
      {"no entries", table_of("ab", {}), template_image(), ImportError::no_entries()},
      // The first bad code in table order, though "ax" sorts first.
      {"code outside the alphabet", table_of("ab", {{"b", "乙", 0}, {"bx", "丙", 0}, {"ax", "丁", 0}}),
       template_image(), ImportError::invalid_code("bx", vl_table::kCodeOutsideAlphabetReason)},
      {"non-ASCII code", table_of("ab", {{"a\u00E1", "乙", 0}}), template_image(),
       ImportError::invalid_code("a\u00E1", vl_table::kCodeOutsideAlphabetReason)},
      {"empty code", table_of("ab", {{"b", "乙", 0}, {"", "丙", 0}}), template_image(),
       ImportError::invalid_code("", vl_table::kCodeLengthReason)},
      {"code of 256 bytes", table_of("ab", {{std::string(256, 'a'), "丙", 0}}), template_image(),
       ImportError::invalid_code(std::string(256, 'a'), vl_table::kCodeLengthReason)},
  };
  for (const auto& c : cases) {
    auto image = write_varive_mb(c.table, c.tmpl);
    ASSERT_FALSE(image) << c.what;
    EXPECT_EQ(image.error(), c.error) << c.what << ": " << image.error().message();
  }
  // The code length is stored in one byte, so 255 is the longest code that can be written; the
  // 256-byte code above is refused.
  auto longest = write_varive_mb(table_of("ab", {{std::string(255, 'b'), "丙", 0}}), template_image());
  ASSERT_TRUE(longest);
  EXPECT_EQ(Table::parse(*longest)->entries.front().code.size(), 255u);
}

TEST(ImportErrorText, EveryCase) {
  const struct {
    ImportError error;
    const char* text;
  } cases[] = {
      {ImportError::no_entries(), "码表没有可导入的有效词条"},
      {ImportError::invalid_template(), "默认Varive容器无效，不能安全生成导入表"},
      {ImportError::invalid_alphabet("ab-c"), "码表字母表无效：ab-c"},
      {ImportError::invalid_code("a\"b\\\t\x01", "包含字母表外的字符"),
       "编码 \"a\\\"b\\\\\\t\\u{1}\" 无法导入：包含字母表外的字符"},
      {ImportError::header_field_too_long("字母表"), "字母表 太长，无法写入Varive容器头部"},
      {ImportError::too_many_invalid_rows(1000, 101),
       "无效记录过多（有效 1000 条、无效 101 条），疑似列错位或码表严重损坏"},
      {ImportError::incomplete_rime_dictionary(), "不是完整的 Rime .dict.yaml（缺少 --- 或 ...）"},
      {ImportError::not_bingling_table(), "不是冰凌文本码表（缺少 [CODETABLEHEADER] 或 [CODETABLE]）"},
      {ImportError::invalid_metadata("x"), "码表方案元数据无效：x"},
      {ImportError::text_encoding("UTF-16 字节数不是偶数"), "文本编码无法读取：UTF-16 字节数不是偶数"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// ---- Real data --------------------------------------------------------------

TEST(MbWriterRealData, Wubi86RoundTripsInWrittenOrder) {
  auto rows = table_fixtures::rime_rows(table_fixtures::kWubi86Dictionary);
  if (rows.empty()) GTEST_SKIP() << "rime-data-wubi is not installed";
  // The exact count ties the test to one state of the installed dictionary; with other data it
  // stops here instead of failing later in a less obvious way.
  ASSERT_EQ(rows.size(), 136'753u);
  // With the alphabet in a to z order, rank order equals byte order. The plain comparison of codes
  // in the sort below depends on that.
  const Table table = table_of("abcdefghijklmnopqrstuvwxyz", rows, "Rime 词典：wubi86");
  auto image = write_varive_mb(table, template_image());
  ASSERT_TRUE(image) << image.error().message();
  auto back = Table::parse(*image);
  ASSERT_TRUE(back) << back.error().message();

  // The sort must be stable, since the writer keeps equal codes in table order. It runs after the
  // image is made, so the writer itself was given the rows in dictionary order.
  std::stable_sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.code < b.code; });
  ASSERT_EQ(back->entries.size(), rows.size());
  EXPECT_TRUE(back->entries == rows);
  EXPECT_TRUE(std::any_of(back->entries.begin(), back->entries.end(),
                          [](const Entry& e) { return e.code == "wqvb" && e.text == "𠛈"; }));

  // Every slot in use points at the first record (in file order) of its
  // prefix, and every prefix of one to three letters has its slot.
  std::set<std::string> prefixes;
  std::size_t offset = vl_table::mb::kRecordsOffset;
  std::set<std::size_t> used;
  // Walks the parsed entries and the raw bytes side by side. The offset moves by three bytes plus
  // both lengths, so it stays on the start of the record that belongs to e.
  for (const auto& e : back->entries) {
    const auto h = static_cast<std::uint8_t>((*image)[offset]);
    const auto l = static_cast<std::uint8_t>((*image)[offset + 1]);
    ASSERT_EQ(image->substr(offset + 3, h), e.code);
    for (std::size_t n = 1; n <= 3 && n <= e.code.size(); ++n) {
      const std::string prefix = e.code.substr(0, n);
      // A prefix met before must keep pointing at its earlier record, so only its first appearance
      // is checked.
      if (!prefixes.insert(prefix).second) continue;
      // The blocks for one, two and three letters start at 0, 30 and 930, and each letter is a
      // digit in base 30. For "abc" the index is 930 + 900 * 0 + 30 * 1 + 2 = 962. Taking ch - 'a'
      // as the digit holds only because this alphabet is a to z in order.
      std::size_t index = n == 1 ? 0 : n == 2 ? 30 : 930;
      std::size_t scale = n == 1 ? 1 : n == 2 ? 30 : 900;
      for (char ch : prefix) {
        index += scale * static_cast<std::size_t>(ch - 'a');
        scale /= 30;
      }
      ASSERT_EQ(slot(*image, index), offset) << prefix;
      used.insert(index);
    }
    offset += 3u + h + l;
  }
  // The records must fill the image to its last byte; the reader alone would let up to four stray
  // bytes pass.
  EXPECT_EQ(offset, image->size());
  std::size_t empty = 0;
  for (std::size_t i = 0; i < vl_table::mb::kSlotCount; ++i) empty += slot(*image, i) == 0xFFFFFFFF;
  // Different prefixes have different slots, so used.size() is the number of filled slots
  // expected. A slot filled for a prefix that no record has would make the empty count too small.
  EXPECT_EQ(empty, vl_table::mb::kSlotCount - used.size());
}

}  // namespace

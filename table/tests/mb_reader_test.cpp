// The .mb reader against hand-made images: the header fields, where reading
// stops and how the end of the records is judged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/table_fixtures.hpp"
#include "velto/base/io.hpp"
#include "velto/table/mb.hpp"

namespace {

using table_fixtures::record;
using table_fixtures::template_image;
using vl_table::mb::ErrorKind;
using vl_table::mb::Table;

// Byte offset of the first record, 112162. The tests below add record sizes to it to predict the
// offset a lost-sync error reports.
constexpr std::size_t kRecords = vl_table::mb::kRecordsOffset;

// An image that ends exactly where the records begin is the smallest one accepted; one byte less
// is refused in the next test.
TEST(MbReader, ExactSizeImageIsATableWithoutEntries) {
  std::string image = template_image(u"abc");
  table_fixtures::put_utf16(image, 23, u"五笔\nx");
  // Rules are split at slashes and empty pieces are dropped, so the double slash and the trailing
  // one add no rule.
  table_fixtures::put_utf16(image, 376, u"AB/CD//E/");
  ASSERT_EQ(image.size(), 112'162u);
  auto table = Table::parse(image);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->alphabet, "abc");
  EXPECT_EQ(table->description, "五笔\nx");
  EXPECT_EQ(table->phrase_rules, (std::vector<std::string>{"AB", "CD", "E"}));
  EXPECT_TRUE(table->entries.empty());
}

TEST(MbReader, HeaderRefusalsWithTheirTexts) {
  std::string bad_magic = template_image();
  // Index 17 is the last magic byte, so a comparison that stopped short or ignored case would miss
  // this change.
  bad_magic[17] = 'Y';
  std::string no_alphabet = template_image();
  no_alphabet[287] = 0;
  // The first image still has its magic and the empty one has none, yet both must be TooSmall: the
  // size is judged before the magic.
  const struct {
    std::string image;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {template_image().substr(0, kRecords - 1), ErrorKind::TooSmall, "文件太小，不足以容纳头部与索引"},
      {"", ErrorKind::TooSmall, "文件太小，不足以容纳头部与索引"},
      {bad_magic, ErrorKind::MissingMagic, "缺少 Freeime Dictionary 魔数"},
      {no_alphabet, ErrorKind::EmptyAlphabet, "头部声明的字母表为空"},
  };
  for (const auto& c : cases) {
    auto table = Table::parse(c.image);
    ASSERT_FALSE(table) << c.text;
    EXPECT_EQ(table.error().kind, c.kind);
    EXPECT_EQ(table.error().message(), c.text);
  }
}

TEST(MbReader, AlphabetUnitsAreCharactersOnTheirOwn) {
  // A zero unit is a character, a lone surrogate half becomes U+FFFD, and
  // the count is honoured past the 88 alphabet bytes.
  std::string image = template_image(u"a");
  image[287] = 50;
  // The view needs its explicit length because the zero unit would otherwise end it after "b".
  table_fixtures::put_utf16(image, 288, std::u16string_view(u"b\0\xD800", 3));
  // Unit 49 lies at byte 386, beyond the end of the alphabet field at 376. Three units, 46 zero
  // units and this one make the 50 expected.
  table_fixtures::put_utf16(image, 288 + 2 * 49, u"q");
  auto table = Table::parse(image);
  ASSERT_TRUE(table);
  std::string expected = std::string("b\0", 2) + "\uFFFD" + std::string(46, '\0') + "q";
  EXPECT_EQ(table->alphabet, expected);
}

TEST(MbReader, HeaderTextsAreReadLeniently) {
  std::string image = template_image();
  // 𠛈 as a surrogate pair, then an unpaired low half.
  table_fixtures::put_utf16(image, 23, u"\xD841\xDEC8-\xDC00!");
  auto table = Table::parse(image);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->description, "𠛈-\uFFFD!");
}

TEST(MbReader, Utf16AtStopsAtZeroUnitLimitOrEnd) {
  // The second argument is a byte offset and may be odd; the third counts units. From offset 1 the
  // units are a, b and zero. At offset 8 one byte is left, too few for a unit, so the result is
  // empty.
  const std::uint8_t bytes[] = {'x', 'a', 0, 'b', 0, 0, 0, 'c', 0};
  const std::span<const std::uint8_t> span(bytes);
  EXPECT_EQ(vl_table::mb::utf16_at(span, 1, 10), "ab");
  EXPECT_EQ(vl_table::mb::utf16_at(span, 1, 1), "a");
  EXPECT_EQ(vl_table::mb::utf16_at(span, 7, 10), "c");
  EXPECT_EQ(vl_table::mb::utf16_at(span, 8, 10), "");
}

TEST(MbReader, RecordsInFileOrderWithFlagsAndWideCodes) {
  // Code bytes above 0x7F stand for U+0080-U+00FF.
  std::string image = template_image(u"ab\u00E9") + record("ba", u"乙", 7) + record("a\xE9", u"\xD841\xDEC8", 255);
  auto table = Table::parse(image);
  ASSERT_TRUE(table) << table.error().message();
  ASSERT_EQ(table->entries.size(), 2u);
  EXPECT_EQ(table->entries[0], (vl_table::mb::Entry{"ba", "乙", 7}));
  EXPECT_EQ(table->entries[1], (vl_table::mb::Entry{"a\u00E9", "𠛈", 255}));
}

TEST(MbReader, UpToFourLeftoverBytesAreIgnoredFiveLoseSync) {
  const std::string one = template_image(u"ab") + record("ab", u"字");
  // The smallest record takes 3 + 1 + 2 = 6 bytes, so a tail of five cannot hold one either, yet
  // it is past the tolerated four. The fill bytes vary to show that the length of the tail
  // decides, not its content.
  for (std::size_t extra = 1; extra <= 5; ++extra) {
    for (char fill : {'\0', '\x02', '\xFF'}) {
      auto table = Table::parse(one + std::string(extra, fill));
      if (extra <= 4) {
        ASSERT_TRUE(table) << extra;
        EXPECT_EQ(table->entries.size(), 1u);
      } else {
        ASSERT_FALSE(table);
        // The error names the first byte after the good record, 3 + 2 + 2 = 7 bytes in, and the
        // number of entries read before it.
        EXPECT_EQ(table.error(), (vl_table::mb::Error{ErrorKind::LostSync, kRecords + 7, 1}));
        EXPECT_EQ(table.error().message(), "解析在偏移 112169 处失步，此前已读出 1 条");
      }
    }
  }
}

TEST(MbReader, ADamagedRecordStopsTheReadingAtItsOffset) {
  const std::string head = template_image(u"ab") + record("a", u"一") + record("b", u"二");
  const std::size_t at = kRecords + 2 * 6;
  // Hand-written records hold the code length, the text length in bytes, one more byte, the code
  // and the text. Literals are split before "a" because a hex escape would swallow the hex digits
  // after it.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"code outside the alphabet", record("ac", u"丙")},
      {"unpaired high surrogate", record("a", u"\xD841x")},
      {"unpaired low surrogate", record("a", u"\xDEC8")},
      {"zero code length", std::string("\x00\x02\x00" "ab\x01\x00", 7)},
      {"zero text length", std::string("\x01\x00\x00" "abcd", 7)},
      {"odd text length", std::string("\x01\x03\x00" "a\x01\x4E\x00", 7)},
      {"record past the end", std::string("\x01\xFE\x00" "a\x01\x4E", 6)},
  };
  // The appended record also leaves at least 12 bytes unread, so the allowance for short tails
  // cannot hide the damage. The record past the end asks for 3 + 1 + 254 = 258 bytes.
  for (const auto& c : cases) {
    // A valid record after the damaged one is never reached.
    auto table = Table::parse(head + c.bytes + record("b", u"三"));
    ASSERT_FALSE(table) << c.what;
    EXPECT_EQ(table.error(), (vl_table::mb::Error{ErrorKind::LostSync, at, 2})) << c.what;
  }
}

TEST(MbReader, ForeignTableIsRefusedForItsMagic) {
  // Debian's fcitx-table-wubi ships a table in another format under the
  // same extension.
  const auto wbx = table_fixtures::debian_fcitx_table("wbx.mb");
  if (wbx.empty()) GTEST_SKIP() << "fcitx-table-wubi is not installed";
  auto bytes = vl_base::read_file(wbx, 64u << 20);
  ASSERT_TRUE(bytes);
  auto table = Table::parse(*bytes);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().message(), "缺少 Freeime Dictionary 魔数");
}

}  // namespace

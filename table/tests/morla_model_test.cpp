// The Morla word-frequency model: its exact length, version and binding to
// one table file.
#include <gtest/gtest.h>

#include <string>

#include "support/table_fixtures.hpp"
#include "velto/table/morla_model.hpp"

namespace {

using vl_table::MorlaModelError;
using vl_table::MorlaModelErrorKind;
using vl_table::MorlaPinyinModel;

// Parses hand-built word-frequency models and checks them against table bytes, comparing failures
// by kind and by their exact message. Parsing looks at the model bytes alone, and the total length
// must match the stored count exactly. Whether a model belongs to a table is a second step,
// validate_for_table, which takes the table's bytes and the number of its entries.
TEST(MorlaModel, ParsesWeightsAndDigest) {
  const std::string table = "any table bytes";
  auto model = MorlaPinyinModel::parse(table_fixtures::morla_model(table, {7, 0, 4294967295u}));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->weights, (std::vector<std::uint32_t>{7, 0, 4294967295u}));
  EXPECT_EQ(model->table_sha256, vl_base::sha256(table));

  // A model without weights is the bare 56-byte header, the shortest input that parse accepts.
  auto empty = MorlaPinyinModel::parse(table_fixtures::morla_model(table, {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->weights.empty());
}

TEST(MorlaModel, Refusals) {
  const std::string good = table_fixtures::morla_model("t", {1, 2});
  std::string other_magic = good;
  // The fixture's magic is 19 bytes long, so index 18 is its last byte, the zero. The version
  // follows at 19, the digest at 20 and the count at 52.
  other_magic[18] = '!';
  const struct {
    const char* what;
    std::string bytes;
    MorlaModelError error;
    const char* text;
  } cases[] = {
      {"55 bytes with the magic", good.substr(0, 55), {MorlaModelErrorKind::Incomplete}, "Morla词频模型不完整"},
      {"one weight byte short", good.substr(0, good.size() - 1), {MorlaModelErrorKind::Incomplete},
       "Morla词频模型不完整"},
      {"one byte over", good + "x", {MorlaModelErrorKind::Incomplete}, "Morla词频模型不完整"},
      {"magic without its zero byte", other_magic, {MorlaModelErrorKind::NotModel}, "不是Morla拼音词频模型"},
      {"version 2", table_fixtures::morla_model("t", {1}, 2), {MorlaModelErrorKind::UnsupportedVersion, 2},
       "不支持Morla词频模型版本 2"},
  };
  for (const auto& c : cases) {
    auto model = MorlaPinyinModel::parse(c.bytes);
    ASSERT_FALSE(model) << c.what;
    EXPECT_EQ(model.error(), c.error) << c.what;
    EXPECT_EQ(model.error().message(), c.text) << c.what;
  }
  // A count whose byte size overflows 32 bits is an incomplete file, not a
  // huge allocation.
  std::string huge = table_fixtures::morla_model("t", {});
  // The count now claims 4294967295 weights, or 17179869180 bytes, while the file ends after byte
  // 56.
  huge.replace(52, 4, "\xFF\xFF\xFF\xFF", 4);
  EXPECT_EQ(MorlaPinyinModel::parse(huge).error().kind, MorlaModelErrorKind::Incomplete);
}

TEST(MorlaModel, BoundToItsTableFile) {
  const std::string table = table_fixtures::template_image() + table_fixtures::record("a", u"啊") +
                            table_fixtures::record("b", u"吧") + table_fixtures::record("c", u"从");
  auto model = MorlaPinyinModel::parse(table_fixtures::morla_model(table, {5, 6, 7})).value();
  EXPECT_TRUE(model.validate_for_table(table, 3));

  // This model carries the right digest, so 2 weights against 3 entries is the sole ground for
  // refusal.
  auto short_model = MorlaPinyinModel::parse(table_fixtures::morla_model(table, {5, 6})).value();
  auto count = short_model.validate_for_table(table, 3);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "Morla词频模型条目数不匹配（码表 3，模型 2）");

  // One changed byte that leaves the entries as they were still breaks it.
  std::string changed = table;
  changed[20] = static_cast<char>(changed[20] ^ 0x40);
  // The entry count passed is still 3, so the count check is met and the digest decides.
  auto digest = model.validate_for_table(changed, 3);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().kind, MorlaModelErrorKind::DigestMismatch);
  EXPECT_EQ(digest.error().message(), "Morla词频模型不属于当前码表");
}

}  // namespace

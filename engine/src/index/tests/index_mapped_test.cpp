/*
 * Checks indexes whose rows come from a table file: which rows the derived lists keep, and what
 * happens when a record cannot be read. Index::from_mapped can return an error at once, while
 * Index::from_mapped_exact_queries leaves singles and first empty and meets a bad record only when
 * that row is asked for. The damage tests write a valid file, change bytes in its image, deploy
 * that under another name and reopen it. An opened file is moved into its index, so a second index
 * needs a second open.
 */
#include <gtest/gtest.h>

#include "index_fixture.hpp"
#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;
using namespace index_fixture;

namespace {

const char* const kRare = "㐀";
// Packs three bytes, the first one highest, into the key of short_lists: "abc" gives 0x616263. The
// casts keep a byte above 0x7f from being sign-extended over the others. No length is checked, so
// the text must have three bytes.
constexpr std::uint32_t key3(const char* c) {
  return (std::uint32_t(static_cast<unsigned char>(c[0])) << 16) | (std::uint32_t(static_cast<unsigned char>(c[1])) << 8) |
         static_cast<unsigned char>(c[2]);
}

}  // namespace

TEST(IndexMapped, ShortListsKeepTheHeaviest96) {
  std::vector<Row> rows;
  // One code, so the writer keeps the insertion order as the row order.
  for (int i = 0; i < 100; ++i) rows.push_back({"abcd", "词" + std::to_string(i), 1});
  auto flat = mapped("abcd", rows);
  const auto& list = flat.short_lists.at(key3("abc"));
  ASSERT_EQ(list.size(), 96u);
  for (RowId i = 0; i < 96; ++i) EXPECT_EQ(list[i], i);

  // With equal weights the lower rows won and the last four were cut. Now row 99 leads on weight
  // and takes one of the 96 places, which leaves 95 for rows 0 to 94.
  rows[99].weight = 2;
  auto heavier = mapped("abcd", rows);
  const auto& list2 = heavier.short_lists.at(key3("abc"));
  ASSERT_EQ(list2.size(), 96u);
  EXPECT_EQ(list2.front(), 99u);
  EXPECT_EQ(list2.back(), 94u) << "row 95 drops out";
}

TEST(IndexMapped, DerivedTablesFollowTheirEligibilityRules) {
  // Codes given in code order so row numbers are the positions below.
  const std::vector<Row> rows{
      {"a", "甲", 9, 16},            // 0: one-letter code: singles only
      {"ab", "中", 5, 16},           // 1: first only (two letters)
      {"abc", "词语", 3, 100},       // 2: three-letter word: no short
      {"abcd", "隐", 1, 254},        // 3: class 254 still enters short, and singles
      {"ac", "中", 7, 16},           // 4: same char as row 1, heavier: first keeps this one
      {"acd", "乙", 4, 16},          // 5: first and second
      {"acdd", kRare, 50, 16},       // 6: rare: singles only
  };
  auto index = mapped("abcd", rows);
  EXPECT_EQ(index.singles, (std::vector<RowId>{0, 1, 3, 4, 5, 6}));
  // Heaviest first, by weights 7, 4 and 1. singles above is in row order instead.
  EXPECT_EQ(index.first.at('a'), (std::vector<RowId>{4, 5, 3}));
  // The key is the first two letters, and the code must go on past them: row 4 is exactly ac and
  // stays out, as does the rare row 6.
  EXPECT_EQ(index.second.at(('a' << 8) | 'c'), (std::vector<RowId>{5}));
  EXPECT_EQ(index.second.at(('a' << 8) | 'b'), (std::vector<RowId>{3}));
  EXPECT_EQ(index.second.size(), 2u);
  // Row 2 is exactly abc, so only row 3 goes on past these letters. The rare row 6 does not open a
  // list for acd.
  EXPECT_EQ(index.short_lists.at(key3("abc")), (std::vector<RowId>{3}));
  EXPECT_EQ(index.short_lists.size(), 1u);
  // Class 254 keeps 隐 out of this table although the lists above have it. 中 answers ab while ac is
  // heavier, so weight does not decide here.
  EXPECT_FALSE(index.full_code.contains("隐"));
  EXPECT_EQ(index.full_code.at("中"), "ab");
  EXPECT_TRUE(index.prefix_hints.empty());
  EXPECT_FALSE(index.abbreviation.has_value());
}

TEST(IndexMapped, LightIndexAnswersExactLookupsLikeTheFullOne) {
  const std::vector<Row> rows{{"ni", "你", 9, 16}, {"ni", "尼", 3, 16}, {"nihao", "你好", 7, 100}, {"hao", "好", 4, 16}};
  const auto full = mapped("abcdefghijklmnopqrstuvwxyz", rows, "Morla全拼");
  const auto thin = light("abcdefghijklmnopqrstuvwxyz", rows);
  EXPECT_TRUE(thin.singles.empty());
  EXPECT_TRUE(thin.first.empty());
  for (const char* q : {"ni", "nihao", "hao", "n", "x", ""}) {
    EXPECT_EQ(texts(full, full.exact_indexes_with_prefix(q).rows), texts(thin, thin.exact_indexes_with_prefix(q).rows))
        << q;
  }
  const auto identity = thin.mapped_cache_identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->rows, 4u);
  EXPECT_FALSE(identity->model.has_value());
  EXPECT_FALSE(owned("a", {}).mapped_cache_identity().has_value());
}

TEST(IndexMapped, DamagedRecordAfterLayoutOnlyOpen) {
  auto path = deployed_file("ab", {{"a", "甲", 1}, {"b", "乙", 2}});
  auto image = vl_base::read_file(path, 1 << 20).value();
  // Second record's text length far past the pool; the layout still holds.
  image[192 + 24 + 12] = '\x7f';
  image[192 + 24 + 13] = '\x7f';
  auto damaged = scratch_file("damaged");
  ASSERT_TRUE(vl_index_cache::deploy_new(damaged, image).has_value());

  auto light_file = vl_index_cache::MappedIndex::open_deployed(damaged);
  ASSERT_TRUE(light_file.has_value());
  const auto thin = Index::from_mapped_exact_queries(std::move(*light_file));
  EXPECT_EQ(thin.entry(0).word, "甲");
  EXPECT_THROW(thin.entry(1), InvariantFailure);

  // from_mapped needs the rows for its derived lists, so the file that opened above is refused as
  // a whole, by a returned error and not by an exception.
  auto full_file = vl_index_cache::MappedIndex::open_deployed(damaged);
  auto full = Index::from_mapped(std::move(*full_file));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, vl_index_cache::ErrorKind::InvalidLayout);
}

// A record is checked on its first access only when it passes: a damaged one
// is refused by every accessor, every time, while its neighbours read alike
// on every access.
TEST(IndexMapped, DamagedRecordIsRefusedOnEveryAccess) {
  auto path = deployed_file("abc", {{"a", "甲", 1}, {"b", "乙", 2}, {"c", "丙", 3}});
  const auto clean = vl_base::read_file(path, 1 << 20).value();
  // One way to damage an image. apply edits it in place and must keep its length so that the
  // layout still holds; its lambdas capture nothing, which lets them convert to a function
  // pointer.
  struct Damage {
    const char* name;
    const char* file;
    void (*apply)(std::string&);
  };
  // The byte 0xff never occurs in valid UTF-8, so putting it over the first byte of 乙 breaks the
  // text without moving anything.
  const Damage damages[] = {
      {"text past the pool", "damaged-pool",
       [](std::string& image) {
         image[192 + 24 + 12] = '\x7f';
         image[192 + 24 + 13] = '\x7f';
       }},
      {"text not UTF-8", "damaged-utf8", [](std::string& image) { image[image.find("乙")] = '\xff'; }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string image = clean;
    damage.apply(image);
    auto damaged = scratch_file(damage.file);
    ASSERT_TRUE(vl_index_cache::deploy_new(damaged, image).has_value());
    auto file = vl_index_cache::MappedIndex::open_deployed(damaged);
    ASSERT_TRUE(file.has_value());
    const auto index = Index::from_mapped_exact_queries(std::move(*file));
    // The second pass asks again after a check may have been remembered: a good row must read the
    // same, and a refusal must not turn into an answer.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(index.entry(0).word, "甲");
      EXPECT_EQ(index.code_at(2), "c");
      EXPECT_EQ(index.row_key_at(2).weight, 3u);
      EXPECT_EQ(index.word_at(2), "丙");
      EXPECT_EQ(index.weight_at(2), 3u);
      EXPECT_THROW(index.entry(1), InvariantFailure);
      // Code and weight are refused too, although only the text was damaged.
      EXPECT_THROW(index.code_at(1), InvariantFailure);
      EXPECT_THROW(index.row_key_at(1), InvariantFailure);
      EXPECT_THROW(index.word_at(1), InvariantFailure);
      EXPECT_THROW(index.weight_at(1), InvariantFailure);
      EXPECT_THROW(index.exact_indexes_with_prefix("b"), InvariantFailure);
    }
    // Three rows end at row 2, so this is past the end, which throws the same exception as a
    // damaged row.
    EXPECT_THROW(index.entry(3), InvariantFailure);
    EXPECT_THROW(index.code_at(3), InvariantFailure);
    EXPECT_THROW(index.word_at(3), InvariantFailure);
    EXPECT_THROW(index.weight_at(3), InvariantFailure);
  }
}

TEST(IndexMapped, DefaultPinyinTable) {
  auto file = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  auto index = Index::from_mapped(std::move(*file));
  ASSERT_TRUE(index.has_value());
  const auto run = index->exact_indexes_with_prefix("nihao");
  ASSERT_FALSE(run.rows.empty());
  EXPECT_EQ(index->entry(*run.rows.begin()).word, "你好");
  EXPECT_EQ(index->full_code.at("中"), "zhong");
  EXPECT_GT(index->singles.size(), 5000u);
  const auto& n_list = index->first.at('n');
  ASSERT_EQ(n_list.size(), 96u);
  EXPECT_GE(index->entry(n_list[0]).weight, index->entry(n_list[1]).weight);
  EXPECT_TRUE(index->contains("zhongguo", "中国"));
}

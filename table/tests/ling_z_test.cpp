// Duze Z containers: every check of the parse in its order, with the exact
// texts, on containers made by the test-support writer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/table_fixtures.hpp"
#include "velto/table/ling_z.hpp"

namespace {

using table_fixtures::assemble;
using table_fixtures::BucketSpec;
using table_fixtures::ContainerParts;
using table_fixtures::container_parts;
using vl_table::LingZTable;

// The position of a letter is its rank, and rows must be sorted by rank, not by character code. A
// case of the base table rules uses another order to show the difference.
constexpr std::u16string_view kAlphabet = u"abcdefghijklmnopqrstuvwxyz";
// The bracketed marker stands on a line of its own below a title, a form the parser accepts.
constexpr std::u16string_view kProfile = u"灵码\n[velto-input-profile:kessa-ling-v2-zref]";

// One record of the base image. Its index in the vector is the row ID that buckets refer to.
struct Row {
  std::string code;
  std::u16string text;
};

// A base image with its rows exactly as given (the writer would sort them).
std::string base(const std::vector<Row>& rows, std::u16string_view description = kProfile,
                 std::u16string_view alphabet = kAlphabet) {
  // The template brings a header for the alphabet and no records. The description is written into
  // that header, where the parser looks for the profile marker, and the records follow behind it.
  std::string image = table_fixtures::template_image(alphabet);
  table_fixtures::put_utf16(image, 23, description);
  for (const auto& row : rows) image += table_fixtures::record(row.code, row.text);
  return image;
}

// ab 甲, ab 戊, ac 乙, az 丙 (a literal z row), b 丁; bucket az offers all four.
const std::vector<Row> kRows = {{"ab", u"甲"}, {"ab", u"戊"}, {"ac", u"乙"}, {"az", u"丙"}, {"b", u"丁"}};
// Row 4, code b, is not listed: az stands for the two-letter codes that begin with a.
const std::vector<BucketSpec> kBuckets = {{"az", {0, 1, 2, 3}}};

// Gives the error text or "ok". Comparing exact texts shows which check stopped the parse.
std::string outcome(const std::string& bytes) {
  auto parsed = LingZTable::parse(bytes);
  return parsed ? "ok" : parsed.error();
}

// The change happens between splitting a valid container into parts and assembling it, and
// assemble computes the container's digests from the changed parts. A spoiled field therefore
// reaches its own check instead of ending as a checksum mismatch. Passing a change that does
// nothing gives the valid container.
std::string with(const std::function<void(ContainerParts&)>& change, const std::vector<Row>& rows = kRows,
                 const std::vector<BucketSpec>& buckets = kBuckets) {
  ContainerParts parts = container_parts(base(rows), buckets);
  change(parts);
  return assemble(parts);
}

TEST(LingZ, ValidContainerKeepsBaseBucketsRowsAndIdentity) {
  auto parsed = LingZTable::parse(with([](ContainerParts&) {}));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->table.entries.size(), 5u);
  // The slice begins at position 0 of row_ids and has 4 elements.
  EXPECT_EQ(parsed->buckets, (std::vector<vl_table::ling_z::Bucket>{{"az", 0, 4}}));
  EXPECT_EQ(parsed->row_ids, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // The value the test-support writer puts there when a test sets no identity.
  EXPECT_EQ(parsed->identity[0], 0xA0);
}

// Read from the top, the cases follow the parser: size and magic, version fields, identity and
// header digest, boundaries, content digest, then the base table.
TEST(LingZ, ContainerLevelRefusals) {
  const std::string good = with([](ContainerParts&) {});
  // Serves to declare one byte less than the base has, so that the declared lengths no longer add
  // up to the container's size.
  const std::size_t base_size = base(kRows).size();
  // Flips one bit in the finished bytes and leaves the stored digests alone, unlike with(), which
  // changes the parts before the digests are made.
  auto flipped = [&](std::size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"shorter than the header", good.substr(0, 175), "invalid Duze Z container size or magic"},
      {"other magic", "VLLINGZ1" + good.substr(8), "invalid Duze Z container size or magic"},
      {"version 3", with([](ContainerParts& p) { p.version = 3; }), "unsupported Duze Z container version"},
      {"header length 177", with([](ContainerParts& p) { p.header_length = 177; }),
       "unsupported Duze Z container version"},
      {"trailer byte", with([](ContainerParts& p) { p.trailer[7] = 1; }), "unsupported Duze Z container version"},
      {"zero identity", with([](ContainerParts& p) { p.identity = {}; }), "Duze Z identity/header checksum mismatch"},
      {"reserved byte", with([](ContainerParts& p) { p.reserved[0] = 1; }), "invalid Duze Z container boundaries"},
      {"a byte after the references", good + "x", "invalid Duze Z container boundaries"},
      {"base length one short",
       with([&](ContainerParts& p) { p.base_length = static_cast<std::uint32_t>(base_size - 1); }),
       "invalid Duze Z container boundaries"},
      {"base byte", flipped(176 + 5000), "Duze Z container checksum mismatch"},
      {"reference byte", flipped(good.size() - 1), "Duze Z container checksum mismatch"},
      {"base not a table", with([](ContainerParts& p) { p.base[0] = 'f'; }), "缺少 Freeime Dictionary 魔数"},
  };
  // The header takes 176 bytes, so 175 bytes are one too few, and offset 176 + 5000 lies inside
  // the base table. The last byte of the container belongs to the references.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.bytes), c.text) << c.what;

  // One byte over 64 MiB, zero-filled pages never touched.
  std::vector<std::uint8_t> too_large(vl_table::ling_z::kMaxContainerBytes + 1);
  // With the right magic in front, the size is the only reason left to refuse it.
  std::copy_n("VLLINGZ2", 8, too_large.begin());
  EXPECT_EQ(LingZTable::parse(too_large).error(), "invalid Duze Z container size or magic");

  // Any header byte from 16 to 135 changed under the old digest.
  for (std::size_t at = 16; at < 136; ++at) {
    // The same text for all 120 offsets means that the header digest is compared before a changed
    // field can cause another message. A failure prints the offset and ends the test.
    ASSERT_EQ(outcome(flipped(at)), "Duze Z identity/header checksum mismatch") << at;
  }
}

TEST(LingZ, HeaderOnlyContainerFailsAtItsBaseTable) {
  ContainerParts parts;
  // One byte other than zero is enough to pass the check that refuses an all-zero identity.
  parts.identity[31] = 1;
  const std::string bytes = assemble(parts);
  // Base and references are both empty, and lengths of zero agree with a container of 176 bytes.
  // The digests match too, so the parse gets as far as the base table, which is then too small.
  ASSERT_EQ(bytes.size(), 176u);
  EXPECT_EQ(outcome(bytes), "文件太小，不足以容纳头部与索引");
}

TEST(LingZ, ProfileMarkerMustStandAloneAndExclusive) {
  const std::string marker = "[velto-input-profile:kessa-ling-v2-zref]";
  // Blanks around the marker are tolerated, the ideographic space and the carriage return
  // included, and it may be the first or the last line. A second profile line is refused whichever
  // of the two comes first, and so is a marker that shares its line with other text.
  const struct {
    std::u16string description;
    const char* text;
  } cases[] = {
      {u"  [velto-input-profile:kessa-ling-v2-zref]\u3000\r\n说明", "ok"},
      {u"说明\r\n[velto-input-profile:kessa-ling-v2-zref]", "ok"},
      {u"[velto-input-profile:kessa-ling-v2-zref]\n[velto-input-profile:kessa-ling-v1]",
       "Duze Z container requires its exclusive explicit profile"},
      {u"[velto-input-profile:kessa-ming-v1]\n[velto-input-profile:kessa-ling-v2-zref]",
       "Duze Z container requires its exclusive explicit profile"},
      {u"灵码 [velto-input-profile:kessa-ling-v2-zref]", "Duze Z container requires its exclusive explicit profile"},
      {u"", "Duze Z container requires its exclusive explicit profile"},
  };
  for (const auto& c : cases) {
    // The container is built anew from each description, so its digests agree and the profile
    // check is reached.
    EXPECT_EQ(outcome(assemble(container_parts(base(kRows, c.description), kBuckets))), c.text);
  }
}

TEST(LingZ, BaseTableRules) {
  // Rows, alphabet and buckets are given together because each bucket key has to be spelled in the
  // alphabet and refer to existing rows for a valid case to pass.
  auto container_of = [](const std::vector<Row>& rows, std::u16string_view alphabet,
                         const std::vector<BucketSpec>& buckets) {
    return assemble(container_parts(base(rows, kProfile, alphabet), buckets));
  };
  // In the case about rank the alphabet is bza, so b has rank 0 and a has rank 2, and the rows b,
  // a are in order. They pass the order check and fail at the next one: a bucket without row IDs
  // makes the ID count 0.
  const struct {
    const char* what;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"alphabet without z", container_of({{"a", u"甲"}}, u"abc", {{"az", {0}}}), "invalid Duze Z native table"},
      {"non-ASCII alphabet", container_of({{"a", u"甲"}}, u"az\u00E9", {{"az", {0}}}), "invalid Duze Z native table"},
      {"alphabet of 33", container_of({{"a", u"甲"}}, u"abcdefghijklmnopqrstuvwxyz,./;ABC", {{"az", {0}}}),
       "invalid Duze Z native table"},
      {"no rows", container_of({}, kAlphabet, {{"az", {0}}}), "invalid Duze Z native table"},
      {"row count differs from the header", with([](ContainerParts& p) { p.base_rows = 6; }),
       "invalid Duze Z native table"},
      {"letter twice", container_of({{"a", u"甲"}}, u"azba", {{"az", {0}}}), "duplicate Ling alphabet key"},
      {"ab, ab, ac", container_of({{"ab", u"甲"}, {"ab", u"乙"}, {"ac", u"丙"}}, kAlphabet, {{"az", {0, 1, 2}}}), "ok"},
      {"ac before ab", container_of({{"ac", u"甲"}, {"ab", u"乙"}}, kAlphabet, {{"az", {0, 1}}}),
       "Ling original records must retain physical code order"},
      {"order is by rank", container_of({{"b", u"甲"}, {"a", u"乙"}}, u"bza", {{"bz", {}}}),
       "invalid Duze Z reference counts"},
      {"five-letter alias", container_of({{"abcde", u"甲"}}, kAlphabet, {{"az", {0}}}),
       "unsupported Duze Z original alias length"},
  };
  // Equal codes may follow each other, as in ab, ab, ac; a step back is refused. The header that
  // declares 6 rows stands against the 5 of kRows. The alphabet of 33 is made of 26 letters, 4
  // signs and 3 capitals.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.bytes), c.text) << c.what;
}

TEST(LingZ, ReferenceBlockRefusals) {
  // The block begins with 8 bytes of magic and 32 of digest. The bucket count follows at offset 40
  // and the row ID count at 44, both little-endian, so the header is 48 bytes long and 47 are one
  // too few.
  auto references_of = [](std::function<void(std::string&)> change) {
    return with([&](ContainerParts& p) { change(p.references); });
  };
  // 32,001 is 0x7D01 and is written 01 7D 00 00; 2,000,001 is 0x1E8481 and is written 81 84 1E 00.
  // The explicit length 4 is needed because these literals contain zero bytes. Clearing one byte
  // is enough for a count of zero, since the original counts, 1 and 4, fit in the lowest byte.
  const struct {
    const char* what;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"other magic", references_of([](std::string& r) { r[7] = '2'; }),
       "Duze Z references belong to another original table"},
      {"digest of another table", references_of([](std::string& r) { r[8] ^= 1; }),
       "Duze Z references belong to another original table"},
      {"shorter than its header", references_of([](std::string& r) { r.resize(47); }),
       "Duze Z references belong to another original table"},
      {"no buckets", references_of([](std::string& r) { r[40] = 0; }), "invalid Duze Z reference counts"},
      {"32,001 buckets", references_of([](std::string& r) { r.replace(40, 4, "\x01\x7D\x00\x00", 4); }),
       "invalid Duze Z reference counts"},
      {"no row IDs", references_of([](std::string& r) { r[44] = 0; }), "invalid Duze Z reference counts"},
      {"2,000,001 row IDs", references_of([](std::string& r) { r.replace(44, 4, "\x81\x84\x1E\x00", 4); }),
       "invalid Duze Z reference counts"},
      {"one row ID missing", references_of([](std::string& r) { r.resize(r.size() - 4); }),
       "invalid Duze Z reference layout"},
      {"a byte too many", references_of([](std::string& r) { r.push_back('\0'); }),
       "invalid Duze Z reference layout"},
  };
  // Cutting 4 bytes removes one row ID while the count still says 4, and a single extra byte fits
  // no ID. The counts have to account for the block's size exactly.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.bytes), c.text) << c.what;
}

TEST(LingZ, BucketRefusals) {
  // Needs two buckets, az for ab and bz for bc. It serves the case with the buckets in the wrong
  // order and the one where a group has no bucket.
  const std::vector<Row> az_and_bz = {{"ab", u"甲"}, {"bc", u"乙"}};
  // The two optional numbers of a bucket replace the start and the count that the writer would
  // derive from its row list. With the IDs {0, 0} and a count of 1, the second ID belongs to no
  // bucket and is left over.
  const struct {
    const char* what;
    std::vector<Row> rows;
    std::vector<BucketSpec> buckets;
    const char* text;
  } cases[] = {
      {"az then azb", {{"ab", u"甲"}, {"abb", u"乙"}}, {{"az", {0}}, {"azb", {1}}}, "ok"},
      {"azb before az", {{"ab", u"甲"}, {"abb", u"乙"}}, {{"azb", {1}}, {"az", {0}}}, "unordered Duze Z buckets"},
      {"bz before az", az_and_bz, {{"bz", {1}}, {"az", {0}}}, "unordered Duze Z buckets"},
      {"same key twice", {{"ab", u"甲"}}, {{"az", {0}}, {"az", {0}}}, "unordered Duze Z buckets"},
      {"second letter not z", {{"ab", u"甲"}}, {{"ab", {0}}}, "invalid Duze Z alias spelling"},
      {"first letter z", {{"ab", u"甲"}}, {{"zz", {0}}}, "invalid Duze Z alias spelling"},
      {"one letter", {{"ab", u"甲"}}, {{"a", {0}}}, "invalid Duze Z alias spelling"},
      {"zero byte inside", {{"ab", u"甲"}}, {{std::string("a\0zb", 4), {0}}}, "invalid Duze Z alias spelling"},
      {"letter outside the alphabet", {{"ab", u"甲"}}, {{"az;", {0}}}, "invalid Duze Z alias spelling"},
      {"start past the cursor", {{"ab", u"甲"}}, {{"az", {0}, 1, std::nullopt}}, "invalid Duze Z bucket bounds"},
      {"empty bucket", {{"ab", u"甲"}}, {{"az", {0}, std::nullopt, 0}}, "invalid Duze Z bucket bounds"},
      {"slice past the row IDs", {{"ab", u"甲"}}, {{"az", {0}, std::nullopt, 2}}, "invalid Duze Z bucket bounds"},
      {"row ID past the rows", {{"ab", u"甲"}}, {{"az", {0, 1}}}, "Duze Z original row ID out of bounds"},
      {"same text twice", {{"ab", u"甲"}, {"ac", u"甲"}}, {{"az", {0, 1}}}, "invalid or duplicate Duze Z reference"},
      {"one row twice", {{"ab", u"甲"}}, {{"az", {0, 0}}}, "invalid or duplicate Duze Z reference"},
      {"group member left out", {{"ab", u"甲"}, {"ac", u"乙"}}, {{"az", {0}}},
       "Duze Z bucket omitted original candidates"},
      {"literal z row left out", {{"ab", u"甲"}, {"az", u"乙"}}, {{"az", {0}}},
       "Duze Z bucket omitted literal z candidates"},
      {"row IDs left over", {{"ab", u"甲"}}, {{"az", {0, 0}, std::nullopt, 1}}, "unused Duze Z reference payload"},
      {"no bucket for az", az_and_bz, {{"bz", {1}}}, "Duze Z references omit whole alias groups"},
  };
  for (const auto& c : cases) {
    // The first letter of a key is literal and the z behind it stands for a letter, so az covers
    // ab and ac, and azb covers abb. A bucket has to offer its whole group, rows spelled with a
    // literal z included.
    EXPECT_EQ(outcome(assemble(container_parts(base(c.rows), c.buckets))), c.text) << c.what;
  }
}

TEST(LingZ, BucketMembers) {
  // az may offer ab, ac, ay and az itself, but not bb, abc or za.
  const std::vector<Row> rows = {{"ab", u"一"}, {"abc", u"二"}, {"ac", u"三"}, {"ay", u"四"},
                                 {"az", u"五"}, {"bb", u"六"}, {"za", u"七"}};
  // abc and bb get buckets of their own, so that no group is omitted and the list of az is all
  // that varies. The keys stay in order: az, azc, bz.
  const std::vector<BucketSpec> others = {{"azc", {1}}, {"bz", {5}}};
  auto outcome_with = [&](std::vector<std::uint32_t> az_rows) {
    std::vector<BucketSpec> buckets = {{"az", std::move(az_rows)}};
    buckets.insert(buckets.end(), others.begin(), others.end());
    return outcome(assemble(container_parts(base(rows), buckets)));
  };
  // Rows 0, 2, 3 and 4 are ab, ac, ay and az.
  EXPECT_EQ(outcome_with({0, 2, 3, 4}), "ok");
  // The foreign row is added behind the complete list, so nothing is left out. The texts all
  // differ and no ID is repeated, so the message, which duplicates share, can here only mean a row
  // that does not belong to az.
  for (std::uint32_t foreign : {1u, 5u, 6u}) {
    EXPECT_EQ(outcome_with({0, 2, 3, 4, foreign}), "invalid or duplicate Duze Z reference") << foreign;
  }
}

TEST(LingZ, VirtualRecordCount) {
  // Ten base rows, one of them az; bucket az with three row IDs: 10 - 1 + 3.
  std::vector<Row> rows = {{"ab", u"一"}, {"ac", u"二"}, {"az", u"三"}};
  // Seven one-letter codes bring the total to ten. They can share one text because no bucket
  // offers them.
  for (const char* code : {"b", "c", "d", "e", "f", "g", "h"}) rows.push_back({code, u"字"});
  // Guards the expected 12, which holds only for ten base rows.
  ASSERT_EQ(rows.size(), 10u);
  const std::vector<BucketSpec> buckets = {{"az", {0, 1, 2}}};
  // 11 and 13 are one off on either side. The literal az row is subtracted because it is among the
  // three rows that the bucket offers and would otherwise count twice.
  for (std::uint32_t declared : {11u, 12u, 13u}) {
    const std::string bytes = with([&](ContainerParts& p) { p.virtual_records = declared; }, rows, buckets);
    EXPECT_EQ(outcome(bytes), declared == 12 ? "ok" : "invalid Ling virtual record count") << declared;
  }
}

TEST(LingZ, FingerprintIsTheIdentityInLowerCaseHex) {
  const std::string bytes = with([](ContainerParts& p) {
    // Byte i gets the value i, so the text shows the byte order, and values below 16 show that a
    // byte keeps both digits, as in 0a. A first byte of zero is accepted, since the identity is
    // not zero throughout.
    for (std::size_t i = 0; i < 32; ++i) p.identity[i] = static_cast<std::uint8_t>(i);
  });
  auto parsed = LingZTable::parse(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->compatibility_fingerprint(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

TEST(LingZ, NativeRuntimeTables) {
  const std::string container = with([](ContainerParts&) {});
  // From a container comes the base table alone, equal to what the plain parser makes of the same
  // image.
  auto from_container = vl_table::ling_z::parse_native_runtime(container);
  ASSERT_TRUE(from_container) << from_container.error();
  EXPECT_EQ(*from_container, vl_table::mb::Table::parse(base(kRows)).value());

  // Without its container the base still has the profile marker in its description, and that is
  // enough to refuse it. Taken as an ordinary table it would lose its z references unnoticed.
  auto alone = vl_table::ling_z::parse_native_runtime(base(kRows));
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), "Duze Z original body requires its validated reference container");

  // The profile's name occurs in this description, but not as a bracketed marker, so the table
  // counts as an ordinary one.
  const std::string plain = base(kRows, u"五笔 kessa-ling-v2-zref");
  auto other = vl_table::ling_z::parse_native_runtime(plain);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, vl_table::mb::Table::parse(plain).value());

  // The leading bytes choose the parser. 100 bytes that begin with the container magic get the
  // container's size error, while the six bytes below are not the whole magic and get the plain
  // table's error.
  EXPECT_EQ(vl_table::ling_z::parse_native_runtime(container.substr(0, 100)).error(),
            "invalid Duze Z container size or magic");
  EXPECT_EQ(vl_table::ling_z::parse_native_runtime(std::string("VLLING")).error(), "文件太小，不足以容纳头部与索引");
}

}  // namespace

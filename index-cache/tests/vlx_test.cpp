/*
 * Tests the VLX format from both ends: images are compiled in memory, compared field by field or
 * parsed back, and damaged in chosen places to see which error comes out. The writer tests cover
 * layout, stable sorting and refused input, and the order tests cover the ranking and comparison
 * that sorting rests on. The reader tests set a full parse against a layout-only one, and the
 * mapped tests repeat that contrast on files. Many images come from compile_ok, whose fixed source
 * digest is what later digest checks expect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "velto/index_cache/vlx.hpp"
#include "vlx_test_support.hpp"

using namespace vl_index_cache;
using namespace vlx_test;

namespace {

// Digests of one repeated byte let the tests tell source, model and mismatching digests apart by a
// single number.
Digest filled(std::uint8_t b) {
  Digest d;
  d.fill(b);
  return d;
}

// Compiles rows that are expected to be valid, with a source digest of 0x11 bytes. On failure it
// records the error and returns an empty string, because ASSERT macros cannot be used in a
// function that returns a value; a later parse then fails as truncated.
std::string compile_ok(std::string_view alphabet, std::vector<EntryRow> rows, std::string_view description = "d",
                       std::string_view rule = "", std::optional<Digest> model = std::nullopt) {
  auto image = compile_entries(alphabet, description, rule, rows, filled(0x11), model);
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message());
  return image.value_or(std::string());
}

// The strength of the parse comes from `expect`, not from the function's name: the error table
// also calls it for layout-only parses.
Result<IndexView> parse_full(std::string_view image, Expectations expect = {}) {
  return IndexView::parse(as_bytes(image), expect);
}

std::vector<Record> all_records(const IndexView& view) {
  std::vector<Record> out;
  // Has no upper bound of its own. It ends at the empty optional that entry() gives past the last
  // record, or at a failing record, which the expectation above the break also reports.
  for (std::uint64_t i = 0;; ++i) {
    auto r = view.entry(i);
    EXPECT_TRUE(r.has_value());
    if (!r || !*r) break;
    out.push_back(**r);
  }
  return out;
}

}  // namespace

TEST(VlxWriter, GoldenBytesForUnsortedRowsSharingACode) {
  // Sorting by code puts both "a" rows first, y before z as they were given, and then "b", so the
  // weights come out as 8, 9, 7.
  const auto image = compile_ok("ab", {{"b", "x", 7}, {"a", "y", 8}, {"a", "z", 9}}, "d");
  // The pool takes 8 bytes: 2 for the alphabet, 1 for the description, 2 for the two distinct
  // codes and 3 for the texts.
  ASSERT_EQ(image.size(), 192u + 3 * 24 + 8);
  EXPECT_EQ(image.substr(0, 8), "VELTOVLX");
  // Sizes and offsets are written out as numbers instead of using the library's constants, so that
  // a change to a constant, and with it to the file format, fails here.
  EXPECT_EQ(read_le<std::uint16_t>(image, 8), 1);
  EXPECT_EQ(read_le<std::uint16_t>(image, 10), 192);
  EXPECT_EQ(read_le<std::uint32_t>(image, 12), 3u);
  EXPECT_EQ(read_le<std::uint16_t>(image, 16), 24);
  EXPECT_EQ(read_le<std::uint64_t>(image, 20), 192u);
  EXPECT_EQ(read_le<std::uint64_t>(image, 28), 264u);
  EXPECT_EQ(read_le<std::uint64_t>(image, 36), 8u);
  // alphabet, description, empty rule, then a, y, z (code a stored once), b, x
  EXPECT_EQ(image.substr(264), "abdayzbx");
  struct Want { std::uint32_t code_off, code_len, text_off, text_len, weight; };
  // Offsets count from the pool start. Alphabet and description fill bytes 0 to 2, so code a
  // stands at 3 and is shared by the first two records, whose texts are at 4 and 5. Code b follows
  // at 6 and its text at 7.
  const Want want[] = {{3, 1, 4, 1, 8}, {3, 1, 5, 1, 9}, {6, 1, 7, 1, 7}};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t at = 192 + 24 * k;
    EXPECT_EQ(read_le<std::uint32_t>(image, at), want[k].code_off) << k;
    EXPECT_EQ(read_le<std::uint32_t>(image, at + 4), want[k].code_len) << k;
    EXPECT_EQ(read_le<std::uint32_t>(image, at + 8), want[k].text_off) << k;
    EXPECT_EQ(read_le<std::uint32_t>(image, at + 12), want[k].text_len) << k;
    EXPECT_EQ(read_le<std::uint32_t>(image, at + 16), want[k].weight) << k;
    // EntryRow carries no class, so the writer's default must appear here.
    EXPECT_EQ(static_cast<std::uint8_t>(image[at + 20]), 100) << k;
    // The record's fields end after 21 bytes; the remaining three stay zero.
    EXPECT_EQ(image.substr(at + 21, 3), std::string(3, '\0')) << k;
  }
  EXPECT_EQ(read_le<std::uint32_t>(image, 60), 3u) << "empty phrase rule sits after the description";
  EXPECT_EQ(read_le<std::uint32_t>(image, 64), 0u);
  EXPECT_EQ(image.substr(68, 32), std::string(32, '\x11'));
  // No model digest was given, so its field stays zero.
  EXPECT_EQ(image.substr(100, 32), std::string(32, '\0'));
  // The payload digest ends at 132 + 32 = 164, and the 28 bytes from there to the end of the
  // header are unused.
  EXPECT_EQ(image.substr(164, 28), std::string(28, '\0'));
  const auto payload = digest(std::string_view(image).substr(192));
  EXPECT_EQ(image.substr(132, 32), std::string(payload.begin(), payload.end()));
}

TEST(VlxWriter, LargeUnsortedInputIsSortedStably) {
  // More than 20 rows takes the merge-sort path; equal codes keep input order.
  std::vector<std::string> codes;
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) {
    // The codes repeat every six rows as c, ba, a, ca, b, aa, so each occurs ten times and every
    // third row has the same first letter.
    codes.push_back(std::string(1, static_cast<char>('c' - i % 3)) + (i % 2 ? "a" : ""));
    texts.push_back(std::to_string(i));
  }
  // Rows are built only once both vectors are complete. They refer to the strings, and a growing
  // vector would move short strings away from under them.
  std::vector<EntryRow> rows;
  for (int i = 0; i < 60; ++i) rows.push_back({codes[i], texts[i], static_cast<std::uint32_t>(i)});
  // The alphabet "cba" reverses byte order, so sorting by plain character values would fail the
  // check below.
  const auto image = compile_ok("cba", rows);
  auto view = parse_full(image);
  ASSERT_TRUE(view.has_value());
  const auto records = all_records(*view);
  ASSERT_EQ(records.size(), 60u);
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto order = compare_codes(records[i - 1].code, records[i].code, view->ranks());
    ASSERT_NE(order, std::strong_ordering::greater) << i;
    if (order == std::strong_ordering::equal) {
      // The weight is the input position, so among equal codes it must rise from record to record.
      EXPECT_LT(records[i - 1].weight, records[i].weight) << "stable at " << i;
    }
  }
  // c has the lowest rank, and "c" comes before "ca" because it is the shorter of the two.
  EXPECT_EQ(records.front().code, "c");
}

TEST(VlxWriter, RefusesCodesOutsideTheAlphabet) {
  // The second value holds bytes above 0x7F, which become negative as signed char and must still
  // be looked up correctly.
  for (std::string_view bad : {"abz", "a\xc3\xa9"}) {
    // The third row is bad too. The message must name the second, so the first offending row in
    // input order decides.
    std::vector<EntryRow> rows{{"ab", "x", 1}, {bad, "y", 1}, {"q", "z", 1}};
    auto image = compile_entries("ab", "", "", rows, filled(0), std::nullopt);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().kind, ErrorKind::InvalidCode);
    // The detail is the whole code, not just the character at fault.
    EXPECT_EQ(image.error().message(), "编码包含字母表以外的字符：" + std::string(bad));
  }
}

// Texts the reader would refuse are refused when writing, in every place of
// the pool and through both writers; valid non-ASCII text passes.
TEST(VlxWriter, RefusesInvalidUtf8WhereverItStands) {
  struct Case {
    const char* what;
    std::string_view description, rule, text;
    bool accepted;
  };
  // The byte 0xFF never occurs in UTF-8, and 0xC3 on its own is a lead byte without its
  // continuation. ED A0 80 would decode to U+D800, a surrogate, and C0 AF spells "/" in two bytes
  // where one is enough.
  const Case cases[] = {
      {"all valid", "说明", "规则", "字", true},
      {"description", "d\xff", "", "x", false},
      {"phrase rule", "", "\xc3", "x", false},
      {"text: a lone continuation byte", "", "", "\x80", false},
      {"text: an encoded surrogate", "", "", "\xed\xa0\x80", false},
      {"text: an overlong slash", "", "", "\xc0\xaf", false},
  };
  for (const auto& c : cases) {
    // The text under test stands in the second row, behind a valid one, so checking the first row
    // alone would not be enough.
    const std::vector<EntryRow> rows{{"a", "ok", 1}, {"b", c.text, 2}};
    const std::vector<ClassedRow> classed{{"a", "ok", 1, 9}, {"b", c.text, 2, 9}};
    auto plain = compile_entries("ab", c.description, c.rule, rows, filled(0), std::nullopt);
    auto with_class = compile_classed_entries("ab", c.description, c.rule, classed, filled(0), std::nullopt);
    // Loops over pointers, so the two results are not copied into the list.
    for (const auto* image : {&plain, &with_class}) {
      if (c.accepted) {
        ASSERT_TRUE(image->has_value()) << c.what;
        // Accepted text must also pass the reader, so that both sides agree on what is valid.
        EXPECT_TRUE(parse_full(**image).has_value()) << c.what;
      } else {
        ASSERT_FALSE(image->has_value()) << c.what;
        EXPECT_EQ(image->error().kind, ErrorKind::InvalidUtf8) << c.what;
      }
    }
  }
}

TEST(VlxWriter, ClassedRowsKeepTheirClass) {
  // Given in descending order, so the rows change places and each class byte has to move along
  // with its row.
  std::vector<ClassedRow> rows{{"b", "字", 3, 16}, {"a", "字词", 4, 7}};
  auto image = compile_classed_entries("ab", "", "", rows, filled(0), std::nullopt);
  ASSERT_TRUE(image.has_value());
  auto view = parse_full(*image);
  ASSERT_TRUE(view.has_value());
  const auto records = all_records(*view);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "字词");
  EXPECT_EQ(records[0].class_byte, 7);
  EXPECT_EQ(records[1].class_byte, 16);
}

TEST(VlxOrder, AlphabetRankErrors) {
  // An empty kind means that the alphabet is accepted.
  struct Case { std::string_view alphabet; std::optional<ErrorKind> kind; std::string_view message; };
  const Case cases[] = {
      {"", ErrorKind::EmptyAlphabet, "码表字母表为空"},
      {"aba", ErrorKind::DuplicateAlphabet, "字母表字符重复：a"},
      {"a\xc3\xa9", ErrorKind::NonAsciiAlphabet, "VLX v1 字母表只接受单字节字符：\xc3\xa9"},
      {"zyx/", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto ranks = alphabet_rank(c.alphabet);
    if (!c.kind) {
      ASSERT_TRUE(ranks.has_value()) << c.alphabet;
      // Ranks count from zero in alphabet order: z, y, x and / get 0, 1, 2 and 3, while a
      // character that is not listed gets kNotInAlphabet.
      EXPECT_EQ((*ranks)['z'], 0);
      EXPECT_EQ((*ranks)['/'], 3);
      EXPECT_EQ((*ranks)['a'], kNotInAlphabet);
      continue;
    }
    ASSERT_FALSE(ranks.has_value()) << c.alphabet;
    EXPECT_EQ(ranks.error().kind, *c.kind);
    EXPECT_EQ(ranks.error().message(), c.message);
  }
}

TEST(VlxOrder, CompareCodesByRankThenLength) {
  const auto abc = *alphabet_rank("abc");
  // Reverses the usual order, so z before y shows that ranks decide and not character values.
  const auto zyx = *alphabet_rank("zyx");
  struct Case { std::string_view a, b; const RankTable* ranks; std::strong_ordering want; };
  // The first differing position decides: "abc" comes before "ac" although it is longer. Length
  // counts only when one code is a prefix of the other, as with "ab" and "abc".
  const Case cases[] = {
      {"ab", "abc", &abc, std::strong_ordering::less},
      {"abc", "ac", &abc, std::strong_ordering::less},
      {"ca", "ca", &abc, std::strong_ordering::equal},
      {"z", "y", &zyx, std::strong_ordering::less},
      {"zzy", "zzx", &zyx, std::strong_ordering::less},
      {"aq", "ac", &abc, std::strong_ordering::greater},  // q ranks after every letter
      {"", "a", &abc, std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_codes(c.a, c.b, *c.ranks), c.want) << c.a << " vs " << c.b;
    // Comparing an ordering with 0 yields the ordering itself, and putting 0 on the left reverses
    // it: less becomes greater, and equal stays equal.
    EXPECT_EQ(compare_codes(c.b, c.a, *c.ranks), 0 <=> (compare_codes(c.a, c.b, *c.ranks) <=> 0))
        << "antisymmetric: " << c.a << " vs " << c.b;
  }
}

TEST(VlxReader, EmptyTableAndMetadataReadBack) {
  const auto empty = compile_ok("a", {}, "", "");
  auto view = parse_full(empty);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->count(), 0u);
  EXPECT_EQ(view->alphabet(), "a");
  EXPECT_EQ(view->description(), "");
  // The empty rule given to the writer comes back as no rule at all.
  EXPECT_FALSE(view->phrase_rule().has_value());
  auto none = view->entry(0);
  // Two layers are checked: the call succeeds, and the optional inside it is empty, because index
  // 0 is already past the end of an empty table.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const auto full = compile_ok("ab", {{"a", "啊", 1}}, "Morla全拼", "ca1+ca2", filled(0x22));
  auto v2 = parse_full(full);
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(v2->description(), "Morla全拼");
  EXPECT_EQ(v2->phrase_rule(), std::optional<std::string_view>("ca1+ca2"));
  // The value that compile_ok always passes as the source digest.
  EXPECT_EQ(v2->source_digest(), filled(0x11));
  EXPECT_EQ(v2->model_digest(), std::optional<Digest>(filled(0x22)));
  // Goes back to the first image, which was compiled without a model digest.
  EXPECT_FALSE(view->model_digest().has_value());
}

// Each case damages a valid image and names the error that validation must
// report first; `full` tells which open strength sees it.
TEST(VlxReader, ValidationErrorTable) {
  // The codes are already in order, so records 0, 1 and 2 are a, ab and b. The pool starts with
  // the alphabet at bytes 0 and 1, the description at 2 to 7 and the rule at 8 to 11; the damage
  // offsets below rely on this.
  const auto good = compile_ok("ab", {{"a", "啊", 5}, {"ab", "阿爸", 3}, {"b", "吧", 9}}, "描述", "rule");
  const std::size_t records = 192;
  const std::size_t pool = 192 + 3 * 24;
  // An empty error means that this kind of parse must succeed, and an empty message means that the
  // text is not compared.
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    Expectations expect;
    std::optional<ErrorKind> full_error;
    std::optional<ErrorKind> deployed_error;
    std::string message = {};
  };
  const Digest other = filled(0x99);
  // Damage to records or pool is followed by reseal where a later error is wanted, since a full
  // parse would otherwise stop at PayloadMismatch. In the source case, pool + 5 is the first byte
  // of 述: E8 becomes E9, still valid UTF-8, so the layout-only parse passes while the full one
  // stops at the digest before hashing. With count 2 the pool should start at 240, but the header
  // still says 264. A pool length of 2^64 - 1 makes the end wrap to 263.
  const std::vector<Case> cases = {
      {"191 bytes", [](std::string& s) { s.resize(191); }, {}, ErrorKind::Truncated, ErrorKind::Truncated,
       "VLX 文件被截断"},
      {"empty", [](std::string& s) { s.clear(); }, {}, ErrorKind::Truncated, ErrorKind::Truncated},
      {"magic", [](std::string& s) { s[0] = 'X'; }, {}, ErrorKind::BadMagic, ErrorKind::BadMagic, "不是 VELTO VLX 索引"},
      {"192 bytes wrong magic", [](std::string& s) { s.resize(192); s[7] = 'Y'; }, {}, ErrorKind::BadMagic,
       ErrorKind::BadMagic},
      {"version 2", [](std::string& s) { patch_le<std::uint16_t>(s, 8, 2); }, {}, ErrorKind::UnsupportedVersion,
       ErrorKind::UnsupportedVersion, "不支持 VLX 版本 2"},
      {"header size", [](std::string& s) { patch_le<std::uint16_t>(s, 10, 193); }, {}, ErrorKind::InvalidLayout,
       ErrorKind::InvalidLayout, "VLX 段偏移或记录边界无效"},
      {"record size", [](std::string& s) { patch_le<std::uint16_t>(s, 16, 32); }, {}, ErrorKind::InvalidLayout,
       ErrorKind::InvalidLayout},
      {"records offset", [](std::string& s) { patch_le<std::uint64_t>(s, 20, 200); }, {}, ErrorKind::InvalidLayout,
       ErrorKind::InvalidLayout},
      {"count vs pool offset", [](std::string& s) { patch_le<std::uint32_t>(s, 12, 2); }, {},
       ErrorKind::InvalidLayout, ErrorKind::InvalidLayout},
      {"trailing byte", [](std::string& s) { s.push_back('\0'); }, {}, ErrorKind::InvalidLayout,
       ErrorKind::InvalidLayout},
      {"pool length overflow", [](std::string& s) { patch_le<std::uint64_t>(s, 36, ~std::uint64_t{0}); }, {},
       ErrorKind::InvalidLayout, ErrorKind::InvalidLayout},
      {"source mismatch before hashing",
       [](std::string& s) { s[pool + 5] ^= 1; }, {other, std::nullopt, true}, ErrorKind::SourceMismatch,
       std::nullopt, "VLX 与源词表摘要不匹配"},
      {"model expected, header has none", [](std::string&) {}, {std::nullopt, other, true},
       ErrorKind::ModelMismatch, std::nullopt, "VLX 与词频模型摘要不匹配"},
      {"zero model expected, header has none", [](std::string&) {}, {std::nullopt, filled(0), true}, std::nullopt,
       std::nullopt},
      {"payload byte flipped", [](std::string& s) { s.back() ^= 0x01; }, {}, ErrorKind::PayloadMismatch,
       std::nullopt, "VLX 载荷校验失败"},
      {"description not UTF-8", [](std::string& s) { s[pool + 2] = '\xff'; reseal(s); }, {},
       ErrorKind::InvalidUtf8, ErrorKind::InvalidUtf8, "VLX 字符串池包含非法 UTF-8"},
      {"alphabet outside pool", [](std::string& s) { patch_le<std::uint32_t>(s, 44, 1000); reseal(s); }, {},
       ErrorKind::InvalidLayout, ErrorKind::InvalidLayout},
      {"phrase rule past the end", [](std::string& s) { patch_le<std::uint32_t>(s, 64, 1000); reseal(s); }, {},
       ErrorKind::InvalidLayout, ErrorKind::InvalidLayout},
      {"alphabet duplicate", [](std::string& s) { s[pool + 1] = 'a'; reseal(s); }, {},
       ErrorKind::DuplicateAlphabet, ErrorKind::DuplicateAlphabet},
      {"record code outside alphabet",
       [&](std::string& s) {
         // Record 2 holds code b, and its first field is the code's offset. No other record shares
         // these bytes, and the alphabet has its own b at the pool start, so just this one code
         // leaves the alphabet.
         const auto off = read_le<std::uint32_t>(s, records + 24 * 2);
         s[pool + off] = 'q';
         reseal(s);
       },
       {}, ErrorKind::InvalidLayout, std::nullopt},
      {"record text outside pool",
       [&](std::string& s) { patch_le<std::uint32_t>(s, records + 24 + 8, 4000); reseal(s); }, {},
       ErrorKind::InvalidLayout, std::nullopt},
      {"record text not UTF-8",
       [&](std::string& s) {
         // The field at offset 8 of a record is its text offset. The lead byte of 啊 is replaced by
         // a continuation byte.
         const auto off = read_le<std::uint32_t>(s, records + 8);
         s[pool + off] = '\x80';
         reseal(s);
       },
       {}, ErrorKind::InvalidUtf8, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new copy for every case, so that damage does not add up.
    std::string image = good;
    c.damage(image);
    auto expect_full = c.expect;
    // Set here, so every case runs once in full and once with layout checks only, whatever its own
    // entry says.
    expect_full.full = true;
    auto full = parse_full(image, expect_full);
    if (c.full_error) {
      ASSERT_FALSE(full.has_value()) << c.name;
      EXPECT_EQ(full.error().kind, *c.full_error) << c.name << ": " << full.error().message();
      if (!c.message.empty()) {
        EXPECT_EQ(full.error().message(), c.message) << c.name;
      }
    } else {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(full.has_value()) << c.name << ": " << full.error().message();
    }
    // Passes no expected digests, which is why the digest cases list no error for this parse.
    auto deployed = parse_full(image, Expectations{std::nullopt, std::nullopt, false});
    if (c.deployed_error) {
      ASSERT_FALSE(deployed.has_value()) << c.name;
      EXPECT_EQ(deployed.error().kind, *c.deployed_error) << c.name;
    } else {
      EXPECT_TRUE(deployed.has_value()) << c.name << ": " << deployed.error().message();
    }
  }
}

TEST(VlxReader, LayoutOnlyOpenReportsADamagedRecordOnAccess) {
  auto image = compile_ok("ab", {{"a", "啊", 5}, {"b", "吧", 9}});
  // Record 1 starts at 192 + 24 = 216, and its text length is the field 12 bytes in. The header is
  // untouched, so the layout checks still pass.
  patch_le<std::uint32_t>(image, 192 + 24 + 12, 1u << 30);  // text length far past the pool
  auto view = IndexView::parse(as_bytes(image), Expectations{std::nullopt, std::nullopt, false});
  ASSERT_TRUE(view.has_value());
  EXPECT_FALSE(view->layout().records_verified);
  // Damage stays local: record 0 can be read although record 1 cannot.
  auto first = view->entry(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->text, "啊");
  auto second = view->entry(1);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, ErrorKind::InvalidLayout);
}

TEST(VlxMapped, OpensCompiledAndDeployedFile) {
  const auto dir = scratch_dir("mapped");
  // Given as ca, ab and stored as ab, ca, so entry 0 below is "ab" and entry 1 carries 擦.
  const auto image = compile_ok("abc", {{"ca", "擦", 2}, {"ab", "阿爸", 4}}, "表", "", filled(0x33));
  ASSERT_TRUE(deploy_new(dir / "t.vlx", image).has_value());

  // Both digests match the image: 0x11 comes from compile_ok and 0x33 is the model passed above.
  auto full = MappedIndex::open(dir / "t.vlx", filled(0x11), filled(0x33));
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_TRUE(full->records_verified());
  EXPECT_EQ(full->count(), 2u);
  EXPECT_EQ(full->alphabet(), "abc");
  EXPECT_EQ(full->description(), "表");
  auto r = full->entry(0);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->code, "ab");
  EXPECT_EQ(full->view().entry_unchecked(1).text, "擦");

  // No model digest is expected here, so the source digest alone causes the refusal.
  auto wrong_source = MappedIndex::open(dir / "t.vlx", filled(0x12), std::nullopt);
  ASSERT_FALSE(wrong_source.has_value());
  EXPECT_EQ(wrong_source.error().kind, ErrorKind::SourceMismatch);
}

TEST(VlxMapped, FlippedPayloadByteFailsFullOpenOnly) {
  const auto dir = scratch_dir("flipped");
  auto image = compile_ok("ab", {{"a", "啊", 5}, {"b", "吧", 9}});
  // Turns the first record's weight from 5 into 4. Offsets, codes and texts stay valid, so it
  // takes the payload hash to notice.
  image[192 + 16] ^= 0x01;  // a weight byte: the layout still holds
  write_bytes(dir / "t.vlx", image);
  auto full = MappedIndex::open(dir / "t.vlx", std::nullopt, std::nullopt);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, ErrorKind::PayloadMismatch);
  // Opens without hashing, so the same file is accepted.
  auto deployed = MappedIndex::open_deployed(dir / "t.vlx");
  ASSERT_TRUE(deployed.has_value());
  EXPECT_EQ(deployed->count(), 2u);
}

TEST(VlxMapped, VerifyingRecordsRefusesWhatALayoutOpenTrusts) {
  const auto dir = scratch_dir("verify");
  // With alphabet "ab" and description "d", code a stands at pool offset 3 and 啊 at 4 to 6.
  // Copying the text's piece over the code's makes the code read as 啊, whose bytes are not in the
  // alphabet. Cutting the text length from 3 to 1 leaves the lead byte E5 alone. The replacement
  // length is passed with its size, because its zero bytes would otherwise end the string.
  const auto sound = compile_ok("ab", {{"a", "啊", 5}, {"b", "吧", 9}});
  // Each damage to the first record keeps the layout sound.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    std::optional<ErrorKind> refused;
  } cases[] = {
      {"sound", [](std::string&) {}, std::nullopt},
      {"code past the pool", [](std::string& b) { b.replace(kHeaderSize + 4, 4, "\xFF\xFF\xFF\xFF"); },
       ErrorKind::InvalidLayout},
      {"code outside the alphabet (the text's piece)",
       [](std::string& b) { b.replace(kHeaderSize, 8, b.substr(kHeaderSize + 8, 8)); }, ErrorKind::InvalidLayout},
      {"text cut inside a character", [](std::string& b) { b.replace(kHeaderSize + 12, 4, std::string("\x01\0\0\0", 4)); },
       ErrorKind::InvalidUtf8},
  };
  for (const auto& c : cases) {
    std::string bytes = sound;
    c.damage(bytes);
    write_bytes(dir / "t.vlx", bytes);
    auto mapped = MappedIndex::open_deployed(dir / "t.vlx");
    // The layout checks read the header and the three pieces it names, so damage to a record does
    // not stop the open.
    ASSERT_TRUE(mapped.has_value()) << c.name;
    EXPECT_FALSE(mapped->records_verified()) << c.name;
    const auto verified = mapped->verify_records();
    EXPECT_EQ(verified.has_value(), !c.refused) << c.name;
    if (c.refused && !verified) {
      EXPECT_EQ(verified.error().kind, *c.refused) << c.name;
    }
    // The flag must change only when the walk succeeds; after a refusal the index still counts as
    // unverified.
    EXPECT_EQ(mapped->records_verified(), !c.refused) << c.name;
  }
}

TEST(VlxMapped, EmptyAndMissingFiles) {
  const auto dir = scratch_dir("files");
  // An empty file can be opened but is shorter than the header, so the parser answers Truncated. A
  // missing file fails earlier, when it is opened, and gives Io.
  write_bytes(dir / "empty.vlx", "");
  auto empty = MappedIndex::open_deployed(dir / "empty.vlx");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, ErrorKind::Truncated);
  auto missing = MappedIndex::open(dir / "missing.vlx", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  EXPECT_TRUE(missing.error().message().starts_with("VLX 文件操作失败："));
}

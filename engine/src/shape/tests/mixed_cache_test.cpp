// The mixed lexicon's cache file: written owner-only and read back in
// place, every check of a file read back (damage, staleness, forged
// structure), the rebuild with its one line and the same answers after it;
// the word-tree record pieces and the atomic writer they share.
#include "velto/engine/shape/shape_mixed_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "mixed_trie_walk.hpp"
#include "shape_fixture.hpp"
#include "velto/base/atomic_write_hook.hpp"
#include "velto/base/checksum.hpp"

namespace sm = vl_engine::shape_mixed;
namespace cache = vl_engine::shape_mixed::cache;
namespace fs = std::filesystem;
using shape_fixture::Row;
using vl_engine::index::Index;

namespace {

using IndexPtr = std::shared_ptr<const Index>;

// A sentence index as sessions map it (it has a cache identity).
IndexPtr mapped_sentence(const std::vector<Row>& rows) {
  auto file = vl_index_cache::MappedIndex::open_deployed(index_fixture::deployed_file(shape_fixture::kLetters, rows));
  return std::make_shared<const Index>(Index::from_mapped_exact_queries(std::move(file.value())));
}

const std::vector<Row> kSentenceRows = {{"kh", "中", 9}, {"khlg", "中国", 5}, {"lg", "国", 8}, {"lgkh", "国中", 2}};
const std::vector<Row> kTableRows = {{"khkg", "中"}, {"lgyi", "国"}, {"jjjj", "甲"}};

struct Fixture {
  explicit Fixture(const std::vector<Row>& table_rows = kTableRows)
      : table(std::make_shared<const Index>(shape_fixture::table(table_rows))) {}
  IndexPtr sentence = mapped_sentence(kSentenceRows);
  // A table read from its source text: it has no identity, so the file is
  // tied to it by its full codes.
  std::shared_ptr<const Index> table;
  fs::path dir = index_fixture::scratch_file("mixed-cache").replace_extension("");
  fs::path path = dir / "shape-mixed-v1.bin";
};

struct Loaded {
  sm::ShapeMixedLexicon lexicon;
  std::string err;
};

Loaded load(const Fixture& f, const IndexPtr& sentence = nullptr, std::string_view table_key = {},
            const fs::path& deployed = {}) {
  ::testing::internal::CaptureStderr();
  auto lexicon = sm::ShapeMixedLexicon::load_or_build_cached(sentence ? sentence : f.sentence, *f.table, f.path,
                                                              table_key, deployed);
  return {std::move(lexicon), ::testing::internal::GetCapturedStderr()};
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::uint64_t u64_at(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}

void set_u64(std::string& bytes, std::size_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); }

// The file with its checksum made right again, so that the checks behind
// it are reached.
std::string resealed(std::string bytes) {
  const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  set_u64(bytes, sm::cache_file::kChecksumAt, vl_base::lane_checksum(all.subspan(sm::cache_file::kChecksumAt + 8)));
  return bytes;
}

// Header offsets: 32 fixed bytes, two identities of 80 bytes around the
// table flag, then the section counts (the node count first).
constexpr std::size_t kTableFlagAt = 32 + 80;
constexpr std::size_t kCountsAt = kTableFlagAt + 8 + 80;

bool same_lexicon(const sm::ShapeMixedLexicon& a, const sm::ShapeMixedLexicon& b) {
  return a.nodes == b.nodes && a.index == b.index && a.flat == b.flat;
}

// Every row of the two lexicons' answers to a few typed runs, equal.
void expect_same_answers(const sm::ShapeMixedLexicon& a, const sm::ShapeMixedLexicon& b, const std::string& what) {
  for (std::string_view input : {"kh", "khlg", "khlgyi", "lgkh", "khkglgyi", "lgk"}) {
    const auto x = a.query(input, {});
    const auto y = b.query(input, {});
    ASSERT_EQ(x->row_count(), y->row_count()) << what << " " << input;
    for (std::uint64_t row = 0; row < x->row_count(); ++row) {
      EXPECT_EQ(x->entry(row).code, y->entry(row).code) << what << " " << input;
      EXPECT_EQ(x->entry(row).word, y->entry(row).word) << what << " " << input;
    }
  }
}

std::string mismatch(std::string_view reason) { return "[velto] 混码词树缓存失配，完整重建：" + std::string(reason) + "\n"; }

// A file tied to its table by a key, built at f.path with its codes record;
// the place of the deployed file and record beside it; and the same file
// with 国's code "lgyi" typed "lgyy" (the pool holds codes only), its
// checksum made right again.
struct Recorded {
  explicit Recorded(const std::vector<Row>& table_rows = kTableRows) : f(table_rows) { make(); }
  Fixture f;
  std::string key = std::string(64, 'a');
  fs::path record_path = cache::codes_record_path(f.path);
  fs::path deployed = f.dir / "system" / "shape-mixed-v1.bin";
  fs::path deployed_record = cache::codes_record_path(deployed);
  sm::ShapeMixedLexicon built = sm::ShapeMixedLexicon::build(f.sentence, *f.table);
  std::string good;
  std::string record;
  std::string recoded;

  void make() {
    EXPECT_EQ(load(f, nullptr, key).err, "");
    good = read_bytes(f.path);
    record = read_bytes(record_path);
    recoded = good;
    const std::size_t at = recoded.find("lgyi");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no code lgyi in the file";
      return;
    }
    recoded[at + 3] = 'y';
    recoded = resealed(recoded);
  }

  Loaded load_beside_deployed() const { return load(f, nullptr, key, deployed); }
};

}  // namespace

TEST(MixedCacheFile, ABuiltLexiconIsWrittenOwnerOnlyAndReadBackInPlace) {
  Fixture f;
  const Loaded first = load(f);
  EXPECT_EQ(first.err, "");
  const std::string bytes = read_bytes(f.path);
  ASSERT_GE(bytes.size(), kCountsAt);
  EXPECT_EQ(bytes.substr(0, 8), "VLSMXM01");
  EXPECT_EQ(bytes.size() % 8, 0U);
  EXPECT_EQ(resealed(bytes), bytes) << "the checksum covers everything after it";
  EXPECT_EQ(u64_at(bytes, kTableFlagAt), 0U) << "a table without an identity";
  EXPECT_EQ(u64_at(bytes, kCountsAt), 5U) << "root, 中, 国 under 中, 国, 中 under 国";
  struct stat st {};
  ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  for (const auto& e : fs::directory_iterator(f.dir)) EXPECT_EQ(e.path(), f.path) << "no temporary left";
  EXPECT_TRUE(first.lexicon.nodes.is_mapped()) << "the written file is read back in place";

  const Loaded second = load(f);
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(second.lexicon.nodes.is_mapped());
  EXPECT_TRUE(same_lexicon(first.lexicon, second.lexicon));
  const auto built = sm::ShapeMixedLexicon::build(f.sentence, *f.table);
  EXPECT_TRUE(same_lexicon(built, second.lexicon));
  expect_same_answers(built, second.lexicon, "mapped");
  EXPECT_EQ(read_bytes(f.path), bytes);  // accepted, not rewritten
}

TEST(MixedCacheFile, EveryRefusalPrintsOneLineRebuildsAndAnswersTheSame) {
  Fixture f;
  (void)load(f);
  const std::string good = read_bytes(f.path);
  const auto built = sm::ShapeMixedLexicon::build(f.sentence, *f.table);
  std::string flipped = good;
  flipped[good.size() - 20] ^= 0x04;
  std::string magic = good;
  magic[7] = '2';
  std::string version = good;
  set_u64(version, 8, 2);
  std::string huge_count = good;
  set_u64(huge_count, kCountsAt, std::uint64_t{1} << 60);
  std::string nonzero_pad = good;
  nonzero_pad.back() = 1;  // the padding after the last section
  // Node 1's sibling link pointing past itself: a damaged file is told by
  // its checksum first, though the node checks run beside it.
  std::string later_sibling = good;
  const std::size_t node_one = kCountsAt + 8 * 24 + 16;  // past the 24 section counts and node 0
  const std::uint32_t four = 4;
  std::memcpy(later_sibling.data() + node_one + 8, &four, 4);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "header"},
      {good.substr(0, 100), "header"},
      {magic, "header"},
      {version, "header"},
      {flipped, "checksum"},
      {resealed(huge_count), "section out of bounds"},
      {resealed(good.substr(0, good.size() - 8)), "section out of bounds"},
      {resealed(good + std::string(8, '\0')), "trailing bytes"},
      {resealed(nonzero_pad), "trailing bytes"},
      {later_sibling, "checksum"},
      {resealed(later_sibling), "node bounds or cycle"},
  };
  for (const auto& [bytes, reason] : cases) {
    write_bytes(f.path, bytes);
    const Loaded refused = load(f);
    EXPECT_EQ(refused.err, mismatch(reason)) << bytes.size();
    EXPECT_TRUE(same_lexicon(refused.lexicon, built)) << reason;
    expect_same_answers(refused.lexicon, built, reason);
    EXPECT_EQ(read_bytes(f.path), good) << reason << ": rebuilt";
    EXPECT_EQ(load(f).err, "") << reason;
  }
  // A file that cannot be opened is rebuilt without a word.
  fs::remove(f.path);
  EXPECT_EQ(load(f).err, "");
  EXPECT_EQ(read_bytes(f.path), good);
}

TEST(MixedCacheFile, ACacheOfAnotherDerivationIsStale) {
  Fixture f;
  (void)load(f);
  const std::string written = read_bytes(f.path);
  // Another sentence index: other rows, so another identity.
  auto other = kSentenceRows;
  other.push_back({"kh", "中", 1});
  const IndexPtr newer = mapped_sentence(other);
  const Loaded stale = load(f, newer);
  EXPECT_EQ(stale.err, mismatch("dictionary or shape revision"));
  EXPECT_NE(read_bytes(f.path), written);
  EXPECT_EQ(load(f, newer).err, "");

  // Full codes of another table without an identity, same sentence index.
  (void)load(f);
  Fixture changed;
  changed.path = f.path;
  changed.sentence = f.sentence;
  changed.table = std::make_shared<const Index>(shape_fixture::table({{"khkg", "中"}, {"lgyy", "国"}}));
  const Loaded recoded = load(changed);
  EXPECT_EQ(recoded.err, mismatch("dictionary or shape revision"));
  EXPECT_EQ(recoded.lexicon.flat.code_texts(U'国'), (std::vector<std::string_view>{"lgyy"}));
}

TEST(MixedCacheFile, ADeployedTableTiesTheFileByItsIdentity) {
  Fixture f;
  f.table = std::make_shared<const Index>(index_fixture::mapped(shape_fixture::kLetters, kTableRows));
  ASSERT_TRUE(f.table->mapped_cache_identity().has_value());
  EXPECT_EQ(load(f).err, "");
  const std::string written = read_bytes(f.path);
  EXPECT_EQ(u64_at(written, kTableFlagAt), 1U);
  const Loaded again = load(f);
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(same_lexicon(again.lexicon, sm::ShapeMixedLexicon::build(f.sentence, *f.table)));

  // Another deployed table (one more row), and the same table read from its
  // source text: both stale.
  auto more = kTableRows;
  more.push_back({"wqiy", "你"});
  Fixture other = f;
  other.table = std::make_shared<const Index>(index_fixture::mapped(shape_fixture::kLetters, more));
  EXPECT_EQ(load(other).err, mismatch("dictionary or shape revision"));
  write_bytes(f.path, written);
  Fixture source = f;
  source.table = std::make_shared<const Index>(shape_fixture::table(kTableRows));
  EXPECT_EQ(load(source).err, mismatch("dictionary or shape revision"));
}

TEST(MixedCacheFile, ATableKeyTiesTheFileToATableReadFromItsSource) {
  Fixture f;
  const std::string key(64, 'a');
  EXPECT_EQ(load(f, nullptr, key).err, "");
  const std::string written = read_bytes(f.path);
  EXPECT_EQ(u64_at(written, kTableFlagAt), 1U);
  const Loaded again = load(f, nullptr, key);
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(again.lexicon.nodes.is_mapped());
  EXPECT_EQ(read_bytes(f.path), written);
  // Another key, or none, is another table.
  for (std::string_view other : {std::string_view("b"), std::string_view()}) {
    write_bytes(f.path, written);
    EXPECT_EQ(load(f, nullptr, other).err, mismatch("dictionary or shape revision")) << other;
    EXPECT_EQ(load(f, nullptr, other).err, "") << other;
  }
  // A deployed table's own identity wins over a key.
  Fixture deployed = f;
  deployed.table = std::make_shared<const Index>(index_fixture::mapped(shape_fixture::kLetters, kTableRows));
  const auto own = sm::ShapeMixedLexicon::table_identity(*deployed.table, key);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, *deployed.table->mapped_cache_identity());
}

TEST(MixedCacheFile, OwnedSentenceRowsAreNeverCached) {
  const auto owned = std::make_shared<const Index>(shape_fixture::table(kSentenceRows));
  Fixture g;
  (void)load(g);
  const std::string mapped_file = read_bytes(g.path);
  const Loaded other = load(g, owned);
  EXPECT_EQ(other.err, mismatch("dictionary or shape revision"));
  EXPECT_EQ(read_bytes(g.path), mapped_file);  // nothing written
  EXPECT_EQ(other.lexicon.nodes.size(), 5U);
  EXPECT_FALSE(other.lexicon.nodes.is_mapped());
  const auto bytes = other.lexicon.cache_bytes(*g.table);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), "requires mapped complete dictionary");
}

TEST(MixedCacheFile, ReadsOnlyAlignedBytes) {
  Fixture f;
  const auto built = sm::ShapeMixedLexicon::build(f.sentence, *f.table);
  const std::string bytes = built.cache_bytes(*f.table).value();
  auto words = std::make_shared<std::vector<std::uint64_t>>(bytes.size() / 8 + 1);
  auto* base = reinterpret_cast<std::uint8_t*>(words->data());
  std::memcpy(base, bytes.data(), bytes.size());
  EXPECT_TRUE(sm::ShapeMixedLexicon::from_cache({base, bytes.size()}, words, f.sentence, *f.table).has_value());
  std::memmove(base + 4, base, bytes.size());
  const auto shifted = sm::ShapeMixedLexicon::from_cache({base + 4, bytes.size()}, words, f.sentence, *f.table);
  ASSERT_FALSE(shifted.has_value());
  EXPECT_EQ(shifted.error(), "not aligned");
}

// A built lexicon changed in memory and written as it stands: the file's
// checksum is right, only its structure is wrong.
struct Forgery {
  std::string name;
  std::function<void(sm::ShapeMixedLexicon&)> change;
  std::string reason;
};

void expect_refused(Fixture& f, const std::vector<Forgery>& cases) {
  const auto built = sm::ShapeMixedLexicon::build(f.sentence, *f.table);
  for (const auto& c : cases) {
    sm::ShapeMixedLexicon forged = sm::ShapeMixedLexicon::build(f.sentence, *f.table);
    c.change(forged);
    write_bytes(f.path, forged.cache_bytes(*f.table).value());
    const Loaded loaded = load(f);
    EXPECT_EQ(loaded.err, mismatch(c.reason)) << c.name;
    EXPECT_TRUE(same_lexicon(loaded.lexicon, built)) << c.name;
  }
}

TEST(MixedCacheFile, ForgedTriesAreRefusedByStructure) {
  Fixture f;
  const std::uint32_t rows = static_cast<std::uint32_t>(f.sentence->row_count());
  using N = sm::Node;
  constexpr auto none = sm::kNone;
  const auto nodes = [](std::vector<N> list) {
    return [list](sm::ShapeMixedLexicon& l) { l.nodes = list; };
  };
  expect_refused(
      f, {
             {"no node", nodes({}), "root"},
             {"root with an entry", nodes({{0, none, none, 0}}), "root"},
             {"root character", nodes({{U'中', none, none, none}}), "root"},
             {"later sibling", nodes({{0, 1, none, none}, {U'中', none, 2, none}, {U'国', none, none, none}}),
              "node bounds or cycle"},
             {"child below its parent", nodes({{0, 2, none, none}, {U'中', none, none, none}, {U'国', 1, none, none}}),
              "node bounds or cycle"},
             {"root child out of range", nodes({{0, 3, none, none}, {U'中', none, none, none}}), "node bounds or cycle"},
             {"entry equal to the row count", nodes({{0, 1, none, none}, {U'中', none, none, rows}}),
              "node bounds or cycle"},
             {"character without full codes", nodes({{0, 1, none, none}, {U'丙', none, none, none}}),
              "node bounds or cycle"},
             {"shared child",
              nodes({{0, 2, none, none}, {U'中', 3, none, none}, {U'国', 3, 1, none}, {U'国', none, none, none}}),
              "shared node"},
             {"orphan", nodes({{0, 1, none, none}, {U'中', none, none, none}, {U'国', none, none, none}}),
              "unreachable node"},
             // A child link forward and a sibling link back, each within the
             // bounds, close a cycle that nothing reaches.
             {"cycle", nodes({{0, 1, none, none}, {U'中', none, none, none}, {U'国', 3, none, none}, {U'国', none, 2, none}}),
              "unreachable node"},
         });
}

TEST(MixedCacheFile, TablesMustStayInsideTheirArraysAndMatchTheNodes) {
  Fixture f;
  using sm::FragmentTable;
  // A fragment table with one of its arrays changed.
  const auto tokens = [](std::function<void(FragmentTable::Parts&)> change) {
    return [change](sm::ShapeMixedLexicon& l) {
      FragmentTable::Parts parts = l.flat.tokens.parts();
      change(parts);
      l.flat.tokens = FragmentTable(std::move(parts));
    };
  };
  const auto first_used = [](FragmentTable::Parts& p) -> FragmentTable::Slot& {
    for (std::size_t i = 0;; ++i) {
      if (p.slots[i].key != 0) return p.slots[i];
    }
  };
  expect_refused(
      f,
      {
          {"a character page past the slots",
           [](sm::ShapeMixedLexicon& l) {
             for (std::size_t i = 0; i < l.flat.numbers.pages().size(); ++i) {
               if (l.flat.numbers.pages()[i] != sm::CharNumbering::kAbsent) {
                 auto pages = l.flat.numbers.pages();
                 pages[i] = static_cast<std::uint32_t>(l.flat.numbers.slots().size());
                 l.flat.numbers = sm::CharNumbering(std::move(pages), l.flat.numbers.slots());
                 return;
               }
             }
           },
           "character table"},
          {"a character number past the characters",
           [](sm::ShapeMixedLexicon& l) {
             auto slots = l.flat.numbers.slots();
             for (std::size_t i = 0; i < slots.size(); ++i) {
               if (slots[i] == sm::CharNumbering::kAbsent) {
                 slots[i] = 3;
                 break;
               }
             }
             l.flat.numbers = sm::CharNumbering(l.flat.numbers.pages(), std::move(slots));
           },
           "character table"},
          {"a code past the texts", [](sm::ShapeMixedLexicon& l) { l.flat.code_refs[0].length = 99; }, "codes"},
          {"an ASCII code flagged otherwise", [](sm::ShapeMixedLexicon& l) { l.flat.code_refs[0].ascii = 0; }, "codes"},
          {"code bounds out of order", [](sm::ShapeMixedLexicon& l) { l.flat.code_begin[1] = 9; }, "codes"},
          {"a root child under another character",
           [](sm::ShapeMixedLexicon& l) {
             const std::uint32_t a = l.flat.numbers.find(U'中');
             const std::uint32_t b = l.flat.numbers.find(U'国');
             std::swap(l.flat.root_child[a], l.flat.root_child[b]);
           },
           "root directory"},
          {"a root child too many",
           [](sm::ShapeMixedLexicon& l) { l.flat.root_child[l.flat.numbers.find(U'甲')] = 1; }, "root directory"},
          {"a wide bit without a list", [](sm::ShapeMixedLexicon& l) { l.flat.wide_bits[0] |= 2; }, "wide directory"},
          {"a wide list of a narrow node",
           [](sm::ShapeMixedLexicon& l) {
             const std::uint32_t zhong = l.flat.root(U'中');
             l.flat.wide_bits[0] |= std::uint64_t{1} << zhong;
             const std::uint32_t child = l.nodes[zhong].child;
             l.flat.wide_lists = sm::ListMap<std::uint32_t, sm::ChildRef>(
                 std::vector<std::uint32_t>{zhong}, std::vector<std::uint32_t>{0, 1},
                 std::vector<sm::ChildRef>{{l.nodes[child].ch, child + 1}});
           },
           "wide directory"},
          {"wide bits of another node count", [](sm::ShapeMixedLexicon& l) { l.flat.wide_bits.push_back(0); },
           "wide directory"},
          {"a fragment range past the characters", tokens([&](auto& p) { first_used(p).range.size = 99; }),
           "fragment table"},
          {"a fragment key of eight bytes", tokens([&](auto& p) { first_used(p).key |= std::uint64_t{8} << 56; }),
           "fragment table"},
          {"no empty slot",
           tokens([](auto& p) {
             for (std::size_t i = 0; i < p.slots.size(); ++i) {
               if (p.slots[i].key == 0) p.slots[i].key = FragmentTable::pack("q" + std::to_string(i % 10));
             }
           }),
           "fragment table"},
          {"slots not a power of two", tokens([](auto& p) { p.slots.push_back({}); }), "fragment table"},
          {"a text fragment that packs",
           tokens([](auto& p) {
             p.other_bytes = std::vector<char>{'k', 'h'};
             p.other_bounds = std::vector<std::uint32_t>{0, 2};
             p.other_ranges = std::vector<FragmentTable::Range>{{0, 1}};
           }),
           "fragment table"},
          {"a two-letter fragment that is no fragment",
           [](sm::ShapeMixedLexicon& l) {
             l.flat.partial = sm::ListMap<std::uint8_t, sm::TwoLetters>(
                 std::vector<std::uint8_t>{'k'}, std::vector<std::uint32_t>{0, 1},
                 std::vector<sm::TwoLetters>{{'k', 'q'}});
           },
           "two-letter lists"},
          {"a two-letter fragment under another letter",
           [](sm::ShapeMixedLexicon& l) {
             l.flat.partial = sm::ListMap<std::uint8_t, sm::TwoLetters>(
                 std::vector<std::uint8_t>{'l'}, std::vector<std::uint32_t>{0, 1},
                 std::vector<sm::TwoLetters>{{'k', 'h'}});
           },
           "two-letter lists"},
      });
}

TEST(MixedCacheFile, AWideNodeWithoutItsListStillLoads) {
  // 中 with 16 children.
  std::vector<Row> rows;
  std::vector<Row> table_rows = {{"khkg", "中"}};
  const std::u32string tails = U"一二三四五六七八九十百千万亿兆京";
  for (std::size_t i = 0; i < tails.size(); ++i) {
    rows.push_back({"aaaa", "中" + shape_fixture::u8(tails[i]), 1});
    table_rows.push_back({std::string{char('a' + i), 'b', 'c', 'd'}, shape_fixture::u8(tails[i])});
  }
  Fixture f;
  f.sentence = mapped_sentence(rows);
  f.table = std::make_shared<const Index>(shape_fixture::table(table_rows));
  const Loaded built = load(f);
  ASSERT_EQ(built.lexicon.flat.wide_lists.size(), 1U);
  sm::ShapeMixedLexicon narrow = sm::ShapeMixedLexicon::build(f.sentence, *f.table);
  narrow.flat.wide_bits[0] = 0;
  narrow.flat.wide_lists = {};
  write_bytes(f.path, narrow.cache_bytes(*f.table).value());
  const Loaded loaded = load(f);
  EXPECT_EQ(loaded.err, "");
  EXPECT_TRUE(loaded.lexicon.flat.wide_lists.empty());
  EXPECT_EQ(loaded.lexicon.nodes, built.lexicon.nodes);
  const std::uint32_t zhong = loaded.lexicon.flat.root(U'中');
  EXPECT_EQ(loaded.lexicon.child_count(zhong), 16U);
  EXPECT_EQ(loaded.lexicon.child(zhong, U'京'), built.lexicon.child(zhong, U'京'));
}

TEST(MixedCacheFile, AFileTooLargeToBeOneIsRebuiltQuietly) {
  Fixture f;
  write_bytes(f.path, "VLSMXM01");
  ASSERT_EQ(::truncate(f.path.c_str(), static_cast<off_t>((std::uint64_t{1} << 30) + 8)), 0);
  EXPECT_EQ(load(f).err, "");
  EXPECT_LT(fs::file_size(f.path), 10'000U);
}

TEST(MixedCacheRecord, NodeLinksAreStoredPlusOne) {
  const std::vector<sm::Node> nodes = {{U'\0', 1, sm::kNone, sm::kNone}, {U'中', sm::kNone, sm::kNone, sm::kNone}};
  vl_engine::index::MappedCacheIdentity identity;
  identity.rows = 7;
  vl_base::CompactWriter w;
  cache::write_identity(w, identity);
  cache::write_nodes(w, nodes);
  cache::write_roots(w, sm::RootMap{});
  const auto payload = std::move(w).finish().value();
  // 32 digest bytes, no model (0), 7 rows, then the node count.
  std::vector<std::uint8_t> expected(32, 0);
  const std::vector<std::uint8_t> rest = {0, 7, 2,                    //
                                          0x00, 2, 0, 0,              // root: child 1 as 2, none as 0
                                          0xE4, 0xB8, 0xAD, 0, 0, 0,  // 中 with no links
                                          0};                         // an empty root map
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(payload, expected);
  vl_base::CompactReader r(payload);
  EXPECT_EQ(cache::read_identity(r).value(), identity);
  EXPECT_EQ(cache::read_nodes(r).value(), nodes);
  EXPECT_TRUE(cache::read_roots(r).value().empty());
  EXPECT_TRUE(r.finish().has_value());
}

// What the writer's hook saw just before its rename: the file still whole
// with its old bytes, and the one temporary beside it already holding the new.
struct BeforeRename {
  std::string target;
  std::vector<std::string> temporaries;
};
BeforeRename g_before_rename;

void look_before_rename(const fs::path& target) {
  g_before_rename.target = read_bytes(target);
  g_before_rename.temporaries.clear();
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    if (e.path() != target) g_before_rename.temporaries.push_back(read_bytes(e.path()));
  }
}

TEST(MixedCacheWriter, ReplacesTheFileWholeAndOwnerOnly) {
  Fixture f;
  fs::remove_all(f.dir);
  write_bytes(f.path, "old bytes");
  fs::permissions(f.path, fs::perms::all);
  vl_base::detail::set_atomic_write_hook(look_before_rename);
  const auto written = cache::write_cache(f.path, "new bytes");
  vl_base::detail::set_atomic_write_hook(nullptr);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(g_before_rename.target, "old bytes");
  EXPECT_EQ(g_before_rename.temporaries, std::vector<std::string>{"new bytes"});
  EXPECT_EQ(read_bytes(f.path), "new bytes");
  EXPECT_EQ(fs::status(f.path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(f.dir)) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{f.path});
}

TEST(MixedCacheWriter, CreatesTheParentAndCleansUpAfterAFailedRename) {
  Fixture f;
  const fs::path deep = f.dir / "a" / "b" / "shape-mixed-v1.bin";
  ASSERT_TRUE(cache::write_cache(deep, "bytes").has_value());
  EXPECT_EQ(read_bytes(deep), "bytes");
  for (const fs::path& made : {f.dir / "a", f.dir / "a" / "b"}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }

  const fs::path occupied = f.dir / "occupied";
  write_bytes(occupied / "inside", "x");
  const auto failed = cache::write_cache(occupied, "bytes");
  ASSERT_FALSE(failed.has_value());
  for (const auto& e : fs::directory_iterator(f.dir)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
  for (const fs::path& bare : {fs::path(), fs::path("/"), fs::path("shape-mixed-v1.bin")}) {
    const auto refused = cache::write_cache(bare, "bytes");
    ASSERT_FALSE(refused.has_value()) << bare;
    EXPECT_EQ(refused.error().error_number, EINVAL);
  }
  EXPECT_FALSE(fs::exists("shape-mixed-v1.bin"));
}

TEST(MixedCacheWriter, AWriteFailureIsReportedAndTheBuiltLexiconUsed) {
  Fixture f;
  write_bytes(f.dir / "file", "x");
  f.path = f.dir / "file" / "shape-mixed-v1.bin";
  const Loaded loaded = load(f);
  EXPECT_TRUE(loaded.err.starts_with("[velto] 混码词树缓存写入失败，不影响当前完整词库：")) << loaded.err;
  EXPECT_EQ(std::count(loaded.err.begin(), loaded.err.end(), '\n'), 1);
  EXPECT_EQ(loaded.lexicon.nodes.size(), 5U);
  EXPECT_FALSE(loaded.lexicon.nodes.is_mapped());
  EXPECT_TRUE(mixed_trie_walk::invariants_hold(loaded.lexicon.nodes, f.sentence->row_count()));
}

// A cache tied to its table by an identity must still hold the codes that
// table gives: one whose code text was changed (checksum made right again)
// is refused whatever state the codes record beside it is in, and a sound
// cache loads whatever that state, with the record then written again.
TEST(MixedCacheCodes, ChangedCodesAreRefusedWhateverTheRecordSays) {
  const Recorded r;
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(r.record_path.filename(), "shape-mixed-v1.codes");
  ASSERT_EQ(r.record.size(), 232U);
  const auto sentence_id = r.f.sentence->mapped_cache_identity().value();
  const auto table_id = sm::ShapeMixedLexicon::table_identity(*r.f.table, r.key).value();
  const auto good_file = cache::stored_codes_digest(r.built.flat);
  const auto codes = cache::full_codes_digest(r.built.flat);
  EXPECT_EQ(cache::read_codes_record({reinterpret_cast<const std::uint8_t*>(r.record.data()), r.record.size()}),
            (cache::CodesRecord{sentence_id, table_id, codes, good_file}));
  auto other_file = good_file;
  other_file[0] ^= 1;

  auto other_table = table_id;
  other_table.rows += 1;
  const std::vector<std::pair<std::string, std::optional<std::string>>> records = {
      {"intact", r.record},
      {"missing", std::nullopt},
      {"cut short", r.record.substr(0, 231)},
      {"of another table", cache::codes_record_bytes({sentence_id, other_table, codes, good_file})},
      {"of another file", cache::codes_record_bytes({sentence_id, table_id, codes, other_file})},
  };
  for (const auto& [name, stored] : records) {
    for (const bool changed : {true, false}) {
      write_bytes(r.f.path, changed ? r.recoded : r.good);
      fs::remove(r.record_path);
      if (stored) write_bytes(r.record_path, *stored);
      const Loaded loaded = load(r.f, nullptr, r.key);
      EXPECT_EQ(loaded.err, changed ? mismatch("dictionary or shape revision") : "") << name;
      EXPECT_TRUE(same_lexicon(loaded.lexicon, r.built)) << name;
      EXPECT_EQ(loaded.lexicon.flat.code_texts(U'国'), (std::vector<std::string_view>{"lgyi"})) << name;
      EXPECT_EQ(read_bytes(r.f.path), r.good) << name;
      EXPECT_EQ(read_bytes(r.record_path), r.record) << name << ": the record of the codes computed";
    }
  }
}

// The record names the file found to hold its codes by the digest of its
// code arrays: that very file is not compared again, so a record of this
// file with another codes digest still loads it, and one of another file
// compares the digest (and refuses it).
// Header offsets past the counts: the sections in their order, each on an
// 8-byte boundary; the first six are the nodes, the character number pages
// and slots, the code bounds, the code references and the code text.
std::size_t code_text_at(std::string_view file, std::size_t* size) {
  const std::size_t element_sizes[] = {sizeof(sm::Node), 4, 4, 4, sizeof(sm::CodeRef), 1};
  constexpr std::size_t kSections = 24;
  std::size_t at = (kCountsAt + 8 * kSections + 7) / 8 * 8;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t bytes = u64_at(file, kCountsAt + 8 * i) * element_sizes[i];
    if (i == 5) {
      *size = bytes;
      return at;
    }
    at = (at + bytes + 7) / 8 * 8;
  }
  return 0;
}

// The file's checksum catches damage, not forgery. Its lanes mix each word
// into a lane by xor, an odd multiplication and a rotation by 31: flipping
// bit 62 of a word changes only the top two bits of that product, which
// the rotation brings to bits 29 and 30, and flipping those in the lane's
// next word (32 bytes on) brings the lane back. Both flips land in code
// letters and keep them ASCII: two codes change, the checksum stays that
// of the file the record names (the carry decides which of two flips; the
// real checksum picks it). The reader refuses the file all the same.
TEST(MixedCacheCodes, AFileForgedToKeepTheRecordedChecksumIsRefused) {
  // Enough characters for two code letters 28 bytes apart.
  const std::vector<Row> rows = {{"khkg", "中"}, {"lgyi", "国"}, {"jjjj", "甲"}, {"lhnn", "乙"},
                                 {"gjhg", "丙"}, {"ghnb", "丁"}, {"whqk", "你"}, {"vbgg", "好"},
                                 {"tmkk", "我"}, {"wuwu", "们"}, {"jghu", "是"}, {"ydiy", "这"}};
  const Recorded r(rows);
  ASSERT_FALSE(::testing::Test::HasFailure());
  std::size_t text_size = 0;
  const std::size_t text = code_text_at(r.good, &text_size);
  ASSERT_EQ(r.good.substr(text, text_size).find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos)
      << "the code text section";
  ASSERT_GE(text_size, 36U);
  constexpr std::size_t kSummed = sm::cache_file::kChecksumAt + 8;
  const auto sum_of = [&](const std::string& bytes) {
    return vl_base::lane_checksum(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()).subspan(kSummed));
  };
  // Byte 7 of a word (bit 62 is its 0x40) and byte 3 of the lane's next
  // word (bits 29 and 30 are its 0x20 and 0x40), both letters.
  std::size_t top = text;
  while ((top - kSummed) % 8 != 7) ++top;
  ASSERT_LT(top + 28, text + text_size);
  std::optional<std::string> forged;
  for (const char flip : {'\x20', '\x60'}) {
    std::string bytes = r.good;
    bytes[top] ^= 0x40;
    bytes[top + 28] ^= flip;
    if (sum_of(bytes) == sum_of(r.good)) forged = bytes;
  }
  ASSERT_TRUE(forged.has_value()) << "no flip kept the checksum";
  ASSERT_EQ(u64_at(*forged, sm::cache_file::kChecksumAt), u64_at(r.good, sm::cache_file::kChecksumAt));

  write_bytes(r.f.path, *forged);
  write_bytes(r.record_path, r.record);
  const Loaded loaded = load(r.f, nullptr, r.key);
  EXPECT_EQ(loaded.err, mismatch("dictionary or shape revision"));
  EXPECT_TRUE(same_lexicon(loaded.lexicon, r.built));
  EXPECT_TRUE(read_bytes(r.f.path) == r.good) << "rebuilt";
  EXPECT_EQ(read_bytes(r.record_path), r.record);
}

TEST(MixedCacheCodes, TheFileTheRecordNamesIsNotComparedAgain) {
  const Recorded r;
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto stated =
      cache::read_codes_record({reinterpret_cast<const std::uint8_t*>(r.record.data()), r.record.size()}).value();
  ASSERT_EQ(stated.file_codes, cache::stored_codes_digest(load(r.f, nullptr, r.key).lexicon.flat));
  stated.codes.fill(7);  // a digest no codes have
  for (const bool this_file : {true, false}) {
    auto named = stated;
    if (!this_file) named.file_codes[31] ^= 1;
    write_bytes(r.f.path, r.good);
    write_bytes(r.record_path, cache::codes_record_bytes(named));
    const Loaded loaded = load(r.f, nullptr, r.key);
    EXPECT_EQ(loaded.err, this_file ? "" : mismatch("dictionary or shape revision")) << this_file;
    EXPECT_EQ(loaded.lexicon.flat.code_texts(U'国'), (std::vector<std::string_view>{"lgyi"})) << this_file;
    EXPECT_EQ(read_bytes(r.f.path), r.good) << this_file;
  }
  EXPECT_EQ(read_bytes(r.record_path), r.record) << "rebuilt and recorded anew";
}

// The file built where the data was deployed, read when the own one is
// missing, with the record beside it: a sound one loads through its record
// and nothing is written anywhere; one whose codes were changed (checksum
// made right again) is refused although its record is intact, and the own
// file is built and recorded; the deployed file and record stay as they were.
TEST(MixedCacheCodes, ADeployedFileKeepsTheCodesCheck) {
  const Recorded r;
  ASSERT_FALSE(::testing::Test::HasFailure());
  for (const bool changed : {false, true}) {
    fs::remove(r.f.path);
    fs::remove(r.record_path);
    write_bytes(r.deployed, changed ? r.recoded : r.good);
    write_bytes(r.deployed_record, r.record);
    const Loaded loaded = r.load_beside_deployed();
    EXPECT_EQ(loaded.err, changed ? mismatch("dictionary or shape revision") : "");
    EXPECT_TRUE(same_lexicon(loaded.lexicon, r.built)) << changed;
    EXPECT_EQ(loaded.lexicon.flat.code_texts(U'国'), (std::vector<std::string_view>{"lgyi"})) << changed;
    EXPECT_EQ(fs::exists(r.f.path), changed);
    EXPECT_EQ(fs::exists(r.record_path), changed);
    if (changed) {
      EXPECT_EQ(read_bytes(r.f.path), r.good);
    }
    EXPECT_EQ(read_bytes(r.deployed), changed ? r.recoded : r.good);
    EXPECT_EQ(read_bytes(r.deployed_record), r.record);
  }
}

// An own file left from before the deployed data changed is removed once
// the deployed file serves, so later opens go straight to it; nothing is
// rebuilt, so no line says so.
TEST(MixedCacheCodes, AnOwnFileRefusedWhereTheDeployedOneServesIsRemoved) {
  const Recorded r;
  ASSERT_FALSE(::testing::Test::HasFailure());
  write_bytes(r.deployed, r.good);
  write_bytes(r.deployed_record, r.record);
  write_bytes(r.f.path, r.recoded);
  for (const int open : {1, 2}) {
    const Loaded loaded = r.load_beside_deployed();
    EXPECT_EQ(loaded.err, "") << open;
    EXPECT_TRUE(same_lexicon(loaded.lexicon, r.built)) << open;
    EXPECT_FALSE(fs::exists(r.f.path)) << open;
    EXPECT_FALSE(fs::exists(r.record_path)) << open;
    EXPECT_EQ(read_bytes(r.deployed), r.good) << open;
  }
}

// The mismatch line says the lexicon is rebuilt: it is printed, once for
// each file refused, exactly when the lexicon is built, whichever of the
// own and the deployed file was refused.
TEST(MixedCacheCodes, TheMismatchLineComesOnlyWithARebuild) {
  const Recorded r;
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string stale = mismatch("dictionary or shape revision");
  const struct {
    const char* name;
    std::optional<std::string> own;       // none: no own file
    std::optional<std::string> deployed;  // none: no deployed file
    std::string lines;
    bool rebuilt;
  } cases[] = {
      {"own sound", r.good, r.recoded, "", false},
      {"own refused, deployed serves", r.recoded, r.good, "", false},
      {"own refused, none deployed", r.recoded, std::nullopt, stale, true},
      {"none own, deployed refused", std::nullopt, r.recoded, stale, true},
      {"both refused", r.recoded, r.recoded, stale + stale, true},
  };
  for (const auto& c : cases) {
    for (const fs::path& file : {r.f.path, r.record_path, r.deployed, r.deployed_record}) fs::remove(file);
    if (c.own) {
      write_bytes(r.f.path, *c.own);
      write_bytes(r.record_path, r.record);
    }
    if (c.deployed) {
      write_bytes(r.deployed, *c.deployed);
      write_bytes(r.deployed_record, r.record);
    }
    const Loaded loaded = r.load_beside_deployed();
    EXPECT_EQ(loaded.err, c.lines) << c.name;
    EXPECT_TRUE(same_lexicon(loaded.lexicon, r.built)) << c.name;
    EXPECT_EQ(fs::exists(r.f.path), c.rebuilt || c.own == r.good) << c.name;
    if (c.rebuilt) {
      EXPECT_EQ(read_bytes(r.f.path), r.good) << c.name;
    }
  }
}

TEST(MixedCacheCodes, TheDigestFollowsCharactersAndCodesNotTheirLayout) {
  Fixture f;
  const auto built = sm::ShapeMixedLexicon::build(f.sentence, *f.table);
  const auto digest = cache::full_codes_digest(built.flat);
  // The same codes from the file read in place.
  (void)load(f);
  EXPECT_EQ(cache::full_codes_digest(load(f).lexicon.flat), digest);
  // Another code, one character of the sentence words fewer.
  const std::vector<std::vector<Row>> others = {
      {{"khkg", "中"}, {"lgyy", "国"}, {"jjjj", "甲"}},
      {{"khkg", "中"}, {"jjjj", "甲"}},
  };
  std::vector<vl_index_cache::Digest> seen{digest};
  for (const auto& rows : others) {
    const auto other = sm::ShapeMixedLexicon::build(f.sentence, shape_fixture::table(rows));
    const auto d = cache::full_codes_digest(other.flat);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), d), seen.end()) << rows.size();
    seen.push_back(d);
  }
}

TEST(MixedCacheCodes, ARecordReadsOnlyWhole) {
  vl_index_cache::Digest a{};
  a.fill(1);
  vl_index_cache::Digest b{};
  b.fill(2);
  vl_index_cache::Digest c{};
  c.fill(3);
  const cache::CodesRecord record{{a, std::nullopt, 7}, {b, a, 9}, b, c};
  const std::string bytes = cache::codes_record_bytes(record);
  ASSERT_EQ(bytes.size(), 232U);
  const auto read = [](const std::string& s) {
    return cache::read_codes_record({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(read(bytes), record);
  std::string model_flag = bytes;
  model_flag[8 + 32] = 2;
  std::string stray_model = bytes;  // no model digest, yet its bytes are not zero
  stray_model[8 + 40] = 1;
  std::string magic = bytes;
  magic[0] = 'X';
  std::string older = bytes.substr(0, 200) + std::string(8, '\0');  // the form that named a file by its checksum
  older[7] = '2';
  for (const std::string& bad :
       {bytes.substr(0, 231), bytes + '\0', model_flag, stray_model, magic, older, std::string()}) {
    EXPECT_FALSE(read(bad).has_value()) << bad.size();
  }
}

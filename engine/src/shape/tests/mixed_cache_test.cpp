// The mixed lexicon's cache file: its bytes, every check of a file read
// back, the rebuild with its one line, and the atomic writer.
#include "velto/engine/shape/shape_mixed_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "mixed_trie_walk.hpp"
#include "shape_fixture.hpp"
#include "velto/base/sha256.hpp"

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

struct Fixture {
  IndexPtr sentence = mapped_sentence(kSentenceRows);
  Index table = shape_fixture::table({{"khkg", "中"}, {"lgyi", "国"}, {"jjjj", "甲"}});
  fs::path dir = index_fixture::scratch_file("mixed-cache").replace_extension("");
  fs::path path = dir / "shape-mixed-v1.bin";
};

struct Loaded {
  sm::ShapeMixedLexicon lexicon;
  std::string err;
};

Loaded load(const Fixture& f, const IndexPtr& sentence = nullptr) {
  ::testing::internal::CaptureStderr();
  auto lexicon = sm::ShapeMixedLexicon::load_or_build_cached(sentence ? sentence : f.sentence, f.table, f.path);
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

// A whole file around a payload, with the payload's digest.
std::string file_of(std::span<const std::uint8_t> payload) {
  std::string out(cache::kMagic);
  const auto digest = vl_base::sha256(payload);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  return out;
}

std::string file_of(const cache::CacheData& data) {
  auto payload = cache::encode({data.identity, data.nodes, data.roots, data.wide, data.full, data.tokens, data.partial});
  return file_of(payload.value());
}

cache::CacheData decoded(const std::string& file) {
  return cache::decode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}).value();
}

bool same_lexicon(const sm::ShapeMixedLexicon& a, const sm::ShapeMixedLexicon& b) {
  return a.nodes == b.nodes && a.roots == b.roots && a.wide == b.wide && a.full == b.full && a.tokens == b.tokens &&
         a.partial == b.partial && a.index == b.index && a.complete == b.complete &&
         a.partial_costs == b.partial_costs && a.longest_code == b.longest_code;
}

std::string mismatch(std::string_view reason) { return "[velto] 混码词树缓存失配，完整重建：" + std::string(reason) + "\n"; }

}  // namespace

TEST(MixedCacheFile, ABuiltLexiconIsWrittenAndLoadedBackSilently) {
  Fixture f;
  const Loaded first = load(f);
  EXPECT_EQ(first.err, "");
  const std::string bytes = read_bytes(f.path);
  ASSERT_GE(bytes.size(), cache::kHeaderSize);
  EXPECT_EQ(bytes.substr(0, 8), "VLSMX004");
  const auto payload = std::string_view(bytes).substr(40);
  const auto digest = vl_base::sha256(payload);
  EXPECT_EQ(bytes.substr(8, 32), std::string(reinterpret_cast<const char*>(digest.data()), 32));

  const Loaded second = load(f);
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(same_lexicon(first.lexicon, second.lexicon));
  EXPECT_EQ(read_bytes(f.path), bytes);  // accepted, not rewritten
}

TEST(MixedCacheFile, NodeLinksAreStoredPlusOne) {
  const std::vector<sm::Node> nodes = {{U'\0', 1, sm::kNone, sm::kNone}, {U'中', sm::kNone, sm::kNone, sm::kNone}};
  const sm::RootMap roots;
  const sm::WideLists wide;
  const sm::FullCodes full;
  const sm::CodeTokens tokens;
  const sm::PartialLists partial;
  vl_engine::index::MappedCacheIdentity identity;
  identity.rows = 7;
  const auto payload = cache::encode({identity, nodes, roots, wide, full, tokens, partial}).value();
  // 32 digest bytes, no model (0), 7 rows, then the node count.
  std::vector<std::uint8_t> expected(32, 0);
  const std::vector<std::uint8_t> rest = {0, 7, 2,                 //
                                          0x00, 2, 0, 0,           // root: child 1 as 2, none as 0
                                          0xE4, 0xB8, 0xAD, 0, 0, 0,  // 中 with no links
                                          0, 0, 0, 0, 0};          // five empty maps
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(payload, expected);
  const std::string file = file_of(payload);
  const auto back = cache::decode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->nodes, nodes);
  EXPECT_EQ(back->identity, identity);
}

TEST(MixedCacheFile, DecodingErrorsAreTheEncodingsMessages) {
  Fixture f;
  (void)load(f);
  const std::string good = read_bytes(f.path);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> payload;
    std::string error;
  };
  std::vector<std::uint8_t> trailing(good.begin() + 40, good.end());
  trailing.push_back(0);
  std::vector<std::uint8_t> wide_link(32, 0);
  const std::vector<std::uint8_t> link_tail = {0, 1, 1, 0x00, 253, 0, 0, 0, 0, 1, 0, 0, 0};  // child 0x100000000
  wide_link.insert(wide_link.end(), link_tail.begin(), link_tail.end());
  std::vector<std::uint8_t> bad_tag(32, 0);
  bad_tag.push_back(2);
  std::vector<std::uint8_t> huge_count(32, 0);
  const std::vector<std::uint8_t> huge_tail = {0, 0, 253, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  huge_count.insert(huge_count.end(), huge_tail.begin(), huge_tail.end());
  const std::vector<Case> cases = {
      {"empty payload", {}, "io error: unexpected end of input"},
      {"trailing byte", trailing, "Slice had bytes remaining after deserialization"},
      {"link past 32 bits", wide_link, "Invalid u32 4294967296: you may have a version disagreement?"},
      {"optional tag 2", bad_tag, "tag for enum is not valid, found 2"},
      {"forged node count", huge_count, "io error: unexpected end of input"},
  };
  for (const auto& c : cases) {
    const std::string file = file_of(c.payload);
    const auto result = cache::decode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    write_bytes(f.path, file);
    EXPECT_EQ(load(f).err, mismatch(c.error)) << c.name;
  }
  // A 40-byte file with the empty payload's digest is a header that passes.
  EXPECT_EQ(file_of(std::vector<std::uint8_t>{}).size(), 40U);
}

TEST(MixedCacheFile, EveryRefusalPrintsOneLineRebuildsAndTheNextLoadIsSilent) {
  Fixture f;
  (void)load(f);
  const std::string good = read_bytes(f.path);
  std::string flipped = good;
  flipped[60] ^= 0x04;
  std::string magic = good;
  magic[7] = '3';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good.substr(0, 39), "header"},
      {magic, "header"},
      {flipped, "checksum"},
  };
  for (const auto& [bytes, reason] : cases) {
    write_bytes(f.path, bytes);
    const Loaded refused = load(f);
    EXPECT_EQ(refused.err, mismatch(reason));
    EXPECT_EQ(refused.lexicon.nodes.size(), 5U);  // root, 中, 国 under 中, 国, 中 under 国
    const Loaded next = load(f);
    EXPECT_EQ(next.err, "") << reason;
  }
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

  // Full codes of another table with the same sentence index.
  (void)load(f);
  Fixture changed;
  changed.path = f.path;
  changed.sentence = f.sentence;
  changed.table = shape_fixture::table({{"khkg", "中"}, {"lgyy", "国"}});
  EXPECT_EQ(load(changed).err, mismatch("dictionary or shape revision"));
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
  const auto bytes = other.lexicon.cache_bytes();
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), "requires mapped complete dictionary");
}

TEST(MixedCacheFile, ForgedTriesAreRefusedByStructure) {
  Fixture f;
  (void)load(f);
  const cache::CacheData good = decoded(read_bytes(f.path));
  const std::uint32_t rows = static_cast<std::uint32_t>(f.sentence->row_count());
  using N = sm::Node;
  constexpr auto none = sm::kNone;
  struct Case {
    std::string name;
    std::vector<N> nodes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no node", {}, "root"},
      {"root with an entry", {{0, none, none, 0}}, "root"},
      {"root character", {{U'中', none, none, none}}, "root"},
      {"later sibling", {{0, 1, none, none}, {U'中', none, 2, none}, {U'国', none, none, none}}, "node bounds or cycle"},
      {"child below its parent", {{0, 2, none, none}, {U'中', none, none, none}, {U'国', 1, none, none}},
       "node bounds or cycle"},
      {"root child out of range", {{0, 3, none, none}, {U'中', none, none, none}}, "node bounds or cycle"},
      {"entry equal to the row count", {{0, 1, none, none}, {U'中', none, none, rows}}, "node bounds or cycle"},
      {"character without full codes", {{0, 1, none, none}, {U'丙', none, none, none}}, "node bounds or cycle"},
      {"shared child",
       {{0, 2, none, none}, {U'中', 3, none, none}, {U'国', 3, 1, none}, {U'国', none, none, none}},
       "shared node"},
      {"orphan", {{0, 1, none, none}, {U'中', none, none, none}, {U'国', none, none, none}}, "unreachable node"},
  };
  for (const auto& c : cases) {
    cache::CacheData forged = good;
    forged.nodes = c.nodes;
    write_bytes(f.path, file_of(forged));
    EXPECT_EQ(load(f).err, mismatch(c.reason)) << c.name;
  }
}

TEST(MixedCacheFile, DirectoriesMustMatchTheNodes) {
  Fixture f;
  (void)load(f);
  const cache::CacheData good = decoded(read_bytes(f.path));
  struct Case {
    std::string name;
    std::function<void(cache::CacheData&)> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"root map", [](cache::CacheData& d) { d.roots.begin()->second += 1; }, "root directory"},
      {"wide list of a narrow node", [](cache::CacheData& d) { d.wide[1] = {}; }, "wide directory"},
      {"wide list outside the array", [](cache::CacheData& d) { d.wide[99] = {}; }, "wide directory"},
      {"fragments", [](cache::CacheData& d) { d.tokens.erase("kh"); }, "token directory"},
      {"two-letter lists", [](cache::CacheData& d) { d.partial.erase('k'); }, "token directory"},
  };
  for (const auto& c : cases) {
    cache::CacheData forged = good;
    c.change(forged);
    write_bytes(f.path, file_of(forged));
    EXPECT_EQ(load(f).err, mismatch(c.reason)) << c.name;
  }
}

TEST(MixedCacheFile, AMissingWideEntryStillLoads) {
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
  f.table = shape_fixture::table(table_rows);
  const Loaded built = load(f);
  ASSERT_EQ(built.lexicon.wide.size(), 1U);
  cache::CacheData data = decoded(read_bytes(f.path));
  data.wide.clear();
  write_bytes(f.path, file_of(data));
  const Loaded loaded = load(f);
  EXPECT_EQ(loaded.err, "");
  EXPECT_TRUE(loaded.lexicon.wide.empty());
  EXPECT_EQ(loaded.lexicon.nodes, built.lexicon.nodes);
}

TEST(MixedCacheFile, FileSizeLimits) {
  Fixture f;
  // Exactly the largest file: read and validated (its digest is wrong).
  write_bytes(f.path, "VLSMX004");
  ASSERT_EQ(::truncate(f.path.c_str(), static_cast<off_t>(cache::kFileLimit)), 0);
  EXPECT_EQ(load(f).err, mismatch("checksum"));
  // One byte more: rebuilt without a word.
  write_bytes(f.path, "VLSMX004");
  ASSERT_EQ(::truncate(f.path.c_str(), static_cast<off_t>(cache::kFileLimit + 1)), 0);
  EXPECT_EQ(load(f).err, "");
  EXPECT_LT(fs::file_size(f.path), 1000U);
}

TEST(MixedCacheWriter, TemporaryNamesCountUpPerCall) {
  Fixture f;
  const std::uint64_t n = cache::testing::next_write_sequence();
  ASSERT_TRUE(cache::write_cache(f.path, "one").has_value());
  ASSERT_TRUE(cache::write_cache(f.path, "two").has_value());
  EXPECT_EQ(cache::testing::next_write_sequence(), n + 2);
  EXPECT_EQ(read_bytes(f.path), "two");
  // The next name taken by a directory: the exclusive create fails there.
  const fs::path taken = f.dir / (".shape-mixed-" + std::to_string(::getpid()) + "-" + std::to_string(n + 2) + ".tmp");
  fs::create_directories(taken);
  const auto failed = cache::write_cache(f.path, "three");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().path, taken);
  EXPECT_EQ(read_bytes(f.path), "two");
}

TEST(MixedCacheWriter, CreatesTheParentAndCleansUpAfterAFailedRename) {
  Fixture f;
  const fs::path deep = f.dir / "a" / "b" / "shape-mixed-v1.bin";
  ASSERT_TRUE(cache::write_cache(deep, "bytes").has_value());
  EXPECT_EQ(read_bytes(deep), "bytes");

  const fs::path occupied = f.dir / "occupied";
  write_bytes(occupied / "inside", "x");
  const auto failed = cache::write_cache(occupied, "bytes");
  ASSERT_FALSE(failed.has_value());
  for (const auto& e : fs::directory_iterator(f.dir)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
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
  EXPECT_TRUE(mixed_trie_walk::invariants_hold(loaded.lexicon.nodes, f.sentence->row_count()));
}

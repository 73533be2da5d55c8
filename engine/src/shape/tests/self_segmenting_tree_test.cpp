// The self-segmenting word tree: what it holds, its lookups, and its cache
// file with every refusal that ends in a silent rebuild.
#include "velto/engine/shape/self_segmenting_tree.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "mixed_trie_walk.hpp"
#include "shape_fixture.hpp"
#include "velto/base/sha256.hpp"

namespace sm = vl_engine::shape_mixed;
namespace tree = vl_engine::shape_mixed::self_segmenting_tree;
namespace fs = std::filesystem;
using shape_fixture::Row;
using shape_fixture::u8;
using tree::WordTree;
using vl_engine::index::Index;

namespace {

using IndexPtr = std::shared_ptr<const Index>;

// Maps a deployed file instead of owning the rows, because the tree's cache file is tied to the
// identity of a mapped index; with owned rows no file is read or written.
IndexPtr mapped_sentence(const std::vector<Row>& rows) {
  auto file = vl_index_cache::MappedIndex::open_deployed(index_fixture::deployed_file(shape_fixture::kLetters, rows));
  return std::make_shared<const Index>(Index::from_mapped_exact_queries(std::move(file.value())));
}

// Han words of one to three characters, one word with a Latin letter and
// one with a full stop, which the tree leaves out.
const std::vector<Row> kRows = {{"kh", "中", 9},       {"khlg", "中国", 50},  {"khlgrn", "中国人", 7},
                                {"khuj", "中间", 30},  {"lg", "国", 8},       {"lgkh", "国中", 2},
                                {"ab", "中a", 5},      {"ac", "国。", 5}};

// A file that cannot be opened reads as an empty string, so callers that slice the result check
// its size first.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent directory first, since a test may write before any tree has been saved there.
// The stream is a temporary, so the bytes are flushed and the file closed when the statement ends.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Lays out a cache file: 8 bytes of magic, the 32-byte SHA-256 of the payload, then the payload.
// The digest is computed from whatever payload is given, so an altered payload still passes the
// digest check and must be refused by its content.
std::string file_of(const std::vector<std::uint8_t>& payload) {
  std::string out(tree::kMagic);
  const auto digest = vl_base::sha256(std::span<const std::uint8_t>(payload));
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  return out;
}

// Skips the 40 bytes of magic and digest without checking them. The file must be at least that
// long, or the subtraction wraps around.
tree::CachedTree decoded(const std::string& file) {
  return tree::decode({reinterpret_cast<const std::uint8_t*>(file.data()) + 40, file.size() - 40}).value();
}

struct Fixture {
  IndexPtr sentence = mapped_sentence(kRows);
  // The extension is dropped to turn the scratch file's name into a directory name. mixed and file
  // are built from dir, so dir must stay declared before them.
  fs::path dir = index_fixture::scratch_file("ssw").replace_extension("");
  // Sessions pass the mixed lexicon's cache path; the tree lies beside it.
  fs::path mixed = dir / "shape-mixed-v1.bin";
  fs::path file = dir / "shape-self-segmenting-v1.bin";
};

struct Loaded {
  WordTree tree;
  std::string err;
};

// Runs load_or_new with stderr captured, so that a test can tell a silent rebuild from a reported
// failure. The tree is finished before the capture is read, which puts any message of the load
// into err.
Loaded load(const IndexPtr& sentence, const std::optional<fs::path>& mixed) {
  ::testing::internal::CaptureStderr();
  auto t = WordTree::load_or_new(sentence, mixed);
  return {std::move(t), ::testing::internal::GetCapturedStderr()};
}

// The word on the path of characters, or none.
std::optional<std::string> word_at(const WordTree& t, std::u32string_view path) {
  // Node 0 is the root and holds no character, so the first character is looked up among its
  // children.
  std::uint32_t node = 0;
  for (char32_t c : path) {
    auto next = t.child(node, c);
    if (!next) return std::nullopt;
    node = *next;
  }
  const std::uint32_t entry = t.nodes()[node].entry;
  // A path can exist without being a word itself, when it is merely the start of longer ones; that
  // gives none, just as a broken path does.
  if (entry == sm::kNone) return std::nullopt;
  return std::string(t.index().entry(entry).word);
}

// The wide lists are compared too although encode is not given them: a tree loaded from its file
// has to build them again from the nodes.
bool same_tree(const WordTree& a, const WordTree& b) {
  return a.nodes() == b.nodes() && a.roots() == b.roots() && a.wide() == b.wide();
}

}  // namespace

TEST(SelfSegmentingTree, HoldsTheHanWordsOfTheSentenceIndex) {
  Fixture f;
  const Loaded l = load(f.sentence, f.mixed);
  EXPECT_EQ(l.err, "");
  EXPECT_TRUE(mixed_trie_walk::invariants_hold(l.tree.nodes(), f.sentence->row_count()));
  EXPECT_EQ(word_at(l.tree, U"中"), "中");
  EXPECT_EQ(word_at(l.tree, U"中国"), "中国");
  EXPECT_EQ(word_at(l.tree, U"中国人"), "中国人");
  EXPECT_EQ(word_at(l.tree, U"国中"), "国中");
  EXPECT_FALSE(l.tree.child(0, U'a'));
  EXPECT_FALSE(word_at(l.tree, U"国。"));
  // 中 and 国 are the only first characters; 中a and 国。 add no nodes of their own.
  EXPECT_EQ(l.tree.child_count(0), 2U);
  EXPECT_EQ(l.tree.child_count(*l.tree.child(0, U'中')), 2U);  // 国, 间
  std::vector<char32_t> order;
  l.tree.for_each_child(*l.tree.child(0, U'中'), [&](char32_t c, std::uint32_t) { order.push_back(c); });
  // The order of siblings is fixed by this check: 间 comes before 国, although 中国 stands earlier in
  // kRows and has the larger weight.
  EXPECT_EQ(order, (std::vector<char32_t>{U'间', U'国'}));
  // The node count is one past the last node, the smallest number that must be refused.
  EXPECT_THROW((void)l.tree.child_count(static_cast<std::uint32_t>(l.tree.nodes().size())),
               vl_engine::index::InvariantFailure);
}

// The tree's file is named as the mixed lexicon's file beside it is, by
// the table, so that two tables' trees never share one.
TEST(SelfSegmentingTree, ItsFileIsNamedAsTheMixedLexiconsBesideIt) {
  const struct {
    const char* mixed;
    const char* tree;
  } cases[] = {
      {"/c/shape-mixed-v1-0123456789abcdef.bin", "/c/shape-self-segmenting-v1-0123456789abcdef.bin"},
      {"/c/shape-mixed-v1.bin", "/c/shape-self-segmenting-v1.bin"},
      {"/c/lexicon.bin", "/c/shape-self-segmenting-v1.bin"},
  };
  // What follows "shape-mixed-v1" in the name, here the table's hexadecimal tag, is carried over.
  // A name without that start, such as lexicon.bin, gets the plain tree name in the same
  // directory.
  for (const auto& c : cases) EXPECT_EQ(tree::cache_file(c.mixed), fs::path(c.tree)) << c.mixed;
}

TEST(SelfSegmentingTree, IsWrittenOnceAndLoadedBackUnchanged) {
  Fixture f;
  const Loaded first = load(f.sentence, f.mixed);
  const std::string bytes = read_bytes(f.file);
  // The slices below and decoded need the full 40-byte header, so a missing or short file has to
  // stop the test here.
  ASSERT_GE(bytes.size(), 40U);
  EXPECT_EQ(bytes.substr(0, 8), "VLSSW001");
  const auto digest = vl_base::sha256(std::string_view(bytes).substr(40));
  EXPECT_EQ(bytes.substr(8, 32), std::string(reinterpret_cast<const char*>(digest.data()), 32));
  EXPECT_FALSE(fs::exists(f.mixed));  // the tree writes only its own file
  // The mask leaves the permission bits alone, which must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(fs::status(f.file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The directory may hold nothing but the tree's file, so a temporary file left behind by the
  // write would fail here.
  for (const auto& e : fs::directory_iterator(f.dir)) EXPECT_EQ(e.path(), f.file);
  const tree::CachedTree cached = decoded(bytes);
  EXPECT_EQ(cached.identity, f.sentence->mapped_cache_identity());
  EXPECT_EQ(cached.nodes, first.tree.nodes());
  EXPECT_EQ(cached.roots, first.tree.roots());

  // An accepted file is not rewritten.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Dating the file a day back makes a rewrite visible even if it wrote the same bytes within the
  // clock's resolution.
  fs::last_write_time(f.file, old);
  const Loaded second = load(f.sentence, f.mixed);
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(same_tree(first.tree, second.tree));
  EXPECT_EQ(fs::last_write_time(f.file), old);
  EXPECT_EQ(read_bytes(f.file), bytes);
}

TEST(SelfSegmentingTree, OwnedRowsReadAndWriteNoFile) {
  Fixture f;
  const auto owned = std::make_shared<const Index>(shape_fixture::table(kRows));
  // The junk shows whether the path is touched: a tree written there would replace it, as happens
  // to the damaged files of a mapped index.
  write_bytes(f.file, "not a tree");
  const Loaded l = load(owned, f.mixed);
  EXPECT_EQ(l.err, "");
  EXPECT_EQ(word_at(l.tree, U"中国"), "中国");
  EXPECT_EQ(read_bytes(f.file), "not a tree");
  // Without a path nothing is written either.
  const Loaded bare = load(f.sentence, std::nullopt);
  EXPECT_EQ(word_at(bare.tree, U"中国"), "中国");
  EXPECT_EQ(read_bytes(f.file), "not a tree");
}

TEST(SelfSegmentingTree, ACacheOfAnotherSentenceIndexIsRebuiltAndOverwritten) {
  Fixture f;
  (void)load(f.sentence, f.mixed);
  // One more row gives the index another identity. The old file is still well formed with a
  // matching digest, so the identity alone tells that it is stale.
  std::vector<Row> grown = kRows;
  grown.push_back({"lgrn", "国人", 3});
  const IndexPtr newer = mapped_sentence(grown);
  const Loaded l = load(newer, f.mixed);
  EXPECT_EQ(l.err, "");
  // 国人 exists in the new rows alone, so finding it proves that the old tree was not used.
  EXPECT_EQ(word_at(l.tree, U"国人"), "国人");
  EXPECT_EQ(decoded(read_bytes(f.file)).identity, newer->mapped_cache_identity());
}

TEST(SelfSegmentingTree, DamagedOrForgedFilesAreRebuiltSilently) {
  using Forge = std::function<std::string(const tree::CachedTree&)>;
  // Wraps a change to the decoded tree into a forger. The change is made on a copy and encoded
  // again with a fresh digest, so the file fails by its structure and not by its checksum. The
  // inner lambda captures change by value because it outlives this call.
  const auto with = [](std::function<void(tree::CachedTree&)> change) -> Forge {
    return [change](const tree::CachedTree& good) {
      tree::CachedTree t = good;
      change(t);
      return file_of(tree::encode(t.identity, t.nodes, t.roots).value());
    };
  };
  const std::vector<std::pair<std::string, Forge>> cases = {
      {"flipped payload bit",
       [](const tree::CachedTree& good) {
         std::string file = file_of(tree::encode(good.identity, good.nodes, good.roots).value());
         // Flipped after the digest was computed, so the payload no longer matches it.
         file.back() ^= 1;
         return file;
       }},
      {"other magic",
       [](const tree::CachedTree& good) {
         std::string file = file_of(tree::encode(good.identity, good.nodes, good.roots).value());
         // Turns the final 1 of the magic into 2 and leaves digest and payload as they were.
         file[7] = '2';
         return file;
       }},
      {"39 bytes", [](const tree::CachedTree&) { return std::string("VLSSW001") + std::string(31, '\0'); }},
      {"trailing byte",
       [](const tree::CachedTree& good) {
         auto payload = tree::encode(good.identity, good.nodes, good.roots).value();
         // The extra byte is added before file_of computes the digest, so the digest matches and
         // the payload's length is what is wrong.
         payload.push_back(0);
         return file_of(payload);
       }},
      {"node 1 with sibling 2", with([](tree::CachedTree& t) { t.nodes[1].sibling = 2; })},
      {"a Latin node character", with([](tree::CachedTree& t) { t.nodes.back().ch = U'x'; })},
      {"an unreachable node",
       with([](tree::CachedTree& t) { t.nodes.push_back(sm::Node{U'人', sm::kNone, sm::kNone, sm::kNone}); })},
      {"a root map missing a character", with([](tree::CachedTree& t) { t.roots.erase(U'国'); })},
      {"an entry past the rows", with([](tree::CachedTree& t) { t.nodes.back().entry = 100; })},
      {"no nodes", with([](tree::CachedTree& t) {
         // The root map is emptied along with the nodes so that the two agree. The file must still
         // be refused, since even a tree without words has its root node.
         t.nodes.clear();
         t.roots.clear();
       })},
  };
  for (const auto& [name, forge] : cases) {
    SCOPED_TRACE(name);
    Fixture f;
    const Loaded built = load(f.sentence, f.mixed);
    const std::string good = read_bytes(f.file);
    // The forged file starts from the good one. The load after it must give the same tree and
    // restore the file byte for byte, which also requires building and encoding to give the same
    // result on every run.
    write_bytes(f.file, forge(decoded(good)));
    const Loaded again = load(f.sentence, f.mixed);
    EXPECT_EQ(again.err, "");
    EXPECT_TRUE(same_tree(built.tree, again.tree));
    EXPECT_EQ(read_bytes(f.file), good);
  }
}

TEST(SelfSegmentingTree, AnIndexWithoutHanWordsGivesTheRootAlone) {
  Fixture f;
  // A Latin word, a mixed word and an empty word: none of them may add a node.
  const IndexPtr latin = mapped_sentence({{"ab", "ab", 1}, {"ac", "中a", 1}, {"ad", "", 1}});
  const Loaded l = load(latin, f.mixed);
  EXPECT_EQ(l.tree.nodes().size(), 1U);
  EXPECT_EQ(l.tree.child_count(0), 0U);
  EXPECT_FALSE(l.tree.child(0, U'中'));
  // Its file reads back as the same root.
  EXPECT_TRUE(same_tree(load(latin, f.mixed).tree, l.tree));
}

TEST(SelfSegmentingTree, SixteenChildrenGetASortedList) {
  // Runs both sides of the limit: 15 children are found without a list, 16 get an entry in wide.
  // Lookups must answer alike in both forms.
  for (std::size_t children : {15U, 16U}) {
    SCOPED_TRACE(children);
    std::vector<Row> rows = {{"aa", "中", 1}};
    for (std::size_t i = 0; i < children; ++i) {
      // The second characters are consecutive from U+4E00, so the greatest is U+4E0E with 15
      // children and U+4E0F with 16.
      rows.push_back({"ab", "中" + u8(static_cast<char32_t>(0x4E00 + i)), static_cast<std::uint32_t>(i)});
    }
    const auto t = WordTree::load_or_new(mapped_sentence(rows), std::nullopt);
    const std::uint32_t zhong = *t.child(0, U'中');
    EXPECT_EQ(t.wide().contains(zhong), children == 16);
    EXPECT_EQ(t.child_count(zhong), children);
    const char32_t smallest = 0x4E00;
    const auto greatest = static_cast<char32_t>(0x4E00 + children - 1);
    // The first and last characters are the ones a search in a sorted list misses when its bounds
    // are off by one; greatest + 1 below is the nearest character that must not be found.
    ASSERT_TRUE(t.child(zhong, smallest));
    ASSERT_TRUE(t.child(zhong, greatest));
    EXPECT_EQ(t.nodes()[*t.child(zhong, smallest)].ch, smallest);
    EXPECT_EQ(t.nodes()[*t.child(zhong, greatest)].ch, greatest);
    EXPECT_FALSE(t.child(zhong, greatest + 1));
    EXPECT_FALSE(t.child(zhong, U'人'));
  }
}

TEST(SelfSegmentingTree, AFailedWriteIsReportedOnceAndTheTreeIsUsed) {
  Fixture f;
  // A regular file where the cache directory should be (tests run as root,
  // so a permission would not stop the write).
  write_bytes(f.dir, "x");
  // The path runs through the regular file at f.dir, so the directory cache cannot be created
  // below it.
  const fs::path mixed = f.dir / "cache" / "shape-mixed-v1.bin";
  const Loaded l = load(f.sentence, mixed);
  // rfind from position 0 tests for a prefix, which leaves the rest of the message, the cause,
  // open. The newline count then shows that one line was printed.
  EXPECT_EQ(l.err.rfind("[velto] 自分割词树缓存未保存：", 0), 0U) << l.err;
  EXPECT_EQ(std::count(l.err.begin(), l.err.end(), '\n'), 1);
  EXPECT_EQ(word_at(l.tree, U"中国"), "中国");
}

/*
 * Runs install, installed, selected and remove on real directories and compares the files they
 * leave behind. An install turns the downloaded pack into a mapped grammar, stores it beside the
 * bundle under "advanced-models", and names both in current.toml, the one file that decides what
 * counts as installed. The tests hold it to an order: nothing is touched before the downloads have
 * been checked, the pointer changes only once the model files are sound, and removal starts with
 * the pointer. Each test works in a directory of its own, emptied at the start.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "test_support/advanced_model_fixture.hpp"
#include "test_support/reranker_bundle.hpp"
#include "velto/base/io.hpp"
#include "velto/engine/advanced_model.hpp"

namespace vl_engine::advanced_model {
namespace {

namespace fs = std::filesystem;
using test_support::ModelFiles;
using Bytes = std::vector<std::uint8_t>;

// Each line holds tab-separated text and ends in its score; the first one is why character_score
// for 中 and 国 is expected to be 1 later. The two grammars differ in content and in line count, so
// their packs and file names differ too.
constexpr std::string_view kGrammarA = "中\t国\t1\n中\t国\t人\t2\n我们\t中国\t3\n";
constexpr std::string_view kGrammarB = "你\t好\t4\n好\t人\t2\n";

// The process id keeps parallel runs of the test program apart, and `name` keeps its tests apart.
// Calling it again with the same name empties the directory, which the loop over refusals relies
// on. Nothing is deleted at the end, so the files can be looked at after a failure.
fs::path temp_root(std::string_view name) {
  const char* base = std::getenv("VELTO_TEST_TMP");
  fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                 (std::string("advanced-") + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Lists one level only, directories included. A set is used because directory iteration has no
// defined order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Reads at most 64 MiB (1 << 26). A failure comes back as a marker text, so the comparison in the
// test fails and shows it.
std::string read_text(const fs::path& path) {
  auto text = vl_base::read_file(path, 1 << 26);
  return text ? *text : std::string("<unreadable>");
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Tells whether a file was left alone: replacing it by a rename brings another inode, and writing
// into it in place moves the modification time. Equal stamps rule out both.
struct FileStamp {
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp(const fs::path& path) {
  struct stat st {};
  // EXPECT, since ASSERT can only be used in functions that return void. If stat fails, the test
  // is marked failed and a stamp of zeros is returned.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct Release {
  ModelFiles files;
  AdvancedModelRelease release;
};

Release release_a() {
  ModelFiles files = test_support::model_files(kGrammarA, "pack-a", U'好');
  // The release is derived from `files`, so it has to be built before the next statement moves
  // them away.
  AdvancedModelRelease release = test_support::release_for("release-a", "高级 \"A\" 模型", "1.0", files);
  return {std::move(files), std::move(release)};
}

Release release_b() {
  ModelFiles files = test_support::model_files(kGrammarB, "pack-b", U'人');
  AdvancedModelRelease release = test_support::release_for("release-b", "高级B", "2.0", files);
  return {std::move(files), std::move(release)};
}

// Leaves the writer argument at its default; the conversion test calls install() directly to pass
// its own.
AdvancedModelResult<InstalledAdvancedModel> install_release(const fs::path& root, const Release& r) {
  return install(root, r.release, r.files.pack, r.files.bundle);
}

// The part of a digest that goes into file names: its first 16 digits in lower case. An upper-case
// digest in a catalog thus leads to the same file name as a lower-case one.
std::string hash_of(std::string_view sha256) {
  std::string out(sha256.substr(0, 16));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(AdvancedModelInstall, WritesTheMappedGrammarTheBundleAndThePointerFile) {
  // "pinyin" does not exist yet, so install() has to create the root as well as the directory
  // below it.
  const fs::path root = temp_root("fresh") / "pinyin";
  const Release a = release_a();
  auto model = install_release(root, a);
  ASSERT_TRUE(model) << model.error().message;

  const fs::path dir = root / "advanced-models";
  const std::string grammar_name = "grammar-" + hash_of(a.release.grammar.sha256) + "-m1.vlgm";
  const std::string rerank_name = "shape-rerank-" + hash_of(a.release.shape_rerank.sha256) + ".vlnr";
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"current.toml", grammar_name, rerank_name}));
  EXPECT_EQ(*model, (InstalledAdvancedModel{"release-a", "高级 \"A\" 模型", "1.0", dir / grammar_name,
                                            dir / rerank_name}));
  // The pointer holds bare file names, while the returned model has full paths. The quotes in the
  // display name must be escaped, or the file could not be read back as TOML.
  EXPECT_EQ(read_text(dir / "current.toml"),
            "id = \"release-a\"\ndisplay_name = \"高级 \\\"A\\\" 模型\"\nversion = \"1.0\"\ngrammar = \"" +
                grammar_name + "\"\nshape_rerank = \"" + rerank_name + "\"\n");
  EXPECT_EQ(installed(root), *model);
  EXPECT_EQ(selected(root, true), *model);
  // The same root with the switch off gives nothing, although the model is still installed.
  EXPECT_EQ(selected(root, false), std::nullopt);

  // The grammar is the pack's, in mapped form; the bundle is as downloaded.
  auto grammar = grammar::Grammar::open_mapped(model->grammar_path);
  ASSERT_TRUE(grammar) << grammar.error().message;
  EXPECT_EQ(grammar->character_score(U'中', U'国'), 1);
  EXPECT_EQ(grammar->mapped_info(), (grammar::mapped::GrammarPackInfo{"pack-a", "测试条款"}));
  const std::string bundle = read_text(model->shape_rerank_path);
  EXPECT_EQ(Bytes(bundle.begin(), bundle.end()), a.files.bundle);
}

TEST(AdvancedModelInstall, ReinstallingRewritesOnlyThePointerFile) {
  const fs::path root = temp_root("again");
  const Release a = release_a();
  auto first = install_release(root, a);
  ASSERT_TRUE(first) << first.error().message;
  const fs::path current = root / "advanced-models" / "current.toml";
  const FileStamp grammar = stamp(first->grammar_path);
  const FileStamp rerank = stamp(first->shape_rerank_path);
  const FileStamp pointer = stamp(current);

  auto second = install_release(root, a);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(stamp(first->grammar_path), grammar);
  EXPECT_EQ(stamp(first->shape_rerank_path), rerank);
  // The new file exists beside the old one until the rename, so the two cannot share an inode
  // number. The inode alone is compared, as the times of two quick installs might be equal.
  EXPECT_NE(stamp(current).inode, pointer.inode) << "current.toml is replaced by a rename";
  EXPECT_EQ(names_in(root / "advanced-models").size(), 3u);
}

TEST(AdvancedModelInstall, AnotherReleaseLeavesOnlyItsOwnFiles) {
  const fs::path root = temp_root("another");
  const fs::path dir = root / "advanced-models";
  ASSERT_TRUE(install_release(root, release_a()));
  // Two leftovers with opposite fates: the unknown file must survive the install, while the
  // temporary file of another process is cleared away together with the files of the first
  // release.
  write_text(dir / "notes.txt", "mine");
  write_text(dir / "current.tmp-4711", "left by a crash");
  Release b = release_b();
  // Upper-case digests name files in lower case.
  for (auto* asset : {&b.release.grammar, &b.release.shape_rerank}) {
    for (char& c : asset->sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto model = install_release(root, b);
  ASSERT_TRUE(model) << model.error().message;
  const std::string grammar_name = "grammar-" + hash_of(b.release.grammar.sha256) + "-m1.vlgm";
  const std::string rerank_name = "shape-rerank-" + hash_of(b.release.shape_rerank.sha256) + ".vlnr";
  // Four names remain. Both model files of the first release are gone, and the new ones have
  // lower-case names in spite of the upper-case digests.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"current.toml", grammar_name, rerank_name, "notes.txt"}));
  EXPECT_EQ(installed(root)->id, "release-b");
}

TEST(AdvancedModelInstall, RefusalsBeforeAnyFileIsTouched) {
  const Release a = release_a();
  Bytes not_a_bundle = a.files.bundle;
  // Flipping every bit of a byte is sure to change it. The release is built from the damaged bytes
  // afterwards, so length and digest agree with them and only the reader of the format can object.
  not_a_bundle[0] ^= 0xFF;  // the magic
  AdvancedModelRelease bad_bundle = test_support::release_for("r", "n", "1", {a.files.pack, not_a_bundle});
  Bytes not_a_pack = a.files.pack;
  not_a_pack[0] ^= 0xFF;
  AdvancedModelRelease bad_pack = test_support::release_for("r", "n", "1", {not_a_pack, a.files.bundle});
  AdvancedModelRelease bad_id = a.release;
  bad_id.id = "bad id";
  AdvancedModelRelease short_pack = a.release;
  // Both assets are made wrong, the grammar by its length and the reranker by its digest. The
  // expected message names the grammar, so the first asset is checked before the second.
  short_pack.grammar.bytes += 1;
  short_pack.shape_rerank.sha256 = std::string(64, '0');

  const struct {
    const char* what;
    const AdvancedModelRelease* release;
    const Bytes* pack;
    const Bytes* bundle;
    std::string message;  // its start
  } cases[] = {
      {"release", &bad_id, &a.files.pack, &a.files.bundle, "模型目录里的编号或版本不合法"},
      {"grammar length before reranker digest", &short_pack, &a.files.pack, &a.files.bundle,
       a.release.grammar.path + " 长度不符"},
      {"pack", &bad_pack, &not_a_pack, &a.files.bundle, "高级语法无效："},
      {"bundle", &bad_bundle, &a.files.pack, &not_a_bundle, "高级重排模型无效："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = temp_root("refused") / "pinyin";
    auto model = install(root, *c.release, *c.pack, *c.bundle);
    ASSERT_FALSE(model);
    EXPECT_TRUE(model.error().message.starts_with(c.message)) << model.error().message;
    // The reader's own text follows the installer's.
    if (c.message.ends_with("：")) {
      EXPECT_GT(model.error().message.size(), c.message.size());
    }
    // Not even the directory may exist, which shows that every one of these checks comes before
    // the first write.
    EXPECT_FALSE(fs::exists(root / "advanced-models"));
  }
}

TEST(AdvancedModelInstall, ConversionMismatchKeepsThePreviousModelCurrent) {
  using grammar::Grammar;
  using grammar::mapped::GrammarPackInfo;
  const fs::path root = temp_root("mismatch");
  auto previous = install_release(root, release_a());
  ASSERT_TRUE(previous) << previous.error().message;
  const Release b = release_b();
  const std::string new_grammar = "grammar-" + hash_of(b.release.grammar.sha256) + "-m1.vlgm";

  // Each writer yields a well-formed mapped grammar that differs in one respect from the pack: the
  // first adds "!" to the terms, the second keeps the pack info but stores one entry where the
  // pack has two. Only a comparison of the written file with the pack can notice either.
  const struct {
    const char* what;
    MappedWriter writer;
  } cases[] = {
      {"other pack info",
       [](const Grammar& g, const GrammarPackInfo& info) { return g.to_mapped({info.id, info.terms + "!"}); }},
      {"other entry count",
       [](const Grammar&, const GrammarPackInfo& info) { return Grammar::parse("甲\t乙\t1\n")->to_mapped(info); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = install(root, b.release, b.files.pack, b.files.bundle, c.writer);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message, "高级语法写出后与压缩包对不上");
    // The new grammar file is already on disk, but the pointer has not been replaced, so the
    // previous release stays in use.
    EXPECT_EQ(installed(root), *previous);
    EXPECT_TRUE(fs::exists(root / "advanced-models" / new_grammar)) << "left for the next install or remove";
  }
  // The next install rewrites the faulty file, since its content differs.
  auto model = install_release(root, b);
  // The faulty file already bears the right name. An install that skipped writing whenever the
  // name exists would fail here, so it has to look at the contents.
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(grammar::Grammar::open_mapped(model->grammar_path)->mapped_info()->terms, "测试条款");
}

TEST(AdvancedModelInstall, FailedWritesNameTheTargetAndLeaveNoTemporaryFile) {
  const fs::path root = temp_root("unwritable");
  const fs::path dir = root / "advanced-models";
  fs::create_directories(dir);
  const Release a = release_a();
  // A directory where the reranker goes: the rename over it fails.
  const std::string rerank_name = "shape-rerank-" + hash_of(a.release.shape_rerank.sha256) + ".vlnr";
  // A file cannot be renamed over a directory. This obstacle also works when the tests run as
  // root, whom permission bits would not stop.
  fs::create_directories(dir / rerank_name / "inside");
  auto model = install_release(root, a);
  ASSERT_FALSE(model);
  EXPECT_TRUE(model.error().message.starts_with("写不出 " + (dir / rerank_name).string() + "："))
      << model.error().message;
  // One model file could not be written, so no pointer may appear, whatever became of the other.
  EXPECT_EQ(installed(root), std::nullopt);
  for (const auto& name : names_in(dir)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;

  // A file where the directory goes.
  const fs::path blocked = temp_root("blocked");
  // A regular file under the directory's name makes creating the directory fail.
  write_text(blocked / "advanced-models", "");
  auto refused = install_release(blocked, a);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("建不了模型目录 " + (blocked / "advanced-models").string() + "："))
      << refused.error().message;
}

// The process id in the name keeps two installing processes from writing to the same temporary
// file. Only the last extension is replaced, so the name still begins with "current" or
// "grammar-", and a file left by a crash can be recognised and pruned later.
TEST(AdvancedModelInstall, TemporaryNamesReplaceTheLastExtension) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(temporary_path("/d/current.toml"), fs::path("/d/current.tmp-" + pid));
  EXPECT_EQ(temporary_path("/d/grammar-0123456789abcdef-m1.vlgm"),
            fs::path("/d/grammar-0123456789abcdef-m1.tmp-" + pid));
}

TEST(AdvancedModelRemove, DeletesThePointerAndEveryModelFileButNothingElse) {
  const fs::path root = temp_root("remove");
  const fs::path dir = root / "advanced-models";
  ASSERT_TRUE(install_release(root, release_a()));
  // Names are matched by how they begin, not in full: "current.toml.bak" and "grammar-stray"
  // belong to no valid install and still have to go. Only "notes.txt" begins with none of the
  // prefixes.
  for (const char* name : {"current.toml.bak", "grammar-stray", "shape-rerank-old.vlnr", "current.tmp-4711",
                           "notes.txt"}) {
    write_text(dir / name, "x");
  }
  // A directory is kept even though its name begins like that of a model file.
  fs::create_directories(dir / "grammar-old");
  // The call is qualified because an unqualified remove with an fs::path argument would also find
  // std::filesystem::remove through argument-dependent lookup.
  ASSERT_TRUE(advanced_model::remove(root));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"notes.txt", "grammar-old"}));
  EXPECT_EQ(installed(root), std::nullopt);

  // Nothing installed: still a success, still prunes.
  write_text(dir / "grammar-stray", "x");
  ASSERT_TRUE(advanced_model::remove(root));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"notes.txt", "grammar-old"}));

  // No directory: a success that creates nothing.
  const fs::path empty = temp_root("remove-none");
  ASSERT_TRUE(advanced_model::remove(empty));
  EXPECT_FALSE(fs::exists(empty / "advanced-models"));
}

TEST(AdvancedModelRemove, PointerThatCannotBeDeletedChangesNothing) {
  const fs::path root = temp_root("remove-dir");
  const fs::path dir = root / "advanced-models";
  // Deleting a directory that is not empty fails, which makes the pointer impossible to delete.
  fs::create_directories(dir / "current.toml" / "inside");
  write_text(dir / "grammar-stray", "x");
  auto removed = advanced_model::remove(root);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message.starts_with("删不掉高级模型的引用：")) << removed.error().message;
  EXPECT_GT(removed.error().message.size(), std::string_view("删不掉高级模型的引用：").size());
  // The stray file would normally be pruned. That it is still there shows the pointer goes first
  // and a failure stops the rest; the other order could leave a pointer to files already deleted.
  EXPECT_TRUE(fs::exists(dir / "grammar-stray"));
}

TEST(AdvancedModelInstalled, AnyFaultReadsAsNothingInstalled) {
  const fs::path root = temp_root("installed");
  const fs::path dir = root / "advanced-models";
  EXPECT_EQ(installed(root), std::nullopt) << "no directory";
  fs::create_directories(dir);
  const std::string g = "grammar-0123456789abcdef-m1.vlgm";
  const std::string r = "shape-rerank-0123456789abcdef.vlnr";
  // One letter of content is enough: installed() goes by the pointer and by the files being there,
  // and does not open them as models. The upper-case copy further down is a separate file on a
  // case-sensitive file system, and the case with that name needs it.
  write_text(dir / g, "g");
  write_text(dir / r, "r");
  write_text(dir / "grammar-0123456789ABCDEF-m1.vlgm", "g");
  write_text(dir / "current.tmp-4711", "id = \"left over\"");
  // `extra` follows the last key, so it can add a key, repeat one or hold a comment without
  // disturbing the lines before it.
  auto pointer = [](std::string_view grammar, std::string_view rerank, std::string_view extra = "") {
    return "id = \"m\"\ndisplay_name = \"名\"\nversion = \"1\"\ngrammar = \"" + std::string(grammar) +
           "\"\nshape_rerank = \"" + std::string(rerank) + "\"\n" + std::string(extra);
  };
  std::string at_limit = pointer(g, r);
  // The old size plus one for "#" plus the padding comes to exactly the limit. The padding is a
  // comment, so the version with one more "x" is still valid TOML and fails through its size
  // alone.
  at_limit += "#" + std::string(kMaxCurrentFileBytes - at_limit.size() - 1, 'x');
  ASSERT_EQ(at_limit.size(), kMaxCurrentFileBytes);

  // The two names with a slash or dots have the right beginning and end, so only a check of the
  // middle part can refuse them. "current.toml" does exist as a file, so its case fails for its
  // name; the "ffff" names are well-formed and fail because no such file exists.
  const struct {
    const char* what;
    std::string text;
    bool found;
  } cases[] = {
      {"sound", pointer(g, r), true},
      {"16,384 bytes", at_limit, true},
      {"16,385 bytes", at_limit + "x", false},
      {"upper-case hash", pointer("grammar-0123456789ABCDEF-m1.vlgm", r), true},
      {"extra key", pointer(g, r, "note = \"x\"\n"), false},
      {"missing key", "id = \"m\"\ndisplay_name = \"名\"\nversion = \"1\"\ngrammar = \"" + g + "\"\n", false},
      {"key twice", pointer(g, r, "id = \"n\"\n"), false},
      {"slash in a name", pointer("grammar-01/../x-m1.vlgm", r), false},
      {"dots in a name", pointer("grammar-..-m1.vlgm", r), false},
      {"not a model name", pointer("current.toml", r), false},
      {"missing grammar", pointer("grammar-ffff-m1.vlgm", r), false},
      {"missing reranker", pointer(g, "shape-rerank-ffff.vlnr"), false},
      {"not TOML", "id = ", false},
      {"not UTF-8", pointer(g, r, "# \xFF\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(dir / "current.toml", c.text);
    auto model = installed(root);
    EXPECT_EQ(model.has_value(), c.found);
    if (model) {
      EXPECT_EQ(model->id, "m");
      EXPECT_EQ(model->display_name, "名");
      EXPECT_EQ(model->shape_rerank_path, dir / r);
    }
  }
  // The last case left a file here, which has to go before a directory can take its name.
  fs::remove(dir / "current.toml");
  fs::create_directories(dir / "current.toml" / "inside");
  EXPECT_EQ(installed(root), std::nullopt) << "a directory";
}

TEST(AdvancedModelInstall, ConcurrentInstallsLeaveAPointerToFilesThatExist) {
  const fs::path root = temp_root("concurrent");
  // Both releases are built before the fork, so the children only install. Each install also
  // prunes the files of the other release, so without mutual exclusion one process could delete
  // files that the other has just pointed to.
  const Release releases[] = {release_a(), release_b()};
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = ::fork();
    ASSERT_GE(children[k], 0);
    // The child has to leave through _exit: returning would run the rest of the tests a second
    // time, and a normal exit would flush output buffers copied from the parent.
    if (children[k] == 0) {
      bool ok = true;
      // install_release stands before `&& ok`, so all six rounds run even after one has failed,
      // and the competition goes on.
      for (int round = 0; round < 6; ++round) ok = install_release(root, releases[k]).has_value() && ok;
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so WIFEXITED is tested before the code is read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto model = installed(root);
  ASSERT_TRUE(model);
  EXPECT_TRUE(fs::is_regular_file(model->grammar_path));
  EXPECT_TRUE(fs::is_regular_file(model->shape_rerank_path));
  // Either release may have come last, so only the number is fixed: the pointer and the two files
  // it names, with nothing left over from the other release or from a temporary file.
  EXPECT_EQ(names_in(root / "advanced-models").size(), 3u);
  EXPECT_TRUE(grammar::Grammar::open_mapped(model->grammar_path));
}

}  // namespace
}  // namespace vl_engine::advanced_model

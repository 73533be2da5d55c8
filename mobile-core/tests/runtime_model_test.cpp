// Grammar and reranker loading: the precompiled grammar cache as a file on
// disk, its failures, and the standard-error lines users see.
#include <gtest/gtest.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/model_loading.hpp"
#include "runtime_fixture.hpp"
#include "test_support/advanced_model_fixture.hpp"
#include "test_support/reranker_bundle.hpp"
#include "velto/engine/advanced_model.hpp"
#include "velto/engine/neural_reranker.hpp"

namespace vl_mobile::runtime {
namespace {

namespace fs = std::filesystem;
using runtime_fixture::read_text;
using runtime_fixture::scratch_dir;
using runtime_fixture::set_mtime;
using runtime_fixture::write_text;

// Each row is two keys and a score, split by tabs. The pair of single characters is read back with
// character_score (中, 国 gives 10), the pair of words with word_score (我们, 中国 gives -7). The tests
// ask for both, so both kinds of row have to survive a trip through the caches.
constexpr std::string_view kGrammar = "中\t国\t10\n我们\t中国\t-7\n";
// The same length, other scores.
constexpr std::string_view kOtherGrammar = "中\t国\t90\n我们\t中国\t-5\n";

// Runs `body` in a child process, whose grammar memory cache starts as the
// parent's: the parent never loads the grammars these tests load twice.
int in_fresh_process(const std::function<int()>& body) {
  // EXPECT and ASSERT failures in the child stay in the child's memory, so a body reports through
  // its return value, which becomes the exit status the parent compares.
  const pid_t pid = ::fork();
  // _exit ends the child at once, without exit handlers or flushing inherited stdio buffers.
  // Returning instead would let the child run on through the remaining tests.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 100 stands for a child killed by a signal. The bodies here return 0, 1 or 2, so a crash can't
  // be taken for one of their answers.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Directory iteration has no fixed order, so the names are sorted before a test compares the full
// list. Comparing the full list also catches a temporary file left beside the caches.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The fingerprint ties a cache to its source text without reading that text: the modification time
// in nanoseconds, cut to 64 bits and rotated left by 21, then XORed with the length. A source
// without a revision has no fingerprint.
TEST(GrammarSourceFingerprint, RotatedTimeXorLength) {
  EXPECT_FALSE(grammar_source_fingerprint(std::nullopt).has_value());
  // The product is computed in 128 bits, as the revision stores it. 1.7e18 + 5 is still below
  // 2^64, so the cast to 64 bits loses nothing in this case.
  const unsigned __int128 nanos = static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 5;
  const std::uint64_t t = static_cast<std::uint64_t>(nanos);
  EXPECT_EQ(grammar_source_fingerprint(IndexRevision{nanos, 42}), ((t << 21) | (t >> 43)) ^ 42u);
  // Times past 2^64 ns wrap.
  const unsigned __int128 wrapped = (static_cast<unsigned __int128>(1) << 64) + 7;
  // 2^64 + 7 is cut to 7. Its top 21 bits are zero, so the rotation is a plain shift, 7 * 2097152
  // = 14680064, and length 0 leaves it unchanged.
  EXPECT_EQ(grammar_source_fingerprint(IndexRevision{wrapped, 0}), std::uint64_t{7} << 21);
}

TEST(GrammarCache, WrittenOnFirstLoadAndReadByTheNextProcess) {
  const auto root = scratch_dir("grammar");
  const fs::path text = root / "models" / "morla-grammar-v1.tsv";
  const fs::path user_data = root / "user-data";
  write_text(text, kGrammar);
  // The time is set by hand because it is half of the fingerprint. A later step has to give a
  // different text exactly this time again.
  set_mtime(text, 1'700'000'000, 777);

  EXPECT_EQ(in_fresh_process([&] {
              auto g = load_grammar_with_cache_policy(text, user_data, true);
              return g && g->character_score(U'中', U'国') == 10 ? 0 : 1;
            }),
            0);
  ASSERT_TRUE(fs::is_regular_file(user_data / "cache" / "grammar-v1.bin"));
  ASSERT_TRUE(fs::is_regular_file(user_data / "cache" / "grammar-compact-v1.bin"));
  // The mask drops the special bits, so only the rwx bits are compared: 0700 for the directory and
  // 0600 for the file.
  EXPECT_EQ(fs::status(user_data / "cache").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(user_data / "cache" / "grammar-compact-v1.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The same length and modification time: the cache still matches, so the
  // old grammar is what a new process gets.
  write_text(text, kOtherGrammar);
  // Writing the file moved its time, so the old one is put back. With equal length and equal time
  // the fingerprint comes out the same although the scores differ.
  set_mtime(text, 1'700'000'000, 777);
  EXPECT_EQ(in_fresh_process([&] {
              auto g = load_grammar_with_cache_policy(text, user_data, true);
              // The text now says 90 and -5. Getting 10 and -7 proves that the answer came from
              // the cache.
              return g && g->character_score(U'中', U'国') == 10 && g->word_score("我们", "中国") == -7 ? 0 : 1;
            }),
            0);

  // A touched text no longer matches: parsed again, the cache rewritten.
  set_mtime(text, 1'700'000'100);
  EXPECT_EQ(in_fresh_process([&] {
              auto g = load_grammar_with_cache_policy(text, user_data, true);
              return g && g->character_score(U'中', U'国') == 90 ? 0 : 1;
            }),
            0);
  // This child swaps the text back to the one with score 10 but keeps length and time. The answer
  // 90 can then come only from a cache that the previous child rewrote.
  EXPECT_EQ(in_fresh_process([&] {
              write_text(text, kGrammar);  // same length, the new time restored
              set_mtime(text, 1'700'000'100);
              auto g = load_grammar_with_cache_policy(text, user_data, true);
              return g && g->character_score(U'中', U'国') == 90 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(names_in(user_data / "cache"), (std::vector<std::string>{"grammar-compact-v1.bin", "grammar-v1.bin"}));
}

// The process that parses the text and writes the caches goes on with the
// compact form, as every later one does, rather than with the parsed
// tables (held for as long as the input method runs).
TEST(GrammarCache, TheProcessThatBuildsTheCachesUsesTheCompactFile) {
  const auto root = scratch_dir("first");
  const fs::path text = root / "models" / "morla-grammar-v1.tsv";
  const fs::path user_data = root / "user-data";
  const fs::path compact = user_data / "cache" / "grammar-compact-v1.bin";
  write_text(text, kGrammar);
  set_mtime(text, 1'700'000'000, 9);
  // Nothing is deleted between the rounds, so the first child finds no cache and the second finds
  // what the first left.
  for (const char* open : {"building the caches", "reading them"}) {
    // The exit codes keep two failures apart: 1 is a missing grammar or wrong scores, 2 is a
    // grammar with the right scores held in the wrong form.
    EXPECT_EQ(in_fresh_process([&] {
                auto g = load_grammar_with_cache_policy(text, user_data, true);
                if (!g || g->character_score(U'中', U'国') != 10 || g->word_score("我们", "中国") != -7) return 1;
                // Only the compact form writes itself out again.
                return g->to_compact_file(0) ? 0 : 2;
              }),
              0)
        << open;
  }
  ASSERT_TRUE(fs::is_regular_file(compact));
}

// The compact file alone serves a new process; damaged, it is built again
// from the text, silently and byte for byte as before.
TEST(GrammarCache, TheCompactFileServesAloneAndIsRebuiltWhenDamaged) {
  const auto root = scratch_dir("compact");
  const fs::path text = root / "models" / "morla-grammar-v1.tsv";
  const fs::path user_data = root / "user-data";
  const fs::path compact = user_data / "cache" / "grammar-compact-v1.bin";
  write_text(text, kGrammar);
  set_mtime(text, 1'700'000'000, 5);
  // Each call loads in a new child. A load in this process would be answered from memory the
  // second time and never look at the damaged file.
  const auto loads_right = [&] {
    return in_fresh_process([&] {
      auto g = load_grammar_with_cache_policy(text, user_data, true);
      return g && g->character_score(U'中', U'国') == 10 && g->word_score("我们", "中国") == -7 ? 0 : 1;
    });
  };
  ASSERT_EQ(loads_right(), 0);
  const std::string written = read_text(compact);
  ASSERT_FALSE(written.empty());

  // With the other cache gone, the compact file has to answer alone. The listing below also shows
  // that such a load doesn't write the missing file again.
  fs::remove(user_data / "cache" / "grammar-v1.bin");
  EXPECT_EQ(loads_right(), 0);
  EXPECT_EQ(names_in(user_data / "cache"), std::vector<std::string>{"grammar-compact-v1.bin"});

  // The damage differs in what it leaves intact: the changed byte and the changed fingerprint keep
  // the length, the other two cases don't.
  const struct {
    const char* what;
    std::string bytes;
  } damaged[] = {
      {"a byte changed", [&] {
         std::string b = written;
         // XOR with 0x40 flips one bit of the ninth byte from the end, so the size stays right and
         // just the content differs.
         b[b.size() - 9] = static_cast<char>(b[b.size() - 9] ^ 0x40);
         return b;
       }()},
      {"cut short", written.substr(0, written.size() / 2)},
      {"another fingerprint", [&] {
         std::string b = written;
         b[24] = static_cast<char>(b[24] ^ 1);
         return b;
       }()},
      {"empty", ""},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    write_text(compact, d.bytes);
    // The capture redirects the file descriptor itself, and a forked child inherits it, so output
    // from the child is caught here too.
    testing::internal::CaptureStderr();
    EXPECT_EQ(loads_right(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Text and modification time are unchanged, so the rebuild has the same input and must give
    // the same bytes. It also leaves a good file for the next case to overwrite.
    EXPECT_EQ(read_text(compact), written);
  }
}

TEST(GrammarCache, AnUnwritableCacheIsReportedOnceAndLeavesNoTemporary) {
  const auto root = scratch_dir("unwritable");
  const fs::path text = root / "models" / "morla-grammar-v1.tsv";
  write_text(text, kGrammar);
  // A plain file at the directory's path makes creation fail with "Not a directory". Unlike
  // removed write permission, this also works when the tests run as root.
  write_text(root / "user-data" / "cache", "a file where the directory should be");
  testing::internal::CaptureStderr();
  auto g = load_grammar_with_cache_policy(text, root / "user-data", true);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(g != nullptr);
  EXPECT_EQ(g->character_score(U'中', U'国'), 10);
  // The whole captured text is compared, so a second report would fail the test. The grammar
  // parsed from the text is still returned and usable.
  EXPECT_EQ(err, "[velto] Grammar 预编译缓存写不出（不影响使用）：Not a directory\n");
  EXPECT_EQ(names_in(root / "user-data"), std::vector<std::string>{"cache"});
}

TEST(GrammarCache, NotWrittenWhenWritingIsOffAndNothingForAMissingText) {
  const auto root = scratch_dir("nowrite");
  const fs::path text = root / "g.tsv";
  write_text(text, kGrammar);
  // With the last argument false the grammar is still loaded, but not even the user data directory
  // is created.
  EXPECT_NE(load_grammar_with_cache_policy(text, root / "user-data", false), nullptr);
  EXPECT_FALSE(fs::exists(root / "user-data"));
  // One capture spans both loads: a missing text and one whose row has too few fields each give
  // null without a message.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_grammar_with_cache_policy(root / "missing.tsv", root / "user-data", true), nullptr);
  write_text(root / "bad.tsv", "only one field\n");
  EXPECT_EQ(load_grammar_with_cache_policy(root / "bad.tsv", root / "user-data", true), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(GrammarCache, ADamagedCacheIsReplacedSilently) {
  const auto root = scratch_dir("damaged");
  const fs::path text = root / "g.tsv";
  write_text(text, kGrammar);
  // The planted file begins like a real one but is 22 bytes long, so a size above 52 afterwards
  // shows that it was replaced and not kept.
  write_text(root / "user-data" / "cache" / "grammar-v1.bin", "VLGRAM01 but cut short");
  testing::internal::CaptureStderr();
  auto g = load_grammar_with_cache_policy(text, root / "user-data", true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(read_text(root / "user-data" / "cache" / "grammar-v1.bin").size() > 52);
  // The loaded grammar is shared with the next session.
  EXPECT_EQ(load_grammar_with_cache_policy(text, root / "user-data", true), g);
}

TEST(NeuralReranker, MissingAndUnreadableBundlesAreReportedWithTheirPaths) {
  const auto root = scratch_dir("reranker");
  // Both failures share one capture and are searched for separately. A missing file is a read
  // failure with the system's reason, a file with the wrong content is a parse failure.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_neural_reranker(root / "models" / "morla-rerank-v3.vlnr"), nullptr);
  write_text(root / "models" / "junk.vlnr", "not a bundle");
  EXPECT_EQ(load_neural_reranker(root / "models" / "junk.vlnr"), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[velto] 候选重排器读取失败 " + (root / "models" / "morla-rerank-v3.vlnr").string() +
                     "：No such file or directory\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[velto] 候选重排器解析失败 " + (root / "models" / "junk.vlnr").string() + "："),
            std::string::npos)
      << err;
}

// The view carries an explicit length, so zero bytes inside the bundle don't end the write early.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(NeuralReranker, BundleIsReadOnceAndSharedBetweenSessions) {
  const auto root = scratch_dir("reranker-bundle");
  const fs::path path = root / "models" / "morla-rerank-v3.vlnr";
  write_bytes(path, vl_engine::test_support::write_bundle(vl_engine::test_support::favouring_bundle(U'好', 0.0f)));
  testing::internal::CaptureStderr();
  auto reranker = load_neural_reranker(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(reranker, nullptr);
  // Comparing pointers proves that the second load reuses the first object; equal results alone
  // wouldn't.
  EXPECT_EQ(load_neural_reranker(path), reranker);
  const std::string_view words[] = {"你", "号", "你好"};
  // The result holds indices into words. 你好 (2) contains the favoured 好 and moves to the front,
  // while 你 (0) and 号 (1) keep their order.
  EXPECT_EQ(reranker->order_words(words, "nihao"), (std::vector<std::size_t>{2, 0, 1}));

  // A bundle the reader refuses: its message follows the path.
  auto broken = vl_engine::test_support::favouring_bundle(U'好', 0.0f);
  // The writer stores the 3 as given, so the file is well formed up to the reader's own check on
  // the number of heads.
  broken.heads = 3;
  write_bytes(root / "models" / "broken.vlnr", vl_engine::test_support::write_bundle(broken));
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_neural_reranker(root / "models" / "broken.vlnr"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velto] 候选重排器解析失败 " + (root / "models" / "broken.vlnr").string() +
                                                        "：hidden size must be divisible by attention heads\n");
}

// The grammar goes from text to the mapped format, to disk and back. The entry count 2 is the two
// rows of kGrammar.
TEST(MappedGrammar, OpensWithItsEntryCountOrTheReadersMessage) {
  const auto root = scratch_dir("mapped-grammar");
  auto grammar = vl_engine::grammar::Grammar::parse(std::string(kGrammar));
  ASSERT_TRUE(grammar.has_value());
  auto bytes = grammar->to_mapped({"model", ""});
  ASSERT_TRUE(bytes.has_value());
  write_bytes(root / "g.vlgm", *bytes);
  auto mapped = open_mapped_grammar(root / "g.vlgm");
  ASSERT_TRUE(mapped.has_value()) << mapped.error();
  EXPECT_EQ(mapped->entry_count, 2u);
  EXPECT_EQ(mapped->grammar.character_score(U'中', U'国'), 10);
  EXPECT_EQ(open_mapped_grammar(root / "missing.vlgm").error(),
            "打不开映射语法 " + (root / "missing.vlgm").string() + "：No such file or directory");
}

TEST(AdvancedGrammar, NoneWhenTheSettingIsStandard) {
  const auto root = scratch_dir("advanced");
  const RuntimeLayout layout(root);
  EXPECT_FALSE(load_advanced_grammar(layout, layout, vl_config::SentenceModel::standard).has_value());
}

TEST(AdvancedGrammar, InstalledModelIsTheMappedGrammarOfTheFirstRootThatHasOne) {
  const auto empty = scratch_dir("advanced-empty");
  const auto root = scratch_dir("advanced-installed");
  const auto files = vl_engine::test_support::model_files(kGrammar, "pack", U'好');
  const auto release = vl_engine::test_support::release_for("release-1", "高级模型", "1.2", files);
  auto model = vl_engine::advanced_model::install(root, release, files.pack, files.bundle);
  ASSERT_TRUE(model.has_value()) << model.error().message;

  // The first root has no model, so the search has to go on to the second one.
  const RuntimeLayout first(empty);
  const RuntimeLayout second(root);
  // The setting decides before the installed files count: on standard, an installed model isn't
  // used.
  EXPECT_FALSE(load_advanced_grammar(first, second, vl_config::SentenceModel::standard).has_value());
  testing::internal::CaptureStderr();
  auto advanced = load_advanced_grammar(first, second, vl_config::SentenceModel::advanced);
  // The line names the release id, its version and the number of entries, 2 for the two rows of
  // kGrammar.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velto] 整句使用高级模型 release-1 1.2（2 条）\n");
  ASSERT_TRUE(advanced.has_value());
  EXPECT_EQ(advanced->model.id, "release-1");
  EXPECT_EQ(advanced->model.shape_reranker, model->shape_rerank_path);
  EXPECT_EQ(advanced->grammar->character_score(U'中', U'国'), 10);
  EXPECT_EQ(advanced->grammar->mapped_info(), (vl_engine::grammar::mapped::GrammarPackInfo{"pack", "测试条款"}));

  // A grammar file that no longer opens: the standard grammar, and a line.
  const RuntimeLayout damaged_layout(scratch_dir("advanced-damaged"));
  auto damaged = vl_engine::advanced_model::install(damaged_layout.root, release, files.pack, files.bundle);
  ASSERT_TRUE(damaged.has_value());
  // The file is overwritten after a successful install, so the failure belongs to loading and not
  // to the installer.
  write_text(damaged->grammar_path, "not a mapped grammar");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_advanced_grammar(damaged_layout, damaged_layout, vl_config::SentenceModel::advanced));
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("[velto] 高级模型的语法打不开，改用标准模型："));
}

}  // namespace
}  // namespace vl_mobile::runtime

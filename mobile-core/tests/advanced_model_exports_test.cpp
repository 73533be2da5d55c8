// The advanced-model exports through the C interface: plan, install, status
// and remove on real files, with test-built packs and bundles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "c_last_error.hpp"
#include "runtime/model_loading.hpp"
#include "test_support/advanced_model_fixture.hpp"
#include "velto/base/testing/temp_root_test.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using vl_engine::advanced_model::AdvancedModelRelease;
using vl_engine::test_support::ModelFiles;

// Three entries, the last scoring 3 for 我们 followed by 中国. The session test at the end relies on
// both numbers.
constexpr std::string_view kGrammarA = "中\t国\t1\n中\t国\t人\t2\n我们\t中国\t3\n";
constexpr std::string_view kGrammarB = "你\t好\t4\n";

using c_interface::last_error;

// Holding code and text in one value lets a test check a whole call with a single comparison.
struct Result {
  int32_t code;
  std::string value;  // the output on success, else the last-error text
  friend bool operator==(const Result&, const Result&) = default;
};

// GoogleTest finds this by argument-dependent lookup and prints a failed comparison as code and
// text instead of raw bytes.
void PrintTo(const Result& r, std::ostream* os) { *os << r.code << " \"" << r.value << "\""; }

// Call this directly after the export, before another call can change the last-error text. On
// success the zero-filled buffer is cut to the reported length, since otherwise the padding would
// break comparisons.
Result finish(int32_t code, std::string out, uint64_t len) {
  if (code != 0) return {code, last_error()};
  out.resize(len);
  return {code, out};
}

// Pointer and length are given apart so that tests can pass a null pointer with a non-zero length,
// which a string_view should not carry.
Result plan(const char* catalog, uint64_t len) {
  std::string out(8192, '\0');
  uint64_t out_len = 0;
  const int32_t code =
      velto_mobile_advanced_model_plan(catalog, len, reinterpret_cast<uint8_t*>(out.data()), out.size(), &out_len);
  return finish(code, out, out_len);
}
Result plan(std::string_view catalog) { return plan(catalog.data(), catalog.size()); }

// Takes each pointer and length separately so that a test can make a single argument null. The
// shorter overloads below end up here.
Result install(const char* root, uint64_t root_len, const char* catalog, uint64_t catalog_len,
               const std::uint8_t* pack, uint64_t pack_len, const std::uint8_t* bundle, uint64_t bundle_len) {
  std::string out(1024, '\0');
  uint64_t out_len = 0;
  const int32_t code =
      velto_mobile_advanced_model_install(root, root_len, catalog, catalog_len, pack, pack_len, bundle, bundle_len,
                                          reinterpret_cast<uint8_t*>(out.data()), out.size(), &out_len);
  return finish(code, out, out_len);
}
Result install(const char* root, uint64_t root_len, std::string_view catalog, const std::uint8_t* pack,
               uint64_t pack_len, const std::uint8_t* bundle, uint64_t bundle_len) {
  return install(root, root_len, catalog.data(), catalog.size(), pack, pack_len, bundle, bundle_len);
}
Result install(std::string_view root, std::string_view catalog, const ModelFiles& files) {
  return install(root.data(), root.size(), catalog, files.pack.data(), files.pack.size(), files.bundle.data(),
                 files.bundle.size());
}

Result status(const char* root, uint64_t len) {
  std::string out(1024, '\0');
  uint64_t out_len = 0;
  const int32_t code =
      velto_mobile_advanced_model_status(root, len, reinterpret_cast<uint8_t*>(out.data()), out.size(), &out_len);
  return finish(code, out, out_len);
}
Result status(std::string_view root) { return status(root.data(), root.size()); }

Result remove_model(const char* root, uint64_t len) {
  // This call writes no output text, so success is reported as an empty value.
  const int32_t code = velto_mobile_advanced_model_remove(root, len);
  return {code, code == 0 ? "" : last_error()};
}
Result remove_model(std::string_view root) { return remove_model(root.data(), root.size()); }

class AdvancedModelExports : public vl_base::testing::TempRootTest {
 protected:
  AdvancedModelExports() : TempRootTest("velto-advanced") {}

  void SetUp() override {
    TempRootTest::SetUp();
    // A fatal assertion in the base SetUp() returns only from that function. Without this check
    // the setup would go on with a root that may not exist.
    if (HasFatalFailure()) return;
    // The directory is named but not created, so tests can tell from its absence that a call
    // touched nothing.
    pinyin_root_ = (root_ / "pinyin").string();
    // The two releases are built from different grammars, so that the files of one fail the check
    // against the catalog of the other.
    files_a_ = vl_engine::test_support::model_files(kGrammarA, "pack-a", U'好');
    files_b_ = vl_engine::test_support::model_files(kGrammarB, "pack-b", U'人');
    release_a_ = vl_engine::test_support::release_for("release-a", "高级模型 A", "1.0", files_a_);
    release_b_ = vl_engine::test_support::release_for("release-b", "高级模型 B", "2.0", files_b_);
    const AdvancedModelRelease both[] = {release_a_, release_b_};
    catalog_ = vl_engine::test_support::catalog_toml(both);
    // With release-b alone in the catalog it becomes the first release, so an install from this
    // catalog selects it.
    const AdvancedModelRelease only_b[] = {release_b_};
    catalog_b_ = vl_engine::test_support::catalog_toml(only_b);
  }
  fs::path model_dir() const { return fs::path(pinyin_root_) / "advanced-models"; }

  std::string pinyin_root_;
  ModelFiles files_a_;
  ModelFiles files_b_;
  AdvancedModelRelease release_a_;
  AdvancedModelRelease release_b_;
  std::string catalog_;
  std::string catalog_b_;
};

TEST_F(AdvancedModelExports, PlanDescribesTheFirstReleaseOnly) {
  const Result r = plan(catalog_);
  ASSERT_EQ(r.code, 0) << r.value;
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Each turn takes the text up to the next tab and then starts one past it. For "a\tb" the loop
  // yields "a", and "b" is added after it because no tab follows the last field.
  for (std::size_t tab; (tab = r.value.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(r.value.substr(start, tab - start));
  }
  fields.push_back(r.value.substr(start));
  // This has to be a fatal check, because the lines below index the fields.
  ASSERT_EQ(fields.size(), 8u) << r.value;
  EXPECT_EQ(fields[0], "release-a");
  EXPECT_EQ(fields[1], "高级模型 A");
  EXPECT_EQ(fields[2], "1.0");
  EXPECT_TRUE(fields[3].starts_with("https://")) << fields[3];
  EXPECT_TRUE(fields[3].ends_with("/downloads/velto-models/v1/" + release_a_.grammar.path)) << fields[3];
  EXPECT_EQ(fields[4], std::to_string(files_a_.pack.size()));
  EXPECT_TRUE(fields[5].ends_with("/downloads/velto-models/v1/" + release_a_.shape_rerank.path)) << fields[5];
  EXPECT_EQ(fields[6], std::to_string(files_a_.bundle.size()));
  EXPECT_EQ(fields[7], "测试条款");
  EXPECT_EQ(last_error(), "");
}

// A null pointer of length 0 counts as empty text and fails as a catalog, while null with length 5
// is refused as missing. The length 49 is the sum of the three lines of the schema text with their
// newlines: 19, 18 and 12.
TEST_F(AdvancedModelExports, CatalogRefusals) {
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. The bad bytes sit in a
  // TOML comment, so the encoding is the only thing wrong with this catalog.
  const std::string not_utf8 = catalog_ + "# \xC3\x28\n";
  const struct {
    const char* what;
    const char* text;
    uint64_t len;
    int32_t code;
    std::string message;  // its start
  } cases[] = {
      {"empty text", nullptr, 0, VELTO_MOBILE_BAD_ARGUMENT, "模型目录格式不对："},
      {"null with a length", nullptr, 5, VELTO_MOBILE_BAD_ARGUMENT, "模型目录为空"},
      {"not UTF-8", not_utf8.data(), not_utf8.size(), VELTO_MOBILE_INVALID_UTF8, "模型目录不是 UTF-8 文本"},
      {"schema 2", "schema_version = 2\ngenerated_at = ''\nmodels = []\n", 49, VELTO_MOBILE_BAD_ARGUMENT,
       "模型目录版本过新，请先升级Mivora输入法"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = plan(c.text, c.len);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(r.value.starts_with(c.message)) << r.value;
    // The same reading for install, before the root is touched.
    const Result i = install(pinyin_root_.data(), pinyin_root_.size(), c.text, c.len, files_a_.pack.data(),
                             files_a_.pack.size(), files_a_.bundle.data(), files_a_.bundle.size());
    EXPECT_EQ(i.code, c.code);
    EXPECT_TRUE(i.value.starts_with(c.message)) << i.value;
    // Checked in each round, so a case that created the directory is named by its trace.
    EXPECT_FALSE(fs::exists(model_dir()));
  }
}

TEST_F(AdvancedModelExports, InstallStatusAndRemove) {
  // Code 0 with an empty text means that no model is installed; it is not an error.
  EXPECT_EQ(status(pinyin_root_), (Result{0, ""}));
  EXPECT_FALSE(fs::exists(pinyin_root_)) << "status creates nothing";

  EXPECT_EQ(install(pinyin_root_, catalog_, files_a_), (Result{0, "release-a\t高级模型 A\t1.0"}));
  EXPECT_EQ(status(pinyin_root_), (Result{0, "release-a\t高级模型 A\t1.0"}));
  EXPECT_EQ(fs::exists(model_dir() / "current.toml"), true);

  // Files that do not match the catalog: -6, the old model stays.
  const Result refused = install(pinyin_root_, catalog_b_, files_a_);
  EXPECT_EQ(refused.code, VELTO_MOBILE_OPERATION_FAILED);
  // The message gives the length from the catalog first, here that of pack B, and then the length
  // received, here that of pack A.
  EXPECT_EQ(refused.value, release_b_.grammar.path + " 长度不符：目录为 " + std::to_string(files_b_.pack.size()) +
                               "，下载到 " + std::to_string(files_a_.pack.size()));
  EXPECT_EQ(status(pinyin_root_), (Result{0, "release-a\t高级模型 A\t1.0"}));

  EXPECT_EQ(install(pinyin_root_, catalog_b_, files_b_), (Result{0, "release-b\t高级模型 B\t2.0"}));
  EXPECT_EQ(remove_model(pinyin_root_), (Result{0, ""}));
  EXPECT_EQ(status(pinyin_root_), (Result{0, ""}));
  // is_empty() throws for a missing path, so this also shows that the directory itself remains
  // after the removal.
  EXPECT_TRUE(fs::is_empty(model_dir()));
  EXPECT_EQ(remove_model(pinyin_root_), (Result{0, ""})) << "nothing installed";

  // A record that cannot be deleted.
  fs::create_directories(model_dir() / "current.toml" / "inside");
  // The record's path is now a directory with something in it, which a plain file removal cannot
  // delete.
  const Result stuck = remove_model(pinyin_root_);
  EXPECT_EQ(stuck.code, VELTO_MOBILE_OPERATION_FAILED);
  EXPECT_TRUE(stuck.value.starts_with("删不掉高级模型的引用：")) << stuck.value;
  // Even with a directory in place of the record, the answer is the same as for no model.
  EXPECT_EQ(status(pinyin_root_), (Result{0, ""})) << "status never fails";
}

TEST_F(AdvancedModelExports, NullFilePointersAreRefusedBeforeAnythingIsTouched) {
  const auto& a = files_a_;
  // The pointer is null but the length is that of the real pack, so this counts as a missing file
  // and not as an empty one.
  const Result no_grammar = install(pinyin_root_.data(), pinyin_root_.size(), catalog_, nullptr, a.pack.size(),
                                    a.bundle.data(), a.bundle.size());
  EXPECT_EQ(no_grammar, (Result{VELTO_MOBILE_BAD_ARGUMENT, "高级模型文件为空"}));
  const Result no_bundle = install(pinyin_root_.data(), pinyin_root_.size(), catalog_, a.pack.data(), a.pack.size(),
                                   nullptr, a.bundle.size());
  EXPECT_EQ(no_bundle, (Result{VELTO_MOBILE_BAD_ARGUMENT, "高级模型文件为空"}));
  EXPECT_FALSE(fs::exists(pinyin_root_));
  // A zero length reaches the size check of the catalog.
  const Result empty =
      install(pinyin_root_.data(), pinyin_root_.size(), catalog_, nullptr, 0, a.bundle.data(), a.bundle.size());
  EXPECT_EQ(empty.code, VELTO_MOBILE_OPERATION_FAILED);
  EXPECT_TRUE(empty.value.starts_with(release_a_.grammar.path + " 长度不符")) << empty.value;
  // The length check fails before the root is created, so even this later refusal leaves nothing
  // on disk.
  EXPECT_FALSE(fs::exists(pinyin_root_));
}

TEST_F(AdvancedModelExports, SmallBufferInstallsThenAsksForTheLength) {
  const std::string expected = "release-a\t高级模型 A\t1.0";
  std::string out(4, '\0');
  uint64_t out_len = 0;
  // Puts a known text into the last error, so that the check further down can show that a too
  // small buffer does not replace it.
  ASSERT_EQ(remove_model(""), (Result{VELTO_MOBILE_BAD_ARGUMENT, "拼音数据根不能为空"}));
  // Called directly because the install() helper always supplies 1024 bytes, and this case needs a
  // buffer of only 4.
  const int32_t code = velto_mobile_advanced_model_install(
      pinyin_root_.data(), pinyin_root_.size(), catalog_.data(), catalog_.size(), files_a_.pack.data(),
      files_a_.pack.size(), files_a_.bundle.data(), files_a_.bundle.size(), reinterpret_cast<uint8_t*>(out.data()),
      out.size(), &out_len);
  EXPECT_EQ(code, VELTO_MOBILE_BUFFER_TOO_SMALL);
  // The needed length is reported although nothing was copied, so a caller can size its next
  // buffer from it.
  EXPECT_EQ(out_len, expected.size());
  EXPECT_EQ(out, std::string(4, '\0')) << "nothing copied";
  EXPECT_EQ(last_error(), "拼音数据根不能为空") << "the last-error text stays as it was";
  // The install took effect even though its answer did not fit, so a caller must not read this
  // code as a failed install.
  EXPECT_EQ(status(pinyin_root_), (Result{0, expected}));
  // The retry installs again and answers the same text.
  EXPECT_EQ(install(pinyin_root_, catalog_, files_a_), (Result{0, expected}));

  // Unusable output arguments.
  EXPECT_EQ(velto_mobile_advanced_model_status(pinyin_root_.data(), pinyin_root_.size(), nullptr, 0, nullptr),
            VELTO_MOBILE_BAD_ARGUMENT);
  // A null buffer with a capacity of 8 is refused even though the length pointer is valid.
  EXPECT_EQ(velto_mobile_advanced_model_plan(catalog_.data(), catalog_.size(), nullptr, 8, &out_len),
            VELTO_MOBILE_BAD_ARGUMENT);
}

TEST_F(AdvancedModelExports, RootArguments) {
  // The explicit length 11 counts the NUL, the slash and the nine letters. Without it the string
  // would end at the NUL and the case would test a plain root.
  const std::string with_nul = pinyin_root_ + std::string("\0/elsewhere", 11);
  const struct {
    const char* what;
    const char* root;
    uint64_t len;
    int32_t code;
    const char* message;
  } cases[] = {
      {"empty", "", 0, VELTO_MOBILE_BAD_ARGUMENT, "拼音数据根不能为空"},
      {"null with a length", nullptr, 3, VELTO_MOBILE_BAD_ARGUMENT, "拼音数据根不是合法 UTF-8"},
      {"not UTF-8", "\xFF/x", 3, VELTO_MOBILE_INVALID_UTF8, "拼音数据根不是合法 UTF-8"},
      {"NUL inside", with_nul.data(), with_nul.size(), VELTO_MOBILE_BAD_ARGUMENT, "拼音数据根不是合法 UTF-8"},
  };
  // The cases with null, bad UTF-8 and an inner NUL share one message, so the code is what sets
  // bad UTF-8 apart from the other two.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(status(c.root, c.len), (Result{c.code, c.message}));
    EXPECT_EQ(remove_model(c.root, c.len), (Result{c.code, c.message}));
    EXPECT_EQ(install(c.root, c.len, catalog_, files_a_.pack.data(), files_a_.pack.size(), files_a_.bundle.data(),
                      files_a_.bundle.size()),
              (Result{c.code, c.message}));
  }
  EXPECT_FALSE(fs::exists(pinyin_root_));

  // Blanks are a name like any other, relative to the working directory.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process. Moving it to the temporary root makes the
  // relative name "  " land there.
  fs::current_path(root_);
  const Result blanks = install("  ", catalog_, files_a_);
  // Restored before the checks, so that neither they nor later tests run inside this test's
  // temporary directory.
  fs::current_path(cwd);
  EXPECT_EQ(blanks, (Result{0, "release-a\t高级模型 A\t1.0"}));
  EXPECT_TRUE(fs::exists(root_ / "  " / "advanced-models" / "current.toml"));
}

TEST_F(AdvancedModelExports, SessionsFindTheInstalledModel) {
  ASSERT_EQ(install(pinyin_root_, catalog_, files_a_).code, 0);
  const vl_mobile::runtime::RuntimeLayout layout{fs::path(pinyin_root_)};
  // Capturing must begin before the load, because the line is written to stderr during it.
  testing::internal::CaptureStderr();
  auto advanced = vl_mobile::runtime::load_advanced_grammar(layout, layout, vl_config::SentenceModel::advanced);
  // The count of 3 in the message matches the three lines of kGrammarA.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velto] 整句使用高级模型 release-a 1.0（3 条）\n");
  // Fatal, because the next line reads through the optional.
  ASSERT_TRUE(advanced.has_value());
  // The score comes from the third line of kGrammarA, which shows that the installed pack is the
  // one that was loaded.
  EXPECT_EQ(advanced->grammar->word_score("我们", "中国"), 3);
}

}  // namespace

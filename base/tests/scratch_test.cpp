// The end of a test program or fuzz replay removes its own scratch under
// VELTO_TEST_TMP and nothing else: the programs of one CTest run share that
// directory, and the temporary directory is everyone's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velto/base/testing/scratch.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kScratchVariables[] = {"VELTO_TEST_TMP", "VELTO_KEEP_TEST_TMP", "TMPDIR"};

// Restores the variables the scratch helpers read after each test, so that
// the program's own cleanup at its end sees the run's directory again.
class ProcessScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kScratchVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) set_variable(kScratchVariables[i], saved_[i]);
  }
  static void set_variable(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace

TEST_F(ProcessScratch, TheEndOfAProcessRemovesItsOwnScratchOnly) {
  const std::string pid = std::to_string(::getpid());
  // A scratch directory and a file, both named for this process.
  const std::string own_dir = "index-" + pid;
  const std::string own_file = "fixture-" + pid;
  // Other processes' whose ids begin or end alike, and a name that only
  // contains this one's.
  const std::vector<std::string> others = {"index-" + pid + "0", "index-1" + pid, "index-" + pid + ".vlx"};
  const struct {
    const char* what;
    bool under_test_tmp;
    std::optional<std::string> keep;
    bool removes;
  } cases[] = {
      {"a CTest run", true, std::nullopt, true},
      {"a run kept for a look", true, "1", false},
      {"a run by hand, its temporary directory shared", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = vl_base::testing::scratch_dir("velto-scratch", "shared");
    vl_base::testing::write_text(base / own_dir / "index.vlx", "x");
    vl_base::testing::write_text(base / own_file, "x");
    for (const auto& name : others) vl_base::testing::write_text(base / name / "index.vlx", "x");

    set_variable("VELTO_TEST_TMP", c.under_test_tmp ? std::optional<std::string>(base.string()) : std::nullopt);
    set_variable("TMPDIR", base.string());
    set_variable("VELTO_KEEP_TEST_TMP", c.keep);
    vl_base::testing::remove_process_scratch();

    EXPECT_EQ(fs::exists(base / own_dir), !c.removes);
    EXPECT_EQ(fs::exists(base / own_file), !c.removes);
    for (const auto& name : others) EXPECT_TRUE(fs::exists(base / name / "index.vlx")) << name;
  }
}

TEST_F(ProcessScratch, AProcessFileGoesWithTheRunsScratchElseIntoTheTemporaryDirectory) {
  const fs::path base = vl_base::testing::scratch_dir("velto-scratch", "file");
  fs::create_directories(base / "tmp");
  set_variable("TMPDIR", (base / "tmp").string());

  // By hand, as a libFuzzer run: in the temporary directory, named for the
  // process, since nothing there is removed for it.
  set_variable("VELTO_TEST_TMP", std::nullopt);
  EXPECT_EQ(vl_base::testing::process_file("velto-fixture", ".vlx"),
            base / "tmp" / ("velto-fixture-" + std::to_string(::getpid()) + ".vlx"));

  // In a CTest run: below the run's directory, ready to be written, and gone
  // with the process's scratch.
  set_variable("VELTO_TEST_TMP", (base / "test-tmp").string());
  const fs::path file = vl_base::testing::process_file("velto-fixture", ".vlx");
  EXPECT_TRUE(file.string().starts_with((base / "test-tmp").string() + "/")) << file;
  vl_base::testing::write_text(file, "x");
  EXPECT_EQ(vl_base::testing::read_text(file), "x");
  vl_base::testing::remove_process_scratch();
  EXPECT_TRUE(fs::is_empty(base / "test-tmp"));
  EXPECT_TRUE(fs::is_empty(base / "tmp"));
}

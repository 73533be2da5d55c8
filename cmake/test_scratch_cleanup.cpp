// Linked into every test program: when its tests end, removes the scratch
// directories this process made under VELTO_TEST_TMP. The fixtures name them
// "<kind>-<pid>", so repeated runs no longer fill the build tree with copies
// of indexes and profiles. VELTO_KEEP_TEST_TMP=1 keeps them for a look.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    const char* base = std::getenv("VELTO_TEST_TMP");
    const char* keep = std::getenv("VELTO_KEEP_TEST_TMP");
    if (base == nullptr || *base == '\0' || (keep != nullptr && std::string(keep) == "1")) return;
    const std::string suffix = "-" + std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > suffix.size() && name.ends_with(suffix)) std::filesystem::remove_all(entry.path(), ec);
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace

#pragma once
// A GoogleTest fixture whose every test works in a directory of its own,
// "<scratch root>/<prefix>-XXXXXX" (under VELTO_TEST_TMP in a CTest run):
// made fresh by mkdtemp before the test and removed with all it holds after
// it, so that no test sees another's files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "velto/base/testing/scratch.hpp"

namespace vl_base::testing {

class TempRootTest : public ::testing::Test {
 protected:
  explicit TempRootTest(std::string_view prefix) : prefix_(prefix) {}

  void SetUp() override {
    const std::filesystem::path base = scratch_root();
    std::filesystem::create_directories(base);
    std::string pattern = (base / (prefix_ + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;

 private:
  std::string prefix_;
};

}  // namespace vl_base::testing

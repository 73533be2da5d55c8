#pragma once
// Fresh directories for tests that touch files, under VELTO_TEST_TMP.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "velto/base/testing/scratch.hpp"

namespace table_fixtures {

inline std::filesystem::path scratch_dir(const std::string& stem) {
  return vl_base::testing::scratch_dir("table", stem);
}

// The names in a directory, sorted.
inline std::string listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) out += name + (std::filesystem::is_directory(dir / name) ? "/ " : " ");
  return out;
}

}  // namespace table_fixtures

namespace table_fixtures {

// Every file under a directory with its size, sorted: what a test compares
// to show that an operation left the disk as it was.
inline std::string tree(const std::filesystem::path& dir) {
  std::vector<std::string> lines;
  if (std::filesystem::exists(dir)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      std::string line = std::filesystem::relative(entry.path(), dir).string();
      if (entry.is_regular_file()) line += " " + std::to_string(entry.file_size());
      if (entry.is_directory()) line += "/";
      lines.push_back(std::move(line));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace table_fixtures

#pragma once
// Scratch directories and whole-file reads and writes for tests. Every test
// program removes "<area>-<pid>" under VELTO_TEST_TMP when its tests end.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vl_base::testing {

// A fresh, empty directory per call: <VELTO_TEST_TMP>/<area>-<pid>/<name>-<n>.
inline std::filesystem::path scratch_dir(std::string_view area, std::string_view name) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("VELTO_TEST_TMP");
  const std::filesystem::path dir =
      std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
      (std::string(area) + "-" + std::to_string(::getpid())) /
      (std::string(name) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of a text file that are not empty, e.g. inputs to type.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace vl_base::testing

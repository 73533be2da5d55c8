#pragma once
// Scratch directories and whole-file reads and writes for tests. Every test
// program, and the fuzz corpus replay, removes "<area>-<pid>" under
// VELTO_TEST_TMP when it ends.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vl_base::testing {

// Where scratch goes: VELTO_TEST_TMP, which CTest sets to the build tree's
// test-tmp, else the temporary directory for a program run by hand.
inline std::filesystem::path scratch_root() {
  const char* base = std::getenv("VELTO_TEST_TMP");
  return base != nullptr && *base != '\0' ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
}

// A fresh, empty directory per call: <VELTO_TEST_TMP>/<area>-<pid>/<name>-<n>.
inline std::filesystem::path scratch_dir(std::string_view area, std::string_view name) {
  static std::atomic<int> counter{0};
  const std::filesystem::path dir = scratch_root() / (std::string(area) + "-" + std::to_string(::getpid())) /
                                    (std::string(name) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Where a program that also runs outside CTest, such as a fuzz target, puts
// a file it keeps for its whole run: in a scratch directory when
// VELTO_TEST_TMP is set, else "<tmp>/<stem>-<pid><extension>". The program
// removes the file itself.
inline std::filesystem::path process_file(std::string_view stem, std::string_view extension) {
  const char* base = std::getenv("VELTO_TEST_TMP");
  const std::string name = std::string(stem) + "-" + std::to_string(::getpid()) + std::string(extension);
  if (base == nullptr || *base == '\0') return std::filesystem::temp_directory_path() / name;
  return scratch_dir(stem, "fixture") / name;
}

// Removes every "<area>-<pid>" of this process under VELTO_TEST_TMP, as a
// test program does when its tests end; nothing when that is not set, since
// the temporary directory is shared with everyone. VELTO_KEEP_TEST_TMP=1
// keeps them for a look.
inline void remove_process_scratch() {
  const char* base = std::getenv("VELTO_TEST_TMP");
  const char* keep = std::getenv("VELTO_KEEP_TEST_TMP");
  if (base == nullptr || *base == '\0' || (keep != nullptr && std::string_view(keep) == "1")) return;
  const std::string suffix = "-" + std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() && name.ends_with(suffix)) std::filesystem::remove_all(entry.path(), ec);
  }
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

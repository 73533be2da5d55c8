#pragma once
// Scratch data roots and small deployed index files for the session
// runtime's tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/mobile_session.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/index_cache/vlx.hpp"

namespace runtime_fixture {

namespace fs = std::filesystem;

// A fresh, empty directory per call.
inline fs::path scratch_dir(const std::string& name) { return vl_base::testing::scratch_dir("runtime", name); }

using vl_base::testing::read_text;
using vl_base::testing::write_text;

// A deployed index whose header records `source` as its source digest.
inline void write_vlx(const fs::path& path, std::uint8_t source, const std::string& description = "测试表",
                      const std::vector<vl_index_cache::EntryRow>& rows = {{"a", "啊", 5}, {"ni", "你", 9}}) {
  vl_index_cache::Digest digest{};
  digest.fill(source);
  auto image = vl_index_cache::compile_entries("abcdefghijklmnopqrstuvwxyz", description, "", rows, digest,
                                               std::nullopt);
  write_text(path, image.value());
}

inline std::string hex_of(std::uint8_t byte) {
  static const char* digits = "0123456789abcdef";
  std::string one = {digits[byte >> 4], digits[byte & 15]};
  std::string out;
  for (int i = 0; i < 32; ++i) out += one;
  return out;
}

// The options of a session opened in `mode`, on `table` when given.
inline vl_mobile::runtime::SessionOptions options_for(vl_mobile::runtime::OpenMode mode,
                                                      std::optional<std::string> table = std::nullopt) {
  vl_mobile::runtime::SessionOptions options;
  options.mode = mode;
  options.table = std::move(table);
  return options;
}

// Sets a file's modification time (seconds and nanoseconds since the epoch).
inline void set_mtime(const fs::path& path, long seconds, long nanos = 0) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace runtime_fixture

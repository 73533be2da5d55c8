#pragma once
// Helpers shared by the .vlx tests: scratch directories and header patching.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "velto/index_cache/vlx.hpp"

namespace vlx_test {

inline std::filesystem::path scratch_dir(const std::string& name) {
  const char* base = std::getenv("VELTO_TEST_TMP");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
  auto dir = root / ("vlx-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
void patch_le(std::string& image, std::size_t at, T value) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) image[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

template <typename T>
T read_le(std::string_view image, std::size_t at) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v |= static_cast<std::make_unsigned_t<T>>(static_cast<std::uint8_t>(image[at + i])) << (8 * i);
  }
  return static_cast<T>(v);
}

// Recomputes the payload digest after a deliberate change, so that a full
// open gets past the digest check to the fault under test.
inline void reseal(std::string& image) {
  auto d = vl_index_cache::digest(std::string_view(image).substr(vl_index_cache::kHeaderSize));
  for (std::size_t i = 0; i < 32; ++i) image[132 + i] = static_cast<char>(d[i]);
}

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace vlx_test

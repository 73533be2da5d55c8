// Reads the description from an index file's header and string pool. Only
// the header and the description's bytes are read, each checked against the
// file's length.
#include "table_description.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace velto_type {
namespace {

// Searches a profile's table directories in a fixed order and returns the description from the
// first index that passes the checks. The header is read whole, its fields are decoded as
// little-endian numbers, and the offsets are compared before the seek. Any failure gives nullopt,
// which sends the search on to the next directory.
constexpr std::size_t kHeaderSize = 192;
constexpr std::uint64_t kMaxDescription = 4096;

template <typename T>
T load_le(const unsigned char* p) {
  T value = 0;
  // Assembling bytes works on any host byte order and at unaligned offsets such as 28: bytes 2C 01
  // give 0x2C + 0x100 = 300.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(p[i]) << (8 * i);
  return value;
}

std::optional<std::string> description_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::array<unsigned char, kHeaderSize> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  if (std::memcmp(header.data(), "VELTOVLX", 8) != 0 || load_le<std::uint16_t>(header.data() + 8) != 1) {
    return std::nullopt;
  }
  const auto pool_offset = load_le<std::uint64_t>(header.data() + 28);
  const auto pool_length = load_le<std::uint64_t>(header.data() + 36);
  const auto offset = load_le<std::uint32_t>(header.data() + 52);
  const auto length = load_le<std::uint32_t>(header.data() + 56);
  // The sum is taken in 64 bits because offset 0xFFFFFFFF plus length 2 would wrap to 1 in 32 bits
  // and pass.
  if (length > kMaxDescription || std::uint64_t{offset} + length > pool_length) return std::nullopt;
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
  // Subtracting avoids overflow in the check itself, and keeps the seek position below within the
  // signed range.
  if (pool_length > kMaxOffset || pool_offset > kMaxOffset - pool_length) return std::nullopt;
  std::string text(length, '\0');
  in.seekg(static_cast<std::streamoff>(pool_offset + offset));
  if (!in.read(text.data(), length)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> standard_index_description(const std::filesystem::path& profile_root) {
  for (const char* dir : {"", "pinyin", "aux"}) {
    const auto path = profile_root / "tables" / dir / "morla-full-pinyin.vlx";
    // An empty description still counts as found and ends the search.
    if (auto text = description_of(path)) return text;
  }
  return std::nullopt;
}

}  // namespace velto_type

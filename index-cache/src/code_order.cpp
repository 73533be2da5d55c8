/*
 * Ranks letters by their position in an alphabet string and compares codes through that rank
 * table, so order follows the alphabet, not byte values: with "ba", code "b" sorts before "a".
 */
#include <algorithm>

#include "velto/base/sha256.hpp"
#include "velto/base/utf8.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_index_cache {

Digest digest(std::span<const std::uint8_t> bytes) { return vl_base::sha256(bytes); }
Digest digest(std::string_view bytes) { return vl_base::sha256(bytes); }

Result<RankTable> alphabet_rank(std::string_view alphabet) {
  if (alphabet.empty()) return std::unexpected(Error{ErrorKind::EmptyAlphabet, {}});
  RankTable ranks;
  ranks.fill(kNotInAlphabet);
  std::size_t pos = 0;
  // Accepted letters are distinct ASCII, so ranks stop at 127 at most and cannot reach the
  // kNotInAlphabet marker.
  std::uint8_t next_rank = 0;
  while (pos < alphabet.size()) {
    const std::size_t start = pos;
    auto c = vl_base::next_scalar(alphabet, pos);
    if (!c) {
      // Malformed bytes are not single-byte letters either.
      return std::unexpected(Error{ErrorKind::NonAsciiAlphabet, std::string(alphabet.substr(start, 1))});
    }
    if (*c > 0x7F) {
      return std::unexpected(Error{ErrorKind::NonAsciiAlphabet, std::string(alphabet.substr(start, pos - start))});
    }
    auto& slot = ranks[static_cast<std::uint8_t>(*c)];
    if (slot != kNotInAlphabet) {
      return std::unexpected(Error{ErrorKind::DuplicateAlphabet, std::string(1, static_cast<char>(*c))});
    }
    slot = next_rank++;
  }
  return ranks;
}

std::strong_ordering compare_codes(std::string_view a, std::string_view b, const RankTable& ranks) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The cast keeps bytes from 0x80 up inside the table where char is signed.
    const auto ra = ranks[static_cast<std::uint8_t>(a[i])];
    const auto rb = ranks[static_cast<std::uint8_t>(b[i])];
    // Two different bytes outside the alphabet tie here, so an equal result proves identical codes
    // only when both use alphabet letters alone.
    if (ra != rb) return ra <=> rb;
  }
  return a.size() <=> b.size();
}

}  // namespace vl_index_cache

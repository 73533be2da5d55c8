// Compiling rows into a .vlx file image.
#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "velto/base/cursor.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/utf8.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_index_cache {
namespace {

// The first value that no longer fits a 32-bit field, hence the >= in the checks against it.
constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;

// Writes the low byte first by shifting, so the result does not depend on the host's byte order:
// 264 starts with the bytes 08 01. `out` must already reach past at + sizeof(T).
template <typename T>
void store_le(std::string& out, std::size_t at, T value) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The stable permutation of rows in code order; identity when already sorted.
template <typename Row>
std::vector<std::uint32_t> code_order(std::span<const Row> rows, const RankTable& ranks) {
  // Row indexes are 32-bit, so the caller must have refused 2^32 rows or more beforehand.
  std::vector<std::uint32_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0U);
  bool sorted = true;
  for (std::size_t i = 1; i < rows.size() && sorted; ++i) {
    // Equal neighbours count as sorted; one descending pair ends the scan.
    sorted = compare_codes(rows[i - 1].code, rows[i].code, ranks) != std::strong_ordering::greater;
  }
  if (sorted) return order;
  auto less = [&](std::uint32_t a, std::uint32_t b) {
    return compare_codes(rows[a].code, rows[b].code, ranks) == std::strong_ordering::less;
  };
  // Insertion sort for short inputs. `less` is strict, so a row stops behind an equal one and
  // keeps its input order: codes b, a, a go from 0 1 2 to 1 0 2 and then 1 2 0.
  if (rows.size() <= 20) {
    for (std::size_t i = 1; i < order.size(); ++i) {
      const auto v = order[i];
      std::size_t j = i;
      for (; j > 0 && less(v, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = v;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), less);
  }
  return order;
}

// Chosen at compile time by whether the row type has a class_byte member, which lets one compile()
// serve both row types.
template <typename Row>
std::uint8_t class_of(const Row& row) {
  if constexpr (requires { row.class_byte; }) {
    return row.class_byte;
  } else {
    return kCompiledClass;
  }
}

// Validates the input first, then builds the image in one string: a zeroed header and record area,
// with the pool appended behind it. Records are filled in as their pieces get offsets. The header
// comes last, because the pool length and the payload hash are known only then.
template <typename Row>
Result<std::string> compile(std::string_view alphabet, std::string_view description, std::string_view phrase_rule,
                            std::span<const Row> rows, const Digest& source_digest,
                            const std::optional<Digest>& model_digest) {
  auto ranks = alphabet_rank(alphabet);
  if (!ranks) return std::unexpected(ranks.error());
  // The reader refuses a pool with invalid UTF-8, so such a file is never
  // written. Codes are alphabet bytes, all ASCII.
  if (!vl_base::is_valid_utf8(description) || !vl_base::is_valid_utf8(phrase_rule)) {
    return std::unexpected(Error{ErrorKind::InvalidUtf8, {}});
  }
  for (const auto& row : rows) {
    for (char c : row.code) {
      if ((*ranks)[static_cast<std::uint8_t>(c)] == kNotInAlphabet) {
        return std::unexpected(Error{ErrorKind::InvalidCode, std::string(row.code)});
      }
    }
    if (!vl_base::is_valid_utf8(row.text)) return std::unexpected(Error{ErrorKind::InvalidUtf8, {}});
  }
  const std::uint64_t n = rows.size();
  // The header's count field is 32-bit, and code_order() needs this bound as well.
  if (n >= kU32Limit) return std::unexpected(Error{ErrorKind::TooLarge, {}});
  const auto order = code_order(rows, *ranks);

  const std::uint64_t pool_start = kHeaderSize + kRecordSize * n;
  std::string out;
  // The 16 bytes per row are an estimate for the pool; the string still grows if it is exceeded.
  out.reserve(pool_start + 16 * n);
  // Later steps count on these zeros: the last three bytes of each record, the unused header bytes
  // and a missing model digest are never written.
  out.resize(pool_start, '\0');

  // The lambda returns a Piece, so it reports overflow through this variable. The loop stops on
  // it, and the function returns it before the header is written.
  std::optional<Error> failure;
  auto append = [&](std::string_view piece) -> Piece {
    // Offsets count from the pool start; the reader adds pool_offset back.
    const std::uint64_t offset = out.size() - pool_start;
    if (offset >= kU32Limit || piece.size() >= kU32Limit) {
      failure = Error{ErrorKind::TooLarge, {}};
      return {};
    }
    out.append(piece);
    return Piece{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(piece.size())};
  };

  // With alphabet "ab", description "d" and an empty rule, the pieces are (0, 2), (2, 1) and (3,
  // 0), and row data starts at offset 3.
  const Piece alpha = append(alphabet);
  const Piece desc = append(description);
  const Piece rule = append(phrase_rule);
  std::optional<std::string_view> last_code;
  Piece last_code_piece;
  for (std::uint64_t k = 0; k < n && !failure; ++k) {
    const Row& row = rows[order[k]];
    // Sorting has put equal codes next to each other, so comparing with the previous one is enough
    // to store each distinct code once. last_code refers to the row, not to `out`, whose buffer
    // may move as it grows.
    if (!last_code || *last_code != row.code) {
      last_code_piece = append(row.code);
      last_code = row.code;
    }
    const Piece text = append(row.text);
    const std::size_t at = kHeaderSize + kRecordSize * k;
    store_le(out, at, last_code_piece.offset);
    store_le(out, at + 4, last_code_piece.length);
    store_le(out, at + 8, text.offset);
    store_le(out, at + 12, text.length);
    store_le(out, at + 16, row.weight);
    out[at + 20] = static_cast<char>(class_of(row));
  }
  if (failure) return std::unexpected(*failure);
  // Stricter than the check in append: header, records and pool together must stay below 2^32
  // bytes.
  if (out.size() >= kU32Limit) return std::unexpected(Error{ErrorKind::TooLarge, {}});

  std::memcpy(out.data(), "VELTOVLX", 8);
  // The explicit types fix the field widths, whatever types the constants are declared with.
  store_le<std::uint16_t>(out, 8, kVersion);
  store_le<std::uint16_t>(out, 10, kHeaderSize);
  store_le<std::uint32_t>(out, 12, static_cast<std::uint32_t>(n));
  store_le<std::uint16_t>(out, 16, kRecordSize);
  store_le<std::uint64_t>(out, 20, kHeaderSize);
  store_le<std::uint64_t>(out, 28, pool_start);
  store_le<std::uint64_t>(out, 36, out.size() - pool_start);
  store_le(out, 44, alpha.offset);
  store_le(out, 48, alpha.length);
  store_le(out, 52, desc.offset);
  store_le(out, 56, desc.length);
  store_le(out, 60, rule.offset);
  store_le(out, 64, rule.length);
  std::memcpy(out.data() + 68, source_digest.data(), 32);
  if (model_digest) std::memcpy(out.data() + 100, model_digest->data(), 32);
  // Must follow the last write to records and pool, or a full parse would report a payload
  // mismatch. Storing the result changes only the header, which is not hashed.
  const auto payload = digest(std::string_view(out).substr(kHeaderSize));
  std::memcpy(out.data() + 132, payload.data(), 32);
  return out;
}

}  // namespace

Result<std::string> compile_entries(std::string_view alphabet, std::string_view description,
                                    std::string_view phrase_rule, std::span<const EntryRow> rows,
                                    const Digest& source_digest, const std::optional<Digest>& model_digest) {
  return compile(alphabet, description, phrase_rule, rows, source_digest, model_digest);
}

Result<std::string> compile_classed_entries(std::string_view alphabet, std::string_view description,
                                            std::string_view phrase_rule, std::span<const ClassedRow> rows,
                                            const Digest& source_digest,
                                            const std::optional<Digest>& model_digest) {
  return compile(alphabet, description, phrase_rule, rows, source_digest, model_digest);
}

}  // namespace vl_index_cache

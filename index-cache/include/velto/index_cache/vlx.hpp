#pragma once
// The deployed index file (.vlx, version 1): the writer, the installer, the
// mapped reader and the code order shared by every lookup.
//
// Layout: a 192-byte header, N fixed 24-byte records in code order, then one
// string pool (alphabet, description, phrase rule, codes and texts). All
// integers little-endian; pool offsets are relative to the pool start.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velto/base/cursor.hpp"
#include "velto/base/io.hpp"

namespace vl_index_cache {

using Digest = std::array<std::uint8_t, 32>;
// Rank of each byte value in the alphabet; kNotInAlphabet for other bytes.
using RankTable = std::array<std::uint8_t, 256>;

inline constexpr std::uint8_t kNotInAlphabet = 0xFF;
inline constexpr std::size_t kHeaderSize = 192;
inline constexpr std::size_t kRecordSize = 24;
inline constexpr std::uint16_t kVersion = 1;
// The class byte that compile_entries gives every row.
inline constexpr std::uint8_t kCompiledClass = 100;

enum class ErrorKind : std::uint8_t {
  EmptyAlphabet,
  NonAsciiAlphabet,
  DuplicateAlphabet,
  InvalidCode,
  TooLarge,
  Truncated,
  BadMagic,
  UnsupportedVersion,
  InvalidLayout,
  InvalidUtf8,
  SourceMismatch,
  ModelMismatch,
  PayloadMismatch,
  Io,
  TargetExists,
};

// One error of this module. `detail` carries the payload of the variants
// that have one (the offending character or code, the version found as
// decimal text, or the operating system's error text).
struct Error {
  ErrorKind kind;
  std::string detail;

  std::string message() const;
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

Error io_error(const vl_base::IoError& error);

// SHA-256 of a byte range.
Digest digest(std::span<const std::uint8_t> bytes);
Digest digest(std::string_view bytes);

Result<RankTable> alphabet_rank(std::string_view alphabet);

// Byte by byte by rank over the shorter length; a prefix sorts first. Bytes
// outside the alphabet rank 255.
std::strong_ordering compare_codes(std::string_view a, std::string_view b, const RankTable& ranks) noexcept;

// One row given to the writer.
struct EntryRow {
  std::string_view code;
  std::string_view text;
  std::uint32_t weight = 0;
};

// A row with its own class byte, for data tools that mark rows by kind.
struct ClassedRow {
  std::string_view code;
  std::string_view text;
  std::uint32_t weight = 0;
  std::uint8_t class_byte = kCompiledClass;
};

// Compiles rows into a complete file image. Every record gets class 100.
// An empty phrase rule means none.
Result<std::string> compile_entries(std::string_view alphabet, std::string_view description,
                                    std::string_view phrase_rule, std::span<const EntryRow> rows,
                                    const Digest& source_digest, const std::optional<Digest>& model_digest);

// As compile_entries, keeping each row's class byte.
Result<std::string> compile_classed_entries(std::string_view alphabet, std::string_view description,
                                            std::string_view phrase_rule, std::span<const ClassedRow> rows,
                                            const Digest& source_digest,
                                            const std::optional<Digest>& model_digest);

// Installs a file image at `path`. Returns true when an identical file was
// already there, false when the bytes were newly installed. A different
// existing file is never replaced (TargetExists).
Result<bool> deploy_new(const std::filesystem::path& path, std::string_view bytes);

// A decoded record; texts are borrowed from the file bytes.
struct Record {
  std::string_view code;
  std::string_view text;
  std::uint32_t weight = 0;
  std::uint8_t class_byte = 0;
};

struct Piece {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// The fixed-size part of a record: enough to rank a row without touching
// the pool.
struct RecordKey {
  std::uint32_t code_length = 0;
  std::uint32_t weight = 0;
  std::uint8_t class_byte = 0;
};

// What validation establishes about a file.
struct ValidatedLayout {
  RankTable ranks{};
  std::uint32_t count = 0;
  std::uint64_t records_offset = kHeaderSize;
  std::uint64_t pool_offset = 0;
  std::uint64_t pool_length = 0;
  Piece alphabet;
  Piece description;
  Piece phrase_rule;
  // Every record was decoded and checked (a full open).
  bool records_verified = false;
};

// Decoding of records whose pieces were already checked (a full open, or a
// full scan after a layout-only open). No bounds are checked here.
namespace unchecked {

inline const std::uint8_t* record_at(const std::uint8_t* bytes, const ValidatedLayout& layout,
                                     std::uint32_t i) noexcept {
  return bytes + layout.records_offset + kRecordSize * std::uint64_t{i};
}

inline std::string_view pool_text(const std::uint8_t* bytes, const ValidatedLayout& layout,
                                  const std::uint8_t* pair) noexcept {
  return {reinterpret_cast<const char*>(bytes + layout.pool_offset + vl_base::load_le<std::uint32_t>(pair)),
          vl_base::load_le<std::uint32_t>(pair + 4)};
}

inline std::string_view code(const std::uint8_t* bytes, const ValidatedLayout& layout, std::uint32_t i) noexcept {
  return pool_text(bytes, layout, record_at(bytes, layout, i));
}

inline std::string_view text(const std::uint8_t* bytes, const ValidatedLayout& layout, std::uint32_t i) noexcept {
  return pool_text(bytes, layout, record_at(bytes, layout, i) + 8);
}

inline std::uint32_t weight(const std::uint8_t* bytes, const ValidatedLayout& layout, std::uint32_t i) noexcept {
  return vl_base::load_le<std::uint32_t>(record_at(bytes, layout, i) + 16);
}

inline Record entry(const std::uint8_t* bytes, const ValidatedLayout& layout, std::uint32_t i) noexcept {
  const std::uint8_t* r = record_at(bytes, layout, i);
  return Record{pool_text(bytes, layout, r), pool_text(bytes, layout, r + 8), vl_base::load_le<std::uint32_t>(r + 16),
                r[20]};
}

inline RecordKey key(const std::uint8_t* bytes, const ValidatedLayout& layout, std::uint32_t i) noexcept {
  const std::uint8_t* r = record_at(bytes, layout, i);
  return RecordKey{vl_base::load_le<std::uint32_t>(r + 4), vl_base::load_le<std::uint32_t>(r + 16), r[20]};
}

}  // namespace unchecked

struct Expectations {
  std::optional<Digest> source;
  std::optional<Digest> model;
  bool full = true;
};

// A borrowed, validated view of file bytes.
class IndexView {
 public:
  // Validates `bytes` (see MappedIndex::open / open_deployed).
  static Result<IndexView> parse(std::span<const std::uint8_t> bytes, const Expectations& expect);
  IndexView(std::span<const std::uint8_t> bytes, const ValidatedLayout& layout) noexcept
      : bytes_(bytes), layout_(layout) {}

  std::string_view alphabet() const noexcept { return piece_text(layout_.alphabet); }
  std::string_view description() const noexcept { return piece_text(layout_.description); }
  std::optional<std::string_view> phrase_rule() const noexcept;
  const RankTable& ranks() const noexcept { return layout_.ranks; }
  std::uint32_t count() const noexcept { return layout_.count; }
  const ValidatedLayout& layout() const noexcept { return layout_; }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

  Digest source_digest() const noexcept;
  std::optional<Digest> model_digest() const noexcept;
  Digest payload_digest() const noexcept;

  // No value for i >= N; an error when the record does not decode.
  Result<std::optional<Record>> entry(std::uint64_t i) const;

  // Decoding without rechecks, for records that a full open verified.
  Record entry_unchecked(std::uint32_t i) const noexcept { return unchecked::entry(bytes_.data(), layout_, i); }
  std::string_view code_unchecked(std::uint32_t i) const noexcept {
    return unchecked::code(bytes_.data(), layout_, i);
  }

 private:
  std::string_view piece_text(Piece p) const noexcept;
  std::span<const std::uint8_t> bytes_;
  ValidatedLayout layout_;
};

// A read-only mapping of a whole .vlx file and its validated layout.
class MappedIndex {
 public:
  // Full verification: digests (when expected), payload digest and every
  // record.
  static Result<MappedIndex> open(const std::filesystem::path& path, const std::optional<Digest>& source_digest,
                                  const std::optional<Digest>& model_digest);
  // Layout only: the records are trusted. `reading` as for
  // vl_base::MappedFile: Copied for a file in a directory an outside tool
  // may write into, which is then read whole at once.
  static Result<MappedIndex> open_deployed(const std::filesystem::path& path,
                                           vl_base::MappedFile::Reading reading = vl_base::MappedFile::Reading::AsNeeded);
  // The index of bytes held in memory (vl_base::MappedFile::copy_of),
  // checked as open_deployed checks a file's.
  static Result<MappedIndex> from_memory(vl_base::MappedFile bytes);
  // Decodes and checks every record, as a full open does but without the
  // payload digest, and marks them verified; the first bad record's error.
  // For a layout-only open of a file the system made itself (a cache),
  // so that damage is refused at once rather than by a later lookup.
  Result<void> verify_records();

  MappedIndex(MappedIndex&&) noexcept = default;
  MappedIndex& operator=(MappedIndex&&) noexcept = default;

  IndexView view() const noexcept { return IndexView(file_.bytes(), layout_); }
  std::string_view alphabet() const noexcept { return view().alphabet(); }
  std::string_view description() const noexcept { return view().description(); }
  std::optional<std::string_view> phrase_rule() const noexcept { return view().phrase_rule(); }
  std::uint32_t count() const noexcept { return layout_.count; }
  bool records_verified() const noexcept { return layout_.records_verified; }
  Result<std::optional<Record>> entry(std::uint64_t i) const { return view().entry(i); }

  // Decoding without rechecks (and without building a view), for records
  // that were all checked once: i < count() and every piece inside the pool.
  Record entry_unchecked(std::uint32_t i) const noexcept { return unchecked::entry(file_.bytes().data(), layout_, i); }
  std::string_view code_unchecked(std::uint32_t i) const noexcept {
    return unchecked::code(file_.bytes().data(), layout_, i);
  }
  std::string_view text_unchecked(std::uint32_t i) const noexcept {
    return unchecked::text(file_.bytes().data(), layout_, i);
  }
  std::uint32_t weight_unchecked(std::uint32_t i) const noexcept {
    return unchecked::weight(file_.bytes().data(), layout_, i);
  }
  RecordKey key_unchecked(std::uint32_t i) const noexcept { return unchecked::key(file_.bytes().data(), layout_, i); }

 private:
  MappedIndex(vl_base::MappedFile file, const ValidatedLayout& layout) : file_(std::move(file)), layout_(layout) {}
  static Result<MappedIndex> open_with(const std::filesystem::path& path, const Expectations& expect,
                                       vl_base::MappedFile::Reading reading);
  vl_base::MappedFile file_;
  ValidatedLayout layout_;
};

}  // namespace vl_index_cache

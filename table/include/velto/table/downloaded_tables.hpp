#pragma once
// What guards a downloaded table: the size and digest check of a file from
// the download catalog, the atomic write of downloaded files, and the
// validation of a split table.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velto/table/catalog.hpp"

namespace vl_table {

// The error of a download catalog's data; displayed inside
// "在线码表目录无效：{}".
struct RemoteCatalogError {
  std::string detail;
  std::string message() const;
  bool operator==(const RemoteCatalogError&) const = default;
};

// One downloadable file as the download catalog describes it.
struct RemoteAsset {
  std::string path;    // used in messages only
  std::string sha256;  // hexadecimal, either case
  std::uint64_t bytes = 0;

  std::expected<void, RemoteCatalogError> verify(std::string_view data) const;
};

// Replaces `target` atomically (vl_base::write_file_atomic); the target's
// last component must be a UTF-8 name. Callers hold the catalog lock: the
// temporaries a crashed write of the target left are removed first.
CatalogResult<void> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);

// A split table: 1 byte to 32 MiB of UTF-8; 1 to 300,000 rows of a word
// (1-32 characters), a tab and the split content; lines of at most 512
// characters; empty lines and "#" lines skipped.
CatalogResult<void> validate_split_table(std::string_view bytes);

inline constexpr std::uint64_t kMaxSplitTableBytes = 32u << 20;
inline constexpr std::size_t kMaxSplitTableRows = 300'000;

}  // namespace vl_table

#pragma once
// Writing a parsed table as a Varive .mb image into a template table's
// header, and the alphabet rule that the writer and the text importers share.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "velto/table/import_error.hpp"
#include "velto/table/mb.hpp"

namespace vl_table::import {

inline constexpr std::size_t kMaxAlphabetBytes = 30;

// 1-30 bytes, each a-z or one of , . / ; and none twice.
std::expected<void, ImportError> validate_alphabet(std::string_view alphabet);

// Writes `text` as UTF-16LE into header[start, end) after zero-filling the
// range. It fits only with at least one zero unit left over; otherwise
// HeaderFieldTooLong names `label`.
std::expected<void, ImportError> write_utf16_field(std::span<std::uint8_t> header, std::size_t start,
                                                   std::size_t end, std::string_view text, std::string_view label);

// The complete image of `table`: entries ordered by alphabet rank (a code
// before its extensions, equal codes in table order), the prefix index
// rebuilt, and of the template only the magic and the five bytes after it
// kept. Nothing is merged or deduplicated.
std::expected<std::string, ImportError> write_varive_mb(const mb::Table& table,
                                                         std::span<const std::uint8_t> template_bytes);
std::expected<std::string, ImportError> write_varive_mb(const mb::Table& table, std::string_view template_bytes);

}  // namespace vl_table::import

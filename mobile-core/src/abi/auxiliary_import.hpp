#pragma once
// The auxiliary-code importer as the table exports call it: it checks a
// user's table of (character, code) lines, normalises it and stores it under
// the pinyin tables directory with a name derived from its content.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vl_mobile::abi {

inline constexpr std::uint64_t kMaxAuxiliaryTableBytes = 4u << 20;

struct ImportedAuxiliaryTable {
  // Relative to the pinyin tables directory: "auxiliary/<sha256>.tsv".
  std::string relative_path;
  std::uint64_t characters = 0;
  std::uint64_t pairs = 0;
};

// The error is the importer's message.
std::expected<ImportedAuxiliaryTable, std::string> import_auxiliary_table(const std::filesystem::path& pinyin_tables,
                                                                          std::string_view bytes);

}  // namespace vl_mobile::abi

#pragma once
// Auxiliary-code tables of a pinyin profile: importing a user's table into
// the managed tables directory, and choosing the table a session uses.
// Errors are the texts users see.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "velto/config/records.hpp"
#include "velto/pinyin_learning/auxiliary_table.hpp"

namespace vl_pinyin_learning::auxiliary {

struct ImportResult {
  // Relative to the tables directory: "auxiliary/<sha256 of the stored text>.tsv".
  std::string relative_path;
  std::uint64_t characters = 0;
  std::uint64_t pairs = 0;
  bool operator==(const ImportResult&) const = default;
};

// Checks and normalises the bytes and stores them under
// `tables/auxiliary/`, named by the normalised text's fingerprint. The same
// content imported again succeeds without writing; a different file under
// that name is left alone and refused.
std::expected<ImportResult, std::string> import_table(const std::filesystem::path& tables, std::string_view bytes);

// The table a pinyin session uses: null when auxiliary codes are off (or the
// scheme takes none), a built-in table, or the custom file named by
// `custom_file` inside `tables`. Custom tables are parsed once while their
// file keeps its size and modification time (the two latest are kept).
std::expected<std::shared_ptr<const AuxiliaryTable>, std::string> load_for_session(
    const vl_config::PinyinAuxiliaryConfig& settings, bool scheme_takes_auxiliary,
    const std::filesystem::path& tables);

}  // namespace vl_pinyin_learning::auxiliary

#pragma once
// The description recorded in a profile's standard pinyin index, shown by
// velto-type so that a measurement names the data it was taken on.
#include <filesystem>
#include <optional>
#include <string>

namespace velto_type {

// The description of the standard pinyin index under `profile_root`
// (tables/, tables/pinyin/ or tables/aux/), or nothing when no readable index
// is there.
std::optional<std::string> standard_index_description(const std::filesystem::path& profile_root);

}  // namespace velto_type

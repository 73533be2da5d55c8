#pragma once
// The "aux-v1" sidecar of a deployed index, as this data tool produces it
// beside the files it deploys: the derived tables of the full Index over the
// file, so that sessions need not compute them. The library only reads
// sidecars (Index::from_mapped_with_auxiliary_cache).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "velto/engine/index/index.hpp"

namespace vl_vlx_tool {

// The whole sidecar file for `index`, built over the deployed file `file`.
// Map pairs are written in key order, so a rebuild is byte-identical.
std::expected<std::vector<std::uint8_t>, std::string> encode_sidecar(const vl_engine::index::Index& index,
                                                                     const vl_index_cache::IndexView& file);

// The sidecar path of a deployed index: its extension replaced by "aux-v1".
std::filesystem::path sidecar_path(const std::filesystem::path& vlx);

// Maps `vlx`, builds its full index and replaces the sidecar beside it.
std::expected<std::filesystem::path, std::string> write_sidecar(const std::filesystem::path& vlx);

}  // namespace vl_vlx_tool

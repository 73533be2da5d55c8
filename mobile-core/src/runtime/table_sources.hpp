#pragma once
// The table forms a session reads besides deployed index files: Duze Z
// containers and source tables such as Varive ".mb" files. Their readers
// belong to the table-formats module; these two calls are the only places
// the index loader reaches them.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "velto/engine/index/index.hpp"

namespace vl_mobile::runtime {

inline constexpr std::string_view kLingZMagic = "VLLINGZ2";

struct ContainerIndex {
  vl_engine::index::Index index;
  // The container's compatibility text, which names its user data.
  std::string fingerprint;
};

// A whole Duze Z container: its index over the container's rows. The error
// is the reader's message.
std::expected<ContainerIndex, std::string> index_from_ling_z(std::span<const std::uint8_t> bytes);

// A whole source table: parsed and built as an owned index. The error is
// the parser's message.
std::expected<vl_engine::index::Index, std::string> index_from_source_table(std::span<const std::uint8_t> bytes);

}  // namespace vl_mobile::runtime

#pragma once
// Debian's rime-data-wubi Wubi 86 table as an owned Index, read once per
// test program with the Rime reader of the data tools. Tests that use it
// skip when the package is not installed.
#include <memory>
#include <string>

#include "rime_dict.hpp"
#include "velto/engine/index/index.hpp"

namespace rime_shape_table {

inline constexpr const char* kWubi86Path = "/usr/share/rime-data/wubi86.dict.yaml";

inline std::shared_ptr<const vl_engine::index::Index> wubi86() {
  static const std::shared_ptr<const vl_engine::index::Index> table = [] {
    std::shared_ptr<const vl_engine::index::Index> out;
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    auto dict = vl_vlx_tool::read_rime_dict(kWubi86Path, alphabet);
    if (!dict) return out;
    vl_table::mb::Table owned;
    owned.alphabet = alphabet;
    owned.description = "Wubi 86 (rime-data-wubi)";
    std::vector<std::uint32_t> weights;
    owned.entries.reserve(dict->rows.size());
    weights.reserve(dict->rows.size());
    for (auto& row : dict->rows) {
      owned.entries.push_back({std::move(row.code), std::move(row.text), 0});
      weights.push_back(row.weight);
    }
    out = std::make_shared<const vl_engine::index::Index>(
        vl_engine::index::Index::build_owned_inner(owned, std::move(weights), /*skip_prefix_hints=*/true));
    return out;
  }();
  return table;
}

}  // namespace rime_shape_table

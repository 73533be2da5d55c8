#pragma once
// Advanced-model releases for tests: a grammar pack and a reranker bundle
// built by the test writers, the release describing them, and a catalog
// text listing releases.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/advanced_model.hpp"

namespace vl_engine::test_support {

struct ModelFiles {
  std::vector<std::uint8_t> pack;
  std::vector<std::uint8_t> bundle;
};

// The pack of the grammar text (with the pack id `pack_id`) and a bundle
// favouring `favoured`.
ModelFiles model_files(std::string_view grammar_text, std::string_view pack_id, char32_t favoured);

// A release whose assets match the files (digests in lower case).
advanced_model::AdvancedModelRelease release_for(std::string_view id, std::string_view display_name,
                                                 std::string_view version, const ModelFiles& files);

// A whole catalog (schema 1) listing the releases, written with inline
// tables and basic strings.
std::string catalog_toml(std::span<const advanced_model::AdvancedModelRelease> releases);

}  // namespace vl_engine::test_support

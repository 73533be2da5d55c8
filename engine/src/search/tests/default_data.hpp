#pragma once
// The default pinyin table and grammar of this build, loaded once per test
// program.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "velto/base/io.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"

namespace default_data {

inline const vl_engine::index::Index& pinyin_index() {
  static const vl_engine::index::Index index = [] {
    auto file = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
    return vl_engine::index::Index::from_mapped(std::move(file.value())).value();
  }();
  return index;
}

// Absent when this tree could not build the grammar.
inline const vl_engine::grammar::Grammar* grammar() {
  static const std::optional<vl_engine::grammar::Grammar> grammar =
      []() -> std::optional<vl_engine::grammar::Grammar> {
    if (!std::filesystem::exists(VELTO_DEFAULT_GRAMMAR)) return std::nullopt;
    auto text = vl_base::read_file(VELTO_DEFAULT_GRAMMAR, std::uint64_t{1} << 30);
    if (!text) return std::nullopt;
    auto parsed = vl_engine::grammar::Grammar::parse(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }();
  return grammar ? &*grammar : nullptr;
}

// The grammar, or the empty one (said once on standard error) when it is
// absent: for benchmarks, which score either way.
inline const vl_engine::grammar::Grammar& grammar_or_empty() {
  static const vl_engine::grammar::Grammar empty;
  if (const auto* loaded = grammar()) return *loaded;
  static const bool said = (std::fprintf(stderr, "no default grammar; scoring with the empty one\n"), true);
  (void)said;
  return empty;
}

}  // namespace default_data

#pragma once
// Real data for the shape tests: rime-data-wubi's Wubi 86 table, the default
// pinyin index, and the shape sentence index derived from both (once per
// test program, deployed to a scratch file and mapped).
#include <memory>

#include "../../composition/tests/rime_shape_table.hpp"
#include "../../index/tests/index_fixture.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace shape_real_data {

using IndexPtr = std::shared_ptr<const vl_engine::index::Index>;

inline IndexPtr wubi86() { return rime_shape_table::wubi86(); }

inline IndexPtr default_pinyin() {
  static const IndexPtr index = [] {
    auto mapped = vl_index_cache::MappedIndex::open_deployed(VELTO_DEFAULT_PINYIN_VLX);
    return std::make_shared<const vl_engine::index::Index>(
        vl_engine::index::Index::from_mapped_exact_queries(std::move(mapped.value())));
  }();
  return index;
}

// The derived file's bytes; empty without rime-data-wubi.
inline const std::string& sentence_image() {
  static const std::string bytes = [] {
    const auto table = wubi86();
    if (!table) return std::string();
    return vl_engine::shape_sentence::derive_shape_sentence_vlx(*table, *default_pinyin(), 2,
                                                                 vl_index_cache::digest(std::string_view("wubi86")))
        .value()
        .bytes;
  }();
  return bytes;
}

// The derived index as a session maps it; null without rime-data-wubi.
inline IndexPtr sentence_index() {
  static const IndexPtr index = []() -> IndexPtr {
    if (sentence_image().empty()) return nullptr;
    const auto path = index_fixture::scratch_file("wubi86-sentence");
    (void)vl_index_cache::deploy_new(path, sentence_image()).value();
    auto mapped = vl_index_cache::MappedIndex::open_deployed(path);
    return std::make_shared<const vl_engine::index::Index>(
        vl_engine::index::Index::from_mapped_exact_queries(std::move(mapped.value())));
  }();
  return index;
}

// The mixed lexicon over the derived index, built once; null without
// rime-data-wubi.
inline std::shared_ptr<const vl_engine::shape_mixed::ShapeMixedLexicon> mixed_lexicon() {
  static const auto lexicon = []() -> std::shared_ptr<const vl_engine::shape_mixed::ShapeMixedLexicon> {
    const auto sentence = sentence_index();
    if (!sentence) return nullptr;
    return std::make_shared<const vl_engine::shape_mixed::ShapeMixedLexicon>(
        vl_engine::shape_mixed::ShapeMixedLexicon::build(sentence, *wubi86()));
  }();
  return lexicon;
}

}  // namespace shape_real_data

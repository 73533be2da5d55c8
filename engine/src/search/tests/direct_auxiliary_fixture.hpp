#pragma once
// Small full-pinyin tables, layouts and auxiliary tables for the direct
// auxiliary decoder's tests, and one object that lends them to a decode.
#include <memory>
#include <string>
#include <vector>

#include "../../index/tests/index_fixture.hpp"
#include "velto/engine/search/auxiliary_code_table.hpp"
#include "velto/engine/search/direct_auxiliary.hpp"
#include "velto/engine/search/query_code_adapter.hpp"
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

namespace direct_fixture {

namespace da = vl_engine::direct_auxiliary;
using vl_engine::query::QueryCodeAdapter;

inline constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyz";

// An owned full-pinyin index of the rows.
inline std::shared_ptr<const vl_engine::index::Index> pinyin(const std::vector<index_fixture::Row>& rows) {
  return std::make_shared<const vl_engine::index::Index>(index_fixture::owned(kLetters, rows, "Morla全拼"));
}

// The adapter of a built-in layout, by its table name.
inline std::shared_ptr<const QueryCodeAdapter> layout(std::string_view table_name) {
  return std::make_shared<const QueryCodeAdapter>(std::make_shared<const vl_pinyin_learning::PinyinLearningMapper>(
      vl_pinyin_learning::PinyinLearningMapper::for_scheme(table_name)));
}

// A toned layout of exactly these (code, syllable, tone mask) entries.
inline std::shared_ptr<const QueryCodeAdapter> toned_layout(
    const std::vector<vl_pinyin_learning::TonedKeymap::Entry>& entries) {
  auto expansion = std::make_shared<vl_pinyin_learning::TonedExpansion>();
  expansion->keymap = vl_pinyin_learning::TonedKeymap::from_entries(entries);
  auto decoder = vl_pinyin_learning::DoublePinyinDecoder::toned(
      "custom", vl_pinyin_learning::TonedSource::custom(std::move(expansion)));
  return std::make_shared<const QueryCodeAdapter>(std::make_shared<const vl_pinyin_learning::PinyinLearningMapper>(
      vl_pinyin_learning::PinyinLearningMapper::for_decoder(std::move(decoder))));
}

inline vl_pinyin_learning::TonedKeymap::Entry key(const char code[3], const char* syllable, da::ToneMask tones) {
  return {{code[0], code[1]}, syllable, tones};
}

// An auxiliary table parsed from its text ("character<TAB>code" lines).
inline std::shared_ptr<const vl_engine::query::AuxiliaryCodeTable> auxiliary(std::string_view text) {
  auto table = vl_pinyin_learning::AuxiliaryTable::parse(text);
  if (!table) throw std::runtime_error(table.error().display());
  return vl_engine::query::auxiliary_code_table(
      std::make_shared<const vl_pinyin_learning::AuxiliaryTable>(std::move(*table)));
}

// Everything a decode borrows, owned in one place.
struct Decoder {
  std::shared_ptr<const vl_engine::index::Index> index;
  std::shared_ptr<const QueryCodeAdapter> adapter;
  std::shared_ptr<const vl_engine::query::AuxiliaryMatcher> table;
  std::vector<vl_user_data::CandidateKey> entries;
  std::vector<std::uint32_t> order;
  const vl_engine::grammar::Grammar* grammar = nullptr;
  vl_engine::grammar::Grammar empty_grammar;
  da::SoundsCache sounds;
  da::CodeRowsCache code_rows;
  da::DirectWorkspace workspace;

  void set_entries(std::vector<vl_user_data::CandidateKey> list) {
    entries = std::move(list);
    order = da::personal_order(entries);
  }
  da::DecodeContext context(bool all_characters = false) {
    return da::DecodeContext{*index, *adapter, table, da::PersonalLexicon(entries, order),
                             grammar ? *grammar : empty_grammar, all_characters, sounds};
  }
  // The incremental decode reads the index through the code rows cache, as
  // a session's does.
  std::vector<da::DirectPath> decode(std::string_view input, bool all_characters = false) {
    da::DecodeContext cached = context(all_characters);
    cached.code_rows = &code_rows;
    return da::decode(input, cached, workspace);
  }
  std::vector<da::DirectPath> uncached(std::string_view input, bool all_characters = false) {
    return da::decode_uncached(input, context(all_characters));
  }
};

inline std::vector<std::string> texts(const std::vector<da::DirectPath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.text);
  return out;
}

}  // namespace direct_fixture

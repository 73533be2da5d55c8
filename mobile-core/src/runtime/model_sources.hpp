#pragma once
// The model readers the loaders call: the reranker bundle decoder, the
// mapped grammar and the installed advanced model. They belong to the
// language-model module; these calls are the only places the loaders reach
// them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "velto/config/enums.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/neural_reranker.hpp"

namespace vl_mobile::runtime {

using SharedGrammar = std::shared_ptr<const vl_engine::grammar::Grammar>;
using SharedReranker = std::shared_ptr<const vl_engine::neural_reranker::NeuralReranker>;

// A whole ".vlnr" bundle. The error is the decoder's display text.
std::expected<SharedReranker, std::string> decode_neural_reranker(std::span<const std::uint8_t> bytes);

// The installed advanced model of a data root, when the sentence-model
// setting selects it and its files are present.
struct AdvancedModelFiles {
  std::string id;
  std::string display_name;
  std::string version;
  std::filesystem::path grammar;
  std::filesystem::path shape_reranker;
};
std::optional<AdvancedModelFiles> selected_advanced_model(const std::filesystem::path& data_root,
                                                          vl_config::SentenceModel setting);

// A mapped grammar file and its entry count (for the model line). The error
// is the reader's display text.
struct MappedGrammar {
  vl_engine::grammar::Grammar grammar;
  std::uint64_t entry_count = 0;
};
std::expected<MappedGrammar, std::string> open_mapped_grammar(const std::filesystem::path& path);

}  // namespace vl_mobile::runtime

// The language-model readers behind the loaders: the reranker bundle
// reader, the mapped grammar and the installed advanced model.
#include "runtime/model_sources.hpp"

#include "velto/engine/advanced_model.hpp"

namespace vl_mobile::runtime {

// Only the message text is moved out of the engine's error, so callers can log it without knowing
// the engine's error type.
std::expected<SharedReranker, std::string> decode_neural_reranker(std::span<const std::uint8_t> bytes) {
  auto model = vl_engine::neural_reranker::NeuralReranker::from_bytes(bytes);
  if (!model) return std::unexpected(std::move(model.error().message));
  return std::move(*model);
}

std::optional<AdvancedModelFiles> selected_advanced_model(const std::filesystem::path& data_root,
                                                          vl_config::SentenceModel setting) {
  // The setting shrinks to one bool here: just `advanced` passes true, and any other value passes
  // false.
  auto model = vl_engine::advanced_model::selected(data_root, setting == vl_config::SentenceModel::advanced);
  if (!model) return std::nullopt;
  // The fields are filled by position, and neighbours share a type, so a swapped pair of strings
  // or paths would still compile. Keep this order in step with the struct.
  return AdvancedModelFiles{std::move(model->id), std::move(model->display_name), std::move(model->version),
                            std::move(model->grammar_path), std::move(model->shape_rerank_path)};
}

std::expected<MappedGrammar, std::string> open_mapped_grammar(const std::filesystem::path& path) {
  auto grammar = vl_engine::grammar::Grammar::open_mapped(path);
  if (!grammar) return std::unexpected(std::move(grammar.error().message));
  // The count is taken before the grammar is moved into the result, since afterwards this object
  // would be moved-from.
  const std::uint64_t entries = grammar->entry_count();
  return MappedGrammar{std::move(*grammar), entries};
}

}  // namespace vl_mobile::runtime

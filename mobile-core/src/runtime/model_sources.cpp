// The language-model readers behind the loaders: the reranker bundle
// reader and the mapped grammar. Advanced-model selection comes with the
// advanced-model module; until then no advanced model counts as installed,
// so sessions use the default grammar.
#include "runtime/model_sources.hpp"

namespace vl_mobile::runtime {

std::expected<SharedReranker, std::string> decode_neural_reranker(std::span<const std::uint8_t> bytes) {
  auto model = vl_engine::neural_reranker::NeuralReranker::from_bytes(bytes);
  if (!model) return std::unexpected(std::move(model.error().message));
  return std::move(*model);
}

std::optional<AdvancedModelFiles> selected_advanced_model(const std::filesystem::path&, vl_config::SentenceModel) {
  return std::nullopt;
}

std::expected<MappedGrammar, std::string> open_mapped_grammar(const std::filesystem::path& path) {
  auto grammar = vl_engine::grammar::Grammar::open_mapped(path);
  if (!grammar) return std::unexpected(std::move(grammar.error().message));
  const std::uint64_t entries = grammar->entry_count();
  return MappedGrammar{std::move(*grammar), entries};
}

}  // namespace vl_mobile::runtime

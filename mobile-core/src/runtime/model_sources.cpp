// The reranker bundle reader, the mapped grammar and advanced-model
// selection come with the language-model module. Until then a bundle is
// refused as unreadable (the loader prints its parse-failure line and the
// session runs without a reranker), a mapped grammar cannot be opened, and
// no advanced model counts as installed, so sessions use the default
// grammar.
#include "runtime/model_sources.hpp"

namespace vl_mobile::runtime {

std::expected<SharedReranker, std::string> decode_neural_reranker(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("这个版本还不能读取候选重排器"));
}

std::optional<AdvancedModelFiles> selected_advanced_model(const std::filesystem::path&, vl_config::SentenceModel) {
  return std::nullopt;
}

std::expected<MappedGrammar, std::string> open_mapped_grammar(const std::filesystem::path&) {
  return std::unexpected(std::string("这个版本还不能打开映射语法文件"));
}

}  // namespace vl_mobile::runtime

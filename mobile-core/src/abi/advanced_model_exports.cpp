// Exports for the downloadable advanced sentence model: a catalog turned
// into a download plan, the downloaded files installed under a pinyin
// profile root, the installed model removed and reported. The model work is
// the language-model module's (advanced_model.hpp); these check the
// arguments and map its errors to statuses. No session, no registry.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "abi/frame.hpp"
#include "velto/base/text_format.hpp"
#include "velto/engine/advanced_model.hpp"

namespace vl_mobile::abi {

namespace advanced_model = vl_engine::advanced_model;

namespace {

// The catalog text, parsed and checked; it always holds a first release.
std::expected<advanced_model::AdvancedModelCatalog, std::int32_t> catalog_argument(const char* text,
                                                                                  std::uint64_t length) {
  if (text == nullptr && length != 0) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, "模型目录为空"));
  auto utf8 = utf8_from_raw(text, length);
  if (!utf8) return std::unexpected(refuse(utf8.error(), "模型目录不是 UTF-8 文本"));
  auto catalog = advanced_model::AdvancedModelCatalog::from_toml(*utf8);
  if (!catalog) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, catalog.error().message));
  return std::move(*catalog);
}

// The pinyin profile root, used as given (blanks included). A NUL would cut
// the path short at the system call and send the install, or the prune of
// a remove, into another directory.
std::expected<std::filesystem::path, std::int32_t> root_argument(const char* root, std::uint64_t length) {
  constexpr std::string_view kNotText = "拼音数据根不是合法 UTF-8";
  auto text = utf8_from_raw(root, length);
  if (!text) return std::unexpected(refuse(text.error(), kNotText));
  if (text->empty()) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, "拼音数据根不能为空"));
  if (text->find('\0') != std::string_view::npos) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, kNotText));
  return std::filesystem::path(std::string(*text));
}

std::expected<std::span<const std::uint8_t>, std::int32_t> file_argument(const std::uint8_t* data,
                                                                         std::uint64_t length) {
  if (data == nullptr && length != 0) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, "高级模型文件为空"));
  if (length == 0) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(data, static_cast<std::size_t>(length));
}

// id, display name and version joined by TAB.
std::string model_text(std::string_view id, std::string_view display_name, std::string_view version) {
  return vl_base::fill("{}\t{}\t{}", id, display_name, version);
}

}  // namespace

}  // namespace vl_mobile::abi

using namespace vl_mobile::abi;

extern "C" {

VELTO_MOBILE_API int32_t velto_mobile_advanced_model_plan(const char* catalog, uint64_t catalog_len, uint8_t* buffer,
                                                          uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto read = catalog_argument(catalog, catalog_len);
    if (!read) return read.error();
    const auto& release = read->models.front();
    const std::string plan = vl_base::fill("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", release.id, release.display_name,
                                           release.version, release.grammar.url(), release.grammar.bytes,
                                           release.shape_rerank.url(), release.shape_rerank.bytes, release.terms);
    return emit_text(out, plan);
  });
}

VELTO_MOBILE_API int32_t velto_mobile_advanced_model_install(const char* pinyin_root, uint64_t pinyin_root_len,
                                                             const char* catalog, uint64_t catalog_len,
                                                             const uint8_t* grammar, uint64_t grammar_len,
                                                             const uint8_t* shape_rerank, uint64_t shape_rerank_len,
                                                             uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto root = root_argument(pinyin_root, pinyin_root_len);
    if (!root) return root.error();
    auto read = catalog_argument(catalog, catalog_len);
    if (!read) return read.error();
    // The reranker's bytes are checked before the grammar's.
    auto bundle = file_argument(shape_rerank, shape_rerank_len);
    if (!bundle) return bundle.error();
    auto pack = file_argument(grammar, grammar_len);
    if (!pack) return pack.error();
    auto model = advanced_model::install(*root, read->models.front(), *pack, *bundle);
    if (!model) return refuse(VELTO_MOBILE_OPERATION_FAILED, model.error().message);
    // Installed even when the text does not fit: installing again rewrites
    // only current.toml and answers the same.
    return emit_text(out, model_text(model->id, model->display_name, model->version));
  });
}

VELTO_MOBILE_API int32_t velto_mobile_advanced_model_remove(const char* pinyin_root, uint64_t pinyin_root_len) {
  return guard([&]() -> std::int32_t {
    auto root = root_argument(pinyin_root, pinyin_root_len);
    if (!root) return root.error();
    auto removed = advanced_model::remove(*root);
    if (!removed) return refuse(VELTO_MOBILE_OPERATION_FAILED, removed.error().message);
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

VELTO_MOBILE_API int32_t velto_mobile_advanced_model_status(const char* pinyin_root, uint64_t pinyin_root_len,
                                                            uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto root = root_argument(pinyin_root, pinyin_root_len);
    if (!root) return root.error();
    // Every reason for no model (none, an unreadable record, a missing
    // file) answers the empty text.
    auto model = advanced_model::installed(*root);
    return emit_text(out, model ? model_text(model->id, model->display_name, model->version) : std::string());
  });
}

}  // extern "C"

/*
 * Takes a TOML file through reading, a UTF-8 check and a lenient parse, returning at the first
 * stage that fails.
 */
#include "runtime/session_config.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "velto/base/diagnostics.hpp"
#include "velto/base/io.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/base/utf8_messages.hpp"
#include "velto/config/config_loading.hpp"
#include "velto/config/toml_document.hpp"

namespace vl_mobile::runtime {

std::expected<vl_config::Config, RuntimeError> load_config(const std::filesystem::path& path) {
  auto text = vl_base::read_file(path, vl_config::kMaxTomlTextBytes);
  if (!text) {
    // Both tests matter: a refused permission or a read that fails after opening must not pass for
    // an absent file and quietly yield defaults. ENOENT also covers a missing parent directory.
    if (text.error().op == vl_base::IoOp::Open && text.error().error_number == ENOENT) {
      return vl_config::Config::defaults();
    }
    return std::unexpected(RuntimeError::config_read(path, text.error().reason()));
  }
  if (!vl_base::is_valid_utf8(*text)) {
    return std::unexpected(RuntimeError::config_read(path, vl_base::kNotUtf8Text));
  }
  auto loaded = vl_config::Config::from_toml_lenient(*text);
  if (!loaded) return std::unexpected(RuntimeError::invalid_config(loaded.error().message()));
  if (!loaded->skipped.empty()) {
    std::vector<std::string> names;
    names.reserve(loaded->skipped.size());
    for (const auto& skipped : loaded->skipped) names.push_back(skipped.dotted());
    vl_base::diagnosticf("配置里有本版本不认识的项，已跳过：{}", vl_base::join(names, "、"));
  }
  // The config is a member inside the expected's value, so a plain return would copy it.
  return std::move(loaded->config);
}

}  // namespace vl_mobile::runtime

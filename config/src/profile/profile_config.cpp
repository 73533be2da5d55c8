// A profile's velto.toml on disk: the lenient read, single-setting lookups
// and the locked read-modify-write of one setting.
#include "velto/config/profile_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <vector>

#include "velto/base/diagnostics.hpp"
#include "velto/base/file_lock.hpp"
#include "velto/base/io.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/base/utf8_messages.hpp"
#include "velto/config/advanced.hpp"
#include "velto/config/config_loading.hpp"
#include "velto/config/read_rules.hpp"
#include "velto/config/toml_document.hpp"
#include "velto/config/toml_tree.hpp"

namespace vl_config {
namespace {

using vl_base::fill;

std::unexpected<ConfigError> refused(std::string text) { return std::unexpected(ConfigError::refused(std::move(text))); }
std::unexpected<ConfigError> failed(std::string text) { return std::unexpected(ConfigError::failed(std::move(text))); }

std::string_view type_name(const TomlNode& node) noexcept {
  switch (node.value.index()) {
    case 0: return "table";
    case 1: return "array";
    case 2: return "string";
    case 3: return "integer";
    case 4: return "float";
    case 5: return "boolean";
    default: return "datetime";
  }
}

// The value text converted to the kind of the default value.
std::optional<TomlNode> convert_value(const TomlNode& like, std::string_view value) {
  const std::string_view trimmed = vl_base::trim_white_space(value);
  if (like.string() != nullptr) return TomlNode(std::string(value));
  if (like.integer() != nullptr) {
    std::string_view body = trimmed;
    if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
    if (body.empty() || body.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars takes a "-" but no "+".
    const std::string_view digits = trimmed.starts_with('-') ? trimmed : body;
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return TomlNode(number);
  }
  if (like.floating() != nullptr) {
    const std::string_view digits = trimmed.starts_with('+') ? trimmed.substr(1) : trimmed;
    if (digits.empty() || digits.starts_with('-') != trimmed.starts_with('-')) return std::nullopt;
    double number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(number)) return std::nullopt;
    return TomlNode(number);
  }
  if (like.boolean() != nullptr) {
    if (trimmed == "1" || trimmed == "true" || trimmed == "True") return TomlNode(true);
    if (trimmed == "0" || trimmed == "false" || trimmed == "False") return TomlNode(false);
  }
  return std::nullopt;
}

// The new text of velto.toml: the current text (none when the file does not
// exist) with `key` set to `value`, if the result is acceptable.
std::expected<std::string, ConfigError> updated_text(const std::optional<std::string>& current, std::string_view key,
                                                     TomlNode value) {
  TomlTable root;
  if (current) {
    auto parsed = parse_toml(*current);
    if (!parsed) {
      const auto& e = parsed.error();
      return failed(fill("现有配置不是合法 TOML：{} at line {} column {}", e.message, e.line, e.column));
    }
    root = std::move(*parsed);
  }
  if (!set_dotted(root, key, std::move(value))) return refused(fill("{} 的上级不是表，写不进去", key));
  std::string text = write_toml(root);

  auto strict = Config::from_toml(text);
  if (strict) return text;
  auto lenient = Config::from_toml_lenient(text);
  if (!lenient) {
    // Past the settings this version does not know, the lenient load meets
    // the real fault (a validation rule, a wrong type): name that one rather
    // than an unknown section elsewhere in the file.
    return refused(fill("配置校验不通过：{}", lenient.error().message()));
  }
  for (const auto& skipped : lenient->skipped) {
    if (skipped.dotted() == key) return refused(fill("配置校验不通过：{}", strict.error().message()));
  }
  return text;
}

std::expected<std::optional<std::string>, std::string> read_if_present(const std::filesystem::path& file) {
  auto text = vl_base::read_file(file, kMaxTomlTextBytes);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().op == vl_base::IoOp::Open && text.error().error_number == ENOENT) return std::nullopt;
  return std::unexpected(text.error().message());
}

// The file a rename must replace: a velto.toml that is a symbolic link (kept
// with the user's other dotfiles, say) is updated where it points, so the
// link survives. A dangling link is replaced itself.
std::filesystem::path replaced_file(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, error))) return file;
  std::filesystem::path target = std::filesystem::canonical(file, error);
  return error ? file : target;
}

// A rename replaces a file whatever its mode bits say: one the user has
// write-protected is refused as writing it in place would be.
std::expected<void, ConfigError> check_writable(const std::filesystem::path& target) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
  return failed(fill("写配置失败：{}", vl_base::IoError{vl_base::IoOp::Open, target, errno}.message()));
}

std::expected<std::string, ConfigError> single_value_text(const TomlTable& tree, std::string_view key,
                                                          std::string_view not_single) {
  const TomlNode* node = find_dotted(tree, key);
  if (node == nullptr) return refused(fill("没有这个配置项：{}", key));
  auto text = scalar_to_string(*node);
  if (!text) return refused(fill(not_single, key));
  return std::move(*text);
}

}  // namespace

std::expected<Config, ConfigError> read_profile_config(const std::filesystem::path& file) {
  auto text = read_if_present(file);
  if (!text) return failed(fill("读取配置失败 {}：{}", file.string(), text.error()));
  if (!*text) return Config::defaults();
  if (!vl_base::is_valid_utf8(**text)) {
    return failed(fill("读取配置失败 {}：{}", file.string(), vl_base::kNotUtf8Text));
  }
  auto loaded = Config::from_toml_lenient(**text);
  if (!loaded) return failed(fill("配置无效：{}", loaded.error().message()));
  if (!loaded->skipped.empty()) {
    std::vector<std::string> names;
    for (const auto& skipped : loaded->skipped) names.push_back(skipped.dotted());
    vl_base::diagnosticf("配置里有本版本不认识的项，已跳过：{}", vl_base::join(names, "、"));
  }
  return std::move(loaded->config);
}

std::expected<std::string, ConfigError> get_profile_setting(const std::filesystem::path& file, std::string_view key) {
  // The file is loaded even for the computed keys: a broken file shows.
  auto config = read_profile_config(file);
  if (!config) return failed(fill("读配置失败：{}", config.error().message()));
  if (key == "advanced.template") return std::string(advanced::advanced_template());
  if (key == "advanced.editor_text") return advanced::advanced_editor_text(config->advanced.text);
  if (key == "quick_symbols.conflicts") return vl_base::join(config->quick_symbol_conflicts(), "、");
  auto tree = config->serialize();
  if (!tree) return failed(fill("序列化配置失败：{}", message(tree.error())));
  return single_value_text(*tree, key, "{} 不是单值（是表或数组），这个接口只读写单值");
}

std::expected<std::string, ConfigError> stored_profile_setting(const std::filesystem::path& file,
                                                               std::string_view key) {
  // The effective value first: a broken file or an unknown key fails as a
  // plain read does.
  auto value = get_profile_setting(file, key);
  if (!value) return value;
  auto text = read_if_present(file);
  if (!text) return failed(fill("读配置失败：{}", text.error()));
  if (*text) {
    // Loaded above, so the text parses; any form of the key counts.
    auto parsed = parse_toml(**text);
    if (parsed && find_dotted(*parsed, key) != nullptr) return value;
  }
  return refused(fill("没有存这个配置项：{}", key));
}

std::expected<std::string, ConfigError> default_setting(std::string_view key) {
  auto tree = Config::defaults().serialize();
  if (!tree) return failed(fill("序列化默认配置失败：{}", message(tree.error())));
  return single_value_text(*tree, key, "{} 不是单值（是表或数组）");
}

std::expected<void, ConfigError> set_profile_setting(const std::filesystem::path& file, std::string_view key,
                                                     std::string_view value) {
  auto defaults = Config::defaults().serialize();
  if (!defaults) return failed(fill("序列化默认配置失败：{}", message(defaults.error())));
  const TomlNode* like = find_dotted(*defaults, key);
  if (like == nullptr) return refused(fill("没有这个配置项：{}", key));
  auto converted = convert_value(*like, value);
  if (!converted) return refused(fill("{} 需要 {} 类型，收到「{}」", key, type_name(*like), value));

  // Every check runs before anything is created or locked: a refused set
  // leaves no trace, and reports its own reason even where the profile
  // cannot be written.
  auto current = read_if_present(file);
  if (!current) return failed(fill("读配置失败：{}", current.error()));
  auto text = updated_text(*current, key, *converted);
  if (!text) return std::unexpected(text.error());
  const std::filesystem::path target = replaced_file(file);
  if (auto writable = check_writable(target); !writable) return writable;

  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code created;
  std::filesystem::create_directories(dir, created);
  if (created) return failed(fill("建配置目录失败：{}", created.message()));

  auto lock = vl_base::FileLock::acquire(std::filesystem::path(file).concat(".lock"));
  if (!lock) return failed(fill("写配置失败：{}", lock.error().message()));
  // Another process may have set a key between the first read and the lock.
  auto locked = read_if_present(file);
  if (!locked) return failed(fill("读配置失败：{}", locked.error()));
  if (*locked != *current) {
    text = updated_text(*locked, key, std::move(*converted));
    if (!text) return std::unexpected(text.error());
  }
  // A sibling temporary file renamed over the old one: readers never see a
  // half-written file, and the file keeps its permission bits.
  if (auto written = vl_base::write_file_atomic(target, *text); !written) {
    return failed(fill("写配置失败：{}", written.error().message()));
  }
  return {};
}

}  // namespace vl_config

// Exports that read, write and look up single settings of a profile's
// velto.toml by dotted key, for front ends that never parse the file.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "abi/config_exports.hpp"
#include "abi/frame.hpp"
#include "velto/base/diagnostics.hpp"
#include "velto/base/file_lock.hpp"
#include "velto/base/io.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/advanced.hpp"
#include "velto/config/config_loading.hpp"
#include "velto/config/read_rules.hpp"
#include "velto/config/runtime_config.hpp"
#include "velto/config/toml_document.hpp"
#include "velto/config/toml_tree.hpp"

namespace vl_mobile::abi {

using vl_base::fill;
using vl_config::Config;
using vl_config::TomlNode;
using vl_config::TomlTable;

namespace {

constexpr std::string_view kConfigFileName = "velto.toml";
constexpr std::string_view kLockFileName = "velto.toml.lock";

std::int32_t refuse(std::int32_t code, std::string_view text) noexcept {
  set_last_error(text);
  return code;
}

// A text argument, with the export's own message for both kinds of refusal.
std::expected<std::string_view, std::int32_t> text_argument(const char* data, std::uint64_t length,
                                                            std::string_view message) noexcept {
  auto text = utf8_from_raw(data, length);
  if (!text) return std::unexpected(refuse(text.error(), message));
  return *text;
}

std::expected<std::string_view, std::int32_t> key_argument(const char* key, std::uint64_t key_len) noexcept {
  auto text = text_argument(key, key_len, "配置项名不是合法 UTF-8");
  if (text && text->empty()) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, "配置项名不能为空"));
  return text;
}

struct ConfigArguments {
  std::filesystem::path file;
  std::string_view key;
};

std::expected<ConfigArguments, std::int32_t> config_arguments(const char* root, std::uint64_t root_len,
                                                              const char* key, std::uint64_t key_len) {
  auto root_text = text_argument(root, root_len, "数据根不是合法 UTF-8");
  if (!root_text) return std::unexpected(root_text.error());
  if (root_text->empty()) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, "数据根不能为空"));
  // A NUL would silently cut the path short at the system call.
  if (root_text->find('\0') != std::string_view::npos) {
    return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, "数据根不能包含 NUL 字符"));
  }
  auto key_text = key_argument(key, key_len);
  if (!key_text) return std::unexpected(key_text.error());
  return ConfigArguments{std::filesystem::path(std::string(*root_text)) / kConfigFileName, *key_text};
}

// The entry a dotted key names: every part an entry of the table above it,
// compared byte for byte; an empty part names nothing.
const TomlNode* walk(const TomlTable& root, std::string_view key) {
  const TomlTable* table = &root;
  const TomlNode* node = nullptr;
  std::size_t start = 0;
  while (true) {
    if (table == nullptr) return nullptr;
    const std::size_t dot = key.find('.', start);
    const std::string_view part = key.substr(start, dot == std::string_view::npos ? key.npos : dot - start);
    if (part.empty()) return nullptr;
    auto it = table->find(part);
    if (it == table->end()) return nullptr;
    node = &it->second;
    if (dot == std::string_view::npos) return node;
    table = node->table();
    start = dot + 1;
  }
}

std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    parts.emplace_back(key.substr(start, dot == std::string_view::npos ? key.npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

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

struct Refusal {
  std::int32_t code;
  std::string text;
};

// The new text of velto.toml: the current text (none when the file does not
// exist) with `parts` set to `value`, if the result is acceptable.
std::expected<std::string, Refusal> updated_text(const std::optional<std::string>& current,
                                                 const std::vector<std::string>& parts, std::string_view key,
                                                 TomlNode value) {
  TomlTable root;
  if (current) {
    auto parsed = vl_config::parse_toml(*current);
    if (!parsed) {
      const auto& e = parsed.error();
      return std::unexpected(Refusal{VELTO_MOBILE_LOAD_FAILED,
                                     fill("现有配置不是合法 TOML：{} at line {} column {}", e.message, e.line, e.column)});
    }
    root = std::move(*parsed);
  }
  TomlTable* table = &root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    TomlNode& next = (*table)[parts[i]];
    // A missing entry comes in as an empty table; anything else is in the way.
    if (!next.is_table()) return std::unexpected(Refusal{VELTO_MOBILE_BAD_ARGUMENT, fill("{} 的上级不是表，写不进去", key)});
    table = next.table();
  }
  (*table)[parts.back()] = std::move(value);
  std::string text = vl_config::write_toml(root);

  auto strict = Config::from_toml(text);
  if (strict) return text;
  auto lenient = Config::from_toml_lenient(text);
  if (!lenient) {
    // Past the settings this version does not know, the lenient load meets
    // the real fault (a validation rule, a wrong type): name that one rather
    // than an unknown section elsewhere in the file.
    return std::unexpected(Refusal{VELTO_MOBILE_BAD_ARGUMENT, fill("配置校验不通过：{}", lenient.error().message())});
  }
  for (const auto& skipped : lenient->skipped) {
    if (skipped.dotted() == key) {
      return std::unexpected(Refusal{VELTO_MOBILE_BAD_ARGUMENT, fill("配置校验不通过：{}", strict.error().message())});
    }
  }
  return text;
}

std::expected<std::optional<std::string>, std::string> read_if_present(const std::filesystem::path& file) {
  auto text = vl_base::read_file(file, vl_config::kMaxTomlTextBytes);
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

// The editor's text with Windows line ends made plain.
std::expected<std::string, std::int32_t> advanced_text_argument(const char* text, std::uint64_t length) {
  auto raw = text_argument(text, length, "高级编辑的内容不是合法 UTF-8");
  if (!raw) return std::unexpected(raw.error());
  std::string plain;
  plain.reserve(raw->size());
  for (std::size_t i = 0; i < raw->size(); ++i) {
    if ((*raw)[i] == '\r' && i + 1 < raw->size() && (*raw)[i + 1] == '\n') continue;
    plain.push_back((*raw)[i]);
  }
  return plain;
}

std::int32_t set_config(const std::filesystem::path& file, std::string_view key, std::string_view value) {
  auto defaults = Config::defaults().serialize();
  if (!defaults) return refuse(VELTO_MOBILE_LOAD_FAILED, fill("序列化默认配置失败：{}", message(defaults.error())));
  const TomlNode* like = walk(*defaults, key);
  if (like == nullptr) return refuse(VELTO_MOBILE_BAD_ARGUMENT, fill("没有这个配置项：{}", key));
  auto converted = convert_value(*like, value);
  if (!converted) {
    return refuse(VELTO_MOBILE_BAD_ARGUMENT, fill("{} 需要 {} 类型，收到「{}」", key, type_name(*like), value));
  }
  const std::vector<std::string> parts = split_key(key);

  // Every check runs before anything is created or locked: a refused set
  // leaves no trace, and reports its own reason even where the profile
  // cannot be written.
  auto current = read_if_present(file);
  if (!current) return refuse(VELTO_MOBILE_LOAD_FAILED, fill("读配置失败：{}", current.error()));
  auto text = updated_text(*current, parts, key, *converted);
  if (!text) return refuse(text.error().code, text.error().text);

  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code created;
  std::filesystem::create_directories(dir, created);
  if (created) return refuse(VELTO_MOBILE_LOAD_FAILED, fill("建配置目录失败：{}", created.message()));

  // Held for the whole read-modify-write, so that concurrent setters in other
  // processes lose no update.
  auto lock = vl_base::FileLock::acquire(dir / kLockFileName);
  if (!lock) return refuse(VELTO_MOBILE_LOAD_FAILED, fill("写配置失败：{}", lock.error().message()));
  // Another process may have set a key between the first read and the lock.
  auto locked = read_if_present(file);
  if (!locked) return refuse(VELTO_MOBILE_LOAD_FAILED, fill("读配置失败：{}", locked.error()));
  if (*locked != *current) {
    text = updated_text(*locked, parts, key, std::move(*converted));
    if (!text) return refuse(text.error().code, text.error().text);
  }
  // A sibling temporary file renamed over the old one: readers never see a
  // half-written file, and the file keeps its permission bits.
  if (auto written = vl_base::write_file_atomic(replaced_file(file), *text); !written) {
    return refuse(VELTO_MOBILE_LOAD_FAILED, fill("写配置失败：{}", written.error().message()));
  }
  clear_last_error();
  return VELTO_MOBILE_OK;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

std::expected<Config, std::string> read_profile_config(const std::filesystem::path& file) {
  auto text = read_if_present(file);
  if (!text) return std::unexpected(fill("读取配置失败 {}：{}", file.string(), text.error()));
  if (!*text) return Config::defaults();
  if (!vl_base::is_valid_utf8(**text)) {
    return std::unexpected(fill("读取配置失败 {}：{}", file.string(), "stream did not contain valid UTF-8"));
  }
  auto loaded = Config::from_toml_lenient(**text);
  if (!loaded) return std::unexpected(fill("配置无效：{}", loaded.error().message()));
  if (!loaded->skipped.empty()) {
    std::vector<std::string> names;
    for (const auto& skipped : loaded->skipped) names.push_back(skipped.dotted());
    vl_base::diagnosticf("配置里有本版本不认识的项，已跳过：{}", join(names, "、"));
  }
  return std::move(loaded->config);
}

std::optional<std::string> scalar_to_string(const TomlNode& node) {
  if (const auto* text = node.string()) return *text;
  if (const auto* number = node.integer()) return fill("{}", *number);
  if (const auto* number = node.floating()) return vl_config::format_float(*number);
  if (const auto* flag = node.boolean()) return std::string(*flag ? "true" : "false");
  return std::nullopt;
}

}  // namespace vl_mobile::abi

using namespace vl_mobile::abi;

extern "C" {

VELTO_MOBILE_API int32_t velto_mobile_config_get(const char* root, uint64_t root_len, const char* key,
                                                 uint64_t key_len, uint8_t* buffer, uint64_t capacity,
                                                 uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto args = config_arguments(root, root_len, key, key_len);
    if (!args) return args.error();
    auto config = read_profile_config(args->file);
    if (!config) return refuse(VELTO_MOBILE_LOAD_FAILED, fill("读配置失败：{}", config.error()));
    if (args->key == "advanced.template") return emit_text(out, vl_config::advanced::advanced_template());
    if (args->key == "advanced.editor_text") {
      return emit_text(out, vl_config::advanced::advanced_editor_text(config->advanced.text));
    }
    if (args->key == "quick_symbols.conflicts") return emit_text(out, join(config->quick_symbol_conflicts(), "、"));
    auto tree = config->serialize();
    if (!tree) return refuse(VELTO_MOBILE_LOAD_FAILED, fill("序列化配置失败：{}", message(tree.error())));
    const TomlNode* node = walk(*tree, args->key);
    if (node == nullptr) return refuse(VELTO_MOBILE_BAD_ARGUMENT, fill("没有这个配置项：{}", args->key));
    auto text = scalar_to_string(*node);
    if (!text) {
      return refuse(VELTO_MOBILE_BAD_ARGUMENT, fill("{} 不是单值（是表或数组），这个接口只读写单值", args->key));
    }
    return emit_text(out, *text);
  });
}

VELTO_MOBILE_API int32_t velto_mobile_config_set(const char* root, uint64_t root_len, const char* key,
                                                 uint64_t key_len, const char* value, uint64_t value_len) {
  return guard([&]() -> std::int32_t {
    auto args = config_arguments(root, root_len, key, key_len);
    if (!args) return args.error();
    auto value_text = text_argument(value, value_len, "配置值不是合法 UTF-8");
    if (!value_text) return value_text.error();
    return set_config(args->file, args->key, *value_text);
  });
}

VELTO_MOBILE_API int32_t velto_mobile_config_default(const char* key, uint64_t key_len, uint8_t* buffer,
                                                     uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto key_text = key_argument(key, key_len);
    if (!key_text) return key_text.error();
    auto tree = Config::defaults().serialize();
    if (!tree) return refuse(VELTO_MOBILE_LOAD_FAILED, fill("序列化默认配置失败：{}", message(tree.error())));
    const TomlNode* node = walk(*tree, *key_text);
    if (node == nullptr) return refuse(VELTO_MOBILE_BAD_ARGUMENT, fill("没有这个配置项：{}", *key_text));
    auto text = scalar_to_string(*node);
    if (!text) return refuse(VELTO_MOBILE_BAD_ARGUMENT, fill("{} 不是单值（是表或数组）", *key_text));
    return emit_text(out, *text);
  });
}

VELTO_MOBILE_API int32_t velto_mobile_advanced_check(const char* text, uint64_t text_len, uint8_t* buffer,
                                                     uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto plain = advanced_text_argument(text, text_len);
    if (!plain) return plain.error();
    auto status = vl_config::advanced::advanced_status(*plain);
    const std::string& shown = status ? *status : status.error();
    // The status is in the buffer either way; a refused text is also the error.
    if (!out.deliver(shown)) return VELTO_MOBILE_BUFFER_TOO_SMALL;
    if (!status) return refuse(VELTO_MOBILE_BAD_ARGUMENT, shown);
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

VELTO_MOBILE_API int32_t velto_mobile_advanced_editor_text(const char* text, uint64_t text_len, uint8_t* buffer,
                                                           uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    auto plain = advanced_text_argument(text, text_len);
    if (!plain) return plain.error();
    return emit_text(Output{buffer, capacity, out_len}, vl_config::advanced::advanced_editor_text(*plain));
  });
}

VELTO_MOBILE_API int32_t velto_mobile_advanced_template(uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    return emit_text(Output{buffer, capacity, out_len}, vl_config::advanced::advanced_template());
  });
}

VELTO_MOBILE_API int32_t velto_mobile_auxiliary_template(uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  static constexpr std::string_view kTemplate =
      "# Mivora间接辅助码模板（UTF-8）\n"
      "# 格式：单个字符<TAB>1-2个小写英文字母；同字多码可写多行。\n"
      "# 以下是自然码示例。不要填写拼音、声调、词组或词频。\n"
      "你\tre\n"
      "好\tnz\n";
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    return emit_text(out, kTemplate);
  });
}

}  // extern "C"

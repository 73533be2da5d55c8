// Exports that read, write and look up single settings of a profile's
// velto.toml by dotted key, for front ends that never parse the file. The
// work is the configuration module's (profile_config.hpp); these check the
// arguments and map its errors to statuses.
#include <filesystem>
#include <string>
#include <string_view>

#include "abi/config_exports.hpp"
#include "abi/frame.hpp"
#include "velto/config/advanced.hpp"
#include "velto/config/profile_config.hpp"
#include "velto/pinyin_learning/auxiliary_table.hpp"

namespace vl_mobile::abi {

using vl_config::Config;

namespace {

// The view points into the caller's memory, so it is good only while the export runs. A null key
// with length 0 reads as empty text and is refused here, so the configuration module is not asked
// about a nameless setting.
std::expected<std::string_view, std::int32_t> key_argument(const char* key, std::uint64_t key_len) noexcept {
  auto text = text_argument(key, key_len, "配置项名不是合法 UTF-8");
  if (text && text->empty()) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, "配置项名不能为空"));
  return text;
}

// The file path is an owned copy, while the key still borrows the caller's bytes; the struct must
// not outlive the export call that built it.
struct ConfigArguments {
  std::filesystem::path file;
  std::string_view key;
};

// The root is checked before the key, so when both are bad the root's error is the one reported. A
// root of "/data/p" becomes "/data/p/" followed by kProfileConfigFileName. Nothing here looks at
// the disk: whether the file exists is left to the module.
std::expected<ConfigArguments, std::int32_t> config_arguments(const char* root, std::uint64_t root_len,
                                                              const char* key, std::uint64_t key_len) {
  auto root_text = text_argument(root, root_len, "数据根不是合法 UTF-8");
  if (!root_text) return std::unexpected(root_text.error());
  if (root_text->empty()) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, "数据根不能为空"));
  // A NUL would silently cut the path short at the system call.
  if (root_text->find('\0') != std::string_view::npos) {
    return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, "数据根不能包含 NUL 字符"));
  }
  // Goes through key_argument so that the exports with a root and velto_mobile_config_default
  // refuse a bad key with the same text and status.
  auto key_text = key_argument(key, key_len);
  if (!key_text) return std::unexpected(key_text.error());
  return ConfigArguments{std::filesystem::path(std::string(*root_text)) / vl_config::kProfileConfigFileName, *key_text};
}

using vl_mobile::abi::refuse;

// The status of a refused or failed configuration call, its text the error.
std::int32_t refuse(const vl_config::ConfigError& error) {
  // Only the Refused kind is laid on the caller and becomes BAD_ARGUMENT. The other kinds become
  // LOAD_FAILED, which lets a front end tell a wrong key or value from trouble with the file.
  const bool caller_fault = error.kind() == vl_config::ConfigError::Kind::Refused;
  return refuse(caller_fault ? VELTO_MOBILE_BAD_ARGUMENT : VELTO_MOBILE_LOAD_FAILED, error.message());
}

// The editor's text with Windows line ends made plain.
std::expected<std::string, std::int32_t> advanced_text_argument(const char* text, std::uint64_t length) {
  // Null with a nonzero length and broken UTF-8 are refused with the same message but different
  // statuses. Empty text passes and gives an empty string.
  auto raw = text_argument(text, length, "高级编辑的内容不是合法 UTF-8");
  if (!raw) return std::unexpected(raw.error());
  std::string plain;
  plain.reserve(raw->size());
  for (std::size_t i = 0; i < raw->size(); ++i) {
    // Drops a CR only when an LF follows at once: the 4 bytes "a\r\nb" become the 3 bytes "a\nb".
    // A lone CR, or one at the very end, is kept; the i + 1 < size test comes first so that the
    // last byte is not read past.
    if ((*raw)[i] == '\r' && i + 1 < raw->size() && (*raw)[i + 1] == '\n') continue;
    plain.push_back((*raw)[i]);
  }
  return plain;
}

}  // namespace

// Passes on only the message, so the error's kind is lost to the caller. The vl_config:: prefix
// picks the module's function over this one of the same name.
std::expected<Config, std::string> read_profile_config(const std::filesystem::path& file) {
  auto config = vl_config::read_profile_config(file);
  if (!config) return std::unexpected(config.error().message());
  return std::move(*config);
}

}  // namespace vl_mobile::abi

using namespace vl_mobile::abi;

extern "C" {

// A short buffer still gets the needed size in out_len, and the caller repeats the call with a
// larger one. Nothing is parked in between: the repeat asks the module again, so the size can
// differ if the setting was changed meanwhile.
VELTO_MOBILE_API int32_t velto_mobile_config_get(const char* root, uint64_t root_len, const char* key,
                                                 uint64_t key_len, uint8_t* buffer, uint64_t capacity,
                                                 uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    // Tested before the arguments, so a missing output is reported first and no setting is looked
    // up in vain.
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto args = config_arguments(root, root_len, key, key_len);
    if (!args) return args.error();
    auto text = vl_config::get_profile_setting(args->file, args->key);
    if (!text) return refuse(text.error());
    return emit_text(out, *text);
  });
}

// Differs from velto_mobile_config_get only in the module function asked; argument checks, error
// mapping and the size retry are the same.
VELTO_MOBILE_API int32_t velto_mobile_config_stored(const char* root, uint64_t root_len, const char* key,
                                                    uint64_t key_len, uint8_t* buffer, uint64_t capacity,
                                                    uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto args = config_arguments(root, root_len, key, key_len);
    if (!args) return args.error();
    auto text = vl_config::stored_profile_setting(args->file, args->key);
    if (!text) return refuse(text.error());
    return emit_text(out, *text);
  });
}

// Has no output buffer: the status and the last-error text are the whole answer.
VELTO_MOBILE_API int32_t velto_mobile_config_set(const char* root, uint64_t root_len, const char* key,
                                                 uint64_t key_len, const char* value, uint64_t value_len) {
  return guard([&]() -> std::int32_t {
    auto args = config_arguments(root, root_len, key, key_len);
    if (!args) return args.error();
    // Unlike the root and the key, an empty value is let through; whether a setting may be empty
    // is the module's decision.
    auto value_text = text_argument(value, value_len, "配置值不是合法 UTF-8");
    if (!value_text) return value_text.error();
    if (auto set = vl_config::set_profile_setting(args->file, args->key, *value_text); !set) return refuse(set.error());
    // Without this, the text of an earlier failure on this thread would still be readable after a
    // successful write.
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

// Takes no root, as a default does not depend on a profile; only the key is checked.
VELTO_MOBILE_API int32_t velto_mobile_config_default(const char* key, uint64_t key_len, uint8_t* buffer,
                                                     uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto key_text = key_argument(key, key_len);
    if (!key_text) return key_text.error();
    auto text = vl_config::default_setting(*key_text);
    if (!text) return refuse(text.error());
    return emit_text(out, *text);
  });
}

// The answer is a text for both outcomes: the status of an accepted text or the reason for a
// refused one. The return code tells them apart.
VELTO_MOBILE_API int32_t velto_mobile_advanced_check(const char* text, uint64_t text_len, uint8_t* buffer,
                                                     uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto plain = advanced_text_argument(text, text_len);
    if (!plain) return plain.error();
    // Works on the text with plain line ends, so CRLF and LF forms of the same edit are judged
    // alike.
    auto status = vl_config::advanced::advanced_status(*plain);
    const std::string& shown = status ? *status : status.error();
    // The status is in the buffer either way; a refused text is also the error.
    if (!out.deliver(shown)) return VELTO_MOBILE_BUFFER_TOO_SMALL;
    // Must come after deliver: the front end shows the buffer and can also read the same reason as
    // the last error.
    if (!status) return refuse(VELTO_MOBILE_BAD_ARGUMENT, shown);
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

// The output is tested only inside emit_text, after the text has been converted, so a bad text is
// reported ahead of a missing output.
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
  // The sample rows must keep to the format the comment rows state: one character, a TAB, one or
  // two lowercase letters. Sizes are counted in UTF-8 bytes, so the row for 你 takes 3 + 1 + 2 + 1
  // = 7.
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

// Broken UTF-8 and an unknown name share one message and differ only in status. A known built-in
// table whose data is absent answers LOAD_FAILED instead, so the front end can tell a wrong name
// from lacking data. For custom, OK means only that the name is known, not that a table was
// imported.
VELTO_MOBILE_API int32_t velto_mobile_auxiliary_table_status(const char* table, uint64_t table_len) {
  return guard([&]() -> std::int32_t {
    constexpr std::string_view kUnknown = "没有这个辅助码方案";
    auto name = text_argument(table, table_len, kUnknown);
    if (!name) return name.error();
    const auto kind = vl_config::enum_from_name<vl_config::PinyinAuxiliaryTable>(*name);
    if (!kind) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kUnknown);
    // The user's own table is whatever was imported; only built-in kinds can lack data.
    if (*kind != vl_config::PinyinAuxiliaryTable::custom) {
      if (auto shipped = vl_pinyin_learning::pinyin_auxiliary::builtin_shipped(*kind); !shipped) {
        return refuse(VELTO_MOBILE_LOAD_FAILED, shipped.error().display());
      }
    }
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

}  // extern "C"

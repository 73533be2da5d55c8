// Exports of the double-pinyin layout designer: the custom schema of a data
// root read, stored and tried, and the two built-in starting points. The
// work is CustomDoublePinyinSchema's (pinyin-learning); these check the
// arguments, keep the file and map failures to statuses. None touches the
// session registry.
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "abi/frame.hpp"
#include "runtime/pinyin_settings.hpp"
#include "velto/base/io.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/base/utf8_messages.hpp"
#include "velto/pinyin_learning/custom_double_pinyin_schema.hpp"

namespace vl_mobile::abi {

namespace {

namespace fs = std::filesystem;
using vl_base::fill;
using vl_pinyin_learning::CustomDoublePinyinSchema;

// These names are written into the generated schemas. The natural one also names the schema that
// velto_mobile_custom_pinyin_get answers when none is stored.
constexpr std::string_view kNaturalName = "Morla自定义双拼";
constexpr std::string_view kTonedName = "Morla自定义带调双拼";
constexpr std::string_view kRootText = "数据根不是合法 UTF-8";
constexpr std::string_view kSchemaText = "schema 不是合法 UTF-8";
constexpr std::string_view kKeysText = "试打编码不是合法 UTF-8";
// The text spells out 256, so it has to change together with kMaxTryKeys.
constexpr std::string_view kKeysRefused = "试打只接受 256 个以内的小写字母或分号";
constexpr std::size_t kMaxTryKeys = 256;

// Get and set both build the path here, so what one stores is what the other reads. The root must
// already have passed path_argument, since a NUL would cut the path short.
fs::path schema_file(std::string_view root) {
  return fs::path(std::string(root)) / "tables" / std::string(runtime::kCustomDoublePinyinSchema);
}

// Serves parse and decode errors alike. A stored file that does not parse therefore also answers
// BAD_ARGUMENT, while one that cannot be read or is not UTF-8 answers LOAD_FAILED.
std::int32_t invalid_schema(const vl_pinyin_learning::PinyinSchemeError& error) {
  return refuse(VELTO_MOBILE_BAD_ARGUMENT, fill("自定义双拼方案无效：{}", error.message()));
}

// Empty input passes, as do exactly 256 keys; 257 fail. Only ASCII gets through, so the byte count
// is also the key count. Bytes of multi-byte characters fall outside a to z whether char is signed
// or not.
bool are_try_keys(std::string_view keys) {
  if (keys.size() > kMaxTryKeys) return false;
  for (char c : keys) {
    if ((c < 'a' || c > 'z') && c != ';') return false;
  }
  return true;
}

}  // namespace

}  // namespace vl_mobile::abi

using namespace vl_mobile::abi;

extern "C" {

// Answers the schema as rendered again from its parsed form, not the file's own bytes, so the text
// can differ from a hand-edited file.
VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_get(const char* root, uint64_t root_len, uint8_t* buffer,
                                                        uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    auto root_path = path_argument(root, root_len, kRootText);
    if (!root_path) return root_path.error();
    const fs::path file = schema_file(*root_path);
    auto text = vl_base::read_file(file, vl_mobile::runtime::kMaxSchemaBytes);
    if (!text) {
      // Only a missing file, or a missing tables directory, means that no layout was stored yet.
      // Other failures must stay errors: answering the default for an unreadable file would invite
      // the user to save it over their own layout.
      if (text.error().error_number == ENOENT) {
        return emit_text(Output{buffer, capacity, out_len},
                         CustomDoublePinyinSchema::natural_default(kNaturalName).to_rime_schema());
      }
      return refuse(VELTO_MOBILE_LOAD_FAILED, fill("读自定义双拼失败：{}", text.error().message()));
    }
    // The text comes from disk, so text_argument has not checked it. The status is LOAD_FAILED and
    // not INVALID_UTF8 because the caller's arguments are fine.
    if (!vl_base::is_valid_utf8(*text)) {
      return refuse(VELTO_MOBILE_LOAD_FAILED, "读自定义双拼失败：" + std::string(vl_base::kNotUtf8Text));
    }
    auto schema = CustomDoublePinyinSchema::parse(*text);
    if (!schema) return invalid_schema(schema.error());
    return emit_text(Output{buffer, capacity, out_len}, schema->to_rime_schema());
  });
}

VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_set(const char* root, uint64_t root_len, const char* schema,
                                                        uint64_t schema_len) {
  return guard([&]() -> std::int32_t {
    auto root_path = path_argument(root, root_len, kRootText);
    if (!root_path) return root_path.error();
    auto text = text_argument(schema, schema_len, kSchemaText);
    if (!text) return text.error();
    // Parsed before the disk is touched, so an invalid schema leaves the stored one as it was. The
    // rendered form is what gets written.
    auto parsed = CustomDoublePinyinSchema::parse(*text);
    if (!parsed) return invalid_schema(parsed.error());
    const std::string rendered = parsed->to_rime_schema();
    const fs::path file = schema_file(*root_path);
    std::error_code error;
    // Creates "tables" on the first save in a new root; a directory that already exists is no
    // error. The error_code overload reports failure without throwing.
    fs::create_directories(file.parent_path(), error);
    if (error) return refuse(VELTO_MOBILE_LOAD_FAILED, fill("创建双拼方案目录失败：{}", error.message()));
    if (auto written = vl_base::write_file_atomic(file, rendered); !written) {
      // A failed rename and a failed write differ only in the text; both answer LOAD_FAILED.
      const bool renaming = written.error().op == vl_base::IoOp::Rename;
      return refuse(VELTO_MOBILE_LOAD_FAILED,
                    fill(renaming ? "替换双拼方案失败：{}" : "写入双拼方案失败：{}", written.error().message()));
    }
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

// Decodes with the schema passed in and takes no root, so a layout can be tried before it is
// saved.
VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_decode(const char* schema, uint64_t schema_len, const char* keys,
                                                           uint64_t keys_len, uint8_t* buffer, uint64_t capacity,
                                                           uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    auto text = text_argument(schema, schema_len, kSchemaText);
    if (!text) return text.error();
    auto typed = text_argument(keys, keys_len, kKeysText);
    if (!typed) return typed.error();
    // Checked before the schema is parsed, so with both wrong the keys' error is the one reported.
    if (!are_try_keys(*typed)) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kKeysRefused);
    auto parsed = CustomDoublePinyinSchema::parse(*text);
    if (!parsed) return invalid_schema(parsed.error());
    auto decoded = parsed->decode(*typed);
    if (!decoded) return invalid_schema(decoded.error());
    return emit_text(Output{buffer, capacity, out_len}, *decoded);
  });
}

// Gives the same text as velto_mobile_custom_pinyin_get on a root with no stored schema, and
// stores nothing.
VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_default(uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    return emit_text(Output{buffer, capacity, out_len},
                     CustomDoublePinyinSchema::natural_default(kNaturalName).to_rime_schema());
  });
}

// The toned starting point is handed out only here; velto_mobile_custom_pinyin_get does not fall
// back to it.
VELTO_MOBILE_API int32_t velto_mobile_custom_pinyin_toned_default(uint8_t* buffer, uint64_t capacity,
                                                                  uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    return emit_text(Output{buffer, capacity, out_len},
                     CustomDoublePinyinSchema::toned_default(kTonedName).to_rime_schema());
  });
}

}  // extern "C"

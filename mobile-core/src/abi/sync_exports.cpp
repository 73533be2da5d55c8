// Exports for the outside sync program: the key vault, the sealed personal
// lexicon of a data root, and the latest-lexicon installer. The work is the
// sync core's; these check the arguments in their fixed order, carry the
// master key as hexadecimal text and build the replies.
//
// Replies that hold a key or a recovery code are assembled in SecretBytes,
// which is wiped when dropped; std::string copies never are.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "abi/frame.hpp"
#include "abi/sync_exports.hpp"
#include "velto/base/json_writer.hpp"
#include "velto/base/text_format.hpp"
#include "velto/sync_core/latest_lexicon.hpp"
#include "velto/sync_core/lexicon_bundle.hpp"
#include "velto/sync_core/sealed_bundle.hpp"
#include "velto/sync_core/vault.hpp"

namespace vl_mobile::abi {

using vl_sync_core::SecretBytes;

namespace {

// Sealing and opening both pass this name and the format number below, so the two calls always
// agree. Changing either constant means bundles sealed earlier are opened with other values than
// they were sealed with.
constexpr std::string_view kLexiconNamespace = "lexicon";
constexpr std::uint32_t kLexiconFormat = 1;

// Maps a sync core error to the one operation status and passes its message on unchanged. A
// message that could quote decrypted data must therefore not come through here; the merge builds
// that refusal itself.
std::int32_t operation_failed(const vl_sync_core::SyncError& error) noexcept {
  return refuse(VELTO_MOBILE_OPERATION_FAILED, error.message);
}

// Borrows the bytes without copying them, so no unwiped copy of the secret arises. The view is
// valid only while the SecretBytes lives and keeps its buffer.
std::string_view view_of(const SecretBytes& bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Pieces joined into one wiped buffer of exactly their total size.
SecretBytes join_secret(std::initializer_list<std::string_view> pieces) {
  // The total is counted first so that the buffer is allocated once. Growing it piece by piece
  // could leave parts of a secret behind in abandoned memory.
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  SecretBytes out(size);
  std::size_t at = 0;
  for (std::string_view piece : pieces) {
    // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
    if (!piece.empty()) std::memcpy(out.data() + at, piece.data(), piece.size());
    at += piece.size();
  }
  return out;
}

// Overwrites a std::string that held something secret before it is freed.
struct WipeOnExit {
  // Only a reference is kept, so the guard must be declared after the string it watches: locals
  // are destroyed in reverse order, and the wipe then runs while the string still exists. It
  // covers the buffer and size the string has at that moment, so the string should not grow or be
  // reassigned in between.
  std::string& text;
  // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
  // optimised away.
  ~WipeOnExit() { OPENSSL_cleanse(text.data(), text.size()); }
};

// A text argument with one message for both refusals (-1, -4).
// A directory argument. A NUL would cut the path short at the system call,
// so it is refused like any other unusable root (-1), with `message` or,
// when empty, no text at all.
std::expected<std::filesystem::path, std::int32_t> root_argument(const char* data, std::uint64_t length,
                                                                  std::string_view message) {
  // Two kinds of refusal meet here: text that cannot be read keeps the code of utf8_from_raw,
  // while readable text with a NUL in it gets the bad-argument code. An empty `message` leaves the
  // last error text untouched, which the seal export relies on.
  auto text = utf8_from_raw(data, length);
  if (!text || text->find('\0') != std::string_view::npos) {
    const std::int32_t code = text ? VELTO_MOBILE_BAD_ARGUMENT : text.error();
    if (!message.empty()) set_last_error(message);
    return std::unexpected(code);
  }
  return std::filesystem::path(std::string(*text));
}

// The master key text of seal and merge, decoded.
std::expected<SecretBytes, std::int32_t> master_key_argument(const char* data, std::uint64_t length,
                                                             std::int32_t invalid_utf8_code) {
  // Seal and merge report invalid UTF-8 in the key with different statuses, so the caller supplies
  // that code. Other read errors keep their own code, and every read error gets the same message.
  auto text = utf8_from_raw(data, length);
  if (!text) {
    const std::int32_t code = text.error() == VELTO_MOBILE_INVALID_UTF8 ? invalid_utf8_code : text.error();
    return std::unexpected(refuse(code, "同步主密钥不是合法 UTF-8"));
  }
  // Text that is valid UTF-8 but does not decode as a key is a bad argument for both callers, with
  // the decoder's own message.
  auto key = vl_sync_core::decode_master_key(*text);
  if (!key) return std::unexpected(refuse(VELTO_MOBILE_BAD_ARGUMENT, key.error().message));
  return std::move(*key);
}

// With length 0 the pointer is ignored, so null is accepted there. A null pointer with a non-zero
// length must be refused before this call, as the installer does.
std::span<const std::uint8_t> bytes_argument(const std::uint8_t* data, std::uint64_t length) noexcept {
  if (length == 0) return {};
  return {data, static_cast<std::size_t>(length)};
}

// Borrows the text, so the string behind it has to outlive the call that reads the span.
std::span<const std::uint8_t> text_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Copies the message character by character and drops a quoted part only when the text copied so
// far ends with one of the value kinds. For `string "ab", expected u32` the result is `string,
// expected u32`, while the name in "field `x`" is kept because "field " is not in the list.
std::string without_quoted_values(std::string_view message) {
  // How the reader names a value it found: `string "…"`, `integer `5``,
  // `boolean `true``, `unknown variant `x``. Field names (`field `x``) and
  // the expected names belong to the format and stay.
  static constexpr std::string_view kValueKinds[] = {"string ", "integer ", "floating point ", "boolean ",
                                                     "unknown variant "};
  std::string out;
  out.reserve(message.size());
  std::size_t i = 0;
  while (i < message.size()) {
    const char quote = message[i];
    // The test looks at `out` and not at `message`, so what precedes the quote is judged after
    // earlier values have been removed.
    const bool value_follows = (quote == '"' || quote == '`') &&
                               std::ranges::any_of(kValueKinds, [&](std::string_view kind) { return out.ends_with(kind); });
    if (!value_follows) {
      out.push_back(message[i++]);
      continue;
    }
    out.pop_back();  // the space before the value
    // The scan starts behind the opening quote and stops at the same quote character. Inside
    // double quotes a backslash skips two characters, so in "a\"b" the escaped quote does not end
    // the value. Backticks have no such escape.
    std::size_t j = i + 1;
    while (j < message.size() && message[j] != quote) j += (quote == '"' && message[j] == '\\') ? 2 : 1;
    // Copying resumes behind the closing quote. When there is none, `j` has reached or passed the
    // end, the outer loop stops and the rest of the message is dropped, so a cut-off value does
    // not leak.
    i = j + 1;
  }
  return out;
}

}  // namespace vl_mobile::abi

using namespace vl_mobile::abi;

extern "C" {

// Makes a new master key and recovery code, wraps the key under the code, and returns all three as
// one JSON object. Nothing is stored here: the reply is the only place the caller gets the key and
// the code from.
VELTO_MOBILE_API int32_t velto_mobile_sync_create_vault(uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    const SecretBytes master_key = vl_sync_core::generate_master_key();
    // The code arrives as a std::string, which does not wipe itself; the guard on the next line
    // covers every way out, including a failed wrap.
    std::string code = vl_sync_core::generate_recovery_code();
    const WipeOnExit wipe_code{code};
    auto wrapped = vl_sync_core::wrap_master_key(vl_sync_core::key_bytes(master_key), code);
    if (!wrapped) return operation_failed(wrapped.error());
    const SecretBytes key_text = vl_sync_core::encode_master_key(vl_sync_core::key_bytes(master_key));
    // The code is URL-safe Base64: nothing in it needs escaping.
    const SecretBytes reply = join_secret({"{\"master_key\":\"", view_of(key_text), "\",\"recovery_code\":\"", code,
                                           "\",\"wrapped_key\":", vl_sync_core::write_wrapped_master_key_json(*wrapped),
                                           "}"});
    // Checked only now: a vault the caller could not receive is dropped, and
    // a retry makes a new one.
    return emit_text(out, view_of(reply));
  });
}

// The reverse of the vault creation: reads the wrapped key, unwraps it with the recovery code and
// returns the master key as bare text, not JSON. That text has the form the seal and merge exports
// take as their key argument.
VELTO_MOBILE_API int32_t velto_mobile_sync_unlock_vault(const char* envelope, uint64_t envelope_len,
                                                        const char* recovery_code, uint64_t recovery_code_len,
                                                        uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    auto envelope_text = text_argument(envelope, envelope_len, "密钥包不是合法 UTF-8");
    if (!envelope_text) return envelope_text.error();
    auto code = text_argument(recovery_code, recovery_code_len, "恢复码不是合法 UTF-8");
    if (!code) return code.error();
    // An envelope that does not parse is a bad argument, whereas one that parses but cannot be
    // unwrapped with this code is a failed operation. Callers can tell the two apart by status.
    auto read = vl_sync_core::read_key_envelope_json(*envelope_text);
    if (!read) return refuse(VELTO_MOBILE_BAD_ARGUMENT, vl_base::fill("密钥包无法解析：{}", read.error().message));
    auto master_key = vl_sync_core::unwrap_master_key(*read, *code);
    if (!master_key) return operation_failed(master_key.error());
    const SecretBytes key_text = vl_sync_core::encode_master_key(vl_sync_core::key_bytes(*master_key));
    return emit_text(out, view_of(key_text));
  });
}

// Collects the lexicon under the data root, serializes it, encrypts it for the account and
// revision, and returns the sealed bundle as JSON. The arguments are checked before the lexicon is
// read.
VELTO_MOBILE_API int32_t velto_mobile_sync_seal_lexicon(const char* data_root, uint64_t data_root_len,
                                                        const char* account_id, uint64_t account_id_len,
                                                        uint64_t revision, const char* master_key,
                                                        uint64_t master_key_len, uint8_t* buffer, uint64_t capacity,
                                                        uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    // The empty message means that a refused root sets no error text; a refused account below sets
    // none here either, unlike in the merge.
    auto root = root_argument(data_root, data_root_len, "");
    if (!root) return root.error();
    auto account = utf8_from_raw(account_id, account_id_len);
    if (!account) return account.error();
    auto key = master_key_argument(master_key, master_key_len, VELTO_MOBILE_BAD_ARGUMENT);
    if (!key) return key.error();

    auto bundle = vl_sync_core::collect_mobile_lexicon_bundle(*root);
    if (!bundle) return operation_failed(bundle.error());
    // The serialized lexicon holds the user's words in clear, so it is wiped on every path, also
    // when sealing fails.
    std::string plaintext = bundle->serialize();
    const WipeOnExit wipe_plaintext{plaintext};
    auto sealed = vl_sync_core::seal_bundle(kLexiconNamespace, kLexiconFormat, *account, revision,
                                            vl_sync_core::key_bytes(*key), text_bytes(plaintext));
    if (!sealed) return operation_failed(sealed.error());
    return emit_text(out, vl_sync_core::write_sealed_bundle_json(*sealed));
  });
}

// Decrypts a sealed bundle and merges its lexicon into the data root. Opening and parsing both
// come before the merge call, so a bundle that fails either step changes nothing on disk.
VELTO_MOBILE_API int32_t velto_mobile_sync_merge_lexicon(const char* data_root, uint64_t data_root_len,
                                                         const char* account_id, uint64_t account_id_len,
                                                         uint64_t revision, const char* master_key,
                                                         uint64_t master_key_len, const char* sealed_bundle,
                                                         uint64_t sealed_bundle_len, uint8_t* buffer,
                                                         uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    auto root = root_argument(data_root, data_root_len, "数据根不是合法 UTF-8");
    if (!root) return root.error();
    auto account = text_argument(account_id, account_id_len, "账号编号不是合法 UTF-8");
    if (!account) return account.error();
    auto key = master_key_argument(master_key, master_key_len, VELTO_MOBILE_INVALID_UTF8);
    if (!key) return key.error();
    auto sealed_text = text_argument(sealed_bundle, sealed_bundle_len, "同步包不是合法 UTF-8");
    if (!sealed_text) return sealed_text.error();

    auto sealed = vl_sync_core::read_sealed_bundle_json(*sealed_text);
    if (!sealed) return refuse(VELTO_MOBILE_BAD_ARGUMENT, vl_base::fill("同步包无法解析：{}", sealed.error().message));
    // Account and revision come from the caller and not from the bundle, and must be the ones
    // given when it was sealed.
    auto plaintext = vl_sync_core::open_bundle(kLexiconNamespace, kLexiconFormat, *account, revision,
                                               vl_sync_core::key_bytes(*key), *sealed);
    if (!plaintext) return operation_failed(plaintext.error());
    // Parsed through a view of the decrypted buffer, which saves an extra clear-text copy.
    auto bundle = vl_sync_core::read_lexicon_bundle_json(view_of(*plaintext));
    if (!bundle) {
      // The reader quotes what it found, here a decrypted word: that never
      // reaches a log.
      return refuse(VELTO_MOBILE_OPERATION_FAILED,
                    vl_base::fill("个人词库同步包无法解析：{}", without_quoted_values(bundle.error().message)));
    }
    auto counts = vl_sync_core::merge_mobile_lexicon_bundle(*root, std::move(*bundle));
    if (!counts) return operation_failed(counts.error());

    std::string reply = "{\"changed\":";
    // "changed" is true when either count is non-zero: 0 inserted events with 3 merged components
    // gives true, 0 and 0 gives false.
    reply += counts->inserted_events != 0 || counts->merged_frequency_components != 0 ? "true" : "false";
    reply += ",\"inserted_events\":";
    vl_base::append_json_u64(reply, counts->inserted_events);
    reply += ",\"merged_frequency_components\":";
    vl_base::append_json_u64(reply, counts->merged_frequency_components);
    reply += '}';
    // Checked only now: the merge is stored whatever the output arguments.
    return emit_text(out, reply);
  });
}

VELTO_MOBILE_API int32_t velto_mobile_install_latest_lexicon(const char* pinyin_root, uint64_t pinyin_root_len,
                                                             const uint8_t* manifest, uint64_t manifest_len,
                                                             const uint8_t* table, uint64_t table_len,
                                                             const uint8_t* scores, uint64_t scores_len,
                                                             uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    // Unlike the vault and merge exports, this one checks the output arguments first, so a call
    // without usable ones installs nothing.
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto root = root_argument(pinyin_root, pinyin_root_len, "拼音数据根不是合法 UTF-8");
    if (!root) return root.error();
    // An empty path would be taken relative to the process's working directory.
    if (root->empty()) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "拼音数据根不能为空");
    // For all three inputs, null with length 0 passes and becomes an empty span, which is left to
    // the installer to judge; null with a length would be read through.
    if (manifest == nullptr && manifest_len != 0) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "最新词源清单为空");
    if (table == nullptr && table_len != 0) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "最新词源码表为空");
    if (scores == nullptr && scores_len != 0) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "最新词源模型为空");

    namespace latest = vl_sync_core::latest_lexicon;
    auto outcome = latest::install(*root, bytes_argument(manifest, manifest_len), bytes_argument(table, table_len),
                                   bytes_argument(scores, scores_len));
    if (!outcome) return operation_failed(outcome.error());
    std::string reply;
    // Any outcome other than Installed is reported as "current", without a version or entry count.
    // A new alternative in the variant would fall into that branch too.
    if (const auto* installed = std::get_if<latest::Installed>(&*outcome)) {
      reply = "{\"status\":\"installed\",\"version\":";
      vl_base::append_json_u64(reply, installed->version);
      reply += ",\"entries\":";
      vl_base::append_json_u64(reply, installed->entries);
      reply += '}';
    } else {
      reply = "{\"status\":\"current\"}";
    }
    return emit_text(out, reply);
  });
}

}

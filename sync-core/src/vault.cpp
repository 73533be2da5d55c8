// The key vault and the AES-256-GCM layer under every sync payload.
#include "velto/sync_core/vault.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include "argon2id.hpp"
#include "velto/base/json_writer.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/sync_core/base64.hpp"
#include "velto/sync_core/random.hpp"

namespace vl_sync_core {
namespace {

constexpr std::string_view kEncryptFailed = "无法加密同步数据";
constexpr std::string_view kDecryptFailed = "同步数据认证失败，密文可能已损坏";

std::unexpected<SyncError> fail(std::string_view message) { return std::unexpected(SyncError{std::string(message)}); }

std::span<const std::uint8_t> text_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lets each early return in run_gcm release the context, which also clears the key state held in
// it.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// One AES-256-GCM pass over inputs that fit EVP's int lengths. `out` holds
// the plaintext length; `tag` is written when encrypting and checked when
// decrypting.
bool run_gcm(bool encrypting, std::span<const std::uint8_t, kKeyBytes> key, const Nonce& nonce,
             std::span<const std::uint8_t> input, std::span<const std::uint8_t> additional_data, std::uint8_t* out,
             std::uint8_t* tag) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return false;
  EVP_CIPHER_CTX* c = context.get();
  // The cipher is chosen without key or nonce at first, because the nonce length has to be set
  // between that choice and the call that hands over the nonce.
  const int init = encrypting ? EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                              : EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  if (init != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1) return false;
  const int keyed = encrypting ? EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data())
                               : EVP_DecryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data());
  if (keyed != 1) return false;
  int written = 0;
  auto update = [&](std::uint8_t* to, std::span<const std::uint8_t> from) {
    // Empty input adds nothing to the result, and its span may hold a null pointer, so EVP is not
    // called for it.
    if (from.empty()) return true;
    return (encrypting ? EVP_EncryptUpdate(c, to, &written, from.data(), static_cast<int>(from.size()))
                       : EVP_DecryptUpdate(c, to, &written, from.data(), static_cast<int>(from.size()))) == 1;
  };
  // GCM takes the additional data before any text; the null output marks it as authenticated only.
  if (!update(nullptr, additional_data)) return false;
  if (!update(out, input)) return false;
  // The expected tag has to be in place before the final call, which compares against it.
  if (!encrypting &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1) {
    return false;
  }
  // GCM writes nothing at the end; the final call computes or checks the tag.
  std::uint8_t rest[16];
  // When decrypting, this is the verdict on the whole message. `out` already holds unverified
  // plaintext by now, so a caller must drop it when this function returns false.
  const int finished = encrypting ? EVP_EncryptFinal_ex(c, rest, &written) : EVP_DecryptFinal_ex(c, rest, &written);
  if (finished != 1) return false;
  // The tag exists only after the final call has succeeded, so it is fetched last.
  return !encrypting || EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
}

// The text without its White_Space characters, in a buffer wiped on
// release: it is the recovery code.
class StrippedCode {
 public:
  explicit StrippedCode(std::string_view code) {
    // Stripping only shortens the text, so this reservation is enough for all of it. Without it
    // the string could grow by reallocating and leave pieces of the code in freed memory that the
    // destructor does not reach.
    text_.reserve(code.size());
    std::size_t pos = 0;
    while (pos < code.size()) {
      const std::size_t start = pos;
      // On success pos has moved past the scalar, so start to pos spans its bytes. A malformed
      // byte is kept rather than dropped, or a damaged code could turn into a valid one.
      const auto scalar = vl_base::next_scalar(code, pos);
      if (!scalar) {
        text_.push_back(code[pos++]);  // the decoder refuses it
      } else if (!vl_base::is_white_space(*scalar)) {
        text_.append(code.substr(start, pos - start));
      }
    }
  }
  ~StrippedCode() { OPENSSL_cleanse(text_.data(), text_.size()); }
  StrippedCode(const StrippedCode&) = delete;
  StrippedCode& operator=(const StrippedCode&) = delete;
  std::string_view text() const noexcept { return text_; }

 private:
  std::string text_;
};

std::string base64_of(std::span<const std::uint8_t> bytes) { return encode_base64(bytes); }

}  // namespace

// Turns a buffer of runtime size into the fixed-size span the cipher functions take. A wrong size
// is a programming error, hence an exception and not a SyncError. The span borrows from `key`,
// which must outlive it.
std::span<const std::uint8_t, kKeyBytes> key_bytes(const SecretBytes& key) {
  if (key.size() != kKeyBytes) throw std::logic_error("a sync key must hold 32 bytes");
  return std::span<const std::uint8_t, kKeyBytes>(key.data(), kKeyBytes);
}

SecretBytes generate_master_key() {
  SecretBytes key(kKeyBytes);
  fill_random(key.bytes());
  return key;
}

// The raw bytes are wiped when `bytes` goes out of scope; the caller gets only the text. 32 bytes
// become 43 URL-safe characters without padding.
std::string generate_recovery_code() {
  SecretBytes bytes(kKeyBytes);
  fill_random(bytes.bytes());
  return encode_base64url(bytes.bytes());
}

// White space anywhere in the code is ignored, so one typed in groups or broken over lines still
// decodes. A well-formed text of another length gets its own message.
SyncResult<SecretBytes> decode_recovery_code(std::string_view code) {
  // A named object, because text() is a view into it and the decoder still reads that view.
  const StrippedCode stripped(code);
  auto bytes = decode_base64url(stripped.text());
  if (!bytes) return fail("恢复码格式不正确");
  if (bytes->size() != kKeyBytes) return fail("恢复码长度不正确");
  return std::move(*bytes);
}

// The same code, salt and costs are needed to reach the same key again, which is why
// wrap_master_key stores the salt and the costs beside the wrapped key. The output is kKeyBytes
// long so that key_bytes accepts it.
SyncResult<SecretBytes> derive_recovery_key(std::span<const std::uint8_t> code_bytes,
                                            std::span<const std::uint8_t, kSaltBytes> salt, std::uint32_t memory_kib,
                                            std::uint32_t iterations, std::uint32_t parallelism) {
  return detail::argon2id(code_bytes, salt, {}, {}, memory_kib, iterations, parallelism, kKeyBytes);
}

// Returns the ciphertext with the tag behind it: 5 plaintext bytes give 5 + kTagBytes. The caller
// must supply a nonce not yet used with this key.
SyncResult<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t, kKeyBytes> key, const Nonce& nonce,
                                              std::span<const std::uint8_t> plaintext,
                                              std::span<const std::uint8_t> additional_data) {
  // EVP counts in int: a longer input is refused, never cut short, and so is
  // one whose ciphertext decrypt could not take.
  if (plaintext.size() > INT_MAX - kTagBytes || additional_data.size() > INT_MAX) return fail(kEncryptFailed);
  // One buffer for both parts: run_gcm writes the ciphertext at the front and the tag from offset
  // plaintext.size().
  std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
  if (!run_gcm(true, key, nonce, plaintext, additional_data, out.data(), out.data() + plaintext.size())) {
    return fail(kEncryptFailed);
  }
  return out;
}

// Takes the layout encrypt returns and gives out plaintext only after the tag has matched. A wrong
// key, nonce or additional data and a changed ciphertext all end in the same message.
SyncResult<SecretBytes> decrypt(std::span<const std::uint8_t, kKeyBytes> key, const Nonce& nonce,
                                std::span<const std::uint8_t> ciphertext,
                                std::span<const std::uint8_t> additional_data) {
  // The lower bound also keeps the subtraction below from wrapping around. Input of exactly
  // kTagBytes is allowed: it is the encryption of an empty plaintext.
  if (ciphertext.size() < kTagBytes || ciphertext.size() > INT_MAX || additional_data.size() > INT_MAX) {
    return fail(kDecryptFailed);
  }
  const std::size_t length = ciphertext.size() - kTagBytes;
  SecretBytes plaintext(length);
  std::uint8_t tag[kTagBytes];
  // Copied out because run_gcm takes a writable tag pointer for both directions, while the
  // ciphertext is const.
  std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(length), ciphertext.end(), tag);
  if (!run_gcm(false, key, nonce, ciphertext.first(length), additional_data, plaintext.data(), tag)) {
    return fail(kDecryptFailed);  // the partial plaintext is wiped with its buffer
  }
  return plaintext;
}

SyncResult<Nonce> decode_nonce(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return fail("同步 nonce Base64 无效");
  // The copy below writes into a fixed array, so any other length has to be refused first.
  if (bytes->size() != kNonceBytes) return fail("同步 nonce 长度无效");
  Nonce nonce;
  std::copy(bytes->begin(), bytes->end(), nonce.begin());
  return nonce;
}

// Encrypts the master key under a key derived from the recovery code. Salt, nonce and costs are
// returned in readable form next to the result, since unwrap_master_key needs them before it can
// decrypt; the code itself is not part of the record.
SyncResult<WrappedMasterKey> wrap_master_key(std::span<const std::uint8_t, kKeyBytes> master_key,
                                             std::string_view recovery_code) {
  auto code_bytes = decode_recovery_code(recovery_code);
  if (!code_bytes) return std::unexpected(std::move(code_bytes.error()));
  // A new salt makes each wrap derive a different recovery key, even from the same code.
  std::array<std::uint8_t, kSaltBytes> salt;
  fill_random(salt);
  auto recovery_key =
      derive_recovery_key(code_bytes->bytes(), salt, kWrapMemoryKib, kWrapIterations, kWrapParallelism);
  if (!recovery_key) return std::unexpected(std::move(recovery_key.error()));
  Nonce nonce;
  fill_random(nonce);
  // The label is authenticated with the key, so unwrap_master_key must pass the same one. A
  // ciphertext made with other additional data, such as a sealed bundle, does not pass as a
  // wrapped key.
  auto wrapped = encrypt(key_bytes(*recovery_key), nonce, master_key, text_bytes(kKeyWrapLabel));
  if (!wrapped) return std::unexpected(std::move(wrapped.error()));
  return WrappedMasterKey{
      KdfEnvelope{"argon2id", kWrapMemoryKib, kWrapIterations, kWrapParallelism, base64_of(salt)},
      base64_of(nonce), base64_of(*wrapped)};
}

// Repeats the derivation of wrap_master_key with the salt and costs from the envelope, then
// decrypts. The lengths of salt, nonce and master key are checked here or in decode_nonce, because
// the envelope reader checks only JSON types.
SyncResult<SecretBytes> unwrap_master_key(const KeyEnvelope& envelope, std::string_view recovery_code) {
  // Bounded before any other work: an envelope from outside cannot demand
  // more memory or time than this.
  const KdfEnvelope& kdf = envelope.kdf;
  // The limits are 8 MiB to 256 MiB of memory, 1 to 10 iterations and a parallelism of 1 to 8,
  // ends included. The kWrap constants must stay within them, or envelopes written by
  // wrap_master_key could not be opened.
  if (kdf.name != "argon2id" || kdf.memory_kib < 8192 || kdf.memory_kib > 262144 || kdf.iterations < 1 ||
      kdf.iterations > 10 || kdf.parallelism < 1 || kdf.parallelism > 8) {
    return fail("云端同步密钥的 KDF 参数不在安全范围内");
  }
  auto code_bytes = decode_recovery_code(recovery_code);
  if (!code_bytes) return std::unexpected(std::move(code_bytes.error()));
  auto salt = decode_base64(kdf.salt);
  if (!salt) return fail("恢复密钥 salt 无效");
  if (salt->size() != kSaltBytes) return fail("恢复密钥 salt 长度无效");
  // Building a fixed-size span from a vector of another length is undefined, so the size check
  // above must come first.
  auto recovery_key = derive_recovery_key(code_bytes->bytes(), std::span<const std::uint8_t, kSaltBytes>(*salt),
                                          kdf.memory_kib, kdf.iterations, kdf.parallelism);
  if (!recovery_key) return std::unexpected(std::move(recovery_key.error()));
  auto nonce = decode_nonce(envelope.nonce);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto wrapped = decode_base64(envelope.wrapped_key);
  if (!wrapped) return fail("同步密钥包 Base64 无效");
  auto master_key = decrypt(key_bytes(*recovery_key), *nonce, *wrapped, text_bytes(kKeyWrapLabel));
  // A wrong code still derives a key, just a different one, and fails only at the tag. It cannot
  // be told from a damaged envelope, so the message names both.
  if (!master_key) return fail("恢复码不正确或同步密钥包已损坏");
  // A matching tag proves which key made the ciphertext, not how long the plaintext is.
  if (master_key->size() != kKeyBytes) return fail("同步主密钥长度无效");
  return std::move(*master_key);
}

// Writes two lowercase hex digits for each byte, high half first: 0x3f becomes "3f". The text is
// as secret as the key, so it too lives in a buffer that is wiped.
SecretBytes encode_master_key(std::span<const std::uint8_t, kKeyBytes> key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  SecretBytes text(2 * kKeyBytes);
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    text.data()[2 * i] = static_cast<std::uint8_t>(kDigits[key[i] >> 4]);
    text.data()[2 * i + 1] = static_cast<std::uint8_t>(kDigits[key[i] & 0xf]);
  }
  return text;
}

// Reads the form encode_master_key writes, in either letter case. White space is dropped at the
// ends only, so a trailing newline does no harm, while a space inside counts as a character and is
// refused.
SyncResult<SecretBytes> decode_master_key(std::string_view text) {
  const std::string_view digits = vl_base::trim_white_space(text);
  if (digits.size() != 2 * kKeyBytes) return std::unexpected(SyncError{"同步主密钥长度无效"});
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  SecretBytes key(kKeyBytes);
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    const int high = value(digits[2 * i]);
    const int low = value(digits[2 * i + 1]);
    // -1 marks a character that is no hex digit and has to be caught before the halves are joined.
    if (high < 0 || low < 0) return std::unexpected(SyncError{"同步主密钥不是十六进制"});
    // "3f" gives 3 and 15, and 3 << 4 | 15 is 63, or 0x3f.
    key.data()[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

// Keys are written in alphabetical order in both objects. No generation is written, though
// read_key_envelope_json knows such a field.
std::string write_wrapped_master_key_json(const WrappedMasterKey& key) {
  std::string out = "{\"kdf\":{\"iterations\":";
  vl_base::append_json_u64(out, key.kdf.iterations);
  out += ",\"memory_kib\":";
  vl_base::append_json_u64(out, key.kdf.memory_kib);
  out += ",\"name\":";
  vl_base::append_json_string(out, key.kdf.name);
  out += ",\"parallelism\":";
  vl_base::append_json_u64(out, key.kdf.parallelism);
  out += ",\"salt\":";
  vl_base::append_json_string(out, key.kdf.salt);
  out += "},\"nonce\":";
  vl_base::append_json_string(out, key.nonce);
  out += ",\"wrapped_key\":";
  vl_base::append_json_string(out, key.wrapped_key);
  out += '}';
  return out;
}

namespace {

// The switch cases in the readers below are positions in these lists, so reordering a list means
// renumbering its cases.
constexpr std::string_view kKdfFields[] = {"name", "memory_kib", "iterations", "parallelism", "salt"};
constexpr std::string_view kEnvelopeFields[] = {"generation", "kdf", "nonce", "wrapped_key"};

// Reads from the caller's reader, which stands at the nested kdf value, and leaves it ready for
// the next envelope field.
vl_base::JsonResult<void> read_kdf(vl_base::JsonReader& reader, KdfEnvelope& kdf) {
  const vl_base::JsonRecordShape shape{"struct KdfEnvelope", kKdfFields};
  return reader.read_record(shape, [&](std::size_t field) -> vl_base::JsonResult<void> {
    switch (field) {
      case 0: {
        auto name = reader.read_string();
        if (!name) return std::unexpected(std::move(name.error()));
        kdf.name = std::move(*name);
        return {};
      }
      case 4: {
        auto salt = reader.read_string();
        if (!salt) return std::unexpected(std::move(salt.error()));
        kdf.salt = std::move(*salt);
        return {};
      }
      // Fields 1 to 3 are the u32 costs. Any number that fits is stored; unwrap_master_key applies
      // the limits.
      default: {
        auto number = reader.read_u32();
        if (!number) return std::unexpected(std::move(number.error()));
        (field == 1 ? kdf.memory_kib : field == 2 ? kdf.iterations : kdf.parallelism) = *number;
        return {};
      }
    }
  });
}

}  // namespace

// Checks the JSON shape only. Base64, lengths and KDF costs stay unchecked until
// unwrap_master_key, so an envelope read here may still be refused there.
vl_base::JsonResult<KeyEnvelope> read_key_envelope_json(std::string_view text) {
  vl_base::JsonReader reader(text);
  KeyEnvelope envelope;
  const vl_base::JsonRecordShape shape{"struct KeyEnvelope", kEnvelopeFields};
  auto read = reader.read_record(shape, [&](std::size_t field) -> vl_base::JsonResult<void> {
    switch (field) {
      case 0: {
        auto generation = reader.read_u64();
        if (!generation) return std::unexpected(std::move(generation.error()));
        envelope.generation = *generation;
        return {};
      }
      case 1: return read_kdf(reader, envelope.kdf);
      // Fields 2 and 3, both strings.
      default: {
        auto value = reader.read_string();
        if (!value) return std::unexpected(std::move(value.error()));
        (field == 2 ? envelope.nonce : envelope.wrapped_key) = std::move(*value);
        return {};
      }
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Text left over after the record makes the whole read fail.
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return envelope;
}

}  // namespace vl_sync_core

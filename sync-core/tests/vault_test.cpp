/*
 * Pins down the path from recovery code to master key: the code is decoded, Argon2id derives a key
 * from it and a salt, and AES-GCM seals the master key under that key with a label as additional
 * data. The two primitives are checked against known vectors, and the envelope built on them is
 * then checked for round trips, damage and JSON form. Helpers at the top make keys and codes from
 * counting bytes, so a test can name its inputs by one number. Refusals are mostly compared by
 * message, so rewording an error in the library fails these tests. The tests share no mutable
 * state and can run in any order.
 */
#include "velto/sync_core/vault.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "argon2id.hpp"
#include "velto/base/sha256.hpp"
#include "velto/sync_core/base64.hpp"

namespace vl_sync_core {
namespace {

// Takes two digits at a time, so "cafe" gives ca, fe; a last unpaired digit is dropped. Digits
// that are not hexadecimal make std::stoi throw, which fails the calling test.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Comparing i + 1 with the size, not i with size - 1, keeps the unsigned arithmetic from
  // wrapping on empty input.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Borrows the characters without copying, so the text must outlive the span.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The message of a failure; a success shows as "<accepted>".
template <typename T>
std::string failure(const SyncResult<T>& result) {
  // The error is read only on failure, because a successful std::expected holds none.
  return result ? std::string("<accepted>") : result.error().message;
}

// A recovery code of the 32 bytes first, first + 1, ...
std::string code_from(std::uint8_t first) {
  // 32 bytes are 256 bits, which Base64url without padding writes as 43 characters.
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return encode_base64url(bytes);
}

// The same counting pattern as code_from, but as key bytes: key_from(5) is 05, 06, ... 24 in
// hexadecimal.
SecretBytes key_from(std::uint8_t first) {
  SecretBytes key(kKeyBytes);
  for (std::size_t i = 0; i < kKeyBytes; ++i) key.data()[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

std::string hex_of(const SecretBytes& bytes) { return vl_base::to_hex(bytes.bytes()); }

// A wrap with the cheapest parameters the bounds allow and a chosen label,
// as another writer could make it; the vault's own wrap always uses 19456
// KiB and 2 passes.
KeyEnvelope cheap_envelope(const SecretBytes& master_key, std::string_view code, std::string_view label) {
  auto code_bytes = decode_recovery_code(code);
  EXPECT_TRUE(code_bytes.has_value());
  // A fixed salt and nonce make the envelope the same on each run for the same key, code and
  // label, which the damage tests need to change one field at a time.
  const std::array<std::uint8_t, kSaltBytes> salt{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  auto recovery_key = derive_recovery_key(code_bytes->bytes(), salt, 8192, 1, 1);
  EXPECT_TRUE(recovery_key.has_value());
  const Nonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The label goes in as additional data: the tag covers it, but the envelope does not store it.
  // An envelope made with another label therefore looks well formed and fails only when it is
  // authenticated.
  auto wrapped = encrypt(key_bytes(*recovery_key), nonce, master_key.bytes(), text_bytes(label));
  EXPECT_TRUE(wrapped.has_value());
  return KeyEnvelope{3, KdfEnvelope{"argon2id", 8192, 1, 1, encode_base64(salt)}, encode_base64(nonce),
                     encode_base64(*wrapped)};
}

TEST(Argon2id, Rfc9106Vector) {
  const std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), data(12, 0x04);
  // Calls the inner function because the vector has a secret and associated data, which
  // derive_recovery_key does not take. The last four numbers are 32 KiB of memory, 3 passes, 4
  // lanes and a 32-byte tag.
  auto tag = detail::argon2id(password, salt, secret, data, 32, 3, 4, 32);
  ASSERT_TRUE(tag.has_value()) << tag.error().message;
  EXPECT_EQ(hex_of(*tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");

  // This salt has the full kSaltBytes; it is the memory of 0 KiB that is refused, as Argon2 needs
  // at least 8 KiB for each lane.
  const std::array<std::uint8_t, kSaltBytes> short_salt{};
  auto refused = derive_recovery_key(password, short_salt, 0, 1, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("无法派生恢复密钥：")) << refused.error().message;
  // A message longer than the prefix shows that the reason for the failure is appended to it.
  EXPECT_GT(refused.error().message.size(), std::string_view("无法派生恢复密钥：").size());
}

// GCM test case 16: 256-bit key, 60-byte plaintext, 20 bytes of additional
// data.
TEST(AesGcm, TestCase16AndEveryChangedByte) {
  const auto key = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const auto nonce_bytes = from_hex("cafebabefacedbaddecaf888");
  Nonce nonce;
  // std::copy checks no bounds, so the hex text must give exactly as many bytes as Nonce holds: 24
  // digits for 12 bytes.
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  const auto plaintext = from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
      "57ba637b39");
  const auto aad = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // A span of fixed extent requires the vector to hold exactly kKeyBytes bytes; the 64 digits
  // above give 32.
  const std::span<const std::uint8_t, kKeyBytes> k(key.data(), kKeyBytes);
  auto sealed = encrypt(k, nonce, plaintext, aad);
  ASSERT_TRUE(sealed.has_value());
  // The output is the ciphertext with the tag appended: 60 bytes of the first two literals, then
  // 16 of the third, 76 in all.
  EXPECT_EQ(vl_base::to_hex(*sealed),
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
            "93ba7a0abcc9f662"
            "76fc6ece0f4e1768cddf8853bb2d551b");
  auto opened = decrypt(k, nonce, *sealed, aad);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(std::equal(opened->bytes().begin(), opened->bytes().end(), plaintext.begin(), plaintext.end()));

  const std::string failed = "同步数据认证失败，密文可能已损坏";
  // Runs over all 76 bytes, so changes in the ciphertext and in the tag both have to be caught,
  // and with the same message.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    auto changed = *sealed;
    changed[i] ^= 0x01;
    auto refused = decrypt(k, nonce, changed, aad);
    ASSERT_FALSE(refused.has_value()) << "byte " << i;
    EXPECT_EQ(refused.error().message, failed);
  }
  // Additional data and nonce are not part of the sealed bytes, yet a single changed bit in either
  // must fail authentication too.
  auto other_aad = aad;
  other_aad.back() ^= 0x80;
  EXPECT_EQ(failure(decrypt(k, nonce, *sealed, other_aad)), failed);
  Nonce other_nonce = nonce;
  other_nonce[0] ^= 1;
  EXPECT_EQ(failure(decrypt(k, other_nonce, *sealed, aad)), failed);
  // One byte less than a tag: input too short to contain one gets the ordinary authentication
  // message, not one of its own.
  const std::vector<std::uint8_t> fifteen(15, 0);
  EXPECT_EQ(failure(decrypt(k, nonce, fifteen, aad)), failed);

  // An empty plaintext gives the tag alone.
  auto empty = encrypt(k, nonce, {}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), kTagBytes);
  auto empty_back = decrypt(k, nonce, *empty, {});
  ASSERT_TRUE(empty_back.has_value());
  EXPECT_TRUE(empty_back->empty());
}

// Inputs beyond EVP's int lengths are refused before a byte is read or a
// buffer allocated; the pages are reserved, never touched.
TEST(AesGcm, InputsTooLongForTheCipherAreRefusedWhole) {
  // 2^31 is one more than the largest 32-bit int, 2147483647.
  const std::size_t huge = std::size_t{1} << 31;
  void* region = ::mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const std::span<const std::uint8_t> big(static_cast<const std::uint8_t*>(region), huge);
  const SecretBytes key = key_from(1);
  const Nonce nonce{};
  EXPECT_EQ(failure(encrypt(key_bytes(key), nonce, big, {})), "无法加密同步数据");
  // 2^31 - 16 bytes would fit an int, but the 16 bytes of tag bring the result back to 2^31, the
  // length that decrypt refuses below.
  EXPECT_EQ(failure(encrypt(key_bytes(key), nonce, big.first(big.size() - kTagBytes), {})), "无法加密同步数据")
      << "its ciphertext would be too long to decrypt";
  // The limit holds for additional data as well, even when the plaintext is empty.
  EXPECT_EQ(failure(encrypt(key_bytes(key), nonce, {}, big)), "无法加密同步数据");
  EXPECT_EQ(failure(decrypt(key_bytes(key), nonce, big, {})), "同步数据认证失败，密文可能已损坏");
  ::munmap(region, huge);
}

TEST(RecoveryCode, WhiteSpaceAnywhereIsIgnored) {
  const std::string code = code_from(0x40);
  auto plain = decode_recovery_code(code);
  ASSERT_TRUE(plain.has_value());
  std::string spaced;
  for (std::size_t i = 0; i < code.size(); ++i) {
    spaced += code[i];
    // The conditions overlap on purpose of variety: after character 27 both the tab with its line
    // break and the ideographic space are added, since 27 % 11 is 5 and 27 % 13 is 1.
    if (i % 7 == 3) spaced += " ";
    if (i % 11 == 5) spaced += "\t\r\n";
    if (i % 13 == 1) spaced += "\u3000";
    // These spaces take two or three bytes each in UTF-8, so a decoder that skips ASCII blanks
    // byte by byte would not pass.
    if (i == 20) spaced += "\u00a0\u2028\u205f";
  }
  auto spread = decode_recovery_code("\u3000 " + spaced + "\n");
  ASSERT_TRUE(spread.has_value());
  EXPECT_EQ(hex_of(*spread), hex_of(*plain));
}

TEST(RecoveryCode, RefusalsAndTheirMessages) {
  const std::string code = code_from(0x40);
  // "+" and "/" belong to the standard Base64 alphabet; the URL-safe one has "-" and "_" in their
  // place, and the decoder must not accept both.
  std::string with_plus = code;
  with_plus[5] = '+';
  std::string with_slash = code;
  with_slash[9] = '/';
  std::vector<std::uint8_t> bytes33(33, 0x11);
  struct Case {
    std::string code;
    std::string message;
  };
  // Characters outside the alphabet, padding included, give the format message; text that is clean
  // but decodes to other than 32 bytes gives the length message. The "\xff" row keeps 43
  // characters, so only the byte itself is wrong. White space alone counts as an empty code, hence
  // a length error.
  const Case cases[] = {
      {code + "=", "恢复码格式不正确"},
      {with_plus, "恢复码格式不正确"},
      {with_slash, "恢复码格式不正确"},
      {code.substr(0, 42) + "\xff", "恢复码格式不正确"},
      {"", "恢复码长度不正确"},
      {" \t\u3000\n", "恢复码长度不正确"},
      {encode_base64url(bytes33), "恢复码长度不正确"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_recovery_code(c.code);
    ASSERT_FALSE(decoded.has_value()) << c.code;
    EXPECT_EQ(decoded.error().message, c.message) << c.code;
  }
  EXPECT_EQ(generate_recovery_code().size(), 43u);
  EXPECT_NE(generate_recovery_code(), generate_recovery_code());
  EXPECT_TRUE(decode_recovery_code(generate_recovery_code()).has_value());
}

TEST(Vault, WrapThenUnwrapGivesTheKeyBack) {
  const SecretBytes master_key = generate_master_key();
  ASSERT_EQ(master_key.size(), kKeyBytes);
  const std::string code = generate_recovery_code();
  auto first = wrap_master_key(key_bytes(master_key), code);
  auto second = wrap_master_key(key_bytes(master_key), code);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // The salt is compared with itself because it is random; this line checks the name and the three
  // costs.
  EXPECT_EQ(first->kdf, (KdfEnvelope{"argon2id", 19456, 2, 1, first->kdf.salt}));
  // Sizes follow from Base64: 16 bytes of salt give 24 characters ending in "==", 12 of nonce give
  // 16, and 32 of key plus 16 of tag give 64.
  EXPECT_EQ(first->kdf.salt.size(), 24u);
  EXPECT_TRUE(first->kdf.salt.ends_with("=="));
  EXPECT_EQ(first->nonce.size(), 16u);
  EXPECT_EQ(first->wrapped_key.size(), 64u);
  EXPECT_NE(first->kdf.salt, second->kdf.salt) << "a fresh salt and nonce every time";
  EXPECT_NE(first->nonce, second->nonce);

  // What the caller stores, with a generation added, unlocks.
  std::string stored = write_wrapped_master_key_json(*first);
  // Position 1 is just after the opening brace, and the trailing comma joins the new field to the
  // ones there. Without a generation the reader would refuse the text.
  stored.insert(1, "\"generation\":9,");
  auto envelope = read_key_envelope_json(stored);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
  auto unwrapped = unwrap_master_key(*envelope, code);
  ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().message;
  EXPECT_EQ(hex_of(*unwrapped), hex_of(master_key));
}

TEST(Vault, WrittenJsonHasItsKeysSorted) {
  // The salt is shorter than the 24 characters a real one has: the writer copies the strings as
  // they are and leaves length checks to unwrapping.
  const WrappedMasterKey key{KdfEnvelope{"argon2id", 19456, 2, 1, "c2FsdA=="}, "bm9uY2U=", "a2V5"};
  EXPECT_EQ(write_wrapped_master_key_json(key),
            R"({"kdf":{"iterations":2,"memory_kib":19456,"name":"argon2id","parallelism":1,"salt":"c2FsdA=="},)"
            R"("nonce":"bm9uY2U=","wrapped_key":"a2V5"})");
}

// A wrap committed once: the key-wrap label and the whole derivation can
// never change without this failing.
TEST(Vault, GoldenEnvelopeUnwraps) {
  std::ifstream in(std::string(VELTO_SYNC_TEST_DATA) + "/golden_envelope.json");
  std::stringstream text;
  text << in.rdbuf();
  auto envelope = read_key_envelope_json(text.str());
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
  // The file belongs to this code and to the key bytes 00 to 1f, so a replacement file has to be
  // made from the same two.
  auto unwrapped = unwrap_master_key(*envelope, code_from(0x80));
  ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().message;
  EXPECT_EQ(hex_of(*unwrapped), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

TEST(Vault, KdfParametersOutsideTheBoundsAreRefusedFirst) {
  const std::string bounds = "云端同步密钥的 KDF 参数不在安全范围内";
  struct Case {
    const char* name;
    std::uint32_t memory, iterations, parallelism;
    bool accepted;
  };
  // Accepted ranges are 8192 to 262144 KiB, 1 to 10 passes and 1 to 8 lanes, with the name matched
  // exactly, case included. Both ends are tried, then one step beyond each. The costliest accepted
  // row stays cheap to test, because the malformed code stops it before any derivation.
  const Case cases[] = {
      {"argon2id", 8192, 1, 1, true},       {"argon2id", 262144, 10, 8, true},
      {"argon2id", 8191, 1, 1, false},      {"argon2id", 262145, 1, 1, false},
      {"argon2id", 8192, 0, 1, false},      {"argon2id", 8192, 11, 1, false},
      {"argon2id", 8192, 1, 0, false},      {"argon2id", 8192, 1, 9, false},
      {"Argon2id", 8192, 1, 1, false},      {"argon2i", 8192, 1, 1, false},
      {"", 8192, 1, 1, false},
  };
  // Starts from an envelope that would unwrap with its own code, so a refusal below comes from the
  // parameters or the code and not from other damage.
  const KeyEnvelope good = cheap_envelope(key_from(0), code_from(0x40), kKeyWrapLabel);
  for (const Case& c : cases) {
    KeyEnvelope envelope = good;
    envelope.kdf.name = c.name;
    envelope.kdf.memory_kib = c.memory;
    envelope.kdf.iterations = c.iterations;
    envelope.kdf.parallelism = c.parallelism;
    // A malformed code shows which check comes first; accepted parameters
    // then fail on the code.
    auto result = unwrap_master_key(envelope, "a+b");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.accepted ? "恢复码格式不正确" : bounds)
        << c.name << " " << c.memory << " " << c.iterations << " " << c.parallelism;
  }
}

TEST(Vault, DamagedEnvelopesAndWrongCodes) {
  const SecretBytes master_key = key_from(0x10);
  const std::string code = code_from(0x40);
  const KeyEnvelope good = cheap_envelope(master_key, code, kKeyWrapLabel);
  // The untouched envelope must open first; otherwise the refusals below would prove nothing about
  // the changes made.
  auto unwrapped = unwrap_master_key(good, code);
  ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().message;
  EXPECT_EQ(hex_of(*unwrapped), hex_of(master_key));

  const std::string wrong = "恢复码不正确或同步密钥包已损坏";
  // Changes a copy, so each row differs from the good envelope only in the field its lambda
  // touches.
  auto with = [&](auto change) {
    KeyEnvelope envelope = good;
    change(envelope);
    return envelope;
  };
  std::string changed_key = good.wrapped_key;
  // Swapping one letter for another keeps the text valid Base64, so decoding succeeds and the
  // damage is left for authentication to find. Choosing between A and B guarantees a real change.
  changed_key[10] = changed_key[10] == 'A' ? 'B' : 'A';
  // Lengths one off from the right ones: 16 for the salt, 12 for the nonce and 32 for the key.
  const std::vector<std::uint8_t> salt15(15, 7), salt17(17, 7), nonce11(11, 1), key31(31, 1);
  struct Case {
    const char* what;
    KeyEnvelope envelope;
    std::string code;
    std::string message;
  };
  // A wrong code, changed bytes and another label share one message, since a failed tag cannot
  // tell them apart; faults of encoding or length have their own. Removing "==" leaves 22
  // characters and adding "A" makes 65, neither a multiple of four. The 31-byte key is sealed with
  // the right code and label, so only its length can be refused.
  const Case cases[] = {
      {"another code", good, code_from(0x41), wrong},
      {"changed wrapped key", with([&](KeyEnvelope& e) { e.wrapped_key = changed_key; }), code, wrong},
      {"other nonce bytes", with([](KeyEnvelope& e) { e.nonce = encode_base64(Nonce{}); }), code, wrong},
      {"another label", cheap_envelope(master_key, code, "velto-sync-keywraq"), code, wrong},
      {"salt of 15 bytes", with([&](KeyEnvelope& e) { e.kdf.salt = encode_base64(salt15); }), code,
       "恢复密钥 salt 长度无效"},
      {"salt of 17 bytes", with([&](KeyEnvelope& e) { e.kdf.salt = encode_base64(salt17); }), code,
       "恢复密钥 salt 长度无效"},
      {"salt without its ==", with([](KeyEnvelope& e) { e.kdf.salt.resize(22); }), code, "恢复密钥 salt 无效"},
      {"nonce of 11 bytes", with([&](KeyEnvelope& e) { e.nonce = encode_base64(nonce11); }), code,
       "同步 nonce 长度无效"},
      {"nonce not Base64", with([](KeyEnvelope& e) { e.nonce = "AQIDBAUGBwgJCgsM"; e.nonce[3] = '-'; }), code,
       "同步 nonce Base64 无效"},
      {"wrapped key not Base64", with([](KeyEnvelope& e) { e.wrapped_key += "A"; }), code, "同步密钥包 Base64 无效"},
      {"wrapped key of 31 bytes", cheap_envelope(SecretBytes::copy_of(key31), code, kKeyWrapLabel), code,
       "同步主密钥长度无效"},
  };
  for (const Case& c : cases) {
    // An envelope accepted by mistake shows up as "<accepted>" in the comparison, and the
    // remaining rows still run.
    EXPECT_EQ(failure(unwrap_master_key(c.envelope, c.code)), c.message) << c.what;
  }
}

TEST(KeyEnvelopeJson, ReadsBothFormsAndNamesWhatIsWrong) {
  const std::string kdf = R"({"name":"argon2id","memory_kib":8192,"iterations":1,"parallelism":1,"salt":"s"})";
  // The salt "s" is not valid Base64, yet it reads: the JSON reader checks structure and number
  // ranges, and unwrapping checks contents.
  const KeyEnvelope want{7, KdfEnvelope{"argon2id", 8192, 1, 1, "s"}, "n", "w"};
  struct Case {
    std::string text;
    std::string error;  // empty: reads as `want`; else a part of the message
  };
  // Objects are read by field name, in any order and with unknown fields ignored; arrays are read
  // by position, and the two forms can be nested in each other. A repeated field is an error. A
  // whole number out of range is an invalid value, such as -1 or 4294967296, one past 32 bits,
  // while 1.5 is an invalid type.
  const Case cases[] = {
      {R"({"generation":7,"kdf":)" + kdf + R"(,"nonce":"n","wrapped_key":"w"})", ""},
      {R"({"wrapped_key":"w","extra":[1,{"x":2}],"nonce":"n","kdf":)" + kdf + R"(,"generation":7})", ""},
      {R"([7,["argon2id",8192,1,1,"s"],"n","w"])", ""},
      {" \n[7," + kdf + R"(,"n","w"]  )", ""},
      {R"({"kdf":)" + kdf + R"(,"nonce":"n","wrapped_key":"w"})", "missing field `generation`"},
      {R"({"generation":7,"generation":8,"kdf":)" + kdf + R"(,"nonce":"n","wrapped_key":"w"})",
       "duplicate field `generation`"},
      {R"({"generation":7,"kdf":{"name":"argon2id","memory_kib":8192,"iterations":1,"parallelism":1},)"
       R"("nonce":"n","wrapped_key":"w"})",
       "missing field `salt`"},
      {R"([7,["argon2id",8192,1,1],"n","w"])", "struct KdfEnvelope with 5 elements"},
      {R"([7,["argon2id",8192,1,1,"s"],"n"])", "struct KeyEnvelope with 4 elements"},
      {R"("envelope")", "struct KeyEnvelope"},
      {R"({"generation":7,"kdf":true,"nonce":"n","wrapped_key":"w"})", "struct KdfEnvelope"},
      {R"({"generation":-1,"kdf":)" + kdf + R"(,"nonce":"n","wrapped_key":"w"})", "invalid value"},
      {R"({"generation":7,"kdf":{"name":"argon2id","memory_kib":4294967296,"iterations":1,"parallelism":1,)"
       R"("salt":"s"},"nonce":"n","wrapped_key":"w"})",
       "invalid value"},
      {R"({"generation":1.5,"kdf":)" + kdf + R"(,"nonce":"n","wrapped_key":"w"})", "invalid type"},
      {R"({"generation":7,"kdf":)" + kdf + R"(,"nonce":5,"wrapped_key":"w"})", "invalid type"},
      {R"({"generation":7,"kdf":)" + kdf + R"(,"nonce":"n","wrapped_key":"w"} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto read = read_key_envelope_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, want) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      // Searches for a part only, so the message may carry more, such as a position.
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << c.text << ": " << read.error().message;
    }
  }
}

TEST(Vault, AnyGenerationUnlocksTheSameKey) {
  const SecretBytes master_key = key_from(0x20);
  const std::string code = code_from(0x50);
  KeyEnvelope envelope = cheap_envelope(master_key, code, kKeyWrapLabel);
  // Zero, one and the largest 64-bit value. The generation is not covered by the tag, so it can be
  // changed without wrapping the key again; adding it to the additional data would break this.
  for (std::uint64_t generation : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}}) {
    envelope.generation = generation;
    auto unwrapped = unwrap_master_key(envelope, code);
    ASSERT_TRUE(unwrapped.has_value()) << generation;
    EXPECT_EQ(hex_of(*unwrapped), hex_of(master_key));
  }
}

TEST(MasterKeyText, WrittenLowerCaseReadLeniently) {
  // Bytes a0 to bf put letters into the text, so the difference between lower and upper case
  // shows.
  const SecretBytes key = key_from(0xa0);
  const SecretBytes text = encode_master_key(key_bytes(key));
  // Built from pointer and size, so no terminating null is needed.
  const std::string written(reinterpret_cast<const char*>(text.data()), text.size());
  EXPECT_EQ(written, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");

  std::string upper = written;
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // empty: reads as the key
  };
  // White space is trimmed at the ends only, unlike in a recovery code: a blank that replaces a
  // digit keeps the length at 64 and is refused as not hexadecimal. The sign row guards against
  // number parsers that would take "+0" as a value.
  const Case cases[] = {
      {"as written", written, ""},
      {"blanks, line breaks, upper case", " \t" + upper + "\r\n", ""},
      {"ideographic space around", "\u3000" + written + "\u3000", ""},
      {"63 digits", written.substr(1), "同步主密钥长度无效"},
      {"65 digits", written + "0", "同步主密钥长度无效"},
      {"blank inside", written.substr(0, 32) + " " + written.substr(33), "同步主密钥不是十六进制"},
      {"a g", "g" + written.substr(1), "同步主密钥不是十六进制"},
      {"a sign", "+" + written.substr(1), "同步主密钥不是十六进制"},
      {"empty", "", "同步主密钥长度无效"},
  };
  for (const Case& c : cases) {
    auto read = decode_master_key(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(read.has_value()) << c.what << ": " << failure(read);
      EXPECT_EQ(hex_of(*read), written) << c.what;
    } else {
      EXPECT_EQ(failure(read), c.message) << c.what;
    }
  }
}

TEST(SecretBytes, MovesTransferAndKeySizeIsChecked) {
  SecretBytes a = key_from(5);
  // The address is noted before the move, to prove that the buffer itself changes owner and no
  // second copy of the key is made.
  const std::uint8_t* where = a.data();
  SecretBytes b = std::move(a);
  EXPECT_EQ(b.data(), where) << "moved, not copied";
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.data(), nullptr);
  b = SecretBytes(3);
  EXPECT_EQ(b.size(), 3u);
  // A wrong size is reported by an exception, not a SyncResult: 3 bytes can never be a key,
  // whatever the user's input.
  EXPECT_THROW((void)key_bytes(b), std::logic_error);
}

}  // namespace
}  // namespace vl_sync_core

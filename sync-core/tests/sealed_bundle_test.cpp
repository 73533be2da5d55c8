/*
 * Checks the sealed form in which a payload is stored: encryption with a fresh nonce, a digest
 * over the ciphertext, and a JSON text with four fields. Sealing binds the payload to a namespace,
 * a version, an account and a number, and opening must be given the same four and the same key.
 * The JSON reader looks only at form, while Base64, digest and nonce length are judged by opening.
 * Most tests start from one good bundle and change a single thing, so the expected message
 * identifies the check that refused it.
 */
#include "velto/sync_core/sealed_bundle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/sync_core/base64.hpp"

namespace vl_sync_core {
namespace {

template <typename T>
std::string failure(const SyncResult<T>& result) {
  return result ? std::string("<accepted>") : result.error().message;
}

// Only a view of the caller's characters, with no copy; the text must live until the call that
// uses it returns.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A repeatable key of consecutive bytes, starting at first and wrapping after 255. Keys from 1 and
// 2 differ in every byte position.
SecretBytes key_from(std::uint8_t first) {
  SecretBytes key(kKeyBytes);
  for (std::size_t i = 0; i < kKeyBytes; ++i) key.data()[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

constexpr std::string_view kPayload = R"({"format_version":1,"tables":{}})";

// Seals with fixed values that the tests must repeat to open the result. The nonce is new on every
// call, so two results for equal input differ and cannot be compared with a stored text.
SealedBundle sealed(const SecretBytes& key, std::string_view payload = kPayload) {
  auto bundle = seal_bundle("lexicon", 1, "acct", 42, key_bytes(key), text_bytes(payload));
  EXPECT_TRUE(bundle.has_value());
  return bundle.value_or(SealedBundle{});
}

TEST(SealedBundle, AdditionalDataJoinsTheFourValues) {
  // The account comes first here but third in seal_bundle and open_bundle. A '|' inside it is kept
  // as it stands.
  EXPECT_EQ(bundle_aad("a|b", "lexicon", 1, 42), "a|b|lexicon|1|42");
  // The largest 64-bit value must print as unsigned decimal, and an empty account still leaves its
  // separator.
  EXPECT_EQ(bundle_aad("", "config", 0, 18446744073709551615ULL), "|config|0|18446744073709551615");
  EXPECT_EQ(hex_sha256(text_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SealedBundle, SealsAndOpensUnderTheSameFourValuesOnly) {
  const SecretBytes key = key_from(1);
  const SealedBundle first = sealed(key);
  const SealedBundle second = sealed(key);
  EXPECT_EQ(first.format_version, 1u);
  // 16 Base64 characters without padding stand for 12 bytes.
  EXPECT_EQ(first.nonce.size(), 16u);
  // The digest covers the decoded ciphertext bytes, not their Base64 text.
  EXPECT_EQ(first.sha256, hex_sha256(*decode_base64(first.ciphertext)));
  EXPECT_NE(first.nonce, second.nonce) << "a fresh nonce every time";
  EXPECT_NE(first.ciphertext, second.ciphertext);
  for (const auto* bundle : {&first, &second}) {
    auto opened = open_bundle("lexicon", 1, "acct", 42, key_bytes(key), *bundle);
    ASSERT_TRUE(opened.has_value()) << failure(opened);
    EXPECT_EQ(text_of(*opened), kPayload);
  }

  // The digest does not depend on the key or the four values, so in these cases it still matches
  // and the refusal comes from decryption. One message serves them all and does not say which
  // value was wrong.
  const std::string failed = "同步数据认证失败，密文可能已损坏";
  const SecretBytes other_key = key_from(2);
  EXPECT_EQ(failure(open_bundle("lexicon", 1, "acct2", 42, key_bytes(key), first)), failed);
  EXPECT_EQ(failure(open_bundle("lexicon", 1, "acct", 43, key_bytes(key), first)), failed);
  EXPECT_EQ(failure(open_bundle("lexicon", 1, "acct", 42, key_bytes(other_key), first)), failed);
  // Sealed under another namespace that both sides know.
  auto config = seal_bundle("config", 1, "acct", 42, key_bytes(key), text_bytes(kPayload));
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(failure(open_bundle("lexicon", 1, "acct", 42, key_bytes(key), *config)), failed);
  EXPECT_TRUE(open_bundle("config", 1, "acct", 42, key_bytes(key), *config).has_value());

  // An empty payload: the tag alone.
  const SealedBundle empty = sealed(key, "");
  // A tag of 16 bytes becomes 24 Base64 characters, as every started group of three bytes takes
  // four: 6 * 4.
  EXPECT_EQ(empty.ciphertext.size(), 24u);
  auto opened = open_bundle("lexicon", 1, "acct", 42, key_bytes(key), empty);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

// The checks run in a fixed order, so a bundle damaged in several ways
// reports the first: namespace, format version, Base64, digest, nonce, and
// decryption last.
TEST(SealedBundle, OpeningChecksInOrder) {
  const SecretBytes key = key_from(1);
  const SealedBundle good = sealed(key);
  // Works on a fresh copy each time, so changes made for one case do not reach the next.
  auto with = [&](auto change) {
    SealedBundle bundle = good;
    change(bundle);
    return bundle;
  };
  // A ciphertext changed in one byte, with its digest computed afresh.
  auto bytes = *decode_base64(good.ciphertext);
  bytes[3] ^= 0x20;
  const std::string changed = encode_base64(bytes);
  // With a matching digest the changed bytes get past the digest check, which leaves decryption as
  // the only step that can notice them.
  const std::string changed_digest = hex_sha256(bytes);
  std::string upper = good.sha256;
  // The cast to unsigned char is required, because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    std::string name_space;
    SealedBundle bundle;
    std::string message;  // empty: opens
  };
  // Where a case has two faults, the message expected is that of the earlier check. The digest is
  // compared without regard to case, but neither trimmed nor accepted when shorter. The payload of
  // 32 bytes plus the tag of 16 gives 64 characters, so dropping one leaves 63, which is no whole
  // number of Base64 groups.
  const Case cases[] = {
      {"capital digest", "lexicon", with([&](SealedBundle& b) { b.sha256 = upper; }), ""},
      {"namespace in capitals", "Lexicon", good, "未知同步命名空间：Lexicon"},
      {"longer namespace", "lexicons", good, "未知同步命名空间：lexicons"},
      {"empty namespace", "", good, "未知同步命名空间："},
      {"version 2, all damaged", "lexicon",
       with([](SealedBundle& b) { b.format_version = 2; b.ciphertext = "!"; b.sha256 = ""; b.nonce = ""; }),
       "不支持 lexicon 同步格式 2"},
      {"ciphertext not Base64, digest wrong", "lexicon",
       with([](SealedBundle& b) { b.ciphertext.pop_back(); b.sha256 = "00"; }), "lexicon 同步密文 Base64 无效"},
      {"digest with spaces", "lexicon", with([](SealedBundle& b) { b.sha256 = " " + b.sha256 + " "; }),
       "lexicon 同步密文摘要不一致"},
      {"digest one short", "lexicon", with([](SealedBundle& b) { b.sha256.pop_back(); }),
       "lexicon 同步密文摘要不一致"},
      {"digest of other bytes, bad nonce", "lexicon",
       with([&](SealedBundle& b) { b.ciphertext = changed; b.nonce = "x"; }), "lexicon 同步密文摘要不一致"},
      {"nonce not Base64", "lexicon", with([](SealedBundle& b) { b.nonce = "AAAAAAAAAAAAAAA"; }),
       "同步 nonce Base64 无效"},
      {"nonce of 9 bytes", "lexicon", with([](SealedBundle& b) { b.nonce = "AAAAAAAAAAAA"; }), "同步 nonce 长度无效"},
      {"changed ciphertext, fresh digest", "lexicon",
       with([&](SealedBundle& b) { b.ciphertext = changed; b.sha256 = changed_digest; }),
       "同步数据认证失败，密文可能已损坏"},
  };
  for (const Case& c : cases) {
    auto opened = open_bundle(c.name_space, 1, "acct", 42, key_bytes(key), c.bundle);
    if (c.message.empty()) {
      ASSERT_TRUE(opened.has_value()) << c.what << ": " << failure(opened);
      EXPECT_EQ(text_of(*opened), kPayload) << c.what;
    } else {
      EXPECT_EQ(failure(opened), c.message) << c.what;
    }
  }
  // Sealing refuses unknown namespaces with the same message as opening, so no bundle is made that
  // could not be opened again.
  for (std::string_view name_space : {"Lexicon", "", "skin"}) {
    EXPECT_EQ(failure(seal_bundle(name_space, 1, "acct", 42, key_bytes(key), text_bytes(kPayload))),
              "未知同步命名空间：" + std::string(name_space));
  }
}

TEST(SealedBundleJson, WritesInDeclarationOrderAndReadsBothForms) {
  // Form is all that counts here: "ab" is no full digest, yet it is read back without objection,
  // since reading does not check the values.
  const SealedBundle bundle{1, "AAECAwQFBgcICQoL", "Y2lwaGVy", "ab"};
  const std::string written = write_sealed_bundle_json(bundle);
  EXPECT_EQ(written, R"({"format_version":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":"Y2lwaGVy","sha256":"ab"})");
  struct Case {
    std::string text;
    std::string error;  // empty: reads as `bundle`; else a part of the message
  };
  // Keys may come in any order and unknown ones are skipped with their contents, while the array
  // form relies on declaration order and needs exactly four elements. 4294967296 is 2^32, one more
  // than 32 unsigned bits hold, and is refused rather than wrapped to 0. White space may follow
  // the value, but a second value may not.
  const Case cases[] = {
      {written, ""},
      {R"({"sha256":"ab","x":{"y":[null]},"ciphertext":"Y2lwaGVy","nonce":"AAECAwQFBgcICQoL","format_version":1})",
       ""},
      {R"([1,"AAECAwQFBgcICQoL","Y2lwaGVy","ab"])" "\n", ""},
      {R"({"format_version":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":"Y2lwaGVy"})", "missing field `sha256`"},
      {R"({"format_version":1,"format_version":1,"nonce":"n","ciphertext":"c","sha256":"s"})",
       "duplicate field `format_version`"},
      {R"([1,"n","c"])", "struct SealedBundle with 4 elements"},
      {R"([1,"n","c","s","t"])", "trailing characters"},
      {R"(7)", "struct SealedBundle"},
      {R"({"format_version":4294967296,"nonce":"n","ciphertext":"c","sha256":"s"})", "invalid value"},
      {R"({"format_version":"1","nonce":"n","ciphertext":"c","sha256":"s"})", "invalid type"},
      {written + "{}", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto read = read_sealed_bundle_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, bundle) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      // Searches anywhere in the message, because some expected parts, such as the struct's name,
      // need not stand at its start.
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << c.text << ": " << read.error().message;
    }
  }
}

}  // namespace
}  // namespace vl_sync_core

/*
 * Runs the sync and latest-lexicon exports of the C interface against scratch data roots. Thin
 * wrappers turn each buffer-writing export into a Result, and the tests then read the user data
 * store or open a session to see what really reached the disk. Words are learned in one root,
 * sealed under a key, account and revision, and merged into another. The install tests build small
 * releases, and one stops a forked child at each step of an install. The last-error text is shared
 * by all calls, so it is read right after the call it belongs to.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "abi/sync_exports.hpp"
#include "c_last_error.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/base/testing/temp_root_test.hpp"
#include "velto/sync_core/latest_lexicon.hpp"
#include "velto/sync_core/lexicon_bundle.hpp"
#include "velto/sync_core/sealed_bundle.hpp"
#include "velto/sync_core/vault.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using vl_user_data::UserDataOperation;
using vl_user_data::UserDataStore;

using c_interface::last_error;

// Leaves some known text as the last error so that a later call can be shown not to touch it. The
// return code is dropped, and the caller reads the text back instead of comparing it with the
// marker, so its wording does not matter.
void set_last_error_to(std::string_view marker) {
  // Any refused call with a text of its own sets it; this one names its key.
  (void)velto_mobile_sync_unlock_vault(marker.data(), marker.size(), "", 0, nullptr, 0, nullptr);
}

// Check code before value: the same string holds a reply when code is 0 and an error text
// otherwise.
struct Result {
  int32_t code;
  std::string value;  // the output on success, else the last-error text
};

// Calls an export that writes into (buffer, capacity, out_len), with room
// for `capacity` bytes.
Result call(const std::function<int32_t(uint8_t*, uint64_t, uint64_t*)>& export_call,
            std::size_t capacity = 1 << 22) {
  // The default capacity is 4 MiB, so replies fit in one call and the wrapper needs no retry with
  // a larger buffer.
  std::string out(capacity, '\0');
  uint64_t len = 0;
  const int32_t code = export_call(reinterpret_cast<uint8_t*>(out.data()), out.size(), &len);
  // The error text is copied at once, before another export can replace it. A buffer that is too
  // small also ends here and its needed length is lost, so tests that check that length call the
  // export directly.
  if (code != 0) return {code, last_error()};
  // Cuts off the zero bytes after the reply; without this, comparisons with exact texts would
  // fail.
  out.resize(len);
  return {code, out};
}

// The value of a string member of a flat reply.
std::string member(const std::string& json, const std::string& name) {
  // The value must hold no escaped quote, as the match ends at the first one. The name goes into
  // the pattern as it is, so it must be free of regex characters. If nothing matches, the test
  // fails and the result is an empty string.
  std::smatch match;
  EXPECT_TRUE(std::regex_search(json, match, std::regex("\"" + name + "\":\"([^\"]*)\""))) << json;
  return match[1].str();
}

Result create_vault() {
  return call([](uint8_t* b, uint64_t c, uint64_t* l) { return velto_mobile_sync_create_vault(b, c, l); });
}

// Pointers and lengths are passed apart, so envelopes and codes with bytes that are not UTF-8
// reach the export unchanged.
Result unlock(std::string_view envelope, std::string_view code) {
  return call([&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_sync_unlock_vault(envelope.data(), envelope.size(), code.data(), code.size(), b, c, l);
  });
}

Result seal(const fs::path& root, std::string_view account, uint64_t revision, std::string_view key) {
  // The path text is held in a local because the lambda passes a pointer into it; a temporary
  // would be gone before the export reads it.
  const std::string r = root.string();
  return call([&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_sync_seal_lexicon(r.data(), r.size(), account.data(), account.size(), revision, key.data(),
                                          key.size(), b, c, l);
  });
}

// Takes the data root, not the pinyin profile below it. The account, revision and key must be
// those used for sealing, or the bundle does not open.
Result merge(const fs::path& root, std::string_view account, uint64_t revision, std::string_view key,
             std::string_view sealed, std::size_t capacity = 1 << 22) {
  const std::string r = root.string();
  return call(
      [&](uint8_t* b, uint64_t c, uint64_t* l) {
        return velto_mobile_sync_merge_lexicon(r.data(), r.size(), account.data(), account.size(), revision,
                                               key.data(), key.size(), sealed.data(), sealed.size(), b, c, l);
      },
      capacity);
}

// Sixty-four hex digits for 32 bytes. It contains letters, which the upper-case row of
// MasterKeyText depends on.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Serves both as the identity the user data store is opened with and as the table name inside a
// bundle. The two must agree for merged records to be found in the store.
const std::string kPinyin(vl_sync_core::kPinyinTableIdentity);

// Gives each test a scratch directory, root_. Seal and merge take a data root, while sessions and
// the lexicon install take the profile in its "pinyin" directory; mixing up the two levels would
// look at different files.
class SyncExports : public vl_base::testing::TempRootTest {
 protected:
  SyncExports() : TempRootTest("velto-sync") {}

  // Words of Debian's pinyin dictionary, learned in a root's pinyin store:
  // added, and used as typing would record it.
  static void learn(const fs::path& data_root, std::size_t first, std::size_t count) {
    // The dictionary is parsed on the first call and kept for later ones, since several tests take
    // rows from it.
    static const auto rows = table_fixtures::rime_rows("/usr/share/rime-data/pinyin_simp.dict.yaml");
    ASSERT_GE(rows.size(), first + count);
    std::vector<UserDataOperation> operations;
    for (std::size_t i = first; i < first + count; ++i) {
      std::string code = rows[i].code;
      // The dictionary separates syllables with spaces, but codes are stored as typed: "ni hao"
      // becomes "nihao".
      std::erase(code, ' ');
      operations.push_back(vl_user_data::AddUserEntry{code, rows[i].text});
      // Every word gets two operations, an addition and a use. After a merge they are counted
      // apart: 20 words learned here give 20 inserted events and 20 frequency components.
      operations.push_back(vl_user_data::RecordCandidateUse{code, rows[i].text, 1700000000 + i});
    }
    // Writes straight to the store, so no session or default index is needed for this way of
    // learning.
    auto persisted = UserDataStore(vl_sync_core::pinyin_user_data(data_root), kPinyin).persist_operations(operations);
    ASSERT_TRUE(persisted.has_value()) << persisted.error().message();
  }
  // The same words learned through a session on the root's pinyin profile
  // (the deployed default index): added with the user-entry export, then
  // `typed` codes typed and committed with Space, then flushed. The texts
  // the typing committed.
  static std::vector<std::string> learn_through_session(const fs::path& data_root, std::size_t first,
                                                        std::size_t count, const std::vector<std::string>& typed) {
    static const auto rows = table_fixtures::rime_rows("/usr/share/rime-data/pinyin_simp.dict.yaml");
    // ASSERT macros return without a value and cannot be used in a function that returns one. The
    // check therefore goes on after a failure, and the loop below has its own bound on
    // rows.size().
    EXPECT_GE(rows.size(), first + count);
    const std::uint64_t h = open_pinyin(data_root);
    for (std::size_t i = first; i < first + count && i < rows.size(); ++i) {
      std::string code = rows[i].code;
      std::erase(code, ' ');
      EXPECT_EQ(velto_mobile_add_user_entry(h, code.data(), code.size(), rows[i].text.data(), rows[i].text.size()),
                0)
          << code << " " << rows[i].text << ": " << last_error();
    }
    std::vector<std::string> committed;
    std::vector<std::uint8_t> record(1 << 16);
    std::uint64_t len = 0;
    for (const std::string& code : typed) {
      for (char c : code) {
        EXPECT_EQ(velto_mobile_key_down(h, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c), 0, record.data(),
                                        record.size(), &len),
                  0);
      }
      EXPECT_EQ(velto_mobile_key_down(h, VELTO_MOBILE_KEY_SPACE, 0, 0, record.data(), record.size(), &len), 0);
      // Byte 8 of the record is the action code, and 2 is a commit that carries a candidate kind.
      EXPECT_EQ(record[8], 2) << code << ": Space commits";
      // The action text leads the payload: a 32-bit length, then its bytes.
      const std::size_t at = static_cast<std::size_t>(record[6] | (record[7] << 8));
      std::uint32_t text_len = 0;
      // Copied with memcpy because the offset need not be aligned for a 32-bit read. With a
      // 40-byte header the length is in bytes 40 to 43 and the text starts at byte 44.
      std::memcpy(&text_len, record.data() + at, 4);
      committed.emplace_back(reinterpret_cast<const char*>(record.data()) + at + 4, text_len);
    }
    std::uint64_t written = 0;
    // The flush puts the learned words in the store, where seal and pinyin_data look for them. At
    // least one write is expected for every code typed.
    EXPECT_EQ(velto_mobile_flush_user_data(h, &written), 0) << last_error();
    EXPECT_GE(written, typed.size());
    EXPECT_EQ(velto_mobile_session_close(h), 0);
    return committed;
  }
  // A pinyin session on the root's pinyin profile, laid out on first use.
  static std::uint64_t open_pinyin(const fs::path& data_root) {
    const fs::path profile = data_root / "pinyin";
    // Looks for the tables directory and not for the profile itself: a merge into a fresh root may
    // have created the profile for its user data already, and it would still lack an index and a
    // configuration.
    if (!fs::exists(profile / "tables")) {
      fs::create_directories(profile / "tables");
      // The index is linked, not copied, so laying out a profile stays cheap.
      fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, profile / "tables" / "morla-full-pinyin.vlx");
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before the session reads it. The optional candidate sources are switched off to keep the
      // candidates down to the index and the user data.
      std::ofstream(profile / "velto.toml")
          << "[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n"
             "latest_lexicon_enabled = false\nemoji_candidates_enabled = false\n";
    }
    // The options hold a pointer into this text, so it has to live until the open call returns.
    const std::string text = profile.string();
    VeltoMobileOpenOptions options{};
    options.size = sizeof options;
    options.flags = VELTO_MOBILE_OPEN_FORCE_PINYIN;
    options.data_root = text.data();
    options.data_root_len = text.size();
    std::uint64_t h = 0;
    EXPECT_EQ(velto_mobile_session_open(&options, &h), 0) << last_error();
    return h;
  }
  // The user-entry listing of a session.
  static std::string user_entries(std::uint64_t h) {
    // The listing starts with a line beginning with "#", followed by one line per entry: code,
    // tab, word.
    return call([&](uint8_t* b, uint64_t c, uint64_t* l) { return velto_mobile_user_entries(h, 100000, b, c, l); })
        .value;
  }
  // Loads the store from disk without going through a session or an export, so a test sees what
  // was really persisted. After a failed load it reports the error and returns empty data, which
  // lets the caller's checks go on.
  static vl_user_data::UserData pinyin_data(const fs::path& data_root) {
    auto data = UserDataStore(vl_sync_core::pinyin_user_data(data_root), kPinyin).load();
    // The error text is evaluated only when the expectation fails, so error() is not called on a
    // loaded value.
    EXPECT_TRUE(data.has_value()) << data.error().message();
    return data ? *data : vl_user_data::UserData{};
  }

};

TEST(SyncVault, CreateThenUnlockGivesTheSameKey) {
  const Result vault = create_vault();
  ASSERT_EQ(vault.code, 0) << vault.value;
  // Members in byte order at every level, compact.
  EXPECT_TRUE(std::regex_match(
      vault.value,
      std::regex(R"(\{"master_key":"[0-9a-f]{64}","recovery_code":"[A-Za-z0-9_-]{43}","wrapped_key":\{"kdf":)"
                 R"(\{"iterations":2,"memory_kib":19456,"name":"argon2id","parallelism":1,"salt":"[A-Za-z0-9+/=]+"\},)"
                 R"("nonce":"[A-Za-z0-9+/=]+","wrapped_key":"[A-Za-z0-9+/=]+"\}\})")))
      << vault.value;
  // The search text ends in a brace, which tells the outer object from the string member of the
  // same name inside it. Adding 14 skips the quoted name and the colon and lands on the object's
  // opening brace; the length leaves out the last brace of the whole reply.
  const std::string wrapped = vault.value.substr(vault.value.find("\"wrapped_key\":{") + 14,
                                                 vault.value.size() - 1 - (vault.value.find("\"wrapped_key\":{") + 14));
  // A new vault carries no generation, but unlocking requires one. The closing brace is replaced
  // by the extra member and a new brace.
  const std::string envelope = wrapped.substr(0, wrapped.size() - 1) + ",\"generation\":3}";
  const std::string code = member(vault.value, "recovery_code");
  const Result unlocked = unlock(envelope, code);
  ASSERT_EQ(unlocked.code, 0) << unlocked.value;
  // Unlock replies with the bare hex key, not with a JSON object.
  EXPECT_EQ(unlocked.value, member(vault.value, "master_key"));

  // Refusals: no generation; a code of another vault.
  const Result no_generation = unlock(wrapped, code);
  EXPECT_EQ(no_generation.code, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_TRUE(no_generation.value.starts_with("密钥包无法解析：missing field `generation`")) << no_generation.value;
  // A code from another vault has the right form, so it gets past the argument checks and fails as
  // an operation instead.
  const Result other = create_vault();
  ASSERT_EQ(other.code, 0);
  const Result wrong_code = unlock(envelope, member(other.value, "recovery_code"));
  EXPECT_EQ(wrong_code.code, VELTO_MOBILE_OPERATION_FAILED);
  EXPECT_FALSE(wrong_code.value.empty());
  // The error text must not repeat the recovery code that was tried.
  EXPECT_EQ(wrong_code.value.find(member(other.value, "recovery_code")), std::string::npos);
  // This envelope is broken JSON as well, so the text shows that the UTF-8 check comes before
  // parsing.
  EXPECT_EQ(unlock("{\"a\"\xff", code).value, "密钥包不是合法 UTF-8");
  EXPECT_EQ(unlock(envelope, "\xff").value, "恢复码不是合法 UTF-8");
}

TEST(SyncVault, OutputIsCheckedAfterTheVaultIsMade) {
  uint64_t len = 0;
  EXPECT_EQ(velto_mobile_sync_create_vault(nullptr, 0, nullptr), VELTO_MOBILE_BAD_ARGUMENT);
  // With no room the export still reports the length it needs, which it knows once the reply is
  // built. That vault is lost to the caller, and another call makes a different one, so a caller
  // should offer enough room the first time.
  EXPECT_EQ(velto_mobile_sync_create_vault(nullptr, 0, &len), VELTO_MOBILE_BUFFER_TOO_SMALL);
  EXPECT_GT(len, 300u);
}

// The master key text of seal and merge.
TEST_F(SyncExports, MasterKeyText) {
  std::string upper = kKey;
  // The cast to unsigned char is required, since toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string key;
    int32_t code;
    std::string message;
  };
  // One digit is removed, added or replaced at a time, so each refusal has a single cause. The
  // first row shows that surrounding blanks and line breaks are dropped and upper-case digits are
  // accepted.
  const Case cases[] = {
      {"blanks, line breaks and upper case", "  " + upper + "\n\r\n", 0, ""},
      {"63 digits", kKey.substr(1), VELTO_MOBILE_BAD_ARGUMENT, "同步主密钥长度无效"},
      {"65 digits", kKey + "0", VELTO_MOBILE_BAD_ARGUMENT, "同步主密钥长度无效"},
      {"a g", kKey.substr(0, 63) + "g", VELTO_MOBILE_BAD_ARGUMENT, "同步主密钥不是十六进制"},
      {"not UTF-8", kKey.substr(0, 63) + "\xff", VELTO_MOBILE_BAD_ARGUMENT, "同步主密钥不是合法 UTF-8"},
  };
  for (const Case& c : cases) {
    // The root has no stores, and sealing still succeeds with a good key, so the result depends on
    // the key alone.
    const Result sealed = seal(root_, "a", 1, c.key);
    EXPECT_EQ(sealed.code, c.code) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(sealed.value, c.message) << c.what;
    }
    // The bundle is an empty object, which cannot be merged. A bad key must therefore be reported
    // before the bundle is read, or its own text would not appear here.
    const Result merged = merge(root_, "a", 1, c.key, "{}");
    if (c.code == 0) {
      // The key reads; the empty object is what fails.
      EXPECT_TRUE(merged.value.starts_with("同步包无法解析：missing field")) << c.what << ": " << merged.value;
    } else {
      // Merge gives -4 for bytes that are not UTF-8.
      EXPECT_EQ(merged.code, c.message == "同步主密钥不是合法 UTF-8" ? VELTO_MOBILE_INVALID_UTF8 : c.code) << c.what;
      EXPECT_EQ(merged.value, c.message) << c.what;
    }
  }
}

// Two roots learn different words; A's sealed lexicon merges into B.
TEST_F(SyncExports, SealedLexiconMergesIntoAnotherRoot) {
  const fs::path a = root_ / "a";
  const fs::path b = root_ / "b";
  // The roots take rows 0-39 and 300-319, which do not overlap, so the merged store must hold
  // exactly 40 + 20 = 60 entries.
  const std::vector<std::string> committed = learn_through_session(a, 0, 40, {"nihao", "shijie"});
  ASSERT_EQ(committed, (std::vector<std::string>{"你好", "世界"}));
  learn_through_session(b, 300, 20, {});

  const Result sealed = seal(a, "a", 1, kKey);
  ASSERT_EQ(sealed.code, 0) << sealed.value;
  EXPECT_TRUE(sealed.value.starts_with("{\"format_version\":1,\"nonce\":\"")) << sealed.value.substr(0, 80);
  // The byte e7 begins the UTF-8 form of many Chinese characters, among them the second one of
  // "世界" (e7 95 8c), which root A has just learned.
  EXPECT_EQ(sealed.value.find("\xe7"), std::string::npos) << "no word in the clear";

  // Bound to the account and the revision: B stays as it was.
  const auto before = pinyin_data(b);
  // One value is wrong at a time, first the account and then the revision, so each is shown to be
  // bound to the bundle by itself.
  for (const auto& [account, revision] : {std::pair{"b", 1}, std::pair{"a", 2}}) {
    const Result refused = merge(b, account, revision, kKey, sealed.value);
    EXPECT_EQ(refused.code, VELTO_MOBILE_OPERATION_FAILED) << account << revision;
    EXPECT_FALSE(refused.value.empty());
  }
  EXPECT_EQ(pinyin_data(b), before);

  const Result merged = merge(b, "a", 1, kKey, sealed.value);
  ASSERT_EQ(merged.code, 0) << merged.value;
  // The 40 events are the added entries. The two frequency components come from the two codes
  // typed and committed in A.
  EXPECT_EQ(merged.value, "{\"changed\":true,\"inserted_events\":40,\"merged_frequency_components\":2}");
  const auto after = pinyin_data(b);
  EXPECT_EQ(after.user_entries.size(), 60u);
  // A null pointer means there is no frequency record, so these checks show that use counts travel
  // along with the entries.
  EXPECT_NE(after.candidate_frequency("nihao", "你好"), nullptr);
  EXPECT_NE(after.candidate_frequency("shijie", "世界"), nullptr);
  // A session on B finds A's words.
  const std::uint64_t on_b = open_pinyin(b);
  const std::string listing = user_entries(on_b);
  velto_mobile_session_close(on_b);
  const auto learned_on_a = pinyin_data(a).user_entries;
  ASSERT_EQ(learned_on_a.size(), 40u);
  for (const auto& entry : learned_on_a) {
    EXPECT_TRUE(after.has_user_entry(entry.code, entry.word)) << entry.code << " " << entry.word;
    // Line breaks on both sides make this match a whole line and not part of a longer code or
    // word. The first entry matches too, because the "#" line precedes it.
    EXPECT_NE(listing.find("\n" + entry.code + "\t" + entry.word + "\n"), std::string::npos)
        << entry.code << " " << entry.word;
  }

  // Merging the same bundle again must change nothing, so a client can repeat a merge without
  // counting uses twice.
  const Result again = merge(b, "a", 1, kKey, sealed.value);
  ASSERT_EQ(again.code, 0) << again.value;
  EXPECT_EQ(again.value, "{\"changed\":false,\"inserted_events\":0,\"merged_frequency_components\":0}");

  // A root without stores seals an empty lexicon.
  const Result empty = seal(root_ / "empty", "a", 1, kKey);
  ASSERT_EQ(empty.code, 0) << empty.value;
  auto record = vl_sync_core::read_sealed_bundle_json(empty.value);
  ASSERT_TRUE(record.has_value());
  auto key = vl_sync_core::decode_master_key(kKey);
  // The arguments must equal those the seal export used: the kind, its version, the account, the
  // revision and the key.
  auto opened = vl_sync_core::open_bundle("lexicon", 1, "a", 1, vl_sync_core::key_bytes(*key), *record);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened->data()), opened->size()),
            R"({"format_version":1,"tables":{}})");
}

TEST_F(SyncExports, MergeIsStoredBeforeTheOutputIsChecked) {
  const fs::path a = root_ / "a";
  const fs::path b = root_ / "b";
  learn(a, 1000, 20);
  const Result sealed = seal(a, "acct", 9, kKey);
  ASSERT_EQ(sealed.code, 0) << sealed.value;

  const std::string r = b.string();
  // Sixteen bytes cannot hold the reply, so the export fails after its work is done.
  std::string small(16, '\0');
  uint64_t len = 0;
  EXPECT_EQ(velto_mobile_sync_merge_lexicon(r.data(), r.size(), "acct", 4, 9, kKey.data(), kKey.size(),
                                            sealed.value.data(), sealed.value.size(),
                                            reinterpret_cast<uint8_t*>(small.data()), small.size(), &len),
            VELTO_MOBILE_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, std::string_view(R"({"changed":true,"inserted_events":20,"merged_frequency_components":20})").size());
  // The words are in the store although the call returned an error: a buffer that is too small
  // does not undo the merge.
  EXPECT_EQ(pinyin_data(b).user_entries.size(), 20u);
  // A repeat with enough room succeeds but reports no change, so the counts of the first merge
  // cannot be fetched again.
  EXPECT_EQ(merge(b, "acct", 9, kKey, sealed.value).value,
            "{\"changed\":false,\"inserted_events\":0,\"merged_frequency_components\":0}");
  EXPECT_EQ(velto_mobile_sync_merge_lexicon(r.data(), r.size(), "acct", 4, 9, kKey.data(), kKey.size(),
                                            sealed.value.data(), sealed.value.size(), nullptr, 0, nullptr),
            VELTO_MOBILE_BAD_ARGUMENT);
}

// A payload that opens but is no lexicon: the text names what is wrong and
// where, never the decrypted bytes.
TEST_F(SyncExports, AnUnreadablePlaintextKeepsItsWordsOut) {
  auto key = vl_sync_core::decode_master_key(kKey);
  ASSERT_TRUE(key.has_value());
  // The reported column counts bytes. The opening brace, the quoted name, the colon and a quote
  // make 19, four characters of three bytes bring it to 31, and the closing quote is column 32.
  const std::string plaintext = R"({"format_version":"秘密的词","tables":{}})";
  auto sealed = vl_sync_core::seal_bundle(
      "lexicon", 1, "a", 1, vl_sync_core::key_bytes(*key),
      std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
  ASSERT_TRUE(sealed.has_value());
  // Sealed with the right key, account and revision, so the bundle opens and the failure comes
  // from reading the lexicon inside it.
  const Result merged = merge(root_, "a", 1, kKey, vl_sync_core::write_sealed_bundle_json(*sealed));
  EXPECT_EQ(merged.code, VELTO_MOBILE_OPERATION_FAILED);
  EXPECT_EQ(merged.value, "个人词库同步包无法解析：invalid type: string, expected u32 at line 1 column 32");

  // Here the outer text is malformed, which is a bad argument. The lexicon error above shows up
  // only after opening and counts as a failed operation.
  const Result not_sealed = merge(root_, "a", 1, kKey, "[1]");
  EXPECT_EQ(not_sealed.code, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_TRUE(not_sealed.value.starts_with("同步包无法解析：invalid length 1")) << not_sealed.value;
}

// A peer's bundle whose records carry control characters: those records
// are skipped, never stored or applied, so no listing shows a forged line
// and no candidate commits them; a reset marker keeps its own U+001F.
TEST_F(SyncExports, MergedRecordsWithControlCharactersAreNeverApplied) {
  auto key = vl_sync_core::decode_master_key(kKey);
  ASSERT_TRUE(key.has_value());
  using vl_user_data::AddUserEntry;
  vl_user_data::UserDataSyncSnapshot snapshot;
  snapshot.table_fingerprint = kPinyin;
  // Four of the six operations carry a control character and must be skipped. If the first were
  // stored, a listing would show "fake" and its word as a line of their own. The second is built
  // with an explicit length of 8 because its zero byte would otherwise end the string.
  const std::vector<UserDataOperation> operations = {
      AddUserEntry{"zhenci", "真词\nfake\t假词"},
      AddUserEntry{"ab", std::string("a\0b\x1b[31m", 8)},
      AddUserEntry{"ce\xc2\x90", "测"},  // U+0090 in the code
      vl_user_data::SuppressCandidate{"ni", "\xc2\x9b你"},
      AddUserEntry{"hao", "好"},
      vl_user_data::reset_order_operation("ni", "你"),
  };
  std::uint64_t counter = 0;
  for (const auto& operation : operations) {
    // Each event gets its own counter, starting at 1, so none can be taken for a repeat of another
    // from the same peer.
    ++counter;
    snapshot.events.push_back({"peer", counter, counter, 1700000000, operation});
  }
  // The word ends in a bell character, so this component is dropped while the next one is kept.
  snapshot.frequency_components.push_back({"peer", "ni", "你\a", 3, 1700000000});
  snapshot.frequency_components.push_back({"peer", "hao", "好", 3, 1700000000});
  vl_sync_core::LexiconBundle bundle;
  bundle.tables.emplace(kPinyin, snapshot);
  const std::string plaintext = bundle.serialize();
  auto sealed = vl_sync_core::seal_bundle(
      "lexicon", 1, "a", 1, vl_sync_core::key_bytes(*key),
      std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
  ASSERT_TRUE(sealed.has_value());

  const Result merged = merge(root_, "a", 1, kKey, vl_sync_core::write_sealed_bundle_json(*sealed));
  ASSERT_EQ(merged.code, 0) << merged.value;
  // The two events are the entry for "hao" and the reset marker; the one component is the use
  // count of "hao".
  EXPECT_EQ(merged.value, "{\"changed\":true,\"inserted_events\":2,\"merged_frequency_components\":1}");
  const auto data = pinyin_data(root_);
  ASSERT_EQ(data.user_entries.size(), 1u);
  EXPECT_TRUE(data.has_user_entry("hao", "好"));
  EXPECT_TRUE(data.suppressed_candidates.empty());
  EXPECT_EQ(data.candidate_frequency("ni", "你\a"), nullptr);
  EXPECT_NE(data.candidate_frequency("hao", "好"), nullptr);
  const std::uint64_t session = open_pinyin(root_);
  // The whole listing is compared, so any extra line would fail the test, not just the one
  // expected from the first record.
  EXPECT_EQ(user_entries(session), "# 1 1 0 0\nhao\t好\n");
  velto_mobile_session_close(session);
}

// The value found in the input is cut out, while names in backquotes that come from the program,
// such as an expected variant or a missing field, stay. This keeps an error text useful without
// showing a user's words.
TEST(SyncMessages, QuotedValuesAreDropped) {
  // In the first row an escaped quote must not end the value early, or the rest of the word would
  // remain. In the last row the quote is never closed, and everything from it on is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {R"(invalid type: string "秘\"密", expected u32 at line 1 column 9)",
       "invalid type: string, expected u32 at line 1 column 9"},
      {"invalid value: integer `-5`, expected u64 at line 2 column 3",
       "invalid value: integer, expected u64 at line 2 column 3"},
      {"invalid type: floating point `1.5`, expected u32 at line 1 column 4",
       "invalid type: floating point, expected u32 at line 1 column 4"},
      {"invalid type: boolean `true`, expected a string at line 1 column 4",
       "invalid type: boolean, expected a string at line 1 column 4"},
      {"unknown variant `词`, expected one of `AddUserEntry`, `RemoveUserEntry` at line 1 column 9",
       "unknown variant, expected one of `AddUserEntry`, `RemoveUserEntry` at line 1 column 9"},
      {"missing field `tables` at line 1 column 2", "missing field `tables` at line 1 column 2"},
      {"invalid type: map, expected struct LexiconBundle at line 1 column 1",
       "invalid type: map, expected struct LexiconBundle at line 1 column 1"},
      {R"(invalid type: string "unterminated)", "invalid type: string"},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(vl_mobile::abi::without_quoted_values(message), expected) << message;
  }
}

// Refusals of unusable roots and account ids, and the texts they leave.
// A peer's bundle past the table or record limits is refused while it is
// read, at the first table or record over them, and nothing of it is merged:
// not even the valid event that precedes the excess.
TEST_F(SyncExports, ABundlePastItsLimitsIsRefusedWhileReadAndMergesNothing) {
  auto key = vl_sync_core::decode_master_key(kKey);
  ASSERT_TRUE(key.has_value());
  // The event is valid by itself, so if it were found in the store later, part of a refused bundle
  // must have been merged.
  const std::string valid_event = R"(["peer",1,1,1700000000,{"AddUserEntry":["hao","好"]}])";
  const auto snapshot_text = [&](const std::string& identity, std::size_t components) {
    std::string out = R"({"schema_version":4,"table_fingerprint":")" + identity + R"(","events":[)" + valid_event +
                      R"(],"frequency_components":[)";
    // A comma goes before every component but the first, which keeps the list valid JSON for any
    // count, zero included.
    for (std::size_t i = 0; i < components; ++i) out += std::string(i ? "," : "") + R"(["peer","hao","好",1,2])";
    return out + "]}";
  };
  // The pinyin table with its valid event comes first, so the reader has seen good data before it
  // meets the limit.
  std::string many_tables = R"({"format_version":1,"tables":{")" + kPinyin + "\":" + snapshot_text(kPinyin, 0);
  // These tables come on top of the pinyin one, so the total is one over the limit. The case label
  // of 257 matches a limit of 256; change it along with the constant.
  for (std::size_t i = 1; i <= vl_sync_core::kMaxLexiconTables; ++i) {
    const std::string identity = "t" + std::to_string(i);
    many_tables += ",\"" + identity + "\":" + snapshot_text(identity, 0);
  }
  many_tables += "}}";
  const std::string many_records = R"({"format_version":1,"tables":{")" + kPinyin + "\":" +
                                   snapshot_text(kPinyin, vl_sync_core::kMaxLexiconRecordsPerTable + 1) + "}}";
  struct Case {
    const char* name;
    // A reference, so the very long texts are not copied into the cases. Both strings outlive the
    // loop.
    const std::string& plaintext;
    std::string_view refusal;
  };
  for (const Case& c : {Case{"257 tables", many_tables, "个人词库同步包无法解析：too many lexicon tables at line 1 column "},
                        Case{"500,001 components", many_records,
                             "个人词库同步包无法解析：too many sync records at line 1 column "}}) {
    auto sealed = vl_sync_core::seal_bundle(
        "lexicon", 1, "a", 1, vl_sync_core::key_bytes(*key),
        std::span(reinterpret_cast<const std::uint8_t*>(c.plaintext.data()), c.plaintext.size()));
    ASSERT_TRUE(sealed.has_value()) << c.name;
    const Result merged = merge(root_, "a", 1, kKey, vl_sync_core::write_sealed_bundle_json(*sealed));
    EXPECT_EQ(merged.code, VELTO_MOBILE_OPERATION_FAILED) << c.name;
    // Only the start is compared, because the column depends on where the excess begins in the
    // text.
    EXPECT_TRUE(merged.value.starts_with(c.refusal)) << c.name << ": " << merged.value;
    EXPECT_FALSE(pinyin_data(root_).has_user_entry("hao", "好")) << c.name;
  }
}

TEST_F(SyncExports, RootAndAccountArguments) {
  // The zero byte is added as a one-character string, since a literal would end at it.
  const std::string nul_root = root_.string() + std::string(1, '\0') + "x";
  // Seal: no text of its own, the previous one stays.
  set_last_error_to("marker");
  // The three refusals below must leave this text as it is, which the comparison after them
  // checks.
  const std::string before = last_error();
  uint64_t len = 0;
  std::string out(4096, '\0');
  auto* buffer = reinterpret_cast<uint8_t*>(out.data());
  EXPECT_EQ(velto_mobile_sync_seal_lexicon(nul_root.data(), nul_root.size(), "a", 1, 1, kKey.data(), kKey.size(),
                                           buffer, out.size(), &len),
            VELTO_MOBILE_BAD_ARGUMENT);
  // A root that is not UTF-8 has a code of its own, while a zero byte in the root counts as a bad
  // argument.
  EXPECT_EQ(velto_mobile_sync_seal_lexicon("\xff", 1, "a", 1, 1, kKey.data(), kKey.size(), buffer, out.size(), &len),
            VELTO_MOBILE_INVALID_UTF8);
  EXPECT_EQ(velto_mobile_sync_seal_lexicon("r", 1, nullptr, 3, 1, kKey.data(), kKey.size(), buffer, out.size(), &len),
            VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), before);
  // No profile directory may appear, which shows that the arguments are refused before anything is
  // written.
  EXPECT_FALSE(fs::exists(root_ / "pinyin"));

  // Unlike seal, merge sets a text for its refusals. A root with a zero byte gets the same text as
  // one that is not UTF-8.
  EXPECT_EQ(merge(nul_root, "a", 1, kKey, "{}").value, "数据根不是合法 UTF-8");
  EXPECT_EQ(merge(root_, "\xff", 1, kKey, "{}").value, "账号编号不是合法 UTF-8");
  EXPECT_EQ(merge(root_, "a", 1, kKey, "\xff").value, "同步包不是合法 UTF-8");
  EXPECT_FALSE(fs::exists(root_ / "pinyin"));
}

TEST_F(SyncExports, LatestLexiconInstallsThenIsCurrent) {
  auto rows = table_fixtures::rime_rows("/usr/share/rime-data/pinyin_simp.dict.yaml");
  rows.resize(3000);
  for (auto& row : rows) std::erase(row.code, ' ');
  const std::string table = table_fixtures::mb_image(table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", rows, "最新"));
  // Entries are counted from the built table and not assumed to be 3000, because the model needs
  // exactly one score for each entry and the reply reports this count.
  const std::size_t entries = vl_table::mb::Table::parse(table).value().entries.size();
  const std::string scores = table_fixtures::morla_model(table, std::vector<std::uint32_t>(entries, 5));
  // Describes one file of the release by name, SHA-256 and size, all taken from the bytes that are
  // handed to the install.
  auto asset = [](std::string_view file, std::string_view bytes) {
    return vl_base::fill(R"({"file":"{}","sha256":"{}","bytes":{}})", file, vl_base::sha256_hex(bytes), bytes.size());
  };
  const std::string manifest = vl_base::fill(
      R"({"schema_version":1,"id":"morla-latest-source","version":4,"published_at":"2026-12-01","table":{},"scores":{}})",
      asset("morla-latest-source.mb", table), asset("morla-latest-source.mrp", scores));
  const fs::path pinyin = root_ / "pinyin";
  // Takes raw pointers and lengths so that a case can pass null together with a length that is not
  // zero.
  auto install = [&](const std::string& root, const void* m, std::size_t m_len, const void* t, std::size_t t_len,
                     const void* s, std::size_t s_len) {
    return call([&](uint8_t* b, uint64_t c, uint64_t* l) {
      return velto_mobile_install_latest_lexicon(root.data(), root.size(), static_cast<const uint8_t*>(m), m_len,
                                                 static_cast<const uint8_t*>(t), t_len,
                                                 static_cast<const uint8_t*>(s), s_len, b, c, l);
    });
  };
  const std::string root = pinyin.string();
  const Result installed = install(root, manifest.data(), manifest.size(), table.data(), table.size(), scores.data(),
                                   scores.size());
  ASSERT_EQ(installed.code, 0) << installed.value;
  EXPECT_EQ(installed.value, vl_base::fill(R"({"status":"installed","version":4,"entries":{}})", entries));
  EXPECT_GT(entries, 2000u);
  // The manifest alone is enough when its version is already installed, so a client can ask before
  // it downloads the table and the scores.
  const Result current = install(root, manifest.data(), manifest.size(), nullptr, 0, nullptr, 0);
  ASSERT_EQ(current.code, 0) << current.value;
  EXPECT_EQ(current.value, R"({"status":"current"})");

  const std::string nul_root = root + std::string(1, '\0');
  struct Case {
    const char* what;
    // The installs run while the array below is being built, and each Result holds its own copy of
    // the error text, so later rows do not overwrite earlier ones.
    Result result;
    int32_t code;
    std::string message;
  };
  // Null with a length of 3 is refused as a missing argument, while null with length 0 counts as
  // an empty manifest and fails when it is parsed. The table and scores rows pass good data for
  // the earlier arguments, so the check reached is their own.
  const Case cases[] = {
      {"empty root", install("", manifest.data(), manifest.size(), nullptr, 0, nullptr, 0), VELTO_MOBILE_BAD_ARGUMENT,
       "拼音数据根不能为空"},
      {"NUL in the root", install(nul_root, manifest.data(), manifest.size(), nullptr, 0, nullptr, 0),
       VELTO_MOBILE_BAD_ARGUMENT, "拼音数据根不是合法 UTF-8"},
      {"root not UTF-8", install("\xff", manifest.data(), manifest.size(), nullptr, 0, nullptr, 0),
       VELTO_MOBILE_INVALID_UTF8, "拼音数据根不是合法 UTF-8"},
      {"no manifest", install(root, nullptr, 3, nullptr, 0, nullptr, 0), VELTO_MOBILE_BAD_ARGUMENT, "最新词源清单为空"},
      {"no table", install(root, manifest.data(), manifest.size(), nullptr, 3, nullptr, 0), VELTO_MOBILE_BAD_ARGUMENT,
       "最新词源码表为空"},
      {"no scores", install(root, manifest.data(), manifest.size(), table.data(), table.size(), nullptr, 3),
       VELTO_MOBILE_BAD_ARGUMENT, "最新词源模型为空"},
      {"empty manifest", install(root, nullptr, 0, nullptr, 0, nullptr, 0), VELTO_MOBILE_OPERATION_FAILED,
       "最新词源清单格式无效："},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.code, c.code) << c.what;
    // An expected text that ends in a full-width colon stands for a prefix, because the parser's
    // own message follows it.
    if (c.message.ends_with("：")) {
      EXPECT_TRUE(c.result.value.starts_with(c.message)) << c.what << ": " << c.result.value;
    } else {
      EXPECT_EQ(c.result.value, c.message) << c.what;
    }
  }
  // The output arguments are checked before anything else.
  EXPECT_EQ(velto_mobile_install_latest_lexicon("", 0, nullptr, 3, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
            VELTO_MOBILE_BAD_ARGUMENT);
  const std::string text = last_error();
  // The root is empty and the manifest is null in this call too. As neither of their texts
  // appears, the output arguments were refused first.
  EXPECT_NE(text, "拼音数据根不能为空");
  EXPECT_NE(text, "最新词源清单为空");
}


// A latest-lexicon release of one word under a code the default index lacks.
struct LatestRelease {
  // Shown for the code "qqxx" when this release is the one loaded, which is how the crash test
  // tells two releases apart.
  std::string word;
  std::string table;
  std::string scores;
  // Holds the hashes and sizes of the table and the scores, so it has to be built after both.
  std::string manifest;
};

LatestRelease latest_release(std::uint64_t version, std::string word) {
  LatestRelease r;
  r.word = std::move(word);
  r.table = table_fixtures::mb_image(table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"qqxx", r.word, 9}}));
  // The model is made from the finished table, with one score for its single entry.
  r.scores = table_fixtures::morla_model(r.table, {5});
  auto asset = [](std::string_view file, std::string_view bytes) {
    return vl_base::fill(R"({"file":"{}","sha256":"{}","bytes":{}})", file, vl_base::sha256_hex(bytes), bytes.size());
  };
  r.manifest = vl_base::fill(
      R"({"schema_version":1,"id":"morla-latest-source","version":{},"published_at":"2026-12-01","table":{},"scores":{}})",
      version, asset("morla-latest-source.mb", r.table), asset("morla-latest-source.mrp", r.scores));
  return r;
}

// Returns just the code and drops the short reply, which fits in 256 bytes. Both the test process
// and the forked child call it.
int32_t install_latest(const fs::path& profile, const LatestRelease& r) {
  const std::string root = profile.string();
  std::string out(256, '\0');
  uint64_t len = 0;
  return velto_mobile_install_latest_lexicon(
      root.data(), root.size(), reinterpret_cast<const uint8_t*>(r.manifest.data()), r.manifest.size(),
      reinterpret_cast<const uint8_t*>(r.table.data()), r.table.size(),
      reinterpret_cast<const uint8_t*>(r.scores.data()), r.scores.size(), reinterpret_cast<uint8_t*>(out.data()),
      out.size(), &len);
}

// The child below stops right before the chosen step of its install, as a
// crash would: nothing after it runs, nothing is cleaned up.
int g_stop_before_step = 0;
// Counted in the child's own copy of memory. The parent does not set the hook, so its counter
// stays at 0 and every fork starts counting afresh.
int g_steps_seen = 0;
// Differs from 0 and 1, with which the child reports a finished and a failed install.
constexpr int kStopped = 42;
void stop_at_chosen_step(std::string_view) {
  // The counter is raised before the comparison, so 1 stops ahead of the first step. _exit skips
  // destructors and exit handlers, which could otherwise tidy up files that a crash would leave
  // behind.
  if (++g_steps_seen == g_stop_before_step) ::_exit(kStopped);
}

// Installs the release in a child process stopped before its n-th step;
// true when it stopped there, false when the install finished first.
bool install_stopped_before_step(const fs::path& profile, const LatestRelease& r, int n) {
  const pid_t child = ::fork();
  if (child == 0) {
    g_stop_before_step = n;
    // Set after the fork, so the hook exists in the child alone and installs in the parent run to
    // their end.
    vl_sync_core::latest_lexicon::detail::set_step_hook(stop_at_chosen_step);
    ::_exit(install_latest(profile, r) == VELTO_MOBILE_OK ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  // False when a signal ended the child, in which case the exit status below has no meaning.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the install failed before step " << n;
  // False ends the caller's loop: the install had fewer than n steps and ran to its end.
  return WIFEXITED(status) && WEXITSTATUS(status) == kStopped;
}

// Every candidate of the code, page by page, in a session that loads the
// latest lexicon.
std::vector<std::string> latest_candidates(const fs::path& profile) {
  const std::string text = profile.string();
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = VELTO_MOBILE_OPEN_FORCE_PINYIN | VELTO_MOBILE_OPEN_NO_PERSISTENT_STORE;
  options.data_root = text.data();
  options.data_root_len = text.size();
  std::uint64_t h = 0;
  EXPECT_EQ(velto_mobile_session_open(&options, &h), 0) << last_error();
  std::vector<std::string> found;
  // Sends one key and returns the whole action record as the value of the Result.
  auto page = [&](std::uint32_t kind, std::uint32_t c) {
    return call([&](uint8_t* b, uint64_t cap, uint64_t* l) { return velto_mobile_key_down(h, kind, c, 0, b, cap, l); });
  };
  Result r;
  // The record of the last letter is the first page of candidates.
  for (char c : std::string("qqxx")) r = page(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
  // Reads at most eight pages and stops earlier if a key fails. A page read twice does no harm,
  // since the caller only looks for whether a word is there.
  for (int p = 0; p < 8 && r.code == 0; ++p) {
    const std::string& bytes = r.value;
    std::uint32_t count = 0;
    // Bytes 28 to 31 of the header hold the number of candidates on this page.
    std::memcpy(&count, bytes.data() + 28, 4);
    std::size_t at = static_cast<std::uint8_t>(bytes[6]) | (static_cast<std::uint8_t>(bytes[7]) << 8);
    // Five texts come before the candidates, each with a 4-byte length. Their lengths vary, so
    // they have to be walked through to find where the candidates start.
    for (int i = 0; i < 5; ++i) {
      std::uint32_t len = 0;
      std::memcpy(&len, bytes.data() + at, 4);
      at += 4 + len;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t len = 0;
      // A candidate is one kind byte, a 4-byte length and the text, so the text starts five bytes
      // in. A word of three bytes takes eight in all.
      std::memcpy(&len, bytes.data() + at + 1, 4);
      found.push_back(bytes.substr(at + 5, len));
      at += 5 + len;
    }
    r = page(VELTO_MOBILE_KEY_PAGE_DOWN, 0);
  }
  velto_mobile_session_close(h);
  return found;
}

// Collects the install's working files, whose names start with ".latest-". The directory iterator
// throws if a directory is missing, so call this after a completed install.
std::set<std::string> leftovers(const fs::path& profile) {
  std::set<std::string> names;
  for (const fs::path& dir : {profile / "tables" / "supplemental", profile / "user-data"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".latest-")) names.insert(name);
    }
  }
  return names;
}

// A crash at any rename or file sync of an install over release 1 leaves
// both files whole, each the former or the new one, and a session loads
// the table; the next install ends the job and removes what the crash left.
TEST_F(SyncExports, LatestLexiconInstallStoppedAtAnyStepLeavesWholeFiles) {
  // Both releases use the same code with different words, so the word a session shows tells which
  // table it loaded.
  const LatestRelease first = latest_release(1, "旧版词");
  const LatestRelease second = latest_release(2, "新版词");
  int stopped = 0;
  // The loop has no fixed end: it tries each step in turn until an install finishes before
  // reaching step n.
  for (int n = 1;; ++n) {
    // A new profile for every step, so that leftovers of one crash cannot affect the next.
    const fs::path profile = root_ / ("step-" + std::to_string(n)) / "pinyin";
    fs::create_directories(profile / "tables");
    fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, profile / "tables" / "morla-full-pinyin.vlx");
    // The latest lexicon is switched on here, unlike in open_pinyin, because the session has to
    // load the installed table.
    std::ofstream(profile / "velto.toml")
        << "[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n"
           "latest_lexicon_enabled = true\nemoji_candidates_enabled = false\n";
    ASSERT_EQ(install_latest(profile, first), VELTO_MOBILE_OK) << last_error();
    if (!install_stopped_before_step(profile, second, n)) break;
    ++stopped;
    const std::string table = vl_base::testing::read_text(vl_sync_core::latest_lexicon::table_path(profile));
    const std::string scores = vl_base::testing::read_text(vl_sync_core::latest_lexicon::model_path(profile));
    // The two files are checked apart, because a stop between their renames may leave the table of
    // one release beside the scores of the other.
    EXPECT_TRUE(table == first.table || table == second.table) << "step " << n;
    EXPECT_TRUE(scores == first.scores || scores == second.scores) << "step " << n;
    const auto shown = latest_candidates(profile);
    // The expected word follows the table found on disk, so a session must load it even when the
    // scores belong to the other release.
    const bool loaded = std::find(shown.begin(), shown.end(), table == first.table ? first.word : second.word) !=
                        shown.end();
    EXPECT_TRUE(loaded) << "step " << n;

    // Runs without the hook on what the crash left, so it has to complete from any of the stopped
    // states.
    ASSERT_EQ(install_latest(profile, second), VELTO_MOBILE_OK) << "step " << n << ": " << last_error();
    EXPECT_EQ(vl_base::testing::read_text(vl_sync_core::latest_lexicon::table_path(profile)), second.table) << "step " << n;
    EXPECT_EQ(vl_base::testing::read_text(vl_sync_core::latest_lexicon::model_path(profile)), second.scores) << "step " << n;
    EXPECT_EQ(leftovers(profile), std::set<std::string>{}) << "step " << n;
  }
  // Two file syncs, two backup links, two renames and a directory sync for
  // the files; a sync, a rename and a directory sync each for the record
  // and the revision stamp.
  EXPECT_EQ(stopped, 13);
}

}  // namespace

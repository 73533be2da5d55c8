// Direct auxiliary and toned double-pinyin input through the C interface, on
// profiles laid out like the deployed default data: natural double pinyin
// with the built-in Wubi letters typed in line, and the toned zrlong layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "abi/registry.hpp"
#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "session_exports_fixture.hpp"
#include "runtime/layout.hpp"
#include "runtime/mobile_session.hpp"
#include "velto/engine/search/direct_auxiliary.hpp"
#include "velto/user_data/store.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using namespace action_record;
using c_session_fixture::last_error;
using session_exports::open_session;

// The section is appended by rewriting the whole file, and it must come last with its own header.
// TOML allows a table to be defined once, so this works as long as the default profile's config
// has no [pinyin.auxiliary] of its own.
fs::path direct_profile(const std::string& name) {
  const fs::path root = c_session_fixture::default_pinyin_profile(name, true);
  std::string config = runtime_fixture::read_text(root / "velto.toml");
  config += "[pinyin.auxiliary]\nenabled = true\ntable = \"wubi_first_two\"\nmode = \"direct\"\n";
  runtime_fixture::write_text(root / "velto.toml", config);
  return root;
}

// Types one key at a time and keeps only the record of the last key, so earlier records are
// checked for their status and dropped. The composition is not reset first: "niwq" followed by
// "hk" leaves "niwqhk" typed. Empty `keys` give a default Record.
Record type(std::uint64_t h, std::string_view keys) {
  Record last;
  for (char c : keys) {
    last = character(h, static_cast<char32_t>(c));
    EXPECT_EQ(last.status, 0) << last_error();
  }
  return last;
}

// An empty list gives an empty string, so a missing candidate shows up as a failed comparison
// instead of a read past an empty vector.
std::string first(const Record& r) { return r.candidates.empty() ? std::string() : r.candidates.front().second; }

// The registry is locked only for the lookup, while the returned reference is used after the lock
// is gone. The handle must be live when this is called, and the reference may be used only until
// that session is closed.
const vl_engine::session::Session& engine_session(std::uint64_t h) {
  auto registry = vl_mobile::abi::lock();
  return registry->find(h)->session_as<vl_mobile::runtime::MobileSession>().host().main_session();
}

TEST(DirectInputExports, NaturalWithWubiLettersTypedInLine) {
  const fs::path root = direct_profile("direct-natural");
  const std::uint64_t h = open_session(root, VELTO_MOBILE_OPEN_FORCE_PINYIN, "morla-double-natural.vlx");
  ASSERT_NE(h, 0u);
  // "ni" is the key pair and "wq" the Wubi letters of 你, so four keys make one character.
  EXPECT_EQ(first(type(h, "niwq")), "你");
  const Record typed = type(h, "hk");
  EXPECT_EQ(first(typed), "你好");
  // The space separates the two syllables; each keeps its auxiliary letters if it has any, here
  // "niwq" with them and "hk" without.
  EXPECT_EQ(typed.preedit, "niwq hk");
  EXPECT_TRUE(engine_session(h).direct_auxiliary_was_typed("niwqhk", false));
  // The next step reads candidates[1], so a shorter list has to stop the test here.
  ASSERT_GE(typed.candidates.size(), 2u);

  // Choosing another reading twice teaches it under the path's code.
  const std::string chosen = typed.candidates[1].second;
  // Selection counts from 1, so 2 picks candidates[1], the reading stored in `chosen`.
  EXPECT_EQ(select(h, 2).status, 0) << last_error();
  const Record again = type(h, "niwqhk");
  // The first choice may already have moved the reading, so it is found again by its text and not
  // by its old position.
  const auto at = std::find_if(again.candidates.begin(), again.candidates.end(),
                               [&](const auto& c) { return c.second == chosen; });
  ASSERT_NE(at, again.candidates.end());
  // The iterator distance counts from 0 and the selection from 1, hence the added one.
  EXPECT_EQ(select(h, static_cast<std::uint32_t>(at - again.candidates.begin()) + 1).status, 0) << last_error();
  // Two choices are enough to put the reading first within the same session.
  EXPECT_EQ(first(type(h, "niwqhk")), chosen);
  // The line above left "niwqhk" in the composition. Escape drops it without a third choice, which
  // keeps the stored count at 2.
  EXPECT_EQ(key(h, VELTO_MOBILE_KEY_ESCAPE).status, 0);
  std::uint64_t written = 0;
  ASSERT_EQ(velto_mobile_flush_user_data(h, &written), VELTO_MOBILE_OK) << last_error();
  EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);

  // Read from disk through a store of its own after the session has closed, so this sees what the
  // flush wrote and nothing held in memory.
  auto stored = vl_user_data::UserDataStore(root / "user-data", vl_mobile::runtime::kPinyinIdentity).load();
  ASSERT_TRUE(stored.has_value());
  // The code is the full pinyin "nihao", although the keys typed were "niwqhk": neither the Wubi
  // letters nor the double-pinyin spelling enter the stored code.
  const auto* learned = stored->candidate_frequency("nihao", chosen);
  ASSERT_NE(learned, nullptr) << "learned under the path's code";
  EXPECT_EQ(learned->count, 2u);

  // A new session on the same root has only the user data on disk to go by, so the reading coming
  // first again shows that the learning survives a restart.
  const std::uint64_t reopened = open_session(root, VELTO_MOBILE_OPEN_FORCE_PINYIN, "morla-double-natural.vlx");
  EXPECT_EQ(first(type(reopened, "niwqhk")), chosen);
  EXPECT_EQ(velto_mobile_session_close(reopened), VELTO_MOBILE_OK);
}

TEST(DirectInputExports, ZrlongTypesTones) {
  const fs::path root = c_session_fixture::default_pinyin_profile("direct-zrlong", true);
  const std::uint64_t h = open_session(root, VELTO_MOBILE_OPEN_FORCE_PINYIN, "morla-double-zrlong.vlx");
  ASSERT_NE(h, 0u);
  const Record typed = type(h, "nghx");
  EXPECT_EQ(first(typed), "你好");
  EXPECT_EQ(typed.preedit, "ng hx");
  EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
}

// The toned prefixes read only the first key pairs, so a sentence typed past
// the decoder's length still offers its first words.
TEST(DirectInputExports, TonedLayoutsOfferWordsPastTheDecodersLength) {
  using vl_engine::direct_auxiliary::kMaxInputBytes;
  const fs::path root = c_session_fixture::default_pinyin_profile("direct-toned-long", true);
  const struct {
    std::string_view table;
    std::string_view sentence;  // 我是中国人, two keys a toned syllable
  } layouts[] = {{"morla-double-zrlong.vlx", "wiutvkglrs"}, {"morla-double-hxlong.vlx", "gjtlkvlsfy"}};
  for (const auto& layout : layouts) {
    const std::uint64_t h = open_session(root, VELTO_MOBILE_OPEN_FORCE_PINYIN, layout.table);
    ASSERT_NE(h, 0u) << layout.table;
    std::string typed;
    // Fourteen rounds of a ten-key sentence make 140 keys in a single composition, as nothing is
    // committed or cleared between rounds.
    for (int round = 0; round < 14; ++round) {
      for (char c : layout.sentence) {
        const Record r = character(h, static_cast<char32_t>(c));
        ASSERT_EQ(r.status, 0) << last_error();
        typed.push_back(c);
        // A single key is only half a pair, so candidates are required from the second key on, at
        // odd lengths as well.
        if (typed.size() < 2) continue;
        ASSERT_FALSE(r.candidates.empty()) << layout.table << " after " << typed.size() << " keys";
        if (typed.size() > kMaxInputBytes) {
          EXPECT_TRUE(first(r).starts_with("我")) << layout.table << " after " << typed.size() << ": " << first(r);
        }
      }
    }
    // Keeps the test meaningful: if kMaxInputBytes grew to 138 or more, the loop would no longer
    // go far enough past it, and this line would fail.
    EXPECT_GT(typed.size(), kMaxInputBytes + 2);
    EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
  }
}

}  // namespace

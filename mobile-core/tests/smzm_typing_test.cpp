// The space code of smzm-profile tables through the C interface: Space types
// "&" where a table code goes on with it, commits a symbol that "&" completes
// at once, and is plain Space again with the smzm keys switched off or on a
// table without the profile.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "action_record_fixture.hpp"
#include "c_last_error.hpp"
#include "runtime_fixture.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using namespace action_record;
using c_interface::last_error;

constexpr std::uint8_t kPassOn = 0;
constexpr std::uint8_t kRedraw = 1;

// The same rows under a description with and without the smzm profile.
fs::path smzm_profile(const std::string& name) {
  const fs::path root = runtime_fixture::scratch_dir(name);
  const std::vector<vl_index_cache::EntryRow> rows = {
      {"a", "啊", 9},  {"ab", "阿", 5},   {"a&", "→", 9},   {"a&", "啊啊", 5}, {"b", "不", 9},
      {"b&", "部", 9}, {"b&", "、", 5},   {"b&c", "比", 9}, {"c", "从", 9},    {"&x", "※", 9},
  };
  for (const auto& [file, description] : {std::pair{"s.vlx", "速码 [velto-input-profile:smzm-v1]"},
                                          std::pair{"p.vlx", "普通形码"}}) {
    vl_index_cache::Digest digest{};
    digest.fill(7);
    auto image = vl_index_cache::compile_entries("abcdefghijklmnopqrstuvwxyz&", description, "", rows, digest,
                                                 std::nullopt);
    EXPECT_TRUE(image.has_value());
    runtime_fixture::write_text(root / "tables" / file, image.value());
  }
  runtime_fixture::write_text(root / "velto.toml", "");
  return root;
}

std::uint64_t open_table(const fs::path& root, std::string_view table) {
  const std::string root_text = root.string();
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = VELTO_MOBILE_OPEN_FORCE_SHAPE;
  options.data_root = root_text.data();
  options.data_root_len = root_text.size();
  options.table_name = table.data();
  options.table_name_len = table.size();
  std::uint64_t handle = 0;
  EXPECT_EQ(velto_mobile_session_open(&options, &handle), VELTO_MOBILE_OK) << last_error();
  return handle;
}

Record type(std::uint64_t h, std::string_view keys) {
  Record last = snapshot(h);
  for (char c : keys) {
    last = character(h, static_cast<unsigned char>(c));
    EXPECT_EQ(last.status, 0) << last_error();
  }
  return last;
}

Record space(std::uint64_t h) { return key(h, VELTO_MOBILE_KEY_SPACE); }

bool commits(const Record& r) { return r.code >= 2 && r.code <= 8 && r.code != 7; }

TEST(SmzmSpaceCode, SpaceTypesTheCodeCharacter) {
  const std::uint64_t h = open_table(smzm_profile("smzm-space"), "s.vlx");
  struct Case {
    std::string_view keys;       // typed before Space
    std::string_view committed;  // empty: Space commits nothing
    std::string_view preedit;    // after Space, when nothing was committed
    std::string_view first;      // the first candidate then
  };
  const Case cases[] = {
      // "a&" is a full code whose first candidate has no Han character.
      {"a", "→", "", ""},
      // A Han first candidate is shown, "&" shown as "_".
      {"b", "", "b_", "部"},
      // No code goes on with "&": the space candidate is committed.
      {"c", "从", "", ""},
      {"ab", "阿", "", ""},
  };
  for (const Case& c : cases) {
    type(h, c.keys);
    const Record r = space(h);
    ASSERT_EQ(r.status, 0) << c.keys;
    if (!c.committed.empty()) {
      EXPECT_TRUE(commits(r)) << c.keys << " gave action " << int(r.code);
      EXPECT_EQ(r.text, c.committed) << c.keys;
      EXPECT_EQ(r.preedit, "") << c.keys;
    } else {
      EXPECT_EQ(r.code, kRedraw) << c.keys;
      EXPECT_EQ(r.preedit, c.preedit) << c.keys;
      ASSERT_FALSE(r.candidates.empty()) << c.keys;
      EXPECT_EQ(r.candidates.front().second, c.first) << c.keys;
    }
    EXPECT_EQ(key(h, VELTO_MOBILE_KEY_ESCAPE).status, 0);
  }

  // The code goes on after the space code; Enter commits "&" as a space.
  EXPECT_EQ(space(h).code, kPassOn) << "nothing composed: Space is the host's";
  type(h, "b");
  space(h);
  const Record typed = type(h, "c");
  EXPECT_EQ(typed.preedit, "b_c");
  ASSERT_FALSE(typed.candidates.empty());
  EXPECT_EQ(typed.candidates.front().second, "比");
  const Record entered = key(h, VELTO_MOBILE_KEY_ENTER);
  EXPECT_TRUE(commits(entered));
  EXPECT_EQ(entered.text, "b c");
  EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
}

TEST(SmzmSpaceCode, SpaceIsPlainWithoutTheSmzmKeysOrTheProfile) {
  const fs::path root = smzm_profile("smzm-plain");
  const std::uint64_t smzm = open_table(root, "s.vlx");

  // Switching the keys off drops what is composed; switching to the same
  // value again is not handled.
  type(smzm, "b");
  const Record off = set_state(smzm, VELTO_MOBILE_STATE_SMZM_KEYS, 0);
  ASSERT_EQ(off.status, 0) << last_error();
  EXPECT_EQ(off.preedit, "");
  EXPECT_TRUE(off.candidates.empty());
  type(smzm, "b");
  const Record again = set_state(smzm, VELTO_MOBILE_STATE_SMZM_KEYS, 0);
  ASSERT_EQ(again.status, 0) << last_error();
  EXPECT_EQ(again.code, kPassOn);
  EXPECT_EQ(snapshot(smzm).preedit, "b") << "a switch that changes nothing keeps the composition";
  EXPECT_EQ(key(smzm, VELTO_MOBILE_KEY_ESCAPE).status, 0);

  const std::uint64_t plain = open_table(root, "p.vlx");
  for (const std::uint64_t h : {smzm, plain}) {
    type(h, "a");
    const Record r = space(h);
    EXPECT_TRUE(commits(r)) << "action " << int(r.code);
    EXPECT_EQ(r.text, "啊");
    EXPECT_EQ(space(h).code, kPassOn);
  }

  // Back on, Space types the code character again.
  ASSERT_EQ(set_state(smzm, VELTO_MOBILE_STATE_SMZM_KEYS, 1).status, 0);
  type(smzm, "a");
  EXPECT_EQ(space(smzm).text, "→");
  EXPECT_EQ(velto_mobile_session_close(smzm), VELTO_MOBILE_OK);
  EXPECT_EQ(velto_mobile_session_close(plain), VELTO_MOBILE_OK);
}

}  // namespace

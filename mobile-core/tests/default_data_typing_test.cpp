// Typing through velto_mobile_key_down on the deployed default pinyin data,
// as a user types: the backquote in sessions without temporary pinyin, the
// apostrophe between syllables, and v typed for ü.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using c_session_fixture::default_pinyin_profile;
using c_session_fixture::last_error;

constexpr std::uint8_t kCommitCandidate = 2;
constexpr std::uint8_t kNormalMode = 0;
constexpr std::uint8_t kTemporaryPinyinMode = 2;

// An action record, decoded as far as these tests look.
struct Record {
  int status = -100;
  std::uint8_t code = 0;
  std::uint8_t mode = 0;
  std::string text;
  std::string preedit;
  std::vector<std::string> candidates;
};

Record simplified(action_record::Record r) {
  return {r.status, r.code, r.mode, std::move(r.text), std::move(r.preedit), r.candidate_texts()};
}

Record key(std::uint64_t h, std::uint32_t kind) { return simplified(action_record::key(h, kind)); }
Record character(std::uint64_t h, char c) {
  return simplified(action_record::key(h, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c)));
}

// Types each key of `keys`; the record of the last one.
Record type(std::uint64_t h, std::string_view keys) {
  Record last;
  for (char c : keys) {
    last = character(h, c);
    EXPECT_EQ(last.status, 0) << last_error();
  }
  return last;
}

std::uint64_t open_session(const fs::path& root, std::uint32_t flags, std::string_view table = {},
                           std::string_view pinyin_root = {}) {
  std::uint64_t handle = 0;
  EXPECT_EQ(c_session_fixture::open_session(root, flags, &handle, table, fs::path(pinyin_root)), VELTO_MOBILE_OK)
      << last_error();
  return handle;
}

class DefaultDataTyping : public testing::Test {
 protected:
  static void SetUpTestSuite() { profile_ = new fs::path(default_pinyin_profile("default-data-typing", true)); }

  void TearDown() override {
    for (std::uint64_t h : handles_) EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
  }

  std::uint64_t pinyin(std::string_view table = {}) {
    handles_.push_back(open_session(*profile_, VELTO_MOBILE_OPEN_FORCE_PINYIN, table));
    return handles_.back();
  }
  std::uint64_t keep(std::uint64_t h) {
    handles_.push_back(h);
    return h;
  }

  static inline fs::path* profile_ = nullptr;
  std::vector<std::uint64_t> handles_;
};

// The backquote enters temporary pinyin only where there is a pinyin
// companion to type into; elsewhere it must not swallow every later key.
TEST_F(DefaultDataTyping, BackquoteWithoutAPinyinCompanionIsAnOrdinaryKey) {
  const std::uint64_t h = pinyin();
  const Record backquote = character(h, '`');
  ASSERT_EQ(backquote.status, 0) << last_error();
  EXPECT_EQ(backquote.mode, kNormalMode);
  EXPECT_EQ(type(h, "nihao").preedit, "nihao");
  const Record space = key(h, VELTO_MOBILE_KEY_SPACE);
  EXPECT_EQ(space.code, kCommitCandidate);
  EXPECT_EQ(space.text, "你好");
  EXPECT_EQ(space.mode, kNormalMode);
  // Typed again after a commit, it still changes no mode.
  EXPECT_EQ(character(h, '`').mode, kNormalMode);
  EXPECT_EQ(type(h, "ni").preedit, "ni");
}

TEST_F(DefaultDataTyping, BackquoteInShapeSessionsEntersTemporaryPinyinOnlyWithACompanion) {
  const fs::path root = runtime_fixture::scratch_dir("default-data-typing-shape");
  runtime_fixture::write_vlx(root / "tables" / "s.vlx", 7, "形码", {{"a", "工", 9}, {"ab", "式", 5}});
  runtime_fixture::write_text(root / "velto.toml", "");
  const std::uint64_t alone = keep(open_session(root, VELTO_MOBILE_OPEN_FORCE_SHAPE, "s.vlx"));
  EXPECT_EQ(character(alone, '`').mode, kNormalMode);
  const Record shape = type(alone, "a");
  EXPECT_EQ(shape.preedit, "a");
  ASSERT_FALSE(shape.candidates.empty());
  EXPECT_EQ(shape.candidates.front(), "工");

  // A mixed shape and pinyin session has one.
  const fs::path mixed = runtime_fixture::scratch_dir("default-data-typing-mixed");
  runtime_fixture::write_vlx(mixed / "tables" / "s.vlx", 7, "形码", {{"a", "工", 9}, {"ab", "式", 5}});
  runtime_fixture::write_text(mixed / "velto.toml", "[input]\nmode = \"wubi_pinyin\"\n");
  const std::string companion = profile_->string();
  const std::uint64_t with = keep(open_session(mixed, 0, "s.vlx", companion));
  EXPECT_EQ(character(with, '`').mode, kTemporaryPinyinMode);
  const Record typed = type(with, "nihao");
  ASSERT_FALSE(typed.candidates.empty());
  EXPECT_EQ(typed.candidates.front(), "你好");
}

// An apostrophe after a complete syllable separates syllables; elsewhere it
// keeps its roles as the third-candidate key and as punctuation.
TEST_F(DefaultDataTyping, ApostropheSeparatesSyllables) {
  struct Case {
    std::string_view table;
    std::string_view keys;
    std::string_view preedit;
    std::string_view first;
  };
  for (const Case& c : {
           Case{{}, "xi'an", "xi'an", "西安"},
           Case{{}, "fang'an", "fang'an", "方案"},
           Case{"morla-double-natural.vlx", "ni'hk", "ni'hk", "你好"},
       }) {
    const std::uint64_t h = pinyin(c.table);
    const Record typed = type(h, c.keys);
    EXPECT_EQ(typed.preedit, c.preedit) << c.keys;
    ASSERT_FALSE(typed.candidates.empty()) << c.keys;
    EXPECT_EQ(typed.candidates.front(), c.first) << c.keys;
    const Record space = key(h, VELTO_MOBILE_KEY_SPACE);
    EXPECT_EQ(space.code, kCommitCandidate) << c.keys;
    EXPECT_EQ(space.text, c.first) << c.keys;
  }
  // A sentence keeps the separated syllables apart.
  const Record sentence = type(pinyin(), "xi'anshi");
  EXPECT_EQ(sentence.preedit, "xi'anshi");
  ASSERT_FALSE(sentence.candidates.empty());
  EXPECT_TRUE(sentence.candidates.front().starts_with("西安")) << sentence.candidates.front();
}

TEST_F(DefaultDataTyping, ApostropheEditing) {
  const std::uint64_t h = pinyin();
  // Backspace takes the separator first, then the letters.
  EXPECT_EQ(type(h, "xi'").preedit, "xi'");
  EXPECT_EQ(key(h, VELTO_MOBILE_KEY_BACKSPACE).preedit, "xi");
  const Record joined = type(h, "an");
  EXPECT_EQ(joined.preedit, "xian");
  ASSERT_FALSE(joined.candidates.empty());
  EXPECT_NE(joined.candidates.front(), "西安") << "without the separator xian is one syllable";
  EXPECT_EQ(key(h, VELTO_MOBILE_KEY_ESCAPE).preedit, "");

  // Never two in a row: the second apostrophe selects the third candidate.
  const Record separated = type(h, "ni'");
  ASSERT_GE(separated.candidates.size(), 3u);
  const Record second = character(h, '\'');
  EXPECT_EQ(second.code, kCommitCandidate);
  EXPECT_EQ(second.text, separated.candidates[2]);
  EXPECT_EQ(second.preedit, "");

  // Before a complete syllable it is still the third-candidate key.
  const Record partial = type(h, "zh");
  ASSERT_GE(partial.candidates.size(), 3u);
  const Record third = character(h, '\'');
  EXPECT_EQ(third.code, kCommitCandidate);
  EXPECT_EQ(third.text, partial.candidates[2]);

  // With nothing composed it is punctuation: an opening quotation mark.
  const Record lone = character(h, '\'');
  EXPECT_EQ(lone.status, 0);
  EXPECT_TRUE(lone.text.starts_with("‘")) << lone.text;
  EXPECT_EQ(lone.preedit, "");
}

// A locked segment gives its separators back when it is unlocked with Left
// or taken back with Backspace.
TEST_F(DefaultDataTyping, UnlockedSegmentsKeepTheirSeparators) {
  struct Case {
    std::string_view keys;
    std::vector<std::uint32_t> edits;
    std::string_view preedit;    // after the edits
    std::string_view committed;  // by Space then
  };
  for (const Case& c : {
           Case{"xi'an", {VELTO_MOBILE_KEY_RIGHT, VELTO_MOBILE_KEY_LEFT}, "xi'an", "西安"},
           Case{"xi'an", {VELTO_MOBILE_KEY_RIGHT, VELTO_MOBILE_KEY_BACKSPACE}, "xi'an", "西安"},
           Case{"fang'an", {VELTO_MOBILE_KEY_RIGHT, VELTO_MOBILE_KEY_LEFT}, "fang'an", "方案"},
           Case{"xi'anshi", {VELTO_MOBILE_KEY_RIGHT, VELTO_MOBILE_KEY_LEFT}, "xi'anshi", ""},
           // The separator typed last comes back too, and Backspace takes it first.
           Case{"xi'an'", {VELTO_MOBILE_KEY_RIGHT, VELTO_MOBILE_KEY_LEFT}, "xi'an'", "西安"},
           Case{"xi'an'", {VELTO_MOBILE_KEY_RIGHT, VELTO_MOBILE_KEY_BACKSPACE, VELTO_MOBILE_KEY_BACKSPACE}, "xi'an",
                "西安"},
       }) {
    const std::uint64_t h = pinyin();
    const Record typed = type(h, c.keys);
    ASSERT_FALSE(typed.candidates.empty()) << c.keys;
    Record edited;
    for (std::uint32_t k : c.edits) edited = key(h, k);
    EXPECT_EQ(edited.preedit, c.preedit) << c.keys;
    ASSERT_FALSE(edited.candidates.empty()) << c.keys;
    EXPECT_EQ(edited.candidates.front(), typed.candidates.front()) << c.keys;
    if (c.committed.empty()) continue;
    const Record space = key(h, VELTO_MOBILE_KEY_SPACE);
    EXPECT_EQ(space.code, kCommitCandidate) << c.keys;
    EXPECT_EQ(space.text, c.committed) << c.keys;
  }
}

// The default data offers the ü words under v as well as u.
TEST_F(DefaultDataTyping, VTypedForUe) {
  struct Case {
    std::string_view keys;
    std::string_view first;
  };
  for (const Case& c : {Case{"nve", "虐"}, Case{"lve", "略"}, Case{"nue", "虐"}, Case{"lue", "略"},
                        Case{"nuedai", "虐待"}, Case{"nvedai", "虐待"}}) {
    const std::uint64_t h = pinyin();
    const Record typed = type(h, c.keys);
    ASSERT_FALSE(typed.candidates.empty()) << c.keys;
    EXPECT_EQ(typed.candidates.front(), c.first) << c.keys;
  }
  const std::uint64_t h = pinyin();
  const Record twice = type(h, "lvelve");
  ASSERT_FALSE(twice.candidates.empty());
  EXPECT_TRUE(twice.candidates.front().starts_with("略")) << twice.candidates.front();
}

}  // namespace

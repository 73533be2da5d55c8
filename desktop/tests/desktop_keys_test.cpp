// The desktop hotkeys: the text grammar as one table, the six commands of a
// real session with the core's default texts, and the candidate pin key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/session.hpp"

namespace {

using velto::kModAlt;
using velto::kModCtrl;
using velto::kModShift;

// One row of the table: a hotkey text, the key and modifier bits of one press, and the expected
// answer. The key may be the character before or after Shift has acted, so a shifted slash comes
// as '?' in one row and as '/' in the next.
struct KeyCase {
  const char* hotkey;
  std::uint32_t key;
  std::uint32_t modifiers;
  bool matches;
};

TEST(MatchesDesktopKey, TableOfTexts) {
  // Modifiers must match exactly, except on the grave key: "grave" names no Shift but takes '~'
  // with Shift, since that is what the shifted key gives. A letter gets no such allowance:
  // "ctrl+a" refuses 'A' with Ctrl and Shift, while 'A' with Ctrl alone still matches "Control+A".
  const std::vector<KeyCase> cases = {
      {"Disable", 'a', 0, false},
      {"DISABLE", 'd', 0, false},
      {"", 'a', 0, false},
      {" \t ", ' ', 0, false},
      {"ctrl+ctrl+a", 'a', kModCtrl, false},
      {"ctrl+control+a", 'a', kModCtrl, false},
      {"ctrl+shift", 's', kModCtrl | kModShift, false},
      {"ctrl+", 'a', kModCtrl, false},
      {"+a", 'a', 0, false},
      {"a+b", 'a', 0, false},
      {"ctrl+ab", 'a', kModCtrl, false},
      {"Control+A", 'a', kModCtrl, true},
      {"Control+A", 'A', kModCtrl, true},
      {"ctrl+a", 'A', kModCtrl | kModShift, false},
      {"ctrl+a", 'a', kModCtrl | kModAlt, false},
      {"ctrl+a", 'a', 0, false},
      {"shift+/", '?', kModShift, true},
      {"shift+/", '/', kModShift, true},
      {"/", '?', 0, false},
      {"?", '?', 0, true},
      {"grave", '~', kModShift, true},
      {"grave", '`', 0, true},
      {"shift+grave", '`', 0, false},
      {"shift+grave", '~', kModShift, true},
      {"alt+`", '~', kModAlt | kModShift, true},
      {"alt+`", '`', kModAlt, true},
      {"alt+`", '`', kModCtrl | kModAlt, false},
      {"Ctrl + Alt + S", 's', kModCtrl | kModAlt, true},
      {"Ctrl + Alt + S", 'S', kModCtrl | kModAlt, true},  // Caps Lock
      {"Ctrl + Alt + S", 'S', kModCtrl | kModAlt | kModShift, false},
      {"Ctrl+~", '`', kModCtrl, true},
      {"Ctrl+~", '~', kModCtrl | kModShift, true},
      {"Ctrl+~", 'a', kModCtrl, false},
      {"ctrl+alt+=", '=', kModCtrl | kModAlt, true},
      {"ctrl+\nalt+\r=", '=', kModCtrl | kModAlt, true},
      {"Ctrl+中", 0x4E2D, kModCtrl, false},  // a key token of three bytes
  };
  for (const KeyCase& c : cases) {
    // A failed EXPECT does not end the loop, so the trace is what tells which row failed. The key
    // prints as a number, 97 for 'a'.
    SCOPED_TRACE(testing::Message() << '"' << c.hotkey << "\" key " << c.key << " modifiers " << c.modifiers);
    EXPECT_EQ(velto::matchesDesktopKey(c.hotkey, c.key, c.modifiers), c.matches);
  }
}

#ifdef VELTO_DEFAULT_PINYIN_VLX

using desktop_fixture::pinyin_profile;
using desktop_fixture::scratch_dir;

constexpr std::uint32_t kPinyinFlags = VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_PINYIN;

// Sends one key and decodes the core's answer into out. The lambda just passes on the buffer that
// transact lends it, and it reads the handle at call time, so the session must be open.
bool press(velto::Session& session, std::uint32_t kind, std::uint32_t code_point, std::uint32_t modifiers,
           velto::Snapshot& out) {
  return session.transact(
      [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_key_down(session.handle, kind, code_point, modifiers, data, capacity, length);
      },
      out);
}

// The cast keeps a char above 0x7F from turning into a huge code point by sign extension. A failed
// ASSERT here returns from this helper but not from the calling test, so callers check the
// resulting state themselves.
void type(velto::Session& session, std::string_view letters, velto::Snapshot& out) {
  for (char c : letters) ASSERT_TRUE(press(session, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c), 0, out));
}

TEST(DesktopCommand, TheCoreDefaultHotkeys) {
  const std::string root = pinyin_profile(scratch_dir("hotkeys")).string();
  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, "")) << velto::Session::lastError();
  EXPECT_EQ(session.settingsKey, "Ctrl+/");
  EXPECT_EQ(session.desktopCommand('/', kModCtrl), 1);
  // The same physical key as the line above, but the added Shift makes it a different command,
  // because "Ctrl+/" does not accept Shift.
  EXPECT_EQ(session.desktopCommand('?', kModCtrl | kModShift), 2);
  EXPECT_EQ(session.desktopCommand('`', kModCtrl), 3);
  EXPECT_EQ(session.desktopCommand('~', kModCtrl | kModShift), 3);
  EXPECT_EQ(session.desktopCommand('/', 0), 0);
  EXPECT_EQ(session.desktopCommand('n', kModCtrl), 0);

  // While something is typed no hotkey is a command.
  velto::Snapshot state;
  type(session, "n", state);
  // Proves that composition has begun before the zeros below are read as refusals; it also stops
  // the test if type() gave up early.
  ASSERT_FALSE(state.preedit.empty());
  EXPECT_EQ(session.desktopCommand('/', kModCtrl), 0);
  EXPECT_EQ(session.desktopCommand('`', kModCtrl), 0);
}

TEST(DesktopCommand, TheFirstOfTwoCommandsOnOneKeyWins) {
  const std::string root = pinyin_profile(scratch_dir("hotkeys-shared")).string();
  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, ""));
  // Both texts are now "Ctrl+/". The fields are changed on the open session and desktopCommand
  // reads them on each call, so disabling the first text below lets the same press fall through to
  // command 2.
  session.vocabularyKey = session.settingsKey;
  EXPECT_EQ(session.desktopCommand('/', kModCtrl), 1);
  session.settingsKey = "disable";
  EXPECT_EQ(session.desktopCommand('/', kModCtrl), 2);
}

TEST(DesktopCommand, AHotkeyReadFromTheProfile) {
  const std::string root = pinyin_profile(scratch_dir("hotkeys-profile")).string();
  // Written before the open, so that the session finds the text in the profile it loads.
  ASSERT_TRUE(velto::configSet(root, "shortcuts.auxiliary_menu_key", "Ctrl+Alt+F")) << velto::Session::lastError();
  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, ""));
  EXPECT_EQ(session.desktopCommand('f', kModCtrl | kModAlt), 4);
}

TEST(PinCandidateKey, MovesTheNumberedCandidateFirst) {
  const std::string root = pinyin_profile(scratch_dir("pin")).string();
  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, ""));
  velto::Snapshot state;
  type(session, "shi", state);
  ASSERT_EQ(state.candidates.size(), 5u);
  // A copy, because state is filled again after the refused keys and the two lists are then
  // compared.
  const std::vector<std::string> before = state.candidates;

  velto::Snapshot out;
  // Each of these four presses breaks one condition: an extra Shift, a digit below 1, a digit
  // beyond the page, a missing Alt.
  EXPECT_FALSE(session.pinCandidateKey('1', kModCtrl | kModAlt | kModShift, out));
  EXPECT_FALSE(session.pinCandidateKey('0', kModCtrl | kModAlt, out));
  EXPECT_FALSE(session.pinCandidateKey('7', kModCtrl | kModAlt, out));  // a page of five
  EXPECT_FALSE(session.pinCandidateKey('3', kModCtrl, out));
  ASSERT_TRUE(session.snapshot(state));
  EXPECT_EQ(state.candidates, before);  // the refused keys changed nothing

  ASSERT_TRUE(session.pinCandidateKey('3', kModCtrl | kModAlt, out));
  ASSERT_FALSE(out.candidates.empty());
  // Digit 3 names the third candidate, index 2 of the old list, which now stands at index 0.
  EXPECT_EQ(out.candidates[0], before[2]);
  EXPECT_NE(out.action, 0);
}

TEST(PinCandidateKey, NothingTypedNothingPinned) {
  const std::string root = pinyin_profile(scratch_dir("pin-empty")).string();
  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, ""));
  velto::Snapshot out;
  EXPECT_FALSE(session.pinCandidateKey('1', kModCtrl | kModAlt, out));
  // A session that was never opened refuses the key in the same way, without a crash.
  velto::Session empty;
  EXPECT_FALSE(empty.pinCandidateKey('1', kModCtrl | kModAlt, out));
}

#endif

}  // namespace

// The client session on the real core: typing through `transact`, opening
// over a held session, moves, and where the cached texts come from.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "desktop_fixture.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/session.hpp"

namespace {

using desktop_fixture::pinyin_profile;
using desktop_fixture::scratch_dir;
using desktop_fixture::write_text;

// Drives `velto::Session` against the real core, with each test working in its own scratch
// profile. Keys go through `transact`, which lends the session's buffer to a core call and decodes
// the record written there into a `Snapshot`. The tests also keep raw handles and close them
// through the C interface, which shows whether the session had already let go of them. Errors are
// read from the static `Session::lastError`, so it must be read before another call can replace
// the text.
constexpr std::uint32_t kPinyinFlags = VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_PINYIN;

// Sends one key-down without modifiers and leaves the resulting state in `out`. The result is
// false both when the core refuses the key and when its record does not decode.
bool key(velto::Session& session, std::uint32_t kind, std::uint32_t code_point, velto::Snapshot& out) {
  return session.transact(
      [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_key_down(session.handle, kind, code_point, 0, data, capacity, length);
      },
      out);
}

TEST(Session, AFreshSessionHoldsNothing) {
  velto::Session session;
  EXPECT_EQ(session.handle, 0u);
  EXPECT_EQ(session.buffer, std::vector<std::uint8_t>(8192, 0));
  EXPECT_EQ(session.settingsKey, "");
  EXPECT_EQ(session.addWordKey, "");
  EXPECT_EQ(session.shapeCodeDisplay, "both");
  EXPECT_EQ(session.pinyinCodeDisplay, "both");
}

TEST(Session, TypesNihaoThroughTransact) {
  const std::string root = pinyin_profile(scratch_dir("nihao")).string();
  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, "")) << velto::Session::lastError();
  EXPECT_NE(session.handle, 0u);
  velto::Snapshot s;
  // Each key replaces `s`, so the checks after the loop see only the state after the final "o".
  for (char c : std::string("nihao")) ASSERT_TRUE(key(session, VELTO_MOBILE_KEY_CHAR, c, s));
  ASSERT_FALSE(s.candidates.empty());
  EXPECT_EQ(s.candidates[0], "你好");
  EXPECT_EQ(s.kinds.size(), s.candidates.size());
  EXPECT_FALSE(s.preedit.empty());
  EXPECT_NE(s.action, 0);

  // Space commits the first candidate: the word moves to `text` and the preedit empties within the
  // same record.
  ASSERT_TRUE(key(session, VELTO_MOBILE_KEY_SPACE, 0, s));
  EXPECT_EQ(s.text, "你好");
  EXPECT_EQ(s.preedit, "");
  // Reads the state again without a key, to show that the candidates are gone from the session
  // itself.
  ASSERT_TRUE(session.snapshot(s));
  EXPECT_TRUE(s.candidates.empty());
}

TEST(Session, OpenCloseTheHeldSessionEvenWhenTheNewOneFails) {
  const std::string root = pinyin_profile(scratch_dir("reopen")).string();
  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, ""));
  // Kept because `open` overwrites `handle`; the raw close below needs the old value.
  const std::uint64_t first = session.handle;
  EXPECT_FALSE(session.open(root + "/missing", "no-such-table.vlx", kPinyinFlags, ""));
  EXPECT_EQ(session.handle, 0u);
  // The core no longer knows the handle, so the failed open had already closed the first session
  // instead of leaking it.
  EXPECT_EQ(velto_mobile_session_close(first), VELTO_MOBILE_UNKNOWN_HANDLE);
  EXPECT_FALSE(velto::Session::lastError().empty());

  // A later open succeeds and clears nothing it should not.
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, ""));
  EXPECT_NE(session.handle, first);
}

TEST(Session, TransactOnAnEmptySessionCallsNothing) {
  velto::Session session;
  int calls = 0;
  velto::Snapshot s;
  EXPECT_FALSE(session.transact(
      [&](std::uint8_t*, std::uint64_t, std::uint64_t*) {
        // The call would report success, so the false result can only come from the missing
        // session, and the counter proves that the core was never reached.
        ++calls;
        return 0;
      },
      s));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(session.snapshot(s));
}

TEST(Session, AFailedCallIsFalseWithTheCoreText) {
  const std::string root = pinyin_profile(scratch_dir("failed-call")).string();
  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, ""));
  velto::Snapshot s;
  EXPECT_FALSE(key(session, 99, 0, s));
  EXPECT_EQ(velto::Session::lastError(), "未知按键或未定义修饰位");
  // A record that does not decode is a failure too.
  EXPECT_FALSE(session.transact(
      [](std::uint8_t* data, std::uint64_t, std::uint64_t* length) {
        // The call claims success with four bytes, too few for a header and starting with the
        // wrong letter, so the failure has to come from decoding.
        data[0] = 'X';
        *length = 4;
        return 0;
      },
      s));
}

TEST(Session, MovesLeaveTheSourceEmpty) {
  const std::string root = pinyin_profile(scratch_dir("moves")).string();
  velto::Session first;
  ASSERT_TRUE(first.open(root, "", kPinyinFlags, ""));
  // The number is followed through every move: ownership must pass on without the core session
  // being closed or reopened.
  const std::uint64_t handle = first.handle;
  {
    velto::Session moved(std::move(first));
    EXPECT_EQ(moved.handle, handle);
    EXPECT_EQ(moved.settingsKey, "Ctrl+/");
    EXPECT_EQ(first.handle, 0u);
    EXPECT_TRUE(first.buffer.empty());
    first = std::move(moved);  // back again
    // `moved` is destroyed at the end of this block. With a handle of 0 it has nothing to close,
    // and the snapshot after the block proves that the session is still alive.
    EXPECT_EQ(moved.handle, 0u);
  }  // the moved-from object closes nothing
  velto::Snapshot s;
  ASSERT_TRUE(first.snapshot(s));

  // Move assignment closes the target's own session first.
  velto::Session other;
  ASSERT_TRUE(other.open(root, "", kPinyinFlags, ""));
  const std::uint64_t replaced = other.handle;
  other = std::move(first);
  EXPECT_EQ(other.handle, handle);
  EXPECT_EQ(velto_mobile_session_close(replaced), VELTO_MOBILE_UNKNOWN_HANDLE);
  // The reference names the same object. An assignment that closed its target first, without
  // checking for this, would destroy the session it is about to take over.
  velto::Session& same = other;
  other = std::move(same);  // a self-move keeps the session
  EXPECT_EQ(other.handle, handle);
}

TEST(Session, CodeDisplaysComeFromTheirRoots) {
  const auto dir = scratch_dir("code-display");
  const std::string root = pinyin_profile(dir).string();
  const std::string companion = (dir / "companion").string();
  ASSERT_TRUE(velto::configSet(root, "pinyin.code_display", "input_area"));
  ASSERT_TRUE(velto::configSet(root, "candidates.shape_code_display", "candidate_window"));
  // The companion gets a different value from the root for the same key, so the result shows which
  // of the two files was read.
  ASSERT_TRUE(velto::configSet(companion, "pinyin.code_display", "candidate_window"));

  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, "")) << velto::Session::lastError();
  EXPECT_EQ(session.pinyinCodeDisplay, "input_area");
  EXPECT_EQ(session.shapeCodeDisplay, "candidate_window");
  // Without the forced pinyin flag and with a companion given, the pinyin display comes from the
  // companion, while the shape display still comes from the root.
  ASSERT_TRUE(session.open(root, "", VELTO_MOBILE_OPEN_DESKTOP_LOOKUP, companion)) << velto::Session::lastError();
  EXPECT_EQ(session.pinyinCodeDisplay, "candidate_window");

  // A companion whose velto.toml does not load gives the fallback.
  write_text(std::filesystem::path(companion) / "velto.toml", "[pinyin\ncode_display = 1\n");
  ASSERT_TRUE(session.open(root, "", VELTO_MOBILE_OPEN_DESKTOP_LOOKUP, companion)) << velto::Session::lastError();
  // The fallback is "both", not the root's "input_area": a broken companion does not send the
  // lookup back to the root. The open itself still succeeds.
  EXPECT_EQ(session.pinyinCodeDisplay, "both");
  EXPECT_EQ(session.shapeCodeDisplay, "candidate_window");
}

}  // namespace

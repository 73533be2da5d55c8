// Opening, closing and flushing sessions through the C interface, on data
// roots that hold the deployed default pinyin index.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "abi/registry.hpp"
#include "runtime/layout.hpp"
#include "runtime/mobile_session.hpp"
#include "c_session_fixture.hpp"
#include "runtime_fixture.hpp"
#include "support/table_fixtures.hpp"
#include "velto/user_data/store.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using runtime_fixture::scratch_dir;
using c_session_fixture::default_pinyin_profile;
using c_session_fixture::last_error;
using c_session_fixture::options_for;

// Loads the store from disk through a store object of its own, so the result shows what has been
// persisted and not what an open session still holds in its queue. The argument is the user-data
// directory itself, not the profile root above it. A failed load records a test failure and gives
// an empty list, so callers can go on without checking.
std::vector<vl_user_data::CandidateKey> user_entries(const fs::path& user_data_dir) {
  auto data = vl_user_data::UserDataStore(user_data_dir, vl_mobile::runtime::kPinyinIdentity).load();
  EXPECT_TRUE(data.has_value());
  return data ? data->user_entries : std::vector<vl_user_data::CandidateKey>{};
}

// Compares the word alone and ignores the code it was stored under, so an entry counts whatever
// its reading. An empty list gives false.
bool has_entry(const std::vector<vl_user_data::CandidateKey>& entries, std::string_view word) {
  for (const auto& entry : entries) {
    if (entry.word == word) return true;
  }
  return false;
}

// Tests of this suite share one profile on disk, so a store created by one test is there for the
// next. Tests that check for a missing store or for exact entries build a profile of their own.
class SessionExports : public testing::Test {
 protected:
  static void SetUpTestSuite() { profile_ = new fs::path(default_pinyin_profile("session-exports")); }
  static const fs::path& profile() { return *profile_; }
  // The options record holds a pointer and a length, so the text behind it must outlive the open
  // call. A static string does that; it is built on the first call, which has to come after
  // SetUpTestSuite.
  static const std::string& root() {
    static const std::string text = profile_->string();
    return text;
  }

 private:
  // Null until SetUpTestSuite runs, so profile() and root() may be called only from inside a test
  // of this suite, not while static objects are set up.
  static inline fs::path* profile_ = nullptr;
};

// ---------------------------------------------------------------- open and close

TEST_F(SessionExports, OpenCloseRoundTripAndDoubleClose) {
  VeltoMobileOpenOptions options = options_for(root(), VELTO_MOBILE_OPEN_FORCE_PINYIN);
  std::uint64_t first = 0;
  ASSERT_EQ(velto_mobile_session_open(&options, &first), VELTO_MOBILE_OK) << last_error();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(last_error(), "");
  std::uint64_t second = 0;
  ASSERT_EQ(velto_mobile_session_open(&options, &second), VELTO_MOBILE_OK) << last_error();
  // The first session is still open here, so a second open on the same profile must succeed beside
  // it and get a larger handle.
  EXPECT_GT(second, first);
  // The persistent store of the pinyin identity was created in the profile.
  EXPECT_TRUE(fs::exists(profile() / "user-data"));

  EXPECT_EQ(velto_mobile_session_close(first), VELTO_MOBILE_OK);
  EXPECT_EQ(velto_mobile_session_close(first), VELTO_MOBILE_UNKNOWN_HANDLE);
  EXPECT_EQ(last_error(), "句柄无效或已关闭");
  // 7 is a marker: a flush on a closed handle must leave the count untouched. Open differs, since
  // a refused open sets its handle to 0.
  std::uint64_t count = 7;
  EXPECT_EQ(velto_mobile_flush_user_data(first, &count), VELTO_MOBILE_UNKNOWN_HANDLE);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(velto_mobile_session_close(second), VELTO_MOBILE_OK);
  EXPECT_EQ(last_error(), "");
}

TEST_F(SessionExports, OpenFailureIsALoadFailureWithTheRuntimeText) {
  const std::string empty_dir = scratch_dir("no-index").string();
  VeltoMobileOpenOptions options = options_for(empty_dir, VELTO_MOBILE_OPEN_FORCE_PINYIN);
  // Starts at a value other than 0, so the 0 checked below can only have been written by the
  // failing call.
  std::uint64_t handle = 99;
  EXPECT_EQ(velto_mobile_session_open(&options, &handle), VELTO_MOBILE_LOAD_FAILED);
  EXPECT_EQ(handle, 0u);
  EXPECT_FALSE(last_error().empty());

  // A table name that climbs out of tables/ is refused by the runtime.
  options = options_for(root(), VELTO_MOBILE_OPEN_FORCE_SHAPE);
  const std::string_view table = "../escape.vlx";
  options.table_name = table.data();
  options.table_name_len = table.size();
  EXPECT_EQ(velto_mobile_session_open(&options, &handle), VELTO_MOBILE_LOAD_FAILED);
  EXPECT_EQ(handle, 0u);
}

// Roots whose names hold a terminal's escape sequences, a line break and a
// C1 control: the lines the open writes to standard error name them
// escaped, each line whole, and carry no control byte but their ends.
TEST(SessionDiagnostics, RootsAreNamedWithoutTheirControlBytes) {
  const fs::path scratch = scratch_dir("control-roots");
  const fs::path shape = scratch / "shape\x1b[31m\nred";
  const fs::path pinyin = scratch / "pinyin\x1b]0;title\x07\r\xc2\x9b";
  // The shape root has a table and asks for smart sentences, while the pinyin root is an empty
  // directory. The open therefore succeeds, yet has to report both that the lexicon for smart
  // sentences was not found and that the lookup is off.
  runtime_fixture::write_vlx(shape / "tables" / "t.vlx", 7, "测试形码", {{"wq", "你", 9}, {"vb", "好", 8}});
  runtime_fixture::write_text(shape / "velto.toml", "[candidates]\nsmart_sentence_enabled = true\n");
  fs::create_directories(pinyin);

  std::uint64_t handle = 0;
  testing::internal::CaptureStderr();
  const std::int32_t opened = c_session_fixture::open_session(
      shape, VELTO_MOBILE_OPEN_FORCE_SHAPE | VELTO_MOBILE_OPEN_DESKTOP_LOOKUP, &handle, "t.vlx", pinyin);
  // Taken before the status is asserted: an ASSERT that returned earlier would leave standard
  // error captured for the tests that follow.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(opened, VELTO_MOBILE_OK) << last_error();
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);

  // Prints the bytes in escaped form, so a failure message does not send the very control bytes
  // under test to the terminal.
  const std::string shown = testing::PrintToString(err);
  EXPECT_NE(err.find("[velto] 形码智能整句找不到拼音词库（形码根 " + scratch.string() + "/shape\\u{1b}[31m red，拼音根 " +
                     scratch.string() + "/pinyin\\u{1b}]0;title\\u{7} \\u{9b}），开关不生效\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(err.find("[velto] 反查未启用"), std::string::npos) << shown;
  // No C0 control but the lines' ends, no DEL, no C1 control (U+0080 to
  // U+009F, C2 80 to C2 9F in UTF-8); every line a diagnostic's own.
  std::size_t first_control = std::string::npos;
  // Bytes 80 to 9F count only after C2, because they also occur inside ordinary Chinese
  // characters: 开 is E5 BC 80, and its last byte is no control. At the last byte `next` is 0, so
  // nothing is read past the end.
  for (std::size_t at = 0; at < err.size() && first_control == std::string::npos; ++at) {
    const auto byte = static_cast<unsigned char>(err[at]);
    const auto next = at + 1 < err.size() ? static_cast<unsigned char>(err[at + 1]) : 0;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f || (byte == 0xc2 && next >= 0x80 && next < 0xa0)) {
      first_control = at;
    }
  }
  EXPECT_EQ(first_control, std::string::npos) << shown;
  // The loop below relies on this. With a final line break the last find lands on it and the next
  // start equals the size, which ends the loop. Without one, find returns npos, adding 1 wraps to
  // 0, and the loop would start over forever.
  ASSERT_TRUE(err.ends_with('\n')) << shown;
  for (std::size_t line = 0; line < err.size(); line = err.find('\n', line) + 1) {
    // "[velto] " is 8 bytes long. If the line break in the shape root's name came through raw, a
    // line would begin with "red" and fail here.
    EXPECT_EQ(err.compare(line, 8, "[velto] "), 0) << "a line at " << line << " of " << shown;
  }
}

// Each refusal of the record, in the order the checks run; each case would
// also fail every later check, so the first applicable text must win.
TEST_F(SessionExports, OptionsRecordRefusalsInOrder) {
  // The explicit length keeps the bytes after the NUL. Built from the literal alone, the view
  // would stop at "/tmp", which is a valid root. The table and pinyin root cases below give
  // lengths for the same reason.
  const std::string_view nul_root("/tmp\0/x", 7);
  const std::string_view bad_utf8 = "/tmp/\xff";
  const std::string_view ok_root = root();
  // The rows pin the order of the checks. 0x0E is 0x02 + 0x04 + 0x08, so it also holds the pair
  // 0x0C that a later check refuses, but the text for 0x06 must win. 0x7f passes the check for
  // unknown flags, while 0xff fails it and is reported as the whole value, not just the unknown
  // bit 0x80.
  struct Case {
    std::uint32_t size;
    std::uint32_t flags;
    std::optional<std::string_view> data_root;  // none: null pointer with length 5
    std::string_view table;
    std::string_view pinyin_root;
    // One text can come with two statuses: bytes that are not UTF-8 give -4, while a null pointer
    // with a length, or a NUL inside the text, gives -1.
    std::int32_t status;
    std::string text;
  } cases[] = {
      {48, 0x80, "", "", "", -1, "VeltoMobileOpenOptions 大小不匹配：宿主 48，核心 56"},
      {64, 0, ok_root, "", "", -1, "VeltoMobileOpenOptions 大小不匹配：宿主 64，核心 56"},
      {56, 0x80, "", "", "", -1, "VeltoMobileOpenOptions 含未知 flags：0x80"},
      {56, 0xff, "", "", "", -1, "VeltoMobileOpenOptions 含未知 flags：0xff"},
      {56, 0x41, "", "", "", -1, "系统词库管理需要独立的持久会话"},
      {56, 0x7f, "", "", "", -1, "系统词库管理需要独立的持久会话"},
      {56, 0x3A, "", "", "", -1, "形码注码会话不能同时打开拼音或桌面反查"},
      {56, 0x26, "", "", "", -1, "形码注码会话不能同时打开拼音或桌面反查"},
      {56, 0x06, "", "", "", -1, "不能同时强制按拼音和形码打开会话"},
      {56, 0x0E, "", "", "", -1, "不能同时强制按拼音和形码打开会话"},
      {56, 0x0C, "", "", "", -1, "反查会话按读音收字，不能同时强制按形码打开"},
      {56, 0x1C, "", "", "", -1, "反查会话按读音收字，不能同时强制按形码打开"},
      {56, 0x18, "", "", "", -1, "独立反查会话不能再装配桌面反查"},
      {56, 0, std::nullopt, "", "", -1, "数据根不是合法 UTF-8 或指针为空"},
      {56, 0, bad_utf8, "", "", -4, "数据根不是合法 UTF-8 或指针为空"},
      {56, 0, nul_root, "", "", -1, "数据根不是合法 UTF-8 或指针为空"},
      {56, 0, "", "\xff", "", -1, "数据根不能为空"},
      {56, 0, ok_root, "\xff", "\xff", -4, "码表名不是合法 UTF-8 或指针为空"},
      {56, 0, ok_root, std::string_view("t\0.vlx", 6), "", -1, "码表名不是合法 UTF-8 或指针为空"},
      {56, 0, ok_root, "", "\xff", -4, "拼音伴随数据根不是合法 UTF-8 或指针为空"},
      {56, 0, ok_root, "", std::string_view("/tmp\0", 5), -1, "拼音伴随数据根不是合法 UTF-8 或指针为空"},
  };
  for (const Case& c : cases) {
    // Filled field by field, because the cases need a wrong size and a null pointer with a length.
    // The braces zero whatever is not set here.
    VeltoMobileOpenOptions options{};
    options.size = c.size;
    options.flags = c.flags;
    options.data_root = c.data_root ? c.data_root->data() : nullptr;
    options.data_root_len = c.data_root ? c.data_root->size() : 5;
    options.table_name = c.table.data();
    options.table_name_len = c.table.size();
    options.pinyin_root = c.pinyin_root.data();
    options.pinyin_root_len = c.pinyin_root.size();
    // Reset for each case, so every refusal has to clear the handle itself, even one that stops at
    // the size of the record.
    std::uint64_t handle = 99;
    EXPECT_EQ(velto_mobile_session_open(&options, &handle), c.status) << c.text;
    EXPECT_EQ(handle, 0u) << c.text;
    EXPECT_EQ(last_error(), c.text);
  }

  std::uint64_t handle = 99;
  VeltoMobileOpenOptions options = options_for(ok_root);
  EXPECT_EQ(velto_mobile_session_open(nullptr, &handle), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(last_error(), "options 或 out_handle 为空");
  // With no place to write a handle, the status and the text are all that can be checked. The text
  // is the same whichever pointer is null.
  EXPECT_EQ(velto_mobile_session_open(&options, nullptr), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "options 或 out_handle 为空");
}

TEST_F(SessionExports, AcceptedFlagCombinationsOpen) {
  // 0x42: a pinyin session managing the system dictionary; a table name
  // given as (NULL, 0) leaves the choice to the configuration.
  for (std::uint32_t flags : {0x42u, 0x01u, 0x08u, 0x0Au}) {
    VeltoMobileOpenOptions options = options_for(root(), flags);
    options.table_name = nullptr;
    options.table_name_len = 0;
    std::uint64_t handle = 0;
    ASSERT_EQ(velto_mobile_session_open(&options, &handle), VELTO_MOBILE_OK) << flags << ": " << last_error();
    EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
  }
}

// ---------------------------------------------------------------- private roots

TEST_F(SessionExports, PrivateRootChecks) {
  const fs::path base = profile().parent_path();
  const std::string data_root = profile().string();
  // One slash and 4096 letters make 4097 bytes, one more than the longest root that passes, which
  // the end of this test tries.
  const std::string long_root = "/" + std::string(4096, 'a');
  const std::string wubi = (base / "wubi").string();
  const std::string climbing = (base / "x" / ".." / "pinyin").string();
  constexpr std::string_view kPrivate = "私有写入根必须是独立的绝对路径";
  constexpr std::string_view kShared = "共享读取会话必须选择独立 shape/pinyin 根，不能作为系统词库写入口";
  // The rows fall into two groups. Those with kPrivate fail on the private root's own text: empty,
  // relative, too long, climbing, or holding a control character. Those with kShared have a
  // well-formed private root but a data root or flag that does not fit it. With a profile at B/p,
  // the private roots B/p, B/p/, B/p/private, B and B//./ are all refused, so overlap counts in
  // both directions and however the path is spelled.
  struct Case {
    std::string data_root;
    std::string private_root;
    std::uint32_t flags;
    std::string_view text;
  } cases[] = {
      {data_root, "", 0, kPrivate},
      {data_root, "relative/private", 0, kPrivate},
      {data_root, long_root, 0, kPrivate},
      {data_root, "/tmp/a/../b", 0, kPrivate},
      {data_root, "/tmp/a\tb", 0, kPrivate},
      {data_root, "/tmp/a\x7f", 0, kPrivate},
      {data_root, "/tmp/a\xc2\x85", 0, kPrivate},  // U+0085
      {data_root, std::string("/tmp/a\0b", 8), 0, kPrivate},
      {wubi, "/tmp/velto-private", 0, kShared},
      {"pinyin", "/tmp/velto-private", 0, kShared},
      {climbing, "/tmp/velto-private", 0, kShared},
      {data_root, data_root, 0, kShared},
      {data_root, data_root + "/", 0, kShared},
      {data_root, data_root + "/private", 0, kShared},
      {data_root, base.string(), 0, kShared},
      {data_root, base.string() + "//./", 0, kShared},
      {data_root, "/tmp/velto-private", VELTO_MOBILE_OPEN_SYSTEM_DICTIONARY, kShared},
  };
  for (const Case& c : cases) {
    VeltoMobileOpenOptions options = options_for(c.data_root, c.flags);
    // Both exports have the same signature, and each must refuse a case with the same status and
    // text.
    for (auto open : {velto_mobile_session_open_with_private_root, velto_mobile_session_open_after_private_group}) {
      std::uint64_t handle = 99;
      EXPECT_EQ(open(&options, c.private_root.data(), c.private_root.size(), &handle), VELTO_MOBILE_BAD_ARGUMENT)
          << c.data_root << " | " << c.private_root.substr(0, 40);
      EXPECT_EQ(handle, 0u);
      EXPECT_EQ(last_error(), c.text) << c.data_root << " | " << c.private_root.substr(0, 40);
    }
  }
  // The root is checked before the record, and a root that is no text at
  // all leaves the previous text in place.
  std::uint64_t handle = 99;
  // Sets the text that the next two calls must leave alone, so it has to run before them. With a
  // null record, kPrivate can only come from the check of the root.
  EXPECT_EQ(velto_mobile_session_open_with_private_root(nullptr, "rel", 3, &handle), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), kPrivate);
  EXPECT_EQ(velto_mobile_session_open_with_private_root(nullptr, nullptr, 5, &handle), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), kPrivate);
  EXPECT_EQ(velto_mobile_session_open_after_private_group(nullptr, "/\xff", 2, &handle), VELTO_MOBILE_INVALID_UTF8);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(last_error(), kPrivate);
  // A root of exactly 4096 bytes passes its own check.
  const std::string longest = "/" + std::string(4095, 'a');
  // The unknown flag 0x80 stops the open at the record. Getting that text shows that the 4096-byte
  // root got through its check, and no directory of that name is needed.
  VeltoMobileOpenOptions options = options_for(data_root, 0x80);
  EXPECT_EQ(velto_mobile_session_open_with_private_root(&options, longest.data(), longest.size(), &handle),
            VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "VeltoMobileOpenOptions 含未知 flags：0x80");
}

TEST_F(SessionExports, PrivateWriteRootHoldsConfigurationAndUserData) {
  // Needs a profile of its own: in the shared one other tests have opened persistent sessions, so
  // user-data may already exist there and the check for its absence would fail.
  const fs::path data_root = default_pinyin_profile("private-write");
  const fs::path private_root = scratch_dir("private-write-root");
  // The configuration is read from the private root too.
  fs::create_directories(private_root / "pinyin");
  // copy_file does not create missing parent directories, so the pinyin directory has to be made
  // first.
  fs::copy_file(data_root / "velto.toml", private_root / "pinyin" / "velto.toml");
  const std::string data_text = data_root.string();
  const std::string private_text = private_root.string();
  VeltoMobileOpenOptions options = options_for(data_text);
  std::uint64_t handle = 0;
  ASSERT_EQ(velto_mobile_session_open_with_private_root(&options, private_text.data(), private_text.size(), &handle),
            VELTO_MOBILE_OK)
      << last_error();
  EXPECT_NE(handle, 0u);
  // The session's files go into a pinyin directory below the private root, not into the private
  // root itself, and the data root gets no store.
  EXPECT_TRUE(fs::exists(private_root / "pinyin" / "user-data"));
  EXPECT_FALSE(fs::exists(data_root / "user-data"));
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
}

TEST_F(SessionExports, AfterPrivateGroupMergesTheGroupsUserData) {
  const fs::path data_root = default_pinyin_profile("after-group");
  const fs::path private_root = scratch_dir("after-group-root");
  const fs::path group_data = private_root / "pinyin" / "user-data";
  fs::create_directories(group_data);
  const std::vector<vl_user_data::UserDataOperation> learned = {vl_user_data::AddUserEntry{"nihao", "你号"}};
  // Writes the entry straight into the group's store, with no session involved. The identity must
  // be the one the session uses, and the store object is gone before the open starts.
  ASSERT_TRUE(vl_user_data::UserDataStore(group_data, vl_mobile::runtime::kPinyinIdentity)
                  .persist_operations(learned)
                  .has_value());

  const std::string data_text = data_root.string();
  const std::string private_text = private_root.string();
  VeltoMobileOpenOptions options = options_for(data_text);
  std::uint64_t handle = 0;
  ASSERT_EQ(
      velto_mobile_session_open_after_private_group(&options, private_text.data(), private_text.size(), &handle),
      VELTO_MOBILE_OK)
      << last_error();
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
  // The entry was only ever written below the private root, so finding it in the data root's store
  // shows that the open carried it over.
  EXPECT_TRUE(has_entry(user_entries(data_root / "user-data"), "你号"));
}

// Sessions of a group start together on a profile nobody has opened yet: one
// keeps its user data in the profile, creating the shared store, while the
// others, each with its private root, read that store as soon as they find
// it. None may find it before its tables exist: every open succeeds.
TEST_F(SessionExports, SessionsStartingTogetherOnAFreshRootAllOpen) {
  constexpr int kRounds = 12;
  constexpr int kPrivate = 7;
  const std::string table = table_fixtures::mb_image(table_fixtures::table_of(
      "abcdefghijklmnopqrstuvwxy", {{"khkg", "中", 0}, {"lgyi", "国", 0}, {"khlg", "中国", 0}}));
  std::vector<std::string> failures;
  for (int round = 0; round < kRounds; ++round) {
    // A fresh directory each round, because the race is about creating the store and that happens
    // only once per root. 12 rounds of 8 sessions make 96 opens.
    const fs::path group = scratch_dir("start-together-" + std::to_string(round));
    const fs::path data_root = group / "shape";
    runtime_fixture::write_text(data_root / "tables" / "shape.mb", table);
    runtime_fixture::write_text(data_root / "velto.toml", "[candidates]\nsmart_sentence_enabled = false\n");
    const std::string data_text = data_root.string();
    std::vector<std::string> private_roots;
    for (int i = 0; i < kPrivate; ++i) private_roots.push_back((group / ("private-" + std::to_string(i))).string());

    // One slot per thread, sized before the threads start, so each writes its own element without
    // a lock. They are read only after the joins.
    std::vector<std::string> errors(kPrivate + 1);
    // The count must equal the number of threads, 7 private and 1 shared. A higher count would
    // leave them all waiting forever.
    std::latch start(kPrivate + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i <= kPrivate; ++i) {
      // The index is captured by value, since the loop changes it while the threads run.
      // Everything else is captured by reference and stays alive until the joins below.
      threads.emplace_back([&, i] {
        VeltoMobileOpenOptions options = options_for(data_text, VELTO_MOBILE_OPEN_FORCE_SHAPE);
        options.table_name = "shape.mb";
        options.table_name_len = 8;
        std::uint64_t handle = 0;
        // The options are ready before the wait, so the threads are released straight into their
        // open calls and these overlap as much as possible.
        start.arrive_and_wait();
        // The last index is the session that keeps its user data in the profile and so creates the
        // shared store the others look for.
        const std::int32_t status =
            i == kPrivate ? velto_mobile_session_open(&options, &handle)
                          : velto_mobile_session_open_with_private_root(&options, private_roots[i].data(),
                                                                        private_roots[i].size(), &handle);
        if (status != VELTO_MOBILE_OK) errors[i] = std::to_string(status) + " " + last_error();
        if (handle != 0) velto_mobile_session_close(handle);
      });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& e : errors) {
      if (!e.empty()) failures.push_back("round " + std::to_string(round) + ": " + e);
    }
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// ---------------------------------------------------------------- flushing

TEST_F(SessionExports, FlushWritesWhatTheSessionLearnedOnce) {
  const fs::path data_root = default_pinyin_profile("flush");
  const std::string data_text = data_root.string();
  VeltoMobileOpenOptions options = options_for(data_text);
  std::uint64_t handle = 0;
  ASSERT_EQ(velto_mobile_session_open(&options, &handle), VELTO_MOBILE_OK) << last_error();

  std::uint64_t count = 99;
  ASSERT_EQ(velto_mobile_flush_user_data(handle, &count), VELTO_MOBILE_OK) << last_error();
  EXPECT_EQ(count, 0u);
  // The count is optional: a null pointer is accepted and the flush still succeeds.
  EXPECT_EQ(velto_mobile_flush_user_data(handle, nullptr), VELTO_MOBILE_OK);

  {
    // What typing teaches reaches the engine session's queue.
    auto registry = vl_mobile::abi::lock();
    auto& session = registry->find(handle)->session_as<vl_mobile::runtime::MobileSession>();
    ASSERT_TRUE(session.host().main_session().add_user_entry("nihao", "你号"));
    ASSERT_TRUE(session.host().main_session().add_user_entry("haode", "好得"));
  }
  // Learning only fills the queue, so the store on disk must not know the word before the flush.
  EXPECT_FALSE(has_entry(user_entries(data_root / "user-data"), "你号"));
  ASSERT_EQ(velto_mobile_flush_user_data(handle, &count), VELTO_MOBILE_OK) << last_error();
  // The count is the number of queued entries written, here the two added above. The flush empties
  // the queue, so the next one reports 0.
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(velto_mobile_flush_user_data(handle, &count), VELTO_MOBILE_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
  const auto entries = user_entries(data_root / "user-data");
  EXPECT_TRUE(has_entry(entries, "你号"));
  EXPECT_TRUE(has_entry(entries, "好得"));
}

TEST_F(SessionExports, SessionsWithoutAStoreFlushNothingAndCloseLosesUnflushedLearning) {
  const fs::path data_root = default_pinyin_profile("flush-memory");
  const std::string data_text = data_root.string();
  // The first round has a store but closes without flushing; the second has no persistent store,
  // so its flush succeeds and writes nothing. Either way the word must not reach the disk.
  for (std::uint32_t flags : {0u, VELTO_MOBILE_OPEN_NO_PERSISTENT_STORE}) {
    VeltoMobileOpenOptions options = options_for(data_text, flags);
    std::uint64_t handle = 0;
    ASSERT_EQ(velto_mobile_session_open(&options, &handle), VELTO_MOBILE_OK) << last_error();
    {
      auto registry = vl_mobile::abi::lock();
      auto& session = registry->find(handle)->session_as<vl_mobile::runtime::MobileSession>();
      ASSERT_TRUE(session.host().main_session().add_user_entry("nihao", "你号"));
    }
    // Flushing in the first round would write the word to the store and break the final check.
    if (flags != 0) {
      std::uint64_t count = 99;
      ASSERT_EQ(velto_mobile_flush_user_data(handle, &count), VELTO_MOBILE_OK) << last_error();
      EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
  }
  EXPECT_FALSE(has_entry(user_entries(data_root / "user-data"), "你号"));
}

// ---------------------------------------------------------------- a writer alongside

// One process keeps adding entries to the shared store of a data root while
// this one opens sessions with a private root, each of which reads that store
// as it changes. A log that a checkpoint removes mid-read is a change like
// any other: an open may find the store still changing after its attempts,
// but never fails on the vanished file.
TEST_F(SessionExports, OpensBesideAWriterOfTheSharedStoreNeverFailOnAVanishedLog) {
  const fs::path data_root = default_pinyin_profile("beside-writer");
  const std::string data_text = data_root.string();
  {
    // The shared store exists before the first open reads it.
    VeltoMobileOpenOptions options = options_for(data_text, VELTO_MOBILE_OPEN_FORCE_PINYIN);
    std::uint64_t handle = 0;
    ASSERT_EQ(velto_mobile_session_open(&options, &handle), VELTO_MOBILE_OK) << last_error();
    // Lengths are in bytes: "nihao" is 5, and the two characters of "你号" take 3 bytes each in
    // UTF-8, which makes 6.
    ASSERT_EQ(velto_mobile_add_user_entry(handle, "nihao", 5, "你号", 6), VELTO_MOBILE_OK) << last_error();
    EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
  }
  // The session above is closed before the fork, so the child does not inherit an open one and
  // opens its own.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    VeltoMobileOpenOptions options = options_for(data_text, VELTO_MOBILE_OPEN_FORCE_PINYIN);
    std::uint64_t handle = 0;
    // The child must never return into the test framework, or a second copy of the test run would
    // go on. It leaves through _exit, which skips the exit handlers, or is killed in the endless
    // loop below.
    if (velto_mobile_session_open(&options, &handle) != VELTO_MOBILE_OK) ::_exit(1);
    for (unsigned n = 0;; ++n) {
      // The counter makes each code new (zz0, zz1, and so on), so each call adds another entry and
      // keeps the store changing.
      const std::string code = "zz" + std::to_string(n);
      (void)velto_mobile_add_user_entry(handle, code.data(), code.size(), "字词", 6);
    }
  }
  constexpr int kOpens = 300;
  int still_changing = 0;
  std::vector<std::string> other_failures;
  const fs::path private_root = scratch_dir("beside-writer-private");
  const std::string private_text = private_root.string();
  for (int i = 0; i < kOpens; ++i) {
    VeltoMobileOpenOptions options = options_for(data_text, VELTO_MOBILE_OPEN_FORCE_PINYIN);
    std::uint64_t handle = 0;
    if (velto_mobile_session_open_with_private_root(&options, private_text.data(), private_text.size(), &handle) ==
        VELTO_MOBILE_OK) {
      velto_mobile_session_close(handle);
      continue;
    }
    // Read right after the failed open, before another call can replace the text. The text decides
    // the outcome: a store that is still changing is allowed and counted, and any other failure is
    // kept for the check at the end.
    const std::string text = last_error();
    if (text.find("共享个人库正在变化，请稍后重试") != std::string::npos) {
      ++still_changing;
    } else {
      other_failures.push_back(text);
    }
  }
  ::kill(writer, SIGKILL);
  int status = 0;
  // The writer's loop has no end, so it has to be killed before this wait, which would otherwise
  // block forever.
  EXPECT_EQ(::waitpid(writer, &status, 0), writer);
  // A child that could not open its session leaves through _exit(1), which is an ordinary exit and
  // fails here. Without this check the opens could pass with no writer beside them.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";
  EXPECT_EQ(other_failures, std::vector<std::string>{});
  // Reported but not checked, since how often an open meets a changing store depends on timing.
  std::cout << "[ opens beside a writer ] " << still_changing << " of " << kOpens << " found the store still changing\n";
  RecordProperty("still_changing", still_changing);
}

}  // namespace

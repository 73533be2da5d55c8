// The system-dictionary exports: pages as JSON and as text, hiding and
// showing entries, their own rules for the last-error text, on a small
// shape table and on the default pinyin data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "runtime/mobile_session.hpp"
#include "runtime_fixture.hpp"
#include "session_exports_fixture.hpp"
#include "velto/engine/index/system_dictionary.hpp"

namespace {

namespace fs = std::filesystem;
using runtime_fixture::scratch_dir;
using runtime_fixture::set_mtime;
using runtime_fixture::write_text;
using runtime_fixture::write_vlx;
using session_exports::answer;
using session_exports::Answer;
using session_exports::last_error;
using session_exports::open_session;
using session_exports::set_marker_text;
using vl_engine::index::SystemDictionaryPage;
using vl_mobile::runtime::MobileSession;
using vl_mobile::runtime::OpenMode;
using vl_mobile::runtime::RuntimeLayout;
using vl_mobile::runtime::SessionOptions;

using session_exports::kQuiet;

// The shape or pinyin flag picks the scheme and the second flag makes the session one that manages
// the system dictionary. The last part of the refusals test opens with the scheme flag alone and
// gets every call refused.
constexpr std::uint32_t kShapeDictionary = VELTO_MOBILE_OPEN_FORCE_SHAPE | VELTO_MOBILE_OPEN_SYSTEM_DICTIONARY;
constexpr std::uint32_t kPinyinDictionary = VELTO_MOBILE_OPEN_FORCE_PINYIN | VELTO_MOBILE_OPEN_SYSTEM_DICTIONARY;

// A profile whose shape table "t.vlx" has one row per code a to d.
fs::path make_profile(const std::string& name) {
  const fs::path root = scratch_dir(name);
  write_vlx(root / "tables" / "t.vlx", 7, "测试形码", {{"a", "中", 9}, {"b", "不", 8}, {"c", "从", 7}, {"d", "的", 6}});
  write_text(root / "velto.toml", kQuiet);
  return root;
}

Answer page_json(std::uint64_t handle, std::string_view query, std::uint64_t cursor, std::uint64_t limit,
                 std::uint32_t hidden_only = 0) {
  return answer(handle, [&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_system_dictionary_entries(handle, query.data(), query.size(), cursor, limit, hidden_only, b,
                                                  c, l);
  });
}

Answer page_text(std::uint64_t handle, std::string_view query, std::uint64_t cursor, std::uint64_t limit,
                 std::uint32_t hidden_only = 0) {
  return answer(handle, [&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_system_dictionary_entries_text(handle, query.data(), query.size(), cursor, limit,
                                                       hidden_only, b, c, l);
  });
}

// Sizes are bytes, not characters: "中" is passed as 3.
int32_t set_hidden(std::uint64_t handle, std::string_view code, std::string_view word, std::uint32_t hidden) {
  return velto_mobile_set_system_dictionary_hidden(handle, code.data(), code.size(), word.data(), word.size(),
                                                   hidden);
}

// Failures here are recorded but do not stop the caller. If the JSON does not parse, a default
// page comes back, so a caller can read its fields without checking first.
SystemDictionaryPage read_page(const Answer& answer) {
  EXPECT_EQ(answer.status, 0) << last_error();
  auto page = SystemDictionaryPage::from_json(answer.text);
  EXPECT_TRUE(page.has_value()) << answer.text;
  return page.value_or(SystemDictionaryPage{});
}

struct timespec mtime_of(const fs::path& path) {
  struct stat st {};
  // ASSERT_EQ returns from a void function, so it cannot be used here. If stat fails, the zeroed
  // struct yields time 0, which also fails the time checks of the callers.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// ---------------------------------------------------------- status and text
TEST(SystemDictionaryExports, StatusesAndTheLastErrorTextTheyLeave) {
  const fs::path root = make_profile("rules");
  const std::uint64_t handle = open_session(root, kShapeDictionary, "t.vlx");
  ASSERT_NE(handle, 0u);
  // A number this test never got from opening a session, so calls with it must answer -2.
  const std::uint64_t unknown = handle + 1000;
  uint64_t len = 777;
  std::uint8_t byte = 0;
  // The text that is in place before each call. A case that expects it back shows that the call
  // left the last-error text alone, even when its status is negative.
  const std::string marker = "数据根不是合法 UTF-8";
  const struct {
    const char* what;
    // The calls capture by reference and share the session, so the order of the rows counts: "hide
    // succeeds" leaves 中 hidden, and the parked page further down expects that.
    std::function<int32_t()> call;
    int32_t status;
    std::string text;  // the last-error text afterwards
  } cases[] = {
      {"page, unknown handle", [&] { return velto_mobile_system_dictionary_entries(unknown, "a", 1, 0, 5, 0, &byte, 1, &len); }, -2, marker},
      {"text page, unknown handle", [&] { return velto_mobile_system_dictionary_entries_text(unknown, "a", 1, 0, 5, 0, &byte, 1, &len); }, -2, marker},
      {"hide, unknown handle", [&] { return set_hidden(unknown, "a", "中", 1); }, -2, marker},
      {"page, flag 2", [&] { return velto_mobile_system_dictionary_entries(handle, "a", 1, 0, 5, 2, &byte, 1, &len); }, -1, marker},
      {"hide, flag 2", [&] { return set_hidden(handle, "a", "中", 2); }, -1, marker},
      {"page, query not UTF-8", [&] { return velto_mobile_system_dictionary_entries(handle, "\xff", 1, 0, 5, 0, &byte, 1, &len); }, -4, marker},
      {"text page, null query", [&] { return velto_mobile_system_dictionary_entries_text(handle, nullptr, 1, 0, 5, 0, &byte, 1, &len); }, -1, marker},
      {"hide, word not UTF-8", [&] { return set_hidden(handle, "a", "\xff", 1); }, -4, marker},
      {"hide, null code", [&] { return velto_mobile_set_system_dictionary_hidden(handle, nullptr, 1, "中", 3, 1); }, -1, marker},
      {"hide succeeds", [&] { return set_hidden(handle, "a", "中", 1); }, 0, marker},
      {"page, null out_len", [&] { return velto_mobile_system_dictionary_entries(handle, "a", 1, 0, 5, 0, &byte, 1, nullptr); }, -1, "输出缓冲区或 out_len 为空"},
      {"hide fails", [&] { return set_hidden(handle, "a", "不", 1); }, -6, "用户词库不可用：该词条不在当前系统码表中"},
  };
  for (const auto& c : cases) {
    // Reset before every call, or the text left by one case could pass for the result of the next.
    set_marker_text();
    EXPECT_EQ(c.call(), c.status) << c.what;
    EXPECT_EQ(last_error(), c.text) << c.what;
  }

  // A parked page: the pages refuse with the frame's text and length, the
  // hide without either, and nothing changes.
  ASSERT_EQ(velto_mobile_system_dictionary_entries(handle, "a", 1, 0, 5, 0, nullptr, 0, &len), -3);
  // With no buffer the call answers -3 and reports the bytes needed, and the session holds the
  // finished page until it is fetched.
  const uint64_t parked = len;
  set_marker_text();
  // A value no call here would report, so finding it again shows that the hide did not write the
  // length.
  len = 777;
  EXPECT_EQ(set_hidden(handle, "a", "中", 0), -3);
  EXPECT_EQ(len, 777u);
  EXPECT_EQ(last_error(), marker);
  // The query is now b, yet the length is still that of the parked page for a: a waiting result is
  // reported before a new query is answered.
  EXPECT_EQ(velto_mobile_system_dictionary_entries_text(handle, "b", 1, 0, 5, 0, nullptr, 0, &len), -3);
  EXPECT_EQ(len, parked);
  EXPECT_EQ(last_error(), "上一次结果尚未取回，请先调用 velto_mobile_pending_result");
  // Sized to exactly the reported length, which must be enough. The hidden flag is true because of
  // the earlier "hide succeeds" case.
  std::string fetched(parked, '\0');
  ASSERT_EQ(velto_mobile_pending_result(handle, reinterpret_cast<uint8_t*>(fetched.data()), parked, &len), 0);
  EXPECT_EQ(fetched, R"({"entries":[{"code":"a","word":"中","hidden":true}],"next_cursor":null,"query_required":false})");
  velto_mobile_session_close(handle);
}

// ------------------------------------------------------ pages and hiding
TEST(SystemDictionaryExports, TextFormHiddenPagesAndRefusals) {
  const fs::path root = make_profile("pages");
  const std::uint64_t handle = open_session(root, kShapeDictionary, "t.vlx");
  ASSERT_NE(handle, 0u);

  // The text form starts with "# " and the next cursor, or "-" at the end. Each row then has the
  // code and the word as hex of their UTF-8 bytes and 0 or 1 for hidden, split by tabs: 61 is a,
  // e4b8ad is 中. Spaces around the query are dropped.
  EXPECT_EQ(page_text(handle, " a ", 0, 50).text, "# -\n61\te4b8ad\t0\n");
  // A blank query over the whole table returns no rows and asks for one. With hidden_only set, as
  // below, a blank query lists all hidden rows instead.
  EXPECT_EQ(page_json(handle, "  ", 0, 50).text, R"({"entries":[],"next_cursor":null,"query_required":true})");

  for (auto [code, word] : {std::pair{"b", "不"}, {"c", "从"}, {"d", "的"}}) ASSERT_EQ(set_hidden(handle, code, word, 1), 0);
  // Positions count every hidden row.
  EXPECT_EQ(page_text(handle, "", 0, 2, 1).text, "# 2\n62\te4b88d\t1\n63\te4bb8e\t1\n");
  // The cursor 2 from the page before skips b and c, leaving d as the last row.
  EXPECT_EQ(page_text(handle, "", 2, 2, 1).text, "# -\n64\te79a84\t1\n");
  // A cursor past the end is an empty last page, not an error.
  EXPECT_EQ(page_text(handle, "", 5, 2, 1).text, "# -\n");
  // A limit of 0 acts as 1: one row comes back with cursor 1, so paging still moves forward.
  EXPECT_EQ(page_text(handle, "", 0, 0, 1).text, "# 1\n62\te4b88d\t1\n");
  // Letter case is ignored as well as outer spaces, so " C " finds code c.
  EXPECT_EQ(page_text(handle, " C ", 0, 80, 1).text, "# -\n63\te4bb8e\t1\n");
  // Among hidden rows the query also matches the word, not just the code.
  EXPECT_EQ(page_text(handle, "的", 0, 80, 1).text, "# -\n64\te79a84\t1\n");
  // An ordinary page still lists a hidden row, flagged 1, so that it can be found and shown again.
  EXPECT_EQ(page_text(handle, "b", 0, 50).text, "# -\n62\te4b88d\t1\n");

  ASSERT_EQ(set_hidden(handle, "c", "从", 0), 0);
  EXPECT_EQ(page_text(handle, "", 0, 50, 1).text, "# -\n62\te4b88d\t1\n64\te79a84\t1\n");
  EXPECT_EQ(page_text(handle, "c", 0, 50).text, "# -\n63\te4bb8e\t0\n");

  std::string chars256;
  for (int i = 0; i < 256; ++i) chars256 += "中";
  // The limit counts characters after trimming: 256 times 中 is 768 bytes, and the two outer spaces
  // would make 258 characters, yet the query is accepted.
  EXPECT_EQ(page_json(handle, " " + chars256 + " ", 0, 5).status, 0);
  const struct {
    std::string query;
    std::uint32_t hidden_only;
  } too_long[] = {{chars256 + "中", 0}, {chars256 + "中", 1}, {"a\tb", 0}, {"a\u0085b", 1}};
  // One character more is refused, and so are control characters inside the query, both the ASCII
  // tab and U+0085, which takes two bytes in UTF-8. The rules hold with and without hidden_only.
  for (const auto& c : too_long) {
    EXPECT_EQ(page_json(handle, c.query, 0, 5, c.hidden_only).status, -6);
    EXPECT_EQ(last_error(), "用户词库不可用：查询过长或含控制字符");
  }

  const struct {
    std::string code;
    std::string word;
  } invalid[] = {{std::string(257, 'a'), "中"}, {"a", ""}, {"", "中"}, {"a", "中\t"}, {"a\x7f", "中"},
                 {"a", std::string(4097, 'x')}};
  // None of these pairs is in the table either, so this text, rather than the one for a missing
  // entry, shows that the form of the pair is checked before it is looked up.
  for (const auto& c : invalid) {
    EXPECT_EQ(set_hidden(handle, c.code, c.word, 1), -6);
    EXPECT_EQ(last_error(), "用户词库不可用：无效词条身份");
  }
  // 不 is in the table, but under b. Code and word must match as a pair.
  EXPECT_EQ(set_hidden(handle, "a", "不", 1), -6);
  EXPECT_EQ(last_error(), "用户词库不可用：该词条不在当前系统码表中");
  // The refused calls above left the hidden rows as they were.
  EXPECT_EQ(page_text(handle, "", 0, 50, 1).text, "# -\n62\te4b88d\t1\n64\te79a84\t1\n");

  // An ordinary session has no system dictionary, whatever the arguments.
  const std::uint64_t ordinary = open_session(root, VELTO_MOBILE_OPEN_FORCE_SHAPE, "t.vlx");
  EXPECT_EQ(page_json(ordinary, "a", 0, 5).status, -6);
  EXPECT_EQ(last_error(), "用户词库不可用：请使用独立的系统词库管理会话");
  // An empty pair would be an invalid identity in a dictionary session. Getting the session text
  // here shows that the kind of session is checked first.
  EXPECT_EQ(set_hidden(ordinary, "", "", 0), -6);
  EXPECT_EQ(last_error(), "用户词库不可用：请使用独立的系统词库管理会话");
  velto_mobile_session_close(ordinary);
  velto_mobile_session_close(handle);
}

// ------------------------------------------------------- the default data
class DefaultPinyinDictionary : public ::testing::Test {
 protected:
  // The default data with its own velto.toml, which hiding touches.
  void SetUp() override { profile_ = c_session_fixture::default_pinyin_profile("default-dictionary"); }

  // Whether a typing session opened now offers 你好 for nihao.
  bool typing_offers_nihao() {
    SessionOptions typing;
    typing.mode = OpenMode::Pinyin;
    // A new session for every call, opened through the runtime classes, so the answer reflects
    // what is stored in the profile and not the state of an older session.
    auto session = MobileSession::open(RuntimeLayout(profile_), typing);
    EXPECT_TRUE(session.has_value());
    if (!session) return false;
    const auto candidates = (*session)->host().main_session().candidates_for_query_with_order_and_plan(
        "nihao", "nihao", true, vl_config::ShapeSortOrder{}, nullptr);
    return std::any_of(candidates.begin(), candidates.end(), [](const auto& c) { return c.text == "你好"; });
  }

  // Every row of a query, `limit` at a time, following the cursors.
  std::vector<std::pair<std::string, std::string>> walk(std::uint64_t handle, std::string_view query,
                                                        std::uint64_t limit) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::uint64_t cursor = 0;
    // The bound ends the walk even if a faulty cursor kept pointing back at the same page.
    for (int pages = 0; pages < 100000; ++pages) {
      const SystemDictionaryPage page = read_page(page_json(handle, query, cursor, limit));
      EXPECT_LE(page.entries.size(), limit);
      for (const auto& entry : page.entries) rows.emplace_back(entry.code, entry.word);
      if (!page.next_cursor) break;
      // Only the last page may be short: a page that names a next cursor has to be full, and the
      // cursor has to grow.
      EXPECT_EQ(page.entries.size(), limit);
      EXPECT_GT(*page.next_cursor, cursor);
      cursor = *page.next_cursor;
    }
    return rows;
  }

  fs::path config() const { return profile_ / "velto.toml"; }

  fs::path profile_;
};

TEST_F(DefaultPinyinDictionary, PagesWithoutGapsOrRepeats) {
  const std::uint64_t handle = open_session(profile_, kPinyinDictionary);
  ASSERT_NE(handle, 0u);
  const auto by_50 = walk(handle, "ni", 50);
  // More than 100 rows at 50 a page means at least three pages, so the cursors are really
  // followed.
  ASSERT_GT(by_50.size(), 100u);
  // Other page boundaries give the same rows.
  EXPECT_EQ(walk(handle, "ni", 7), by_50);
  const std::set<std::pair<std::string, std::string>> distinct(by_50.begin(), by_50.end());
  EXPECT_EQ(distinct.size(), by_50.size());
  // Each code's rows are all there: the table's own list for the code.
  SessionOptions options;
  options.mode = OpenMode::Pinyin;
  options.system_dictionary = true;
  // A second session on the same profile, opened directly because the C exports used here give no
  // access to the index.
  auto own = MobileSession::open(RuntimeLayout(profile_), options);
  ASSERT_TRUE(own.has_value());
  std::set<std::string> codes;
  for (const auto& [code, word] : by_50) {
    EXPECT_TRUE(code.starts_with("ni")) << code;
    codes.insert(code);
  }
  for (const std::string& code : codes) {
    // Multisets leave the order within a code open but still count a word that is listed twice.
    std::multiset<std::string> expected;
    for (const auto& entry : (*own)->host().main_session().index().candidates(code, true)) expected.emplace(entry.word);
    std::multiset<std::string> listed;
    for (const auto& [c, w] : by_50) {
      if (c == code) listed.insert(w);
    }
    EXPECT_EQ(listed, expected) << code;
  }
  velto_mobile_session_close(handle);
}

TEST_F(DefaultPinyinDictionary, HidingTouchesTheConfigurationAndLaterSessionsLeaveTheWordOut) {
  const std::uint64_t handle = open_session(profile_, kPinyinDictionary);
  ASSERT_NE(handle, 0u);
  // Without this the later check that the word is gone would prove nothing.
  ASSERT_TRUE(typing_offers_nihao());
  const std::string before = runtime_fixture::read_text(config());

  // A time far in the past, so that a touch shows however coarse the file system's clock is.
  set_mtime(config(), 1000000000);
  ASSERT_EQ(set_hidden(handle, "nihao", "你好", 1), 0) << last_error();
  EXPECT_GT(mtime_of(config()).tv_sec, 1000000000);
  // Only the time changes; the content of the file stays as it was.
  EXPECT_EQ(runtime_fixture::read_text(config()), before);
  EXPECT_FALSE(typing_offers_nihao());

  const SystemDictionaryPage hidden = read_page(page_json(handle, "nihao", 0, 50, 1));
  ASSERT_EQ(hidden.entries.size(), 1u);
  EXPECT_EQ(hidden.entries[0].word, "你好");
  EXPECT_TRUE(hidden.entries[0].hidden);

  ASSERT_EQ(set_hidden(handle, "nihao", "你好", 0), 0);
  EXPECT_TRUE(read_page(page_json(handle, "", 0, 50, 1)).entries.empty());
  EXPECT_TRUE(typing_offers_nihao());
  // The loop binds to a member of the returned page, which keeps the whole temporary page alive
  // until the loop ends.
  for (const auto& entry : read_page(page_json(handle, "nihao", 0, 50)).entries) EXPECT_FALSE(entry.hidden);

  // Showing an entry that is not hidden writes nothing, time included.
  const vl_user_data::UserDataStore store(profile_ / "user-data", vl_mobile::runtime::kPinyinIdentity);
  // Taken after the hide and the show above, so any record added by the repeated show would make
  // the later snapshot differ.
  const auto log = store.export_sync_snapshot();
  ASSERT_TRUE(log.has_value());
  // The odd 5 nanoseconds catch a write that would bring back only the whole seconds.
  set_mtime(config(), 1000000000, 5);
  ASSERT_EQ(set_hidden(handle, "nihao", "你好", 0), 0);
  EXPECT_EQ(mtime_of(config()).tv_sec, 1000000000);
  EXPECT_EQ(mtime_of(config()).tv_nsec, 5);
  EXPECT_EQ(store.export_sync_snapshot().value(), *log);
  velto_mobile_session_close(handle);
}

}  // namespace

// The user-lexicon exports of an open session, called as a front end calls
// them: the order of their checks, parked results, the listing text, code
// queries, and lexicon files on small profiles and on pinyin_simp.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/mobile_session.hpp"
#include "runtime_fixture.hpp"
#include "session_exports_fixture.hpp"
#include "velto/user_data/personal_lexicon.hpp"

namespace {

namespace fs = std::filesystem;
using runtime_fixture::scratch_dir;
using runtime_fixture::write_text;
using runtime_fixture::write_vlx;
using session_exports::answer;
using session_exports::Answer;
using session_exports::last_error;
using session_exports::open_session;
using session_exports::set_marker_text;
using vl_mobile::runtime::MobileSession;

using session_exports::kQuiet;

// A profile with a small standard pinyin index and a shape table "t.vlx".
fs::path make_profile(const std::string& name) {
  // Both tables hold the same three words under different codes, so a test picks pinyin or shape
  // only by how it opens the session. The root holds no user data yet, and every user entry a test
  // lists is one it added or imported itself.
  const fs::path root = scratch_dir(name);
  write_vlx(root / "tables" / "morla-full-pinyin.vlx", 3, "测试拼音",
            {{"ni", "你", 90}, {"hao", "好", 80}, {"nihao", "你好", 70}});
  // 你好 has the code wqvb, which is 你 wq followed by 好 vb. The code-query test leans on this when
  // its evidence gives wqvb as the word's code and wq and vb as its character codes.
  write_vlx(root / "tables" / "t.vlx", 7, "测试形码", {{"wq", "你", 9}, {"vb", "好", 8}, {"wqvb", "你好", 7}});
  write_text(root / "velto.toml", kQuiet);
  return root;
}

constexpr std::uint32_t kPinyin = VELTO_MOBILE_OPEN_FORCE_PINYIN;
// The same pinyin session without a persistent store. Tests open it beside a stored session to
// reach the refusals with status -6, and to learn which checks come before the one for the store.
constexpr std::uint32_t kInMemory = VELTO_MOBILE_OPEN_FORCE_PINYIN | VELTO_MOBILE_OPEN_NO_PERSISTENT_STORE;

// Lengths are byte counts, so 好 is passed as 3. The raw status is returned, not asserted, so
// callers can also expect a refusal.
int32_t add(std::uint64_t handle, std::string_view code, std::string_view word) {
  return velto_mobile_add_user_entry(handle, code.data(), code.size(), word.data(), word.size());
}

// The lambda passes through the buffer, capacity and length pointer that answer supplies, and the
// test gets back a status and a text. Tests of null or undersized buffers call the export
// directly.
Answer listing(std::uint64_t handle, std::uint64_t limit) {
  return answer(handle, [&](uint8_t* b, uint64_t c, uint64_t* l) { return velto_mobile_user_entries(handle, limit, b, c, l); });
}

// The tests pass 0 for tab-separated text and 3 for a complete backup. Format 2 is refused as
// Rime, and -1 is refused here although import accepts it.
Answer export_text(std::uint64_t handle, int32_t format, std::string_view scheme = "测试") {
  return answer(handle, [&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_export_lexicon_text(handle, format, scheme.data(), scheme.size(), b, c, l);
  });
}

// With format -1 the tests import both the text exported as format 0 and the one exported as
// format 3, without saying which it is.
Answer import_text(std::uint64_t handle, int32_t format, std::string_view text) {
  return answer(handle, [&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_import_lexicon_text(handle, format, text.data(), text.size(), b, c, l);
  });
}

Answer derive(std::uint64_t handle, std::string_view word) {
  return answer(handle, [&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_derive_user_entry_code(handle, word.data(), word.size(), b, c, l);
  });
}

// The evidence is JSON holding a "segments" array, each segment with a word, its code and one code
// per character. It travels as bytes with a length, like the word.
Answer derive_with_input(std::uint64_t handle, std::string_view word, std::string_view evidence) {
  return answer(handle, [&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_derive_user_entry_code_with_input(handle, word.data(), word.size(), evidence.data(),
                                                          evidence.size(), b, c, l);
  });
}

Answer reverse_lookup(std::uint64_t handle, std::string_view word) {
  return answer(handle, [&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_reverse_lookup_code(handle, word.data(), word.size(), b, c, l);
  });
}

// Counts units, not bytes: 129 times 好 gives 129 characters in 387 bytes.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// ------------------------------------------------------------------ listing
TEST(UserEntriesExport, ListsTheTargetStoreWithItsCountsAndTruncationFlag) {
  const fs::path root = make_profile("listing");
  const std::uint64_t handle = open_session(root, kPinyin);
  ASSERT_NE(handle, 0u);

  // The spaces around the code are trimmed before it is stored, as the listing shows a bare nihao.
  ASSERT_EQ(add(handle, " nihao ", "你好呀"), 0);
  // The header's first number counts the entries. The third rises with a promotion further down,
  // and the fourth is 1 when the limit left entries out.
  EXPECT_EQ(listing(handle, 50).text, "# 1 0 0 0\nnihao\t你好呀\n");

  ASSERT_EQ(add(handle, "hao", "好"), 0);
  ASSERT_EQ(add(handle, "ni", "你"), 0);
  // 号 was never added as an entry. The promotion therefore leaves the first count at 3 and the
  // listed lines unchanged, and only raises the third number to 1.
  ASSERT_EQ(velto_mobile_promote_user_entry(handle, "hao", 3, "号", 3), 0);
  // The limits sit around the three stored entries. Limit 0 still lists one entry, 2 cuts the list
  // and sets the flag, and exactly 3 clears it, so the flag means entries were left out and not
  // that the limit was reached. The order follows the code: nihao was added first and comes last.
  const struct {
    std::uint64_t limit;
    const char* text;
  } cases[] = {
      {0, "# 3 0 1 1\nhao\t好\n"},
      {2, "# 3 0 1 1\nhao\t好\nni\t你\n"},
      {3, "# 3 0 1 0\nhao\t好\nni\t你\nnihao\t你好呀\n"},
      {4, "# 3 0 1 0\nhao\t好\nni\t你\nnihao\t你好呀\n"},
  };
  for (const auto& c : cases) {
    const Answer got = listing(handle, c.limit);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.text, c.text) << "limit " << c.limit;
  }

  // The handle is checked before the output arguments.
  EXPECT_EQ(velto_mobile_user_entries(987654, 5, nullptr, 0, nullptr), -2);
  EXPECT_EQ(last_error(), "句柄无效或已关闭");
  // The same null arguments as above with a valid handle, so now the output check answers. Without
  // a place for the length the call cannot even report the size it needs.
  EXPECT_EQ(velto_mobile_user_entries(handle, 5, nullptr, 0, nullptr), -1);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");

  // The profile has three stored entries by now. A session without a persistent store refuses to
  // list instead of answering with an empty listing.
  const std::uint64_t in_memory =
      open_session(root, kInMemory);
  EXPECT_EQ(listing(in_memory, 5).status, -6);
  EXPECT_EQ(last_error(), "用户词库不可用：当前会话没有持久用户库");
  velto_mobile_session_close(in_memory);
  velto_mobile_session_close(handle);
}

// --------------------------------------------------------- add, remove, promote
TEST(EntryWriteExports, HandleFirstThenTextsAndAParkedResultStaysParked) {
  const fs::path root = make_profile("writes");
  const std::uint64_t handle = open_session(root, kPinyin);
  ASSERT_NE(handle, 0u);
  // The byte 0xff occurs in no valid UTF-8 text, so one byte is enough to fail the check.
  const std::string bad = "\xff";
  // The first row is wrong in all three arguments and gets the handle's status. A null pointer
  // with a non-zero length gives -1 and bad bytes give -4, yet both carry the same message for
  // that argument. The last row passes the text checks and is refused by the store, since two
  // spaces leave no code.
  const struct {
    std::uint64_t handle;
    const char* code;
    std::uint64_t code_len;
    const char* word;
    std::uint64_t word_len;
    int32_t status;
    const char* message;
  } cases[] = {
      {0, bad.data(), 1, nullptr, 3, -2, "句柄无效或已关闭"},
      {handle, bad.data(), 1, "好", 3, -4, "编码不是合法 UTF-8"},
      {handle, nullptr, 2, "好", 3, -1, "编码不是合法 UTF-8"},
      {handle, "hao", 3, bad.data(), 1, -4, "词不是合法 UTF-8"},
      {handle, "hao", 3, nullptr, 1, -1, "词不是合法 UTF-8"},
      {handle, "  ", 2, "好", 3, -6, "用户词库不可用：词条或编码为空、过长或含控制字符"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velto_mobile_add_user_entry(c.handle, c.code, c.code_len, c.word, c.word_len), c.status) << c.message;
    EXPECT_EQ(last_error(), c.message);
  }
  // All the adds above were refused, so the store is still empty and there is nothing to remove.
  // Only the start of the message is compared.
  EXPECT_EQ(velto_mobile_remove_user_entry(handle, " hao", 4, "好", 3), -6);
  EXPECT_TRUE(last_error().starts_with("用户词库不可用：")) << last_error();
  // Promote refuses a blank word with a shorter message than add does, so the two texts cannot be
  // shared in one table.
  EXPECT_EQ(velto_mobile_promote_user_entry(handle, "hao", 3, " ", 1), -6);
  EXPECT_EQ(last_error(), "用户词库不可用：词条或编码为空");

  // A listing that does not fit stays parked through the writes.
  uint64_t len = 0;
  // A null buffer with capacity 0 and a valid length pointer asks for the size: the status is -3
  // and len receives the bytes needed. The finished listing is kept for the handle.
  ASSERT_EQ(velto_mobile_user_entries(handle, 10, nullptr, 0, &len), -3);
  // Copied because len is passed again when the parked text is fetched. For the empty store's
  // listing it is 10, the bytes of "# 0 0 0 0" and its line feed.
  const uint64_t parked = len;
  EXPECT_EQ(add(handle, "hao", "好"), 0);
  // A write that succeeds leaves the error text empty, although refused calls came before it.
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(velto_mobile_promote_user_entry(handle, "hao", 3, "好", 3), 0);
  EXPECT_EQ(velto_mobile_remove_user_entry(handle, "hao", 3, "好", 3), 0);
  std::string fetched(parked, '\0');
  ASSERT_EQ(velto_mobile_pending_result(handle, reinterpret_cast<uint8_t*>(fetched.data()), parked, &len), 0);
  // The parked text is the listing as it stood before the three writes. The fresh listing below
  // shows the promotion instead, and shows that removing the entry does not take its manual order
  // away.
  EXPECT_EQ(fetched, "# 0 0 0 0\n");
  EXPECT_EQ(listing(handle, 10).text, "# 0 0 1 0\n");

  // The promotion is a manual order the profile's restore resets.
  const std::string blank = "   ";
  EXPECT_EQ(velto_mobile_restore_automatic_order(blank.data(), blank.size()), -1);
  EXPECT_EQ(last_error(), "数据根为空");
  const std::string empty_profile = scratch_dir("no-user-data").string();
  // The result is a count or a refusal: 0 for a profile without user data, 1 for the one with a
  // promotion, and -1 for a blank path. The call takes a data root, not a handle.
  EXPECT_EQ(velto_mobile_restore_automatic_order(empty_profile.data(), empty_profile.size()), 0);
  const std::string profile = root.string();
  // The session on this profile is still open. The listing that follows comes from that session
  // and shows the third number back at 0, so the reset reaches a running session too.
  EXPECT_EQ(velto_mobile_restore_automatic_order(profile.data(), profile.size()), 1);
  EXPECT_EQ(listing(handle, 10).text, "# 0 0 0 0\n");

  const std::uint64_t in_memory =
      open_session(root, kInMemory);
  EXPECT_EQ(add(in_memory, "hao", "好"), -6);
  EXPECT_EQ(last_error(), "用户词库不可用：当前会话没有持久用户库");
  velto_mobile_session_close(in_memory);
  velto_mobile_session_close(handle);
}

// ------------------------------------------------------------- code queries
TEST(CodeQueryExports, EmptyAnswersAndTheOrderOfChecks) {
  const fs::path root = make_profile("codes");
  const std::uint64_t handle = open_session(root, VELTO_MOBILE_OPEN_FORCE_SHAPE, "t.vlx");
  ASSERT_NE(handle, 0u);
  // A second session on the same profile, opened straight through the C++ class, supplies the
  // expected codes. The exports are compared with it and not with literals, so the test stays
  // clear of how a code is coined.
  vl_mobile::runtime::SessionOptions shape;
  shape.mode = vl_mobile::runtime::OpenMode::Shape;
  shape.table = "t.vlx";
  auto own = MobileSession::open(vl_mobile::runtime::RuntimeLayout(root), shape);
  ASSERT_TRUE(own.has_value());
  const std::string coined = (*own)->derive_user_entry_code("你好").value_or("");
  // An empty text is also the export's answer when there is no code. Without this check the
  // comparison below could pass with both sides empty.
  ASSERT_FALSE(coined.empty());

  // The word is trimmed before its code is derived: with a space on each side it gives the same
  // code as without.
  EXPECT_EQ(derive(handle, " 你好 ").text, coined);
  EXPECT_EQ(reverse_lookup(handle, "你").text, "wq");
  // A blank word, one of 129 characters and one with a control character have no code. That is an
  // ordinary answer, status 0 and empty text, so a front end need not treat it as an error.
  for (const std::string& word : {std::string("  "), repeat("好", 129), std::string("你\x01")}) {
    const Answer got = derive(handle, word);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.text, "");
  }
  // A word of 33 characters, 99 bytes, gets the same empty answer from the reverse lookup.
  const Answer none = reverse_lookup(handle, repeat("你", 33));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.text, "");

  // The word is checked before the handle.
  uint64_t len = 0;
  EXPECT_EQ(velto_mobile_reverse_lookup_code(0, "\xff", 1, nullptr, 0, &len), -4);
  EXPECT_EQ(last_error(), "词条不是合法 UTF-8");
  EXPECT_EQ(velto_mobile_derive_user_entry_code(0, nullptr, 1, nullptr, 0, &len), -1);
  EXPECT_EQ(last_error(), "词条不是合法 UTF-8");

  // Derive with input: sizes before anything, then texts without a text.
  const std::string evidence =
      R"({"segments":[{"word":"你好","code":"wqvb","character_codes":["wq","vb"]}]})";
  const Answer typed = derive_with_input(handle, "你好", evidence);
  EXPECT_EQ(typed.status, 0);
  // The expected code takes the same two steps in C++: parse the evidence for this word, then
  // derive with the result. The parse result is dereferenced at once, so the evidence literal must
  // stay valid for 你好.
  EXPECT_EQ(typed.text, (*own)->derive_user_entry_code_with_input(
                                   "你好", *vl_mobile::runtime::parse_shape_input("你好", evidence)));
  // Everything about this call is wrong: handle 0, bytes that are not UTF-8, a null length pointer
  // and 513 bytes of word. The length message wins, which proves that the sizes are checked first.
  const std::string invalid(513, '\xff');
  EXPECT_EQ(velto_mobile_derive_user_entry_code_with_input(0, invalid.data(), 513, "", 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(last_error(), "词条或输入证据长度超限");
  // 16385 is 16 * 1024 + 1. Handle and word are valid here, so the refusal can only come from the
  // evidence's size.
  const std::string big_evidence(16385, ' ');
  EXPECT_EQ(velto_mobile_derive_user_entry_code_with_input(handle, "你", 3, big_evidence.data(), 16385, nullptr, 0,
                                                           &len),
            -1);
  EXPECT_EQ(last_error(), "词条或输入证据长度超限");
  // The marker sets a known error text that neither of the next two calls would produce. Both
  // refuse with a status and no message of their own, so the marker must still be there after
  // them.
  set_marker_text();
  EXPECT_EQ(velto_mobile_derive_user_entry_code_with_input(handle, "\xff", 1, "", 0, nullptr, 0, &len), -4);
  EXPECT_EQ(velto_mobile_derive_user_entry_code_with_input(handle, "你", 3, nullptr, 1, nullptr, 0, &len), -1);
  EXPECT_EQ(last_error(), "数据根不是合法 UTF-8");
  // "{}" passes as text and as JSON but names no segments. The export must hand on the parser's
  // own message, so the expected value is taken from the parser.
  EXPECT_EQ(derive_with_input(handle, "你好", "{}").status, -1);
  EXPECT_EQ(last_error(), vl_mobile::runtime::parse_shape_input("你好", "{}").error());
  velto_mobile_session_close(handle);
}

// ------------------------------------------------------ shape input evidence
Answer evidence(std::uint64_t handle) {
  return answer(handle, [&](uint8_t* b, uint64_t c, uint64_t* l) {
    return velto_mobile_shape_input_evidence(handle, b, c, l);
  });
}

// Sends one key and returns only the status; the action record is written to a local buffer and
// dropped. Keys other than characters leave the code point at 0.
int32_t key(std::uint64_t handle, std::uint32_t kind, std::uint32_t code_point = 0) {
  std::string record(4096, '\0');
  uint64_t len = 0;
  return velto_mobile_key_down(handle, kind, code_point, 0, reinterpret_cast<uint8_t*>(record.data()), record.size(),
                               &len);
}

TEST(ShapeInputEvidenceExport, NullUntilAShapeWordIsCommittedThenItsJson) {
  const fs::path root = make_profile("evidence");
  const std::uint64_t shape = open_session(root, VELTO_MOBILE_OPEN_FORCE_SHAPE, "t.vlx");
  ASSERT_NE(shape, 0u);
  // Before any commit the answer is the JSON value null with a normal status, not an empty text or
  // an error.
  EXPECT_EQ(evidence(shape).text, "null");
  ASSERT_EQ(key(shape, VELTO_MOBILE_KEY_CHAR, 'w'), 0);
  ASSERT_EQ(key(shape, VELTO_MOBILE_KEY_CHAR, 'q'), 0);
  // Space commits the first candidate for wq, which is 你. The evidence exists only from this
  // commit on.
  ASSERT_EQ(key(shape, VELTO_MOBILE_KEY_SPACE), 0);
  const Answer typed = evidence(shape);
  EXPECT_EQ(typed.status, 0);
  // The answer is one segment object. It has to be wrapped in a "segments" array before the derive
  // export takes it, as the next check does.
  EXPECT_EQ(typed.text, R"({"word":"你","code":"wq","character_codes":["wq"]})");
  // The front end hands it back when it asks for the word's code.
  EXPECT_EQ(derive_with_input(shape, "你", R"({"segments":[)" + typed.text + "]}").text, "wq");

  // The same kind of commit in a pinyin session, ni and space, leaves the evidence at null, since
  // it describes shape input only.
  const std::uint64_t pinyin = open_session(root, kPinyin);
  ASSERT_EQ(key(pinyin, VELTO_MOBILE_KEY_CHAR, 'n'), 0);
  ASSERT_EQ(key(pinyin, VELTO_MOBILE_KEY_CHAR, 'i'), 0);
  ASSERT_EQ(key(pinyin, VELTO_MOBILE_KEY_SPACE), 0);
  EXPECT_EQ(evidence(pinyin).text, "null");
  uint64_t len = 0;
  // A null buffer is accepted only with capacity 0, where it asks for the size. With capacity 1 it
  // claims room that is not there and gets -1.
  EXPECT_EQ(velto_mobile_shape_input_evidence(pinyin, nullptr, 1, &len), -1);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");
  velto_mobile_session_close(pinyin);
  velto_mobile_session_close(shape);
}

// ------------------------------------------------------------ lexicon files
TEST(LexiconTextExports, ExportOrderRefusalsAndASchemeNameWithALineFeed) {
  const fs::path root = make_profile("export");
  const std::uint64_t handle = open_session(root, kPinyin);
  ASSERT_NE(handle, 0u);
  // Added in the reverse of the expected order, so an export that kept the order of insertion
  // would fail the comparisons below.
  for (auto [code, word] : {std::pair{"ab", "阿爸"}, {"a", "阿"}, {"a", "啊"}}) ASSERT_EQ(add(handle, code, word), 0);

  const Answer tsv = export_text(handle, 0);
  ASSERT_EQ(tsv.status, 0) << last_error();
  // 啊 (e5 95 8a) sorts before 阿 (e9 98 bf); ab after a.
  const auto a1 = tsv.text.find("\na\t啊\t");
  const auto a2 = tsv.text.find("\na\t阿\t");
  const auto ab = tsv.text.find("\nab\t阿爸\t");
  ASSERT_NE(a1, std::string::npos) << tsv.text;
  EXPECT_LT(a1, a2);
  EXPECT_LT(a2, ab);

  EXPECT_EQ(export_text(handle, 2).status, -6);
  EXPECT_EQ(last_error(), "用户词库不可用：Rime 词库不支持导出");
  const std::uint64_t in_memory =
      open_session(root, kInMemory);
  // This session has no store either, yet the answer is about the format, so the format is checked
  // first. With the valid format 0 below, the missing store is reported.
  for (int32_t format : {4, -1}) {
    EXPECT_EQ(export_text(in_memory, format).status, -6);
    EXPECT_EQ(last_error(), "用户词库不可用：不支持的词库格式");
  }
  EXPECT_EQ(export_text(in_memory, 0).status, -6);
  EXPECT_EQ(last_error(), "用户词库不可用：当前会话没有持久用户库");
  velto_mobile_session_close(in_memory);

  uint64_t len = 0;
  // Unlike the add export, these two check their text before the handle: handle 0 would otherwise
  // give -2.
  EXPECT_EQ(velto_mobile_export_lexicon_text(0, 0, "\xff", 1, nullptr, 0, &len), -4);
  EXPECT_EQ(last_error(), "方案名不是合法 UTF-8");
  EXPECT_EQ(velto_mobile_import_lexicon_text(0, 0, nullptr, 1, nullptr, 0, &len), -1);
  EXPECT_EQ(last_error(), "词库文件不是合法 UTF-8");

  // A line feed in the scheme name must not end the header comment.
  const Answer named = export_text(handle, 0, "方案\nzz\t吱吱");
  ASSERT_EQ(named.status, 0);
  const fs::path other = make_profile("export-copy");
  const std::uint64_t copy = open_session(other, kPinyin);
  const Answer imported = import_text(copy, -1, named.text);
  EXPECT_EQ(imported.status, 0) << last_error();
  EXPECT_NE(imported.text.find("新增 3 条"), std::string::npos) << imported.text;
  EXPECT_EQ(listing(copy, 10).text, "# 3 0 0 0\na\t啊\na\t阿\nab\t阿爸\n");
  velto_mobile_session_close(copy);
  velto_mobile_session_close(handle);
}

// A backup whose records carry control characters in a word or a code:
// those records are skipped and counted, never stored, listed or exported;
// the listing keeps one line per entry.
TEST(LexiconTextExports, BackupRecordsWithControlCharactersAreRefused) {
  const fs::path root = make_profile("backup-controls");
  const std::uint64_t handle = open_session(root, kPinyin);
  ASSERT_NE(handle, 0u);
  // The doubled backslashes leave TOML escapes in the text, so the file itself is clean ASCII at
  // those places and the control characters only appear once it is parsed. They cover line feed,
  // tab, NUL, escape, DEL and the range from U+0080 to U+009F.
  const std::string backup =
      "format = \"velto-personal-lexicon\"\nversion = 1\nsource_scheme = \"x\"\nsource_family = \"pinyin\"\n"
      "source_identity = \"morla-pinyin-v1\"\n"
      "user_entries = [{code = \"zhenci\", word = \"真词\\nfake\\t假词\"}, "
      "{code = \"ab\", word = \"a\\u0000b\\u001b[31m\"}, {code = \"a\\u0090\", word = \"阿\"}, "
      "{code = \"hao\", word = \"好\"}]\n"
      "suppressed_candidates = [{code = \"ni\", word = \"\\u009b你\"}]\n"
      "candidate_frequencies = [{code = \"ni\", word = \"你\\u007f\", count = 2, last_used_unix_seconds = 1}]\n";
  const Answer imported = import_text(handle, 3, backup);
  ASSERT_EQ(imported.status, 0) << last_error();
  // Five refused: three user entries (真词, a with NUL and b, and the code ending in U+0090), one
  // suppressed candidate and one frequency. Only hao remains, and the listing's other counts stay
  // 0.
  EXPECT_EQ(imported.text, "完整词库：新增 1 条，已有 0 条跳过。含控制字符 5 条未导入。");
  EXPECT_EQ(listing(handle, 10).text, "# 1 0 0 0\nhao\t好\n");
  const Answer tsv = export_text(handle, 0);
  ASSERT_EQ(tsv.status, 0) << last_error();
  EXPECT_EQ(tsv.text.find("假词"), std::string::npos);
  velto_mobile_session_close(handle);
}

// A backup as the writer writes it, one of whose records the store cannot
// hold: the refusal says what is wrong, with the store's limit, and on
// which line; nothing of the backup is stored.
TEST(LexiconTextExports, ABackupRecordTheStoreCannotHoldIsNamedAtItsLine) {
  const fs::path root = make_profile("backup-long");
  const std::uint64_t handle = open_session(root, kPinyin);
  ASSERT_NE(handle, 0u);
  // Each value is one byte over the limit its message names: 4097 against 4096 for the word and
  // 513 against 512 for the code. Both are ASCII, so bytes and characters agree.
  const struct {
    std::string code;
    std::string word;
    std::string reason;
  } cases[] = {
      {"hao", std::string(4097, 'w'), "operation contains a word longer than 4096 bytes"},
      {std::string(513, 'c'), "好", "operation contains a code longer than 512 bytes"},
  };
  for (const auto& c : cases) {
    vl_user_data::UserData data;
    data.table_fingerprint = "morla-pinyin-v1";
    // A good record comes first, so the empty listing at the end proves that the import stores all
    // or nothing. The session is shared by both cases, and anything left by the first would show
    // in the second.
    data.user_entries = {{"ni", "你"}, {c.code, c.word}};
    auto backup = vl_user_data::personal_lexicon::serialize("全拼", "pinyin", data);
    ASSERT_TRUE(backup) << backup.error();
    // Five scalars and five empty lists; each record a blank line, its
    // header, code and word: the second's header is line 16.
    const Answer imported = import_text(handle, 3, backup->text);
    EXPECT_NE(imported.status, 0);
    const std::string error = last_error();
    EXPECT_TRUE(error.starts_with("用户词库不可用：无法解析个人词库：TOML parse error at line 16, column 1\n")) << error;
    EXPECT_TRUE(error.ends_with("\ninvalid user-data record: " + c.reason + "\n")) << error;
    EXPECT_EQ(listing(handle, 10).text, "# 0 0 0 0\n");
  }
  velto_mobile_session_close(handle);
}

// A backup larger than any this system writes is refused before it is
// parsed, whatever it holds, and adds nothing.
TEST(LexiconTextExports, ABackupOverTheTextCapIsRefusedUnread) {
  const fs::path root = make_profile("backup-cap");
  const std::uint64_t handle = open_session(root, kPinyin);
  ASSERT_NE(handle, 0u);
  // Taken alone this is a valid backup that would add hao, so the empty listing at the end means
  // something.
  std::string backup =
      "format = \"velto-personal-lexicon\"\nversion = 1\nsource_scheme = \"x\"\nsource_family = \"pinyin\"\n"
      "source_identity = \"morla-pinyin-v1\"\nuser_entries = [{code = \"hao\", word = \"好\"}]\n";
  // Pads to exactly one byte over the cap. The text ends in a line feed, so the run of # is one
  // long TOML comment and the content stays valid; only the size can cause the refusal.
  backup.append(vl_user_data::personal_lexicon::kMaxTextBytes + 1 - backup.size(), '#');
  const Answer imported = import_text(handle, 3, backup);
  EXPECT_NE(imported.status, 0);
  EXPECT_NE(last_error().find("个人词库文件超过 64 MB 安全上限，拒绝导入"), std::string::npos) << last_error();
  EXPECT_EQ(listing(handle, 10).text, "# 0 0 0 0\n");
  velto_mobile_session_close(handle);
}

// pinyin_simp imported once through the C interface into the default pinyin
// profile with a private write root; the round trips below start from it.
class RealDictionaryExports : public ::testing::Test {
 protected:
  // The import is costly, so it runs once for the suite and the tests share its session, summary
  // and listing. An early return leaves handle_ at 0, which SetUp takes as the sign to skip. The
  // tests must not change the shared store.
  static void SetUpTestSuite() {
    std::ifstream in("/usr/share/rime-data/pinyin_simp.dict.yaml", std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    handle_ = open_default("simp");
    if (handle_ == 0) return;
    summary_ = new std::string(import_text(handle_, -1, text.str()).text);
    listing_ = new std::string(listing(handle_, 50).text);
  }
  // This also runs when set-up returned early. The pointers are null then, and deleting null does
  // nothing.
  static void TearDownTestSuite() {
    velto_mobile_session_close(handle_);
    delete summary_;
    delete listing_;
    handle_ = 0;
  }
  void SetUp() override {
    if (handle_ == 0) GTEST_SKIP() << "rime-data-pinyin-simp is not installed";
  }

  // The default pinyin profile with its configuration and user data under
  // a private root of its own.
  static std::uint64_t open_default(const std::string& name) {
    static const fs::path profile = c_session_fixture::default_pinyin_profile("simp-profile");
    const fs::path private_root = scratch_dir(name);
    write_text(private_root / "pinyin" / "velto.toml", kQuiet);
    return open_session(profile, kPinyin, {}, private_root);
  }

  // Exports in `format`, imports into a fresh private root twice.
  void round_trip(int32_t format, std::string_view first, std::string_view second) {
    const Answer text = export_text(handle_, format);
    ASSERT_EQ(text.status, 0) << last_error();
    const std::uint64_t fresh = open_default("simp-copy");
    EXPECT_EQ(import_text(fresh, -1, text.text).text, first);
    EXPECT_EQ(listing(fresh, 50).text, *listing_);
    EXPECT_EQ(import_text(fresh, -1, text.text).text, second);
    velto_mobile_session_close(fresh);
  }

  static std::uint64_t handle_;
  static std::string* summary_;
  static std::string* listing_;
};

std::uint64_t RealDictionaryExports::handle_ = 0;
std::string* RealDictionaryExports::summary_ = nullptr;
std::string* RealDictionaryExports::listing_ = nullptr;

TEST_F(RealDictionaryExports, ImportsEveryRowAndListsTheStore) {
  EXPECT_TRUE(summary_->starts_with("读到 65123 条词。")) << *summary_;
  // 1,712 rows have a count of 0, which reads as no count.
  EXPECT_TRUE(listing_->starts_with("# 65123 63411 0 1\n")) << listing_->substr(0, 40);
  // One header line and 50 entries make 51 line feeds.
  EXPECT_EQ(std::count(listing_->begin(), listing_->end(), '\n'), 51);
}

TEST_F(RealDictionaryExports, TsvRoundTrip) {
  // 128534 is 65123 entries plus 63411 counts: the summary adds up both kinds of record, while the
  // words read are still 65123.
  round_trip(0, "读到 65123 条词。 新增 128534 条，已有 0 条跳过。", "读到 65123 条词。 新增 0 条，已有 128534 条跳过。");
}

TEST_F(RealDictionaryExports, BackupRoundTrip) {
  // The totals match the tab-separated trip, so the backup carries the same entries and counts.
  // Its summary has no line for the words read.
  round_trip(3, "完整词库：新增 128534 条，已有 0 条跳过。", "完整词库：新增 0 条，已有 128534 条跳过。");
}

}  // namespace

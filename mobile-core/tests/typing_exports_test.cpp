// The typing exports of the C interface over real sessions on scratch
// profiles: argument checks in their order, refused keys, the records they
// answer with, parking, and abandoning the input context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/registry.hpp"
#include "c_last_error.hpp"
#include "runtime/mobile_session.hpp"
#include "runtime_fixture.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using runtime_fixture::scratch_dir;
using runtime_fixture::write_text;
using runtime_fixture::write_vlx;
using vl_mobile::runtime::MobileSession;
using vl_mobile::runtime::OpenMode;
using vl_mobile::runtime::RuntimeLayout;
using vl_mobile::runtime::SessionOptions;

// Grammar, neural reranking and supplemental lexicons are switched off so that what the tests type
// is answered from the few rows make_profile writes, not from models or word lists a scratch
// profile doesn't have.
constexpr std::string_view kQuiet =
    "[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\nsupplemental_lexicons_enabled = false\n";

// Builds a profile that serves both modes: a four-row pinyin table and the shape table k.vlx under
// the same root. A test can therefore open a pinyin and a shape session side by side on one
// profile. Each call in this file passes its own name, so no two tests share a directory.
fs::path make_profile(const std::string& name, std::string_view config = kQuiet) {
  const fs::path root = scratch_dir(name);
  write_vlx(root / "tables" / "morla-full-pinyin.vlx", 3, "测试拼音",
            {{"ni", "你", 90}, {"hao", "好", 80}, {"nihao", "你好", 70}, {"zhong", "中", 60}});
  // A shape table whose codes use ';' past the first key: a thirty-key table.
  vl_index_cache::Digest digest{};
  digest.fill(9);
  const std::vector<vl_index_cache::EntryRow> rows = {{"a;", "啊", 5}, {"wq", "你", 9}};
  auto image = vl_index_cache::compile_entries("abcdefghijklmnopqrstuvwxyz;", "三十键", "", rows, digest,
                                               std::nullopt);
  write_text(root / "tables" / "k.vlx", image.value());
  write_text(root / "velto.toml", config);
  return root;
}

// Opens a session through the C++ class and puts it in the handle registry, so that the C exports
// can find it by number. A failed open is reported with ADD_FAILURE, which unlike ASSERT is
// allowed in a function that returns a value; the test then carries on with handle 0.
std::uint64_t open_handle(const fs::path& root, OpenMode mode, std::optional<std::string> table = std::nullopt,
                          bool system_dictionary = false) {
  SessionOptions options;
  options.mode = mode;
  options.table = std::move(table);
  options.system_dictionary = system_dictionary;
  auto session = MobileSession::open(RuntimeLayout(root), options);
  if (!session) {
    ADD_FAILURE() << session.error().text;
    return 0;
  }
  return vl_mobile::abi::register_session(std::move(*session));
}

using c_interface::last_error;

// A decoded record: the fields the tests look at.
struct Record {
  int status = 0;
  std::string bytes;
  std::uint8_t code() const { return static_cast<std::uint8_t>(bytes.at(8)); }
  std::uint8_t flags() const { return static_cast<std::uint8_t>(bytes.at(10)); }
  std::uint8_t kind() const { return static_cast<std::uint8_t>(bytes.at(11)); }
  // Copies the four bytes out because the offset need not be aligned for a 32-bit read. The value
  // comes out in the host's byte order.
  std::uint32_t u32(std::size_t at) const {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  // The payload's texts up to the candidates: action text, preedit, …
  std::string text(int n) const {
    // Bytes 6 and 7 hold, low byte first, the offset where the texts begin. Each text is a 32-bit
    // length followed by that many bytes, so reaching text n means stepping over the n before it:
    // with an empty action text, the preedit's length sits 4 bytes past the start.
    std::size_t at = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(6)) |
                                                (static_cast<std::uint8_t>(bytes.at(7)) << 8));
    for (int i = 0;; ++i) {
      const std::uint32_t len = u32(at);
      if (i == n) return bytes.substr(at + 4, len);
      at += 4 + len;
    }
  }
  // The first candidate's text (after the five texts and its kind byte).
  std::string first_candidate() const {
    std::size_t at = static_cast<std::uint8_t>(bytes.at(6));
    for (int i = 0; i < 5; ++i) at += 4 + u32(at);
    // Past the five texts comes one kind byte, then the length at +1 and the characters at +5.
    return bytes.substr(at + 5, u32(at + 1));
  }
};

// Runs one export with a 64 KiB buffer, large enough that these small records are returned at once
// instead of being parked. The bytes are kept only on status 0; after a refusal only `status` may
// be read, since code(), flags() and kind() throw on an empty record.
template <typename Call>
Record call(Call&& c) {
  Record r;
  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t len = 0;
  r.status = c(buf.data(), buf.size(), &len);
  if (r.status == 0) r.bytes.assign(reinterpret_cast<char*>(buf.data()), len);
  return r;
}

Record key_down(std::uint64_t h, std::uint32_t kind, std::uint32_t cp = 0, std::uint32_t mods = 0) {
  return call([&](auto* b, auto cap, auto* len) { return velto_mobile_key_down(h, kind, cp, mods, b, cap, len); });
}
Record key_up(std::uint64_t h, std::uint32_t kind, std::uint32_t cp = 0, std::uint32_t mods = 0) {
  return call([&](auto* b, auto cap, auto* len) { return velto_mobile_key_up(h, kind, cp, mods, b, cap, len); });
}
Record snapshot(std::uint64_t h) {
  return call([&](auto* b, auto cap, auto* len) { return velto_mobile_snapshot(h, b, cap, len); });
}
Record set_state(std::uint64_t h, std::uint32_t id, std::uint32_t value) {
  return call([&](auto* b, auto cap, auto* len) { return velto_mobile_set_state(h, id, value, b, cap, len); });
}
// Returns void because ASSERT_EQ needs it. A failed assertion leaves this helper only, and the
// calling test goes on.
void type(std::uint64_t h, std::string_view letters) {
  // The cast through unsigned char keeps a byte above 0x7F from being sign-extended into a huge
  // code point.
  for (char c : letters) ASSERT_EQ(key_down(h, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c)).status, 0);
}

TEST(TypingExports, RefusedKeysChangeNothing) {
  const std::uint64_t h = open_handle(make_profile("exports-keys"), OpenMode::Pinyin);
  type(h, "ni");
  // Taken with "ni" still being composed, so the byte comparison after the refusals would show any
  // change to the preedit or the candidates.
  const std::string before = snapshot(h).bytes;
  struct Case {
    std::uint32_t kind, code_point, modifiers;
  };
  // One fault per case: modifier 8 is the first bit above the accepted 0 to 7, kind 18 is one past
  // the last kind, 0xD800 is a surrogate, and 0x110000 is one past the last Unicode code point.
  for (const Case& c : {Case{0, 'h', 8}, Case{18, 0, 0}, Case{0, 0xD800, 0}, Case{0, 0x110000, 0}}) {
    EXPECT_EQ(key_down(h, c.kind, c.code_point, c.modifiers).status, VELTO_MOBILE_UNKNOWN_KEY);
    EXPECT_EQ(last_error(), "未知按键或未定义修饰位");
    EXPECT_EQ(key_up(h, c.kind, c.code_point, c.modifiers).status, VELTO_MOBILE_UNKNOWN_KEY);
  }
  EXPECT_EQ(snapshot(h).bytes, before);
  // Every kind 0-17 with every modifier up to 7 is accepted.
  const std::uint64_t other = open_handle(make_profile("exports-all-keys"), OpenMode::Pinyin);
  // 18 kinds times 8 modifier sets make 144 presses, each with its release, all on one session.
  // What an earlier key left behind must not cause a later one to be refused. The code point 'a'
  // goes with every kind, so a kind other than a character must tolerate it.
  for (std::uint32_t kind = 0; kind <= 17; ++kind) {
    for (std::uint32_t mods = 0; mods <= 7; ++mods) {
      ASSERT_EQ(key_down(other, kind, 'a', mods).status, 0) << kind << "/" << mods << ": " << last_error();
      ASSERT_EQ(key_up(other, kind, 'a', mods).status, 0) << kind << "/" << mods;
    }
  }
  EXPECT_EQ(velto_mobile_session_close(h), 0);
  EXPECT_EQ(velto_mobile_session_close(other), 0);
}

TEST(TypingExports, AltKeyOutsideTheHotkeyIsASixtyByteRecord) {
  const std::uint64_t h = open_handle(make_profile("exports-alt"), OpenMode::Pinyin);
  // No hotkey is installed in this session, so Alt+x is accepted with status 0 but answered with
  // code 0, no flags and kind 255. The last error must be empty too, as this is not a failure.
  const Record r = key_down(h, VELTO_MOBILE_KEY_CHAR, 'x', VELTO_MOBILE_MOD_ALT);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.bytes.size(), 60u);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.flags(), 0);
  EXPECT_EQ(r.kind(), 255);
  EXPECT_EQ(last_error(), "");
  velto_mobile_session_close(h);
}

TEST(TypingExports, TypingCommitsWithItsKindAndRedrawIsCodeOne) {
  const std::uint64_t h = open_handle(make_profile("exports-typing"), OpenMode::Pinyin);
  type(h, "niha");
  // The last letter is typed on its own so that its record can be examined; type() discards the
  // records it gets.
  const Record typed = key_down(h, VELTO_MOBILE_KEY_CHAR, 'o');
  ASSERT_EQ(typed.status, 0);
  EXPECT_EQ(typed.code(), 1);
  EXPECT_EQ(typed.flags() & 0x01, 0x01);
  EXPECT_EQ(typed.text(1), "nihao");
  EXPECT_EQ(typed.first_candidate(), "你好");

  // A snapshot repeats the composition but no action: the action text is empty and the kind is
  // 255, while the preedit is still "nihao".
  const Record redraw = snapshot(h);
  EXPECT_EQ(redraw.code(), 1);
  EXPECT_EQ(redraw.text(0), "");
  EXPECT_EQ(redraw.u32(12), 0u);
  EXPECT_EQ(redraw.kind(), 255);
  EXPECT_EQ(redraw.text(1), "nihao");

  // Space takes the first candidate. The committed text arrives as text 0 and the preedit, text 1,
  // is empty in the same record.
  const Record commit = key_down(h, VELTO_MOBILE_KEY_SPACE);
  EXPECT_EQ(commit.code(), 2);
  EXPECT_EQ(commit.kind(), 0);
  EXPECT_EQ(commit.text(0), "你好");
  EXPECT_EQ(commit.text(1), "");
  velto_mobile_session_close(h);
}

TEST(TypingExports, ThirtyKeyTablesMarkTheirRecords) {
  const fs::path root = make_profile("exports-thirty");
  const std::uint64_t shape = open_handle(root, OpenMode::Shape, "k.vlx");
  const std::uint64_t pinyin = open_handle(root, OpenMode::Pinyin);
  // The mask 0x41 tests two bits together: 0x40, which sets the thirty-key table apart from the
  // pinyin session below, and 0x01, which an ordinary typed record carries as well.
  EXPECT_EQ(snapshot(shape).flags() & 0x41, 0x41);
  EXPECT_EQ(snapshot(pinyin).flags() & 0x40, 0);
  // A record without state never carries it.
  EXPECT_EQ(key_down(shape, VELTO_MOBILE_KEY_CHAR, 'x', VELTO_MOBILE_MOD_ALT).flags(), 0);
  velto_mobile_session_close(shape);
  velto_mobile_session_close(pinyin);
}

// Opens through the C export, not open_handle, because the flag under test belongs to the C
// options. Two sessions on the same table differ in that flag alone.
TEST(TypingExports, DesktopLookupFlagInstallsTheHotkey) {
  const fs::path root = make_profile("exports-desktop-lookup");
  // The options hold a bare pointer and length into this string, so it has to outlive both opens.
  const std::string text = root.string();
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.data_root = text.data();
  options.data_root_len = text.size();
  options.table_name = "k.vlx";
  options.table_name_len = 5;
  std::uint64_t plain = 0;
  std::uint64_t with_lookup = 0;
  options.flags = VELTO_MOBILE_OPEN_FORCE_SHAPE;
  ASSERT_EQ(velto_mobile_session_open(&options, &plain), 0) << last_error();
  options.flags = VELTO_MOBILE_OPEN_FORCE_SHAPE | VELTO_MOBILE_OPEN_DESKTOP_LOOKUP;
  ASSERT_EQ(velto_mobile_session_open(&options, &with_lookup), 0) << last_error();

  EXPECT_EQ(key_down(plain, VELTO_MOBILE_KEY_CHAR, 'z', VELTO_MOBILE_MOD_ALT).code(), 0);
  // The same Alt+z that the plain session answers with code 0 now gives code 1 and sets bit 0x80.
  // Escape must clear that bit again.
  const Record entered = key_down(with_lookup, VELTO_MOBILE_KEY_CHAR, 'z', VELTO_MOBILE_MOD_ALT);
  EXPECT_EQ(entered.code(), 1);
  EXPECT_EQ(entered.flags() & 0x80, 0x80);
  EXPECT_EQ(key_down(with_lookup, VELTO_MOBILE_KEY_ESCAPE).flags() & 0x80, 0);
  velto_mobile_session_close(plain);
  velto_mobile_session_close(with_lookup);
}

TEST(TypingExports, SystemDictionarySessionTakesReleasesOnly) {
  const std::uint64_t h = open_handle(make_profile("exports-sysdict"), OpenMode::Pinyin, std::nullopt, true);
  // Both keys are well formed and accepted by an ordinary session; here they get the status of an
  // unknown key, while a release still succeeds with code 0.
  EXPECT_EQ(key_down(h, VELTO_MOBILE_KEY_CHAR, 'n').status, VELTO_MOBILE_UNKNOWN_KEY);
  EXPECT_EQ(key_down(h, VELTO_MOBILE_KEY_SPACE).status, VELTO_MOBILE_UNKNOWN_KEY);
  const Record up = key_up(h, VELTO_MOBILE_KEY_CHAR, 'n', VELTO_MOBILE_MOD_CTRL);
  EXPECT_EQ(up.status, 0);
  EXPECT_EQ(up.code(), 0);
  velto_mobile_session_close(h);
}

TEST(TypingExports, SetStateChecksInOrder) {
  const std::uint64_t h = open_handle(make_profile("exports-state"), OpenMode::Pinyin);
  std::uint64_t len = 0;
  // The value is checked before the output arguments and the handle.
  EXPECT_EQ(velto_mobile_set_state(999, 0, 3, nullptr, 0, nullptr), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "状态取值只能是 0 关、1 开、2 取反");
  EXPECT_EQ(velto_mobile_set_state(h, 0, 1, nullptr, 0, nullptr), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");
  // A null buffer is accepted when its capacity is 0 and out_len is given, so this call gets as
  // far as the handle.
  EXPECT_EQ(velto_mobile_set_state(999, 9, 1, nullptr, 0, &len), VELTO_MOBILE_UNKNOWN_HANDLE);
  EXPECT_EQ(set_state(h, 9, 1).status, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "未知的状态编号");

  // The starting state is read rather than assumed, so the two toggles are checked against it: the
  // first must flip the bit and the second must bring it back.
  const bool english = snapshot(h).flags() & 0x02;
  const Record once = set_state(h, VELTO_MOBILE_STATE_ENGLISH, 2);
  ASSERT_EQ(once.status, 0);
  EXPECT_EQ(bool(once.flags() & 0x02), !english);
  EXPECT_EQ(bool(set_state(h, VELTO_MOBILE_STATE_ENGLISH, 2).flags() & 0x02), english);
  EXPECT_EQ(set_state(h, VELTO_MOBILE_STATE_CALCULATOR, 0).code(), 1);
  EXPECT_EQ(set_state(h, VELTO_MOBILE_STATE_CALCULATOR, 1).code(), 1);
  EXPECT_EQ(set_state(h, VELTO_MOBILE_STATE_CALCULATOR, 2).code(), 1);

  // With a result parked, even an unknown id answers -3 first.
  type(h, "nihao");
  // Asking with no room parks the snapshot and reports its size in len. "nihao" was typed first so
  // that there is a composition to report.
  EXPECT_EQ(velto_mobile_snapshot(h, nullptr, 0, &len), VELTO_MOBILE_BUFFER_TOO_SMALL);
  const std::uint64_t parked = len;
  // Cleared so that the next check proves the refused call wrote the parked size itself. Without a
  // parked result, id 9 would have been a bad argument.
  len = 0;
  EXPECT_EQ(velto_mobile_set_state(h, 9, 1, nullptr, 0, &len), VELTO_MOBILE_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, parked);
  velto_mobile_session_close(h);
}

TEST(TypingExports, CandidateNumbersStartAtOne) {
  const std::uint64_t h = open_handle(make_profile("exports-candidates"), OpenMode::Pinyin);
  std::uint64_t len = 0;
  using Fn = int32_t (*)(std::uint64_t, std::uint32_t, std::uint8_t*, std::uint64_t, std::uint64_t*);
  // The two exports share a signature, so one loop covers both. Number 0 is refused even with the
  // unknown handle 999, and number 1 gets through to the handle check; together they show which
  // test comes first.
  for (Fn fn : {Fn{velto_mobile_select_candidate}, Fn{velto_mobile_delete_candidate}}) {
    EXPECT_EQ(fn(999, 0, nullptr, 0, &len), VELTO_MOBILE_BAD_ARGUMENT);
    EXPECT_EQ(last_error(), "候选序号必须从 1 开始");
    EXPECT_EQ(fn(999, 1, nullptr, 0, &len), VELTO_MOBILE_UNKNOWN_HANDLE);
  }
  // The first number is valid and the second is 0, so the refusal shows that the second is counted
  // from 1 too.
  EXPECT_EQ(velto_mobile_reorder_candidate(999, 1, 0, nullptr, 0, &len), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "候选序号必须从 1 开始");
  EXPECT_EQ(velto_mobile_reorder_candidate(999, 1, 2, nullptr, 0, &len), VELTO_MOBILE_UNKNOWN_HANDLE);

  type(h, "nihao");
  const Record selected =
      call([&](auto* b, auto cap, auto* l) { return velto_mobile_select_candidate(h, 1, b, cap, l); });
  ASSERT_EQ(selected.status, 0);
  EXPECT_EQ(selected.code(), 2);
  EXPECT_EQ(selected.text(0), "你好");
  velto_mobile_session_close(h);
}

TEST(TypingExports, AbandonContextWaitsForAParkedResult) {
  const std::uint64_t h = open_handle(make_profile("exports-abandon"), OpenMode::Pinyin);
  // The output pointer is optional: null gives the handle error for 999 and success for a real
  // session.
  EXPECT_EQ(velto_mobile_abandon_context(999, nullptr), VELTO_MOBILE_UNKNOWN_HANDLE);
  EXPECT_EQ(velto_mobile_abandon_context(h, nullptr), 0);

  std::uint64_t len = 0;
  std::uint8_t small[8];
  // Eight bytes cannot hold the record, so it is parked, but the key itself has taken effect: the
  // 'n' is what the later abandon clears.
  EXPECT_EQ(velto_mobile_key_down(h, VELTO_MOBILE_KEY_CHAR, 'n', 0, small, sizeof small, &len),
            VELTO_MOBILE_BUFFER_TOO_SMALL);
  // Neither 0 nor 1, the two answers seen below, so an untouched value shows that the refused call
  // wrote nothing.
  std::uint8_t changed = 7;
  EXPECT_EQ(velto_mobile_abandon_context(h, &changed), VELTO_MOBILE_BUFFER_TOO_SMALL);
  EXPECT_EQ(last_error(), "上一次结果尚未取回，不能先清理输入上下文");
  EXPECT_EQ(changed, 7);
  // The size comes from the len that the failed key press reported. Fetching the parked record is
  // what lets the next abandon succeed.
  std::vector<std::uint8_t> buf(len);
  ASSERT_EQ(velto_mobile_pending_result(h, buf.data(), buf.size(), &len), 0);

  EXPECT_EQ(velto_mobile_abandon_context(h, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(snapshot(h).text(1), "");
  // Nothing is left to clear the second time, so the call still succeeds but reports 0 where the
  // first reported 1.
  EXPECT_EQ(velto_mobile_abandon_context(h, &changed), 0);
  EXPECT_EQ(changed, 0);
  velto_mobile_session_close(h);
}

}  // namespace

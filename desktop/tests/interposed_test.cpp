// Answers the real core cannot give. This program defines a few core calls
// itself; its definitions win over the shared library's, and each forwards
// to the library's own (dlsym with RTLD_NEXT) unless the test has set an
// answer. Everything else is the real core.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_fixture.hpp"
#include "record_bytes.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/desktop/session.hpp"

namespace {

// What the next calls answer; reset before every test.
struct Answers {
  // While this is empty the version call goes to the real core; a value replaces the answer.
  std::optional<std::int32_t> abi;
  int open_calls = 0;
  // A shallow copy of the record: its pointers still lead into the caller's strings, so a test may
  // read them just as long as those strings live.
  std::optional<VeltoMobileOpenOptions> last_options;
  std::function<std::int32_t(std::uint64_t, std::uint8_t*, std::uint64_t, std::uint64_t*)> pending;
  // Has the same buffer protocol as pending: write the needed size, then either fill the buffer or
  // answer that it is too small.
  std::function<std::int32_t(std::uint8_t*, std::uint64_t, std::uint64_t*)> last_error;
  int last_error_calls = 0;
  std::function<std::optional<std::string>(const std::string& key)> config_get;  // nothing: ask the core
  std::vector<std::string> config_gets;                                          // keys asked for
  // Asked after the attempt has been recorded; true makes the write fail without reaching the
  // core.
  std::function<bool(const std::string& key)> config_set_fails;
  std::vector<std::pair<std::string, std::string>> config_sets;  // every attempt, failed ones too
  std::function<std::string(const std::string& root)> list_tables;
};

// The one state shared by the tests and the interposed calls. It is built on first use, so a core
// call made early still finds it ready. Nothing locks it, so answers must be set on the thread
// that makes the calls.
Answers& answers() {
  static Answers a;
  return a;
}

// Finds the library's own definition of a call. RTLD_NEXT starts the search after this program,
// which is what keeps a forwarding function from finding itself and recursing without end. F must
// repeat the C declaration exactly, as the cast checks nothing.
template <class F>
F* real(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) std::abort();  // linked without the core library
  return reinterpret_cast<F*>(symbol);
}

std::string text_of(const char* data, std::uint64_t length) {
  // The zero length is tested first, so a null pointer with no bytes does not reach the string
  // constructor.
  return length == 0 ? std::string() : std::string(data, static_cast<std::size_t>(length));
}

// Answers as a core call with an output buffer does. The size goes out before the capacity check,
// so a refused caller learns what to allocate: 10000 bytes offered 8192 set out to 10000 and copy
// nothing. An empty value succeeds even with capacity 0 and leaves the buffer untouched.
std::int32_t copy_out(const std::string& value, std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* out) {
  *out = value.size();
  if (capacity < value.size()) return VELTO_MOBILE_BUFFER_TOO_SMALL;
  if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
  return VELTO_MOBILE_OK;
}

}  // namespace

extern "C" {

int32_t velto_mobile_abi_version(void) {
  if (answers().abi) return *answers().abi;
  return real<int32_t()>("velto_mobile_abi_version")();
}

int32_t velto_mobile_session_open(const VeltoMobileOpenOptions* options, uint64_t* out_handle) {
  // Counted and copied before forwarding, so the tests can inspect an open that the core then
  // refuses.
  ++answers().open_calls;
  if (options != nullptr) answers().last_options = *options;
  return real<int32_t(const VeltoMobileOpenOptions*, uint64_t*)>("velto_mobile_session_open")(options, out_handle);
}

int32_t velto_mobile_pending_result(uint64_t handle, uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  if (answers().pending) return answers().pending(handle, buffer, capacity, out_len);
  return real<int32_t(uint64_t, uint8_t*, uint64_t, uint64_t*)>("velto_mobile_pending_result")(handle, buffer,
                                                                                                capacity, out_len);
}

int32_t velto_mobile_last_error(uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  // Counts each call, answered here or by the core, which lets a test tell a single fetch from a
  // size query followed by a second fetch.
  ++answers().last_error_calls;
  if (answers().last_error) return answers().last_error(buffer, capacity, out_len);
  return real<int32_t(uint8_t*, uint64_t, uint64_t*)>("velto_mobile_last_error")(buffer, capacity, out_len);
}

int32_t velto_mobile_config_get(const char* root, uint64_t root_len, const char* key, uint64_t key_len,
                                uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  // Key and length arrive separately, so the text is built from both and not read up to a
  // terminator.
  const std::string name = text_of(key, key_len);
  answers().config_gets.push_back(name);
  if (answers().config_get) {
    const auto value = answers().config_get(name);
    // An answer function may cover some keys and leave the rest: nothing returned means the real
    // profile is read.
    if (value) return copy_out(*value, buffer, capacity, out_len);
  }
  return real<int32_t(const char*, uint64_t, const char*, uint64_t, uint8_t*, uint64_t, uint64_t*)>(
      "velto_mobile_config_get")(root, root_len, key, key_len, buffer, capacity, out_len);
}

int32_t velto_mobile_config_set(const char* root, uint64_t root_len, const char* key, uint64_t key_len,
                                const char* value, uint64_t value_len) {
  const std::string name = text_of(key, key_len);
  // Recorded before the failure check, so the list shows the order of attempts and not just the
  // writes that took effect.
  answers().config_sets.emplace_back(name, text_of(value, value_len));
  if (answers().config_set_fails && answers().config_set_fails(name)) return VELTO_MOBILE_LOAD_FAILED;
  return real<int32_t(const char*, uint64_t, const char*, uint64_t, const char*, uint64_t)>(
      "velto_mobile_config_set")(root, root_len, key, key_len, value, value_len);
}

int32_t velto_mobile_list_tables(const char* root, uint64_t root_len, uint8_t* buffer, uint64_t capacity,
                                 uint64_t* out_len) {
  // The function runs again for each attempt, so it must give the same text every time: a caller
  // with too small a buffer learns the size from one call and reads the text in another.
  if (answers().list_tables) return copy_out(answers().list_tables(text_of(root, root_len)), buffer, capacity, out_len);
  return real<int32_t(const char*, uint64_t, uint8_t*, uint64_t, uint64_t*)>("velto_mobile_list_tables")(
      root, root_len, buffer, capacity, out_len);
}

}  // extern "C"

namespace {

using desktop_fixture::scratch_dir;
using desktop_fixture::write_text;

class Interposed : public testing::Test {
 protected:
  void SetUp() override {
    // Drops counters and records as well as answers, so the counts in a test start from zero.
    answers() = Answers{};
    // The client layer's own error text takes precedence over the core's in lastError. One left
    // from an earlier test would hide the answers set here.
    velto::hostError().clear();
  }
  // Many answers are lambdas that capture locals of the test body by reference. Those locals are
  // gone by now, so the lambdas must not stay callable.
  void TearDown() override { answers() = Answers{}; }
};

constexpr std::uint32_t kPinyinFlags = VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_PINYIN;

#ifdef VELTO_DEFAULT_PINYIN_VLX
using desktop_fixture::pinyin_profile;

TEST_F(Interposed, AnOlderCoreIsRefusedBeforeAnyOpen) {
  const std::string root = pinyin_profile(scratch_dir("abi")).string();
  velto::Session session;
  // One below the 28 that the host needs, so the check is tested right at its limit.
  answers().abi = 27;
  EXPECT_FALSE(session.open(root, "", kPinyinFlags, ""));
  // The version is checked first: the core was not asked to open anything, and the handle keeps
  // its zero.
  EXPECT_EQ(answers().open_calls, 0);
  EXPECT_EQ(session.handle, 0u);
  EXPECT_EQ(velto::Session::lastError(),
            "核心 ABI 27 低于 Linux 宿主需要的 28；请重新安装完整 DEB/RPM，不能混用旧 libvelto_mobile_core.so");

  // The client layer's text wins over a later core error on this thread...
  EXPECT_EQ(velto::configGet(root, "no.such_key"), std::nullopt);
  EXPECT_EQ(velto::Session::lastError(),
            "核心 ABI 27 低于 Linux 宿主需要的 28；请重新安装完整 DEB/RPM，不能混用旧 libvelto_mobile_core.so");
  // ...until the next open clears it.
  answers().abi = 28;
  EXPECT_FALSE(session.open(root + "/missing", "", kPinyinFlags, ""));
  // With version 28 the open gets past the check and reaches the core, which fails on the missing
  // directory. The error must now be the core's own text, not the version message.
  EXPECT_EQ(answers().open_calls, 1);
  const std::string core_text = velto::Session::lastError();
  EXPECT_FALSE(core_text.empty());
  EXPECT_EQ(core_text.find("核心 ABI"), std::string::npos);
  // Two failed opens leave the session usable: the same object opens a good root.
  EXPECT_TRUE(session.open(root, "", kPinyinFlags, ""));
  EXPECT_EQ(answers().open_calls, 2);
}
#endif

TEST_F(Interposed, TheOpenRecordPassesEmptyTextsAsTheCoreExpects) {
  velto::Session session;
  const std::string empty;
  // The result of the open is beside the point here. The record is captured before the core sees
  // it, so the roots need not exist.
  EXPECT_FALSE(session.open(empty, "", 0x14, ""));
  ASSERT_TRUE(answers().last_options);
  // A reference into the stored answers: the second open below overwrites the same record, so o is
  // read before that.
  const VeltoMobileOpenOptions& o = *answers().last_options;
  EXPECT_EQ(o.size, 56u);
  EXPECT_EQ(o.flags, 0x14u);
  EXPECT_NE(o.data_root, nullptr);  // an empty data root keeps its pointer
  EXPECT_EQ(o.data_root_len, 0u);
  // Unlike the data root, an empty table name or companion root is passed as a null pointer with
  // length 0.
  EXPECT_EQ(o.table_name, nullptr);
  EXPECT_EQ(o.table_name_len, 0u);
  EXPECT_EQ(o.pinyin_root, nullptr);
  EXPECT_EQ(o.pinyin_root_len, 0u);

  // Named strings, not temporaries, because the captured record holds just their addresses and is
  // read after open has returned.
  const std::string root = "/nowhere/shape";
  const std::string scheme = "wubi86-js60.mb";
  const std::string companion = "/nowhere/pinyin";
  EXPECT_FALSE(session.open(root, scheme, 0x10, companion));
  const VeltoMobileOpenOptions& p = *answers().last_options;
  // Rebuilt from pointer and length, since the record does not promise a terminator.
  EXPECT_EQ(std::string(p.data_root, p.data_root_len), root);
  EXPECT_EQ(std::string(p.table_name, p.table_name_len), scheme);
  EXPECT_EQ(std::string(p.pinyin_root, p.pinyin_root_len), companion);
}

#ifdef VELTO_DEFAULT_PINYIN_VLX
TEST_F(Interposed, ALargeParkedRecordGrowsTheBufferToItsSize) {
  const std::string root = pinyin_profile(scratch_dir("parked")).string();
  velto::Session session;
  ASSERT_TRUE(session.open(root, "", kPinyinFlags, ""));

  // A valid record of exactly 10,000 bytes: trailing bytes are allowed.
  std::string record = record_bytes::header(record_bytes::Header{}) + record_bytes::texts("", "big");
  // Padding to 10000 makes the record larger than the 8192 bytes the session starts with, so the
  // buffer has to grow.
  record.resize(10000, '\0');
  std::uint64_t pending_capacity = 0;
  answers().pending = [&](std::uint64_t handle, std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* out) {
    // Checked inside the answer, because the fetch must name the session whose call parked the
    // record.
    EXPECT_EQ(handle, session.handle);
    pending_capacity = capacity;
    return copy_out(record, buffer, capacity, out);
  };
  std::vector<std::uint64_t> capacities;
  // Plays a call whose result does not fit. It writes no bytes and gives the same answer whatever
  // the capacity, so the record can come from nowhere but the pending call.
  auto parks = [&](std::uint8_t*, std::uint64_t capacity, std::uint64_t* length) {
    capacities.push_back(capacity);
    *length = 10000;
    return VELTO_MOBILE_BUFFER_TOO_SMALL;
  };
  velto::Snapshot s;
  // The steps in numbers: parks is offered 8192 and reports 10000, the buffer grows to 10000, the
  // pending call fills it, and the record decodes to the preedit "big".
  ASSERT_TRUE(session.transact(parks, s));
  EXPECT_EQ(session.buffer.size(), 10000u);
  EXPECT_EQ(pending_capacity, 10000u);
  EXPECT_EQ(s.preedit, "big");

  // The next call starts with the grown buffer.
  ASSERT_TRUE(session.transact(parks, s));
  // Two transactions, two entries: the action ran once in each. Repeating it after growing the
  // buffer would apply the same key twice; fetching the parked record avoids that.
  EXPECT_EQ(capacities, (std::vector<std::uint64_t>{8192, 10000}));

  // A pending fetch that fails is a failed call; the buffer keeps its size.
  answers().pending = [](std::uint64_t, std::uint8_t*, std::uint64_t, std::uint64_t* out) {
    *out = 20000;
    return VELTO_MOBILE_BUFFER_TOO_SMALL;
  };
  EXPECT_FALSE(session.transact(
      [](std::uint8_t*, std::uint64_t, std::uint64_t* length) {
        *length = 20000;
        return VELTO_MOBILE_BUFFER_TOO_SMALL;
      },
      s));
  // The buffer had grown to the reported size before the fetch was tried, so the failure does not
  // undo it.
  EXPECT_EQ(session.buffer.size(), 20000u);
}
#endif

TEST_F(Interposed, AnEmptyErrorAnsweredAsTooSmallNeedsOneCall) {
  answers().last_error = [](std::uint8_t*, std::uint64_t, std::uint64_t* out) {
    *out = 0;
    return VELTO_MOBILE_BUFFER_TOO_SMALL;
  };
  EXPECT_EQ(velto::Session::lastError(), "");
  // A reported size of 0 already says that there is no text, so the too-small status does not lead
  // to a second call.
  EXPECT_EQ(answers().last_error_calls, 1);
}

TEST_F(Interposed, ALongErrorIsFetchedWithItsOwnSize) {
  const std::string long_text(3000, 'e');
  answers().last_error = [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* out) {
    return copy_out(long_text, buffer, capacity, out);
  };
  EXPECT_EQ(velto::Session::lastError(), long_text);
  // The first call cannot hold 3000 bytes and brings back the size; the second, with a buffer of
  // that size, brings the whole text.
  EXPECT_EQ(answers().last_error_calls, 2);
}

TEST_F(Interposed, AFailedSecondWriteRestoresTheFirstKey) {
  const std::string root = (scratch_dir("restore") / "shape").string();
  ASSERT_TRUE(velto::configSet(root, "candidates.shape_candidate_order", "frequency"));
  ASSERT_TRUE(velto::configSet(root, "candidates.smart_sentence_enabled", "true"));
  // Removes the two setup writes, so that the list below holds just what setShapeQuickMode does.
  answers().config_sets.clear();
  // Fails the second key alone, leaving the first key writable so that its old value can be put
  // back.
  answers().config_set_fails = [](const std::string& key) { return key == "candidates.smart_sentence_enabled"; };

  EXPECT_FALSE(velto::setShapeQuickMode(root, velto::ShapeQuickSingleFirst));
  using Writes = std::vector<std::pair<std::string, std::string>>;
  // Three attempts in order: the new first value, the refused second value, then the old first
  // value again. The second key needs no undo because its write did not happen.
  EXPECT_EQ(answers().config_sets, (Writes{{"candidates.shape_candidate_order", "single_first"},
                                           {"candidates.smart_sentence_enabled", "false"},
                                           {"candidates.shape_candidate_order", "frequency"}}));
  answers().config_set_fails = nullptr;
  // Read back through the real core, so this checks the stored profile and not just the recorded
  // calls.
  EXPECT_EQ(velto::configGet(root, "candidates.shape_candidate_order"), "frequency");
  EXPECT_EQ(velto::configGet(root, "candidates.smart_sentence_enabled"), "true");

  const std::string pinyin = (scratch_dir("restore") / "pinyin").string();
  ASSERT_TRUE(velto::configSet(pinyin, "pinyin.auxiliary.mode", "indirect"));
  answers().config_sets.clear();
  answers().config_set_fails = [](const std::string& key) { return key == "pinyin.auxiliary.enabled"; };
  EXPECT_FALSE(velto::setAuxiliarySelection(pinyin, velto::AuxiliaryDirect));
  // The same pattern with the mode first and the switch second: when "enabled" cannot be written,
  // the mode goes back from "direct" to "indirect".
  EXPECT_EQ(answers().config_sets, (Writes{{"pinyin.auxiliary.mode", "direct"},
                                           {"pinyin.auxiliary.enabled", "true"},
                                           {"pinyin.auxiliary.mode", "indirect"}}));
  answers().config_set_fails = nullptr;
  EXPECT_EQ(velto::configGet(pinyin, "pinyin.auxiliary.mode"), "indirect");
}

TEST_F(Interposed, AnUnreadableFirstKeyWritesNothing) {
  const std::string root = (scratch_dir("unreadable") / "shape").string();
  // The core cannot read a file that is not TOML.
  write_text(std::filesystem::path(root) / "velto.toml", "not toml [");
  // The old value of the first key is what a later undo would restore, so it is read before
  // anything is written. When that read fails, the setter stops there.
  EXPECT_FALSE(velto::setShapeQuickMode(root, velto::ShapeQuickSingleFirst));
  EXPECT_FALSE(velto::setAuxiliarySelection(root, velto::AuxiliaryIndirect));
  EXPECT_TRUE(answers().config_sets.empty());
  // One read for each setter: neither went on to its second key after the first could not be read.
  EXPECT_EQ(answers().config_gets,
            (std::vector<std::string>{"candidates.shape_candidate_order", "pinyin.auxiliary.mode"}));
}

TEST_F(Interposed, OnlyTheExactTrueSwitchesAuxiliaryCodesOn) {
  const std::string root = (scratch_dir("true") / "pinyin").string();
  std::string enabled = "True";
  // Captures enabled by reference, so each assignment below changes the next answer without a new
  // lambda.
  answers().config_get = [&](const std::string& key) -> std::optional<std::string> {
    if (key == "pinyin.auxiliary.enabled") return enabled;
    if (key == "pinyin.auxiliary.mode") return "direct";
    return std::nullopt;
  };
  // The mode says "direct" throughout, yet the switch decides first: "True" differs from "true" in
  // case and counts as off.
  EXPECT_EQ(velto::auxiliarySelection(root), velto::AuxiliaryOff);
  enabled = "true";
  EXPECT_EQ(velto::auxiliarySelection(root), velto::AuxiliaryDirect);
  enabled = "1";
  EXPECT_EQ(velto::auxiliarySelection(root), velto::AuxiliaryOff);
}

TEST_F(Interposed, TableListLinesAsTheCoreWritesThem) {
  const std::string root = scratch_dir("table-lines").string();
  // A table file in the profile's own directory, to be listed beside the managed ones.
  write_text(std::filesystem::path(root) / "shape" / "tables" / "plain.mb", "x");
  std::string seen_root;
  answers().list_tables = [&](const std::string& asked) {
    seen_root = asked;
    // Tab-separated fields: id, file, display name, a "1" for selectable, then optional extras. Of
    // the six lines, the one with three fields and the blank one are dropped, which leaves the
    // four rows a, b, c and d.
    return std::string("a\ta.mb\tA\t1\t\t\n"
                       "three\tfields\tonly\n"
                       "\n"
                       "b\tb.mb\tB\t1 \n"
                       "c\tc.mb\tC\t0\tremote\t2\n"
                       "d\tdownloaded/d/table.mb\t\t1");
  };
  const auto rows = velto::listTables(root);
  EXPECT_EQ(seen_root, root);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_TRUE(rows[0].selectable);
  EXPECT_EQ(rows[1].id, "b");
  EXPECT_FALSE(rows[1].selectable);  // "1 " is not "1"
  EXPECT_FALSE(rows[2].selectable);
  EXPECT_EQ(rows[3].file, "downloaded/d/table.mb");
  // Two tabs in a row hold an empty name in its place; merging them would shift the "1" out of the
  // fourth field.
  EXPECT_EQ(rows[3].displayName, "");
  EXPECT_TRUE(rows[3].selectable);

  const auto list = velto::listSchemes(root, "shape");
  // The file found on disk comes first, then the selectable managed tables a and d. Rows b and c
  // are left out because they are not selectable.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].file, "plain.mb");
  EXPECT_EQ(list[1].managedId, "a");
  EXPECT_EQ(list[2].managedId, "d");
}

TEST_F(Interposed, ALongTableListIsFetchedWhole) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "table-" + std::to_string(i) + "\tmanaged/t" + std::to_string(i) + ".mb\t表\t1\t\t\n";
  // Makes sure that the text cannot fit in 8192 bytes, so a single call with a buffer of that size
  // would not be enough.
  ASSERT_GT(text.size(), 8192u);
  answers().list_tables = [&](const std::string&) { return text; };
  const auto rows = velto::listTables("/nowhere");
  ASSERT_EQ(rows.size(), 400u);
  // The last row is intact, so the list was not cut at a buffer's end.
  EXPECT_EQ(rows[399].id, "table-399");
  // A failing core gives the empty list.
  answers().list_tables = nullptr;
  // With no answer set, the call reaches the real core. The root's bytes FF FE are not valid
  // UTF-8.
  EXPECT_TRUE(velto::listTables(std::string("\xff\xfe")).empty());
}

}  // namespace

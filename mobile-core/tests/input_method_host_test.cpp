// The input-method host inside real sessions opened on scratch profiles:
// typing, the answers it gives, desktop reverse lookup with its hotkey and
// its hints, and what it forwards of the user data.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "runtime/mobile_session.hpp"
#include "runtime_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace ha = vl_mobile::host_action;
using runtime_fixture::options_for;
using runtime_fixture::scratch_dir;
using runtime_fixture::write_text;
using runtime_fixture::write_vlx;
using vl_mobile::HostAction;
using vl_mobile::PreeditSnapshot;
using vl_mobile::runtime::MobileSession;
using vl_mobile::runtime::OpenMode;
using vl_mobile::runtime::RuntimeLayout;
using vl_mobile::runtime::SessionOptions;

// Key kinds as handle_key takes them. Only kChar comes with a code point in these tests; the other
// kinds pass 0.
constexpr std::uint32_t kChar = 0;
constexpr std::uint32_t kSpace = 1;
constexpr std::uint32_t kEscape = 5;
constexpr std::uint32_t kHome = 9;
// Modifiers are bits and are combined with |, so Alt with Shift is 6. The next bit, 8, is refused,
// as RefusedKeysAndAltKeys shows.
constexpr std::uint32_t kCtrl = 1;
constexpr std::uint32_t kShift = 2;
constexpr std::uint32_t kAlt = 4;

// A small standard pinyin index and a shape table "t.vlx".
fs::path make_profile(const std::string& name, std::string_view config) {
  // Both tables hold 你, 好 and 你好, under "ni", "hao" and "nihao" in one and "wq", "vb" and "wqvb"
  // in the other. Reverse lookup depends on that overlap: a word found by its pinyin needs a shape
  // code to show.
  const fs::path root = scratch_dir(name);
  write_vlx(root / "tables" / "morla-full-pinyin.vlx", 3, "测试拼音",
            {{"ni", "你", 90}, {"hao", "好", 80}, {"nihao", "你好", 70}, {"zhong", "中", 60}});
  write_vlx(root / "tables" / "t.vlx", 7, "测试形码", {{"wq", "你", 9}, {"vb", "好", 8}, {"wqvb", "你好", 7}});
  write_text(root / "velto.toml", config);
  return root;
}

// The text ends inside the [pinyin] section. Settings appended without a header therefore belong
// to [pinyin], and anything else must bring its own section header.
constexpr std::string_view kQuiet =
    "[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\nsupplemental_lexicons_enabled = false\n";

// A failed open is recorded with its error text and returned as null, so each test has to check
// the pointer before using it.
std::unique_ptr<MobileSession> open(const fs::path& root, const SessionOptions& options) {
  auto session = MobileSession::open(RuntimeLayout(root), options);
  if (!session) ADD_FAILURE() << session.error().text;
  return session ? std::move(*session) : nullptr;
}

// Gives the state of whichever action kind is held, or null for a kind without one, such as
// NotHandled. The pointer leads into the action itself, so the action must outlive it; with a
// temporary it may be used only within the same statement.
const PreeditSnapshot* state_of(const HostAction& action) {
  return std::visit([](const auto& a) -> const PreeditSnapshot* {
    if constexpr (requires { a.state; }) {
      return &a.state;
    } else {
      return nullptr;
    }
  }, action);
}

// For keys the session must accept. A refusal is recorded as a failure and a default action is
// returned, so the test goes on; tests of refused keys call handle_key directly.
HostAction key(MobileSession& session, std::uint32_t kind, std::uint32_t code_point = 0, std::uint32_t modifiers = 0) {
  auto action = session.handle_key(kind, code_point, modifiers);
  EXPECT_TRUE(action.has_value()) << "key " << kind << "/" << code_point << " refused";
  return action ? std::move(*action) : HostAction{};
}

// The actions are dropped, so a test that needs the last one types its final letter with key().
// The cast keeps a char from being sign-extended into a huge code point.
void type(MobileSession& session, std::string_view letters) {
  for (char c : letters) key(session, kChar, static_cast<unsigned char>(c));
}

std::vector<std::string> texts(const PreeditSnapshot& state) {
  std::vector<std::string> out;
  for (const auto& candidate : state.candidates) out.push_back(candidate.text);
  return out;
}

// A shape session on t.vlx with desktop reverse lookup installed.
std::unique_ptr<MobileSession> shape_with_lookup(const std::string& name, std::string_view extra_config = {}) {
  const fs::path root = make_profile(name, std::string(kQuiet) + std::string(extra_config));
  // The same options serve both the opening and the installation of the lookup, which is a
  // separate step on a session that is already open. If opening fails, null is returned and
  // nothing is installed.
  const SessionOptions options = options_for(OpenMode::Shape, "t.vlx");
  auto session = open(root, options);
  if (session) session->enable_desktop_lookup(RuntimeLayout(root), options);
  return session;
}

TEST(InputMethodHost, PinyinTypingCommitsAndQueuesTheLearning) {
  auto session = open(make_profile("host-pinyin", kQuiet), options_for(OpenMode::Pinyin));
  ASSERT_NE(session, nullptr);
  type(*session, "niha");
  const HostAction last = key(*session, kChar, 'o');
  ASSERT_TRUE(std::holds_alternative<ha::Update>(last));
  // Refers into `last`, which stays unchanged when the next key is handled, so these checks
  // describe the moment after the "o".
  const PreeditSnapshot& state = *state_of(last);
  EXPECT_EQ(state.preedit, "nihao");
  ASSERT_FALSE(state.candidates.empty());
  EXPECT_EQ(state.candidates.front().text, "你好");
  EXPECT_EQ(state.page_number, 1u);

  const HostAction commit = key(*session, kSpace);
  ASSERT_TRUE(std::holds_alternative<ha::CommitWithKind>(commit));
  EXPECT_EQ(std::get<ha::CommitWithKind>(commit).text, "你好");
  EXPECT_EQ(state_of(commit)->preedit, "");
  // Choosing a word only queues what was learned; nothing is counted as written until the flush
  // below.
  EXPECT_FALSE(session->host().main_session().pending_operations().empty());
  // The host's queue is the session's: a flush empties it into the store.
  auto flushed = session->flush_user_data();
  ASSERT_TRUE(flushed.has_value()) << flushed.error().text;
  EXPECT_GT(*flushed, 0u);
  EXPECT_TRUE(session->host().main_session().pending_operations().empty());
}

TEST(InputMethodHost, RefusedKeysAndAltKeys) {
  auto session = open(make_profile("host-refused", kQuiet), options_for(OpenMode::Pinyin));
  ASSERT_NE(session, nullptr);
  type(*session, "n");
  struct Case {
    std::uint32_t kind, code_point, modifiers;
  };
  // In order: an unknown modifier bit, an unknown key kind, a surrogate code point, and the first
  // number past the Unicode range. Both key down and key up refuse them, and the composition stays
  // at "n".
  for (const Case& c : {Case{kChar, 'i', 8}, Case{18, 0, 0}, Case{kChar, 0xD800, 0}, Case{kChar, 0x110000, 0}}) {
    EXPECT_FALSE(session->handle_key(c.kind, c.code_point, c.modifiers).has_value()) << c.kind << "/" << c.code_point;
    EXPECT_FALSE(session->handle_key_up(c.kind, c.code_point, c.modifiers).has_value());
  }
  // Alt never types; without a lookup router every Alt key is passed on.
  EXPECT_TRUE(std::holds_alternative<ha::NotHandled>(key(*session, kChar, 'i', kAlt)));
  EXPECT_TRUE(std::holds_alternative<ha::NotHandled>(*session->handle_key_up(kChar, 'i', kAlt)));
  EXPECT_EQ(session->snapshot().preedit, "n") << "a refused or Alt key changed the state";
}

TEST(InputMethodHost, SwitchesReadAndSetThroughTheState) {
  auto session = open(make_profile("host-switches", kQuiet), options_for(OpenMode::Pinyin));
  ASSERT_NE(session, nullptr);
  for (std::uint32_t id = 0; id <= 4; ++id) {
    // Each switch is flipped from whatever value it starts with and then put back, so that no
    // switch is left on, English mode for instance, while the next one is tested.
    const bool before = *session->state_value(id);
    auto flipped = session->set_state(id, !before);
    ASSERT_TRUE(flipped.has_value()) << id;
    EXPECT_EQ(*session->state_value(id), !before) << id;
    ASSERT_NE(state_of(*flipped), nullptr) << id;
    ASSERT_TRUE(session->set_state(id, before).has_value());
    EXPECT_EQ(*session->state_value(id), before) << id;
  }
  // Switch 0 is English mode and switch 2 full width. The action is a temporary that lives until
  // the end of the statement, so its state can still be read here.
  EXPECT_TRUE(state_of(*session->set_state(0, true))->english_mode);
  EXPECT_TRUE(state_of(*session->set_state(2, true))->full_width);
  // Calculator mode without an expression: off and on answer updates.
  EXPECT_EQ(session->state_value(5), false);
  EXPECT_TRUE(std::holds_alternative<ha::Update>(*session->set_state(5, false)));
  EXPECT_TRUE(std::holds_alternative<ha::Update>(*session->set_state(5, true)));
  EXPECT_EQ(session->state_value(5), true);
  EXPECT_TRUE(std::holds_alternative<ha::Update>(*session->set_state(5, false)));
  EXPECT_EQ(session->state_value(5), false);
  // 5 is the last switch: reading or setting 6 gives no value, and not a false that could be taken
  // for a switch that is off.
  EXPECT_FALSE(session->state_value(6).has_value());
  EXPECT_FALSE(session->set_state(6, true).has_value());
}

TEST(InputMethodHost, AssociationListLetsAnUnhandledKeyRedraw) {
  auto session = open(make_profile("host-associations",
                                   std::string(kQuiet) + "[candidates]\npinyin_phrase_association_enabled = true\n"),
                      options_for(OpenMode::Pinyin));
  ASSERT_NE(session, nullptr);
  // Nothing shown: Home is passed on without a state.
  EXPECT_TRUE(std::holds_alternative<ha::NotHandled>(key(*session, kHome)));
  type(*session, "ni");
  const HostAction commit = key(*session, kSpace);
  ASSERT_TRUE(std::holds_alternative<ha::CommitWithKind>(commit));
  ASSERT_EQ(state_of(commit)->mode, 7) << "no association list after committing 你";
  // 你好 is the only longer word in the table that begins with 你, so 好 is all there is to suggest.
  EXPECT_EQ(texts(*state_of(commit)), std::vector<std::string>{"好"});
  const HostAction home = key(*session, kHome);
  // The key is passed on, yet it closed the association list. The answer therefore has to carry a
  // state, or the caller would go on showing candidates that are gone.
  ASSERT_TRUE(std::holds_alternative<ha::NotHandledWithState>(home));
  EXPECT_EQ(state_of(home)->mode, 0);
  EXPECT_TRUE(state_of(home)->candidates.empty());
}

TEST(InputMethodHost, ReverseLookupShowsCodesAndLearnsNothing) {
  auto session = shape_with_lookup("host-lookup");
  ASSERT_NE(session, nullptr);
  auto& host = session->host();
  ASSERT_TRUE(host.reverse_lookup_installed());
  // Before the lookup is entered, code queries are answered from the shape table; the same
  // question is asked again while it is active and after leaving it.
  EXPECT_EQ(session->reverse_lookup_code("你"), "wq");

  // Alt+Shift+Z is another hotkey than the default Alt+Z.
  EXPECT_TRUE(std::holds_alternative<ha::NotHandled>(key(*session, kChar, 'Z', kAlt | kShift)));
  // The capital letter matches the hotkey without the Shift bit, so the letter's case is ignored
  // and only the modifier bits decide.
  const HostAction enter = key(*session, kChar, 'Z', kAlt);
  ASSERT_TRUE(std::holds_alternative<ha::Update>(enter));
  EXPECT_TRUE(state_of(enter)->reverse_lookup_active);
  EXPECT_TRUE(host.reverse_lookup_active());

  // Typed as pinyin; each candidate shows its code in the shape table.
  type(*session, "n");
  const HostAction typed = key(*session, kChar, 'i');
  const PreeditSnapshot& state = *state_of(typed);
  ASSERT_FALSE(state.candidates.empty());
  EXPECT_EQ(state.candidates.front().text, "你");
  ASSERT_FALSE(state.hints.empty());
  EXPECT_EQ(state.hints.front().first, "你");
  EXPECT_EQ(state.hints.front().second, "wq");
  // Code queries are answered by the lookup session's pinyin engine now.
  EXPECT_EQ(session->reverse_lookup_code("你"), "ni");
  // While the lookup is active there is no shape evidence, and deleting or moving a candidate is
  // not handled, so neither can alter a table from here.
  EXPECT_FALSE(session->shape_input_evidence().has_value());
  EXPECT_TRUE(std::holds_alternative<ha::NotHandled>(session->delete_candidate(1)));
  EXPECT_TRUE(std::holds_alternative<ha::NotHandled>(session->reorder_candidate(1, 2)));

  const HostAction commit = session->select_candidate(1);
  ASSERT_TRUE(std::holds_alternative<ha::CommitWithKind>(commit));
  EXPECT_EQ(std::get<ha::CommitWithKind>(commit).text, "你");
  // Escape with nothing left in the composition ends the lookup, and code queries go back to the
  // shape table.
  const HostAction leave = key(*session, kEscape);
  ASSERT_TRUE(std::holds_alternative<ha::Update>(leave));
  EXPECT_FALSE(state_of(leave)->reverse_lookup_active);
  EXPECT_EQ(session->reverse_lookup_code("你"), "wq");

  // Nothing typed in reverse lookup was queued for either table.
  EXPECT_TRUE(host.main_session().pending_operations().empty());
  // Entered again so that the lookup's own session can be reached through the router. Its queue
  // must be empty as well as the main session's, and the flush then has nothing to write.
  key(*session, kChar, 'z', kAlt);
  ASSERT_TRUE(host.reverse_lookup_active());
  EXPECT_TRUE(host.router().composition().session().pending_operations().empty());
  EXPECT_TRUE(host.main_session().pending_operations().empty());
  EXPECT_EQ(*session->flush_user_data(), 0u);
}

TEST(InputMethodHost, HotkeyWaitsWhileTypingOrInEnglish) {
  auto session = shape_with_lookup("host-hotkey-wait");
  ASSERT_NE(session, nullptr);
  // With "w" in the composition the hotkey is passed on and the input stays as it was. Entering
  // the lookup would otherwise have to abandon what the user is typing.
  type(*session, "w");
  EXPECT_TRUE(std::holds_alternative<ha::NotHandled>(key(*session, kChar, 'z', kAlt)));
  EXPECT_FALSE(session->host().reverse_lookup_active());
  EXPECT_EQ(session->snapshot().preedit, "w");
  key(*session, kEscape);
  // The composition is empty by now, so English mode alone is what keeps the hotkey from working.
  ASSERT_TRUE(session->set_state(0, true).has_value());
  EXPECT_TRUE(std::holds_alternative<ha::NotHandled>(key(*session, kChar, 'z', kAlt)));
  ASSERT_TRUE(session->set_state(0, false).has_value());
  EXPECT_TRUE(std::holds_alternative<ha::Update>(key(*session, kChar, 'z', kAlt)));
  // The hotkey again leaves, as Escape does.
  EXPECT_FALSE(state_of(key(*session, kChar, 'z', kAlt))->reverse_lookup_active);
}

TEST(InputMethodHost, CtrlHotkeyGoesToTheRouterWhenItDoesNotSwitch) {
  auto session = shape_with_lookup("host-ctrl-hotkey", "[shortcuts]\nreverse_lookup_key = \"Ctrl+Q\"\n");
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->host().reverse_lookup_installed());
  type(*session, "w");
  // A composition is open, so the hotkey must not switch here. After Escape has cleared it, the
  // same key does.
  key(*session, kChar, 'q', kCtrl);
  EXPECT_FALSE(session->host().reverse_lookup_active());
  key(*session, kEscape);
  EXPECT_TRUE(state_of(key(*session, kChar, 'q', kCtrl))->reverse_lookup_active);
}

TEST(InputMethodHost, SwitchesAndAbandoningLeaveReverseLookup) {
  auto session = shape_with_lookup("host-leave");
  ASSERT_NE(session, nullptr);
  auto& host = session->host();
  // Read first so that the call below sets the value the switch already has, which leaves exiting
  // the lookup as the only visible effect.
  const bool full_width = *session->state_value(2);

  key(*session, kChar, 'z', kAlt);
  ASSERT_TRUE(host.reverse_lookup_active());
  const auto same = session->set_state(2, full_width);  // the value it has: nothing but leaving
  ASSERT_TRUE(same && std::holds_alternative<ha::Update>(*same));
  EXPECT_FALSE(state_of(*same)->reverse_lookup_active);
  EXPECT_EQ(state_of(*same)->full_width, full_width);

  key(*session, kChar, 'z', kAlt);
  type(*session, "ni");
  // True means that there was something to abandon, here "ni" typed in the active lookup. The
  // second call finds neither input nor lookup and answers false.
  EXPECT_TRUE(session->abandon_context());
  EXPECT_FALSE(host.reverse_lookup_active());
  EXPECT_EQ(session->snapshot().preedit, "");
  EXPECT_FALSE(session->abandon_context());

  // The smzm-keys switch does not leave reverse lookup.
  key(*session, kChar, 'z', kAlt);
  ASSERT_TRUE(session->set_state(4, false).has_value());
  EXPECT_TRUE(host.reverse_lookup_active());
}

TEST(InputMethodHost, DesktopLookupInstallation) {
  // "disable" and an empty key both leave the lookup uninstalled, and silently: a user's choice is
  // not reported as a failure.
  for (std::string_view hotkey : {"disable", ""}) {
    testing::internal::CaptureStderr();
    auto session = shape_with_lookup("host-no-hotkey",
                                     "[shortcuts]\nreverse_lookup_key = \"" + std::string(hotkey) + "\"\n");
    // Fetching the text also ends the capture. GoogleTest allows one stderr capture at a time, so
    // this must happen before the next round starts another.
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->host().reverse_lookup_installed()) << hotkey;
    EXPECT_EQ(printed, "") << hotkey;
  }

  // A pinyin layout that cannot open: one line, and the session types on.
  const fs::path root = make_profile("host-lookup-fails", kQuiet);
  SessionOptions options = options_for(OpenMode::Shape, "t.vlx");
  auto session = open(root, options);
  ASSERT_NE(session, nullptr);
  // Only the pinyin side is pointed at an empty directory, and only after the shape session has
  // opened, so the failure is confined to installing the lookup.
  options.pinyin_layout = RuntimeLayout(scratch_dir("host-empty-pinyin"));
  testing::internal::CaptureStderr();
  session->enable_desktop_lookup(RuntimeLayout(root), options);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(printed.starts_with("[velto] 反查未启用，正常输入保留：")) << printed;
  EXPECT_TRUE(printed.ends_with("\n"));
  EXPECT_FALSE(session->host().reverse_lookup_installed());
  // The shape table still answers, so a failed installation has not disturbed the session it was
  // meant for.
  type(*session, "wq");
  EXPECT_EQ(texts(session->snapshot()).front(), "你");
}

TEST(InputMethodHost, ShapeInputEvidenceOfTheLastWord) {
  auto session = open(make_profile("host-evidence", kQuiet), options_for(OpenMode::Shape, "t.vlx"));
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->shape_input_evidence().has_value());
  // Evidence appears only after a commit. It holds the word, the code typed for it and one code
  // per character, which for the single character 你 is the same "wq".
  type(*session, "wq");
  ASSERT_TRUE(std::holds_alternative<ha::CommitWithKind>(key(*session, kSpace)));
  auto evidence = session->shape_input_evidence();
  ASSERT_TRUE(evidence.has_value());
  EXPECT_EQ(evidence->word, "你");
  EXPECT_EQ(evidence->code, "wq");
  EXPECT_EQ(evidence->character_codes, std::vector<std::string>{"wq"});

  auto pinyin = open(make_profile("host-evidence-pinyin", kQuiet), options_for(OpenMode::Pinyin));
  ASSERT_NE(pinyin, nullptr);
  type(*pinyin, "ni");
  key(*pinyin, kSpace);
  // A word committed in a pinyin session leaves no evidence, as no shape code was typed for it.
  EXPECT_FALSE(pinyin->shape_input_evidence().has_value());
}

TEST(InputMethodHost, RecordsCarryTheFormattedPreeditUntilACaretOrLookup) {
  auto session = open(make_profile("host-format", std::string(kQuiet) +
                                                      "syllable_separator_enabled = true\nsyllable_separator = \"'\"\n"),
                      options_for(OpenMode::Pinyin));
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->formatter().has_value());
  type(*session, "niha");
  const HostAction typed = key(*session, kChar, 'o');
  // The state keeps the raw code; the separator is put in when the action is encoded. Code that
  // works with the state can go on counting in typed letters.
  ASSERT_EQ(state_of(typed)->preedit, "nihao");
  const std::string record = session->encode_action(typed);
  EXPECT_NE(record.find("ni'hao"), std::string::npos);
  // "ni'hao" does not contain "nihao", so this shows that the raw code is nowhere in the record
  // and not merely that the formatted one was added.
  EXPECT_EQ(record.find("nihao"), std::string::npos);

  // The same state with a caret shows the raw code.
  HostAction with_caret = typed;
  // 5 is the end of the five raw letters. In "ni'hao" the same place would fall before the "o", so
  // a record with a caret has to show the raw code for the two to agree.
  std::get<ha::Update>(with_caret).state.sentence_caret = 5;
  const std::string raw = session->encode_action(with_caret);
  EXPECT_NE(raw.find("nihao"), std::string::npos);
  EXPECT_EQ(raw.find("ni'hao"), std::string::npos);

  // A redraw is an update of the current state.
  const std::string redraw = session->encode_snapshot();
  EXPECT_EQ(redraw[8], 1);
  // Where char is signed this byte reads as -1, so it is cast before it is compared with 255.
  EXPECT_EQ(static_cast<unsigned char>(redraw[11]), 255);
  EXPECT_NE(redraw.find("ni'hao"), std::string::npos);
}

}  // namespace

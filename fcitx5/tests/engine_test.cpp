// The add-on in a real in-process Fcitx5: loading and its input method,
// construction, showing state records on a real input context, candidate
// clicks, deactivation and reset.
#include <fcitx-utils/capabilityflags.h>
#include <fcitx/inputmethodentry.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_calls.hpp"
#include "data_roots.hpp"
#include "fcitx_harness.hpp"
#include "velto_engine.hpp"

namespace {

namespace fs = std::filesystem;
using fcitx_harness::DataRoots;
using fcitx_harness::Harness;
using fcitx_harness::optionsFor;

constexpr std::uint32_t kPinyinFlags = VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_PINYIN;

// A state record with a preedit and the given caret fields.
velto::Snapshot composing(const std::string& preedit, std::int32_t sentenceCaret = -1, std::int32_t codeCaret = -1) {
  velto::Snapshot s;
  s.action = 1;
  // Bit 0x01 says that a state is present; the reverse lookup test below clears it and loses the
  // auxiliary line and the hints.
  s.flags = 0x01;
  s.preedit = preedit;
  // A caret of -1 means that none is given; with both at -1 the cursor goes to the end of the
  // preedit.
  s.sentenceCaret = sentenceCaret;
  s.codeCaret = codeCaret;
  return s;
}

std::vector<std::string> shownCandidates(fcitx::InputContext* ic) {
  std::vector<std::string> out;
  const auto list = ic->inputPanel().candidateList();
  if (!list) return out;
  for (int i = 0; i < list->size(); ++i) out.push_back(list->candidate(i).text().toString());
  return out;
}

// The conf directory is shared by the tests, so a velto.conf left by one would be loaded by the
// next. The error_code form keeps a directory that does not exist from throwing.
void removeAddonConf() {
  std::error_code ec;
  fs::remove_all(fcitx_harness::fcitxConfigHome() / "conf", ec);
}

#ifdef VELTO_DEFAULT_PINYIN_VLX

using fcitx_harness::defaultDataRoots;

// An open pinyin session of the user root's pinyin profile, made on the
// test's side and handed to the engine.
velto::Session openPinyin(Harness& h) {
  velto::Session s;
  const std::string root = h.run([&] { return h.engine()->profileRoot(true); });
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded
  // and the session is returned all the same; the callers' ASSERT on typing then stops the test.
  EXPECT_TRUE(s.open(root, "", kPinyinFlags, "")) << velto::Session::lastError();
  return s;
}

// Each char is sent as one key, so letters must be ASCII. out ends as the state after the last
// key; a failed key stops the typing, and empty letters return true with out untouched.
bool typeIntoCore(velto::Session& s, const std::string& letters, velto::Snapshot& out) {
  for (char c : letters) {
    const bool ok = s.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return velto_mobile_key_down(s.handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c), 0, data,
                                       capacity, length);
        },
        out);
    if (!ok) return false;
  }
  return true;
}

TEST(VeltoEngine, FcitxLoadsTheAddonAndItsInputMethod) {
  removeAddonConf();
  const DataRoots roots = defaultDataRoots("load");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  // The engine and the input context are reached through h.run because Fcitx5's objects are not
  // meant to be used from other threads.
  h.run([&] {
    fcitx::InputContext* ic = h.inputContext();
    EXPECT_EQ(h.instance().inputMethod(ic), "velto");
    const fcitx::InputMethodEntry* entry = h.instance().inputMethodManager().entry("velto");
    // A failed ASSERT leaves the lambda, not the test: it guards the uses of entry below, while
    // the checks after h.run still run.
    ASSERT_NE(entry, nullptr);
    const std::vector<fcitx::InputMethodEntry> listed = h.engine()->listInputMethods();
    ASSERT_EQ(listed.size(), 1u);
    const fcitx::InputMethodEntry& own = listed[0];
    EXPECT_EQ(own.uniqueName(), "velto");
    EXPECT_EQ(own.name(), "VELTO");
    EXPECT_EQ(own.nativeName(), "Mivora输入法");
    EXPECT_EQ(own.languageCode(), "zh_CN");
    EXPECT_EQ(own.addon(), "velto");
    EXPECT_EQ(own.icon(), "velto");
    EXPECT_EQ(own.label().size(), 3u);  // one character
    EXPECT_TRUE(own.isConfigurable());
    // The descriptor Fcitx5 read agrees with the engine's own entry.
    EXPECT_EQ(entry->uniqueName(), own.uniqueName());
    EXPECT_EQ(entry->name(), own.name());
    EXPECT_EQ(entry->languageCode(), own.languageCode());
    EXPECT_EQ(entry->addon(), own.addon());
    EXPECT_EQ(entry->icon(), own.icon());
    EXPECT_EQ(entry->label(), own.label());
    EXPECT_EQ(entry->isConfigurable(), own.isConfigurable());
  });

  // Construction prepared the user root from the system root and said so.
  EXPECT_TRUE(fs::is_symlink(roots.user / "pinyin" / "tables" / "morla-full-pinyin.vlx"));
  EXPECT_TRUE(fs::is_regular_file(roots.user / "pinyin" / "velto.toml"));
  const std::string expected =
      "velto: 已在 " + roots.user.string() + " 建好数据根（链接到 " + roots.system.string() + "）";
  // Found by a fragment and then compared by its tail, since the logger may put its own prefix in
  // front. Exactly one line means the preparation was reported once.
  const auto lines = h.logLinesWith("建好数据根");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(expected)) << lines[0];
  // The declared defaults, with no conf/velto.conf.
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_EQ(*e->config.inputMode, velto::InputMode::Pinyin);
    EXPECT_TRUE(e->pinyinProfile);
    EXPECT_FALSE(e->mixedMode);
    EXPECT_EQ(e->currentScheme, "morla-full-pinyin.vlx");
  });
}

TEST(VeltoEngine, AMissingSystemRootOnlySuppressesTheLine) {
  removeAddonConf();
  DataRoots roots = defaultDataRoots("no-system");
  // A path that does not exist. The add-on must still load, which ready() checks, with neither
  // links nor the log line.
  roots.system = roots.system / "missing";
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  EXPECT_TRUE(h.logLinesWith("建好数据根").empty());
  // Nothing was linked from the missing system root.
  EXPECT_FALSE(fs::exists(roots.user / "pinyin" / "tables"));
}

TEST(VeltoEngine, TheStoredConfigurationIsReadAndABrokenOneIgnored) {
  removeAddonConf();
  fcitx_harness::writeFile(fcitx_harness::fcitxConfigHome() / "conf" / "velto.conf",
                           "InputMode=ShapePinyin\nShapeScheme=mine.mb\nCandidateLayout=Vertical\nSkin=\n");
  {
    // The block ends this Harness before the broken file is written and a second one starts, since
    // the configuration is read while the add-on loads.
    Harness h(optionsFor(defaultDataRoots("stored-conf")));
    ASSERT_TRUE(h.ready());
    h.run([&] {
      velto::VeltoEngine* e = h.engine();
      // No velto.toml holds a mode: the stored one stays. The layout and the
      // scheme follow the profiles' velto.toml, where no shape table is
      // installed.
      EXPECT_EQ(*e->config.inputMode, velto::InputMode::ShapePinyin);
      EXPECT_EQ(*e->config.skin, "");
      EXPECT_EQ(*e->config.candidateLayout, velto::CandidateLayout::Horizontal);
      EXPECT_FALSE(e->pinyinProfile);
      EXPECT_TRUE(e->mixedMode);
      // The scheme pull found no installed shape table.
      EXPECT_EQ(*e->config.shapeScheme, "");
      EXPECT_EQ(e->currentScheme, "");
    });
  }
  removeAddonConf();
  // The bytes include a NUL, so the length is passed explicitly: a string_view made from the
  // pointer alone would stop after "[[[". sizeof also counts the terminating NUL, hence the - 1
  // below. The \x01 escape ends at the g, which is not a hexadecimal digit.
  static constexpr char kBroken[] = "\xff\xfe[[[\0\x01garbage=\n=\n[Hotkeys\nSettingsKey";
  fcitx_harness::writeFile(fcitx_harness::fcitxConfigHome() / "conf" / "velto.conf",
                           std::string_view(kBroken, sizeof kBroken - 1));
  Harness h(optionsFor(defaultDataRoots("broken-conf")));
  ASSERT_TRUE(h.ready());
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_EQ(*e->config.inputMode, velto::InputMode::Pinyin);
    EXPECT_EQ(*e->config.skin, "velto");
    EXPECT_EQ(*e->config.pinyinScheme, "morla-full-pinyin.vlx");
    EXPECT_EQ(*e->config.hotkeys->settingsKey, "Ctrl+/");
    EXPECT_TRUE(e->pinyinProfile);
  });
  removeAddonConf();
}

TEST(VeltoEngine, ApplyShowsCommitsPreeditAndCarets) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("apply")));
  ASSERT_TRUE(h.ready());
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    fcitx::InputContext* ic = h.inputContext();
    fcitx::InputPanel& panel = ic->inputPanel();

    // Something shown, then a commit without preedit clears it all.
    velto::Snapshot shown = composing("ni");
    shown.candidates = {"你", "呢"};
    shown.kinds = {0, 0};
    e->apply(ic, shown);
    EXPECT_EQ(shownCandidates(ic), (std::vector<std::string>{"你", "呢"}));
    velto::Snapshot commit;
    commit.action = 2;
    commit.flags = 0x01;
    commit.text = "你";
    e->apply(ic, commit);
    EXPECT_TRUE(panel.empty());
    EXPECT_TRUE(panel.clientPreedit().toString().empty());

    struct Case {
      const char* name;
      std::string setting;
      bool pinyinProfile;
      std::uint8_t mode;
      std::int32_t sentenceCaret;
      bool capability;
      bool inApplication;
      bool inWindow;
    };
    // candidate_window puts the preedit in the panel and input_area puts it in the application.
    // Two rows depart from the setting: a given sentence caret, even 0, shows the preedit in both
    // places, and under input_area an application without the Preedit capability gets the panel as
    // well.
    const std::vector<Case> cases = {
        {"candidate_window, no sentence", "candidate_window", true, 0, -1, true, false, true},
        {"candidate_window, sentence caret 0", "candidate_window", true, 0, 0, true, true, true},
        {"input_area", "input_area", true, 0, -1, true, true, false},
        {"input_area, no preedit capability", "input_area", true, 0, -1, false, true, true},
        {"both", "both", true, 0, -1, true, true, true},
        {"shape profile, mode 2 follows pinyin", "candidate_window", false, 2, -1, true, false, true},
        {"shape profile, mode 0 follows shape", "candidate_window", false, 0, -1, true, true, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      e->pinyinProfile = c.pinyinProfile;
      e->session.pinyinCodeDisplay = c.setting;
      // The other profile's setting is made to differ, so a row shows which of the two was used.
      // In the last row the shape setting is input_area and the preedit appears in the
      // application; the pinyin setting would have put it in the panel.
      e->session.shapeCodeDisplay = c.setting == "candidate_window" ? "input_area" : "candidate_window";
      ic->setCapabilityFlags(c.capability ? fcitx::CapabilityFlags(fcitx::CapabilityFlag::Preedit)
                                          : fcitx::CapabilityFlags());
      velto::Snapshot s = composing("nihao", c.sentenceCaret);
      s.mode = c.mode;
      e->apply(ic, s);
      EXPECT_EQ(panel.clientPreedit().toString(), c.inApplication ? "nihao" : "");
      EXPECT_EQ(panel.preedit().toString(), c.inWindow ? "nihao" : "");
    }
    // The last row left the shape profile active. The caret cases need the preedit in both places,
    // so that both cursors can be read.
    e->pinyinProfile = true;
    e->session.pinyinCodeDisplay = "both";
    ic->setCapabilityFlags(fcitx::CapabilityFlag::Preedit);

    // Carets in UTF-16 units become byte offsets; "a中𠀀b" is 9 bytes.
    const std::string text = "a中𠀀b";
    struct CaretCase {
      std::int32_t sentence;
      std::int32_t code;
      int cursor;
    };
    // In UTF-16 units a and 中 take one each, 𠀀 two and b one; in bytes 1, 3, 4 and 1. So caret 2
    // is byte 4, caret 3 falls inside 𠀀 and moves past it to byte 8, and 9 is cut to the end. When
    // both carets are given the code caret wins: sentence 7 with code 2 gives 4.
    const std::vector<CaretCase> carets = {
        {-1, 2, 4}, {-1, 3, 8}, {-1, 4, 8}, {-1, 5, 9}, {-1, 9, 9}, {-1, 0, 0},
        {1, -1, 1}, {7, 2, 4},  {-1, -1, 9},
    };
    for (const CaretCase& c : carets) {
      SCOPED_TRACE(testing::Message() << "sentence " << c.sentence << " code " << c.code);
      e->apply(ic, composing(text, c.sentence, c.code));
      EXPECT_EQ(panel.preedit().cursor(), c.cursor);
      EXPECT_EQ(panel.clientPreedit().cursor(), c.cursor);
    }
    // The preedit is underlined.
    e->apply(ic, composing("ni"));
    EXPECT_EQ(panel.preedit().formatAt(0), fcitx::TextFormatFlags(fcitx::TextFormatFlag::Underline));
  });
  // Of all the states applied above, the one with action 2 commits; those with action 1 only
  // change the panel.
  EXPECT_EQ(h.commits(), (std::vector<std::string>{"你"}));
}

TEST(VeltoEngine, ApplyShowsReverseLookupAndAssociation) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("aux")));
  ASSERT_TRUE(h.ready());
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    fcitx::InputContext* ic = h.inputContext();
    velto::Snapshot s = composing("wq");
    s.candidates = {"你", "好", "们"};
    s.kinds = {0, 0, 0};
    // A hint belongs to the candidate whose text stands before its space, whatever its place in
    // the list. "们x men" therefore does not match 们, the first of the two hints for 你 is used, and
    // "好" has no text to add.
    s.hints = {"们x men", "你 wqiy", "你 second", "好"};

    s.flags = 0x81;
    e->apply(ic, s);
    EXPECT_EQ(shownCandidates(ic), (std::vector<std::string>{"你 wqiy", "好", "们"}));
    EXPECT_EQ(ic->inputPanel().auxUp().toString(), "反查（Esc 退出）");
    // Reverse lookup shows the preedit in both places whatever the setting.
    e->session.pinyinCodeDisplay = "input_area";
    e->apply(ic, s);
    EXPECT_EQ(ic->inputPanel().preedit().toString(), "wq");
    EXPECT_EQ(ic->inputPanel().clientPreedit().toString(), "wq");
    e->session.pinyinCodeDisplay = "both";

    // Mode 7 is the association list. While the 0x80 bit is set reverse lookup takes precedence;
    // clearing it below brings the association line and drops the hints, although s still holds
    // them.
    s.mode = 7;
    e->apply(ic, s);
    EXPECT_EQ(ic->inputPanel().auxUp().toString(), "反查（Esc 退出）");
    s.flags = 0x01;
    e->apply(ic, s);
    EXPECT_EQ(ic->inputPanel().auxUp().toString(), "词组联想");
    EXPECT_EQ(shownCandidates(ic), (std::vector<std::string>{"你", "好", "们"}));
    // Without a state present there is no auxiliary line and no hint.
    s.flags = 0x80;
    e->apply(ic, s);
    EXPECT_EQ(ic->inputPanel().auxUp().toString(), "");
    EXPECT_EQ(shownCandidates(ic), (std::vector<std::string>{"你", "好", "们"}));

    // The layout follows the option; the page is one Fcitx5 page.
    e->config.candidateLayout.setValue(velto::CandidateLayout::Vertical);
    // The layout is read when a state is applied, so the changed option shows with the next apply
    // even though s is the same.
    e->apply(ic, s);
    const auto list = ic->inputPanel().candidateList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->layoutHint(), fcitx::CandidateLayoutHint::Vertical);
    EXPECT_EQ(list->size(), 3);
    EXPECT_EQ(list->label(0).toString(), "1. ");
    EXPECT_EQ(list->cursorIndex(), 0);
  });
}

TEST(VeltoEngine, ClickingACandidateSelectsItThroughTheCore) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("click")));
  ASSERT_TRUE(h.ready());
  velto::Session session = openPinyin(h);
  velto::Snapshot typed;
  ASSERT_TRUE(typeIntoCore(session, "nihao", typed));
  ASSERT_FALSE(typed.candidates.empty());
  ASSERT_EQ(typed.candidates[0], "你好");
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    // The session moves in before the state is applied: the click is answered by the engine's
    // session, which has to be the one in which "nihao" was typed.
    e->session = std::move(session);
    fcitx::InputContext* ic = h.inputContext();
    e->apply(ic, typed);
    // Cleared after apply, so that the first recorded call comes from the click. Calls after it
    // are not checked.
    core_calls::clear();
    ic->inputPanel().candidateList()->candidate(0).select(ic);
    const auto calls = core_calls::recorded();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "select_candidate");
    EXPECT_TRUE(ic->inputPanel().empty());
  });
  EXPECT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
}

TEST(VeltoEngine, DeactivateAbandonsThenFlushesAndResetOnlyAbandons) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("deactivate")));
  ASSERT_TRUE(h.ready());
  // The open that activation started runs on a worker and calls the core
  // from there: let it finish, then drop its session.
  ASSERT_TRUE(h.waitFor([&] { return h.engine()->sessionReady() && !h.engine()->openFuture.valid(); }));
  h.run([&] { h.engine()->session = velto::Session(); });
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    fcitx::InputContext* ic = h.inputContext();
    const fcitx::InputMethodEntry& entry = *h.instance().inputMethodManager().entry("velto");
    // deactivate and reset are called directly with an event made here, so Fcitx5 does not switch
    // the input method and the recorded calls are those of the two methods.
    fcitx::InputContextEvent event(ic, fcitx::EventType::InputContextSwitchInputMethod);
    // No session: nothing reaches the core, the panel is reset all the same.
    e->apply(ic, composing("ni"));
    core_calls::clear();
    e->deactivate(entry, event);
    EXPECT_TRUE(core_calls::recorded().empty());
    EXPECT_TRUE(ic->inputPanel().empty());
    e->reset(entry, event);
    EXPECT_TRUE(core_calls::recorded().empty());
  });

  velto::Session session = openPinyin(h);
  velto::Snapshot typed;
  ASSERT_TRUE(typeIntoCore(session, "ni", typed));
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    fcitx::InputContext* ic = h.inputContext();
    const fcitx::InputMethodEntry& entry = *h.instance().inputMethodManager().entry("velto");
    fcitx::InputContextEvent event(ic, fcitx::EventType::InputContextSwitchInputMethod);
    e->session = std::move(session);
    e->apply(ic, typed);
    core_calls::clear();
    e->reset(entry, event);
    EXPECT_EQ(core_calls::recorded(), (std::vector<std::string>{"abandon_context"}));
    EXPECT_TRUE(ic->inputPanel().empty());
    velto::Snapshot after;
    // Asks the core itself, because an empty panel alone would not show that the composition was
    // dropped there.
    ASSERT_TRUE(e->session.snapshot(after));
    EXPECT_EQ(after.preedit, "");

    core_calls::clear();
    e->deactivate(entry, event);
    // The composition is already gone after the reset, yet deactivate abandons again before it
    // flushes; the comparison also fixes that order.
    EXPECT_EQ(core_calls::recorded(), (std::vector<std::string>{"abandon_context", "flush_user_data"}));
  });
}

#endif

}  // namespace

// The status-area actions and menus in a real in-process Fcitx5, found in
// its user-interface manager and activated with a context as a panel does:
// registration and the status area, the switches, input mode, schemes,
// character scope, auxiliary code and the tools.
#include <fcitx/statusarea.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core_calls.hpp"
#include "engine_checks.hpp"
#include "velto/desktop/config_access.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace fcitx_harness;

#ifdef VELTO_DEFAULT_PINYIN_VLX

// The default data with the Wubi 86 test table as the one shape scheme.
DataRoots wubiRoots(const std::string& name) {
  DataRoots roots = defaultDataRoots(name);
  fs::create_symlink(VELTO_FCITX5_WUBI_MB, roots.system / "shape" / "tables" / "wubi86.mb");
  return roots;
}

std::string addonConf() {
  std::ifstream in(fcitxConfigHome() / "conf" / "velto.conf");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<bool> checks(Harness& h, const std::vector<std::string>& names) {
  std::vector<bool> out;
  for (const std::string& name : names) out.push_back(view(h, name).checked);
  return out;
}

TEST(StatusActions, EveryActionIsRegisteredAndTheStatusAreaHoldsTheNine) {
  removeAddonConf();
  core_calls::holdOpens(true);  // nothing is open while the first checks run
  Harness h(optionsFor(defaultDataRoots("registered")));
  ASSERT_TRUE(h.ready());
  const std::vector<std::string> names = {
      "velto-english", "velto-punctuation", "velto-width", "velto-profile", "velto-profile-pinyin",
      "velto-profile-shape", "velto-profile-mixed", "velto-scheme", "mivora-character-scope",
      "mivora-character-scope-0", "mivora-character-scope-1", "mivora-character-scope-2",
      "mivora-character-scope-fallback", "mivora-auxiliary", "mivora-auxiliary-0", "mivora-auxiliary-1",
      "mivora-auxiliary-2", "velto-remote", "velto-remote-refresh", "velto-tools", "velto-tools-settings",
      "velto-tools-vocabulary", "velto-tools-datadir"};
  for (const std::string& name : names) EXPECT_TRUE(view(h, name).registered) << name;
  // One scheme entry per listed pinyin scheme (13 without a custom schema).
  const std::size_t schemeCount = h.run([&] { return h.engine()->schemes.size(); });
  EXPECT_EQ(schemeCount, 13u);
  for (std::size_t n = 0; n < schemeCount; ++n)
    EXPECT_TRUE(view(h, "velto-scheme-pinyin-" + std::to_string(n)).registered) << n;
  EXPECT_FALSE(view(h, "velto-scheme-pinyin-" + std::to_string(schemeCount)).registered);
  EXPECT_EQ(view(h, "velto-scheme-pinyin-1"), (ActionView{true, "自然码双拼", "", false}));

  const auto shown = h.run([&] {
    std::vector<std::string> out;
    for (fcitx::Action* a : h.inputContext()->statusArea().actions(fcitx::StatusGroup::InputMethod))
      out.push_back(a->name());
    return out;
  });
  EXPECT_EQ(shown, (std::vector<std::string>{"velto-english", "velto-punctuation", "velto-width", "velto-profile",
                                             "velto-scheme", "mivora-character-scope", "mivora-auxiliary",
                                             "velto-remote", "velto-tools"}));
  EXPECT_EQ(h.run([&] { return h.inputContext()->statusArea().actions(fcitx::StatusGroup::InputMethod).size(); }),
            9u);

  // Before a session: no switch texts; the rest comes from the configuration.
  EXPECT_EQ(view(h, "velto-english"), (ActionView{true, "", "", false}));
  EXPECT_EQ(view(h, "velto-width"), (ActionView{true, "", "", false}));
  EXPECT_EQ(view(h, "velto-profile"), (ActionView{true, "输入模式", "仅拼音", false}));
  EXPECT_EQ(view(h, "velto-scheme"), (ActionView{true, "方案", "Morla全拼", false}));
  EXPECT_EQ(view(h, "mivora-character-scope"), (ActionView{true, "检字", "检字范围：全部", false}));
  EXPECT_EQ(view(h, "mivora-auxiliary"), (ActionView{true, "辅助码", "辅助码：关闭", false}));
  EXPECT_EQ(checks(h, {"velto-profile-pinyin", "velto-profile-shape", "velto-profile-mixed"}),
            (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(view(h, "velto-scheme-pinyin-0").checked);
  EXPECT_EQ(checks(h, {"mivora-auxiliary-0", "mivora-auxiliary-1", "mivora-auxiliary-2"}),
            (std::vector<bool>{true, false, false}));
  // The switches do nothing without a session.
  activate(h, "velto-english");
  EXPECT_EQ(view(h, "velto-english").shortText, "");

  core_calls::holdOpens(false);
  ASSERT_TRUE(sessionOpen(h));
  h.run([&] { h.engine()->refreshActions(h.inputContext(), nullptr); });
  EXPECT_EQ(view(h, "velto-english"), (ActionView{true, "中", "中英文状态", true}));
  EXPECT_EQ(view(h, "velto-punctuation"), (ActionView{true, "中文标点", "", true}));
  EXPECT_EQ(view(h, "velto-width"), (ActionView{true, "半角", "", false}));
  activate(h, "velto-english");
  EXPECT_EQ(view(h, "velto-english"), (ActionView{true, "英", "中英文状态", false}));
  EXPECT_FALSE(h.key("n"));  // English: the letter goes to the application
  activate(h, "velto-width");
  EXPECT_EQ(view(h, "velto-width"), (ActionView{true, "全角", "", true}));
  activate(h, "velto-punctuation");
  EXPECT_EQ(view(h, "velto-punctuation"), (ActionView{true, "英文标点", "", false}));
}

// The switches are shown as soon as a session is there, before any key,
// and follow the core's own switch keys (Right Shift), not only the menus.
TEST(StatusActions, TheSwitchesFollowTheSessionWithoutAMenu) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("switch-texts")));
  ASSERT_TRUE(h.ready());
  // Taken by the poll timer: no key, no activation.
  ASSERT_TRUE(h.waitFor([&] { return h.engine()->session.handle != 0; }));
  EXPECT_EQ(view(h, "velto-english"), (ActionView{true, "中", "中英文状态", true}));
  EXPECT_EQ(view(h, "velto-punctuation"), (ActionView{true, "中文标点", "", true}));
  EXPECT_EQ(view(h, "velto-width"), (ActionView{true, "半角", "", false}));
  h.key("Shift_R");
  h.key("Shift+Shift_R", true);
  EXPECT_EQ(view(h, "velto-english"), (ActionView{true, "英", "中英文状态", false}));
  EXPECT_FALSE(h.key("n"));  // English indeed
  h.key("n", true);
  h.key("Shift_R");
  h.key("Shift+Shift_R", true);
  EXPECT_EQ(view(h, "velto-english").shortText, "中");
}

// Key-ups, and keys the core passes on, come back without a state: the
// switches a panel shows stay as they are, and a key that changes no
// switch sends the panel no status area at all. A key that does change one
// sends it once.
TEST(StatusActions, ThePanelKeepsTheSwitchesAcrossKeysThatChangeNone) {
  struct Case {
    const char* what;
    std::vector<const char*> menu;  // activated from the status area first
    std::string keys;               // each pressed and released
    std::vector<std::string> commits;
    std::vector<std::string> shown;  // English, punctuation, width
  };
  const std::vector<Case> cases = {
      {"a letter in English mode", {"velto-english"}, "n", {}, {"英", "中文标点", "半角"}},
      {"a comma in Chinese punctuation", {}, ",", {"，"}, {"中", "中文标点", "半角"}},
      {"a comma with full width", {"velto-width"}, ",", {"，"}, {"中", "中文标点", "全角"}},
      {"a word typed and committed", {}, "nihao ", {"你好"}, {"中", "中文标点", "半角"}},
  };
  const auto shownSwitches = [](const PanelStatus& status) {
    std::vector<std::string> out;
    for (const char* name : {"velto-english", "velto-punctuation", "velto-width"}) {
      const auto it = status.actions.find(name);
      out.push_back(it == status.actions.end() ? "(not sent)" : it->second.shortText);
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeAddonConf();
    Options options = optionsFor(defaultDataRoots("kept-switches"));
    options.extraAddons = {"recordingpanel"};
    Harness h(options);
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(sessionOpen(h));
    for (const char* name : c.menu) activate(h, name);
    const PanelStatus before = panelStatus(h);
    ASSERT_EQ(shownSwitches(before), c.shown);
    h.type(c.keys);
    EXPECT_EQ(h.commits(), c.commits);
    const PanelStatus after = panelStatus(h);
    EXPECT_EQ(shownSwitches(after), c.shown);
    EXPECT_EQ(after.updates, before.updates);
  }

  // Right Shift switches to English in the core: sent once, as it is now.
  removeAddonConf();
  Options options = optionsFor(defaultDataRoots("changed-switch"));
  options.extraAddons = {"recordingpanel"};
  Harness h(options);
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const PanelStatus before = panelStatus(h);
  h.key("Shift_R");
  h.key("Shift+Shift_R", true);
  const PanelStatus after = panelStatus(h);
  EXPECT_EQ(shownSwitches(after), (std::vector<std::string>{"英", "中文标点", "半角"}));
  EXPECT_EQ(after.updates, before.updates + 1);
  EXPECT_EQ(after.actions.at("velto-english"), (ActionView{true, "英", "中英文状态", false}));
  // The other actions went with it unchanged.
  EXPECT_EQ(after.actions.at("velto-profile"), (ActionView{true, "输入模式", "仅拼音", false}));
  EXPECT_EQ(after.actions.at("mivora-auxiliary"), (ActionView{true, "辅助码", "辅助码：关闭", false}));
}

// A tray may activate an action with no context while nothing is focused:
// the switches change in the core and their marks follow, the menus do
// their work, and nothing is shown or committed anywhere.
TEST(StatusActions, ActivatedWithoutAContext) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("no-context")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  h.run([&] { h.inputContext()->focusOut(); });
  for (const char* name : {"velto-english", "velto-width", "velto-punctuation"}) activate(h, name, false);
  EXPECT_EQ(view(h, "velto-english"), (ActionView{true, "英", "中英文状态", false}));
  EXPECT_EQ(view(h, "velto-width"), (ActionView{true, "全角", "", true}));
  EXPECT_EQ(view(h, "velto-punctuation"), (ActionView{true, "英文标点", "", false}));
  activate(h, "mivora-character-scope-2", false);
  EXPECT_EQ(view(h, "mivora-character-scope").longText, "检字范围：通用规范汉字");
  activate(h, "mivora-character-scope-fallback", false);
  EXPECT_TRUE(view(h, "mivora-character-scope-fallback").checked);
  activate(h, "mivora-auxiliary-1", false);
  EXPECT_EQ(velto::configGet(pinyinRoot, "pinyin.auxiliary.mode"), "direct");
  h.run([&] { h.inputContext()->focusIn(); });
  EXPECT_FALSE(h.key("n"));  // English in the core: the letter goes to the application
  h.key("n", true);

  h.run([&] { h.inputContext()->focusOut(); });
  activate(h, "velto-scheme-pinyin-1", false);
  EXPECT_EQ(h.run([&] { return h.engine()->pendingRequest.scheme; }), "morla-double-natural.vlx");
  activate(h, "velto-profile-shape", false);
  EXPECT_FALSE(h.run([&] { return h.engine()->pinyinProfile; }));
  EXPECT_EQ(view(h, "velto-profile").longText, "仅形码");
  h.run([&] { h.inputContext()->focusIn(); });
  EXPECT_EQ(h.commits(), std::vector<std::string>{});
  EXPECT_EQ(shownCandidates(h), std::vector<std::string>{});
  EXPECT_EQ(auxUp(h), "");
}

// A reopen of the profile in use, for a setting or another table of it, is
// no reason to lose the switches the user set; a session of the other
// profile starts from its own.
TEST(StatusActions, AReopenOfTheProfileInUseKeepsTheSwitches) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("carried")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  activate(h, "velto-english");
  activate(h, "velto-width");
  const auto handle = [&] { return h.run([&] { return h.engine()->session.handle; }); };
  const auto reopened = [&](std::uint64_t before) {
    return sessionOpen(h) && h.waitFor([&] { return h.engine()->session.handle != before; });
  };

  for (const char* reopening : {"mivora-auxiliary-1", "velto-scheme-pinyin-1"}) {
    SCOPED_TRACE(reopening);
    const std::uint64_t before = handle();
    activate(h, reopening);
    ASSERT_TRUE(reopened(before));
    EXPECT_EQ(view(h, "velto-english"), (ActionView{true, "英", "中英文状态", false}));
    EXPECT_EQ(view(h, "velto-width"), (ActionView{true, "全角", "", true}));
    EXPECT_EQ(view(h, "velto-punctuation"), (ActionView{true, "中文标点", "", true}));
    EXPECT_FALSE(h.key("n"));  // the letter goes to the application
    h.key("n", true);
  }

  const std::uint64_t before = handle();
  activate(h, "velto-profile-shape");
  ASSERT_TRUE(reopened(before));
  EXPECT_EQ(view(h, "velto-english").shortText, "中");
  EXPECT_EQ(view(h, "velto-width").shortText, "半角");
  EXPECT_TRUE(h.key("g"));
  EXPECT_EQ(h.commits(), std::vector<std::string>{});
}

TEST(StatusActions, InputModeMenu) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("modes")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  const std::string shapeRoot = h.run([&] { return h.engine()->profileRoot(false); });

  // The mode in use, with a session open: nothing at all.
  fs::remove(fcitxConfigHome() / "conf" / "velto.conf");
  core_calls::clear();
  activate(h, "velto-profile-pinyin");
  EXPECT_TRUE(core_calls::recorded().empty());
  EXPECT_FALSE(fs::exists(fcitxConfigHome() / "conf" / "velto.conf"));

  // Shape: stored everywhere, the session left is parked under its root,
  // and the scheme entries are the shape profile's now.
  core_calls::holdOpens(true);
  activate(h, "velto-profile-shape");
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_FALSE(e->pinyinProfile);
    EXPECT_FALSE(e->mixedMode);
    EXPECT_EQ(e->currentScheme, "wubi86.mb");
    EXPECT_EQ(e->pendingRequest.root, shapeRoot);
  });
  EXPECT_NE(addonConf().find("InputMode=Shape\n"), std::string::npos) << addonConf();
  EXPECT_EQ(velto::configGet(shapeRoot, "input.mode"), "wubi");
  EXPECT_EQ(velto::configGet(pinyinRoot, "input.mode"), "wubi");
  EXPECT_EQ(view(h, "velto-scheme-shape-0"), (ActionView{true, "wubi86.mb", "", true}));
  EXPECT_FALSE(view(h, "velto-scheme-shape-1").registered);
  EXPECT_FALSE(view(h, "velto-scheme-pinyin-0").registered);
  EXPECT_EQ(view(h, "velto-profile").longText, "仅形码");
  EXPECT_EQ(view(h, "velto-scheme").longText, "wubi86.mb");
  EXPECT_EQ(checks(h, {"velto-profile-pinyin", "velto-profile-shape", "velto-profile-mixed"}),
            (std::vector<bool>{false, true, false}));

  // The same mode again while the session still loads goes through.
  fs::remove(fcitxConfigHome() / "conf" / "velto.conf");
  activate(h, "velto-profile-shape");
  EXPECT_TRUE(fs::exists(fcitxConfigHome() / "conf" / "velto.conf"));
  core_calls::holdOpens(false);
  ASSERT_TRUE(sessionOpen(h));
  EXPECT_EQ(h.run([&] { return h.engine()->stashed.count(pinyinRoot); }), 1u);
  h.type("wqvb");
  EXPECT_EQ(shownCandidates(h).at(0), "你好");
  h.key("Escape");

  // Mixed: the shape root with the pinyin companion.
  activate(h, "velto-profile-mixed");
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_TRUE(e->mixedMode);
    EXPECT_EQ(e->pendingRequest.pinyinRoot, pinyinRoot);
  });
  EXPECT_EQ(velto::configGet(shapeRoot, "input.mode"), "wubi_pinyin");
  EXPECT_EQ(view(h, "velto-profile").longText, "形码 + 拼音");
  EXPECT_TRUE(view(h, "velto-scheme-shape-0").registered);
}

TEST(StatusActions, SchemeMenu) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("scheme-menu")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  // The scheme in use: nothing.
  fs::remove(fcitxConfigHome() / "conf" / "velto.conf");
  core_calls::clear();
  activate(h, "velto-scheme-pinyin-0");
  EXPECT_TRUE(core_calls::recorded().empty());
  EXPECT_FALSE(fs::exists(fcitxConfigHome() / "conf" / "velto.conf"));

  activate(h, "velto-scheme-pinyin-1");
  EXPECT_EQ(h.run([&] { return h.engine()->pendingRequest.scheme; }), "morla-double-natural.vlx");
  EXPECT_EQ(velto::configGet(pinyinRoot, "profile.pinyin_table"), "morla-double-natural.vlx");
  EXPECT_EQ(velto::configGet(pinyinRoot, "profile.pinyin_double_table"), "morla-double-natural.vlx");
  EXPECT_NE(addonConf().find("PinyinScheme=morla-double-natural.vlx"), std::string::npos) << addonConf();
  EXPECT_EQ(view(h, "velto-scheme").longText, "自然码双拼");
  EXPECT_EQ(checks(h, {"velto-scheme-pinyin-0", "velto-scheme-pinyin-1", "velto-scheme-pinyin-2"}),
            (std::vector<bool>{false, true, false}));
  ASSERT_TRUE(sessionOpen(h));
  h.type("nihk ");
  EXPECT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
}

TEST(StatusActions, CharacterScopeMenu) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("scope")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  // The scope in use: not even a refresh.
  h.run([&] { h.engine()->scopeAction.setLongText("unchanged"); });
  fs::remove(fcitxConfigHome() / "conf" / "velto.conf");
  activate(h, "mivora-character-scope-0");
  EXPECT_EQ(view(h, "mivora-character-scope").longText, "unchanged");
  EXPECT_FALSE(fs::exists(fcitxConfigHome() / "conf" / "velto.conf"));

  const std::uint64_t inUse = h.run([&] { return h.engine()->session.handle; });
  activate(h, "mivora-character-scope-2");
  EXPECT_EQ(view(h, "mivora-character-scope").longText, "检字范围：通用规范汉字");
  EXPECT_EQ(checks(h, {"mivora-character-scope-0", "mivora-character-scope-1", "mivora-character-scope-2"}),
            (std::vector<bool>{false, false, true}));
  EXPECT_NE(addonConf().find("CharacterScope=general_standard"), std::string::npos) << addonConf();
  // The pinyin session stays.
  EXPECT_EQ(h.run([&] { return h.engine()->session.handle; }), inUse);

  EXPECT_FALSE(view(h, "mivora-character-scope-fallback").checked);
  activate(h, "mivora-character-scope-fallback");
  EXPECT_TRUE(view(h, "mivora-character-scope-fallback").checked);
  EXPECT_NE(addonConf().find("SearchNonGeneralOnEmpty=True"), std::string::npos) << addonConf();
  activate(h, "mivora-character-scope-fallback");
  EXPECT_FALSE(view(h, "mivora-character-scope-fallback").checked);
}

TEST(StatusActions, AuxiliaryMenu) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("auxiliary")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  const std::vector<std::string> entries = {"mivora-auxiliary-0", "mivora-auxiliary-1", "mivora-auxiliary-2"};
  // A session parked by an earlier reopen.
  h.run([&] { h.engine()->requestReopen(); });
  ASSERT_TRUE(sessionOpen(h));
  const auto [parked, inUse] = h.run([&] {
    velto::VeltoEngine* e = h.engine();
    return std::pair{e->stashed.at("").session.handle, e->session.handle};
  });

  // The default table has no data: the entries that switch it on say so.
  const auto shortTexts = [&] {
    std::vector<std::string> out;
    for (const std::string& name : entries) out.push_back(view(h, name).shortText);
    return out;
  };
  EXPECT_EQ(shortTexts(), (std::vector<std::string>{"关闭", "直接辅助码（未附带数据）", "间接辅助码（未附带数据）"}));
  activate(h, "mivora-auxiliary-1");
  EXPECT_EQ(velto::configGet(pinyinRoot, "pinyin.auxiliary.mode"), "direct");
  EXPECT_EQ(velto::configGet(pinyinRoot, "pinyin.auxiliary.enabled"), "true");
  EXPECT_EQ(checks(h, entries), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(view(h, "mivora-auxiliary").longText, "辅助码：直接辅助码");
  EXPECT_EQ(auxUp(h), "本版本未附带内置辅助码表 natural，请导入自定义辅助码");
  // The parked session was closed, and the one in use parked once the
  // reopen replaced it.
  ASSERT_TRUE(sessionOpen(h));
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_EQ(e->stashed.size(), 1u);
    EXPECT_EQ(e->stashed.at("").session.handle, inUse);
  });
  EXPECT_NE(parked, inUse);

  // While composing the choice is refused and the marks stay.
  h.type("ni");
  activate(h, "mivora-auxiliary-2");
  EXPECT_EQ(velto::configGet(pinyinRoot, "pinyin.auxiliary.mode"), "direct");
  EXPECT_EQ(checks(h, entries), (std::vector<bool>{false, true, false}));
  h.key("Escape");

  // A velto.toml that does not parse: logged, nothing changes.
  const fs::path toml = fs::path(pinyinRoot) / "velto.toml";
  writeFile(toml, "[pinyin\nauxiliary = = =\n");
  activate(h, "mivora-auxiliary-0");
  EXPECT_EQ(h.logLinesWith("velto: 保存辅助码设置失败").size(), 1u);
  EXPECT_EQ(readLines(toml), (std::vector<std::string>{"[pinyin", "auxiliary = = ="}));
  EXPECT_EQ(checks(h, entries), (std::vector<bool>{false, true, false}));

  // A table with data: plain entries and nothing to say.
  fs::remove(toml);
  ASSERT_TRUE(velto::configSet(pinyinRoot, "pinyin.auxiliary.table", "wubi_first_two"));
  activate(h, "mivora-auxiliary-2");
  EXPECT_EQ(velto::configGet(pinyinRoot, "pinyin.auxiliary.mode"), "indirect");
  EXPECT_EQ(shortTexts(), (std::vector<std::string>{"关闭", "直接辅助码", "间接辅助码"}));
  EXPECT_EQ(auxUp(h), "");
}

TEST(StatusActions, ToolsStartTheirPrograms) {
  removeAddonConf();
  const fs::path record = recordingPrograms({"velto-settings", "xdg-open"});
  const DataRoots roots = defaultDataRoots("tools");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  h.type("ni");
  activate(h, "velto-tools-settings");
  ASSERT_TRUE(h.waitFor([&] { return readLines(record).size() == 1; }, 10s));
  activate(h, "velto-tools-vocabulary");
  ASSERT_TRUE(h.waitFor([&] { return readLines(record).size() == 2; }, 10s));
  activate(h, "velto-tools-datadir");
  ASSERT_TRUE(h.waitFor([&] { return readLines(record).size() == 3; }, 10s));
  EXPECT_EQ(readLines(record), (std::vector<std::string>{"velto-settings []", "velto-settings [--dict]",
                                                         "xdg-open [" + roots.user.string() + "]"}));
  EXPECT_EQ(h.logLinesWith("velto: 打开图形词库管理").size(), 1u);
  // The composition is left alone.
  EXPECT_FALSE(shownCandidates(h).empty());
}

#endif

}  // namespace

// Switching between the pinyin and the shape profile in a real in-process
// Fcitx5, as a user does it: from the status-area menu, the scheme popup or
// the configuration tool, typing at once, also in the middle of a word, and
// leaving the window meanwhile. What is checked is what Fcitx5 hands the
// application and the panel: commits, keys it passes on, the preedit, the
// candidates and the status area.
#include <fcitx-config/rawconfig.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core_calls.hpp"
#include "engine_checks.hpp"
#include "velto/desktop/config_access.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fcitx_harness;
using namespace std::chrono_literals;
using Keys = std::vector<std::string>;

#ifdef VELTO_DEFAULT_PINYIN_VLX

const fcitx::Key kSchemeKey("Control+Shift+asciitilde");

DataRoots wubiRoots(const std::string& name) {
  DataRoots roots = defaultDataRoots(name);
  fs::create_symlink(VELTO_FCITX5_WUBI_MB, roots.system / "shape" / "tables" / "wubi86.mb");
  return roots;
}

// Presses and releases each key; the events the application got at once
// (not taken by the input method), named as forwarded keys are.
Keys typeKeys(Harness& h, const Keys& keys) {
  Keys passed;
  for (const std::string& name : keys) {
    if (!h.key(name)) passed.push_back(name);
    if (!h.key(name, true)) passed.push_back(name + " up");
  }
  return passed;
}

// Only the presses among keys named as forwarded keys are.
Keys presses(const Keys& keys) {
  Keys out;
  for (const std::string& key : keys)
    if (!key.ends_with(" up")) out.push_back(key);
  return out;
}

// The preedit the application shows: `shownPreedit` on the loop (inside
// `run` or `waitFor`), `preedit` from the test.
std::string shownPreedit(Harness& h) { return h.inputContext()->inputPanel().clientPreedit().toString(); }
std::string preedit(Harness& h) {
  return h.run([&] { return shownPreedit(h); });
}

// What Fcitx5's configuration tool does when the user saves another input
// mode: it reads the options, then sends them back with the mode changed.
void toolChooses(Harness& h, const char* mode) {
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    e->getConfig();
    fcitx::RawConfig saved;
    saved.setValueByPath("InputMode", mode);
    e->setConfig(saved);
  });
}

// How the user chooses a profile: the status-area menu's entry, the scheme
// popup's entry (the popup's keys included), or the configuration tool.
struct Chooser {
  const char* name;
  std::function<void(Harness&)> shape;
  std::function<void(Harness&)> pinyin;
};

const std::vector<Chooser> kChoosers = {
    {"status menu", [](Harness& h) { activate(h, "velto-profile-shape"); },
     [](Harness& h) { activate(h, "velto-profile-pinyin"); }},
    {"scheme popup",
     [](Harness& h) {
       h.key(kSchemeKey);
       h.key(kSchemeKey, true);
       h.key("1");  // wubi86.mb
       // Pressed before the switch: its release reaches the application.
       EXPECT_FALSE(h.key("1", true));
     },
     [](Harness& h) {
       h.key(kSchemeKey);
       h.key(kSchemeKey, true);
       h.key("3");  // Morla全拼
       EXPECT_FALSE(h.key("3", true));
     }},
    {"configuration tool", [](Harness& h) { toolChooses(h, "Shape"); },
     [](Harness& h) { toolChooses(h, "Pinyin"); }},
};
const Chooser& kMenu = kChoosers[0];
const Chooser& kPopup = kChoosers[1];
const Chooser& kTool = kChoosers[2];

bool idle(Harness& h) {
  return h.waitFor([&] { return h.engine()->sessionReady() && !h.engine()->openFuture.valid(); });
}

// The first thing a user types after choosing the other profile goes into
// that profile, however soon it is typed: while its session opens the keys
// are taken from the application and wait, and the application then sees
// what it sees when the session is ready. Switching back takes up the parked
// session at once.
TEST(ProfileSwitch, WhatIsTypedAtOnceAfterASwitchIsTypedInTheChosenProfile) {
  const Keys wubi = {"w", "q", "v", "b", "space"};
  const Keys pinyin = {"n", "i", "h", "a", "o", "space"};
  for (const Chooser& chooser : kChoosers) {
    SCOPED_TRACE(chooser.name);
    removeAddonConf();
    Harness h(optionsFor(wubiRoots("switch")));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(idle(h));

    core_calls::holdOpens(true);
    chooser.shape(h);
    h.clearRecords();
    EXPECT_EQ(typeKeys(h, wubi), Keys{});
    EXPECT_TRUE(h.commits().empty());
    EXPECT_TRUE(h.forwardedKeys().empty());
    core_calls::holdOpens(false);
    ASSERT_TRUE(h.waitFor([&] { return !h.commits().empty(); }));
    ASSERT_TRUE(idle(h));
    EXPECT_EQ(h.commits(), Keys{"你好"});
    const Keys gotAfterWait = h.forwardedKeys();

    // Back to pinyin: the parked session serves at once, nothing opens.
    core_calls::clear();
    chooser.pinyin(h);
    h.clearRecords();
    typeKeys(h, pinyin);
    EXPECT_EQ(h.commits(), Keys{"你好"});
    EXPECT_EQ(callCount(core_calls::recorded(), "session_open"), 0);

    // The shape session, parked in turn, is taken up again: the same keys
    // typed with it ready give the application the same.
    chooser.shape(h);
    h.clearRecords();
    EXPECT_EQ(typeKeys(h, wubi), gotAfterWait);
    EXPECT_EQ(h.commits(), Keys{"你好"});
    EXPECT_TRUE(h.forwardedKeys().empty());
    EXPECT_EQ(callCount(core_calls::recorded(), "session_open"), 0);
  }
}

// Keys that cannot be typed into the chosen profile go to the application
// as typed, once each and in order: after an open that fails, and once too
// many or too old to wait; the keys typed after that pass as while loading.
// The keys of a word begun before the switch go first, and its preedit does
// not stay behind.
TEST(ProfileSwitch, KeysThatCannotWaitReachTheApplicationInOrder) {
  for (const Chooser* chooser : {&kMenu, &kTool}) {
    SCOPED_TRACE(std::string("the open fails, chosen from the ") + chooser->name);
    removeAddonConf();
    const DataRoots roots = defaultDataRoots("switch-fails");
    writeFile(roots.system / "shape" / "tables" / "broken.mb", "not a table");
    Harness h(optionsFor(roots));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(idle(h));
    core_calls::holdOpens(true);
    typeKeys(h, {"n", "i", "h"});
    ASSERT_NE(preedit(h), "");
    h.clearRecords();
    chooser->shape(h);
    EXPECT_EQ(preedit(h), "");
    EXPECT_EQ(typeKeys(h, {"a", "b", "Control+c"}), Keys{});
    EXPECT_TRUE(h.forwardedKeys().empty());
    core_calls::holdOpens(false);
    ASSERT_TRUE(h.waitFor([&] { return !h.forwardedKeys().empty(); }));
    EXPECT_EQ(h.forwardedKeys(), (Keys{"n", "i", "h", "a", "a up", "b", "b up", "Control+c", "Control+c up"}));
    EXPECT_FALSE(h.key("x"));
    EXPECT_EQ(h.forwardedKeys().size(), 9u);
    EXPECT_TRUE(h.commits().empty());
    EXPECT_EQ(preedit(h), "");
  }
  {
    SCOPED_TRACE("too many keys");
    removeAddonConf();
    Harness h(optionsFor(wubiRoots("switch-many")));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(idle(h));
    core_calls::holdOpens(true);
    activate(h, "velto-profile-shape");
    h.clearRecords();
    Keys typed;
    int taken = 0;
    for (int i = 0; i < 40; ++i) {
      const std::string letter(1, static_cast<char>('a' + i % 26));
      taken += h.key(letter) ? 1 : 0;
      taken += h.key(letter, true) ? 1 : 0;
      typed.push_back(letter);
      typed.push_back(letter + " up");
    }
    // The 64th key sends those held before it on, itself last; the rest
    // pass straight to the application.
    EXPECT_EQ(taken, 64);
    EXPECT_EQ(h.forwardedKeys(), Keys(typed.begin(), typed.begin() + 64));
    core_calls::holdOpens(false);
    ASSERT_TRUE(idle(h));
    EXPECT_TRUE(h.commits().empty());
    EXPECT_EQ(h.forwardedKeys().size(), 64u);  // nothing replayed twice
  }
  {
    SCOPED_TRACE("held too long");
    removeAddonConf();
    Harness h(optionsFor(wubiRoots("switch-slow")));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(idle(h));
    core_calls::holdOpens(true);
    activate(h, "velto-profile-shape");
    h.clearRecords();
    const auto typedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(typeKeys(h, {"w"}), Keys{});
    ASSERT_TRUE(h.waitFor([&] { return h.forwardedKeys().size() == 2; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - typedAt, 1900ms);
    EXPECT_EQ(h.forwardedKeys(), (Keys{"w", "w up"}));
    EXPECT_FALSE(h.key("q"));  // still opening: keys pass as while loading
    core_calls::holdOpens(false);
    ASSERT_TRUE(idle(h));
    EXPECT_TRUE(h.commits().empty());
  }
}

// A window leaves the input method while keys wait for it: it loses focus,
// or the user turns to another input method (keyboard-us). Its keys are
// settled at once, typed into the chosen profile when its session is ready
// and otherwise handed to the application as typed, so that what it gets
// afterwards (the other input method's letters) comes after them.
TEST(ProfileSwitch, AWindowThatLeavesWhileKeysWaitGetsThemFirst) {
  struct Case {
    const char* what;
    bool otherInputMethod;  // else a focus change
    bool ready;             // the chosen session opened before the window left
  };
  const std::vector<Case> cases = {
      {"focus lost while the session opens", false, false},
      {"focus lost once the session is ready", false, true},
      {"keyboard-us chosen while the session opens", true, false},
      {"keyboard-us chosen once the session is ready", true, true},
  };
  const Keys wubi = {"w", "q", "v", "b", "space"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeAddonConf();
    Options options = optionsFor(wubiRoots("switch-leave"));
    options.extraAddons = {"testim"};  // Fcitx5's stand-in for keyboard-us
    Harness h(options);
    ASSERT_TRUE(h.ready());
    // keyboard-us first, as the user's group has it; the trigger key turns
    // to the add-on and back.
    const auto inputMethod = [&] { return h.run([&] { return h.instance().inputMethod(h.inputContext()); }); };
    h.run([&] {
      fcitx::InputMethodManager& manager = h.instance().inputMethodManager();
      fcitx::InputMethodGroup group = manager.currentGroup();
      group.inputMethodList().clear();
      group.inputMethodList().emplace_back("keyboard-us");
      group.inputMethodList().emplace_back("velto");
      group.setDefaultInputMethod("velto");
      manager.setGroup(std::move(group));
    });
    if (inputMethod() != "velto") {
      h.key("Control+space");
      h.key("Control+space", true);
    }
    ASSERT_EQ(inputMethod(), "velto");
    ASSERT_TRUE(idle(h));
    core_calls::holdOpens(true);
    kPopup.shape(h);
    h.clearRecords();
    EXPECT_EQ(typeKeys(h, wubi), Keys{});
    h.run([&] {
      if (c.ready) {
        core_calls::holdOpens(false);
        h.engine()->openFuture.wait();  // done, and not yet taken by the poll
      }
      fcitx::InputContext* ic = h.inputContext();
      if (c.otherInputMethod) {
        fcitx::KeyEvent toggle(ic, fcitx::Key("Control+space"));
        ic->keyEvent(toggle);
      } else {
        ic->focusOut();
      }
    });
    if (c.ready) {
      EXPECT_EQ(h.commits(), Keys{"你好"});
      EXPECT_EQ(presses(h.forwardedKeys()), Keys{});
    } else {
      EXPECT_TRUE(h.commits().empty());
      EXPECT_EQ(h.forwardedKeys(), (Keys{"w", "w up", "q", "q up", "v", "v up", "b", "b up", "space", "space up"}));
    }
    const Keys settledCommits = h.commits();
    const Keys settledKeys = h.forwardedKeys();
    if (c.otherInputMethod) {
      h.key("Control+space", true);
      EXPECT_EQ(inputMethod(), "keyboard-us");
      EXPECT_EQ(typeKeys(h, {"a", "b", "c"}), (Keys{"a", "a up", "b", "b up", "c", "c up"}));
    } else {
      h.run([&] { h.inputContext()->focusIn(); });
    }
    core_calls::holdOpens(false);
    ASSERT_TRUE(idle(h));
    // Nothing of theirs reaches the application later, after what came next.
    EXPECT_EQ(h.commits(), settledCommits);
    EXPECT_EQ(h.forwardedKeys(), settledKeys);
    if (!c.otherInputMethod) {
      // Back in the window, Wubi types on.
      h.type("wqvb ");
      Keys expected = settledCommits;
      expected.push_back("你好");
      EXPECT_EQ(h.commits(), expected);
    }
  }
}

// Fcitx5 acts on a panel's menu click only after a key that arrives first,
// which then composes in the profile left; a user may also switch in the
// middle of a word. The keys of that composition are typed again in the
// profile chosen, ahead of those typed after the switch, whether its session
// still opens or was parked, and the panel shows them there: no letter is
// lost, and none reaches the application.
TEST(ProfileSwitch, TheCompositionAtASwitchIsTypedInTheChosenProfile) {
  for (const Chooser* chooser : {&kMenu, &kTool}) {
    SCOPED_TRACE(chooser->name);
    removeAddonConf();
    Harness h(optionsFor(wubiRoots("switch-carry")));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(idle(h));

    // The shape session opens; the w went to pinyin before the switch.
    core_calls::holdOpens(true);
    h.clearRecords();
    typeKeys(h, {"w"});
    chooser->shape(h);
    EXPECT_EQ(typeKeys(h, {"q", "v", "b", "space"}), Keys{});
    core_calls::holdOpens(false);
    ASSERT_TRUE(h.waitFor([&] { return !h.commits().empty(); }));
    ASSERT_TRUE(idle(h));
    EXPECT_EQ(h.commits(), Keys{"你好"});
    EXPECT_EQ(presses(h.forwardedKeys()), Keys{});

    // The parked pinyin session comes back at once; the n was pressed in
    // the shape session and is released after the switch.
    h.clearRecords();
    EXPECT_TRUE(h.key("n"));
    chooser->pinyin(h);
    h.key("n", true);
    typeKeys(h, {"i", "h", "a", "o", "space"});
    EXPECT_EQ(h.commits(), Keys{"你好"});
    EXPECT_EQ(presses(h.forwardedKeys()), Keys{});

    // In the middle of a word, to shape and back: the preedit follows the
    // word into each session, and the word ends in pinyin.
    h.clearRecords();
    typeKeys(h, {"n", "i", "h"});
    const std::string pinyinShown = preedit(h);
    ASSERT_NE(pinyinShown, "");
    chooser->shape(h);
    ASSERT_TRUE(h.waitFor([&] { return shownPreedit(h) == "nih"; }, 5s)) << preedit(h);
    chooser->pinyin(h);
    ASSERT_TRUE(h.waitFor([&] { return shownPreedit(h) == pinyinShown; }, 5s)) << preedit(h);
    typeKeys(h, {"a", "o", "space"});
    EXPECT_EQ(h.commits(), Keys{"你好"});
    EXPECT_EQ(presses(h.forwardedKeys()), Keys{});
  }
}

// The configuration tool switches in the middle of a word: the word leaves
// the profile left at once, so its preedit is not shown while the chosen
// session opens, and then that session shows it.
TEST(ProfileSwitch, AToolSwitchShowsWhatTheChosenSessionHolds) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("switch-tool-preedit")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(idle(h));
  core_calls::holdOpens(true);
  typeKeys(h, {"n", "i", "h"});
  ASSERT_NE(preedit(h), "");
  ASSERT_FALSE(shownCandidates(h).empty());
  h.clearRecords();
  kTool.shape(h);
  EXPECT_EQ(preedit(h), "");
  EXPECT_EQ(shownCandidates(h), Keys{});
  core_calls::holdOpens(false);
  ASSERT_TRUE(h.waitFor([&] { return shownPreedit(h) == "nih"; }, 5s)) << preedit(h);
  EXPECT_FALSE(shownCandidates(h).empty());
  EXPECT_TRUE(h.commits().empty());
  EXPECT_TRUE(h.forwardedKeys().empty());
}

// Every change of the session in use shows in a desktop panel's status area
// at once, before any key or focus change: the one that opens, and the one
// that takes up a parked session, from each of the three places.
TEST(ProfileSwitch, ThePanelShowsTheProfileOfEverySwitchAtOnce) {
  for (const Chooser& chooser : kChoosers) {
    SCOPED_TRACE(chooser.name);
    removeAddonConf();
    Options options = optionsFor(wubiRoots("switch-panel"));
    options.extraAddons = {"recordingpanel"};
    Harness h(options);
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(idle(h));
    const auto shown = [&](const std::string& name) {
      const PanelStatus status = panelStatus(h);
      const auto it = status.actions.find(name);
      return it == status.actions.end() ? std::string("(not sent)") : it->second.longText;
    };
    chooser.shape(h);
    ASSERT_TRUE(idle(h));
    EXPECT_EQ(shown("velto-profile"), "仅形码");
    // Parked from here on: nothing opens, and the panel is sent the
    // session taken up right away.
    chooser.pinyin(h);
    EXPECT_EQ(shown("velto-profile"), "仅拼音");
    EXPECT_EQ(shown("velto-scheme"), "Morla全拼");
    chooser.shape(h);
    EXPECT_EQ(shown("velto-profile"), "仅形码");
    EXPECT_EQ(shown("velto-scheme"), "wubi86.mb");
    chooser.pinyin(h);
    EXPECT_EQ(shown("velto-profile"), "仅拼音");
  }
}

// Another program changed the shape profile's settings while its session
// was parked: the next switch to it opens a fresh one with those settings.
TEST(ProfileSwitch, AParkedSessionIsNotTakenUpAfterAnOutsideChange) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("switch-outside")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(idle(h));
  const std::string shapeRoot = h.run([&] { return h.engine()->profileRoot(false); });
  activate(h, "velto-profile-shape");
  ASSERT_TRUE(idle(h));
  typeKeys(h, {"w", "q"});
  ASSERT_EQ(shownCandidates(h).size(), 5u);
  typeKeys(h, {"Escape"});
  activate(h, "velto-profile-pinyin");
  ASSERT_TRUE(idle(h));

  std::this_thread::sleep_for(20ms);  // a file time that surely differs
  ASSERT_TRUE(velto::configSet(shapeRoot, "candidates.page_size", "3"));
  activate(h, "velto-profile-shape");
  typeKeys(h, {"w", "q"});  // at once
  ASSERT_TRUE(h.waitFor([&] {
    const auto list = h.inputContext()->inputPanel().candidateList();
    return list && list->size() > 0;
  }));
  EXPECT_EQ(shownCandidates(h).size(), 3u);
}

#endif

}  // namespace

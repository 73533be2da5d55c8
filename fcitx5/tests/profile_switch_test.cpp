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

#include <algorithm>
#include <functional>
#include <random>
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

// The text an application makes of what it received: the commits, and
// the letters, digits and spaces of the key presses it got.
std::string textOf(const Keys& received) {
  std::string text;
  for (const std::string& one : received) {
    if (one.starts_with("commit ")) {
      text += one.substr(7);
      continue;
    }
    const std::string key = one.substr(one.find(' ') + 1);
    if (key == "space") text += ' ';
    else if (key.size() == 1) text += key;
  }
  return text;
}

std::string joined(const Keys& keys) {
  std::string out;
  for (const std::string& key : keys) out += (out.empty() ? "" : ", ") + key;
  return out;
}

bool idle(Harness& h) {
  return h.waitFor([&] { return h.engine()->sessionReady() && !h.engine()->openFuture.valid(); });
}

Options withKeyboardUs(Options options) {
  options.extraAddons.push_back("testim");  // Fcitx5's stand-in for keyboard-us
  return options;
}

std::string currentInputMethod(Harness& h, int window = 0) {
  return h.run([&] { return h.instance().inputMethod(h.inputContext(window)); });
}

// keyboard-us first, as the user's group has it, and the add-on chosen with
// the trigger key, which turns to the add-on and back.
bool keyboardUsThenAddOn(Harness& h) {
  h.run([&] {
    fcitx::InputMethodManager& manager = h.instance().inputMethodManager();
    fcitx::InputMethodGroup group = manager.currentGroup();
    group.inputMethodList().clear();
    group.inputMethodList().emplace_back("keyboard-us");
    group.inputMethodList().emplace_back("velto");
    group.setDefaultInputMethod("velto");
    manager.setGroup(std::move(group));
  });
  if (currentInputMethod(h) != "velto") {
    h.key("Control+space");
    h.key("Control+space", true);
  }
  return currentInputMethod(h) == "velto";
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

// Keys that cannot be typed into the chosen profile go back to the
// application, once each and in order: what they type as one commit, a key
// that types nothing handed on with its release; after an open that fails,
// and once too many or too old to wait; the keys typed after that pass as
// while loading. The keys of a word begun before the switch go first, and
// its preedit does not stay behind.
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
    ASSERT_TRUE(h.waitFor([&] { return !h.received().empty(); }));
    EXPECT_EQ(h.received(), (Keys{"commit nihab", "forward Control+c", "forward Control+c up"}));
    EXPECT_FALSE(h.key("x"));
    EXPECT_EQ(h.received(), (Keys{"commit nihab", "forward Control+c", "forward Control+c up", "key x"}));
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
    // The 64th key gives those held before it back, itself last; the rest
    // pass straight to the application.
    EXPECT_EQ(taken, 64);
    Keys expected = {"commit abcdefghijklmnopqrstuvwxyzabcdef"};
    for (auto key = typed.begin() + 64; key != typed.end(); ++key) expected.push_back("key " + *key);
    EXPECT_EQ(h.received(), expected);
    core_calls::holdOpens(false);
    ASSERT_TRUE(idle(h));
    EXPECT_EQ(h.received(), expected);  // nothing replayed twice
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
    ASSERT_TRUE(h.waitFor([&] { return !h.received().empty(); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - typedAt, 1900ms);
    EXPECT_EQ(h.received(), Keys{"commit w"});
    EXPECT_FALSE(h.key("q"));  // still opening: keys pass as while loading
    core_calls::holdOpens(false);
    ASSERT_TRUE(idle(h));
    EXPECT_EQ(h.received(), (Keys{"commit w", "key q"}));
  }
}

// A window leaves the input method while keys wait for it: it loses focus,
// or the user turns to another input method (keyboard-us). Its keys are
// settled at once, typed into the chosen profile when its session is ready
// and otherwise given back to the application as the text they type, so
// that what it gets afterwards (the other input method's letters) comes
// after them.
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
    Harness h(withKeyboardUs(optionsFor(wubiRoots("switch-leave"))));
    ASSERT_TRUE(h.ready());
    const auto inputMethod = [&] { return currentInputMethod(h); };
    ASSERT_TRUE(keyboardUsThenAddOn(h));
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
    EXPECT_EQ(h.commits(), Keys{c.ready ? "你好" : "wqvb "});
    EXPECT_EQ(presses(h.forwardedKeys()), Keys{});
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

// Keys given back after the window they were typed in lost the focus go to
// that window's own context: what they type is committed there, and a key
// that types nothing (Return) is not handed on, since a toolkit would put it
// into the window that has the focus now. The window the user went to gets
// only its own keys. Where the window keeps the focus (the user turned to
// keyboard-us), such a key is handed on.
TEST(ProfileSwitch, KeysGivenBackStayInTheWindowTheyWereTypedIn) {
  for (const bool otherWindow : {true, false}) {
    SCOPED_TRACE(otherWindow ? "a click into another window" : "keyboard-us chosen");
    removeAddonConf();
    Harness h(withKeyboardUs(optionsFor(wubiRoots("switch-window"))));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(keyboardUsThenAddOn(h));
    const int second = h.secondWindow();
    ASSERT_TRUE(idle(h));
    core_calls::holdOpens(true);
    kTool.shape(h);
    h.clearRecords();
    EXPECT_EQ(typeKeys(h, {"w", "q", "v", "b", "space", "Return"}), Keys{});
    if (otherWindow) {
      h.focusWindow(second);
    } else {
      h.key("Control+space");
      h.key("Control+space", true);
      ASSERT_EQ(currentInputMethod(h), "keyboard-us");
    }
    for (const char* key : {"a", "b", "c"}) {
      h.keyTo(otherWindow ? second : 0, fcitx::Key(key));
      h.keyTo(otherWindow ? second : 0, fcitx::Key(key), true);
    }
    core_calls::holdOpens(false);
    ASSERT_TRUE(idle(h));
    const Keys typedThere = {"key a", "key a up", "key b", "key b up", "key c", "key c up"};
    if (otherWindow) {
      EXPECT_EQ(h.received(0), Keys{"commit wqvb "});
      EXPECT_EQ(h.received(second), typedThere);
    } else {
      Keys expected = {"commit wqvb ", "forward Return", "forward Return up", "key Control+space up"};
      expected.insert(expected.end(), typedThere.begin(), typedThere.end());
      EXPECT_EQ(h.received(0), expected);
      EXPECT_EQ(h.received(second), Keys{});
    }
  }
}

// A composition too long for the 64 keys typed blind after a switch: its
// keys are not among those 64, so the shape profile gets every letter and
// the word typed after the switch, and commits what it commits when all of
// it is typed there.
TEST(ProfileSwitch, ALongCompositionAtASwitchIsCarriedWhole) {
  const std::string letters = "jintiantianqihenhaowomenyiqiquxuexiaokankanranhouqushangdianmaidongxi";
  Keys keys;
  for (char c : letters) keys.emplace_back(1, c);
  const Keys word = {"w", "q", "v", "b", "space"};
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("switch-long")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(idle(h));
  EXPECT_EQ(presses(typeKeys(h, keys)), Keys{});
  ASSERT_NE(preedit(h), "");
  core_calls::holdOpens(true);
  kMenu.shape(h);
  h.clearRecords();
  EXPECT_EQ(typeKeys(h, word), Keys{});
  core_calls::holdOpens(false);
  ASSERT_TRUE(idle(h));
  ASSERT_TRUE(h.waitFor([&] { return !shownPreedit(h).empty(); }, 5s));
  const std::string carriedText = textOf(h.received());
  const std::string carriedPreedit = preedit(h);

  typeKeys(h, {"Escape"});
  ASSERT_EQ(preedit(h), "");
  h.clearRecords();
  Keys all = keys;
  all.insert(all.end(), word.begin(), word.end());
  typeKeys(h, all);
  EXPECT_EQ(carriedPreedit, preedit(h));
  EXPECT_EQ(carriedText, textOf(h.received()));
}

// The user turns to another input method in the middle of a word: the
// letters typed for it reach the application, as typed (a letter taken
// back with BackSpace is not among them), whether the trigger key or
// Fcitx5's own call turned.
TEST(ProfileSwitch, TurningToAnotherInputMethodTypesTheWordAsTyped) {
  struct Case {
    const char* what;
    Keys keys;
    bool triggerKey;  // else Fcitx5's call, as its controller's SetCurrentIM
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the trigger key", {"n", "i", "h", "a", "o"}, true, "nihao"},
      {"Fcitx5's call", {"n", "i", "h", "a", "o"}, false, "nihao"},
      {"a letter taken back", {"n", "i", "h", "x", "BackSpace", "a", "o"}, true, "nihao"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeAddonConf();
    Harness h(withKeyboardUs(optionsFor(defaultDataRoots("turn-away"))));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(keyboardUsThenAddOn(h));
    ASSERT_TRUE(idle(h));
    h.clearRecords();
    typeKeys(h, c.keys);
    ASSERT_NE(preedit(h), "");
    if (c.triggerKey) {
      h.key("Control+space");
    } else {
      h.run([&] { h.instance().setCurrentInputMethod("keyboard-us"); });
    }
    ASSERT_EQ(currentInputMethod(h), "keyboard-us");
    EXPECT_EQ(h.commits(), Keys{c.expected});
    EXPECT_EQ(presses(h.forwardedKeys()), Keys{});
    EXPECT_EQ(preedit(h), "");
    if (c.triggerKey) h.key("Control+space", true);
    // Back in the add-on, nothing of the word is left.
    h.run([&] { h.instance().setCurrentInputMethod("velto"); });
    ASSERT_EQ(currentInputMethod(h), "velto");
    EXPECT_EQ(preedit(h), "");
  }
}

// Random typing, with modifiers held and keys overlapping, switches of
// profile from the menu, opens that take their time or fail, the focus
// moving between two windows and turns to keyboard-us: whatever path the
// add-on hands keys back by, each window gets its key events in the order
// they were typed there, and each release after its press.
TEST(ProfileSwitch, KeysHandedToAWindowArriveInTheOrderTyped) {
  const Keys pool = {"a",         "n",         "i",       "h",       "w",      "q",         "v",
                     "b",         "space",     "Return",  "BackSpace", "Shift+A", "Shift+N", "Control+a",
                     "Control+c", "Alt+b",     "Alt+n",   "Caps_Lock", "Shift_L", "Control_L", "1",
                     "2",         "comma",     "Left",    "Escape"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    removeAddonConf();
    Harness h(withKeyboardUs(optionsFor(wubiRoots("switch-order"))));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(keyboardUsThenAddOn(h));
    const int second = h.secondWindow();
    ASSERT_TRUE(idle(h));
    h.clearRecords();

    std::vector<Keys> typed(2);
    int window = 0;
    std::vector<std::string> down;  // pressed in `window`, not yet released
    const auto send = [&](const std::string& name, bool release) {
      h.keyTo(window, fcitx::Key(name), release);
      typed[static_cast<std::size_t>(window)].push_back(release ? name + " up" : name);
    };
    const auto releaseAll = [&] {
      while (!down.empty()) {
        send(down.back(), true);
        down.pop_back();
      }
    };
    for (int step = 0; step < 400; ++step) {
      const int roll = static_cast<int>(random() % 100);
      if (roll < 55) {
        const std::string& name = pool[random() % pool.size()];
        if (std::find(down.begin(), down.end(), name) != down.end()) continue;
        send(name, false);
        down.push_back(name);
      } else if (roll < 80) {
        if (down.empty()) continue;
        const std::size_t which = random() % down.size();
        send(down[which], true);
        down.erase(down.begin() + static_cast<std::ptrdiff_t>(which));
      } else if (roll < 86) {
        core_calls::holdOpens(chance(60));
        if (chance(15)) core_calls::failNextOpen();
        activate(h, chance(50) ? "velto-profile-shape" : "velto-profile-pinyin");
      } else if (roll < 89) {
        core_calls::holdOpens(false);
      } else if (roll < 92) {
        releaseAll();
        window = 1 - window;
        h.focusWindow(window);
      } else if (roll < 94) {
        releaseAll();
        send("Control+space", false);
        send("Control+space", true);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 25));
      }
    }
    releaseAll();
    core_calls::holdOpens(false);
    core_calls::failNextOpen(false);
    // A finished open is taken up once no word is being typed.
    for (const int w : {0, second}) {
      window = w;
      send("Escape", false);
      send("Escape", true);
    }
    // Done once no open runs (a failed one leaves none serving).
    ASSERT_TRUE(h.waitFor([&] { return !h.engine()->openFuture.valid(); }));
    std::this_thread::sleep_for(50ms);  // a last poll of held keys

    for (const int w : {0, second}) {
      SCOPED_TRACE("window " + std::to_string(w));
      const Keys& sent = typed[static_cast<std::size_t>(w)];
      // What it got is what was typed there, with events left out (taken by
      // the input method) but none moved: a release never comes before its
      // press either, as each was typed after its press.
      auto next = sent.begin();
      for (const std::string& one : h.received(w)) {
        std::string name;
        if (one.starts_with("key ")) name = one.substr(4);
        else if (one.starts_with("forward ")) name = one.substr(8);
        else continue;
        // Fcitx5's own hotkeys: it passes the trigger key's release, and the
        // other trigger (Shift_L) before any input method sees it.
        if (name.starts_with("Control+space") || name.starts_with("Shift_L")) continue;
        next = std::find(next, sent.end(), name);
        ASSERT_NE(next, sent.end()) << name << " came out of the order typed; the window got "
                                    << joined(h.received(w)) << "\nof " << joined(sent);
        ++next;
      }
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

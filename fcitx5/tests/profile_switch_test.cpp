// Switching between the pinyin and the shape profile in a real in-process
// Fcitx5, as a user does it: from the status-area menu, the scheme popup or
// the configuration tool, typing at once, also in the middle of a word, and
// leaving the window meanwhile. What is checked is what Fcitx5 hands the
// application and the panel (commits, keys it passes on, the preedit, the
// candidates and the status area), and what text fields of GTK 3, GTK 4
// and Qt 5 finally show of it (toolkit_fields.hpp).
#include <fcitx-config/rawconfig.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core_calls.hpp"
#include "engine_checks.hpp"
#include "toolkit_fields.hpp"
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

// Once the open was taken up and the keys that waited for it replayed, as
// the add-on's poll does a moment later.
bool idle(Harness& h) {
  return h.waitFor([&] {
    velto::VeltoEngine* e = h.engine();
    if (!e->sessionReady() || e->openFuture.valid()) return false;
    e->settleHeldKeys();
    return !e->holdsKeys() && !e->settling();
  });
}

// The same once no open runs, also one that failed.
bool settled(Harness& h) {
  return h.waitFor([&] {
    velto::VeltoEngine* e = h.engine();
    e->sessionReady();
    if (e->openFuture.valid()) return false;
    e->settleHeldKeys();
    return !e->holdsKeys() && !e->settling();
  });
}

// Lets held opens go on a moment from now: the test's next key waits for
// one on the add-on's loop meanwhile.
std::thread releaseOpensSoon() {
  return std::thread([] {
    std::this_thread::sleep_for(50ms);
    core_calls::holdOpens(false);
  });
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
    const std::string gotAfterWait = textOf(h.received());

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
    typeKeys(h, wubi);
    EXPECT_EQ(textOf(h.received()), gotAfterWait);
    EXPECT_EQ(h.commits(), Keys{"你好"});
    EXPECT_TRUE(h.forwardedKeys().empty());
    EXPECT_EQ(callCount(core_calls::recorded(), "session_open"), 0);
  }
}

// Keys that cannot be typed into the chosen profile go back to the
// application, once each and in order, as what they type, in one commit:
// after an open that fails, and once too many or too old to wait; the keys
// typed after that pass as while loading. A key that types nothing waits
// for the open to end, and then acts after them. The word begun before the
// switch goes first, and shows with the keys while they wait.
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
    EXPECT_EQ(preedit(h), "nih");
    EXPECT_EQ(typeKeys(h, {"a", "b"}), Keys{});
    EXPECT_EQ(preedit(h), "nihab");
    EXPECT_TRUE(h.received().empty());
    std::thread opens = releaseOpensSoon();
    EXPECT_EQ(typeKeys(h, {"Control+c"}), (Keys{"Control+c", "Control+c up"}));
    opens.join();
    EXPECT_EQ(h.received(), (Keys{"commit nihab", "key Control+c", "key Control+c up"}));
    EXPECT_FALSE(h.key("x"));
    EXPECT_EQ(h.received(), (Keys{"commit nihab", "key Control+c", "key Control+c up", "key x"}));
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
// or the user turns to another input method (keyboard-us). At a focus
// change the text they type is in the window already: Fcitx5 commits the
// preedit that shows it. At a turn to keyboard-us they are typed into the
// chosen profile when its session is ready, and otherwise committed as the
// text they type, so that what the window gets afterwards (the other input
// method's letters) comes after them.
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
    EXPECT_EQ(h.commits(), Keys{c.ready && c.otherInputMethod ? "你好" : "wqvb "});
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

// Keys held for a window reach that window only: as the preedit Fcitx5
// commits when it loses the focus, or as their text when the user turns to
// keyboard-us. The window the user went to gets only its own keys.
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
    EXPECT_EQ(typeKeys(h, {"w", "q", "v", "b", "space"}), Keys{});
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
      Keys expected = {"commit wqvb ", "key Control+space up"};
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
// moving between two windows and turns to keyboard-us: each window gets the
// key events it gets in the order they were typed there, and each release
// after its press.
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
// the profile left at once, its candidates with it, and shows as typed
// while the chosen session opens; then that session shows it.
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
  EXPECT_EQ(preedit(h), "nih");
  EXPECT_EQ(shownCandidates(h), Keys{});
  core_calls::holdOpens(false);
  ASSERT_TRUE(idle(h));
  EXPECT_EQ(preedit(h), "nih");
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


// What the fields of an application show after the user's own sequence,
// typed once while the chosen profile's session still opens (`slow`), and
// once with every open finished before the next key: the same keys with
// the profile already open.
struct Shown {
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> activations;
};

class Typist {
 public:
  Typist(Harness& h, Fields& f, bool slow) : h(h), f(f), slow(slow) {}
  // Chooses a profile; with a slow open it still runs afterwards.
  void choose(const std::function<void(Harness&)>& chooser) {
    core_calls::holdOpens(slow);
    chooser(h);
    if (!slow) {
      EXPECT_TRUE(settled(h));
    }
  }
  // The open goes on now and ends.
  void finish() {
    core_calls::holdOpens(false);
    EXPECT_TRUE(settled(h));
  }
  // The next key waits for the open: it goes on a moment later.
  void finishDuring(const std::function<void()>& keys) {
    std::thread opens = releaseOpensSoon();
    keys();
    opens.join();
    EXPECT_TRUE(settled(h));
  }
  Shown shown() const {
    Shown out;
    for (int field : {Fields::kA, Fields::kB, Fields::kC}) {
      out.texts.push_back(f.text(field));
      out.activations.push_back(f.activations(field));
    }
    return out;
  }
  Harness& h;
  Fields& f;
  const bool slow;
};

using Scenario = std::function<void(Typist&)>;

Shown typedInto(Toolkit toolkit, const std::function<DataRoots()>& roots, bool slow, const Scenario& scenario,
                bool keyboardUs = false) {
  removeAddonConf();
  Options options = forToolkit(optionsFor(roots()), toolkit);
  if (keyboardUs) options = withKeyboardUs(options);
  Harness h(options);
  EXPECT_TRUE(h.ready());
  if (keyboardUs) {
    EXPECT_TRUE(keyboardUsThenAddOn(h));
  }
  EXPECT_TRUE(idle(h));
  Fields f(h, toolkit);
  f.clear();
  Typist typist(h, f, slow);
  scenario(typist);
  core_calls::holdOpens(false);
  core_calls::failNextOpen(false);
  EXPECT_TRUE(settled(h));
  return typist.shown();
}

// What was typed while the chosen profile opened stays in its field,
// whatever takes the focus away, in GTK 3, GTK 4 and Qt 5: a click into
// another field of the window, or into another window. That field gets only
// what was typed there. (Qt puts a commit into the field that has the focus
// when it arrives, so nothing may be committed after the focus left.)
TEST(ProfileSwitch, KeysTypedWhileTheProfileOpensStayInTheirField) {
  for (const Toolkit toolkit : kToolkits) {
    for (const int to : {Fields::kB, Fields::kC}) {
      SCOPED_TRACE(std::string(toolkitName(toolkit)) + (to == Fields::kB ? ", field B" : ", window C"));
      const Scenario scenario = [to](Typist& t) {
        t.choose(kTool.shape);
        t.f.type("wqvb ");
        t.f.click(to);
        t.f.type("abc");
        t.finish();
        t.f.click(Fields::kA);  // what "abc" shows goes into its field
      };
      const Shown slow = typedInto(toolkit, [] { return wubiRoots("field-slow"); }, true, scenario);
      const Shown ready = typedInto(toolkit, [] { return wubiRoots("field-ready"); }, false, scenario);
      EXPECT_EQ(ready.texts[Fields::kA], "你好");
      EXPECT_TRUE(slow.texts[Fields::kA] == "wqvb " || slow.texts[Fields::kA] == "你好") << slow.texts[Fields::kA];
      EXPECT_EQ(slow.texts[to], ready.texts[to]);
      EXPECT_EQ(slow.texts[to == Fields::kB ? Fields::kC : Fields::kB], "");
    }
  }
}

// A key that types nothing, typed while the chosen profile opens, acts in
// the order typed: after the text of the keys before it, before the text of
// the keys after it. The open is finished for it; when it fails, or takes
// too long, what the keys before it type is committed first.
TEST(ProfileSwitch, AKeyThatTypesNothingActsInTheOrderTyped) {
  struct Case {
    const char* what;
    std::function<DataRoots()> roots;
    Scenario scenario;
    std::string text;                     // also what the keys give with the profile open
    std::vector<std::string> activations;  // the text at each Return
  };
  const auto wubi = [] { return wubiRoots("nothing"); };
  const auto broken = [] {
    DataRoots roots = defaultDataRoots("nothing-broken");
    writeFile(roots.system / "shape" / "tables" / "broken.mb", "not a table");
    return roots;
  };
  const std::vector<Case> cases = {
      {"a word, then Return", wubi,
       [](Typist& t) {
         t.choose(kMenu.shape);
         t.f.type("wqvb ");
         t.finishDuring([&] { t.f.tap("Return"); });
       },
       "你好", {"你好"}},
      {"BackSpace twice into a word begun before the switch", wubi,
       [](Typist& t) {
         t.f.type("xyz");
         t.choose(kMenu.shape);
         t.finishDuring([&] { t.f.tap("BackSpace"); });
         t.f.tap("BackSpace");
         t.f.type("wqvb ");
       },
       "", {}},
      {"a word, BackSpace, a word", wubi,
       [](Typist& t) {
         t.choose(kMenu.shape);
         t.f.type("wqvb ");
         t.finishDuring([&] { t.f.tap("BackSpace"); });
         t.f.type("wqvb ");
       },
       "你你好", {}},
      {"an open that fails, then Return", broken,
       [](Typist& t) {
         t.f.type("nih");
         t.choose(kTool.shape);
         t.f.type("ao");
         t.finishDuring([&] { t.f.tap("Return"); });
       },
       "nihao", {"nihao"}},
  };
  for (const Toolkit toolkit : kToolkits) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(toolkitName(toolkit)) + ": " + c.what);
      const Shown slow = typedInto(toolkit, c.roots, true, c.scenario);
      const Shown ready = typedInto(toolkit, c.roots, false, c.scenario);
      if (!c.text.empty()) {
        EXPECT_EQ(ready.texts[Fields::kA], c.text);
      }
      EXPECT_EQ(slow.texts[Fields::kA], ready.texts[Fields::kA]);
      EXPECT_EQ(slow.activations[Fields::kA], ready.activations[Fields::kA]);
      EXPECT_EQ(slow.activations[Fields::kA], c.activations);
    }
  }
}

// A shortcut with Super typed while the chosen profile opens reaches the
// application after the text of the keys typed before it, as any key that
// types nothing does.
TEST(ProfileSwitch, AKeyWithSuperActsAfterTheKeysBeforeIt) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("super")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(idle(h));
  core_calls::holdOpens(true);
  kMenu.shape(h);
  h.clearRecords();
  EXPECT_EQ(typeKeys(h, {"w", "q", "v", "b", "space"}), Keys{});
  std::thread opens = releaseOpensSoon();
  EXPECT_FALSE(h.key("Super+e"));
  opens.join();
  EXPECT_EQ(h.received(), (Keys{"commit 你好", "key Super+e"}));
}

// An open still running two seconds after the first key waited: the key
// that types nothing acts then, after the text of those before it.
TEST(ProfileSwitch, AKeyThatTypesNothingWaitsNoLongerThanTheHold) {
  for (const Toolkit toolkit : {Toolkit::Gtk4, Toolkit::Qt5}) {
    SCOPED_TRACE(toolkitName(toolkit));
    const auto startedAt = std::make_shared<std::chrono::steady_clock::time_point>();
    const Shown slow = typedInto(toolkit, [] { return wubiRoots("nothing-slow"); }, true, [&](Typist& t) {
      t.choose(kMenu.shape);
      *startedAt = std::chrono::steady_clock::now();
      t.f.type("wqvb ");
      t.f.tap("Return");
      EXPECT_GE(std::chrono::steady_clock::now() - *startedAt, 1900ms);
      t.f.type("a");
    });
    EXPECT_EQ(slow.texts[Fields::kA], "wqvb a");
    EXPECT_EQ(slow.activations[Fields::kA], std::vector<std::string>{"wqvb "});
  }
}

// The user turns to keyboard-us in the middle of a word: the window gets
// what the word stands for, the text picked in it and the letters still in
// it, never a key that turned a page or picked a candidate.
TEST(ProfileSwitch, TurningAwayMidWordCommitsWhatTheWordStandsFor) {
  struct Case {
    std::string keys;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"nihao=1", "你haox"},
      {"nihao=", "nihaox"},
      {"nihao-", "nihaox"},
  };
  for (const Toolkit toolkit : kToolkits) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(toolkitName(toolkit)) + ": " + c.keys);
      const Shown shown = typedInto(
          toolkit, [] { return defaultDataRoots("stands-for"); }, false,
          [&](Typist& t) {
            for (const char key : c.keys) t.f.tap(key == '=' ? "equal" : key == '-' ? "minus" : std::string(1, key));
            t.f.tap("Control+space");
            t.f.type("x");
          },
          true);
      EXPECT_EQ(shown.texts[Fields::kA], c.text);
    }
  }
}

// A lone Right Shift pressed while keys waited, released in the window the
// user clicked into: the next Right Shift tap in the first window still
// toggles English there.
TEST(ProfileSwitch, AShiftTapAfterAClickAwayStillToggles) {
  for (const Toolkit toolkit : kToolkits) {
    SCOPED_TRACE(toolkitName(toolkit));
    const Shown shown = typedInto(toolkit, [] { return wubiRoots("shift-away"); }, true, [](Typist& t) {
      t.choose(kMenu.shape);
      t.f.type("w");
      t.f.key("Shift_R");
      t.f.click(Fields::kB);
      t.f.key("Shift_R", true);
      t.finish();
      t.f.click(Fields::kA);
      t.f.tap("Shift_R");
      t.f.type("wqvb ");
    });
    EXPECT_EQ(shown.texts[Fields::kA], "wwqvb ");
  }
}


// Random typing into three fields, in each toolkit's way: keys overlapping,
// keys that type nothing among them, switches of profile whose opens take
// their time or fail, parked sessions forgotten, clicks into the other
// fields and turns to keyboard-us. Each field finally shows what the same
// keys give with every open finished before the next key, where the keys
// that still waited when the focus left, or when the user turned away,
// stand as the text they type: those are typed with keyboard-us there.
TEST(ProfileSwitch, EachFieldShowsWhatItsKeysType) {
  struct Step {
    enum Kind { Press, Release, Click, Toggle, Switch, Finish } kind;
    std::string key;
    int field = 0;
    bool shape = false;   // Switch: to the shape profile, else pinyin
    bool slow = false;    // Switch: the open runs on until a Finish
    bool fail = false;    // Switch: the open fails
    bool fresh = false;   // Switch: parked sessions are forgotten, so it opens
    bool during = false;  // Press: the open goes on while it waits
  };
  // Keys typed into a field while the chosen profile opened, that were
  // still waiting when the focus left (a click) or the user turned away.
  struct Waited {
    std::size_t from;  // the switch, or the click that began it
    std::vector<std::size_t> keys;
    bool turnedAway;
  };
  const Keys text = {"w", "q", "v", "b", "n", "i", "h", "a", "o", "space", "1", "2", "comma", "Shift+A"};
  const Keys alone = {"Shift_R", "Control_L"};
  const Keys nothing = {"Return", "BackSpace", "Left", "Escape", "Control+a", "Alt+b"};
  const auto send = [](Fields& f, const Step& step) {
    if (step.kind == Step::Press) f.key(step.key);
    else f.key(step.key, true);
  };
  const auto turn = [](Fields& f) { f.tap("Control+space"); };
  const auto choose = [](Harness& h, const Step& step) {
    if (step.fresh) h.run([&] { h.engine()->stashed.clear(); });
    core_calls::failNextOpen(step.fail);
    activate(h, step.shape ? "velto-profile-shape" : "velto-profile-pinyin");
  };
  const auto velto = [](Harness& h, Fields& f) { return currentInputMethod(h, f.windowOf(f.focused())) == "velto"; };

  for (const Toolkit toolkit : kToolkits) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(toolkitName(toolkit)) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
      std::vector<Step> steps;
      std::vector<Waited> waited;
      Shown typed;
      {
        removeAddonConf();
        Harness h(forToolkit(withKeyboardUs(optionsFor(wubiRoots("fields-slow"))), toolkit));
        ASSERT_TRUE(h.ready());
        ASSERT_TRUE(keyboardUsThenAddOn(h));
        ASSERT_TRUE(idle(h));
        Fields f(h, toolkit);
        f.clear();
        bool opening = false;  // a slow open runs
        bool failing = false;
        std::optional<Waited> part;  // the keys of the focused field waiting now
        std::vector<std::string> down;
        const auto take = [&](Step step) {
          steps.push_back(std::move(step));
          return steps.size() - 1;
        };
        const auto finish = [&] {
          core_calls::holdOpens(false);
          ASSERT_TRUE(settled(h));
          core_calls::failNextOpen(false);
          opening = failing = false;
          part.reset();
        };
        const auto releaseAll = [&] {
          while (!down.empty()) {
            const std::size_t at = take({Step::Release, down.back()});
            send(f, steps[at]);
            if (part) part->keys.push_back(at);
            down.pop_back();
          }
        };
        // The waiting keys stood as their text: the user left them.
        const auto left = [&](bool turnedAway) {
          if (part && !failing) waited.push_back(Waited{part->from, part->keys, turnedAway});
          part.reset();
        };
        for (int round = 0; round < 250; ++round) {
          const int roll = static_cast<int>(random() % 100);
          if (roll < 50) {
            const int kind = static_cast<int>(random() % 10);
            const Keys& pool = kind < 7 ? text : kind < 8 ? alone : nothing;
            const std::string& name = pool[random() % pool.size()];
            if (std::find(down.begin(), down.end(), name) != down.end()) continue;
            Step step{Step::Press, name};
            step.during = opening && &pool == &nothing;
            const std::size_t at = take(step);
            if (step.during) {
              std::thread opens = releaseOpensSoon();
              send(f, step);
              opens.join();
              finish();
            } else {
              send(f, step);
              if (part) part->keys.push_back(at);
            }
            down.push_back(name);
          } else if (roll < 75) {
            if (down.empty()) continue;
            const std::size_t which = random() % down.size();
            const std::size_t at = take({Step::Release, down[which]});
            send(f, steps[at]);
            if (part) part->keys.push_back(at);
            down.erase(down.begin() + static_cast<std::ptrdiff_t>(which));
          } else if (roll < 83) {
            if (opening || !velto(h, f)) continue;
            releaseAll();
            Step step{Step::Switch, ""};
            step.shape = chance(50);
            // Keys wait only for a switch away from a session in use; with
            // none (an open failed) they pass while the next one loads.
            step.slow = chance(70) && h.run([&] { return h.engine()->session.handle != 0; });
            step.fail = chance(15);
            step.fresh = chance(40);
            const std::size_t at = take(step);
            core_calls::holdOpens(step.slow);
            choose(h, step);
            if (!step.slow) {
              ASSERT_TRUE(settled(h));
              core_calls::failNextOpen(false);
            } else if (h.run([&] { return h.engine()->openFuture.valid(); })) {
              opening = true;
              failing = step.fail;
              part = Waited{at, {}, false};
            } else {
              // A parked session taken up: a word carried into it is
              // replayed there a moment later.
              core_calls::holdOpens(false);
              core_calls::failNextOpen(false);
              ASSERT_TRUE(settled(h));
            }
          } else if (roll < 88) {
            if (!opening) continue;
            take({Step::Finish, ""});
            finish();
          } else if (roll < 94) {
            releaseAll();
            int to = static_cast<int>(random() % 3);
            if (to == f.focused()) to = (to + 1) % 3;
            left(false);
            const std::size_t at = take({Step::Click, "", to});
            f.click(to);
            // A window taking up the add-on after a failed open starts
            // another: the keys wait for it in both runs alike.
            // Keys wait there only where the add-on is the input method.
            if (opening && velto(h, f)) {
              part = Waited{at, {}, false};
            } else if (!opening) {
              ASSERT_TRUE(settled(h));
            }
          } else if (roll < 97) {
            releaseAll();
            left(true);
            take({Step::Toggle, ""});
            turn(f);
            // Whatever waited for other fields goes on; nothing more is
            // typed into this wait.
            if (opening) take({Step::Finish, ""});
            finish();
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
          }
        }
        releaseAll();
        take({Step::Finish, ""});
        finish();
        typed = Typist(h, f, true).shown();
      }

      // The same steps with every open finished at once; the keys that
      // waited and were left are typed with keyboard-us instead.
      std::map<std::size_t, const Waited*> startsAt;
      std::vector<bool> skip(steps.size(), false);
      for (const Waited& w : waited) {
        startsAt[w.from] = &w;
        for (const std::size_t at : w.keys) skip[at] = true;
      }
      removeAddonConf();
      Harness h(forToolkit(withKeyboardUs(optionsFor(wubiRoots("fields-ready"))), toolkit));
      ASSERT_TRUE(h.ready());
      ASSERT_TRUE(keyboardUsThenAddOn(h));
      ASSERT_TRUE(idle(h));
      Fields f(h, toolkit);
      f.clear();
      bool turnedAway = false;  // a Toggle step that ends a wait was done early
      // An open that fails runs as long here: the window taken up after it
      // fails opens again, the one taken up while it runs does not.
      bool failing = false;
      for (std::size_t at = 0; at < steps.size(); ++at) {
        if (skip[at]) continue;
        const Step& step = steps[at];
        const auto starts = startsAt.find(at);
        if (step.kind == Step::Click) {
          f.click(step.field);
          if (!failing) {
            ASSERT_TRUE(settled(h));
          }
        }
        if (starts != startsAt.end()) {
          turn(f);
          for (const std::size_t key : starts->second->keys) send(f, steps[key]);
          if (!starts->second->turnedAway) turn(f);
          ASSERT_TRUE(settled(h));
          turnedAway = starts->second->turnedAway;
        }
        switch (step.kind) {
          case Step::Press:
          case Step::Release:
            if (step.during && failing) {
              std::thread opens = releaseOpensSoon();
              send(f, step);
              opens.join();
              failing = false;
              ASSERT_TRUE(settled(h));
            } else {
              send(f, step);
            }
            break;
          case Step::Toggle:
            if (!turnedAway) turn(f);
            turnedAway = false;
            if (!failing) {
              ASSERT_TRUE(settled(h));
            }
            break;
          case Step::Switch:
            failing = step.slow && step.fail;
            core_calls::holdOpens(failing);
            choose(h, step);
            if (failing && !h.run([&] { return h.engine()->openFuture.valid(); })) {
              failing = false;
              core_calls::holdOpens(false);
            }
            if (!failing) {
              ASSERT_TRUE(settled(h));
              core_calls::failNextOpen(false);
            }
            break;
          case Step::Finish:
            core_calls::holdOpens(false);
            failing = false;
            ASSERT_TRUE(settled(h));
            core_calls::failNextOpen(false);
            break;
          case Step::Click:
            break;
        }
      }
      ASSERT_TRUE(settled(h));
      const Shown expected = Typist(h, f, false).shown();
      std::string trace;
      for (const Step& step : steps) {
        static const char* kNames[] = {"press", "release", "click", "toggle", "switch", "finish"};
        trace += std::string(kNames[step.kind]) + " " + step.key;
        if (step.kind == Step::Click) trace += std::to_string(step.field);
        if (step.kind == Step::Switch) {
          trace += step.shape ? "shape" : "pinyin";
          if (step.slow) trace += " slow";
          if (step.fail) trace += " fail";
          if (step.fresh) trace += " fresh";
        }
        if (step.during) trace += " during";
        trace += "\n";
      }
      for (const int field : {Fields::kA, Fields::kB, Fields::kC}) {
        EXPECT_EQ(typed.texts[field], expected.texts[field]) << "field " << field << ", steps:\n" << trace;
        EXPECT_EQ(typed.activations[field], expected.activations[field]) << "field " << field;
      }
      if (HasFailure()) return;
    }
  }
}

#endif

}  // namespace

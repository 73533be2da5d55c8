// Switching between the pinyin and the shape profile in a real in-process
// Fcitx5, as a user does it: from the status-area menu or the scheme popup,
// typing at once. What is checked is what Fcitx5 hands the application:
// commits, keys it passes on, and the candidates shown.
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

// How the user chooses a profile: the status-area menu's entry, or the
// scheme popup's entry (the popup's keys included).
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
};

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
TEST(ProfileSwitch, KeysThatCannotWaitReachTheApplicationInOrder) {
  {
    SCOPED_TRACE("the open fails");
    removeAddonConf();
    const DataRoots roots = defaultDataRoots("switch-fails");
    writeFile(roots.system / "shape" / "tables" / "broken.mb", "not a table");
    Harness h(optionsFor(roots));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(idle(h));
    core_calls::holdOpens(true);
    activate(h, "velto-profile-shape");
    h.clearRecords();
    EXPECT_EQ(typeKeys(h, {"a", "b", "Control+c"}), Keys{});
    EXPECT_TRUE(h.forwardedKeys().empty());
    core_calls::holdOpens(false);
    ASSERT_TRUE(h.waitFor([&] { return !h.forwardedKeys().empty(); }));
    EXPECT_EQ(h.forwardedKeys(), (Keys{"a", "a up", "b", "b up", "Control+c", "Control+c up"}));
    EXPECT_FALSE(h.key("x"));
    EXPECT_EQ(h.forwardedKeys().size(), 6u);
    EXPECT_TRUE(h.commits().empty());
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

// The context loses focus while keys wait: what they composed there ends
// there, as a focus change ends a composition, and the keys typed after
// focus returns compose anew.
TEST(ProfileSwitch, AFocusChangeWhileKeysWaitEndsTheirComposition) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("switch-focus")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(idle(h));
  core_calls::holdOpens(true);
  activate(h, "velto-profile-shape");
  h.clearRecords();
  EXPECT_EQ(typeKeys(h, {"w", "q", "v"}), Keys{});
  h.run([&] {
    h.inputContext()->focusOut();
    h.inputContext()->focusIn();
  });
  EXPECT_EQ(typeKeys(h, {"w", "q", "v", "b", "space"}), Keys{});
  core_calls::holdOpens(false);
  ASSERT_TRUE(h.waitFor([&] { return !h.commits().empty(); }));
  ASSERT_TRUE(idle(h));
  EXPECT_EQ(h.commits(), Keys{"你好"});
  // Every press went into the session; what reached the application after
  // the wait were releases only, one per key at most.
  const Keys got = h.forwardedKeys();
  EXPECT_LE(got.size(), 8u);
  for (const std::string& key : got) EXPECT_TRUE(key.ends_with(" up")) << key;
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

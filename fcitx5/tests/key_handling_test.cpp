// Key handling in a real in-process Fcitx5: keys while the session loads,
// typing Chinese, the special keys, keys the add-on leaves alone, failed
// core calls, the desktop hotkeys that start the settings program, pinning,
// and the stamp check that notices other programs' configuration changes.
#include <fcitx/inputpanel.h>
#include <fcitx/userinterfacemanager.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core_calls.hpp"
#include "data_roots.hpp"
#include "fcitx_harness.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fcitx_harness::DataRoots;
using fcitx_harness::Harness;

#ifdef VELTO_DEFAULT_PINYIN_VLX

using fcitx_harness::defaultDataRoots;
using fcitx_harness::optionsFor;

// Open, and no newer one on its way.
bool sessionOpen(Harness& h) {
  return h.waitFor([&] { return h.engine()->sessionReady() && !h.engine()->openFuture.valid(); });
}

std::vector<std::string> shownCandidates(Harness& h) {
  return h.run([&] {
    std::vector<std::string> out;
    const auto list = h.inputContext()->inputPanel().candidateList();
    if (list)
      for (int i = 0; i < list->size(); ++i) out.push_back(list->candidate(i).text().toString());
    return out;
  });
}

std::string panelPreedit(Harness& h) {
  return h.run([&] { return h.inputContext()->inputPanel().clientPreedit().toString(); });
}

int count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

TEST(KeyHandling, KeysPassWhileTheSessionLoadsThenChineseIsTyped) {
  core_calls::holdOpens(true);
  Harness h(optionsFor(defaultDataRoots("nihao")));
  ASSERT_TRUE(h.ready());
  // The open waits: keys go to the application, one line each.
  EXPECT_FALSE(h.key("n"));
  EXPECT_FALSE(h.key("n", true));
  EXPECT_EQ(h.logLinesWith("velto: 会话还在加载，按键放行 sym=110").size(), 2u);
  core_calls::holdOpens(false);
  ASSERT_TRUE(sessionOpen(h));

  for (char c : std::string("nihao")) {
    EXPECT_TRUE(h.key(std::string(1, c))) << c;
    h.key(std::string(1, c), true);
  }
  EXPECT_EQ(panelPreedit(h).empty(), false);
  const auto candidates = shownCandidates(h);
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0], "你好");
  EXPECT_TRUE(h.key("space"));
  EXPECT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
  EXPECT_TRUE(shownCandidates(h).empty());
  EXPECT_EQ(panelPreedit(h), "");
}

TEST(KeyHandling, SpecialKeysAndReleases) {
  Harness h(optionsFor(defaultDataRoots("special")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  // Keypad Enter is Enter: the typed code is committed.
  h.type("ni");
  core_calls::clear();
  EXPECT_TRUE(h.key("KP_Enter"));
  EXPECT_EQ(h.commits(), (std::vector<std::string>{"ni"}));
  // A release goes to the core as a release.
  h.key("KP_Enter", true);
  EXPECT_EQ(core_calls::recorded(), (std::vector<std::string>{"key_down", "key_up"}));

  // Super held: nothing reaches the core and the key goes on.
  core_calls::clear();
  EXPECT_FALSE(h.key("Super+n"));
  EXPECT_FALSE(h.key("Hyper+n", true));
  EXPECT_TRUE(core_calls::recorded().empty());
  EXPECT_EQ(panelPreedit(h), "");
  // Keys without a kind never reach the core.
  EXPECT_FALSE(h.key("F5"));
  EXPECT_FALSE(h.key("Down"));
  EXPECT_EQ(count(core_calls::recorded(), "key_down"), 0);
}

TEST(KeyHandling, UpEndsTheAssociationListAndStillReachesTheApplication) {
  std::string config(fcitx_harness::kQuietPinyinConfig);
  config += "[candidates]\npinyin_phrase_association_enabled = true\n";
  Harness h(optionsFor(defaultDataRoots("association", config)));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  h.type("nihao");
  EXPECT_TRUE(h.key("space"));
  ASSERT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
  const std::uint8_t mode = h.run([&] {
    velto::Snapshot s;
    h.engine()->session.snapshot(s);
    return s.mode;
  });
  ASSERT_EQ(mode, 7);  // the association list shows
  EXPECT_FALSE(shownCandidates(h).empty());
  EXPECT_EQ(h.run([&] { return h.inputContext()->inputPanel().auxUp().toString(); }), "词组联想");

  core_calls::clear();
  EXPECT_FALSE(h.key("Up"));
  EXPECT_EQ(count(core_calls::recorded(), "abandon_context"), 1);
  EXPECT_TRUE(shownCandidates(h).empty());
  EXPECT_EQ(h.run([&] { return h.inputContext()->inputPanel().auxUp().toString(); }), "");
  // Without the list, Up is simply passed on.
  core_calls::clear();
  EXPECT_FALSE(h.key("Up"));
  EXPECT_EQ(count(core_calls::recorded(), "abandon_context"), 0);
}

TEST(KeyHandling, AKeyOnAClosedHandleIsLoggedAndPassedOn) {
  Harness h(optionsFor(defaultDataRoots("closed")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  h.run([&] { velto_mobile_session_close(h.engine()->session.handle); });
  EXPECT_FALSE(h.key("n"));
  const auto lines = h.logLinesWith("velto: 按键没送进核心 sym=110：");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("velto: 按键没送进核心 sym=110：句柄无效或已关闭")) << lines[0];
}

TEST(KeyHandling, DesktopHotkeysStartTheSettingsProgram) {
  // A stand-in velto-settings on the search path records its arguments.
  const fs::path bin = fcitx_harness::scratchDir("bin");
  const fs::path record = bin / "started.txt";
  fcitx_harness::writeFile(bin / "velto-settings",
                           "#!/bin/sh\necho \"[$*]\" >> '" + record.string() + "'\n");
  ::chmod((bin / "velto-settings").c_str(), 0755);
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);

  Harness h(optionsFor(defaultDataRoots("hotkeys")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  auto started = [&] {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  EXPECT_TRUE(h.key("Control+slash"));
  ASSERT_TRUE(h.waitFor([&] { return started().size() == 1; }, 10s));
  EXPECT_TRUE(h.key("Control+Shift+question"));
  ASSERT_TRUE(h.waitFor([&] { return started().size() == 2; }, 10s));
  EXPECT_TRUE(h.key("Control+Alt+equal"));
  ASSERT_TRUE(h.waitFor([&] { return started().size() == 3; }, 10s));
  EXPECT_EQ(started(), (std::vector<std::string>{"[]", "[--dict]", "[--add-word]"}));

  // While something is typed the hotkey is not a command: the composition
  // stays and nothing is started.
  h.type("ni");
  h.key("Control+slash");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(started().size(), 3u);
}

TEST(KeyHandling, CtrlAltDigitPinsACandidate) {
  Harness h(optionsFor(defaultDataRoots("pin")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  h.type("shi");
  const auto before = shownCandidates(h);
  ASSERT_GE(before.size(), 3u);
  core_calls::clear();
  EXPECT_TRUE(h.key("Control+Alt+3"));
  EXPECT_EQ(count(core_calls::recorded(), "reorder_candidate"), 1);
  EXPECT_EQ(count(core_calls::recorded(), "key_down"), 0);
  EXPECT_EQ(shownCandidates(h).at(0), before[2]);
}

TEST(KeyHandling, ToggleSwitchesACoreState) {
  Harness h(optionsFor(defaultDataRoots("toggle")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  auto englishMode = [&] {
    return h.run([&] {
      velto::Snapshot s;
      h.engine()->session.snapshot(s);
      return (s.flags & 0x02) != 0;
    });
  };
  EXPECT_FALSE(englishMode());
  h.run([&] { h.engine()->toggle(h.inputContext(), 0); });
  EXPECT_TRUE(englishMode());
  EXPECT_FALSE(h.key("n"));  // English: the letter goes to the application
  h.run([&] { h.engine()->toggle(h.inputContext(), 0); });
  EXPECT_FALSE(englishMode());
}

// The stamp check: another program's change to velto.toml is acted on at
// the first press at least 250 ms later that finds nothing being typed.
TEST(KeyHandling, AnotherProgramsChangeReopensWhenNothingIsTyped) {
  Harness h(optionsFor(defaultDataRoots("stamps")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  // Construction's own writes captured the stamps: a change made after them
  // is noticed at the first press.
  EXPECT_TRUE(h.run([&] { return h.engine()->stampsCaptured; }));
  std::this_thread::sleep_for(20ms);  // a file time that surely differs
  ASSERT_TRUE(velto::configSet(pinyinRoot, "pinyin.page_size", "6"));
  std::this_thread::sleep_for(300ms);
  // The key that notices is typed into the session still in use; the new
  // one replaces it when ready, and the old one is parked under the empty key.
  EXPECT_TRUE(h.key("n"));
  h.key("n", true);
  EXPECT_TRUE(h.key("Escape"));
  ASSERT_TRUE(sessionOpen(h));
  EXPECT_TRUE(h.run([&] { return h.engine()->stashed.count("") == 1; }));
  h.type("nihao");
  EXPECT_EQ(shownCandidates(h).size(), 6u);
  h.key("Escape");

  // Where no own write has captured the stamps, the first press only
  // records them.
  h.run([&] {
    h.engine()->stampsCaptured = false;
    h.engine()->stashed.clear();
  });
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(velto::configSet(pinyinRoot, "pinyin.page_size", "5"));
  std::this_thread::sleep_for(300ms);
  h.type("n");
  EXPECT_TRUE(h.run([&] { return h.engine()->stampsCaptured; }));
  EXPECT_TRUE(h.run([&] { return h.engine()->stashed.empty(); }));

  // Changed while typing: nothing happens until the preedit is empty.
  std::this_thread::sleep_for(20ms);  // a file time that surely differs
  ASSERT_TRUE(velto::configSet(pinyinRoot, "pinyin.page_size", "7"));
  std::this_thread::sleep_for(300ms);
  h.type("i");
  EXPECT_TRUE(h.run([&] { return h.engine()->stashed.empty(); }));
  EXPECT_TRUE(h.key("Escape"));
  EXPECT_EQ(panelPreedit(h), "");
  std::this_thread::sleep_for(300ms);
  core_calls::clear();
  h.key("h");
  h.key("Escape");
  // Reopened: a new open ran, and the old session is parked under the empty key.
  ASSERT_TRUE(sessionOpen(h));
  EXPECT_TRUE(h.run([&] { return h.engine()->stashed.count("") == 1; }));
  EXPECT_EQ(count(core_calls::recorded(), "session_open"), 1);
  h.type("nihao");
  EXPECT_EQ(shownCandidates(h).size(), 7u);  // the new page size

  // The add-on's own writes, followed by capturing the stamps, are not
  // taken for outside changes.
  h.key("Escape");
  std::this_thread::sleep_for(20ms);
  h.run([&] {
    velto::configSet(pinyinRoot, "pinyin.page_size", "5");
    h.engine()->captureConfigStamps();
  });
  std::this_thread::sleep_for(300ms);
  core_calls::clear();
  h.key("n");
  EXPECT_EQ(count(core_calls::recorded(), "session_open"), 0);
  EXPECT_EQ(h.run([&] { return h.engine()->stashed.count(""); }), 1u);
}

// A panel's paging arrows: the list says where it stands among the core's
// pages, and turning it pages the core.
TEST(KeyHandling, ThePanelsArrowsPageTheCore) {
  Harness h(optionsFor(defaultDataRoots("arrows")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  h.type("ni");
  struct Paging {
    bool hasPrev = false;
    bool hasNext = false;
    bool operator==(const Paging&) const = default;
  };
  auto paging = [&] {
    return h.run([&] {
      Paging p;
      const auto list = h.inputContext()->inputPanel().candidateList();
      if (list && list->toPageable()) {
        p.hasPrev = list->toPageable()->hasPrev();
        p.hasNext = list->toPageable()->hasNext();
      }
      return p;
    });
  };
  auto turn = [&](bool forward) {
    h.run([&] {
      auto* pageable = h.inputContext()->inputPanel().candidateList()->toPageable();
      if (forward) pageable->next();
      else pageable->prev();
    });
  };
  const std::vector<std::string> first = shownCandidates(h);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(paging(), (Paging{false, true}));
  turn(true);
  ASSERT_TRUE(h.waitFor([&] { return h.inputContext()->inputPanel().candidateList() &&
                                     h.inputContext()->inputPanel().candidateList()->candidate(0).text().toString() !=
                                         first[0]; }));
  const std::vector<std::string> second = shownCandidates(h);
  EXPECT_NE(second, first);
  EXPECT_EQ(paging(), (Paging{true, true}));
  turn(false);
  ASSERT_TRUE(h.waitFor([&] { return h.inputContext()->inputPanel().candidateList() &&
                                     h.inputContext()->inputPanel().candidateList()->candidate(0).text().toString() ==
                                         first[0]; }));
  EXPECT_EQ(shownCandidates(h), first);
  EXPECT_EQ(paging(), (Paging{false, true}));
  EXPECT_EQ(panelPreedit(h), "ni");
  // A turn past the first page does nothing.
  turn(false);
  EXPECT_EQ(shownCandidates(h), first);
  h.key("Escape");
}

// A reopen, for another program's change or a menu choice, takes a while:
// the session in use keeps taking the letters meanwhile, so none reaches
// the application as Latin text.
TEST(KeyHandling, NoLetterPassesWhileASessionReopens) {
  Harness h(optionsFor(defaultDataRoots("no-leak")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  auto typeAll = [&](const std::string& letters) {
    int passed = 0;
    for (char c : letters) {
      if (!h.key(std::string(1, c))) ++passed;
      h.key(std::string(1, c), true);
    }
    return passed;
  };

  core_calls::holdOpens(true);
  std::this_thread::sleep_for(20ms);  // a file time that surely differs
  ASSERT_TRUE(velto::configSet(pinyinRoot, "pinyin.page_size", "6"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(typeAll("nihao"), 0);  // the first letter notices the change
  EXPECT_TRUE(h.run([&] { return h.engine()->openFuture.valid(); }));
  EXPECT_TRUE(h.key("space"));
  EXPECT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
  core_calls::holdOpens(false);
  ASSERT_TRUE(sessionOpen(h));
  h.type("nihao");
  EXPECT_EQ(shownCandidates(h).size(), 6u);  // the new session
  h.key("Escape");

  // A menu choice that reopens: another auxiliary-code mode.
  core_calls::holdOpens(true);
  h.run([&] {
    fcitx::Action* a = h.instance().userInterfaceManager().lookupAction("mivora-auxiliary-1");
    ASSERT_NE(a, nullptr);
    a->activate(h.inputContext());
  });
  EXPECT_TRUE(h.run([&] { return h.engine()->openFuture.valid(); }));
  EXPECT_EQ(typeAll("wo"), 0);
  h.key("Escape");
  core_calls::holdOpens(false);
  ASSERT_TRUE(sessionOpen(h));
}

// A broken velto.toml makes the reopen fail and keys pass; the repair is
// itself an outside change and must open again, with no focus change.
TEST(KeyHandling, ARepairedConfigurationOpensAgainAfterAFailedOpen) {
  Harness h(optionsFor(defaultDataRoots("repair")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.waitFor([&] { return h.engine()->sessionReady() && !h.engine()->openFuture.valid(); }));
  const fs::path toml = fs::path(h.run([&] { return h.engine()->profileRoot(true); })) / "velto.toml";
  std::string good;
  {
    std::ifstream in(toml, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(good.empty());
  auto rewrite = [&](const std::string& text) {
    std::this_thread::sleep_for(20ms);  // a file time that surely differs
    fcitx_harness::writeFile(toml, text);
    std::this_thread::sleep_for(300ms);
  };

  rewrite("[pinyin\n");
  h.key("Escape");  // notices the change
  ASSERT_TRUE(h.waitFor([&] { return !h.engine()->openFuture.valid() && !h.engine()->sessionReady(); }));
  EXPECT_FALSE(h.key("n"));
  h.key("n", true);

  rewrite(good);
  h.key("Escape");
  ASSERT_TRUE(h.waitFor([&] { return !h.engine()->openFuture.valid() && h.engine()->sessionReady(); }, 30s));
  h.clearRecords();
  h.type("nihao ");
  EXPECT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
}

#endif

}  // namespace

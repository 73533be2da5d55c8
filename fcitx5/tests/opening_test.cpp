// Opening sessions in the background, driven through the engine's members
// in a real in-process Fcitx5: adoption, outdated results, parked sessions,
// failures, reopening, and what is learned surviving every switch.
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_calls.hpp"
#include "data_roots.hpp"
#include "fcitx_harness.hpp"
#include "velto_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fcitx_harness::DataRoots;
using fcitx_harness::Harness;

#ifdef VELTO_DEFAULT_PINYIN_VLX

using fcitx_harness::defaultDataRoots;
using fcitx_harness::optionsFor;

// A second pinyin scheme: the same index under another name.
DataRoots twoSchemeRoots(const std::string& name) {
  DataRoots roots = defaultDataRoots(name);
  fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, roots.system / "pinyin" / "tables" / "my-pinyin.vlx");
  return roots;
}

bool adopted(Harness& h, const std::string& scheme) {
  return h.waitFor([&] {
    velto::VeltoEngine* e = h.engine();
    return e->sessionReady() && !e->openFuture.valid() && e->activeRequest.scheme == scheme;
  });
}

int count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

void choose(Harness& h, const std::string& scheme) {
  h.run([&] {
    h.engine()->currentScheme = scheme;
    h.engine()->requestOpen();
  });
}

// Tests that choose a shape scheme store it in conf/velto.conf, which every
// Fcitx5 of this program reads: each test starts without it.
void removeAddonConf() {
  std::error_code ec;
  fs::remove(fcitx_harness::fcitxConfigHome() / "conf" / "velto.conf", ec);
}

TEST(SessionOpening, AdoptingLogsTheRootSchemeAndTime) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("adopt")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  const auto lines = h.logLinesWith("velto: 开会话 ");
  ASSERT_EQ(lines.size(), 1u);
  const std::string root = h.run([&] { return h.engine()->profileRoot(true); });
  const std::regex expected(".*velto: 开会话 " + root + " 方案 morla-full-pinyin\\.vlx 用了 [0-9]+ ms$");
  EXPECT_TRUE(std::regex_match(lines[0], expected)) << lines[0];
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_EQ(e->activeRequest, e->pendingRequest);
    EXPECT_TRUE(e->activeRequest.pinyinProfile);
    EXPECT_EQ(e->activeRequest.root, root);
    EXPECT_EQ(e->activeRequest.pinyinRoot, "");
  });
  // The same request again, twice: no core call at all.
  core_calls::clear();
  h.run([&] {
    h.engine()->requestOpen();
    h.engine()->requestOpen();
  });
  EXPECT_TRUE(core_calls::recorded().empty());
}

TEST(SessionOpening, OnlyTheLastChosenSchemeIsAdopted) {
  removeAddonConf();
  core_calls::holdOpens(true);
  Harness h(optionsFor(twoSchemeRoots("second-choice")));
  ASSERT_TRUE(h.ready());
  choose(h, "my-pinyin.vlx");  // while the first open still runs
  core_calls::holdOpens(false);
  ASSERT_TRUE(adopted(h, "my-pinyin.vlx"));
  EXPECT_EQ(count(core_calls::recorded(), "session_open"), 2);
  const auto lines = h.logLinesWith("velto: 开会话 ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("方案 my-pinyin.vlx"), std::string::npos);
  // The dropped session was closed, not parked.
  EXPECT_TRUE(h.run([&] { return h.engine()->stashed.empty(); }));
}

TEST(SessionOpening, SwitchingBackReusesTheParkedSessionAtOnce) {
  removeAddonConf();
  Harness h(optionsFor(twoSchemeRoots("a-b-a")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  const std::uint64_t first = h.run([&] { return h.engine()->session.handle; });
  core_calls::holdOpens(true);
  core_calls::clear();
  choose(h, "my-pinyin.vlx");
  // A serves no key meant for B: flushed and parked at once while B opens.
  EXPECT_EQ(count(core_calls::recorded(), "flush_user_data"), 1);
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_EQ(e->session.handle, 0u);
    ASSERT_EQ(e->stashed.size(), 1u);
    EXPECT_EQ(e->stashed.begin()->second.session.handle, first);
    EXPECT_EQ(e->pendingRequest.scheme, "my-pinyin.vlx");
  });
  core_calls::clear();
  choose(h, "morla-full-pinyin.vlx");
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_EQ(e->session.handle, first);  // back at once
    EXPECT_EQ(e->activeRequest.scheme, "morla-full-pinyin.vlx");
    EXPECT_TRUE(e->stashed.empty());
  });
  // Nothing opened or flushed: only A's state is read, for the status area.
  EXPECT_EQ(core_calls::recorded(), std::vector<std::string>{"snapshot"});
  // The open of B ends, is dropped, and A is opened anew to match.
  core_calls::holdOpens(false);
  ASSERT_TRUE(h.waitFor([&] {
    return !h.engine()->openFuture.valid() && h.engine()->session.handle != first && h.engine()->sessionReady();
  }));
  EXPECT_EQ(h.run([&] { return h.engine()->activeRequest.scheme; }), "morla-full-pinyin.vlx");
}

TEST(SessionOpening, AFailedOpenIsLoggedAndRetriedAtTheNextActivation) {
  removeAddonConf();
  const DataRoots roots = defaultDataRoots("failed");
  fcitx_harness::writeFile(roots.system / "shape" / "tables" / "broken.mb", "not a table");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    e->pinyinProfile = false;
    e->currentScheme = "broken.mb";
    // Stored as the choice, so that activation keeps to it.
    e->rememberScheme();
    e->requestOpen();
    EXPECT_EQ(e->pendingRequest.pinyinRoot, e->profileRoot(true));  // the shape profile's companion
  });
  ASSERT_TRUE(h.waitFor([&] { return !h.engine()->openFuture.valid(); }));
  EXPECT_EQ(h.run([&] { return h.engine()->session.handle; }), 0u);
  const std::string root = h.run([&] { return h.engine()->profileRoot(false); });
  auto failures = [&] { return h.logLinesWith("velto: 打不开 " + root + " 方案 broken.mb："); };
  ASSERT_EQ(failures().size(), 1u);
  const std::string line = failures()[0];
  EXPECT_NE(line.find("码表格式无效"), std::string::npos) << "the core's text is missing: " << line;
  // Keys pass while there is no session.
  EXPECT_FALSE(h.key("n"));

  h.run([&] {
    const fcitx::InputMethodEntry& entry = *h.instance().inputMethodManager().entry("velto");
    fcitx::InputContextEvent event(h.inputContext(), fcitx::EventType::InputContextSwitchInputMethod);
    h.engine()->activate(entry, event);
  });
  ASSERT_TRUE(h.waitFor([&] { return failures().size() == 2; }));
}

// Roots and a table whose names hold a terminal's escape sequence, a bell,
// a carriage return and a C1 control: the add-on's own lines name them
// escaped, each on one line, without a control byte.
TEST(SessionOpening, RootsAndTablesAreLoggedWithoutTheirControlBytes) {
  removeAddonConf();
  const std::string odd = "\x1b[31m\x07\r\xc2\x9b";
  const DataRoots roots = defaultDataRoots("odd" + odd);
  const std::string table = "broken" + odd + ".mb";
  fcitx_harness::writeFile(roots.system / "shape" / "tables" / table, "not a table");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    e->pinyinProfile = false;
    e->currentScheme = table;
    e->rememberScheme();
    e->requestOpen();
  });
  ASSERT_TRUE(h.waitFor([&] { return !h.engine()->openFuture.valid(); }));

  auto shown = [&](std::string text) {
    for (std::size_t at; (at = text.find(odd)) != std::string::npos;) {
      text.replace(at, odd.size(), "\\u{1b}[31m\\u{7} \\u{9b}");
    }
    return text;
  };
  const std::string user = shown(roots.user.string());
  for (const std::string& expected :
       {"velto: 已在 " + user + " 建好数据根（链接到 " + shown(roots.system.string()) + "）",
        "velto: 开会话 " + user + "/pinyin 方案 morla-full-pinyin.vlx 用了 ",
        "velto: 打不开 " + user + "/shape 方案 " + shown(table) + "："}) {
    EXPECT_EQ(h.logLinesWith(expected).size(), 1u) << expected;
  }
  for (const std::string& line : h.logLinesWith("velto: ")) {
    for (std::size_t at = 0; at < line.size(); ++at) {
      const auto byte = static_cast<unsigned char>(line[at]);
      const auto next = at + 1 < line.size() ? static_cast<unsigned char>(line[at + 1]) : 0;
      ASSERT_FALSE(byte < 0x20 || byte == 0x7f || (byte == 0xc2 && next >= 0x80 && next < 0xa0))
          << "at " << at << " of " << testing::PrintToString(line);
    }
  }
}

TEST(SessionOpening, AnExceptionFromTheOpenIsAFailedOpen) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("throws")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  core_calls::failNextOpen();
  h.run([&] { h.engine()->requestReopen(); });
  ASSERT_TRUE(h.waitFor([&] { return !h.engine()->openFuture.valid(); }));
  const auto lines = h.logLinesWith("velto: 打不开 ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("方案 morla-full-pinyin.vlx：std::bad_alloc")) << lines[0];
  // Fcitx5 runs on, and the next open works.
  h.run([&] { h.engine()->requestOpen(); });
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
}

TEST(SessionOpening, ReopeningTwiceParksAtMostOneSessionUnderTheEmptyKey) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("reopen")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  for (int i = 0; i < 2; ++i) {
    core_calls::clear();
    const std::uint64_t before = h.run([&] { return h.engine()->session.handle; });
    h.run([&] { h.engine()->requestReopen(); });
    EXPECT_EQ(h.run([&] { return h.engine()->session.handle; }), before);  // serving until replaced
    ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
    EXPECT_EQ(count(core_calls::recorded(), "flush_user_data"), 1);  // flushed when replaced
    EXPECT_EQ(h.run([&] { return h.engine()->stashed.at("").session.handle; }), before);
  }
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_EQ(e->stashed.size(), 1u);
    EXPECT_EQ(e->stashed.count(""), 1u);
  });
}

// The words of candidate_frequency in every user-data store of the profile.
std::set<std::string> learnedWords(const fs::path& profile) {
  std::set<std::string> words;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(profile / "user-data", ec)) {
    if (entry.path().extension() != ".db") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT word FROM candidate_frequency", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
          words.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
  }
  return words;
}

// Commits the `n`-th candidate of `letters` and returns it.
std::string commitCandidate(Harness& h, const std::string& letters, int n) {
  h.type(letters);
  const std::string word = h.run([&] {
    const auto list = h.inputContext()->inputPanel().candidateList();
    return list && list->size() > n ? list->candidate(n).text().toString() : std::string();
  });
  h.key(std::to_string(n + 1));
  return word;
}

TEST(SessionOpening, WhatIsLearnedSurvivesDeactivationSwitchesAndExit) {
  removeAddonConf();
  const DataRoots roots = twoSchemeRoots("learning");
  std::string atDeactivation, inReusedSession, atExit;
  {
    Harness h(optionsFor(roots));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
    atDeactivation = commitCandidate(h, "zhongguo", 1);
    ASSERT_FALSE(atDeactivation.empty());
    h.run([&] {
      h.inputContext()->focusOut();
      h.inputContext()->focusIn();
    });
    EXPECT_TRUE(learnedWords(roots.user / "pinyin").contains(atDeactivation));

    // A -> B -> A: the parked A comes back while B still opens, and learns.
    core_calls::holdOpens(true);
    choose(h, "my-pinyin.vlx");
    choose(h, "morla-full-pinyin.vlx");
    inReusedSession = commitCandidate(h, "shijie", 1);
    ASSERT_FALSE(inReusedSession.empty());
    core_calls::holdOpens(false);
    // B's result is dropped and a new A replaces the reused one.
    ASSERT_TRUE(h.waitFor([&] { return !h.engine()->openFuture.valid() && h.engine()->sessionReady(); }));
    EXPECT_TRUE(learnedWords(roots.user / "pinyin").contains(inReusedSession));

    atExit = commitCandidate(h, "women", 1);
    ASSERT_FALSE(atExit.empty());
  }  // Fcitx5 ends without deactivating first
  const std::set<std::string> learned = learnedWords(roots.user / "pinyin");
  EXPECT_TRUE(learned.contains(atDeactivation)) << atDeactivation;
  EXPECT_TRUE(learned.contains(inReusedSession)) << inReusedSession;
  EXPECT_TRUE(learned.contains(atExit)) << atExit;
}

// Fcitx5 killed without a word of warning: what was learned a few seconds
// before is on disk already, with no focus change and no exit in between.
TEST(SessionOpening, WhatIsLearnedIsFlushedSoonAfterTheCommit) {
  removeAddonConf();
  const DataRoots roots = defaultDataRoots("flush-soon");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  const std::string picked = commitCandidate(h, "nihao", 3);
  ASSERT_FALSE(picked.empty());
  EXPECT_EQ(commitCandidate(h, "nihao", 3), picked);
  const auto committed = std::chrono::steady_clock::now();
  bool stored = false;
  while (!stored && std::chrono::steady_clock::now() - committed < 15s) {
    std::this_thread::sleep_for(100ms);
    stored = learnedWords(roots.user / "pinyin").contains(picked);
  }
  EXPECT_TRUE(stored) << picked;
  // The engine never deactivated nor closed meanwhile.
  EXPECT_TRUE(h.run([&] { return h.engine()->session.handle != 0; }));
}

#endif

}  // namespace

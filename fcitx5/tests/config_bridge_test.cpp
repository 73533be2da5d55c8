// The add-on's options against the profiles' velto.toml, through a real
// in-process Fcitx5 and the real core: what a start or reload reads, what a
// push writes (and leaves alone), the skin in conf/classicui.conf, and a
// save from Fcitx5's configuration tool.
#include <fcitx-config/iniparser.h>
#include <fcitx-config/rawconfig.h>
#include <fcitx-utils/standardpath.h>
#include <fcitx/addonmanager.h>
#include <fcitx/userinterfacemanager.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "config_bridge.hpp"
#include "core_calls.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/sha256.hpp"
#include "data_roots.hpp"
#include "engine_checks.hpp"
#include "fcitx_harness.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fcitx_harness::DataRoots;
using fcitx_harness::Harness;
using fcitx_harness::optionsFor;
using fcitx_harness::writeFile;

fs::path confDir() { return fcitx_harness::fcitxConfigHome() / "conf"; }

// conf/velto.conf before a start; an empty Skin keeps classicui.conf out of
// the tests that are not about it.
void writeAddonConf(const std::string& text) {
  std::error_code ec;
  fs::remove_all(confDir(), ec);
  writeFile(confDir() / "velto.conf", text);
}

std::string get(const fs::path& root, const std::string& key) {
  return velto::configGet(root.string(), key).value_or("<unreadable>");
}

// Identifies one version of a file: the core replaces velto.toml by a
// rename, so a write shows as a new inode even within one clock tick.
struct FileVersion {
  ino_t inode = 0;
  std::int64_t mtime = 0;
  bool operator==(const FileVersion&) const = default;
};
FileVersion versionOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConfigBridge, NumberTexts) {
  struct Case {
    std::string text;
    std::optional<int> number;
  };
  const std::vector<Case> cases = {
      {" 7abc", 7},        {"12", 12},        {"+5", 5},          {"-3", -3},
      {"\t 0009", 9},      {"abc", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
      {"-", std::nullopt}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
      {"2147483648", std::nullopt}, {"99999999999999999999", std::nullopt}, {"7 8", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(velto::numberFromText(c.text), c.number) << '"' << c.text << '"';
}

#ifdef VELTO_DEFAULT_PINYIN_VLX

using fcitx_harness::defaultDataRoots;

TEST(ConfigBridge, StartReadsTheRootsOverTheStoredOptions) {
  writeAddonConf(
      "Skin=\nInputMode=Shape\nCandidateLayout=Vertical\n"
      "[PinyinEngine]\nPageSize=6\n[ShapeEngine]\nPrefixHintLimit=3\nCandidateOrder=frequency\n");
  const DataRoots roots = defaultDataRoots("pull");
  // The user's profiles: a pinyin page size outside the option's range, a
  // shape table and a pinyin table that are not installed.
  writeFile(roots.user / "pinyin" / "velto.toml",
            std::string(fcitx_harness::kQuietPinyinConfig) +
                "page_size = 12\n[profile]\npinyin_table = \"morla-double-nothing.vlx\"\n");
  writeFile(roots.user / "shape" / "velto.toml",
            "[input]\nmode = \"pinyin\"\n[candidates]\nshape_candidate_order = \"single_first\"\n"
            "layout = \"horizontal\"\n[profile]\ntable = \"missing.mb\"\n");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    velto::Config& c = e->config;
    // 12 is outside 1 to 9: the core's default stays, not conf's 6.
    EXPECT_EQ(*c.pinyinEngine->pageSize, 5);
    EXPECT_EQ(*c.shapeEngine->candidateOrder, "single_first");
    EXPECT_EQ(*c.candidateLayout, velto::CandidateLayout::Horizontal);
    // Not in the file: the core's default, also for the tool's reset.
    EXPECT_EQ(*c.shapeEngine->prefixHintLimit, 8);
    velto::ShapeEngineConfig& shape = *c.shapeEngine.mutableValue();
    shape.prefixHintLimit.setValue(3);
    shape.prefixHintLimit.reset();
    EXPECT_EQ(*shape.prefixHintLimit, 8);
    fcitx::RawConfig description;
    c.dumpDescription(description);
    EXPECT_EQ(description.valueByPath("ShapeEngine$ShapeEngineConfig/PrefixHintLimit/DefaultValue") != nullptr
                  ? *description.valueByPath("ShapeEngine$ShapeEngineConfig/PrefixHintLimit/DefaultValue")
                  : "<none>",
              "8");
    // Uninstalled tables: the profile's default scheme, none for shape.
    EXPECT_EQ(*c.shapeScheme, "");
    EXPECT_EQ(*c.pinyinScheme, "morla-full-pinyin.vlx");
    // Skin keeps what conf/velto.conf says; the mode is velto.toml's.
    EXPECT_EQ(*c.skin, "");
    EXPECT_EQ(*c.inputMode, velto::InputMode::Pinyin);
  });

  // Another program writes a key; a reload shows it.
  ASSERT_TRUE(velto::configSet((roots.user / "shape").string(), "candidates.prefix_hint_limit", "11"));
  ASSERT_TRUE(velto::configSet((roots.user / "pinyin").string(), "pinyin.grammar_enabled", "true"));
  ASSERT_TRUE(velto::configSet((roots.user / "shape").string(), "input.mode", "wubi_pinyin"));
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    e->reloadConfig();
    EXPECT_EQ(*e->config.shapeEngine->prefixHintLimit, 11);
    EXPECT_TRUE(*e->config.pinyinEngine->grammar);
    EXPECT_EQ(*e->config.inputMode, velto::InputMode::ShapePinyin);
  });
}

TEST(ConfigBridge, PushWritesOnlyWhatDiffers) {
  writeAddonConf("Skin=\n");
  const DataRoots roots = defaultDataRoots("push");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  const fs::path pinyin = roots.user / "pinyin";
  const fs::path shape = roots.user / "shape";
  h.run([&] { h.engine()->pushEngineConfig(); });
  // Every text now reads back as written: the next push writes nothing.
  const FileVersion pinyinBefore = versionOf(pinyin / "velto.toml");
  const FileVersion shapeBefore = versionOf(shape / "velto.toml");
  ASSERT_NE(shapeBefore, FileVersion{});
  EXPECT_FALSE(h.run([&] { return h.engine()->pushEngineConfig(); }));
  EXPECT_EQ(versionOf(pinyin / "velto.toml"), pinyinBefore);
  EXPECT_EQ(versionOf(shape / "velto.toml"), shapeBefore);

  // The mode is written to both roots but is no change.
  EXPECT_FALSE(h.run([&] {
    h.engine()->config.inputMode.setValue(velto::InputMode::ShapePinyin);
    return h.engine()->pushEngineConfig();
  }));
  EXPECT_EQ(get(pinyin, "input.mode"), "wubi_pinyin");
  EXPECT_EQ(get(shape, "input.mode"), "wubi_pinyin");

  // Punctuation commit goes to both roots.
  EXPECT_TRUE(h.run([&] {
    h.engine()->config.shapeEngine.mutableValue()->punctuationCommit.setValue(true);
    return h.engine()->pushEngineConfig();
  }));
  EXPECT_EQ(get(shape, "candidates.punctuation_commit"), "true");
  EXPECT_EQ(get(pinyin, "candidates.punctuation_commit"), "true");

  // Another program turned clear_on_error on: written back off, a change.
  ASSERT_TRUE(velto::configSet(shape.string(), "lookup.clear_on_error", "true"));
  EXPECT_TRUE(h.run([&] { return h.engine()->pushEngineConfig(); }));
  EXPECT_EQ(get(shape, "lookup.clear_on_error"), "false");
  EXPECT_EQ(get(pinyin, "lookup.clear_on_error"), "false");
  EXPECT_TRUE(h.logLinesWith("写设置失败").empty());
}

// The core checks a key against those written before it: 9 and 8 going to
// 5 and 3 refuses the page size first, though the pair is valid.
TEST(ConfigBridge, AKeyRefusedForAnotherKeyLandsInTheSamePush) {
  writeAddonConf("Skin=\n");
  const DataRoots roots = defaultDataRoots("retry");
  writeFile(roots.user / "shape" / "velto.toml", "[candidates]\npage_size = 9\n[selection]\nspace_candidate = 8\n");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  const fs::path shape = roots.user / "shape";
  EXPECT_TRUE(h.run([&] {
    velto::Config& c = h.engine()->config;
    EXPECT_EQ(*c.shapeEngine->pageSize, 9);
    EXPECT_EQ(*c.selection->spaceCandidate, 8);
    c.shapeEngine.mutableValue()->pageSize.setValue(5);
    c.selection.mutableValue()->spaceCandidate.setValue(3);
    return h.engine()->pushEngineConfig();
  }));
  EXPECT_EQ(get(shape, "candidates.page_size"), "5");
  EXPECT_EQ(get(shape, "selection.space_candidate"), "3");
  EXPECT_TRUE(h.logLinesWith("写设置失败").empty());

  // A value the core refuses for good (above both roots' page size of 5) is
  // reported once per root and stays in the options.
  EXPECT_FALSE(h.run([&] {
    h.engine()->config.selection.mutableValue()->spaceCandidate.setValue(7);
    return h.engine()->pushEngineConfig();
  }));
  EXPECT_EQ(h.logLinesWith("写设置失败").size(), 2u);
  const auto refused = h.logLinesWith("velto: 写设置失败 " + shape.string() + " selection.space_candidate=7：");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("selection.space_candidate must be between 1 and candidates.page_size"), std::string::npos)
      << refused[0];
  EXPECT_EQ(get(shape, "selection.space_candidate"), "3");
  EXPECT_EQ(h.run([&] { return *h.engine()->config.selection->spaceCandidate; }), 7);
}

TEST(ConfigBridge, AnUnreadableRootRefusesEveryKeyWithOneLineEach) {
  writeAddonConf("Skin=\n");
  const DataRoots roots = defaultDataRoots("invalid");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  const fs::path shape = roots.user / "shape";
  h.run([&] { h.engine()->pushEngineConfig(); });
  writeFile(shape / "velto.toml", "[candidates\npage_size = 5\n");
  h.clearRecords();
  EXPECT_FALSE(h.run([&] { return h.engine()->pushEngineConfig(); }));
  const std::vector<std::string> lines = h.logLinesWith("velto: 写设置失败 ");
  // 68 of the 129 writes go to the shape root; the pinyin root is unchanged.
  EXPECT_EQ(lines.size(), 68u);
  EXPECT_EQ(h.logLinesWith("velto: 写设置失败 " + shape.string() + " ").size(), 68u);
  const std::vector<std::string> pageSize =
      h.logLinesWith("velto: 写设置失败 " + shape.string() + " candidates.page_size=5：");
  ASSERT_EQ(pageSize.size(), 1u);
  EXPECT_NE(pageSize[0].find("现有配置不是合法 TOML"), std::string::npos) << pageSize[0];
  EXPECT_EQ(readText(shape / "velto.toml"), "[candidates\npage_size = 5\n");
}

TEST(ConfigBridge, SkinGoesToTheClassicTheme) {
  writeAddonConf("Skin=\n");
  const fs::path classic = confDir() / "classicui.conf";
  writeFile(classic, "Theme=plain\nVertical Candidate List=True\n[Font]\nSize=12\n");
  Harness h(optionsFor(defaultDataRoots("skin")));
  ASSERT_TRUE(h.ready());
  // Empty: the user's theme is left as it is.
  EXPECT_EQ(readText(classic), "Theme=plain\nVertical Candidate List=True\n[Font]\nSize=12\n");

  const FileVersion untouched = versionOf(classic);
  h.run([&] {
    h.engine()->config.skin.setValue("plain");
    h.engine()->applySkin();
  });
  EXPECT_EQ(versionOf(classic), untouched);
  EXPECT_TRUE(h.logLinesWith("皮肤").empty());

  // A skin name that is no installed skin, as a hand-edited velto.conf may
  // hold: the log names it without its control bytes.
  h.run([&] {
    h.engine()->config.skin.setValue("odd\x1b[31m\r");
    h.engine()->applySkin();
  });
  EXPECT_EQ(versionOf(classic), untouched);
  EXPECT_EQ(h.logLinesWith("velto: 没有装候选窗皮肤 odd\\u{1b}[31m ，fcitx5 的主题不改").size(), 1u);

  h.run([&] {
    h.engine()->config.skin.setValue("velto-dark");
    h.engine()->applySkin();
  });
  fcitx::RawConfig written;
  {
    std::FILE* file = std::fopen(classic.c_str(), "r");
    ASSERT_NE(file, nullptr);
    fcitx::readFromIni(written, file);
    std::fclose(file);
  }
  EXPECT_EQ(*written.valueByPath("Theme"), "velto-dark");
  EXPECT_EQ(*written.valueByPath("Vertical Candidate List"), "True");
  EXPECT_EQ(*written.valueByPath("Font/Size"), "12");
  // Fcitx5's classic interface is not loaded here: nothing to tell.
  EXPECT_TRUE(h.logLinesWith("候选窗皮肤换成").empty());

  // A file where the directory should be: the theme cannot be written.
  // (Done last: the directory is put back afterwards.)
  const fs::path aside = fcitx_harness::fcitxConfigHome() / "conf-aside";
  fs::rename(confDir(), aside);
  writeFile(confDir(), "not a directory");
  h.run([&] {
    h.engine()->config.skin.setValue("velto-mono");
    h.engine()->applySkin();
  });
  EXPECT_EQ(h.logLinesWith("velto: 写 classicui 配置失败，皮肤没换成 velto-mono").size(), 1u);
  fs::remove(confDir());
  fs::rename(aside, confDir());
}

constexpr std::uint32_t kPinyinFlags = VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_PINYIN;

int count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

bool adopted(Harness& h, const std::string& scheme) {
  return h.waitFor([&] {
    velto::VeltoEngine* e = h.engine();
    return e->sessionReady() && !e->openFuture.valid() && e->activeRequest.scheme == scheme;
  });
}

// What Fcitx5's configuration tool sends: only the options shown, as texts.
fcitx::RawConfig toolSave(const std::vector<std::pair<std::string, std::string>>& values) {
  fcitx::RawConfig raw;
  for (const auto& [path, value] : values) raw.setValueByPath(path, value);
  return raw;
}

TEST(ConfigBridge, ASavedChangeDropsParkedSessionsAndReopensOnce) {
  writeAddonConf("Skin=\n");
  const DataRoots roots = defaultDataRoots("save-change");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  // A first key takes the stamps the later key check compares with.
  h.type("a");
  h.key("Escape");
  const std::string pinyinRoot = (roots.user / "pinyin").string();
  velto::Session parked;
  ASSERT_TRUE(parked.open(pinyinRoot, "", kPinyinFlags, "")) << velto::Session::lastError();
  const std::uint64_t parkedHandle = parked.handle;
  const std::uint64_t inUse = h.run([&] {
    velto::VeltoEngine* e = h.engine();
    e->stashed.insert_or_assign("/parked", velto::VeltoEngine::Stashed{std::move(parked), {}});
    return e->session.handle;
  });

  core_calls::clear();
  h.run([&] { h.engine()->setConfig(toolSave({{"PinyinEngine/PageSize", "7"}})); });
  EXPECT_EQ(get(roots.user / "pinyin", "pinyin.page_size"), "7");
  // The parked sessions are gone; the one in use serves until the reopen
  // replaces it, and is parked under the empty key, where no request finds it.
  auto parkedKeys = [&] {
    return h.run([&] {
      std::vector<std::string> keys;
      for (const auto& [key, parked] : h.engine()->stashed) keys.push_back(key);
      return keys;
    });
  };
  EXPECT_EQ(parkedKeys(), std::vector<std::string>{});
  EXPECT_EQ(h.run([&] { return h.engine()->session.handle; }), inUse);
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  EXPECT_EQ(parkedKeys(), std::vector<std::string>{""});
  EXPECT_NE(h.run([&] { return h.engine()->session.handle; }), inUse);
  // The parked session is closed: the core no longer knows its handle.
  std::uint8_t changed = 0;
  EXPECT_EQ(velto_mobile_abandon_context(parkedHandle, &changed), VELTO_MOBILE_UNKNOWN_HANDLE);
  // The stamps of our own writes were taken: the key check a moment later
  // finds nothing new and opens nothing more.
  std::this_thread::sleep_for(300ms);
  h.type("a");
  h.key("Escape");
  EXPECT_EQ(count(core_calls::recorded(), "session_open"), 1);

  // A save that changes nothing reopens nothing.
  core_calls::clear();
  h.run([&] { h.engine()->setConfig(toolSave({{"PinyinEngine/PageSize", "7"}})); });
  EXPECT_FALSE(h.run([&] { return h.engine()->openFuture.valid(); }));
  EXPECT_EQ(count(core_calls::recorded(), "session_open"), 0);
}

// Another program (the settings program, a text editor) changes velto.toml
// behind the options: no later save from the tool, no menu and no key puts
// the option's earlier value back.
TEST(ConfigBridge, AnOutsideChangeIsNeverWrittenBack) {
  writeAddonConf("Skin=\n");
  const DataRoots roots = defaultDataRoots("outside-change");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  const fs::path pinyinRoot = roots.user / "pinyin";
  const fs::path shapeRoot = roots.user / "shape";
  h.run([&] { h.engine()->setConfig(toolSave({{"PinyinEngine/PageSize", "7"}})); });
  ASSERT_EQ(get(pinyinRoot, "pinyin.page_size"), "7");
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  auto outsideWrite = [&](const char* value) {
    std::this_thread::sleep_for(20ms);  // a file time that surely differs
    ASSERT_TRUE(velto::configSet(pinyinRoot.string(), "pinyin.page_size", value));
  };
  // What the tool sends: every option as it showed them, one of them changed.
  auto toolSaveAll = [&](const std::string& path, const std::string& value) {
    return h.run([&] {
      fcitx::RawConfig raw;
      h.engine()->config.save(raw);
      raw.setValueByPath(path, value);
      return raw;
    });
  };

  // A save from the tool with no key in between.
  outsideWrite("3");
  const fcitx::RawConfig saved = toolSaveAll("Symbols/Smart", "False");
  h.run([&] { h.engine()->setConfig(saved); });
  EXPECT_EQ(get(pinyinRoot, "pinyin.page_size"), "3");
  EXPECT_EQ(get(shapeRoot, "symbols.smart"), "false");  // the user's change is written
  EXPECT_EQ(h.run([&] { return *h.engine()->config.pinyinEngine->pageSize; }), 3);
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  h.type("nihao");
  EXPECT_EQ(fcitx_harness::shownCandidates(h).size(), 3u);  // and the session took it
  h.key("Escape");

  // A menu that writes the configuration.
  outsideWrite("4");
  h.run([&] { h.engine()->chooseCharacterScope(h.inputContext(), "gb18030"); });
  EXPECT_EQ(get(shapeRoot, "lookup.character_scope"), "gb18030");
  EXPECT_EQ(get(pinyinRoot, "pinyin.page_size"), "4");

  // The key that notices the change reads the options from velto.toml.
  outsideWrite("6");
  std::this_thread::sleep_for(300ms);
  h.key("Escape");
  EXPECT_EQ(h.run([&] { return *h.engine()->config.pinyinEngine->pageSize; }), 6);
  const fcitx::RawConfig savedAgain = toolSaveAll("Symbols/Smart", "True");
  h.run([&] { h.engine()->setConfig(savedAgain); });
  EXPECT_EQ(get(pinyinRoot, "pinyin.page_size"), "6");
  EXPECT_EQ(get(shapeRoot, "symbols.smart"), "true");
}

// Fcitx5's configuration tool shows the options (GetConfig) and later
// saves all of them (SetConfig), one changed by the user. Meanwhile another
// program changed velto.toml through the core's writer, and a key, or
// nothing, made the add-on notice. Only the user's change reaches
// velto.toml: the value the tool still holds from before is not put back.
TEST(ConfigBridge, AToolSaveWritesOnlyWhatTheUserChangedInIt) {
  for (const bool keyBetween : {true, false}) {
    SCOPED_TRACE(keyBetween ? "a key noticed the outside change" : "nothing noticed it");
    writeAddonConf("Skin=\n");
    const DataRoots roots = defaultDataRoots("tool-view");
    Harness h(optionsFor(roots));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
    const fs::path pinyinRoot = roots.user / "pinyin";
    const fs::path shapeRoot = roots.user / "shape";
    h.run([&] { h.engine()->setConfig(toolSave({{"PinyinEngine/PageSize", "7"}})); });
    ASSERT_EQ(get(pinyinRoot, "pinyin.page_size"), "7");

    // What the tool is shown, as Fcitx5 hands it out.
    fcitx::RawConfig tool = h.run([&] {
      fcitx::RawConfig raw;
      h.engine()->getConfig()->save(raw);
      return raw;
    });
    ASSERT_EQ(*tool.valueByPath("PinyinEngine/PageSize"), "7");
    std::this_thread::sleep_for(20ms);  // a file time that surely differs
    ASSERT_TRUE(velto::configSet(pinyinRoot.string(), "pinyin.page_size", "3"));
    if (keyBetween) {
      std::this_thread::sleep_for(300ms);  // the stamp check's interval
      h.key("Escape");
    }
    // The files as they should end up: the core's own writer applying the
    // user's one change to what is on disk now.
    const fs::path expected = fcitx_harness::scratchDir("tool-view-expected");
    for (const fs::path& root : {pinyinRoot, shapeRoot}) {
      fs::create_directories(expected / root.filename());
      fs::copy_file(root / "velto.toml", expected / root.filename() / "velto.toml");
      ASSERT_TRUE(velto::configSet((expected / root.filename()).string(), "symbols.smart", "false"));
    }

    tool.setValueByPath("Symbols/Smart", "False");
    h.run([&] { h.engine()->setConfig(tool); });
    EXPECT_EQ(readText(pinyinRoot / "velto.toml"), readText(expected / "pinyin" / "velto.toml"));
    EXPECT_EQ(readText(shapeRoot / "velto.toml"), readText(expected / "shape" / "velto.toml"));
    EXPECT_EQ(get(pinyinRoot, "pinyin.page_size"), "3");
    // And the add-on's options follow velto.toml.
    EXPECT_EQ(h.run([&] { return *h.engine()->config.pinyinEngine->pageSize; }), 3);
  }
}

TEST(ConfigBridge, ASavedSchemeAndKeyOpenTheNewSchemeFirst) {
  writeAddonConf("Skin=\n");
  DataRoots roots = defaultDataRoots("save-scheme");
  fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, roots.system / "pinyin" / "tables" / "my-pinyin.vlx");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  core_calls::clear();
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    e->setConfig(toolSave({{"PinyinScheme", "my-pinyin.vlx"}, {"PinyinEngine/PageSize", "6"}}));
    // The open asked for is the new scheme's; the old scheme's session
    // takes no key meanwhile, and with its settings changed it is not kept.
    EXPECT_EQ(e->pendingRequest.scheme, "my-pinyin.vlx");
    EXPECT_EQ(e->session.handle, 0u);
    EXPECT_TRUE(e->stashed.empty());
  });
  ASSERT_TRUE(adopted(h, "my-pinyin.vlx"));
  EXPECT_EQ(count(core_calls::recorded(), "session_open"), 1);
  EXPECT_EQ(get(roots.user / "pinyin", "pinyin.page_size"), "6");
}

// The skins the add-on offers are installed with it as themes of Fcitx5's
// classic interface; a skin name Fcitx5 has no theme for never replaces
// the user's theme.
TEST(ConfigBridge, OnlyAnInstalledSkinReplacesTheUsersTheme) {
  writeAddonConf("Skin=\n");
  const fs::path classic = confDir() / "classicui.conf";
  writeFile(classic, "Theme=default-dark\n");
  Harness h(optionsFor(defaultDataRoots("skin-installed")));
  ASSERT_TRUE(h.ready());
  for (const char* missing : {"velto-sepia", "../velto", "velto/.."}) {
    h.run([&] {
      h.engine()->config.skin.setValue(missing);
      h.engine()->applySkin();
    });
    EXPECT_EQ(readText(classic), "Theme=default-dark\n") << missing;
    EXPECT_EQ(h.logLinesWith(std::string("velto: 没有装候选窗皮肤 ") + missing + "，fcitx5 的主题不改").size(), 1u);
  }
  for (const char* skin : {"velto", "velto-dark", "velto-mono"}) {
    const std::string found = h.run([&] {
      return fcitx::StandardPath::global().locate(fcitx::StandardPath::Type::PkgData,
                                                  std::string("themes/") + skin + "/theme.conf");
    });
    ASSERT_FALSE(found.empty()) << skin;
    // Every image the theme names is beside it, and is a PNG.
    std::ifstream conf(found);
    int images = 0;
    for (std::string line; std::getline(conf, line);) {
      if (!line.starts_with("Image=")) continue;
      ++images;
      const std::string png = readText(fs::path(found).parent_path() / line.substr(6));
      EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << skin << " " << line;
    }
    EXPECT_GE(images, 4) << skin;
    h.run([&] {
      h.engine()->config.skin.setValue(skin);
      h.engine()->applySkin();
    });
    EXPECT_TRUE(readText(classic).starts_with(std::string("Theme=") + skin + "\n")) << readText(classic);
  }
}

// Fcitx5's theme is the user's: no start and no reload writes it, whatever
// the Skin option holds; the configuration tool does when the user changes
// the Skin there, and only then.
TEST(ConfigBridge, TheUsersThemeSurvivesStartsUntilTheSkinIsChanged) {
  std::error_code ec;
  fs::remove_all(confDir(), ec);  // a first start: no conf/velto.conf
  const fs::path classic = confDir() / "classicui.conf";
  writeFile(classic, "Theme=default-dark\n");
  const DataRoots roots = defaultDataRoots("theme-kept");
  for (int start = 1; start <= 3; ++start) {
    Harness h(optionsFor(roots));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
    EXPECT_EQ(readText(classic), "Theme=default-dark\n") << "start " << start;
  }
  ASSERT_NE(readText(confDir() / "velto.conf").find("Skin=velto\n"), std::string::npos);

  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  h.run([&] { h.engine()->reloadConfig(); });
  EXPECT_EQ(readText(classic), "Theme=default-dark\n");
  const auto toolSaves = [&](const std::string& path, const std::string& value) {
    h.run([&] {
      fcitx::RawConfig raw;
      h.engine()->getConfig()->save(raw);
      raw.setValueByPath(path, value);
      h.engine()->setConfig(raw);
    });
  };
  // A save of another option leaves the theme alone.
  toolSaves("Symbols/Smart", "False");
  EXPECT_EQ(readText(classic), "Theme=default-dark\n");
  toolSaves("Skin", "velto-dark");
  EXPECT_TRUE(readText(classic).starts_with("Theme=velto-dark\n")) << readText(classic);
  // The user sets a theme of their own again, in Fcitx5's own settings.
  writeFile(classic, "Theme=default\n");
  toolSaves("Symbols/Smart", "True");
  EXPECT_EQ(readText(classic), "Theme=default\n");
  h.run([&] { h.engine()->reloadConfig(); });
  EXPECT_EQ(readText(classic), "Theme=default\n");
  // A Skin changed in conf/velto.conf itself takes effect at the reload
  // Fcitx5 is asked for.
  std::string conf = readText(confDir() / "velto.conf");
  const std::size_t skin = conf.find("Skin=velto-dark\n");
  ASSERT_NE(skin, std::string::npos) << conf;
  writeFile(confDir() / "velto.conf", conf.replace(skin, 16, "Skin=velto-mono\n"));
  h.run([&] { h.engine()->reloadConfig(); });
  EXPECT_TRUE(readText(classic).starts_with("Theme=velto-mono\n")) << readText(classic);
}

TEST(ConfigBridge, ALoadedClassicInterfaceReloadsTheNewSkin) {
  writeAddonConf("Skin=\n");
  writeFile(confDir() / "classicui.conf", "Theme=plain\n");
  fcitx_harness::Options options = optionsFor(defaultDataRoots("skin-loaded"));
  options.extraAddons = {"classicui"};
  Harness h(options);
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.run([&] { return h.instance().addonManager().addon("classicui") != nullptr; }));
  h.clearRecords();
  h.run([&] {
    h.engine()->config.skin.setValue("velto-mono");
    h.engine()->applySkin();
  });
  EXPECT_EQ(h.logLinesWith("fake classicui: configuration reloaded").size(), 1u);
  EXPECT_EQ(h.logLinesWith("velto: 候选窗皮肤换成 velto-mono").size(), 1u);
  // The same skin again: no write, no reload, no line.
  h.clearRecords();
  h.run([&] { h.engine()->applySkin(); });
  EXPECT_TRUE(h.logLinesWith("classicui").empty());
  EXPECT_TRUE(h.logLinesWith("皮肤").empty());
}

// The character scope reaches the core through a push; a pinyin session
// does not use it, so only a shape or mixed session is reopened.
TEST(ConfigBridge, TheCharacterScopeMenuPushesAndReopensOnlyShapeSessions) {
  writeAddonConf("Skin=\n");
  const DataRoots roots = defaultDataRoots("scope");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(adopted(h, "morla-full-pinyin.vlx"));
  const fs::path shape = roots.user / "shape";
  auto choose = [&](const std::string& entry) {
    h.run([&] {
      fcitx::Action* action = h.instance().userInterfaceManager().lookupAction(entry);
      ASSERT_NE(action, nullptr) << entry;
      action->activate(h.inputContext());
    });
  };

  core_calls::clear();
  const std::uint64_t pinyinSession = h.run([&] { return h.engine()->session.handle; });
  choose("mivora-character-scope-1");
  EXPECT_EQ(get(shape, "lookup.character_scope"), "gb18030");
  h.run([&] {
    EXPECT_EQ(h.engine()->session.handle, pinyinSession);
    EXPECT_FALSE(h.engine()->openFuture.valid());
  });
  EXPECT_EQ(count(core_calls::recorded(), "session_open"), 0);

  // A shape table of the user's in the shape profile.
  const std::string table = table_fixtures::mb_image(
      table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"a", "工", 3}, {"ab", "式", 0}}, "小表"));
  const std::string digest = vl_base::sha256_hex(table);
  const std::string root = roots.user.string();
  ASSERT_EQ(velto_mobile_install_table(root.data(), root.size(), "small", 5, "1", 1, "小表", 6, digest.data(),
                                       digest.size(), reinterpret_cast<const std::uint8_t*>(table.data()),
                                       table.size()),
            0);
  const std::string file = "downloaded/online-small/table.mb";
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    e->pinyinProfile = false;
    e->currentScheme = file;
    e->requestOpen();
  });
  ASSERT_TRUE(adopted(h, file));
  const std::uint64_t before = h.run([&] { return h.engine()->session.handle; });
  core_calls::clear();
  choose("mivora-character-scope-2");
  EXPECT_EQ(get(shape, "lookup.character_scope"), "general_standard");
  ASSERT_TRUE(adopted(h, file));
  EXPECT_NE(h.run([&] { return h.engine()->session.handle; }), before);
  EXPECT_EQ(count(core_calls::recorded(), "session_open"), 1);
}

#endif

}  // namespace

// Scheme choice and the selector popups in a real in-process Fcitx5: the
// scheme popup and its keys, switching to a double-pinyin, shape or mixed
// scheme, the shape-mode and auxiliary popups, and taking over what the
// settings program chose.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core_calls.hpp"
#include "engine_checks.hpp"
#include "velto/desktop/config_access.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fcitx_harness;

#ifdef VELTO_DEFAULT_PINYIN_VLX

const fcitx::Key kSchemeKey("Control+Shift+asciitilde");
const fcitx::Key kAuxiliaryKey("Control+1");
const fcitx::Key kShapeModeKey("Control+2");

DataRoots wubiRoots(const std::string& name) {
  DataRoots roots = defaultDataRoots(name);
  fs::create_symlink(VELTO_FCITX5_WUBI_MB, roots.system / "shape" / "tables" / "wubi86.mb");
  return roots;
}

bool popupOpen(Harness& h) {
  return h.run([&] { return h.engine()->selectorOpen; });
}

TEST(SchemeChoice, TheSchemePopupAndItsKeys) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("popup")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const velto::VeltoEngine::OpenRequest before = h.run([&] { return h.engine()->pendingRequest; });

  EXPECT_TRUE(h.key(kSchemeKey));
  EXPECT_EQ(auxUp(h), "输入方案选择 · 按 1–8 选择，Esc 取消");
  EXPECT_EQ(shownCandidates(h),
            (std::vector<std::string>{"形码（未安装）", "形码（未安装） + 拼音", "Morla全拼", "自然码双拼", "半角",
                                      "中文标点", "候选拆分：关", "辅助码：关闭 ▸"}));
  // Up from the first entry wraps to the last.
  EXPECT_TRUE(h.key("Up"));
  h.run([&] {
    EXPECT_EQ(h.engine()->selectorCursor, 7);
    auto* list = dynamic_cast<fcitx::CommonCandidateList*>(h.inputContext()->inputPanel().candidateList().get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->globalCursorIndex(), 7);
  });
  EXPECT_TRUE(h.key("Down"));
  EXPECT_EQ(h.run([&] { return h.engine()->selectorCursor; }), 0);
  // With Shift held the key passes and the popup stays.
  core_calls::clear();
  EXPECT_FALSE(h.key("Shift+Up"));
  EXPECT_TRUE(popupOpen(h));
  EXPECT_EQ(callCount(core_calls::recorded(), "key_down"), 0);
  EXPECT_TRUE(h.key("Escape"));
  EXPECT_FALSE(popupOpen(h));
  EXPECT_TRUE(shownCandidates(h).empty());
  EXPECT_EQ(auxUp(h), "");

  // An uninstalled scheme only closes.
  h.key(kSchemeKey);
  EXPECT_TRUE(h.key("1"));
  EXPECT_FALSE(popupOpen(h));
  EXPECT_TRUE(shownCandidates(h).empty());
  EXPECT_EQ(h.run([&] { return h.engine()->pendingRequest; }), before);

  // 9 is beyond the eight entries: the popup closes and the core gets it.
  h.key(kSchemeKey);
  core_calls::clear();
  h.key("9");
  EXPECT_FALSE(popupOpen(h));
  EXPECT_EQ(callCount(core_calls::recorded(), "key_down"), 1);

  // The auxiliary entry opens the auxiliary popup in its place.
  h.key(kSchemeKey);
  EXPECT_TRUE(h.key("8"));
  EXPECT_TRUE(popupOpen(h));
  EXPECT_EQ(auxUp(h), "辅助码 · 1 关闭 / 2 直接 / 3 间接 · Esc 取消");
  EXPECT_EQ(shownCandidates(h), (std::vector<std::string>{"✓ 关闭", "直接辅助码（未附带数据）", "间接辅助码（未附带数据）"}));
  h.key("Escape");

  // While a composition shows, the hotkey shows nothing.
  h.type("ni");
  h.key(kSchemeKey);
  EXPECT_FALSE(popupOpen(h));
}

// Focus moving away hides the panel: a popup must not stay behind it and
// take the keys typed after focus comes back.
TEST(SchemeChoice, LeavingTheContextClosesThePopup) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("popup-focus")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const velto::VeltoEngine::OpenRequest before = h.run([&] { return h.engine()->pendingRequest; });
  EXPECT_TRUE(h.key(kSchemeKey));
  ASSERT_TRUE(popupOpen(h));
  h.run([&] {
    h.inputContext()->focusOut();
    h.inputContext()->focusIn();
  });
  EXPECT_FALSE(popupOpen(h));
  EXPECT_TRUE(shownCandidates(h).empty());
  // Space with nothing typed is the application's; the mode stays.
  EXPECT_FALSE(h.key("space"));
  EXPECT_TRUE(h.run([&] { return h.engine()->pinyinProfile; }));
  EXPECT_EQ(h.run([&] { return h.engine()->pendingRequest; }), before);
  h.type("nihao ");
  EXPECT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
}

TEST(SchemeChoice, ChoosingDoublePinyinStoresItAndTypesIt) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("double")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  const std::string shapeRoot = h.run([&] { return h.engine()->profileRoot(false); });
  h.key(kSchemeKey);
  EXPECT_TRUE(h.key("4"));
  EXPECT_FALSE(popupOpen(h));
  EXPECT_EQ(velto::configGet(pinyinRoot, "input.mode"), "pinyin");
  EXPECT_EQ(velto::configGet(shapeRoot, "input.mode"), "pinyin");
  EXPECT_EQ(velto::configGet(pinyinRoot, "profile.pinyin_table"), "morla-double-natural.vlx");
  EXPECT_EQ(velto::configGet(pinyinRoot, "profile.pinyin_double_table"), "morla-double-natural.vlx");
  EXPECT_EQ(velto::configGet(pinyinRoot, "profile.pinyin_full_table"), "morla-full-pinyin.vlx");
  EXPECT_EQ(h.run([&] { return h.engine()->pendingRequest.scheme; }), "morla-double-natural.vlx");
  ASSERT_TRUE(sessionOpen(h));
  h.type("nihk ");
  EXPECT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
}

TEST(SchemeChoice, ShapeAndMixedSchemes) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("shape")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  const std::string shapeRoot = h.run([&] { return h.engine()->profileRoot(false); });
  h.key(kSchemeKey);
  const auto entries = shownCandidates(h);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0], "wubi86.mb");
  EXPECT_EQ(entries[1], "wubi86.mb + 拼音");

  EXPECT_TRUE(h.key("1"));
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_FALSE(e->pinyinProfile);
    EXPECT_FALSE(e->mixedMode);
    EXPECT_EQ(e->pendingRequest.root, shapeRoot);
    EXPECT_EQ(e->pendingRequest.scheme, "wubi86.mb");
  });
  EXPECT_EQ(velto::configGet(shapeRoot, "profile.table"), "wubi86.mb");
  EXPECT_EQ(velto::configGet(shapeRoot, "input.mode"), "wubi");
  ASSERT_TRUE(sessionOpen(h));
  // Replaced, the pinyin session waits parked under its root.
  EXPECT_EQ(h.run([&] { return h.engine()->stashed.count(pinyinRoot); }), 1u);
  h.type("wqvb");
  EXPECT_EQ(shownCandidates(h).at(0), "你好");
  h.key("Escape");

  // The mixed entry: the shape root with the pinyin companion.
  h.key(kSchemeKey);
  EXPECT_TRUE(h.key("2"));
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_FALSE(e->pinyinProfile);
    EXPECT_TRUE(e->mixedMode);
    EXPECT_EQ(e->pendingRequest.pinyinRoot, pinyinRoot);
  });
  EXPECT_EQ(velto::configGet(shapeRoot, "input.mode"), "wubi_pinyin");
  EXPECT_FALSE(h.logLinesWith("velto: 形码+拼音已就绪，拼音伴随根 pinyin/，方案 morla-full-pinyin.vlx").empty());
  ASSERT_TRUE(sessionOpen(h));
  h.type("wqvb");
  EXPECT_EQ(shownCandidates(h).at(0), "你好");
}

#ifdef VELTO_DEFAULT_SHAPE_TABLE
// The shape profile as installed, linked into a fresh user root on first
// use: 仅形码 types the shipped Wubi 86 table, and 形码 + 拼音 types pinyin
// too, through the pinyin profile beside it.
TEST(SchemeChoice, TheInstalledWubiTableTypesInBothShapeModes) {
  removeAddonConf();
  Harness h(optionsFor(installedDataRoots("installed-shape")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string shapeRoot = h.run([&] { return h.engine()->profileRoot(false); });
  h.key(kSchemeKey);
  const auto entries = shownCandidates(h);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], "五笔 86 · 极爽 6.0");
  EXPECT_EQ(entries[1], "五笔 86 · 极爽 6.0 + 拼音");

  EXPECT_TRUE(h.key("1"));
  EXPECT_EQ(velto::configGet(shapeRoot, "input.mode"), "wubi");
  ASSERT_TRUE(sessionOpen(h));
  h.type("wqvb");
  EXPECT_EQ(shownCandidates(h).at(0), "你好");
  h.key("Escape");

  h.key(kSchemeKey);
  EXPECT_TRUE(h.key("2"));
  EXPECT_EQ(velto::configGet(shapeRoot, "input.mode"), "wubi_pinyin");
  ASSERT_TRUE(sessionOpen(h));
  h.type("wqvb");
  EXPECT_EQ(shownCandidates(h).at(0), "你好");
  h.key("Escape");
  h.key("grave");  // temporary pinyin
  h.type("nihao");
  EXPECT_EQ(shownCandidates(h).at(0), "你好");
}
#endif

TEST(SchemeChoice, ShapeModePopup) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("shape-mode")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  const std::string shapeRoot = h.run([&] { return h.engine()->profileRoot(false); });
  h.key(kSchemeKey);
  h.key("1");  // the shape scheme; the pinyin session is parked
  ASSERT_TRUE(sessionOpen(h));
  ASSERT_EQ(h.run([&] { return h.engine()->stashed.count(pinyinRoot); }), 1u);

  EXPECT_TRUE(h.key(kShapeModeKey));
  EXPECT_EQ(auxUp(h), "形码模式 · 1 正常 / 2 整句 / 3 单字优先 · Esc 取消");
  EXPECT_EQ(shownCandidates(h), (std::vector<std::string>{"✓ 正常", "形码整句", "单字优先"}));
  EXPECT_TRUE(h.key("3"));
  EXPECT_FALSE(popupOpen(h));
  EXPECT_EQ(velto::configGet(shapeRoot, "candidates.shape_candidate_order"), "single_first");
  EXPECT_EQ(velto::configGet(shapeRoot, "candidates.smart_sentence_enabled"), "false");
  // Parked sessions are gone; the shape session reopens, and the one it
  // replaces goes under the empty key.
  EXPECT_EQ(h.run([&] { return h.engine()->stashed.count(pinyinRoot); }), 0u);
  ASSERT_TRUE(sessionOpen(h));
  EXPECT_EQ(h.run([&] { return h.engine()->stashed.count(""); }), 1u);
  h.key(kShapeModeKey);
  EXPECT_EQ(shownCandidates(h), (std::vector<std::string>{"正常", "形码整句", "✓ 单字优先"}));
  h.key("2");
  EXPECT_EQ(velto::configGet(shapeRoot, "candidates.smart_sentence_enabled"), "true");
  ASSERT_TRUE(sessionOpen(h));

  // A velto.toml that does not parse: logged, nothing changes.
  const fs::path toml = fs::path(shapeRoot) / "velto.toml";
  writeFile(toml, "[candidates\n= =\n");
  h.run([&] { h.engine()->captureConfigStamps(); });  // not taken for another program's change
  h.key(kShapeModeKey);
  h.key("1");
  EXPECT_EQ(h.logLinesWith("velto: 保存形码模式失败").size(), 1u);
  EXPECT_EQ(readLines(toml), (std::vector<std::string>{"[candidates", "= ="}));
}

TEST(SchemeChoice, AuxiliaryPopup) {
  removeAddonConf();
  Harness h(optionsFor(defaultDataRoots("auxiliary-popup")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  h.run([&] { h.engine()->requestReopen(); });  // a parked session
  ASSERT_TRUE(sessionOpen(h));
  const std::uint64_t inUse = h.run([&] { return h.engine()->session.handle; });

  EXPECT_TRUE(h.key(kAuxiliaryKey));
  EXPECT_EQ(shownCandidates(h), (std::vector<std::string>{"✓ 关闭", "直接辅助码（未附带数据）", "间接辅助码（未附带数据）"}));
  EXPECT_TRUE(h.key("2"));
  EXPECT_EQ(velto::configGet(pinyinRoot, "pinyin.auxiliary.mode"), "direct");
  EXPECT_EQ(velto::configGet(pinyinRoot, "pinyin.auxiliary.enabled"), "true");
  // The default table has no data: the session will type plain double pinyin.
  EXPECT_EQ(auxUp(h), "本版本未附带内置辅助码表 natural，请导入自定义辅助码");
  ASSERT_TRUE(sessionOpen(h));
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    ASSERT_EQ(e->stashed.size(), 1u);
    EXPECT_EQ(e->stashed.at("").session.handle, inUse);  // the earlier parked one is closed
  });
  h.key(kAuxiliaryKey);
  EXPECT_EQ(shownCandidates(h), (std::vector<std::string>{"关闭", "✓ 直接辅助码（未附带数据）", "间接辅助码（未附带数据）"}));
  EXPECT_EQ(h.key("Return"), true);  // the highlighted first entry: off
  EXPECT_EQ(velto::configGet(pinyinRoot, "pinyin.auxiliary.enabled"), "false");
  EXPECT_EQ(auxUp(h), "");

  // A table with data: no mark and nothing to say.
  ASSERT_TRUE(velto::configSet(pinyinRoot, "pinyin.auxiliary.table", "wubi_first_two"));
  h.key(kAuxiliaryKey);
  EXPECT_EQ(shownCandidates(h), (std::vector<std::string>{"✓ 关闭", "直接辅助码", "间接辅助码"}));
  EXPECT_TRUE(h.key("3"));
  EXPECT_EQ(velto::configGet(pinyinRoot, "pinyin.auxiliary.mode"), "indirect");
  EXPECT_EQ(auxUp(h), "");
}

TEST(SchemeChoice, AdoptingWhatTheSettingsProgramChose) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("adopt")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string pinyinRoot = h.run([&] { return h.engine()->profileRoot(true); });
  const std::string shapeRoot = h.run([&] { return h.engine()->profileRoot(false); });

  // Nothing changed: no open.
  core_calls::clear();
  h.run([&] { h.engine()->adoptExternalSelection(); });
  EXPECT_EQ(callCount(core_calls::recorded(), "session_open"), 0);
  EXPECT_FALSE(h.run([&] { return h.engine()->openFuture.valid(); }));

  // An unlisted table falls back to the profile's default scheme.
  ASSERT_TRUE(velto::configSet(shapeRoot, "input.mode", "wubi"));
  ASSERT_TRUE(velto::configSet(shapeRoot, "profile.table", "gone.mb"));
  h.run([&] { h.engine()->adoptExternalSelection(); });
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_FALSE(e->pinyinProfile);
    EXPECT_FALSE(e->mixedMode);
    EXPECT_EQ(e->currentScheme, "wubi86.mb");
    EXPECT_EQ(*e->config.inputMode, velto::InputMode::Shape);
    EXPECT_EQ(*e->config.shapeScheme, "wubi86.mb");
    EXPECT_EQ(e->pendingRequest.root, shapeRoot);
  });
  ASSERT_TRUE(sessionOpen(h));
  // Nothing is written back.
  EXPECT_EQ(velto::configGet(shapeRoot, "profile.table"), "gone.mb");

  // The mixed mode written by another program.
  ASSERT_TRUE(velto::configSet(shapeRoot, "input.mode", "wubi_pinyin"));
  h.run([&] { h.engine()->adoptExternalSelection(); });
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    EXPECT_TRUE(e->mixedMode);
    EXPECT_EQ(*e->config.inputMode, velto::InputMode::ShapePinyin);
    EXPECT_TRUE(e->pendingRequest.mixedMode);
    EXPECT_EQ(e->pendingRequest.pinyinRoot, pinyinRoot);
    EXPECT_TRUE(e->openFuture.valid());
  });
  ASSERT_TRUE(sessionOpen(h));
  EXPECT_TRUE(h.run([&] { return h.engine()->activeRequest.mixedMode; }));
}

// A user resetting the shape root's settings, or one that never chose a
// mode: the core's default for a missing input.mode is shape input, but
// nothing chose it, so pinyin stays and keeps typing.
TEST(SchemeChoice, AMissingInputModeKeepsPinyin) {
  removeAddonConf();
  Harness h(optionsFor(wubiRoots("mode-missing")));
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(sessionOpen(h));
  const std::string shapeRoot = h.run([&] { return h.engine()->profileRoot(false); });
  for (const char* text : {static_cast<const char*>(nullptr), "[candidates]\npage_size = 7\n"}) {
    std::this_thread::sleep_for(20ms);  // a file time that surely differs
    fs::remove(fs::path(shapeRoot) / "velto.toml");
    if (text != nullptr) writeFile(fs::path(shapeRoot) / "velto.toml", text);
    std::this_thread::sleep_for(300ms);
    h.clearRecords();
    h.key("Escape");  // notices the change
    h.run([&] {
      EXPECT_TRUE(h.engine()->pinyinProfile);
      EXPECT_EQ(*h.engine()->config.inputMode, velto::InputMode::Pinyin);
    });
    ASSERT_TRUE(sessionOpen(h));
    h.type("nihao ");
    EXPECT_EQ(h.commits(), (std::vector<std::string>{"你好"})) << (text ? text : "(no velto.toml)");
  }
}

// Another program (the settings program) chooses the shape-only mode in
// both roots' velto.toml; the add-on follows it, and after Fcitx5 starts
// again the mode is still the one chosen: velto.toml is its source, and an
// older InputMode in conf/velto.conf is never written back over it. The
// same on a first start, before any conf/velto.conf exists.
TEST(SchemeChoice, AModeChosenByAnotherProgramSurvivesARestart) {
  for (const bool firstStart : {true, false}) {
    SCOPED_TRACE(firstStart ? "first start" : "restart");
    removeAddonConf();
    const DataRoots roots = wubiRoots("mode-kept");
    const std::string pinyinRoot = (roots.user / "pinyin").string();
    const std::string shapeRoot = (roots.user / "shape").string();
    const auto chooseShapeOnly = [&] {
      std::this_thread::sleep_for(20ms);  // a file time that surely differs
      for (const std::string& root : {pinyinRoot, shapeRoot}) ASSERT_TRUE(velto::configSet(root, "input.mode", "wubi"));
    };
    if (firstStart) {
      writeFile(roots.user / "pinyin" / "velto.toml", kQuietPinyinConfig);
      fs::create_directories(shapeRoot);
      chooseShapeOnly();
    } else {
      Harness h(optionsFor(roots));
      ASSERT_TRUE(h.ready());
      ASSERT_TRUE(sessionOpen(h));
      chooseShapeOnly();
      std::this_thread::sleep_for(300ms);
      h.key("Escape");  // notices the change and follows it
      ASSERT_TRUE(sessionOpen(h));
      h.type("wqvb ");
      ASSERT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
    }

    Options options = optionsFor(roots);
    options.extraAddons = {"recordingpanel"};
    Harness h(options);
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(sessionOpen(h));
    const PanelStatus shown = panelStatus(h);
    ASSERT_GT(shown.updates, 0);
    EXPECT_EQ(shown.actions.at("velto-profile"), (ActionView{true, "输入模式", "仅形码", false}));
    EXPECT_EQ(shown.actions.at("velto-scheme").longText, "wubi86.mb");
    EXPECT_EQ(velto::configGet(shapeRoot, "input.mode"), "wubi");
    EXPECT_EQ(velto::configGet(pinyinRoot, "input.mode"), "wubi");
    h.type("wqvb ");
    EXPECT_EQ(h.commits(), (std::vector<std::string>{"你好"}));
  }
}

TEST(SchemeChoice, TheMixedModeWithoutAnyPinyinScheme) {
  removeAddonConf();
  DataRoots roots = wubiRoots("no-pinyin");
  fs::remove(roots.system / "pinyin" / "tables" / "morla-full-pinyin.vlx");
  fs::remove(roots.system / "pinyin" / "tables" / "morla-full-pinyin.aux-v1");
  Harness h(optionsFor(roots));
  ASSERT_TRUE(h.ready());
  h.run([&] {
    velto::VeltoEngine* e = h.engine();
    e->config.pinyinScheme.setValue("");
    e->pinyinProfile = false;
    e->mixedMode = true;
    e->applyMixedMode();
  });
  EXPECT_EQ(h.logLinesWith("velto: 没有可用的拼音码表，形码+拼音开不起来").size(), 1u);
}

#endif

}  // namespace

// The add-on's configuration classes: the stored file, the enumeration
// names, choice lists and the scheme list of the configuration tool.
#include <fcitx-config/rawconfig.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fcitx_harness.hpp"
#include "velto_config.hpp"

namespace {

namespace fs = std::filesystem;

std::string value(const fcitx::RawConfig& raw, const std::string& path) {
  const auto sub = raw.get(path);
  return sub ? sub->value() : "<none>";
}

// The Enum/i values of one option's description, in order.
std::vector<std::string> enumValues(const fcitx::RawConfig& description, const std::string& option,
                                    const std::string& kind = "Enum") {
  std::vector<std::string> out;
  // The first missing index ends the loop, so a list must be numbered from 0 without gaps: entries
  // "0", "4", "5" and "6" stop it at i = 4. An option without such entries gives an empty vector.
  for (int i = 0;; ++i) {
    const auto v = description.get(option + "/" + kind + "/" + std::to_string(i));
    if (v == nullptr) return out;
    out.push_back(v->value());
  }
}

// Nothing is loaded before the save, so what comes out is each option's built-in default. The type
// names matter too: the description is filed under them, as in "Config/Skin", so renaming a class
// moves its options.
TEST(AddonConfig, AFreshConfigurationSavesItsDefaults) {
  velto::Config config;
  fcitx::RawConfig raw;
  config.save(raw);
  EXPECT_EQ(value(raw, "InputMode"), "Pinyin");
  EXPECT_EQ(value(raw, "CandidateLayout"), "Horizontal");
  EXPECT_EQ(value(raw, "Skin"), "velto");
  EXPECT_EQ(value(raw, "PinyinScheme"), "morla-full-pinyin.vlx");
  EXPECT_EQ(value(raw, "ShapeScheme"), "wubi86-js60.mb");
  EXPECT_EQ(value(raw, "PinyinEngine/AutoLearn"), "save_selected");
  EXPECT_EQ(value(raw, "ShapeEngine/AutoLearn"), "disabled");
  EXPECT_EQ(value(raw, "Hotkeys/SchemeSwitcherKey"), "Ctrl+~");
  EXPECT_EQ(value(raw, "Lookup/RareOrPinyinKey"), "`");
  EXPECT_EQ(value(raw, "PinyinEngine/Separator"), " ");
  EXPECT_EQ(std::string(config.typeName()), "Config");
  EXPECT_EQ(std::string(config.pinyinEngine->typeName()), "PinyinEngineConfig");
  EXPECT_EQ(std::string(config.shapeEngine->typeName()), "ShapeEngineConfig");
  EXPECT_EQ(std::string(config.input->typeName()), "InputBehaviourConfig");
  EXPECT_EQ(std::string(config.selection->typeName()), "SelectionConfig");
  EXPECT_EQ(std::string(config.lookup->typeName()), "LookupBehaviourConfig");
  EXPECT_EQ(std::string(config.hotkeys->typeName()), "HotkeyConfig");
  EXPECT_EQ(std::string(config.symbols->typeName()), "SymbolDefaultsConfig");
}

TEST(AddonConfig, EnumerationNamesAreExact) {
  // The marshaller compares the stored names exactly; a text it does not
  // know fails and leaves the value as it was.
  struct Case {
    const char* text;
    bool read;
    velto::InputMode expected;
  };
  const std::vector<Case> cases = {
      {"Shape", true, velto::InputMode::Shape},
      {"ShapePinyin", true, velto::InputMode::ShapePinyin},
      {"Pinyin", true, velto::InputMode::Pinyin},
      {"shape", false, velto::InputMode::ShapePinyin},
      {"PINYIN", false, velto::InputMode::ShapePinyin},
      {"", false, velto::InputMode::ShapePinyin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each row starts from the value the refused rows expect back, so a failed read that still
    // wrote another mode would show. Declared inside the loop, it carries nothing over from the
    // row before.
    velto::InputMode mode = velto::InputMode::ShapePinyin;
    fcitx::RawConfig text;
    text = c.text;
    EXPECT_EQ(velto::unmarshallOption(mode, text, false), c.read);
    EXPECT_EQ(mode, c.expected);
  }
  velto::CandidateLayout layout = velto::CandidateLayout::Horizontal;
  fcitx::RawConfig text;
  text = "vertical";
  EXPECT_FALSE(velto::unmarshallOption(layout, text, false));
  EXPECT_EQ(layout, velto::CandidateLayout::Horizontal);
  velto::marshallOption(text, velto::CandidateLayout::Vertical);
  EXPECT_EQ(text.value(), "Vertical");

  // Loading a file: a refused name is not taken.
  velto::Config config;
  fcitx::RawConfig raw;
  raw.setValueByPath("InputMode", "shape");
  raw.setValueByPath("CandidateLayout", "Vertical");
  // The true asks for a partial load: options absent from raw keep what they hold. The refused
  // InputMode ends at its default, Pinyin, and does not stop CandidateLayout from being taken.
  config.load(raw, true);
  EXPECT_EQ(*config.inputMode, velto::InputMode::Pinyin);
  EXPECT_EQ(*config.candidateLayout, velto::CandidateLayout::Vertical);

  // The stored names and the route's text are separate vocabularies: Shape becomes "wubi" and
  // ShapePinyin becomes "wubi_pinyin", so changing one does not change the other.
  EXPECT_TRUE(velto::inputModeRoute(velto::InputMode::Pinyin).pinyinProfile);
  EXPECT_STREQ(velto::inputModeRoute(velto::InputMode::Shape).inputModeText, "wubi");
  EXPECT_TRUE(velto::inputModeRoute(velto::InputMode::ShapePinyin).mixed);
  EXPECT_STREQ(velto::inputModeRoute(velto::InputMode::ShapePinyin).inputModeText, "wubi_pinyin");
}

TEST(AddonConfig, ChoiceOptionsTakeAnyTextAndNumbersTheirRange) {
  fcitx::RawConfig raw;
  raw.setValueByPath("PinyinEngine/AutoLearn", "paged_selection");
  // A choice option is stored as plain text and is not checked against its list on load, so code
  // that reads it has to expect words such as this one.
  raw.setValueByPath("ShapeEngine/AutoLearn", "sometimes");
  raw.setValueByPath("PinyinEngine/PageSize", "7");
  raw.setValueByPath("ShapeEngine/PageSize", "12");  // outside 1 to 9
  velto::Config config;
  config.load(raw, true);
  EXPECT_EQ(*config.pinyinEngine->autoLearn, "paged_selection");
  EXPECT_EQ(*config.shapeEngine->autoLearn, "sometimes");
  // The two page sizes are separate options.
  EXPECT_EQ(*config.pinyinEngine->pageSize, 7);
  // The 12 is neither kept nor cut down to 9; the option stays at 5, and the save below writes
  // that 5 in its place.
  EXPECT_EQ(*config.shapeEngine->pageSize, 5);
  fcitx::RawConfig saved;
  config.save(saved);
  EXPECT_EQ(value(saved, "ShapeEngine/AutoLearn"), "sometimes");
  EXPECT_EQ(value(saved, "PinyinEngine/PageSize"), "7");
  EXPECT_EQ(value(saved, "ShapeEngine/PageSize"), "5");
}

TEST(AddonConfig, TheDescriptionListsTheChoices) {
  ::setenv("VELTO_DATA_ROOT", fcitx_harness::scratchDir("no-schemes").c_str(), 1);
  // Built after the data root is set, because the scheme choices come from the directory it names.
  // setenv acts on the whole process and is not undone here, so a test that depends on the schemes
  // sets its own root first.
  velto::Config config;
  fcitx::RawConfig description;
  config.dumpDescription(description);
  const std::string shape = "ShapeEngine$ShapeEngineConfig/";
  // An index is not the value: there is no "1" among these choices, so index 1 holds "2".
  EXPECT_EQ(enumValues(description, shape + "ClearOnNoCandidateCodeLength"),
            (std::vector<std::string>{"0", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(enumValues(description, shape + "FirstCandidateCommitCodeLength"),
            (std::vector<std::string>{"0", "4", "5", "6"}));
  // The labels run parallel to the values, index by index: "第 4 码" at index 1 belongs to the "4"
  // at index 1 above.
  EXPECT_EQ(enumValues(description, shape + "FirstCandidateCommitCodeLength", "EnumI18n"),
            (std::vector<std::string>{"关闭", "第 4 码", "第 5 码", "第 6 码"}));
  EXPECT_EQ(value(description, shape + "CandidateOrder/IsEnum"), "True");
  EXPECT_EQ(enumValues(description, "PinyinEngine$PinyinEngineConfig/AutoLearn"),
            (std::vector<std::string>{"disabled", "session", "save_selected", "paged_selection"}));
  // The leading empty text is a choice of its own. enumValues keeps it because the entry exists; a
  // null node, not an empty value, ends its loop.
  EXPECT_EQ(enumValues(description, "Config/Skin"), (std::vector<std::string>{"", "velto", "velto-dark", "velto-mono"}));
  EXPECT_EQ(enumValues(description, "Config/InputMode"), (std::vector<std::string>{"Pinyin", "Shape", "ShapePinyin"}));
  EXPECT_EQ(enumValues(description, "Config/InputMode", "EnumI18n"),
            (std::vector<std::string>{"仅拼音", "仅形码", "形码 + 拼音"}));
  EXPECT_EQ(enumValues(description, "Config/CandidateLayout", "EnumI18n"), (std::vector<std::string>{"横排", "竖排"}));
  EXPECT_EQ(value(description, "PinyinEngine$PinyinEngineConfig/PageSize/IntMax"), "9");
  EXPECT_EQ(value(description, "ShapeEngine$ShapeEngineConfig/FullCodeLength/IntMax"), "16");
  // No pinyin scheme installed: only the default entry.
  EXPECT_EQ(enumValues(description, "Config/PinyinScheme"), (std::vector<std::string>{""}));
  EXPECT_EQ(enumValues(description, "Config/PinyinScheme", "EnumI18n"), (std::vector<std::string>{"默认"}));
  EXPECT_EQ(value(description, "Config/PinyinScheme/IsEnum"), "True");
}

#ifdef VELTO_DEFAULT_PINYIN_VLX
TEST(AddonConfig, TheSchemeListComesFromTheDataRoot) {
  const fs::path root = fcitx_harness::scratchDir("schemes");
  fs::create_directories(root / "pinyin" / "tables");
  fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, root / "pinyin" / "tables" / "morla-full-pinyin.vlx");
  fs::create_directories(root / "shape" / "tables");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // listing. Its single byte is enough for mine.mb to be listed, so the shape list does not depend
  // on a readable table.
  std::ofstream(root / "shape" / "tables" / "mine.mb") << "x";
  ::setenv("VELTO_DATA_ROOT", root.c_str(), 1);
  velto::Config config;
  fcitx::RawConfig description;
  config.dumpDescription(description);
  const auto pinyin = enumValues(description, "Config/PinyinScheme");
  ASSERT_GE(pinyin.size(), 2u);
  EXPECT_EQ(pinyin[0], "");
  EXPECT_EQ(pinyin[1], "morla-full-pinyin.vlx");
  // The label differs from the stored value: the file name goes into the configuration, and this
  // name is what is displayed.
  EXPECT_EQ(enumValues(description, "Config/PinyinScheme", "EnumI18n").at(1), "Morla全拼");
  EXPECT_EQ(enumValues(description, "Config/ShapeScheme"), (std::vector<std::string>{"", "mine.mb"}));
}
#endif

}  // namespace

// Enumeration names, input-mode routes and the configuration tool's lists.
#include "velto_config.hpp"

#include <array>

#include "velto/desktop/data_root.hpp"
#include "velto/desktop/schemes.hpp"

namespace velto {

namespace {

// Indexed by the InputMode value and written to the configuration file. Renaming an entry makes
// files with the old name unreadable for this option; the labels below must keep the same order.
constexpr std::array<const char*, 3> kInputModeNames = {"Pinyin", "Shape", "ShapePinyin"};
constexpr std::array<const char*, 3> kInputModeLabels = {"仅拼音", "仅形码", "形码 + 拼音"};
constexpr std::array<const char*, 2> kLayoutNames = {"Horizontal", "Vertical"};
constexpr std::array<const char*, 2> kLayoutLabels = {"横排", "竖排"};

// One row per InputMode, in enum order. inputModeOfText also relies on the positions of rows 0 and
// 2.
constexpr std::array<InputModeRoute, 3> kRoutes = {{
    {true, false, "pinyin"},
    {false, false, "wubi"},
    {false, true, "wubi_pinyin"},
}};

// The text is stored, not the row, so reordering this table changes only the displayed list.
constexpr std::array<std::pair<const char*, const char*>, 4> kSkins = {{
    {"", "跟随 fcitx5 的设置（不改）"},
    {"velto", "Mivora 浅色"},
    {"velto-dark", "Mivora 深色"},
    {"velto-mono", "Mivora 墨灰"},
}};

// The matching position becomes the enum value: "Vertical" is found at index 1 and gives
// CandidateLayout::Vertical.
template <class Enum, std::size_t N>
bool readName(Enum& value, const fcitx::RawConfig& config, const std::array<const char*, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (config.value() == names[i]) {
      value = static_cast<Enum>(i);
      return true;
    }
  }
  return false;  // the value stays as it was
}

// Index i here and index i in writeLabels describe the same value, so both tables need equal
// length and order.
template <std::size_t N>
void writeNames(fcitx::RawConfig& config, const std::array<const char*, N>& names) {
  for (std::size_t i = 0; i < N; ++i) config.setValueByPath("Enum/" + std::to_string(i), names[i]);
}

template <std::size_t N>
void writeLabels(fcitx::RawConfig& config, const std::array<const char*, N>& labels) {
  for (std::size_t i = 0; i < N; ++i) config.setValueByPath("EnumI18n/" + std::to_string(i), fcitx::translate(labels[i]));
}

}  // namespace

// at() throws std::out_of_range if a value without a name is cast into the enum.
void marshallOption(fcitx::RawConfig& config, InputMode value) {
  config = kInputModeNames.at(static_cast<std::size_t>(value));
}
// The last parameter is ignored, as a single name cannot be read in part.
bool unmarshallOption(InputMode& value, const fcitx::RawConfig& config, bool) {
  return readName(value, config, kInputModeNames);
}
void dumpDescriptionHelper(fcitx::RawConfig& config, InputMode*) { writeNames(config, kInputModeNames); }

void marshallOption(fcitx::RawConfig& config, CandidateLayout value) {
  config = kLayoutNames.at(static_cast<std::size_t>(value));
}
bool unmarshallOption(CandidateLayout& value, const fcitx::RawConfig& config, bool) {
  return readName(value, config, kLayoutNames);
}
void dumpDescriptionHelper(fcitx::RawConfig& config, CandidateLayout*) { writeNames(config, kLayoutNames); }

// Returns a reference into a constant table, so callers may hold on to it.
const InputModeRoute& inputModeRoute(InputMode mode) { return kRoutes.at(static_cast<std::size_t>(mode)); }

// Row 1 needs no test of its own: "wubi" reaches the final return like any unknown text.
InputMode inputModeOfText(const std::string& text) {
  if (text == kRoutes[0].inputModeText) return InputMode::Pinyin;
  if (text == kRoutes[2].inputModeText) return InputMode::ShapePinyin;
  return InputMode::Shape;
}

// Built on first use and kept for the program's lifetime. The labels stay untranslated here;
// dumpDescription translates them each time it runs.
const Choices& autoLearnChoices() {
  static const Choices choices = {
      {"disabled", "关"}, {"session", "仅本次会话"}, {"save_selected", "智能保存"}, {"paged_selection", "翻页选字"}};
  return choices;
}

const Choices& codeDisplayChoices() {
  static const Choices choices = {
      {"input_area", "应用的输入区"}, {"candidate_window", "候选窗顶部"}, {"both", "两处都显示"}};
  return choices;
}

// The option itself holds plain text. These keys describe it as an enumeration so the
// configuration tool can offer a list.
void ChoiceAnnotation::dumpDescription(fcitx::RawConfig& config) const {
  config.setValueByPath("IsEnum", "True");
  for (std::size_t i = 0; i < choices.size(); ++i) {
    config.setValueByPath("Enum/" + std::to_string(i), choices[i].first);
    config.setValueByPath("EnumI18n/" + std::to_string(i), fcitx::translate(choices[i].second));
  }
}

void SkinAnnotation::dumpDescription(fcitx::RawConfig& config) const {
  config.setValueByPath("IsEnum", "True");
  for (std::size_t i = 0; i < kSkins.size(); ++i) {
    config.setValueByPath("Enum/" + std::to_string(i), kSkins[i].first);
    config.setValueByPath("EnumI18n/" + std::to_string(i), fcitx::translate(kSkins[i].second));
  }
}

// Slot 0 is taken by the default entry, so installed schemes are shifted by one: schemes[0] is
// written to Enum/1.
void SchemeAnnotation::dumpDescription(fcitx::RawConfig& config) const {
  config.setValueByPath("IsEnum", "True");
  config.setValueByPath("Enum/0", "");
  config.setValueByPath("EnumI18n/0", fcitx::translate("默认"));
  // Listed anew each time, so tables installed meanwhile show up.
  const std::vector<Scheme> schemes = listSchemes(dataRoot(), pinyin ? "pinyin" : "shape");
  for (std::size_t k = 0; k < schemes.size(); ++k) {
    config.setValueByPath("Enum/" + std::to_string(k + 1), schemes[k].file);
    config.setValueByPath("EnumI18n/" + std::to_string(k + 1), schemes[k].displayName);
  }
}

// Adds labels only; the matching names come from dumpDescriptionHelper.
void InputModeI18n::dumpDescription(fcitx::RawConfig& config) const { writeLabels(config, kInputModeLabels); }

void CandidateLayoutI18n::dumpDescription(fcitx::RawConfig& config) const { writeLabels(config, kLayoutLabels); }

}  // namespace velto

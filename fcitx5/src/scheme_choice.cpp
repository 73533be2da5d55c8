// Scheme choice and the selector popups: keeping the profile and scheme in
// step between the engine, its options and velto.toml, taking over what the
// settings program chose, and the three keyboard-driven popups shown in the
// candidate window (scheme and switches, shape mode, auxiliary code).
#include <fcitx-config/iniparser.h>
#include <fcitx-utils/key.h>
#include <fcitx-utils/log.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputpanel.h>
#include <fcitx/text.h>
#include <fcitx/userinterface.h>

#include <memory>
#include <optional>

#include "velto/desktop/data_root.hpp"
#include "velto/desktop/escaped_line.hpp"
#include "velto_engine.hpp"

namespace velto {

namespace {

// Each kind tags a QuickAction and picks its branch in activateQuickScheme. kKindScheme has no
// case there: it leaves the switch through the default and is handled by the code below it.
constexpr std::int32_t kKindScheme = 0;
constexpr std::int32_t kKindWidth = 1;
constexpr std::int32_t kKindPunctuation = 2;
constexpr std::int32_t kKindDecomposition = 3;
constexpr std::int32_t kKindAuxiliaryMenu = 4;
constexpr std::int32_t kKindAuxiliary = 5;
constexpr std::int32_t kKindShapeMode = 6;

// The pinyin profile wins: with pinyinProfile true, mixedMode is not looked at and the result is
// Pinyin. Only a shape profile can become ShapePinyin.
InputMode modeOf(bool pinyinProfile, bool mixedMode) {
  return pinyinProfile ? InputMode::Pinyin : mixedMode ? InputMode::ShapePinyin : InputMode::Shape;
}

// The fallback stands in only when configGet holds no value. A value that is there but empty comes
// back empty.
std::string readKey(const std::string& root, const std::string& key, const std::string& fallback) {
  return configGet(root, key).value_or(fallback);
}

// The pointer goes into the caller's vector, so it lasts no longer than that vector stays
// unchanged. Null means the file is not in the list.
const Scheme* listed(const std::vector<Scheme>& list, const std::string& file) {
  for (const Scheme& scheme : list)
    if (scheme.file == file) return &scheme;
  return nullptr;
}

const fcitx::KeyList& popupKeys() {
  static const fcitx::KeyList keys = fcitx::Key::keyListFromString("1 2 3 4 5 6 7 8 9");
  return keys;
}

}  // namespace

// Besides AuxiliaryOff, a value outside the two named cases also reads as off.
const char* auxiliaryName(std::int32_t value) {
  switch (value) {
    case AuxiliaryDirect: return "直接辅助码";
    case AuxiliaryIndirect: return "间接辅助码";
    default: return "关闭";
  }
}

// The note about missing data goes only on the two choices that would use the table; off needs no
// data and stays plain.
std::string auxiliaryEntry(std::int32_t value, bool tableWithoutData) {
  std::string entry = auxiliaryName(value);
  if (tableWithoutData && value != AuxiliaryOff) entry += "（未附带数据）";
  return entry;
}

void QuickSchemeCandidate::select(fcitx::InputContext* ic) const { engine->activateQuickScheme(ic, index); }

// A scheme still listed for the profile is kept, anything else becomes the default. requestOpen
// runs this first, so clearing currentScheme before requestReopen is enough to have a default
// picked.
void VeltoEngine::resolveScheme() {
  schemes = listSchemes(dataRoot(), pinyinProfile ? "pinyin" : "shape");
  if (listed(schemes, currentScheme) == nullptr) currentScheme = defaultScheme(schemes, pinyinProfile);
}

// Records the choice twice: in the add-on's own options and in velto.toml under the profile roots.
// The members must already hold the new choice, and the stamps are captured last so that they
// cover every write made here, including one by applyMixedMode.
void VeltoEngine::rememberScheme() {
  // Each profile has its own option, so choosing a pinyin scheme leaves the remembered shape
  // scheme alone, and the other way round.
  if (pinyinProfile) config.pinyinScheme.setValue(currentScheme);
  else config.shapeScheme.setValue(currentScheme);
  const InputMode mode = modeOf(pinyinProfile, mixedMode);
  config.inputMode.setValue(mode);
  fcitx::safeSaveAsIni(config, kConfigPath);

  const std::string pinyinRoot = profileRoot(true);
  const std::string shapeRoot = profileRoot(false);
  // Write failures are not looked at: the next choice writes again.
  const std::string modeName = inputModeRoute(mode).inputModeText;
  // The mode goes to both roots, whichever profile is chosen. adoptExternalSelection later reads
  // it from the shape root.
  static_cast<void>(configSet(pinyinRoot, "input.mode", modeName));
  static_cast<void>(configSet(shapeRoot, "input.mode", modeName));
  if (!pinyinProfile) {
    static_cast<void>(configSet(shapeRoot, "profile.table", currentScheme));
    if (mixedMode) applyMixedMode();
  } else {
    static_cast<void>(configSet(pinyinRoot, "profile.pinyin_table", currentScheme));
    // The last full and the last double pinyin scheme are kept apart, because showSchemeSelector
    // reads both. Choosing a double scheme writes pinyin_table and pinyin_double_table and leaves
    // pinyin_full_table as it was.
    const char* kindKey =
        isDoublePinyinScheme(currentScheme) ? "profile.pinyin_double_table" : "profile.pinyin_full_table";
    static_cast<void>(configSet(pinyinRoot, kindKey, currentScheme));
  }
  // These writes are the add-on's own, not another program's change.
  captureConfigStamps();
}

// Reads mode and table from the profile roots, compares them with the members, and only on a
// difference takes them over and asks for an open.
void VeltoEngine::adoptExternalSelection() {
  // The settings program keeps the mode in the shape root.
  const InputModeRoute& route = inputModeRoute(inputModeOfText(inputModeSetting(profileRoot(false))));
  const bool pinyin = route.pinyinProfile;
  const bool mixed = route.mixed;
  std::string wanted = pinyin ? readKey(profileRoot(true), "profile.pinyin_table", "")
                              : readKey(profileRoot(false), "profile.table", "");
  const std::vector<Scheme> list = listSchemes(dataRoot(), pinyin ? "pinyin" : "shape");
  // A table named in the settings but not listed is replaced by the profile's default, which may
  // be empty when there is nothing to choose from.
  if (listed(list, wanted) == nullptr) wanted = defaultScheme(list, pinyin);

  // An empty wanted scheme counts as no change while the mode is the same. Otherwise a profile
  // without tables would differ from currentScheme and be opened again at each call.
  if (pinyinProfile == pinyin && mixedMode == mixed && (wanted.empty() || wanted == currentScheme)) return;
  pinyinProfile = pinyin;
  mixedMode = mixed;
  currentScheme = wanted;
  config.inputMode.setValue(modeOf(pinyin, mixed));
  if (pinyin) config.pinyinScheme.setValue(currentScheme);
  else config.shapeScheme.setValue(currentScheme);
  // The members and options are set before this point because applyMixedMode reads mixedMode and
  // the pinyin option, and requestOpen builds its request from the members.
  applyMixedMode();
  requestOpen();
  rebuildSchemeMenu();
}

// Mixed mode needs a pinyin table beside the shape one. The companion found here is not stored: it
// decides whether the mode is written and is named in the log.
void VeltoEngine::applyMixedMode() {
  if (!mixedMode) return;
  std::string companion = *config.pinyinScheme;
  if (companion.empty()) companion = defaultScheme(listSchemes(dataRoot(), "pinyin"), true);
  if (companion.empty()) {
    FCITX_ERROR() << "velto: 没有可用的拼音码表，形码+拼音开不起来";
    return;
  }
  const std::string shapeRoot = profileRoot(false);
  // An absent key also differs from the wanted text and is written. When the text already matches,
  // the file is left untouched.
  if (configGet(shapeRoot, "input.mode") != std::optional<std::string>("wubi_pinyin"))
    static_cast<void>(configSet(shapeRoot, "input.mode", "wubi_pinyin"));
  FCITX_INFO() << "velto: 形码+拼音已就绪，拼音伴随根 pinyin/，方案 " << escapedLine(companion);
}

// Fills quickActions with the schemes first and the four switch entries after them, then draws
// them. A candidate carries only its position in quickActions, so the list must not change between
// drawing and picking.
void VeltoEngine::showSchemeSelector(fcitx::InputContext* ic) {
  Snapshot shown;
  // Without a session, or when its snapshot fails, readable is false: the composition check is
  // skipped and the switches are taken from the settings.
  const bool readable = session.handle != 0 && session.snapshot(shown);
  if (readable && !shown.preedit.empty()) return;  // never over a composition
  quickActions.clear();

  const std::string pinyinRoot = profileRoot(true);
  const std::string shapeRoot = profileRoot(false);
  const std::string currentPinyin = readKey(pinyinRoot, "profile.pinyin_table", *config.pinyinScheme);
  const std::string fullPinyin = readKey(pinyinRoot, "profile.pinyin_full_table", "");
  const std::string doublePinyin = readKey(pinyinRoot, "profile.pinyin_double_table", "");
  for (const QuickInputScheme& entry :
       quickInputSchemes(dataRoot(), *config.shapeScheme, currentPinyin, fullPinyin, doublePinyin, true)) {
    QuickAction action;
    action.kind = kKindScheme;
    action.pinyinProfile = entry.isPinyin != 0;
    action.mixedMode = entry.withPinyin != 0;
    action.scheme = entry.scheme.file;
    // An entry without a display name is still shown, marked as not installed. If its scheme file
    // is empty too, picking it only closes the popup.
    action.label = entry.scheme.displayName.empty() ? "拼音方案（未安装）" : entry.scheme.displayName;
    if (action.mixedMode) action.label += " + 拼音";
    quickActions.push_back(std::move(action));
  }

  bool fullWidth = false;
  bool chinesePunctuation = true;
  // The session's flags come first because they are the state in force; a switch flipped while
  // typing is not written to the settings here.
  if (readable) {
    fullWidth = (shown.flags & kFlagFullWidth) != 0;
    chinesePunctuation = (shown.flags & kFlagChinesePunctuation) != 0;
  } else {
    const std::string& root = pinyinProfile ? pinyinRoot : shapeRoot;
    // Only the exact text "true" counts as on. With both keys absent the fallbacks give half width
    // and Chinese punctuation.
    fullWidth = readKey(root, "symbols.full_width", "false") == "true";
    chinesePunctuation = readKey(root, "symbols.chinese", "true") == "true";
  }
  const bool decomposition = readKey(shapeRoot, "candidates.show_decomposition", "false") == "true";
  auto add = [&](std::int32_t kind, std::string label) {
    QuickAction action;
    action.kind = kind;
    action.label = std::move(label);
    quickActions.push_back(std::move(action));
  };
  add(kKindWidth, fullWidth ? "全角" : "半角");
  add(kKindPunctuation, chinesePunctuation ? "中文标点" : "英文标点");
  add(kKindDecomposition, decomposition ? "候选拆分：开" : "候选拆分：关");
  add(kKindAuxiliaryMenu, std::string("辅助码：") + auxiliaryName(auxiliarySelection(pinyinRoot)) + " ▸");
  renderSchemeSelector(ic, "输入方案选择 · 按 1–8 选择，Esc 取消");
}

// Smart sentence outranks the candidate order: with smart_sentence_enabled "true" and the order
// "single_first", the tick goes to the sentence entry.
void VeltoEngine::showShapeModeSelector(fcitx::InputContext* ic) {
  quickActions.clear();
  const std::string shapeRoot = profileRoot(false);
  ShapeQuickMode current = ShapeQuickFixed;
  if (readKey(shapeRoot, "candidates.smart_sentence_enabled", "false") == "true")
    current = ShapeQuickSmartSentence;
  else if (readKey(shapeRoot, "candidates.shape_candidate_order", "fixed") == "single_first")
    current = ShapeQuickSingleFirst;
  // The order of kShapeQuickModes decides which number key picks which mode. The title below
  // spells those numbers out, so the two have to agree.
  for (ShapeQuickMode mode : kShapeQuickModes) {
    const char* name = mode == ShapeQuickSmartSentence ? "形码整句" : mode == ShapeQuickSingleFirst ? "单字优先" : "正常";
    QuickAction action;
    action.kind = kKindShapeMode;
    action.shapeMode = mode;
    action.label = (mode == current ? std::string("✓ ") : std::string()) + name;
    quickActions.push_back(std::move(action));
  }
  renderSchemeSelector(ic, "形码模式 · 1 正常 / 2 整句 / 3 单字优先 · Esc 取消");
}

// The second level of the scheme popup: activateQuickScheme comes here from the auxiliary entry,
// having just emptied quickActions.
void VeltoEngine::showAuxiliarySelector(fcitx::InputContext* ic) {
  quickActions.clear();
  const std::string pinyinRoot = profileRoot(true);
  const AuxiliarySelection current = auxiliarySelection(pinyinRoot);
  const bool withoutData = chosenAuxiliaryTableWithoutData(pinyinRoot).has_value();
  for (AuxiliarySelection value : kAuxiliarySelections) {
    QuickAction action;
    action.kind = kKindAuxiliary;
    action.auxiliary = value;
    action.label = (value == current ? std::string("✓ ") : std::string()) + auxiliaryEntry(value, withoutData);
    quickActions.push_back(std::move(action));
  }
  renderSchemeSelector(ic, "辅助码 · 1 关闭 / 2 直接 / 3 间接 · Esc 取消");
}

// Shared by the three popups. The page is as long as quickActions, so all entries stand on one
// page, and the indexes handed out count from 0, unlike VeltoCandidate's, which count from 1.
void VeltoEngine::renderSchemeSelector(fcitx::InputContext* ic, const std::string& title) {
  auto list = std::make_unique<fcitx::CommonCandidateList>();
  list->setPageSize(static_cast<int>(quickActions.size()));
  list->setSelectionKey(popupKeys());
  list->setLayoutHint(fcitx::CandidateLayoutHint::Vertical);
  for (std::size_t i = 0; i < quickActions.size(); ++i)
    list->append<QuickSchemeCandidate>(this, static_cast<std::int32_t>(i), fcitx::Text(quickActions[i].label));
  list->setGlobalCursorIndex(0);
  selectorOpen = true;
  selectorCursor = 0;
  if (ic == nullptr) return;
  // The popup only takes the panel over; the core's composition stays.
  fcitx::InputPanel& panel = ic->inputPanel();
  panel.reset();
  panel.setAuxUp(fcitx::Text(title));
  panel.setCandidateList(std::move(list));
  ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

void VeltoEngine::moveSchemeSelector(fcitx::InputContext* ic, std::int32_t step) {
  if (ic == nullptr || quickActions.empty()) return;
  const auto count = static_cast<std::int32_t>(quickActions.size());
  // The remainder of a negative number is negative in C++, hence the added count. With 8 entries,
  // step -1 from 0 gives -1, then 7; step 1 from 7 gives 0.
  selectorCursor = ((step + selectorCursor) % count + count) % count;
  // The panel may hold no list or one of another type; the cast then gives null and only
  // selectorCursor moves.
  if (auto* list = dynamic_cast<fcitx::CommonCandidateList*>(ic->inputPanel().candidateList().get()))
    list->setGlobalCursorIndex(selectorCursor);
  ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

// With quickActions emptied, a late pick from the old list fails the range check in
// activateQuickScheme. resetPanel then shows held keys again, or blanks the panel.
void VeltoEngine::closeSchemeSelector(fcitx::InputContext* ic) {
  selectorOpen = false;
  selectorCursor = 0;
  quickActions.clear();
  resetPanel(ic);
}

void VeltoEngine::activateQuickScheme(fcitx::InputContext* ic, std::int32_t index) {
  if (index < 0 || index >= static_cast<std::int32_t>(quickActions.size())) return;
  takeOutsideChange();
  // A copy, not a reference: quickActions is cleared just below and may be refilled by
  // showAuxiliarySelector.
  const QuickAction chosen = quickActions[static_cast<std::size_t>(index)];
  selectorOpen = false;
  selectorCursor = 0;
  quickActions.clear();

  // An open still running counts as in use, since it may have read the settings before this
  // change. With neither a session nor an open, a changed setting alone starts none.
  const bool sessionInUse = session.handle != 0 || openFuture.valid();
  switch (chosen.kind) {
    case kKindAuxiliaryMenu:
      showAuxiliarySelector(ic);
      return;
    case kKindAuxiliary:
      setAuxiliary(ic, static_cast<AuxiliarySelection>(chosen.auxiliary));
      return;
    case kKindShapeMode:
      if (!setShapeQuickMode(profileRoot(false), static_cast<ShapeQuickMode>(chosen.shapeMode))) {
        FCITX_ERROR() << "velto: 保存形码模式失败";
      } else {
        pullEngineConfig();
        fcitx::safeSaveAsIni(config, kConfigPath);
        stashed.clear();  // parked sessions hold the old mode
        // The parked sessions must be gone before this: requestOpen prefers a parked session with
        // a matching request to a fresh open, and would bring the old mode back.
        if (!pinyinProfile && sessionInUse) requestReopen();
        captureConfigStamps();
      }
      resetPanel(ic);
      refreshActions(ic, nullptr);
      return;
    case kKindWidth:
    case kKindPunctuation: {
      // sessionReady may swap in a session that has just finished opening, so the handle is read
      // only after it. These two switches live in the session; without one there is nothing to
      // set.
      if (!sessionReady()) {
        resetPanel(ic);
        return;
      }
      const std::uint32_t id = chosen.kind == kKindWidth ? 2 : 1;
      const bool ok = session.transact(
          [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
            return velto_mobile_set_state(session.handle, id, 2, data, capacity, length);
          },
          keySnapshot_);
      if (ok) noteCompositionChange(keySnapshot_, true);
      // apply uses the context without a null check, so it runs only with one. It redraws the
      // panel from the new snapshot, which replaces the popup and brings a composition back; only
      // the failed call needs resetPanel.
      if (ok && ic != nullptr) {
        apply(ic, keySnapshot_);
        refreshActions(ic, &keySnapshot_);
      } else if (ok) {
        refreshActions(nullptr, &keySnapshot_);
      } else {
        resetPanel(ic);
        refreshActions(ic, nullptr);
      }
      return;
    }
    case kKindDecomposition: {
      const std::string shapeRoot = profileRoot(false);
      // The value is read again from the file, not taken from the popup's label, so the flip
      // starts from what is stored now. An absent key counts as "false" and becomes "true".
      const bool shown = readKey(shapeRoot, "candidates.show_decomposition", "false") == "true";
      static_cast<void>(configSet(shapeRoot, "candidates.show_decomposition", shown ? "false" : "true"));
      // The stamps stay: the stamp check reopens once more for this write.
      if (!pinyinProfile && sessionInUse) requestReopen();
      resetPanel(ic);
      refreshActions(ic, nullptr);
      return;
    }
    default:
      break;
  }

  if (chosen.scheme.empty()) {  // an uninstalled scheme
    resetPanel(ic);
    return;
  }
  // From here on a scheme was picked. The three members change together before any call below, as
  // applyMixedMode, rememberScheme and requestOpen all read them.
  pinyinProfile = chosen.pinyinProfile;
  mixedMode = chosen.mixedMode;
  currentScheme = chosen.scheme;
  if (pinyinProfile) config.pinyinScheme.setValue(currentScheme);
  else config.shapeScheme.setValue(currentScheme);
  config.inputMode.setValue(modeOf(pinyinProfile, mixedMode));
  applyMixedMode();
  rememberScheme();
  // Comes after rememberScheme has written the settings: launchIfIdle notes the stamps at launch,
  // and sessionReady drops a result whose stamps no longer match.
  requestOpen();
  rebuildSchemeMenu();
  // Comes after requestOpen, which may have retired the old session and carried its composition
  // over as keys; resetPanel can then keep waiting keys shown.
  resetPanel(ic);
  refreshActions(ic, nullptr);
}

}  // namespace velto

// The status-area actions and their menus: created and registered once, kept
// in step with the core's switches and the configuration by the refresh
// operations, and what each entry does when a panel activates it.
#include <fcitx-config/iniparser.h>
#include <fcitx-utils/i18n.h>
#include <fcitx-utils/log.h>
#include <fcitx-utils/misc.h>
#include <fcitx/inputcontext.h>
#include <fcitx/userinterfacemanager.h>

#include <array>
#include <utility>

#include "velto/desktop/data_root.hpp"
#include "velto_engine.hpp"

namespace velto {

namespace {

// Mask over the three bits the status switches display. Snapshots are compared through it, so a
// change in another flag bit does not redraw the status area.
constexpr std::uint8_t kSwitchFlags = kFlagEnglish | kFlagFullWidth | kFlagChinesePunctuation;

struct ModeRow {
  const char* name;
  const char* label;
};
// Row order is a contract: switchMode casts the row index to InputMode, and refreshActions ticks
// row 0 for pinyin, 1 for shape and 2 for mixed.
constexpr std::array<ModeRow, 3> kModes = {{
    {"velto-profile-pinyin", "仅拼音"},
    {"velto-profile-shape", "仅形码"},
    {"velto-profile-mixed", "形码 + 拼音"},
}};

struct ScopeRow {
  const char* value;
  const char* label;
};
// The value is the exact text stored in the CharacterScope option, so it must match the option's
// own list. refreshCharacterScopeActions also names these texts when it picks the long label; a
// row added only here would be labelled 全部.
constexpr std::array<ScopeRow, 3> kScopes = {{
    {"all", "全部"},
    {"gb18030", "GB18030"},
    {"general_standard", "通用规范汉字"},
}};

// The pinyin profile wins over the mixed flag, the same precedence refreshActions uses to choose
// the ticked row.
const char* profileLabel(bool pinyinProfile, bool mixedMode) {
  return pinyinProfile ? "仅拼音" : mixedMode ? "形码 + 拼音" : "仅形码";
}

}  // namespace

// Meant to run once, as it registers fixed names and appends to the item vectors. The UI manager
// and the menus receive raw pointers, while the engine's members and vectors own the actions. The
// handlers capture this, so the engine must outlive them. Each refresh or rebuild call comes after
// the actions it updates have been set up.
void VeltoEngine::buildActions() {
  fcitx::UserInterfaceManager& ui = instance->userInterfaceManager();

  // The position in this array is the id handed to toggle: 0 for English, 1 for punctuation, 2 for
  // width. Reordering the rows changes what each switch toggles.
  const std::array<std::pair<fcitx::SimpleAction*, const char*>, 3> switches = {{
      {&englishAction, "velto-english"},
      {&punctuationAction, "velto-punctuation"},
      {&widthAction, "velto-width"},
  }};
  for (std::uint32_t id = 0; id < switches.size(); ++id) {
    // The id is captured by value because the loop variable is gone by the time a panel activates
    // the action.
    switches[id].first->connect<fcitx::SimpleAction::Activated>(
        [this, id](fcitx::InputContext* ic) { toggle(ic, id); });
    ui.registerAction(switches[id].second, switches[id].first);
  }

  profileAction.setShortText(fcitx::translate("输入模式"));
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    auto item = std::make_unique<fcitx::SimpleAction>();
    item->setShortText(fcitx::translate(kModes[i].label));
    item->setCheckable(true);
    item->connect<fcitx::SimpleAction::Activated>([this, i](fcitx::InputContext* ic) { switchMode(ic, i); });
    ui.registerAction(kModes[i].name, item.get());
    profileMenu.addAction(item.get());
    // Moving the unique_ptr transfers ownership without moving the action itself, so the pointers
    // given to the manager and the menu stay valid.
    profileItems.push_back(std::move(item));
  }
  profileAction.setMenu(&profileMenu);
  ui.registerAction("velto-profile", &profileAction);

  schemeAction.setShortText(fcitx::translate("方案"));
  schemeAction.setMenu(&schemeMenu);
  ui.registerAction("velto-scheme", &schemeAction);
  rebuildSchemeMenu();

  scopeAction.setShortText(fcitx::translate("检字"));
  scopeAction.setMenu(&scopeMenu);
  ui.registerAction("mivora-character-scope", &scopeAction);
  for (std::size_t i = 0; i < kScopes.size(); ++i) {
    auto item = std::make_unique<fcitx::SimpleAction>();
    item->setShortText(fcitx::translate(kScopes[i].label));
    item->setCheckable(true);
    const std::string value = kScopes[i].value;
    item->connect<fcitx::SimpleAction::Activated>(
        [this, value](fcitx::InputContext* ic) { chooseCharacterScope(ic, value); });
    // The registered name carries the row number, mivora-character-scope-0 to -2, while the
    // handler above carries the option text and does not depend on the row.
    ui.registerAction("mivora-character-scope-" + std::to_string(i), item.get());
    scopeMenu.addAction(item.get());
    scopeItems.push_back(std::move(item));
  }
  scopeFallbackAction.setShortText(fcitx::translate("空码时检索非通用规范汉字"));
  scopeFallbackAction.setCheckable(true);
  // Flips the stored option instead of reading the action's tick; storeCharacterScope then sets
  // the tick from the option. The old texts are taken after takeOutsideChange and before the flip,
  // so what separates them from config is this one option.
  scopeFallbackAction.connect<fcitx::SimpleAction::Activated>([this](fcitx::InputContext* ic) {
    takeOutsideChange();
    const OptionTexts before = optionTexts(config);
    config.shapeEngine.mutableValue()->searchNonGeneralOnEmpty.setValue(
        !*config.shapeEngine->searchNonGeneralOnEmpty);
    storeCharacterScope(ic, before);
  });
  ui.registerAction("mivora-character-scope-fallback", &scopeFallbackAction);
  scopeMenu.addAction(&scopeFallbackAction);
  refreshCharacterScopeActions();

  auxiliaryAction.setShortText("辅助码");
  auxiliaryAction.setMenu(&auxiliaryMenu);
  ui.registerAction("mivora-auxiliary", &auxiliaryAction);
  for (std::size_t i = 0; i < kAuxiliarySelections.size(); ++i) {
    // Row i here must stay paired with row i of kAuxiliarySelections, because
    // refreshAuxiliaryActions walks both by index to set texts and ticks.
    const AuxiliarySelection value = kAuxiliarySelections[i];
    auto item = std::make_unique<fcitx::SimpleAction>();
    // A first text only: refreshAuxiliaryActions, called after the loop, replaces it with one that
    // also reflects whether the chosen table lacks data.
    item->setShortText(auxiliaryName(value));
    item->setCheckable(true);
    item->connect<fcitx::SimpleAction::Activated>([this, value](fcitx::InputContext* ic) { setAuxiliary(ic, value); });
    ui.registerAction("mivora-auxiliary-" + std::to_string(i), item.get());
    auxiliaryMenu.addAction(item.get());
    auxiliaryItems.push_back(std::move(item));
  }
  refreshAuxiliaryActions();

  remoteAction.setShortText(fcitx::translate("在线码表"));
  remoteAction.setMenu(&remoteMenu);
  ui.registerAction("velto-remote", &remoteAction);
  remoteRefreshAction.setShortText(fcitx::translate("刷新目录"));
  remoteRefreshAction.connect<fcitx::SimpleAction::Activated>([this](fcitx::InputContext* ic) { fetchCatalog(ic); });
  ui.registerAction("velto-remote-refresh", &remoteRefreshAction);
  rebuildRemoteMenu();

  toolsAction.setShortText(fcitx::translate("更多"));
  toolsAction.setMenu(&toolsMenu);
  ui.registerAction("velto-tools", &toolsAction);
  settingsAction.setShortText(fcitx::translate("功能设置…"));
  // Starts a separate process and ignores the input context, so the entry behaves the same
  // whichever application has the focus.
  settingsAction.connect<fcitx::SimpleAction::Activated>(
      [](fcitx::InputContext*) { fcitx::startProcess({"velto-settings"}, ""); });
  vocabularyAction.setShortText(fcitx::translate("词库管理…"));
  vocabularyAction.connect<fcitx::SimpleAction::Activated>([](fcitx::InputContext*) {
    FCITX_INFO() << "velto: 打开图形词库管理";
    fcitx::startProcess({"velto-settings", "--dict"}, "");
  });
  dataDirAction.setShortText(fcitx::translate("打开数据目录"));
  // dataRoot() is evaluated at each activation, not once at registration.
  dataDirAction.connect<fcitx::SimpleAction::Activated>(
      [](fcitx::InputContext*) { fcitx::startProcess({"xdg-open", dataRoot()}, ""); });
  // The order of these pairs is the order in which the entries are added to the menu.
  for (auto [action, name] : {std::pair{&settingsAction, "velto-tools-settings"},
                              std::pair{&vocabularyAction, "velto-tools-vocabulary"},
                              std::pair{&dataDirAction, "velto-tools-datadir"}}) {
    ui.registerAction(name, action);
    toolsMenu.addAction(action);
  }
}

// Replaces the items with one per scheme of the active profile. Each old item leaves the menu and
// the manager before clear() destroys it; that also frees names such as velto-scheme-shape-0 for
// the new items.
void VeltoEngine::rebuildSchemeMenu() {
  fcitx::UserInterfaceManager& ui = instance->userInterfaceManager();
  for (const auto& item : schemeItems) {
    schemeMenu.removeAction(item.get());
    ui.unregisterAction(item.get());
  }
  schemeItems.clear();
  // Must precede the loop, which reads both schemes and currentScheme.
  resolveScheme();
  // Mixed mode counts as shape here: only the pinyin profile changes the name part. The second
  // shape scheme becomes velto-scheme-shape-1.
  const std::string middle = pinyinProfile ? "pinyin" : "shape";
  for (std::size_t n = 0; n < schemes.size(); ++n) {
    auto item = std::make_unique<fcitx::SimpleAction>();
    item->setShortText(schemes[n].displayName);
    item->setCheckable(true);
    item->setChecked(schemes[n].file == currentScheme);
    // The handler keeps its own copy of the file name rather than an index, so the entry still
    // means the same table if schemes is refilled later.
    const std::string file = schemes[n].file;
    item->connect<fcitx::SimpleAction::Activated>([this, file](fcitx::InputContext* ic) { switchScheme(ic, file); });
    ui.registerAction("velto-scheme-" + middle + "-" + std::to_string(n), item.get());
    schemeMenu.addAction(item.get());
    schemeItems.push_back(std::move(item));
  }
}

// Turns a menu row into a profile and a mixed flag. Row 2, for example, gives pinyinProfile false
// and mixedMode true, so the shape scheme opens with pinyin mixed in. The row must be a valid
// InputMode, since inputModeRoute throws on others.
void VeltoEngine::switchMode(fcitx::InputContext* ic, std::size_t row) {
  const InputModeRoute& route = inputModeRoute(static_cast<InputMode>(row));
  // Nothing to do when that mode's session is open; while one still opens
  // the choice goes through.
  if (route.pinyinProfile == pinyinProfile && route.mixed == mixedMode && session.handle != 0 && !openFuture.valid())
    return;
  takeOutsideChange();
  pinyinProfile = route.pinyinProfile;
  mixedMode = route.mixed;
  // Read after takeOutsideChange, which may touch the configuration. Shape and mixed mode share
  // the shape scheme, so moving between rows 1 and 2 selects the same configured table.
  currentScheme = pinyinProfile ? *config.pinyinScheme : *config.shapeScheme;
  // Stored before the open is requested, for the reason given in switchScheme.
  rememberScheme();
  // The session left is parked under its root, and one parked for this
  // mode is taken up again, as the scheme popup does.
  requestOpen();
  // The listed schemes belong to a profile, so this has to come after pinyinProfile is set.
  rebuildSchemeMenu();
  resetPanel(ic);
  refreshActions(ic, nullptr);
}

// Does not rebuild the scheme menu: the profile is unchanged, so the ticks set by refreshActions
// are enough. A rebuild here would also destroy the very item whose handler is running, and file
// refers to the string that handler holds.
void VeltoEngine::switchScheme(fcitx::InputContext* ic, const std::string& file) {
  if (file == currentScheme) return;
  takeOutsideChange();
  currentScheme = file;
  // Stored first: an open must not start before the add-on's own writes,
  // which would make its settings look outdated.
  rememberScheme();
  requestOpen();
  resetPanel(ic);
  refreshActions(ic, nullptr);
}

// Choosing the scope already stored does nothing. Otherwise the old option texts are recorded
// before the new value goes in, because storeCharacterScope needs both sides of the change.
void VeltoEngine::chooseCharacterScope(fcitx::InputContext* ic, const std::string& value) {
  if (*config.shapeEngine->characterScope == value) return;
  takeOutsideChange();
  const OptionTexts before = optionTexts(config);
  config.shapeEngine.mutableValue()->characterScope.setValue(value);
  storeCharacterScope(ic, before);
}

// Common end of both scope handlers. config must already hold the new value and before the texts
// from ahead of the change. The add-on's file is saved first, then the change is pushed to the
// engine settings; sessions are dropped or reopened only when that push returns true.
void VeltoEngine::storeCharacterScope(fcitx::InputContext* ic, const OptionTexts& before) {
  fcitx::safeSaveAsIni(config, kConfigPath);
  if (pushEngineConfig(&before)) {
    stashed.clear();  // parked sessions hold the old scope
    // A pinyin-only session is left running, since the scope is a shape option. Shape and mixed
    // sessions reopen, including one that is still opening.
    if (!pinyinProfile && (session.handle != 0 || openFuture.valid())) requestReopen();
  }
  // Comes after both writes above, so the captured stamps include them.
  captureConfigStamps();
  refreshCharacterScopeActions();
  refreshActions(ic, nullptr);
}

// Stores the choice under the pinyin profile's root whatever mode is active, because mixed mode
// uses it too. The composing check comes first, so a refused choice changes nothing.
void VeltoEngine::setAuxiliary(fcitx::InputContext* ic, AuxiliarySelection choice) {
  Snapshot shown;
  if (session.handle != 0 && session.snapshot(shown) && !shown.preedit.empty()) return;  // refused while composing
  takeOutsideChange();
  // On failure the method returns before any session is dropped, so open and parked sessions carry
  // on with the old choice.
  if (!setAuxiliarySelection(profileRoot(true), choice)) {
    FCITX_ERROR() << "velto: 保存辅助码设置失败";
    resetPanel(ic);
    return;
  }
  stashed.clear();  // parked sessions hold the old choice
  // A pure shape session is not reopened. The parked sessions were cleared regardless, so a later
  // change to pinyin cannot take up one with the old choice.
  if ((pinyinProfile || mixedMode) && (session.handle != 0 || openFuture.valid())) requestReopen();
  captureConfigStamps();
  resetPanel(ic);
  refreshActions(ic, nullptr);
  // Switched on with a table that has no data, sessions type plain double
  // pinyin: say so where the user looks, until the next key.
  if (choice == AuxiliaryOff || ic == nullptr) return;
  // Placed after resetPanel and refreshActions, so that no later step of this method replaces the
  // message.
  if (const auto missing = chosenAuxiliaryTableWithoutData(profileRoot(true))) {
    ic->inputPanel().setAuxUp(fcitx::Text(*missing));
    ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
  }
}

// Picks the context whose status area gets updated. A given context is used as is; with null, the
// most recent one serves only if it has the focus and velto is its input method. Otherwise the
// result is null and the callers skip the update, leaving another input method's status area
// alone.
fcitx::InputContext* VeltoEngine::statusContext(fcitx::InputContext* ic) {
  if (ic != nullptr) return ic;
  fcitx::InputContext* focused = instance->mostRecentInputContext();
  if (focused == nullptr || !focused->hasFocus() || instance->inputMethod(focused) != "velto") return nullptr;
  return focused;
}

// Redraws only on a real change. If the English bit is the one switch shown and a snapshot brings
// it again along with kFlagStatePresent, the masked values are equal and nothing is sent.
void VeltoEngine::refreshOnSwitchChange(fcitx::InputContext* ic, const Snapshot& snapshot) {
  // Key-ups and keys the core passes on carry no state: their zero bits
  // are no switches.
  if ((snapshot.flags & kFlagStatePresent) == 0 || (snapshot.flags & kSwitchFlags) == shownSwitches_) return;
  showSwitches(snapshot.flags);
  // Only the switches changed: the menus, read from velto.toml, stay as
  // they are, and the status area goes out once.
  if (fcitx::InputContext* shown = statusContext(ic))
    shown->updateUserInterface(fcitx::UserInterfaceComponent::StatusArea, true);
}

// Expects flags that carry state, which both callers check. It records the masked bits for the
// next comparison and changes only the actions; sending the status area is left to the caller.
// With just the English bit set, the texts become 英, 英文标点 and 半角, and all three are unticked.
void VeltoEngine::showSwitches(std::uint8_t flags) {
  shownSwitches_ = flags & kSwitchFlags;
  const bool english = (flags & kFlagEnglish) != 0;
  englishAction.setShortText(fcitx::translate(english ? "英" : "中"));
  englishAction.setLongText(fcitx::translate("中英文状态"));
  // Inverted, unlike the other two switches: the tick stands for Chinese input.
  englishAction.setChecked(!english);
  const bool chinesePunctuation = (flags & kFlagChinesePunctuation) != 0;
  punctuationAction.setShortText(fcitx::translate(chinesePunctuation ? "中文标点" : "英文标点"));
  punctuationAction.setChecked(chinesePunctuation);
  const bool fullWidth = (flags & kFlagFullWidth) != 0;
  widthAction.setShortText(fcitx::translate(fullWidth ? "全角" : "半角"));
  widthAction.setChecked(fullWidth);
}

// Brings all entries in step with the current state. Without a usable snapshot, because no session
// is open or it gives no state, the switches keep what they last showed, while the menus are still
// refreshed.
void VeltoEngine::refreshActions(fcitx::InputContext* ic, const Snapshot* snapshot) {
  // Declared outside the if because snapshot may point to it until showSwitches has run.
  Snapshot current;
  if (snapshot == nullptr && session.handle != 0 && session.snapshot(current)) snapshot = &current;
  if (snapshot != nullptr && (snapshot->flags & kFlagStatePresent) != 0) showSwitches(snapshot->flags);

  profileAction.setLongText(fcitx::translate(profileLabel(pinyinProfile, mixedMode)));
  const std::size_t modeRow = pinyinProfile ? 0 : mixedMode ? 2 : 1;
  for (std::size_t i = 0; i < profileItems.size(); ++i) profileItems[i]->setChecked(i == modeRow);

  for (const Scheme& scheme : schemes)
    if (scheme.file == currentScheme) schemeAction.setLongText(scheme.displayName);
  // Items and schemes are paired by index, and the double bound covers lists of different length,
  // as when schemes has changed since the menu was built.
  for (std::size_t i = 0; i < schemeItems.size() && i < schemes.size(); ++i)
    schemeItems[i]->setChecked(schemes[i].file == currentScheme);

  refreshCharacterScopeActions();
  refreshAuxiliaryActions();
  // At once: an update only queued waits for the next key or focus change,
  // and a panel would show the old state until then.
  if (fcitx::InputContext* shown = statusContext(ic))
    shown->updateUserInterface(fcitx::UserInterfaceComponent::StatusArea, true);
}

// The option accepts any text. One that matches none of the three rows ticks no item and is
// labelled 全部.
void VeltoEngine::refreshCharacterScopeActions() {
  const std::string& scope = *config.shapeEngine->characterScope;
  for (std::size_t i = 0; i < scopeItems.size() && i < kScopes.size(); ++i)
    scopeItems[i]->setChecked(scope == kScopes[i].value);
  scopeFallbackAction.setChecked(*config.shapeEngine->searchNonGeneralOnEmpty);
  const char* label = scope == "gb18030" ? "GB18030" : scope == "general_standard" ? "通用规范汉字" : "全部";
  scopeAction.setLongText(std::string("检字范围：") + fcitx::translate(label));
}

// Asks for the selection under the pinyin root on every call instead of keeping a copy, so a
// change made elsewhere shows at the next refresh.
void VeltoEngine::refreshAuxiliaryActions() {
  const std::string pinyinRoot = profileRoot(true);
  const AuxiliarySelection current = auxiliarySelection(pinyinRoot);
  const bool withoutData = chosenAuxiliaryTableWithoutData(pinyinRoot).has_value();
  for (std::size_t i = 0; i < auxiliaryItems.size() && i < kAuxiliarySelections.size(); ++i) {
    auxiliaryItems[i]->setShortText(auxiliaryEntry(kAuxiliarySelections[i], withoutData));
    auxiliaryItems[i]->setChecked(current == kAuxiliarySelections[i]);
  }
  auxiliaryAction.setLongText(std::string("辅助码：") + auxiliaryName(current));
}

}  // namespace velto

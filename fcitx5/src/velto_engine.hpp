#pragma once
// The add-on's one input-method engine. Fcitx5 calls it on its main loop
// only; it holds one core session for all input contexts, opens sessions in
// the background, and shows the core's state records through the input
// panel. Its members are public: every part of the add-on reads them.
#include <fcitx-config/rawconfig.h>
#include <fcitx-utils/event.h>
#include <fcitx-utils/key.h>
#include <fcitx-utils/trackableobject.h>
#include <fcitx/action.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addonmanager.h>
#include <fcitx/candidatelist.h>
#include <fcitx/event.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputmethodengine.h>
#include <fcitx/instance.h>
#include <fcitx/menu.h>

#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto/desktop/config_access.hpp"
#include "velto/desktop/remote.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/desktop/session.hpp"
#include "velto_config.hpp"

namespace velto {

class VeltoEngine;

// One candidate of the shown page; picking it selects through the core.
class VeltoCandidate : public fcitx::CandidateWord {
 public:
  VeltoCandidate(VeltoEngine* engine, std::int32_t index, fcitx::Text text)
      : fcitx::CandidateWord(std::move(text)), engine(engine), index(index) {}
  void select(fcitx::InputContext* ic) const override;

  VeltoEngine* engine;  // not owned
  std::int32_t index;   // 1-based on the shown page
};

// One entry of a selector popup; picking it carries the entry out.
class QuickSchemeCandidate : public fcitx::CandidateWord {
 public:
  QuickSchemeCandidate(VeltoEngine* engine, std::int32_t index, fcitx::Text text)
      : fcitx::CandidateWord(std::move(text)), engine(engine), index(index) {}
  void select(fcitx::InputContext* ic) const override;

  VeltoEngine* engine;  // not owned
  std::int32_t index;   // 0-based in the engine's quickActions
};

// The menus' name of an auxiliary-code choice; "关闭" for any unknown value.
const char* auxiliaryName(std::int32_t value);
// A menu entry of an auxiliary-code choice: the name, and for the choices
// that switch it on a mark when the chosen table has no data.
std::string auxiliaryEntry(std::int32_t value, bool tableWithoutData);

// The switch bits of a state record's flags; they mean something only
// where the record carries a state.
inline constexpr std::uint8_t kFlagStatePresent = 0x01;
inline constexpr std::uint8_t kFlagEnglish = 0x02;
inline constexpr std::uint8_t kFlagFullWidth = 0x10;
inline constexpr std::uint8_t kFlagChinesePunctuation = 0x20;

class VeltoEngine final : public fcitx::InputMethodEngineV2 {
 public:
  // What should be open: profile, mixed mode, table and roots.
  struct OpenRequest {
    bool pinyinProfile = true;
    bool mixedMode = false;
    std::string scheme;
    std::string root;
    std::string pinyinRoot;
    bool operator==(const OpenRequest&) const = default;
  };
  // The result of one background open.
  struct OpenOutcome {
    Session session;
    std::string error;  // the worker's error text after a failed open
    OpenRequest request;
    std::int64_t elapsedMs = 0;
  };
  // A session parked for its profile root.
  struct Stashed {
    Session session;
    OpenRequest request;
  };
  // The result of one job of the online-tables menu.
  struct NetworkResult {
    std::vector<Remote::Entry> entries;  // a fetched catalog; empty otherwise
    std::string installed;               // the display name of a table just installed
    std::string error;                   // a failed job's text
  };
  // One entry of a selector popup.
  struct QuickAction {
    std::int32_t kind = 0;
    bool pinyinProfile = false;
    bool mixedMode = false;
    std::string scheme;
    std::string label;
    std::int32_t auxiliary = 0;
    std::int32_t shapeMode = 0;
  };

  static constexpr const char* kConfigPath = "conf/velto.conf";
  static constexpr const char* kClassicUiConfigPath = "conf/classicui.conf";

  explicit VeltoEngine(fcitx::Instance* instance);
  ~VeltoEngine() override;

  // Fcitx5's add-on and engine interface.
  void reloadConfig() override;
  const fcitx::Configuration* getConfig() const override;
  void setConfig(const fcitx::RawConfig& raw) override;
  std::vector<fcitx::InputMethodEntry> listInputMethods() override;
  void keyEvent(const fcitx::InputMethodEntry& entry, fcitx::KeyEvent& event) override;
  void activate(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override;
  void deactivate(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override;
  void reset(const fcitx::InputMethodEntry& entry, fcitx::InputContextEvent& event) override;

  // Showing the core's state.
  void apply(fcitx::InputContext* ic, const Snapshot& snapshot);
  void selectCandidate(fcitx::InputContext* ic, std::int32_t index);
  // The core's previous or next candidate page, as a panel's arrow asks:
  // `pageLater` turns it right after the panel's call returns.
  void pageLater(fcitx::InputContext* ic, bool forward);
  void pageCandidates(fcitx::InputContext* ic, bool forward);
  // Shows nothing of a session: only the text of keys held for `ic`, if any.
  void resetPanel(fcitx::InputContext* ic);
  void blankPanel(fcitx::InputContext* ic);
  std::string profileRoot(bool pinyin) const;

  // Flushes what the session learned at most a few seconds after the first
  // commit not yet on disk, so a Fcitx5 that is killed loses at most those
  // seconds, also while the user keeps typing.
  void scheduleLearnedFlush();

  // Keys and switches.
  void toggle(fcitx::InputContext* ic, std::uint32_t id);
  void captureConfigStamps();
  // True when captured stamps differ from the files' now: another program
  // changed a velto.toml or the reload signal.
  bool configStampsChanged() const;
  // The stamps of the shape root's and the pinyin root's velto.toml and of
  // the reload signal, as they are now.
  std::array<std::int64_t, 3> currentConfigStamps() const;
  // Acts on another program's change of velto.toml or the reload signal:
  // the stamps are taken, the options read anew, the mode and scheme
  // adopted and the session reopened. The key path calls it while nothing
  // is typed, and every menu before its own writes, whose captured stamps
  // would hide the change. False when nothing changed.
  bool takeOutsideChange();

  // Background opening.
  void requestOpen();
  void requestReopen();
  void launchIfIdle();
  void scheduleSessionPoll();
  bool sessionReady();
  // Takes the session in use out of service before `next` is served:
  // flushed, then parked under its own root, or closed when `next` is the
  // request it was opened for. A composition in it is carried over first.
  void retireSession(const OpenRequest& next);

  // Keys typed after a switch, while the chosen profile's session opens:
  // they wait for it and are replayed into it in order, instead of reaching
  // the session of the profile left. True when `event` was held (and so
  // accepted); false when it goes the usual way.
  bool holdKey(fcitx::KeyEvent& event);
  // Replays held keys into a session that is ready, or commits what they
  // type to their windows when the open failed or they waited too long.
  void settleHeldKeys();
  bool holdsKeys() const { return !heldKeys_.empty(); }
  // True for a moment after a key that ended a wait went to the
  // application: keys typed meanwhile wait for it to be applied.
  bool settling() const;
  // `ic` turns to another input method while keys are held for it: they
  // are replayed now when the session is ready, else what they type is
  // committed there, so that nothing it gets afterwards comes before them.
  void settleHeldKeysOf(fcitx::InputContext* ic);
  // Forgets the keys held for `ic`: the text they type is in its field
  // already (Fcitx5 or the client committed the preedit that shows it).
  void dropHeldKeysOf(fcitx::InputContext* ic);
  // `ic` turns to another input method in the middle of a word: what the
  // word stands for is committed there, not lost.
  void commitComposition(fcitx::InputContext* ic);

  // Scheme choice and selector popups.
  void resolveScheme();
  void rememberScheme();
  void adoptExternalSelection();
  void applyMixedMode();
  void renderSchemeSelector(fcitx::InputContext* ic, const std::string& title);
  void moveSchemeSelector(fcitx::InputContext* ic, std::int32_t step);
  void closeSchemeSelector(fcitx::InputContext* ic);
  void activateQuickScheme(fcitx::InputContext* ic, std::int32_t index);
  void showAuxiliarySelector(fcitx::InputContext* ic);
  void showSchemeSelector(fcitx::InputContext* ic);
  void showShapeModeSelector(fcitx::InputContext* ic);

  // Status-area actions and menus.
  void buildActions();
  void rebuildSchemeMenu();
  void refreshActions(fcitx::InputContext* ic, const Snapshot* snapshot);
  // Shows the record's switches, and sends the status area, when the
  // record carries a state whose switches differ from those shown.
  void refreshOnSwitchChange(fcitx::InputContext* ic, const Snapshot& snapshot);
  // The context whose status area a change shows in: `ic`, else the focused
  // one when it types with this input method; null when there is none.
  fcitx::InputContext* statusContext(fcitx::InputContext* ic);
  void refreshCharacterScopeActions();
  void refreshAuxiliaryActions();
  void setAuxiliary(fcitx::InputContext* ic, AuxiliarySelection choice);
  // What the menu entries do: input mode by its row (0 pinyin, 1 shape,
  // 2 mixed), scheme by file name, character scope by value; storing the
  // scope options after either scope entry changed them.
  void switchMode(fcitx::InputContext* ic, std::size_t row);
  void switchScheme(fcitx::InputContext* ic, const std::string& file);
  void chooseCharacterScope(fcitx::InputContext* ic, const std::string& value);
  void storeCharacterScope(fcitx::InputContext* ic, const std::map<std::string, std::string>& before);

  // The online-tables menu.
  void fetchCatalog(fcitx::InputContext* ic);
  void installRemote(fcitx::InputContext* ic, const Remote::Entry& entry);
  void scheduleNetworkPoll(fcitx::InputContext* ic);
  void rebuildRemoteMenu();
  // A per-table entry: installs the table, or removes it when `managedId`
  // names it installed.
  void activateRemoteEntry(fcitx::InputContext* ic, const Remote::Entry& entry, const std::string& managedId);

  // The bridge between the options and velto.toml.
  // Option texts by the velto.toml key they map to (InputMode as input.mode).
  using OptionTexts = std::map<std::string, std::string>;
  static OptionTexts optionTexts(Config& options);
  void fillEngineConfig(bool defaults);
  // Writes the options whose text differs from velto.toml; with a baseline
  // only those the user changed from it, so an option another program's
  // change left stale is never written back.
  bool pushEngineConfig(const OptionTexts* baseline = nullptr);
  void pullEngineConfig();
  // reloadConfig's steps; at a start Fcitx5's theme is not touched.
  void loadConfig(bool atStart);
  void applySkin();
  // After the options changed: follows a new profile, scheme or mixed mode
  // (setConfig and reloadConfig share it).
  void reactToModeAndScheme();

  fcitx::Instance* instance;
  Config config;
  Session session;
  bool pinyinProfile = true;
  bool mixedMode = false;  // only with the shape profile
  std::string currentScheme;
  std::unique_ptr<fcitx::EventSourceTime> sessionPollTimer;
  std::unique_ptr<fcitx::EventSourceTime> learnedFlushTimer;
  fcitx::SimpleAction toolsAction;
  fcitx::SimpleAction settingsAction;
  fcitx::SimpleAction vocabularyAction;
  fcitx::SimpleAction dataDirAction;
  fcitx::Menu toolsMenu;
  fcitx::SimpleAction remoteAction;
  fcitx::SimpleAction remoteRefreshAction;
  fcitx::Menu remoteMenu;
  std::vector<std::unique_ptr<fcitx::SimpleAction>> remoteItems;
  std::vector<Remote::Entry> remoteEntries;  // of the last catalog fetched
  std::future<NetworkResult> networkFuture;  // empty when no job runs; its destructor waits for one
  std::unique_ptr<fcitx::EventSourceTime> networkPollTimer;
  std::future<OpenOutcome> openFuture;  // its destructor waits for a running open
  OpenRequest pendingRequest;
  OpenRequest activeRequest;
  std::map<std::string, Stashed> stashed;  // by profile root
  std::vector<Scheme> schemes;
  fcitx::SimpleAction englishAction;
  fcitx::SimpleAction punctuationAction;
  fcitx::SimpleAction widthAction;
  fcitx::SimpleAction profileAction;
  fcitx::SimpleAction schemeAction;
  fcitx::SimpleAction scopeAction;
  fcitx::SimpleAction auxiliaryAction;
  fcitx::SimpleAction scopeFallbackAction;
  fcitx::Menu profileMenu;
  fcitx::Menu schemeMenu;
  fcitx::Menu scopeMenu;
  fcitx::Menu auxiliaryMenu;
  std::vector<std::unique_ptr<fcitx::SimpleAction>> auxiliaryItems;
  std::vector<std::unique_ptr<fcitx::SimpleAction>> profileItems;
  std::vector<std::unique_ptr<fcitx::SimpleAction>> schemeItems;
  std::vector<std::unique_ptr<fcitx::SimpleAction>> scopeItems;
  bool selectorOpen = false;
  std::int32_t selectorCursor = 0;
  std::vector<QuickAction> quickActions;
  std::int64_t nextStampCheck = 0;  // steady-clock nanoseconds
  std::int64_t shapeConfigStamp = 0;
  std::int64_t pinyinConfigStamp = 0;
  std::int64_t desktopStamp = 0;
  bool stampsCaptured = false;

 private:
  // The snapshot the key path decodes into, reused for every key.
  Snapshot keySnapshot_;
  // A page turn asked for by a panel, run after the panel's call.
  std::unique_ptr<fcitx::EventSource> pagingEvent_;
  // The switch bits of the record the status area shows; -1 before any.
  std::int32_t shownSwitches_ = -1;
  // The stamps when the running open task started: a result opened from
  // settings changed since is outdated.
  std::array<std::int64_t, 3> launchedStamps_{};
  // The request of the running open task, for a task that fails by raising.
  OpenRequest launchedRequest_;
  // The options as getConfig last handed them to the configuration tool;
  // none before it asked.
  std::optional<Config> toolView_;
  // The request the session in use was opened for: a reopen clears
  // `activeRequest`, but the session still serves its own request until the
  // new one is ready, and no other.
  OpenRequest servingRequest_;
  // The root and switches of the session last parked for a switch, for a new
  // session of that root.
  std::string retiredRoot_;
  std::uint8_t retiredSwitches_ = 0;
  // Sets the new session's three switches to what the user had in the one it
  // replaces.
  void carrySwitches(std::uint8_t flags);
  // The English, punctuation and width actions as a state's flags say.
  void showSwitches(std::uint8_t flags);

  // A key held for the session being opened, or one of a composition
  // carried from the session left.
  struct HeldKey {
    fcitx::TrackableObjectReference<fcitx::InputContext> context;
    fcitx::Key key;
    bool release = false;
    bool carried = false;  // typed into the composition before a switch
  };
  std::vector<HeldKey> heldKeys_;
  // A press whose text was committed for it, its release still to come: the
  // window never saw the press, so the release stays with the add-on.
  struct GivenPress {
    fcitx::TrackableObjectReference<fcitx::InputContext> context;
    fcitx::Key key;
  };
  std::vector<GivenPress> givenPresses_;
  // The keys the session in use took for its composition, from the one
  // that began it: a switch of profile or table carries them into the
  // chosen session ahead of the keys held for it. Only keys the core took
  // count; the application has the others already.
  std::vector<HeldKey> composingKeys_;
  // False once the composition changed other than by its keys (a candidate
  // picked with the mouse): replaying them would not make it again.
  bool composedByKeys_ = true;
  // The context of the last key that went into the composition.
  fcitx::TrackableObjectReference<fcitx::InputContext> composingContext_;
  // What a composition carried into the held keys stood for, and its window:
  // its text when the keys cannot be replayed.
  std::string carriedText_;
  fcitx::TrackableObjectReference<fcitx::InputContext> carriedContext_;
  // A switch parked the session in use and its replacement opens: keys wait.
  bool holdingKeys_ = false;
  bool replaying_ = false;
  // Monotonic microseconds after which held keys are given back.
  std::uint64_t holdDeadline_ = 0;
  // Monotonic microseconds until which keys wait although the session is
  // ready: the application is still to apply a key that ended a wait.
  std::uint64_t settlingUntil_ = 0;
  // The key being handled ended a wait.
  bool waitEndedHere_ = false;
  // The deletion standing for such a key, sent after its answer.
  std::unique_ptr<fcitx::EventSource> deletionEvent_;
  // A BackSpace or Delete that ended a wait and that the session did not
  // take: the add-on deletes the character itself. True when it did.
  bool deleteAfterWait(fcitx::KeyEvent& event);
  // A key that cannot wait ends the wait: the open is finished (at most
  // until the deadline) and the held keys replayed, or their text committed.
  void endWait();
  void replayHeldKeys();
  // Commits what the held keys type to the windows they were typed in.
  void giveBackHeldKeys();
  // The windows keys are held for, each once.
  std::vector<fcitx::InputContext*> heldContexts() const;
  // The text that the keys held for `ic` type, a carried composition's
  // first; shown as its preedit while they wait, committed when given back.
  std::string heldText(fcitx::InputContext* ic) const;
  // False when nothing is held for `ic`.
  bool showHeldKeys(fcitx::InputContext* ic);
  // Commits what the keys held for `ic` type there, and forgets them.
  void giveBackHeldKeysOf(fcitx::InputContext* ic);
  void forgetCarried();
  void rememberGivenPress(fcitx::InputContext* ic, const fcitx::Key& key);
  // True when `event` releases a press whose text was committed: the
  // window never saw that press.
  bool releaseOfGivenPress(fcitx::KeyEvent& event);
  // Notes what a key the core answered did to the composition.
  void noteComposingKey(fcitx::InputContext* ic, const fcitx::Key& key, bool release, const Snapshot& record);
  // Notes a change of the composition that came from no key: `codeKept`
  // when its keys still make it (a switch toggled, a page turned).
  void noteCompositionChange(const Snapshot& record, bool codeKept);
  void forgetComposition();
  // What the composition of the session in use stands for, as `shown`
  // shows it: the code as typed with what was picked in it.
  std::string compositionText(const Snapshot& shown);
  // The session in use is retired with `last` as its state: a composition
  // in it leaves the panel, and its keys wait for the chosen session like
  // the keys typed after the switch; one its keys would not make again is
  // committed as it stands.
  void carryComposition(const Snapshot& last);

  // A flush of what was learned is due: later commits do not postpone it.
  bool learnedFlushDue_ = false;
};

class VeltoFactory : public fcitx::AddonFactory {
 public:
  fcitx::AddonInstance* create(fcitx::AddonManager* manager) override;
};

}  // namespace velto

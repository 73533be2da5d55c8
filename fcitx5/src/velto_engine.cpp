// The engine's construction, lifecycle and factory.
#include "velto_engine.hpp"

#include <fcitx-config/iniparser.h>
#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/log.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputmethodentry.h>
#include <fcitx/statusarea.h>

#include "velto/desktop/data_root.hpp"
#include "velto/desktop/escaped_line.hpp"

namespace velto {

VeltoEngine::VeltoEngine(fcitx::Instance* instance) : instance(instance) {
  if (ensureUserDataRoot())
    FCITX_INFO() << "velto: 已在 " << escapedLine(dataRoot()) << " 建好数据根（链接到 " << escapedLine(systemDataRoot())
                 << "）";
  // The options, velto.toml's values and the initial mode and scheme.
  // Nothing is open yet, so this never starts an open: the first one
  // starts at activation.
  loadConfig(true);
  buildActions();
}

VeltoEngine::~VeltoEngine() {
  // What was learned since the last deactivation would be lost with the
  // session: Fcitx5 may exit without deactivating first.
  if (session.handle != 0) {
    std::uint64_t written = 0;
    static_cast<void>(velto_mobile_flush_user_data(session.handle, &written));
  }
}

void VeltoEngine::scheduleLearnedFlush() {
  // Due a few seconds after the first commit not yet flushed; later
  // commits ride along instead of putting it off, or a user who keeps
  // typing would never have anything on disk.
  if (learnedFlushDue_) return;
  constexpr std::uint64_t kDelayMicroseconds = 3'000'000;
  const std::uint64_t due = fcitx::now(CLOCK_MONOTONIC) + kDelayMicroseconds;
  learnedFlushDue_ = true;
  if (learnedFlushTimer) {
    learnedFlushTimer->setTime(due);
    learnedFlushTimer->setOneShot();
    return;
  }
  learnedFlushTimer =
      instance->eventLoop().addTimeEvent(CLOCK_MONOTONIC, due, 0, [this](fcitx::EventSourceTime*, std::uint64_t) {
        learnedFlushDue_ = false;
        if (session.handle != 0) {
          std::uint64_t written = 0;
          static_cast<void>(velto_mobile_flush_user_data(session.handle, &written));
        }
        return true;
      });
}

std::vector<fcitx::InputMethodEntry> VeltoEngine::listInputMethods() {
  std::vector<fcitx::InputMethodEntry> entries;
  entries.emplace_back("velto", "VELTO", "zh_CN", "velto");
  entries.back().setNativeName("Mivora输入法").setIcon("velto").setLabel("米").setConfigurable(true);
  return entries;
}

void VeltoEngine::activate(const fcitx::InputMethodEntry&, fcitx::InputContextEvent& event) {
  adoptExternalSelection();
  if (session.handle == 0 && !openFuture.valid()) requestOpen();
  fcitx::InputContext* ic = event.inputContext();
  for (fcitx::SimpleAction* action : {&englishAction, &punctuationAction, &widthAction, &profileAction, &schemeAction,
                                      &scopeAction, &auxiliaryAction, &remoteAction, &toolsAction}) {
    // Only registered actions can be shown; the status area keeps them.
    if (!action->name().empty()) ic->statusArea().addAction(fcitx::StatusGroup::InputMethod, action);
  }
  refreshActions(ic, nullptr);
}

void VeltoEngine::deactivate(const fcitx::InputMethodEntry&, fcitx::InputContextEvent& event) {
  fcitx::InputContext* ic = event.inputContext();
  if (event.type() == fcitx::EventType::InputContextFocusOut) {
    // The window has the text of keys held for it already: Fcitx5, or a
    // client that commits its own preedit, put the preedit showing it into
    // the field as the focus left. Anything sent now could land in the
    // field focused next. What it shows of a composition is settled the
    // same way.
    dropHeldKeysOf(ic);
  } else {
    // Keys still held for the window are its own typing: settled before it
    // leaves, so the input method it turns to cannot put anything before
    // them; and a word being typed goes to the window as what it stands for.
    settleHeldKeysOf(ic);
    if (event.type() == fcitx::EventType::InputContextSwitchInputMethod) commitComposition(ic);
  }
  if (session.handle != 0) {
    std::uint8_t changed = 0;
    static_cast<void>(velto_mobile_abandon_context(session.handle, &changed));
  }
  forgetComposition();
  // A popup left open would take the next keys while showing nothing.
  if (selectorOpen) closeSchemeSelector(nullptr);
  resetPanel(ic);
  if (session.handle != 0) {
    std::uint64_t written = 0;
    static_cast<void>(velto_mobile_flush_user_data(session.handle, &written));
  }
}

void VeltoEngine::reset(const fcitx::InputMethodEntry&, fcitx::InputContextEvent& event) {
  if (session.handle != 0) {
    std::uint8_t changed = 0;
    static_cast<void>(velto_mobile_abandon_context(session.handle, &changed));
  }
  forgetComposition();
  fcitx::InputContext* ic = event.inputContext();
  // The reset ends what the held keys type, as it ends a composition. A
  // client that commits its own preedit has put their text in already; for
  // any other it is committed here, where it was typed. Right after a key
  // that ended a wait went to the application, the reset is that key's
  // (GTK resets as it applies BackSpace): the keys held since were typed
  // after it and go on.
  if (!settling()) {
    if (ic->capabilityFlags().test(fcitx::CapabilityFlag::ClientUnfocusCommit)) dropHeldKeysOf(ic);
    else giveBackHeldKeysOf(ic);
  }
  resetPanel(ic);
}

std::string VeltoEngine::profileRoot(bool pinyin) const { return dataRoot() + (pinyin ? "/pinyin" : "/shape"); }

const fcitx::Configuration* VeltoEngine::getConfig() const {
  // The tool shows what velto.toml holds, also after another program's
  // change the key path has not taken yet. Fcitx5 asks through a const
  // method of an engine that is never const itself.
  auto* self = const_cast<VeltoEngine*>(this);
  if (configStampsChanged()) self->pullEngineConfig();
  // Kept: a later save is compared with what the tool was shown.
  self->toolView_.emplace(config);
  return &config;
}

fcitx::AddonInstance* VeltoFactory::create(fcitx::AddonManager* manager) {
  return new VeltoEngine(manager->instance());
}

}  // namespace velto

extern "C" __attribute__((visibility("default"))) fcitx::AddonFactory* fcitx_addon_factory_instance() {
  static velto::VeltoFactory factory;
  return &factory;
}

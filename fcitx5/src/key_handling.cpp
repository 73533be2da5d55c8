// Key handling: which keys belong to the add-on, turning Fcitx5's key into
// the core's key kind, code point and modifiers, the stamp check that
// notices other programs' configuration changes, and the state switches.
#include <fcitx-utils/key.h>
#include <fcitx-utils/log.h>
#include <fcitx-utils/misc.h>
#include <fcitx/inputcontext.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include "velto/desktop/data_root.hpp"
#include "velto_engine.hpp"

namespace velto {

namespace {

// Hyper, Super, Mod5, Super2, Hyper2, Meta: such keys are not looked at.
constexpr std::uint32_t kIgnoredStates = 0x1C0000E0;
constexpr std::uint32_t kStateShift = 0x1;
constexpr std::uint32_t kStateCtrl = 0x4;
constexpr std::uint32_t kStateAlt = 0x8;
constexpr std::int64_t kStampInterval = 250'000'000;  // ns

struct Translated {
  bool sent = false;  // false: the key has no kind and never reaches the core
  std::uint32_t kind = 0;
  std::uint32_t codePoint = 0;
};

Translated translate(fcitx::KeySym sym) {
  switch (sym) {
    case FcitxKey_space: return {true, VELTO_MOBILE_KEY_SPACE, 0};
    case FcitxKey_Return:
    case FcitxKey_KP_Enter: return {true, VELTO_MOBILE_KEY_ENTER, 0};
    case FcitxKey_BackSpace: return {true, VELTO_MOBILE_KEY_BACKSPACE, 0};
    case FcitxKey_Delete: return {true, VELTO_MOBILE_KEY_DELETE, 0};
    case FcitxKey_Escape: return {true, VELTO_MOBILE_KEY_ESCAPE, 0};
    case FcitxKey_Tab: return {true, VELTO_MOBILE_KEY_TAB, 0};
    case FcitxKey_Page_Up: return {true, VELTO_MOBILE_KEY_PAGE_UP, 0};
    case FcitxKey_Page_Down: return {true, VELTO_MOBILE_KEY_PAGE_DOWN, 0};
    case FcitxKey_Home: return {true, VELTO_MOBILE_KEY_HOME, 0};
    case FcitxKey_End: return {true, VELTO_MOBILE_KEY_END, 0};
    case FcitxKey_Left: return {true, VELTO_MOBILE_KEY_LEFT, 0};
    case FcitxKey_Right: return {true, VELTO_MOBILE_KEY_RIGHT, 0};
    case FcitxKey_Shift_L: return {true, VELTO_MOBILE_KEY_LEFT_SHIFT, 0};
    case FcitxKey_Shift_R: return {true, VELTO_MOBILE_KEY_RIGHT_SHIFT, 0};
    case FcitxKey_Control_L: return {true, VELTO_MOBILE_KEY_LEFT_CTRL, 0};
    case FcitxKey_Control_R: return {true, VELTO_MOBILE_KEY_RIGHT_CTRL, 0};
    case FcitxKey_Caps_Lock: return {true, VELTO_MOBILE_KEY_CAPS_LOCK, 0};
    default: break;
  }
  const std::uint32_t unicode = fcitx::Key::keySymToUnicode(sym);
  if (unicode >= 0x20 && unicode != 0x7F) return {true, VELTO_MOBILE_KEY_CHAR, unicode};
  return {};
}

std::uint32_t modifierBits(std::uint32_t states) {
  std::uint32_t bits = 0;
  if ((states & kStateCtrl) != 0) bits |= VELTO_MOBILE_MOD_CTRL;
  if ((states & kStateShift) != 0) bits |= VELTO_MOBILE_MOD_SHIFT;
  if ((states & kStateAlt) != 0) bits |= VELTO_MOBILE_MOD_ALT;
  return bits;
}

// The last-write time of <root>/velto.toml, compared only for equality.
std::int64_t configStamp(const std::string& root) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(std::filesystem::path(root) / "velto.toml", ec);
  if (ec) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(time.time_since_epoch().count());
}

std::int64_t signalStamp() {
  return static_cast<std::int64_t>(desktopDataStamp(dataRoot()).time_since_epoch().count());
}

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::array<std::int64_t, 3> VeltoEngine::currentConfigStamps() const {
  return {configStamp(profileRoot(false)), configStamp(profileRoot(true)), signalStamp()};
}

void VeltoEngine::captureConfigStamps() {
  const auto [shape, pinyin, signal] = currentConfigStamps();
  shapeConfigStamp = shape;
  pinyinConfigStamp = pinyin;
  desktopStamp = signal;
  stampsCaptured = true;
}

bool VeltoEngine::configStampsChanged() const {
  return stampsCaptured &&
         currentConfigStamps() != std::array<std::int64_t, 3>{shapeConfigStamp, pinyinConfigStamp, desktopStamp};
}

bool VeltoEngine::takeOutsideChange() {
  if (!configStampsChanged()) return false;
  captureConfigStamps();
  const OpenRequest before = pendingRequest;
  // velto.toml is the source of the options: read before anything can
  // write them back.
  pullEngineConfig();
  // Parked sessions were opened from the settings that changed: none may
  // come back in place of a fresh one.
  stashed.clear();
  adoptExternalSelection();
  // Also after a failed open: the change may be the repair.
  if (pendingRequest == before && !pendingRequest.root.empty()) requestReopen();
  rebuildSchemeMenu();
  return true;
}

void VeltoEngine::keyEvent(const fcitx::InputMethodEntry&, fcitx::KeyEvent& event) {
  const fcitx::Key key = event.rawKey();
  const auto sym = static_cast<std::uint32_t>(key.sym());
  const auto states = static_cast<std::uint32_t>(key.states());
  const bool release = event.isRelease();
  fcitx::InputContext* ic = event.inputContext();
  // Right after a switch the key may wait for the chosen profile's session;
  // one that cannot wait (Super held among them) ends the wait first.
  waitEndedHere_ = false;
  if (holdKey(event)) return;
  if (!replaying_ && !givenPresses_.empty() && releaseOfGivenPress(event)) return;
  if ((states & kIgnoredStates) != 0) return;

  if (!release) {
    // Other programs' configuration changes, at most every 250 ms, acted on
    // only while nothing is being typed.
    const std::int64_t now = steadyNow();
    if (now >= nextStampCheck) {
      nextStampCheck = now + kStampInterval;
      const std::int64_t shape = configStamp(profileRoot(false));
      const std::int64_t pinyin = configStamp(profileRoot(true));
      const std::int64_t signal = signalStamp();
      if (!stampsCaptured) {
        shapeConfigStamp = shape;
        pinyinConfigStamp = pinyin;
        desktopStamp = signal;
        stampsCaptured = true;
      } else if (shape != shapeConfigStamp || pinyin != pinyinConfigStamp || signal != desktopStamp) {
        const bool composing = session.handle != 0 && session.snapshot(keySnapshot_) && !keySnapshot_.preedit.empty();
        if (!composing && takeOutsideChange()) refreshActions(ic, nullptr);
      }
    }
  }

  // A selector popup takes the plain keys; with Shift, Ctrl or Alt held
  // the key goes on and the popup stays.
  if (!release && selectorOpen && (states & (kStateShift | kStateCtrl | kStateAlt)) == 0) {
    switch (key.sym()) {
      case FcitxKey_Escape:
        closeSchemeSelector(ic);
        event.filterAndAccept();
        return;
      case FcitxKey_Up:
      case FcitxKey_KP_Up:
        moveSchemeSelector(ic, -1);
        event.filterAndAccept();
        return;
      case FcitxKey_Down:
      case FcitxKey_KP_Down:
        moveSchemeSelector(ic, 1);
        event.filterAndAccept();
        return;
      case FcitxKey_Return:
      case FcitxKey_KP_Enter:
      case FcitxKey_space:
        activateQuickScheme(ic, selectorCursor);
        event.filterAndAccept();
        return;
      default:
        break;
    }
    if (sym >= FcitxKey_1 && sym <= FcitxKey_9 && sym - FcitxKey_1 < quickActions.size()) {
      activateQuickScheme(ic, static_cast<std::int32_t>(sym - FcitxKey_1));
      event.filterAndAccept();
      return;
    }
    closeSchemeSelector(ic);  // and the key goes on as if no popup showed
  }

  if (!sessionReady()) {
    FCITX_INFO() << "velto: 会话还在加载，按键放行 sym=" << sym;
    return;
  }

  const Translated translated = translate(key.sym());
  if (!translated.sent) {
    // Up, Down and the like never reach the core; they end the association
    // list and still go to the application.
    if (!release && session.snapshot(keySnapshot_) && (keySnapshot_.flags & 0x01) != 0 && keySnapshot_.mode == 7) {
      std::uint8_t changed = 0;
      static_cast<void>(velto_mobile_abandon_context(session.handle, &changed));
      resetPanel(ic);
    }
    return;
  }
  const std::uint32_t modifiers = modifierBits(states);

  bool ok = false;
  if (release) {
    ok = session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return velto_mobile_key_up(session.handle, translated.kind, translated.codePoint, modifiers, data, capacity,
                                     length);
        },
        keySnapshot_);
  } else {
    // Desktop hotkeys never interrupt a composition.
    const std::int32_t command = session.desktopCommand(translated.codePoint, modifiers);
    if (command == 3 || command == 4 || command == 5) {
      if (command == 3) showSchemeSelector(ic);
      else if (command == 4) showAuxiliarySelector(ic);
      else showShapeModeSelector(ic);
      event.filterAndAccept();
      return;
    }
    if (command == 1 || command == 2 || command == 6) {
      std::uint8_t changed = 0;
      static_cast<void>(velto_mobile_abandon_context(session.handle, &changed));
      resetPanel(ic);
      std::vector<std::string> args = {"velto-settings"};
      if (command == 2) args.emplace_back("--dict");
      if (command == 6) args.emplace_back("--add-word");
      fcitx::startProcess(args, "");
      event.filterAndAccept();
      return;
    }
    if (session.pinCandidateKey(translated.codePoint, modifiers, keySnapshot_)) {
      noteCompositionChange(keySnapshot_, true);
      apply(ic, keySnapshot_);
      event.filterAndAccept();
      return;
    }
    ok = session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return velto_mobile_key_down(session.handle, translated.kind, translated.codePoint, modifiers, data,
                                       capacity, length);
        },
        keySnapshot_);
  }

  if (!ok) {
    FCITX_ERROR() << "velto: 按键没送进核心 sym=" << sym << "：" << Session::lastError();
    return;
  }
  // A switch carries the keys of a composition into the chosen session.
  noteComposingKey(ic, key, release, keySnapshot_);
  // Right Shift and the switch hotkeys change the core's switches in a key.
  refreshOnSwitchChange(ic, keySnapshot_);
  if (keySnapshot_.action != 0) {
    apply(ic, keySnapshot_);
    event.filterAndAccept();
  } else {
    if ((keySnapshot_.flags & 0x01) != 0) apply(ic, keySnapshot_);  // shown, and the key still goes on
    if (waitEndedHere_) deleteAfterWait(event);
  }
  waitEndedHere_ = false;
}

void VeltoEngine::toggle(fcitx::InputContext* ic, std::uint32_t id) {
  if (!sessionReady()) return;
  const bool ok = session.transact(
      [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_set_state(session.handle, id, 2, data, capacity, length);
      },
      keySnapshot_);
  if (!ok) return;
  noteCompositionChange(keySnapshot_, true);
  // Activated with no context (a tray with nothing focused): the switch is
  // changed and its mark refreshed, with no panel to show it in.
  if (ic != nullptr) apply(ic, keySnapshot_);
  refreshActions(ic, &keySnapshot_);
}

}  // namespace velto

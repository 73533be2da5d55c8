// Keys typed right after a switch of profile or table. The session of the
// profile left is parked at once, so it takes none of them; until the chosen
// one is open they are held (the application gets nothing) and then replayed
// into it in the order typed, each going to the application afterwards only
// if the new session does not take it. A failed open, or a wait longer than
// a person would type blind, gives them back to their applications instead.
// A composition in the session left is not dropped with it: the keys that
// made it wait ahead of the held ones and take the same way, so a letter
// typed just before the switch lands in the profile chosen. A window that
// leaves the input method while keys wait for it has them settled at once.
//
// A key given back never comes as a late key event: toolkits put such an
// event into whatever has the focus by then, or drop it. What a key types
// is committed to the context it was typed in instead, in the order typed;
// a key that types nothing (Return, an arrow, a shortcut) is handed on only
// while its window still has the focus, and never when it was part of a
// composition: keys typed after it may have reached the window meanwhile.
#include <fcitx-utils/event.h>
#include <fcitx-utils/utf8.h>
#include <fcitx/inputmethodmanager.h>

#include <algorithm>

#include "velto_engine.hpp"

namespace velto {

namespace {

// About two seconds of fast typing, presses and releases counted apart.
constexpr std::size_t kMaxHeldKeys = 64;
constexpr std::uint64_t kHoldMicroseconds = 2'000'000;
// More than any code is long: a composition of more keys is committed as
// shown at a switch instead of replayed.
constexpr std::size_t kMaxComposingKeys = 256;
// Presses given back whose releases are still to come; older ones are
// forgotten (their releases then go the usual way).
constexpr std::size_t kMaxGivenPresses = 64;

// With one of these held a key types nothing: it is a command.
bool commandKey(const fcitx::Key& key) {
  using fcitx::KeyState;
  return key.states().testAny(fcitx::KeyStates(KeyState::Ctrl) | KeyState::Alt | KeyState::Super | KeyState::Hyper |
                              KeyState::Super2 | KeyState::Hyper2 | KeyState::Meta);
}

// What the key types into a text field, or empty when it types nothing.
std::string typedText(const fcitx::Key& key) {
  if (commandKey(key)) return {};
  const std::uint32_t unicode = fcitx::Key::keySymToUnicode(key.sym());
  if (unicode < 0x20 || unicode == 0x7F || (unicode >= 0x80 && unicode < 0xA0)) return {};
  return fcitx::utf8::UCS4ToUTF8(unicode);
}

bool plainBackSpace(const fcitx::Key& key) {
  return key.sym() == FcitxKey_BackSpace && !commandKey(key);
}

// The press and the release of one physical key: by key code where both
// have one (the sym of a letter's release may differ from its press's when
// Shift went up in between), else by sym.
bool sameKey(const fcitx::Key& a, const fcitx::Key& b) {
  return a.code() != 0 && b.code() != 0 ? a.code() == b.code() : a.sym() == b.sym();
}

void dropLastCharacter(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
  text.resize(end > 0 ? end - 1 : 0);
}

}  // namespace

bool VeltoEngine::holdKey(fcitx::KeyEvent& event) {
  if (replaying_ || (!holdingKeys_ && heldKeys_.empty())) return false;
  sessionReady();
  // A ready session takes the held keys; a failed open or a long wait
  // gives them back. Either way this key then goes the usual way, after them.
  settleHeldKeys();
  if (!holdingKeys_) return false;
  fcitx::InputContext* ic = event.inputContext();
  const fcitx::Key key = event.rawKey();
  if (event.isRelease()) {
    // A release waits behind the keys held for its window, so that it
    // cannot overtake them; with none held, the release of a key pressed
    // before the switch goes the usual way.
    const bool behindHeld = std::any_of(heldKeys_.begin(), heldKeys_.end(), [&](const HeldKey& held) {
      return !held.left && held.context.get() == ic;
    });
    if (!behindHeld) return false;
  }
  if (heldKeys_.empty()) holdDeadline_ = fcitx::now(CLOCK_MONOTONIC) + kHoldMicroseconds;
  heldKeys_.push_back(HeldKey{ic->watch(), key, event.isRelease(), false, false});
  event.filterAndAccept();
  // Keys carried from a composition were typed before the switch: only
  // those typed blind after it count.
  const auto typedBlind = std::count_if(heldKeys_.begin(), heldKeys_.end(), [](const HeldKey& held) {
    return !held.carried && !held.left;
  });
  if (static_cast<std::size_t>(typedBlind) >= kMaxHeldKeys || fcitx::now(CLOCK_MONOTONIC) >= holdDeadline_) {
    // Typed too long blind: the keys go back to the application, and the
    // next ones pass on as typed until the session is ready.
    giveBackHeldKeys();
    holdingKeys_ = false;
    return true;
  }
  scheduleSessionPoll();
  return true;
}

void VeltoEngine::settleHeldKeys() {
  if (heldKeys_.empty()) return;
  if (session.handle != 0) {
    replayHeldKeys();
    return;
  }
  if (!holdingKeys_ || !openFuture.valid() || fcitx::now(CLOCK_MONOTONIC) >= holdDeadline_) {
    giveBackHeldKeys();
    holdingKeys_ = false;
  }
}

void VeltoEngine::leaveHeldKeys(fcitx::InputContext* ic) {
  const bool heldFor = std::any_of(heldKeys_.begin(), heldKeys_.end(),
                                   [&](const HeldKey& held) { return held.context.get() == ic; });
  if (ic != nullptr && heldFor) heldKeys_.push_back(HeldKey{ic->watch(), fcitx::Key(), false, true, false});
}

void VeltoEngine::settleHeldKeysOf(fcitx::InputContext* ic) {
  const auto heldFor = [ic](const HeldKey& held) { return held.context.get() == ic; };
  if (ic == nullptr || std::none_of(heldKeys_.begin(), heldKeys_.end(), heldFor)) return;
  sessionReady();
  if (session.handle != 0 && !holdingKeys_) replayHeldKeys();
  // What could not be replayed (the session still opens, or a replayed key
  // switched again) is given back to the window, before anything the next
  // input method or window sends it. Other windows' keys keep waiting.
  std::vector<HeldKey> its;
  std::vector<HeldKey> others;
  for (HeldKey& held : heldKeys_) (heldFor(held) ? its : others).push_back(std::move(held));
  heldKeys_.swap(others);
  giveBack(its);
}

void VeltoEngine::noteComposingKey(fcitx::InputContext* ic, const fcitx::Key& key, bool release,
                                   const Snapshot& record) {
  const bool state = (record.flags & kFlagStatePresent) != 0;
  if (state && record.preedit.empty()) {
    if (!composingKeys_.empty() || !composedByKeys_) forgetComposition();
    return;
  }
  // A key the core passed on is the application's already.
  if (record.action == 0) return;
  if (!state) {
    // A release and the like: part of a composition going on, if any.
    if (composingKeys_.empty()) return;
  } else if (!record.text.empty()) {
    // Text was committed and a composition goes on (a shape code's fifth
    // letter): it began with this key when it shows just this key.
    forgetComposition();
    composedByKeys_ = !release && record.preedit == fcitx::Key::keySymToUTF8(key.sym());
  }
  if (composingKeys_.size() >= kMaxComposingKeys) {
    composedByKeys_ = false;
    return;
  }
  composingKeys_.push_back(HeldKey{ic->watch(), key, release, false, true});
  composingContext_ = composingKeys_.back().context;
}

void VeltoEngine::noteCompositionChange(const Snapshot& record, bool codeKept) {
  if ((record.flags & kFlagStatePresent) == 0) return;
  if (record.preedit.empty()) forgetComposition();
  else if (!codeKept) composedByKeys_ = false;
}

void VeltoEngine::forgetComposition() {
  composingKeys_.clear();
  composedByKeys_ = true;
  composingContext_.unwatch();
}

void VeltoEngine::carryComposition(const Snapshot& last) {
  fcitx::InputContext* ic = composingContext_.get();
  if (ic == nullptr) ic = statusContext(nullptr);
  if (!last.preedit.empty()) {
    if (composedByKeys_ && !composingKeys_.empty()) {
      // Typed before the keys held for the chosen session: replayed first,
      // or given back first with them.
      if (heldKeys_.empty()) holdDeadline_ = fcitx::now(CLOCK_MONOTONIC) + kHoldMicroseconds;
      heldKeys_.insert(heldKeys_.begin(), composingKeys_.begin(), composingKeys_.end());
    } else if (ic != nullptr) {
      ic->commitString(last.preedit);
    }
  }
  forgetComposition();
  // What the session showed is gone with it; a popup shows no state of it.
  if ((!last.preedit.empty() || !last.candidates.empty()) && !selectorOpen) resetPanel(ic);
}

void VeltoEngine::replayHeldKeys() {
  const fcitx::InputMethodEntry* entry = instance->inputMethodManager().entry("velto");
  // A replayed key may switch again: the rest then wait for that session.
  while (!heldKeys_.empty() && session.handle != 0 && !holdingKeys_) {
    const HeldKey held = heldKeys_.front();
    heldKeys_.erase(heldKeys_.begin());
    fcitx::InputContext* ic = held.context.get();
    if (ic == nullptr) continue;  // the application is gone
    if (held.left) {
      // What its reset did to a composition, done now.
      std::uint8_t changed = 0;
      static_cast<void>(velto_mobile_abandon_context(session.handle, &changed));
      forgetComposition();
      resetPanel(ic);
      continue;
    }
    // The release of a press given back goes where its press went.
    if (entry == nullptr || (held.release && givenPress(ic, held.key) != givenPresses_.end())) {
      giveBack({held});
      continue;
    }
    fcitx::KeyEvent event(ic, held.key, held.release);
    replaying_ = true;
    keyEvent(*entry, event);
    replaying_ = false;
    if (!event.accepted()) giveBack({held});
  }
}

void VeltoEngine::giveBackHeldKeys() {
  std::vector<HeldKey> held;
  held.swap(heldKeys_);
  giveBack(held);
}

std::vector<VeltoEngine::GivenPress>::iterator VeltoEngine::givenPress(fcitx::InputContext* ic,
                                                                       const fcitx::Key& key) {
  return std::find_if(givenPresses_.begin(), givenPresses_.end(), [&](const GivenPress& given) {
    return given.context.get() == ic && sameKey(given.key, key);
  });
}

void VeltoEngine::giveBack(const std::vector<HeldKey>& keys) {
  // Text of consecutive keys goes as one commit, so a BackSpace typed
  // after them takes its letter back even where the window would not get
  // the key.
  fcitx::InputContext* textContext = nullptr;
  std::string text;
  const auto commitText = [&] {
    if (textContext != nullptr && !text.empty()) textContext->commitString(text);
    text.clear();
    textContext = nullptr;
  };
  const auto remember = [this](fcitx::InputContext* ic, const fcitx::Key& key, bool forwarded) {
    std::erase_if(givenPresses_, [](const GivenPress& given) { return !given.context.isValid(); });
    if (givenPresses_.size() >= kMaxGivenPresses) givenPresses_.erase(givenPresses_.begin());
    givenPresses_.push_back(GivenPress{ic->watch(), key, forwarded});
  };
  for (const HeldKey& held : keys) {
    fcitx::InputContext* ic = held.context.get();
    if (ic == nullptr) continue;  // the application is gone
    if (ic != textContext || held.left) commitText();
    if (held.left) continue;
    if (held.release) {
      // The window never saw a press committed as text or dropped, nor a
      // composition's own keys: it gets no release of them. Other releases
      // are handed on, as the session would have passed them.
      const auto given = givenPress(ic, held.key);
      const bool handOn = !held.carried && (given == givenPresses_.end() || given->forwarded);
      if (given != givenPresses_.end()) givenPresses_.erase(given);
      if (handOn && ic->hasFocus()) {
        commitText();
        ic->forwardKey(held.key, true);
      }
      continue;
    }
    if (std::string typed = typedText(held.key); !typed.empty()) {
      textContext = ic;
      text += typed;
      remember(ic, held.key, false);
    } else if (plainBackSpace(held.key) && ic == textContext && !text.empty()) {
      dropLastCharacter(text);
      remember(ic, held.key, false);
    } else if (held.carried) {
      // A composition's own keys were taken from the window long ago, and
      // keys typed later may have reached it since: of them only what they
      // typed comes back.
    } else {
      commitText();
      // Another window has the focus: the toolkit would put the key there.
      const bool forwarded = ic->hasFocus();
      if (forwarded) ic->forwardKey(held.key, false);
      remember(ic, held.key, forwarded);
    }
  }
  commitText();
}

bool VeltoEngine::releaseOfGivenPress(fcitx::KeyEvent& event) {
  const auto given = givenPress(event.inputContext(), event.rawKey());
  if (given == givenPresses_.end()) return false;
  // A press handed on as a key: its release goes to the window too. One
  // that typed text: the window never saw the press.
  if (!given->forwarded) event.filterAndAccept();
  givenPresses_.erase(given);
  return true;
}

void VeltoEngine::commitComposition(fcitx::InputContext* ic) {
  if (ic == nullptr || session.handle == 0 || composingContext_.get() != ic) return;
  Snapshot shown;
  if (!session.snapshot(shown) || shown.preedit.empty()) return;
  if (composedByKeys_ && !composingKeys_.empty()) giveBack(composingKeys_);
  else ic->commitString(shown.preedit);
}

}  // namespace velto

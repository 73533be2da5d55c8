// Keys typed right after a switch of profile or table. The session of the
// profile left is parked at once, so it takes none of them; until the chosen
// one is open they are held (the application gets nothing) and then replayed
// into it in the order typed, each going to the application afterwards only
// if the new session does not take it. A failed open, or a wait longer than
// a person would type blind, passes them on to their applications instead.
// A composition in the session left is not dropped with it: the keys that
// made it wait ahead of the held ones and take the same way, so a letter
// typed just before the switch lands in the profile chosen. A window that
// leaves the input method while keys wait for it has them settled at once.
#include <fcitx-utils/event.h>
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

}  // namespace

bool VeltoEngine::holdKey(fcitx::KeyEvent& event) {
  if (replaying_ || (!holdingKeys_ && heldKeys_.empty())) return false;
  sessionReady();
  // A ready session takes the held keys; a failed open or a long wait
  // passes them on. Either way this key then goes the usual way, after them.
  settleHeldKeys();
  if (!holdingKeys_) return false;
  fcitx::InputContext* ic = event.inputContext();
  const fcitx::Key key = event.rawKey();
  if (event.isRelease()) {
    // Only the release of a held press waits; a key pressed before the
    // switch is released the usual way.
    const bool pressHeld = std::any_of(heldKeys_.begin(), heldKeys_.end(), [&](const HeldKey& held) {
      return !held.left && !held.release && held.context.get() == ic && held.key.sym() == key.sym();
    });
    if (!pressHeld) return false;
  }
  if (heldKeys_.empty()) holdDeadline_ = fcitx::now(CLOCK_MONOTONIC) + kHoldMicroseconds;
  heldKeys_.push_back(HeldKey{ic->watch(), key, event.isRelease(), false});
  event.filterAndAccept();
  if (heldKeys_.size() >= kMaxHeldKeys || fcitx::now(CLOCK_MONOTONIC) >= holdDeadline_) {
    // Typed too long blind: the keys go on as typed, and so do the next
    // ones until the session is ready.
    passOnHeldKeys();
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
    passOnHeldKeys();
    holdingKeys_ = false;
  }
}

void VeltoEngine::leaveHeldKeys(fcitx::InputContext* ic) {
  const bool heldFor = std::any_of(heldKeys_.begin(), heldKeys_.end(),
                                   [&](const HeldKey& held) { return held.context.get() == ic; });
  if (ic != nullptr && heldFor) heldKeys_.push_back(HeldKey{ic->watch(), fcitx::Key(), false, true});
}

void VeltoEngine::settleHeldKeysOf(fcitx::InputContext* ic) {
  const auto heldFor = [ic](const HeldKey& held) { return held.context.get() == ic; };
  if (ic == nullptr || std::none_of(heldKeys_.begin(), heldKeys_.end(), heldFor)) return;
  sessionReady();
  if (session.handle != 0 && !holdingKeys_) replayHeldKeys();
  // What could not be replayed (the session still opens, or a replayed key
  // switched again) reaches the application as typed, before anything the
  // next input method sends it. Other windows' keys keep waiting.
  std::vector<HeldKey> others;
  for (HeldKey& held : heldKeys_) {
    if (!heldFor(held)) others.push_back(std::move(held));
    else if (!held.left) ic->forwardKey(held.key, held.release);
  }
  heldKeys_.swap(others);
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
  composingKeys_.push_back(HeldKey{ic->watch(), key, release, false});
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
      // or passed on first with them.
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
    if (entry == nullptr) {
      ic->forwardKey(held.key, held.release);
      continue;
    }
    fcitx::KeyEvent event(ic, held.key, held.release);
    replaying_ = true;
    keyEvent(*entry, event);
    replaying_ = false;
    if (!event.accepted()) ic->forwardKey(held.key, held.release);
  }
}

void VeltoEngine::passOnHeldKeys() {
  std::vector<HeldKey> held;
  held.swap(heldKeys_);
  for (const HeldKey& one : held) {
    fcitx::InputContext* ic = one.context.get();
    if (ic != nullptr && !one.left) ic->forwardKey(one.key, one.release);
  }
}

}  // namespace velto

// Keys typed right after a switch of profile or table. The session of the
// profile left is parked at once, so it takes none of them; until the chosen
// one is open they are held and then replayed into it in the order typed.
// A composition in the session left is not dropped with it: the keys that
// made it wait ahead of the held ones and take the same way, so a letter
// typed just before the switch lands in the profile chosen.
//
// Only keys that type text (and lone Shift, Ctrl and Alt, which type
// nothing by themselves) ever wait. While they do, the window shows what
// they type as its preedit, so that whatever takes the focus away, the
// toolkit or Fcitx5 puts that text into the field it belongs to, as it does
// with any composition. A key that types nothing (Return, BackSpace, an
// arrow, a shortcut) ends the wait: the open is finished first, and the key
// acts after the text of the keys before it.
//
// A key the add-on took never goes back as a key event: toolkits drop such
// an event, or apply it after text committed later, or put it into
// whatever has the focus by then. When the keys cannot be typed into the
// chosen profile (a failed open, too many or too old, a turn to another
// input method), what they type is committed to the window they were typed
// in, which still has the focus; a window that lost the focus has its text
// already.
#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/event.h>
#include <fcitx-utils/textformatflags.h>
#include <fcitx-utils/utf8.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <fcitx/text.h>
#include <fcitx/userinterface.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "velto_engine.hpp"

namespace velto {

namespace {

// About two seconds of fast typing, presses and releases counted apart.
constexpr std::size_t kMaxHeldKeys = 64;
constexpr std::uint64_t kHoldMicroseconds = 2'000'000;
// After a key that ended a wait went to the application, the keys typed
// meanwhile wait this long more: GTK 3 and Qt apply such a key only after
// their own loop took it up again, and text committed in between would get
// before it.
constexpr std::uint64_t kSettleMicroseconds = 50'000;
// More than any code is long: a composition of more keys is committed as
// it stands at a switch instead of replayed.
constexpr std::size_t kMaxComposingKeys = 256;
// Presses whose text was committed and whose releases are still to come;
// older ones are forgotten (their releases then go the usual way).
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

// Shift, Ctrl or Alt alone: it types nothing in the application either, so
// it may wait with the keys around it (a Shift tap toggles English).
bool loneModifier(const fcitx::Key& key) {
  switch (key.sym()) {
    case FcitxKey_Shift_L:
    case FcitxKey_Shift_R:
    case FcitxKey_Control_L:
    case FcitxKey_Control_R:
    case FcitxKey_Alt_L:
    case FcitxKey_Alt_R:
      return true;
    default:
      return false;
  }
}

bool mayWait(const fcitx::Key& key) { return loneModifier(key) || !typedText(key).empty(); }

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

bool VeltoEngine::settling() const { return fcitx::now(CLOCK_MONOTONIC) < settlingUntil_; }

bool VeltoEngine::deleteAfterWait(fcitx::KeyEvent& event) {
  if (!std::exchange(waitEndedHere_, false)) return false;
  fcitx::InputContext* ic = event.inputContext();
  const fcitx::Key key = event.rawKey();
  const bool deletion = (key.sym() == FcitxKey_BackSpace || key.sym() == FcitxKey_Delete) && !commandKey(key);
  if (event.isRelease() || !deletion || !ic->capabilityFlags().test(fcitx::CapabilityFlag::SurroundingText))
    return false;
  // GTK 3 and Qt would apply the key only once their loop took it up again,
  // after text that keys typed during the wait commit; and GTK resets the
  // input method as it does. As a deletion around the caret it comes in
  // order with the commits: sent once this key's answer (which carries the
  // text replayed for it) is out, while the keys typed since still wait.
  const int offset = key.sym() == FcitxKey_BackSpace ? -1 : 0;
  deletionEvent_ = instance->eventLoop().addDeferEvent([target = ic->watch(), offset](fcitx::EventSource*) {
    if (fcitx::InputContext* context = target.get()) context->deleteSurroundingText(offset, 1);
    return true;
  });
  rememberGivenPress(ic, key);
  event.filterAndAccept();
  return true;
}

bool VeltoEngine::holdKey(fcitx::KeyEvent& event) {
  if (replaying_) return false;
  // The clock is read only while a settling time is set, not for every key.
  if (settlingUntil_ != 0 && !settling()) settlingUntil_ = 0;
  if (!holdingKeys_ && heldKeys_.empty() && settlingUntil_ == 0) return false;
  sessionReady();
  // A ready session takes the held keys; a failed open or a long wait
  // gives them back. Either way this key then goes the usual way, after them.
  settleHeldKeys();
  const bool settlingNow = session.handle != 0 && settling();
  if (!holdingKeys_ && !settlingNow) return false;
  fcitx::InputContext* ic = event.inputContext();
  const fcitx::Key key = event.rawKey();
  const auto heldFor = [ic](const HeldKey& held) { return held.context.get() == ic; };
  if (event.isRelease()) {
    // A release waits behind its press; the release of a key pressed
    // before the switch, or of one that did not wait, goes the usual way.
    const bool pressHeld = std::any_of(heldKeys_.begin(), heldKeys_.end(), [&](const HeldKey& held) {
      return heldFor(held) && !held.release && sameKey(held.key, key);
    });
    if (!pressHeld) return false;
  } else if (!mayWait(key)) {
    // With nothing waiting for this window the key is the application's at
    // once; else the wait ends here, so that it acts after their text.
    if (std::any_of(heldKeys_.begin(), heldKeys_.end(), heldFor)) {
      endWait();
      if (session.handle != 0) {
        settlingUntil_ = fcitx::now(CLOCK_MONOTONIC) + kSettleMicroseconds;
        waitEndedHere_ = true;
      }
    }
    return false;
  }
  if (heldKeys_.empty()) holdDeadline_ = fcitx::now(CLOCK_MONOTONIC) + kHoldMicroseconds;
  heldKeys_.push_back(HeldKey{ic->watch(), key, event.isRelease(), false});
  event.filterAndAccept();
  // Keys carried from a composition were typed before the switch: only
  // those typed blind after it count.
  const auto typedBlind =
      std::count_if(heldKeys_.begin(), heldKeys_.end(), [](const HeldKey& held) { return !held.carried; });
  if (static_cast<std::size_t>(typedBlind) >= kMaxHeldKeys || fcitx::now(CLOCK_MONOTONIC) >= holdDeadline_) {
    // Typed too long blind: their text goes to the application, and the
    // next keys pass on as typed until the session is ready.
    giveBackHeldKeys();
    holdingKeys_ = false;
    return true;
  }
  showHeldKeys(ic);
  scheduleSessionPoll();
  return true;
}

void VeltoEngine::endWait() {
  if (session.handle == 0 && openFuture.valid()) {
    const std::uint64_t now = fcitx::now(CLOCK_MONOTONIC);
    if (now < holdDeadline_) static_cast<void>(openFuture.wait_for(std::chrono::microseconds(holdDeadline_ - now)));
    sessionReady();
  }
  if (session.handle != 0 && !holdingKeys_) replayHeldKeys();
  // Not open in time, or a replayed key switched again: what is left goes
  // to its window as text, and keys pass on as typed until a session is
  // ready.
  if (!heldKeys_.empty()) {
    giveBackHeldKeys();
    holdingKeys_ = false;
  }
}

void VeltoEngine::settleHeldKeys() {
  if (heldKeys_.empty()) return;
  if (session.handle != 0) {
    if (!settling()) replayHeldKeys();
    return;
  }
  if (!holdingKeys_ || !openFuture.valid() || fcitx::now(CLOCK_MONOTONIC) >= holdDeadline_) {
    giveBackHeldKeys();
    holdingKeys_ = false;
  }
}

void VeltoEngine::dropHeldKeysOf(fcitx::InputContext* ic) {
  if (ic == nullptr) return;
  // A press whose release did not come yet: that release is not the
  // window's either.
  for (auto held = heldKeys_.begin(); held != heldKeys_.end(); ++held) {
    if (held->context.get() != ic || held->release || held->carried) continue;
    const bool released = std::any_of(held + 1, heldKeys_.end(), [&](const HeldKey& later) {
      return later.context.get() == ic && later.release && sameKey(later.key, held->key);
    });
    if (!released) rememberGivenPress(ic, held->key);
  }
  std::erase_if(heldKeys_, [ic](const HeldKey& held) { return held.context.get() == ic; });
  if (carriedContext_.get() == ic) forgetCarried();
}

void VeltoEngine::settleHeldKeysOf(fcitx::InputContext* ic) {
  const auto heldFor = [ic](const HeldKey& held) { return held.context.get() == ic; };
  if (ic == nullptr || std::none_of(heldKeys_.begin(), heldKeys_.end(), heldFor)) return;
  sessionReady();
  if (session.handle != 0 && !holdingKeys_) replayHeldKeys();
  // What could not be replayed (the session still opens, or a replayed key
  // switched again) goes to the window as the text it types, before
  // anything the next input method sends it. Other windows' keys wait on.
  giveBackHeldKeysOf(ic);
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
  composingKeys_.push_back(HeldKey{ic->watch(), key, release, true});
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

void VeltoEngine::forgetCarried() {
  std::erase_if(heldKeys_, [](const HeldKey& held) { return held.carried; });
  carriedText_.clear();
  carriedContext_.unwatch();
}

std::string VeltoEngine::compositionText(const Snapshot& shown) {
  // What Enter commits is the code as typed, with what was picked in it;
  // the core knows that better than the keys do (page and selection keys
  // are among them). Where Enter clears the code instead, the letters the
  // user typed stand for it, or else what the composition shows.
  std::string text;
  for (const bool release : {false, true}) {
    Snapshot answer;
    const bool ok = session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return release ? velto_mobile_key_up(session.handle, VELTO_MOBILE_KEY_ENTER, 0, 0, data, capacity, length)
                         : velto_mobile_key_down(session.handle, VELTO_MOBILE_KEY_ENTER, 0, 0, data, capacity, length);
        },
        answer);
    // Action codes 2 to 9 commit their text, but 7 (a caret step) has none.
    if (ok && !release && answer.action >= 2 && answer.action != 7) text = answer.text;
  }
  if (!text.empty()) return text;
  if (composedByKeys_) {
    for (const HeldKey& held : composingKeys_) {
      if (held.release || commandKey(held.key)) continue;
      const std::uint32_t sym = held.key.sym();
      if ((sym >= FcitxKey_a && sym <= FcitxKey_z) || (sym >= FcitxKey_A && sym <= FcitxKey_Z))
        text += static_cast<char>(sym);
      else if (sym == FcitxKey_BackSpace)
        dropLastCharacter(text);
    }
  }
  return text.empty() ? shown.preedit : text;
}

void VeltoEngine::carryComposition(const Snapshot& last) {
  fcitx::InputContext* ic = composingContext_.get();
  if (ic == nullptr) ic = statusContext(nullptr);
  bool carried = false;
  if (!last.preedit.empty() && ic != nullptr) {
    std::string text = compositionText(last);
    if (composedByKeys_ && !composingKeys_.empty()) {
      // Typed before the keys held for the chosen session: replayed first,
      // or given back first with them, as what the composition stood for.
      if (heldKeys_.empty()) holdDeadline_ = fcitx::now(CLOCK_MONOTONIC) + kHoldMicroseconds;
      forgetCarried();
      heldKeys_.insert(heldKeys_.begin(), composingKeys_.begin(), composingKeys_.end());
      carriedText_ = std::move(text);
      carriedContext_ = ic->watch();
      carried = true;
    } else {
      resetPanel(ic);
      ic->commitString(text);
    }
  }
  forgetComposition();
  if (carried) showHeldKeys(ic);
  // What the session showed is gone with it; a popup shows no state of it.
  else if ((!last.preedit.empty() || !last.candidates.empty()) && !selectorOpen) resetPanel(ic);
}

std::string VeltoEngine::heldText(fcitx::InputContext* ic) const {
  std::string text = carriedContext_.get() == ic ? carriedText_ : std::string();
  for (const HeldKey& held : heldKeys_)
    if (held.context.get() == ic && !held.release && !held.carried) text += typedText(held.key);
  return text;
}

bool VeltoEngine::showHeldKeys(fcitx::InputContext* ic) {
  if (ic == nullptr) return false;
  const std::string text = heldText(ic);
  if (text.empty()) return false;
  // Always where the application shows a preedit, whatever the code display
  // setting: that is the text a focus change puts into the field.
  fcitx::InputPanel& panel = ic->inputPanel();
  panel.reset();
  fcitx::Text preedit(text, fcitx::TextFormatFlag::Underline);
  preedit.setCursor(static_cast<int>(text.size()));
  panel.setClientPreedit(preedit);
  if (!ic->capabilityFlags().test(fcitx::CapabilityFlag::Preedit)) panel.setPreedit(preedit);
  ic->updatePreedit();
  ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
  return true;
}

void VeltoEngine::giveBackHeldKeysOf(fcitx::InputContext* ic) {
  if (ic == nullptr) return;
  const std::string text = heldText(ic);
  dropHeldKeysOf(ic);
  resetPanel(ic);
  if (!text.empty()) ic->commitString(text);
}

void VeltoEngine::replayHeldKeys() {
  const fcitx::InputMethodEntry* entry = instance->inputMethodManager().entry("velto");
  // The session shows its own state from here on.
  for (fcitx::InputContext* ic : heldContexts()) blankPanel(ic);
  // A replayed key may switch again: the rest then wait for that session.
  while (!heldKeys_.empty() && session.handle != 0 && !holdingKeys_) {
    const HeldKey held = heldKeys_.front();
    heldKeys_.erase(heldKeys_.begin());
    if (held.carried && (heldKeys_.empty() || !heldKeys_.front().carried)) forgetCarried();
    fcitx::InputContext* ic = held.context.get();
    if (ic == nullptr) continue;  // the application is gone
    fcitx::KeyEvent event(ic, held.key, held.release);
    // The release of a press declined below: its text went instead.
    if (held.release && releaseOfGivenPress(event)) continue;
    bool taken = false;
    if (entry != nullptr) {
      replaying_ = true;
      keyEvent(*entry, event);
      replaying_ = false;
      taken = event.accepted();
    }
    if (taken || held.release) continue;
    // Declined: the application would have typed it. Its text goes there
    // now, in order; a key that types nothing has nothing to give.
    if (std::string text = typedText(held.key); !text.empty()) {
      ic->commitString(text);
      rememberGivenPress(ic, held.key);
    }
  }
  if (!holdingKeys_) forgetCarried();
  for (const HeldKey& held : heldKeys_) showHeldKeys(held.context.get());
}

void VeltoEngine::giveBackHeldKeys() {
  for (fcitx::InputContext* ic : heldContexts()) giveBackHeldKeysOf(ic);
  heldKeys_.clear();
  forgetCarried();
}

std::vector<fcitx::InputContext*> VeltoEngine::heldContexts() const {
  std::vector<fcitx::InputContext*> contexts;
  const auto add = [&](fcitx::InputContext* ic) {
    if (ic != nullptr && std::find(contexts.begin(), contexts.end(), ic) == contexts.end()) contexts.push_back(ic);
  };
  add(carriedContext_.get());
  for (const HeldKey& held : heldKeys_) add(held.context.get());
  return contexts;
}

void VeltoEngine::rememberGivenPress(fcitx::InputContext* ic, const fcitx::Key& key) {
  if (loneModifier(key)) return;  // its release means something to the core
  std::erase_if(givenPresses_,
                [&](const GivenPress& given) { return !given.context.isValid() || sameKey(given.key, key); });
  if (givenPresses_.size() >= kMaxGivenPresses) givenPresses_.erase(givenPresses_.begin());
  givenPresses_.push_back(GivenPress{ic->watch(), key});
}

bool VeltoEngine::releaseOfGivenPress(fcitx::KeyEvent& event) {
  // A physical key's release ends its press whichever window gets it; a
  // new press of it means its release was missed.
  const auto given = std::find_if(givenPresses_.begin(), givenPresses_.end(),
                                  [&](const GivenPress& g) { return sameKey(g.key, event.rawKey()); });
  if (given == givenPresses_.end()) return false;
  const bool ownRelease = event.isRelease() && given->context.get() == event.inputContext();
  givenPresses_.erase(given);
  // The window never saw the press, only its text.
  if (ownRelease) event.filterAndAccept();
  return ownRelease;
}

void VeltoEngine::commitComposition(fcitx::InputContext* ic) {
  if (ic == nullptr || session.handle == 0 || composingContext_.get() != ic) return;
  Snapshot shown;
  if (!session.snapshot(shown) || shown.preedit.empty()) return;
  const std::string text = compositionText(shown);
  resetPanel(ic);
  if (!text.empty()) ic->commitString(text);
}

}  // namespace velto

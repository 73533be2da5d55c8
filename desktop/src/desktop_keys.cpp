// The desktop hotkeys: the hotkey text grammar, the six commands a session
// recognises, and the key that pins a candidate to the first place.
#include <string_view>

#include "velto/desktop/config_access.hpp"
#include "velto/desktop/session.hpp"

namespace velto {

namespace {

// One physical key yields either code, depending on Shift, so both are accepted below.
constexpr std::uint32_t kGrave = 0x60;
constexpr std::uint32_t kTilde = 0x7E;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The reverse-lookup bit counts only with a state present: flags 0x81 give true, 0x80 alone gives
// false.
bool reverseLookup(const Snapshot& s) { return (s.flags & 0x01) != 0 && (s.flags & 0x80) != 0; }

}  // namespace

// "Ctrl + Shift + F" becomes "ctrl+shift+f": two bits in `wanted` and the key token "f". Modifiers
// may come in any order, but exactly one key must be named.
bool matchesDesktopKey(std::string hotkey, std::uint32_t key, std::uint32_t modifiers) {
  std::string text;
  text.reserve(hotkey.size());
  for (char c : hotkey) {
    if (isBlank(c)) continue;
    text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (text.empty() || text == "disable") return false;

  std::uint32_t wanted = 0;
  std::string_view keyToken;
  bool haveKey = false;
  // `rest` and `keyToken` are views into `text`, which must stay unchanged from here on.
  std::string_view rest = text;
  while (true) {
    const std::size_t plus = rest.find('+');
    const std::string_view token = rest.substr(0, plus);
    std::uint32_t bit = 0;
    if (token == "ctrl" || token == "control") bit = kModCtrl;
    else if (token == "shift") bit = kModShift;
    else if (token == "alt") bit = kModAlt;
    if (bit != 0) {
      if ((wanted & bit) != 0) return false;  // a modifier named twice
      wanted |= bit;
    } else {
      if (token.empty() || haveKey) return false;  // "ctrl+", "a+b"
      keyToken = token;
      haveKey = true;
    }
    if (plus == std::string_view::npos) break;
    // After a trailing plus the rest is empty, and the next round rejects the empty token.
    rest.remove_prefix(plus + 1);
  }
  if (!haveKey) return false;

  // With "ctrl+`", Ctrl+Shift and code 0x7E also match, since Shift is masked out; "ctrl+shift+`"
  // insists on Shift.
  if (keyToken == "~" || keyToken == "`" || keyToken == "grave") {
    // The grave key gives "~" with Shift: Shift is optional unless named.
    const std::uint32_t held = (wanted & kModShift) != 0 ? modifiers : (modifiers & ~kModShift);
    return held == wanted && (key == kGrave || key == kTilde);
  }
  // Other keys must be one byte long, so a name such as "f1" matches nothing, and the modifiers
  // must be exactly those named.
  if (keyToken.size() != 1 || modifiers != wanted) return false;
  std::uint32_t normalised = key;
  // The hotkey text is already lower case, so a capital delivered with Shift must be lowered to
  // compare equal.
  if (normalised >= 'A' && normalised <= 'Z') normalised += 'a' - 'A';
  if (normalised == '?' && keyToken == "/" && (wanted & kModShift) != 0) normalised = '/';
  return static_cast<unsigned char>(keyToken[0]) == normalised;
}

// The texts are compared first, so a key that is no hotkey costs no call into the core. When two
// hotkeys are the same, the lower number wins.
std::int32_t Session::desktopCommand(std::uint32_t key, std::uint32_t modifiers) {
  const std::string* const hotkeys[] = {&settingsKey,      &vocabularyKey,    &schemeSwitcherKey,
                                        &auxiliaryMenuKey, &shapeModeMenuKey, &addWordKey};
  std::int32_t command = 0;
  for (std::int32_t i = 0; i < 6 && command == 0; ++i)
    if (matchesDesktopKey(*hotkeys[i], key, modifiers)) command = i + 1;
  if (command == 0) return 0;
  // Never interrupt a composition, a reverse lookup, a pending deletion or a
  // prompt: the key then goes to the core as usual.
  Snapshot state;
  // Without a readable state the key is not claimed.
  if (!snapshot(state)) return 0;
  if (!state.preedit.empty() || reverseLookup(state) || !state.pendingDeletion.empty() || !state.promptFirst.empty())
    return 0;
  return command;
}

bool Session::pinCandidateKey(std::uint32_t key, std::uint32_t modifiers, Snapshot& out) {
  if (modifiers != (kModCtrl | kModAlt) || key < '1' || key > '9') return false;
  const std::uint32_t digit = key - '0';
  Snapshot state;
  // The digit must name a candidate on the page: with three candidates, 4 is refused and `out`
  // stays untouched.
  if (!snapshot(state) || state.preedit.empty() || reverseLookup(state) || digit > state.candidates.size())
    return false;
  const bool decoded = transact(
      [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_reorder_candidate(handle, digit, 1, data, capacity, length);
      },
      out);
  // When the core did not handle the key, `out` has been overwritten although the result is false.
  return decoded && out.action != 0;
}

}  // namespace velto

// What a session does with the keys, switches and candidate requests of the
// C interface, and how it writes the action record of the answer.
#include <utility>

#include "runtime/mobile_session.hpp"
#include "runtime/prepend_commit.hpp"
#include "runtime/session_config.hpp"
#include "velto/base/diagnostics.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/router/key_event.hpp"

namespace vl_mobile::runtime {

namespace {

using vl_engine::router::Key;
using vl_engine::router::KeyEvent;
using vl_engine::router::SpecialKey;
using calculator::CalculatorMode;

// The key event of a C-interface key, or nothing for a refused one.
std::optional<KeyEvent> key_event(std::uint32_t kind, std::uint32_t code_point, std::uint32_t modifiers) {
  if (modifiers > (kModifierCtrl | kModifierShift | kModifierAlt) || kind > kLastKeyKind) return std::nullopt;
  Key key = 0;
  if (kind == 0) {
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return std::nullopt;
    key = static_cast<Key>(code_point);
  } else {
    auto special = vl_engine::router::special_key_from_kind(kind);
    if (!special) return std::nullopt;
    key = *special;
  }
  return KeyEvent{key, (modifiers & kModifierCtrl) != 0, (modifiers & kModifierShift) != 0};
}

const PreeditSnapshot* state_of(const HostAction& action) {
  return std::visit(
      [](const auto& a) -> const PreeditSnapshot* {
        if constexpr (requires { a.state; }) {
          return &a.state;
        } else {
          return nullptr;
        }
      },
      action);
}

// The action with `state` in place of the one it carries; an action
// without state stays as it is.
HostAction with_state(HostAction action, PreeditSnapshot state) {
  std::visit(
      [&](auto& a) {
        if constexpr (requires { a.state; }) a.state = std::move(state);
      },
      action);
  return action;
}

// Nothing typed, offered or asked.
bool shows_nothing(const PreeditSnapshot& state) {
  return state.preedit.empty() && state.candidates.empty() && !state.pending_deletion && !state.prompt;
}

}  // namespace

PreeditSnapshot MobileSession::snapshot() const {
  PreeditSnapshot host = host_.snapshot();
  // With the expression empty, a composition the host started (a letter
  // that ended a calculation) stays on screen until it is finished.
  if (!calculator_.on() || (!calculator_.has_text() && !shows_nothing(host))) return host;
  return calculator_.snapshot(host);
}

HostAction MobileSession::shown(HostAction action) const {
  if (!calculator_.has_text()) return action;
  const PreeditSnapshot* state = state_of(action);
  if (state == nullptr) return action;
  PreeditSnapshot calculator_state = calculator_.snapshot(*state);
  return with_state(std::move(action), std::move(calculator_state));
}

HostAction MobileSession::settled(HostAction action) const {
  if (calculator_.has_text() || state_of(action) == nullptr) return action;
  return with_state(std::move(action), snapshot());
}

std::optional<HostAction> MobileSession::handle_key(std::uint32_t kind, std::uint32_t code_point,
                                                    std::uint32_t modifiers) {
  // A system-dictionary session only browses; it types nothing.
  if (system_dictionary_) return std::nullopt;
  const auto event = key_event(kind, code_point, modifiers);
  if (!event) return std::nullopt;
  if ((modifiers & kModifierAlt) != 0) {
    // Alt chords belong to the application, except the lookup hotkey.
    if (auto action = host_.handle_lookup_key(*event, true)) return shown(std::move(*action));
    return host_action::NotHandled{};
  }
  // Ctrl chords pass the calculator by, so shortcuts keep working in it.
  if (!event->ctrl && calculator_.on()) {
    auto result = calculator_.handle_key(event->key, host_.snapshot());
    if (auto* action = std::get_if<HostAction>(&result)) return settled(std::move(*action));
    if (auto* end = std::get_if<CalculatorMode::EndWithCharacter>(&result)) {
      HostAction action = host_.handle_key(*event);
      return prepend_commit(end->first, vl_base::to_utf8(event->key), std::move(action), host_.snapshot());
    }
  }
  if (auto action = host_.handle_lookup_key(*event, false)) return shown(std::move(*action));
  return shown(host_.handle_key(*event));
}

std::optional<HostAction> MobileSession::handle_key_up(std::uint32_t kind, std::uint32_t code_point,
                                                       std::uint32_t modifiers) {
  const auto event = key_event(kind, code_point, modifiers);
  if (!event) return std::nullopt;
  if ((modifiers & kModifierAlt) != 0) return host_action::NotHandled{};
  return host_.handle_key_up(*event);
}

std::optional<bool> MobileSession::state_value(std::uint32_t id) const {
  const auto& router = host_.router();
  switch (static_cast<StateId>(id)) {
    case StateId::EnglishMode: return router.english_mode();
    case StateId::ChineseSymbols: return router.chinese_symbols();
    case StateId::FullWidth: return router.full_width();
    case StateId::SmartSymbols: return router.smart_symbols();
    case StateId::SmzmKeysAvailable: return router.smzm_keys_available();
    case StateId::Calculator: return calculator_.on();
  }
  return std::nullopt;
}

std::optional<HostAction> MobileSession::set_state(std::uint32_t id, bool on) {
  switch (static_cast<StateId>(id)) {
    case StateId::EnglishMode: return shown(host_.set_english_mode(on));
    case StateId::ChineseSymbols: return shown(host_.set_chinese_symbols(on));
    case StateId::FullWidth: return shown(host_.set_full_width(on));
    case StateId::SmartSymbols: return shown(host_.set_smart_symbols(on));
    case StateId::SmzmKeysAvailable: return shown(host_.set_smzm_keys_available(on));
    case StateId::Calculator: break;
    default: return std::nullopt;
  }
  if (!on) {
    // The expression is committed as typed, like a composition on Enter.
    if (auto taken = calculator_.stop()) return host_action::CommitCode{host_.snapshot(), std::move(*taken)};
    return host_action::Update{host_.snapshot()};
  }
  if (calculator_.on()) return host_action::Update{snapshot()};
  // What is composed is committed as typed first, and the associations of
  // the last commit would only cover the calculator.
  std::optional<HostAction> entered;
  if (!host_.snapshot().preedit.empty()) {
    entered = host_.handle_key(KeyEvent{vl_engine::router::key_of(SpecialKey::Enter), false, false});
  }
  host_.dismiss_associations();
  calculator_.start();
  PreeditSnapshot state = calculator_.snapshot(host_.snapshot());
  if (!entered || std::holds_alternative<host_action::NotHandled>(*entered)) {
    return host_action::Update{std::move(state)};
  }
  return with_state(std::move(*entered), std::move(state));
}

HostAction MobileSession::select_candidate(std::size_t n) {
  if (calculator_.has_text()) return settled(commit_calculation(n));
  return host_.select_candidate(n);
}

HostAction MobileSession::delete_candidate(std::size_t n) {
  if (calculator_.has_text()) return host_action::Update{snapshot()};
  return host_.delete_candidate_from_ui(n);
}

HostAction MobileSession::reorder_candidate(std::size_t n, std::size_t target) {
  if (calculator_.has_text()) return host_action::Update{snapshot()};
  return host_.reorder_candidate_from_ui(n, target);
}

bool MobileSession::abandon_context() {
  host_.clear_temporary_suppressions();
  const bool emptied = calculator_.clear();
  const bool dropped = host_.abandon_context_state();
  return emptied || dropped;
}

std::string MobileSession::encode_action(const HostAction& action) const {
  const PreeditSnapshot* state = state_of(action);
  // The formatted preedit is written only for a state without carets, so
  // it is not worked out for one that has them.
  std::optional<std::string> formatted;
  // An expression is arithmetic, never pinyin to be spelled out.
  if (formatter_ && !calculator_.on() && state != nullptr && !state->reverse_lookup_active &&
      !state->sentence_caret && !state->code_caret) {
    formatted = formatter_->format(state->preedit);
    if (formatted->empty()) formatted.reset();
  }
  std::string record = snapshot::encode_action_with_code(
      action, formatted ? std::optional<std::string_view>(*formatted) : std::nullopt);
  if (state != nullptr && host_.router().thirty_key_code_punctuation()) {
    record[snapshot::kFlagsOffset] = static_cast<char>(record[snapshot::kFlagsOffset] | snapshot::kThirtyKeyFlag);
  }
  return record;
}

std::string MobileSession::encode_snapshot() const { return encode_action(host_action::Update{snapshot()}); }

void MobileSession::enable_desktop_lookup(const RuntimeLayout& layout, const SessionOptions& options) {
  auto config = load_config(layout.config_path());
  if (!config) return;
  const std::string& hotkey = config->shortcuts.reverse_lookup_key;
  if (!vl_config::DesktopHotkey::parse(hotkey)) return;
  SessionOptions lookup;
  lookup.no_persistent_store = true;
  lookup.mode = OpenMode::DesktopLookup;
  auto opened = MobileSession::open(options.pinyin_layout ? *options.pinyin_layout : layout, lookup);
  if (!opened) {
    vl_base::diagnosticf("反查未启用，正常输入保留：{}", opened.error().text);
    return;
  }
  host_.install_reverse_lookup(std::move((*opened)->host_), hotkey);
}

}  // namespace vl_mobile::runtime

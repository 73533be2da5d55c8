// What a session does with the keys, switches and candidate requests of the
// C interface, and how it writes the action record of the answer.
#include <cstdio>
#include <utility>

#include "runtime/mobile_session.hpp"
#include "runtime/session_config.hpp"
#include "velto/engine/router/key_event.hpp"

namespace vl_mobile::runtime {

namespace {

using vl_engine::router::Key;
using vl_engine::router::KeyEvent;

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

}  // namespace

std::optional<HostAction> MobileSession::handle_key(std::uint32_t kind, std::uint32_t code_point,
                                                    std::uint32_t modifiers) {
  // A system-dictionary session only browses; it types nothing.
  if (system_dictionary_) return std::nullopt;
  const auto event = key_event(kind, code_point, modifiers);
  if (!event) return std::nullopt;
  if ((modifiers & kModifierAlt) != 0) {
    // Alt chords belong to the application, except the lookup hotkey.
    if (auto action = host_.handle_lookup_key(*event, true)) return action;
    return host_action::NotHandled{};
  }
  if (auto action = host_.handle_lookup_key(*event, false)) return action;
  return host_.handle_key(*event);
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
    case StateId::Calculator: return false;  // no session holds an expression yet
  }
  return std::nullopt;
}

std::optional<HostAction> MobileSession::set_state(std::uint32_t id, bool on) {
  switch (static_cast<StateId>(id)) {
    case StateId::EnglishMode: return host_.set_english_mode(on);
    case StateId::ChineseSymbols: return host_.set_chinese_symbols(on);
    case StateId::FullWidth: return host_.set_full_width(on);
    case StateId::SmartSymbols: return host_.set_smart_symbols(on);
    case StateId::SmzmKeysAvailable: return host_.set_smzm_keys_available(on);
    case StateId::Calculator:
      // Turning off a calculator that holds no expression shows the host's
      // state; starting one is not possible in this session yet.
      if (!on) return host_action::Update{host_.snapshot()};
      return std::nullopt;
  }
  return std::nullopt;
}

bool MobileSession::abandon_context() {
  host_.clear_temporary_suppressions();
  return host_.abandon_context_state();
}

std::string MobileSession::encode_action(const HostAction& action) const {
  const PreeditSnapshot* state = state_of(action);
  // The formatted preedit is written only for a state without carets, so
  // it is not worked out for one that has them.
  std::optional<std::string> formatted;
  if (formatter_ && state != nullptr && !state->reverse_lookup_active && !state->sentence_caret &&
      !state->code_caret) {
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
    std::fprintf(stderr, "[velto] 反查未启用，正常输入保留：%s\n", opened.error().text.c_str());
    return;
  }
  host_.install_reverse_lookup(std::move((*opened)->host_), hotkey);
}

}  // namespace vl_mobile::runtime

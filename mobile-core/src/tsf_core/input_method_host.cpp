/*
 * Passes keys, candidate picks and switch changes to the router that answers keys now, then wraps
 * the result in a host action with a snapshot taken after the router has changed. Router outcomes
 * go through action_for(), and calls without an outcome end in update(). Reverse lookup exchanges
 * the contents of router_ and lookup_->router, so code that uses router_ reaches whichever router
 * is in use, while code that needs the session's own data goes through main_router() or
 * main_session(). Those accessors rely on the active flag, so the exchange and the flag change
 * belong together.
 */
#include "tsf_core/input_method_host.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace vl_mobile::tsf_core {

namespace o = vl_engine::router::outcome;
using vl_engine::router::Key;
using vl_engine::router::SpecialKey;

namespace {

// The mode byte the state shows while an association list is up.
constexpr std::uint8_t kAssociationMode = 7;

}  // namespace

std::expected<InputMethodHost, vl_engine::composition::CompositionError> InputMethodHost::new_with_pinyin_runtime(
    vl_engine::session::Session main, std::optional<vl_engine::session::Session> pinyin,
    vl_config::RuntimeConfig runtime, std::optional<vl_config::RuntimeConfig> pinyin_runtime) {
  auto router = InputRouter::with_runtime_config_and_pinyin_config(std::move(main), std::move(pinyin),
                                                                    std::move(runtime), std::move(pinyin_runtime));
  // No host exists after a failure, because the private constructor takes only a finished router.
  if (!router) return std::unexpected(router.error());
  return InputMethodHost(std::move(*router));
}

void InputMethodHost::install_reverse_lookup(InputMethodHost lookup, std::string_view hotkey) {
  // The hotkey is parsed before anything changes, so a text that fails to parse leaves an earlier
  // lookup router, and its active state, as they were.
  const auto parsed = vl_config::DesktopHotkey::parse(hotkey);
  if (!parsed) return;
  // The engine builds its code tables on first use; do it now rather than
  // on the first candidate shown in reverse lookup.
  static_cast<void>(main_session().reverse_lookup_code("的"));
  // This must come before emplace. While reverse lookup is active the session's own router sits in
  // lookup_->router, and emplace would destroy it and leave the old lookup router in router_.
  leave_reverse_lookup();
  // Only the router is taken out of the given host. The flag starts false because the session's
  // own router is in router_ at this point.
  lookup_.emplace(ReverseLookup{std::move(lookup.router_), *parsed, false});
}

// ---------------------------------------------------------------- keys

bool InputMethodHost::would_handle_lookup_key(const KeyEvent& key, bool alt) const {
  if (!lookup_) return false;
  // Plain Escape is a second way out, but never a way in. With a modifier held it falls through to
  // the hotkey test.
  if (lookup_->active && key.key == vl_engine::router::key_of(SpecialKey::Escape) && !key.ctrl && !key.shift &&
      !alt) {
    return true;
  }
  const vl_config::DesktopHotkey& hotkey = lookup_->hotkey;
  // Modifiers must be equal, not merely include the hotkey's: with Alt+Z, a press of Ctrl+Alt+Z is
  // refused.
  if (vl_engine::router::is_special(key.key) || key.ctrl != hotkey.ctrl || key.shift != hotkey.shift ||
      alt != hotkey.alt) {
    return false;
  }
  Key folded = key.key;
  // Folds capitals so that Shift or Caps Lock does not hide a match: 'Z' (90) plus 32 becomes 'z'
  // (122). The cast below goes through unsigned char so that a negative char is not widened into a
  // wrong key value.
  if (folded >= U'A' && folded <= U'Z') folded += U'a' - U'A';
  const bool match = folded == static_cast<Key>(static_cast<unsigned char>(hotkey.key));
  // Leaving needs only the match, even with a code half typed, since the toggle drops that code.
  if (lookup_->active || !match) return match;
  // Entering is only offered while nothing is being typed or offered.
  return !router_.english_mode() && router_.preedit_text().empty() && !router_.pending_deletion_text() &&
         !prompt_;
}

std::optional<HostAction> InputMethodHost::handle_lookup_key(const KeyEvent& key, bool alt) {
  // Releasing the switch key after an Alt chord must not toggle English.
  if (alt) router_.forget_switch_key_press();
  // An empty result leaves the key to the caller. With Alt held, the switch-key tap has been
  // forgotten by then, whether or not the hotkey matched.
  if (!would_handle_lookup_key(key, alt)) return std::nullopt;
  toggle_reverse_lookup();
  return update();
}

void InputMethodHost::toggle_reverse_lookup() {
  if (!lookup_) return;
  // Clears the outgoing router before it is put aside, so that it does not come back later with a
  // half-typed code.
  router_.abandon_context_state();
  // The values trade places, not pointers, so a reference obtained earlier from router() now
  // reaches the other router. Until the next line flips the flag, main_router() would pick the
  // wrong slot.
  std::swap(router_, lookup_->router);
  lookup_->active = !lookup_->active;
  if (!lookup_->active) {
    // Nothing typed in reverse lookup may reach the user data.
    InputRouter& lookup_router = lookup_->router;
    // Taking the queue and ignoring the result empties it. This runs after the exchange back, so
    // lookup_->router is the lookup router again and the session's own queue is not touched.
    static_cast<void>(lookup_router.composition().session().take_pending_operations());
    if (auto& pinyin = lookup_router.pinyin_composition()) {
      static_cast<void>(pinyin->session().take_pending_operations());
    }
  }
}

HostAction InputMethodHost::handle_key(const KeyEvent& key) {
  // Alt is given as false here, so a hotkey that includes Alt cannot match on this path and has to
  // come in through handle_lookup_key().
  if (would_handle_lookup_key(key, false)) {
    toggle_reverse_lookup();
    return update();
  }
  // Read before route(), which may close the list. Afterwards there would be no way to tell that
  // the screen needs a redraw for a key that was not handled.
  const bool associations = router_.associations_shown();
  RouteOutcome outcome = router_.route(key);
  // The association list is gone or changed: redraw, and pass the key on.
  if (associations && std::holds_alternative<o::NotHandled>(outcome)) {
    return host_action::NotHandledWithState{snapshot()};
  }
  return action_for(std::move(outcome));
}

HostAction InputMethodHost::handle_key_up(const KeyEvent& key) { return action_for(router_.release_key(key.key)); }

// ---------------------------------------------------------------- candidates and switches

HostAction InputMethodHost::select_candidate(std::size_t n) { return action_for(router_.select_candidate(n)); }

HostAction InputMethodHost::delete_candidate_from_ui(std::size_t n) {
  // Stops before the router is called, because router_ is the lookup router now and the index
  // refers to its candidates, not to those of the session's own router.
  if (reverse_lookup_active()) return host_action::NotHandled{};
  return action_for(router_.delete_candidate_from_ui(n));
}

HostAction InputMethodHost::reorder_candidate_from_ui(std::size_t n, std::size_t target) {
  if (reverse_lookup_active()) return host_action::NotHandled{};
  return action_for(router_.reorder_candidate_from_ui(n, target));
}

HostAction InputMethodHost::set_english_mode(bool on) {
  // Leaving first brings the session's own router back into router_, so the switch is set there
  // and not on the lookup router.
  leave_reverse_lookup();
  return action_for(router_.set_global_english_mode(on));
}

HostAction InputMethodHost::set_full_width(bool on) {
  leave_reverse_lookup();
  router_.set_full_width(on);
  return update();
}

HostAction InputMethodHost::set_smart_symbols(bool on) {
  leave_reverse_lookup();
  router_.set_smart_symbols(on);
  return update();
}

HostAction InputMethodHost::set_chinese_symbols(bool on) {
  leave_reverse_lookup();
  router_.set_chinese_symbols(on);
  return update();
}

HostAction InputMethodHost::set_smzm_keys_available(bool on) {
  // Reverse lookup is not left here, so the setting goes to whichever router answers keys now.
  return action_for(router_.set_smzm_keys_available(on));
}

// ---------------------------------------------------------------- context and state

bool InputMethodHost::dismiss_associations() { return router_.dismiss_associations(); }

bool InputMethodHost::abandon_context_state() {
  bool changed = false;
  // The toggle clears the lookup router's context and brings the session's own router back, whose
  // context is then dropped below.
  if (reverse_lookup_active()) {
    toggle_reverse_lookup();
    changed = true;
  }
  if (prompt_) {
    prompt_.reset();
    changed = true;
  }
  // Evaluated on its own: the router's context is dropped in every case.
  const bool router_changed = router_.abandon_context_state();
  return changed || router_changed;
}

PreeditSnapshot InputMethodHost::snapshot() const {
  const InputRouter& router = router_;
  PreeditSnapshot state;
  state.preedit = router.preedit_text();
  // Without a caret the field keeps its default value.
  if (auto caret = router.sentence_caret_utf16()) state.sentence_caret = *caret;
  if (auto caret = router.code_caret_utf16()) state.code_caret = *caret;

  // The page is a local value, so its texts can be moved out. The candidates are moved first and
  // are read from the state after that, not from the page.
  vl_engine::composition::CandidatePage page = router.candidate_page();
  state.candidates = std::move(page.candidates);
  state.page_number = page.page_number;
  state.page_count = page.page_count;
  state.total_candidates = page.total;
  if (reverse_lookup_active()) {
    // In reverse lookup the hints say how to type each candidate in the
    // session's own table.
    const vl_engine::session::Session& own = main_session();
    // A candidate without a code in that table gets no hint, so the hints can be fewer than the
    // candidates. Each hint carries its candidate's text, which is what pairs them, not the
    // position.
    for (const auto& candidate : state.candidates) {
      if (auto code = own.reverse_lookup_code(candidate.text)) {
        state.hints.push_back(PrefixHint{candidate.text, std::move(*code)});
      }
    }
  } else {
    state.hints.reserve(page.hints.size());
    for (auto& hint : page.hints) {
      state.hints.push_back(PrefixHint{std::move(hint.text), std::move(hint.remaining_code)});
    }
  }

  state.pending_deletion = router.pending_deletion_text();
  state.prompt = prompt_;
  state.reverse_lookup_active = reverse_lookup_active();
  state.alternate_lookup_set = router.composition().all_characters();
  state.english_mode = router.english_mode();
  state.smart_symbols = router.smart_symbols();
  state.full_width = router.full_width();
  state.chinese_symbols = router.chinese_symbols();
  // The router shows no symbol series of its own, so mode 4 never arises.
  state.mode = router.associations_shown() ? kAssociationMode : static_cast<std::uint8_t>(router.mode());
  return state;
}

HostAction InputMethodHost::action_for(RouteOutcome outcome) const {
  // The outcome is visited as an rvalue so its texts can be moved into the action. A new outcome
  // that carries text needs a branch of its own, because the last branch would drop the text.
  return std::visit(
      [&](auto&& out) -> HostAction {
        using T = std::decay_t<decltype(out)>;
        if constexpr (std::is_same_v<T, o::NotHandled>) {
          return host_action::NotHandled{};
        } else if constexpr (std::is_same_v<T, o::CommitCandidate>) {
          return host_action::CommitWithKind{snapshot(), std::move(out.text), out.source};
        } else if constexpr (std::is_same_v<T, o::CommitCode>) {
          return host_action::CommitCode{snapshot(), std::move(out.text)};
        } else if constexpr (std::is_same_v<T, o::CommitSymbol>) {
          return host_action::CommitSymbol{snapshot(), std::move(out.text)};
        } else if constexpr (std::is_same_v<T, o::CommitPunctuation>) {
          // Candidate and symbol are joined into one commit: "中" with "，" becomes "中，".
          return host_action::CommitWithKind{snapshot(), std::move(out.candidate) + out.symbol, out.source};
        } else if constexpr (std::is_same_v<T, o::CommitDirect>) {
          return host_action::CommitDirect{snapshot(), std::move(out.text)};
        } else if constexpr (std::is_same_v<T, o::CommitPair>) {
          return host_action::SmartPair{snapshot(), std::move(out.text), out.caret};
        } else if constexpr (std::is_same_v<T, o::StepOverPair>) {
          return host_action::CaretStep{snapshot(), out.step};
        } else if constexpr (std::is_same_v<T, o::CommitEnglish>) {
          return host_action::EnglishCommit{snapshot(), std::move(out.text)};
        } else if constexpr (std::is_same_v<T, o::CandidateDeleted>) {
          return host_action::UpdateWithText{snapshot(), std::move(out.text)};
        } else if constexpr (std::is_same_v<T, o::RetractText>) {
          return host_action::Retract{snapshot(), std::move(out.text)};
        } else {
          // Every other outcome changed only what the state shows.
          return host_action::Update{snapshot()};
        }
      },
      std::move(outcome));
}

// ---------------------------------------------------------------- user data

std::vector<vl_user_data::UserDataOperation> InputMethodHost::take_user_data_operations() {
  // The operations leave the queue here. A caller that could not store them can put them back with
  // restore_user_data_operations().
  return main_session().take_pending_operations();
}

std::vector<vl_user_data::UserDataOperation> InputMethodHost::take_pinyin_user_data_operations() {
  auto* pinyin = pinyin_session();
  if (pinyin == nullptr) return {};
  return pinyin->take_pending_operations();
}

void InputMethodHost::restore_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations) {
  main_router().restore_user_data_operations(std::move(operations));
}

void InputMethodHost::restore_pinyin_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations) {
  main_router().restore_pinyin_user_data_operations(std::move(operations));
}

void InputMethodHost::clear_temporary_suppressions() { main_session().clear_temporary_suppressions(); }

// The result belongs to the router that is main at the time of the call. Since a toggle moves
// routers between the two slots, fetch it again afterwards and do not keep it.
vl_engine::session::Session* InputMethodHost::pinyin_session() noexcept {
  auto& pinyin = main_router().pinyin_composition();
  return pinyin ? &pinyin->session() : nullptr;
}

}  // namespace vl_mobile::tsf_core

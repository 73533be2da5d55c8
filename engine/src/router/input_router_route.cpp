// What one key press means: the fixed order of checks of `route`, the
// quick-symbol keys, Enter, a lone Shift and key releases.
#include <utility>
#include <variant>

#include "velto/engine/router/input_router.hpp"

namespace vl_engine::router {

namespace {

bool has_modifier(const KeyEvent& e) noexcept { return e.ctrl || e.shift; }

bool same_key(Key a, Key b) noexcept { return a == b; }

// Outcomes that alter the application's text. RetractText counts too, since removing text moves
// the caret away from the last commit just as inserting does; settle relies on this to decide when
// an offer is stale.
bool sends_text(const RouteOutcome& outcome) noexcept {
  return std::holds_alternative<outcome::CommitCandidate>(outcome) ||
         std::holds_alternative<outcome::CommitCode>(outcome) || std::holds_alternative<outcome::CommitSymbol>(outcome) ||
         std::holds_alternative<outcome::CommitPunctuation>(outcome) ||
         std::holds_alternative<outcome::CommitDirect>(outcome) || std::holds_alternative<outcome::CommitPair>(outcome) ||
         std::holds_alternative<outcome::StepOverPair>(outcome) ||
         std::holds_alternative<outcome::CommitEnglish>(outcome) || std::holds_alternative<outcome::RetractText>(outcome);
}

// Keys that change no text when the application gets them.
bool is_modifier_key(Key key) noexcept {
  return is(key, SpecialKey::LShift) || is(key, SpecialKey::RShift) || is(key, SpecialKey::LCtrl) ||
         is(key, SpecialKey::RCtrl) || is(key, SpecialKey::CapsLock);
}

}  // namespace

// The pinyin companion is used only in TemporaryPinyin and only if it exists; otherwise this falls
// back to the main composition. Callers for which that fallback would be wrong, such as page and
// page_edge, check for a missing companion first.
Composition& InputRouter::active_composition() noexcept {
  if (mode_ == RouterMode::TemporaryPinyin && pinyin_composition_) return *pinyin_composition_;
  return composition_;
}

const Composition& InputRouter::active_composition() const noexcept {
  if (mode_ == RouterMode::TemporaryPinyin && pinyin_composition_) return *pinyin_composition_;
  return composition_;
}

// Works only in SwitchedLookup and puts back the character set saved for it. The exchange empties
// the saved value, so it is restored once. The page returns to 0 only when the set really changes,
// because a page index of one candidate list means nothing in the other.
void InputRouter::end_lookup_switch() {
  if (mode_ != RouterMode::SwitchedLookup) return;
  const auto saved = std::exchange(saved_lookup_set_, std::nullopt);
  if (saved && *saved != composition_.all_characters()) {
    composition_.set_all_characters(*saved);
    composition_.set_page(0);
  }
  mode_ = RouterMode::Normal;
}

void InputRouter::leave_auxiliary_mode() {
  quick_symbols_.stop();
  // Must run before mode_ becomes Normal below: end_lookup_switch returns at once in other modes,
  // and the saved character set would never be restored.
  end_lookup_switch();
  if (pinyin_composition_ && !pinyin_composition_->is_empty()) pinyin_composition_->clear_composition();
  english_text_.clear();
  english_probe_.clear();
  pinyin_commit_count_ = 0;
  mode_ = RouterMode::Normal;
}

// Handles a key while a quick-symbol code is being typed. NotHandled is returned for Ctrl
// combinations and for special keys without a case here; characters without a use are consumed, so
// they do not slip into the application in the middle of a code.
RouteOutcome InputRouter::route_quick_symbol_key(const KeyEvent& event) {
  using namespace outcome;
  const Key key = event.key;
  if (event.ctrl) return NotHandled{};
  const std::size_t page_size = composition_.page_size();
  if (is_character(key)) {
    const bool letter = (key >= U'a' && key <= U'z') || (key >= U'A' && key <= U'Z');
    if (letter) {
      quick_symbols_.push_letter(key);
      // When the typed letters leave one choice and no longer code is possible, the symbol is
      // taken at once, without waiting for Space or a digit.
      if (quick_symbols_.unique_without_longer_code()) return select_quick_symbol(1);
      return Consumed{};
    }
    // Digits pick by position on the shown page, counted from 1. With three candidates shown, 3
    // selects the last one and 4 is swallowed without effect.
    if (key >= U'1' && key <= U'9') {
      const std::size_t n = key - U'0';
      if (can_select(n)) return select_quick_symbol(n);
      return Consumed{};
    }
    // Pressing the trigger again before any letter gives the symbol of the trigger key itself, in
    // the form the current symbol switches ask for. Once a letter is typed the code is no longer
    // empty and the trigger is swallowed below.
    if (quick_symbols_.code() && quick_symbols_.code()->empty() && quick_symbols_.trigger() == key) {
      return finish_quick_symbol(symbol_literal(key, switches_, punctuation_map_, quotes_));
    }
    return Consumed{};
  }
  switch (static_cast<SpecialKey>(key)) {
    case SpecialKey::Space:
    case SpecialKey::Enter:
      // With no candidate the typed preedit is output as it stands, so the input is not lost.
      if (candidate_page().candidates.empty()) return finish_quick_symbol(quick_symbols_.preedit());
      return select_quick_symbol(1);
    case SpecialKey::Backspace:
      quick_symbols_.backspace();
      return Consumed{};
    case SpecialKey::Escape:
      quick_symbols_.stop();
      return Consumed{};
    case SpecialKey::PageUp:
      quick_symbols_.page_back();
      return Consumed{};
    case SpecialKey::PageDown:
      quick_symbols_.page_forward(page_size);
      return Consumed{};
    case SpecialKey::Home:
      quick_symbols_.first_page();
      return Consumed{};
    case SpecialKey::End:
      quick_symbols_.last_page(page_size);
      return Consumed{};
    default:
      return NotHandled{};
  }
}

// n counts from 1 on the current page; 0 or a number past its end gives NotHandled. The page is
// held in a local because finish_quick_symbol stops the quick symbols before it uses the text.
RouteOutcome InputRouter::select_quick_symbol(std::size_t n) {
  const CandidatePage page = candidate_page();
  if (n < 1 || n > page.candidates.size()) return outcome::NotHandled{};
  return finish_quick_symbol(page.candidates[n - 1].text);
}

// Ends quick-symbol input and decides where the symbol goes. With nothing composed it is committed
// now. Otherwise it is buffered behind the unfinished sentence and the call returns Consumed, so
// the application receives nothing yet.
RouteOutcome InputRouter::finish_quick_symbol(std::string text) {
  quick_symbols_.stop();
  Composition& in_use = composition_in_use();
  if (in_use.is_empty()) {
    in_use.clear_composition();
    in_use.session().break_run();
    return commit_symbol(std::move(text));
  }
  in_use.buffer_sentence_symbol(text, std::nullopt);
  return outcome::Consumed{};
}

// Last step of each key press, key release and click. If text reached the application but this
// call did not mark a commit of its own, the remembered commit is no longer directly before the
// caret, so can_smart_delete must refuse it. A waiting text deletion is dropped as well, since
// retracting would remove the wrong characters. A waiting candidate deletion stays, because it
// does not depend on the caret.
RouteOutcome InputRouter::settle(RouteOutcome outcome, bool key_passed_on) {
  if (key_passed_on || sends_text(outcome)) {
    if (!committed_in_call_) recent_commit_at_caret_ = false;
    if (pending_deletion_ && std::holds_alternative<pending::Text>(*pending_deletion_)) pending_deletion_.reset();
  }
  committed_in_call_ = false;
  return outcome;
}

RouteOutcome InputRouter::route(const KeyEvent& event) {
  committed_in_call_ = false;
  RouteOutcome outcome = route_key(event);
  // An unhandled modifier does not count as a key passed on. Otherwise pressing Ctrl on the way to
  // the smart-delete hotkey would already clear recent_commit_at_caret_, and the hotkey could not
  // make its offer.
  const bool passed_on = std::holds_alternative<outcome::NotHandled>(outcome) && !is_modifier_key(event.key);
  return settle(std::move(outcome), passed_on);
}

RouteOutcome InputRouter::release_key(Key key) {
  committed_in_call_ = false;
  // A release types nothing, so even NotHandled is not reported as a key passed on.
  return settle(release(key), false);
}

// Completes what route_key armed on the press. The switch key toggles only if it is still armed,
// that is, if no other key routed in between has disarmed it. Releasing the delete key is consumed
// because its press was consumed too.
RouteOutcome InputRouter::release(Key key) {
  shape_evidence_ready_ = false;
  if (armed_switch_key_ && same_key(*armed_switch_key_, key)) {
    armed_switch_key_.reset();
    return toggle_english_mode();
  }
  if (armed_delete_key_ && same_key(*armed_delete_key_, key)) {
    armed_delete_key_.reset();
    return outcome::Consumed{};
  }
  return outcome::NotHandled{};
}

// The comparison maps both Shift keys with one setting. If right_shift_selects_second is true,
// right gives 2 and left gives 3; if it is false, right gives 3 and left gives 2. Step 9 of
// route_key uses the same rule and must stay in line with it.
RouteOutcome InputRouter::route_shift(const KeyEvent& event) {
  if (!bindings_.shift_selection) return outcome::NotHandled{};
  const bool right = is(event.key, SpecialKey::RShift);
  return select(right == bindings_.right_shift_selects_second ? 2 : 3);
}

RouteOutcome InputRouter::route_enter() {
  if (composition_.is_empty()) return outcome::NotHandled{};
  if (enter_commits_code_) {
    // Buffered symbols belong to a sentence, so the unfinished tail is locked and the whole
    // sentence is committed instead of the bare code. If there is no locked text to finish, the
    // code is sent as usual.
    if (composition_.sentence_symbols_buffered()) {
      composition_.lock_sentence_tail();
      if (auto committed = composition_.finalize_locked_text()) {
        return commit_with_code_kind(std::move(*committed), std::nullopt, composition_.is_pinyin());
      }
    }
    // The text is taken before clear_composition, which would discard the code.
    std::string text = composition_.commit_code_text();
    composition_.clear_composition();
    composition_.session().break_run();
    return commit_code(std::move(text));
  }
  composition_.clear_composition();
  end_lookup_switch();
  return outcome::Consumed{};
}

RouteOutcome InputRouter::route_key(const KeyEvent& event) {
  using namespace outcome;
  const Key key = event.key;
  const bool character = is_character(key);
  // 1.
  shape_evidence_ready_ = false;
  session::Session& session = composition_.session();
  // Only a plain Backspace may undo the latest automatic phrase; any other
  // key gives up that chance before it is routed, also when the association
  // list or the backquote takes it before the undo step.
  if (!is(key, SpecialKey::Backspace) || has_modifier(event)) session.drop_recent_auto_phrase();
  // 2. A shown association list takes the keys it uses.
  if (associations_) {
    const AssociationEvent use = association_event(*associations_, event, bindings_.keys);
    if (use.kind != AssociationEventKind::Other) return route_association(use);
    associations_.reset();
  }
  // 3. Quick symbols take every key while a code is typed.
  if (quick_symbols_.active()) return route_quick_symbol_key(event);
  // 4. The backquote separates codes of self-segmenting tables.
  if (key == U'`' && !has_modifier(event) && !english_mode_ && mode_ == RouterMode::Normal &&
      composition_.session().index().self_segmenting_profile) {
    const std::string& code = composition_.code();
    // Without a code, a separator makes sense only after locked segments or buffered symbols. With
    // a code, it is accepted only once in a row: "ab" takes a backquote, while a code that already
    // ends in one leaves the key to the later steps.
    const bool separates = code.empty() ? (!composition_.locked_segments().empty() || !composition_.symbol_tail().empty())
                                        : !code.ends_with('`');
    if (separates) return route_character(event);
  }
  // 5. The quick-symbol trigger.
  if (!pending_deletion_ && can_start_quick_symbol(event)) {
    // The switch key stays armed only when this trigger is that same key; any other trigger
    // disarms it, so that a later release does not toggle the language.
    if (!(armed_switch_key_ && matches_cn_en(event, bindings_.keys.cn_en_key))) armed_switch_key_.reset();
    composition_.session().drop_recent_auto_phrase();
    quick_symbols_.start();
    english_probe_.clear();
    return Consumed{};
  }
  // 6. Backspace right after an automatic phrase undoes it.
  if (is(key, SpecialKey::Backspace) && !has_modifier(event) && composition_.is_empty() &&
      session.has_recent_auto_phrase()) {
    if (auto last = session.reject_recent_auto_phrase()) {
      // The text is being withdrawn, so it must not remain available for repeating or for a
      // deletion offer.
      recent_commit_.reset();
      return RetractText{std::move(*last)};
    }
  } else {
    session.drop_recent_auto_phrase();
  }
  // 7. A deletion offer waits for Enter or Esc.
  if (pending_deletion_ && !has_modifier(event)) {
    if (is(key, SpecialKey::Enter)) {
      // The offer is moved out and cleared before it is carried out, so one Enter settles it
      // whatever the result. Enter is not passed on in any branch here, not even when there is
      // nothing to suppress.
      PendingDeletion offer = std::move(*pending_deletion_);
      pending_deletion_.reset();
      if (auto* text = std::get_if<pending::Text>(&offer)) {
        recent_commit_.reset();
        return RetractText{std::move(text->text)};
      }
      const RecentCandidate& candidate = std::get<pending::Candidate>(offer).candidate;
      if (!candidate.code) return Consumed{};
      // The code belongs to the table the word was chosen from.
      session::Session& owner = candidate.from_pinyin_composition && pinyin_composition_
                                    ? pinyin_composition_->session()
                                    : session;
      const bool suppressed = owner.suppress_candidate_with_visible_evidence(
          *candidate.code, session::Candidate{candidate.text, candidate.source}, false);
      recent_commit_.reset();
      if (suppressed) return CandidateSuppressed{candidate.text};
      return Consumed{};
    }
    if (is(key, SpecialKey::Escape)) {
      pending_deletion_.reset();
      return DeletionDismissed{};
    }
  }
  // 8. The held delete key with a digit deletes that candidate.
  if (armed_delete_key_ && !same_key(*armed_delete_key_, key)) {
    // Any key other than the held one disarms the deletion, so only the first key after it can
    // delete. Shift or Ctrl with a digit also disarms, and then goes through the remaining steps.
    armed_delete_key_.reset();
    if (character && key >= U'1' && key <= U'9' && !has_modifier(event)) {
      if (auto deleted = active_composition().delete_candidate(key - U'0')) return CandidateDeleted{std::move(*deleted)};
      return NotHandled{};
    }
  }
  // 9, 10. The Chinese/English switch key is armed on press and toggles on
  // release, unless it selects.
  if (matches_cn_en(event, bindings_.keys.cn_en_key)) {
    const std::size_t shown = candidate_page().candidates.size();
    bool selects = false;
    if (is(key, SpecialKey::LShift) || is(key, SpecialKey::RShift)) {
      const bool second = is(key, SpecialKey::RShift) == bindings_.right_shift_selects_second;
      // Shift counts as a selection key only when its candidate is on the page. If it stands for
      // the second candidate and just one is shown, selects stays false and the key is armed for
      // switching instead. If it does select, routing goes on and route_shift or the Ctrl test in
      // step 14 makes the choice.
      selects = bindings_.shift_selection && shown >= (second ? 2u : 3u);
    }
    if (!selects && control_selection_number(event, bindings_.keys, shown)) selects = true;
    if (!selects) {
      armed_switch_key_ = key;
      return Consumed{};
    }
  } else {
    // Another key came in between, so the switch key was held as part of a combination and its
    // release must not toggle.
    armed_switch_key_.reset();
  }
  // 11.
  if (english_mode_) return NotHandled{};
  // 12. Pinyin auxiliary letters.
  if (is_pinyin_auxiliary_event(event)) {
    english_probe_.clear();
    active_composition().push_code(key);
    return Consumed{};
  }
  // 13. Symbol toggles.
  if (can_toggle_full_width(event)) {
    switches_.full_width = !switches_.full_width;
    after_digit_ = false;
    return FullWidthChanged{switches_.full_width};
  }
  if (can_toggle_chinese_symbols(event)) {
    switches_.chinese = !switches_.chinese;
    // Forgets the pending step over a closing pair character; otherwise the next Enter with
    // nothing composed would still act on it.
    pair_step_.reset();
    after_digit_ = false;
    return ChineseSymbolsChanged{switches_.chinese};
  }
  if (can_toggle_smart_symbols(event)) {
    switches_.smart = !switches_.smart;
    pair_step_.reset();
    after_digit_ = false;
    return SmartSymbolsChanged{switches_.smart};
  }
  // 14. Deletion and selection keys.
  if (can_smart_delete(event)) return request_smart_delete();
  if (can_quick_delete_first_candidate(event)) return delete_candidate();
  if (can_delete_word(event)) return request_delete_word();
  // Only the Ctrl keys select; the page is built for them alone.
  if (is(key, SpecialKey::LCtrl) || is(key, SpecialKey::RCtrl)) {
    if (auto n = control_selection_number(event, bindings_.keys, candidate_page().candidates.size())) return select(*n);
  }
  if (matches(event, bindings_.keys.first_page_key)) return page_edge(true);
  if (matches(event, bindings_.keys.last_page_key)) return page_edge(false);
  if (can_arm_candidate_deletion(event)) {
    armed_delete_key_ = key;
    after_digit_ = false;
    return Consumed{};
  }
  // 15. Modes with their own keys.
  switch (mode_) {
    case RouterMode::TemporaryPinyin:
      return route_temporary_pinyin(event);
    case RouterMode::TemporaryEnglish:
      return route_temporary_english(event);
    case RouterMode::AutomaticEnglish:
      // Enter only ends this mode and is not passed on; the other keys that get this far go to the
      // application.
      if (is(key, SpecialKey::Enter) && !has_modifier(event)) {
        leave_auxiliary_mode();
        return ModeChanged{RouterMode::Normal};
      }
      return NotHandled{};
    case RouterMode::Normal:
    case RouterMode::SwitchedLookup:
      break;
  }
  // 16.
  if (!character) english_probe_.clear();
  // 17. The auxiliary key. Without a pinyin companion there is no temporary
  // pinyin to enter: with nothing composed it is an ordinary key.
  if (matches(event, bindings_.keys.rare_or_pinyin_key) && auxiliary_key_has_a_use()) return route_auxiliary_key();
  // 18. The lookup-set switch.
  if (matches_switch_set(event, bindings_.keys.switch_set_key, bindings_.switch_set_requires_control)) {
    composition_.set_all_characters(!composition_.all_characters());
    composition_.set_page(0);
    return LookupSetSwitched{composition_.all_characters()};
  }
  // 19. Temporary English.
  if (matches(event, bindings_.keys.switch_key) && composition_.is_empty()) {
    english_text_.clear();
    mode_ = RouterMode::TemporaryEnglish;
    return ModeChanged{RouterMode::TemporaryEnglish};
  }
  // 20, 21. Second and third candidate keys; a code character composes.
  for (const auto& [binding, n] : {std::pair<const std::string&, std::size_t>{bindings_.keys.second_key, 2},
                                   std::pair<const std::string&, std::size_t>{bindings_.keys.third_key, 3}}) {
    if (!matches(event, binding)) continue;
    // A key bound to selection that can also continue the code is left to the steps below. With
    // ";" as second key it selects while ";" cannot extend the code, and composes when it can.
    if (!character || has_modifier(event) || !allows_main_code_char(key)) {
      return route_selection_or_punctuation_key(event, n);
    }
  }
  // 22. Paging.
  if (matches(event, bindings_.keys.next_page_key, bindings_.keys.next_page_aliases)) return page(true);
  if (matches(event, bindings_.keys.previous_page_key, bindings_.keys.previous_page_aliases)) return page(false);
  // 23. By key.
  if (character) return route_character(event);
  switch (static_cast<SpecialKey>(key)) {
    case SpecialKey::Space:
      if (has_modifier(event)) return NotHandled{};
      // Applies only with nothing composed. While a code is typed, Space continues to the code and
      // selection rules below, whatever the width setting.
      if ((switches_.full_width || half_width_full_space_) && mode_ == RouterMode::Normal && composition_.is_empty()) {
        return commit_direct("\u3000", false);
      }
      if (can_input_smzm_space_code()) return input_smzm_space_code();
      return repeat_or_select_space();
    case SpecialKey::Enter:
      if (has_modifier(event)) return NotHandled{};
      // The exchange clears the step while returning it, so a second Enter reaches the application
      // as a normal Enter.
      if (composition_.is_empty() && pair_step_) return StepOverPair{*std::exchange(pair_step_, std::nullopt)};
      return route_enter();
    case SpecialKey::Backspace:
      if (event.ctrl) return NotHandled{};
      // With nothing left to remove the key is passed on, so the application deletes its own text.
      if (!composition_.backspace()) return NotHandled{};
      // Removing the last of the code ends a switched lookup, so the next code starts with the
      // saved character set.
      if (composition_.is_empty()) end_lookup_switch();
      return Consumed{};
    case SpecialKey::Escape: {
      const RouterMode before = mode_;
      const bool cancelled = composition_.cancel();
      // Escape leaves the mode even when there was no code to cancel. Of the modes other than
      // Normal only SwitchedLookup gets here, because step 15 has already returned for the rest.
      if (before != RouterMode::Normal) {
        leave_auxiliary_mode();
        return ModeChanged{RouterMode::Normal};
      }
      return cancelled ? RouteOutcome{Consumed{}} : RouteOutcome{NotHandled{}};
    }
    case SpecialKey::Left:
      if (has_modifier(event)) return NotHandled{};
      // Left reopens the most recently locked segment and Right locks the first candidate; when
      // that is not possible, the arrow key moves the application's caret.
      return composition_.unlock_previous_segment() ? RouteOutcome{Consumed{}} : RouteOutcome{NotHandled{}};
    case SpecialKey::Right:
      if (has_modifier(event)) return NotHandled{};
      return composition_.lock_candidate_for_editing(1) ? RouteOutcome{Consumed{}} : RouteOutcome{NotHandled{}};
    case SpecialKey::LShift:
    case SpecialKey::RShift:
      return route_shift(event);
    default:
      return NotHandled{};
  }
}

}  // namespace vl_engine::router

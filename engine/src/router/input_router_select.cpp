// Selection, paging, repeating, the smzm space code, deletion offers and
// the key tests that decide them.
#include <limits>
#include <utility>

#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/router/input_router.hpp"

namespace vl_engine::router {

namespace {

bool has_modifier(const KeyEvent& e) noexcept { return e.ctrl || e.shift; }

bool contains_han(std::string_view text) {
  for (char32_t c : vl_base::Scalars(text)) {
    if (character_scope::is_han(c)) return true;
  }
  return false;
}

// Stops at the maximum instead of wrapping to 0, which would put the count below the
// automatic-return limit again.
void count_commit(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

}  // namespace

// Entry for a click on a candidate. It bypasses route, so it has to do the same bookkeeping
// itself: clear the per-call commit flag first and settle the result last. A click that selects
// nothing is not a key passed on, hence false.
RouteOutcome InputRouter::select_candidate(std::size_t n) {
  shape_evidence_ready_ = false;
  committed_in_call_ = false;
  // A click is not a Backspace: the latest automatic phrase can no longer
  // be undone once other text follows it.
  composition_.session().drop_recent_auto_phrase();
  return settle(select(n), false);
}

bool InputRouter::can_select(std::size_t n) const { return n >= 1 && candidate_page().candidates.size() >= n; }

// Sends the number to whichever list is in front: associations first, then quick symbols, then the
// composition of the current mode. The order matters because a composition can exist behind the
// other two lists.
RouteOutcome InputRouter::select(std::size_t n) {
  if (associations_) return select_association(n);
  if (quick_symbols_.active()) return select_quick_symbol(n);
  if (mode_ == RouterMode::TemporaryPinyin) {
    if (!pinyin_composition_) return outcome::NotHandled{};
    // Read before selecting, since the selection may use up the code that has to be reported with
    // the commit.
    std::string code = pinyin_composition_->full_code();
    auto committed = pinyin_composition_->select_number(n);
    if (!committed) return outcome::NotHandled{};
    // Only a commit that finishes the whole pinyin input is counted. Starting at 0 with
    // pinyin_auto_return_after_ at 2, the first one gives 1 and stays in the mode; the second
    // gives 2, returns to Normal and resets the count.
    if (pinyin_composition_->is_empty()) {
      composition_.clear_composition();
      composition_.session().break_run();
      count_commit(pinyin_commit_count_);
      if (pinyin_auto_return_ && pinyin_commit_count_ >= pinyin_auto_return_after_) {
        mode_ = RouterMode::Normal;
        pinyin_commit_count_ = 0;
      }
    }
    return commit_with_code_kind(std::move(*committed), std::move(code), true);
  }
  std::string code = composition_.full_code();
  return select_or_lock(n, std::move(code));
}

// Pages the list in front. At the first or last page the key is still consumed while something is
// composed, so it does not end up as text; with nothing composed it is NotHandled.
RouteOutcome InputRouter::page(bool forward) {
  if (associations_) {
    forward ? associations_->page_forward() : associations_->page_back();
    return outcome::Consumed{};
  }
  if (mode_ == RouterMode::TemporaryPinyin && !pinyin_composition_) return outcome::NotHandled{};
  Composition& in_use = active_composition();
  const CandidatePage shown = in_use.candidate_page();
  // page_number counts from 1, with 0 when there is no page, whereas page and set_page count from
  // 0. On the last of three pages page_number is 3 and equals page_count, so no step is taken.
  if (forward && shown.page_number != 0 && shown.page_number != shown.page_count) {
    in_use.set_page(in_use.page() + 1);
    return outcome::Consumed{};
  }
  if (!forward && in_use.page() > 0) {
    in_use.set_page(in_use.page() - 1);
    return outcome::Consumed{};
  }
  return in_use.is_empty() ? RouteOutcome{outcome::NotHandled{}} : RouteOutcome{outcome::Consumed{}};
}

RouteOutcome InputRouter::page_edge(bool first) {
  // This check also makes the dereference of pinyin_composition_ in the busy test below valid.
  if (mode_ == RouterMode::TemporaryPinyin && !pinyin_composition_) return outcome::NotHandled{};
  Composition& in_use = active_composition();
  if (first) {
    if (in_use.page() > 0) {
      in_use.set_page(0);
      return outcome::Consumed{};
    }
  } else {
    const CandidatePage shown = in_use.candidate_page();
    if (shown.page_count > 0 && shown.page_number != shown.page_count) {
      // set_page counts from 0, so with four pages the last one is 3. The page_count test above
      // keeps the subtraction from going below zero.
      in_use.set_page(shown.page_count - 1);
      return outcome::Consumed{};
    }
  }
  const bool busy = quick_symbols_.active() || !composition_.is_empty() ||
                    (mode_ == RouterMode::TemporaryPinyin && !pinyin_composition_->is_empty());
  return busy ? RouteOutcome{outcome::Consumed{}} : RouteOutcome{outcome::NotHandled{}};
}

// The repeat code is a single z or Z and needs a remembered commit. Without one, Space treats the
// z like any other code.
bool InputRouter::can_repeat_last_input() const {
  const std::string& code = composition_.code();
  return repeat_input_ && (code == "z" || code == "Z") && recent_commit_.has_value();
}

// Meaning of a plain Space, in fixed order: locked text is finished first, then a lone z repeats
// the last input, and only then is the space candidate selected. The code is read first because
// finishing may clear it.
RouteOutcome InputRouter::repeat_or_select_space() {
  std::string code = composition_.full_code();
  if (auto committed = composition_.finalize_locked_text()) {
    return commit_with_code_kind(std::move(*committed), std::move(code), composition_.is_pinyin());
  }
  if (can_repeat_last_input()) {
    // A copy, so the text stays valid even if a commit below replaces recent_commit_.
    const RecentCommit last = *recent_commit_;
    if (const auto* candidate = std::get_if<recent::Candidate>(&last)) {
      // A repeat is neither an automatic adjustment nor a paged choice.
      auto committed =
          composition_.commit_candidate(session::Candidate{candidate->text, candidate->source}, false, false);
      // Passes the code the word was first chosen with, not the z just typed, so a later repeat or
      // deletion refers to the real code.
      return commit_with_code_kind(std::move(committed), candidate->code, composition_.is_pinyin());
    }
    composition_.clear_composition();
    composition_.session().break_run();
    if (const auto* c = std::get_if<recent::Code>(&last)) return commit_code(c->text);
    if (const auto* s = std::get_if<recent::Symbol>(&last)) return commit_symbol(s->text);
    if (const auto* d = std::get_if<recent::Direct>(&last)) return commit_direct(d->text, false);
    return commit_english(std::get<recent::English>(last).text);
  }
  return select_or_lock(composition_.space_candidate(), std::move(code));
}

// Number n of the page: committed, or locked as the front of a pinyin
// sentence; with nothing there, a pinyin composition commits its letters.
RouteOutcome InputRouter::select_or_lock(std::size_t n, std::string code) {
  auto result = composition_.select_number_or_lock(n);
  switch (result.status) {
    case composition::SelectOrLockStatus::Locked:
      return outcome::Consumed{};
    // Only a pinyin composition with input turns into a commit of its letters. For other tables
    // the miss is NotHandled and the composition is kept.
    case composition::SelectOrLockStatus::Missing:
      if (composition_.is_pinyin() && !composition_.is_empty()) {
        std::string text = composition_.preedit_text();
        composition_.clear_composition();
        composition_.session().break_run();
        return commit_code(std::move(text));
      }
      return outcome::NotHandled{};
    case composition::SelectOrLockStatus::Committed:
      break;
  }
  return commit_with_code_kind(std::move(*result.committed), std::move(code), composition_.is_pinyin());
}

bool InputRouter::smzm_table() const { return composition_.session().index().smzm_profile; }

// In these tables the space key is written as "&" inside codes. With "ab" typed, Space becomes
// part of the code only if some table code starts with "ab&"; otherwise it selects as usual.
bool InputRouter::can_input_smzm_space_code() const {
  return smzm_keys_available_ && smzm_table() && !composition_.is_empty() && composition_.allows_code_char(U'&') &&
         composition_.table_uses_code_prefix(composition_.code() + "&");
}

RouteOutcome InputRouter::input_smzm_space_code() {
  std::string code = composition_.full_code() + "&";
  auto input = composition_.input_code(U'&');
  switch (input.status) {
    // The composition refused the character, so the key falls back to the usual work of Space.
    case composition::InputCodeStatus::Rejected:
      return repeat_or_select_space();
    case composition::InputCodeStatus::Committed:
      return commit_with_code_kind(std::move(*input.committed), std::move(code), composition_.is_pinyin());
    case composition::InputCodeStatus::Accepted:
      break;
  }
  // A complete code whose first candidate has no Han character is committed at once. With a Han
  // candidate in front the code stays open, so that the user can still choose or type on.
  if (composition_.table_uses_exact_code(code)) {
    const CandidatePage shown = candidate_page();
    if (!shown.candidates.empty() && !contains_han(shown.candidates.front().text)) return select(1);
  }
  return outcome::Consumed{};
}

RouteOutcome InputRouter::set_smzm_keys_available(bool available) {
  if (available == smzm_keys_available_) return outcome::NotHandled{};
  smzm_keys_available_ = available;
  // The set decides which keys may form a code, so a code begun under the old rule is dropped
  // rather than continued under the new one.
  if (!composition_.is_empty()) composition_.clear_composition();
  return outcome::Consumed{};
}

// Whether a character may be typed as code now, rather than act as punctuation or as a selection
// key. route_key asks this before it lets the second and third candidate keys select.
bool InputRouter::allows_main_code_char(char32_t c) const {
  if (!composition_.allows_code_char(c)) return false;
  const std::string character = vl_base::to_utf8(c);
  if (smzm_keys_available_ && smzm_table()) {
    // The character must start a table code by itself or extend the one being typed. With "a"
    // typed, "b" passes if some code starts with "b" or with "ab".
    return composition_.table_uses_code_prefix(character) ||
           (!composition_.is_empty() && composition_.table_uses_code_prefix(composition_.code() + character));
  }
  // These four marks are also ordinary punctuation, so they never start a code here. Pinyin takes
  // them once something is composed; another table takes ";" after "a" only if the setting is on
  // and some code starts with "a;".
  if (c != U',' && c != U'.' && c != U'/' && c != U';') return true;
  if (composition_.is_empty()) return false;
  if (composition_.is_pinyin()) return true;
  return thirty_key_code_punctuation_ && composition_.table_uses_code_prefix(composition_.code() + character);
}

bool InputRouter::is_pinyin_auxiliary_event(const KeyEvent& event) const {
  if (!is_character(event.key) || has_modifier(event)) return false;
  if (mode_ == RouterMode::Normal) return composition_.accepts_pinyin_auxiliary_key(event.key);
  if (mode_ == RouterMode::TemporaryPinyin && pinyin_composition_) {
    return pinyin_composition_->accepts_pinyin_auxiliary_key(event.key);
  }
  return false;
}

bool InputRouter::can_toggle_full_width(const KeyEvent& event) const {
  // Alt is passed as not held, so a binding that includes Alt cannot match here.
  return configured_hotkey_matches_with_alt(event, false, bindings_.keys.full_half_key) &&
         mode_ == RouterMode::Normal && composition_.is_empty();
}

bool InputRouter::can_toggle_chinese_symbols(const KeyEvent& event) const {
  return configured_hotkey_matches_with_alt(event, false, bindings_.keys.punctuation_key) &&
         mode_ == RouterMode::Normal && composition_.is_empty();
}

bool InputRouter::can_toggle_smart_symbols(const KeyEvent& event) const {
  if (has_modifier(event) || is(event.key, SpecialKey::Delete)) return false;
  if (english_mode_ || mode_ != RouterMode::Normal) return key_matches(event, bindings_.keys.double_symbol_key);
  // One key may be bound to both this toggle and candidate deletion. route_key tests the toggle
  // first, so it has to step back here while candidates are shown; with nothing composed the key
  // toggles.
  if (key_matches(event, bindings_.keys.delete_candidate_key) && !composition_.is_empty() &&
      !composition_.candidate_page().candidates.empty()) {
    return false;
  }
  return key_matches(event, bindings_.keys.double_symbol_key);
}

bool InputRouter::can_arm_candidate_deletion(const KeyEvent& event) const {
  return !has_modifier(event) && !english_mode_ && mode_ == RouterMode::Normal &&
         key_matches(event, bindings_.keys.delete_candidate_key) && !composition_.is_empty() &&
         !composition_.candidate_page().candidates.empty();
}

bool InputRouter::can_quick_delete_first_candidate(const KeyEvent& event) const {
  if (english_mode_ || (mode_ != RouterMode::Normal && mode_ != RouterMode::TemporaryPinyin)) return false;
  if (!configured_hotkey_matches_with_alt(event, false, bindings_.keys.quick_delete_first_key)) return false;
  const CandidatePage shown = active_composition().candidate_page();
  // Only the first candidate is checked, as delete_candidate removes number 1. An entry with a
  // Synthetic source is not offered for deletion.
  return !shown.candidates.empty() && shown.candidates.front().source != CandidateSource::Synthetic;
}

// Shared conditions of both deletion offers: Ctrl without Shift, nothing composed, no offer
// already waiting and a candidate as the last commit. The binding holds just the key, as Ctrl is
// required here in code. A true result is also what lets can_delete_word use std::get on
// recent_commit_.
bool InputRouter::offer_possible(const KeyEvent& event, std::string_view binding) const {
  if (pending_deletion_ || !event.ctrl || event.shift || mode_ != RouterMode::Normal || quick_symbols_.active() ||
      !composition_.is_empty()) {
    return false;
  }
  return key_matches(KeyEvent{event.key, event.ctrl, false}, binding) && recent_commit_ &&
         std::holds_alternative<recent::Candidate>(*recent_commit_);
}

bool InputRouter::can_delete_word(const KeyEvent& event) const {
  if (!offer_possible(event, bindings_.keys.delete_word_key)) return false;
  const auto& candidate = std::get<recent::Candidate>(*recent_commit_);
  const auto s = candidate.source;
  // The code is required because the later suppression in route_key looks the word up by it. Words
  // from other sources are not offered.
  return candidate.code && (s == CandidateSource::MainIndex || s == CandidateSource::Supplemental ||
                            s == CandidateSource::UserEntry || s == CandidateSource::ProvisionalPhrase);
}

bool InputRouter::can_smart_delete(const KeyEvent& event) const {
  // Retraction removes text before the caret, so the commit must still be
  // the last text the application received.
  return offer_possible(event, bindings_.keys.smart_delete_key) && recent_commit_at_caret_;
}

// Nothing is deleted yet. The candidate is kept whole, since step 7 of route_key needs its code,
// source and origin when Enter confirms; Escape drops the offer.
RouteOutcome InputRouter::request_delete_word() {
  const auto* candidate = recent_commit_ ? std::get_if<recent::Candidate>(&*recent_commit_) : nullptr;
  if (candidate == nullptr) return outcome::NotHandled{};
  pending_deletion_ = pending::Candidate{*candidate};
  after_digit_ = false;
  return outcome::DeletionOffered{candidate->text, outcome::DeletionOffered::kCandidate};
}

// Keeps only the text, because confirming retracts characters from the application and leaves the
// dictionary alone. settle withdraws the offer as soon as other text is sent.
RouteOutcome InputRouter::request_smart_delete() {
  const auto* candidate = recent_commit_ ? std::get_if<recent::Candidate>(&*recent_commit_) : nullptr;
  if (candidate == nullptr) return outcome::NotHandled{};
  pending_deletion_ = pending::Text{candidate->text};
  after_digit_ = false;
  return outcome::DeletionOffered{candidate->text, outcome::DeletionOffered::kText};
}

RouteOutcome InputRouter::delete_candidate() {
  if (auto deleted = active_composition().delete_candidate(1)) return outcome::CandidateDeleted{std::move(*deleted)};
  return outcome::NotHandled{};
}

// Refused while associations or quick symbols are in front, as n would then count entries of a
// list that is not the composition's.
RouteOutcome InputRouter::delete_candidate_from_ui(std::size_t n) {
  if (associations_ || quick_symbols_.active() ||
      (mode_ != RouterMode::Normal && mode_ != RouterMode::TemporaryPinyin)) {
    return outcome::NotHandled{};
  }
  if (auto deleted = active_composition().delete_candidate(n)) return outcome::CandidateDeleted{std::move(*deleted)};
  return outcome::NotHandled{};
}

// The list to reorder exists only in Normal and in TemporaryPinyin with a companion. In other
// cases in_use stays null and the request is NotHandled.
RouteOutcome InputRouter::reorder_candidate_from_ui(std::size_t from, std::size_t to) {
  if (associations_ || quick_symbols_.active()) return outcome::NotHandled{};
  Composition* in_use = nullptr;
  if (mode_ == RouterMode::Normal) in_use = &composition_;
  if (mode_ == RouterMode::TemporaryPinyin && pinyin_composition_) in_use = &*pinyin_composition_;
  if (in_use == nullptr) return outcome::NotHandled{};
  if (auto moved = in_use->reorder_candidate(from, to)) {
    return outcome::CandidateReordered{std::move(moved->first), moved->second};
  }
  return outcome::NotHandled{};
}

}  // namespace vl_engine::router

// Commits and what follows them: the recent commit, the committed-text
// record, associations, and the English switch.
#include <limits>
#include <utility>

#include "velto/engine/router/input_router.hpp"

namespace vl_engine::router {

// Replaces the previous recent commit and marks that the current call has committed. Each caller
// passes its own kind, which preserves how the text came about.
void InputRouter::keep_recent_commit(RecentCommit commit) {
  recent_commit_ = std::move(commit);
  recent_commit_at_caret_ = true;
  committed_in_call_ = true;
}

// Shared end of candidate commits. The flag below is worked out first, while mode_ is still that
// of the lookup and before code is moved into the recent commit. It needs a non-empty code typed
// outside pinyin and one of three candidate sources.
RouteOutcome InputRouter::commit_with_code_kind(CommittedCandidate candidate, std::optional<std::string> code,
                                                bool pinyin) {
  const auto source = candidate.source;
  shape_evidence_ready_ = !pinyin && (mode_ == RouterMode::Normal || mode_ == RouterMode::SwitchedLookup) &&
                          (source == CandidateSource::MainIndex || source == CandidateSource::UserEntry ||
                           source == CandidateSource::ProvisionalPhrase) &&
                          code && !code->empty();
  end_lookup_switch();
  english_probe_.clear();
  after_digit_ = false;
  record_online_word_text(candidate.text);
  // True only when pinyin is a separate composition beside a non-pinyin main one; if the main
  // table is itself pinyin, the text counts as its own.
  const bool from_pinyin_composition = pinyin && pinyin_composition_ && !composition_.is_pinyin();
  keep_recent_commit(recent::Candidate{{candidate.text, source, std::move(code), from_pinyin_composition}});
  // Synthetic text starts no list here, because select_association starts one from the whole word
  // afterwards.
  if (source != CandidateSource::Synthetic) begin_associations(candidate.text, pinyin);
  return outcome::CommitCandidate{std::move(candidate.text), source};
}

RouteOutcome InputRouter::commit_code(std::string text) {
  end_lookup_switch();
  english_probe_.clear();
  after_digit_ = false;
  keep_recent_commit(recent::Code{text});
  record_online_word_text(text);
  begin_associations(text, composition_.is_pinyin());
  return outcome::CommitCode{std::move(text)};
}

// The caller decides through after_digit whether the next key may stay half width; step 8 of
// route_character passes true for a digit.
RouteOutcome InputRouter::commit_direct(std::string text, bool after_digit) {
  end_lookup_switch();
  english_probe_.clear();
  composition_.clear_composition();
  composition_.session().break_run();
  after_digit_ = after_digit;
  keep_recent_commit(recent::Direct{text});
  record_online_word_text(text);
  return outcome::CommitDirect{std::move(text)};
}

RouteOutcome InputRouter::commit_symbol(std::string text) {
  end_lookup_switch();
  english_probe_.clear();
  after_digit_ = false;
  keep_recent_commit(recent::Symbol{text});
  record_online_word_text(text);
  return outcome::CommitSymbol{std::move(text)};
}

// The text is held by value, so leaving the mode first cannot affect what is committed.
RouteOutcome InputRouter::commit_english(std::string text) {
  leave_auxiliary_mode();
  after_digit_ = false;
  keep_recent_commit(recent::English{text});
  record_online_word_text(text);
  return outcome::CommitEnglish{std::move(text)};
}

// Switches English on or off. On the way back TemporaryPinyin is restored if its composition still
// exists, and other earlier modes end up as Normal.
RouteOutcome InputRouter::toggle_english_mode() {
  associations_.reset();
  if (english_mode_) {
    english_mode_ = false;
    if (english_saved_mode_ == RouterMode::TemporaryPinyin && pinyin_composition_) mode_ = RouterMode::TemporaryPinyin;
    return outcome::EnglishModeChanged{false};
  }
  // Has to be read before leave_auxiliary_mode, which gives up the mode being remembered.
  english_saved_mode_ = mode_ == RouterMode::TemporaryPinyin ? RouterMode::TemporaryPinyin : RouterMode::Normal;
  leave_auxiliary_mode();
  // Set before commit_code below, so that begin_associations returns early and no list opens over
  // English typing.
  english_mode_ = true;
  if (!composition_.is_empty()) {
    if (switch_to_english_commits_) {
      // The preedit text must be fetched before the composition is cleared.
      std::string text = composition_.preedit_text();
      composition_.clear_composition();
      composition_.session().break_run();
      return commit_code(std::move(text));
    }
    composition_.clear_composition();
  }
  return outcome::EnglishModeChanged{true};
}

// Asking for the state already in force still drops an open association list. The commit flag is
// reset before toggling, so that it reflects this call alone.
RouteOutcome InputRouter::set_global_english_mode(bool on) {
  associations_.reset();
  if (on == english_mode_) return outcome::EnglishModeChanged{on};
  committed_in_call_ = false;
  return settle(toggle_english_mode(), false);
}

// Clears the old list before any test, so an early return never leaves suggestions for earlier
// text. A new list needs committed text ending in a Han character and no composition in progress.
void InputRouter::begin_associations(std::string_view text, bool pinyin) {
  associations_.reset();
  if (english_mode_ || quick_symbols_.active() || !composition_.is_empty()) return;
  if (mode_ == RouterMode::TemporaryPinyin && pinyin_composition_ && !pinyin_composition_->is_empty()) return;
  if (!ends_in_han(text)) return;
  const Composition* source = &composition_;
  bool enabled = main_associations_;
  bool from_pinyin = false;
  if (pinyin && pinyin_composition_ && !composition_.is_pinyin()) {
    source = &*pinyin_composition_;
    enabled = pinyin_associations_;
    from_pinyin = true;
  }
  if (!enabled) return;
  auto items = source->session().phrase_associations(text, kAssociationLimit);
  if (items.empty()) return;
  associations_ = AssociationState{std::move(items), 0, source->page_size(), from_pinyin};
}

// Paging dereferences associations_, so these events may be sent only while a list is open;
// selection tests for one itself.
RouteOutcome InputRouter::route_association(const AssociationEvent& event) {
  switch (event.kind) {
    case AssociationEventKind::Select:
      return select_association(event.number);
    case AssociationEventKind::PageForward:
      associations_->page_forward();
      return outcome::Consumed{};
    case AssociationEventKind::PageBack:
      associations_->page_back();
      return outcome::Consumed{};
    case AssociationEventKind::Dismiss:
      associations_.reset();
      return outcome::Consumed{};
    case AssociationEventKind::Other:
      break;
  }
  return outcome::NotHandled{};
}

RouteOutcome InputRouter::select_association(std::size_t n) {
  if (!associations_) return outcome::NotHandled{};
  const Association* item = associations_->item_on_page(n);
  if (item == nullptr) return outcome::NotHandled{};
  // Copied because item points into the list, which is reset just below.
  const Association chosen = *item;
  const bool from_pinyin = associations_->from_pinyin_composition;
  associations_.reset();
  if (from_pinyin && !pinyin_composition_) {
    throw index::InvariantFailure("association list of a missing pinyin composition");
  }
  session::Session& session = from_pinyin ? pinyin_composition_->session() : composition_.session();
  // The use is recorded for the whole word although just the continuation is committed. If the
  // word were 中国 and the continuation 国, 国 is inserted and 中国 is both recorded and used to look up
  // the next list.
  session.record_candidate_use(chosen.code, session::Candidate{chosen.word, chosen.source});
  const bool pinyin = from_pinyin || composition_.is_pinyin();
  RouteOutcome result =
      commit_with_code_kind(CommittedCandidate{chosen.continuation, CandidateSource::Synthetic}, std::nullopt, pinyin);
  // Must follow the commit, which would otherwise leave the old state in place for the lookup; the
  // Synthetic source keeps the commit from opening a list of its own.
  begin_associations(chosen.word, pinyin);
  return result;
}

}  // namespace vl_engine::router

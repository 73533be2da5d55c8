// Locked segments of a sentence composition, the commit of a candidate with
// what it teaches the session, selection by page number, the candidate edits
// of the page (promote, reorder, delete, toggle common) and the preedit.
#include <algorithm>

#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/composition/composition.hpp"
#include "velto/engine/shape/self_segmenting.hpp"

namespace vl_engine::composition {
namespace {

// An automatic phrase made from a paged selection has this many characters.
constexpr std::size_t kPagedPhraseMinCharacters = 2;
constexpr std::size_t kPagedPhraseMaxCharacters = 4;

// These are compared with auto_learn_, which with_runtime_config casts from the configuration
// value, so they must keep the same numbers as that setting.
constexpr std::uint8_t kLearnDisabled = 0;
constexpr std::uint8_t kLearnSaveSelected = 2;
constexpr std::uint8_t kLearnPagedSelection = 3;

// One segment per character of a symbol text.
void lock_symbol_text(std::vector<LockedSegment>& segments, std::string_view text) {
  // Separate segments let backspace take symbols back one at a time. Their codes are empty, so no
  // candidate use is recorded for them and unlock_previous_segment does not reopen them.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    (void)vl_base::next_scalar(text, pos);
    if (pos == start) ++pos;
    segments.push_back(LockedSegment{std::string(text.substr(start, pos - start)), {}, {}, std::nullopt, false,
                                     CandidateSource::Synthetic, {}});
  }
}

std::string segment_texts(std::span<const LockedSegment> segments) {
  std::string out;
  for (const LockedSegment& s : segments) out += s.text;
  return out;
}

}  // namespace

// ---- locking ---------------------------------------------------------------------------

std::size_t Composition::raw_split_point(std::size_t consumed) const {
  // Finds the first raw key that lengthens the query beyond the consumed part. Triggers and
  // auxiliary letters do not lengthen it, so they stay with their syllable. If the trigger were
  // ";", "nihk;abma" with 4 consumed would split at 7, into "nihk;ab" and "ma".
  const auto& lengths = auxiliary_->query_lengths;
  const auto it = std::find_if(lengths.begin(), lengths.end(), [&](std::size_t l) { return l > consumed; });
  // The raw input holds single-byte keys, so a character index is a byte offset.
  return it == lengths.end() ? auxiliary_->raw.size() : static_cast<std::size_t>(it - lengths.begin());
}

void Composition::lock_candidate(const Candidate& candidate, std::string lookup_code, std::size_t consumed,
                                 bool paged) {
  // Consuming the whole code is allowed; a cut inside a multi-byte character is not, as it would
  // leave broken text on both sides.
  if (consumed > code_.size() ||
      (consumed < code_.size() && (static_cast<unsigned char>(code_[consumed]) & 0xC0) == 0x80)) {
    throw index::InvariantFailure("consumed length on a character boundary");
  }
  // The segment keeps two codes: the lookup code, under which its use is recorded later, and the
  // keys as typed, which backspace and unlocking give back.
  LockedSegment segment{candidate.text, std::move(lookup_code), code_.substr(0, consumed), std::nullopt, paged,
                        candidate.source, {}};
  if (auxiliary_) {
    // The split must be taken while the old query lengths are still there; replacing the input
    // below computes new ones for the rest.
    const std::size_t split = raw_split_point(consumed);
    segment.auxiliary_raw = auxiliary_->raw.substr(0, split);
    std::string rest = auxiliary_->raw.substr(split);
    locked_segments_.push_back(std::move(segment));
    replace_auxiliary_input(std::move(rest));
  } else {
    // The separators inside the locked part move into the segment, so unlocking can restore them.
    segment.separators = erase_code_front(consumed);
    locked_segments_.push_back(std::move(segment));
  }
  page_ = 0;
}

// Locks the chosen candidate even when it uses up the whole code, where select_number_or_lock
// would commit it. It does nothing outside pinyin mode or without a code.
bool Composition::lock_candidate_for_editing(std::size_t number) {
  if (!is_pinyin_ || code_.empty()) return false;
  auto candidate = page_candidate(number);
  if (!candidate) return false;
  std::string lookup = candidate_lookup_code_with_exact_words(*candidate, nullptr);
  const std::size_t consumed = candidate_consumed_input_len(*candidate, lookup.size());
  if (lookup.empty() || consumed == 0 || consumed > code_.size()) return false;
  // Whether the choice was paged is worked out before the call, because lock_candidate goes back
  // to the first page.
  lock_candidate(*candidate, std::move(lookup), consumed, selection_is_paged());
  return true;
}

// Turns keys that yield no usable candidate into text as typed. The lookup code is empty, so no
// use is recorded, while the kept keys let backspace reopen them.
void Composition::lock_raw_rest() {
  LockedSegment segment{typed_input(), {}, code_, std::nullopt, false, CandidateSource::Synthetic, separators_};
  if (auxiliary_) segment.auxiliary_raw = auxiliary_->raw;
  locked_segments_.push_back(std::move(segment));
  code_.clear();
  separators_.clear();
  auxiliary_.reset();
}

// Converts the remaining code by taking the first candidate again and again. Each round either
// locks at least one byte or locks the whole rest and stops, so the loop ends.
void Composition::lock_sentence_tail() {
  while (!code_.empty()) {
    // The first round reads the page being shown, so a user who has turned pages gets that page's
    // first candidate. Locking resets the page for the rounds after it.
    const CandidatePage current = candidate_page();
    if (current.candidates.empty()) {
      lock_raw_rest();
      break;
    }
    const Candidate& first = current.candidates.front();
    std::string lookup = candidate_lookup_code_with_exact_words(first, nullptr);
    // A shape candidate stands for the whole code, while a pinyin candidate may cover only its
    // first syllables.
    const std::size_t consumed = is_pinyin_ ? candidate_consumed_input_len(first, lookup.size()) : code_.size();
    if (consumed == 0 || consumed > code_.size()) {
      lock_raw_rest();
      break;
    }
    lock_candidate(first, std::move(lookup), consumed, false);
  }
  page_ = 0;
}

// Joins the last locked segment to the front of the current code so that both can be converted
// again. Symbol segments have no code and stop it.
bool Composition::unlock_previous_segment() {
  if (!(is_pinyin_ || sentence_symbols_buffered_) || locked_segments_.empty() ||
      locked_segments_.back().code.empty()) {
    return false;
  }
  LockedSegment segment = std::move(locked_segments_.back());
  locked_segments_.pop_back();
  if (!auxiliary_ && !segment.auxiliary_raw) {
    code_ = segment.code + code_;
    // The present separators move right by the length of the code put before them, and then the
    // segment's own go in front. A segment "xian" with {2} before "shi" with {3} gives "xianshi"
    // with {2, 7}, still in rising order.
    for (std::size_t& at : separators_) at += segment.code.size();
    separators_.insert(separators_.begin(), segment.separators.begin(), segment.separators.end());
    page_ = 0;
    return true;
  }
  // If either side holds auxiliary input, both are joined as raw text and projected together; a
  // side without it contributes its plain code.
  std::string front = segment.auxiliary_raw ? std::move(*segment.auxiliary_raw) : std::move(segment.code);
  if (!code_.empty()) {
    if (!auxiliary_gate()) throw index::InvariantFailure("auxiliary table");
    // Close a segment left open at the front, so that the keys after it are
    // not read as its auxiliary letters.
    const auto [projected, query] = AuxiliaryInput::project(front, session_.pinyin_auxiliary()->trigger);
    (void)query;
    // With one auxiliary letter or none, the segment would swallow the next key. If the trigger
    // were ";", joining "nihk;a" and "ma" would read the "m" as a second auxiliary letter, and the
    // apostrophe prevents that. After two letters the next key closes the segment by itself.
    if (projected.in_segment && projected.letters <= 1) front.push_back('\'');
  }
  front.append(current_input());
  replace_auxiliary_input(std::move(front));
  page_ = 0;
  return true;
}

// Adds a symbol to the sentence instead of committing it. A pair either opens, leaving its closing
// half waiting behind the caret, or closes when that half is the next one waiting.
void Composition::buffer_sentence_symbol(std::string_view symbol,
                                         std::optional<std::pair<std::string_view, std::string_view>> pair) {
  // The pending code becomes text first, so that the symbol lands after it.
  lock_sentence_tail();
  sentence_symbols_buffered_ = true;
  if (pair) {
    const auto [open, close] = *pair;
    if (!close.empty() && symbol_tail_.starts_with(close)) {
      // The user typed over the closing symbol that was waiting.
      symbol_tail_.erase(0, close.size());
      lock_symbol_text(locked_segments_, close);
    } else {
      // Inserting at the front makes inner pairs close before outer ones: after "(" and then "“"
      // the waiting text is "”)".
      symbol_tail_.insert(0, close);
      lock_symbol_text(locked_segments_, open);
    }
    return;
  }
  // A single symbol equal to the waiting text at the caret replaces it rather than doubling it.
  if (!symbol.empty() && symbol_tail_.starts_with(symbol)) symbol_tail_.erase(0, symbol.size());
  lock_symbol_text(locked_segments_, symbol);
}

// Commits the locked segments and the waiting symbols as one text. Any code still open makes it
// return nothing, so finalize_sentence locks the rest first.
std::optional<CommittedCandidate> Composition::finalize_locked_text() {
  if (!(is_pinyin_ || sentence_symbols_buffered_) || !code_.empty()) return std::nullopt;
  if (locked_segments_.empty() && symbol_tail_.empty()) return std::nullopt;
  std::string text = segment_texts(locked_segments_) + symbol_tail_;
  record_locked_segment_uses(locked_segments_);
  // With learning off the run is still broken, so that characters before and after this sentence
  // are not joined.
  if (auto_learn_ == kLearnDisabled) {
    session_.break_run();
  } else {
    std::vector<SegmentObservation> observed;
    observed.reserve(locked_segments_.size());
    for (const LockedSegment& s : locked_segments_) observed.push_back({s.text, s.lookup_code, s.paged_selection});
    observe_continuous_pinyin_segment_slice(observed);
  }
  // Clearing comes last because the text, the recorded uses and the observations all read the
  // locked segments.
  clear_composition();
  return CommittedCandidate{std::move(text), CandidateSource::MainIndex};
}

std::optional<CommittedCandidate> Composition::finalize_sentence() {
  if (!sentence_symbols_buffered_) return std::nullopt;
  lock_sentence_tail();
  return finalize_locked_text();
}

void Composition::record_locked_segment_uses(std::span<const LockedSegment> segments) {
  for (const LockedSegment& s : segments) {
    // Symbols and raw keys have no lookup code and are passed over.
    if (!s.lookup_code.empty()) session_.record_candidate_use(s.lookup_code, Candidate{s.text, s.source});
  }
}

// ---- commits ---------------------------------------------------------------------------

bool Composition::selection_is_paged() const {
  // Auxiliary input counts as paged even on the first page. Callers must ask before they lock or
  // commit, since both reset the page and may drop the auxiliary state.
  if (page_ > 0 || auxiliary_) return true;
  return session_.direct_auxiliary_was_typed(code_, all_characters_);
}

CommittedCandidate Composition::commit_candidate(Candidate c, bool automatic_adjustment, bool paged) {
  std::string lookup = candidate_lookup_code_with_exact_words(c, nullptr);
  return commit_candidate_under(std::move(c), std::move(lookup), automatic_adjustment, paged);
}

// Records the choice and what it teaches first, and only then changes the buffer. A partial commit
// keeps the unused keys and the locked segments; a full one clears the composition and returns its
// whole text.
CommittedCandidate Composition::commit_candidate_under(Candidate c, std::string lookup,
                                                       bool automatic_adjustment, bool paged) {
  // The segments and the waiting symbols are copied because the final text is put together after
  // clear_composition has emptied the members.
  const std::vector<LockedSegment> segments = locked_segments_;
  const std::string tail = symbol_tail_;
  // A candidate that uses 2 bytes of "nihao" is partial in pinyin mode and leaves "hao". Synthetic
  // candidates and shape codes always take the whole code.
  const std::size_t consumed = candidate_consumed_input_len(c, lookup.size());
  const bool partial =
      is_pinyin_ && consumed > 0 && c.source != CandidateSource::Synthetic && consumed < code_.size();

  if (automatic_adjustment && auto_adjust_) session_.auto_promote_phrase_candidate(lookup, c);
  bool provisional_found = false;
  std::uint32_t provisional_uses = 0;
  // A provisional phrase is not recorded as an ordinary candidate. Its uses are counted only in
  // the mode that saves by count, where a result of 0 means the phrase was not found.
  if (c.source == CandidateSource::ProvisionalPhrase) {
    if (auto_learn_ == kLearnSaveSelected) {
      provisional_uses = session_.record_temporary_candidate_use(lookup, c.text);
      provisional_found = provisional_uses > 0;
    }
  } else {
    session_.record_candidate_use(lookup, c);
  }
  // After a partial commit the locked segments are still waiting, so recording them now would
  // count them again at the full commit.
  if (!partial) record_locked_segment_uses(segments);
  if (c.source == CandidateSource::ProvisionalPhrase) {
    // Either the counted uses reach the limit, so with a limit of 3 the third use saves the
    // phrase, or in the paged mode one paged choice is enough.
    const bool save = (auto_learn_ == kLearnSaveSelected && provisional_found &&
                       provisional_uses >= auto_phrase_save_after_) ||
                      (auto_learn_ == kLearnPagedSelection && paged);
    if (save) session_.save_committed_temporary_candidate(lookup, c.text);
  }

  const std::size_t characters = vl_base::scalar_count(c.text);
  if (auto_learn_ == kLearnDisabled) {
    session_.break_run();
  } else if (!segments.empty()) {
    // With locked segments the whole sentence is observed in order, this candidate last.
    std::vector<SegmentObservation> observed;
    observed.reserve(segments.size() + 1);
    for (const LockedSegment& s : segments) observed.push_back({s.text, s.lookup_code, s.paged_selection});
    observed.push_back({c.text, lookup, paged});
    observe_continuous_pinyin_segment_slice(observed);
  } else if (characters == 1) {
    // The flag is combined with its old value, so an earlier paged choice still counts for the
    // later characters.
    session_.set_run_evidence(session_.run_evidence() || paged);
    const bool run_paged = session_.run_evidence();
    auto coined = session_.coiner().on_segment_commit_with_code_and_existing(
        session_.index(), c.text, lookup, run_paged && auto_learn_ == kLearnPagedSelection);
    // Saving by count passes the configured limit to the coined phrases; the paged mode passes 1,
    // but only once the run has held a paged choice.
    if (auto_learn_ == kLearnSaveSelected) {
      session_.record_observed_auto_phrases(coined, auto_phrase_save_after_);
    } else if (auto_learn_ == kLearnPagedSelection && run_paged) {
      session_.record_observed_auto_phrases(coined, 1);
    }
  } else {
    // A shape phrase may belong under a code of its own that differs from the one it was found by.
    // Both are checked below before an entry is added.
    std::string entry_code = lookup;
    if (!is_pinyin_) {
      if (auto code = session_.shape_sentence_phrase_code(lookup, c.text)) entry_code = std::move(*code);
    }
    const bool learns = auto_learn_ == kLearnSaveSelected || auto_learn_ == kLearnPagedSelection;
    if (paged && learns && characters >= kPagedPhraseMinCharacters && characters <= kPagedPhraseMaxCharacters) {
      const auto known = [&](std::string_view code) {
        return session_.user_data().has_user_entry(code, c.text) || session_.index().contains(code, c.text);
      };
      // A phrase already present under either code is not added a second time.
      if (!known(lookup) && !known(entry_code)) session_.add_user_entry(entry_code, c.text);
    }
    // A text longer than one character ends the run of single characters from which phrases are
    // coined.
    session_.break_run();
  }

  if (partial) {
    if (auxiliary_) {
      // The raw text is cut at the point that matches the consumed query, so the auxiliary letters
      // of the committed syllables go with them.
      replace_auxiliary_input(auxiliary_->raw.substr(raw_split_point(consumed)));
    } else {
      // The returned separators are dropped: committed text leaves no segment that could be
      // reopened.
      erase_code_front(consumed);
    }
    page_ = 0;
    // Only the candidate's own text is handed over, as the locked segments and the waiting symbols
    // stay in the composition.
    return CommittedCandidate{std::move(c.text), c.source};
  }
  clear_composition();
  return CommittedCandidate{segment_texts(segments) + c.text + tail, c.source};
}

// Builds the text for committing the keys as typed and changes nothing, so clearing is left to the
// caller. The "&" of the input becomes a space here, where the preedit shows it as "_".
std::string Composition::commit_code_text() const {
  std::string out = segment_texts(locked_segments_);
  std::string input = typed_input();
  if (session_.index().smzm_profile) std::replace(input.begin(), input.end(), '&', ' ');
  out += input;
  out += symbol_tail_;
  return out;
}

// Numbers count from 1 within the page being shown; 0 or a number past its end gives nothing.
std::optional<Candidate> Composition::page_candidate(std::size_t number) const {
  if (number == 0) return std::nullopt;
  CandidatePage current = candidate_page();
  if (number > current.candidates.size()) return std::nullopt;
  return std::move(current.candidates[number - 1]);
}

std::optional<CommittedCandidate> Composition::select_number(std::size_t number) {
  auto candidate = page_candidate(number);
  if (!candidate) return std::nullopt;
  // Must be read before the commit, which goes back to the first page.
  const bool paged = selection_is_paged();
  return commit_candidate(std::move(*candidate), true, paged);
}

// A pinyin candidate that covers only part of the code is locked and the composition goes on,
// whereas select_number commits such a text at once. Both tests use the same lookup code, which is
// worked out once and passed on.
SelectOrLockResult Composition::select_number_or_lock(std::size_t number) {
  auto candidate = page_candidate(number);
  if (!candidate) return {SelectOrLockStatus::Missing, std::nullopt};
  const bool paged = selection_is_paged();
  std::string lookup = candidate_lookup_code_with_exact_words(*candidate, nullptr);
  const std::size_t consumed = candidate_consumed_input_len(*candidate, lookup.size());
  if (is_pinyin_ && candidate->source != CandidateSource::Synthetic && consumed > 0 && consumed < code_.size()) {
    lock_candidate(*candidate, std::move(lookup), consumed, paged);
    return {SelectOrLockStatus::Locked, std::nullopt};
  }
  return {SelectOrLockStatus::Committed, commit_candidate_under(std::move(*candidate), std::move(lookup), true, paged)};
}

// ---- candidate edits -----------------------------------------------------------------------

std::optional<std::pair<std::string, bool>> Composition::promote_candidate(std::size_t number) {
  auto candidate = page_candidate(number);
  // These two sources are turned away before any lookup. In the result, true means that a
  // provisional phrase was saved and false that an order was changed.
  if (!candidate || candidate->source == CandidateSource::UserEntry ||
      candidate->source == CandidateSource::Synthetic) {
    return std::nullopt;
  }
  const std::string lookup = candidate_lookup_code_with_exact_words(*candidate, nullptr);
  if (candidate->source == CandidateSource::ProvisionalPhrase) {
    if (!session_.save_temporary_candidate(lookup, candidate->text)) return std::nullopt;
    page_ = 0;
    return std::pair{std::move(candidate->text), true};
  }
  bool stored = false;
  // Here the candidates shown may belong to codes other than the typed one, so the order of the
  // page is stored under the typed code instead of promoting the candidate under its own.
  if (session_.self_segmenting_lexicon() || (!is_pinyin_ && shape_completion_candidates_ && lookup != code_)) {
    std::vector<Candidate> reordered = candidate_page().candidates;
    // Moves the chosen one to the front and keeps the order of the rest: number 3 of a, b, c gives
    // c, a, b.
    std::rotate(reordered.begin(), reordered.begin() + static_cast<std::ptrdiff_t>(number - 1),
                reordered.begin() + static_cast<std::ptrdiff_t>(number));
    stored = session_.set_visible_candidate_order_sequence(code_, reordered);
  } else {
    stored = session_.promote_table_candidate(lookup, candidate->text);
  }
  if (!stored) return std::nullopt;
  page_ = 0;
  return std::pair{std::move(candidate->text), false};
}

std::optional<std::pair<std::string, std::size_t>> Composition::reorder_candidate(std::size_t from, std::size_t to) {
  if (from == 0 || to == 0 || from == to) return std::nullopt;
  CandidatePage current = candidate_page();
  if (from > current.candidates.size() || to > current.candidates.size()) return std::nullopt;
  // A copy is needed, because visible_order_route moves the page's list away and the text is still
  // returned at the end.
  const Candidate candidate = current.candidates[from - 1];
  const std::size_t base = page_start();
  // Positions count from 0 over the whole list: with a page start of 5, number 2 is position 6. If
  // the sum wraps around, the largest value is used, which the range check for a stored list
  // rejects.
  const std::size_t target = base + (to - 1) < base ? static_cast<std::size_t>(-1) : base + (to - 1);

  // Moves one element and shifts those between. In a, b, c, d, moving 0 to 2 gives b, c, a, d, and
  // moving 2 to 0 gives c, a, b, d. Both positions must lie inside the list.
  const auto move_within = [](std::vector<Candidate>& list, std::size_t a, std::size_t b) {
    if (a < b) {
      std::rotate(list.begin() + static_cast<std::ptrdiff_t>(a), list.begin() + static_cast<std::ptrdiff_t>(a + 1),
                  list.begin() + static_cast<std::ptrdiff_t>(b + 1));
    } else {
      std::rotate(list.begin() + static_cast<std::ptrdiff_t>(b), list.begin() + static_cast<std::ptrdiff_t>(a),
                  list.begin() + static_cast<std::ptrdiff_t>(a + 1));
    }
  };
  // Stores only the order of the page under the typed code. It empties `current`, so it may run
  // only once.
  const auto visible_order_route = [&] {
    std::vector<Candidate> page_list = std::move(current.candidates);
    move_within(page_list, from - 1, to - 1);
    return session_.set_visible_candidate_order_sequence(code_, page_list);
  };

  bool stored = false;
  if (session_.query_code_adapter() || session_.self_segmenting_lexicon()) {
    stored = visible_order_route();
  } else {
    std::optional<std::unordered_set<std::string>> exact_words;
    std::vector<Candidate> exact_pool;
    if (is_pinyin_ || shape_completion_candidates_) {
      exact_pool = exact_visible_candidates();
      exact_words.emplace();
      for (const Candidate& c : exact_pool) exact_words->insert(c.text);
    }
    const auto* words = exact_words ? &*exact_words : nullptr;
    const std::string lookup = candidate_lookup_code_with_exact_words(candidate, words);
    std::vector<Candidate> visible = visible_candidates();
    if (!session_.shape_sentence_index() || code_characters() < 2) {
      // One stored order covers a single lookup code. If the visible candidates come from several
      // codes, nothing is stored and the call returns nothing.
      const bool same_code = std::all_of(visible.begin(), visible.end(), [&](const Candidate& c) {
        return candidate_lookup_code_with_exact_words(c, words) == lookup;
      });
      const std::size_t source_position = base + (from - 1);
      if (same_code && source_position < visible.size() && target < visible.size()) {
        move_within(visible, source_position, target);
        stored = session_.set_candidate_order_sequence(lookup, visible);
      }
    } else if ((!is_pinyin_ && !shape_completion_candidates_) || (is_pinyin_ && !exact_pool.empty())) {
      stored = session_.set_candidate_order(lookup, candidate, target);
    } else {
      stored = visible_order_route();
    }
  }
  if (!stored) return std::nullopt;
  // The second value is the new position in the whole list counted from 0, not the number on the
  // page.
  return std::pair{candidate.text, target};
}

std::optional<std::string> Composition::delete_candidate(std::size_t number) {
  auto candidate = page_candidate(number);
  if (!candidate) return std::nullopt;
  const std::string lookup = candidate_lookup_code_with_exact_words(*candidate, nullptr);
  bool deleted = false;
  // A personal phrase may be stored under a code other than the lookup code, so it is suppressed
  // there first. The same text is then suppressed under the lookup code as a table entry; the
  // result of that second step does not affect the outcome.
  if (auto stored = session_.shape_sentence_personal_identity(lookup, candidate->text)) {
    deleted = session_.suppress_candidate_with_visible_evidence(*stored, *candidate, true);
    if (deleted) {
      session_.suppress_candidate_with_visible_evidence(lookup, Candidate{candidate->text, CandidateSource::MainIndex},
                                                        true);
    }
  } else {
    deleted = session_.suppress_candidate_with_visible_evidence(lookup, *candidate, true);
  }
  if (!deleted) return std::nullopt;
  page_ = 0;
  return std::move(candidate->text);
}

std::optional<std::pair<std::string, std::uint8_t>> Composition::toggle_candidate_common(std::size_t number) {
  auto candidate = page_candidate(number);
  if (!candidate) return std::nullopt;
  // Only candidates from these three sources carry the mark; the rest are refused before the
  // session is asked.
  if (candidate->source != CandidateSource::MainIndex && candidate->source != CandidateSource::Supplemental &&
      candidate->source != CandidateSource::StandardPinyinSupplemental) {
    return std::nullopt;
  }
  const std::string lookup = candidate_lookup_code_with_exact_words(*candidate, nullptr);
  // An empty state means that nothing was changed. Otherwise it is the new state, returned as 1 or
  // 0.
  const auto state = session_.toggle_table_candidate_common(lookup, candidate->text);
  if (!state) return std::nullopt;
  page_ = 0;
  return std::pair{std::move(candidate->text), static_cast<std::uint8_t>(*state ? 1 : 0)};
}

// ---- preedit ----------------------------------------------------------------------------

std::string Composition::preedit_text() const {
  std::string out = segment_texts(locked_segments_);
  const index::Index& index = session_.index();
  if (auxiliary_) {
    out += auxiliary_->raw;
  } else if (session_.self_segmenting_lexicon()) {
    std::optional<std::string> grouped;
    if (index.self_segmenting_profile) grouped = self_segmenting::grouped(*index.self_segmenting_profile, code_);
    out += grouped ? *grouped : code_;
  } else if (session_.has_direct_pinyin_auxiliary()) {
    // The grouping depends on which candidate leads the page, so turning pages can change the text
    // shown. With no candidate the plain code appears.
    const CandidatePage current = candidate_page();
    std::optional<std::pair<std::string, std::string>> identity;
    if (!current.candidates.empty()) {
      identity = session_.direct_auxiliary_identity(code_, current.candidates.front().text, all_characters_);
    }
    out += identity ? identity->second : code_;
  } else if (session_.shape_mixed_lexicon()) {
    const CandidatePage current = candidate_page();
    std::optional<std::string> grouped;
    if (!current.candidates.empty()) {
      grouped = session_.grouped_shape_sentence_input(code_, current.candidates.front().text);
    }
    out += grouped ? *grouped : code_;
  } else if (session_.shape_sentence_index() && code_.size() > 2 &&
             std::all_of(code_.begin(), code_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Splits the keys into pairs, so "abcde" reads "ab cd e". It goes by bytes, which is why the
    // branch demands plain ASCII; shorter codes are shown as typed.
    for (std::size_t i = 0; i < code_.size(); ++i) {
      if (i >= 2 && i % 2 == 0) out.push_back(' ');
      out.push_back(code_[i]);
    }
  } else {
    out += typed_input();
  }
  // Runs before the waiting symbols are added, so an "&" among them stays as it is.
  if (index.smzm_profile) std::replace(out.begin(), out.end(), '&', '_');
  // The waiting symbols must come last, because sentence_caret_utf16 finds the caret by
  // subtracting their length.
  out += symbol_tail_;
  return out;
}

}  // namespace vl_engine::composition

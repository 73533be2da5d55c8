// The candidate list of a composition: the retrieval path that serves its
// code, text dedup between the sources of a path, the shape policy, the
// character-scope filter, prefix hints, the lists kept between requests and
// paging.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/composition/composition.hpp"
#include "velto/engine/quick_datetime.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::composition {
namespace {

// Passed as `at` to merge_new_texts, this stands for the end of the target, whatever its size.
constexpr std::size_t kNpos = static_cast<std::size_t>(-1);

// Limits of the sources of one path.
constexpr std::size_t kSelfSegmentingLimit = 60;
constexpr std::size_t kPersonalAbbreviationLimit = 64;
constexpr std::size_t kWildcardLimit = 512;
constexpr std::size_t kShapeSentenceLimit = 60;
constexpr std::size_t kShapeSentenceLatticeLimit = 12;
// Given only on the refinement pass; the first pass hands over an empty optional, so it runs
// without this bound.
constexpr std::size_t kShapeSentenceArcBound = 4;
constexpr std::size_t kShapeCompletionLimit = 90;
// Codes at least this long get a second, arc-bounded shape sentence pass.
constexpr std::size_t kRefinementMinimumCodeBytes = 17;
// Shape sentence candidates are joined with the exact pool from this many
// characters on when there is no mixed lexicon.
constexpr std::size_t kShapeSentenceExactFrom = 4;

// Clamps instead of wrapping: 9 gives 72, while a value above kMax / 8 gives kMax. A wrapped
// product could come out tiny and cut the prefix scan short for a huge hint limit.
std::uint64_t saturating_times_eight(std::size_t value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax / 8 ? kMax : static_cast<std::uint64_t>(value) * 8;
}

}  // namespace

// Refinement is on unless the value is exactly "0": an unset variable, an empty one or "00" all
// leave it on.
bool shape_sentence_refinement_from(const char* value) noexcept {
  return value == nullptr || std::strcmp(value, "0") != 0;
}

bool shape_sentence_refinement_enabled() {
  // The environment is read on the first call and the answer kept for the life of the process, so
  // changing the variable later has no effect.
  static const bool enabled = shape_sentence_refinement_from(std::getenv("VELTO_SHAPE_REFINEMENT"));
  return enabled;
}

// ---- merging and filters ---------------------------------------------------------

void Composition::keep_new_texts(const std::vector<Candidate>& target, std::vector<Candidate>& list) const {
  if (list.empty()) return;
  // The seen set borrows texts of both lists; neither changes until the scan
  // has decided what to keep.
  seen_.clear();
  // The target goes in first, so its texts win over equal ones in the list. Within the list the
  // first of equal texts wins: target {A} with list {B, A, B} marks 1, 0, 0 and leaves {B}.
  for (const Candidate& c : target) seen_.insert(c.text);
  keep_.assign(list.size(), 0);
  for (std::size_t i = 0; i < list.size(); ++i) keep_[i] = seen_.insert(list[i].text) ? 1 : 0;
  // Emptied before the moves below, which would leave its borrowed views pointing at texts that
  // have moved.
  seen_.clear();
  std::size_t w = 0;
  // Compacts in place and keeps the order of the survivors; w never passes r, so no unread
  // candidate is overwritten. The test for w != r avoids moving a candidate onto itself.
  for (std::size_t r = 0; r < list.size(); ++r) {
    if (!keep_[r]) continue;
    if (w != r) list[w] = std::move(list[r]);
    ++w;
  }
  list.resize(w);
}

// Adds the list's new texts to the target as one block, in their own order. The target's
// candidates keep their order and win over duplicates, so the choice of which list is the target
// decides precedence. The list is consumed, and a position past the end is taken as the end.
void Composition::merge_new_texts(std::vector<Candidate>& target, std::vector<Candidate>&& list,
                                  std::size_t at) const {
  keep_new_texts(target, list);
  if (list.empty()) return;
  const std::size_t position = at == kNpos ? target.size() : std::min(at, target.size());
  target.insert(target.begin() + static_cast<std::ptrdiff_t>(position), std::make_move_iterator(list.begin()),
                std::make_move_iterator(list.end()));
}

// Decides by the candidate's length and the code's length. Empty and single-character texts pass.
// A longer text fails under single_word_only_; under phrase_on_full_code_ it needs a code of at
// least 4 characters, or 5 with the Ming profile, so a two-character word is held back at code
// length 3 and let through at 4.
bool Composition::candidate_passes_shape_policy(std::string_view text) const {
  if (text.empty()) return true;
  std::size_t pos = 0;
  (void)vl_base::next_scalar(text, pos);
  // One scalar was read; if that reached the end, the text is a single character.
  if (pos == text.size()) return true;
  if (single_word_only_) return false;
  if (!phrase_on_full_code_) return true;
  const std::size_t threshold =
      session_.index().self_segmenting_profile == self_segmenting::SelfSegmentingProfile::Ming ? 5 : 4;
  return code_characters() >= threshold;
}

void Composition::filter_by_shape_policy(std::vector<Candidate>& list) const {
  // With both switches off each text would pass, so the scan is skipped.
  if (!single_word_only_ && !phrase_on_full_code_) return;
  std::erase_if(list, [&](const Candidate& c) { return !candidate_passes_shape_policy(c.text); });
}

std::vector<Candidate> Composition::filter_by_character_scope(std::vector<Candidate> list) const {
  return character_scope::filter_candidates(std::move(list), character_scope_, search_non_general_on_empty_, code_);
}

// A stable partition: uncommon candidates from the main index move behind the others, and both
// groups keep their order. With X and Y uncommon, [a, X, b, Y, c] becomes [a, b, c, X, Y].
// Candidates from other sources count as common whatever characters they hold.
void Composition::demote_non_general_shape_candidates(std::vector<Candidate>& list) const {
  const auto uncommon = [](const Candidate& c) {
    return c.source == CandidateSource::MainIndex && character_scope::contains_uncommon_han(c.text);
  };
  // Each text is read once: long sentences make the reading the cost.
  const auto first = std::find_if(list.begin(), list.end(), uncommon);
  if (first == list.end()) return;
  // Covers the list from `first` on. Slot 0 stays false, since `first` is known to be uncommon.
  std::vector<bool> common(list.size() - static_cast<std::size_t>(first - list.begin()), false);
  bool any_other = first != list.begin();
  for (auto it = first + 1; it != list.end(); ++it) {
    common[static_cast<std::size_t>(it - first)] = !uncommon(*it);
    any_other = any_other || common[static_cast<std::size_t>(it - first)];
  }
  // When the whole list is uncommon there is nothing to put ahead, so the order stands.
  if (!any_other) return;
  std::vector<Candidate> rest;
  rest.reserve(common.size());
  auto out = first;
  // `out` trails the read position by at least one, because slot 0 goes to `rest`; a common
  // candidate therefore lands only on a place already moved from.
  for (std::size_t i = 0; i < common.size(); ++i) {
    Candidate& c = *(first + static_cast<std::ptrdiff_t>(i));
    if (common[i]) {
      *out++ = std::move(c);
    } else {
      rest.push_back(std::move(c));
    }
  }
  // The places left from `out` to the end are exactly as many as `rest` holds.
  std::move(rest.begin(), rest.end(), out);
}

// ---- the exact pool --------------------------------------------------------------

std::vector<Candidate> Composition::exact_candidate_pool() const {
  const query::PinyinQueryPlan plan = query_plan();
  std::vector<Candidate> exact = session_.candidates_for_query_with_order_and_plan(
      plan.input, code_, all_characters_, shape_candidate_order_, &plan);
  filter_by_shape_policy(exact);
  // Exact personal words go in front only for pinyin without an auxiliary part in the plan, and
  // only when the session has a query code adapter.
  if (is_pinyin_ && user_abbreviations_ && !plan.auxiliary && session_.query_code_adapter()) {
    std::vector<Candidate> personal = session_.exact_personal_candidates(code_);
    filter_by_shape_policy(personal);
    if (!personal.empty()) {
      // Personal words are the target here, so an index candidate with the same text is the one
      // dropped.
      merge_new_texts(personal, std::move(exact));
      return personal;
    }
  }
  return exact;
}

std::vector<Candidate> Composition::exact_visible_candidates() const { return cached_exact_visible(); }

// ---- the visible list --------------------------------------------------------------

std::vector<Candidate> Composition::datetime_candidates() const {
  if (quick_datetime_.date.empty() && quick_datetime_.time.empty()) return {};
  return quick_datetime::candidates<Candidate>(quick_datetime_, code_);
}

std::vector<Candidate> Composition::visible_candidates() const {
  const std::vector<Candidate>& list = cached_list();
  // Built on each call and not kept with the list, because the kept entry's key does not include
  // quick_datetime_.
  std::vector<Candidate> dated = datetime_candidates();
  dated.insert(dated.end(), list.begin(), list.end());
  return dated;
}

std::vector<Candidate> Composition::visible_candidates_without_datetime() const { return cached_list(); }

// ---- the kept lists --------------------------------------------------------------------

bool Composition::describes_current_state(const ListCache& entry) const noexcept {
  // The key of a kept entry. page_ is not part of it: turning pages only takes another slice of
  // the same list.
  return entry.state_version == session_.state_version() && entry.all_characters == all_characters_ &&
         entry.first_page_only == first_page_only_ && entry.code == code_ && entry.separators == separators_ &&
         entry.auxiliary == auxiliary_;
}

// Two entries, the latest used in slot 0. A hit in slot 1 swaps the two; a miss pushes slot 0 into
// slot 1 and drops what was there. Typing "ab", then "abc", then deleting the last key finds "ab"
// again in slot 1. A returned reference describes the current state only until a call made under a
// different one.
Composition::ListCache& Composition::current_entry() const {
  if (list_cache_[0] && describes_current_state(*list_cache_[0])) return *list_cache_[0];
  if (list_cache_[1] && describes_current_state(*list_cache_[1])) {
    std::swap(list_cache_[0], list_cache_[1]);
    return *list_cache_[0];
  }
  // A moved-from optional still counts as filled, so slot 0 must be overwritten right after this.
  list_cache_[1] = std::move(list_cache_[0]);
  list_cache_[0] = ListCache{session_.state_version(), code_, separators_, auxiliary_, all_characters_,
                             first_page_only_, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  return *list_cache_[0];
}

// Each part is stored only once computed: a computation that throws leaves
// the entry without it.
const std::vector<Candidate>& Composition::cached_list() const {
  ListCache& entry = current_entry();
  if (!entry.list) {
    if (probe::ENABLED) probe::add(probe::label::candidate_list_computed, 1);
    // The shape sentence path also fills this entry's pool through cached_exact_pool while the
    // list is computed. The state is the same, so that call returns slot 0 again and `entry` stays
    // valid.
    entry.list = compute_visible_list();
  }
  return *entry.list;
}

const std::vector<Candidate>& Composition::cached_exact_visible() const {
  ListCache& entry = current_entry();
  // The pool is passed by value, so the filter works on a copy and the kept pool stays unfiltered
  // for the shape sentence path.
  if (!entry.exact) entry.exact = filter_by_character_scope(cached_exact_pool());
  return *entry.exact;
}

const std::vector<Candidate>& Composition::cached_exact_pool() const {
  ListCache& entry = current_entry();
  if (!entry.pool) entry.pool = exact_candidate_pool();
  return *entry.pool;
}

std::vector<Candidate> Composition::compute_visible_list() const {
  std::vector<Candidate> list;
  // The first matching branch wins, so a code with a wildcard still takes the direct auxiliary
  // path when the session has one. A one-character code skips the shape sentence path and is
  // served from the exact pool.
  if (session_.self_segmenting_lexicon()) {
    list = self_segmenting_path();
  } else if (session_.has_direct_pinyin_auxiliary() && !code_.empty()) {
    list = direct_auxiliary_path();
  } else if (code_has_free_wildcard()) {
    list = wildcard_path();
  } else if (session_.shape_sentence_index() && code_characters() > 1) {
    list = shape_sentence_path();
  } else {
    std::vector<Candidate> pool = exact_candidate_pool();
    if (shape_completion_candidates_ && !is_pinyin_ && !code_.empty()) {
      list = shape_completion_path(std::move(pool));
    } else if (is_pinyin_ && !code_.empty()) {
      list = pinyin_path(std::move(pool));
    } else {
      list = std::move(pool);
    }
  }
  // The one place where the chosen path's list is filtered by scope; the paths themselves may
  // return candidates outside it.
  return filter_by_character_scope(std::move(list));
}

std::vector<Candidate> Composition::self_segmenting_path() const {
  std::vector<Candidate> strict =
      session_.self_segmenting_sentence_candidates(code_, all_characters_, kSelfSegmentingLimit, false);
  std::vector<Candidate> loose =
      session_.self_segmenting_sentence_candidates(code_, all_characters_, kSelfSegmentingLimit, true);
  // Each list is reranked on its own before merging, so the order between the sources stays pool,
  // strict, loose, and a text found in several keeps its earliest place.
  session_.apply_neural_rerank(code_, strict);
  session_.apply_neural_rerank(code_, loose);
  std::vector<Candidate> list = exact_candidate_pool();
  merge_new_texts(list, std::move(strict));
  merge_new_texts(list, std::move(loose));
  session_.apply_visible_candidate_order(code_, list);
  filter_by_shape_policy(list);
  return list;
}

std::vector<Candidate> Composition::direct_auxiliary_path() const {
  std::vector<Candidate> list = probe::measure(probe::label::direct_aux_candidates, [&] {
    return session_.direct_auxiliary_candidates(code_, all_characters_);
  });
  if (is_pinyin_ && user_abbreviations_) {
    // Abbreviation matches go in behind the leading candidate: [A, B] with [P, Q] gives [A, P, Q,
    // B]. Exact personal words then go ahead of all of these.
    const std::size_t at = list.empty() ? 0 : 1;
    merge_new_texts(list, session_.personal_abbreviation_candidates(code_, kPersonalAbbreviationLimit), at);
    std::vector<Candidate> personal = session_.exact_personal_candidates(code_);
    if (!personal.empty()) {
      merge_new_texts(personal, std::move(list));
      list = std::move(personal);
    }
  }
  probe::measure(probe::label::direct_aux_reorder, [&] { session_.apply_neural_rerank(code_, list); });
  session_.apply_visible_candidate_order(code_, list);
  return list;
}

std::vector<Candidate> Composition::wildcard_path() const {
  // Dereferencing free_wildcard_ relies on the caller having checked code_has_free_wildcard(), as
  // compute_visible_list does.
  std::vector<Candidate> list =
      session_.wildcard_candidates(code_, *free_wildcard_, all_characters_, kWildcardLimit);
  filter_by_shape_policy(list);
  return list;
}

std::vector<Candidate> Composition::shape_sentence_visible_candidates_with_arcs(bool refinement) const {
  std::optional<std::size_t> arc_bound;
  if (refinement) arc_bound = kShapeSentenceArcBound;
  std::vector<Candidate> list = session_.shape_sentence_candidates_with_arcs(
      code_, all_characters_, kShapeSentenceLimit, kShapeSentenceLatticeLimit, arc_bound);
  filter_by_shape_policy(list);
  // Without a mixed lexicon, codes of two or three characters return sentence candidates alone.
  if (!session_.shape_mixed_lexicon() && code_characters() < kShapeSentenceExactFrom) return list;
  // Merging moves candidates out of its list, so the kept pool is copied first; the refinement
  // pass may need it again.
  merge_new_texts(list, std::vector<Candidate>(cached_exact_pool()));
  return list;
}

std::vector<Candidate> Composition::shape_sentence_path() const {
  std::vector<Candidate> list = probe::measure(probe::label::shape_sentence_gather,
                                               [&] { return shape_sentence_visible_candidates_with_arcs(false); });
  const bool mixed = static_cast<bool>(session_.shape_mixed_lexicon());
  const std::size_t characters = code_characters();
  // With a mixed lexicon, a code no longer than its longest code skips the neural rerank; longer
  // codes, and sessions without that lexicon, get it.
  if (!(mixed && characters >= 2 && characters <= session_.shape_mixed_longest_code())) {
    session_.apply_neural_rerank(code_, list);
  }
  if (mixed && shape_sentence_refinement_enabled()) {
    const bool promoted = probe::measure(probe::label::shape_sentence_full_code_promotion,
                                         [&] { return session_.promote_complete_shape_candidates(code_, list); });
    // Measured in bytes, unlike the character count above. The second pass runs only when no
    // complete candidate was promoted.
    if (!promoted && code_.size() >= kRefinementMinimumCodeBytes) {
      std::vector<Candidate> refined = shape_sentence_visible_candidates_with_arcs(true);
      session_.apply_neural_rerank(code_, refined);
      session_.promote_complete_shape_candidates(code_, refined);
      // Refined candidates lead, and the first pass only adds texts they lack.
      merge_new_texts(refined, std::move(list));
      list = std::move(refined);
    }
  }
  probe::measure(probe::label::shape_sentence_word_order,
                 [&] { session_.apply_shape_sentence_word_order(code_, list, character_scope_); });
  // Runs before apply_visible_candidate_order, so that step works on the demoted list and can
  // still move an uncommon candidate.
  demote_non_general_shape_candidates(list);
  session_.apply_visible_candidate_order(code_, list);
  probe::measure(probe::label::shape_sentence_drop_guesses,
                 [&] { session_.drop_guessed_shape_readings(code_, list); });
  return list;
}

std::vector<Candidate> Composition::shape_completion_path(std::vector<Candidate> pool) const {
  std::vector<Candidate> completions = session_.shape_completion_candidates(code_, all_characters_,
                                                                            kShapeCompletionLimit,
                                                                            shape_candidate_order_);
  filter_by_shape_policy(completions);
  // Duplicates go before sorting, so the static order applies only to completions that will be
  // added. They follow the pool as a block, and the visible order is then applied to the whole.
  keep_new_texts(pool, completions);
  session::Session::apply_shape_static_order(shape_candidate_order_, completions);
  pool.insert(pool.end(), std::make_move_iterator(completions.begin()), std::make_move_iterator(completions.end()));
  session_.apply_visible_candidate_order(code_, pool);
  return pool;
}

// ---- hints and paging ----------------------------------------------------------------

std::vector<PrefixHint> Composition::visible_prefix_hints() const {
  ListCache& entry = current_entry();
  if (!entry.hints) entry.hints = compute_prefix_hints();
  return *entry.hints;
}

std::vector<PrefixHint> Composition::compute_prefix_hints() const {
  std::vector<PrefixHint> hints;
  if (!show_prefix_hints_ || code_.empty() || code_has_free_wildcard()) return hints;
  std::unordered_set<std::string> exact;
  // Words already offered as exact candidates get no hint. The set also collects each hinted word
  // below.
  for (const Candidate& c : cached_exact_visible()) exact.insert(c.text);
  // Asks for eight times the limit because the checks below discard entries: a limit of 5 requests
  // 40. Fewer hints than the limit may still result.
  const auto entries = session_.index().prefix_entries_with_order(code_, all_characters_,
                                                                  saturating_times_eight(prefix_hint_limit_),
                                                                  shape_prefix_hint_order_);
  for (const index::IndexEntry& e : entries) {
    if (hints.size() >= prefix_hint_limit_) break;
    if (e.class_byte == index::kClassHidden && !session_.settings().tolerant_codes) continue;
    if (!candidate_passes_shape_policy(e.word)) continue;
    if (!character_scope::shape_candidate_matches_scope(e.word, character_scope_)) continue;
    // Must stay the last filter, since it also records the word. Placed earlier, a hidden entry
    // would claim its word and suppress a later visible entry for it under another code.
    if (!exact.emplace(e.word).second) continue;
    // The hint is the part of the code still to be typed: "abcd" under "ab" gives "cd". An equal
    // or unrelated code would have no such remainder, so it counts as a broken index.
    if (e.code.size() <= code_.size() || !e.code.starts_with(code_)) {
      throw index::InvariantFailure("prefix index only returns longer prefixed codes");
    }
    hints.push_back(PrefixHint{std::string(e.word), std::string(e.code.substr(code_.size()))});
  }
  return hints;
}

std::size_t Composition::page_start() const noexcept { return page_ * page_size_; }

CandidatePage Composition::candidate_page() const {
  CandidatePage out;
  // The visible list is the date and time candidates, then the kept list;
  // only the page is copied out of it.
  const std::vector<Candidate>& list = cached_list();
  std::vector<Candidate> dated = datetime_candidates();
  // Looks up the same state, so `list` stays valid across this call. Hints are filled in even when
  // there are no candidates.
  out.hints = visible_prefix_hints();
  const std::size_t total = dated.size() + list.size();
  if (total == 0) return out;
  // Rounds up: 11 candidates at 5 a page make 3 pages, and page_ 7 is then shown as index 2,
  // holding only candidate 10. page_size_ must not be zero.
  const std::size_t count = (total + page_size_ - 1) / page_size_;
  // A page moved past the end shows the last page.
  const std::size_t shown = std::min(page_, count - 1);
  const std::size_t start = shown * page_size_;
  const std::size_t end = std::min(start + page_size_, total);
  out.candidates.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    if (i < dated.size()) {
      // The dated candidates are local and can be moved out; those of the kept list must be
      // copied, as later pages read them again.
      out.candidates.push_back(std::move(dated[i]));
    } else {
      out.candidates.push_back(list[i - dated.size()]);
    }
  }
  out.page_number = shown + 1;
  out.page_count = count;
  out.total = total;
  return out;
}

bool Composition::table_uses_exact_code(std::string_view code) const {
  return !session_.index().exact_indexes_with_prefix(code).rows.empty();
}

bool Composition::table_uses_code_prefix(std::string_view code) const {
  // True also for a code that only begins longer ones. The search covers all characters, whatever
  // this composition's own all_characters_ says.
  return table_uses_exact_code(code) || session_.index().has_longer_code(code, /*all_characters=*/true);
}

}  // namespace vl_engine::composition

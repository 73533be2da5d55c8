// Pinyin candidates: the pinyin retrieval path with its page-by-page mix of
// words and single characters, the code a chosen candidate is learned under,
// how much of the code it consumes, and the observation of a continuous
// pinyin input by the phrase maker.
#include <algorithm>

#include "velto/base/utf8.hpp"
#include "velto/engine/composition/composition.hpp"

namespace vl_engine::composition {
namespace {

constexpr std::size_t kPrefixSingleLimit = 60;
constexpr std::size_t kPrefixLimit = 9;
constexpr std::size_t kSupplementalLimit = 9;
constexpr std::size_t kAbbreviationLimit = 64;
constexpr std::size_t kSentenceLimit = 64;
constexpr std::size_t kConsumableLimit = 60;
// Single characters at the head of each page after the first.
constexpr std::size_t kSinglesPerPage = 2;
// A continuous pinyin input forms an automatic phrase of this many characters.
constexpr std::size_t kObservedMinCharacters = 2;
constexpr std::size_t kObservedMaxCharacters = 4;

bool contains_text(const std::vector<Candidate>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const Candidate& c) { return c.text == text; });
}

}  // namespace

// The caller leaves the first page in words; this function lays out the pages after it. Each opens
// with up to two single characters and fills up with entries from rest, keeping the order inside
// both lists. With a page size of 5 that is 2 singles and then 3 words.
void append_pinyin_words_and_singles_by_page(std::vector<Candidate>& words, std::vector<Candidate>&& rest,
                                             std::vector<Candidate>&& singles, std::size_t page_size) {
  if (rest.empty() || singles.empty()) {
    auto& tail = rest.empty() ? singles : rest;
    words.insert(words.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return;
  }
  words.reserve(words.size() + rest.size() + singles.size());
  std::size_t r = 0;
  std::size_t g = 0;
  const auto take = [&](std::vector<Candidate>& from, std::size_t& at) { words.push_back(std::move(from[at++])); };
  // Pages of one cannot hold a mix, so singles and words alternate instead. This branch also keeps
  // a page size of 0 away from the subtraction below, which would wrap.
  if (page_size <= 1) {
    while (g < singles.size() && r < rest.size()) {
      take(singles, g);
      take(rest, r);
    }
  } else {
    // A page always keeps room for at least one word: with a page size of 2 only one single leads.
    const std::size_t k = std::min(page_size - 1, kSinglesPerPage);
    const std::size_t e = page_size - k;
    while (r < rest.size() || g < singles.size()) {
      const std::size_t start = words.size();
      for (std::size_t i = 0; i < k && g < singles.size(); ++i) take(singles, g);
      for (std::size_t i = 0; i < e && r < rest.size(); ++i) take(rest, r);
      // When one list runs short the other fills its places, so that later pages keep their
      // layout. With a page size of 5 and one single left, the page takes that single, 3 words,
      // and then a fourth word.
      while (words.size() - start < page_size && (r < rest.size() || g < singles.size())) {
        if (r < rest.size()) {
          take(rest, r);
        } else {
          take(singles, g);
        }
      }
    }
  }
  while (g < singles.size()) take(singles, g);
  while (r < rest.size()) take(rest, r);
}

// Gathers candidates source by source, dropping texts already listed, then mixes single characters
// into the later pages and hands the list to reranking and ordering. A non-empty pool replaces the
// first lookup. The method is const but rewrites listed_, so calls on the same object must not
// overlap.
std::vector<Candidate> Composition::pinyin_path(std::vector<Candidate> pool) const {
  const query::PinyinQueryPlan plan = query_plan();
  const std::string_view q = plan.input;
  const query::PinyinQueryPlan* segmented = plan.syllable_ends ? &plan : nullptr;
  const auto& adapter = session_.query_code_adapter();
  const bool with_auxiliary = plan.auxiliary.has_value();

  // These three inputs bring in short abbreviations and skip both sentences and the final prefix
  // merge. With an adapter in place the test does not apply.
  const bool zh = !adapter && (q == "zh" || q == "ch" || q == "sh");
  // For an input that is one complete syllable, the sentence and consumable-prefix sources below
  // are skipped.
  const bool full = (!plan.syllable_ends || plan.syllable_ends->size() == 1) &&
                    session_.index().is_complete_full_pinyin_syllable(q);
  const bool abbr = lexicon_abbreviations_ && !adapter;
  // Measuring the first page alone: sources cut to a page, and what only
  // reaches later pages left out once the first one is full.
  const auto limit = [&](std::size_t normal) { return first_page_only_ ? std::min(normal, page_size_) : normal; };
  const auto first_page_full = [&](const std::vector<Candidate>& list) {
    return first_page_only_ && list.size() >= page_size_;
  };

  std::vector<Candidate> words = std::move(pool);
  // Taken before words is filled, because later steps ask whether the caller brought candidates,
  // not whether the list is empty by then.
  const bool pool_empty = words.empty();
  if (pool_empty) {
    words = session_.prefix_single_character_candidates_for_query(q, all_characters_, limit(kPrefixSingleLimit),
                                                                  segmented);
    if (words.empty() && (adapter || !lexicon_abbreviations_)) {
      std::optional<std::size_t> syllables;
      // The syllables are counted on code_ as typed, while the lookup itself uses the plan's
      // input.
      if (adapter) syllables = adapter->query_syllable_count(code_);
      words = session_.prefix_candidates_for_query(q, all_characters_, limit(kPrefixLimit), segmented, syllables);
      filter_by_shape_policy(words);
    }
  }

  // The texts of `words`, kept beside it so that each merge hashes only the
  // candidates it brings (a merge would otherwise hash the whole list again).
  listed_.clear();
  for (const Candidate& c : words) listed_.insert(c.text);
  // As merge_new_texts: the list's candidates whose texts are new, in order,
  // at `at` (npos: at the end).
  const auto merge_words = [&](std::vector<Candidate>&& list, std::size_t at = std::string::npos) {
    std::size_t kept = 0;
    for (std::size_t r = 0; r < list.size(); ++r) {
      if (!listed_.insert(list[r].text)) continue;
      // The kept candidates are packed towards the front in place; the test avoids moving an
      // element onto itself.
      if (kept != r) list[kept] = std::move(list[r]);
      ++kept;
    }
    list.resize(kept);
    if (list.empty()) return;
    const std::size_t position = at == std::string::npos ? words.size() : std::min(at, words.size());
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), std::make_move_iterator(list.begin()),
                 std::make_move_iterator(list.end()));
  };

  if (!with_auxiliary) {
    std::vector<Candidate> supplemental =
        session_.supplemental_prefix_candidates(code_, all_characters_, limit(kSupplementalLimit));
    filter_by_shape_policy(supplemental);
    merge_words(std::move(supplemental));
    if (abbr && zh) {
      merge_words(session_.short_abbreviation_candidates(q, all_characters_, limit(kAbbreviationLimit)));
    }
  }

  std::vector<Candidate> sentences;
  if (!full && !zh) {
    sentences =
        session_.sentence_candidates_for_plan_with_arcs(plan.input, all_characters_, limit(kSentenceLimit), abbr,
                                                        &plan, std::nullopt);
  }

  std::vector<Candidate> personal;
  std::vector<Candidate> statics;
  // These lookups use code_ as typed, not the plan's input, and need at least two code units.
  if (adapter && !with_auxiliary && code_.size() >= 2) {
    if (user_abbreviations_) personal = session_.personal_abbreviation_candidates(code_, limit(kAbbreviationLimit));
    if (lexicon_abbreviations_) {
      statics = session_.static_abbreviation_candidates(code_, all_characters_, limit(kAbbreviationLimit));
      std::erase_if(statics, [&](const Candidate& c) { return contains_text(personal, c.text); });
    }
  }

  if (pool_empty && (lexicon_abbreviations_ || user_abbreviations_) && !sentences.empty() && !adapter) {
    // The sentences lead: the words follow them as a merge into them would.
    std::swap(words, sentences);
    // After the swap listed_ still holds the texts of the old words. Without a rebuild, the merge
    // below would take them for repeats and drop them.
    listed_.clear();
    for (const Candidate& c : words) listed_.insert(c.text);
    merge_words(std::move(sentences));
  } else {
    merge_words(std::move(sentences));
  }

  if (abbr && pool_empty && !with_auxiliary) {
    // Position 1 keeps the leading candidate in place and puts these right behind it; an empty
    // list takes them at the front.
    merge_words(session_.shortened_abbreviation_candidates(q, all_characters_), words.empty() ? 0 : 1);
  }
  // This does not compete with the merge above for position 1: that one needs the adapter to be
  // absent, while personal is filled only when there is one.
  merge_words(std::move(personal), words.empty() ? 0 : 1);
  merge_words(std::move(statics));

  if (!words.empty() && !full && !first_page_full(words)) {
    std::vector<Candidate> singles = session_.consumable_prefix_single_character_candidates_for_query(
        q, all_characters_, limit(kConsumableLimit), segmented);
    // Against the words only: repeats among the singles stay.
    std::erase_if(singles, [&](const Candidate& c) { return listed_.contains(c.text); });
    // Recording the singles keeps the last merge below from adding the same texts again.
    for (const Candidate& c : singles) listed_.insert(c.text);
    if (!singles.empty()) {
      // The first page stays as it is and mixing starts with the second. With a page size of 5, 12
      // words and 4 singles, 5 words stay, then come two pages of 2 singles and 3 words, and 1
      // word is left for the end.
      const std::size_t first_page = std::min(page_size_, words.size());
      std::vector<Candidate> rest(std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(first_page)),
                                  std::make_move_iterator(words.end()));
      // The elements past the first page have been moved from, so they must be cut off before the
      // mixed pages are appended.
      words.resize(first_page);
      append_pinyin_words_and_singles_by_page(words, std::move(rest), std::move(singles), page_size_);
    }
  }

  if (!full && !zh && !first_page_full(words)) {
    merge_words(session_.consumable_prefix_candidates_for_query(q, all_characters_, limit(kConsumableLimit), abbr,
                                                                segmented));
  }
  // Reranking comes first, so the visible order is applied to the reranked list and has the last
  // say. Both are keyed by code_ as typed.
  session_.apply_neural_rerank(code_, words);
  session_.apply_visible_candidate_order(code_, words);
  return words;
}

// ---- candidate evidence ------------------------------------------------------------

std::string Composition::candidate_lookup_code_with_exact_words(
    const Candidate& c, const std::unordered_set<std::string>* exact_words) const {
  // The order of the lookups is the rule here: when a text is known under several codes, the first
  // lookup that finds it decides. Moving a step can change the code a candidate is learned under.
  const std::string_view t = c.text;
  const CandidateSource k = c.source;
  const auto& adapter = session_.query_code_adapter();
  const bool direct = session_.has_direct_pinyin_auxiliary();

  if (adapter && direct && k == CandidateSource::UserEntry && is_pinyin_ && user_abbreviations_) {
    if (session_.user_data().has_user_entry(code_, t)) return code_;
    if (auto code = session_.personal_abbreviation_code(code_, t)) return std::string(*code);
  }
  if (auto identity = session_.direct_auxiliary_identity(code_, t, all_characters_)) return identity->first;
  if (auto toned = session_.toned_prefix_identity(code_, t, all_characters_)) return toned->first;
  if (code_has_free_wildcard()) {
    if (auto code = session_.wildcard_candidate_code(code_, *free_wildcard_, t, all_characters_, 512)) {
      return std::string(*code);
    }
  }

  const query::PinyinQueryPlan plan = query_plan();
  const std::string& q = plan.input;
  const query::PinyinQueryPlan* segmented = plan.syllable_ends ? &plan : nullptr;
  // A caller that already holds the exact words passes them in; otherwise the cached exact list is
  // searched.
  const auto exact_test = [&] {
    if (exact_words) return exact_words->contains(std::string(t));
    return contains_text(cached_exact_visible(), t);
  };

  // With an adapter, abbreviations are looked up under code_ as typed, matching how pinyin_path
  // fetched them; q is the converted input.
  if (is_pinyin_ && adapter && !plan.auxiliary) {
    if (user_abbreviations_) {
      if (session_.has_exact_personal_candidate(code_, t)) return code_;
      if (auto code = session_.personal_abbreviation_code(code_, t)) return std::string(*code);
    }
    if (lexicon_abbreviations_) {
      if (auto code = session_.static_abbreviation_code(code_, t, all_characters_)) return *code;
    }
  }
  const bool abbr = lexicon_abbreviations_ && !adapter;
  if (abbr && is_pinyin_) {
    if (auto code = session_.sentence_candidate_code_for_plan(q, t, all_characters_, true, nullptr)) return *code;
  }
  if (is_pinyin_) {
    // The match holds a length and a code. The code is used here, the length in
    // candidate_consumed_input_len.
    if (auto match = session_.personal_consumable_prefix_match_for_query(q, t, abbr, segmented)) {
      return match->second;
    }
  }
  // These sources end here, mostly with q. Only a user entry in pinyin is looked into further: one
  // stored under q keeps q, while one found as a completion gets the code of that completion.
  if (k == CandidateSource::UserEntry || k == CandidateSource::ProvisionalPhrase || k == CandidateSource::Synthetic) {
    if (!(k == CandidateSource::UserEntry && is_pinyin_)) return q;
    if (session_.user_data().has_user_entry(q, t)) return q;
    if (auto code = session_.personal_completion_candidate_code(q, t, segmented)) return std::string(*code);
    return q;
  }
  // An exact match keeps the typed code, while a completion is given the code found for it by
  // prefix, which may be longer than what was typed.
  if (shape_completion_candidates_ && !is_pinyin_) {
    if (exact_test()) return code_;
    if (auto code = session_.prefix_candidate_code(code_, t, all_characters_)) return std::string(*code);
    return code_;
  }
  // From the closest match to the loosest: exact, leading part of the input, sentence, then
  // completion. If none knows the text, q is returned, so the caller still gets a code.
  if (is_pinyin_) {
    if (exact_test()) return q;
    if (auto code = session_.consumable_prefix_candidate_code_for_query(q, t, all_characters_, abbr, segmented)) {
      return *code;
    }
    if (auto code = session_.sentence_candidate_code_for_plan(q, t, all_characters_, abbr, &plan)) return *code;
    // Supplemental candidates were fetched by code_ in pinyin_path, so they have to be looked up
    // by it again here.
    const std::string_view prefix = k == CandidateSource::Supplemental ? std::string_view(code_) : std::string_view(q);
    if (auto code = session_.prefix_candidate_code(prefix, t, all_characters_)) return std::string(*code);
    return q;
  }
  return code_;
}

// Tells how much of code_ a chosen candidate uses up. Matches on the whole input return n; matches
// on a leading part return its length, and fallback serves when nothing recognises the text.
std::size_t Composition::candidate_consumed_input_len(const Candidate& c, std::size_t fallback) const {
  const std::string_view t = c.text;
  const std::size_t n = code_.size();
  const auto& adapter = session_.query_code_adapter();
  // Lengths found below count units of the plan's input, not of code_. The adapter translates them
  // to typed length; without one they are only capped at n.
  const auto convert = [&](std::size_t m) { return adapter ? adapter->raw_consumed_len(code_, m) : std::min(m, n); };

  if (c.source == CandidateSource::Synthetic) return n;
  if (session_.has_direct_pinyin_auxiliary()) {
    if (auto toned = session_.toned_prefix_identity(code_, t, all_characters_)) return toned->second;
    return n;
  }
  if (!is_pinyin_) return n;
  // Exact matches are settled before any prefix lookup, so a word that fits the whole input is not
  // cut down to a shorter match.
  if (contains_text(cached_exact_visible(), t)) return n;

  const query::PinyinQueryPlan plan = query_plan();
  const std::string& q = plan.input;
  const query::PinyinQueryPlan* segmented = plan.syllable_ends ? &plan : nullptr;
  if (adapter && !plan.auxiliary) {
    // Abbreviations were matched against all of code_, so they consume all of it, whether personal
    // or static.
    const bool personal = user_abbreviations_ && (session_.user_data().has_user_entry(code_, t) ||
                                                  session_.personal_abbreviation_code(code_, t).has_value());
    if (lexicon_abbreviations_ && session_.static_abbreviation_code(code_, t, all_characters_)) return n;
    if (personal) return n;
  }
  const bool abbr = lexicon_abbreviations_ && !adapter;
  if (auto match = session_.personal_consumable_prefix_match_for_query(q, t, abbr, segmented)) {
    return convert(match->first);
  }
  // The length of the matched code is what is consumed: without an adapter, a match on "ni" in
  // "nihao" uses 2 and leaves "hao".
  if (auto code = session_.index().consumable_prefix_code_for_query(q, t, all_characters_, segmented)) {
    return convert(code->size());
  }
  // Sentences cover the whole input, but are asked only after the prefix lookups, so a text known
  // to both consumes just the prefix.
  if (session_.sentence_candidate_code_for_plan(q, t, all_characters_, abbr, &plan)) return n;
  return convert(fallback);
}

// Feeds one stretch of committed segments to the coiner and records the phrases it makes. Segments
// without a lookup code split the stretch, and each piece is observed on its own, so that no
// phrase spans the gap.
void Composition::observe_continuous_pinyin_segment_slice(std::span<const SegmentObservation> segments) {
  const bool cut = std::any_of(segments.begin(), segments.end(),
                               [](const SegmentObservation& s) { return s.lookup_code.empty(); });
  if (cut) {
    std::size_t start = 0;
    // The index runs one past the end so that the last piece is closed like the others. For A, B,
    // an empty one and C, the pieces are A B and C. No piece holds an empty code, so the recursion
    // goes one level deep.
    for (std::size_t i = 0; i <= segments.size(); ++i) {
      if (i < segments.size() && !segments[i].lookup_code.empty()) continue;
      if (i > start) observe_continuous_pinyin_segment_slice(segments.subspan(start, i - start));
      start = i + 1;
    }
    session_.break_run();
    return;
  }
  std::size_t characters = 0;
  for (const SegmentObservation& s : segments) characters += vl_base::scalar_count(s.text);
  // At least two segments are needed, with 2 to 4 characters between them. Two segments of 2
  // characters pass, 2 and 3 make 5 and do not, and a single segment is not observed whatever its
  // length.
  if (segments.size() >= 2 && characters >= kObservedMinCharacters && characters <= kObservedMaxCharacters) {
    // Ends the earlier run, so that text committed before this stretch does not join its phrases;
    // the call at the end does the same for what follows.
    session_.break_run();
    std::vector<phrase::Coined> made;
    for (const SegmentObservation& s : segments) {
      // Within the loop the evidence is only ever added to: once a paged segment is met, it and
      // the segments after it are coined with evidence, while those before it were not.
      session_.set_run_evidence(session_.run_evidence() || s.paged);
      auto coined = session_.coiner().on_segment_commit_with_code_and_existing(
          session_.index(), s.text, s.lookup_code, session_.run_evidence() && auto_learn_ == 3);
      made.insert(made.end(), std::make_move_iterator(coined.begin()), std::make_move_iterator(coined.end()));
    }
    // Mode 2 records with the configured threshold. Mode 3 records with a threshold of 1, but only
    // when the run has evidence. In other modes the coined phrases are dropped here.
    if (auto_learn_ == 2) {
      session_.record_observed_auto_phrases(made, auto_phrase_save_after_);
    } else if (auto_learn_ == 3 && session_.run_evidence()) {
      session_.record_observed_auto_phrases(made, 1);
    }
  }
  session_.break_run();
}

}  // namespace vl_engine::composition

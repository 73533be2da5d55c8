// Whole sentences and abbreviations: the decoded-path cache in front of the
// sentence search, the sentence candidates with the user's abbreviation words
// in front, the codes of chosen sentences, and the abbreviation (initials)
// candidates of the main and supplemental lexicons.
#include <algorithm>

#include "frequency_order.hpp"
#include "shape_order.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::session {
namespace {

// Code lookups ask for this many paths.
constexpr std::size_t kCodeLookupPaths = 16;

// The auxiliary parts match when both are absent, or both use the very same
// table with equal codes.
bool same_auxiliary(const std::optional<query::PinyinAuxiliaryQuery>& a,
                    const std::optional<query::PinyinAuxiliaryQuery>& b) {
  // Once both are known to be present or both absent, testing one of them is enough before the
  // contents are read.
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->table == b->table && a->codes == b->codes);
}

// A candidate list that takes each text once: a set of the list's own
// texts, refilled whenever the list moves them (a short text lives inside
// its candidate and moves with it).
class DistinctCandidates {
 public:
  // Texts already in the list count as taken from the start, so personal words placed there
  // earlier block later duplicates.
  explicit DistinctCandidates(std::vector<Candidate>& out) : out_(out) { refill(); }

  bool contains(std::string_view text) const noexcept { return seen_.contains(text); }

  // Appends `c`, whose text the list does not hold yet.
  void append(Candidate c) {
    // Has to be checked before the append. When size equals capacity the append reallocates, and
    // the views of short texts would then point into freed memory; otherwise the existing
    // candidates stay put and only the new text needs adding.
    const bool moves = out_.size() == out_.capacity();
    out_.push_back(std::move(c));
    if (moves) {
      refill();
    } else {
      seen_.insert(out_.back().text);
    }
  }

 private:
  void refill() {
    seen_.clear();
    for (const Candidate& c : out_) seen_.insert(c.text);
  }

  // Held by reference, so the list must outlive this object, and appending to it by another route
  // would leave the set out of date.
  std::vector<Candidate>& out_;
  TextSet seen_;
};

// Compares everything that shapes a search except the limit, which the caller checks separately
// because a longer cached list can serve a shorter request. A null plan equals one with no
// syllable ends, no auxiliary part and both flags off.
bool same_key(const SentenceCandidateCache& entry, std::string_view query, std::optional<std::size_t> arc_limit,
              const query::PinyinQueryPlan* plan, bool all_characters, bool abbreviations) {
  // Empty values that stand in for the fields of a null plan, built once rather than on every
  // comparison.
  static const std::optional<std::vector<std::size_t>> kNoEnds;
  static const std::optional<query::PinyinAuxiliaryQuery> kNoAuxiliary;
  return entry.query == query && entry.arc_limit == arc_limit &&
         entry.syllable_ends == (plan ? plan->syllable_ends : kNoEnds) &&
         entry.boundaries_only == (plan && plan->boundaries_only) &&
         entry.lone_initial == (plan && plan->lone_initial) &&
         same_auxiliary(entry.auxiliary, plan ? plan->auxiliary : kNoAuxiliary) &&
         entry.all_characters == all_characters && entry.abbreviations == abbreviations;
}

}  // namespace

// Needed whenever the indexes or the user's words change, since cached paths and the state kept in
// the workspaces were computed from the old ones. Spans and text views handed out from the cache
// are invalid afterwards.
void Session::drop_sentence_cache() const {
  sentence_cache_.reset();
  sentence_workspace_.clear();
  // Its grammar terms are kept from key to key under the sentence index's
  // rows and the personal words' places.
  shape_sentence_scratch_.clear();
  // The memo may not exist yet; if it does, it is emptied but kept.
  if (shape_order_memo_) shape_order_memo_->clear();
  abbreviation_workspace_.clear();
  prefix_ranges_.clear();
}

std::vector<index::SentenceCandidate> Session::decoded_sentence_paths_for_query_with_arcs(
    std::string_view query, bool all_characters, std::size_t limit, bool abbreviations,
    const query::PinyinQueryPlan* plan, std::optional<std::size_t> arc_limit) const {
  // The span points into the cache, which the next search may replace, so callers of this method
  // get their own copy.
  const auto paths = cached_sentence_paths(query, all_characters, limit, abbreviations, plan, arc_limit);
  return {paths.begin(), paths.end()};
}

// Answers from the cache when the key matches and enough paths were asked for; otherwise it
// searches, evicts what the new list makes obsolete and stores the result. The returned span
// points into the cache and holds only until a later call replaces the list or drop_sentence_cache
// runs.
std::span<const index::SentenceCandidate> Session::cached_sentence_paths(std::string_view query, bool all_characters,
                                                                         std::size_t limit, bool abbreviations,
                                                                         const query::PinyinQueryPlan* plan,
                                                                         std::optional<std::size_t> arc_limit) const {
  const auto first = [limit](const std::vector<index::SentenceCandidate>& paths) {
    return std::span<const index::SentenceCandidate>(paths).first(std::min(limit, paths.size()));
  };
  if (sentence_cache_) {
    for (const SentenceCandidateCache& entry : *sentence_cache_) {
      // A list searched with a limit of 16 serves a request for 5 from its first five paths. A
      // request for 20 searches again, even if the earlier search found fewer than 16.
      if (!same_key(entry, query, arc_limit, plan, all_characters, abbreviations) || limit > entry.limit) continue;
      return first(entry.paths);
    }
  }
  bool shape_search = false;
  auto paths = probe::measure(probe::label::lattice_decode, [&] {
    // When the query has a shape index, that index answers, with abbreviations switched off and
    // the arc limit passed on. Otherwise the main index answers from the personal pinyin entries.
    if (const IndexPtr shape = shape_query_index(query)) {
      // Remembers which workspace produced the list, so that it is later recycled into the same
      // one.
      shape_search = true;
      // A lexicon's answer already holds the user's own words.
      const bool lexicon = shape_mixed_lexicon_ || self_segmenting_lexicon_;
      return shape->fresh_sentence_candidates_with_personal_for_query_and_arcs(
          shape_sentence_scratch_, query, all_characters, limit, *grammar_, false,
          lexicon ? nullptr : &shape_personal_entries_, plan, arc_limit);
    }
    // This search is given no arc limit; for it, the caller's value only tells cache entries
    // apart.
    return index_->sentence_candidates_with_personal_for_query_and_arcs(sentence_workspace_, query, all_characters,
                                                                        limit, *grammar_, abbreviations,
                                                                        &personal_pinyin_entries_, plan, std::nullopt);
  });

  if (!sentence_cache_) sentence_cache_.emplace();
  auto& cache = *sentence_cache_;
  // Lists dropped go back to the workspace that searched them, which writes
  // the next results into their strings.
  const auto give_back = [this](SentenceCandidateCache& entry) {
    (entry.shape ? shape_sentence_scratch_ : sentence_workspace_).recycle(std::move(entry.paths));
  };
  // Lists of any other query go, and so does one of this query with the same arc limit and
  // boundary mode, because the new list takes its place. What survives is the same query searched
  // with a different arc limit or boundary mode.
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->query != query ||
        (it->arc_limit == arc_limit && it->boundaries_only == (plan && plan->boundaries_only))) {
      give_back(*it);
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
  // The cache holds at most two lists. If two variants of the query are still there, a third
  // clears both rather than choosing between them.
  if (cache.size() >= 2) {
    for (SentenceCandidateCache& entry : cache) give_back(entry);
    cache.clear();
  }
  SentenceCandidateCache entry;
  // The entry owns its query text and plan fields, because the caller's view and plan may be gone
  // by the next lookup.
  entry.query = std::string(query);
  entry.arc_limit = arc_limit;
  if (plan) {
    entry.syllable_ends = plan->syllable_ends;
    entry.auxiliary = plan->auxiliary;
    entry.lone_initial = plan->lone_initial;
    entry.boundaries_only = plan->boundaries_only;
  }
  entry.all_characters = all_characters;
  entry.abbreviations = abbreviations;
  entry.limit = limit;
  entry.shape = shape_search;
  entry.paths = std::move(paths);
  cache.push_back(std::move(entry));
  // Taken from the stored entry and not from the local one, whose paths have been moved away.
  return first(cache.back().paths);
}

// Builds the list in order of priority: the user's abbreviation words, the decoded paths, then
// supplemental lexicons while there is room. The first source to offer a text keeps it, so a word
// that is both personal and decoded stays a user entry.
std::vector<Candidate> Session::sentence_candidates_for_plan_with_arcs(std::string_view query, bool all_characters,
                                                                       std::size_t limit, bool abbreviations,
                                                                       const query::PinyinQueryPlan* plan,
                                                                       std::optional<std::size_t> arc_limit) const {
  std::vector<Candidate> out;
  if (abbreviations) out = personal_abbreviation_candidates(query, limit);

  // Read where the cache holds them: only a learned order copies them.
  std::vector<index::SentenceCandidate> sorted;
  // The span may point into the local sorted copies, so those must live as long as the paths are
  // read.
  const std::span<const index::SentenceCandidate> paths =
      learned_order(cached_sentence_paths(query, all_characters, limit, abbreviations, plan, arc_limit), sorted);
  // Room for the paths at once: the list would otherwise grow, and its set
  // be refilled, several times on every key.
  out.reserve(std::min(limit, out.size() + paths.size()));
  DistinctCandidates distinct(out);
  const auto take = [&](std::span<const index::SentenceCandidate> list, CandidateSource source) {
    for (const index::SentenceCandidate& path : list) {
      if (out.size() >= limit) return;
      // A word can be suppressed under what was typed or under the full code of its path, and
      // either one hides it.
      if (user_data_.is_suppressed(query, path.text) || user_data_.is_suppressed(path.code, path.text)) continue;
      if (distinct.contains(path.text)) continue;
      distinct.append(Candidate{path.text, source});
    }
  };
  take(paths, CandidateSource::MainIndex);
  if (abbreviations) {
    for (const IndexPtr& standard : standard_pinyin_supplemental_indexes_) {
      // Checked before the search, so a full list does not pay for a lookup in another lexicon.
      if (out.size() >= limit) break;
      take(standard->sentence_candidates_with_personal_for_query_and_arcs(query, all_characters, limit, *grammar_,
                                                                          true, nullptr, nullptr, std::nullopt),
           CandidateSource::Supplemental);
    }
  }
  return out;
}

// Returns the given span untouched when no learned order applies; otherwise it fills the caller's
// vector and returns a view of that, which holds only while the vector is left alone.
std::span<const index::SentenceCandidate> Session::learned_order(std::span<const index::SentenceCandidate> paths,
                                                                std::vector<index::SentenceCandidate>& sorted) const {
  if (!settings_.persistent_frequency || user_data_.candidate_frequencies.empty()) return paths;
  std::vector<std::pair<std::optional<FrequencyKey>, std::size_t>> keyed;
  keyed.reserve(paths.size());
  // The key is looked up under each path's own code and not the typed query, as paths of one query
  // can have different codes.
  for (std::size_t i = 0; i < paths.size(); ++i) keyed.emplace_back(frequency_key(paths[i].code, paths[i].text), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return learned_before(a.first, b.first); });
  sorted.clear();
  sorted.reserve(paths.size());
  // Copied and not moved, because the source belongs to the cache and must keep its search order
  // for later calls.
  for (const auto& [key, i] : keyed) sorted.push_back(paths[i]);
  return sorted;
}

// The result is a member that is overwritten by the next call, and its views also end when the
// cached list is replaced or dropped. Use the texts at once or copy them.
const std::vector<std::string_view>& Session::decoded_sentence_texts(std::string_view query, bool all_characters,
                                                                     std::size_t limit,
                                                                     std::optional<std::size_t> arc_limit) const {
  // As sentence_candidates_for_plan_with_arcs takes them without personal
  // abbreviations; the texts stay in the cache (or the learned order's
  // copies, kept until the next call) rather than being copied out.
  std::vector<std::string_view>& texts = sentence_texts_;
  texts.clear();
  const std::span<const index::SentenceCandidate> paths = learned_order(
      cached_sentence_paths(query, all_characters, limit, false, nullptr, arc_limit), sentence_texts_order_);
  TextSet& taken = sentence_texts_seen_;
  taken.clear();
  for (const index::SentenceCandidate& path : paths) {
    if (texts.size() >= limit) break;
    if (user_data_.is_suppressed(query, path.text) || user_data_.is_suppressed(path.code, path.text)) continue;
    // The insertion reports whether the text is new, so of several paths with the same text only
    // the best placed is kept.
    if (taken.insert(path.text)) texts.push_back(path.text);
  }
  return texts;
}

// Searches the sources in the order in which the candidates are offered, so a word saved by the
// user yields its saved code even if a decoded path has the same text. Nothing is returned when no
// source knows the word.
std::optional<std::string> Session::sentence_candidate_code_for_plan(std::string_view query, std::string_view word,
                                                                     bool all_characters, bool abbreviations,
                                                                     const query::PinyinQueryPlan* plan) const {
  if (abbreviations) {
    if (auto code = personal_abbreviation_code(query, word)) return std::string(*code);
  }
  // A list cached with a limit of 16 or more is reused here; one made with a smaller limit leads
  // to a new search that replaces it.
  for (const index::SentenceCandidate& path :
       cached_sentence_paths(query, all_characters, kCodeLookupPaths, abbreviations, plan, std::nullopt)) {
    if (path.text == word) return path.code;
  }
  if (abbreviations) {
    // The last resort for abbreviations: the word may be in the dictionary without being among the
    // paths examined above.
    if (auto code = index_->dictionary_abbreviation_code(query, word)) return std::string(*code);
  }
  return std::nullopt;
}

// Leaves out the user's words by passing no personal entries, and bypasses the sentence cache. The
// separate workspace keeps this search from disturbing the state that the sentence search carries
// from key to key.
std::vector<Candidate> Session::static_abbreviation_candidates(std::string_view query, bool all_characters,
                                                               std::size_t limit) const {
  std::vector<index::SentenceCandidate> found = index_->sentence_candidates_with_personal_for_query_and_arcs(
      abbreviation_workspace_, query, all_characters, limit, *grammar_, true, nullptr, nullptr, std::nullopt);
  std::vector<Candidate> out;
  // Room for all main paths up front means that appending them does not reallocate the list, which
  // would refill the set each time.
  out.reserve(std::min(limit, found.size()));
  DistinctCandidates distinct(out);
  const auto take = [&](const std::vector<index::SentenceCandidate>& paths, CandidateSource source) {
    for (const index::SentenceCandidate& path : paths) {
      if (out.size() >= limit) return;
      if (user_data_.is_suppressed(query, path.text) || user_data_.is_suppressed(path.code, path.text)) continue;
      if (distinct.contains(path.text)) continue;
      distinct.append(Candidate{path.text, source});
    }
  };
  take(found, CandidateSource::MainIndex);
  for (const IndexPtr& standard : standard_pinyin_supplemental_indexes_) {
    if (out.size() >= limit) break;
    take(standard->sentence_candidates_with_personal_for_query_and_arcs(query, all_characters, limit, *grammar_, true,
                                                                        nullptr, nullptr, std::nullopt),
         CandidateSource::Supplemental);
  }
  // Only possible now that the texts have been copied into the candidates: recycling gives up the
  // lists and their strings.
  abbreviation_workspace_.recycle(std::move(found));
  return out;
}

// Repeats the searches of static_abbreviation_candidates, main index first and then the
// supplemental ones in the same order, so the code comes from the first source that has the word.
// Suppression is not consulted.
std::optional<std::string> Session::static_abbreviation_code(std::string_view query, std::string_view word,
                                                             bool all_characters) const {
  const auto find = [&](const std::vector<index::SentenceCandidate>& paths) -> std::optional<std::string> {
    for (const index::SentenceCandidate& path : paths) {
      if (path.text == word) return path.code;
    }
    return std::nullopt;
  };
  if (auto code = find(index_->sentence_candidates_with_personal_for_query_and_arcs(
          abbreviation_workspace_, query, all_characters, kCodeLookupPaths, *grammar_, true, nullptr, nullptr,
          std::nullopt))) {
    return code;
  }
  for (const IndexPtr& standard : standard_pinyin_supplemental_indexes_) {
    if (auto code = find(standard->sentence_candidates_with_personal_for_query_and_arcs(
            query, all_characters, kCodeLookupPaths, *grammar_, true, nullptr, nullptr, std::nullopt))) {
      return code;
    }
  }
  return std::nullopt;
}

// Only entries whose code starts with the query's first letter are tried, and they come out in the
// order in which the user entries are stored. An empty query has no such group and gives an empty
// list.
std::vector<Candidate> Session::personal_abbreviation_candidates(std::string_view query, std::size_t limit) const {
  std::vector<Candidate> out;
  for (const index::PersonalPinyinEntry& entry : personal_pinyin_entries_for(query)) {
    if (out.size() >= limit) break;
    if (index_->personal_pinyin_abbreviation_matches(query, entry.code, entry.word)) {
      out.push_back(Candidate{entry.word, CandidateSource::UserEntry});
    }
  }
  return out;
}

// The returned view points into the stored entry and ends with the next rebuild of the personal
// entries, so it must be copied to be kept. For a word saved under several codes, the first that
// matches the query wins.
std::optional<std::string_view> Session::personal_abbreviation_code(std::string_view query,
                                                                    std::string_view word) const {
  for (const index::PersonalPinyinEntry& entry : personal_pinyin_entries_for(query)) {
    // The text comparison comes first, so the abbreviation match runs only for entries of the
    // wanted word.
    if (entry.word == word && index_->personal_pinyin_abbreviation_matches(query, entry.code, entry.word)) {
      return entry.code;
    }
  }
  return std::nullopt;
}

std::vector<Candidate> Session::short_abbreviation_candidates(std::string_view query, bool all_characters,
                                                              std::size_t limit) const {
  std::vector<Candidate> out;
  // The limit goes to the index before suppressed rows are skipped, so a hidden row is not
  // replaced: if five rows come back and one is suppressed, four candidates remain.
  for (const index::IndexEntry& row : index_->short_abbreviation_entries(query, all_characters, limit)) {
    if (user_data_.is_suppressed(query, row.word) || user_data_.is_suppressed(row.code, row.word)) continue;
    // The candidate gets its own string, so it does not depend on the storage behind the index
    // row.
    out.push_back(Candidate{std::string(row.word), CandidateSource::MainIndex});
  }
  return out;
}

std::vector<Candidate> Session::shortened_abbreviation_candidates(std::string_view query, bool all_characters) const {
  std::vector<Candidate> out;
  // Takes no limit: whatever rows the index returns become candidates in that order, except the
  // suppressed ones.
  for (const index::IndexEntry& row : index_->shortened_abbreviation_entries(query, all_characters)) {
    if (user_data_.is_suppressed(query, row.word) || user_data_.is_suppressed(row.code, row.word)) continue;
    out.push_back(Candidate{std::string(row.word), CandidateSource::MainIndex});
  }
  return out;
}

}  // namespace vl_engine::session

// The session's shape-code input operations: completions of shape codes, and
// what the composition asks about whole sentences typed in shape codes. The
// sentence index and its lexicons are installed by shape-code input; without
// them, the sentence operations answer as for a table typed code by code.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "velto/base/utf8.hpp"
#include "velto/engine/router/symbol_series.hpp"
#include "shape_order.hpp"
#include "velto/engine/session/session.hpp"
#include "velto/engine/shape/self_segmenting.hpp"
#include "velto/engine/shape/self_segmenting_lexicon.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::session {
namespace {

// Codes this long or longer also list the words their codes begin.
constexpr std::size_t kPrefixScanMinLetters = 3;

// Where a word first stands in the punctuation series; past the end when
// it does not.
std::size_t series_position(std::string_view series, std::string_view word) {
  // An empty word is tested first because find would place it at 0, ahead of the whole series. The
  // result is a byte offset, which is enough for comparing places.
  const std::size_t at = word.empty() ? std::string_view::npos : series.find(word);
  return at == std::string_view::npos ? std::numeric_limits<std::size_t>::max() : at;
}

// Sorts the entries of the series code by their place in the series, in
// the list positions they already hold; other entries stay where they are.
void order_punctuation_series(std::vector<index::IndexEntry>& entries) {
  const auto series = router::series_symbols(router::kPunctuationSeriesCode);
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].code == router::kPunctuationSeriesCode) slots.push_back(i);
  }
  // With fewer than two such entries there is nothing to reorder, and the series text is not read.
  if (slots.size() < 2) return;
  std::vector<index::IndexEntry> picked;
  picked.reserve(slots.size());
  for (std::size_t slot : slots) picked.push_back(entries[slot]);
  // The sort is stable, so words outside the series, which all share the largest position, keep
  // their order after the others. If list positions 1 and 4 hold words from places 5 and 2 of the
  // series, the two words trade positions and entries 0, 2 and 3 do not move.
  std::stable_sort(picked.begin(), picked.end(), [&](const index::IndexEntry& a, const index::IndexEntry& b) {
    return series_position(*series, a.word) < series_position(*series, b.word);
  });
  for (std::size_t i = 0; i < slots.size(); ++i) entries[slots[i]] = picked[i];
}

// The mixed lexicon as the shape candidate passes read it.
class MixedLexiconView final : public shape_order::MixedView {
 public:
  // Keeps a reference, not a share of ownership, so the lexicon has to outlive the view. The
  // session methods below build a view for one call and drop it on return.
  explicit MixedLexiconView(const shape_mixed::ShapeMixedLexicon& lexicon) : lexicon_(lexicon) {}
  std::size_t longest_code() const override { return lexicon_.flat.longest_code; }
  void full_codes(char32_t c, std::vector<std::string_view>& out) const override {
    lexicon_.flat.code_texts(c, out);
  }
  std::size_t word_coverage(std::string_view text) const override { return lexicon_.word_coverage(text); }
  std::optional<std::size_t> resumed_word_coverage(std::span<const char32_t> chars, std::size_t kept,
                                                   std::span<std::uint32_t> covered,
                                                   std::span<std::uint32_t> stops) const override {
    return lexicon_.word_coverage(chars, kept, covered, stops);
  }
  std::optional<std::uint64_t> full_count(std::string_view input, std::string_view text) const override {
    return lexicon_.flat.full_count(input, text);
  }
  bool may_type_all_whole(std::string_view input, std::string_view text) const override {
    return lexicon_.flat.may_end_whole(input, text);
  }
  bool types_all_whole(std::string_view input, std::string_view text) const override {
    return lexicon_.flat.types_all_whole(input, text);
  }
  bool matches_complete_codes(std::string_view input, std::string_view text) const override {
    return lexicon_.matches_complete_codes(input, text);
  }
  bool matches_complete_dictionary_word(std::string_view input, std::string_view text) const override {
    return lexicon_.matches_complete_dictionary_word(input, text);
  }
  bool whole_span(std::string_view input, std::span<const char32_t> text) const override {
    return lexicon_.whole_span(input, text);
  }

 private:
  const shape_mixed::ShapeMixedLexicon& lexicon_;
};

// An empty result stands for "no mixed lexicon"; callers turn it into a null pointer in the
// shape_order inputs.
std::optional<MixedLexiconView> mixed_view(const std::shared_ptr<const shape_mixed::ShapeMixedLexicon>& lexicon) {
  if (!lexicon) return std::nullopt;
  return MixedLexiconView(*lexicon);
}

}  // namespace

// Gathers candidates in a fixed order: personal entries, rows of exactly this code, decoded
// sentences, then words of longer codes. A text found twice keeps its first place and source.
// limit does not cap the whole list: personal entries are added without a test, and decoded
// sentences follow lattice_limit instead. The call also leaves behind the arc map that
// shape_order_inputs reads for the same code.
std::vector<Candidate> Session::shape_sentence_candidates_with_arcs(std::string_view code, bool all_characters,
                                                                    std::size_t limit, std::size_t lattice_limit,
                                                                    std::optional<std::size_t> arc_bound) const {
  // Dropped before the first early return, so a call that finds no index or runs no prefix scan
  // leaves no arcs from an earlier call.
  shape_arc_cache_.reset();
  const IndexPtr query_index = shape_query_index(code);
  if (!query_index) return {};
  std::vector<Candidate> out;
  // Views of the texts where they came from (the indexes, the personal
  // entries, the sentence cache), all of which outlive every use of the set.
  TextSet& seen = shape_sentence_seen_;
  // The set is a member reused between calls, so it has to be emptied here; otherwise texts of the
  // previous code would be taken for duplicates.
  seen.clear();
  const auto add = [&](std::string_view text, CandidateSource source) {
    if (seen.insert(text)) out.push_back(Candidate{std::string(text), source});
  };

  // The user's own words under this exact abbreviation; a mixed lexicon
  // lists them among its rows instead.
  if (!shape_mixed_lexicon_ && !code.empty()) {
    // Entries are grouped by the first byte of their code, which is why an empty code is ruled out
    // above. The cast keeps bytes from 0x80 up from becoming negative keys where char is signed.
    const auto group = shape_personal_entries_.find(static_cast<std::uint8_t>(code.front()));
    if (group != shape_personal_entries_.end()) {
      for (const index::PersonalPinyinEntry& entry : group->second) {
        if (entry.code == code) add(entry.word, CandidateSource::UserEntry);
      }
    }
  }

  for (const index::RowId row : query_index->exact_indexes_with_prefix(code).rows) {
    // Personal entries already in the list count towards the limit, while rows skipped below do
    // not use it up.
    if (out.size() >= limit) break;
    const index::IndexEntry e = query_index->entry(row);
    if (!index::Index::passes(e, all_characters) || user_data_.is_suppressed(e.code, e.word)) continue;
    add(e.word, CandidateSource::MainIndex);
  }

  // The spelled-out return type matters: without it the lambda would return a copy of the vector
  // instead of a reference to it.
  const std::vector<std::string_view>& lattice = probe::measure(
      probe::label::shape_sentence_lattice,
      [&]() -> const std::vector<std::string_view>& {
        return decoded_sentence_texts(code, all_characters, lattice_limit, arc_bound);
      });
  out.reserve(out.size() + lattice.size());
  for (const std::string_view text : lattice) add(text, CandidateSource::MainIndex);

  // Counts characters, not bytes, so the threshold holds for codes outside ASCII too.
  const std::size_t letters = vl_base::scalar_count(code);
  if (letters >= kPrefixScanMinLetters) {
    const bool mixed_scan = shape_mixed_lexicon_ && letters <= shape_mixed_longest_code_;
    if (mixed_scan || out.size() < limit) {
      // A mixed scan ignores how full the list is and asks both indexes for the full limit; a
      // plain scan asks only for the room left. With a limit of 10 and 7 texts listed, the plain
      // scan fetches up to 3 rows, and the mixed one up to 10 from each index. The subtraction
      // cannot wrap, because a plain scan gets here only while the list is shorter than the limit.
      const std::size_t scan_limit = mixed_scan ? limit : limit - out.size();
      std::vector<index::IndexEntry> rows = probe::measure(probe::label::shape_sentence_prefix_scan, [&] {
        return shape_sentence_index_->prefix_entries_with_order(code, all_characters, scan_limit,
                                                                vl_config::ShapeSortOrder::frequency);
      });
      if (mixed_scan) {
        std::vector<index::IndexEntry> more = probe::measure(probe::label::shape_sentence_mixed_prefix_scan, [&] {
          return query_index->prefix_entries_with_order(code, all_characters, scan_limit,
                                                        vl_config::ShapeSortOrder::frequency);
        });
        rows.insert(rows.end(), more.begin(), more.end());
      }
      // A word may be suppressed under the code typed or under its own longer code, and either
      // hides it. This runs before the arcs are noted, so suppressed rows leave no trace there.
      if (!user_data_.suppressed_candidates.empty()) {
        std::erase_if(rows, [&](const index::IndexEntry& e) {
          return user_data_.is_suppressed(code, e.word) || user_data_.is_suppressed(e.code, e.word);
        });
      }
      ShapeSentenceArcCache arcs{std::string(code), {}};
      for (const index::IndexEntry& e : rows) {
        const std::size_t length = vl_base::scalar_count(e.code);
        // The number of letters still untyped: for the typed code "abc", a row with code "abcde"
        // gives 2. The comparison keeps the unsigned subtraction from wrapping.
        const std::size_t extra = length > letters ? length - letters : 0;
        // Noted for each remaining row, including words that add() drops below because they are
        // already listed.
        arcs.arcs.note(e.word, extra);
      }
      shape_arc_cache_ = std::move(arcs);
      out.reserve(out.size() + rows.size());
      for (const index::IndexEntry& e : rows) add(e.word, CandidateSource::MainIndex);
    }
  }

  // Tests the finished list under the typed code. Exact rows were tested under their own code
  // above, but personal entries and decoded sentences meet their only suppression test in this
  // function here.
  if (!user_data_.suppressed_candidates.empty()) {
    std::erase_if(out, [&](const Candidate& c) { return user_data_.is_suppressed(code, c.text); });
  }
  return out;
}

bool Session::promote_complete_shape_candidates(std::string_view code, std::vector<Candidate>& candidates) const {
  const auto view = mixed_view(shape_mixed_lexicon_);
  // The inputs hold a bare pointer to the local view, so the view has to be a named variable that
  // lives until the pass returns. The other wrappers below follow the same pattern.
  return shape_order::promote_complete_candidates(shape_order_inputs(code, view ? &*view : nullptr), candidates);
}

void Session::apply_shape_sentence_word_order(std::string_view code, std::vector<Candidate>& candidates,
                                              std::uint8_t character_scope) const {
  const auto view = mixed_view(shape_mixed_lexicon_);
  shape_order::apply_word_order(shape_order_inputs(code, view ? &*view : nullptr), candidates, character_scope);
}

void Session::drop_guessed_shape_readings(std::string_view code, std::vector<Candidate>& candidates) const {
  const auto view = mixed_view(shape_mixed_lexicon_);
  shape_order::drop_guessed_readings(shape_order_inputs(code, view ? &*view : nullptr), candidates);
}

void Session::promote_exact_shape_code_candidates(std::string_view code, std::vector<Candidate>& candidates) const {
  const auto view = mixed_view(shape_mixed_lexicon_);
  shape_order::promote_exact_code_candidates(shape_order_inputs(code, view ? &*view : nullptr), candidates);
}

void Session::promote_sentence_shape_candidates(std::string_view code, std::vector<Candidate>& candidates) const {
  const auto view = mixed_view(shape_mixed_lexicon_);
  shape_order::promote_sentence_candidates(shape_order_inputs(code, view ? &*view : nullptr), candidates);
}

void Session::promote_complete_shape_words(std::string_view code, std::vector<Candidate>& candidates,
                                           std::uint8_t character_scope) const {
  const auto view = mixed_view(shape_mixed_lexicon_);
  shape_order::promote_complete_words(shape_order_inputs(code, view ? &*view : nullptr), candidates, character_scope);
}

bool Session::reads_without_guessing(std::string_view code, std::span<const char32_t> text) const {
  const auto view = mixed_view(shape_mixed_lexicon_);
  const shape_order::Inputs in = shape_order_inputs(code, view ? &*view : nullptr);
  // The memo is sized by the longest code, but never below four: a lexicon with codes of up to 6
  // gives 6, while one with codes of up to 3, or no lexicon, gives 4.
  shape_order::ReadingMemo memo(in, std::max<std::size_t>(view ? view->longest_code() : 4, 4));
  return shape_order::reads_without_guessing(in, memo, text);
}

// Bundles what the shape_order passes read. Apart from the query index, the fields set here are
// views and bare pointers into the session, the caller's code and the caller's view, so the result
// must not outlive any of them or be kept across a setter call.
shape_order::Inputs Session::shape_order_inputs(std::string_view code, const shape_order::MixedView* mixed) const {
  shape_order::Inputs in;
  in.input = code;
  in.main = index_.get();
  in.sentence = shape_sentence_index_.get();
  in.mixed = mixed;
  in.query = shape_query_index(code);
  in.exact_prefix = &shape_exact_prefix_characters_;
  // Created on first use and then kept, so later passes share the same memo.
  if (!shape_order_memo_) shape_order_memo_ = std::make_unique<shape_order::Memo>();
  in.memo = shape_order_memo_.get();
  // The arc map describes one typed code; another code reads none.
  if (shape_arc_cache_ && shape_arc_cache_->code == code) in.arcs = &shape_arc_cache_->arcs;
  return in;
}

// Lists rows of exactly this code first, then decoded sentences not yet seen. It returns nothing
// without a self-segmenting lexicon or when the code cannot be planned. The loose form uses the
// plan as it comes; the strict form keeps its boundaries but ties each part to one character.
std::vector<Candidate> Session::self_segmenting_sentence_candidates(std::string_view code, bool all_characters,
                                                                    std::size_t limit, bool loose) const {
  if (!self_segmenting_lexicon_) return {};
  auto plan = self_segmenting::plan(self_segmenting_lexicon_->profile(), code);
  if (!plan) return {};
  // Taken before the strict branch replaces the plan. A plan without boundaries gives 0, and then
  // the strict form accepts no row with a non-empty word.
  const std::size_t parts = plan->syllable_ends ? plan->syllable_ends->size() : 0;
  // Strict: the same boundaries, every word exactly one character a part.
  if (!loose) {
    plan = query::PinyinQueryPlan::fixed_syllables(std::string(code), plan->syllable_ends.value_or(std::vector<std::size_t>{}),
                                                   false);
  }
  const IndexPtr query_index = shape_query_index(code);
  if (!query_index) return {};
  std::vector<Candidate> out;
  std::unordered_set<std::string> seen;
  for (const index::RowId row : query_index->exact_indexes_with_prefix(code).rows) {
    if (out.size() >= limit) break;
    const index::IndexEntry e = query_index->entry(row);
    if (!index::Index::passes(e, all_characters)) continue;
    // In the strict form, a code cut into 3 parts admits only words of 3 characters.
    if (!loose && vl_base::scalar_count(e.word) != parts) continue;
    seen.emplace(e.word);
    out.push_back(Candidate{std::string(e.word), CandidateSource::MainIndex});
  }
  for (const index::SentenceCandidate& path :
       decoded_sentence_paths_for_query_with_arcs(code, all_characters, limit, false, &*plan, std::nullopt)) {
    if (seen.insert(path.text).second) out.push_back(Candidate{path.text, CandidateSource::MainIndex});
  }
  // Both sources pass this filter under the typed code. A stored override hides a candidate only
  // when it says "not common" and the caller did not ask for all characters; having no override
  // hides nothing.
  std::erase_if(out, [&](const Candidate& c) {
    if (user_data_.is_suppressed(code, c.text)) return true;
    if (all_characters) return false;
    const auto common = user_data_.common_override(code, c.text);
    return common && !*common;
  });
  return out;
}

std::vector<Candidate> Session::shape_completion_candidates(std::string_view prefix, bool all_characters,
                                                            std::size_t limit, vl_config::ShapeSortOrder order) const {
  if (limit == 0) return {};
  // Fetches eight times the limit, since the filters below remove rows after the index has counted
  // them: a limit of 10 fetches 80, so up to 70 may go before the list falls short. A limit too
  // large to multiply is clamped instead of wrapping round to a small number.
  const std::uint64_t fetch =
      limit > std::numeric_limits<std::uint64_t>::max() / 8 ? std::numeric_limits<std::uint64_t>::max() : limit * 8;
  std::vector<index::IndexEntry> entries = index_->prefix_entries_with_order(prefix, all_characters, fetch, order);
  std::erase_if(entries, [&](const index::IndexEntry& e) {
    // Rows of the hidden class appear only when tolerant codes are switched on.
    if (e.class_byte == index::kClassHidden && !settings_.tolerant_codes) return true;
    if (!all_characters) {
      // The index already left out rows its own test rejects; a stored
      // override may still hide one it kept.
      const auto common = user_data_.common_override(e.code, e.word);
      if (common && !*common) return true;
    }
    return user_data_.is_suppressed(e.code, e.word) || is_code_menu_line(e.code, e.word);
  });
  // Cut before the series is ordered, so ordering only rearranges entries that made the list and
  // cannot bring in one beyond the limit.
  if (entries.size() > limit) entries.resize(limit);
  order_punctuation_series(entries);
  std::vector<Candidate> out;
  out.reserve(entries.size());
  for (const index::IndexEntry& e : entries) out.push_back(Candidate{std::string(e.word), CandidateSource::MainIndex});
  return out;
}

std::optional<std::string> Session::grouped_shape_sentence_input(std::string_view code, std::string_view word) const {
  // A self-segmenting lexicon is asked first and settles the answer from the code alone; word
  // matters only to the mixed lexicon. With neither there is no grouping.
  if (self_segmenting_lexicon_) {
    if (!index_->self_segmenting_profile) return std::nullopt;
    return self_segmenting::grouped(*index_->self_segmenting_profile, code);
  }
  if (shape_mixed_lexicon_) return shape_mixed_lexicon_->grouped_input(code, word);
  return std::nullopt;
}

// Splits a typed code into one group per character of the word, or answers nothing when that
// cannot be done. The mixed lexicon supplies the split if there is one; otherwise the code is cut
// into pairs.
std::optional<std::vector<std::string>> Session::shape_sentence_character_codes(std::string_view code,
                                                                                std::string_view word) const {
  if (index_->self_segmenting_profile || !shape_sentence_index_) return std::nullopt;
  const std::size_t characters = vl_base::scalar_count(word);
  std::vector<std::string> groups;
  if (shape_mixed_lexicon_) {
    const auto grouped = shape_mixed_lexicon_->grouped_input(code, word);
    if (!grouped) return std::nullopt;
    std::size_t from = 0;
    // The end of the text serves as a last space. For "ab cd" the first round takes "ab" and moves
    // to 3, the second takes "cd" up to 5 and moves to 6, which ends the loop. Repeated spaces add
    // no empty group.
    while (from <= grouped->size()) {
      const std::size_t space = std::min(grouped->find(' ', from), grouped->size());
      if (space > from) groups.emplace_back(grouped->substr(from, space - from));
      from = space + 1;
    }
  } else {
    // Plain sentence codes: two letters per character.
    if (characters == 0 || code.size() != 2 * characters) return std::nullopt;
    // The length above is in bytes, so a non-ASCII code could have the right size and then be cut
    // in the middle of a character.
    if (std::any_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < code.size(); i += 2) groups.emplace_back(code.substr(i, 2));
  }
  // The mixed split may put several characters in one group. Callers rely on group i belonging to
  // character i, so any other count is refused.
  if (groups.size() != characters) return std::nullopt;
  return groups;
}

std::optional<std::string> Session::shape_sentence_phrase_code(std::string_view code, std::string_view word) const {
  auto groups = shape_sentence_character_codes(code, word);
  if (!groups) return std::nullopt;
  // Reached only with exactly one typed group per character, so the coiner can match the groups to
  // the word by position.
  return coiner_.derive_code_with_typed(*index_, word, *groups);
}

// Finds the code under which a personal word is stored when it was reached through a different
// one. If the word is stored under "abcd" and came up for "ab", the answer is "abcd". Nothing is
// returned when the typed code already has its own entry for the word.
std::optional<std::string> Session::shape_sentence_personal_identity(std::string_view code,
                                                                     std::string_view word) const {
  if (settings_.pinyin_user_entries || !shape_sentence_index_) return std::nullopt;
  if (user_data_.has_user_entry(code, word)) return std::nullopt;
  const bool personal = std::any_of(shape_personal_words_.begin(), shape_personal_words_.end(),
                                    [&](const auto& entry) { return entry.first == word; });
  if (!personal) return std::nullopt;
  // When a word is stored under several codes, the first entry in stored order decides.
  for (const vl_user_data::CandidateKey& entry : user_data_.user_entries) {
    if (entry.word == word) return entry.code;
  }
  return std::nullopt;
}

}  // namespace vl_engine::session

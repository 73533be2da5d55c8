// The whole-sentence beam search: a left-to-right lattice over the byte
// positions of the typed letters, each cell holding the best paths that
// cover the input up to it, extended by lexicon words, completions of the
// tail, abbreviated phrases and initials, and the user's own words.
//
// Speed comes from how it is computed, never from what: paths are small
// values whose texts live in an arena, a candidate path is judged before its
// text is built, grammar terms are computed once per distinct context, and a
// workspace keeps the lattice so that the next query recomputes only the
// cells its change can reach (see reusable_prefix).
#include <algorithm>
#include <cstring>
#include <span>

#include "lexical_join.hpp"
#include "phrase_arc_walk.hpp"
#include "sentence_beam.hpp"
#include "small_partial_sort.hpp"
#include "small_stable_sort.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/sentence_tuning.hpp"
#include "velto/engine/timing_probe.hpp"
#include "velto/engine/index/position_tables.hpp"

namespace vl_engine::index {

SentenceSearchWorkspace::SentenceSearchWorkspace() : state_(std::make_unique<State>()) {}
SentenceSearchWorkspace::~SentenceSearchWorkspace() = default;
SentenceSearchWorkspace::SentenceSearchWorkspace(SentenceSearchWorkspace&&) noexcept = default;
SentenceSearchWorkspace& SentenceSearchWorkspace::operator=(SentenceSearchWorkspace&&) noexcept = default;
void SentenceSearchWorkspace::share_with(SentenceSearchWorkspace& with) {
  state_->grammar_terms = with.state_->grammar_terms;
  state_->query_work = with.state_->query_work;
}

void SentenceSearchWorkspace::recycle(std::vector<SentenceCandidate>&& list) noexcept {
  // The longer lists have more strings to reuse: the shortest spare goes.
  auto& spares = state_->spare_results;
  auto* shortest = &spares[0];
  for (auto& spare : spares) {
    if (spare.size() < shortest->size()) shortest = &spare;
  }
  if (list.size() >= shortest->size()) *shortest = std::move(list);
}

void SentenceSearchWorkspace::clear_but_terms() noexcept {
  auto& terms = *state_->grammar_terms;
  // An index's own address may be the next index's: only a shared owner's
  // keys hold across indexes.
  const void* owner = terms.shared_keys ? terms.index : nullptr;
  const grammar::Grammar* grammar = terms.grammar;
  clear();
  terms.index = owner;
  terms.grammar = grammar;
}

void SentenceSearchWorkspace::clear_but_families() noexcept {
  // A lattice of a family's answer names no index: the search that takes it
  // up checks what holds of it (Search::reusable_prefix); so do the span
  // ends (Search::carry_span_ends).
  bool kept[2][State::kLattices];
  for (std::size_t i = 0; i < State::kLattices; ++i) {
    kept[0][i] = state_->lattices[i].valid && state_->lattices[i].fingerprint.family != 0;
    kept[1][i] = state_->longer_lattices[i].valid && state_->longer_lattices[i].fingerprint.family != 0;
  }
  const std::uint64_t span_family = state_->family_spans.family;
  // What one query's searches find alike goes by its index's serial, not
  // its address: the second search of a key takes it up.
  beam::QueryWork work = std::move(*state_->query_work);
  PrefixRanges prefixes = std::move(state_->prefixes);
  clear_but_terms();
  *state_->query_work = std::move(work);
  state_->prefixes = std::move(prefixes);
  state_->family_spans.family = span_family;
  for (std::size_t i = 0; i < State::kLattices; ++i) {
    state_->lattices[i].valid = kept[0][i];
    state_->longer_lattices[i].valid = kept[1][i];
  }
}

void SentenceSearchWorkspace::clear() noexcept {
  for (auto& lattice : state_->lattices) lattice.valid = false;
  for (auto& lattice : state_->longer_lattices) lattice.valid = false;
  state_->grammar_terms->index = nullptr;
  state_->grammar_terms->grammar = nullptr;
  state_->arcs.index = nullptr;
  state_->family_spans.clear();
  state_->plan_memory.owner = nullptr;
  state_->syllables.clear();
  state_->spans.clear();
  state_->query_work->clear();
  state_->prefixes.clear();
  state_->prefix.arcs.index = nullptr;
  state_->prefix.syllables.clear();
  state_->prefix.spans.clear();
  state_->prefix.prefixes.clear();
}

namespace {

using beam::Path;
using beam::Proposal;

constexpr std::size_t kMaxSpanBytes = 32;
constexpr std::size_t kTailCompletionBytes = 6;
constexpr std::size_t kTailCompletionRows = 6;
constexpr std::size_t kPhraseArcsPerEnd = 8;
constexpr std::size_t kPhraseArcsPerEndWithInitials = 32;
constexpr std::size_t kArcsPerContext = 8;
// How far the input an abbreviated user word can cover from its start: a
// syllable's letters at most for each of its at most 32 characters.
constexpr std::size_t kUserWordReach = 32 * 8;
// Rows kept per span at least: the best rows of a span under a lower arc
// limit are the first of these, so the spans looked up under the limit of
// short inputs serve the lower one of long inputs too.
constexpr std::size_t kSpanRowsKept = 4;
// Lattices under the longer inputs' arc limit are carried along from this
// input length on, at most this many cells further per search: the cells
// are spread over the keys before the limit changes, none of which grows
// much, and the key that changes it finds all but its own cell done.
constexpr std::size_t kLongerLatticeFrom = 9;
constexpr std::size_t kLongerLatticeCells = 3;
// Those of other allowances of initials stop this many cells before the
// input's end, where the masks still change with the next letters.
constexpr std::size_t kLongerAllowanceMargin = 2;

using beam::Strand;

// Paths are told apart by text, then by code, after their counts.
bool precedes(const Path& a, const Path& b) noexcept {
  if (a.score != b.score) return a.score > b.score;
  if (a.abbreviations != b.abbreviations) return a.abbreviations < b.abbreviations;
  if (a.words != b.words) return a.words < b.words;
  if (const int c = beam::compare_strands(Strand::Text, a.node, {}, b.node, {}); c != 0) return c < 0;
  return beam::compare_strands(Strand::Code, a.node, {}, b.node, {}) < 0;
}

bool precedes(const Proposal& a, const Path& b) noexcept {
  if (a.score != b.score) return a.score > b.score;
  if (a.abbreviations != b.abbreviations) return a.abbreviations < b.abbreviations;
  if (a.words != b.words) return a.words < b.words;
  if (const int c = beam::compare_strands(Strand::Text, a.parent->node, a.word, b.node, {}); c != 0) return c < 0;
  return beam::compare_strands(Strand::Code, a.parent->node, a.code, b.node, {}) < 0;
}

bool precedes(const Proposal& a, const Proposal& b) noexcept {
  if (a.score != b.score) return a.score > b.score;
  if (a.abbreviations != b.abbreviations) return a.abbreviations < b.abbreviations;
  if (a.words != b.words) return a.words < b.words;
  if (const int c = beam::compare_strands(Strand::Text, a.parent->node, a.word, b.parent->node, b.word); c != 0) {
    return c < 0;
  }
  return beam::compare_strands(Strand::Code, a.parent->node, a.code, b.parent->node, b.code) < 0;
}

// precedes as -1, 0 or 1.
int order_of(const Proposal& a, const Proposal& b) noexcept {
  if (a.score != b.score) return a.score > b.score ? -1 : 1;
  if (a.abbreviations != b.abbreviations) return a.abbreviations < b.abbreviations ? -1 : 1;
  if (a.words != b.words) return a.words < b.words ? -1 : 1;
  if (const int c = beam::compare_strands(Strand::Text, a.parent->node, a.word, b.parent->node, b.word); c != 0) {
    return c;
  }
  return beam::compare_strands(Strand::Code, a.parent->node, a.code, b.parent->node, b.code);
}

// The stable order of precedes: equal proposals in the order they came.
bool arrives_before(const Proposal& a, const Proposal& b) noexcept {
  const int c = order_of(a, b);
  return c != 0 ? c < 0 : a.arrival < b.arrival;
}

// Equal hashes are rare but for equal texts: the bytes are compared apart.
[[gnu::noinline]] bool same_bytes(const beam::Node* a, std::string_view a_tail, const beam::Node* b) noexcept {
  return beam::compare_strands(Strand::Text, a, a_tail, b, {}) == 0;
}

inline bool same_text(const Proposal& a, const Path& b) noexcept {
  return a.text_hash == b.text_hash && a.parent->text_size() + a.word.size() == b.text_size() &&
         same_bytes(a.parent->node, a.word, b.node);
}

inline bool same_text(const Path& a, const Path& b) noexcept {
  return a.text_hash == b.text_hash && a.text_size() == b.text_size() &&
         (a.node == b.node || same_bytes(a.node, {}, b.node));
}

// The first `keep` of `list` in order, the rest dropped; `less` must be a
// total order over the list.
template <typename T, typename Less>
void partial_sort_to(std::vector<T>& list, std::size_t keep, Less less) {
  const std::size_t kept = std::min(keep, list.size());
  small_partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept), list.end(), less);
  list.resize(kept);
}

// The first of the leading `count` places where the two runs of bytes
// differ, or `count`. Asked of every kept lattice on every key over the
// whole input: the common case, no difference, is one block compare.
template <typename Byte>
std::size_t first_difference(const Byte* a, const Byte* b, std::size_t count) noexcept {
  static_assert(sizeof(Byte) == 1);
  if (count == 0 || std::memcmp(a, b, count) == 0) return count;
  return static_cast<std::size_t>(std::mismatch(a, a + count, b).first - a);
}

std::uint64_t characters(std::string_view word) noexcept { return vl_base::scalar_count(word); }

// Room made in a search's results for the lexical joins after its paths.
constexpr std::size_t kResultsRoomForJoins = 64;

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Request {
  std::string_view query;
  bool all_characters = false;
  std::size_t limit = 0;
  const grammar::Grammar* grammar = nullptr;
  bool abbreviations = false;
  const PersonalPinyinEntries* entries = nullptr;
  const query::PinyinQueryPlan* plan = nullptr;
  std::optional<std::size_t> arc_limit;
};

using Span = beam::StartSpans::Span;

using beam::ScoredArc;

// Lattices of the other allowances of initials fall behind while the input
// grows under one allowance, and the one needed next would compute hundreds
// of cells in one key. After a search of a long input, each such lattice is
// brought a few cells closer to within a margin of the input's end (where
// the masks of initials still change with the next letters).
constexpr std::size_t kCatchUpLag = 16;    // cells behind before catching up
constexpr std::size_t kCatchUpCells = 8;   // cells per lattice and search
constexpr std::size_t kCatchUpMargin = 8;  // cells before the end left alone

class Search {
 public:
  // `plan` holds the search's plan of initials: the workspace's, or, for a
  // search of a prefix inside another search, the prefix tables'.
  Search(const Index& index, SentenceSearchWorkspace::State& state, const Request& request,
         search::AbbreviationInputPlan& plan)
      : index_(index), state_(state), request_(request), query_(request.query), n_(request.query.size()),
        max_end_(request.query.size()), grammar_(*request.grammar), arcs_table_(&state.arcs),
        syllables_(&state.syllables), walk_(&state.walk), prefixes_(&state.prefixes), plan_(plan) {}

  std::vector<SentenceCandidate> run();
  // Brings the lattices of other allowances of initials closer to this
  // search's input, once it has run.
  void catch_up_lattices();
  std::optional<std::size_t> agreed_cells(const beam::Lattice& lattice) const;
  // After run: carries a lattice under the arc limit of longer inputs a few
  // cells further over this query.
  void prepare_longer_input();
  bool over_family() const noexcept { return fingerprint_.family != 0; }

 private:
  template <typename F>
  void each_lattice(F f) {
    for (auto& lattice : state_.lattices) f(lattice);
    for (auto& lattice : state_.longer_lattices) f(lattice);
  }
  // Computes `lattice`'s cells for this query (a prefix of the input) under
  // `plan`, as a search would, without completing the last cell.
  void catch_up(beam::Lattice& lattice);
  // Brings `lattice` (of another allowance of initials) up to this query's
  // first `end` bytes under this query's masks and the given arc limit.
  void catch_up_to(beam::Lattice& lattice, std::size_t end, std::optional<std::size_t> arc_limit);
  // After prepare_longer_input: carries the longer inputs' lattices of the
  // other allowances of initials a few cells further over this query.
  void prepare_longer_allowances(std::size_t longer);
  void settle_settings();
  beam::Lattice* finished_lattice();
  std::optional<std::size_t> reusable_prefix(const beam::Lattice& lattice) const;
  void choose_lattice(std::span<beam::Lattice> own);
  void prepare_lattice(std::optional<std::size_t> reuse);
  void compact_arena(std::size_t last_cell);
  // Whether the abbreviation phrase arcs come from the plan's two walks.
  bool plan_walks() const noexcept {
    return plan_.initials_with_partial_tail == 0 && plan_.relaxed_initial_steps.size() == n_ + 1;
  }
  const beam::CellContexts& contexts_of(std::size_t s);
  std::size_t reach(std::size_t s) const;
  std::size_t first_reaching_start() const;
  void borrow_arcs(std::size_t s);
  void expand(std::size_t s);
  void find_spans(std::size_t s);
  void look_up_spans(std::size_t s, std::size_t first, std::size_t last, beam::StartSpans& table);
  // Over a family's answer: how far the span ends of the family's last
  // search hold for this one (0: not at all), and those ends taken for a
  // start; after the search, this one's ends kept for the next.
  std::size_t carry_span_ends() const;
  bool take_span_ends(std::size_t s, beam::StartSpans& table);
  void keep_span_ends();
  void complete_tail(std::size_t s);
  void auxiliary_tail_rows(std::size_t s, std::vector<RowId>& rows);
  void abbreviation_phrases(std::size_t s);
  void keep_unchanged_groups(beam::StartArcs& cache, const std::vector<AbbreviationPhraseArc>& old_arcs);
  void rank_group(std::size_t s, std::span<const ScoredArc> best, std::uint64_t number);
  void initials(std::size_t s);
  void user_entries(std::size_t s);
  void lexicon_arcs(std::size_t s);

  // Grammar terms of one word against every context of the current cell.
  // Grammar terms of one word against every context of the cell being
  // expanded; index rows are kept per start for as long as the cell is.
  // The pointer holds until the next call.
  const std::int64_t* terms_of_row(std::size_t s, RowId row);
  const std::int64_t* terms_of_word(std::string_view word);
  // Most offers fall below a full cell: that test is made where the offer
  // is, before the call that builds a proposal.
  void offer(std::size_t end, const Path& parent, std::string_view word, std::string_view code, std::int64_t score,
             std::int64_t admitted_score, std::uint64_t added_initials) {
    const std::vector<Path>& cell = lattice_->cells[end];
    if (cell.size() >= beam_ && admitted_score < cell.back().score) return;
    offer_admitted(end, parent, word, code, score, added_initials);
  }
  void offer_admitted(std::size_t end, const Path& parent, std::string_view word, std::string_view code,
                      std::int64_t score, std::uint64_t added_initials);
  void insert(std::vector<Path>& cell, const Proposal& proposal);
  Path build(const Proposal& proposal);
  void merge(std::vector<Path>& cell, std::vector<Proposal>& incoming);
  std::int64_t excess(std::uint64_t held, std::uint64_t added) const noexcept {
    return excess_abbreviation_cost(held, added, plan_.required_initials, sentence_excess_abbreviation_penalty());
  }
  std::vector<SentenceCandidate> results();
  void remember();

  const Index& index_;
  SentenceSearchWorkspace::State& state_;
  const Request& request_;
  std::string_view query_;
  std::size_t n_;
  // Arcs end at most here: the query's end, or where the cells prepared
  // ahead stop.
  std::size_t max_end_;
  const grammar::Grammar& grammar_;
  // The tables of the whole input's searches, or those of prefix searches.
  beam::StartArcsTable* arcs_table_;
  // A prefix search's: the whole input's arcs, to take those that hold.
  const beam::StartArcsTable* whole_input_arcs_ = nullptr;
  search::SyllableMatches* syllables_;
  search::PhraseArcWalk* walk_;
  PrefixRanges* prefixes_;
  bool searched_ = false;  // run computed the lattice (rather than finding it)
  beam::Lattice* lattice_ = nullptr;
  const query::PinyinQueryPlan* syllable_plan_ = nullptr;
  search::AbbreviationInputPlan& plan_;
  beam::Fingerprint fingerprint_;
  std::size_t beam_ = 0;
  std::size_t arcs_ = 0;
  std::size_t span_rows_ = 0;  // rows looked up per span, arcs_ or more

  // Cells up to this position are kept from the last search.
  std::optional<std::size_t> reuse_;
  // For the start being expanded.
  std::size_t min_end_ = 0;
  const beam::CellContexts* contexts_ = nullptr;
  beam::StartSpans* spans_ = nullptr;
  beam::SpanTable* span_table_ = nullptr;
  bool any_span_ = false;
  std::size_t span_ends_held_ = 0;  // carry_span_ends
  // For an answer of a family: the letters its stretches' rows hold for
  // (Index::settled_bytes); the whole query for any other index.
  std::size_t settled_ = 0;
};

std::vector<SentenceCandidate> Search::run() {
  if (n_ < 2 || request_.limit == 0 || !is_ascii(query_)) return {};
  const auto* plan = request_.plan;
  if (plan && plan->input == query_ && plan->syllable_ends) syllable_plan_ = plan;
  if (request_.abbreviations && index_.abbreviation) {
    index_.abbreviation->input_plan(query_, state_.plan_memory, plan_);
  } else {
    plan_.initial_steps.assign(n_ + 1, 0);
    plan_.relaxed_initial_steps.clear();
    plan_.required_initials = 0;
    plan_.initials_with_partial_tail = 0;
  }
  settle_settings();
  if (beam::Lattice* same = finished_lattice()) {
    // Asked again (a code lookup after the list): the cells are final.
    lattice_ = same;
    lattice_->last_used = ++state_.clock;
    return results();
  }
  choose_lattice(state_.lattices);
  searched_ = true;
  span_rows_ = arcs_ == 0 ? 0 : std::max(arcs_, kSpanRowsKept);
  span_table_ = syllable_plan_ ? &state_.spans : &state_.query_work->spans;
  span_table_->reset(index_, query_, request_.all_characters, span_rows_, syllable_plan_ != nullptr);
  span_ends_held_ = carry_span_ends();
  if (request_.abbreviations && index_.abbreviation) {
    syllables_->reset(*index_.abbreviation, query_);
    walk_->reset(index_, *index_.abbreviation, query_, syllables_);
    if (state_.keeps_rankings) walk_->remember_emissions();
  }
  state_.completion_starts.clear();
  for (std::size_t s = first_reaching_start(); s < n_; ++s) expand(s);
  // A cell holds the best paths of all its arcs whatever their order, so
  // the completions can come last and the cell without them be kept.
  lattice_->last_without_completions.assign(lattice_->cells[n_].begin(), lattice_->cells[n_].end());
  for (std::size_t s : state_.completion_starts) {
    contexts_ = &contexts_of(s);
    complete_tail(s);
  }
  auto out = results();
  lattice_->complete = true;
  remember();
  keep_span_ends();
  return out;
}

std::size_t Search::carry_span_ends() const {
  const beam::FamilySpanEnds& kept = state_.family_spans;
  if (fingerprint_.family == 0 || syllable_plan_ != nullptr || kept.family != fingerprint_.family ||
      kept.all_characters != request_.all_characters || kept.arcs != span_rows_) {
    return 0;
  }
  const std::string_view old = kept.query;
  const auto common = static_cast<std::size_t>(
      std::mismatch(old.begin(), old.end(), query_.begin(), query_.end()).first - old.begin());
  // As for the lattice's cells: within the letters both answers settle.
  return std::min(common, settled_);
}

// The spans of s that end within what holds, by their ends alone: taken
// only where every one of them ends before the cells this search fills, so
// that none is offered (their rows are another answer's); the start is
// marked as lacking their rows.
bool Search::take_span_ends(std::size_t s, beam::StartSpans& table) {
  const auto& starts = state_.family_spans.starts;
  if (span_ends_held_ == 0 || s >= starts.size() || table.scanned != 0 || table.stop != 0) return false;
  const std::size_t held = std::min(starts[s].known, span_ends_held_);
  if (held <= s || held >= min_end_) return false;
  for (const std::size_t e : starts[s].ends) {
    if (e > held) break;
    table.spans.push_back({e, table.rows.size(), 0});
  }
  table.scanned = held;
  table.rowless = held;
  return true;
}

void Search::keep_span_ends() {
  if (fingerprint_.family == 0 || syllable_plan_ != nullptr) return;
  beam::FamilySpanEnds& kept = state_.family_spans;
  const std::size_t held = span_ends_held_;
  if (held == 0) {
    kept.starts.clear();
    kept.known_bound = 0;
  }
  kept.family = fingerprint_.family;
  kept.all_characters = request_.all_characters;
  kept.arcs = span_rows_;
  kept.query.assign(query_);
  kept.starts.resize(n_);
  const auto keep = [&](std::size_t s) {
    const beam::StartSpans& table = span_table_->peek(s);
    auto& start = kept.starts[s];
    if (table.scanned == 0 && table.spans.empty() && !table.partial) {
      // Not looked at: what the last search found holds as far as this
      // one took it.
      start.known = std::min(start.known, held);
    } else if (table.partial) {
      start.known = 0;
    } else {
      // A scan that stopped found no span up to its last end.
      const std::size_t last = std::min(s + kMaxSpanBytes, n_);
      start.known = std::min(table.stop != 0 ? last : table.scanned, settled_);
      start.ends.clear();
      for (const Span& span : table.spans) start.ends.push_back(span.end);
    }
    while (!start.ends.empty() && start.ends.back() > start.known) start.ends.pop_back();
    return start.known;
  };
  // The starts no search looked at keep what they knew, cut to what holds
  // now. While that cuts none of them (the input went on), only the starts
  // looked at change, and a long input's key does not visit every start.
  std::size_t from = 0;
  std::size_t to = n_;
  std::size_t bound = 0;
  if (held >= kept.known_bound) {
    from = span_table_->touched().from;
    to = std::min(span_table_->touched().to, n_);
    bound = kept.known_bound;
  }
  for (std::size_t s = from; s < to; ++s) bound = std::max(bound, keep(s));
  kept.known_bound = bound;
}

// The beam, the arc limit, the fingerprint and the grammar terms' owner of
// this search, once its plan is known.
void Search::settle_settings() {
  const auto overrides = sentence_beam_overrides();
  beam_ = sentence_beam_width(overrides);
  arcs_ = sentence_arc_limit(n_, overrides, request_.arc_limit);
  // A family's answer to this very query is searched as one of the family.
  const bool family = index_.answer_family != 0 && index_.answer_input == query_;
  settled_ = family ? std::min(index_.settled_bytes, n_) : n_;
  fingerprint_ = {family ? nullptr : &index_,
                  family ? index_.answer_family : 0,
                  request_.grammar,
                  request_.entries,
                  request_.all_characters,
                  request_.abbreviations,
                  syllable_plan_ != nullptr,
                  beam_,
                  arcs_,
                  plan_.required_initials,
                  plan_.initials_with_partial_tail};

  auto& terms = *state_.grammar_terms;
  if (terms.index != index_.term_keys_of() || terms.grammar != request_.grammar) {
    terms.index = index_.term_keys_of();
    terms.shared_keys = index_.term_key_owner != nullptr;
    terms.grammar = request_.grammar;
    terms.contexts.clear();
    terms.cache.clear();
    terms.segments.clear();
    ++terms.generation;
  }
}

void Search::catch_up_lattices() {
  if (lattice_ == nullptr || syllable_plan_ != nullptr || !request_.abbreviations || !index_.abbreviation ||
      n_ < kCatchUpLag + kCatchUpMargin + 2 ||
      (!plan_.relaxed_initial_steps.empty() && plan_.relaxed_initial_steps.size() != n_ + 1)) {
    return;
  }
  const std::size_t target = n_ - kCatchUpMargin;
  for (auto& lattice : state_.lattices) {
    if (&lattice == lattice_ || !lattice.valid) continue;
    const auto common = agreed_cells(lattice);
    if (!common || *common + kCatchUpLag > target) continue;
    catch_up_to(lattice, std::min(*common + kCatchUpCells, target), request_.arc_limit);
  }
}

// How many leading bytes of the query a lattice that differs from this
// search in its allowance of initials alone was computed for; none when any
// other setting differs.
std::optional<std::size_t> Search::agreed_cells(const beam::Lattice& lattice) const {
  beam::Fingerprint settings = lattice.fingerprint;
  settings.allowance = fingerprint_.allowance;
  if (!(settings == fingerprint_)) return std::nullopt;
  const std::string_view old = lattice.query;
  return static_cast<std::size_t>(
      std::mismatch(old.begin(), old.end(), query_.begin(), query_.end()).first - old.begin());
}

void Search::catch_up_to(beam::Lattice& lattice, std::size_t end, std::optional<std::size_t> arc_limit) {
  // This input's masks before `end` and the lattice's allowance: what a
  // search of a longer input under that allowance reads before `end`.
  search::AbbreviationInputPlan& plan = state_.prefix.plan;
  plan.initial_steps.assign(plan_.initial_steps.begin(), plan_.initial_steps.begin() + end + 1);
  if (plan_.relaxed_initial_steps.empty()) {
    plan.relaxed_initial_steps.clear();
  } else {
    plan.relaxed_initial_steps.assign(plan_.relaxed_initial_steps.begin(),
                                      plan_.relaxed_initial_steps.begin() + end + 1);
  }
  plan.required_initials = lattice.fingerprint.allowance;
  plan.initials_with_partial_tail = plan_.initials_with_partial_tail;
  Request request = request_;
  request.query = query_.substr(0, end);
  request.arc_limit = arc_limit;
  Search prefix(index_, state_, request, plan);
  prefix.arcs_table_ = &state_.prefix.arcs;
  prefix.whole_input_arcs_ = &state_.arcs;
  prefix.syllables_ = &state_.prefix.syllables;
  prefix.walk_ = &state_.prefix.walk;
  prefix.prefixes_ = &state_.prefix.prefixes;
  prefix.catch_up(lattice);
}

// Brings `lattice` up to this prefix search's input under the plan it was
// given.
void Search::catch_up(beam::Lattice& lattice) {
  settle_settings();
  if (!(fingerprint_ == lattice.fingerprint)) return;
  const auto reuse = reusable_prefix(lattice);
  if (!reuse) return;
  lattice_ = &lattice;
  prepare_lattice(reuse);
  span_rows_ = arcs_ == 0 ? 0 : std::max(arcs_, kSpanRowsKept);
  // The whole input's spans serve its prefix (a span depends only on its
  // letters); only a table of another input is not looked up again.
  span_table_ = &state_.query_work->spans;
  if (!span_table_->serves_prefix(index_, query_, request_.all_characters, span_rows_)) {
    span_table_ = &state_.prefix.spans;
    span_table_->reset(index_, query_, request_.all_characters, span_rows_, false);
  }
  syllables_->reset(*index_.abbreviation, query_);
  walk_->reset(index_, *index_.abbreviation, query_, syllables_);
  if (state_.keeps_rankings) walk_->remember_emissions();
  state_.completion_starts.clear();
  for (std::size_t s = first_reaching_start(); s < n_; ++s) expand(s);
  lattice_->last_without_completions.assign(lattice_->cells[n_].begin(), lattice_->cells[n_].end());
  lattice_->complete = false;
  remember();
}

// A lattice of this very query under the same settings: a search computes
// the same cells whatever its limit, which only cuts the results.
beam::Lattice* Search::finished_lattice() {
  // A family's lattice was found over another answer: its last cell took
  // that answer's completions.
  if (fingerprint_.syllable_plan || fingerprint_.family != 0) return nullptr;
  beam::Lattice* found = nullptr;
  each_lattice([&](beam::Lattice& lattice) {
    if (found == nullptr && lattice.valid && lattice.complete && lattice.fingerprint == fingerprint_ &&
        lattice.query == query_) {
      found = &lattice;
    }
  });
  return found;
}

// Past kSentenceShortQueryBytes the default arc limit falls, and the limit
// is part of every cell's fingerprint: the key that crosses that length
// would find no lattice to continue from and search the whole input afresh,
// in each search of the key. So while the input is shorter, every search
// also carries a lattice of the longer inputs' limit over the same query
// and plan, a few cells further than it was, and that key finds all but its
// own cell done. The cells are those a full search computes: a cell takes
// only the arcs that end at it, so leaving out the arcs past the last
// prepared cell changes none before it. Over a family's answer the cells go
// no further than the letters the answer settles, as the search's own do.
void Search::prepare_longer_input() {
  if (!searched_ || syllable_plan_ != nullptr || n_ < kLongerLatticeFrom || n_ > kSentenceShortQueryBytes) {
    return;
  }
  const auto overrides = sentence_beam_overrides();
  const std::size_t longer = sentence_arc_limit(kSentenceShortQueryBytes + 1, overrides, request_.arc_limit);
  if (longer == arcs_) return;
  arcs_ = longer;
  fingerprint_.arcs = longer;
  const std::size_t ready = fingerprint_.family != 0 ? settled_ : n_;
  bool done = ready == 0;
  each_lattice([&](const beam::Lattice& lattice) {
    done = done || (lattice.valid && lattice.fingerprint == fingerprint_ && lattice.query == query_ &&
                    lattice.final_cells >= ready);
  });
  if (done) {
    prepare_longer_allowances(longer);
    return;
  }
  choose_lattice(state_.longer_lattices);
  span_rows_ = arcs_ == 0 ? 0 : std::max(arcs_, kSpanRowsKept);
  span_table_->reset(index_, query_, request_.all_characters, span_rows_, false);
  max_end_ = std::min(ready, reuse_.value_or(0) + kLongerLatticeCells);
  for (std::size_t s = first_reaching_start(); s < max_end_; ++s) expand(s);
  lattice_->last_without_completions.assign(lattice_->cells[max_end_].begin(), lattice_->cells[max_end_].end());
  lattice_->complete = false;
  remember();
  lattice_->final_cells = max_end_;
  prepare_longer_allowances(longer);
}

// The input's allowance of initials changes with nearly every key, and a
// key past kSentenceShortQueryBytes under an allowance whose longer
// lattice no search of the short input carried along would compute its
// whole input; so each search also brings those of the other allowances a
// few cells closer, under its own masks (which the search that uses a
// lattice checks, as for every lattice).
void Search::prepare_longer_allowances(std::size_t longer) {
  if (!request_.abbreviations || !index_.abbreviation ||
      (!plan_.relaxed_initial_steps.empty() && plan_.relaxed_initial_steps.size() != n_ + 1)) {
    return;
  }
  for (auto& lattice : state_.longer_lattices) {
    if (!lattice.valid || lattice.fingerprint.allowance == fingerprint_.allowance) continue;
    const auto common = agreed_cells(lattice);
    if (!common) continue;
    const std::size_t from = std::min(*common, lattice.final_cells);
    const std::size_t end = std::min(from + kLongerLatticeCells, n_ - kLongerAllowanceMargin);
    if (end <= from) continue;
    catch_up_to(lattice, end, longer);
  }
}

// The cells of the last search that this one would fill alike: cell e takes
// its arcs from the starts before it, and every arc that ends at e depends
// only on the input before e, the search's fixed settings, the initial-step
// masks before e, and, for abbreviated user entries, whether the rest of the
// input from the arc's start equals the entry's code or holds a non-letter.
// The last cell of the new query is never kept: it alone takes completions.
// The old query's last cell is kept as it was before its completions; a
// lattice prepared ahead keeps its final cells only.
std::optional<std::size_t> Search::reusable_prefix(const beam::Lattice& st) const {
  if (!st.valid || fingerprint_.syllable_plan || !(st.fingerprint == fingerprint_)) {
    return std::nullopt;
  }
  const std::string_view old = st.query;
  const std::size_t common = first_difference(old.data(), query_.data(), std::min(old.size(), n_));
  std::size_t r = std::min({common, old.size(), n_ - 1, st.final_cells});
  // Over answers of one family, a cell holds where the rows of every stretch
  // that ends at it are those of both answers.
  if (fingerprint_.family != 0) r = std::min({r, st.settled, settled_});
  r = first_difference(st.initial_steps.data(), plan_.initial_steps.data(), r);
  if (st.relaxed_initial_steps.empty() != plan_.relaxed_initial_steps.empty()) return std::nullopt;
  const std::size_t relaxed = std::min(r, plan_.relaxed_initial_steps.size());
  if (const std::size_t at = first_difference(st.relaxed_initial_steps.data(), plan_.relaxed_initial_steps.data(),
                                              relaxed);
      at < relaxed) {
    r = at;
  }
  if (request_.abbreviations && request_.entries != nullptr && !request_.entries->empty()) {
    // Whether the rest of each input from s holds a non-letter.
    std::size_t old_letters_from = old.size();
    while (old_letters_from > 0 && search::is_letter(old[old_letters_from - 1])) --old_letters_from;
    std::size_t new_letters_from = n_;
    while (new_letters_from > 0 && search::is_letter(query_[new_letters_from - 1])) --new_letters_from;
    for (std::size_t s = 0; s < r; ++s) {
      auto it = request_.entries->find(static_cast<std::uint8_t>(query_[s]));
      if (it == request_.entries->end() || it->second.empty()) continue;
      if ((s < old_letters_from) != (s < new_letters_from)) {
        r = s;
        break;
      }
      const std::string_view old_tail = old.substr(s);
      const std::string_view new_tail = query_.substr(s);
      for (const auto& entry : it->second) {
        if ((old_tail == entry.code) != (new_tail == entry.code)) {
          r = s;
          break;
        }
      }
    }
  }
  if (r == 0) return std::nullopt;
  return r;
}

// The lattice that keeps the most cells for this query; without one, the
// least recently used of `own` starts afresh.
void Search::choose_lattice(std::span<beam::Lattice> own) {
  std::optional<std::size_t> best;
  beam::Lattice* chosen = nullptr;
  each_lattice([&](beam::Lattice& lattice) {
    if (!lattice.valid) return;
    const auto kept = reusable_prefix(lattice);
    if (kept && (!best || *kept > *best || (*kept == *best && lattice.last_used > chosen->last_used))) {
      best = kept;
      chosen = &lattice;
    }
  });
  if (chosen == nullptr) {
    for (auto& lattice : own) {
      if (!lattice.valid) {
        chosen = &lattice;
        break;
      }
      if (chosen == nullptr || lattice.last_used < chosen->last_used) chosen = &lattice;
    }
  }
  lattice_ = chosen;
  lattice_->last_used = ++state_.clock;
  prepare_lattice(best);
}

void Search::prepare_lattice(std::optional<std::size_t> reuse) {
  auto& st = *lattice_;
  reuse_ = reuse;
  const std::size_t keep = reuse ? *reuse + 1 : 0;
  if (!reuse) {
    st.arena.reset();
    st.compaction_check = 0;
  }
  if (reuse && *reuse == st.query.size()) {
    // The old last cell, without the completions of the old tail.
    st.cells[*reuse].swap(st.last_without_completions);
    st.contexts[*reuse].ready = false;
  }
  // Cells change from here on; the lattice is whole again once remembered.
  st.valid = false;
  // Cells and their contexts past the input's end are never read.
  extend_positions(st.cells, n_ + 1);
  extend_positions(st.contexts, n_ + 1);
  arcs_table_->settle(index_, query_, plan_walks() ? &plan_.relaxed_initial_steps : nullptr);
  extend_positions(state_.pending, n_ + 1);
  for (std::size_t e = keep; e <= n_; ++e) {
    st.cells[e].clear();
    if (st.cells[e].capacity() < beam_ + 1) st.cells[e].reserve(beam_ + 1);
    st.contexts[e].ready = false;
  }
  if (!reuse) {
    st.cells[0].push_back(Path{});
  } else if (st.arena.bytes_in_use() > std::max(st.compaction_check, std::size_t{1} << 20)) {
    compact_arena(*reuse);
  }
}

// Copies the nodes of the kept cells' paths into the spare arena once the
// arena holds mostly nodes that no cell reaches any more.
void Search::compact_arena(std::size_t last_cell) {
  auto& st = *lattice_;
  std::size_t live = 0;
  for (std::size_t e = 0; e <= last_cell; ++e) {
    for (const Path& p : st.cells[e]) live += p.node == nullptr ? 0 : p.node->bytes();
  }
  st.compaction_check = 4 * live + (std::size_t{1} << 20);
  if (st.arena.bytes_in_use() <= st.compaction_check) return;
  st.spare_arena.reset();
  std::vector<const beam::Node*> stack;
  for (std::size_t e = 0; e <= last_cell; ++e) {
    for (Path& p : st.cells[e]) p.node = beam::move_node(st.spare_arena, p.node, stack);
  }
  std::swap(st.arena, st.spare_arena);
}

const beam::CellContexts& Search::contexts_of(std::size_t s) {
  auto& cc = lattice_->contexts[s];
  auto& terms = *state_.grammar_terms;
  if (cc.ready && cc.generation == terms.generation) return cc;
  if (terms.contexts.size() > beam::ContextTable::kBound) {
    // Renumber from scratch; every cell's numbers go with the old table.
    terms.contexts.clear();
    terms.cache.clear();
    ++terms.generation;
  }
  cc.contexts.clear();
  cc.ids.clear();
  cc.of_path.clear();
  char tail[beam::ContextTable::kTailBytes];
  for (const Path& p : lattice_->cells[s]) {
    const auto last = p.has_last() ? std::optional<std::string_view>(p.last_word()) : std::nullopt;
    const auto* found = terms.contexts.of(grammar_, last, beam::text_tail(p.node, tail),
                                          p.text_size() <= sizeof tail);
    if (found == nullptr) found = terms.contexts.of(grammar_, last, beam::joined(Strand::Text, p.node), true);
    const auto& entry = *found;
    auto it = std::find(cc.ids.begin(), cc.ids.end(), entry.id);
    if (it == cc.ids.end()) {
      cc.of_path.push_back(static_cast<std::uint32_t>(cc.contexts.size()));
      cc.contexts.push_back(entry.context);
      cc.ids.push_back(entry.id);
    } else {
      cc.of_path.push_back(static_cast<std::uint32_t>(it - cc.ids.begin()));
    }
  }
  cc.ready = true;
  cc.generation = terms.generation;
  return cc;
}

// The last end any arc of start s can have (the input's end when its
// phrase arcs are not known yet).
std::size_t Search::reach(std::size_t s) const {
  std::size_t spans = kMaxSpanBytes;
  // An answer that knows its longest codes bounds its spans by them: on a
  // long shape input most starts then reach none of the new cells. The
  // tail's completions still reach the end from its last letters.
  if (const auto longest = index_.longest_code_from(query_[s])) {
    spans = std::max(std::min(spans, *longest), kTailCompletionBytes);
  }
  std::size_t last = s + std::max<std::size_t>(spans, 2);
  if (request_.abbreviations && index_.abbreviation) {
    const auto& arcs = arcs_table_->starts[s];
    if (!arcs_table_->hold(arcs, plan_walks())) return n_;
    last = std::max(last, arcs.reach);
  }
  if (request_.entries != nullptr) {
    if (auto it = request_.entries->find(static_cast<std::uint8_t>(query_[s])); it != request_.entries->end()) {
      for (const PersonalPinyinEntry& entry : it->second) {
        last = std::max(last, s + std::max(entry.code.size(), kUserWordReach));
      }
    }
  }
  return last;
}

// The first start that expand() does not pass over unseen: a start more
// than a span's longest before the first cell to fill ends every arc within
// the kept cells. Abbreviated arcs and the user's entries reach further, and
// then every start is looked at. A long input costs a key no more than a
// short one for it.
std::size_t Search::first_reaching_start() const {
  if (!reuse_ || (request_.abbreviations && index_.abbreviation) ||
      (request_.entries != nullptr && !request_.entries->empty())) {
    return 0;
  }
  return *reuse_ > kMaxSpanBytes ? *reuse_ - kMaxSpanBytes : 0;
}

// A prefix search takes a start's arcs from the whole input's table when
// the walks that found them stopped before the prefix's end: they read only
// what the prefix holds, so they are the arcs walking the prefix finds, and
// the start's walks are not done again for the prefix (a lattice of another
// allowance brought up to a prefix would otherwise walk every start anew).
// Walks that read past the prefix's end found, among others, every arc
// that walking the prefix finds: an arc ending within the prefix was found
// from the prefix's bytes and mask alone, and nothing a walk reads past the
// prefix's end yields an arc that ends within it. Those arcs, with their
// groups, serve this very prefix; having no cuts, they are never continued.
void Search::borrow_arcs(std::size_t s) {
  const beam::StartArcsTable& whole = *whole_input_arcs_;
  const bool plan_walks = this->plan_walks();
  auto& own = arcs_table_->starts[s];
  if (arcs_table_->hold(own, plan_walks) || whole.index != &index_ || s >= whole.starts.size()) return;
  const beam::StartArcs& found = whole.starts[s];
  if (!found.valid || found.plan_walks != plan_walks) return;
  const bool whole_walks = !found.met_end && found.input_size <= n_;
  if (!whole_walks && !(whole.hold(found, plan_walks) && whole.input.size() > n_)) return;
  const std::size_t read_size = whole_walks ? found.input_size : n_;
  const std::string_view read = std::string_view(whole.input).substr(0, read_size);
  if (read.size() != read_size || !query_.starts_with(read)) return;
  if (plan_walks) {
    const std::size_t mask_size = whole_walks ? found.mask_size : std::min(found.mask_size, n_);
    const auto& mask = plan_.relaxed_initial_steps;
    if (whole.mask.size() < mask_size || mask.size() < mask_size ||
        !std::equal(whole.mask.begin(), whole.mask.begin() + static_cast<std::ptrdiff_t>(mask_size), mask.begin())) {
      return;
    }
  }
  if (whole_walks) {
    own = found;
    return;
  }
  const auto within = std::partition_point(found.arcs.begin(), found.arcs.end(),
                                           [&](const AbbreviationPhraseArc& arc) { return arc.end <= n_; });
  own.arcs.assign(found.arcs.begin(), within);
  own.cuts.clear();
  own.groups.clear();
  own.best.clear();
  for (const beam::StartArcs::Group& group : found.groups) {
    if (group.end > n_) continue;
    own.groups.push_back({group.end, group.per_end, own.best.size(), group.count, group.number});
    own.best.insert(own.best.end(), found.best.begin() + static_cast<std::ptrdiff_t>(group.first),
                    found.best.begin() + static_cast<std::ptrdiff_t>(group.first + group.count));
  }
  own.valid = true;
  own.plan_walks = plan_walks;
  own.resumable = false;
  // Holds for this prefix alone.
  own.met_end = true;
  own.input_size = n_;
  own.mask_size = plan_walks ? n_ : 0;
  own.reach = 0;
  for (const auto& arc : own.arcs) own.reach = std::max<std::size_t>(own.reach, arc.end);
}

void Search::expand(std::size_t s) {
  if (lattice_->cells[s].empty()) return;
  min_end_ = reuse_ && s <= *reuse_ ? *reuse_ + 1 : s + 1;
  // A start all of whose arcs end within the kept cells adds nothing: it is
  // passed over before its contexts and spans are looked at, so that a key
  // costs the same however long the input before it.
  if (whole_input_arcs_ != nullptr && request_.abbreviations && index_.abbreviation) borrow_arcs(s);
  if (min_end_ > s + 1 && reach(s) < min_end_) return;
  contexts_ = &contexts_of(s);
  find_spans(s);
  if (!any_span_ && n_ - s <= kTailCompletionBytes) state_.completion_starts.push_back(s);
  if (request_.abbreviations) {
    abbreviation_phrases(s);
    initials(s);
  }
  user_entries(s);
  lexicon_arcs(s);
}

// Looks up the spans of s that the table does not know yet.
void Search::find_spans(std::size_t s) {
  auto& table = span_table_->at(s);
  spans_ = &table;
  const std::size_t last = std::min(s + kMaxSpanBytes, max_end_);
  // The other search of this key's query left the start without rows this
  // one offers: it is looked up afresh up to where those rows lack. The
  // spans it found past there have their rows and are kept; their rows go
  // back after the new spans' so that the rows stay in the spans' order,
  // which trimming a table relies on.
  auto& later = state_.later_spans;
  auto& later_rows = state_.later_rows;
  later.clear();
  later_rows.clear();
  std::size_t later_scanned = 0;
  std::size_t later_stop = 0;
  std::size_t fresh_last = last;
  // A search that ends before them keeps none: the ends between its last
  // and the rowless ones would stay unknown.
  if (table.rowless >= min_end_) {
    const std::size_t rowless = table.rowless;
    if (rowless <= last) {
      for (const Span& span : table.spans) {
        if (span.end <= rowless) continue;
        later.push_back({span.end, later_rows.size(), span.count});
        const auto first = table.rows.begin() + static_cast<std::ptrdiff_t>(span.first);
        later_rows.insert(later_rows.end(), first, first + static_cast<std::ptrdiff_t>(span.count));
      }
      later_scanned = table.scanned;
      later_stop = table.stop;
      fresh_last = rowless;
    }
    table.clear();
  }
  take_span_ends(s, table);
  if (table.stop == 0) {
    std::size_t first = std::max(table.scanned + 1, s + 1);
    // Only the spans from min_end_ on are offered; those before it count
    // for the tail's completions alone, near the input's end. Over a
    // family's answer (a new index on every key) they are passed over, and
    // the start is marked as lacking them: the first piece looked up tells
    // whether any code begins with the letters before it (no code begins
    // with a piece whose shorter piece begins none).
    if (fingerprint_.family != 0 && !syllable_plan_ && !request_.abbreviations && n_ - s > kTailCompletionBytes &&
        min_end_ > first + 1 && !index_.is_ling_z()) {
      const std::size_t before = std::min(min_end_ - 1, fresh_last);
      table.partial = true;
      table.scanned = before;
      table.rowless = before;
      first = before + 1;
    }
    look_up_spans(s, first, fresh_last, table);
  }
  if (table.stop == 0 && later_scanned > fresh_last) {
    const std::size_t base = table.rows.size();
    for (const Span& span : later) table.spans.push_back({span.end, base + span.first, span.count});
    table.rows.insert(table.rows.end(), later_rows.begin(), later_rows.end());
    table.scanned = later_scanned;
    table.stop = later_stop;
  }
  // The other search may have looked up fewer ends than this one needs.
  if (table.stop == 0 && table.scanned < last) look_up_spans(s, table.scanned + 1, last, table);
  // A prefix search's table may hold spans past its end.
  any_span_ = !table.spans.empty() && table.spans.front().end <= n_;
}

// The spans of s that end from `first` to `last`, with their rows, until
// no code begins with the letters.
void Search::look_up_spans(std::size_t s, std::size_t first, std::size_t last, beam::StartSpans& table) {
  // A family's answer is new on every key: the pieces of a scan that
  // starts past the first letter are looked up each on its own, rather
  // than narrowed letter by letter from the start's first.
  const bool direct = fingerprint_.family != 0 && first > s + 1;
  for (std::size_t e = first; e <= last; ++e) {
    table.scanned = e;
    if (syllable_plan_ && !syllable_plan_->end_position(e)) continue;
    const ExactRun run = direct ? index_.exact_indexes_with_prefix(query_.substr(s, e - s))
                                : prefixes_->exact(index_, query_, s, e);
    if (!run.has_prefix) {
      table.stop = e;
      break;
    }
    auto& ranked = state_.ranked_rows;
    const bool any = best_rows_of_run(index_, run.rows, request_.all_characters, span_rows_, [&](RowId row) {
      return !syllable_plan_ || index_.pinyin_word_matches_plan(index_.entry(row).word, *syllable_plan_, s, e, false);
    }, ranked);
    if (!any) continue;
    table.spans.push_back({e, table.rows.size(), ranked.size()});
    for (const auto& r : ranked) table.rows.push_back(r.row);
  }
}

const std::int64_t* Search::terms_of_word(std::string_view word) {
  const auto segment = grammar_.prepare_segment(word);
  auto& terms = state_.terms;
  terms.resize(contexts_->contexts.size());
  for (std::size_t d = 0; d < terms.size(); ++d) {
    terms[d] = grammar_.score_prepared_context(contexts_->contexts[d], word, segment);
  }
  return terms.data();
}

const std::int64_t* Search::terms_of_row(std::size_t, RowId row) {
  auto& terms = state_.terms;
  const std::size_t count = contexts_->contexts.size();
  terms.resize(count);
  auto& cache = state_.grammar_terms->cache;
  auto& missing = state_.term_misses;
  const RowId key = index_.term_key(row);
  cache.find_row(contexts_->ids, key, terms.data(), missing);
  if (missing.empty()) return terms.data();
  const std::string_view word = index_.entry(row).word;
  auto& segments = state_.grammar_terms->segments;
  std::optional<grammar::PreparedGrammarSegment> segment = segments.find(key);
  if (!segment) {
    segment = grammar_.prepare_segment(word);
    segments.insert(key, *segment);
  }
  grammar_.score_prepared_contexts(contexts_->contexts, missing, word, *segment, terms.data());
  for (const std::uint32_t d : missing) cache.insert(contexts_->ids[d], key, terms[d]);
  return terms.data();
}

Path Search::build(const Proposal& proposal) {
  Path path;
  path.score = proposal.score;
  path.abbreviations = proposal.abbreviations;
  path.words = proposal.words;
  path.text_hash = proposal.text_hash;
  path.node = beam::store_node(lattice_->arena, proposal.parent->node, proposal.word, proposal.code);
  return path;
}

void Search::insert(std::vector<Path>& cell, const Proposal& proposal) {
  if (beam_ == 0) return;
  auto same = std::find_if(cell.begin(), cell.end(), [&](const Path& p) { return same_text(proposal, p); });
  if (same != cell.end()) {
    if (!precedes(proposal, *same)) return;
    cell.erase(same);
  } else if (cell.size() >= beam_ && !precedes(proposal, cell.back())) {
    return;
  }
  const Path path = build(proposal);
  auto at = std::upper_bound(cell.begin(), cell.end(), path,
                             [](const Path& a, const Path& b) { return precedes(a, b); });
  cell.insert(at, path);
  if (cell.size() > beam_) cell.pop_back();
}

void Search::offer_admitted(std::size_t end, const Path& parent, std::string_view word, std::string_view code,
                            std::int64_t score, std::uint64_t added_initials) {
  auto& cell = lattice_->cells[end];
  Proposal proposal;
  proposal.score = score;
  proposal.abbreviations = parent.abbreviations + added_initials;
  proposal.words = parent.words + 1;
  proposal.text_hash = beam::extend_text_hash(parent.text_hash, word);
  proposal.parent = &parent;
  proposal.word = word;
  proposal.code = code;
  insert(cell, proposal);
}

// The union of a cell and new paths, best path per text, best first, cut to
// the beam. Both lists are walked in order; on equal order the cell's path
// (then the earlier new one) is met first and kept.
void Search::merge(std::vector<Path>& cell, std::vector<Proposal>& incoming) {
  if (incoming.empty()) return;
  // A merge reads the proposals in their stable order only until the beam
  // is full: of many (a start's phrase arcs for every path of its cell), the
  // first two beams are put in order, and the rest only when it reads past
  // them.
  const std::size_t lazy_from = 4 * beam_;
  std::size_t ordered = incoming.size();
  if (incoming.size() <= lazy_from) {
    small_stable_sort(incoming.begin(), incoming.end(),
                      [](const Proposal& a, const Proposal& b) { return precedes(a, b); });
  } else {
    for (std::size_t k = 0; k < incoming.size(); ++k) incoming[k].arrival = static_cast<std::uint32_t>(k);
    ordered = 2 * beam_;
    small_partial_sort(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(ordered), incoming.end(),
                       arrives_before);
  }
  auto& out = state_.merged;
  out.clear();
  std::size_t i = 0;
  std::size_t j = 0;
  while ((i < cell.size() || j < incoming.size()) && out.size() < beam_) {
    if (j == ordered && ordered < incoming.size()) {
      std::sort(incoming.begin() + static_cast<std::ptrdiff_t>(ordered), incoming.end(), arrives_before);
      ordered = incoming.size();
    }
    if (j == incoming.size() || (i < cell.size() && !precedes(incoming[j], cell[i]))) {
      const Path& next = cell[i++];
      if (std::none_of(out.begin(), out.end(), [&](const Path& p) { return same_text(next, p); })) out.push_back(next);
    } else {
      const Proposal& next = incoming[j++];
      // Only paths that stay are stored.
      if (std::none_of(out.begin(), out.end(), [&](const Path& p) { return same_text(next, p); })) {
        out.push_back(build(next));
      }
    }
  }
  cell.swap(out);
  incoming.clear();
}

void Search::complete_tail(std::size_t s) {
  const std::string_view tail = query_.substr(s);
  std::vector<RowId> auxiliary_rows;
  const std::vector<RowId>* rows = &auxiliary_rows;
  if (syllable_plan_ && syllable_plan_->auxiliary) {
    probe::measure(probe::label::aux_tail_completion, [&] { auxiliary_tail_rows(s, auxiliary_rows); });
  } else {
    auto& known = state_.query_work->completions;
    known.reset(index_, query_, request_.all_characters);
    rows = known.at(s);
    if (rows == nullptr) {
      rows = &known.remember(s, probe::measure(probe::label::plain_tail_completion, [&] {
        return index_.sentence_completion_indexes(tail, request_.all_characters, kTailCompletionRows);
      }));
    }
  }
  const auto& cells = lattice_->cells[s];
  for (RowId row : *rows) {
    const IndexEntry entry = index_.entry(row);
    if (syllable_plan_ && !index_.pinyin_word_matches_plan(entry.word, *syllable_plan_, s, n_, true)) continue;
    const std::int64_t base =
        completion_arc_score(entry.weight, characters(entry.word), sentence_syllable_penalty());
    const std::int64_t* terms = terms_of_row(s, row);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::int64_t score = cells[i].score + base + terms[contexts_->of_path[i]];
      offer(n_, cells[i], entry.word, entry.code, score, score, 0);
    }
  }
}

void Search::auxiliary_tail_rows(std::size_t s, std::vector<RowId>& rows) {
  const std::string_view tail = query_.substr(s);
  const EntryIndexes range = index_.prefixed_indexes(tail);
  if (probe::ENABLED) {
    probe::add(probe::label::aux_tail_rows, range.size());
    const auto by_length = tail.size() == 1   ? probe::label::aux_tail_len1
                           : tail.size() == 2 ? probe::label::aux_tail_len2
                           : tail.size() == 3 ? probe::label::aux_tail_len3
                                              : probe::label::aux_tail_len4_plus;
    probe::add(by_length, range.size());
  }
  struct Kept {
    RowId row;
    std::uint32_t weight;
  };
  std::vector<Kept> kept;
  for (RowId row : range) {
    const IndexEntry entry = index_.entry(row);
    if (entry.code.size() <= tail.size() || !Index::passes(entry, request_.all_characters)) continue;
    if (!index_.pinyin_word_matches_plan(entry.word, *syllable_plan_, s, n_, true)) continue;
    auto at = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
      return entry.weight > k.weight || (entry.weight == k.weight && row < k.row);
    });
    if (at == kept.end() && kept.size() >= kTailCompletionRows) continue;
    kept.insert(at, {row, entry.weight});
    if (kept.size() > kTailCompletionRows) kept.pop_back();
  }
  for (const Kept& k : kept) rows.push_back(k.row);
}

void Search::abbreviation_phrases(std::size_t s) {
  if (!index_.abbreviation) return;
  auto& cache = arcs_table_->starts[s];
  const bool plan_walks = this->plan_walks();
  probe::measure(probe::label::mixed_arcs_enumerate, [&] {
    if (arcs_table_->hold(cache, plan_walks)) return;
    auto& walk = *walk_;
    walk.reset_horizon();
    // The walks read the input before `read` besides what the horizon says.
    std::size_t read = 0;
    if (arcs_table_->continued(cache, plan_walks)) {
      // The arcs depend on the input going on past where it ended.
      read = cache.input_size + 1;
      search::resume_arcs(walk, plan_, cache.arcs, cache.cuts, state_.cuts, state_.resumed_arcs);
      cache.forget_groups_after(cache.input_size);
    } else {
      // Copied, not swapped: a swap would hand each start the largest
      // buffer seen so far, and every start's capacity would creep up.
      auto& old_arcs = state_.old_arcs;
      old_arcs.assign(cache.arcs.begin(), cache.arcs.end());
      cache.arcs.clear();
      cache.cuts.clear();
      if (!plan_walks) {
        walk.run(s, {.mask = {}, .direct_emission = true, .long_tails = true, .shortened = false}, cache.arcs,
                 &cache.cuts);
        search::sort_and_deduplicate_arcs(cache.arcs);
      } else {
        search::collect_plan_arcs(walk, s, plan_, cache.arcs, &cache.cuts);
      }
      keep_unchanged_groups(cache, old_arcs);
    }
    const std::size_t horizon = std::max(walk.horizon(), read);
    cache.met_end = horizon > n_;
    cache.input_size = std::min(horizon, n_);
    // The mask is read only where the input goes on.
    cache.mask_size = plan_walks ? std::min(horizon, n_) : 0;
    cache.reach = 0;
    for (const auto& arc : cache.arcs) cache.reach = std::max<std::size_t>(cache.reach, arc.end);
    cache.plan_walks = plan_walks;
    cache.resumable = true;
    cache.valid = true;
  });
  const auto& arcs = cache.arcs;
  if (probe::ENABLED) probe::add(probe::label::mixed_arcs_count, arcs.size());
  if (arcs.empty()) return;
  probe::Timer timer(probe::label::mixed_arcs_rank);
  const std::size_t per_end =
      plan_.initials_with_partial_tail > 0 ? kPhraseArcsPerEndWithInitials : kPhraseArcsPerEnd;
  const auto& cell = lattice_->cells[s];
  auto& group = state_.group;
  auto& touched = state_.touched;
  touched.clear();
  const bool excess_never_adds = sentence_excess_abbreviation_penalty() >= 0;
  // Arcs are in order of their ends: only those from min_end_ on are met.
  const auto first = std::partition_point(arcs.begin(), arcs.end(),
                                          [&](const AbbreviationPhraseArc& arc) { return arc.end < min_end_; });
  for (auto g = static_cast<std::size_t>(first - arcs.begin()); g < arcs.size();) {
    const std::size_t end = arcs[g].end;
    if (end > max_end_) break;
    std::size_t h = g;
    while (h < arcs.size() && arcs[h].end == end) ++h;
    auto known = std::find_if(cache.groups.begin(), cache.groups.end(), [&](const beam::StartArcs::Group& known) {
      return known.end == end && known.per_end == per_end;
    });
    if (known == cache.groups.end()) {
      group.clear();
      for (std::size_t a = g; a < h; ++a) {
        const IndexEntry entry = index_.entry(arcs[a].row);
        group.push_back({entry, arcs[a].row, arcs[a].initials,
                         abbreviation_phrase_arc_score(entry.weight, characters(entry.word), arcs[a].initials,
                                                       sentence_abbreviation_phrase_penalty())});
      }
      // Rows are distinct within an end, so the order is total and the best
      // few come out as a whole sort would leave them.
      partial_sort_to(group, per_end, [](const ScoredArc& a, const ScoredArc& b) {
        return a.score != b.score ? a.score > b.score : a.row < b.row;
      });
      cache.groups.push_back({end, per_end, cache.best.size(), group.size(), ++state_.last_group_number});
      cache.best.insert(cache.best.end(), group.begin(), group.end());
      known = cache.groups.end() - 1;
    }
    g = h;
    const std::span<const ScoredArc> best(cache.best.data() + known->first, known->count);
    rank_group(s, best, known->number);
    const auto& orders = state_.rankings;
    auto& target = lattice_->cells[end];
    auto& pending = state_.pending[end];
    const bool full = target.size() >= beam_;
    const std::int64_t last = full ? target.back().score : 0;
    for (std::size_t i = 0; i < cell.size(); ++i) {
      const Path& p = cell[i];
      const beam::GroupRankings::Ranking& order = orders[contexts_->of_path[i]];
      for (std::size_t k = 0; k < order.count; ++k) {
        // The ranking is best first and an excess never adds: once an arc
        // falls short before its excess, so do the rest.
        if (full && excess_never_adds && p.score + order.score[k] < last) break;
        const ScoredArc& arc = best[order.arc[k]];
        const std::int64_t score = p.score + order.score[k] - excess(p.abbreviations, arc.initials);
        if (full && score < last) continue;
        Proposal proposal;
        proposal.score = score;
        proposal.abbreviations = p.abbreviations + arc.initials;
        proposal.words = p.words + 1;
        proposal.text_hash = beam::extend_text_hash(p.text_hash, arc.entry.word);
        proposal.parent = &p;
        proposal.word = arc.entry.word;
        proposal.code = arc.entry.code;
        if (pending.empty()) touched.push_back(end);
        pending.push_back(proposal);
      }
    }
  }
  for (std::size_t end : touched) merge(lattice_->cells[end], state_.pending[end]);
  timer.stop();
}

// The order of a group's best arcs under each context of the cell being
// expanded, into state_.rankings: those the workspace ranked before are
// taken as they were, the others ranked by score with the context's term
// (ties by fewer initials, then row, a total order) and kept.
void Search::rank_group(std::size_t s, std::span<const ScoredArc> best, std::uint64_t number) {
  static_assert(beam::GroupRankings::kArcs == kArcsPerContext);
  static_assert(kPhraseArcsPerEndWithInitials <= 0xffff);
  auto& known = state_.group_rankings;
  const std::uint64_t generation = state_.grammar_terms->generation;
  if (known.generation != generation) {
    // Context numbers of another generation name other contexts.
    known.clear();
    known.generation = generation;
  }
  const std::size_t contexts = contexts_->contexts.size();
  auto& orders = state_.rankings;
  auto& unranked = state_.unranked;
  orders.resize(contexts);
  unranked.clear();
  for (std::size_t d = 0; d < contexts; ++d) {
    if (const auto* found = state_.keeps_rankings ? known.find(number, contexts_->ids[d]) : nullptr) {
      orders[d] = *found;
    } else {
      unranked.push_back(d);
    }
  }
  if (unranked.empty()) return;
  // One row of scores per context to rank, the arcs' terms read once each.
  auto& scores = state_.ranking_scratch;
  const std::size_t arcs = best.size();
  scores.resize(unranked.size() * arcs);
  for (std::size_t a = 0; a < arcs; ++a) {
    const std::int64_t* terms = terms_of_row(s, best[a].row);
    for (std::size_t u = 0; u < unranked.size(); ++u) {
      scores[u * arcs + a] = {best[a].score + terms[unranked[u]], static_cast<std::uint16_t>(a)};
    }
  }
  const auto before = [&](const std::pair<std::int64_t, std::uint16_t>& x,
                          const std::pair<std::int64_t, std::uint16_t>& y) {
    if (x.first != y.first) return x.first > y.first;
    const ScoredArc& a = best[x.second];
    const ScoredArc& b = best[y.second];
    if (a.initials != b.initials) return a.initials < b.initials;
    return a.row < b.row;
  };
  const std::size_t keep = std::min(arcs, kArcsPerContext);
  for (std::size_t u = 0; u < unranked.size(); ++u) {
    const auto row = scores.begin() + static_cast<std::ptrdiff_t>(u * arcs);
    small_partial_sort(row, row + static_cast<std::ptrdiff_t>(keep), row + static_cast<std::ptrdiff_t>(arcs), before);
    beam::GroupRankings::Ranking& order = orders[unranked[u]];
    order.count = static_cast<std::uint8_t>(keep);
    for (std::size_t k = 0; k < keep; ++k) {
      order.score[k] = row[static_cast<std::ptrdiff_t>(k)].first;
      order.arc[k] = row[static_cast<std::ptrdiff_t>(k)].second;
    }
    if (state_.keeps_rankings) known.store(number, contexts_->ids[unranked[u]], order);
  }
}

// A group depends only on the arcs of its end: walks done again (a mask
// the old walks read changed) mostly find the same arcs for the ends before
// the change, whose groups are kept rather than scored again.
void Search::keep_unchanged_groups(beam::StartArcs& cache, const std::vector<AbbreviationPhraseArc>& old_arcs) {
  const auto arcs_at = [](const std::vector<AbbreviationPhraseArc>& arcs, std::size_t end) {
    const auto from = std::partition_point(arcs.begin(), arcs.end(),
                                           [&](const AbbreviationPhraseArc& arc) { return arc.end < end; });
    const auto to = std::partition_point(from, arcs.end(),
                                         [&](const AbbreviationPhraseArc& arc) { return arc.end <= end; });
    return std::span<const AbbreviationPhraseArc>(from, to);
  };
  auto& best = state_.kept_best;
  best.clear();
  std::size_t kept = 0;
  for (const beam::StartArcs::Group& group : cache.groups) {
    const auto before = arcs_at(old_arcs, group.end);
    const auto now = arcs_at(cache.arcs, group.end);
    if (!std::equal(before.begin(), before.end(), now.begin(), now.end())) continue;
    const std::size_t first = best.size();
    best.insert(best.end(), cache.best.begin() + static_cast<std::ptrdiff_t>(group.first),
                cache.best.begin() + static_cast<std::ptrdiff_t>(group.first + group.count));
    cache.groups[kept++] = {group.end, group.per_end, first, group.count, group.number};
  }
  cache.groups.resize(kept);
  // Copied back, not swapped, so that each start keeps its own buffer.
  cache.best.assign(best.begin(), best.end());
}

void Search::initials(std::size_t s) {
  const std::uint8_t bits = plan_.initial_steps[s];
  const auto& cell = lattice_->cells[s];
  for (const std::size_t m : {std::size_t{1}, std::size_t{2}}) {
    const std::uint8_t bit = m == 1 ? search::kOneLetterInitial : search::kTwoLetterInitial;
    if ((bits & bit) == 0 || s + m > max_end_ || s + m < min_end_) continue;
    if (std::any_of(spans_->spans.begin(), spans_->spans.end(), [&](const Span& span) { return span.end == s + m; })) {
      continue;
    }
    const std::string_view letters = query_.substr(s, m);
    const std::vector<RowId> rows = index_.sentence_abbreviation_indexes(letters, request_.all_characters);
    if (rows.empty()) continue;
    auto& arcs = state_.group;
    arcs.clear();
    for (RowId row : rows) {
      const IndexEntry entry = index_.entry(row);
      arcs.push_back({entry, row, 1,
                      initial_arc_score(entry.weight, sentence_abbreviation_penalty(), sentence_syllable_penalty())});
    }
    // The rows of the same letters under the same setting are the same
    // wherever they are met: named past the numbers of phrase groups.
    std::uint64_t number = std::uint64_t{1} << 63 | std::uint64_t{request_.all_characters} << 24 |
                           std::uint64_t{static_cast<unsigned char>(letters[0])} << 8;
    if (m == 2) number |= std::uint64_t{1} << 16 | static_cast<unsigned char>(letters[1]);
    rank_group(s, arcs, number);
    const auto& orders = state_.rankings;
    auto& collected = state_.pending[s + m];
    for (std::size_t i = 0; i < cell.size(); ++i) {
      const Path& p = cell[i];
      const beam::GroupRankings::Ranking& order = orders[contexts_->of_path[i]];
      for (std::size_t k = 0; k < order.count; ++k) {
        const ScoredArc& arc = arcs[order.arc[k]];
        Proposal proposal;
        proposal.score = p.score + order.score[k] - excess(p.abbreviations, 1);
        proposal.abbreviations = p.abbreviations + 1;
        proposal.words = p.words + 1;
        proposal.text_hash = beam::extend_text_hash(p.text_hash, arc.entry.word);
        proposal.parent = &p;
        proposal.word = arc.entry.word;
        proposal.code = arc.entry.code;
        collected.push_back(proposal);
      }
    }
    merge(lattice_->cells[s + m], collected);
  }
}

void Search::user_entries(std::size_t s) {
  if (request_.entries == nullptr) return;
  auto it = request_.entries->find(static_cast<std::uint8_t>(query_[s]));
  if (it == request_.entries->end()) return;
  const std::string_view tail = query_.substr(s);
  const auto& cell = lattice_->cells[s];
  struct End {
    std::size_t end;
    std::uint64_t initials;
  };
  std::vector<End> ends;
  for (const PersonalPinyinEntry& entry : it->second) {
    ends.clear();
    const bool full_code = !entry.code.empty() && tail.starts_with(entry.code);
    if (full_code) {
      const std::size_t e = s + entry.code.size();
      if (!syllable_plan_ || (syllable_plan_->is_boundary(e) &&
                              index_.pinyin_word_matches_plan(entry.word, *syllable_plan_, s, e, false))) {
        ends.push_back({e, 0});
      }
    }
    const std::uint64_t c = characters(entry.word);
    if (request_.abbreviations) {
      for (std::size_t length : index_.personal_pinyin_abbreviation_consumable_lengths(tail, entry.code, entry.word)) {
        if (length == 0 || s + length > n_) continue;
        if (full_code && length == entry.code.size()) continue;
        ends.push_back({s + length, length > c ? length - c : 1});
      }
    }
    const std::int64_t* terms = nullptr;
    for (const End& end : ends) {
      if (end.end < min_end_ || end.end > max_end_) continue;
      if (terms == nullptr) terms = terms_of_word(entry.word);
      const std::int64_t base = personal_arc_score(c, end.initials, sentence_abbreviation_phrase_penalty(),
                                                   sentence_syllable_penalty());
      for (std::size_t i = 0; i < cell.size(); ++i) {
        const Path& p = cell[i];
        const std::int64_t admitted = p.score + base + terms[contexts_->of_path[i]];
        const std::int64_t score = end.initials > 0 ? admitted - excess(p.abbreviations, end.initials) : admitted;
        offer(end.end, p, entry.word, entry.code, score, admitted, end.initials);
      }
    }
  }
}

void Search::lexicon_arcs(std::size_t s) {
  const auto& cell = lattice_->cells[s];
  for (const Span& span : spans_->spans) {
    if (span.end < min_end_ || span.end > max_end_) continue;
    for (std::size_t r = 0; r < std::min(span.count, arcs_); ++r) {
      const RowId row = spans_->rows[span.first + r];
      const IndexEntry entry = index_.entry(row);
      const std::int64_t base = lexicon_arc_score(entry.weight, characters(entry.word), sentence_syllable_penalty());
      const std::int64_t* terms = terms_of_row(s, row);
      for (std::size_t i = 0; i < cell.size(); ++i) {
        const std::int64_t score = cell[i].score + base + terms[contexts_->of_path[i]];
        offer(span.end, cell[i], entry.word, entry.code, score, score, 0);
      }
    }
  }
}

std::vector<SentenceCandidate> Search::results() {
  // Written over a list handed back, if any: its strings keep their room.
  auto* spare = &state_.spare_results[0];
  for (auto& list : state_.spare_results) {
    if (list.size() > spare->size()) spare = &list;
  }
  std::vector<SentenceCandidate> out = std::move(*spare);
  spare->clear();
  const auto& last = lattice_->cells[n_];
  // The joins add to the paths up to the limit; room for both is made once.
  out.reserve(std::min(request_.limit, last.size() + kResultsRoomForJoins));
  std::size_t used = 0;
  for (const Path& p : last) {
    if (used >= request_.limit) break;
    // One word without abbreviated syllables is never a sentence: no text
    // is built for it.
    if (p.words <= 1 && p.abbreviations == 0) continue;
    if (used == out.size()) out.emplace_back();
    SentenceCandidate& c = out[used];
    beam::joined_into(Strand::Text, p.node, c.text);
    if (p.words <= 1 && characters(c.text) < 2) continue;
    beam::joined_into(Strand::Code, p.node, c.code);
    if (!p.has_last()) {
      c.last_word.reset();
    } else if (c.last_word) {
      c.last_word->assign(p.last_word());
    } else {
      c.last_word.emplace(p.last_word());
    }
    c.score = p.score;
    c.word_count = p.words;
    c.abbreviation_count = p.abbreviations;
    ++used;
  }
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(used), out.end());
  if (out.size() < request_.limit) {
    join::JoinMemory* memory = syllable_plan_ == nullptr ? &state_.query_work->joins : nullptr;
    join::append_joins(index_, query_, request_.all_characters, grammar_, syllable_plan_, memory, &state_.prefixes, out,
                       request_.limit);
  }
  return out;
}

void Search::remember() {
  auto& st = *lattice_;
  st.valid = true;
  st.final_cells = n_;
  st.settled = settled_;
  st.query.assign(query_);
  st.fingerprint = fingerprint_;
  st.initial_steps = plan_.initial_steps;
  st.relaxed_initial_steps = plan_.relaxed_initial_steps;
}

}  // namespace

std::vector<SentenceCandidate> Index::sentence_candidates_with_personal_for_query_and_arcs(
    std::string_view query, bool all_characters, std::size_t limit, const grammar::Grammar& grammar,
    bool abbreviations, const PersonalPinyinEntries* user_entries, const query::PinyinQueryPlan* plan,
    std::optional<std::size_t> arc_limit) const {
  SentenceSearchWorkspace workspace;
  return fresh_sentence_candidates_with_personal_for_query_and_arcs(workspace, query, all_characters, limit, grammar,
                                                                    abbreviations, user_entries, plan, arc_limit);
}

std::vector<SentenceCandidate> Index::fresh_sentence_candidates_with_personal_for_query_and_arcs(
    SentenceSearchWorkspace& scratch, std::string_view query, bool all_characters, std::size_t limit,
    const grammar::Grammar& grammar, bool abbreviations, const PersonalPinyinEntries* user_entries,
    const query::PinyinQueryPlan* plan, std::optional<std::size_t> arc_limit) const {
  // Nothing kept from an earlier search is read (an index made for this
  // search may lie where the last one did) but the grammar terms, which are
  // kept under the owner of the index's row keys (Index::term_keys_of), the
  // lattices of a family's answers, which the next answer of the family
  // continues where its rows are those the lattice was found over, and what
  // searches of one query find alike (spans, completions, joins and prefix
  // ranges), kept under the index's serial for another search of its query.
  // Of what is prepared for later searches, only a family's lattice of the
  // longer inputs' arc limit outlives the next one.
  scratch.clear_but_families();
  scratch.state().keeps_rankings = false;
  const Request request{query, all_characters, limit, &grammar, abbreviations, user_entries, plan, arc_limit};
  Search search(*this, scratch.state(), request, scratch.state().plan);
  auto out = search.run();
  if (search.over_family()) search.prepare_longer_input();
  return out;
}

std::vector<SentenceCandidate> Index::sentence_candidates_with_personal_for_query_and_arcs(
    SentenceSearchWorkspace& workspace, std::string_view query, bool all_characters, std::size_t limit,
    const grammar::Grammar& grammar, bool abbreviations, const PersonalPinyinEntries* user_entries,
    const query::PinyinQueryPlan* plan, std::optional<std::size_t> arc_limit) const {
  const Request request{query, all_characters, limit, &grammar, abbreviations, user_entries, plan, arc_limit};
  Search search(*this, workspace.state(), request, workspace.state().plan);
  auto out = search.run();
  search.catch_up_lattices();
  search.prepare_longer_input();
  return out;
}

}  // namespace vl_engine::index

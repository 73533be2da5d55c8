#pragma once
// What is being composed in one input context: the typed code with the
// pinyin auxiliary input typed behind a trigger key, the segments of a
// sentence already chosen, and copies of the settings its rules read. The
// candidate list is computed on demand along a fixed order of retrieval
// paths; a commit teaches the engine session what was chosen.
//
// The list is kept for the last two states of the composition (the one
// shown and the one before it, which a Backspace returns to), under
// everything it is computed from: the code with its separators and
// auxiliary input, the all-characters switch and the session's state
// version. The date and time candidates are never kept.
//
// A Composition owns its Session exclusively and is used by one thread at a
// time. Its operations report no errors: a key that cannot join the code is
// refused, a number off the page gives nothing. Broken invariants throw
// index::InvariantFailure, which the C interface reports as internal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velto/config/quick_datetime.hpp"
#include "velto/config/records.hpp"
#include "velto/config/runtime_config.hpp"
#include "velto/engine/text_set.hpp"
#include "velto/engine/search/candidate.hpp"
#include "velto/engine/search/query_plan.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::composition {

using session::Candidate;
using session::CandidateSource;

struct CompositionError {
  enum class Kind : std::uint8_t { InvalidSpaceCandidate };
  Kind kind = Kind::InvalidSpaceCandidate;
  std::size_t space_candidate = 0;
  std::size_t page_size = 0;

  std::string message() const;
  bool operator==(const CompositionError&) const = default;
};

// A raw pinyin input holding auxiliary codes, projected onto its query.
struct AuxiliaryInput {
  bool in_segment = false;   // the input ends after a trigger key
  std::uint8_t letters = 0;  // auxiliary letters since the segment opened
  std::string raw;           // everything typed, trigger keys included
  std::vector<std::string> codes;          // one per complete syllable
  std::vector<std::size_t> query_lengths;  // query length after each character of raw

  // The record of `raw` and its projected query: trigger keys, apostrophes
  // and auxiliary letters removed.
  static std::pair<AuxiliaryInput, std::string> project(std::string raw, char32_t trigger);
  bool operator==(const AuxiliaryInput&) const = default;
};

// One chosen piece of a sentence composition.
struct LockedSegment {
  std::string text;
  std::string lookup_code;  // the code it is learned under; empty for raw text and symbols
  std::string code;         // the part of the code buffer it consumed; empty for symbols
  std::optional<std::string> auxiliary_raw;
  bool paged_selection = false;
  CandidateSource source = CandidateSource::Synthetic;
  // Where syllable separators were typed in `code`, its end included; they
  // come back with the code when the segment is unlocked.
  std::vector<std::size_t> separators;
  bool operator==(const LockedSegment&) const = default;
};

struct CommittedCandidate {
  std::string text;
  CandidateSource source = CandidateSource::MainIndex;
  bool operator==(const CommittedCandidate&) const = default;
};

// An index entry whose code extends the typed code.
struct PrefixHint {
  std::string text;
  std::string remaining_code;  // never empty
  bool operator==(const PrefixHint&) const = default;
};

struct CandidatePage {
  std::vector<Candidate> candidates;
  std::vector<PrefixHint> hints;
  std::uint64_t page_number = 0;  // 1-based; 0 without candidates
  std::uint64_t page_count = 0;
  std::uint64_t total = 0;
  bool operator==(const CandidatePage&) const = default;
};

enum class InputCodeStatus : std::uint8_t { Rejected, Accepted, Committed };
struct InputCodeResult {
  InputCodeStatus status = InputCodeStatus::Rejected;
  std::optional<CommittedCandidate> committed;  // set with Committed
};

enum class SelectOrLockStatus : std::uint8_t { Committed, Locked, Missing };
struct SelectOrLockResult {
  SelectOrLockStatus status = SelectOrLockStatus::Missing;
  std::optional<CommittedCandidate> committed;  // set with Committed
};

// One committed pinyin segment as the continuous-input observation sees it.
struct SegmentObservation {
  std::string_view text;
  std::string_view lookup_code;
  bool paged = false;
};

// Whether the shape-sentence refinement pass runs: read once per process
// from VELTO_SHAPE_REFINEMENT, off only when it is exactly "0".
bool shape_sentence_refinement_enabled();
// The switch for one value of the variable (null when unset).
bool shape_sentence_refinement_from(const char* value) noexcept;

// Lays out pinyin pages after the first: each page starts with up to
// min(s - 1, 2) single characters of `singles`, then words of `rest`, topped
// up from whichever list is left. `words` holds the first page.
void append_pinyin_words_and_singles_by_page(std::vector<Candidate>& words, std::vector<Candidate>&& rest,
                                             std::vector<Candidate>&& singles, std::size_t page_size);

class Composition {
 public:
  // Fails only when the space candidate is not a position of the page.
  static std::expected<Composition, CompositionError> with_runtime_config(session::Session session,
                                                                          vl_config::RuntimeConfig config);

  Composition(Composition&&) noexcept;
  Composition& operator=(Composition&&) noexcept;
  ~Composition();

  // ---- the code buffer -------------------------------------------------------
  bool push_code(char32_t key);
  // Appends the key and commits a unique full code where the table says so.
  InputCodeResult input_code(char32_t key);
  bool allows_code_char(char32_t key) const;
  // Whether the code can still lead somewhere (candidates or longer codes).
  bool code_is_viable() const;
  bool backspace();
  // The caret of a sentence with buffered symbols, in UTF-16 units.
  std::optional<std::size_t> sentence_caret_utf16() const;
  bool accepts_pinyin_auxiliary_key(char32_t key) const;
  bool accepts_pinyin_auxiliary_at(char32_t key, std::string_view query, const AuxiliaryInput* auxiliary) const;
  void replace_auxiliary_input(std::string raw);
  query::PinyinQueryPlan query_plan() const;
  // Every locked segment's code, then the code.
  std::string full_code() const;
  bool cancel();
  void clear_composition();

  // ---- locked segments, commits and candidate edits -----------------------------
  void lock_candidate(const Candidate& candidate, std::string lookup_code, std::size_t consumed, bool paged);
  bool lock_candidate_for_editing(std::size_t number);
  void lock_sentence_tail();
  bool unlock_previous_segment();
  void buffer_sentence_symbol(std::string_view symbol,
                              std::optional<std::pair<std::string_view, std::string_view>> pair);
  std::optional<CommittedCandidate> finalize_locked_text();
  std::optional<CommittedCandidate> finalize_sentence();
  void record_locked_segment_uses(std::span<const LockedSegment> segments);
  CommittedCandidate commit_candidate(Candidate candidate, bool automatic_adjustment, bool paged);
  // The segments and the current input as typed, then the waiting symbols.
  std::string commit_code_text() const;
  std::optional<CommittedCandidate> select_number(std::size_t number);
  SelectOrLockResult select_number_or_lock(std::size_t number);
  // (text, saved as a user entry)
  std::optional<std::pair<std::string, bool>> promote_candidate(std::size_t number);
  // (text, absolute target position)
  std::optional<std::pair<std::string, std::size_t>> reorder_candidate(std::size_t from, std::size_t to);
  std::optional<std::string> delete_candidate(std::size_t number);
  // (text, new common state 0 or 1)
  std::optional<std::pair<std::string, std::uint8_t>> toggle_candidate_common(std::size_t number);
  // A selection counts as paged on a later page, with auxiliary input, or
  // when direct auxiliary letters were typed.
  bool selection_is_paged() const;

  // ---- preedit -------------------------------------------------------------------
  std::string preedit_text() const;

  // ---- candidates ----------------------------------------------------------------
  CandidatePage candidate_page() const;
  std::vector<Candidate> visible_candidates() const;
  std::vector<Candidate> visible_candidates_without_datetime() const;
  std::vector<Candidate> exact_candidate_pool() const;
  std::vector<Candidate> exact_visible_candidates() const;
  bool candidate_passes_shape_policy(std::string_view text) const;
  std::vector<Candidate> shape_sentence_visible_candidates_with_arcs(bool refinement) const;
  std::vector<PrefixHint> visible_prefix_hints() const;
  bool table_uses_exact_code(std::string_view code) const;
  bool table_uses_code_prefix(std::string_view code) const;

  // ---- candidate evidence ----------------------------------------------------------
  // The code a chosen candidate is learned under. `exact_words` is the set of
  // exact visible texts when the caller has it.
  std::string candidate_lookup_code_with_exact_words(
      const Candidate& candidate, const std::unordered_set<std::string>* exact_words) const;
  // How many bytes of the code the candidate consumes.
  std::size_t candidate_consumed_input_len(const Candidate& candidate, std::size_t fallback) const;
  void observe_continuous_pinyin_segment_slice(std::span<const SegmentObservation> segments);

  // ---- state ---------------------------------------------------------------------
  const std::string& code() const noexcept { return code_; }
  // The auxiliary raw input when present, else the code.
  std::string_view current_input() const noexcept;
  // The current input as typed: the code with its syllable separators.
  std::string typed_input() const;
  const std::optional<AuxiliaryInput>& auxiliary() const noexcept { return auxiliary_; }
  const std::vector<LockedSegment>& locked_segments() const noexcept { return locked_segments_; }
  const std::string& symbol_tail() const noexcept { return symbol_tail_; }
  bool sentence_symbols_buffered() const noexcept { return sentence_symbols_buffered_; }
  bool is_empty() const noexcept { return code_.empty() && locked_segments_.empty() && symbol_tail_.empty(); }
  std::size_t page() const noexcept { return page_; }
  void set_page(std::size_t page) noexcept { page_ = page; }
  std::size_t page_size() const noexcept { return page_size_; }
  std::size_t space_candidate() const noexcept { return space_candidate_; }
  bool all_characters() const noexcept { return all_characters_; }
  void set_all_characters(bool on) noexcept { all_characters_ = on; }
  bool is_pinyin() const noexcept { return is_pinyin_; }
  const std::optional<char32_t>& free_wildcard() const noexcept { return free_wildcard_; }
  session::Session& session() noexcept { return session_; }
  const session::Session& session() const noexcept { return session_; }
  // For measuring what the first page alone costs: each pinyin source is
  // asked for at most a page of candidates, and the single characters and
  // consumable prefixes that only reach later pages are left out once the
  // first page is full. The list, its total and even its first page may then
  // differ from the normal ones. Off unless a benchmark turns it on.
  void set_first_page_only(bool on) noexcept { first_page_only_ = on; }

 private:
  explicit Composition(session::Session session);

  // Whether the pinyin auxiliary flow exists for this session.
  bool auxiliary_gate() const noexcept;
  char32_t auxiliary_trigger() const;
  // The free wildcard occurs in the code after its first character.
  bool code_has_free_wildcard() const noexcept;
  std::size_t code_characters() const noexcept;
  // The code the index is searched with.
  std::string query_code() const;
  // Whether an apostrophe typed now separates syllables: in a pinyin
  // composition without auxiliary codes, right after a complete syllable,
  // never two in a row.
  bool accepts_syllable_separator() const;
  // The plan of a full-pinyin code with separators: each separated piece cut
  // into the fewest syllables; none when a piece cannot be cut.
  std::optional<query::PinyinQueryPlan> separated_full_pinyin_plan() const;
  // Removes the first `consumed` bytes of the code with their separators,
  // which it returns (a separator right after the removed bytes included).
  std::vector<std::size_t> erase_code_front(std::size_t consumed);
  std::size_t page_start() const noexcept;

  // Text dedup: keeps the candidates of `list` whose text is neither in
  // `target` nor earlier in `list`.
  void keep_new_texts(const std::vector<Candidate>& target, std::vector<Candidate>& list) const;
  // Text dedup: moves the candidates of `list` whose text is not yet in
  // `target` (nor earlier in `list`) into `target` at `at` (the end when
  // npos).
  void merge_new_texts(std::vector<Candidate>& target, std::vector<Candidate>&& list,
                       std::size_t at = static_cast<std::size_t>(-1)) const;
  void filter_by_shape_policy(std::vector<Candidate>& list) const;
  std::vector<Candidate> filter_by_character_scope(std::vector<Candidate> list) const;
  void demote_non_general_shape_candidates(std::vector<Candidate>& list) const;

  std::vector<Candidate> self_segmenting_path() const;
  std::vector<Candidate> direct_auxiliary_path() const;
  std::vector<Candidate> wildcard_path() const;
  std::vector<Candidate> shape_sentence_path() const;
  std::vector<Candidate> shape_completion_path(std::vector<Candidate> pool) const;
  std::vector<Candidate> pinyin_path(std::vector<Candidate> pool) const;

  // The k-th candidate of the current page (1-based).
  std::optional<Candidate> page_candidate(std::size_t number) const;
  // commit_candidate with the code the candidate is learned under, when the
  // caller has just computed it for this state.
  CommittedCandidate commit_candidate_under(Candidate candidate, std::string lookup, bool automatic_adjustment,
                                            bool paged);

  // What was computed in one state of the composition (each part when first
  // asked for), and that state.
  struct ListCache {
    std::uint64_t state_version = 0;
    std::string code;
    std::vector<std::size_t> separators;
    std::optional<AuxiliaryInput> auxiliary;
    bool all_characters = false;
    bool first_page_only = false;
    std::optional<std::vector<Candidate>> list;  // visible, without date and time
    std::optional<std::vector<Candidate>> exact;
    std::optional<std::vector<PrefixHint>> hints;
    // exact_candidate_pool, which a shape list with its refinement merges twice.
    std::optional<std::vector<Candidate>> pool;
  };
  // The kept entry of the current state; a new empty one when there is none.
  ListCache& current_entry() const;
  const std::vector<Candidate>& cached_list() const;
  bool describes_current_state(const ListCache& entry) const noexcept;
  std::vector<Candidate> compute_visible_list() const;
  std::vector<PrefixHint> compute_prefix_hints() const;
  const std::vector<Candidate>& cached_exact_visible() const;
  const std::vector<Candidate>& cached_exact_pool() const;
  // The date and time candidates of the code, at this moment.
  std::vector<Candidate> datetime_candidates() const;
  // Splits the raw auxiliary input where the query reaches `consumed` bytes.
  std::size_t raw_split_point(std::size_t consumed) const;
  void lock_raw_rest();

  session::Session session_;

  vl_config::AutoSelectConfig auto_select_;
  vl_config::LeadKeyCommit lead_key_commit_;
  vl_config::QuickDateTime quick_datetime_;

  std::string code_;
  // Strictly increasing offsets in (0, code_.size()]: an apostrophe typed
  // there as a syllable separator. Kept beside the code, never in it, so
  // every lookup and every learned code stays letters only.
  std::vector<std::size_t> separators_;
  std::optional<AuxiliaryInput> auxiliary_;
  std::vector<LockedSegment> locked_segments_;
  std::string symbol_tail_;
  std::size_t page_ = 0;

  std::size_t page_size_ = 1;
  bool first_page_only_ = false;
  std::size_t space_candidate_ = 1;
  std::size_t prefix_hint_limit_ = 0;
  std::optional<char32_t> free_wildcard_;
  std::uint32_t auto_phrase_save_after_ = 1;
  bool all_characters_ = false;
  bool search_non_general_on_empty_ = false;
  bool auto_adjust_ = false;
  bool show_prefix_hints_ = false;
  bool shape_completion_candidates_ = false;
  bool is_pinyin_ = false;
  bool lexicon_abbreviations_ = false;
  bool user_abbreviations_ = false;
  bool phrase_on_full_code_ = false;
  bool single_word_only_ = false;
  bool sentence_symbols_buffered_ = false;
  std::uint8_t character_scope_ = 0;
  vl_config::ShapeSortOrder shape_candidate_order_ = vl_config::ShapeSortOrder::fixed;
  vl_config::ShapeSortOrder shape_prefix_hint_order_ = vl_config::ShapeSortOrder::fixed;
  std::uint8_t auto_learn_ = 0;

  // Scratch of the text dedup, reused across keys.
  mutable TextSet seen_;
  mutable std::vector<char> keep_;
  // The texts of the pinyin list being built.
  mutable CopiedTextSet listed_;
  // The current state's entry first.
  mutable std::array<std::optional<ListCache>, 2> list_cache_;
};

}  // namespace vl_engine::composition

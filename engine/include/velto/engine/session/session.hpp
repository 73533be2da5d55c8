#pragma once
// The engine session of one input context: one main lexicon index and what
// retrieval, ordering and learning need around it (shared lexicons and
// models, the user's in-memory data with the queue of operations not yet
// written, per-session learning state, the configured switches and one-entry
// caches). Each composition owns one Session and drives it from one thread;
// the session takes no locks. Its implementation is split by concern into
// session_*.cpp files under engine/src/session.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velto/config/enums.hpp"
#include "velto/engine/coiner.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/index/prefix_ranges.hpp"
#include "velto/engine/index/sentence_candidate.hpp"
#include "velto/engine/index/sentence_search.hpp"
#include "velto/engine/neural_reranker.hpp"
#include "velto/engine/phrase_rules.hpp"
#include "velto/engine/search/auxiliary_code_table.hpp"
#include "velto/engine/search/candidate.hpp"
#include "velto/engine/search/direct_auxiliary.hpp"
#include "velto/engine/search/query_code_adapter.hpp"
#include "velto/engine/search/query_plan.hpp"
#include "velto/engine/session/shape_arcs.hpp"
#include "velto/engine/shape/shape_sentence.hpp"
#include "velto/engine/session/association.hpp"
#include "velto/engine/text_set.hpp"
#include "velto/engine/shape_input_evidence.hpp"
#include "velto/user_data/model.hpp"
#include "velto/user_data/operation.hpp"

// The two lexicons that widen whole-sentence recognition of a shape table:
// the mixed shape-code word trie and the self-segmenting lexicon. Shape-code
// input builds them over the derived sentence index and installs them.
namespace vl_engine::shape_mixed {
struct ShapeMixedLexicon;
struct SearchMemo;
}  // namespace vl_engine::shape_mixed
namespace vl_engine::shape {
class SelfSegmentingLexicon;
}  // namespace vl_engine::shape

namespace vl_engine::session {
namespace shape_order {
struct Inputs;
class MixedView;
class Memo;
}  // namespace shape_order

using IndexPtr = std::shared_ptr<const index::Index>;

// The switches that the composition and the session runtime set.
struct SessionSettings {
  std::uint32_t frequency_promote_after = 2;  // at least 1 once set
  bool persistent_frequency = true;
  bool phrase_frequency = false;
  bool pinyin_user_entries = false;  // user entries before index rows; personal pinyin entries
  bool tolerant_codes = true;        // keep class-254 rows of the main index
  bool supplemental_postposition = false;
  std::size_t postpose_position = 10;  // a candidate position, not pages
  bool direct_pinyin_auxiliary = false;
};

// The pinyin auxiliary-code table with the key that starts auxiliary input.
struct PinyinAuxiliary {
  std::shared_ptr<const query::AuxiliaryCodeTable> table;
  char32_t trigger = U'/';
};

// The learned-frequency key of a (code, word): present once the use count
// reaches the promotion threshold.
struct FrequencyKey {
  std::uint32_t count = 0;
  std::uint64_t last_used_unix_seconds = 0;
};

// One remembered decoding of a query into sentence paths, with the request
// it answered.
struct SentenceCandidateCache {
  std::string query;
  std::optional<std::size_t> arc_limit;
  std::optional<std::vector<std::size_t>> syllable_ends;
  std::optional<query::PinyinAuxiliaryQuery> auxiliary;
  bool lone_initial = false;
  bool boundaries_only = false;
  bool all_characters = false;
  bool abbreviations = false;
  std::size_t limit = 0;
  // Searched in the shape answers' workspace, whose strings it goes back to.
  bool shape = false;
  std::vector<index::SentenceCandidate> paths;
};

// The prefix scans of one shape sentence collection: per word, the fewest
// code letters by which one of its scanned codes runs past the typed code.
struct ShapeSentenceArcCache {
  std::string code;
  ArcMap arcs;
};

// A personal pinyin entry that consumes the first `consumed` bytes of a query.
struct PersonalConsumableMatch {
  std::size_t consumed = 0;
  const index::PersonalPinyinEntry* entry = nullptr;
};

// The decoded readings of the last direct auxiliary input, with the request
// they answer. Shared with callers, never changed.
struct DirectPathCache {
  std::string input;
  bool all_characters = false;
  std::shared_ptr<const std::vector<direct_auxiliary::DirectPath>> paths;
};

// The toned prefixes of the last toned input, with the request they answer:
// the key pairs they read.
struct TonedPrefixCache {
  std::string input;
  bool all_characters = false;
  std::shared_ptr<const std::vector<direct_auxiliary::TonedPrefix>> prefixes;
};

// One reading of a keypad digit string: the letter code, its syllables
// (the last possibly cut), the text offered for it and its score.
struct T9Resolution {
  std::string code;
  std::string syllables;
  std::string text;  // may be empty
  std::int64_t score = 0;
  bool operator==(const T9Resolution&) const = default;
};

// A (code, word) pair of session-only learning state.
using TextPair = std::pair<std::string, std::string>;

// Words of the shape personal word list carry this weight.
inline constexpr std::uint32_t kShapePersonalWordWeight = 1'000'000;

class Session {
 public:
  // ---- construction ------------------------------------------------------
  // Fails only when the index's own phrase rule does not parse.
  static std::expected<Session, phrase::ParseError> load_with_index_and_user_data(IndexPtr index,
                                                                                  vl_user_data::UserData user_data);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // ---- lexicons and models (set while the session is opened) ---------------
  void set_grammar(std::shared_ptr<const grammar::Grammar> grammar);
  void set_neural_reranker(std::shared_ptr<const neural_reranker::NeuralReranker> reranker);
  void set_query_code_adapter(std::shared_ptr<const query::QueryCodeAdapter> adapter);
  // Ignored unless the trigger is ',', '/' or ';'.
  void set_pinyin_auxiliary(std::shared_ptr<const query::AuxiliaryCodeTable> table, char32_t trigger);
  void set_direct_pinyin_auxiliary(bool on);
  void set_supplemental_indexes(std::vector<IndexPtr> indexes);
  void set_standard_pinyin_supplemental_indexes(std::vector<IndexPtr> indexes);

  const index::Index& index() const noexcept { return *index_; }
  const IndexPtr& index_ptr() const noexcept { return index_; }
  const std::vector<IndexPtr>& supplemental_indexes() const noexcept { return supplemental_indexes_; }
  const std::vector<IndexPtr>& standard_pinyin_supplemental_indexes() const noexcept {
    return standard_pinyin_supplemental_indexes_;
  }
  const grammar::Grammar& grammar() const noexcept { return *grammar_; }
  const std::shared_ptr<const neural_reranker::NeuralReranker>& neural_reranker() const noexcept {
    return neural_reranker_;
  }
  const std::shared_ptr<const query::QueryCodeAdapter>& query_code_adapter() const noexcept {
    return query_code_adapter_;
  }
  const std::optional<PinyinAuxiliary>& pinyin_auxiliary() const noexcept { return pinyin_auxiliary_; }

  // ---- settings -------------------------------------------------------------
  const SessionSettings& settings() const noexcept { return settings_; }
  void set_frequency_promote_after(std::uint32_t uses) noexcept;  // 0 counts as 1
  void set_persistent_frequency(bool on) noexcept {
    changed();
    settings_.persistent_frequency = on;
  }
  void set_phrase_frequency(bool on) noexcept {
    changed();
    settings_.phrase_frequency = on;
  }
  void set_pinyin_user_entries(bool on) noexcept {
    changed();
    settings_.pinyin_user_entries = on;
  }
  void set_tolerant_codes(bool on) noexcept {
    changed();
    settings_.tolerant_codes = on;
  }
  void set_supplemental_postposition(bool on) noexcept {
    changed();
    settings_.supplemental_postposition = on;
  }
  void set_postpose_position(std::size_t position) noexcept {
    changed();
    settings_.postpose_position = position;
  }

  // ---- what answers were computed from ------------------------------------------
  // Changes with every call that may change an answer of this session: each
  // non-const member (a setter, a lexicon installed, learning, a run of
  // commits, the coiner handed out for changes). Values are unique across
  // the sessions of the process, so an answer kept under one value can only
  // be read back from the same session in the same state. The caches the
  // const members fill change no answer and leave it alone.
  std::uint64_t state_version() const noexcept { return state_version_; }

  // ---- phrase rules ----------------------------------------------------------
  // Configured declarations (when given and parsable) replace the table's
  // declared ones; the report says how well the rules reproduce the table.
  // `memo`, when given, holds the checks made on this session's table before.
  phrase_rule_check::RuleCheckReport apply_phrase_rules(std::span<const std::string> declared,
                                                        std::optional<std::span<const std::string>> configured,
                                                        phrase_rule_check::CheckMemo* memo = nullptr);
  phrase_rule_check::RuleCheckReport apply_declared_phrase_rules(std::span<const std::string> declared,
                                                                 phrase_rule_check::CheckMemo* memo = nullptr);
  phrase::Coiner& coiner() noexcept {
    changed();
    return coiner_;
  }
  const phrase::Coiner& coiner() const noexcept { return coiner_; }

  // ---- small code queries ----------------------------------------------------
  bool allows_code_char(char32_t c) const;
  // "bc(…)" under code "a": whether the table has codes starting with "abc".
  bool is_code_menu_line(std::string_view code, std::string_view text) const;
  query::PinyinQueryPlan auxiliary_query_plan(std::string_view raw_code, std::vector<std::string> codes) const;
  bool has_direct_pinyin_auxiliary() const noexcept;
  // Forgets the decoded direct-input paths and toned prefixes of the last
  // input, and the decoder's workspace.
  void clear_direct_input_cache();

  // ---- exact retrieval -------------------------------------------------------
  // The exact list of a code from the main index, the supplemental lexicons
  // (looked up by the raw code), the standard-pinyin supplemental lexicons,
  // the user entries and the provisional phrases, in its final order.
  // `plan` may be null.
  std::vector<Candidate> candidates_for_query_with_order_and_plan(std::string_view query, std::string_view raw_code,
                                                                  bool all_characters, vl_config::ShapeSortOrder order,
                                                                  const query::PinyinQueryPlan* plan) const;
  std::vector<Candidate> exact_personal_candidates(std::string_view code) const;
  bool has_exact_personal_candidate(std::string_view code, std::string_view word) const;
  // The row behind a table candidate: main index, then the supplemental and
  // standard-pinyin supplemental lexicons, unfiltered.
  std::optional<index::IndexEntry> static_entry(std::string_view code, std::string_view word) const;

  // ---- ordering passes (in place; never add, drop or change a candidate) ----
  std::optional<FrequencyKey> frequency_key(std::string_view code, std::string_view word) const;
  // `paths` in the user's learned order when persistent frequency orders
  // them (copied into `sorted`), else `paths` itself.
  std::span<const index::SentenceCandidate> learned_order(std::span<const index::SentenceCandidate> paths,
                                                          std::vector<index::SentenceCandidate>& sorted) const;
  // frequency_key of `word` under the code whose learned rows are `rows`
  // (UserData::candidate_frequencies_for).
  std::optional<FrequencyKey> frequency_key_among(std::span<const vl_user_data::CandidateFrequency> rows,
                                                  std::string_view word) const;
  void apply_persistent_frequency(std::string_view code, std::vector<Candidate>& candidates) const;
  static void apply_promotion(std::vector<Candidate>& candidates, std::optional<std::string_view> word);
  void apply_supplemental_postposition(std::vector<Candidate>& candidates) const;
  void apply_explicit_order(std::string_view code, std::vector<Candidate>& candidates) const;
  void apply_neural_rerank(std::string_view code, std::vector<Candidate>& candidates) const;
  // With single_first, one-character candidates move before the others.
  static void apply_shape_static_order(vl_config::ShapeSortOrder order, std::vector<Candidate>& candidates);

  // The last ordering pass of a visible list: the learned order of decoded
  // direct-input paths where that input is active, then persistent
  // frequency, supplemental postposition and explicit order.
  void apply_visible_candidate_order(std::string_view code, std::vector<Candidate>& candidates) const;

  // ---- completions ---------------------------------------------------------------
  // `plan` may be null in all of these.
  std::vector<Candidate> prefix_candidates_for_query(std::string_view prefix, bool all_characters, std::size_t limit,
                                                     const query::PinyinQueryPlan* plan,
                                                     std::optional<std::size_t> syllable_count) const;
  std::vector<Candidate> prefix_single_character_candidates_for_query(std::string_view prefix, bool all_characters,
                                                                      std::size_t limit,
                                                                      const query::PinyinQueryPlan* plan) const;
  // Personal entries whose code is longer than the prefix and starts with it,
  // shorter codes first.
  std::vector<const index::PersonalPinyinEntry*> personal_completion_matches(std::string_view prefix) const;
  std::optional<std::string_view> prefix_candidate_code(std::string_view prefix, std::string_view word,
                                                        bool all_characters) const;
  std::optional<std::string_view> personal_completion_candidate_code(std::string_view prefix, std::string_view word,
                                                                     const query::PinyinQueryPlan* plan) const;
  // Completions from the supplemental lexicons, for codes of 3 bytes or more.
  std::vector<Candidate> supplemental_prefix_candidates(std::string_view code, bool all_characters,
                                                        std::size_t limit) const;

  // ---- consumable prefixes -----------------------------------------------------
  std::vector<PersonalConsumableMatch> personal_consumable_prefix_matches_for_query(
      std::string_view query, bool abbreviations, const query::PinyinQueryPlan* plan) const;
  std::vector<Candidate> consumable_prefix_candidates_for_query(std::string_view query, bool all_characters,
                                                                std::size_t limit, bool abbreviations,
                                                                const query::PinyinQueryPlan* plan) const;
  std::vector<Candidate> consumable_prefix_single_character_candidates_for_query(
      std::string_view query, bool all_characters, std::size_t limit, const query::PinyinQueryPlan* plan) const;
  // The consumed length and code of the personal match of a word.
  std::optional<std::pair<std::size_t, std::string>> personal_consumable_prefix_match_for_query(
      std::string_view query, std::string_view word, bool abbreviations, const query::PinyinQueryPlan* plan) const;
  std::optional<std::string> consumable_prefix_candidate_code_for_query(std::string_view query, std::string_view word,
                                                                        bool all_characters, bool abbreviations,
                                                                        const query::PinyinQueryPlan* plan) const;

  // ---- whole sentences and abbreviations -----------------------------------------
  // Sentence paths of a query through the decoded-path cache (at most two
  // entries, for the last decoded query).
  std::vector<index::SentenceCandidate> decoded_sentence_paths_for_query_with_arcs(
      std::string_view query, bool all_characters, std::size_t limit, bool abbreviations,
      const query::PinyinQueryPlan* plan, std::optional<std::size_t> arc_limit) const;
  std::vector<Candidate> sentence_candidates_for_plan_with_arcs(std::string_view query, bool all_characters,
                                                                std::size_t limit, bool abbreviations,
                                                                const query::PinyinQueryPlan* plan,
                                                                std::optional<std::size_t> arc_limit) const;
  std::optional<std::string> sentence_candidate_code_for_plan(std::string_view query, std::string_view word,
                                                              bool all_characters, bool abbreviations,
                                                              const query::PinyinQueryPlan* plan) const;
  // The texts sentence_candidates_for_plan_with_arcs lists without personal
  // abbreviations and plan (all from the main lexicon): views valid until
  // the next decoding or call.
  const std::vector<std::string_view>& decoded_sentence_texts(std::string_view query, bool all_characters,
                                                              std::size_t limit,
                                                              std::optional<std::size_t> arc_limit) const;
  std::vector<Candidate> static_abbreviation_candidates(std::string_view query, bool all_characters,
                                                        std::size_t limit) const;
  std::optional<std::string> static_abbreviation_code(std::string_view query, std::string_view word,
                                                      bool all_characters) const;
  std::vector<Candidate> personal_abbreviation_candidates(std::string_view query, std::size_t limit) const;
  std::optional<std::string_view> personal_abbreviation_code(std::string_view query, std::string_view word) const;
  std::vector<Candidate> short_abbreviation_candidates(std::string_view query, bool all_characters,
                                                       std::size_t limit) const;
  std::vector<Candidate> shortened_abbreviation_candidates(std::string_view query, bool all_characters) const;
  // ---- nine-key input ------------------------------------------------------------
  // What keypad digits can mean, best first, at most `limit` (and at most 16);
  // records nothing.
  std::vector<T9Resolution> t9_resolutions(std::string_view digits, std::size_t limit) const;

  // The decoded-path cache as it stands (absent until the first decoding).
  const std::optional<std::vector<SentenceCandidateCache>>& sentence_cache() const noexcept { return sentence_cache_; }

  // ---- personal entries derived from the user entries ------------------------
  void rebuild_personal_abbreviation_entries();
  const index::PersonalPinyinEntries& personal_pinyin_entries() const noexcept { return personal_pinyin_entries_; }
  const index::PersonalPinyinEntries& shape_personal_entries() const noexcept { return shape_personal_entries_; }
  const std::vector<std::pair<std::string, std::uint32_t>>& shape_personal_words() const noexcept {
    return shape_personal_words_;
  }
  // The list filed under the first byte of `code`; empty for an empty code.
  std::span<const index::PersonalPinyinEntry> personal_pinyin_entries_for(std::string_view code) const;

  // ---- learning: each change is applied to the user data at once and queued ---
  // Every operation is first checked as the store will check it; a refused
  // one changes neither the user data nor the queue. Refusals are false or
  // none, never errors. Candidates of source 5 are never learned.
  std::optional<std::uint32_t> record_candidate_use(std::string_view code, const Candidate& candidate);
  bool set_candidate_order(std::string_view code, const Candidate& candidate, std::size_t position);
  bool set_candidate_order_sequence(std::string_view code, std::span<const Candidate> candidates);
  bool set_visible_candidate_order_sequence(std::string_view code, std::span<const Candidate> candidates);
  bool promote_table_candidate(std::string_view code, std::string_view word);
  // The new common state, or none when the pair is not a candidate of the code.
  std::optional<bool> toggle_table_candidate_common(std::string_view code, std::string_view word);
  bool add_user_entry(std::string_view code, std::string_view word);
  bool suppress_candidate_with_visible_evidence(std::string_view code, const Candidate& candidate, bool visible);
  void clear_temporary_suppressions();

  // ---- provisional and automatic phrases, runs of commits -------------------
  bool save_temporary_candidate(std::string_view code, std::string_view word);
  bool save_committed_temporary_candidate(std::string_view code, std::string_view word);
  std::uint32_t record_temporary_candidate_use(std::string_view code, std::string_view word);
  // The phrases the coiner made or reported again for one commit.
  void record_observed_auto_phrases(std::span<const phrase::Coined> observed, std::uint32_t threshold);
  void remove_provisional_auto_phrase();
  // Undoes the latest automatic save; the last character of its word.
  std::optional<std::string> reject_recent_auto_phrase();
  // The record of the latest automatic phrase, which a Backspace right after
  // it may undo; the router drops it on any other key.
  bool has_recent_auto_phrase() const noexcept { return recent_auto_phrase_.has_value(); }
  void drop_recent_auto_phrase() noexcept {
    if (!recent_auto_phrase_) return;
    changed();
    recent_auto_phrase_.reset();
  }
  bool auto_promote_phrase_candidate(std::string_view code, const Candidate& candidate);
  void break_run();
  // A selection of the current run carried extra evidence (a later page,
  // typed auxiliary letters).
  void set_run_evidence(bool on) noexcept {
    if (run_evidence_ == on) return;
    changed();
    run_evidence_ = on;
  }
  bool run_evidence() const noexcept { return run_evidence_; }

  // ---- phrase associations ------------------------------------------------------
  // Continuations of the end of a committed text, best first.
  std::vector<association::Association> phrase_associations(std::string_view committed, std::size_t limit) const;

  // ---- wildcard input -----------------------------------------------------------
  // Matches of a pattern in which `wildcard` stands for any one code letter,
  // in code order, each word once.
  std::vector<Candidate> wildcard_candidates(std::string_view pattern, char32_t wildcard, bool all_characters,
                                             std::size_t limit) const;
  // The code of the match that listed the word, searched as deep as a list
  // of `list_limit` candidates fetches (and at least 1024 matches).
  std::optional<std::string_view> wildcard_candidate_code(std::string_view pattern, char32_t wildcard,
                                                          std::string_view word, bool all_characters,
                                                          std::size_t list_limit) const;

  // ---- codes of new user entries and reverse lookup ------------------------------
  std::optional<std::string> derive_user_entry_code(std::string_view word) const;
  std::optional<std::string> derive_user_entry_code_with_input(
      std::string_view word, std::span<const shape_input_evidence::ShapeInputEvidence> evidence) const;
  // How to type a text of at most 32 characters in this table.
  std::optional<std::string> reverse_lookup_code(std::string_view text) const;
  // One code of a character in the main table; the code views the index.
  struct CharacterCode {
    char32_t character;
    std::string_view code;
  };
  // The main table's codes of one character, shorter first (built once).
  std::span<const CharacterCode> shape_codes_for_character(char32_t character) const;

  // ---- shape-code input ----------------------------------------------------------
  // The derived sentence index of a shape table and the lexicons built over
  // it; absent until the session runtime installs them, and then the
  // operations below answer as for a table without whole-sentence input.
  // Installing an index (or none) drops both lexicons until the next
  // configure call; the main-code map and the exact-prefix set follow it,
  // taken from `maps` when given (shape_code_maps of this session's table).
  void set_shape_sentence_index(IndexPtr index, std::optional<shape_sentence::TableCodeMaps> maps = std::nullopt);
  // The main-code map and exact-prefix set a sentence index brings for
  // `table`: what a cache of the table keeps.
  static shape_sentence::TableCodeMaps shape_code_maps(const index::Index& table);
  // Builds the lexicon the installed sentence index allows: the
  // self-segmenting one for a table with a profile (the switch is not
  // read), else the mixed one when the switch is on, from its cache file
  // when `cache_path` is given and the file still matches (`table_key`, the
  // table's fingerprint, ties the file to a table read from its source).
  // `deployed_cache` (empty: none): the mixed lexicon's file built where the
  // data was deployed, read when the own one is missing or refused.
  void configure_shape_sentence_full_recognition(bool on, const std::optional<std::filesystem::path>& cache_path,
                                                 std::string_view table_key = {},
                                                 const std::filesystem::path& deployed_cache = {});
  void set_shape_sentence_full_recognition_cached(bool on, const std::optional<std::filesystem::path>& cache_path,
                                                  std::string_view table_key = {},
                                                  const std::filesystem::path& deployed_cache = {}) {
    configure_shape_sentence_full_recognition(on, cache_path, table_key, deployed_cache);
  }
  // The index that answers a typed code: none without a sentence index; the
  // self-segmenting lexicon's answer; the mixed lexicon's for codes of two
  // bytes or more; else the sentence index. A lexicon's answer is kept for
  // the last code.
  IndexPtr shape_query_index(std::string_view code) const;
  // How many lexicon queries ran (tests and benchmarks).
  std::uint64_t shape_query_count() const noexcept { return shape_queries_; }
  // Characters whose single-character row carries exactly their main code.
  const std::unordered_set<char32_t>& shape_exact_prefix_characters() const noexcept {
    return shape_exact_prefix_characters_;
  }
  // Words of the last prefix scans with how many letters their code runs
  // past the typed code, for that code; absent when the last collection
  // ran no scan to its end.
  const std::optional<ShapeSentenceArcCache>& shape_sentence_arc_cache() const noexcept { return shape_arc_cache_; }
  const IndexPtr& shape_sentence_index() const noexcept { return shape_sentence_index_; }
  const std::shared_ptr<const shape_mixed::ShapeMixedLexicon>& shape_mixed_lexicon() const noexcept {
    return shape_mixed_lexicon_;
  }
  const std::shared_ptr<const shape::SelfSegmentingLexicon>& self_segmenting_lexicon() const noexcept {
    return self_segmenting_lexicon_;
  }
  // The longest per-character full code of the mixed lexicon, in bytes; 0
  // without one.
  std::size_t shape_mixed_longest_code() const noexcept { return shape_mixed_lexicon_ ? shape_mixed_longest_code_ : 0; }
  // Whole sentences typed in shape codes: exact rows, the lattice and prefix
  // scans of the shape query index.
  std::vector<Candidate> shape_sentence_candidates_with_arcs(std::string_view code, bool all_characters,
                                                             std::size_t limit, std::size_t lattice_limit,
                                                             std::optional<std::size_t> arc_bound) const;
  // Moves candidates typed with complete codes forward; true when one was found.
  bool promote_complete_shape_candidates(std::string_view code, std::vector<Candidate>& candidates) const;
  void apply_shape_sentence_word_order(std::string_view code, std::vector<Candidate>& candidates,
                                       std::uint8_t character_scope) const;
  void drop_guessed_shape_readings(std::string_view code, std::vector<Candidate>& candidates) const;
  // The steps of the word order: the exact-code ordering, the sentence
  // ordering and complete dictionary words first among the first five shown;
  // and whether a text reads the whole code with full codes and table codes.
  void promote_exact_shape_code_candidates(std::string_view code, std::vector<Candidate>& candidates) const;
  void promote_sentence_shape_candidates(std::string_view code, std::vector<Candidate>& candidates) const;
  void promote_complete_shape_words(std::string_view code, std::vector<Candidate>& candidates,
                                    std::uint8_t character_scope) const;
  bool reads_without_guessing(std::string_view code, std::span<const char32_t> text) const;
  std::vector<Candidate> self_segmenting_sentence_candidates(std::string_view code, bool all_characters,
                                                             std::size_t limit, bool loose) const;
  // Words whose codes extend the prefix, the punctuation series in its own
  // order under the code "zzbd".
  std::vector<Candidate> shape_completion_candidates(std::string_view prefix, bool all_characters, std::size_t limit,
                                                     vl_config::ShapeSortOrder order) const;
  // The typed code cut into per-character groups, joined with spaces.
  std::optional<std::string> grouped_shape_sentence_input(std::string_view code, std::string_view word) const;
  std::optional<std::vector<std::string>> shape_sentence_character_codes(std::string_view code,
                                                                         std::string_view word) const;
  // The code under which a committed shape-sentence word is learned.
  std::optional<std::string> shape_sentence_phrase_code(std::string_view code, std::string_view word) const;
  // The code of the stored user entry that a shape-sentence candidate stands for.
  std::optional<std::string> shape_sentence_personal_identity(std::string_view code, std::string_view word) const;
  // A user entry the runtime has just written to (or removed from) the
  // store, brought into the in-memory user data without queueing it; only
  // with a sentence index.
  void sync_persisted_shape_user_entry(std::string_view code, std::string_view word, bool added);

  // ---- direct auxiliary input -----------------------------------------------------
  // Double pinyin with shape letters per syllable, and toned double pinyin.
  // One decode per input and all-characters flag: every question below
  // reads the cached answer until the input, the flag or what the answer
  // was computed from changes. Empty lists without a query adapter, when
  // neither a toned keymap nor the direct switch with a table applies, and
  // for inputs that are empty, longer than 128 bytes or not ASCII.
  std::shared_ptr<const std::vector<direct_auxiliary::DirectPath>> direct_paths(std::string_view input,
                                                                               bool all_characters) const;
  // Only with a toned keymap and without the direct switch and a table.
  std::shared_ptr<const std::vector<direct_auxiliary::TonedPrefix>> toned_prefixes(std::string_view input,
                                                                                  bool all_characters) const;
  // The paths (learned order first with persistent frequency, suppressed
  // ones left out, the user's own as user entries), then the toned
  // prefixes whose words are not among them.
  std::vector<Candidate> direct_auxiliary_candidates(std::string_view code, bool all_characters) const;
  // (code, grouped input) of the first decoded path that produced the word.
  std::optional<std::pair<std::string, std::string>> direct_auxiliary_identity(std::string_view code,
                                                                               std::string_view word,
                                                                               bool all_characters) const;
  bool direct_auxiliary_was_typed(std::string_view code, bool all_characters) const;
  // (code, consumed input bytes) of the toned prefix that produced the word;
  // none for a word of a decoded path.
  std::optional<std::pair<std::string, std::size_t>> toned_prefix_identity(std::string_view code,
                                                                           std::string_view word,
                                                                           bool all_characters) const;
  // How often the decoder ran, and its workspace (tests and benchmarks).
  std::uint64_t direct_decode_count() const noexcept { return direct_decodes_; }
  // How often the toned prefixes were searched (not answered from the cache).
  std::uint64_t toned_prefix_search_count() const noexcept { return toned_searches_; }
  const direct_auxiliary::DirectWorkspace& direct_workspace() const noexcept { return direct_workspace_; }

  // ---- user data and the queue of operations not yet written ------------------
  const vl_user_data::UserData& user_data() const noexcept { return user_data_; }
  const std::vector<vl_user_data::UserDataOperation>& pending_operations() const noexcept {
    return pending_operations_;
  }
  // Moves the whole queue out for writing.
  std::vector<vl_user_data::UserDataOperation> take_pending_operations() noexcept;
  // Puts operations taken earlier (and not written) back in front.
  void restore_user_data_operations(std::vector<vl_user_data::UserDataOperation> operations);

 private:
  Session(IndexPtr index, vl_user_data::UserData user_data, phrase::RuleSet rules);

  // A fresh state_version, taken before anything changes.
  void changed() noexcept;

  // The paths of decoded_sentence_paths_for_query_with_arcs as the cache
  // holds them, decoded first when missing: valid until the next decoding.
  std::span<const index::SentenceCandidate> cached_sentence_paths(std::string_view query, bool all_characters,
                                                                  std::size_t limit, bool abbreviations,
                                                                  const query::PinyinQueryPlan* plan,
                                                                  std::optional<std::size_t> arc_limit) const;
  // Whether a row passes the character scope, the user's override first.
  bool in_scope(std::string_view code, const index::IndexEntry& row, bool all_characters) const;
  // Applies one operation to the user data and queues it, unless the store
  // would refuse it.
  bool apply_and_queue(vl_user_data::UserDataOperation operation);
  // The fetched exact candidates of a code hold this word.
  bool code_produces(std::string_view code, std::string_view word) const;
  // Whether the self-segmenting lexicon lists the word for the code (at most
  // 60 candidates); always false without that lexicon.
  bool self_segmenting_offers(std::string_view code, std::string_view word, bool all_characters) const;
  bool passes_wildcard_filter(const index::IndexEntry& row, bool all_characters) const;
  // Whether the main table cuts typed codes itself by a self-segmenting
  // profile of its description.
  bool self_segmenting_table() const noexcept;
  // The user entries in the decoder's order (computed on first use).
  direct_auxiliary::PersonalLexicon direct_personal_lexicon() const;
  // Whether the direct switch is on with an auxiliary table attached.
  bool auxiliary_table_style() const noexcept;
  // Cache cells emptied when what they were computed from changes.
  void drop_sentence_cache() const;
  void drop_shape_query_cache() const;
  // What the shape candidate passes read for a typed code.
  shape_order::Inputs shape_order_inputs(std::string_view code, const shape_order::MixedView* mixed) const;

  // Lexicons and models.
  IndexPtr index_;
  std::vector<IndexPtr> supplemental_indexes_;
  std::vector<IndexPtr> standard_pinyin_supplemental_indexes_;
  std::shared_ptr<const grammar::Grammar> grammar_;
  std::shared_ptr<const neural_reranker::NeuralReranker> neural_reranker_;
  std::shared_ptr<const query::QueryCodeAdapter> query_code_adapter_;
  std::optional<PinyinAuxiliary> pinyin_auxiliary_;
  // Shape-code input: the derived sentence index and each character's
  // sentence-code piece, installed together.
  IndexPtr shape_sentence_index_;
  shape_sentence::MainCodeMap shape_prefix_map_;
  std::unordered_set<char32_t> shape_exact_prefix_characters_;
  std::shared_ptr<const shape_mixed::ShapeMixedLexicon> shape_mixed_lexicon_;
  std::shared_ptr<const shape::SelfSegmentingLexicon> self_segmenting_lexicon_;
  std::size_t shape_mixed_longest_code_ = 0;
  // The last lexicon answer with its typed code, the arc cache of the last
  // shape sentence collection, and a count of lexicon queries.
  mutable std::optional<std::pair<std::string, IndexPtr>> shape_query_cache_;
  // The mixed lexicon's search states of the last query, emptied with the
  // lexicon (shared only to keep the type incomplete here).
  std::shared_ptr<shape_mixed::SearchMemo> shape_mixed_memo_;
  mutable std::optional<ShapeSentenceArcCache> shape_arc_cache_;
  // What the candidate passes computed from pieces of the input and from
  // texts, kept from key to key, emptied with the sentence cache.
  mutable std::unique_ptr<shape_order::Memo> shape_order_memo_;
  mutable std::uint64_t shape_queries_ = 0;

  // User data and learning. Only the user data and the queue reach the
  // store; the rest lives as long as the session.
  vl_user_data::UserData user_data_;
  std::vector<vl_user_data::UserDataOperation> pending_operations_;
  phrase::Coiner coiner_;
  std::unordered_map<std::string, std::string, phrase::StringHash, std::equal_to<>> auto_promotions_;
  std::map<TextPair, std::uint32_t> temporary_uses_;
  std::set<TextPair> temporary_suppressions_;  // deleted provisional phrases
  // The run of consecutive commits.
  std::optional<TextPair> observed_phrase_;
  std::optional<TextPair> provisional_phrase_;
  std::optional<TextPair> recent_auto_phrase_;  // survives the end of a run
  bool observation_stopped_ = false;
  bool run_evidence_ = false;

  // Personal entries, rebuilt from the user entries.
  index::PersonalPinyinEntries personal_pinyin_entries_;
  index::PersonalPinyinEntries shape_personal_entries_;
  std::vector<std::pair<std::string, std::uint32_t>> shape_personal_words_;

  SessionSettings settings_;
  std::uint64_t state_version_;

  // Every character's codes in the main table, by character, then shorter
  // codes first, then code order; filled on first use.
  mutable std::optional<std::vector<CharacterCode>> shape_codes_by_character_;

  // Scratch reused across keys so that retrieval does not rebuild it.
  mutable TextSet seen_texts_;
  // The same for the shape sentence candidates, which call retrievals that
  // use the one above while they fill theirs.
  mutable TextSet shape_sentence_seen_;
  // decoded_sentence_texts: its list, its set and a learned order's copies.
  mutable std::vector<std::string_view> sentence_texts_;
  mutable TextSet sentence_texts_seen_;
  mutable std::vector<index::SentenceCandidate> sentence_texts_order_;
  // Row ranges of the pieces of the query typed last (main index).
  mutable index::PrefixRanges prefix_ranges_;

  // Whole sentences: the decoded-path cache, and the lattices the sentence
  // search keeps between keys (for the session's own decodings and for its
  // abbreviation searches on the main index).
  mutable std::optional<std::vector<SentenceCandidateCache>> sentence_cache_;
  mutable index::SentenceSearchWorkspace sentence_workspace_;
  mutable index::SentenceSearchWorkspace abbreviation_workspace_;
  // The storage of the searches over shape query indexes, a new index on
  // every key: each search starts from nothing in it but the grammar terms
  // of the words the earlier keys met (kept under the keys the lexicon's
  // answers give their rows).
  mutable index::SentenceSearchWorkspace shape_sentence_scratch_;
  // Direct auxiliary input: the last answers (the visible order reads the
  // paths), the decoder's workspace and sounds cache, the personal order
  // and a count of decodes.
  mutable std::optional<DirectPathCache> direct_path_cache_;
  mutable std::optional<TonedPrefixCache> toned_prefix_cache_;
  mutable direct_auxiliary::DirectWorkspace direct_workspace_;
  mutable direct_auxiliary::SoundsCache direct_decode_memo_;
  // The index rows of codes the direct decoder looked up; the index is the
  // session's for its whole life, so they stay.
  mutable direct_auxiliary::CodeRowsCache direct_code_rows_;
  mutable std::optional<std::vector<std::uint32_t>> direct_personal_order_;
  mutable std::uint64_t direct_decodes_ = 0;
  mutable direct_auxiliary::TonedPrefixWorkspace toned_workspace_;
  mutable std::uint64_t toned_searches_ = 0;
};

}  // namespace vl_engine::session

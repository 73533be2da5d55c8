// The composition's record and construction, the code buffer with its
// editing, the pinyin auxiliary input, the automatic commit of a unique full
// code, the viability test and clearing.
#include <algorithm>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/composition/composition.hpp"
#include "velto/engine/shape/self_segmenting.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::composition {
namespace {

// Keys beyond this many bytes of input are refused by self-segmenting tables.
constexpr std::size_t kSelfSegmentingInputLimit = 127;

// Only lowercase counts, so an uppercase letter is never taken as an auxiliary letter.
constexpr bool is_ascii_letter(char32_t c) noexcept { return c >= U'a' && c <= U'z'; }

// The four ranges are the printable ASCII characters that are neither letters, digits nor space;
// 0x7F is left out as a control character.
constexpr bool is_ascii_punctuation(char32_t c) noexcept {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

void append_scalar(std::string& text, char32_t c) { vl_base::append_utf8(text, c); }

// Removes the last character of a non-empty UTF-8 text.
void pop_scalar(std::string& text) {
  // The loop steps back over continuation bytes (10xxxxxx) until it meets a lead byte. For "a"
  // followed by a three-byte character it stops at offset 1, and the resize leaves "a". An empty
  // text stays empty.
  std::size_t end = text.size();
  while (end > 0) {
    --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) break;
  }
  text.resize(end);
}

// The length comes from how far next_scalar moves the position, so it is in bytes and can be
// passed straight to an erase or used as a start offset.
std::size_t first_scalar_length(std::string_view text) {
  std::size_t pos = 0;
  (void)vl_base::next_scalar(text, pos);
  return pos;
}

// The longest syllable of a full-pinyin table ("zhuang").
constexpr std::size_t kLongestSyllable = 6;

// The ends rise strictly, and a piece is never cut into an empty syllable.
struct SyllableCut {
  std::vector<std::size_t> ends;  // offsets in the piece; the last is its size
  bool partial_tail = false;      // the last syllable is only begun
};

// Cuts a piece of full pinyin into the fewest complete syllables of the
// table, the longer syllable first where counts tie ("fangan" is fang an),
// as the preedit shows it. With `partial_tail` allowed the piece may end in
// the beginning of a syllable ("anzh" is an zh).
std::optional<SyllableCut> cut_full_pinyin(const index::Index& index, std::string_view piece, bool partial_tail) {
  const std::size_t n = piece.size();
  if (n == 0) return std::nullopt;
  // best[i] holds the preferred cut of the first i bytes, or nothing when no run of complete
  // syllables ends exactly there.
  std::vector<std::optional<std::vector<std::size_t>>> best(n + 1);
  // The empty cut seeds the table. Without it no syllable could start at offset 0, and a piece
  // that is nothing but an unfinished syllable would have no prefix to build on.
  best[0].emplace();
  for (std::size_t i = 0; i < n; ++i) {
    if (!best[i]) continue;
    for (std::size_t j = std::min(i + kLongestSyllable, n); j > i; --j) {
      if (!index.is_complete_full_pinyin_syllable(piece.substr(i, j - i))) continue;
      std::vector<std::size_t> cut = *best[i];
      // For "fangan" both {3, 6} (fan gan) and {4, 6} (fang an) have two ends. The vector
      // comparison looks at the first difference, and 4 > 3 lets fang an win.
      cut.push_back(j);
      // Ends that differ first where a piece is longer mean the longer piece.
      if (!best[j] || cut.size() < best[j]->size() || (cut.size() == best[j]->size() && cut > *best[j])) {
        best[j] = std::move(cut);
      }
    }
  }
  // A cut into complete syllables wins even where a partial tail is allowed.
  if (best[n]) return SyllableCut{std::move(*best[n]), false};
  if (!partial_tail) return std::nullopt;
  // Going backwards tries the shortest tail first, so as much as possible stays in complete
  // syllables. For "anzh" the prefix "anz" has no cut, but "an" has one and "zh" can grow, which
  // gives the ends {2, 4}.
  for (std::size_t i = n; i-- > 0;) {
    // The unfinished beginning of a syllable is shorter than the longest syllable, so a tail of
    // six bytes or more need not be tried.
    if (n - i >= kLongestSyllable) break;
    if (best[i] && index.has_longer_code(piece.substr(i), /*all_characters=*/true)) {
      std::vector<std::size_t> ends = std::move(*best[i]);
      ends.push_back(n);
      return SyllableCut{std::move(ends), true};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string CompositionError::message() const {
  return vl_base::fill("space candidate {} must be between 1 and page size {}", space_candidate, page_size);
}

// Splits the raw keys into the query, which holds the syllable keys, and one auxiliary code per
// pair of query keys. If the trigger were ";", the raw input "nihk;ab" would give the query
// "nihk", the codes {"", "ab"} and the query lengths 1, 2, 3, 4, 4, 4, 4.
std::pair<AuxiliaryInput, std::string> AuxiliaryInput::project(std::string raw, char32_t trigger) {
  AuxiliaryInput aux;
  std::string query;
  query.reserve(raw.size());
  aux.query_lengths.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t start = pos;
    const char32_t c = vl_base::next_scalar(raw, pos).value_or(0xFFFD);
    // Forces progress when the decoder did not move, as otherwise the loop would never end on such
    // input.
    if (pos == start) ++pos;
    // A trigger opens a segment only after whole pairs of query keys. With an empty or odd query
    // and no open segment it falls through and becomes an ordinary query key.
    if (c == trigger && (aux.in_segment || (!query.empty() && query.size() % 2 == 0))) {
      // A second trigger right after the first keeps the segment open; one
      // after auxiliary letters closes it.
      aux.in_segment = !aux.in_segment || aux.letters == 0;
      aux.letters = 0;
    } else if (c == U'\'') {
      // The apostrophe closes the segment and stays in the raw input, but it adds nothing to the
      // query.
      aux.in_segment = false;
    } else if (aux.in_segment && aux.letters <= 1) {
      // Two query keys make one syllable, and the letters belong to the last one. The resize
      // leaves empty codes for earlier syllables that got no auxiliary letters.
      const std::size_t syllables = query.size() / 2;
      aux.codes.resize(syllables);
      if (syllables > 0) aux.codes[syllables - 1].append(raw, start, pos - start);
      ++aux.letters;
    } else {
      // This also takes the third letter after a trigger: a segment holds at most two, so the next
      // key starts a new syllable and closes the segment.
      query.append(raw, start, pos - start);
      aux.in_segment = false;
    }
    // One entry per character of the raw input.
    aux.query_lengths.push_back(query.size());
  }
  aux.raw = std::move(raw);
  return {std::move(aux), std::move(query)};
}

Composition::Composition(session::Session session) : session_(std::move(session)) {}
Composition::Composition(Composition&&) noexcept = default;
Composition& Composition::operator=(Composition&&) noexcept = default;
Composition::~Composition() = default;

// The limits are checked before the session is changed. The space candidate must lie within 1 to
// page_size, which also rules out a page size of 0.
std::expected<Composition, CompositionError> Composition::with_runtime_config(session::Session session,
                                                                              vl_config::RuntimeConfig config) {
  if (config.page_size < 1 || config.space_candidate < 1 || config.space_candidate > config.page_size) {
    return std::unexpected(CompositionError{CompositionError::Kind::InvalidSpaceCandidate, config.space_candidate,
                                            config.page_size});
  }
  session.set_frequency_promote_after(config.frequency_promote_after);
  session.set_persistent_frequency(config.persistent_frequency);
  session.set_phrase_frequency(config.phrase_frequency);
  session.set_tolerant_codes(config.tolerant_codes);
  session.set_pinyin_user_entries(config.pinyin_mode);
  session.coiner().pinyin_mode = config.pinyin_mode;
  session.rebuild_personal_abbreviation_entries();

  // From here on the session lives in out.session_; the parameter has been moved from, which is
  // why the wildcard test below reads the index through out.
  Composition out(std::move(session));
  out.auto_select_ = config.auto_select;
  out.lead_key_commit_ = std::move(config.lead_key_commit);
  out.quick_datetime_ = std::move(config.quick_datetime);
  out.page_size_ = config.page_size;
  out.space_candidate_ = config.space_candidate;
  out.prefix_hint_limit_ = config.prefix_hint_limit;
  // The wildcard is taken over only for shape tables without a self-segmenting profile. Elsewhere
  // the configured key is ignored and has no special meaning.
  if (config.wildcard && !config.pinyin_mode && !out.session_.index().self_segmenting_profile) {
    out.free_wildcard_ = config.wildcard;
  }
  // Zero is raised to 1, so the smallest setting saves an automatic phrase at its first counted
  // use.
  out.auto_phrase_save_after_ = std::max<std::uint32_t>(config.auto_phrase_save_after, 1);
  out.all_characters_ = config.include_rare_characters;
  out.search_non_general_on_empty_ = config.search_non_general_on_empty;
  out.auto_adjust_ = config.auto_adjust;
  out.show_prefix_hints_ = config.show_prefix_hints;
  out.shape_completion_candidates_ = config.shape_completion_candidates;
  out.is_pinyin_ = config.pinyin_mode;
  out.lexicon_abbreviations_ = config.lexicon_abbreviations;
  out.user_abbreviations_ = config.user_abbreviations;
  out.phrase_on_full_code_ = config.phrase_on_full_code;
  out.single_word_only_ = config.single_word_only;
  out.character_scope_ = static_cast<std::uint8_t>(config.character_scope);
  out.shape_candidate_order_ = config.shape_candidate_order;
  out.shape_prefix_hint_order_ = config.shape_prefix_hint_order;
  out.auto_learn_ = static_cast<std::uint8_t>(config.auto_learn);
  return out;
}

// ---- small tests ---------------------------------------------------------------

bool Composition::auxiliary_gate() const noexcept {
  // Code that dereferences the adapter or the auxiliary table without a test of its own relies on
  // this gate having been checked first.
  const auto& adapter = session_.query_code_adapter();
  return !session_.settings().direct_pinyin_auxiliary && adapter && adapter->toned_keymap() == nullptr &&
         session_.pinyin_auxiliary().has_value();
}

// Throws when the gate is closed, so replace_auxiliary_input, which calls this first, may run only
// with an auxiliary table in use.
char32_t Composition::auxiliary_trigger() const {
  if (!auxiliary_gate()) throw index::InvariantFailure("installed auxiliary input table");
  return session_.pinyin_auxiliary()->trigger;
}

// The first character is skipped, since a wildcard key there is an ordinary code key. With the
// wildcard "z", "az" has a free wildcard and "za" has none. This matches allows_code_char, which
// takes the wildcard only once the code has begun.
bool Composition::code_has_free_wildcard() const noexcept {
  if (!free_wildcard_ || code_.empty()) return false;
  const std::size_t first = first_scalar_length(code_);
  std::size_t pos = first;
  while (pos < code_.size()) {
    if (vl_base::next_scalar(code_, pos) == free_wildcard_) return true;
  }
  return false;
}

std::size_t Composition::code_characters() const noexcept { return vl_base::scalar_count(code_); }

std::string Composition::query_code() const {
  const auto& adapter = session_.query_code_adapter();
  return adapter ? adapter->query_code(code_) : code_;
}

// The view points into a member string, so it must not be kept across an edit of the buffer.
std::string_view Composition::current_input() const noexcept {
  return auxiliary_ ? std::string_view(auxiliary_->raw) : std::string_view(code_);
}

// Separators are kept as offsets and put back here: the code "xian" with a separator at 2 reads
// "xi'an". One typed last has the offset code_.size() and gives a trailing apostrophe.
std::string Composition::typed_input() const {
  if (auxiliary_) return auxiliary_->raw;
  std::string out;
  out.reserve(code_.size() + separators_.size());
  std::size_t from = 0;
  for (const std::size_t at : separators_) {
    out.append(code_, from, at - from);
    out.push_back('\'');
    from = at;
  }
  out.append(code_, from);
  return out;
}

bool Composition::accepts_syllable_separator() const {
  // With auxiliary input the apostrophe has a meaning of its own, so it cannot also serve as a
  // plain separator.
  if (!is_pinyin_ || auxiliary_ || auxiliary_gate() || session_.has_direct_pinyin_auxiliary()) return false;
  // Keeps empty syllables out: there is no separator before the first key and no second one at the
  // same offset. The offsets therefore rise strictly.
  if (code_.empty() || (!separators_.empty() && separators_.back() == code_.size())) return false;
  const auto& adapter = session_.query_code_adapter();
  // A table or layout that types the apostrophe as a key keeps it.
  if (session_.index().allows_code_char(U'\'') || (adapter && adapter->allows_raw_code_char(U'\''))) return false;
  if (adapter && adapter->mapper().decoder()) {
    const query::PinyinQueryPlan plan = adapter->query_plan(code_);
    return plan.syllable_ends.has_value() && !plan.lone_initial;
  }
  // Only the keys since the last separator are tested, and they must form complete syllables: "xi"
  // takes a separator, a lone "x" does not.
  const std::size_t start = separators_.empty() ? 0 : separators_.back();
  return cut_full_pinyin(session_.index(), std::string_view(code_).substr(start), false).has_value();
}

// Each piece between separators is cut on its own, so no syllable can span one: "xian" with a
// separator at 2 gets the ends {2, 4} although it could be one syllable. If any piece has no cut
// the result is empty, and query_plan falls back to the plan that ignores separators.
std::optional<query::PinyinQueryPlan> Composition::separated_full_pinyin_plan() const {
  std::vector<std::size_t> ends;
  bool partial_tail = false;
  std::size_t start = 0;
  // Runs once more than there are separators, to take the keys after the last one.
  for (std::size_t k = 0; k <= separators_.size(); ++k) {
    const std::size_t end = k < separators_.size() ? separators_[k] : code_.size();
    if (end == start) continue;  // a separator typed last
    // Only the piece that reaches the end of the code may be unfinished; an earlier one was closed
    // by its separator.
    const bool last = end == code_.size();
    auto cut = cut_full_pinyin(session_.index(), std::string_view(code_).substr(start, end - start), last);
    if (!cut) return std::nullopt;
    // The cut counts from the start of its piece, while the plan needs offsets into the whole
    // code.
    for (const std::size_t e : cut->ends) ends.push_back(start + e);
    partial_tail = cut->partial_tail;
    start = end;
  }
  return query::PinyinQueryPlan::fixed_syllables(code_, std::move(ends), partial_tail);
}

// Drops the first bytes of the code and hands back the separators that went with them, so that a
// locked segment can restore them later. For "nihaoma" with separators {2, 5} and 2 bytes
// consumed, {2} is returned and "haoma" keeps {3}. A separator exactly at the cut goes with the
// front, as the rest must not begin with one.
std::vector<std::size_t> Composition::erase_code_front(std::size_t consumed) {
  code_.erase(0, consumed);
  const auto rest = std::find_if(separators_.begin(), separators_.end(), [&](std::size_t at) { return at > consumed; });
  std::vector<std::size_t> erased(separators_.begin(), rest);
  separators_.erase(separators_.begin(), rest);
  for (std::size_t& at : separators_) at -= consumed;
  return erased;
}

bool Composition::allows_code_char(char32_t c) const {
  // Decided before the table is asked: in a self-segmenting lexicon a backtick can neither open
  // the code nor follow another backtick.
  if (c == U'`' && session_.self_segmenting_lexicon()) return !code_.empty() && !code_.ends_with('`');
  if (c == U'\'' && accepts_syllable_separator()) return true;
  const auto& adapter = session_.query_code_adapter();
  const bool in_table = session_.index().allows_code_char(c) || (adapter && adapter->allows_raw_code_char(c));
  const bool auxiliary_key =
      is_pinyin_ && auxiliary_gate() && (c == U'\'' || c == session_.pinyin_auxiliary()->trigger);
  if (auxiliary_ || auxiliary_key) {
    if (accepts_pinyin_auxiliary_key(c)) return true;
    // Once auxiliary input is on, its own rule is final. Before that, a trigger refused as an
    // auxiliary key may still be typed if the table uses it as a code key.
    if (c == U'\'' || auxiliary_) return false;
    return in_table;
  }
  if (in_table) return true;
  return free_wildcard_ && c == *free_wildcard_ && !code_.empty();
}

bool Composition::accepts_pinyin_auxiliary_key(char32_t c) const {
  return accepts_pinyin_auxiliary_at(c, code_, auxiliary_ ? &*auxiliary_ : nullptr);
}

// Judges a key against the given query and auxiliary state, in step with how
// AuxiliaryInput::project would read it: first by the letters in an open segment, then by whether
// the last pair of keys is complete.
bool Composition::accepts_pinyin_auxiliary_at(char32_t c, std::string_view query, const AuxiliaryInput* aux) const {
  if (!auxiliary_gate() || !is_pinyin_) return false;
  const char32_t trigger = session_.pinyin_auxiliary()->trigger;
  if (aux && aux->in_segment) {
    switch (aux->letters) {
      case 0:
        return is_ascii_letter(c);
      // After one letter the segment may take its second, or be closed by an apostrophe or the
      // trigger.
      case 1:
        return c == U'\'' || is_ascii_letter(c) || c == trigger;
      default:
        // With two letters the segment is full. An apostrophe closes it, and a letter already
        // belongs to the next syllable, so it must be a key of the table.
        if (c == U'\'') return true;
        if (!is_ascii_letter(c)) return false;
        return session_.allows_code_char(c);
    }
  }
  const bool odd = query.size() % 2 == 1;
  if (c != U'\'' && c != trigger) {
    // A semicolon passes only as the second key of a pair. Without auxiliary input letters are
    // refused here, and allows_code_char then judges them by the table.
    const bool passes = aux ? (is_ascii_letter(c) || (c == U';' && odd)) : (c == U';' && odd);
    if (!passes) return false;
    const auto& adapter = session_.query_code_adapter();
    return session_.index().allows_code_char(c) || adapter->allows_raw_code_char(c);
  }
  if (aux && aux->raw.ends_with('\'')) return false;
  // A separator or trigger needs whole pairs before it, and the plan below must be able to read
  // them as syllables.
  if (query.empty() || odd) return false;
  const query::PinyinQueryPlan plan = session_.query_code_adapter()->query_plan(query);
  return plan.syllable_ends.has_value() && !plan.lone_initial;
}

// ---- the code buffer -----------------------------------------------------------

bool Composition::push_code(char32_t c) {
  // The size is tested before the key is added, so 127 bytes still take one more key and 128 take
  // none.
  if (session_.self_segmenting_lexicon() && current_input().size() > kSelfSegmentingInputLimit) return false;
  if (!allows_code_char(c)) return false;
  // Auxiliary input is edited only through its raw text and projected anew, which keeps code_, the
  // codes and the query lengths in agreement.
  if (auxiliary_) {
    std::string raw = auxiliary_->raw;
    append_scalar(raw, c);
    replace_auxiliary_input(std::move(raw));
  } else if (auxiliary_gate() && (c == U'\'' || c == session_.pinyin_auxiliary()->trigger) &&
             accepts_pinyin_auxiliary_key(c)) {
    // The first auxiliary key turns the code typed so far into the raw text.
    std::string raw = code_;
    append_scalar(raw, c);
    replace_auxiliary_input(std::move(raw));
  } else if (c == U'\'' && accepts_syllable_separator()) {
    // The apostrophe does not enter code_; only its offset is kept, so lookups see the bare keys.
    separators_.push_back(code_.size());
  } else {
    append_scalar(code_, c);
  }
  page_ = 0;
  return true;
}

void Composition::replace_auxiliary_input(std::string raw) {
  const char32_t trigger = auxiliary_trigger();
  separators_.clear();
  if (raw.empty()) {
    code_.clear();
    auxiliary_.reset();
    return;
  }
  // Input stays auxiliary even when backspace has removed the last trigger; only an empty raw text
  // ends that state.
  auto [aux, query] = AuxiliaryInput::project(std::move(raw), trigger);
  code_ = std::move(query);
  auxiliary_ = std::move(aux);
}

// Takes the key and then commits at once if it completed a code with exactly one visible
// candidate. Every early return of `accepted` leaves the composition open with the key already in
// the buffer.
InputCodeResult Composition::input_code(char32_t c) {
  if (!push_code(c)) return {InputCodeStatus::Rejected, std::nullopt};
  const InputCodeResult accepted{InputCodeStatus::Accepted, std::nullopt};
  const index::Index& index = session_.index();
  if (index.self_segmenting_profile) {
    if (session_.self_segmenting_lexicon()) return accepted;
    const auto parts = self_segmenting::parts(*index.self_segmenting_profile, code_);
    if (!parts || parts->size() != 1 || !parts->front().complete) return accepted;
    if (*index.self_segmenting_profile == self_segmenting::SelfSegmentingProfile::Ling &&
        code_.find('z') != std::string::npos) {
      return accepted;
    }
    if (code_has_free_wildcard()) return accepted;
  } else {
    // A punctuation key that no code of the table continues past counts as finishing the code. It
    // commits even with automatic selection off and outside the length limits, but still obeys the
    // wait setting.
    const bool thirty_key = is_ascii_punctuation(c) && !is_pinyin_ &&
                            !index.thirty_key_punctuation_code_chars().empty() && !index.smzm_profile &&
                            !index.has_longer_code(code_, /*all_characters=*/true);
    const bool lead = !thirty_key && lead_key_commit_.applies_to(code_);
    if (!thirty_key && !lead && !auto_select_.enabled) return accepted;
    if (code_has_free_wildcard()) return accepted;
    bool wait = false;
    if (lead) {
      wait = lead_key_commit_.wait_for_longer_code;
    } else {
      wait = auto_select_.wait_for_longer_code;
      if (!thirty_key) {
        const std::size_t length = code_characters();
        if (length < auto_select_.minimum_code_length) return accepted;
        if (auto_select_.maximum_code_length && length > *auto_select_.maximum_code_length) return accepted;
      }
    }
    // When waiting is on, a code that can still grow in the table or in the date and time formats
    // stays open. When it is off, a unique candidate commits although longer codes exist.
    if (wait) {
      if (index.has_longer_code(query_code(), all_characters_)) return accepted;
      if (quick_datetime_.has_longer_code(code_)) return accepted;
    }
  }
  std::vector<Candidate> exact = exact_visible_candidates();
  // A date or time format under the same code is a second choice for the user, so the commit is
  // left to them.
  if (exact.size() != 1 || !quick_datetime_.formats_for(code_).empty()) return accepted;
  return {InputCodeStatus::Committed,
          commit_candidate(std::move(exact.front()), /*automatic_adjustment=*/true, /*paged=*/false)};
}

// Tells whether the code shows something or could after more keys. It returns at the first source
// that answers, trying the candidate list before the wider queries and the search for longer
// codes.
bool Composition::code_is_viable() const {
  if (code_has_free_wildcard()) {
    if (!visible_candidates().empty()) return true;
    return session_.index().wildcard_has_longer_code(code_, *free_wildcard_, all_characters_);
  }
  if (code_.empty()) return true;
  if (!cached_list().empty() || !datetime_candidates().empty()) return true;
  const std::string query = query_code();
  if (!session_.candidates_for_query_with_order_and_plan(query, code_, all_characters_, shape_candidate_order_,
                                                          nullptr)
           .empty()) {
    return true;
  }
  if (session_.index().has_longer_code(query, all_characters_)) return true;
  return quick_datetime_.has_longer_code(code_);
}

// Undoes one step from the innermost state outwards: an auxiliary key, a separator or code key,
// the last locked segment, and finally the waiting closing symbols.
bool Composition::backspace() {
  if (auxiliary_) {
    std::string raw = auxiliary_->raw;
    pop_scalar(raw);
    replace_auxiliary_input(std::move(raw));
  } else if (!code_.empty()) {
    // A separator typed last is a step of its own: "xi'" becomes "xi" before the "i" can go.
    if (!separators_.empty() && separators_.back() == code_.size()) {
      separators_.pop_back();
    } else {
      pop_scalar(code_);
    }
  } else if (locked_segments_.empty()) {
    if (symbol_tail_.empty()) return false;
    // The caret stands before the waiting symbols, so the nearest one is at the front.
    symbol_tail_.erase(0, first_scalar_length(symbol_tail_));
    return true;
  } else {
    LockedSegment segment = std::move(locked_segments_.back());
    locked_segments_.pop_back();
    if (segment.code.empty()) {
      // Taking back an opening bracket also takes its waiting closing one.
      static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
          {"(", ")"}, {"<", ">"}, {"“", "”"}, {"‘", "’"}, {"（", "）"}, {"《", "》"}};
      for (const auto& [open, close] : kPairs) {
        if (segment.text == open && symbol_tail_.starts_with(close)) {
          symbol_tail_.erase(0, close.size());
          break;
        }
      }
    }
    // A segment with a code is reopened whole, its text turning back into keys with none removed.
    // A symbol segment has an empty code, so it simply disappears.
    code_ = std::move(segment.code);
    separators_ = std::move(segment.separators);
    // Must follow the two assignments, since it rebuilds code_ from the raw keys and clears the
    // separators.
    if (segment.auxiliary_raw) replace_auxiliary_input(std::move(*segment.auxiliary_raw));
  }
  page_ = 0;
  return true;
}

// The preedit ends with the waiting symbols, so taking off their length puts the caret just before
// them.
std::optional<std::size_t> Composition::sentence_caret_utf16() const {
  if (!sentence_symbols_buffered_) return std::nullopt;
  return vl_base::utf16_length(preedit_text()) - vl_base::utf16_length(symbol_tail_);
}

query::PinyinQueryPlan Composition::query_plan() const {
  if (!auxiliary_) {
    return probe::measure(probe::label::plain_query_plan, [&] {
      const auto& adapter = session_.query_code_adapter();
      // Double pinyin keys come in pairs: its separators change no syllable.
      if (!separators_.empty() && !(adapter && adapter->mapper().decoder())) {
        if (auto plan = separated_full_pinyin_plan()) return std::move(*plan);
      }
      return adapter ? adapter->query_plan(code_) : query::PinyinQueryPlan::plain(code_);
    });
  }
  return probe::measure(probe::label::aux_query_plan,
                        [&] { return session_.auxiliary_query_plan(code_, auxiliary_->codes); });
}

// Buffered symbols have an empty code and add nothing here.
std::string Composition::full_code() const {
  std::string out;
  for (const LockedSegment& segment : locked_segments_) out += segment.code;
  out += code_;
  return out;
}

// Resets the input but not what the session has learned. Callers that still need the locked
// segments or the waiting symbols must read or copy them first.
void Composition::clear_composition() {
  session_.clear_direct_input_cache();
  code_.clear();
  separators_.clear();
  auxiliary_.reset();
  page_ = 0;
  locked_segments_.clear();
  sentence_symbols_buffered_ = false;
  symbol_tail_.clear();
}

bool Composition::cancel() {
  if (is_empty()) return false;
  clear_composition();
  return true;
}

}  // namespace vl_engine::composition

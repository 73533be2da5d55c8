// The abbreviation phrase arc walk.
#include "phrase_arc_walk.hpp"

#include <algorithm>
#include <utility>

namespace vl_engine::search {
namespace {

// Plain integer power. The largest exponent asked for here is 12, and 27^12 (about 1.5e17) fits in
// 64 bits.
std::uint64_t power27(std::size_t exponent) noexcept {
  std::uint64_t value = 1;
  for (std::size_t i = 0; i < exponent; ++i) value *= 27;
  return value;
}

// Maps a to 1 and z to 26. Zero stays free, so in base 27 a short run of letters never equals a
// longer one that starts with a. The letter must be a–z: callers test is_letter first.
std::uint64_t digit(char letter) noexcept { return static_cast<std::uint64_t>(letter - 'a' + 1); }

// WalkCut::tokens, Emission::tokens and the code arrays hold three entries, and long_phrase_tails
// counts on a fourth letter following these, so this number cannot be raised alone.
constexpr std::size_t kMaxTokens = 3;
// Remembered direct emissions: slots of token sequences, and the ring of
// their rows (about 80 KiB in all); a longer list is found again each time.
constexpr std::size_t kEmissionSlotBits = 11;
constexpr std::size_t kEmittedRows = 8192;
constexpr std::size_t kLongestKeptEmission = 512;
// 12 * 27^12 is about 1.8e18 and fits a 64-bit key, while 13 * 27^13 would overflow it. The bits 1
// << n in worth_step also need n below 16.
constexpr std::size_t kMaxPhraseSyllables = 12;

}  // namespace

// An index past either table gives an empty view, which tail takes as a phrase that does not
// match.
std::string_view PhraseArcWalk::syllable(const AbbreviationPhrase& phrase, std::size_t k) const noexcept {
  const std::size_t at = std::size_t{phrase.syllable_start} + k;
  if (at >= phrases_->phrase_syllables.size()) return {};
  const SyllableId id = phrases_->phrase_syllables[at];
  if (id >= phrases_->syllables.size()) return {};
  return phrases_->syllables[id];
}

// An old answer survives when its horizon lies within the prefix both inputs share. An answer that
// depended on the old end has horizon old size + 1, beyond any shared prefix, so it is always
// looked up again. With another phrase index, or after clear(), nothing is shared: known horizons
// are at least 1 and all exceed 0.
void SyllableMatches::reset(const AbbreviationPhraseIndex& phrases, std::string_view input) {
  std::size_t agree = 0;
  if (phrases_ == &phrases) {
    while (agree < input_.size() && agree < input.size() && input_[agree] == input[agree]) ++agree;
  }
  phrases_ = &phrases;
  input_.assign(input);
  entries_.resize(input.size());
  for (auto& entry : entries_) {
    if (entry.known && entry.horizon > agree) entry.known = false;
  }
  // Drop the ids of forgotten answers once they dominate the storage.
  if (ids_.size() > 4096) {
    // Surviving ranges are copied together and their `first` moved to match. This happens only in
    // reset, so ranges handed out by at() hold until the next one.
    kept_.clear();
    for (auto& entry : entries_) {
      if (!entry.known) continue;
      const auto first = static_cast<std::uint32_t>(kept_.size());
      kept_.insert(kept_.end(), ids_.begin() + entry.first, ids_.begin() + entry.first + entry.count);
      entry.first = first;
    }
    ids_.swap(kept_);
  }
}

// Looks a position up once and answers from the entry afterwards. The result is a pair of indices
// rather than pointers, because ids_ may reallocate when other positions are looked up while the
// caller still goes through this range.
std::pair<std::uint32_t, std::uint32_t> SyllableMatches::at(std::size_t position, std::size_t& horizon) {
  Entry& entry = entries_[position];
  if (!entry.known) {
    entry.known = true;
    entry.first = static_cast<std::uint32_t>(ids_.size());
    entry.count = 0;
    // The first byte is read even when no syllable begins with it.
    entry.horizon = position + 1;
    const std::size_t n = input_.size();
    auto it = phrases_->syllables_by_initial.find(static_cast<std::uint8_t>(input_[position]));
    if (it != phrases_->syllables_by_initial.end()) {
      for (SyllableId id : it->second) {
        const std::string_view text = phrases_->syllables[id];
        std::size_t k = 0;
        while (k < text.size() && position + k < n && input_[position + k] == text[k]) ++k;
        if (k == text.size()) {
          entry.horizon = std::max(entry.horizon, position + k);
          ids_.push_back(id);
          ++entry.count;
        } else if (position + k >= n) {
          // The input ran out inside this syllable, so a longer input may complete it. For the
          // input "xia", "xi" matches with horizon 2, while "xian" agrees for three bytes and sets
          // 4, which is size + 1. The later max() calls cannot lower that.
          entry.horizon = n + 1;
        } else {
          // The differing byte was read as well, hence the + 1.
          entry.horizon = std::max(entry.horizon, position + k + 1);
        }
      }
    }
  }
  // Raised for remembered answers too: the walk's result rests on those bytes whether or not they
  // were compared this time.
  horizon = std::max(horizon, entry.horizon);
  return {entry.first, entry.first + entry.count};
}

// The walk keeps only a view of `input` and pointers to the rest, so they must outlive the runs.
// Remembered emissions are left alone here; emission_of drops them when the phrase index differs.
void PhraseArcWalk::reset(const index::Index& index, const AbbreviationPhraseIndex& phrases, std::string_view input,
                          SyllableMatches* matches) {
  index_ = &index;
  phrases_ = &phrases;
  starts_ = &index.phrase_starts();
  input_ = input;
  horizon_ = 0;
  if (matches == nullptr) {
    own_matches_.reset(phrases, input);
    matches_ = &own_matches_;
  } else {
    matches_ = matches;
  }
}

// Builds a set with bit n for each syllable count n that this run can still emit, and tests it
// against the counts known for the letters held plus this one. For the first token, direct
// emission alone asks for bits 2 and 3 (12), and long tails alone for bits 4 to 12 (0x1FF0). An
// empty overlap prunes the whole branch before any token is pushed.
bool PhraseArcWalk::worth_step(char letter) const noexcept {
  const std::size_t t = tokens_.size() + 1;
  std::uint64_t prefix = 0;
  for (const Token& token : tokens_) prefix = prefix * 27 + digit(token.letter);
  prefix = prefix * 27 + digit(letter);
  std::uint16_t need = 0;
  if (options_.direct_emission) {
    for (std::size_t n = std::max<std::size_t>(t, 2); n <= kMaxTokens; ++n) need |= static_cast<std::uint16_t>(1u << n);
  }
  if (options_.long_tails) {
    for (std::size_t n = kMaxTokens + 1; n <= kMaxPhraseSyllables; ++n) need |= static_cast<std::uint16_t>(1u << n);
  }
  return (starts_->counts_of(t, prefix) & need) != 0;
}

// Asking is enough to move the horizon when the answer is yes, so callers ask only where a longer
// input would change what they do.
bool PhraseArcWalk::at_end(std::size_t position) noexcept {
  if (position < input_.size()) return false;
  depends_on_end();
  return true;
}

// `position` must be below the input's size; callers check at_end or the size beforehand.
char PhraseArcWalk::byte_at(std::size_t position) noexcept {
  horizon_ = std::max(horizon_, position + 1);
  return input_[position];
}

// The second byte is consulted only after z, c or s, which keeps the horizon at position + 1 for
// other letters.
bool PhraseArcWalk::two_letter_initial_at(std::size_t position) noexcept {
  const char c = byte_at(position);
  if (c != 'z' && c != 'c' && c != 's') return false;
  return !at_end(position + 1) && byte_at(position + 1) == 'h';
}

// A start at or past the end leaves no arcs and no cut, so there is nothing for resume to continue
// there. The output pointers are set only for the duration of the call.
void PhraseArcWalk::run(std::size_t start, const PhraseArcOptions& options,
                        std::vector<index::AbbreviationPhraseArc>& arcs, std::vector<WalkCut>* cuts) {
  if (start >= input_.size()) return;
  options_ = options;
  tokens_.clear();
  arcs_ = &arcs;
  cuts_ = cuts;
  walk(start);
  arcs_ = nullptr;
  cuts_ = nullptr;
}

// Restores the options and tokens held at the cut, then redoes just the step that ran into the
// end. A step that runs into the new end is cut again with the same kind. `cut` must not be an
// element of `*cuts`: that vector grows while this code still refers to the cut's phrase.
void PhraseArcWalk::resume(const WalkCut& cut, std::span<const std::uint8_t> mask,
                           std::vector<index::AbbreviationPhraseArc>& arcs, std::vector<WalkCut>* cuts) {
  options_ = {.mask = cut.masked ? mask : std::span<const std::uint8_t>{},
              .direct_emission = cut.direct_emission,
              .long_tails = cut.long_tails,
              .shortened = cut.shortened};
  tokens_.assign(cut.tokens, cut.tokens + cut.token_count);
  arcs_ = &arcs;
  cuts_ = cuts;
  const std::size_t position = cut.position;
  const auto& phrase = cut.phrase;
  const std::size_t k = cut.k;
  switch (cut.kind) {
    case WalkCut::Kind::Advance:
      // Enters at advance, not walk: the emission at this position was made before the cut, and
      // repeating it would append the same arcs again.
      advance(position);
      break;
    case WalkCut::Kind::Syllables:
      // Syllables that fitted the old input were settled then. With a cut at position 2 and old
      // size 5, those of up to three letters are skipped and only longer ones are tried.
      step_syllables(position, cut.letter, cut.old_size - position);
      break;
    case WalkCut::Kind::TwoLetters:
      step_two_letters(position, cut.letter);
      break;
    case WalkCut::Kind::LongTails:
      long_phrase_tails(position, cut.syllables);
      break;
    case WalkCut::Kind::Tail:
      // visited_ does not record which phrase it belongs to, so it is emptied whenever a tail of
      // another phrase begins.
      visited_.clear();
      tail(position, phrase, k, cut.initials, cut.tail_shortened);
      break;
    case WalkCut::Kind::TailWhole: {
      visited_.clear();
      const std::string_view text = syllable(phrase, k);
      // Only the whole-syllable reading is retried; the initials at this position were walked, or
      // cut separately, in the earlier run.
      const Reads r = reads(position, text);
      if (r == Reads::Yes) tail(position + text.size(), phrase, k + 1, cut.initials, cut.tail_shortened);
      if (r == Reads::End) cut_tail(cut.kind, position, phrase, k, cut.initials, cut.tail_shortened);
      break;
    }
    case WalkCut::Kind::TailTwo: {
      visited_.clear();
      const Reads r = reads(position, syllable(phrase, k).substr(0, 2));
      if (r == Reads::Yes) tail(position + 2, phrase, k + 1, cut.initials + 1, cut.tail_shortened);
      if (r == Reads::End) cut_tail(cut.kind, position, phrase, k, cut.initials, cut.tail_shortened);
      break;
    }
    case WalkCut::Kind::TailCut: {
      visited_.clear();
      const std::string_view text = syllable(phrase, k);
      const std::string_view shorter = text.substr(0, text.size() - 1);
      const Reads r = reads(position, shorter);
      if (r == Reads::Yes) tail(position + shorter.size(), phrase, k + 1, cut.initials + 1, false);
      if (r == Reads::End) cut_tail(cut.kind, position, phrase, k, cut.initials, cut.tail_shortened);
      break;
    }
  }
  arcs_ = nullptr;
  cuts_ = nullptr;
}

// Stores the state that resume needs. The mask itself is not stored, only that there was one, so
// resume has to be given it again.
void PhraseArcWalk::cut(WalkCut::Kind kind, std::size_t position, char letter) {
  if (cuts_ == nullptr) return;
  WalkCut& c = cuts_->emplace_back();
  c.kind = kind;
  c.masked = !options_.mask.empty();
  c.direct_emission = options_.direct_emission;
  c.long_tails = options_.long_tails;
  c.shortened = options_.shortened;
  c.letter = letter;
  c.token_count = static_cast<std::uint8_t>(tokens_.size());
  // Fits because advance lets no token be added once kMaxTokens are held.
  std::copy(tokens_.begin(), tokens_.end(), c.tokens);
  c.position = position;
  // Lets resume tell the syllables that had room in this input from those that did not.
  c.old_size = input_.size();
}

void PhraseArcWalk::cut_tail(WalkCut::Kind kind, std::size_t position, const AbbreviationPhrase& phrase,
                             std::size_t k, std::uint64_t initials, bool shortened) {
  if (cuts_ == nullptr) return;
  cut(kind, position);
  // cut has just appended this element, so back() is the one to complete.
  WalkCut& c = cuts_->back();
  c.phrase = phrase;
  c.k = k;
  c.initials = initials;
  c.tail_shortened = shortened;
}

// Reads byte by byte up to the first difference, so that the horizon moves
// only as far as the answer depends on.
PhraseArcWalk::Reads PhraseArcWalk::reads(std::size_t position, std::string_view text) noexcept {
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (at_end(position + k)) return Reads::End;
    if (byte_at(position + k) != text[k]) return Reads::No;
  }
  // A text that stops exactly at the input's end is read in full without asking for the end, so
  // the horizon stays at the input's size.
  return Reads::Yes;
}

// Compares complete tokens by syllable id and two-letter initials by their spelling. One-letter
// initials need no check, since the candidates come from groups picked by the tokens' letters.
// `near` is meaningful only when the result is true.
bool PhraseArcWalk::tokens_fit(const AbbreviationPhrase& phrase, bool allow_near, std::uint64_t& near) const {
  near = 0;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    const Token& token = tokens_[i];
    const std::size_t at = std::size_t{phrase.syllable_start} + i;
    if (at >= phrases_->phrase_syllables.size()) return false;
    const SyllableId id = phrases_->phrase_syllables[at];
    if (token.complete) {
      if (id == token.syllable) continue;
      if (!allow_near || token.syllable >= phrases_->syllables.size() || id >= phrases_->syllables.size()) {
        return false;
      }
      const std::string_view typed = phrases_->syllables[token.syllable];
      const std::string_view full = phrases_->syllables[id];
      // A near match is the phrase's syllable less its last letter, at least two letters long:
      // typed "xia" fits "xian", but typed "x" does not count as one.
      if (typed.size() < 2 || full.size() != typed.size() + 1 || !full.starts_with(typed)) return false;
      // At most one shortened syllable is accepted per phrase.
      if (++near > 1) return false;
    } else if (token.two_letter) {
      if (!starts_with_two_letter_initial(syllable(phrase, i))) return false;
    }
  }
  return true;
}

// Bit 31 marks a complete syllable, bit 30 a two-letter initial, bits 16 to 23 hold the letter and
// the bits below the syllable id. A two-letter z gives 0x407A0000. `initials` is left out because
// it follows from `complete`: 0 for a complete syllable, 1 for an initial.
std::uint32_t PhraseArcWalk::token_code(const Token& token) noexcept {
  // Never zero: the letter is a–z.
  return (token.complete ? 1u << 31 : 0u) | (token.two_letter ? 1u << 30 : 0u) |
         (std::uint32_t{static_cast<std::uint8_t>(token.letter)} << 16) | token.syllable;
}

// Each token sequence has a single slot, and sequences that hash alike replace one another. The
// slot returned may therefore hold other tokens, and the caller must compare the codes.
PhraseArcWalk::Emission* PhraseArcWalk::emission_of(const std::uint32_t (&codes)[3]) {
  if (emissions_of_ != phrases_ || emissions_.empty()) {
    emissions_.assign(std::size_t{1} << kEmissionSlotBits, Emission{});
    emitted_.resize(kEmittedRows);
    emissions_of_ = phrases_;
  }
  const std::uint64_t h = codes[0] * 0x9E3779B97F4A7C15ULL ^ codes[1] * 0xC2B2AE3D27D4EB4FULL ^
                          codes[2] * 0x165667B19E3779F9ULL;
  // The top 11 bits of the product select one of 2048 slots.
  return &emissions_[(h * 0xD6E8FEB86659FD93ULL) >> (64 - kEmissionSlotBits)];
}

// Saves the rows appended to the arcs since `from`. An empty list is worth keeping as well, as it
// spares the next search of the group. A list that is too long empties the slot.
void PhraseArcWalk::keep_emission(Emission& slot, const std::uint32_t (&codes)[3], std::size_t from) {
  const std::size_t count = arcs_->size() - from;
  if (count > kLongestKeptEmission) {
    slot = Emission{};
    return;
  }
  // Rows of one emission lie together: a list that would wrap starts the
  // ring's next round.
  if (kept_rows_ % kEmittedRows + count > kEmittedRows) kept_rows_ += kEmittedRows - kept_rows_ % kEmittedRows;
  std::copy(std::begin(codes), std::end(codes), slot.tokens);
  slot.count = static_cast<std::uint32_t>(count);
  // `first` counts rows over all rounds, which is how emit_direct tells whether they were
  // overwritten. With kept_rows_ at 8190 and 5 rows to store, the count first moves to 8192 and
  // the rows go to offset 0.
  slot.first = kept_rows_;
  std::uint32_t* out = emitted_.data() + kept_rows_ % kEmittedRows;
  for (std::size_t i = 0; i < count; ++i) out[i] = (*arcs_)[from + i].row;
  kept_rows_ += count;
}

// The key is the token count followed by the letters in base 27. For two tokens with letters b and
// j it goes 2, then 2 * 27 + 2 = 56, then 56 * 27 + 10 = 1522, the same as 2 * 27^2 + 64.
void PhraseArcWalk::emit_direct(std::size_t position) {
  std::uint64_t key = tokens_.size();
  std::uint64_t initials = 0;
  for (const Token& token : tokens_) {
    key = key * 27 + digit(token.letter);
    initials += token.initials;
  }
  // With complete syllables alone nothing is abbreviated, so no arc is made.
  if (initials == 0) return;
  // What is emitted depends on the held tokens alone, not on where.
  Emission* slot = nullptr;
  std::uint32_t codes[3] = {};
  if (remembers_ && tokens_.size() <= std::size(codes)) {
    for (std::size_t i = 0; i < tokens_.size(); ++i) codes[i] = token_code(tokens_[i]);
    slot = emission_of(codes);
    // The rows are intact until the ring has written more than 8192 rows counted from `first`. An
    // empty slot cannot match, as its codes are zero and those of held tokens are not.
    if (std::equal(std::begin(codes), std::end(codes), slot->tokens) && kept_rows_ <= slot->first + kEmittedRows) {
      const std::uint32_t* rows = emitted_.data() + slot->first % kEmittedRows;
      // Only rows are remembered; the end position comes from this walk, and the initials from its
      // tokens.
      for (std::uint32_t i = 0; i < slot->count; ++i) arcs_->push_back({position, rows[i], initials});
      ++emissions_found_;
      return;
    }
  }
  const std::size_t from = arcs_->size();
  // tokens_fit without near matches, for every phrase of a group that can
  // hold many: one bounds check per phrase, and a mismatch ends it at once.
  const std::size_t count = tokens_.size();
  const auto& ids = phrases_->phrase_syllables;
  const auto& texts = phrases_->syllables;
  for (const AbbreviationPhrase& phrase : phrases_->group(key)) {
    if (phrase.syllable_count != count || std::size_t{phrase.syllable_start} + count > ids.size()) continue;
    const SyllableId* held = ids.data() + phrase.syllable_start;
    std::size_t i = 0;
    for (; i < count; ++i) {
      const Token& token = tokens_[i];
      if (token.complete) {
        if (held[i] != token.syllable) break;
      } else if (token.two_letter) {
        if (held[i] >= texts.size() || !starts_with_two_letter_initial(texts[held[i]])) break;
      }
    }
    if (i == count) arcs_->push_back({position, phrase.index, initials});
  }
  if (slot != nullptr) keep_emission(*slot, codes, from);
}

// Emits before going on, so a phrase of two syllables is found even where a third token follows. A
// single token never emits.
void PhraseArcWalk::walk(std::size_t position) {
  if (options_.direct_emission && tokens_.size() >= 2) emit_direct(position);
  advance(position);
}

void PhraseArcWalk::advance(std::size_t position) {
  const bool step = tokens_.size() < kMaxTokens;
  if (!step && !(options_.long_tails && tokens_.size() == kMaxTokens)) return;
  // Checked only after it is known that a further step is possible. A walk that is done with its
  // three tokens thus does not come to depend on the input's end.
  if (at_end(position)) {
    cut(WalkCut::Kind::Advance, position);
    return;
  }
  const char c = byte_at(position);
  // Any other byte ends the branch here, which also guarantees digit its a–z range.
  if (!is_letter(c)) return;
  if (!step) {
    long_phrase_tails(position);
  } else if (worth_step(c)) {
    steps(position, c);
  }
}

// Tries each complete syllable longer than `longer_than`; steps passes 0 for no limit, and resume
// passes the length already covered.
void PhraseArcWalk::step_syllables(std::size_t position, char c, std::size_t longer_than) {
  const auto [first, last] = matches_->at(position, horizon_);
  for (std::uint32_t k = first; k < last; ++k) {
    const SyllableId id = matches_->id(k);
    const std::size_t size = phrases_->syllables[id].size();
    if (size <= longer_than) continue;
    tokens_.push_back({.complete = true, .syllable = id, .initials = 0, .two_letter = false, .letter = c});
    walk(position + size);
    tokens_.pop_back();
  }
  // One cut stands for every syllable at this position that ran into the end.
  if (matches_->reach_end(position)) cut(WalkCut::Kind::Syllables, position, c);
}

// Tries complete syllables first, then the one-letter initial, then the two-letter one. Without a
// mask the input's own letters decide about zh, ch and sh; with one, its bits do, and a position
// beyond the mask allows no initials.
void PhraseArcWalk::steps(std::size_t position, char c) {
  step_syllables(position, c, 0);
  bool one_letter = true;
  bool two_letter = false;
  bool two_letter_cut = false;
  if (options_.mask.empty()) {
    two_letter = two_letter_initial_at(position);
    // The letter could begin a two-letter initial, but it is the last byte, so the branch is left
    // for a longer input.
    two_letter_cut = (c == 'z' || c == 'c' || c == 's') && position + 1 >= input_.size();
  } else {
    const std::uint8_t bits = position < options_.mask.size() ? options_.mask[position] : 0;
    one_letter = (bits & kOneLetterInitial) != 0;
    two_letter = (bits & kTwoLetterInitial) != 0 && !at_end(position + 1);
    two_letter_cut = (bits & kTwoLetterInitial) != 0 && position + 1 >= input_.size();
  }
  // Without the one-letter bit the two-letter initial is not tried either, and no cut is recorded
  // for it.
  if (!one_letter) return;
  tokens_.push_back({.complete = false, .syllable = 0, .initials = 1, .two_letter = false, .letter = c});
  walk(position + 1);
  tokens_.pop_back();
  if (two_letter) {
    tokens_.push_back({.complete = false, .syllable = 0, .initials = 1, .two_letter = true, .letter = c});
    walk(position + 2);
    tokens_.pop_back();
  } else if (two_letter_cut) {
    cut(WalkCut::Kind::TwoLetters, position, c);
  }
}

// The part of steps that a missing second letter held back. Complete syllables and the one-letter
// initial were handled before the cut and are not repeated.
void PhraseArcWalk::step_two_letters(std::size_t position, char c) {
  bool two_letter = false;
  if (options_.mask.empty()) {
    two_letter = two_letter_initial_at(position);
  } else {
    const std::uint8_t bits = position < options_.mask.size() ? options_.mask[position] : 0;
    two_letter = (bits & kTwoLetterInitial) != 0 && !at_end(position + 1);
  }
  if (two_letter) {
    tokens_.push_back({.complete = false, .syllable = 0, .initials = 1, .two_letter = true, .letter = c});
    walk(position + 2);
    tokens_.pop_back();
  } else if (position + 1 >= input_.size()) {
    cut(WalkCut::Kind::TwoLetters, position, c);
  }
}

// Finds phrases of four or more syllables whose first four letters are those of the three tokens
// and of the byte at `position`, then lets tail match the rest. The byte must exist and be a
// letter, which advance has checked.
void PhraseArcWalk::long_phrase_tails(std::size_t position, std::size_t from) {
  const std::size_t remaining = input_.size() - position;
  // Every further syllable takes at least one byte: with 2 bytes left, phrases of up to 5
  // syllables can still fit.
  const std::size_t longest = std::min(remaining + kMaxTokens, kMaxPhraseSyllables);
  std::uint64_t p = 0;
  std::uint64_t held_initials = 0;
  for (const Token& token : tokens_) {
    p = p * 27 + digit(token.letter);
    held_initials += token.initials;
  }
  p = p * 27 + digit(byte_at(position));
  const auto& groups = phrases_->phrase_groups;
  for (std::size_t n = from; n <= kMaxPhraseSyllables; ++n) {
    // Tested before the length, so that the result depends on the input's end only if a longer
    // phrase with these letters exists.
    if (!starts_->has_long(n, p)) continue;
    // Too long for the input left; more input could make it fit.
    if (n > longest) {
      depends_on_end();
      if (cuts_ != nullptr) {
        cut(WalkCut::Kind::LongTails, position);
        cuts_->back().syllables = static_cast<std::uint8_t>(n);
      }
      // The cut keeps the first count that did not fit, and resuming from it covers the larger
      // ones too.
      break;
    }
    const std::uint64_t width = power27(n - 4);
    // The keys of n-syllable phrases that share these four letters form one run of 27^(n-4)
    // values: a single key for n = 4, and 27 for n = 5. The binary search relies on groups being
    // sorted by key.
    const std::uint64_t low = n * power27(n) + p * width;
    const std::uint64_t high = low + width;
    auto it = std::lower_bound(groups.begin(), groups.end(), low,
                               [](const auto& g, std::uint64_t k) { return g.first < k; });
    for (; it != groups.end() && it->first < high; ++it) {
      const std::size_t begin = it->second;
      // A group ends where the next one begins, and the last at the end of the phrases.
      const std::size_t end = std::next(it) == groups.end() ? phrases_->phrases.size() : std::next(it)->second;
      for (std::size_t i = begin; i < end && i < phrases_->phrases.size(); ++i) {
        const AbbreviationPhrase& phrase = phrases_->phrases[i];
        if (phrase.syllable_count != n) continue;
        std::uint64_t near = 0;
        if (!tokens_fit(phrase, options_.shortened, near)) continue;
        visited_.clear();
        // A near match among the tokens counts as an initial and uses up the one shortening
        // allowed, so the tail may shorten a syllable only when there was none.
        tail(position, phrase, kMaxTokens, held_initials + near, options_.shortened && near == 0);
      }
    }
  }
}

// Matches the phrase from syllable `k` on, trying each way of typing it: whole, its first letter,
// its two-letter initial and, if `shortened`, all but its last letter. All but the whole one add
// to `initials`. Readings that run into the end become cuts of their own.
void PhraseArcWalk::tail(std::size_t position, const AbbreviationPhrase& phrase, std::size_t k,
                         std::uint64_t initials, bool shortened) {
  // Tested before the input's end, so a phrase that finishes exactly there is emitted and leaves
  // no cut.
  if (k == phrase.syllable_count) {
    if (initials != 0) arcs_->push_back({position, phrase.index, initials});
    return;
  }
  if (at_end(position)) {
    cut_tail(WalkCut::Kind::Tail, position, phrase, k, initials, shortened);
    return;
  }
  const std::string_view text = syllable(phrase, k);
  // All readings begin with the syllable's first letter, so a different byte rules them all out.
  if (text.empty() || text[0] != byte_at(position)) return;
  // Bit 0 is the flag, bits 1 to 16 the initials, bits 17 to 23 `k` (at most 12) and the rest the
  // position. Meeting the same state again would only repeat the same arcs.
  const std::uint64_t state = (static_cast<std::uint64_t>(position) << 24) | (std::uint64_t{k} << 17) |
                              ((initials & 0xFFFF) << 1) | (shortened ? 1 : 0);
  if (std::find(visited_.begin(), visited_.end(), state) != visited_.end()) return;
  visited_.push_back(state);
  const Reads whole = reads(position, text);
  if (whole == Reads::Yes) tail(position + text.size(), phrase, k + 1, initials, shortened);
  if (whole == Reads::End) cut_tail(WalkCut::Kind::TailWhole, position, phrase, k, initials, shortened);
  // Needs no reads call, as the first letter was compared above.
  tail(position + 1, phrase, k + 1, initials + 1, shortened);
  if (starts_with_two_letter_initial(text)) {
    const Reads two = reads(position, text.substr(0, 2));
    if (two == Reads::Yes) tail(position + 2, phrase, k + 1, initials + 1, shortened);
    if (two == Reads::End) cut_tail(WalkCut::Kind::TailTwo, position, phrase, k, initials, shortened);
  }
  // The shorter form must keep two letters or more, else it would be the one-letter initial. "zha"
  // is excluded because "zh" was just tried as a two-letter initial.
  if (shortened && text.size() >= 3 && !(text.size() == 3 && starts_with_two_letter_initial(text))) {
    const std::string_view shorter = text.substr(0, text.size() - 1);
    const Reads r = reads(position, shorter);
    // Passes false, so no later syllable is shortened as well.
    if (r == Reads::Yes) tail(position + shorter.size(), phrase, k + 1, initials + 1, false);
    if (r == Reads::End) cut_tail(WalkCut::Kind::TailCut, position, phrase, k, initials, shortened);
  }
}

// Since initials sort last, the arc that survives for an end and row is the one with the fewest.
void sort_and_deduplicate_arcs(std::vector<index::AbbreviationPhraseArc>& arcs) {
  std::sort(arcs.begin(), arcs.end());
  arcs.erase(std::unique(arcs.begin(), arcs.end(),
                         [](const auto& a, const auto& b) { return a.end == b.end && a.row == b.row; }),
             arcs.end());
}

// The runs cannot find the same phrase: the first emits those of two or three syllables, the
// second those of four or more. Their cuts share one list, and each cut records whether its run
// was masked.
void collect_plan_arcs(PhraseArcWalk& walk, std::size_t start, const AbbreviationInputPlan& plan,
                       std::vector<index::AbbreviationPhraseArc>& arcs, std::vector<WalkCut>* cuts) {
  walk.run(start, {.mask = plan.relaxed_initial_steps, .direct_emission = true, .long_tails = false,
                   .shortened = false},
           arcs, cuts);
  walk.run(start, {.mask = {}, .direct_emission = false, .long_tails = true, .shortened = false}, arcs, cuts);
  sort_and_deduplicate_arcs(arcs);
}

void merge_new_arcs(std::vector<index::AbbreviationPhraseArc>& arcs, std::size_t kept,
                    std::vector<index::AbbreviationPhraseArc>& scratch) {
  const auto key = [](const index::AbbreviationPhraseArc& a) { return std::pair(a.end, a.row); };
  const auto fresh = arcs.begin() + static_cast<std::ptrdiff_t>(kept);
  std::sort(fresh, arcs.end());
  arcs.erase(std::unique(fresh, arcs.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
             arcs.end());
  // Mostly the new arcs end past the kept ones, which they then follow.
  if (kept == 0 || arcs.size() == kept || key(arcs[kept - 1]) < key(arcs[kept])) return;
  // Merged from the back, into the room the new arcs take: the kept ones
  // before the first new one stay where they are.
  scratch.assign(fresh, arcs.end());
  // `out` equals i + j throughout, so a write never lands on a kept arc still to be read. With
  // kept ends 2, 4 and a new end 3, the 4 moves to the last place, the 3 goes before it and the 2
  // is not touched.
  std::size_t i = kept;
  std::size_t j = scratch.size();
  std::size_t out = arcs.size();
  while (j > 0) {
    // Compares whole arcs, initials included, so of two with the same end and row the one with
    // fewer initials comes first and outlasts the unique below.
    if (i > 0 && scratch[j - 1] < arcs[i - 1]) {
      arcs[--out] = arcs[--i];
    } else {
      arcs[--out] = scratch[--j];
    }
  }
  // Each part held one arc per (end, row), so two arcs that share them are
  // one of each, next to each other from the last kept arc left in place.
  const auto from = arcs.begin() + static_cast<std::ptrdiff_t>(i > 0 ? i - 1 : 0);
  arcs.erase(std::unique(from, arcs.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
             arcs.end());
}

// `arcs` must come in sorted with one arc per end and row, as collect_plan_arcs leaves it, because
// merge_new_arcs relies on that for the kept part.
void resume_arcs(PhraseArcWalk& walk, const AbbreviationInputPlan& plan, std::vector<index::AbbreviationPhraseArc>& arcs,
                 std::vector<WalkCut>& cuts, std::vector<WalkCut>& scratch,
                 std::vector<index::AbbreviationPhraseArc>& arc_scratch) {
  scratch.clear();
  const std::size_t kept = arcs.size();
  // New cuts go to `scratch` because `cuts` is being iterated and must not grow meanwhile.
  for (const WalkCut& cut : cuts) walk.resume(cut, plan.relaxed_initial_steps, arcs, &scratch);
  // Copied back, not swapped: `cuts` is a start's own list, `scratch` is
  // shared, and swapping would pass the largest buffer from start to start.
  cuts.assign(scratch.begin(), scratch.end());
  merge_new_arcs(arcs, kept, arc_scratch);
}

}  // namespace vl_engine::search

// The abbreviation phrase arc walk.
#include "phrase_arc_walk.hpp"

#include <algorithm>

namespace vl_engine::search {
namespace {

std::uint64_t power27(std::size_t exponent) noexcept {
  std::uint64_t value = 1;
  for (std::size_t i = 0; i < exponent; ++i) value *= 27;
  return value;
}

std::uint64_t digit(char letter) noexcept { return static_cast<std::uint64_t>(letter - 'a' + 1); }

constexpr std::size_t kMaxTokens = 3;
constexpr std::size_t kMaxPhraseSyllables = 12;

}  // namespace

std::string_view PhraseArcWalk::syllable(const AbbreviationPhrase& phrase, std::size_t k) const noexcept {
  const std::size_t at = std::size_t{phrase.syllable_start} + k;
  if (at >= phrases_->phrase_syllables.size()) return {};
  const SyllableId id = phrases_->phrase_syllables[at];
  if (id >= phrases_->syllables.size()) return {};
  return phrases_->syllables[id];
}

void PhraseArcWalk::run(std::size_t start, const PhraseArcOptions& options,
                        std::vector<index::AbbreviationPhraseArc>& arcs) {
  if (start >= input_.size()) return;
  options_ = options;
  tokens_.clear();
  arcs_ = &arcs;
  walk(start);
  arcs_ = nullptr;
}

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
      if (typed.size() < 2 || full.size() != typed.size() + 1 || !full.starts_with(typed)) return false;
      if (++near > 1) return false;
    } else if (token.two_letter) {
      if (!starts_with_two_letter_initial(syllable(phrase, i))) return false;
    }
  }
  return true;
}

void PhraseArcWalk::emit_direct(std::size_t position) {
  std::uint64_t key = tokens_.size();
  std::uint64_t initials = 0;
  for (const Token& token : tokens_) {
    key = key * 27 + digit(token.letter);
    initials += token.initials;
  }
  if (initials == 0) return;
  for (const AbbreviationPhrase& phrase : phrases_->group(key)) {
    if (phrase.syllable_count != tokens_.size()) continue;
    std::uint64_t near = 0;
    if (tokens_fit(phrase, false, near)) arcs_->push_back({position, phrase.index, initials});
  }
}

void PhraseArcWalk::walk(std::size_t position) {
  if (options_.direct_emission && tokens_.size() >= 2) emit_direct(position);
  if (tokens_.size() < kMaxTokens && position < input_.size()) {
    const char c = input_[position];
    const std::string_view rest = input_.substr(position);
    if (auto it = phrases_->syllables_by_initial.find(static_cast<std::uint8_t>(c));
        it != phrases_->syllables_by_initial.end()) {
      for (SyllableId id : it->second) {
        const std::string_view text = phrases_->syllables[id];
        if (!rest.starts_with(text)) continue;
        tokens_.push_back({.complete = true, .syllable = id, .initials = 0, .two_letter = false, .letter = c});
        walk(position + text.size());
        tokens_.pop_back();
      }
    }
    bool one_letter = true;
    bool two_letter = starts_with_two_letter_initial(rest);
    if (!options_.mask.empty()) {
      const std::uint8_t bits = position < options_.mask.size() ? options_.mask[position] : 0;
      one_letter = (bits & kOneLetterInitial) != 0;
      two_letter = (bits & kTwoLetterInitial) != 0 && rest.size() >= 2;
    }
    if (is_letter(c) && one_letter) {
      tokens_.push_back({.complete = false, .syllable = 0, .initials = 1, .two_letter = false, .letter = c});
      walk(position + 1);
      tokens_.pop_back();
      if (two_letter) {
        tokens_.push_back({.complete = false, .syllable = 0, .initials = 1, .two_letter = true, .letter = c});
        walk(position + 2);
        tokens_.pop_back();
      }
    }
  }
  if (options_.long_tails && tokens_.size() == kMaxTokens && position < input_.size() &&
      is_letter(input_[position])) {
    long_phrase_tails(position);
  }
}

void PhraseArcWalk::long_phrase_tails(std::size_t position) {
  const std::size_t remaining = input_.size() - position;
  const std::size_t longest = std::min(remaining + kMaxTokens, kMaxPhraseSyllables);
  std::uint64_t p = 0;
  std::uint64_t held_initials = 0;
  for (const Token& token : tokens_) {
    p = p * 27 + digit(token.letter);
    held_initials += token.initials;
  }
  p = p * 27 + digit(input_[position]);
  const auto& groups = phrases_->phrase_groups;
  for (std::size_t n = 4; n <= longest; ++n) {
    const std::uint64_t width = power27(n - 4);
    const std::uint64_t low = n * power27(n) + p * width;
    const std::uint64_t high = low + width;
    auto it = std::lower_bound(groups.begin(), groups.end(), low,
                               [](const auto& g, std::uint64_t k) { return g.first < k; });
    for (; it != groups.end() && it->first < high; ++it) {
      const std::size_t begin = it->second;
      const std::size_t end = std::next(it) == groups.end() ? phrases_->phrases.size() : std::next(it)->second;
      for (std::size_t i = begin; i < end && i < phrases_->phrases.size(); ++i) {
        const AbbreviationPhrase& phrase = phrases_->phrases[i];
        if (phrase.syllable_count != n) continue;
        std::uint64_t near = 0;
        if (!tokens_fit(phrase, options_.shortened, near)) continue;
        visited_.clear();
        tail(position, phrase, kMaxTokens, held_initials + near, options_.shortened && near == 0);
      }
    }
  }
}

void PhraseArcWalk::tail(std::size_t position, const AbbreviationPhrase& phrase, std::size_t k,
                         std::uint64_t initials, bool shortened) {
  if (k == phrase.syllable_count) {
    if (initials != 0) arcs_->push_back({position, phrase.index, initials});
    return;
  }
  if (position >= input_.size()) return;
  const std::string_view text = syllable(phrase, k);
  if (text.empty() || text[0] != input_[position]) return;
  const std::uint64_t state = (static_cast<std::uint64_t>(position) << 24) | (std::uint64_t{k} << 17) |
                              ((initials & 0xFFFF) << 1) | (shortened ? 1 : 0);
  if (std::find(visited_.begin(), visited_.end(), state) != visited_.end()) return;
  visited_.push_back(state);
  const std::string_view rest = input_.substr(position);
  if (rest.starts_with(text)) tail(position + text.size(), phrase, k + 1, initials, shortened);
  tail(position + 1, phrase, k + 1, initials + 1, shortened);
  if (starts_with_two_letter_initial(text) && rest.starts_with(text.substr(0, 2))) {
    tail(position + 2, phrase, k + 1, initials + 1, shortened);
  }
  if (shortened && text.size() >= 3 && !(text.size() == 3 && starts_with_two_letter_initial(text))) {
    const std::string_view cut = text.substr(0, text.size() - 1);
    if (rest.starts_with(cut)) tail(position + cut.size(), phrase, k + 1, initials + 1, false);
  }
}

void sort_and_deduplicate_arcs(std::vector<index::AbbreviationPhraseArc>& arcs) {
  std::sort(arcs.begin(), arcs.end());
  arcs.erase(std::unique(arcs.begin(), arcs.end(),
                         [](const auto& a, const auto& b) { return a.end == b.end && a.row == b.row; }),
             arcs.end());
}

void collect_plan_arcs(PhraseArcWalk& walk, std::size_t start, const AbbreviationInputPlan& plan,
                       std::vector<index::AbbreviationPhraseArc>& arcs) {
  walk.run(start, {.mask = plan.relaxed_initial_steps, .direct_emission = true, .long_tails = false,
                   .shortened = false},
           arcs);
  walk.run(start, {.mask = {}, .direct_emission = false, .long_tails = true, .shortened = false}, arcs);
  sort_and_deduplicate_arcs(arcs);
}

}  // namespace vl_engine::search

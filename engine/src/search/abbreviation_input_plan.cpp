// Reading typed letters as complete syllables and initials, fewest initials
// first.
#include <algorithm>

#include "velto/engine/index/position_tables.hpp"
#include "velto/engine/search/pinyin_tables.hpp"

namespace vl_engine::search {
namespace {

// Caps the sum at kUnreachableCost, so a position that cannot be reached keeps that exact cost
// after more steps are added.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return std::min(kUnreachableCost, a + b); }

// True where zh, ch or sh begins at i. It needs i <= input.size(), as the subtraction is unsigned.
// A true result also means that i + 2 is at most the input's size, so callers may index their n +
// 1 costs there.
bool two_letter_initial_at(std::string_view input, std::size_t i) {
  if (input.size() - i < 2 || input[i + 1] != 'h') return false;
  return input[i] == 'z' || input[i] == 'c' || input[i] == 's';
}

}  // namespace

AbbreviationInputPlan AbbreviationPhraseIndex::input_plan(std::string_view input) const {
  InputPlanMemory memory;
  return input_plan(input, memory);
}

AbbreviationInputPlan AbbreviationPhraseIndex::input_plan(std::string_view input, InputPlanMemory& memory) const {
  AbbreviationInputPlan plan;
  input_plan(input, memory, plan);
  return plan;
}

void AbbreviationPhraseIndex::input_plan(std::string_view input, InputPlanMemory& memory,
                                         AbbreviationInputPlan& plan) const {
  const std::size_t n = input.size();
  // A position's ends read the letters of its longest syllable at most: they
  // hold while those lie within what the last input shared with this one.
  std::size_t kept = 0;
  if (memory.owner == this) {
    const auto common = static_cast<std::size_t>(
        std::mismatch(input.begin(), input.end(), memory.input.begin(), memory.input.end()).first - input.begin());
    // With a longest syllable of 6 and 8 shared letters, positions 0 and 1 are kept: the furthest
    // letter they read is number 6, counted from 0. The comparison has to come before memory.input
    // is overwritten below.
    kept = common >= memory.longest ? common - memory.longest : 0;
  } else {
    // Another index has other syllables, so the longest is measured again and kept stays 0, which
    // recomputes every position.
    memory.longest = 0;
    for (const std::string& s : syllables) memory.longest = std::max(memory.longest, s.size());
  }
  const std::size_t longest = memory.longest;
  memory.owner = this;
  memory.input.assign(input);
  // Only the first n are read: those past them keep their capacity.
  vl_engine::index::extend_positions(memory.ends, n);
  for (std::size_t i = kept; i < n; ++i) complete_syllable_ends(input, i, memory.ends[i]);
  const auto& ends = memory.ends;

  // forward[i] is the fewest initials that read the first i letters. A complete syllable costs
  // nothing and an initial costs one, whether it has one letter or two.
  std::vector<std::uint64_t>& forward = memory.forward;
  forward.assign(n + 1, kUnreachableCost);
  forward[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (forward[i] >= kUnreachableCost) continue;
    for (std::size_t e : ends[i]) forward[e] = std::min(forward[e], forward[i]);
    forward[i + 1] = std::min(forward[i + 1], add(forward[i], 1));
    if (two_letter_initial_at(input, i)) forward[i + 2] = std::min(forward[i + 2], add(forward[i], 1));
  }

  // Fills cost[p] with the fewest initials that read the letters from p to the end. With
  // partial_tails, a tail that is the unfinished start of a syllable costs nothing.
  auto backward = [&](bool partial_tails, std::vector<std::uint64_t>& cost) {
    cost.assign(n + 1, kUnreachableCost);
    cost[n] = 0;
    if (partial_tails) {
      // Only the last letters can begin a syllable longer than the rest.
      for (std::size_t p = n > longest ? n - longest : 0; p < n; ++p) {
        auto it = syllables_by_initial.find(static_cast<std::uint8_t>(input[p]));
        if (it == syllables_by_initial.end()) continue;
        const std::string_view rest = input.substr(p);
        for (SyllableId id : it->second) {
          const std::string& s = syllables[id];
          // Only syllables longer than the rest count here; one that fits exactly is already among
          // the ends of p.
          if (s.size() > rest.size() && std::string_view(s).starts_with(rest)) {
            cost[p] = 0;
            break;
          }
        }
      }
    }
    // Runs from the end because cost[p] depends on the costs of later positions.
    for (std::size_t p = n; p-- > 0;) {
      std::uint64_t best = cost[p];
      for (std::size_t e : ends[p]) best = std::min(best, cost[e]);
      best = std::min(best, add(cost[p + 1], 1));
      if (two_letter_initial_at(input, p)) best = std::min(best, add(cost[p + 2], 1));
      cost[p] = best;
    }
  };
  const auto& suffix = memory.suffix;
  const auto& strict = memory.strict;
  backward(true, memory.suffix);
  backward(false, memory.strict);

  // For nih, with ni a syllable and h none, the strict count is 1; if some syllable begins with h,
  // the count with a partial tail is 0.
  plan.required_initials = strict[0];
  plan.initials_with_partial_tail = suffix[0];
  // Marks the initials that lie on some reading of the whole input with at most `bound` initials:
  // those before i, this one and those after it. For zg with g as a partial tail the bound is 1,
  // so z is marked (0 + 1 + 0) and g is not (1 + 1 + 0).
  auto steps = [&](std::uint64_t bound, std::vector<std::uint8_t>& out) {
    out.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (forward[i] >= kUnreachableCost) continue;
      if (add(add(forward[i], 1), suffix[i + 1]) <= bound) out[i] |= kOneLetterInitial;
      if (two_letter_initial_at(input, i) && add(add(forward[i], 1), suffix[i + 2]) <= bound) {
        out[i] |= kTwoLetterInitial;
      }
    }
  };
  steps(plan.initials_with_partial_tail, plan.initial_steps);
  plan.relaxed_initial_steps.clear();
  // A bound of 0 marks nothing, since each initial costs one, so the relaxed steps allow one
  // initial. In other cases they stay empty.
  if (plan.initials_with_partial_tail == 0) {
    steps(1, plan.relaxed_initial_steps);
    // Inputs of two to six letters accept an initial at every position, even one that exceeds the
    // bound or that no reading reaches.
    if (n >= 2 && n <= 6) {
      for (std::size_t i = 0; i < n; ++i) {
        plan.relaxed_initial_steps[i] |= kOneLetterInitial;
        if (two_letter_initial_at(input, i)) plan.relaxed_initial_steps[i] |= kTwoLetterInitial;
      }
    }
  }
}

}  // namespace vl_engine::search

// Single-character readings from the pinyin lexicon, and how a shape table's
// codes follow those readings.
#include <algorithm>
#include <map>

#include "shape/code_text.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace vl_engine::shape_sentence {
namespace {

using shape_text::is_lower_ascii;
using shape_text::single_character;

// Gathers the readings of single characters from the pinyin lexicon, then learns which shape code
// goes with which reading. Learning uses characters with exactly one reading, since their codes
// can be tied to it, and derives common first letters, codes per syllable and letters per initial.
// Choosing applies these from the most specific to the least, picking one of a character's codes
// for a given reading, or nothing when the evidence is unclear. Both go through initial_key, so
// learned letters and later lookups share the same keys.
bool is_reading(std::string_view code) noexcept {
  return !code.empty() && std::all_of(code.begin(), code.end(), is_lower_ascii);
}

std::optional<char32_t> first_char(std::string_view text) noexcept {
  std::size_t pos = 0;
  return vl_base::next_scalar(text, pos);
}

bool begins_with(std::string_view code, char32_t letter) noexcept {
  auto c = first_char(code);
  return c && *c == letter;
}

// The key with the highest count and the sum of all counts.
template <typename Key>
std::pair<const Key*, std::uint64_t> best_of(const std::unordered_map<Key, std::uint64_t>& counts,
                                             std::uint64_t& total) {
  // Stays null for an empty map. On a tie the winner depends on hash order, but a tied key holds
  // at most half of the total and so fails the dominant test the callers apply.
  const Key* best = nullptr;
  std::uint64_t high = 0;
  total = 0;
  for (const auto& [key, count] : counts) {
    total += count;
    if (count > high) {
      high = count;
      best = &key;
    }
  }
  return {best, high};
}

// At least 90 %: 10 × best ≥ 9 × total.
constexpr bool dominant(std::uint64_t best, std::uint64_t total) noexcept { return 10 * best >= 9 * total; }

}  // namespace

Readings single_character_readings(const index::Index& pinyin) {
  using Pairs = std::vector<std::pair<char32_t, std::string_view>>;
  // Workers gather only views of the codes; the strings and the shared map are made in the merge
  // afterwards, on the calling thread, so no lock is needed.
  const std::vector<Pairs> ranges =
      parallel::map_ranges(pinyin.row_count(), parallel::worker_count(), [&](std::size_t, parallel::Range r) {
        Pairs pairs;
        for (std::uint64_t i = r.start; i < r.end; ++i) {
          const auto e = pinyin.entry(i);
          const auto c = single_character(e.word);
          if (c && is_reading(e.code)) pairs.emplace_back(*c, e.code);
        }
        return pairs;
      });
  Readings out;
  for (const Pairs& pairs : ranges) {
    for (const auto& [c, code] : pairs) {
      auto& list = out[c];
      // Repeats must go because learn looks at the list's length: a reading stored twice would
      // make its character seem to have two.
      if (std::find(list.begin(), list.end(), code) == list.end()) list.emplace_back(code);
    }
  }
  return out;
}

// "zhang" gives "zh", "zang" gives "z" and "an" gives "∅a", so readings without a listed initial
// are grouped by their first character.
std::string initial_key(std::string_view reading) {
  if (reading.empty()) return {};
  if (reading.size() >= 2 && reading[1] == 'h' && (reading[0] == 'z' || reading[0] == 'c' || reading[0] == 's')) {
    return std::string(reading.substr(0, 2));
  }
  constexpr std::string_view kInitials = "bpmfdtnlgkhjqxrzcsyw";
  if (kInitials.find(reading[0]) != std::string_view::npos) return std::string(reading.substr(0, 1));
  std::string out = "∅";
  std::size_t pos = 0;
  if (auto c = vl_base::next_scalar(reading, pos)) {
    vl_base::append_utf8(out, *c);
  } else {
    out.push_back(reading[0]);
  }
  return out;
}

Phonetics Phonetics::learn(const MainCodes& main, const OtherCodes& others, const Readings& readings) {
  Phonetics out;
  // 1. The characters with exactly one reading.
  std::vector<std::pair<char32_t, const std::string*>> singles;
  // Characters without a reading are left out as well. singles points into main, which is not
  // changed during the call.
  for (const auto& [c, code] : main) {
    auto r = readings.find(c);
    if (r != readings.end() && r->second.size() == 1) singles.emplace_back(c, &code);
  }
  const std::uint64_t s = singles.size();
  auto candidates_of = [&](char32_t c, const std::string& code) {
    std::vector<std::string_view> list{code};
    if (auto o = others.find(c); o != others.end()) list.insert(list.end(), o->second.begin(), o->second.end());
    return list;
  };

  // 2–3. Letters that lead a code of more than half of them.
  std::unordered_map<char32_t, std::uint64_t> letter_counts;
  for (const auto& [c, code] : singles) {
    // A letter counts once per character even if several of its codes begin with it, so the tally
    // can be compared with the number of characters.
    std::vector<char32_t> letters;
    for (std::string_view candidate : candidates_of(c, *code)) {
      auto first = first_char(candidate);
      if (first && std::find(letters.begin(), letters.end(), *first) == letters.end()) letters.push_back(*first);
    }
    for (char32_t letter : letters) ++letter_counts[letter];
  }
  for (const auto& [letter, count] : letter_counts) {
    // Exactly half is not enough: of 10 characters, a letter needs 6.
    if (count * 2 > s) out.common_letters.insert(letter);
  }

  // 4. Samples: characters left with exactly one code once common letters go.
  std::unordered_map<std::string, std::unordered_map<std::string, std::uint64_t>> per_reading;
  std::unordered_map<std::string, std::unordered_map<char32_t, std::uint64_t>> per_initial;
  std::uint64_t samples = 0;
  for (const auto& [c, code] : singles) {
    std::vector<std::string_view> kept;
    for (std::string_view candidate : candidates_of(c, *code)) {
      auto first = first_char(candidate);
      if (!candidate.empty() && !(first && out.common_letters.contains(*first))) kept.push_back(candidate);
    }
    // unique removes only neighbours, hence the sort. Merging equal codes lets a character still
    // serve as a sample when its main code is also listed among the others.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (kept.size() != 1) continue;
    const std::string& reading = readings.at(c).front();
    ++per_reading[reading][std::string(kept.front())];
    if (auto first = first_char(kept.front())) ++per_initial[initial_key(reading)][*first];
    ++samples;
  }

  // 5. Syllable codes, kept only when they cover at least 70 % of the samples.
  std::uint64_t covered = 0;
  for (const auto& [reading, counts] : per_reading) {
    std::uint64_t total = 0;
    auto [best, high] = best_of(counts, total);
    // One or two samples prove too little. With 3 to 9 samples the 90 % rule demands full
    // agreement; from 10 on, one may differ.
    if (best && total > 2 && dominant(high, total)) {
      out.syllable_codes.emplace(reading, *best);
      // All samples of the reading count as covered, including the few that disagree.
      covered += total;
    }
  }
  // With 100 samples, 69 covered gives 690 < 700, and every syllable code is dropped.
  if (samples == 0 || 10 * covered < 7 * samples) out.syllable_codes.clear();

  // 6–7. Initial letters: well-attested initials first; when those cover 70 %
  // of the samples, rarer initials with a clear letter too.
  covered = 0;
  std::vector<std::pair<std::string, char32_t>> second_pass;
  for (const auto& [key, counts] : per_initial) {
    std::uint64_t total = 0;
    auto [best, high] = best_of(counts, total);
    if (!best || !dominant(high, total)) continue;
    // Initials with 20 or more samples count towards the coverage, those with 5 to 19 wait for its
    // outcome, and those with fewer are ignored.
    if (total > 19) {
      out.initial_letters.emplace(key, *best);
      covered += total;
    } else if (total > 4) {
      second_pass.emplace_back(key, *best);
    }
  }
  if (samples > 0 && 10 * covered >= 7 * samples) {
    // Rarer initials were not added to covered, so they cannot help the table reach the threshold
    // that admits them.
    out.initial_letters.insert(second_pass.begin(), second_pass.end());
  } else {
    out.initial_letters.clear();
  }
  return out;
}

std::optional<std::string_view> Phonetics::choose(std::string_view reading,
                                                  std::span<const std::string_view> candidates) const {
  // 1. The syllable's own code.
  if (auto code = syllable_codes.find(std::string(reading)); code != syllable_codes.end()) {
    for (std::string_view candidate : candidates) {
      // The caller's own view is returned, not the stored string. If no candidate equals the
      // learned code, the search goes on with the initial's letter.
      if (candidate == code->second) return candidate;
    }
  }
  // 2. The initial's letter decides alone when known.
  if (auto letter = initial_letters.find(initial_key(reading)); letter != initial_letters.end()) {
    auto first = std::find_if(candidates.begin(), candidates.end(),
                              [&](std::string_view c) { return begins_with(c, letter->second); });
    if (first == candidates.end()) return std::nullopt;
    // A match in front with another behind it is ambiguous, but a match further back wins even if
    // more follow. For the letter k, {"ka", "kb"} gives nothing while {"xa", "ka", "kb"} gives
    // "ka".
    if (first == candidates.begin() &&
        std::any_of(first + 1, candidates.end(), [&](std::string_view c) { return begins_with(c, letter->second); })) {
      return std::nullopt;
    }
    return *first;
  }
  // 3. A main code led by a common letter gives way to the one code that is not.
  auto common = [&](std::string_view c) {
    auto first = first_char(c);
    return first && common_letters.contains(*first);
  };
  if (!candidates.empty() && !candidates.front().empty() && common(candidates.front())) {
    auto plain = std::find_if(candidates.begin(), candidates.end(), [&](std::string_view c) { return !common(c); });
    if (plain == candidates.end()) return std::nullopt;
    // If only the letter a is common, {"ax", "bc"} gives "bc", while {"ax", "bc", "de"} leaves two
    // choices and gives nothing.
    if (std::any_of(plain + 1, candidates.end(), [&](std::string_view c) { return !common(c); })) return std::nullopt;
    return *plain;
  }
  // Reached when there are no candidates, or when the main code is empty or not led by a common
  // letter.
  return std::nullopt;
}

}  // namespace vl_engine::shape_sentence

// Nine-key resolutions: the index's readings of a keypad digit string, with a
// decoded sentence offered for the best few codes of a longer input and a
// bonus for texts the user has chosen before.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "velto/engine/search/pinyin_tables.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {
namespace {

// Up to this many digits the index words stand alone; beyond it the best
// few codes are also decoded as sentences.
constexpr std::size_t kWordOnlyDigits = 4;
// Counted in the order the index returns its codes, before the ranking below.
constexpr std::size_t kSentenceCodes = 4;
// Caps the bonus at 1000 * 256 = 256000 points, however often a text was chosen.
constexpr std::uint64_t kMostCountedUses = 1000;
constexpr std::int64_t kPointsPerUse = 256;
constexpr std::int64_t kPointsPerLevel = 64;

// Asks for twice the limit, held between 8 and 16, so that dropped duplicates leave spare rows: 3
// gives 8, 6 gives 12, 20 gives 16. The halved comparison keeps the doubling from wrapping round.
std::size_t index_request(std::size_t limit) noexcept {
  const std::size_t doubled = limit > std::numeric_limits<std::size_t>::max() / 2
                                  ? std::numeric_limits<std::size_t>::max()
                                  : 2 * limit;
  return std::min<std::size_t>(std::max<std::size_t>(doubled, 8), 16);
}

}  // namespace

std::vector<T9Resolution> Session::t9_resolutions(std::string_view digits, std::size_t limit) const {
  if (limit == 0) return {};
  const std::vector<index::T9CodeResolution> found = index_->t9_code_resolutions(digits, index_request(limit));
  const bool long_input = digits.size() > kWordOnlyDigits;

  struct Ranked {
    T9Resolution resolution;
    std::uint64_t syllable_count;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const index::T9CodeResolution& r = found[i];
    std::optional<index::SentenceCandidate> sentence;
    if (long_input && i < kSentenceCodes) {
      auto paths = decoded_sentence_paths_for_query_with_arcs(r.code, false, 1, false, nullptr, std::nullopt);
      if (!paths.empty()) sentence = std::move(paths.front());
    }
    // An exact code keeps its word unless the sentence scores strictly higher; an inexact code
    // takes the sentence whenever there is one.
    const bool sentence_text =
        sentence && (!r.exact || sentence->score > static_cast<std::int64_t>(r.word_weight));
    std::string text = sentence_text ? sentence->text : r.word;

    std::int64_t bonus = 0;
    // Looked up by the text just picked, so uses of a word do not count for a sentence that
    // replaced it.
    if (const vl_user_data::CandidateFrequency* row = user_data_.candidate_frequency(r.code, text);
        row != nullptr && row->count >= settings_.frequency_promote_after) {
      bonus = static_cast<std::int64_t>(std::min<std::uint64_t>(row->count, kMostCountedUses)) * kPointsPerUse;
    }
    const auto weight = static_cast<std::int64_t>(r.word_weight);
    std::int64_t base = weight;
    if (long_input) {
      if (r.exact) {
        base = sentence ? std::max(weight, sentence->score) : weight;
      } else {
        // With neither an exact word nor a sentence, a long input ranks by the coarse weight level
        // instead of the raw weight.
        base = sentence ? sentence->score : search::weight_level(r.word_weight) * kPointsPerLevel;
      }
    }
    // Short input, weight 500, 3 counted uses and path score 160 give 500 + 768 + 10 = 1278. A row
    // without text has only its path score.
    const std::int64_t score = text.empty() ? r.path_score : base + bonus + r.path_score / 16;
    ranked.push_back({T9Resolution{r.code, r.syllables, std::move(text), score}, r.syllable_count});
  }
  // Rows without text go last whatever their score, as theirs is not built like the others. Equal
  // scores prefer fewer syllables, then the smaller code.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.resolution.text.empty() != b.resolution.text.empty()) return b.resolution.text.empty();
    if (a.resolution.score != b.resolution.score) return a.resolution.score > b.resolution.score;
    if (a.syllable_count != b.syllable_count) return a.syllable_count < b.syllable_count;
    return a.resolution.code < b.resolution.code;
  });
  std::vector<T9Resolution> out;
  std::unordered_set<std::string> taken;
  for (Ranked& entry : ranked) {
    if (out.size() >= limit) break;
    // The rows are sorted by now, so the best row of a repeated code is the one kept.
    if (!taken.insert(entry.resolution.code).second) continue;
    out.push_back(std::move(entry.resolution));
  }
  return out;
}

}  // namespace vl_engine::session

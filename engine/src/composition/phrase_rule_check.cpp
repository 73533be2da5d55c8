// Checks phrase-coding rules against a table's own words: a rule that fails
// to reproduce how the table codes its words would coin wrong codes.
#include <array>
#include <numeric>

#include "velto/base/cursor.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/phrase_rules.hpp"

namespace vl_engine::phrase_rule_check {
namespace {

// Table words are compared only at lengths 2 to 6. The per-length array is indexed by length minus
// kShortest, and check_key walks the same range, so changing either bound changes both the counts
// and the keys.
constexpr std::size_t kShortest = 2;
constexpr std::size_t kLongest = 6;
constexpr float kTrustedRate = 0.95f;
constexpr float kRejectedBelow = 0.6f;

}  // namespace

// Lengths with nothing compared are skipped, which also avoids dividing zero by zero. The result
// is empty when no length has a comparison, and verdict_of turns that into NoEvidence.
std::optional<float> RuleCheckReport::weakest_rate() const noexcept {
  std::optional<float> lowest;
  for (const LengthCheck& check : lengths) {
    if (check.compared == 0) continue;
    const float rate = static_cast<float>(check.matched) / static_cast<float>(check.compared);
    if (!lowest || rate < *lowest) lowest = rate;
  }
  return lowest;
}

// The stride must share no factor with the row count, so that stepping by it modulo rows visits
// each row once before returning to the start. With 10 rows and a sample of 2 the search starts at
// 5, passes over 5 and 4 because they share a factor with 10, and returns 3. A sample of 0 gives
// stride 1, a plain scan.
std::uint64_t sampling_stride(std::uint64_t rows, std::uint64_t sample) noexcept {
  if (rows <= 1) return 1;
  std::uint64_t s0 = sample == 0 ? 1 : rows / sample;
  if (s0 == 0) s0 = 1;
  s0 = std::min(s0, rows - 1);
  for (std::uint64_t s = s0; s >= 2; --s) {
    if (std::gcd(s, rows) == 1) return s;
  }
  return 1;
}

RuleCheckReport check_phrase_rules_with_sample(const index::Index& index, const phrase::RuleSet& rules,
                                               std::uint64_t sample) {
  std::array<LengthCheck, kLongest - kShortest + 1> checks{};
  for (std::size_t i = 0; i < checks.size(); ++i) checks[i].length = kShortest + i;

  RuleCheckReport report;
  const std::uint64_t rows = index.row_count();
  if (rows == 0) return report;

  const std::uint64_t stride = sampling_stride(rows, sample);
  std::vector<std::string_view> full_codes;
  std::string character;
  std::uint64_t p = 0;
  for (std::uint64_t visited = 0; visited < rows; ++visited, p = (p + stride) % rows) {
    const index::IndexEntry e = index.entry(p);
    const std::size_t length = vl_base::scalar_count(e.word);
    if (length < kShortest || length > kLongest) continue;
    LengthCheck& check = checks[length - kShortest];
    // The sample caps comparisons per length, not in total, so the walk goes on for lengths that
    // are still short of it.
    if (sample != 0 && check.compared >= sample) continue;
    if (vl_base::scalar_count(e.code) < length) continue;
    const phrase::Rule* rule = rules.rule_for(length);
    if (rule == nullptr) continue;
    full_codes.clear();
    bool complete = true;
    for (char32_t c : vl_base::Scalars(e.word)) {
      character.clear();
      vl_base::append_utf8(character, c);
      auto it = index.full_code.find(character);
      if (it == index.full_code.end()) {
        // A word with a character that has no full code is dropped before it is counted, so it
        // neither helps nor hurts the rate.
        complete = false;
        break;
      }
      full_codes.push_back(it->second);
    }
    if (!complete) continue;
    ++check.compared;
    // A rule that yields no code for these characters still counts as compared, so it lowers the
    // rate just as a wrong code does.
    if (auto code = rule->apply(full_codes); code && *code == e.code) ++check.matched;
  }

  for (const LengthCheck& check : checks) {
    if (check.compared != 0) report.lengths.push_back(check);
  }
  report.verdict = verdict_of(report.lengths);
  return report;
}

// The weakest length decides for the whole set. Rates of 0.95 and above are Trusted and those
// under 0.6 are Rejected, so 3 matches out of 5 are still Partial.
RuleVerdict verdict_of(const std::vector<LengthCheck>& lengths) noexcept {
  RuleCheckReport report;
  report.lengths = lengths;
  const auto rate = report.weakest_rate();
  if (!rate) return RuleVerdict::NoEvidence;
  if (*rate >= kTrustedRate) return RuleVerdict::Trusted;
  if (*rate < kRejectedBelow) return RuleVerdict::Rejected;
  return RuleVerdict::Partial;
}

std::string check_key(const phrase::RuleSet& rules, std::uint64_t sample) {
  // The sample, then per checked length whether it has a rule and its picks.
  std::string key;
  const auto put = [&key](std::uint64_t v) { vl_base::put_le(key, v); };
  put(sample);
  for (std::size_t length = kShortest; length <= kLongest; ++length) {
    const phrase::Rule* rule = rules.rule_for(length);
    // Adding one keeps a missing rule, written as 0, apart from a rule with no picks. The count
    // also tells where one length's picks end and the next length begins.
    put(rule == nullptr ? 0 : rule->picks().size() + 1);
    if (rule == nullptr) continue;
    for (const phrase::Pick& pick : rule->picks()) {
      put(pick.from_end ? 1 : 0);
      put(pick.char_index);
      // The alternative's index goes before its k, so that the same k counted from the start and
      // from the end gives different keys.
      put(pick.code_at.index());
      if (const auto* start = std::get_if<phrase::FromStart>(&pick.code_at)) put(start->k);
      if (const auto* end = std::get_if<phrase::FromEnd>(&pick.code_at)) put(end->k);
    }
  }
  return key;
}

// Only the counts are remembered; the verdict is worked out again on recall. The key covers the
// rules and the sample but nothing of the index, so keeping results for different tables apart is
// left to the memo and its owner.
RuleCheckReport check_phrase_rules_remembered(const index::Index& index, const phrase::RuleSet& rules,
                                              std::uint64_t sample, CheckMemo* memo) {
  if (memo == nullptr) return check_phrase_rules_with_sample(index, rules, sample);
  const std::string key = check_key(rules, sample);
  if (auto lengths = memo->recall(key)) {
    RuleCheckReport report;
    report.lengths = std::move(*lengths);
    report.verdict = verdict_of(report.lengths);
    return report;
  }
  RuleCheckReport report = check_phrase_rules_with_sample(index, rules, sample);
  memo->remember(key, report.lengths);
  return report;
}

}  // namespace vl_engine::phrase_rule_check

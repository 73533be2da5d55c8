// Associations after a commit: longer words that begin with the last Han
// characters of the committed text, from the index and the user's entries,
// ranked by learned use and weight. The longest matching tail wins.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {
namespace {

using association::Association;

// The largest weight there is, so no index row can outweigh a user entry; learned use is compared
// earlier and can still put a row ahead.
constexpr std::uint32_t kUserEntryWeight = std::numeric_limits<std::uint32_t>::max();
// Index rows asked for per association wanted.
constexpr std::size_t kIndexRowsPerAssociation = 4;

// True for empty text, since no character fails the test.
bool all_han(std::string_view text) {
  for (char32_t c : vl_base::Scalars(text)) {
    if (!character_scope::is_han(c)) return false;
  }
  return true;
}

// Byte offsets of the starts of the trailing Han characters, at most four,
// last character last.
std::vector<std::size_t> tail_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (auto it = vl_base::Scalars(text).begin(), end = vl_base::Scalars(text).end(); it != end; ++it) {
    if (character_scope::is_han(*it)) {
      starts.push_back(it.offset());
    } else {
      // Any other character ends the run, so only Han characters after the last such one count:
      // "我a你好" gives offsets 4 and 7. Text ending in punctuation gives none, and so no
      // associations.
      starts.clear();
    }
  }
  if (starts.size() > association::kTailCharacters) {
    starts.erase(starts.begin(), starts.end() - static_cast<std::ptrdiff_t>(association::kTailCharacters));
  }
  return starts;
}

struct Ranked {
  Association association;
  std::optional<FrequencyKey> learned;
  std::size_t gathered;
};

// Weight decides only between words that are both unlearned or tie in count and last use. Shorter
// continuations, measured in bytes, come next, and the gathering position settles full ties, which
// makes the result of the unstable sort predictable.
bool ranks_before(const Ranked& a, const Ranked& b) {
  if (a.learned.has_value() != b.learned.has_value()) return a.learned.has_value();
  if (a.learned) {
    if (a.learned->count != b.learned->count) return a.learned->count > b.learned->count;
    if (a.learned->last_used_unix_seconds != b.learned->last_used_unix_seconds) {
      return a.learned->last_used_unix_seconds > b.learned->last_used_unix_seconds;
    }
  }
  if (a.association.weight != b.association.weight) return a.association.weight > b.association.weight;
  if (a.association.continuation.size() != b.association.continuation.size()) {
    return a.association.continuation.size() < b.association.continuation.size();
  }
  if (a.association.word != b.association.word) return a.association.word < b.association.word;
  return a.gathered < b.gathered;
}

}  // namespace

// Tries the tails from longest to shortest, "你好" before "好", and returns at the first that yields
// anything, so results of different tails are never mixed.
std::vector<Association> Session::phrase_associations(std::string_view committed, std::size_t limit) const {
  if (limit == 0) return {};
  const std::vector<std::size_t> starts = tail_starts(committed);
  // Asks for more rows than wanted because suppressed words and repeated continuations drop out
  // later: a limit of 5 asks for 20. The division test caps the product instead of letting it
  // overflow.
  const std::size_t rows_wanted =
      limit > std::numeric_limits<std::size_t>::max() / kIndexRowsPerAssociation
          ? std::numeric_limits<std::size_t>::max()
          : limit * kIndexRowsPerAssociation;

  std::vector<Ranked> ranked;
  for (std::size_t start : starts) {
    const std::string_view suffix = committed.substr(start);
    ranked.clear();
    for (const index::IndexEntry& row : index_->association_entries(suffix, rows_wanted)) {
      if (user_data_.is_suppressed(row.code, row.word)) continue;
      ranked.push_back(Ranked{Association{std::string(row.word), std::string(row.word.substr(suffix.size())),
                                          std::string(row.code), row.weight, CandidateSource::MainIndex},
                              std::nullopt, ranked.size()});
    }
    for (const vl_user_data::CandidateKey& entry : user_data_.user_entries) {
      // A word equal to the tail is skipped as well, since it would leave an empty continuation.
      if (entry.word.size() <= suffix.size() || !entry.word.starts_with(suffix)) continue;
      if (vl_base::scalar_count(entry.word) > association::kMaxUserWordCharacters || !all_han(entry.word)) continue;
      ranked.push_back(Ranked{Association{entry.word, entry.word.substr(suffix.size()), entry.code, kUserEntryWeight,
                                          CandidateSource::UserEntry},
                              std::nullopt, ranked.size()});
    }
    if (ranked.size() > 1) {
      // With the setting off, `learned` stays empty for all and the order starts at weight.
      if (settings_.persistent_frequency) {
        for (Ranked& r : ranked) r.learned = frequency_key(r.association.code, r.association.word);
      }
      std::sort(ranked.begin(), ranked.end(), ranks_before);
    }
    std::vector<Association> out;
    std::unordered_set<std::string> continuations;
    for (Ranked& r : ranked) {
      if (out.size() == limit) break;
      // Runs after the sort, so among words with the same continuation, such as one word under two
      // codes, the best ranked one is kept.
      if (!continuations.insert(r.association.continuation).second) continue;
      out.push_back(std::move(r.association));
    }
    if (!out.empty()) return out;
  }
  return {};
}

}  // namespace vl_engine::session

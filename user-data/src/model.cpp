/*
 * Holds a user's data in memory as sorted vectors and finds rows by binary search on the code.
 * Most tables are ordered by code and then word; manual_promotions is ordered by code alone, and
 * candidate_orders by code, position and word. apply carries out one operation at a time and puts
 * each change where it keeps that order. Code that fills tables or rewrites codes directly has to
 * call sort_rows before the next lookup. The remapping functions at the end translate codes
 * between their stored and runtime forms.
 */
#include "velto/user_data/model.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "velto/user_data/code_mapping.hpp"
#include "velto/user_data/reset_marker.hpp"

namespace vl_user_data {

namespace {

// std::string_view compares bytes as unsigned values, shorter prefix first:
// the BINARY collation of the database.
bool pair_less(std::string_view a_code, std::string_view a_word, std::string_view b_code,
               std::string_view b_word) noexcept {
  if (int c = a_code.compare(b_code); c != 0) return c < 0;
  return a_word < b_word;
}

template <typename Row>
bool row_less(const Row& a, const Row& b) noexcept {
  return pair_less(a.code, a.word, b.code, b.word);
}

// The position comes before the word here, so a word within a code cannot be found by binary
// search. The word only breaks ties between equal positions.
bool order_less(const CandidateOrder& a, const CandidateOrder& b) noexcept {
  if (int c = a.code.compare(b.code); c != 0) return c < 0;
  if (a.position != b.position) return a.position < b.position;
  return a.word < b.word;
}

// Compares codes alone. With the stable sort in sort_rows, rows that share a code keep their
// relative order, and the first of them is the one manual_promotion returns.
bool promotion_less(const CandidateKey& a, const CandidateKey& b) noexcept { return a.code < b.code; }

// First row not less than (code, word).
template <typename Row>
auto lower_bound_pair(const std::vector<Row>& rows, std::string_view code, std::string_view word) noexcept {
  // The 0 is only a placeholder for the value lower_bound demands. The comparison ignores it and
  // uses the captured code and word, which avoids building a temporary row of strings.
  return std::lower_bound(rows.begin(), rows.end(), 0,
                          [&](const Row& row, int) { return pair_less(row.code, row.word, code, word); });
}

// The same search on a table that may be changed: its iterator can be written through or passed to
// insert.
template <typename Row>
auto lower_bound_pair(std::vector<Row>& rows, std::string_view code, std::string_view word) noexcept {
  return std::lower_bound(rows.begin(), rows.end(), 0,
                          [&](const Row& row, int) { return pair_less(row.code, row.word, code, word); });
}

// Gives the rows of one code as a half-open range in any table sorted by code first. For codes a,
// b, b, d, asking for b gives [1, 3) and asking for c gives the empty range [3, 3), which is also
// where a row for c belongs.
template <typename Rows>
auto code_range(Rows& rows, std::string_view code) noexcept {
  auto lo = std::lower_bound(rows.begin(), rows.end(), 0,
                             [&](const auto& row, int) { return std::string_view(row.code) < code; });
  auto hi = lo;
  while (hi != rows.end() && hi->code == code) ++hi;
  return std::pair{lo, hi};
}

// A lower bound is only the place where the pair would be, so the row there must still be
// compared, after the test for the end.
template <typename Row>
bool is_at(const std::vector<Row>& rows, typename std::vector<Row>::const_iterator it, std::string_view code,
           std::string_view word) noexcept {
  return it != rows.end() && it->code == code && it->word == word;
}

// Removes every row of the pair, including duplicates. If there is none, lo equals hi and nothing
// is erased.
template <typename Row>
void erase_pair(std::vector<Row>& rows, std::string_view code, std::string_view word) {
  auto lo = lower_bound_pair(rows, code, word);
  auto hi = lo;
  while (hi != rows.end() && hi->code == code && hi->word == word) ++hi;
  rows.erase(lo, hi);
}

// Inserting at the lower bound keeps the table sorted, and returning early on a match makes a
// repeated operation harmless.
template <typename Row>
void insert_key_if_missing(std::vector<Row>& rows, const std::string& code, const std::string& word) {
  auto it = lower_bound_pair(rows, code, word);
  if (it != rows.end() && it->code == code && it->word == word) return;
  rows.insert(it, Row{code, word});
}

}  // namespace

bool UserData::is_suppressed(std::string_view code, std::string_view word) const noexcept {
  return is_at(suppressed_candidates, lower_bound_pair(suppressed_candidates, code, word), code, word);
}

bool UserData::has_user_entry(std::string_view code, std::string_view word) const noexcept {
  return is_at(user_entries, lower_bound_pair(user_entries, code, word), code, word);
}

// Three outcomes: no value means the user set nothing, while false is an explicit setting that
// differs from it.
std::optional<bool> UserData::common_override(std::string_view code, std::string_view word) const noexcept {
  auto it = lower_bound_pair(common_overrides, code, word);
  if (!is_at(common_overrides, it, code, word)) return std::nullopt;
  return it->common;
}

// The returned view points into the row's word, so it must not be kept across a change to the
// table.
std::optional<std::string_view> UserData::manual_promotion(std::string_view code) const noexcept {
  auto [lo, hi] = code_range(manual_promotions, code);
  if (lo == hi) return std::nullopt;
  return std::string_view(lo->word);
}

// The pointer refers to a vector element; a later insert or erase can leave it dangling.
const CandidateFrequency* UserData::candidate_frequency(std::string_view code, std::string_view word) const noexcept {
  auto it = lower_bound_pair(candidate_frequencies, code, word);
  if (!is_at(candidate_frequencies, it, code, word)) return nullptr;
  return &*it;
}

std::optional<std::uint32_t> UserData::candidate_order(std::string_view code, std::string_view word) const noexcept {
  auto lo = std::lower_bound(candidate_orders.begin(), candidate_orders.end(), 0,
                             [&](const CandidateOrder& row, int) { return std::string_view(row.code) < code; });
  // Scans the code's rows one by one, because they are sorted by position and not by word.
  for (auto it = lo; it != candidate_orders.end() && it->code == code; ++it) {
    if (it->word == word) return it->position;
  }
  return std::nullopt;
}

// The span looks directly into the table and is empty when the code has no rows. It is valid only
// until the table next changes.
std::span<const CandidateKey> UserData::user_entries_for(std::string_view code) const noexcept {
  auto [lo, hi] = code_range(user_entries, code);
  return {lo, hi};
}

std::span<const CandidateFrequency> UserData::candidate_frequencies_for(std::string_view code) const noexcept {
  auto [lo, hi] = code_range(candidate_frequencies, code);
  return {lo, hi};
}

// Picks the branch for the operation's kind at compile time. Each branch first finds the row or
// its place, then updates or inserts there, so the tables stay sorted without a full sort. The
// operation is taken as it is; validate_operation's rules are not applied here.
void UserData::apply(const UserDataOperation& operation) {
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, SetCommonOverride>) {
          auto it = lower_bound_pair(common_overrides, op.code, op.word);
          if (it != common_overrides.end() && it->code == op.code && it->word == op.word) {
            it->common = op.common;
          } else {
            common_overrides.insert(it, CommonOverride{op.code, op.word, op.common});
          }
        } else if constexpr (std::is_same_v<T, SetManualPromotion>) {
          auto [lo, hi] = code_range(manual_promotions, op.code);
          // A code has one promoted word, so a new promotion replaces the old one. When there is
          // none, lo is the place to insert.
          if (lo != hi) {
            lo->word = op.word;
          } else {
            manual_promotions.insert(lo, CandidateKey{op.code, op.word});
          }
        } else if constexpr (std::is_same_v<T, SuppressCandidate>) {
          insert_key_if_missing(suppressed_candidates, op.code, op.word);
        } else if constexpr (std::is_same_v<T, AddUserEntry>) {
          insert_key_if_missing(user_entries, op.code, op.word);
        } else if constexpr (std::is_same_v<T, RemoveUserEntry>) {
          // This kind also carries the three resets, as a marker in the word. The marker must be
          // decoded first; otherwise a reset would be taken as the removal of a user entry with
          // that odd word.
          auto reset = automatic_order_reset(operation);
          if (!reset) {
            erase_pair(user_entries, op.code, op.word);
          } else if (const auto* promotion = std::get_if<ResetPromotion>(&*reset)) {
            auto [lo, hi] = code_range(manual_promotions, promotion->code);
            manual_promotions.erase(lo, hi);
          } else if (const auto* hidden = std::get_if<RestoreHidden>(&*reset)) {
            erase_pair(suppressed_candidates, hidden->code, hidden->word);
          } else if (const auto* order = std::get_if<ResetOrder>(&*reset)) {
            auto [lo, hi] = code_range(candidate_orders, order->code);
            // remove_if moves the kept rows forward in their old order. The erase then stops at hi
            // instead of the table's end, so rows of later codes survive.
            auto kept = std::remove_if(lo, hi, [&](const CandidateOrder& row) { return row.word == order->word; });
            candidate_orders.erase(kept, hi);
          }
        } else if constexpr (std::is_same_v<T, RecordCandidateUse>) {
          auto it = lower_bound_pair(candidate_frequencies, op.code, op.word);
          if (it != candidate_frequencies.end() && it->code == op.code && it->word == op.word) {
            // The count stops at the 32-bit maximum instead of wrapping to 0. The time never goes
            // back: count 7 last used at 200, with a use at 150, becomes count 8 still at 200.
            if (it->count != std::numeric_limits<std::uint32_t>::max()) ++it->count;
            it->last_used_unix_seconds = std::max(it->last_used_unix_seconds, op.used_at_unix_seconds);
          } else {
            candidate_frequencies.insert(it, CandidateFrequency{op.code, op.word, 1, op.used_at_unix_seconds});
          }
        } else if constexpr (std::is_same_v<T, MergeCandidateFrequency>) {
          auto it = lower_bound_pair(candidate_frequencies, op.code, op.word);
          if (it != candidate_frequencies.end() && it->code == op.code && it->word == op.word) {
            // Takes the larger count, not the sum, so merging the same record twice changes
            // nothing: 5 merged with 3 stays 5.
            it->count = std::max(it->count, op.count);
            it->last_used_unix_seconds = std::max(it->last_used_unix_seconds, op.last_used_unix_seconds);
          } else {
            candidate_frequencies.insert(it, CandidateFrequency{op.code, op.word, op.count, op.last_used_unix_seconds});
          }
        } else if constexpr (std::is_same_v<T, SetCandidateOrder>) {
          auto [lo, hi] = code_range(candidate_orders, op.code);
          auto it = std::find_if(lo, hi, [&](const CandidateOrder& row) { return row.word == op.word; });
          if (it != hi) {
            if (it->position != op.position) {
              it->position = op.position;
              // Only this code's range needs sorting again, as a new position cannot move a row to
              // another code. Other words keep their positions, and two may share one.
              std::stable_sort(lo, hi, order_less);
            }
          } else {
            CandidateOrder row{op.code, op.word, op.position};
            // The search needs a whole row because order_less compares code, position and word;
            // the row is moved into the table only afterwards.
            auto at = std::upper_bound(lo, hi, row, order_less);
            candidate_orders.insert(at, std::move(row));
          }
        }
      },
      operation.value());
}

// Gives the listed words of one code the positions 0, 1, 2 and so on. Words of that code that are
// not listed keep the position they had, and an empty list changes nothing.
void UserData::set_candidate_order_sequence(std::string_view code, std::span<const std::string> words) {
  if (words.empty()) return;
  std::unordered_map<std::string_view, std::uint32_t> wanted;
  wanted.reserve(words.size());
  constexpr std::size_t kMaxPosition = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t i = 0; i < words.size(); ++i) {
    // For a word listed twice the later place wins: "a", "b", "a" gives a position 2 and b
    // position 1. Indexes beyond 32 bits are clamped.
    wanted[words[i]] = static_cast<std::uint32_t>(std::min(i, kMaxPosition));
  }
  auto [lo, hi] = code_range(candidate_orders, code);
  for (auto it = lo; it != hi; ++it) {
    auto found = wanted.find(it->word);
    if (found == wanted.end()) continue;
    it->position = found->second;
    // Dropping each word once it is found leaves only the words that have no row yet, which are
    // added below.
    wanted.erase(found);
  }
  std::vector<CandidateOrder> added;
  added.reserve(wanted.size());
  for (const auto& [word, position] : wanted) {
    added.push_back(CandidateOrder{std::string(code), std::string(word), position});
  }
  // The map yields its words in no particular order, which the final sort puts right. Inserting at
  // hi keeps the rows of the code together, as code_range requires.
  candidate_orders.insert(hi, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  // The insert may have moved the table's storage, so lo and hi can no longer be used and the
  // range is looked up again.
  auto [new_lo, new_hi] = code_range(candidate_orders, code);
  std::stable_sort(new_lo, new_hi, order_less);
}

// Restores the order that each lookup depends on. It does not remove duplicates.
void UserData::sort_rows() {
  std::stable_sort(common_overrides.begin(), common_overrides.end(), row_less<CommonOverride>);
  std::stable_sort(manual_promotions.begin(), manual_promotions.end(), promotion_less);
  std::stable_sort(suppressed_candidates.begin(), suppressed_candidates.end(), row_less<CandidateKey>);
  std::stable_sort(user_entries.begin(), user_entries.end(), row_less<CandidateKey>);
  std::stable_sort(candidate_frequencies.begin(), candidate_frequencies.end(), row_less<CandidateFrequency>);
  std::stable_sort(candidate_orders.begin(), candidate_orders.end(), order_less);
}

// Works on a copy and leaves this object unchanged. The map sees the word as well as the code, so
// equal codes may be mapped differently for different words.
UserData UserData::remap_candidate_codes(
    const std::function<std::string(std::string_view, std::string_view)>& map) const {
  UserData copy = *this;
  auto remap = [&](auto& rows) {
    for (auto& row : rows) row.code = map(row.code, row.word);
  };
  remap(copy.common_overrides);
  remap(copy.manual_promotions);
  remap(copy.suppressed_candidates);
  remap(copy.user_entries);
  remap(copy.candidate_frequencies);
  remap(copy.candidate_orders);
  // New codes can sort differently, so lookups would fail without this. Rows that end up with the
  // same code and word are not merged; a lookup finds the first of them.
  copy.sort_rows();
  return copy;
}

UserData remap_to_runtime(const UserData& stored, const CodeMapping& mapping) {
  return stored.remap_candidate_codes(
      [&](std::string_view code, std::string_view word) { return mapping.runtime_code(code, word); });
}

// The way back from runtime to stored form, for a single operation. Here the mapping is given only
// the code, unlike in remap_to_runtime, and the word stays as it is, marker included.
UserDataOperation remap_to_stored(const UserDataOperation& operation, const CodeMapping& mapping) {
  return operation.remap_code([&](std::string_view code) { return mapping.normalize_raw(code); });
}

}  // namespace vl_user_data

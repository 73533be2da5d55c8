// The orders, cuts and row map of the mixed lexicon's query.
#include <algorithm>
#include <functional>

#include "velto/engine/shape/fast_hash.hpp"
#include "velto/engine/shape/shape_mixed_query.hpp"

namespace vl_engine::shape_mixed::query_order {
namespace {

// Compares the concatenations a1 + a2 and b1 + b2 bytewise without building
// them; a text sorts before its own extensions.
int compare_joined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) noexcept {
  const std::size_t na = a1.size() + a2.size();
  const std::size_t nb = b1.size() + b2.size();
  const std::size_t n = std::min(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a1.size() ? a1[i] : a2[i - a1.size()]);
    const auto y = static_cast<unsigned char>(i < b1.size() ? b1[i] : b2[i - b1.size()]);
    if (x != y) return x < y ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

std::string_view suffix_of(const Completion& c) noexcept { return std::string_view(c.suffix.data(), 2); }

}  // namespace

void sort_steps(std::vector<Step>& steps) {
  std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
    return a.consumed != b.consumed ? a.consumed < b.consumed : a.ch < b.ch;
  });
  steps.erase(std::unique(steps.begin(), steps.end(),
                          [](const Step& a, const Step& b) { return a.consumed == b.consumed && a.ch == b.ch; }),
              steps.end());
}

namespace {

// The order of completion_before over a completion's parts: its weight, the
// input it reads, its suffix and its row.
bool parts_before(std::uint32_t weight_a, std::string_view read_a, std::string_view suffix_a, std::uint32_t row_a,
                  std::uint32_t weight_b, std::string_view read_b, std::string_view suffix_b, std::uint32_t row_b,
                  const index::Index& sentence) {
  if (weight_a != weight_b) return weight_a > weight_b;
  const int code = compare_joined(read_a, suffix_a, read_b, suffix_b);
  if (code != 0) return code < 0;
  if (row_a == row_b) return false;
  return sentence.word_at(row_a) < sentence.word_at(row_b);
}

}  // namespace

bool completion_before(const Completion& a, const Completion& b, std::string_view input,
                       const index::Index& sentence) {
  return parts_before(a.weight, input.substr(a.start, a.end - a.start), suffix_of(a), a.row, b.weight,
                      input.substr(b.start, b.end - b.start), suffix_of(b), b.row, sentence);
}

std::vector<Completion> best_of_runs(std::span<const CompletionRun> runs, std::string_view input,
                                     const index::Index& sentence) {
  std::vector<Completion> best;
  std::size_t total = 0;
  for (const CompletionRun& r : runs) total += r.list.size();
  best.reserve(std::min(total, kKeptCompletions));
  // A heap of the runs' heads, the best on top. Completions equal in the
  // order are equal in every field (one word has one row), so which run
  // gives one first does not matter.
  struct Head {
    const NodeCompletion* at;
    const NodeCompletion* stop;
    std::string_view read;  // the input the run's completions read
    const CompletionRun* run;
  };
  std::vector<Head> heads;
  heads.reserve(runs.size());
  for (const CompletionRun& r : runs) {
    if (!r.list.empty()) {
      heads.push_back({r.list.data(), r.list.data() + r.list.size(), input.substr(r.start, r.end - r.start), &r});
    }
  }
  const auto worse = [&](const Head& a, const Head& b) {
    const NodeCompletion& x = *a.at;
    const NodeCompletion& y = *b.at;
    return parts_before(y.weight, b.read, std::string_view(y.suffix.data(), 2), y.row, x.weight, a.read,
                        std::string_view(x.suffix.data(), 2), x.row, sentence);
  };
  std::make_heap(heads.begin(), heads.end(), worse);
  while (!heads.empty() && best.size() < kKeptCompletions) {
    std::pop_heap(heads.begin(), heads.end(), worse);
    Head head = heads.back();
    heads.pop_back();
    // The best run's next ones are taken while none of the others' heads
    // comes before them: one comparison each on a run that leads.
    for (;;) {
      const NodeCompletion& c = *head.at;
      best.push_back({c.weight, head.run->start, head.run->end, c.suffix, c.row, c.adjustment, c.single});
      if (++head.at == head.stop || best.size() == kKeptCompletions) break;
      if (!heads.empty() && worse(head, heads.front())) {
        heads.push_back(head);
        std::push_heap(heads.begin(), heads.end(), worse);
        break;
      }
    }
  }
  return best;
}

void sort_result_rows(std::vector<ResultRow>& rows) {
  const std::vector<std::uint32_t> order = result_order(rows);
  std::vector<ResultRow> sorted;
  sorted.reserve(rows.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

std::vector<std::uint32_t> result_order(std::span<const ResultRow> rows) {
  // Rows are sorted as (first eight code bytes, rest, row number) triples,
  // the bytes packed big-endian and padded with zero bytes, so that most
  // comparisons are two integer comparisons. The rest of a code of eight
  // bytes or fewer is its length, then its weight (heavier first): equal
  // heads of two such codes mean that the shorter is a prefix of the
  // longer, and codes of one length are equal. A longer code's rest is
  // past every shorter one's (a code the head ends is its prefix) and equal
  // among them: the whole order decides, as it does between rows of one
  // code and weight.
  struct Key {
    std::uint64_t head;
    std::uint64_t rest;
    std::uint32_t row;
  };
  constexpr std::uint64_t kLong = std::uint64_t{9} << 32;
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::uint64_t head = 0;
    const std::string_view code = rows[i].code;
    for (std::size_t b = 0; b < 8; ++b) {
      head = head << 8 | (b < code.size() ? static_cast<unsigned char>(code[b]) : 0U);
    }
    const std::uint64_t rest =
        code.size() > 8 ? kLong : (std::uint64_t{code.size()} << 32 | (0xFFFF'FFFFU - rows[i].weight));
    keys.push_back({head, rest, static_cast<std::uint32_t>(i)});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
    if (x.head != y.head) return x.head < y.head;
    if (x.rest != y.rest) return x.rest < y.rest;
    const ResultRow& a = rows[x.row];
    const ResultRow& b = rows[y.row];
    if (x.rest == kLong) {
      if (a.code != b.code) return a.code < b.code;
      if (a.weight != b.weight) return a.weight > b.weight;
    }
    return a.word < b.word;
  });
  std::vector<std::uint32_t> order;
  order.reserve(keys.size());
  for (const Key& key : keys) order.push_back(key.row);
  return order;
}

namespace {

template <typename Row>
bool row_before(const ResultRow& a, const Row& b) noexcept {
  if (a.code != b.code) return a.code < b.code;
  if (a.weight != b.weight) return a.weight > b.weight;
  return a.word < b.word;
}

}  // namespace

bool result_row_before(const ResultRow& a, const ResultRow& b) noexcept { return row_before(a, b); }

bool result_row_before(const ResultRow& a, const index::Index::AnswerRow& b) noexcept { return row_before(a, b); }

std::uint32_t QueryRows::hash_of(std::string_view code, std::string_view word) noexcept {
  return static_cast<std::uint32_t>(fast_hash::FxHash{}(std::pair{code, word}));
}

std::size_t QueryRows::slot_of(std::string_view code, std::string_view word, std::uint32_t hash) const noexcept {
  if (slots_.empty()) return 0;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot slot = slots_[at];
    if (slot.row == 0) return at;
    if (slot.hash == hash && rows_[slot.row - 1].code == code && rows_[slot.row - 1].word == word) return at;
  }
}

void QueryRows::rehash(std::size_t size) {
  std::vector<Slot> old(size, Slot{});
  old.swap(slots_);
  const std::size_t mask = size - 1;
  for (const Slot slot : old) {
    if (slot.row == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].row != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void QueryRows::reserve(std::size_t rows) {
  rows_.reserve(rows);
  std::size_t size = std::max<std::size_t>(64, slots_.size());
  while (size < rows * 2) size *= 2;
  if (size > slots_.size()) rehash(size);
}

void QueryRows::insert_at(std::size_t slot, std::uint32_t hash, ResultRow row) {
  rows_.push_back(row);
  if (rows_.size() * 2 > slots_.size()) {
    rehash(std::max<std::size_t>(64, slots_.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    slot = hash & mask;
    while (slots_[slot].row != 0) slot = (slot + 1) & mask;
  }
  slots_[slot] = Slot{static_cast<std::uint32_t>(rows_.size()), hash};
}

void QueryRows::set(std::string_view code, std::string_view word, std::uint32_t weight,
                    std::optional<std::int64_t> adjustment, std::uint32_t term_key) {
  const std::uint32_t hash = hash_of(code, word);
  const std::size_t at = slot_of(code, word, hash);
  if (!slots_.empty() && slots_[at].row != 0) {
    ResultRow& row = rows_[slots_[at].row - 1];
    row.weight = weight;
    if (adjustment) row.adjustment = adjustment;
  } else {
    insert_at(at, hash, ResultRow{code, word, weight, adjustment, term_key});
  }
}

void QueryRows::raise(std::string_view code, std::string_view word, std::uint32_t weight, std::uint32_t term_key) {
  const std::uint32_t hash = hash_of(code, word);
  const std::size_t at = slot_of(code, word, hash);
  if (!slots_.empty() && slots_[at].row != 0) {
    std::uint32_t& held = rows_[slots_[at].row - 1].weight;
    held = std::max(held, weight);
  } else {
    insert_at(at, hash, ResultRow{code, word, weight, std::nullopt, term_key});
  }
}

std::optional<std::uint32_t> QueryRows::weight(std::string_view code, std::string_view word) const {
  const std::size_t at = slot_of(code, word, hash_of(code, word));
  if (slots_.empty() || slots_[at].row == 0) return std::nullopt;
  return rows_[slots_[at].row - 1].weight;
}

const ResultRow* QueryRows::find(std::string_view code, std::string_view word) const {
  const std::size_t at = slot_of(code, word, hash_of(code, word));
  if (slots_.empty() || slots_[at].row == 0) return nullptr;
  return &rows_[slots_[at].row - 1];
}

void QueryRows::clear() {
  rows_.clear();
  std::fill(slots_.begin(), slots_.end(), Slot{});
}

bool QueryRows::covers(std::string_view input) const {
  // The distinct codes under open addressing on their hash (a quarter full
  // at most), and the longest of them, which bounds each step.
  std::size_t size = 16;
  while (size < rows_.size() * 4) size *= 2;
  const std::size_t mask = size - 1;
  std::vector<std::string_view> codes(size);
  std::vector<bool> used(size, false);
  std::size_t longest = 0;
  const auto slot_of = [&](std::string_view code) {
    std::size_t at = fast_hash::hash_bytes(code) & mask;
    while (used[at] && codes[at] != code) at = (at + 1) & mask;
    return at;
  };
  // Rows found together often view the very same bytes of the input as
  // their code: such a row adds nothing to the one before it.
  const ResultRow* previous = nullptr;
  for (const ResultRow& row : rows_) {
    if (previous && row.code.data() == previous->code.data() && row.code.size() == previous->code.size()) continue;
    previous = &row;
    const std::size_t at = slot_of(row.code);
    used[at] = true;
    codes[at] = row.code;
    longest = std::max(longest, row.code.size());
  }
  std::vector<bool> reach(input.size() + 1, false);
  reach[0] = true;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!reach[i]) continue;
    for (std::size_t e = i + 1; e <= input.size() && e - i <= longest; ++e) {
      if (!reach[e] && used[slot_of(input.substr(i, e - i))]) reach[e] = true;
    }
  }
  return reach[input.size()];
}

std::vector<std::uint32_t> stable_code_order(std::span<const ResultRow> rows,
                                             std::span<const std::uint32_t> code_numbers, std::size_t codes) {
  if (code_numbers.size() != rows.size()) throw index::InvariantFailure("补全码编号数与行数不符");
  // Such rows share few codes: the codes met are sorted, and the rows are
  // dealt out by their code's place, each code's in the order given.
  constexpr std::uint32_t kUnmet = static_cast<std::uint32_t>(-1);
  std::vector<std::uint32_t> first_row(codes, kUnmet);  // a row of each code met
  std::vector<std::uint32_t> count(codes, 0);
  std::vector<std::uint32_t> met;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint32_t c = code_numbers[i];
    if (c >= codes) throw index::InvariantFailure("补全码编号越界");
    if (first_row[c] == kUnmet) {
      first_row[c] = static_cast<std::uint32_t>(i);
      met.push_back(c);
    }
    ++count[c];
  }
  // Sorted by their first eight bytes as a big-endian number (zero-padded),
  // and by the whole code where those are equal.
  struct Met {
    std::uint64_t head;
    std::uint32_t code;
  };
  std::vector<Met> sorted;
  sorted.reserve(met.size());
  for (const std::uint32_t c : met) {
    const std::string_view code = rows[first_row[c]].code;
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      head = head << 8 | (b < code.size() ? static_cast<unsigned char>(code[b]) : 0U);
    }
    sorted.push_back({head, c});
  }
  std::sort(sorted.begin(), sorted.end(), [&](const Met& a, const Met& b) {
    if (a.head != b.head) return a.head < b.head;
    return rows[first_row[a.code]].code < rows[first_row[b.code]].code;
  });
  // first_row[c] becomes where the rows of code c begin.
  std::uint32_t placed = 0;
  for (const Met& m : sorted) {
    first_row[m.code] = placed;
    placed += count[m.code];
  }
  std::vector<std::uint32_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order[first_row[code_numbers[i]]++] = static_cast<std::uint32_t>(i);
  return order;
}

bool VisitedStates::insert(State state) {
  if ((used_.size() + 1) * 2 > slots_.size()) grow();
  const std::uint64_t key = state + 1;
  for (std::size_t at = slot_of(key);; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at] == key) return false;
    if (slots_[at] == 0) {
      slots_[at] = key;
      used_.push_back(at);
      return true;
    }
  }
}

void VisitedStates::clear() {
  for (std::size_t at : used_) slots_[at] = 0;
  used_.clear();
}

std::size_t VisitedStates::slot_of(std::uint64_t key) const noexcept {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 29) & (slots_.size() - 1);
}

void VisitedStates::grow() {
  std::vector<std::uint64_t> keys;
  keys.reserve(used_.size());
  for (std::size_t at : used_) keys.push_back(slots_[at]);
  slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
  used_.clear();
  for (std::uint64_t key : keys) {
    std::size_t at = slot_of(key);
    while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = key;
    used_.push_back(at);
  }
}

std::string cut_groups(std::string_view input, std::span<const std::size_t> ends) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(input.substr(from, ends[i] - from));
    from = ends[i];
  }
  return out;
}

}  // namespace vl_engine::shape_mixed::query_order

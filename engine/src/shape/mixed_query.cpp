// The mixed lexicon's query: a run of full and shortened shape codes becomes
// a small owned index of every word and sentence piece it can type.
//
// 1. From every start, a depth-first walk of (trie node, input position)
//    states follows accepted prefixes of the children's characters and
//    records each word it reaches under the stretch it consumed; states at
//    the last letter also collect the words one more letter would complete.
//    With a memo of an earlier input's states, only the states the changed
//    letters reach are searched, and an input that goes on from the last
//    one keeps its rows, sorted, and adds those of the new words only.
// 2. Personal words are matched against the input the same way.
// 3. Unless the input is longer than any code and already covered end to
//    end, the best 256 completions are added.
// 4. The rows become an owned index; each row's sentence adjustment ranks
//    words typed with complete codes above words typed by prefixes.
#include <algorithm>
#include <atomic>
#include <bit>
#include <bitset>
#include <cstring>
#include <iterator>
#include <memory>

#include "velto/base/utf8.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/shape/shape_mixed_query.hpp"

namespace vl_engine::shape_mixed {
namespace {

using query_order::Completion;
using query_order::QueryRows;
using query_order::Step;

// A new row against a row a memo keeps, in result order.
constexpr auto before_kept_row = [](const query_order::ResultRow& a, const index::Index::AnswerRow& b) {
  return query_order::result_row_before(a, b);
};

// The first of the kept rows from `from` on that `row` sorts before (where a
// merge puts it): found by doubling steps from `from`, then halving, since
// the rows placed one after another lie close together.
std::size_t first_kept_after(std::span<const index::Index::AnswerRow> kept, std::size_t from,
                             const query_order::ResultRow& row) {
  std::size_t low = from;
  std::size_t high = from;
  for (std::size_t step = 1; high < kept.size() && !before_kept_row(row, kept[high]); step *= 2) {
    low = high + 1;
    high = std::min(kept.size(), high + step);
  }
  return static_cast<std::size_t>(std::upper_bound(kept.begin() + static_cast<std::ptrdiff_t>(low),
                                                   kept.begin() + static_cast<std::ptrdiff_t>(high), row,
                                                   before_kept_row) -
                                  kept.begin());
}

// Adjustment per character typed with its complete code, and per character.
constexpr std::int64_t kCompleteCharacterBonus = 512;
constexpr std::int64_t kCharacterCost = 1024;
// Node completions a memo keeps (20 bytes each) before it starts again.
constexpr std::size_t kKeptNodeCompletions = std::size_t{1} << 16;

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

// The children of a wide node (its sorted list, which ShapeMixedLexicon::child
// searches by halving) looked up for a fragment's characters, which ascend:
// each search goes on from where the last one ended, by doubling steps and
// then halving, so a run of lookups costs about one pass over the gaps
// rather than a full search each. A character below the last one starts
// from the beginning again, so any order of lookups is answered alike.
class WideCursor {
 public:
  explicit WideCursor(std::span<const ChildRef> list) noexcept : list_(list) {}

  std::optional<std::uint32_t> find(char32_t c) noexcept {
    if (c < last_) from_ = 0;
    last_ = c;
    const std::size_t n = list_.size();
    // Every child before `low` is below c; stop at one that is not.
    std::size_t low = from_;
    std::size_t step = 1;
    std::size_t high = low;
    while (high < n && list_[high].ch < c) {
      low = high + 1;
      high = low + step - 1;
      step *= 2;
    }
    high = std::min(high + 1, n);
    const auto at = std::lower_bound(list_.begin() + static_cast<std::ptrdiff_t>(low),
                                     list_.begin() + static_cast<std::ptrdiff_t>(high), c,
                                     [](const ChildRef& e, char32_t x) { return e.ch < x; });
    from_ = static_cast<std::size_t>(at - list_.begin());
    if (at == list_.end() || at->ch != c) return std::nullopt;
    return at->node;
  }

 private:
  std::span<const ChildRef> list_;
  std::size_t from_ = 0;
  char32_t last_ = 0;
};

// What an answer's rows view: the words of the sentence index, the memo's
// input (SharedInput) for the kept rows' codes, which are stretches of it,
// the completion rows' codes, written there as they are found, and the
// other texts.
struct AnswerTexts {
  std::shared_ptr<const index::Index> sentence;
  std::shared_ptr<const std::string> input;
  std::string completion_codes;
  std::string other;
};

class Query {
 public:
  Query(const ShapeMixedLexicon& lexicon, std::string_view input) : lexicon_(lexicon), input_(input) {}

  // Every start's states: gone on from the memo's where it holds the same
  // first letters, else searched afresh (and kept there when one is given).
  void search_words(SearchMemo* memo) {
    memo_ = memo;
    const std::size_t length = input_.size();
    if (memo && memo->lexicon == &lexicon_ && go_on(*memo)) {
      complete_ = true;
      collect_kept(*memo, extended_);
      return;
    }
    std::vector<query_order::StartStates>& starts = memo ? memo->starts : own_starts_;
    if (starts.size() < length) starts.resize(length);
    std::size_t visits = 0;
    std::size_t used = 0;
    bool complete = true;
    for (std::size_t s = 0; s < length && complete; ++s, ++used) {
      query_order::StartStates& start = starts[s];
      reset(start);
      stack_.assign(1, {0, s});
      complete = walk(start, visits);
    }
    complete_ = complete;
    if (memo) {
      // A search cut by the limit is not gone on from: a fresh one would
      // reach other states.
      memo->clear();
      if (complete) {
        memo->lexicon = &lexicon_;
        memo->input.assign(input_);
        memo->used = used;
        collect_kept(*memo, false);
        return;
      }
    }
    collect(std::span(starts).first(used));
    searched_ = std::span(starts).first(used);
  }

  void add_personal_words(std::span<const std::pair<std::string, std::uint32_t>> personal) {
    if (input_.empty() || lexicon_.flat.empty()) return;
    const FlatLookups& flat = lexicon_.flat;
    std::vector<std::size_t> offsets;
    std::vector<std::size_t> next;
    // A personal word's grammar terms are keyed past the sentence index's
    // rows, by its place in the list (a new list drops the terms).
    auto term_key = static_cast<std::uint32_t>(lexicon_.index->row_count());
    for (const auto& [word, weight] : personal) {
      ++term_key;
      if (word.empty()) continue;
      std::size_t pos = 0;
      const auto first = vl_base::next_scalar(word, pos);
      if (!first || !flat.known(*first)) continue;
      const std::span<const CodeRef> first_codes = flat.codes(*first);
      for (std::size_t s = 0; s < input_.size(); ++s) {
        const std::string_view rest = input_.substr(s);
        const bool may_start = std::any_of(first_codes.begin(), first_codes.end(), [&](const CodeRef& ref) {
          const std::string_view k = flat.text(ref);
          const std::size_t l = std::min<std::size_t>(2, k.size());
          return l > 0 && rest.size() >= l && rest.compare(0, l, k, 0, l) == 0;
        });
        if (!may_start) continue;
        offsets.assign(1, 0);
        bool typed = true;
        for (char32_t c : vl_base::Scalars(word)) {
          if (!flat.known(c)) {
            typed = false;
            break;
          }
          next.clear();
          for (std::size_t o : offsets) {
            for (const CodeRef& ref : flat.codes(c)) {
              const std::string_view k = flat.text(ref);
              for (std::size_t l = std::min<std::size_t>(2, k.size()); l <= k.size() && l > 0; ++l) {
                if (o + l > rest.size() || rest.compare(o, l, k, 0, l) != 0) break;
                next.push_back(o + l);
              }
            }
          }
          std::sort(next.begin(), next.end());
          next.erase(std::unique(next.begin(), next.end()), next.end());
          if (next.empty()) {
            typed = false;
            break;
          }
          offsets.swap(next);
        }
        if (!typed) continue;
        for (std::size_t o : offsets) raise_personal(s, o, rest.substr(0, o), word, weight, term_key);
      }
    }
  }

  void add_completions() {
    if (input_.size() > lexicon_.flat.longest_code && (kept_ ? kept_covers() : rows_.covers(input_))) return;
    // Only the states one letter before the end offer completions, and
    // only an input they are added to reads them.
    const std::span<const query_order::StartStates> starts =
        kept_ ? std::span<const query_order::StartStates>(memo_->starts).first(memo_->used) : searched_;
    // The memo's runs are emptied, when another lexicon asks or when they
    // pass their bound, before any is read: the runs met below refer to
    // them until they are merged.
    if (memo_ && (memo_->completions_lexicon != &lexicon_ || memo_->completions.size() > kKeptNodeCompletions)) {
      memo_->completions_lexicon = &lexicon_;
      memo_->completion_runs.clear();
      memo_->completions.clear();
    }
    for (std::size_t s = 0; s < starts.size(); ++s) {
      if (starts[s].furthest + 1 < input_.size()) continue;
      for (const query_order::State state : starts[s].states) {
        const std::size_t p = query_order::position_of(state);
        if (p + 1 == input_.size()) collect_completions(query_order::node_of(state), s, p);
      }
    }
    // The runs' lists are placed now that their storage grows no more.
    std::vector<query_order::CompletionRun> runs;
    runs.reserve(pending_runs_.size());
    for (const PendingRun& r : pending_runs_) {
      const std::vector<query_order::NodeCompletion>& lists = memo_ ? memo_->completions : own_node_completions_;
      runs.push_back({std::span(lists).subspan(r.first, r.count), r.start, r.end});
    }
    const std::vector<Completion> best = query_order::best_of_runs(runs, input_, *lexicon_.index);
    // The codes in one buffer, sized first so that the views stay put.
    std::size_t code_bytes = 0;
    for (const Completion& c : best) code_bytes += c.end - c.start + c.suffix.size();
    std::string& completion_codes = texts_->completion_codes;
    completion_codes.clear();
    completion_codes.reserve(code_bytes);
    completion_rows_.reserve(best.size());
    completion_numbers_.reserve(best.size());
    // Each code is written once and numbered. A completion's start, end and
    // suffix name its code; open addressing on them, a quarter full at most.
    static_assert(query_order::kMaxInputBytes < (std::size_t{1} << 24), "start and end fit 24 bits");
    std::size_t slots = 16;
    while (slots < best.size() * 4) slots *= 2;
    code_slots_.assign(slots, CodeSlot{});
    completion_code_views_.clear();
    const int shift = 64 - std::countr_zero(slots);
    const auto number_of = [&](const Completion& c) {
      const std::uint64_t key = std::uint64_t{c.start} << 40 | std::uint64_t{c.end} << 16 |
                                std::uint64_t{static_cast<unsigned char>(c.suffix[0])} << 8 |
                                static_cast<unsigned char>(c.suffix[1]);
      std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift);
      while (code_slots_[at].number != 0 && code_slots_[at].key != key) at = (at + 1) & (slots - 1);
      if (code_slots_[at].number == 0) {
        const std::size_t from = completion_codes.size();
        completion_codes.append(input_.substr(c.start, c.end - c.start));
        completion_codes.append(c.suffix.data(), c.suffix.size());
        completion_code_views_.push_back(std::string_view(completion_codes).substr(from));
        code_slots_[at] = {key, static_cast<std::uint32_t>(completion_code_views_.size())};
      }
      return code_slots_[at].number - 1;
    };
    // Completions alike in the order are alike in every field, and so come
    // together: only the first of them is looked at. A completion's row is
    // added unless the words reached or the personal words hold its code
    // and word already.
    const Completion* previous = nullptr;
    for (const Completion& c : best) {
      if (previous && previous->start == c.start && previous->row == c.row && previous->suffix == c.suffix) continue;
      previous = &c;
      const std::uint32_t number = number_of(c);
      const std::string_view code = completion_code_views_[number];
      const std::string_view word = lexicon_.index->word_at(c.row);
      // The kept rows' codes are stretches of the input: a code that is not
      // one is no kept row's.
      if (kept_ && input_.find(code) != std::string_view::npos && memo_->stretch_rows.find(code, word) != nullptr) {
        continue;
      }
      if (rows_.size() != 0 && rows_.find(code, word) != nullptr) continue;
      completion_rows_.push_back({code, word, c.weight, c.adjustment, c.row, c.single});
      completion_numbers_.push_back(number);
      for (char b : c.suffix) suffix_bytes_.set(static_cast<unsigned char>(b));
    }
  }

  // Ranks words typed with complete codes above words typed by prefixes.
  std::int64_t adjustment_of(std::string_view code, std::string_view word) const {
    const auto complete = lexicon_.flat.full_count(code, word);
    const auto characters = static_cast<std::int64_t>(vl_base::scalar_count(word));
    return (complete ? kCompleteCharacterBonus * static_cast<std::int64_t>(*complete) : 0) -
           kCharacterCost * characters;
  }

  std::shared_ptr<const index::Index> result() const {
    const std::shared_ptr<AnswerTexts>& texts = texts_;
    texts->sentence = lexicon_.index;
    // The kept rows' codes view the memo's input, whose bytes never change.
    if (kept_) texts->input = memo_->input.storage();
    std::string alphabet;
    for (char32_t c : lexicon_.index->alphabet) vl_base::append_utf8(alphabet, c);
    // Bytes of the codes: where the alphabet ranks them as their values,
    // the rows' bytewise order is the index's code order. Every code is a
    // stretch of the input, a completion's followed by its suffix.
    std::bitset<256> code_bytes = suffix_bytes_;
    for (char b : input_) code_bytes.set(static_cast<unsigned char>(b));
    const vl_index_cache::RankTable ranks = index::Index::alphabet_ranks_of(alphabet);
    bool bytewise = true;
    std::uint8_t rank = 0;
    for (std::size_t b = 0, ranked = 0; b < code_bytes.size() && bytewise; ++b) {
      if (!code_bytes.test(b)) continue;
      bytewise = ranks[b] != vl_index_cache::kNotInAlphabet && (ranked++ == 0 || ranks[b] > rank);
      rank = ranks[b];
    }
    // An input whose rows are all the memo's: the answer views the memo's
    // block, which stays as it is while the memo goes on with new ones.
    if (kept_ && rows_.size() == 0 && completion_rows_.empty() && bytewise) {
      const std::shared_ptr<KeptRows>& block = memo_->sorted;
      // Listed when first viewed: a block an answer views changes no more.
      if (!block->singles_ready) {
        block->singles = index::Index::single_answer_rows(block->rows, {});
        block->singles_ready = true;
      }
      const index::Index::SharedAnswerRows shared{block->rows, block->singles, block->adjustments,
                                                  block->term_keys, block};
      return finish(index::Index::view_query_answer(query_order::kQueryDescription, alphabet, shared,
                                                    texts, memo_->longest_codes));
    }
    // This query's own rows, in result order, with their texts copied: they
    // may view the caller's input, the personal words or the query itself.
    // A completion's code and word are already the texts' own.
    const std::vector<std::uint32_t> own = own_order();
    std::size_t own_bytes = 0;
    for (const query_order::ResultRow& row : rows_.rows()) own_bytes += row.code.size() + row.word.size();
    texts->other.reserve(own_bytes);
    const auto copied = [&](std::string_view text) {
      const std::size_t at = texts->other.size();
      texts->other.append(text);
      return std::string_view(texts->other).substr(at, text.size());
    };

    // Sized for every row and written in place (fewer when a personal word
    // shadows kept rows).
    const std::size_t most = (kept_ ? memo_->sorted->rows.size() : 0) + own.size();
    std::vector<index::Index::AnswerRow> rows(most);
    std::vector<std::int64_t> adjustments(most);
    std::vector<index::RowId> term_keys(most);
    std::size_t written = 0;
    // A kept row a personal word shadows still counts: a longer bound only
    // costs the search a lookup.
    index::Index::CodeLengths longest_codes{};
    if (kept_) longest_codes = memo_->longest_codes;
    const auto add_own = [&](std::uint32_t i) {
      const query_order::ResultRow& row = own_row(i);
      index::Index::note_code_length(longest_codes, row.code);
      if (i < rows_.size()) {
        rows[written] = {copied(row.code), copied(row.word), row.weight, index::is_single_character_word(row.word)};
      } else {
        rows[written] = {row.code, row.word, row.weight, row.single};
      }
      adjustments[written] = row.adjustment ? *row.adjustment : adjustment_of(row.code, row.word);
      term_keys[written] = row.term_key;
      ++written;
    };
    if (!kept_) {
      for (const std::uint32_t i : own) add_own(i);
    } else {
      // The kept rows' codes view the memo's input, which the texts hold;
      // their words view the sentence index the texts hold. A kept row a
      // personal word raised is this query's.
      const KeptRows& block = *memo_->sorted;
      const std::vector<index::Index::AnswerRow>& kept = block.rows;
      const auto add_kept = [&](std::size_t from, std::size_t to) {
        if (!shadowed_) {
          const auto first = static_cast<std::ptrdiff_t>(from);
          const auto last = static_cast<std::ptrdiff_t>(to);
          const auto at = static_cast<std::ptrdiff_t>(written);
          std::copy(kept.begin() + first, kept.begin() + last, rows.begin() + at);
          std::copy(block.adjustments.begin() + first, block.adjustments.begin() + last, adjustments.begin() + at);
          std::copy(block.term_keys.begin() + first, block.term_keys.begin() + last, term_keys.begin() + at);
          written += to - from;
          return;
        }
        for (std::size_t k = from; k < to; ++k) {
          if (rows_.find(kept[k].code, kept[k].word) != nullptr) continue;
          rows[written] = kept[k];
          adjustments[written] = block.adjustments[k];
          term_keys[written] = block.term_keys[k];
          ++written;
        }
      };
      std::size_t done = 0;
      for (const std::uint32_t i : own) {
        // Before the first kept row it sorts before, as a merge puts it.
        const std::size_t at = first_kept_after(kept, done, own_row(i));
        add_kept(done, at);
        done = at;
        add_own(i);
      }
      add_kept(done, kept.size());
    }
    rows.resize(written);
    adjustments.resize(written);
    term_keys.resize(written);
    index::Index built = index::Index::build_query_answer(query_order::kQueryDescription, alphabet, std::move(rows),
                                                          texts, bytewise, longest_codes);
    if (adjustments.size() != built.row_count()) throw index::InvariantFailure("整句调整数与行数不符");
    built.sentence_adjustments = std::move(adjustments);
    built.term_keys = std::move(term_keys);
    return finish(std::move(built));
  }

  // What every answer carries besides its rows.
  std::shared_ptr<const index::Index> finish(index::Index built) const {
    built.term_key_owner = lexicon_.index.get();
    if (family_ != 0) {
      built.answer_family = family_;
      built.settled_bytes = settled_bytes();
      built.answer_input.assign(input_);
    }
    return std::make_shared<const index::Index>(std::move(built));
  }

  // The query's own rows: rows_, then the completions' rows.
  const query_order::ResultRow& own_row(std::uint32_t i) const {
    const std::size_t held = rows_.size();
    return i < held ? rows_.rows()[i] : completion_rows_[i - held];
  }

  // The places of the query's own rows (own_row) in result order. The
  // completions' rows were added best first: heavier, then by code, then by
  // word. Put in order by code alone, keeping that order among equal codes,
  // they are in result order (code, heavier, word) without a full sort.
  std::vector<std::uint32_t> own_order() const {
    std::vector<std::uint32_t> others = rows_.sorted_order();
    if (completion_rows_.empty()) return others;
    std::vector<std::uint32_t> completed =
        query_order::stable_code_order(completion_rows_, completion_numbers_, completion_code_views_.size());
    const auto held = static_cast<std::uint32_t>(rows_.size());
    for (std::uint32_t& i : completed) i += held;
    if (others.empty()) return completed;
    std::vector<std::uint32_t> merged(others.size() + completed.size());
    std::merge(others.begin(), others.end(), completed.begin(), completed.end(), merged.begin(),
               [&](std::uint32_t a, std::uint32_t b) { return query_order::result_row_before(own_row(a), own_row(b)); });
    return merged;
  }

  // The answers of a memo are one family while the lexicon and the personal
  // words stay.
  void join_family(SearchMemo& memo, std::span<const std::pair<std::string, std::uint32_t>> personal) {
    if (memo.family == 0 || memo.family_lexicon != &lexicon_ ||
        !std::equal(personal.begin(), personal.end(), memo.family_personal.begin(), memo.family_personal.end())) {
      memo.family = next_family.fetch_add(1, std::memory_order_relaxed) + 1;
      memo.family_lexicon = &lexicon_;
      memo.family_personal.assign(personal.begin(), personal.end());
    }
    family_ = memo.family;
  }

 private:
  // How many leading letters the rows of their stretches depend on alone:
  // a word is reached from each start by reading the letters up to its end
  // (and so is a personal word), but for the codes that end a short input
  // from the root, which take complete codes only; the completions' codes
  // run past the input. A search cut by the limit depends on the whole
  // input.
  std::size_t settled_bytes() const noexcept {
    if (!complete_ || input_.empty()) return 0;
    return input_.size() > lexicon_.flat.longest_code ? input_.size() : input_.size() - 1;
  }

  // A personal word typed over the `o` letters from start s: raised as a
  // row of the query, over a kept row of the same code and word where the
  // memo holds one.
  void raise_personal(std::size_t s, std::size_t o, std::string_view code, std::string_view word,
                      std::uint32_t weight, std::uint32_t term_key) {
    if (kept_) {
      personal_stretches_.emplace_back(s, s + o);
      if (rows_.find(code, word) == nullptr) {
        if (const query_order::ResultRow* held = memo_->stretch_rows.find(code, word)) {
          if (weight <= held->weight) return;
          rows_.set(code, word, weight, held->adjustment, held->term_key);
          shadowed_ = true;
          return;
        }
      }
    }
    rows_.raise(code, word, weight, term_key);
  }

  // Four rows at a time: on a long input nearly every held single row moves
  // up on every key.
  static void raise_all(std::span<index::RowId> rows, index::RowId by) {
    using Lanes = index::RowId __attribute__((vector_size(16)));
    std::size_t i = 0;
    for (; i + 4 <= rows.size(); i += 4) {
      Lanes lanes;
      std::memcpy(&lanes, rows.data() + i, sizeof lanes);
      lanes += by;
      std::memcpy(rows.data() + i, &lanes, sizeof lanes);
    }
    for (; i < rows.size(); ++i) rows[i] += by;
  }

  // The single rows of a block the new rows went into in place: each held
  // one moves up by the new rows placed before it, the new single rows join
  // them; from the back, as the rows moved.
  static void shift_singles(std::vector<index::RowId>& singles, std::span<const query_order::ResultRow> fresh,
                            std::span<const std::size_t> places) {
    const auto added = static_cast<std::size_t>(
        std::count_if(fresh.begin(), fresh.end(), [](const query_order::ResultRow& row) { return row.single; }));
    std::size_t held = singles.size();
    std::size_t out = held + added;
    singles.resize(out);
    for (std::size_t k = fresh.size(); k-- > 0;) {
      // The held singles from the new row's place on, a run moved and raised
      // as a whole.
      const auto first = std::lower_bound(singles.begin(), singles.begin() + static_cast<std::ptrdiff_t>(held),
                                          places[k]);
      const auto last = singles.begin() + static_cast<std::ptrdiff_t>(held);
      const auto moved = std::move_backward(first, last, singles.begin() + static_cast<std::ptrdiff_t>(out));
      raise_all(std::span(moved, singles.begin() + static_cast<std::ptrdiff_t>(out)), static_cast<index::RowId>(k + 1));
      out -= static_cast<std::size_t>(last - first);
      held = static_cast<std::size_t>(first - singles.begin());
      if (fresh[k].single) singles[--out] = static_cast<index::RowId>(places[k] + k);
    }
  }

  // The memo's rows of the words reached, brought to this input: those of
  // the words reached since they were last brought (all of them unless
  // `extended`: the input goes on from the one they were brought to).
  void collect_kept(SearchMemo& memo, bool extended) {
    kept_ = true;
    const std::string_view text = memo.input.view();
    const bool again = !extended || !memo.rows_ready || !memo.sorted;
    if (again) {
      memo.stretch_rows.clear();
      // A block no answer views keeps its storage.
      if (memo.sorted && memo.sorted.use_count() == 1) {
        KeptRows& block = *memo.sorted;
        block.rows.clear();
        block.adjustments.clear();
        block.term_keys.clear();
        block.singles_ready = false;
      } else {
        memo.sorted.reset();
      }
      memo.collected.clear();
      memo.longest_codes.fill(0);
    }
    // The cuts of the input go on from the held ones past a longest code:
    // then the new letters' words all end past the held input. Before that,
    // a new letter also reopens the root's steps to the old end.
    const std::size_t reached_before = memo.reach.empty() ? 0 : memo.reach.size() - 1;
    const bool reach_goes_on =
        !again && reached_before > lexicon_.flat.longest_code && reached_before <= text.size();
    std::vector<std::uint8_t>& reach = memo.reach;
    if (reach_goes_on) {
      reach.resize(text.size() + 1, 0);
    } else {
      reach.assign(text.size() + 1, 0);
      reach[0] = 1;
    }
    memo.collected.resize(memo.used, 0);
    const std::size_t before = memo.stretch_rows.size();
    // Starts in order: a position's cut is known once every earlier start's
    // words are placed. Going on from the held cuts, the starts before the
    // first one walked again reached no new words and change nothing.
    const std::size_t first = reach_goes_on && extended ? std::min(first_walked_, memo.used) : 0;
    for (std::size_t s = first; s < memo.used; ++s) {
      std::vector<query_order::Reached>& reached = memo.starts[s].reached;
      if (!reach_goes_on && reach[s]) {
        for (std::size_t i = 0; i < memo.collected[s]; ++i) reach[reached[i].end] = 1;
      }
      for (std::size_t i = memo.collected[s]; i < reached.size(); ++i) {
        query_order::Reached& r = reached[i];
        if (reach[s]) reach[r.end] = 1;
        const std::string_view code = text.substr(s, r.end - s);
        if (!r.adjustment) r.adjustment = adjustment_of(code, r.word);
        memo.stretch_rows.set(code, r.word, r.weight, r.adjustment, r.row);
      }
      memo.collected[s] = reached.size();
    }
    memo.rows_ready = true;
    const std::span<const query_order::ResultRow> added = memo.stretch_rows.rows().subspan(before);
    if (added.empty() && memo.sorted) return;
    std::vector<query_order::ResultRow> fresh(added.begin(), added.end());
    for (query_order::ResultRow& row : fresh) {
      row.single = index::is_single_character_word(row.word);
      index::Index::note_code_length(memo.longest_codes, row.code);
    }
    query_order::sort_result_rows(fresh);
    if (!memo.sorted) memo.sorted = std::make_shared<KeptRows>();
    const KeptRows& held = *memo.sorted;
    // The places of the new rows among the held ones (no row is ever equal
    // to a held one), in one pass since both are in order.
    std::vector<std::size_t> places(fresh.size());
    for (std::size_t k = 0, from = 0; k < fresh.size(); ++k) {
      places[k] = from = first_kept_after(held.rows, from, fresh[k]);
    }
    // While no answer views the block, its rows move up in place, from the
    // back, each run by the new rows before it. Else into a new block, in
    // runs between the new rows, and the answers keep the held one as it is.
    if (memo.sorted.use_count() == 1) {
      KeptRows& block = *memo.sorted;
      std::size_t end = block.rows.size();
      const std::size_t total = end + fresh.size();
      block.rows.resize(total);
      block.adjustments.resize(total);
      block.term_keys.resize(total);
      for (std::size_t k = fresh.size(); k-- > 0;) {
        const auto shift = [&](auto& column) {
          const auto first = column.begin() + static_cast<std::ptrdiff_t>(places[k]);
          const auto last = column.begin() + static_cast<std::ptrdiff_t>(end);
          std::move_backward(first, last, last + static_cast<std::ptrdiff_t>(k + 1));
        };
        shift(block.rows);
        shift(block.adjustments);
        shift(block.term_keys);
        const query_order::ResultRow& row = fresh[k];
        block.rows[places[k] + k] = {row.code, row.word, row.weight, row.single};
        block.adjustments[places[k] + k] = *row.adjustment;
        block.term_keys[places[k] + k] = row.term_key;
        end = places[k];
      }
      if (block.singles_ready) shift_singles(block.singles, fresh, places);
      return;
    }
    auto block = std::make_shared<KeptRows>();
    const std::size_t total = held.rows.size() + fresh.size();
    block->rows.reserve(total);
    block->adjustments.reserve(total);
    block->term_keys.reserve(total);
    std::size_t done = 0;
    const auto copy_held = [&](std::size_t to) {
      const auto first = static_cast<std::ptrdiff_t>(done);
      const auto last = static_cast<std::ptrdiff_t>(to);
      block->rows.insert(block->rows.end(), held.rows.begin() + first, held.rows.begin() + last);
      block->adjustments.insert(block->adjustments.end(), held.adjustments.begin() + first,
                                held.adjustments.begin() + last);
      block->term_keys.insert(block->term_keys.end(), held.term_keys.begin() + first,
                              held.term_keys.begin() + last);
      done = to;
    };
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      const query_order::ResultRow& row = fresh[k];
      copy_held(places[k]);
      block->rows.push_back({row.code, row.word, row.weight, row.single});
      block->adjustments.push_back(*row.adjustment);
      block->term_keys.push_back(row.term_key);
    }
    copy_held(held.rows.size());
    memo.sorted = std::move(block);
  }

  // Whether the input can be cut into codes of the rows held, over the kept
  // rows: a code's rows depend on its letters alone, so a stretch of the
  // input is a held code exactly when a word was reached over it (or a
  // personal word typed).
  bool kept_covers() {
    const std::size_t length = input_.size();
    if (personal_stretches_.empty()) return memo_->reach[length] != 0;
    // Bytes rather than bits: every reached end of every start is set.
    std::vector<std::uint8_t> reach(length + 1, 0);
    reach[0] = 1;
    std::sort(personal_stretches_.begin(), personal_stretches_.end());
    std::size_t k = 0;
    for (std::size_t s = 0; s < length; ++s) {
      while (k < personal_stretches_.size() && personal_stretches_[k].first < s) ++k;
      if (!reach[s]) continue;
      if (s < memo_->used) {
        for (const query_order::Reached& r : memo_->starts[s].reached) reach[r.end] = 1;
      }
      for (std::size_t j = k; j < personal_stretches_.size() && personal_stretches_[j].first == s; ++j) {
        reach[personal_stretches_[j].second] = 1;
      }
    }
    return reach[length] != 0;
  }

  static void reset(query_order::StartStates& start) {
    start.states.clear();
    start.furthest = 0;
    start.visited.clear();
    start.reached.clear();
  }

  // Visits the states on the stack and all they lead to, recording them in
  // `start`. False when the visits over all starts
  // pass the limit: the state that passed it and all after are left out.
  bool walk(query_order::StartStates& start, std::size_t& visits) {
    while (!stack_.empty()) {
      const auto [node, p] = stack_.back();
      stack_.pop_back();
      const query_order::State state = query_order::state_of(node, p);
      if (!start.visited.insert(state)) continue;
      if (++visits > query_order::kMaxSearchStates) return false;
      start.states.push_back(state);
      start.furthest = std::max(start.furthest, p);
      const std::uint32_t entry = lexicon_.nodes[node].entry;
      if (entry != kNone) {
        const index::IndexEntry row = lexicon_.index->entry(entry);
        start.reached.push_back({p, row.word, row.weight, std::nullopt, entry});
      }
      expand(node, p);
    }
    return true;
  }

  // Brings the memo's states to this input: they hold for the letters both
  // inputs share, but for the steps from the root over a fragment that ends
  // an input of a longest code or less, which follow complete codes only
  // there. States past the shared letters go; the states a longest code or
  // less before them are expanded again to reach the new letters, and new
  // starts are searched. Where the shared letters end the kept input and
  // it was that short, the root's steps to their end are taken again over
  // every code; where they end this input and it is that short, the root's
  // steps to their end that are not complete codes go. False when it cannot
  // be gone on from, or when the states would pass the limit (then the
  // memo is emptied, but for its storage).
  bool go_on(SearchMemo& memo) {
    const std::size_t longest = lexicon_.flat.longest_code;
    const std::size_t length = input_.size();
    const std::string_view kept = memo.input.view();
    const std::size_t shared =
        static_cast<std::size_t>(std::mismatch(kept.begin(), kept.end(), input_.begin(), input_.end()).first -
                                 kept.begin());
    if (shared == 0) return false;
    const bool shorter = kept.size() > shared;
    const bool reopen_root_ends = !shorter && kept.size() <= longest && shared < length;
    const bool close_root_ends = shorter && shared == length && length <= longest;
    extended_ = !shorter;
    memo.used = std::min(memo.used, shared);
    std::size_t visits = 0;
    for (std::size_t s = 0; s < memo.used; ++s) {
      if (shorter) forget_past(memo.starts[s], shared, close_root_ends ? input_.substr(s) : std::string_view());
      visits += memo.starts[s].states.size();
    }
    if (visits > query_order::kMaxSearchStates) return forget(memo);
    if (memo.starts.size() < length) memo.starts.resize(length);
    if (!memo.input.assign(input_)) extended_ = false;
    first_walked_ = memo.used;
    for (std::size_t s = 0; s < memo.used; ++s) {
      query_order::StartStates& start = memo.starts[s];
      stack_.clear();
      // Only a step that reads a new letter leads to a new state.
      if (start.furthest + longest > shared && shared < length) {
        for (const query_order::State state : start.states) {
          const std::size_t p = query_order::position_of(state);
          if (p + longest > shared) expand(query_order::node_of(state), p, shared);
        }
      }
      if (reopen_root_ends) {
        for (char32_t ch : fragment(s, shared - s)) {
          if (const auto c = lexicon_.child(0, ch)) stack_.push_back({*c, shared});
        }
      }
      if (stack_.empty()) continue;
      first_walked_ = std::min(first_walked_, s);
      if (!walk(start, visits)) return forget(memo);
    }
    for (std::size_t s = memo.used; s < length; ++s, ++memo.used) {
      query_order::StartStates& start = memo.starts[s];
      reset(start);
      stack_.assign(1, {0, s});
      if (!walk(start, visits)) return forget(memo);
    }
    return true;
  }

  static bool forget(SearchMemo& memo) {
    memo.clear();
    return false;
  }

  // Drops the states and words past position `end`. With `ending` (the
  // input from the start to `end`, which ends it), also the root's steps
  // over it that the complete codes of a fragment so typed do not take.
  void forget_past(query_order::StartStates& start, std::size_t end, std::string_view ending) {
    std::erase_if(start.states, [end](query_order::State state) { return query_order::position_of(state) > end; });
    start.furthest = std::min(start.furthest, end);
    std::erase_if(start.reached, [end](const query_order::Reached& r) { return r.end > end; });
    const std::span<const char32_t> complete =
        ending.empty() ? std::span<const char32_t>() : lexicon_.flat.complete.find(ending);
    if (complete.data() != nullptr) {
      closed_.clear();
      std::erase_if(start.states, [&](query_order::State state) {
        if (query_order::position_of(state) != end) return false;
        const std::uint32_t node = query_order::node_of(state);
        const char32_t ch = lexicon_.nodes[node].ch;
        if (lexicon_.flat.root(ch) != node || std::find(complete.begin(), complete.end(), ch) != complete.end()) {
          return false;
        }
        closed_.push_back(lexicon_.nodes[node].entry);
        return true;
      });
      std::erase_if(start.reached, [&](const query_order::Reached& r) {
        return r.end == end && std::find(closed_.begin(), closed_.end(), r.row) != closed_.end();
      });
    }
    start.visited.clear();
    for (const query_order::State state : start.states) start.visited.insert(state);
  }

  // The rows of the words reached.
  void collect(std::span<query_order::StartStates> starts) {
    std::size_t reached = 0;
    for (const query_order::StartStates& start : starts) reached += start.reached.size();
    rows_.reserve(reached + query_order::kKeptCompletions);
    for (std::size_t s = 0; s < starts.size(); ++s) {
      for (query_order::Reached& r : starts[s].reached) {
        const std::string_view code = input_.substr(s, r.end - s);
        if (!r.adjustment) r.adjustment = adjustment_of(code, r.word);
        rows_.set(code, r.word, r.weight, r.adjustment, r.row);
      }
    }
  }

  // Pushes the successors of (node, p) past position `past` (all of them
  // when it is p), by the cheaper of the two ways.
  void expand(std::uint32_t node, std::size_t p, std::size_t past) {
    if (node == 0) {
      by_fragments(node, p, past);
      return;
    }
    // A narrow node's few children are tried whatever the fragments are;
    // past the first letters, a wide node's fragments are fewer too.
    if (!lexicon_.flat.wide(node) && past == p) {
      by_children(node, p, past);
      return;
    }
    const std::size_t m = std::min(input_.size() - p, lexicon_.flat.longest_code);
    std::size_t fragments = 0;
    for (std::size_t l = past - p + 1; l <= m; ++l) fragments += fragment(p, l).size();
    // A child's accepted prefix that matches is one of the fragments.
    if (fragments == 0) return;
    if (has_children(node, fragments)) {
      by_fragments(node, p, past);
    } else {
      by_children(node, p, past);
    }
  }

  // Whether the node has at least n children (a narrow node's chain is
  // followed no further than that).
  bool has_children(std::uint32_t node, std::size_t n) const {
    if (lexicon_.flat.wide(node)) return lexicon_.flat.wide_children(node).size() >= n;
    std::size_t count = 0;
    for (std::uint32_t c = lexicon_.nodes[node].child; c != kNone && count < n; c = lexicon_.nodes[c].sibling) ++count;
    return count >= n;
  }

  // The characters of the fragment of the input at p of l bytes: every
  // state at p looks up the same few, so each is found once, and those of
  // the letters the memo's last query shared with this one are found then.
  std::span<const char32_t> fragment(std::size_t p, std::size_t l) {
    if (fragments_ == nullptr) fragments_ = &prepare_fragments();
    FragmentMemo& table = *fragments_;
    const std::size_t at = p * table.width + l;
    if (!table.found[at]) {
      table.chars[at] = lexicon_.flat.tokens.find(input_.substr(p, l));
      table.found[at] = 1;
    }
    return table.chars[at];
  }

  FragmentMemo& prepare_fragments() {
    FragmentMemo& table = memo_ ? memo_->fragments : own_fragments_;
    const std::size_t width = lexicon_.flat.longest_code + 1;
    std::size_t shared = 0;
    if (table.lexicon == &lexicon_ && table.width == width) {
      shared = static_cast<std::size_t>(
          std::mismatch(table.input.begin(), table.input.end(), input_.begin(), input_.end()).first -
          table.input.begin());
    } else {
      table.found.clear();
    }
    const std::size_t rows = input_.size() + 1;
    // Entries that read a letter past the shared ones go.
    const std::size_t held_rows = std::min(table.found.size() / width, rows);
    for (std::size_t p = shared >= width ? shared - width : 0; p < held_rows; ++p) {
      for (std::size_t l = 0; l < width; ++l) {
        if (p + l > shared) table.found[p * width + l] = 0;
      }
    }
    table.chars.resize(rows * width);
    table.found.resize(rows * width, 0);
    table.lexicon = &lexicon_;
    table.width = width;
    table.input.assign(input_);
    return table;
  }
  void expand(std::uint32_t node, std::size_t p) { expand(node, p, p); }

  // The next 1 to longest_code bytes looked up among the fragments, those
  // that end past `past`.
  void by_fragments(std::uint32_t node, std::size_t p, std::size_t past) {
    const std::size_t length = input_.size();
    // The list of a wide node is found once for all its lookups.
    const bool wide = node != 0 && lexicon_.flat.wide(node);
    const std::span<const ChildRef> children = wide ? lexicon_.flat.wide_children(node) : std::span<const ChildRef>();
    const std::size_t longest = lexicon_.flat.longest_code;
    for (std::size_t l = past - p + 1; l <= longest && p + l <= length; ++l) {
      const std::string_view f = input_.substr(p, l);
      std::span<const char32_t> list;
      // A short input's fragment that ends it from the root follows
      // complete codes only, not every longer code it begins.
      if (node == 0 && length <= longest && p + l == length) list = lexicon_.flat.complete.find(f);
      if (list.data() == nullptr) list = fragment(p, l);
      if (wide) {
        WideCursor cursor(children);
        for (char32_t ch : list) {
          if (const auto c = cursor.find(ch)) stack_.push_back({*c, p + l});
        }
        continue;
      }
      for (char32_t ch : list) {
        if (const auto c = lexicon_.child(node, ch)) stack_.push_back({*c, p + l});
      }
    }
  }

  template <typename Visit>
  void for_each_child(std::uint32_t node, Visit&& visit) const {
    // The root's and every narrow node's children by their chain; the
    // callers do not depend on the order.
    if (node != 0 && lexicon_.flat.wide(node)) {
      for (const ChildRef& c : lexicon_.flat.wide_children(node)) visit(c.ch, c.node);
      return;
    }
    for (std::uint32_t c = lexicon_.nodes[node].child; c != kNone; c = lexicon_.nodes[c].sibling) {
      visit(lexicon_.nodes[c].ch, c);
    }
  }

  // Every child whose accepted prefix matches at p and ends past `past`,
  // shortest prefix first.
  void by_children(std::uint32_t node, std::size_t p, std::size_t past) {
    steps_.clear();
    const FlatLookups& flat = lexicon_.flat;
    for_each_child(node, [&](char32_t ch, std::uint32_t child) {
      flat.for_each_prefix_end(input_, ch, p, past - p + 1,
                               [&](std::size_t e) { steps_.push_back(Step{e - p, ch, child}); });
    });
    query_order::sort_steps(steps_);
    for (const Step& step : steps_) stack_.push_back({step.child, p + step.consumed});
  }

  // The words below `node` whose last character's code begins with the
  // last letter typed: the memo's list for (node, letter) where it holds
  // one, else found afresh (and kept there).
  void collect_completions(std::uint32_t node, std::size_t s, std::size_t p) {
    const auto last = static_cast<std::uint8_t>(input_.back());
    // Each call adds one run in the order the best are chosen in.
    if (!memo_) {
      node_completions_.clear();
      node_completions(node, last, node_completions_);
      sort_node_completions(node_completions_, node_completions_.size());
      mark_single(node_completions_);
      pending_runs_.push_back({own_node_completions_.size(), node_completions_.size(), s, p});
      own_node_completions_.insert(own_node_completions_.end(), node_completions_.begin(), node_completions_.end());
      return;
    }
    SearchMemo& memo = *memo_;
    const std::uint64_t key = std::uint64_t{node} << 8 | last;
    auto at = memo.completion_runs.find(key);
    if (at == memo.completion_runs.end()) {
      node_completions_.clear();
      node_completions(node, last, node_completions_);
      // Past the first 256 of a run, none can be among the best 256 of the
      // query: only those are sorted and kept.
      const std::size_t taken = std::min<std::size_t>(node_completions_.size(), query_order::kKeptCompletions);
      sort_node_completions(node_completions_, taken);
      const std::span<query_order::NodeCompletion> best = std::span(node_completions_).first(taken);
      mark_single(best);
      if (node == 0) {
        for (query_order::NodeCompletion& c : best) {
          c.adjustment = static_cast<std::int32_t>(
              adjustment_of(std::string_view(c.suffix.data(), c.suffix.size()), lexicon_.index->word_at(c.row)));
        }
      }
      const auto first = static_cast<std::uint32_t>(memo.completions.size());
      memo.completions.insert(memo.completions.end(), best.begin(), best.end());
      at = memo.completion_runs.emplace(key, std::pair{first, static_cast<std::uint32_t>(taken)}).first;
    }
    const auto [first, count] = at->second;
    pending_runs_.push_back({first, count, s, p});
  }

  void mark_single(std::span<query_order::NodeCompletion> list) const {
    for (query_order::NodeCompletion& c : list) {
      c.single = index::is_single_character_word(lexicon_.index->word_at(c.row));
    }
  }

  // The first `first` of the list in the order the best completions are
  // chosen in, which for one start and end reads only these fields.
  void sort_node_completions(std::vector<query_order::NodeCompletion>& list, std::size_t first) const {
    if (first == 0) return;
    const auto before = [&](const query_order::NodeCompletion& a, const query_order::NodeCompletion& b) {
      if (a.weight != b.weight) return a.weight > b.weight;
      if (a.suffix != b.suffix) {
        return std::lexicographical_compare(
            a.suffix.begin(), a.suffix.end(), b.suffix.begin(), b.suffix.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
      }
      if (a.row == b.row) return false;
      return lexicon_.index->word_at(a.row) < lexicon_.index->word_at(b.row);
    };
    auto end = list.end();
    if (first < list.size()) {
      // The weight decides first: the first's weight, found by selection on
      // weights alone, bounds those the whole order needs to see (all at
      // least as heavy; the others are left past them, unordered).
      const auto nth = list.begin() + static_cast<std::ptrdiff_t>(first - 1);
      std::nth_element(list.begin(), nth, list.end(),
                       [](const query_order::NodeCompletion& a, const query_order::NodeCompletion& b) {
                         return a.weight > b.weight;
                       });
      const std::uint32_t bound = nth->weight;
      end = std::partition(nth + 1, list.end(), [&](const query_order::NodeCompletion& c) { return c.weight >= bound; });
    }
    std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(first), end, before);
  }

  // Appends the completions below `node` for last letter `last`, found by
  // the cheaper of the two ways.
  void node_completions(std::uint32_t node, std::uint8_t last, std::vector<query_order::NodeCompletion>& out) {
    const FlatLookups& flat = lexicon_.flat;
    const std::size_t cost = flat.partial_cost[last];
    if (cost != FlatLookups::kNoCost && lexicon_.child_count(node) < cost) {
      for_each_child(node, [&](char32_t ch, std::uint32_t child) {
        const std::uint32_t entry = lexicon_.nodes[child].entry;
        if (entry == kNone || !flat.may_begin_with(ch, last)) return;
        const std::uint32_t weight = lexicon_.index->weight_at(entry);
        suffixes_.clear();
        for (const CodeRef& ref : flat.codes(ch)) {
          const std::string_view k = flat.text(ref);
          if (k.size() < 2 || !ref.ascii || static_cast<std::uint8_t>(k[0]) != last) continue;
          const std::array<char, 2> suffix{k[0], k[1]};
          if (std::find(suffixes_.begin(), suffixes_.end(), suffix) != suffixes_.end()) continue;
          suffixes_.push_back(suffix);
          out.push_back({.weight = weight, .suffix = suffix, .row = entry});
        }
      });
      return;
    }
    const std::span<const TwoLetters> partial = flat.two_letters(last);
    if (partial.empty()) return;
    const bool wide = node != 0 && flat.wide(node);
    const std::span<const ChildRef> children = wide ? flat.wide_children(node) : std::span<const ChildRef>();
    for (const TwoLetters& f : partial) {
      const std::span<const char32_t> list = flat.tokens.find(std::string_view(f.data(), f.size()));
      if (list.data() == nullptr) throw index::InvariantFailure("no entry found for key");
      WideCursor cursor(children);
      for (char32_t ch : list) {
        const auto child = wide ? cursor.find(ch) : lexicon_.child(node, ch);
        if (!child) continue;
        const std::uint32_t entry = lexicon_.nodes[*child].entry;
        if (entry == kNone) continue;
        out.push_back({.weight = lexicon_.index->weight_at(entry), .suffix = {f[0], f[1]}, .row = entry});
      }
    }
  }

  const ShapeMixedLexicon& lexicon_;
  std::string_view input_;
  QueryRows rows_;
  // The runs of completions met: a run of the memo's completions, or of
  // own_node_completions_ without a memo; and the kept completions' codes.
  struct PendingRun {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::vector<PendingRun> pending_runs_;
  std::vector<query_order::NodeCompletion> own_node_completions_;
  // The answer's texts, which the completion rows' codes are written to.
  std::shared_ptr<AnswerTexts> texts_ = std::make_shared<AnswerTexts>();
  // The rows of the completions kept, in the order they were chosen in.
  std::vector<query_order::ResultRow> completion_rows_;
  // The completions' distinct codes (texts_ holds their bytes), by number,
  // the table that numbers them, and each completion row's code number.
  struct CodeSlot {
    std::uint64_t key = 0;
    std::uint32_t number = 0;  // code number + 1; 0 for an empty slot
  };
  std::vector<std::string_view> completion_code_views_;
  std::vector<CodeSlot> code_slots_;
  std::vector<std::uint32_t> completion_numbers_;
  // The bytes of the completion rows' suffixes.
  std::bitset<256> suffix_bytes_;
  std::vector<std::pair<std::uint32_t, std::size_t>> stack_;
  std::vector<Step> steps_;
  std::vector<std::array<char, 2>> suffixes_;
  std::vector<query_order::NodeCompletion> node_completions_;
  SearchMemo* memo_ = nullptr;
  // The starts of a search that keeps no memo.
  std::vector<query_order::StartStates> own_starts_;
  std::span<const query_order::StartStates> searched_;
  // Whether every start was searched to the end, and the answers' family.
  bool complete_ = false;
  // Whether the rows of the words reached are the memo's, and (then) whether
  // this input goes on from the one they were brought to; the stretches of
  // the personal words typed, and whether one raised a kept row.
  bool kept_ = false;
  bool extended_ = false;
  // The first start go_on found new states for: the earlier ones reached no
  // new words.
  std::size_t first_walked_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> personal_stretches_;
  bool shadowed_ = false;
  // The words of the root's steps forget_past drops.
  std::vector<std::uint32_t> closed_;
  // fragment(p, l) at p * (longest_code + 1) + l, where found.
  FragmentMemo own_fragments_;
  FragmentMemo* fragments_ = nullptr;
  std::uint64_t family_ = 0;

  static inline std::atomic<std::uint64_t> next_family{0};
};

}  // namespace

bool SharedInput::assign(std::string_view text) {
  if (text_) {
    const std::string_view held = *text_;
    // Within the reserved storage, so appending never moves it.
    if (text.size() <= text_->capacity()) {
      if (text.starts_with(held)) {
        text_->append(text.substr(held.size()));
        return true;
      }
      if (text_.use_count() == 1) {
        text_->assign(text);
        return false;
      }
    }
  }
  auto fresh = std::make_shared<std::string>();
  fresh->reserve(std::max(text.size(), query_order::kMaxInputBytes));
  fresh->assign(text);
  text_ = std::move(fresh);
  return false;
}

void SharedInput::clear() noexcept {
  if (text_ && text_.use_count() == 1) {
    text_->clear();
  } else {
    text_.reset();
  }
}

std::shared_ptr<const index::Index> ShapeMixedLexicon::query(
    std::string_view input, std::span<const std::pair<std::string, std::uint32_t>> personal, SearchMemo* memo) const {
  Query q(*this, input);
  if (input.size() <= query_order::kMaxInputBytes && is_ascii(input)) {
    if (memo) q.join_family(*memo, personal);
    q.search_words(memo);
    q.add_personal_words(personal);
    q.add_completions();
  }
  return q.result();
}

}  // namespace vl_engine::shape_mixed

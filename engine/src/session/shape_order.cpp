// Ordering and filtering of whole-sentence shape candidates.
#include "shape_order.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <tuple>

#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"

namespace vl_engine::session::shape_order {
namespace {

bool lowercase(std::string_view code) noexcept {
  return std::all_of(code.begin(), code.end(), [](char b) { return b >= 'a' && b <= 'z'; });
}

std::u32string characters(std::string_view text) {
  std::u32string out;
  for (char32_t c : vl_base::Scalars(text)) out.push_back(c);
  return out;
}

// The words of the rows whose code is exactly `code`, uncommon rows too, in
// row order.
std::vector<std::string> exact_words(const index::Index* index, std::string_view code) {
  std::vector<std::string> out;
  if (!index) return out;
  for (const index::IndexEntry& e : index->candidates(code, true)) out.emplace_back(e.word);
  return out;
}

// The mixed lexicon's answers, through the memo when there is one.
std::size_t coverage(const Inputs& in, std::string_view text) {
  return in.memo ? in.memo->word_coverage(*in.mixed, text) : in.mixed->word_coverage(text);
}

bool complete_codes(const Inputs& in, std::string_view text) { return in.mixed->matches_complete_codes(in.input, text); }

// Memo entries past which it starts again: far more than one sentence
// typed meets.
constexpr std::size_t kMemoEntries = 1 << 14;
// A text's coverage goes on from an asked text at most this many characters
// shorter, and of at least this many.
constexpr std::size_t kResumeReach = 4;
constexpr std::size_t kResumeFrom = 2;

bool passes_scope(const Candidate& c, std::uint8_t scope) {
  return character_scope::shape_candidate_matches_scope(c.text, scope);
}

// Sorts stably by a key computed once per candidate.
template <typename Key, typename KeyOf>
void sort_by_key(std::vector<Candidate>& candidates, KeyOf key_of) {
  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) keyed.emplace_back(key_of(candidates[i]), i);
  // Most lists are in order already (on a long input most keys are equal).
  if (std::is_sorted(keyed.begin(), keyed.end())) return;
  std::sort(keyed.begin(), keyed.end());
  std::vector<Candidate> sorted;
  sorted.reserve(candidates.size());
  for (const auto& [key, i] : keyed) sorted.push_back(std::move(candidates[i]));
  candidates = std::move(sorted);
}

bool all_in(const std::u32string& text, const CharSet* set) {
  if (text.empty()) return true;
  if (!set || set->empty()) return false;
  return std::all_of(text.begin(), text.end(), [set](char32_t c) { return set->contains(c); });
}

// Whether the new leader may stay ahead of the protected word: a main exact
// word of each two-letter piece of the input spells it character by
// character.
bool spelled_by_pairs(const Inputs& in, std::string_view text) {
  const std::string_view code = in.input;
  if (code.empty() || code.size() % 2 != 0) return false;
  if (!std::all_of(code.begin(), code.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
    return false;
  }
  const std::u32string chars = characters(text);
  if (chars.size() != code.size() / 2) return false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto rows = in.main->candidates(code.substr(2 * i, 2), true);
    if (rows.empty() || rows.front().word != vl_base::to_utf8(chars[i])) return false;
  }
  return true;
}

}  // namespace

const Memo::Words& Memo::readings(const index::Index& main, std::string_view piece) {
  if (auto it = readings_.find(piece); it != readings_.end()) return it->second;
  Words words;
  for (const index::IndexEntry& e : main.candidates(piece, true)) words.push_back(characters(e.word));
  return readings_.emplace(std::string(piece), std::move(words)).first->second;
}

Memo::ReadingSlots& Memo::reading_slots(std::string_view input, std::size_t longest_piece) {
  if (longest_piece != slots_piece_) {
    slots_.clear();
    slots_piece_ = longest_piece;
  } else if (input != slots_input_) {
    // A slot reads input[p, p + longest_piece) as far as the input goes: it
    // holds while those bytes are within the part both inputs share.
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(input.begin(), input.end(), slots_input_.begin(), slots_input_.end()).first - input.begin());
    const std::size_t kept = same >= longest_piece ? same - longest_piece + 1 : 0;
    slots_.resize(std::min(slots_.size(), kept));
  }
  slots_input_ = input;
  slots_.resize(input.size());
  return slots_;
}

std::size_t Memo::word_coverage(const MixedView& mixed, std::string_view text) {
  if (auto it = coverage_.find(text); it != coverage_.end()) return it->second.covered;
  std::vector<char32_t>& chars = coverage_chars_;
  std::vector<std::size_t>& starts = coverage_starts_;
  chars.clear();
  starts.clear();
  const vl_base::Scalars scalars(text);
  for (auto it = scalars.begin(); it != scalars.end(); ++it) {
    chars.push_back(*it);
    starts.push_back(it.offset());
  }
  const std::size_t n = chars.size();
  // A sentence on the list mostly grows one asked on an earlier key by a
  // character or two: its walk goes on from that one's.
  std::size_t kept = 0;
  const Coverage* from = nullptr;
  const std::size_t shortest = std::max(kResumeFrom, n > kResumeReach ? n - kResumeReach : 0);
  for (std::size_t k = n; k > shortest;) {
    --k;
    const auto it = coverage_.find(text.substr(0, starts[k]));
    if (it != coverage_.end() && it->second.cells != nullptr && it->second.characters == k) {
      kept = k;
      from = &it->second;
      break;
    }
  }
  const std::span<std::uint32_t> cells(allocate_cells(2 * n + 1), 2 * n + 1);
  std::fill(cells.begin(), cells.end(), 0);
  if (from) {
    const std::uint32_t* old = from->cells;
    std::copy(old, old + kept + 1, cells.begin());
    std::copy(old + kept + 1, old + 2 * kept + 1, cells.begin() + static_cast<std::ptrdiff_t>(n) + 1);
  }
  const std::optional<std::size_t> resumed = mixed.resumed_word_coverage(chars, kept, cells.first(n + 1),
                                                                         cells.subspan(n + 1));
  Coverage entry;
  entry.characters = n;
  if (resumed) {
    entry.covered = *resumed;
    entry.cells = cells.data();
  } else {
    cells_used_ -= cells.size();
    entry.covered = mixed.word_coverage(text);
  }
  coverage_.emplace(std::string(text), entry);
  return entry.covered;
}

std::uint32_t* Memo::allocate_cells(std::size_t count) {
  constexpr std::size_t kBlockCells = std::size_t{1} << 14;
  if (cell_blocks_.empty() || cells_used_ + count > cell_block_size_) {
    cell_block_size_ = std::max(kBlockCells, count);
    cell_blocks_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(cell_block_size_));
    cells_used_ = 0;
  }
  std::uint32_t* cells = cell_blocks_.back().get() + cells_used_;
  cells_used_ += count;
  return cells;
}

void Memo::trim() {
  if (readings_.size() + coverage_.size() > kMemoEntries) clear();
}

void Memo::clear() noexcept {
  readings_.clear();
  slots_input_.clear();
  slots_.clear();
  coverage_.clear();
  cell_blocks_.clear();
  cell_block_size_ = 0;
  cells_used_ = 0;
}

bool promote_complete_candidates(const Inputs& in, std::vector<Candidate>& candidates) {
  if (in.input.size() <= 4 || !in.mixed || candidates.empty()) return false;
  // The first's coverage a and characters b, once a candidate needs them.
  std::optional<std::pair<std::int64_t, std::int64_t>> first;
  const std::size_t window = std::min<std::size_t>(candidates.size(), 5);
  std::vector<bool> qualifies(window, false);
  bool any = false;
  for (std::size_t i = 0; i < window; ++i) {
    const std::string& text = candidates[i].text;
    if (text.empty()) continue;
    // Most texts end in a character whose code is only partly typed: no
    // cut of the input counts them whole.
    if (!in.mixed->may_type_all_whole(in.input, text)) continue;
    if (!in.mixed->types_all_whole(in.input, text)) continue;
    const auto c = static_cast<std::int64_t>(vl_base::scalar_count(text));
    if (!first) {
      const std::string& front = candidates.front().text;
      first.emplace(static_cast<std::int64_t>(coverage(in, front)),
                    static_cast<std::int64_t>(vl_base::scalar_count(front)));
    }
    const auto [a, b] = *first;
    const auto x = static_cast<std::int64_t>(coverage(in, text));
    // The coverage ratio x / c at most a quarter below the first's a / b.
    qualifies[i] = b * c >= 4 * std::max<std::int64_t>(0, a * c - b * x);
    any = any || qualifies[i];
  }
  if (!any) return false;
  if (candidates.size() == 1) return true;
  std::vector<std::size_t> order(window);
  std::iota(order.begin(), order.end(), 0);
  std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return qualifies[i]; });
  std::vector<Candidate> front;
  front.reserve(window);
  for (std::size_t i : order) front.push_back(std::move(candidates[i]));
  std::move(front.begin(), front.end(), candidates.begin());
  return true;
}

void promote_exact_code_candidates(const Inputs& in, std::vector<Candidate>& candidates) {
  if (candidates.size() < 2) return;
  std::unordered_map<std::string, std::size_t> main_position;
  const auto main_words = exact_words(in.main, in.input);
  for (std::size_t i = 0; i < main_words.size(); ++i) main_position.try_emplace(main_words[i], i);
  const auto query_list = exact_words(in.query.get(), in.input);
  const std::unordered_set<std::string> query_words(query_list.begin(), query_list.end());
  using Key = std::tuple<std::uint8_t, std::uint8_t, std::size_t>;
  sort_by_key<Key>(candidates, [&](const Candidate& c) -> Key {
    if (auto it = main_position.find(c.text); it != main_position.end()) return {0, 0, it->second};
    if (c.source == CandidateSource::UserEntry) return {0, 0, 0};
    if (query_words.contains(c.text)) {
      const bool complete = in.mixed && complete_codes(in, c.text);
      return {1, complete ? 0 : 1, 0};
    }
    if (in.arcs) {
      if (const std::size_t* letters = in.arcs->find(c.text)) return {*letters == 1 ? 2 : 4, 0, 0};
    }
    return {3, 0, 0};
  });
}

void promote_sentence_candidates(const Inputs& in, std::vector<Candidate>& candidates) {
  if (candidates.size() < 2) return;
  const std::size_t n = vl_base::scalar_count(in.input);
  const auto sentence_list = exact_words(in.sentence, in.input);
  const auto main_list = exact_words(in.main, in.input);
  const std::unordered_set<std::string> s1(sentence_list.begin(), sentence_list.end());
  const std::unordered_set<std::string> s2(main_list.begin(), main_list.end());
  // The first's (coverage, characters), read only below 10 letters.
  std::optional<std::pair<std::int64_t, std::int64_t>> first;
  if (in.mixed && n < 10) {
    first.emplace(static_cast<std::int64_t>(coverage(in, candidates.front().text)),
                  static_cast<std::int64_t>(vl_base::scalar_count(candidates.front().text)));
  }
  sort_by_key<std::uint8_t>(candidates, [&](const Candidate& cand) -> std::uint8_t {
    // Counted first: only a text of half the input's letters is spelled out.
    const std::size_t count = n < 10 ? vl_base::scalar_count(cand.text) : 0;
    const auto c = static_cast<std::int64_t>(count);
    if (n < 10 && count == n / 2 && all_in(characters(cand.text), in.exact_prefix)) {
      bool covered = true;
      if (first) {
        const auto x = static_cast<std::int64_t>(coverage(in, cand.text));
        covered = x > 0 && x * first->second >= first->first * c;
      }
      if (covered) return 0;
    }
    if (n == 3 && s2.contains(cand.text)) return 1;
    if (s1.contains(cand.text) || s2.contains(cand.text)) return 2;
    if (in.arcs && in.arcs->contains(cand.text)) return 4;
    return 3;
  });
}

void promote_complete_words(const Inputs& in, std::vector<Candidate>& candidates, std::uint8_t scope) {
  if (in.input.empty() || !in.mixed || !lowercase(in.input)) return;
  if (!in.main->candidates(in.input, true).empty()) return;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < candidates.size() && slots.size() < 5; ++i) {
    if (passes_scope(candidates[i], scope)) slots.push_back(i);
  }
  std::vector<bool> word(slots.size());
  std::size_t words = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    word[i] = in.mixed->matches_complete_dictionary_word(in.input, candidates[slots[i]].text);
    words += word[i] ? 1 : 0;
  }
  // Nothing moves unless words and others are both among the slots.
  if (words == 0 || words == slots.size()) return;
  std::vector<Candidate> picked;
  picked.reserve(slots.size());
  for (const bool first : {true, false}) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (word[i] == first) picked.push_back(std::move(candidates[slots[i]]));
    }
  }
  for (std::size_t i = 0; i < slots.size(); ++i) candidates[slots[i]] = std::move(picked[i]);
}

void apply_word_order(const Inputs& in, std::vector<Candidate>& candidates, std::uint8_t scope) {
  const bool main_exact = !in.main->candidates(in.input, true).empty();
  const auto first_shown = [&]() -> std::ptrdiff_t {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return passes_scope(c, scope); });
    return it == candidates.end() ? -1 : it - candidates.begin();
  };

  // The exact word the query index answers and the scope shows first; the
  // orderings below must not bury it.
  std::optional<std::string> protected_word;
  if (in.mixed && lowercase(in.input) && !main_exact && in.query) {
    const std::ptrdiff_t f0 = first_shown();
    if (f0 >= 0 && vl_base::scalar_count(candidates[f0].text) > 1 &&
        in.query->exact_word_entry(in.input, candidates[f0].text)) {
      protected_word = candidates[f0].text;
    }
  }

  const std::size_t n = vl_base::scalar_count(in.input);
  if (in.mixed && n >= 2 && n <= in.mixed->longest_code()) {
    promote_exact_code_candidates(in, candidates);
  } else if (in.exact_prefix && !in.exact_prefix->empty() && n >= 2) {
    promote_sentence_candidates(in, candidates);
  }
  promote_complete_words(in, candidates, scope);

  if (!protected_word) return;
  const std::ptrdiff_t f = first_shown();
  if (f < 0) return;
  const std::string& leader = candidates[f].text;
  if (in.query->exact_word_entry(in.input, leader) || spelled_by_pairs(in, leader)) return;
  auto w = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.text == *protected_word; });
  if (w == candidates.end() || w - candidates.begin() <= f) return;
  std::rotate(candidates.begin() + f, w, w + 1);
}

ReadingMemo::ReadingMemo(const Inputs& in, std::size_t longest_piece)
    : in_(in),
      memo_(in.memo ? *in.memo : own_),
      longest_piece_(longest_piece),
      slots_((memo_.trim(), memo_.reading_slots(in.input, longest_piece))) {}

const ReadingMemo::Readings& ReadingMemo::at(std::size_t position) {
  auto& slot = slots_[position];
  if (!slot) {
    slot.emplace();
    const std::size_t last = std::min(in_.input.size(), position + longest_piece_);
    for (std::size_t end = position + 1; end <= last; ++end) {
      for (const std::u32string& word : memo_.readings(*in_.main, in_.input.substr(position, end - position))) {
        if (!word.empty()) slot->push_back({word.front(), static_cast<std::uint32_t>(end), &word});
      }
    }
    std::sort(slot->begin(), slot->end(),
              [](const Memo::Reading& a, const Memo::Reading& b) { return a.first < b.first; });
  }
  return *slot;
}

bool reads_without_guessing(const Inputs& in, ReadingMemo& memo, std::span<const char32_t> text) {
  const std::string_view input = in.input;
  const std::size_t c = text.size();
  // Row i: the input positions reached after the text's first i characters,
  // one bit each.
  const std::size_t words = input.size() / 64 + 1;
  std::vector<std::uint64_t>& reached = memo.reached;
  std::vector<std::uint32_t>& longest = memo.longest_word;
  // A row takes only the characters before it: the rows of the characters
  // this text shares with the last one are already known (texts of one list
  // mostly differ near their ends).
  const std::u32string& last_text = memo.last_text;
  const std::size_t kept = static_cast<std::size_t>(
      std::mismatch(text.begin(), text.end(), last_text.begin(), last_text.end()).first - text.begin());
  reached.resize((c + 1) * words);
  std::fill(reached.begin() + static_cast<std::ptrdiff_t>((kept + 1) * words), reached.end(), 0);
  longest.resize(c + 1);
  const auto empty = [&](std::size_t i) {
    const std::uint64_t* row = reached.data() + i * words;
    return std::all_of(row, row + words, [](std::uint64_t w) { return w == 0; });
  };
  // The last row reached so far: past it, no row is reached any more.
  std::size_t last_row = 0;
  const auto reach = [&](std::size_t i, std::size_t p) {
    reached[i * words + p / 64] |= std::uint64_t{1} << (p % 64);
    last_row = std::max(last_row, i);
  };
  std::size_t from = kept;
  if (kept == 0) {
    reach(0, 0);
  } else {
    for (std::size_t i = kept + 1; i-- > 0;) {
      if (!empty(i)) {
        last_row = i;
        break;
      }
    }
    // Rows whose words may go past the shared characters are read again:
    // they reach later rows through this text's own characters.
    for (std::size_t i = 0; i < kept; ++i) {
      if (i + longest[i] > kept) {
        from = i;
        break;
      }
    }
  }
  memo.last_text.assign(text.begin(), text.end());
  std::vector<std::string_view>& codes = memo.codes;
  for (std::size_t i = from; i < c && i <= last_row; ++i) {
    longest[i] = 0;
    if (empty(i)) continue;
    const std::uint64_t* row = reached.data() + i * words;
    if (in.mixed) in.mixed->full_codes(text[i], codes);
    for (std::size_t wi = 0; wi < words; ++wi) {
      for (std::uint64_t bits = row[wi]; bits != 0; bits &= bits - 1) {
        const std::size_t p = wi * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        if (p >= input.size()) continue;
        if (in.mixed) {
          for (const std::string_view code : codes) {
            if (input.substr(p).starts_with(code)) reach(i + 1, p + code.size());
          }
        }
        const ReadingMemo::Readings& readings = memo.at(p);
        auto r = std::lower_bound(readings.begin(), readings.end(), text[i],
                                  [](const Memo::Reading& x, char32_t ch) { return x.first < ch; });
        for (; r != readings.end() && r->first == text[i]; ++r) {
          const std::u32string& w = *r->word;
          longest[i] = std::max(longest[i], static_cast<std::uint32_t>(w.size()));
          const auto after = text.begin() + static_cast<std::ptrdiff_t>(i + 1);
          if (w.size() <= c - i && std::equal(w.begin() + 1, w.end(), after)) reach(i + w.size(), r->end);
        }
      }
    }
  }
  const std::size_t n = input.size();
  return (reached[c * words + n / 64] >> (n % 64)) & 1;
}

void drop_guessed_readings(const Inputs& in, std::vector<Candidate>& candidates) {
  if (!in.mixed || candidates.size() < 2 || !lowercase(in.input)) return;
  const MixedView& mixed = *in.mixed;
  std::optional<std::size_t> bound;  // best coverage of a complete-code candidate
  for (const Candidate& c : candidates) {
    if (!vl_base::several_scalars(c.text)) continue;
    // Once there is a bound, only a text that covers more can raise it; the
    // coverage is kept for the texts' turn below, the codes' walk is not.
    if (bound && coverage(in, c.text) <= *bound) continue;
    if (complete_codes(in, c.text)) bound = std::max(bound.value_or(0), coverage(in, c.text));
  }
  ReadingMemo memo(in, std::max<std::size_t>(mixed.longest_code(), 4));
  std::u32string chars;  // the candidate's, its room kept from one to the next
  const auto reads_cleanly = [&](const Candidate& c) {
    chars.clear();
    for (char32_t ch : vl_base::Scalars(c.text)) chars.push_back(ch);
    return mixed.whole_span(in.input, chars) || reads_without_guessing(in, memo, chars);
  };

  // Only prefix-scan words are ever guessed: without any, nothing here goes.
  if (in.arcs && !in.arcs->empty()) {
    const auto main_list = exact_words(in.main, in.input);
    const auto query_list = exact_words(in.query.get(), in.input);
    std::unordered_set<std::string> exact(main_list.begin(), main_list.end());
    exact.insert(query_list.begin(), query_list.end());
    std::vector<bool> guessed(candidates.size(), false);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const Candidate& c = candidates[i];
      if (c.source != CandidateSource::MainIndex) continue;
      const std::size_t* letters = in.arcs->find(c.text);
      if (!letters || !(*letters >= 2 || (*letters == 1 && bound))) continue;
      if (exact.contains(c.text)) continue;
      guessed[i] = !reads_cleanly(c);
    }
    if (std::find(guessed.begin(), guessed.end(), false) != guessed.end()) {
      std::size_t i = 0;
      std::erase_if(candidates, [&](const Candidate&) { return guessed[i++]; });
    }
  }

  if (!bound || candidates.empty()) return;
  const std::string first = candidates.front().text;
  std::erase_if(candidates, [&](const Candidate& c) {
    const bool keep = c.text == first || !vl_base::several_scalars(c.text) || c.source != CandidateSource::MainIndex ||
                      coverage(in, c.text) > *bound || reads_cleanly(c);
    return !keep;
  });
}

}  // namespace vl_engine::session::shape_order

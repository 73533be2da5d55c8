// The query of a self-segmenting table: the typed code cut into parts, each
// part's characters from the main table, words of the word tree walked over
// consecutive parts, personal words and user entries, as one owned index.
#include "velto/engine/shape/self_segmenting_lexicon.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"

namespace vl_engine::shape {
namespace {

using self_segmenting::Part;
using shape_mixed::kNone;
using shape_mixed::self_segmenting_tree::WordTree;

// A part's characters with their common flags, ascending by character.
using CharSet = std::vector<std::pair<char32_t, bool>>;

const bool* flag_of(const CharSet& set, char32_t c) noexcept {
  auto it = std::lower_bound(set.begin(), set.end(), c, [](const auto& e, char32_t x) { return e.first < x; });
  return it != set.end() && it->first == c ? &it->second : nullptr;
}

struct Value {
  std::uint32_t weight = 0;
  bool common = false;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& k) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(k.first);
    return a ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

using Results = std::unordered_map<std::pair<std::string, std::string>, Value, PairHash>;

bool all_han(std::string_view word) {
  for (char32_t c : vl_base::Scalars(word)) {
    if (!character_scope::is_han(c)) return false;
  }
  return true;
}

// One walk state: the next part to consume, the node reached, the common
// flag of the characters taken so far.
struct State {
  std::size_t part = 0;
  std::uint32_t node = 0;
  bool common = true;
};

class Query {
 public:
  Query(const WordTree& tree, const index::Index& main, std::string_view input, std::vector<Part> parts,
        const vl_user_data::UserData& user)
      : tree_(tree), main_(main), input_(input), parts_(std::move(parts)), user_(user) {}

  Results run(std::span<const std::pair<std::string, std::uint32_t>> personal) {
    const std::size_t count = parts_.size();
    sets_.resize(count);
    words_.resize(count);
    for (std::size_t i = 0; i < count; ++i) read_part(i);
    for (std::size_t i = 0; i < count; ++i) {
      for (const auto& [word, common] : words_[i]) insert(span(i, i), word, {weight_of(word), common});
      for (const auto& [c, common] : sets_[i]) {
        const std::string text = vl_base::to_utf8(c);
        insert(span(i, i), text, {weight_of(text), common});
      }
      walk(i);
    }
    add_personal(personal);
    add_user_entries();
    return std::move(results_);
  }

 private:
  std::string span(std::size_t s, std::size_t t) const {
    return std::string(input_.substr(parts_[s].start, parts_[t].end - parts_[s].start));
  }

  void insert(std::string code, std::string word, Value v) {
    results_.insert_or_assign(std::pair{std::move(code), std::move(word)}, v);
  }

  // The main table's rows of exactly the part's code, suppressed ones left
  // out: single Han characters into the part's set (flags or-ed), words of
  // Han characters into its one-part words.
  void read_part(std::size_t i) {
    const std::string_view code = parts_[i].text;
    CharSet& set = sets_[i];
    for (index::RowId row : main_.exact_indexes_with_prefix(code).rows) {
      const index::IndexEntry e = main_.entry(row);
      if (user_.is_suppressed(code, e.word)) continue;
      const std::size_t length = vl_base::scalar_count(e.word);
      if (length == 0 || !all_han(e.word)) continue;
      const bool common = user_.common_override(code, e.word).value_or(e.common());
      if (length >= 2) {
        words_[i].emplace_back(std::string(e.word), common);
        continue;
      }
      const char32_t c = *vl_base::Scalars(e.word).begin();
      auto it = std::find_if(set.begin(), set.end(), [c](const auto& x) { return x.first == c; });
      if (it != set.end()) {
        it->second = it->second || common;
      } else {
        set.emplace_back(c, common);
      }
    }
    std::sort(set.begin(), set.end());
  }

  std::uint32_t weight_of(std::string_view word) const {
    std::uint32_t node = 0;
    for (char32_t c : vl_base::Scalars(word)) {
      auto next = tree_.child(node, c);
      if (!next) return 1;
      node = *next;
    }
    if (node == 0) return 1;
    const std::uint32_t entry = tree_.nodes()[node].entry;
    return entry == kNone ? 1 : tree_.index().entry(entry).weight;
  }

  // Words of the tree spelled by parts i, i+1, ...: one character per part.
  void walk(std::size_t i) {
    const std::size_t count = parts_.size();
    const std::uint64_t limit = std::max(steps_, kWalkStateLimit);
    std::vector<State> stack{State{i, 0, true}};
    while (!stack.empty()) {
      const State s = stack.back();
      stack.pop_back();
      if (steps_ == limit) {
        // One query processes so many states over all its walks; later
        // walks stop at their first state.
        steps_ = limit + 1;
        return;
      }
      if (s.node == 0) {
        // A walk starts at a part, so the root always has one to consume.
        for (const auto& [c, common] : sets_[s.part]) {
          if (auto child = tree_.child(0, c)) stack.push_back(State{s.part + 1, *child, s.common && common});
        }
      } else {
        const std::uint32_t entry = tree_.nodes()[s.node].entry;
        if (entry != kNone) {
          const index::IndexEntry e = tree_.index().entry(entry);
          insert(span(i, s.part - 1), std::string(e.word), {e.weight, s.common});
        }
        if (s.part < count) {
          const CharSet& set = sets_[s.part];
          if (set.size() <= tree_.child_count(s.node)) {
            for (const auto& [c, common] : set) {
              if (auto child = tree_.child(s.node, c)) stack.push_back(State{s.part + 1, *child, s.common && common});
            }
          } else {
            tree_.for_each_child(s.node, [&](char32_t c, std::uint32_t child) {
              if (const bool* common = flag_of(set, c)) stack.push_back(State{s.part + 1, child, s.common && *common});
            });
          }
        }
      }
      ++steps_;
    }
  }

  // Personal words spelled character by character over consecutive parts,
  // at every alignment; they only raise weights.
  void add_personal(std::span<const std::pair<std::string, std::uint32_t>> personal) {
    const std::size_t count = parts_.size();
    std::vector<char32_t> chars;
    for (const auto& [word, weight] : personal) {
      chars.clear();
      for (char32_t c : vl_base::Scalars(word)) chars.push_back(c);
      const std::size_t n = chars.size();
      if (n == 0 || n > count) continue;
      for (std::size_t s = 0; s + n <= count; ++s) {
        bool fits = true;
        bool common = true;
        for (std::size_t k = 0; k < n && fits; ++k) {
          const bool* flag = flag_of(sets_[s + k], chars[k]);
          fits = flag != nullptr;
          // The flag stops at the first false, as an and does.
          if (fits && common) common = *flag;
        }
        if (!fits) continue;
        auto [it, added] = results_.try_emplace(std::pair{span(s, s + n - 1), word}, Value{0, common});
        it->second.weight = std::max(it->second.weight, weight);
      }
    }
  }

  // User entries whose code is a run of whole parts (a separator closing the
  // run does not count), at full weight and common. Entries are looked up by
  // the run's text, so a large user lexicon costs nothing here.
  void add_user_entries() {
    if (user_.user_entries.empty()) return;
    const std::size_t count = parts_.size();
    for (std::size_t s = 0; s < count; ++s) {
      for (std::size_t t = s; t < count; ++t) {
        const std::string code = span(s, t);
        std::string_view compared = code;
        while (!compared.empty() && compared.back() == self_segmenting::kSeparator) compared.remove_suffix(1);
        for (const auto& entry : user_.user_entries_for(compared)) {
          insert(code, entry.word, {kUserEntryWeight, true});
        }
      }
    }
  }

  const WordTree& tree_;
  const index::Index& main_;
  std::string_view input_;
  std::vector<Part> parts_;
  const vl_user_data::UserData& user_;
  std::vector<CharSet> sets_;
  std::vector<std::vector<std::pair<std::string, bool>>> words_;
  Results results_;
  std::uint64_t steps_ = 0;
};

}  // namespace

SelfSegmentingLexicon SelfSegmentingLexicon::build(std::shared_ptr<const index::Index> sentence,
                                                   std::shared_ptr<const index::Index> main,
                                                   const std::optional<std::filesystem::path>& mixed_cache_path) {
  if (!main || !main->self_segmenting_profile) throw index::InvariantFailure("explicit self-segmenting profile");
  const auto profile = *main->self_segmenting_profile;
  return SelfSegmentingLexicon(WordTree::load_or_new(std::move(sentence), mixed_cache_path), std::move(main), profile);
}

std::shared_ptr<const index::Index> SelfSegmentingLexicon::query(
    std::string_view input, std::span<const std::pair<std::string, std::uint32_t>> personal,
    const vl_user_data::UserData& user) const {
  Results results;
  if (auto parts = self_segmenting::parts(profile_, input)) {
    results = Query(tree_, *main_, input, std::move(*parts), user).run(personal);
  }
  std::vector<std::pair<std::pair<std::string, std::string>, Value>> rows(std::make_move_iterator(results.begin()),
                                                                          std::make_move_iterator(results.end()));
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.first.first != b.first.first) return a.first.first < b.first.first;
    if (a.second.weight != b.second.weight) return a.second.weight > b.second.weight;
    return a.first.second < b.first.second;
  });
  vl_table::mb::Table table;
  table.description = std::string(kQueryDescription);
  table.alphabet = "abcdefghijklmnopqrstuvwxyz`";
  table.entries.reserve(rows.size());
  std::vector<std::uint32_t> weights;
  weights.reserve(rows.size());
  for (auto& [key, value] : rows) {
    table.entries.push_back(
        vl_table::mb::Entry{std::move(key.first), std::move(key.second), static_cast<std::uint8_t>(value.common ? 100 : 16)});
    weights.push_back(value.weight);
  }
  return std::make_shared<const index::Index>(
      index::Index::build_owned_inner(std::move(table), std::move(weights), /*skip_prefix_hints=*/false));
}

}  // namespace vl_engine::shape

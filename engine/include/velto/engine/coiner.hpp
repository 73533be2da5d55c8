#pragma once
// The phrase maker of one engine session. It watches the run of recent
// commits and makes automatic phrases from characters committed one segment
// at a time, and it derives the codes of new user entries. A code of a word
// of two or more characters comes from the phrase-coding rules applied to
// one full code per character; the hard part is choosing that full code when
// a character has several, which the typed input, the code of a longer
// segment and the table's own words (the table context) narrow down.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velto/engine/phrase_rules.hpp"
#include "velto/engine/shape_input_evidence.hpp"

namespace vl_engine::index {
class Index;
}

namespace vl_engine::phrase {

struct RecentSegment {
  std::string text;                 // at least one character
  std::optional<std::string> code;  // the code typed for it, when known
};

// One phrase made automatically.
struct Coined {
  std::string code;
  std::string text;
  bool operator==(const Coined&) const = default;
};

// (where in the full code, which character) pairs that a full code must meet.
using Constraint = std::pair<CodeAt, char32_t>;

// What is known about one character of a word whose code is derived.
struct Evidence {
  std::vector<Constraint> constraints;
  std::optional<std::string> typed;  // typed for this character alone
};

struct TableContext {
  std::optional<std::string> direct_code;  // the table holds the whole word under it
  // Per character: the candidate full codes the table's words support.
  std::vector<std::optional<std::vector<std::string_view>>> contexts;
};

// Turns a known code of an n-character word back into per-character
// constraints; none for a rule with a Whole pick or a code of another length.
std::optional<std::vector<std::vector<Constraint>>> invert(const Rule& rule, std::size_t n, std::string_view code);
bool satisfies(std::string_view code, std::span<const Constraint> constraints);

// The candidates that pass, or all of them when none does: narrowing never
// empties a list.
template <typename Test>
void narrow(std::vector<std::string_view>& candidates, Test&& test) {
  std::vector<std::string_view> kept;
  for (std::string_view c : candidates) {
    if (test(c)) kept.push_back(c);
  }
  if (!kept.empty()) candidates = std::move(kept);
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

class Coiner {
 public:
  using PhraseMap = std::unordered_map<std::string, std::vector<Coined>, StringHash, std::equal_to<>>;

  explicit Coiner(RuleSet rules_in) : rules(std::move(rules_in)) {}

  // Reports one committed segment; returns the phrases made by this commit,
  // and with `include_existing` those it made earlier for the same runs.
  std::vector<Coined> on_segment_commit_with_code_and_existing(const index::Index& index, std::string_view text,
                                                               std::optional<std::string_view> code,
                                                               bool include_existing);

  std::optional<std::string> derive_user_entry_code(const index::Index& index, std::string_view word) const;
  std::optional<std::string> derive_user_entry_code_with_input(
      const index::Index& index, std::string_view word,
      std::span<const shape_input_evidence::ShapeInputEvidence> records) const;
  // One typed code per character of the word.
  std::optional<std::string> derive_code_with_typed(const index::Index& index, std::string_view word,
                                                    std::span<const std::string> typed) const;
  // The first k letters of each character's full code, joined.
  std::optional<std::string> sentence_prefixes(const index::Index& index, std::string_view word,
                                               std::string_view code, std::size_t k) const;

  std::optional<std::string> derive_with_evidence(const index::Index& index, std::span<const std::string> characters,
                                                  std::span<const Evidence> evidence, bool use_table_context) const;
  std::optional<std::string> choose_full_code(const index::Index& index, std::string_view character,
                                              const Evidence& evidence,
                                              const std::optional<std::vector<std::string_view>>& context) const;
  TableContext table_context(const index::Index& index, std::span<const std::string> characters,
                             std::span<const Evidence> evidence, std::size_t longest_window) const;

  void set_rules(RuleSet new_rules) { rules = std::move(new_rules); }
  // Whether the phrase map lists `word` under `code`.
  bool has_coined(std::string_view code, std::string_view word) const;
  const std::vector<Coined>* coined_for(std::string_view code) const;

  RuleSet rules;
  std::vector<RecentSegment> recent;  // oldest first
  PhraseMap phrase_map;
  std::size_t recent_char_limit = 4;
  bool pinyin_mode = false;
  bool enabled = true;
};

// The characters of a text, each as its own UTF-8 text.
std::vector<std::string> split_characters(std::string_view text);

}  // namespace vl_engine::phrase

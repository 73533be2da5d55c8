// The phrase maker: automatic phrases from runs of commits, and codes for
// new user entries.
#include "velto/engine/coiner.hpp"

#include <algorithm>

#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::phrase {
namespace {

// A window of the table context tries at most this many combinations.
constexpr std::size_t kMaxCombinations = 64;

// Rules and constraints count letters by code point, so codes are unpacked here before being
// indexed; byte offsets would go wrong for any non-ASCII letter.
std::u32string scalars_of(std::string_view text) {
  std::u32string out;
  for (char32_t c : vl_base::Scalars(text)) out.push_back(c);
  return out;
}

// The result is a view into the string held by the index, so it must not outlive that entry. A
// character without a full code gives nullopt.
std::optional<std::string_view> full_code_of(const index::Index& index, std::string_view character) {
  const auto it = index.full_code.find(std::string(character));
  if (it == index.full_code.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Saturating product of the window's list sizes, stopping once it exceeds
// the cap (a long word of ambiguous characters would otherwise wrap).
std::size_t capped_product(const std::vector<std::vector<std::string_view>>& lists, std::size_t from,
                           std::size_t count) {
  std::size_t product = 1;
  for (std::size_t i = from; i < from + count; ++i) {
    product *= lists[i].size();
    // Returning cap + 1 is enough for the caller's "greater than" test. List sizes 5, 5 and 3 go
    // 5, 25, 75, and 75 is reported as 65.
    if (product > kMaxCombinations) return kMaxCombinations + 1;
  }
  return product;
}

// The first k characters of a text, when it has that many.
std::optional<std::string_view> first_characters(std::string_view text, std::size_t k) {
  std::size_t taken = 0;
  for (auto it = vl_base::Scalars(text).begin(), end = vl_base::Scalars(text).end(); it != end; ++it) {
    // The test comes before the count, so the cut falls at the start of character k: with k = 2
    // the third character's offset ends the prefix.
    if (taken == k) return text.substr(0, it.offset());
    ++taken;
  }
  // A text of exactly k characters runs out before the cut above is reached, so it is returned
  // whole; a shorter one gives nullopt.
  if (taken == k) return text;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> split_characters(std::string_view text) {
  std::vector<std::string> out;
  for (char32_t c : vl_base::Scalars(text)) out.push_back(vl_base::to_utf8(c));
  return out;
}

// Runs a rule backwards: letter j of a phrase code came from pick j, so it becomes a constraint on
// the character and code position that pick reads. If the picks are letters 0 and 1 of character
// 0, then letters 0 and 1 of character 1, "abcd" says the first code starts with "ab" and the
// second with "cd". A character no pick reads gets an empty list.
std::optional<std::vector<std::vector<Constraint>>> invert(const Rule& rule, std::size_t n, std::string_view code) {
  const std::u32string letters = scalars_of(code);
  const auto& picks = rule.picks();
  if (letters.size() != picks.size()) return std::nullopt;
  std::vector<std::vector<Constraint>> out(n);
  for (std::size_t j = 0; j < picks.size(); ++j) {
    const Pick& pick = picks[j];
    // A Whole pick has no single letter position to constrain. The range check also has to precede
    // the subtraction below, which would wrap for an index of n or more.
    if (std::holds_alternative<Whole>(pick.code_at) || pick.char_index >= n) return std::nullopt;
    // Counting from the end starts at 0 for the last character: with n = 4, char_index 0 maps to 3
    // and char_index 1 to 2.
    const std::size_t at = pick.from_end ? n - 1 - pick.char_index : pick.char_index;
    out[at].emplace_back(pick.code_at, letters[j]);
  }
  return out;
}

// Every constraint has to hold, and a position beyond the end of the code counts as a mismatch.
// FromEnd 0 is the last letter, so for "abc" FromEnd 2 tests 'a' and FromEnd 3 fails.
bool satisfies(std::string_view code, std::span<const Constraint> constraints) {
  if (constraints.empty()) return true;
  const std::u32string letters = scalars_of(code);
  for (const auto& [at, c] : constraints) {
    if (const auto* s = std::get_if<FromStart>(&at)) {
      if (s->k >= letters.size() || letters[s->k] != c) return false;
    } else if (const auto* e = std::get_if<FromEnd>(&at)) {
      if (e->k >= letters.size() || letters[letters.size() - 1 - e->k] != c) return false;
    }
  }
  return true;
}

const std::vector<Coined>* Coiner::coined_for(std::string_view code) const {
  const auto it = phrase_map.find(code);
  return it == phrase_map.end() ? nullptr : &it->second;
}

// Duplicates are judged per code: the same word coined under another code does not count.
bool Coiner::has_coined(std::string_view code, std::string_view word) const {
  const auto* list = coined_for(code);
  return list != nullptr &&
         std::any_of(list->begin(), list->end(), [&](const Coined& coined) { return coined.text == word; });
}

// Picks one full code for a character that may have several. Typed prefix, constraints and table
// context narrow the candidates in that order; the result is copied out of the views into its own
// string.
std::optional<std::string> Coiner::choose_full_code(const index::Index& index, std::string_view character,
                                                    const Evidence& evidence,
                                                    const std::optional<std::vector<std::string_view>>& context) const {
  const auto full = full_code_of(index, character);
  // An empty typed string means nothing was recorded, and is treated like an absent one.
  const bool typed = evidence.typed && !evidence.typed->empty();
  auto as_result = [](std::optional<std::string_view> code) -> std::optional<std::string> {
    if (!code) return std::nullopt;
    return std::string(*code);
  };
  if (!typed && evidence.constraints.empty() && !context) return as_result(full);
  std::vector<std::string_view> candidates = index.coining_code_groups(character);
  // With fewer than two candidates there is no choice for the evidence to influence, so the
  // index's full code stands even if it contradicts that evidence.
  if (candidates.size() < 2) return as_result(full);
  if (typed) narrow(candidates, [&](std::string_view c) { return c.starts_with(*evidence.typed); });
  if (!evidence.constraints.empty()) narrow(candidates, [&](std::string_view c) { return satisfies(c, evidence.constraints); });
  if (context) {
    narrow(candidates, [&](std::string_view c) { return std::find(context->begin(), context->end(), c) != context->end(); });
  }
  // The index's own full code wins whenever it survived the narrowing; otherwise the first
  // remaining candidate is taken.
  if (full && std::find(candidates.begin(), candidates.end(), *full) != candidates.end()) return std::string(*full);
  return std::string(candidates.front());
}

// Uses words already in the index to settle which code an ambiguous character has. For each window
// of neighbouring characters it tries the combinations of their codes, keeps those whose rule-made
// code lists exactly that word, and records per character the codes that took part. An unset
// context means the table said nothing about that character. The contexts hold views, not copies.
TableContext Coiner::table_context(const index::Index& index, std::span<const std::string> characters,
                                   std::span<const Evidence> evidence, std::size_t longest_window) const {
  const std::size_t n = characters.size();
  TableContext result;
  // Sized before the early returns, since callers index contexts by character even when nothing
  // was found.
  result.contexts.resize(n);

  std::vector<std::vector<std::string_view>> lists(n);
  bool ambiguous = false;
  for (std::size_t i = 0; i < n; ++i) {
    lists[i] = index.coining_code_groups(characters[i]);
    if (evidence[i].typed) {
      const std::string& typed = *evidence[i].typed;
      narrow(lists[i], [&](std::string_view c) { return c.starts_with(typed); });
    }
    narrow(lists[i], [&](std::string_view c) { return satisfies(c, evidence[i].constraints); });
    // A character with no code left makes the whole search pointless, so all contexts stay unset.
    if (lists[i].empty()) return result;
    if (lists[i].size() >= 2) ambiguous = true;
  }
  if (!ambiguous) return result;

  std::vector<std::size_t> choice;
  std::vector<std::string_view> codes;
  std::vector<std::vector<std::size_t>> hits;
  // Longer windows go first, so that their finding is in place before shorter words are allowed to
  // narrow it. For n = 0 or 1 the loop does not run.
  for (std::size_t window = std::min(longest_window, n); window >= 2; --window) {
    const Rule* rule = rules.rule_for(window);
    if (rule == nullptr) continue;
    for (std::size_t t = 0; t + window <= n; ++t) {
      const bool open = std::any_of(lists.begin() + static_cast<std::ptrdiff_t>(t),
                                    lists.begin() + static_cast<std::ptrdiff_t>(t + window),
                                    [](const auto& list) { return list.size() >= 2; });
      // A window where each character has one code can narrow nothing, and one over the cap is
      // skipped whole rather than searched in part.
      if (!open || capped_product(lists, t, window) > kMaxCombinations) continue;
      std::string word;
      for (std::size_t i = t; i < t + window; ++i) word += characters[i];

      // Odometer over the window's lists; the first list turns fastest.
      hits.clear();
      choice.assign(window, 0);
      while (true) {
        codes.clear();
        for (std::size_t k = 0; k < window; ++k) codes.push_back(lists[t + k][choice[k]]);
        if (auto code = rule->apply(codes); code && index.exact_word_entry(*code, word)) {
          hits.push_back(choice);
          // The first hit spanning the whole text is kept as its direct code. The move is fine
          // here because the lookup has already used the code.
          if (window == n && !result.direct_code) result.direct_code = std::move(*code);
        }
        // A wheel that reaches its list size resets to 0 and carries to the next. Lists of 2 and 3
        // give (0,0), (1,0), (0,1), (1,1), (0,2), (1,2); the next carry pushes k to the window
        // size and ends the search.
        std::size_t k = 0;
        while (k < window && ++choice[k] == lists[t + k].size()) choice[k++] = 0;
        if (k == window) break;
      }
      if (hits.empty()) continue;

      for (std::size_t k = 0; k < window; ++k) {
        const auto& list = lists[t + k];
        std::vector<std::string_view> supported;
        for (std::size_t c = 0; c < list.size(); ++c) {
          const bool seen = std::any_of(hits.begin(), hits.end(), [&](const auto& hit) { return hit[k] == c; });
          if (seen) supported.push_back(list[c]);
        }
        // If all of a character's codes occur in hits, the word does not tell them apart, so no
        // context is recorded.
        if (supported.empty() || supported.size() == list.size()) continue;
        auto& context = result.contexts[t + k];
        if (!context) {
          context = std::move(supported);
          continue;
        }
        // A further window may only shrink the context: {a, b} met by {b, c} leaves {b}. If the
        // two share nothing, the context found earlier stays, so a set context is not emptied.
        std::vector<std::string_view> reduced;
        for (std::string_view c : *context) {
          if (std::find(supported.begin(), supported.end(), c) != supported.end()) reduced.push_back(c);
        }
        if (!reduced.empty()) *context = std::move(reduced);
      }
    }
  }
  return result;
}

// Shared path from per-character evidence to a phrase code: choose a full code for each character,
// then apply the rule for n characters. Evidence must hold one entry per character. One character
// without a code fails the whole word.
std::optional<std::string> Coiner::derive_with_evidence(const index::Index& index,
                                                        std::span<const std::string> characters,
                                                        std::span<const Evidence> evidence,
                                                        bool use_table_context) const {
  const std::size_t n = characters.size();
  if (index.table_only_phrase_codes || n < 2) return std::nullopt;
  const Rule* rule = rules.rule_for(n);
  if (rule == nullptr) return std::nullopt;
  std::vector<std::optional<std::vector<std::string_view>>> contexts(n);
  if (use_table_context) contexts = table_context(index, characters, evidence, n).contexts;
  std::vector<std::string> full_codes;
  full_codes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto code = choose_full_code(index, characters[i], evidence[i], contexts[i]);
    if (!code) return std::nullopt;
    full_codes.push_back(std::move(*code));
  }
  return rule->apply(std::span<const std::string>(full_codes));
}

// Typed codes pair with characters by position, so the counts must agree; an empty string leaves
// that character without evidence.
std::optional<std::string> Coiner::derive_code_with_typed(const index::Index& index, std::string_view word,
                                                          std::span<const std::string> typed) const {
  if (pinyin_mode) return std::nullopt;
  const std::vector<std::string> characters = split_characters(word);
  if (characters.size() != typed.size()) return std::nullopt;
  std::vector<Evidence> evidence(characters.size());
  for (std::size_t i = 0; i < typed.size(); ++i) evidence[i].typed = typed[i];
  return derive_with_evidence(index, characters, evidence, false);
}

std::optional<std::string> Coiner::derive_user_entry_code(const index::Index& index, std::string_view word) const {
  if (pinyin_mode) return index.preferred_pinyin_code_for_word(word);
  const std::vector<std::string> characters = split_characters(word);
  const std::size_t n = characters.size();
  if (index.table_only_phrase_codes || n < 2) return std::nullopt;
  const Rule* rule = rules.rule_for(n);
  if (rule == nullptr) return std::nullopt;
  const std::vector<Evidence> evidence(n);
  TableContext context = table_context(index, characters, evidence, n);
  // A code under which the index already lists this exact word is preferred to one built by the
  // rule.
  if (context.direct_code) return context.direct_code;
  std::vector<std::string> full_codes;
  full_codes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto code = choose_full_code(index, characters[i], evidence[i], context.contexts[i]);
    if (!code) return std::nullopt;
    full_codes.push_back(std::move(*code));
  }
  return rule->apply(std::span<const std::string>(full_codes));
}

// Derives a code for a word from the commits that spelled it. The records must join to exactly
// this word, and each non-empty list of character codes must have one entry per character;
// otherwise there is no result. Records that carry no code at all fall back to the plain
// derivation.
std::optional<std::string> Coiner::derive_user_entry_code_with_input(
    const index::Index& index, std::string_view word,
    std::span<const shape_input_evidence::ShapeInputEvidence> records) const {
  if (records.empty() || pinyin_mode) return derive_user_entry_code(index, word);
  std::string joined;
  bool any_code = false;
  for (const auto& record : records) {
    if (record.word.empty()) return std::nullopt;
    if (!record.character_codes.empty() && record.character_codes.size() != vl_base::scalar_count(record.word)) {
      return std::nullopt;
    }
    joined += record.word;
    if (!record.code.empty()) any_code = true;
    for (const std::string& c : record.character_codes) {
      if (!c.empty()) any_code = true;
    }
  }
  if (joined != word) return std::nullopt;
  if (!any_code) return derive_user_entry_code(index, word);

  std::vector<std::string> characters;
  std::vector<Evidence> evidence;
  for (const auto& record : records) {
    const std::vector<std::string> own = split_characters(record.word);
    const std::size_t s = own.size();
    std::optional<std::vector<std::vector<Constraint>>> inverted;
    if (s >= 2) {
      // The code of a multi-character record is a phrase code, so it is inverted into constraints
      // on its characters. If its length does not fit the rule, it adds no evidence.
      if (const Rule* rule = rules.rule_for(s)) inverted = invert(*rule, s, record.code);
    }
    for (std::size_t j = 0; j < s; ++j) {
      Evidence e;
      // A character's own code takes precedence; the record's code stands in for it when the
      // record is one character long.
      if (j < record.character_codes.size() && !record.character_codes[j].empty()) {
        e.typed = record.character_codes[j];
      } else if (s == 1 && !record.code.empty()) {
        e.typed = record.code;
      }
      if (inverted) e.constraints = std::move((*inverted)[j]);
      characters.push_back(own[j]);
      evidence.push_back(std::move(e));
    }
  }
  // The shared derivation refuses fewer than two characters, so a single one gets its chosen full
  // code directly.
  if (characters.size() == 1) return choose_full_code(index, characters[0], evidence[0], std::nullopt);
  return derive_with_evidence(index, characters, evidence, true);
}

// Builds a code of k letters per character, as the first k letters of each character's full code.
// It fails if any character has no full code or one shorter than k.
std::optional<std::string> Coiner::sentence_prefixes(const index::Index& index, std::string_view word,
                                                     std::string_view code, std::size_t k) const {
  if (k == 0 || word.empty()) return std::nullopt;
  const std::vector<std::string> characters = split_characters(word);
  const std::size_t n = characters.size();

  // A stored code that already spells k letters per character is kept.
  if (is_ascii(code) && code.size() == n * k) {
    bool fits = true;
    for (std::size_t i = 0; i < n && fits; ++i) {
      // Byte slicing works because the code is ASCII here. With n = 2 and k = 2, "abcd" is kept if
      // some code of the first character starts with "ab" and some code of the second with "cd".
      const std::string_view slice = code.substr(i * k, k);
      const auto groups = index.coining_code_groups(characters[i]);
      fits = std::any_of(groups.begin(), groups.end(), [&](std::string_view g) { return g.starts_with(slice); });
    }
    if (fits) return std::string(code);
  }

  std::vector<Evidence> evidence(n);
  if (n >= 2) {
    // A code not in that form is read as a phrase code instead, and its letters help choose among
    // each character's full codes.
    if (const Rule* rule = rules.rule_for(n)) {
      if (auto inverted = invert(*rule, n, code)) {
        for (std::size_t i = 0; i < n; ++i) evidence[i].constraints = std::move((*inverted)[i]);
      }
    }
  }
  const TableContext context = table_context(index, characters, evidence, n);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto full = choose_full_code(index, characters[i], evidence[i], context.contexts[i]);
    if (!full) return std::nullopt;
    const auto prefix = first_characters(*full, k);
    if (!prefix) return std::nullopt;
    out.append(*prefix);
  }
  return out;
}

// Each commit joins a short history, and every run of segments ending in the new one is a
// candidate phrase. After A, B and C these are C, BC and ABC. The return value holds the phrases
// coined now, plus those coined before if include_existing is set.
std::vector<Coined> Coiner::on_segment_commit_with_code_and_existing(const index::Index& index, std::string_view text,
                                                                     std::optional<std::string_view> code,
                                                                     bool include_existing) {
  std::vector<Coined> made;
  // The enabled switch has no effect in pinyin mode.
  if (!pinyin_mode && !enabled) {
    recent.clear();
    return made;
  }
  const std::size_t count = vl_base::scalar_count(text);
  if (count == 0) return made;
  // A segment over the limit breaks the run: the history is dropped so that later commits are not
  // joined to text from before it.
  if (count > recent_char_limit) {
    recent.clear();
    return made;
  }
  recent.push_back(RecentSegment{std::string(text), code ? std::optional<std::string>(std::string(*code)) : std::nullopt});
  std::size_t total = 0;
  for (const auto& segment : recent) total += vl_base::scalar_count(segment.text);
  // The oldest segments go first. With a limit of 5, segments of 2, 2 and 3 characters total 7,
  // and dropping the first leaves 5. The new segment alone fits the limit, so it survives.
  while (total > recent_char_limit) {
    total -= vl_base::scalar_count(recent.front().text);
    recent.erase(recent.begin());
  }

  for (std::size_t i = 1; i <= recent.size(); ++i) {
    const std::span<const RecentSegment> run(recent.data() + recent.size() - i, i);
    std::string run_text;
    for (const auto& segment : run) run_text += segment.text;
    // A run needs two characters, not two segments, so one longer segment can be coined by itself.
    if (vl_base::scalar_count(run_text) < 2) continue;

    std::optional<std::string> run_code;
    if (pinyin_mode) {
      std::string joined;
      bool complete = true;
      for (const auto& segment : run) {
        if (segment.code) {
          joined += *segment.code;
        } else if (auto full = full_code_of(index, segment.text)) {
          // A segment committed without a code is looked up by its whole text. If that fails, the
          // run gets no code, and the longer runs containing it fail too.
          joined += *full;
        } else {
          complete = false;
          break;
        }
      }
      if (complete) run_code = std::move(joined);
    } else {
      std::vector<std::string> characters;
      std::vector<Evidence> evidence;
      for (const auto& segment : run) {
        const std::vector<std::string> own = split_characters(segment.text);
        if (own.size() == 1) {
          Evidence e;
          // For a lone character the committed code is its typed prefix; for a longer segment it
          // is a phrase code, and is inverted below.
          if (segment.code && !segment.code->empty()) e.typed = *segment.code;
          characters.push_back(own[0]);
          evidence.push_back(std::move(e));
          continue;
        }
        std::optional<std::vector<std::vector<Constraint>>> inverted;
        if (segment.code) {
          if (const Rule* rule = rules.rule_for(own.size())) inverted = invert(*rule, own.size(), *segment.code);
        }
        for (std::size_t j = 0; j < own.size(); ++j) {
          Evidence e;
          if (inverted) e.constraints = std::move((*inverted)[j]);
          characters.push_back(own[j]);
          evidence.push_back(std::move(e));
        }
      }
      run_code = derive_with_evidence(index, characters, evidence, false);
    }
    if (!run_code) continue;

    if (has_coined(*run_code, run_text)) {
      if (include_existing) made.push_back(Coined{*run_code, run_text});
      continue;
    }
    // Words the index already lists under this code are not coined again, except in pinyin mode,
    // where this check is not made.
    if (!pinyin_mode && index.contains(*run_code, run_text)) continue;
    Coined coined{*run_code, run_text};
    // The map receives a copy, because the same phrase is then moved into the result.
    phrase_map[*run_code].push_back(coined);
    made.push_back(std::move(coined));
  }
  return made;
}

}  // namespace vl_engine::phrase

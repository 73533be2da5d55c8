// Every character's full codes for the mixed shape-code word trie: its main
// code, plus the complete codes of other lead letters that the sentence
// index spells the character with. Runs at every open of a cached mixed
// lexicon, so the pass keeps its working tables in flat arrays.
#include <algorithm>
#include <array>

#include "shape/code_text.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace vl_engine::shape_sentence {
namespace {

constexpr std::uint32_t kEnd = 0xFFFFFFFF;

// One lead key of a character and its longest code; a character's leads are
// chained from its head in order of first sight.
struct Lead {
  std::string_view key;
  std::string_view code;
  std::uint32_t next = kEnd;
};

}  // namespace

FullCodes mixed_full_codes(const index::Index& table, const index::Index& sentence, std::uint64_t m) {
  const shape_text::AlphabetSet alphabet(table);
  // Per character (numbered in order of first sight): its main code, the
  // whole longest qualifying code as shape_prefix_map gives it uncut, and
  // the head of its chain of lead keys (codes of at least m characters).
  shape_text::CharNumbers numbers;
  std::vector<std::string_view> main;
  std::vector<std::uint32_t> heads;
  std::vector<Lead> leads;
  std::size_t with_leads = 0;
  const std::size_t rows = table.row_count();
  for (std::size_t i = 0; i < rows && !alphabet.empty(); ++i) {
    const auto e = table.entry(i);
    const auto c = shape_text::single_character(e.word);
    if (!c || !shape_text::qualifies(e.code, alphabet)) continue;
    const std::uint32_t k = numbers.number(*c);
    if (k == main.size()) {
      main.push_back(e.code);
      heads.push_back(kEnd);
    } else if (e.code.size() > main[k].size()) {
      main[k] = e.code;
    }
    const std::string_view key = shape_text::prefix_chars(e.code, m);
    if (key.size() == e.code.size() && shape_text::char_count(e.code) < m) continue;
    with_leads += heads[k] == kEnd;
    std::uint32_t* link = &heads[k];
    while (*link != kEnd && leads[*link].key != key) link = &leads[*link].next;
    if (*link == kEnd) {
      *link = static_cast<std::uint32_t>(leads.size());
      leads.push_back(Lead{key, e.code});
      continue;
    }
    // Each lead key keeps its longest code, the smallest of equally long ones.
    std::string_view& stored = leads[*link].code;
    if (e.code.size() > stored.size() || (e.code.size() == stored.size() && e.code < stored)) stored = e.code;
  }

  // A letter that leads a code of more than half of these characters is how
  // most characters are typed anyway. Leads begin with a-z.
  std::array<std::size_t, 26> letter_counts{};
  for (std::uint32_t head : heads) {
    std::uint32_t seen = 0;
    for (std::uint32_t l = head; l != kEnd; l = leads[l].next) seen |= 1U << (leads[l].key[0] - 'a');
    for (int b = 0; b < 26; ++b) letter_counts[b] += (seen >> b) & 1;
  }
  auto dominant = [&](char letter) {
    return letter >= 'a' && letter <= 'z' && 2 * letter_counts[letter - 'a'] > with_leads;
  };

  FullCodes out;
  out.reserve(main.size());
  std::string word;
  for (std::uint32_t k = 0; k < main.size(); ++k) {
    const char32_t c = numbers.character(k);
    const std::string_view code = main[k];
    const std::string_view own_key = shape_text::prefix_chars(code, m);
    std::vector<std::string> alternatives;
    if (heads[k] != kEnd && leads[heads[k]].next != kEnd) {
      word.clear();
      vl_base::append_utf8(word, c);
      for (std::uint32_t l = heads[k]; l != kEnd; l = leads[l].next) {
        if (leads[l].key != own_key && sentence.contains(leads[l].key, word)) alternatives.emplace_back(leads[l].code);
      }
      std::sort(alternatives.begin(), alternatives.end());
    }
    if (!code.empty() && dominant(code[0]) && !alternatives.empty()) {
      out.emplace(c, std::move(alternatives));
    } else {
      alternatives.insert(alternatives.begin(), std::string(code));
      out.emplace(c, std::move(alternatives));
    }
  }
  return out;
}

}  // namespace vl_engine::shape_sentence

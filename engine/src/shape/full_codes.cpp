// Every character's full codes for the mixed shape-code word trie: its main
// code, plus the complete codes of other lead letters that the sentence
// index spells the character with. Runs at every open of a cached mixed
// lexicon, so the pass keeps its working tables in flat arrays.
#include "shape/full_codes_pass.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace vl_engine::shape_sentence {

FullCodesPass::FullCodesPass(const index::Index& table, const index::Index& sentence, std::uint64_t m)
    : sentence_(sentence), m_(m) {
  const shape_text::AlphabetSet alphabet(table);
  // Per character (numbered in order of first sight): its main code, the
  // whole longest qualifying code as shape_prefix_map gives it uncut, and
  // the chain of its lead keys (codes of at least m characters).
  const std::size_t rows = table.row_count();
  for (std::size_t i = 0; i < rows && !alphabet.empty(); ++i) {
    const auto e = table.entry(i);
    const auto c = shape_text::single_character(e.word);
    if (!c || !shape_text::qualifies(e.code, alphabet)) continue;
    const std::uint32_t k = numbers_.number(*c);
    if (k == main_.size()) {
      main_.push_back(e.code);
      heads_.push_back(kEnd);
    } else if (e.code.size() > main_[k].size()) {
      main_[k] = e.code;
    }
    const std::string_view key = shape_text::prefix_chars(e.code, m);
    if (key.size() == e.code.size() && shape_text::char_count(e.code) < m) continue;
    with_leads_ += heads_[k] == kEnd;
    std::uint32_t* link = &heads_[k];
    while (*link != kEnd && leads_[*link].key != key) link = &leads_[*link].next;
    if (*link == kEnd) {
      *link = static_cast<std::uint32_t>(leads_.size());
      leads_.push_back(Lead{key, e.code});
      continue;
    }
    // Each lead key keeps its longest code, the smallest of equally long ones.
    std::string_view& stored = leads_[*link].code;
    if (e.code.size() > stored.size() || (e.code.size() == stored.size() && e.code < stored)) stored = e.code;
  }
  // A letter that leads a code of more than half of the characters with
  // leads is how most characters are typed anyway. Leads begin with a-z.
  for (std::uint32_t head : heads_) {
    std::uint32_t seen = 0;
    for (std::uint32_t l = head; l != kEnd; l = leads_[l].next) seen |= 1U << (leads_[l].key[0] - 'a');
    for (int b = 0; b < 26; ++b) letter_counts_[b] += (seen >> b) & 1;
  }
}

FullCodes mixed_full_codes(const index::Index& table, const index::Index& sentence, std::uint64_t m) {
  const FullCodesPass pass(table, sentence, m);
  FullCodes out;
  out.reserve(pass.size());
  pass.for_each([&](char32_t c, std::span<const std::string_view> codes) {
    out.emplace(c, std::vector<std::string>(codes.begin(), codes.end()));
  });
  return out;
}

}  // namespace vl_engine::shape_sentence

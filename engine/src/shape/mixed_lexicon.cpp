// Building the mixed shape lexicon: full codes, fragments, the word trie and
// its lookup tables, each phase under its probe label. The maps the tables
// are made from live only while building.
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::shape_mixed {

ShapeMixedLexicon ShapeMixedLexicon::build(std::shared_ptr<const index::Index> sentence, const index::Index& table) {
  // The 2 has to agree with the one same_full_codes passes: a cache written from this lexicon may
  // later be checked against codes computed there, and is refused if they differ.
  FullCodes full = probe::measure(probe::label::mixed_trie_full_codes,
                                  [&] { return shape_sentence::mixed_full_codes(table, *sentence, 2); });
  // Moved only here, since the pass above still reads the index through this pointer.
  return from_full_codes(std::move(sentence), std::move(full));
}

ShapeMixedLexicon ShapeMixedLexicon::from_full_codes(std::shared_ptr<const index::Index> sentence, FullCodes full) {
  namespace label = probe::label;
  const CodeTokens tokens = probe::measure(label::mixed_trie_code_segments, [&] { return code_tokens(full); });
  // Taken from the tokens themselves, as tables_fault refuses a cache whose two-letter fragments
  // are not also found in the token table.
  const PartialLists partial = partial_lists(tokens);
  std::vector<char32_t> characters;
  characters.reserve(full.size());
  for (const auto& [c, codes] : full) characters.push_back(c);
  // Word selection is given just the characters that have an entry in the full codes.
  const KnownChars known(characters);
  std::vector<WordKey> keys = probe::measure(label::mixed_trie_select_words, [&] { return select_words(*sentence, known); });
  probe::measure(label::mixed_trie_sort_words, [&] { sort_word_keys(keys, *sentence); });
  Trie trie = probe::measure(label::mixed_trie_build, [&] { return build_trie(std::move(keys), *sentence); });
  const WideLists wide = probe::measure(label::mixed_trie_wide_nodes, [&] { return wide_lists(trie.nodes); });
  const CodeTokens complete =
      probe::measure(label::mixed_trie_full_code_segments, [&] { return complete_code_tokens(full); });
  ShapeMixedLexicon out;
  // Node links and the node count are read here, so the trie's nodes may be moved out only
  // afterwards.
  out.flat = flat_lookups(full, trie.roots, wide, tokens, complete, partial, trie.nodes.size());
  out.nodes = std::move(trie.nodes);
  // Last use of the pointer: selecting, sorting and building above all dereference it.
  out.index = std::move(sentence);
  return out;
}

}  // namespace vl_engine::shape_mixed

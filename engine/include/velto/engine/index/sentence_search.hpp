#pragma once
// What the whole-sentence search keeps between calls. Typing asks for the
// sentence of the whole input after every key, and consecutive inputs share
// most of their beginning; a workspace keeps the lattice of the last search
// so that the next one recomputes only the positions the change can reach.
// Results are exactly those of a fresh search.
//
// The workspace recognises the index, the grammar and the user-entry map by
// identity, not by content: whoever changes one of them in place (the
// session rebuilding its personal entries, installing a grammar) must call
// clear(). One workspace serves one thread at a time.
#include <memory>
#include <vector>

#include "velto/engine/index/sentence_candidate.hpp"

namespace vl_engine::index {

class SentenceSearchWorkspace {
 public:
  SentenceSearchWorkspace();
  ~SentenceSearchWorkspace();
  SentenceSearchWorkspace(SentenceSearchWorkspace&&) noexcept;
  SentenceSearchWorkspace& operator=(SentenceSearchWorkspace&&) noexcept;

  // Forgets the last search; the next one starts from nothing.
  void clear() noexcept;
  // The same, but for the grammar terms, which a search keeps as long as
  // the owner of its index's row keys and its grammar are those they were
  // computed under (Index::term_keys_of): an index without keys of its own
  // owns its row numbers, and keeps nothing for the next index.
  void clear_but_terms() noexcept;
  // The same, but for the lattices of the answers of a family
  // (Index::answer_family), which name no index: a search over another
  // answer of the family keeps their cells where both answers hold the same
  // rows.
  void clear_but_families() noexcept;
  // Keeps what its searches learn of the data with what those of `with`
  // learn, from now on: searches over the same index and grammar score the
  // same words in the same contexts, and searches of the same query look up
  // the same spans, tail completions and two-word joins. Clearing either
  // workspace clears this for both.
  void share_with(SentenceSearchWorkspace& with);
  // Hands back a list of results once read: the next search writes its
  // results into the strings of these candidates instead of new ones.
  void recycle(std::vector<SentenceCandidate>&& list) noexcept;

  struct State;
  State& state() noexcept { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vl_engine::index

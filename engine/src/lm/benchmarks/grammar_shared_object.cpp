// The scoring call compiled into a shared object, as the core library that
// the add-on loads is built. There the timing probe's thread-local switch,
// tested on every score, is not at a fixed offset from the thread pointer as
// in an executable: its access model decides what "probe off" costs. The
// object links its own hidden copy of the engine, so the scoring code runs
// inside it.
#include "grammar_shared_object.hpp"

#include "velto/engine/timing_probe.hpp"

std::int64_t score_in_shared_object(const vl_engine::grammar::Grammar& grammar,
                                    const vl_engine::grammar::PreparedGrammarContext& context, std::string_view word,
                                    const vl_engine::grammar::PreparedGrammarSegment& segment) noexcept {
  return grammar.score_prepared_context(context, word, segment);
}

void probe_off_counts_in_shared_object(std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) vl_engine::probe::add(vl_engine::probe::label::grammar_scoring, 1);
}

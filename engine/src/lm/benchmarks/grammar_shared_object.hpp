#pragma once
// The scoring call built into a shared object of its own, for the grammar
// benchmark (grammar_shared_object.cpp says why).
#include <cstdint>
#include <string_view>

#include "velto/engine/grammar.hpp"

__attribute__((visibility("default"))) std::int64_t score_in_shared_object(
    const vl_engine::grammar::Grammar& grammar, const vl_engine::grammar::PreparedGrammarContext& context,
    std::string_view word, const vl_engine::grammar::PreparedGrammarSegment& segment) noexcept;

// `count` counting calls of the timing probe while it is off, made inside the
// shared object: what the switch's test costs there, with nothing else.
__attribute__((visibility("default"))) void probe_off_counts_in_shared_object(std::uint64_t count);

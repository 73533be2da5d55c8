#pragma once
// The path rules that the full and the incremental direct decode share.
#include <vector>

#include "velto/engine/search/direct_auxiliary.hpp"

namespace vl_engine::direct_auxiliary::detail {

// The grammar's left context of a path: its last word (none for the empty
// path) and its text. Borrows the path's last word.
grammar::PreparedGrammarContext left_context(const DirectPath& path, const grammar::Grammar& grammar);

// Offers `path` followed by `arc`, scoring `score`, to a bucket held in
// bucket order (score descending, text, code): admitted while the bucket
// has room or the score reaches its lowest; an equal text, code and last
// word is replaced only by a strictly higher score; inserted after every
// path that sorts before or equal to it; at most kPathsPerPosition kept.
void offer(std::vector<DirectPath>& bucket, const DirectPath& path, const ArcWord& arc, std::int64_t score);

// The first path of each text, in order.
std::vector<DirectPath> distinct_texts(std::vector<DirectPath> paths);

}  // namespace vl_engine::direct_auxiliary::detail

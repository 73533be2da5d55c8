#pragma once
// The path rules that the full and the incremental direct decode share.
#include <cstdint>
#include <string_view>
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

// A bucket under the rules of offer that keeps a key of each path's last
// word beside it, so that an offer finds the path it would replace without
// comparing texts.
class PathBucket {
 public:
  PathBucket() = default;
  // A bucket already in bucket order.
  explicit PathBucket(std::vector<DirectPath> paths);

  // The key of an arc's word, computed once per arc.
  static std::uint64_t word_key(std::string_view last_word) noexcept;
  void offer(const DirectPath& path, const ArcWord& arc, std::uint64_t word_key, std::int64_t score);
  // The paths in bucket order; leaves the bucket empty.
  std::vector<DirectPath> take();

 private:
  // The paths stay in their slots and `order_` holds the slots in bucket
  // order, so an insertion shifts numbers, not paths; a path that leaves
  // lends its slot to the next.
  std::vector<DirectPath> slots_;
  // Per slot: its path's word key.
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> order_;
};

// The first path of each text, in order.
std::vector<DirectPath> distinct_texts(std::vector<DirectPath> paths);

}  // namespace vl_engine::direct_auxiliary::detail

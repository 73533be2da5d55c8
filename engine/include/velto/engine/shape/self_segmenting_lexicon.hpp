#pragma once
// The lexicon of a self-segmenting table: a typed code is cut into one part
// per character, and every word the parts can spell becomes a row of a small
// owned index: each part's single characters and one-part words from the
// main table, words of the word tree spelled over consecutive parts, the
// session's personal words and the user's own entries.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velto/engine/index/index.hpp"
#include "velto/engine/shape/self_segmenting.hpp"
#include "velto/engine/shape/self_segmenting_tree.hpp"
#include "velto/user_data/model.hpp"

namespace vl_engine::shape {

// Walk states one query processes at most, over all its walks.
inline constexpr std::uint64_t kWalkStateLimit = 250'000;
// The weight a user entry gives its word.
inline constexpr std::uint32_t kUserEntryWeight = 1'000'000;
inline constexpr std::string_view kQueryDescription = "自分割形码查询";

class SelfSegmentingLexicon {
 public:
  // The main index must carry a self-segmenting profile (else
  // index::InvariantFailure "explicit self-segmenting profile"). The word
  // tree comes from its cache file beside `mixed_cache_path` when valid.
  static SelfSegmentingLexicon build(std::shared_ptr<const index::Index> sentence,
                                     std::shared_ptr<const index::Index> main,
                                     const std::optional<std::filesystem::path>& mixed_cache_path);

  // Every (code, word) the typed code can give, codes being runs of whole
  // parts (with their separators), ordered by code, weight descending, then
  // word; class 100 for common rows and 16 for the others. A code the
  // profile cannot cut gives an index without rows. Never fails.
  std::shared_ptr<const index::Index> query(std::string_view input,
                                            std::span<const std::pair<std::string, std::uint32_t>> personal,
                                            const vl_user_data::UserData& user) const;

  const shape_mixed::self_segmenting_tree::WordTree& tree() const noexcept { return tree_; }
  self_segmenting::SelfSegmentingProfile profile() const noexcept { return profile_; }

 private:
  SelfSegmentingLexicon(shape_mixed::self_segmenting_tree::WordTree tree, std::shared_ptr<const index::Index> main,
                        self_segmenting::SelfSegmentingProfile profile)
      : tree_(std::move(tree)), main_(std::move(main)), profile_(profile) {}

  shape_mixed::self_segmenting_tree::WordTree tree_;
  std::shared_ptr<const index::Index> main_;
  self_segmenting::SelfSegmentingProfile profile_;
};

}  // namespace vl_engine::shape

#pragma once
// One page of a list the router shows itself (quick symbols, associations):
// candidates of source Synthetic with the page's position in the list.
#include <cstdint>
#include <vector>

#include "velto/engine/search/candidate.hpp"

namespace vl_engine::router {

struct ListPage {
  std::vector<session::Candidate> candidates;
  std::uint64_t page_number = 0;  // 1-based; 0 without candidates
  std::uint64_t page_count = 0;
  std::uint64_t total = 0;
  friend bool operator==(const ListPage&, const ListPage&) = default;
};

}  // namespace vl_engine::router

#pragma once
// The user entries of one session as the core lists them: the call with its
// parked-result protocol, and the reading of the returned text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velto/desktop/session.hpp"

namespace velto::dict {

struct Entry {
  std::string code;
  std::string word;
  bool operator==(const Entry&) const = default;
};

struct Listing {
  // From the header line; all 0 when it is missing.
  std::size_t entries = 0;       // user entries in the store
  std::size_t frequencies = 0;   // use-count records
  std::size_t manualOrders = 0;  // manual order records
  int truncated = 0;             // non-zero: the limit left entries out
  std::vector<Entry> rows;       // in the text's order
};

// The first `limit` user entries as the core's text ("# E F O T" header,
// then code TAB word lines), replacing `out`. False without an open session
// or when the core refuses; the reason is `Session::lastError`.
bool userEntries(Session& session, std::uint64_t limit, std::string& out);

// Empty lines are skipped. The first other line is the header, never an
// entry, and gives the counts only when it starts with "# " (counts that do
// not read stay 0). Every later line with a tab is an entry split at its
// first tab; lines without one are skipped.
Listing parseListing(std::string_view text);

}  // namespace velto::dict

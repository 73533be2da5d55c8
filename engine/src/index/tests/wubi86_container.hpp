#pragma once
// rime-data-wubi's wubi86 as a Duze Z container, for the index's tests and
// its benchmark. Empty when the package is not installed.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/table_fixtures.hpp"

namespace wubi86_container {

// A container over wubi86's rows in code order, with one bucket for every
// alias group (each distinct text once) and every literal z row.
struct Container {
  std::string bytes;
  std::vector<vl_table::mb::Entry> materialised;  // the virtual rows, computed independently
  std::size_t buckets = 0;
};

inline Container build() {
  Container out;
  auto rows = table_fixtures::rime_rows(table_fixtures::kWubi86Dictionary);
  if (rows.empty()) return out;
  using vl_table::mb::Entry;
  std::stable_sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.code < b.code; });
  auto alias_letter = [](char c) { return c >= 'a' && c <= 'y'; };
  std::map<std::string, std::vector<std::uint32_t>> groups;  // key -> rows, distinct texts
  std::map<std::string, std::set<std::string>> texts;
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const std::string& code = rows[r].code;
    if (code.size() >= 2 && alias_letter(code[0]) && alias_letter(code[1])) {
      std::string key = code;
      key[1] = 'z';
      if (texts[key].insert(rows[r].text).second) groups[key].push_back(r);
    }
  }
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    auto group = groups.find(rows[r].code);
    if (group != groups.end() && texts[group->first].insert(rows[r].text).second) group->second.push_back(r);
  }
  std::vector<table_fixtures::BucketSpec> buckets;
  for (const auto& [key, refs] : groups) buckets.push_back({key, refs});
  out.buckets = buckets.size();

  auto table = table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", rows,
                                        "五笔\n[velto-input-profile:kessa-ling-v2-zref]");
  out.bytes = table_fixtures::container(table, buckets);
  for (const auto& row : rows) {
    if (!groups.contains(row.code)) out.materialised.push_back(row);
  }
  for (const auto& [key, refs] : groups) {
    for (std::uint32_t r : refs) out.materialised.push_back({key, rows[r].text, rows[r].flag});
  }
  std::stable_sort(out.materialised.begin(), out.materialised.end(),
                   [](const Entry& a, const Entry& b) { return a.code < b.code; });
  return out;
}

}  // namespace wubi86_container

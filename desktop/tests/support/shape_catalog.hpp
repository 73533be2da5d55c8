// A download server's shape-table catalog as tests serve it, and a small
// table to list in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/table_fixtures.hpp"

namespace shape_catalog {

struct Entry {
  std::string id;
  std::string name;
  std::string path;
  std::string sha256;
  std::int64_t bytes;
};

// catalog.toml listing the entries in order.
inline std::string text(const std::vector<Entry>& entries) {
  std::string text = "# shape tables\n";
  for (const Entry& e : entries) {
    text += "[[tables]]\nid = \"" + e.id + "\"\ndisplay_name = \"" + e.name + "\"\nversion = \"1\"\n";
    text += "[tables.runtime]\npath = \"" + e.path + "\"\nsha256 = \"" + e.sha256 + "\"\nbytes = " +
            std::to_string(e.bytes) + "\n";
  }
  return text;
}

// A two-row .mb table named "小表".
inline std::string small_table() {
  return table_fixtures::mb_image(
      table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"a", "工", 3}, {"ab", "式", 0}}, "小表"));
}

}  // namespace shape_catalog

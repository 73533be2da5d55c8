// Test data for the add-on's shape cases: a Varive .mb table written by the
// table library's own writer from the rows of a Rime Wubi 86 dictionary.
// Usage: make_wubi_table <wubi86.dict.yaml> <out.mb>
#include <cstdio>
#include <string>

#include "support/table_fixtures.hpp"
#include "velto/base/io.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <wubi86.dict.yaml> <out.mb>\n", argv[0]);
    return 2;
  }
  auto rows = table_fixtures::rime_rows(argv[1]);
  if (rows.empty()) {
    std::fprintf(stderr, "%s: no rows in %s\n", argv[0], argv[1]);
    return 1;
  }
  const auto image =
      vl_table::import::write_varive_mb(table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", std::move(rows)),
                                        table_fixtures::template_image());
  if (!image) {
    std::fprintf(stderr, "%s: the table could not be written\n", argv[0]);
    return 1;
  }
  if (!vl_base::write_file_atomic(argv[2], *image)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}

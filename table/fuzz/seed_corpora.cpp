// Writes the seed files of the three table-format fuzz corpora from the test
// support: `velto_table_seed_corpora <table/fuzz/corpus>`.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/support/table_fixtures.hpp"

namespace {

// Binary mode keeps newline bytes unchanged on every platform; an existing seed of the same name
// is replaced.
void put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_ROOT\n", argv[0]);
    return 2;
  }
  using namespace table_fixtures;
  const std::filesystem::path root = argv[1];
  vl_table::mb::Table table = table_of("abcz", {{"ab", "甲", 3}, {"abc", "𠛈", 0}, {"ac", "乙", 255}, {"az", "丙", 1},
                                                {"b", "丁", 0}, {"azc", "戊", 0}},
                                       "灵码\n[velto-input-profile:kessa-ling-v2-zref]");
  table.phrase_rules = {"AaAbBaBb", "AaBaCaZa"};
  const std::string image = mb_image(table);

  const auto mb = root / "mb";
  put(mb, "valid.mb", image);
  put(mb, "empty.mb", template_image(u"abc"));
  put(mb, "trailing-4.mb", image + std::string(4, '\0'));
  // A stray 0xFF byte sits between two records, so the reader meets damage with a readable record
  // after it.
  put(mb, "lost-sync.mb", image + record("ab", u"x") + std::string(1, '\xFF') + record("b", u"y"));
  // 0xD800 is half of a surrogate pair standing alone, an alphabet unit that is no character by
  // itself.
  put(mb, "wide-alphabet.mb", template_image(u"a\u00E9\xD800") + record("a\xE9", u"字"));

  // Taken in code order the rows are ab 0, abc 1, ac 2, az 3, azc 4, b 5; with z matching any
  // letter, az covers 0, 2, 3 and azc covers 1, 4.
  const std::vector<BucketSpec> buckets = {{"az", {0, 2, 3}}, {"azc", {1, 4}}};
  const auto ling_z = root / "ling-z";
  put(ling_z, "valid.vllingz", container(table, buckets));
  // Leaves row 3, the literal az, out of its own bucket.
  put(ling_z, "omitted-literal.vllingz", container(table, {{"az", {0, 2}}, {"azc", {1, 4}}}));
  ContainerParts header_only;
  header_only.identity[0] = 1;
  put(ling_z, "header-only.vllingz", assemble(header_only));
  put(ling_z, "plain-base.mb", image);

  const auto morla = root / "morla";
  // Six weights, one for each row of the table.
  put(morla, "valid.mrp", morla_model(image, {10, 20, 30, 40, 50, 60}));
  put(morla, "version-2.mrp", morla_model(image, {1}, 2));
  put(morla, "empty.mrp", morla_model("", {}));
  return 0;
}

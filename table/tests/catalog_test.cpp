// The table catalog: catalog.toml as written and as accepted, validation
// with its exact texts, saving, and the lock that keeps writers from losing
// each other's rows.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "support/scratch.hpp"
#include "velto/base/io.hpp"
#include "velto/table/catalog.hpp"

namespace {

using vl_table::CatalogErrorKind;
using vl_table::ManagedTable;
using vl_table::ShapeTableMetadata;
using vl_table::TableCatalog;
using vl_table::TableFamily;
using vl_table::TableSource;

// 64 hex digits is the form validation asks for. The tests here create no table files, so the
// digest does not have to match any content.
const std::string kDigest(64, 'a');

// The temporary stream is closed at the end of the statement, so the text is on file before the
// next call reads it. An existing file is replaced; the directory has to exist.
void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& path) { return vl_base::read_file(path, 1 << 20).value(); }

// The smallest row that validates: the six required keys and nothing optional. Tests change one
// thing in it, so a refusal can be put down to that change.
ManagedTable shape_row(std::string id = "wubi") {
  ManagedTable row;
  row.id = std::move(id);
  row.display_name = "五笔";
  row.family = TableFamily::Shape;
  row.source = TableSource::ImportedVariveMb;
  // Built from `row.id` because `id` has been moved from by now.
  row.file = "managed/" + row.id + ".mb";
  row.sha256 = kDigest;
  return row;
}

// A valid download row needs more than its source: the file has to lie in the directory named
// after the row's own id, and the remote id and version have to be present. That is why `file`
// from `shape_row` is overwritten.
ManagedTable download_row() {
  ManagedTable row = shape_row("online-wubi86");
  row.source = TableSource::MivoraDownload;
  row.file = "downloaded/online-wubi86/table.mb";
  row.remote_id = "wubi86";
  row.remote_version = "2024.1";
  return row;
}

// A row with every one of the fifteen keys set.
ManagedTable full_row() {
  // It has to be a download row, since remote keys are refused for an imported table.
  ManagedTable row = download_row();
  row.source_file = "imports/online-wubi86/wubi86.dict.yaml";
  // Capitals, and a letter other than that of `kDigest`, show up a reader or writer that changes
  // the case or mixes up the two digests.
  row.source_sha256 = std::string(64, 'B');
  row.origin = "https://example.invalid/downloads/velto-shape/v1/";
  // The quotes, the TAB and the backslash each need an escape in the written TOML string.
  row.license = "自由使用 \"CC\"\t\\";
  row.split_file = "downloaded/online-wubi86/split.tsv";
  row.split_sha256 = kDigest;
  row.shape = ShapeTableMetadata{4, "z", ";", "AaAb", {"2=AaAbBaBb", "4+=AaBaCaZa"}};
  return row;
}

TEST(Catalog, MissingEmptyAndVersionOnlyFilesLoadAsTheEmptyCatalog) {
  const auto root = table_fixtures::scratch_dir("empty");
  // The null entry means that no file is written, and it has to come first: the entries share one
  // root, and each later one leaves a catalog.toml behind. A file without `schema_version` is
  // taken as version 1.
  for (const char* text : {static_cast<const char*>(nullptr), "", "schema_version = 1\n", "tables = []\n"}) {
    if (text) write(root / "catalog.toml", text);
    auto catalog = TableCatalog::load(root);
    ASSERT_TRUE(catalog) << catalog.error().message();
    EXPECT_EQ(*catalog, TableCatalog{});
  }
  // Neither `new` nor `tables` exists yet, so saving has to create the whole path. An empty
  // catalog still writes out its `tables` key.
  ASSERT_TRUE(TableCatalog{}.save(root / "new" / "tables"));
  EXPECT_EQ(read(root / "new" / "tables" / "catalog.toml"), "schema_version = 1\ntables = []\n");
}

TEST(Catalog, WrittenFormKeepsTheKeyOrderAndReadsBack) {
  TableCatalog catalog;
  // One row without optional keys and one with all of them: keys that are not set must be left
  // out, not written as empty strings.
  catalog.tables = {shape_row(), full_row()};
  const auto root = table_fixtures::scratch_dir("written");
  ASSERT_TRUE(catalog.save(root));
  // The text starts right after the opening parenthesis, so the expected file has no blank line at
  // its top. [tables.shape] has to come after the row's plain keys, because in TOML a key that
  // follows that heading would belong to the shape.
  const std::string expected = R"(schema_version = 1

[[tables]]
id = "wubi"
display_name = "五笔"
family = "shape"
source = "imported_varive_mb"
file = "managed/wubi.mb"
sha256 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"

[[tables]]
id = "online-wubi86"
display_name = "五笔"
family = "shape"
source = "mivora_download"
file = "downloaded/online-wubi86/table.mb"
sha256 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
source_file = "imports/online-wubi86/wubi86.dict.yaml"
source_sha256 = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"
origin = "https://example.invalid/downloads/velto-shape/v1/"
license = "自由使用 \"CC\"\t\\"
split_file = "downloaded/online-wubi86/split.tsv"
split_sha256 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
remote_id = "wubi86"
remote_version = "2024.1"

[tables.shape]
full_code_length = 4
wild_char = "z"
special_prefix = ";"
source_phrase_rule = "AaAb"
phrase_rules = ["2=AaAbBaBb", "4+=AaBaCaZa"]
)";
  EXPECT_EQ(read(root / "catalog.toml"), expected);
  auto back = TableCatalog::load(root);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, catalog);
  // Nothing but the catalog and nothing temporary is left in the root.
  EXPECT_EQ(table_fixtures::listing(root), "catalog.toml ");
}

TEST(Catalog, AcceptedFormIgnoresKeyOrderAndTableSyntax) {
  TableCatalog expected;
  expected.tables = {full_row()};
  const std::string digest_a(64, 'a');
  const std::string digest_b(64, 'B');
  // The keys run backwards and `schema_version` comes last. The row is one long line because TOML
  // 1.0 allows no line breaks between the keys of an inline table.
  const std::string inline_form =
      "tables = [{ remote_version = \"2024.1\", remote_id = \"wubi86\", "
      "shape = { phrase_rules = [\"2=AaAbBaBb\", \"4+=AaBaCaZa\"], source_phrase_rule = \"AaAb\", "
      "special_prefix = \";\", wild_char = \"z\", full_code_length = 4 }, "
      "split_sha256 = \"" + digest_a + "\", split_file = \"downloaded/online-wubi86/split.tsv\", "
      "license = \"自由使用 \\\"CC\\\"\\t\\\\\", origin = \"https://example.invalid/downloads/velto-shape/v1/\", "
      "source_sha256 = \"" + digest_b + "\", source_file = \"imports/online-wubi86/wubi86.dict.yaml\", "
      "sha256 = \"" + digest_a + "\", file = \"downloaded/online-wubi86/table.mb\", source = \"mivora_download\", "
      "family = \"shape\", display_name = \"五笔\", id = \"online-wubi86\" }]\n"
      "schema_version = 1\n";
  // The dotted shape keys come before `id`, and `schema_version` is left to its default. The
  // license stays in double quotes, as a single-quoted TOML string would take \t as two characters
  // and not as a TAB.
  const std::string dotted_form =
      "[[tables]]\nshape.full_code_length = 4\nshape.wild_char = 'z'\nshape.special_prefix = ';'\n"
      "shape.source_phrase_rule = 'AaAb'\nshape.phrase_rules = ['2=AaAbBaBb', '4+=AaBaCaZa']\n"
      "id = 'online-wubi86'\ndisplay_name = '五笔'\nfamily = 'shape'\nsource = 'mivora_download'\n"
      "file = 'downloaded/online-wubi86/table.mb'\nsha256 = '" + digest_a + "'\n"
      "source_file = 'imports/online-wubi86/wubi86.dict.yaml'\nsource_sha256 = '" + digest_b + "'\n"
      "origin = 'https://example.invalid/downloads/velto-shape/v1/'\nlicense = \"自由使用 \\\"CC\\\"\\t\\\\\"\n"
      "split_file = 'downloaded/online-wubi86/split.tsv'\nsplit_sha256 = '" + digest_a + "'\n"
      "remote_id = 'wubi86'\nremote_version = '2024.1'\n";
  for (const std::string& text : {inline_form, dotted_form}) {
    auto catalog = TableCatalog::from_toml(text);
    ASSERT_TRUE(catalog) << catalog.error().message();
    EXPECT_EQ(*catalog, expected);
  }
}

TEST(Catalog, ReaderRefusals) {
  // A complete, valid row that ends inside its [[tables]] entry. Whatever a case appends is
  // therefore the one reason for the refusal: a plain key lands in this row, and [tables.shape]
  // becomes its shape.
  const std::string row = "[[tables]]\nid = 'wubi'\ndisplay_name = '五笔'\nfamily = 'shape'\n"
                          "source = 'imported_varive_mb'\nfile = 'managed/wubi.mb'\nsha256 = '" + kDigest + "'\n";
  // Where several fields are missing, the first in key order is reported: a row with just `id` and
  // `file` names `display_name`, and one with just `sha256` names `id`. 4294967296 is 2^32, one
  // more than a u32 can hold.
  const struct {
    std::string text;
    const char* found;  // part of the reader's message
  } cases[] = {
      {row + "colour = 'red'\n", "unknown field `colour`"},
      {row + "[tables.shape]\nwild = 'z'\n", "unknown field `wild`"},
      {row + "id = 'again'\n", "duplicate key"},
      {"[[tables]]\nid = 'wubi'\ndisplay_name = '五笔'\nfamily = 'Shape'\n", "unknown variant `Shape`"},
      {"[[tables]]\nid = 'wubi'\nfile = 'x.mb'\n", "missing field `display_name`"},
      {"[[tables]]\nsha256 = 'x'\n", "missing field `id`"},
      {"schema_version = -1\n", "invalid value: integer `-1`, expected u32"},
      {"schema_version = 4294967296\n", "expected u32"},
      {row + "[tables.shape]\nfull_code_length = -3\n", "expected u64"},
      {"tables = 3\n", "invalid type: integer `3`, expected a sequence"},
      {"tables = [3]\n", "expected struct ManagedTable"},
      {"colour = 'red'\n", "unknown field `colour`"},
  };
  // Each refusal must be of kind Parse, which sets a file of the wrong form apart from one that
  // reads well but breaks a rule and is Invalid.
  for (const auto& c : cases) {
    auto catalog = TableCatalog::from_toml(c.text);
    ASSERT_FALSE(catalog) << c.text;
    EXPECT_EQ(catalog.error().kind, CatalogErrorKind::Parse) << c.text;
    EXPECT_TRUE(catalog.error().message().starts_with("码表目录清单无法读取：")) << catalog.error().message();
    EXPECT_NE(catalog.error().message().find(c.found), std::string::npos) << catalog.error().message();
  }

  // Version 2 reads, then fails validation; load never hands it out.
  const auto root = table_fixtures::scratch_dir("version");
  write(root / "catalog.toml", "schema_version = 2\n");
  auto loaded = TableCatalog::load(root);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "码表目录清单无效：不支持 schema_version = 2");

  // The byte 0xFF cannot occur in UTF-8. It is refused even inside a comment, and as an Io error,
  // not as a Parse error.
  write(root / "catalog.toml", "tables = []\n# \xFF\n");
  EXPECT_EQ(TableCatalog::load(root).error().kind, CatalogErrorKind::Io);
}

TEST(Catalog, ValidationRulesInOrderWithTheirTexts) {
  using Change = std::function<void(TableCatalog&)>;
  // Wraps an edit of one row as an edit of the catalog. `f` is captured by value because the
  // returned function outlives this call, and `c.tables[0]` relies on the loop below having put a
  // row there.
  auto row0 = [](std::function<void(ManagedTable&)> f) -> Change { return [f](TableCatalog& c) { f(c.tables[0]); }; };
  auto shape = [&](std::function<void(ShapeTableMetadata&)> f) {
    return row0([f](ManagedTable& r) {
      // The shape is created before `f` runs, so `*r.shape` is there to edit. Its fields start
      // unset, so just the one a case sets is put to the test.
      r.shape = ShapeTableMetadata{};
      f(*r.shape);
    });
  };
  auto download = [&](std::function<void(ManagedTable&)> f) {
    return row0([f](ManagedTable& r) {
      // Replaces the whole row, id included, which is why the messages of these cases name
      // online-wubi86 and not wubi.
      r = download_row();
      f(r);
    });
  };
  const std::string ok;
  // The limits are tried on both sides: 64 and 65 bytes for an id, 80 and 81 for a name, 16 and 17
  // for the code length and the number of rules. The path with a NUL is built with its length, 5,
  // since a plain literal would end at the NUL. In the case of the rule without an equals sign the
  // first rule is good, so the message has to pick out the second, with its TAB and quote escaped.
  const struct {
    const char* what;
    Change change;
    std::string shown;  // empty: valid
  } cases[] = {
      {"the base row", [](TableCatalog&) {}, ok},
      {"version 2", [](TableCatalog& c) { c.schema_version = 2; }, "不支持 schema_version = 2"},
      {"upper-case id", row0([](ManagedTable& r) { r.id = "Abc"; }), "重复或无效的 ID：Abc"},
      {"empty id", row0([](ManagedTable& r) { r.id = ""; }), "重复或无效的 ID："},
      {"65-byte id", row0([](ManagedTable& r) { r.id = std::string(65, 'a'); }),
       "重复或无效的 ID：" + std::string(65, 'a')},
      {"64-byte id", row0([](ManagedTable& r) { r.id = std::string(64, 'a'); }), ok},
      {"same id twice", [](TableCatalog& c) { c.tables.push_back(shape_row()); }, "重复或无效的 ID：wubi"},
      {"name with spaces around", row0([](ManagedTable& r) { r.display_name = "  五笔  "; }), ok},
      {"name of 80", row0([](ManagedTable& r) { r.display_name = std::string(80, 'x'); }), ok},
      {"name of 81", row0([](ManagedTable& r) { r.display_name = std::string(81, 'x'); }),
       "方案显示名称应为 1–80 个可见字符"},
      {"name with a TAB", row0([](ManagedTable& r) { r.display_name = "五\t笔"; }), "方案显示名称应为 1–80 个可见字符"},
      {"name of spaces", row0([](ManagedTable& r) { r.display_name = " \u3000 "; }), "方案显示名称应为 1–80 个可见字符"},
      {"file with ..", row0([](ManagedTable& r) { r.file = "managed/../x.mb"; }), "不安全的码表文件路径：managed/../x.mb"},
      {"absolute file", row0([](ManagedTable& r) { r.file = "/tmp/x.mb"; }), "不安全的码表文件路径：/tmp/x.mb"},
      {"file .MB", row0([](ManagedTable& r) { r.file = "managed/x.MB"; }), "不安全的码表文件路径：managed/x.MB"},
      {"file with a . component", row0([](ManagedTable& r) { r.file = "managed/./x.mb"; }), ok},
      {"file with a TAB", row0([](ManagedTable& r) { r.file = "managed/a\tb.mb"; }), "不安全的码表文件路径：managed/a\tb.mb"},
      {"file with a NUL", row0([](ManagedTable& r) { r.file = std::string("a\0.mb", 5); }),
       std::string("不安全的码表文件路径：") + std::string("a\0.mb", 5)},
      {"shipped pinyin file", row0([](ManagedTable& r) {
         // The .mrl file passes on family, source and name together; the next three cases each
         // break one of these and get the path refused.
         r.family = TableFamily::Pinyin;
         r.source = TableSource::OptionalGplPackage;
         r.file = "bundled/morla-double-natural.mrl";
       }),
       ok},
      {"shipped pinyin file in a shape row", row0([](ManagedTable& r) {
         // The family is still Shape, from the base row.
         r.source = TableSource::OptionalGplPackage;
         r.file = "bundled/morla-double-natural.mrl";
       }),
       "不安全的码表文件路径：bundled/morla-double-natural.mrl"},
      {"shipped pinyin file of another source", row0([](ManagedTable& r) {
         r.family = TableFamily::Pinyin;
         r.source = TableSource::BundledVarive;
         r.file = "bundled/morla-double-natural.mrl";
       }),
       "不安全的码表文件路径：bundled/morla-double-natural.mrl"},
      {"full pinyin as .vlx", row0([](ManagedTable& r) {
         // Family and source are right here, but this name is accepted with .mrl alone.
         r.family = TableFamily::Pinyin;
         r.source = TableSource::OptionalGplPackage;
         r.file = "bundled/morla-full-pinyin.vlx";
       }),
       "不安全的码表文件路径：bundled/morla-full-pinyin.vlx"},
      {"upper-case digest", row0([](ManagedTable& r) { r.sha256 = std::string(64, 'F'); }), ok},
      {"63-digit digest", row0([](ManagedTable& r) { r.sha256 = std::string(63, 'a'); }), "码表 wubi 的 SHA-256 无效"},
      {"non-hex digest", row0([](ManagedTable& r) { r.sha256 = std::string(63, 'a') + "g"; }),
       "码表 wubi 的 SHA-256 无效"},
      {"source file alone", row0([](ManagedTable& r) { r.source_file = "imports/wubi/w.txt"; }),
       "码表 wubi 的原始文件元数据不完整"},
      {"source digest alone", row0([](ManagedTable& r) { r.source_sha256 = kDigest; }),
       "码表 wubi 的原始文件元数据不完整"},
      {"source under managed/", row0([](ManagedTable& r) {
         // Both halves of the pair are set, so the check for completeness passes and the path is
         // what gets refused: an original file may not lie among the managed tables.
         r.source_file = "managed/w.txt";
         r.source_sha256 = kDigest;
       }),
       "不安全的原始码表文件路径：managed/w.txt"},
      {"source with ..", row0([](ManagedTable& r) {
         // The imports/ prefix alone is not enough; a .. component could lead back out of the
         // directory.
         r.source_file = "imports/../w.txt";
         r.source_sha256 = kDigest;
       }),
       "不安全的原始码表文件路径：imports/../w.txt"},
      {"source digest bad", row0([](ManagedTable& r) {
         // The path is good here, so that the digest check, which comes after it, is reached.
         r.source_file = "imports/wubi/w.txt";
         r.source_sha256 = "x";
       }),
       "码表 wubi 的原始文件 SHA-256 无效"},
      {"supplemental with shape", row0([](ManagedTable& r) {
         r.family = TableFamily::Supplemental;
         // Even a shape with nothing set counts as a declaration; what matters is that it is
         // present.
         r.shape = ShapeTableMetadata{};
       }),
       "拼音表 wubi 不能声明形码能力"},
      {"full code length 0", shape([](ShapeTableMetadata& s) { s.full_code_length = 0; }),
       "码表 wubi 的形码能力无效：full_code_length 必须在 1 到 16 之间"},
      {"full code length 17", shape([](ShapeTableMetadata& s) { s.full_code_length = 17; }),
       "码表 wubi 的形码能力无效：full_code_length 必须在 1 到 16 之间"},
      {"full code length 16", shape([](ShapeTableMetadata& s) { s.full_code_length = 16; }), ok},
      {"wild char with a line feed", shape([](ShapeTableMetadata& s) { s.wild_char = "z\n"; }),
       "码表 wubi 的形码能力无效：wild_char 为空、过长或包含控制字符"},
      {"wild char with spaces", shape([](ShapeTableMetadata& s) { s.wild_char = " z "; }), ok},
      {"blank special prefix", shape([](ShapeTableMetadata& s) { s.special_prefix = "  "; }),
       "码表 wubi 的形码能力无效：special_prefix 为空、过长或包含控制字符"},
      {"rule text of 81", shape([](ShapeTableMetadata& s) { s.source_phrase_rule = std::string(81, 'a'); }),
       "码表 wubi 的形码能力无效：source_phrase_rule 为空、过长或包含控制字符"},
      {"17 rules", shape([](ShapeTableMetadata& s) { s.phrase_rules.assign(17, "2=AaAbBaBb"); }),
       "码表 wubi 的形码能力无效：phrase_rules 至多 16 条，收到 17"},
      {"16 rules", shape([](ShapeTableMetadata& s) { s.phrase_rules.assign(16, "2=AaAbBaBb"); }), ok},
      {"rule without =", shape([](ShapeTableMetadata& s) { s.phrase_rules = {"2=AaAb", "AaAb\t\""}; }),
       "码表 wubi 的形码能力无效：phrase_rules 项无效：\"AaAb\\t\\\"\""},
      {"split file alone", row0([](ManagedTable& r) { r.split_file = "bundled/s.tsv"; }),
       "码表 wubi 的拆分表元数据不完整"},
      {"bundled split file", row0([](ManagedTable& r) {
         // A table from an import may still use a split file under bundled/.
         r.split_file = "bundled/s.tsv";
         r.split_sha256 = kDigest;
       }),
       ok},
      {"split file not .tsv", row0([](ManagedTable& r) {
         r.split_file = "bundled/s.txt";
         r.split_sha256 = kDigest;
       }),
       "不安全的拆分表路径：bundled/s.txt"},
      {"split file in a download directory of an import", row0([](ManagedTable& r) {
         // The directory carries the row's own id, yet it is refused, because the row is not a
         // download.
         r.split_file = "downloaded/wubi/split.tsv";
         r.split_sha256 = kDigest;
       }),
       "不安全的拆分表路径：downloaded/wubi/split.tsv"},
      {"split digest bad", row0([](ManagedTable& r) {
         r.split_file = "bundled/s.tsv";
         // An empty digest is still a digest that is present, so the pair counts as complete and
         // the error is an invalid SHA-256, not incomplete metadata.
         r.split_sha256 = "";
       }),
       "码表 wubi 的拆分表 SHA-256 无效"},
      {"download row", download([](ManagedTable&) {}), ok},
      {"download split in its own directory", download([](ManagedTable& r) {
         // The directory matches the row's id, which is what sets this case apart from
         // downloaded/other/ further down.
         r.split_file = "downloaded/online-wubi86/split.tsv";
         r.split_sha256 = kDigest;
       }),
       ok},
      {"download split under bundled/", download([](ManagedTable& r) {
         r.split_file = "bundled/s.tsv";
         r.split_sha256 = kDigest;
       }),
       ok},
      {"download split in another's directory", download([](ManagedTable& r) {
         r.split_file = "downloaded/other/split.tsv";
         r.split_sha256 = kDigest;
       }),
       "不安全的拆分表路径：downloaded/other/split.tsv"},
      {"download file in another's directory",
       download([](ManagedTable& r) { r.file = "downloaded/other/table.mb"; }),
       "官网下载码表 online-wubi86 的远端身份不完整"},
      {"blank remote version", download([](ManagedTable& r) { r.remote_version = " \u3000"; }),
       "官网下载码表 online-wubi86 的远端身份不完整"},
      {"remote version with a TAB", download([](ManagedTable& r) { r.remote_version = "1\t2"; }),
       "官网下载码表 online-wubi86 的远端身份不完整"},
      {"no remote id", download([](ManagedTable& r) { r.remote_id.reset(); }),
       "官网下载码表 online-wubi86 的远端身份不完整"},
      {"remote id with a capital", download([](ManagedTable& r) { r.remote_id = "Wubi"; }),
       "官网下载码表 online-wubi86 的远端身份不完整"},
      {"import with a remote version", row0([](ManagedTable& r) { r.remote_version = "1"; }),
       "非官网下载码表 wubi 不能声明远端身份"},
  };
  // Each case starts from a fresh catalog with one valid row, so no change carries over to the
  // next case. `shown` leaves out the prefix that the messages share.
  for (const auto& c : cases) {
    TableCatalog catalog;
    catalog.tables = {shape_row()};
    c.change(catalog);
    auto valid = catalog.validate();
    if (c.shown.empty()) {
      EXPECT_TRUE(valid) << c.what << ": " << valid.error().message();
    } else {
      // Asserts rather than expects, because the next line reads the error, which is there only if
      // validation failed.
      ASSERT_FALSE(valid) << c.what;
      EXPECT_EQ(valid.error().message(), "码表目录清单无效：" + c.shown) << c.what;
    }
  }
}

TEST(Catalog, EveryShippedPinyinFileIsAccepted) {
  const char* schemes[] = {"abc", "mspy", "flypy", "sogou", "natural", "ziguang", "pyjj", "sitong",
                           "zrlong", "hxlong", "custom", "guobiao", "shoudao"};
  // Full pinyin has one file, the 13 double schemes each have a .vlx, and the first six of them
  // also have a .mrl: 1 + 13 + 6 = 20.
  std::vector<std::string> files = {"bundled/morla-full-pinyin.mrl"};
  for (const char* s : schemes) files.push_back(std::string("bundled/morla-double-") + s + ".vlx");
  for (const char* s : {"abc", "mspy", "flypy", "sogou", "natural", "ziguang"}) {
    files.push_back(std::string("bundled/morla-double-") + s + ".mrl");
  }
  // Guards the lists above, so that dropping a scheme by mistake does not quietly shrink the test.
  ASSERT_EQ(files.size(), 20u);
  for (const auto& file : files) {
    TableCatalog catalog;
    catalog.tables = {shape_row()};
    // Family and source both have to change, as these files are refused in a shape row and from
    // another source. The id stays wubi: it plays no part in matching a bundled file.
    catalog.tables[0].family = TableFamily::Pinyin;
    catalog.tables[0].source = TableSource::OptionalGplPackage;
    catalog.tables[0].file = file;
    EXPECT_TRUE(catalog.validate()) << file;
  }
}

TEST(Catalog, SharedChecks) {
  // The path is joined as it stands and the . component is kept, not folded away.
  EXPECT_EQ(vl_table::resolve_managed_file("/r", "./managed/x.mb").value(), "/r/./managed/x.mb");
  // An absolute path and a .. in any position are refused, even where the result would stay below
  // the root, as with a/../b.
  for (const char* bad : {"/etc/passwd", "a/../b", ".."}) {
    auto resolved = vl_table::resolve_managed_file("/r", bad);
    ASSERT_FALSE(resolved) << bad;
    EXPECT_EQ(resolved.error().message(), std::string("码表目录清单无效：不安全的相对路径：") + bad);
  }
  // Blanks around a name are tolerated, as long as something visible is left.
  EXPECT_TRUE(vl_table::validate_display_name(" 我的五笔 "));
  EXPECT_FALSE(vl_table::validate_display_name(""));
  // In UTF-8 this control is the two bytes C2 85, both above the ASCII controls, so the check has
  // to look at characters and not at single bytes.
  EXPECT_FALSE(vl_table::validate_display_name("a\u0085b"));  // a C1 control
}

TEST(Catalog, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  const auto root = table_fixtures::scratch_dir("save");
  // Puts a directory that is not empty where the catalog file belongs. A file cannot be renamed
  // over a directory, so the save fails whatever the user's rights are.
  std::filesystem::create_directories(root / "catalog.toml" / "inside");
  TableCatalog catalog;
  catalog.tables = {shape_row()};
  auto saved = catalog.save(root);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, CatalogErrorKind::Io);
  EXPECT_TRUE(saved.error().message().starts_with("文件操作失败：")) << saved.error().message();
  // The listing marks a directory with a slash and ends each name with a space. Any temporary file
  // left by the failed save would appear in it.
  EXPECT_EQ(table_fixtures::listing(root), "catalog.toml/ ");

  // An invalid catalog touches nothing at all.
  const auto untouched = table_fixtures::scratch_dir("untouched") / "tables";
  // The capital makes the id invalid. The earlier test shows that saving creates missing
  // directories, so the absent path proves that validation runs before anything is created.
  catalog.tables[0].id = "Bad";
  EXPECT_EQ(catalog.save(untouched).error().kind, CatalogErrorKind::Invalid);
  EXPECT_FALSE(std::filesystem::exists(untouched));
}

TEST(Catalog, WritersUnderTheLockLoseNoRow) {
  const auto root = table_fixtures::scratch_dir("lock");
  constexpr int kRowsEach = 30;
  // Runs in a child process and leaves through `_exit` on each path. Returning would take the
  // child back into the fork loop and the rest of the test, and a normal exit could flush output
  // buffers copied from the parent.
  auto writer = [&](char tag) {
    for (int i = 0; i < kRowsEach; ++i) {
      // The lock has to be held from before the load until after the save. Otherwise both children
      // could load the same rows, and the later save would drop the row the other had just added.
      // It is released at the end of each turn, which lets the two writers alternate.
      auto lock = TableCatalog::lock(root);
      // The codes 2, 3 and 4 tell which step failed. The parent prints the raw wait status, in
      // which Linux keeps the exit code in the second byte, so 2 shows as 512.
      if (!lock) _exit(2);
      auto catalog = TableCatalog::load(root);
      if (!catalog) _exit(3);
      // The tag keeps ids apart, a0 to a29 and b0 to b29; a repeated id would make the save fail
      // validation.
      catalog->tables.push_back(shape_row(std::string(1, tag) + std::to_string(i)));
      if (!catalog->save(root)) _exit(4);
    }
    _exit(0);
  };
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = ::fork();
    ASSERT_GE(children[k], 0);
    // `writer` does not return, so just the parent reaches the next turn and exactly two children
    // are started.
    if (children[k] == 0) writer(k == 0 ? 'a' : 'b');
  }
  for (pid_t child : children) {
    int status = 0;
    // Both children have to be finished before the catalog is loaded below, or rows still to come
    // would look like lost ones.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto catalog = TableCatalog::load(root);
  ASSERT_TRUE(catalog) << catalog.error().message();
  // Two writers with 30 rows each must leave 60; a smaller number means that one overwrote the
  // other.
  EXPECT_EQ(catalog->tables.size(), 2u * kRowsEach);
}

}  // namespace

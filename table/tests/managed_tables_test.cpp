// Importing users' table files as managed tables: ids, suffixes, the two
// conversion paths, the read-back check, what a refusal leaves on disk, and
// renames.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/table/catalog.hpp"
#include "velto/table/managed_tables.hpp"
#include "velto/table/mb.hpp"

namespace {

namespace fs = std::filesystem;
using vl_table::CatalogErrorKind;
using vl_table::ManagedTable;
using vl_table::TableCatalog;
using vl_table::TableFamily;
using vl_table::TableRegistration;
using vl_table::TableSource;

// The source name serves as both hint and origin: the id is a slug of it, while the origin keeps
// it as given. The family and the source are left at their defaults; tests that need another
// family set it themselves.
TableRegistration registration(const std::string& source_name, const std::string& display_name = "我的码表") {
  TableRegistration r;
  r.display_name = display_name;
  r.id_hint = source_name;
  r.origin = source_name;
  return r;
}

// Built on the first call and shared afterwards, so comparisons with the stored files use the same
// bytes. It has two phrase rules so that a test can see how the import joins them.
const std::string& small_mb() {
  static const std::string image = [] {
    auto table = table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"a", "工", 3}, {"ab", "式", 0}}, "小表");
    table.phrase_rules = {"p11+p21", "p11+p12+p21+p22"};
    return table_fixtures::mb_image(table);
  }();
  return image;
}

// A table image without records, into which text tables are converted. Imports of .mb files do
// without it.
const std::string kTemplate = table_fixtures::template_image();
// The smallest shape the tests need of a Rime dictionary: a header between --- and ..., one
// encoder rule, and rows with the text before the code. The rule for length 2 comes out of the
// import as "2=AaAbBaBb".
const std::string kRimeText = "---\nname: 小五笔\nencoder:\n  rules:\n    - length_equal: 2\n      formula: AaAbBaBb\n"
                              "...\n工\ta\t9\n式\taa\t3\n";
// Rows have the code before the text here, the reverse of the Rime rows. The upper-case section
// markers are what selects this converter.
const std::string kBinglingText = "[CODETABLEHEADER]\nName=冰凌\nCodeLength=4\n[CODETABLE]\na\t工\t9\n";

std::string read(const fs::path& path) { return vl_base::read_file(path, 64u << 20).value(); }

// Uses the file name for the registration too. With with_template false no template is passed,
// which is right for .mb files and makes a text table fail.
vl_table::CatalogResult<vl_table::ImportedShapeTable> import(TableCatalog& catalog, const fs::path& root,
                                                             const std::string& name, const std::string& bytes,
                                                             bool with_template = true) {
  return catalog.import_external_shape_table_with_report(
      root, registration(name), name, bytes,
      with_template ? std::optional<std::string_view>(kTemplate) : std::nullopt);
}

TEST(NextId, SlugsAndSuffixes) {
  std::vector<ManagedTable> rows;
  // Adds each new id to the rows, so later calls see it as taken. The order of the checks below
  // therefore matters: the same name gives a plain id first and -2 after that.
  auto take = [&](std::string_view name) {
    ManagedTable row;
    row.id = TableCatalog::next_id(rows, name);
    rows.push_back(row);
    return row.id;
  };
  // Letters become lower case, and a run of other characters, such as the blank and bracket before
  // Mine, becomes one hyphen. Hyphens at either end are dropped.
  EXPECT_EQ(take("Wubi 86 (Mine).txt"), "wubi-86-mine-txt");
  EXPECT_EQ(take("Wubi 86 (Mine).txt"), "wubi-86-mine-txt-2");
  EXPECT_EQ(take(""), "table");
  EXPECT_EQ(take(""), "table-2");
  // A name with characters that the slug cannot hold gets the first 8 hex digits of its SHA-256
  // appended. Otherwise different Chinese names would all shrink to "table" or to the same
  // remainder.
  EXPECT_EQ(take("五笔86.txt"), "86-txt-" + vl_base::sha256_hex("五笔86.txt").substr(0, 8));
  EXPECT_EQ(take("五笔"), "table-" + vl_base::sha256_hex("五笔").substr(0, 8));
  EXPECT_EQ(take("C:\\Tables\\WUBI.MB"), "c-tables-wubi-mb");
  EXPECT_EQ(take("--a__b--"), "a-b");
  // An imported file may take an id that looks like a download's; the prefix is not reserved.
  EXPECT_EQ(take("online-wubi_86"), "online-wubi-86");
}

TEST(SourceSuffix, KindWordsAndRefusals) {
  // The last piece after a dot counts, except that dict.yaml and dict.yml stay whole, and a name
  // without a dot is treated as txt. Upper case, blanks around the name and directories in front
  // do not matter. A piece that is empty or has an underscore or a Chinese character is refused,
  // since only plain letters and digits are accepted here.
  const struct {
    const char* name;
    const char* suffix;  // or the refused text
    bool ok;
  } cases[] = {
      {"x.DICT.YAML", "dict.yaml", true},
      {"dir/x.dict.yml", "dict.yml", true},
      {"x.tar.gz", "gz", true},
      {"readme", "txt", true},
      {"C:\\Tables\\WUBI.MB", "mb", true},
      {"  a.Txt  ", "txt", true},
      {"a.", "原始码表扩展名不安全：", false},
      {"x.v_1", "原始码表扩展名不安全：v_1", false},
      {"x.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "原始码表扩展名不安全：aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"x.表", "原始码表扩展名不安全：表", false},
  };
  for (const auto& c : cases) {
    auto suffix = vl_table::source_suffix(c.name);
    if (c.ok) {
      ASSERT_TRUE(suffix) << c.name;
      EXPECT_EQ(*suffix, c.suffix) << c.name;
    } else {
      ASSERT_FALSE(suffix) << c.name;
      EXPECT_EQ(suffix.error().message(), std::string("码表目录清单无效：") + c.suffix) << c.name;
    }
  }
  // 32 characters are still accepted; the long run of letters in the table above is beyond that.
  EXPECT_TRUE(vl_table::validate_source_suffix(std::string(32, 'a')));
  // A name can be refused as a whole: the parent directory, a control character such as DEL, or
  // 181 bytes. Blanks, brackets and Chinese characters are allowed, so users' ordinary names can
  // be kept.
  EXPECT_FALSE(vl_table::is_safe_source_file_name(".."));
  EXPECT_FALSE(vl_table::is_safe_source_file_name("a\x7F"));
  EXPECT_FALSE(vl_table::is_safe_source_file_name(std::string(181, 'a')));
  EXPECT_TRUE(vl_table::is_safe_source_file_name("五笔 (我的).txt"));
}

TEST(ManagedImport, VariveTableKeepsItsBytesTwiceAndItsRules) {
  const auto root = table_fixtures::scratch_dir("varive");
  TableCatalog catalog;
  // The name is a Windows path. The id is a slug of all of it, the kept source file gets only its
  // last part, and the origin keeps it unchanged.
  auto imported = import(catalog, root, "C:\\Tables\\WUBI.MB", small_mb(), false);
  ASSERT_TRUE(imported) << imported.error().message();
  const ManagedTable& row = imported->table;
  EXPECT_EQ(row.id, "c-tables-wubi-mb");
  EXPECT_EQ(row.source, TableSource::ImportedVariveMb);
  EXPECT_EQ(row.file, "managed/c-tables-wubi-mb.mb");
  EXPECT_EQ(row.source_file, "imports/c-tables-wubi-mb/WUBI.MB");
  EXPECT_EQ(row.origin, "C:\\Tables\\WUBI.MB");
  ASSERT_TRUE(row.shape);
  // The table's two rules are joined with a slash into one text. phrase_rules stays empty, as that
  // list is filled by the text converters.
  EXPECT_EQ(row.shape->source_phrase_rule, "p11+p21/p11+p12+p21+p22");
  EXPECT_TRUE(row.shape->phrase_rules.empty());
  // Nothing was converted, so the report is the default one.
  EXPECT_EQ(imported->report, vl_table::import::ShapeImportReport{});
  EXPECT_EQ(read(root / row.file), small_mb());
  EXPECT_EQ(read(root / *row.source_file), small_mb());
  EXPECT_EQ(row.sha256, vl_base::sha256_hex(small_mb()));
  // The row returned must equal the row in the catalog, as callers work on with the returned copy.
  EXPECT_EQ(catalog.tables, std::vector<ManagedTable>{row});
  ASSERT_TRUE(catalog.save(root));

  // The same name again is a second table, never merged with the first.
  auto again = import(catalog, root, "C:\\Tables\\WUBI.MB", small_mb(), false);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->table.id, "c-tables-wubi-mb-2");
  EXPECT_EQ(catalog.tables.size(), 2u);
}

TEST(ManagedImport, TextTablesChooseTheirConverterByMarkers) {
  const auto root = table_fixtures::scratch_dir("text");
  TableCatalog catalog;
  // The content decides, not the name: the third case is called .dict.yaml but has the Bingling
  // markers and is converted as such. An empty kept name marks the case that must fail.
  const struct {
    std::string name;
    std::string text;
    TableSource source;
    std::string kept;
  } cases[] = {
      {"小五笔.dict.yaml", kRimeText, TableSource::ImportedRimeDictionary, "小五笔.dict.yaml"},
      {"bingling.txt", kBinglingText, TableSource::ImportedBinglingText, "bingling.txt"},
      {"x.dict.yaml", kBinglingText, TableSource::ImportedBinglingText, "x.dict.yaml"},
      {"lower.txt", "[codetableheader]\n[codetable]\na\t工\n", TableSource::ImportedRimeDictionary, ""},
  };
  for (const auto& c : cases) {
    auto imported = import(catalog, root, c.name, c.text);
    if (c.kept.empty()) {
      // Only lower-case markers: the Rime converter, which finds no header.
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error().message(), "码表导入失败：不是完整的 Rime .dict.yaml（缺少 --- 或 ...）");
      continue;
    }
    ASSERT_TRUE(imported) << c.name << ": " << imported.error().message();
    EXPECT_EQ(imported->table.source, c.source) << c.name;
    EXPECT_EQ(fs::path(*imported->table.source_file).filename().string(), c.kept);
    EXPECT_EQ(read(root / *imported->table.source_file), c.text);
    // Parses the managed file, which was produced by the conversion; the kept source is compared
    // byte for byte instead.
    auto back = vl_table::mb::Table::parse(read(root / imported->table.file));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->entries.empty());
  }
  // Four imports, three rows: the refused one added nothing. The indexes below rely on the order
  // of the cases, the Rime table at 0 and the first Bingling table at 1, whose CodeLength=4 gives
  // the full code length.
  ASSERT_EQ(catalog.tables.size(), 3u);
  EXPECT_EQ(catalog.tables[0].shape->phrase_rules, std::vector<std::string>{"2=AaAbBaBb"});
  EXPECT_EQ(catalog.tables[1].shape->full_code_length, 4u);
  ASSERT_TRUE(catalog.save(root));
}

TEST(ManagedImport, RefusalsLeaveTheTablesRootUnchanged) {
  const auto root = table_fixtures::scratch_dir("refusals");
  TableCatalog catalog;
  // One successful import first, so that the comparison at the end also shows that existing rows
  // and files survive the refusals.
  ASSERT_TRUE(import(catalog, root, "first.txt", kRimeText));
  const std::string before = table_fixtures::tree(root);
  const TableCatalog kept = catalog;

  auto with_name = [&](const std::string& display_name) {
    TableRegistration r = registration("x.txt", display_name);
    return catalog.import_external_shape_table_with_report(root, r, "x.txt", kRimeText, kTemplate);
  };
  auto pinyin = [&] {
    TableRegistration r = registration("x.mb");
    r.family = TableFamily::Pinyin;
    return catalog.import_external_shape_table_with_report(root, r, "x.mb", small_mb(), std::nullopt);
  };
  // A valid container under the extension .mb. It passes the first check and fails only when the
  // result is read back as a plain table, which is why its message differs from that of the
  // foreign .mb.
  std::string container = table_fixtures::container(
      table_fixtures::table_of("abz", {{"ab", "甲", 0}}, "[velto-input-profile:kessa-ling-v2-zref]"), {{"az", {0}}});
  // The imports run while this array is being filled, all on the same catalog and root, so a
  // single comparison after the loop covers them. The overlong id is 70 letters and "-txt", 74
  // bytes against a limit of 64.
  const struct {
    const char* what;
    vl_table::CatalogResult<vl_table::ImportedShapeTable> result;
    std::string shown;
  } cases[] = {
      {"81 characters", with_name(std::string(81, 'x')), "码表目录清单无效：方案显示名称应为 1–80 个可见字符"},
      {"a pinyin registration", pinyin(), "码表目录清单无效：本地形码导入入口不能登记成拼音方案或附加词库"},
      {"text without a template", import(catalog, root, "y.txt", kRimeText, false),
       "码表目录清单无效：缺少用于安全转换文本码表的默认Varive模板"},
      {"an id over 64 bytes", import(catalog, root, std::string(70, 'l') + ".txt", kRimeText),
       "码表目录清单无效：重复或无效的 ID：" + std::string(70, 'l') + "-txt"},
      {"metadata the catalog refuses", import(catalog, root, "c.txt", "[CODETABLEHEADER]\nWildChar=\x01z\n[CODETABLE]\na\t工\n"),
       "码表目录清单无效：码表 c-txt 的形码能力无效：wild_char 为空、过长或包含控制字符"},
      {"undecodable text", import(catalog, root, "d.txt", "\xC3\x28"),
       "码表导入失败：文本编码无法读取：invalid utf-8 sequence of 1 bytes from index 0"},
      {"a name too long for the template", import(catalog, root, "e.txt", "---\nname: " + std::string(124, 'n') +
                                                                            "\n...\n工\ta\n"),
       "码表导入失败：码表说明 太长，无法写入Varive容器头部"},
      {"a foreign .mb", import(catalog, root, "wbx.mb", "not a table at all", false),
       "码表目录清单无效：Varive .mb 校验失败：文件太小，不足以容纳头部与索引"},
      {"a container named .mb", import(catalog, root, "z.mb", container, false),
       "码表目录清单无效：生成后的 .mb 回读失败：缺少 Freeime Dictionary 魔数"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().message(), c.shown) << c.what;
  }
  EXPECT_EQ(catalog, kept);
  EXPECT_EQ(table_fixtures::tree(root), before);
}

TEST(ManagedImport, AFailedSecondWriteTakesTheFirstFileAway) {
  const auto root = table_fixtures::scratch_dir("orphans");
  // A regular file takes the name of the directory for kept sources, so the managed table can be
  // written but its source cannot.
  std::ofstream(root / "imports") << "a file where the kept sources' directory belongs";
  TableCatalog catalog;
  auto imported = import(catalog, root, "x.mb", small_mb(), false);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().kind, CatalogErrorKind::Io);
  EXPECT_TRUE(catalog.tables.empty());
  // managed/ exists but is empty: the first write made the directory, and its file was taken away
  // when the second write failed. The user's file imports keeps its 48 bytes.
  EXPECT_EQ(table_fixtures::tree(root), "imports 48\nmanaged/\n");
}

TEST(ManagedImport, RealRimeDictionaryIntoATemplate) {
  // The dictionary comes from a system package, so the test is skipped where that is not
  // installed.
  if (!fs::exists(table_fixtures::kWubi86Dictionary)) GTEST_SKIP() << "rime-data-wubi is not installed";
  const std::string source = read(table_fixtures::kWubi86Dictionary);
  const auto root = table_fixtures::scratch_dir("wubi86");
  TableCatalog catalog;
  auto imported = import(catalog, root, "wubi86.dict.yaml", source);
  ASSERT_TRUE(imported) << imported.error().message();
  const ManagedTable& row = imported->table;
  EXPECT_EQ(row.id, "wubi86-dict-yaml");
  EXPECT_EQ(row.source, TableSource::ImportedRimeDictionary);
  ASSERT_TRUE(row.shape);
  EXPECT_EQ(row.shape->phrase_rules, (std::vector<std::string>{"2=AaAbBaBb", "3=AaBaCaCb", "4+=AaBaCaZa"}));
  EXPECT_EQ(imported->report.skipped, 0u);
  const std::string managed = read(root / row.file);
  EXPECT_EQ(row.sha256, vl_base::sha256_hex(managed));
  // The count belongs to the installed dictionary's contents; a package with other rows would need
  // another number here and perhaps in the skipped count above.
  EXPECT_EQ(vl_table::mb::Table::parse(managed)->entries.size(), 136'753u);
  EXPECT_EQ(read(root / *row.source_file), source);
  EXPECT_EQ(row.source_sha256, vl_base::sha256_hex(source));
  ASSERT_TRUE(catalog.save(root));
  // Loading must give back the same catalog, so the row's rules and digests survive being written
  // to the file.
  EXPECT_EQ(TableCatalog::load(root).value(), catalog);
}

TEST(ManagedImport, ForeignTableOfTheSameExtension) {
  const auto wbx = table_fixtures::debian_fcitx_table("wbx.mb");
  // This table belongs to another input method that uses the same extension for another format,
  // and it too comes from a package that may not be installed.
  if (wbx.empty()) GTEST_SKIP() << "fcitx-table-wubi is not installed";
  const auto root = table_fixtures::scratch_dir("wbx");
  TableCatalog catalog;
  auto imported = import(catalog, root, "wbx.mb", read(wbx), false);
  ASSERT_FALSE(imported);
  // The file is long enough for a header, so the refusal is about the magic. The short foreign
  // text among the refusals fails on its size instead.
  EXPECT_EQ(imported.error().message(), "码表目录清单无效：Varive .mb 校验失败：缺少 Freeime Dictionary 魔数");
  // Even managed/ is not created: the check comes before the first write.
  EXPECT_EQ(table_fixtures::tree(root), "");
}

TEST(ReadBack, FirstDifference) {
  using vl_table::mb::Table;
  // Two codes, one of them with two candidates, so that a change of order between codes can be
  // told from one within a code.
  const Table a = table_fixtures::table_of("abc", {{"a", "一", 1}, {"ab", "二", 2}, {"ab", "三", 3}});
  // Changes a copy and compares it with the original. The original goes first because the messages
  // name the imported count before the one read back.
  auto changed = [&](auto change) {
    Table b = a;
    change(b);
    auto same = vl_table::roundtrip_matches(a, b);
    return same ? std::string("same") : same.error();
  };
  EXPECT_EQ(changed([](Table&) {}), "same");
  EXPECT_EQ(changed([](Table& b) { b.description = "其他"; }), "same");
  // Moves the row of code a behind the two of ab. The order of the codes may change; the order of
  // candidates under one code may not, as the swap below shows.
  EXPECT_EQ(changed([](Table& b) { std::rotate(b.entries.begin(), b.entries.begin() + 1, b.entries.end()); }), "same");
  EXPECT_EQ(changed([](Table& b) { b.alphabet = "abd"; }), "字母表不同");
  EXPECT_EQ(changed([](Table& b) { b.entries.pop_back(); }), "条数不同（导入 3，回读 2）");
  // Still three rows, but all under ab, so the row count agrees and the number of codes gives the
  // difference away: 2 against 1.
  EXPECT_EQ(changed([](Table& b) { b.entries[0].code = "ab"; }), "编码数不同（导入 2，回读 1）");
  // Rows and codes agree in number here, 3 and 2, so only looking up each code finds that a is
  // gone.
  EXPECT_EQ(changed([](Table& b) { b.entries[0].code = "c"; }), "编码 a 回读后不存在");
  EXPECT_EQ(changed([](Table& b) { std::swap(b.entries[1], b.entries[2]); }), "编码 ab 下的候选次序或内容变了");
  // A candidate's flag is compared as well as its text, and a difference gets the same message as
  // a changed order.
  EXPECT_EQ(changed([](Table& b) { b.entries[1].flag = 9; }), "编码 ab 下的候选次序或内容变了");
}

TEST(Rename, SetsTheNameAsGiven) {
  TableCatalog catalog;
  catalog.tables.push_back(ManagedTable{});
  catalog.tables[0].id = "wubi";
  // The blanks count as part of the name and are kept. A name made only of blanks is refused, and
  // the old one then stays.
  ASSERT_TRUE(catalog.rename("wubi", "  新名字  "));
  EXPECT_EQ(catalog.tables[0].display_name, "  新名字  ");
  EXPECT_EQ(catalog.rename("wubi", " \t").error().message(), "码表目录清单无效：方案显示名称应为 1–80 个可见字符");
  EXPECT_EQ(catalog.tables[0].display_name, "  新名字  ");
  auto missing = catalog.rename("nope", "x");
  ASSERT_FALSE(missing);
  // An unknown id has a kind of its own, so a caller can tell it from a bad name.
  EXPECT_EQ(missing.error().kind, CatalogErrorKind::NotFound);
  EXPECT_EQ(missing.error().message(), "找不到码表 ID：nope");
}

// ---- conversion template ---------------------------------------------------

void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A parsable table that names itself, so the test sees which one was taken.
std::string named_table(const std::string& description) {
  return table_fixtures::mb_image(table_fixtures::table_of("abc", {{"a", "工", 1}}, description));
}

TEST(ConversionTemplate, PreferredNamesThenOtherTablesInByteOrder) {
  // default.mb comes first, then wubi86-js60.mb, then the rest by byte value: B is 0x42 and a is
  // 0x61, so B.Mb goes before a.MB. A file that does not parse is passed over and the next one is
  // tried.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, description ("" = not a table)
    std::string chosen;                                      // description; "" = none
  } cases[] = {
      {"default.mb first", {{"a.mb", "a"}, {"default.mb", "default"}, {"wubi86-js60.mb", "js60"}}, "default"},
      {"an unparsable default.mb is skipped", {{"default.mb", ""}, {"wubi86-js60.mb", "js60"}, {"a.mb", "a"}}, "js60"},
      {"other names in byte order, any case of the extension",
       {{"b.mb", "b"}, {"a.MB", "a"}, {"B.Mb", "upper"}}, "upper"},
      {"other extensions are not tables", {{"a.mbx", "x"}, {"a.mb.txt", "t"}, {"c.mb", "c"}}, "c"},
      {"nothing that parses", {{"default.mb", ""}, {"x.mb", ""}}, ""},
  };
  for (const auto& c : cases) {
    // Each case needs an empty directory, although the name is the same: a default.mb left over
    // from the first case would win in the later ones.
    const auto dir = table_fixtures::scratch_dir("template");
    for (const auto& [name, description] : c.files) {
      write(dir / name, description.empty() ? std::string("not a table") : named_table(description));
    }
    // A directory named like a table is not a candidate.
    fs::create_directories(dir / "0.mb");
    auto found = vl_table::shape_conversion_template(dir);
    if (c.chosen.empty()) {
      ASSERT_FALSE(found) << c.what;
      EXPECT_EQ(found.error(), "没有找到可用于转换 Rime／冰凌文本的有效Varive模板") << c.what;
      continue;
    }
    ASSERT_TRUE(found) << c.what << ": " << found.error();
    // Each table differs in its description, so equal bytes identify the file that was chosen.
    EXPECT_EQ(*found, named_table(c.chosen)) << c.what;
  }
  // A directory that cannot be listed gets another error than one without a usable table. Only the
  // start of the text is compared, as the rest depends on the system.
  auto missing = vl_table::shape_conversion_template(table_fixtures::scratch_dir("template") / "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("无法枚举形码目录：")) << missing.error();
}

// ---- files of a row whose catalog was not saved -----------------------------

TEST(UnsavedTableFiles, AnImportOrNewDownloadLeavesNothingBehind) {
  const auto root = table_fixtures::scratch_dir("unsaved");
  TableCatalog catalog;
  // Leaves managed/ and imports/ in place with files of a saved-looking table, so the later
  // comparison shows that cleaning up stops at the new rows' own files.
  ASSERT_TRUE(import(catalog, root, "kept.mb", small_mb()));
  const std::string before = table_fixtures::tree(root);

  auto text = import(catalog, root, "mine.dict.yaml", kRimeText);
  ASSERT_TRUE(text) << text.error().message();
  ASSERT_TRUE(text->table.source_file);
  TableRegistration download;
  download.display_name = "下载";
  download.id_hint = "x";
  download.source = TableSource::MivoraDownload;
  auto installed = catalog.install_mivora_download(root, download, "x", "1", small_mb(), "工\tAaAb\n");
  ASSERT_TRUE(installed) << installed.error().message();
  // Makes sure that the imports did write something; otherwise the comparison at the end would
  // prove nothing.
  ASSERT_NE(table_fixtures::tree(root), before);

  // Works from the row, not from an id, so it also serves when the catalog could not be saved. One
  // row has a managed file and a kept source, the other a downloaded table and a split table.
  vl_table::discard_unsaved_table_files(root, text->table);
  vl_table::discard_unsaved_table_files(root, *installed);
  // The earlier table's files stay; the new rows' files and own directories
  // go (the shared downloaded/ stays, as after a removal).
  EXPECT_EQ(table_fixtures::tree(root), "downloaded/\n" + before);
}

TEST(UnsavedTableFiles, PathsOutsideTheRowsOwnPlacesAreNotTouched) {
  const auto root = table_fixtures::scratch_dir("unsaved-foreign");
  write(root / "bundled" / "wubi.mb", "shipped");
  write(root / "managed" / "other.mb", "other");
  // The id is mine, but none of the three paths lies in a place that belongs to it: one is a
  // bundled table, one another table's managed file, one outside the root. A damaged row must not
  // lead to the deletion of such files.
  ManagedTable row;
  row.id = "mine";
  row.file = "bundled/wubi.mb";
  row.source_file = "managed/other.mb";
  row.split_file = "../outside.tsv";
  const std::string before = table_fixtures::tree(root);
  vl_table::discard_unsaved_table_files(root, row);
  EXPECT_EQ(table_fixtures::tree(root), before);
}

}  // namespace


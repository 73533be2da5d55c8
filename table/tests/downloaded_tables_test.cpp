// Downloaded tables: installs, replacements, the download checks, split
// tables, and the removal of imported and downloaded tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/table/catalog.hpp"
#include "velto/table/downloaded_tables.hpp"

namespace {

namespace fs = std::filesystem;
using vl_table::CatalogErrorKind;
using vl_table::ManagedTable;
using vl_table::TableCatalog;
using vl_table::TableFamily;
using vl_table::TableRegistration;
using vl_table::TableSource;

// Goes into each registration made by download() and has to come back unchanged in the installed
// row's origin. The host ends in .invalid, a name reserved never to resolve, so no test can reach
// a real server through it.
constexpr const char* kOrigin = "https://downloads.example.invalid/downloads/velto-shape/v1/";

// Registration of a valid download; the refusal cases start from it and spoil one field. The id
// hint must have no effect: the row's id comes from the remote id, so "wubi86" gives
// "online-wubi86" whatever stands here.
TableRegistration download(const std::string& display_name = "官网五笔") {
  TableRegistration r;
  r.display_name = display_name;
  r.id_hint = "ignored";
  r.origin = kOrigin;
  r.source = TableSource::MivoraDownload;
  return r;
}

// The candidate text is a parameter so that two versions of one table have different bytes and
// therefore different digests. The phrase rule is set because the install has to carry it into the
// row's shape as source_phrase_rule.
std::string table_bytes(const std::string& text = "工") {
  auto table = table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"a", text, 3}}, "下载表");
  table.phrase_rules = {"p11+p21+p31+p32"};
  return table_fixtures::mb_image(table);
}

// The result is not tested before value() is taken, so call this only for files that must exist by
// then. Reads are capped at 64 MiB.
std::string read(const fs::path& path) { return vl_base::read_file(path, 64u << 20).value(); }

// Runs one remote id through two installs, with a second download and a rename between them, so
// that the replaced row has a neighbour on each side and a user's name to preserve.
TEST(Download, InstallsAndReplacesInPlace) {
  const auto root = table_fixtures::scratch_dir("install");
  TableCatalog catalog;
  ManagedTable imported;
  // Takes index 0, so the first download lands at index 1. Without this row the later check of
  // tables[1] could not tell a replacement in place from a row moved to the front.
  imported.id = "mine";
  imported.display_name = "我的";
  imported.file = "managed/mine.mb";
  imported.sha256 = std::string(64, 'a');
  catalog.tables.push_back(imported);

  // This version has a split table: the row must point at both files in the directory named after
  // its id and carry a digest for each.
  auto first = catalog.install_mivora_download(root, download(), "wubi86", "2024.1", table_bytes(), "工\tAaAb\n");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->id, "online-wubi86");
  EXPECT_EQ(first->file, "downloaded/online-wubi86/table.mb");
  EXPECT_EQ(first->split_file, "downloaded/online-wubi86/split.tsv");
  EXPECT_EQ(first->split_sha256, vl_base::sha256_hex("工\tAaAb\n"));
  // The digest covers the bytes as received; reading the file back below shows that the same bytes
  // were stored.
  EXPECT_EQ(first->sha256, vl_base::sha256_hex(table_bytes()));
  EXPECT_EQ(first->origin, kOrigin);
  EXPECT_EQ(first->remote_id, "wubi86");
  ASSERT_TRUE(first->shape);
  EXPECT_EQ(first->shape->source_phrase_rule, "p11+p21+p31+p32");
  EXPECT_EQ(read(root / first->file), table_bytes());
  ASSERT_TRUE(catalog.save(root));
  // Lands at index 2, behind the first download. Had the replacement erased the old row and
  // appended a new one, the updated row would end up last instead of at index 1.
  ASSERT_TRUE(catalog.install_mivora_download(root, download(), "other", "1", table_bytes(), std::nullopt));
  // The second install registers another display name, and the name set here has to win over it.
  ASSERT_TRUE(catalog.rename("online-wubi86", "改过的名字"));

  // Again, a new version without a split table: same id, place and name.
  auto second = catalog.install_mivora_download(root, download("新名字"), "wubi86", "2025.2", table_bytes("式"),
                                                std::nullopt);
  ASSERT_TRUE(second) << second.error().message();
  // The three rows are the import, wubi86 and other, so the second install added none.
  ASSERT_EQ(catalog.tables.size(), 3u);
  EXPECT_EQ(catalog.tables[1], *second);
  EXPECT_EQ(second->id, "online-wubi86");
  EXPECT_EQ(second->display_name, "改过的名字");
  EXPECT_EQ(second->remote_version, "2025.2");
  // The new version came without a split table, so the row must drop its old reference. The
  // directory listing below shows that the old file went too.
  EXPECT_EQ(second->split_file, std::nullopt);
  EXPECT_EQ(second->sha256, vl_base::sha256_hex(table_bytes("式")));
  EXPECT_EQ(table_fixtures::listing(root / "downloaded" / "online-wubi86"), "table.mb ");
  ASSERT_TRUE(catalog.save(root));
}

// The ids are made one after another, and each row stays in the catalog for the next. wubi86 meets
// a taken id and gets -2; wubi_86 has its underscore turned into a hyphen; abc_ loses its trailing
// underscore, collides with abc and gets -2.
TEST(Download, IdsFromRemoteIds) {
  const auto root = table_fixtures::scratch_dir("ids");
  TableCatalog catalog;
  // Has the id a download would get, but no remote id. It must not be taken for an earlier install
  // of wubi86 and overwritten, so the new row has to move to a suffix.
  ManagedTable squatter;
  squatter.id = "online-wubi86";
  squatter.display_name = "不是下载";
  squatter.file = "managed/online-wubi86.mb";
  squatter.sha256 = std::string(64, 'a');
  catalog.tables.push_back(squatter);
  for (auto [remote, id] : {std::pair{"wubi86", "online-wubi86-2"}, std::pair{"wubi_86", "online-wubi-86"},
                            std::pair{"abc", "online-abc"}, std::pair{"abc_", "online-abc-2"}}) {
    auto row = catalog.install_mivora_download(root, download(), remote, "1", table_bytes(), std::nullopt);
    ASSERT_TRUE(row) << remote << ": " << row.error().message();
    EXPECT_EQ(row->id, id) << remote;
  }
  EXPECT_TRUE(catalog.save(root));
}

// A refused install must leave both the catalog and the disk as they were. The installs all run
// while the cases array is being filled, one after another on the same catalog and root, so the
// two checks after the loop cover them together.
TEST(Download, RefusalsWriteNothing) {
  const auto root = table_fixtures::scratch_dir("refused");
  TableCatalog catalog;
  // Returns the message, or "ok", so that an unexpected success shows as a text mismatch instead
  // of reading an error that is not there. The parameter owns the split text, so the view made
  // from it stays valid for the whole call.
  auto install = [&](std::string remote, std::string version, std::string bytes,
                     std::optional<std::string> split = std::nullopt, TableRegistration r = download()) {
    auto row = catalog.install_mivora_download(root, r, remote, version, bytes,
                                               split ? std::optional<std::string_view>(*split) : std::nullopt);
    return row ? std::string("ok") : row.error().message();
  };
  // Common start of the refusals about the download's registration data. The cases for the display
  // name, the file contents and the finished id begin with its first clause only.
  const std::string bad = "码表目录清单无效：官网形码登记信息无效：";
  const std::string bad_id = bad + "remote_id 只能是 1–64 个 a-z、0-9、_、- 字符：";
  const std::string bad_version = bad + "remote_version 应为 1–64 个字符且不含控制字符：";
  TableRegistration pinyin = download();
  pinyin.family = TableFamily::Pinyin;
  TableRegistration imported = download();
  imported.source = TableSource::ImportedVariveMb;
  // An image without a single record. It still parses, so the refusal is about the lack of entries
  // and not about the format.
  const std::string empty_table = table_fixtures::template_image();
  const struct {
    const char* what;
    std::string shown;
    std::string expected;
  } cases[] = {
      // The refusal names the field at fault and shows its value.
      {"upper case", install("Wubi", "1", table_bytes()), bad_id + "\"Wubi\""},
      {"a dot", install("wu.bi", "1", table_bytes()), bad_id + "\"wu.bi\""},
      {"a space", install("wu bi", "1", table_bytes()), bad_id + "\"wu bi\""},
      {"empty", install("", "1", table_bytes()), bad_id + "\"\""},
      {"65 bytes", install(std::string(65, 'w'), "1", table_bytes()), bad_id + "\"" + std::string(65, 'w') + "\""},
      {"blank version", install("wubi", " \u3000", table_bytes()), bad_version + "\" \u3000\""},
      {"65-character version", install("wubi", std::string(65, 'v'), table_bytes()),
       bad_version + "\"" + std::string(65, 'v') + "\""},
      {"version with a tab", install("wubi", "1\t2", table_bytes()), bad_version + "\"1\\t2\""},
      {"pinyin family", install("wubi", "1", table_bytes(), std::nullopt, pinyin), bad + "family 应为 shape"},
      {"imported source", install("wubi", "1", table_bytes(), std::nullopt, imported),
       bad + "source 应为 mivora_download"},
      {"81-character name", install("wubi", "1", table_bytes(), std::nullopt, download(std::string(81, 'n'))),
       "码表目录清单无效：方案显示名称应为 1–80 个可见字符"},
      {"foreign bytes", install("wubi", "1", "<html>not found</html>"),
       "码表目录清单无效：官网下载的 .mb 校验失败：文件太小，不足以容纳头部与索引"},
      {"no entries", install("wubi", "1", empty_table), "码表目录清单无效：官网下载的码表没有词条"},
      {"bad split table", install("wubi", "1", table_bytes(), "no tab here\n"), "码表目录清单无效：拆分表行缺少制表符"},
      // The id "online-" + 58 letters is over 64 bytes: refused before writing.
      {"long remote id", install(std::string(58, 'w'), "1", table_bytes()),
       "码表目录清单无效：重复或无效的 ID：online-" + std::string(58, 'w')},
  };
  // A version made of a space and an ideographic space counts as blank, and the tab inside a
  // version appears in the message as the two characters \t.
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected) << c.what;
  EXPECT_TRUE(catalog.tables.empty());
  EXPECT_EQ(table_fixtures::tree(root), "");
  // The accepted side of the length limit: "online-" is 7 bytes, so 57 letters make an id of
  // exactly 64 bytes and 58 make 65. It has to run last because it succeeds and writes files.
  EXPECT_EQ(install(std::string(57, 'w'), "1", table_bytes()), "ok");
}

TEST(Download, AFailedSplitWriteLeavesNoNewTable) {
  const auto root = table_fixtures::scratch_dir("split-fails");
  // A directory that is not empty stands where split.tsv has to go, so that file cannot be put in
  // place although its content is valid.
  fs::create_directories(root / "downloaded" / "online-wubi86" / "split.tsv" / "x");
  TableCatalog catalog;
  auto row = catalog.install_mivora_download(root, download(), "wubi86", "1", table_bytes(), "字\tAa\n");
  ASSERT_FALSE(row);
  // The kind sets a failed write apart from refused content.
  EXPECT_EQ(row.error().kind, CatalogErrorKind::Io);
  EXPECT_TRUE(catalog.tables.empty());
  // Just the prepared directories are left: there is no table.mb and no temporary file from either
  // write.
  EXPECT_EQ(table_fixtures::tree(root / "downloaded"), "online-wubi86/\nonline-wubi86/split.tsv/\nonline-wubi86/split.tsv/x/\n");
}

TEST(Download, ContainersAreStoredAsReceived) {
  const auto root = table_fixtures::scratch_dir("container");
  // Bucket az offers row 0, whose code is ab. The description has to carry the profile marker, or
  // the container is refused. Storing only the parsed base table would lose the bucket, hence the
  // comparison of whole files below.
  const std::string container = table_fixtures::container(
      table_fixtures::table_of("abz", {{"ab", "甲", 0}}, "[velto-input-profile:kessa-ling-v2-zref]"), {{"az", {0}}});
  TableCatalog catalog;
  auto row = catalog.install_mivora_download(root, download(), "ling", "2", container, std::nullopt);
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(read(root / row->file), container);
}

TEST(SplitTable, Limits) {
  // Starts with a comment and a blank line. Neither may count as a row, or the case of exactly
  // 300,000 would be refused.
  auto rows = [](std::size_t n) {
    std::string out = "# 注释\n\n";
    // A row is 9 bytes in UTF-8: 3 for the character, 1 tab, 4 letters and 1 newline. Reserving 12
    // a row spares reallocation while the large cases are built.
    out.reserve(n * 12);
    for (std::size_t i = 0; i < n; ++i) out += "字\tAaAb\n";
    return out;
  };
  // Returns the bare detail; message() would put the catalog prefix in front, as the split table
  // case of the refused installs shows.
  auto check = [](const std::string& bytes) {
    auto valid = vl_table::validate_split_table(bytes);
    return valid ? std::string("ok") : valid.error().detail;
  };
  // One character, one tab and these 510 make 512 characters. In UTF-8 that is 514 bytes, so a
  // limit counted in bytes would refuse the case that must pass.
  const std::string long_rest(510, 'x');
  const struct {
    const char* what;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"300,000 rows", rows(300'000), "ok"},
      {"300,001 rows", rows(300'001), "拆分表超过 30 万条安全上限"},
      {"512 characters", "字\t" + long_rest + "\n", "ok"},
      {"513 characters", "字\t" + long_rest + "x\n", "拆分表存在超过 512 字的异常行"},
      {"33-character word", std::string(33, 'w') + "\tx\n", "拆分表含无效字词或拆分内容"},
      {"32-character word", std::string(32, 'w') + "\tx\n", "ok"},
      {"nothing after the tab", "字\t\n", "拆分表含无效字词或拆分内容"},
      {"a line beginning with a tab", "\t字\n", "拆分表含无效字词或拆分内容"},
      {"further tabs", "字\ta\tb\n", "ok"},
      {"CRLF", "字\tAaAb\r\n词\tBb\r\n", "ok"},
      {"a control character", "字\ta\x01\n", "拆分表含无效字词或拆分内容"},
      {"no tab", "字 AaAb\n", "拆分表行缺少制表符"},
      {"only comments", "# a\n# b\n\n", "拆分表没有有效记录"},
      {"empty", "", "拆分表大小超出安全范围"},
      {"not UTF-8", "字\t\xFF\n", "拆分表不是有效 UTF-8"},
  };
  // Further tabs may follow the first one, and a carriage return at the line end is tolerated
  // while the control character \x01 is not. An empty input is refused for its size, one with only
  // comments for having no record.
  for (const auto& c : cases) EXPECT_EQ(check(c.bytes), c.expected) << c.what;
}

TEST(RemoteAsset, SizeAndDigest) {
  const std::string data = "table bytes";
  const std::string digest = vl_base::sha256_hex(data);
  std::string upper = digest;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest may be written in upper case. The extra parentheses keep the commas inside the
  // braces from being read as separators of macro arguments.
  EXPECT_TRUE((vl_table::RemoteAsset{"tables/wubi86.mb", upper, data.size()}.verify(data)));
  // One digit short, the digest cannot match and is reported as an ordinary mismatch, without a
  // message of its own.
  auto short_digest = vl_table::RemoteAsset{"tables/wubi86.mb", digest.substr(0, 63), data.size()}.verify(data);
  ASSERT_FALSE(short_digest);
  EXPECT_EQ(short_digest.error().message(), "在线码表目录无效：资源 tables/wubi86.mb 的 SHA-256 校验失败");
  // The text has 11 bytes and 12 are declared. The digest is right, so the length alone is the
  // cause.
  auto size = vl_table::RemoteAsset{"tables/wubi86.mb", digest, 12}.verify(data);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message(), "在线码表目录无效：资源 tables/wubi86.mb 长度不符：目录为 12，实际为 11");
}

TEST(Removal, ImportedTableFilesGoAndForeignOnesStay) {
  const auto root = table_fixtures::scratch_dir("remove-import");
  TableCatalog catalog;
  // The hint local.mb becomes the id local-mb, which names the managed file and the directory
  // under imports/ used below.
  auto row = catalog.import_varive_mb(root, [] {
    TableRegistration r;
    r.display_name = "本地";
    r.id_hint = "local.mb";
    r.origin = "local.mb";
    return r;
  }(), table_bytes());
  ASSERT_TRUE(row) << row.error().message();
  ASSERT_TRUE(catalog.save(root));
  // Each stream is a temporary and closes at the end of its statement, so the content is written
  // out before the removal runs. The .mrp file and the leftover temporary file count as the
  // table's own and go with it; notes.txt does not.
  std::ofstream(root / "managed" / "local-mb.mrp") << "model";
  std::ofstream(root / "imports" / "local-mb" / "notes.txt") << "user's own file";
  std::ofstream(root / "imports" / "local-mb" / ".local.mb.tmp-9-0") << "crashed write";

  ASSERT_TRUE(catalog.remove_user_managed_shape(root, "local-mb"));
  EXPECT_TRUE(catalog.tables.empty());
  EXPECT_TRUE(TableCatalog::load(root)->tables.empty());
  // notes.txt is what keeps imports/local-mb/ in place, since a directory with a foreign file in
  // it must not be deleted.
  EXPECT_EQ(table_fixtures::tree(root), "catalog.toml 31\nimports/\nimports/local-mb/\nimports/local-mb/notes.txt 15\n"
                                        "managed/\n");
}

TEST(Removal, DownloadedTableAndItsDirectory) {
  const auto root = table_fixtures::scratch_dir("remove-download");
  TableCatalog catalog;
  ASSERT_TRUE(catalog.install_mivora_download(root, download(), "wubi86", "1", table_bytes(), "字\tAa\n"));
  ASSERT_TRUE(catalog.save(root));
  std::ofstream(root / "downloaded" / "online-wubi86" / ".split.tsv.tmp-3-1") << "crashed write";
  ASSERT_TRUE(catalog.remove_user_managed_shape(root, "online-wubi86"));
  // Nothing foreign lay in the table's directory, so it goes along with the table, the split table
  // and the leftover temporary file. The shared downloaded/ stays.
  EXPECT_EQ(table_fixtures::tree(root), "catalog.toml 31\ndownloaded/\n");
}

TEST(Removal, Refusals) {
  const auto root = table_fixtures::scratch_dir("remove-refused");
  TableCatalog catalog;
  // The digest is filler of the right length, and none of the files named in these rows exists, so
  // each refusal has to follow from the row itself.
  auto row = [](std::string id, TableFamily family, TableSource source, std::string file) {
    ManagedTable r;
    r.id = std::move(id);
    r.display_name = "表";
    r.family = family;
    r.source = source;
    r.file = std::move(file);
    r.sha256 = std::string(64, 'a');
    return r;
  };
  catalog.tables.push_back(row("shipped", TableFamily::Shape, TableSource::BundledVarive, "bundled/wubi.mb"));
  catalog.tables.push_back(
      row("pinyin", TableFamily::Pinyin, TableSource::ImportedVariveMb, "managed/pinyin.mb"));
  // The id calls for a directory downloaded/stray/, but the path lies in one named other; deleting
  // by path could hit another table's file. Remote id and version are filled in so that the path
  // is what gets the row refused.
  ManagedTable stray = row("stray", TableFamily::Shape, TableSource::MivoraDownload, "downloaded/other/table.mb");
  stray.remote_id = "stray";
  stray.remote_version = "1";
  catalog.tables.push_back(stray);
  catalog.tables.push_back(
      row("loose", TableFamily::Shape, TableSource::ImportedVariveMb, "managed/elsewhere.mb"));
  const TableCatalog before = catalog;
  const struct {
    const char* id;
    const char* shown;
  } cases[] = {
      {"shipped", "码表目录清单无效：只能删除用户下载或从本机导入的形码表；系统随包表保持只读"},
      {"pinyin", "码表目录清单无效：只能删除用户下载或从本机导入的形码表；系统随包表保持只读"},
      {"stray", "码表目录清单无效：官网下载码表路径越出专属目录"},
      {"loose", "码表目录清单无效：本机导入码表的文件不属于它的专属目录"},
      {"unknown", "找不到码表 ID：unknown"},
  };
  for (const auto& c : cases) {
    auto removed = catalog.remove_user_managed_shape(root, c.id);
    ASSERT_FALSE(removed) << c.id;
    EXPECT_EQ(removed.error().message(), c.shown) << c.id;
  }
  // This call takes downloads only, so the imported row is refused for its source. The general
  // removal above accepts that source and goes on to object to the path.
  EXPECT_EQ(catalog.remove_mivora_download(root, "loose").error().message(),
            "码表目录清单无效：系统自带或本地导入的码表不能在这里删除");
  EXPECT_EQ(catalog, before);
  // No catalog.toml has appeared either, so a refused removal does not save.
  EXPECT_EQ(table_fixtures::tree(root), "");
}

TEST(Removal, AFailingSaveDeletesNothing) {
  const auto root = table_fixtures::scratch_dir("remove-save");
  TableCatalog catalog;
  // The catalog must stay unsaved up to here: with a regular file named catalog.toml in place, the
  // directory of that name could not be created below.
  ASSERT_TRUE(catalog.install_mivora_download(root, download(), "wubi86", "1", table_bytes(), std::nullopt));
  // The catalog's place is taken by a directory: the save fails.
  fs::create_directories(root / "catalog.toml" / "x");
  // Taken after the blocking directory is made, so the comparison at the end shows whether the
  // table's own files were touched.
  const std::string before = table_fixtures::tree(root);
  const TableCatalog kept = catalog;
  auto removed = catalog.remove_user_managed_shape(root, "online-wubi86");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CatalogErrorKind::Io);
  // The row has to be in memory again as well. Files may go only after a successful save, or the
  // catalog would list a table whose file is gone.
  EXPECT_EQ(catalog, kept);
  EXPECT_EQ(table_fixtures::tree(root), before);
}

}  // namespace

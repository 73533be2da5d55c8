// The table exports through the C interface on real data roots: listing,
// importing, installing, renaming and removing shape tables, the auxiliary
// import's own checks, the argument checks, and two processes writing one
// catalog.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "c_last_error.hpp"
#include "support/scratch.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/atomic_write_hook.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/table/catalog.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;

using c_interface::last_error;

// Missing parent directories are made first, so a test can seed a nested file in an empty root.
// Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
// statement, so the file is complete before the next call reads it.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// At most 64 MiB (64 × 1,048,576 bytes) is accepted. The value is taken without a check, so
// callers pass files that must exist at that point of the test.
std::string read(const fs::path& path) { return vl_base::read_file(path, 64u << 20).value(); }

// Only the pointer type changes and nothing is copied: the text must outlive the call that uses
// the pointer, and its length has to be passed beside it.
const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Holding code and text together lets one EXPECT_EQ check both the status and the exact output or
// refusal message.
struct Result {
  int32_t code;
  std::string text;  // the output on success, else the last-error text
  bool operator==(const Result&) const = default;
};

// GoogleTest finds this by its name when a comparison fails. PrintToString escapes tabs and line
// feeds, which are the separators of the listings and so matter in a mismatch.
void PrintTo(const Result& r, std::ostream* out) { *out << r.code << " " << testing::PrintToString(r.text); }

// The error text is read right after the failed call, before another call can replace it. On
// success the oversized buffer is cut to the length the call reported, so trailing zero bytes do
// not enter the comparison.
Result finish(int32_t code, std::string out, uint64_t len) {
  if (code != 0) return {code, last_error()};
  out.resize(len);
  return {code, out};
}

// A listing over 8192 bytes would come back here as the too-small code with the last-error text,
// not as a cut listing, so tests using this helper keep their catalogs small.
Result list(const std::string& root) {
  std::string out(8192, '\0');
  uint64_t len = 0;
  const int32_t code =
      velto_mobile_list_tables(root.data(), root.size(), reinterpret_cast<uint8_t*>(out.data()), out.size(), &len);
  return finish(code, out, len);
}

// `source` is the file name the table came under and `name` the one to display. The ending of
// `source` decides how the bytes are read, as the template test shows with .MB and .dict.yaml.
Result import_table(const std::string& root, std::string_view source, std::string_view name, std::string_view table) {
  std::string out(65536, '\0');
  uint64_t len = 0;
  const int32_t code = velto_mobile_import_shape_table(root.data(), root.size(), source.data(), source.size(),
                                                       name.data(), name.size(), bytes(table), table.size(),
                                                       reinterpret_cast<uint8_t*>(out.data()), out.size(), &len);
  return finish(code, out, len);
}

// This export has no output buffer, so success is always the pair of 0 and an empty text. The
// digest travels as hexadecimal text, not as raw bytes.
Result install(const std::string& root, std::string_view id, std::string_view version, std::string_view name,
               std::string_view digest, std::string_view table) {
  const int32_t code = velto_mobile_install_table(root.data(), root.size(), id.data(), id.size(), version.data(),
                                                  version.size(), name.data(), name.size(), digest.data(),
                                                  digest.size(), bytes(table), table.size());
  return {code, code == 0 ? "" : last_error()};
}

Result rename_table(const std::string& root, std::string_view id, std::string_view name) {
  const int32_t code =
      velto_mobile_rename_table(root.data(), root.size(), id.data(), id.size(), name.data(), name.size());
  return {code, code == 0 ? "" : last_error()};
}

Result remove_table(const std::string& root, std::string_view id) {
  const int32_t code = velto_mobile_remove_table(root.data(), root.size(), id.data(), id.size());
  return {code, code == 0 ? "" : last_error()};
}

// Pointer and length are separate parameters, unlike in the other helpers, so that a test can pass
// a null pointer with a nonzero length. A too-small result puts the reported length before the
// message, as in "128 …", so both are compared at once.
Result import_auxiliary(const std::string& root, const uint8_t* table, uint64_t table_len, uint64_t capacity) {
  std::string out(capacity, '\0');
  uint64_t len = 0;
  const int32_t code = velto_mobile_import_auxiliary_table(root.data(), root.size(), table, table_len,
                                                           reinterpret_cast<uint8_t*>(out.data()), capacity, &len);
  if (code == VELTO_MOBILE_BUFFER_TOO_SMALL) return {code, std::to_string(len) + " " + last_error()};
  return finish(code, out, len);
}

// A two-entry table that needs no conversion. Changing `word` changes the bytes and with them the
// digest, which is how the tests make a second version of a table.
std::string small_mb(const std::string& word = "工") {
  return table_fixtures::mb_image(
      table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"a", word, 3}, {"ab", "式", 0}}, "小表"));
}

fs::path tables_of(const std::string& root) { return fs::path(root) / "shape" / "tables"; }

TEST(TableExports, ImportListRenameRemoveARimeDictionary) {
  if (!fs::exists(table_fixtures::kWubi86Dictionary)) GTEST_SKIP() << "rime-data-wubi is not installed";
  const std::string root = table_fixtures::scratch_dir("exports-rime").string();
  EXPECT_EQ(list(root), (Result{0, ""}));  // no catalog yet

  // A text dictionary is converted with the help of an existing table file, so one has to lie in
  // the tables directory before the import below.
  write(tables_of(root) / "default.mb", table_fixtures::template_image());
  const std::string dictionary = read(table_fixtures::kWubi86Dictionary);
  // The id comes from the source name with its dots turned into hyphens: wubi86.dict.yaml gives
  // wubi86-dict-yaml, which also names the file under managed/. The reply is a single record
  // without a final line feed, while a listing line has six fields and ends in one.
  EXPECT_EQ(import_table(root, "wubi86.dict.yaml", "五笔 86", dictionary),
            (Result{0, "wubi86-dict-yaml\tmanaged/wubi86-dict-yaml.mb\t五笔 86\t0\t"}));
  const std::string line = "wubi86-dict-yaml\tmanaged/wubi86-dict-yaml.mb\t五笔 86\t1\t\t\n";
  EXPECT_EQ(list(root), (Result{0, line}));
  // The stored file is parsed again instead of trusting the reply. The count belongs to the
  // installed dictionary package and has to be adjusted if that package's entries change.
  const auto managed = vl_table::mb::Table::parse(read(tables_of(root) / "managed" / "wubi86-dict-yaml.mb"));
  ASSERT_TRUE(managed);
  EXPECT_EQ(managed->entries.size(), 136'753u);

  // Too small a buffer: the needed length, no text, the earlier error kept;
  // the same call with that capacity succeeds.
  ASSERT_EQ(rename_table(root, "nope", "x").code, VELTO_MOBILE_BAD_ARGUMENT);
  uint64_t len = 0;
  // One byte less than the listing needs, which tests the exact boundary.
  std::string out(line.size() - 1, '\0');
  EXPECT_EQ(velto_mobile_list_tables(root.data(), root.size(), reinterpret_cast<uint8_t*>(out.data()), out.size(),
                                     &len),
            VELTO_MOBILE_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, line.size());
  // The text is still that of the failed rename above: a too-small listing does not replace it.
  // The successful retry below does clear it.
  EXPECT_EQ(last_error(), "改名失败：找不到码表 ID：nope");
  // The buffer grows by one byte to exactly the reported length, showing that this length is
  // enough and needs no room for a terminator.
  out.resize(len);
  EXPECT_EQ(velto_mobile_list_tables(root.data(), root.size(), reinterpret_cast<uint8_t*>(out.data()), out.size(),
                                     &len),
            0);
  EXPECT_EQ(out, line);
  EXPECT_EQ(last_error(), "");

  // Renaming touches the display name alone. The id and the file path stay, so later calls can go
  // on using the same id.
  EXPECT_EQ(rename_table(root, "wubi86-dict-yaml", "我的五笔"), (Result{0, ""}));
  EXPECT_EQ(list(root), (Result{0, "wubi86-dict-yaml\tmanaged/wubi86-dict-yaml.mb\t我的五笔\t1\t\t\n"}));

  EXPECT_EQ(remove_table(root, "wubi86-dict-yaml"), (Result{0, ""}));
  EXPECT_EQ(list(root), (Result{0, ""}));
  // Removal takes the converted table and the import's own directory, but leaves default.mb, which
  // no catalog row covers and which serves as the conversion template.
  EXPECT_FALSE(fs::exists(tables_of(root) / "managed" / "wubi86-dict-yaml.mb"));
  EXPECT_FALSE(fs::exists(tables_of(root) / "imports" / "wubi86-dict-yaml"));
  EXPECT_TRUE(fs::exists(tables_of(root) / "default.mb"));
}

TEST(TableExports, TemplatesAreNeededOnlyForTextTables) {
  const std::string root = table_fixtures::scratch_dir("exports-template").string();
  // A file that has the right ending but does not parse must not count as a template, so the text
  // import below fails just as it would with no table file at all.
  write(tables_of(root) / "broken.mb", "not a table");
  const std::string rime = "---\nname: 小五笔\n...\n工\ta\t9\n";
  EXPECT_EQ(import_table(root, "mine.dict.yaml", "小五笔", rime),
            (Result{VELTO_MOBILE_LOAD_FAILED, "没有找到可用于转换 Rime／冰凌文本的有效Varive模板"}));
  EXPECT_EQ(list(root), (Result{0, ""}));
  // A name ending in .MB is read as a Varive table, with no template.
  EXPECT_EQ(import_table(root, "Mine.MB", "我的", small_mb()), (Result{0, "mine-mb\tmanaged/mine-mb.mb\t我的\t0\t"}));
  // Now a template exists, and the text table converts into it.
  write(tables_of(root) / "default.mb", table_fixtures::template_image());
  // The source bytes and names are those refused earlier; the only new condition is the template,
  // so that is what makes the difference.
  EXPECT_EQ(import_table(root, "mine.dict.yaml", "小五笔", rime),
            (Result{0, "mine-dict-yaml\tmanaged/mine-dict-yaml.mb\t小五笔\t0\t"}));
  // Refused imports: the catalog's text alone, -1 for a refused table.
  const Result refused = import_table(root, "bad.mb", "坏", "not a table");
  EXPECT_EQ(refused.code, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_TRUE(refused.text.starts_with("码表目录清单无效：")) << refused.text;
  // Rows stand in the order of import, and the refused bad.mb has left none.
  EXPECT_EQ(list(root).text, "mine-mb\tmanaged/mine-mb.mb\t我的\t1\t\t\nmine-dict-yaml\tmanaged/mine-dict-yaml.mb\t小五笔\t1\t\t\n");
}

TEST(TableExports, InstallChecksTheDigestInEitherCase) {
  const std::string root = table_fixtures::scratch_dir("exports-install").string();
  const std::string table = small_mb();
  std::string upper = vl_base::sha256_hex(table);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(install(root, "wubi86", "2024.1", "五笔", upper, table), (Result{0, ""}));
  // The remote id gets the prefix "online-" for the catalog id and the directory, while fields
  // five and six keep the remote id and version as they were passed.
  EXPECT_EQ(list(root), (Result{0, "online-wubi86\tdownloaded/online-wubi86/table.mb\t五笔\t1\twubi86\t2024.1\n"}));
  EXPECT_EQ(read(tables_of(root) / "downloaded" / "online-wubi86" / "table.mb"), table);
  auto catalog = vl_table::TableCatalog::load(tables_of(root));
  ASSERT_TRUE(catalog);
  const auto origin = catalog->tables.at(0).origin.value_or("");
  EXPECT_TRUE(origin.starts_with("https://") && origin.ends_with("/downloads/velto-shape/v1/")) << origin;

  // A snapshot of the whole tables directory, so that the refused install is shown to change
  // nothing there, neither the catalog nor the stored table.
  const std::string before = table_fixtures::tree(tables_of(root));
  EXPECT_EQ(install(root, "wubi86", "2025.1", "五笔", vl_base::sha256_hex("other"), table),
            (Result{VELTO_MOBILE_BAD_ARGUMENT,
                    "校验失败：在线码表目录无效：资源 tables/wubi86.mb 的 SHA-256 校验失败"}));
  EXPECT_EQ(table_fixtures::tree(tables_of(root)), before);
  // A new version replaces the table in place.
  const std::string newer = small_mb("戈");
  // The call passes another display name, yet the listing keeps the first one: updating an
  // installed table changes its version and bytes and leaves the name it already has.
  EXPECT_EQ(install(root, "wubi86", "2025.1", "别名", vl_base::sha256_hex(newer), newer), (Result{0, ""}));
  EXPECT_EQ(list(root), (Result{0, "online-wubi86\tdownloaded/online-wubi86/table.mb\t五笔\t1\twubi86\t2025.1\n"}));
  EXPECT_EQ(read(tables_of(root) / "downloaded" / "online-wubi86" / "table.mb"), newer);
  // Content that is no table passes the digest and is refused by the catalog.
  EXPECT_EQ(install(root, "x", "1", "空", vl_base::sha256_hex(""), "").code, VELTO_MOBILE_LOAD_FAILED);
  EXPECT_TRUE(last_error().starts_with("登记码表失败：码表目录清单无效：官网下载的 .mb 校验失败"));
}

// A table whose phrase rule its sessions cannot parse (one flipped bit of
// the standard rule) would be stored and listed while every session on it
// fails: import and install refuse it with the session's message first.
TEST(TableExports, TablesWhosePhraseRuleDoesNotParseAreRefused) {
  const std::string root = table_fixtures::scratch_dir("exports-rule").string();
  auto table = table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"a", "工", 3}, {"ab", "式", 0}}, "小表");
  // The characters 0 (0x30) and 1 (0x31) differ in their lowest bit, so p01 is p11 with one bit
  // flipped. The rule stays the same length and still looks like a rule.
  table.phrase_rules = {"p01+p21+p31+p32"};
  const std::string bad = table_fixtures::mb_image(table);
  // The file itself must parse and carry the altered rule. Otherwise the refusals below could come
  // from a damaged table image and would say nothing about the check of the rule.
  ASSERT_EQ(vl_table::mb::Table::parse(bad).value().phrase_rules.at(0), "p01+p21+p31+p32");
  table.phrase_rules = {"p11+p21+p31+p32"};
  const std::string good = table_fixtures::mb_image(table);

  const Result imported = import_table(root, "bad.mb", "坏规则", bad);
  // The same unusable rule is reported with different codes: a bad argument from an import, a
  // failed load from an install. Callers that branch on the code have to allow for both.
  EXPECT_EQ(imported.code, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_NE(imported.text.find("无法解析取码规则: "), std::string::npos) << imported.text;
  const Result installed = install(root, "bad", "1", "坏规则", vl_base::sha256_hex(bad), bad);
  EXPECT_EQ(installed.code, VELTO_MOBILE_LOAD_FAILED);
  EXPECT_NE(installed.text.find("无法解析取码规则: "), std::string::npos) << installed.text;
  EXPECT_EQ(list(root), (Result{0, ""}));
  // An empty tree shows that the refusal comes before anything is stored, not that a stored file
  // is missing from the catalog.
  EXPECT_EQ(table_fixtures::tree(tables_of(root) / "managed"), "");
  EXPECT_EQ(table_fixtures::tree(tables_of(root) / "downloaded"), "");

  // The counterpart with the standard rule is identical otherwise, so its success ties the two
  // refusals to the rule alone.
  EXPECT_EQ(import_table(root, "good.mb", "好规则", good).code, 0) << last_error();
  EXPECT_EQ(install(root, "good", "1", "好规则", vl_base::sha256_hex(good), good), (Result{0, ""}));
}

// What crashed writers left beside the files an import, an install and a
// catalog save replace goes when they are next written.
TEST(TableExports, WritesRemoveTheTemporariesOfCrashedWriters) {
  const std::string root = table_fixtures::scratch_dir("exports-leftovers").string();
  const fs::path tables = tables_of(root);
  // Each name is a dot, the final file name, ".tmp-" and two numbers, placed in the directory of
  // the file it would have become. The import below replaces the first two files, and the install
  // replaces the third and the catalog again.
  const std::vector<fs::path> leftovers = {
      tables / ".catalog.toml.tmp-99999-3",
      tables / "managed" / ".mine-mb.mb.tmp-99999-0",
      tables / "downloaded" / "online-wubi86" / ".table.mb.tmp-99999-1",
  };
  for (const auto& path : leftovers) write(path, std::string(4096, 'x'));
  EXPECT_EQ(import_table(root, "Mine.MB", "我的", small_mb()).code, 0) << last_error();
  const std::string table = small_mb("戈");
  EXPECT_EQ(install(root, "wubi86", "1", "五笔", vl_base::sha256_hex(table), table), (Result{0, ""}));
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(tables / "managed" / "mine-mb.mb"));
}

// Writers of the tables take turns under the catalog lock, so whatever a
// killed one left goes with the next change, whichever table it changes.
TEST(TableExports, AnyChangeRemovesTheTemporariesOfOtherTablesToo) {
  const std::string root = table_fixtures::scratch_dir("exports-other-leftovers").string();
  const fs::path tables = tables_of(root);
  // None of these belongs to a file that the import of Mine.MB writes, so their removal has to
  // come from a sweep over the other tables' directories too.
  const std::vector<fs::path> leftovers = {
      tables / "managed" / ".other-table.mb.tmp-99999-0",
      tables / "imports" / "other-table" / ".other.txt.tmp-99999-4",
      tables / "downloaded" / "online-other" / ".table.mb.tmp-99999-1",
      tables / "downloaded" / "online-other" / ".split.tsv.tmp-99999-2",
  };
  for (const auto& path : leftovers) write(path, std::string(4096, 'x'));
  // It ends in .tmp but has neither the leading dot nor the ".tmp-" part with numbers, so the
  // sweep must leave it alone. This guards against a pattern that is too wide.
  const fs::path foreign = tables / "managed" / "notes.tmp";
  write(foreign, "kept");
  EXPECT_EQ(import_table(root, "Mine.MB", "我的", small_mb()).code, 0) << last_error();
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(foreign));
}

// The child below stops right before it renames the finished temporary of
// the file named here, as a crash would: nothing after it runs.
const char* g_stop_before_publishing = "";
// Differs from 0 and 1, the statuses the child returns when the write runs to its end, so the
// parent can tell a stop at the hook from a write that finished or failed.
constexpr int kStopped = 42;
// The hook is given only the target path, hence the global for the chosen name. The comparison is
// by path content, not by pointer. _Exit runs no destructors, so no cleanup code of the writer can
// remove the temporary.
void stop_before_chosen_file(const fs::path& target) {
  if (target.filename() == g_stop_before_publishing) std::_Exit(kStopped);
}

// The hidden temporaries of `file` in its directory.
std::vector<std::string> temporaries_of(const fs::path& file) {
  std::vector<std::string> names;
  // With the error code given, a directory that does not exist yields an empty range and so no
  // names, instead of an exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // For table.mb the prefix is ".table.mb.tmp-", so temporaries of other files in the same
    // directory are not counted.
    if (name.starts_with("." + file.filename().string() + ".tmp-")) names.push_back(name);
  }
  return names;
}

// An import or install killed right before it publishes a table file or the
// catalog leaves that file's temporary; the next import or install
// succeeds and takes it away.
TEST(TableExports, AWriterKilledBeforeItsRenameLeavesATemporaryTheNextOneRemoves) {
  const std::string table = small_mb("戈");
  const std::string digest = vl_base::sha256_hex(table);
  // `file` is where the child stops, and `write` is the whole operation: run first in the child,
  // where it is cut off, then again in the parent, where it must succeed.
  struct Case {
    const char* name;
    const char* file;  // relative to the tables directory
    const char* display_name;
    std::function<Result(const std::string& root)> write;
  };
  const auto import_mine = [&](const std::string& root) { return import_table(root, "Mine.MB", "我的", table); };
  const auto install_wubi = [&](const std::string& root) { return install(root, "wubi86", "1", "五笔", digest, table); };
  // Each operation appears twice, stopped once at its table file and once at the catalog, because
  // these are published by separate renames and either can be the one interrupted.
  const Case cases[] = {
      {"imported table", "managed/mine-mb.mb", "我的", import_mine},
      {"catalog of an import", "catalog.toml", "我的", import_mine},
      {"installed table", "downloaded/online-wubi86/table.mb", "五笔", install_wubi},
      {"catalog of an install", "catalog.toml", "五笔", install_wubi},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh root per case keeps an earlier case's files and catalog rows from satisfying the
    // checks of the next.
    const std::string root = table_fixtures::scratch_dir("exports-killed-" + std::to_string(n++)).string();
    const fs::path file = tables_of(root) / c.file;
    const std::string file_name = file.filename().string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The pointer stays valid because the child never leaves this block: it ends in _Exit either
      // here or in the hook. Hook and name are set after the fork, so the parent's later write
      // runs without them.
      g_stop_before_publishing = file_name.c_str();
      vl_base::detail::set_atomic_write_hook(stop_before_chosen_file);
      std::_Exit(c.write(root).code == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Without this check a changed file name or order of writes could let the child finish
    // normally, and the rest of the case would test nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kStopped) << c.name << ": the write never reached it";
    // Confirms the starting point: one abandoned temporary exists, so its absence after the second
    // write is a real removal.
    ASSERT_EQ(temporaries_of(file).size(), 1u) << c.name;

    // The success also shows that the ended child has left no lock that keeps the next writer out.
    EXPECT_EQ(c.write(root).code, 0) << c.name << ": " << last_error();
    EXPECT_EQ(temporaries_of(file), std::vector<std::string>{}) << c.name;
    EXPECT_TRUE(fs::exists(file)) << c.name;
    EXPECT_NE(list(root).text.find(c.display_name), std::string::npos) << c.name;
  }
}

// Bidirectional controls make a name display as another: refused in new
// display names and versions, and never kept in a source file name.
TEST(TableExports, BidirectionalControlsStayOutOfNames) {
  const std::string root = table_fixtures::scratch_dir("exports-bidi").string();
  const std::string table = small_mb();
  const std::string digest = vl_base::sha256_hex(table);
  for (const std::string override_mark : {"\u202e", "\u202a", "\u2066", "\u2069"}) {
    // With U+202E before it, "bm.exe" is displayed from right to left as "exe.mb", so the name
    // would seem to end like a table file.
    const std::string name = "五笔" + override_mark + "bm.exe";
    EXPECT_EQ(import_table(root, "x.mb", name, table).text, "码表目录清单无效：方案显示名称应为 1–80 个可见字符") << name;
    EXPECT_EQ(install(root, "x", "1", name, digest, table).code, VELTO_MOBILE_LOAD_FAILED) << name;
    EXPECT_EQ(install(root, "x", "1" + override_mark, "五笔", digest, table).code, VELTO_MOBILE_LOAD_FAILED);
  }
  // Four marks with three calls each make twelve refusals, and none of them may have added a row.
  EXPECT_EQ(list(root), (Result{0, ""}));

  // A source name with one is not kept: the table's own name stands in.
  EXPECT_EQ(import_table(root, "gpj\u202e.mb", "五笔", table).code, 0) << last_error();
  auto catalog = vl_table::TableCatalog::load(tables_of(root));
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->tables.size(), 1u);
  // The source name is optional in the catalog, and an absent one passes this check as well: the
  // rule is only that the mark is not kept.
  const std::string kept = catalog->tables[0].source_file.value_or("");
  EXPECT_EQ(kept.find("\u202e"), std::string::npos) << kept;
  EXPECT_EQ(rename_table(root, catalog->tables[0].id, "新\u202e名").code, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(rename_table(root, catalog->tables[0].id, "新名"), (Result{0, ""}));
}

TEST(TableExports, RenameAndRemoveRefusals) {
  const std::string root = table_fixtures::scratch_dir("exports-refusals").string();
  // The same unknown id gives a bad argument for a rename but a failed load for a removal, so the
  // code alone does not identify this refusal across the two calls.
  EXPECT_EQ(rename_table(root, "nope", "名"), (Result{VELTO_MOBILE_BAD_ARGUMENT, "改名失败：找不到码表 ID：nope"}));
  EXPECT_EQ(remove_table(root, "nope"), (Result{VELTO_MOBILE_LOAD_FAILED, "删除失败：找不到码表 ID：nope"}));
  // Neither created anything.
  EXPECT_FALSE(fs::exists(fs::path(root) / "shape"));

  // The row is saved straight through the catalog, since the import and install calls in these
  // tests produce only managed and downloaded tables. No file is placed at bundled/wubi.mb; the
  // listing still shows the row, with 0 in its fourth field.
  vl_table::TableCatalog catalog;
  vl_table::ManagedTable shipped;
  shipped.id = "wubi";
  shipped.display_name = "五笔";
  shipped.source = vl_table::TableSource::BundledVarive;
  shipped.file = "bundled/wubi.mb";
  shipped.sha256 = std::string(64, 'a');
  catalog.tables.push_back(shipped);
  ASSERT_TRUE(catalog.save(tables_of(root)));
  EXPECT_EQ(remove_table(root, "wubi"),
            (Result{VELTO_MOBILE_LOAD_FAILED,
                    "删除失败：码表目录清单无效：只能删除用户下载或从本机导入的形码表；系统随包表保持只读"}));
  const Result blank = rename_table(root, "wubi", " ");
  EXPECT_EQ(blank.code, VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_TRUE(blank.text.starts_with("改名失败：码表目录清单无效：")) << blank.text;
  // Still the original name: neither the refused removal nor the blank rename altered the row.
  EXPECT_EQ(list(root), (Result{0, "wubi\tbundled/wubi.mb\t五笔\t0\t\t\n"}));

  // An unclosed bracket is invalid TOML. A catalog that cannot be read is an error, in contrast to
  // a missing one, which lists as empty with code 0.
  write(tables_of(root) / "catalog.toml", "schema_version = [");
  const Result broken = list(root);
  EXPECT_EQ(broken.code, VELTO_MOBILE_LOAD_FAILED);
  EXPECT_TRUE(broken.text.starts_with("读 catalog.toml 失败：")) << broken.text;
}

TEST(TableExports, ArgumentChecks) {
  const std::string root = table_fixtures::scratch_dir("exports-arguments").string();
  // The explicit length 2 keeps the zero byte and the x after it; built as a plain C string, the
  // suffix would be empty. NUL is valid UTF-8, so it is refused as a bad argument, not with the
  // UTF-8 code, although the message is the same.
  const std::string with_nul = root + std::string("\0x", 2);
  // 0xC3 opens a two-byte sequence and needs a second byte from 0x80 to 0xBF; 0x28 is outside that
  // range.
  const std::string not_utf8 = "\xC3\x28";
  uint64_t len = 0;
  std::string out(64, '\0');
  auto* buffer = reinterpret_cast<uint8_t*>(out.data());
  // The calls are stored as lambdas and run in the loop below. They capture by reference, so the
  // roots and the buffer must stay alive until it ends.
  const struct {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
    std::string message;  // empty: the frame's own
  } cases[] = {
      {"list: no length pointer",
       [&] { return velto_mobile_list_tables(root.data(), root.size(), buffer, out.size(), nullptr); },
       VELTO_MOBILE_BAD_ARGUMENT, ""},
      {"list: a NUL in the root",
       [&] { return velto_mobile_list_tables(with_nul.data(), with_nul.size(), buffer, out.size(), &len); },
       VELTO_MOBILE_BAD_ARGUMENT, "数据根不是合法 UTF-8"},
      {"list: a root that is not UTF-8",
       [&] { return velto_mobile_list_tables(not_utf8.data(), not_utf8.size(), buffer, out.size(), &len); },
       VELTO_MOBILE_INVALID_UTF8, "数据根不是合法 UTF-8"},
      {"install: a remote id that is not UTF-8",
       [&] {
         // The digest "a" and the null table bytes would not do either, so the expected message
         // also fixes the order: the text arguments are checked before the table content.
         return velto_mobile_install_table(root.data(), root.size(), not_utf8.data(), 2, "1", 1, "n", 1, "a", 1,
                                           nullptr, 0);
       },
       VELTO_MOBILE_INVALID_UTF8, "远端编号不是合法 UTF-8"},
      {"install: a null version with a length",
       [&] {
         // A null pointer with a nonzero length counts as a bad argument, while bytes that are
         // present but malformed get the UTF-8 code; both use the same kind of message.
         return velto_mobile_install_table(root.data(), root.size(), "x", 1, nullptr, 1, "n", 1, "a", 1, nullptr, 0);
       },
       VELTO_MOBILE_BAD_ARGUMENT, "远端版本不是合法 UTF-8"},
      {"install: a display name that is not UTF-8",
       [&] {
         return velto_mobile_install_table(root.data(), root.size(), "x", 1, "1", 1, not_utf8.data(), 2, "a", 1,
                                           nullptr, 0);
       },
       VELTO_MOBILE_INVALID_UTF8, "显示名不是合法 UTF-8"},
      {"install: a digest that is not UTF-8",
       [&] {
         return velto_mobile_install_table(root.data(), root.size(), "x", 1, "1", 1, "n", 1, not_utf8.data(), 2,
                                           nullptr, 0);
       },
       VELTO_MOBILE_INVALID_UTF8, "摘要不是合法 UTF-8"},
      {"install: null table bytes with a length",
       [&] {
         return velto_mobile_install_table(root.data(), root.size(), "x", 1, "1", 1, "n", 1, "a", 1, nullptr, 5);
       },
       VELTO_MOBILE_BAD_ARGUMENT, "码表内容为空"},
      {"install: a NUL in the root",
       [&] {
         return velto_mobile_install_table(with_nul.data(), with_nul.size(), "x", 1, "1", 1, "n", 1, "a", 1, nullptr,
                                           0);
       },
       VELTO_MOBILE_BAD_ARGUMENT, "数据根不是合法 UTF-8"},
      {"import: no output", [&] {
         return velto_mobile_import_shape_table(root.data(), root.size(), "a.mb", 4, "n", 1, bytes("x"), 1, nullptr,
                                                5, &len);
       },
       VELTO_MOBILE_BAD_ARGUMENT, ""},
      {"import: empty table bytes",
       [&] {
         // The pointer is valid and only the length is 0, which is refused with the same message
         // as the null pointer with a length in the install case.
         return velto_mobile_import_shape_table(root.data(), root.size(), "a.mb", 4, "n", 1, bytes("x"), 0, buffer,
                                                out.size(), &len);
       },
       VELTO_MOBILE_BAD_ARGUMENT, "码表内容为空"},
      {"import: a source name that is not UTF-8",
       [&] {
         return velto_mobile_import_shape_table(root.data(), root.size(), not_utf8.data(), 2, "n", 1, bytes("x"), 1,
                                                buffer, out.size(), &len);
       },
       VELTO_MOBILE_INVALID_UTF8, "源文件名不是合法 UTF-8"},
      {"import: a display name that is not UTF-8",
       [&] {
         return velto_mobile_import_shape_table(root.data(), root.size(), "a.mb", 4, not_utf8.data(), 2, bytes("x"),
                                                1, buffer, out.size(), &len);
       },
       VELTO_MOBILE_INVALID_UTF8, "显示名不是合法 UTF-8"},
      {"rename: a table id that is not UTF-8",
       [&] { return velto_mobile_rename_table(root.data(), root.size(), not_utf8.data(), 2, "n", 1); },
       VELTO_MOBILE_INVALID_UTF8, "码表编号不是合法 UTF-8"},
      {"rename: a display name that is not UTF-8",
       [&] { return velto_mobile_rename_table(root.data(), root.size(), "x", 1, not_utf8.data(), 2); },
       VELTO_MOBILE_INVALID_UTF8, "显示名不是合法 UTF-8"},
      {"remove: a NUL in the root",
       [&] { return velto_mobile_remove_table(with_nul.data(), with_nul.size(), "x", 1); },
       VELTO_MOBILE_BAD_ARGUMENT, "数据根不是合法 UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    if (!c.message.empty()) {
      // The text is read before the loop makes its next call, because each call can replace it.
      EXPECT_EQ(last_error(), c.message) << c.what;
    }
  }
  // Nothing was created by any refused call.
  EXPECT_FALSE(fs::exists(fs::path(root) / "shape"));
}

TEST(TableExports, AuxiliaryImportChecksBeforeImporting) {
  const std::string root = table_fixtures::scratch_dir("exports-auxiliary").string();
  const std::string table = "你\tre\n好\tnz\n";
  // One byte over 4 MiB (4 × 1,048,576 = 4,194,304), while `largest` is exactly at the limit.
  // Together they show that the limit itself is still allowed.
  const std::string too_large(4'194'305, 'a');
  const std::string largest(4'194'304, 'a');
  // A success reply is "auxiliary/" (10 bytes), 64 digest characters, ".tsv" (4), and two tabs
  // with two counts: 78 bytes of path leave 50 of the 128 for the rest. The capacity is checked
  // beforehand, so a short buffer cannot leave a table imported but unreported.
  EXPECT_EQ(import_auxiliary(root, bytes(table), table.size(), 127),
            (Result{VELTO_MOBILE_BUFFER_TOO_SMALL, "128 辅助码导入结果缓冲区至少需要 128 字节；尚未导入"}));
  EXPECT_EQ(import_auxiliary("", bytes(table), table.size(), 128),
            (Result{VELTO_MOBILE_BAD_ARGUMENT, "拼音数据根不能为空且必须是 UTF-8"}));
  // A malformed root is a plain bad argument here, with the same message as an empty one, unlike
  // the table exports above, which return the UTF-8 code.
  EXPECT_EQ(import_auxiliary("\xC3\x28", bytes(table), table.size(), 128),
            (Result{VELTO_MOBILE_BAD_ARGUMENT, "拼音数据根不能为空且必须是 UTF-8"}));
  EXPECT_EQ(import_auxiliary(root, bytes(too_large), too_large.size(), 128),
            (Result{VELTO_MOBILE_BAD_ARGUMENT, "辅助码文件不得超过 4 MiB"}));
  EXPECT_EQ(import_auxiliary(root, nullptr, 3, 128), (Result{VELTO_MOBILE_BAD_ARGUMENT, "辅助码内容指针为空"}));
  // Past the export's own checks the importer answers: a 4 MiB line is
  // within the size limit but not a record.
  EXPECT_EQ(import_auxiliary(root, bytes(largest), largest.size(), 128),
            (Result{VELTO_MOBILE_BAD_ARGUMENT, "第 1 行：记录过长"}));
  const std::string three_columns = "你\tre\t12\n";
  EXPECT_EQ(import_auxiliary(root, bytes(three_columns), three_columns.size(), 128),
            (Result{VELTO_MOBILE_BAD_ARGUMENT, "第 1 行：每条记录只能有两列"}));
  // Covers the refusals by the importer as well as those by the export: none has created even a
  // directory under the root.
  EXPECT_TRUE(fs::is_empty(root));
}

// The template the settings program offers imports as it stands.
TEST(TableExports, AuxiliaryTemplateImports) {
  const std::string root = table_fixtures::scratch_dir("exports-auxiliary-template").string();
  std::string text(512, '\0');
  uint64_t len = 0;
  ASSERT_EQ(velto_mobile_auxiliary_template(reinterpret_cast<uint8_t*>(text.data()), text.size(), &len), 0);
  text.resize(len);
  // Just the two records, without whatever else the template text holds. The file name is the
  // digest of these stored bytes, not of the text passed in.
  const std::string stored = "你\tre\n好\tnz\n";
  EXPECT_EQ(import_auxiliary(root, bytes(text), text.size(), 128),
            (Result{0, "auxiliary/" + vl_base::sha256_hex(stored) + ".tsv\t2\t2"}));
  // The path in the reply is relative to tables/ under the root, so that part has to be added to
  // reach the file.
  EXPECT_EQ(read(fs::path(root) / "tables" / "auxiliary" / (vl_base::sha256_hex(stored) + ".tsv")), stored);
}

// A real table: the first two strokes of every single character of
// rime-data-stroke, imported twice in different orders.
TEST(TableExports, AuxiliaryImportStoresARealTable) {
  const std::string root = table_fixtures::scratch_dir("exports-auxiliary-real").string();
  std::ifstream in("/usr/share/rime-data/stroke.dict.yaml");
  ASSERT_TRUE(in) << "rime-data-stroke is installed by scripts/install-deps.sh";
  std::vector<std::string> lines;
  std::set<std::pair<std::string, std::string>> pairs;
  std::set<std::string> characters;
  for (std::string line; std::getline(in, line);) {
    // Skips header lines without a tab, lines with an empty word, and comments.
    const auto tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || line[0] == '#') continue;
    const std::string word = line.substr(0, tab);
    // Takes at most two characters. A tab at the very end gives an empty code, and a one-stroke
    // code followed by another tab brings that tab along; both are dropped by the check on the
    // stroke letters below.
    const std::string code = line.substr(tab + 1, 2);
    // Single characters of the basic plane (3 bytes) and beyond (4 bytes).
    if ((word.size() != 3 && word.size() != 4) || static_cast<unsigned char>(word[0]) < 0xE0) continue;
    if (code.empty() || code.find_first_not_of("hspnz") != std::string::npos) continue;
    // `lines` keeps repeated records while the two sets count each once: several full codes of a
    // character can share their first two strokes. The expected counts below therefore come from
    // the sets.
    lines.push_back(word + "\t" + code + "\n");
    pairs.emplace(word, code);
    characters.insert(word);
  }
  // Guards the filter itself: if the dictionary's layout changed and nearly every line were
  // skipped, the import could still succeed on very little data.
  ASSERT_GT(characters.size(), 20000u);
  std::string forward = "# 笔画辅助码\n";
  for (const auto& l : lines) forward += l;
  std::string backward;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) backward += *it;

  const Result first = import_auxiliary(root, bytes(forward), forward.size(), 128);
  ASSERT_EQ(first.code, 0) << first.text;
  const auto tab = first.text.find('\t');
  const std::string relative = first.text.substr(0, tab);
  // The second field counts distinct characters and the third distinct pairs, so a character with
  // two different codes adds one to the former and two to the latter.
  EXPECT_EQ(first.text.substr(tab), "\t" + std::to_string(characters.size()) + "\t" + std::to_string(pairs.size()));
  const std::string stored = read(fs::path(root) / "tables" / relative);
  EXPECT_EQ(relative, "auxiliary/" + vl_base::sha256_hex(stored) + ".tsv");
  EXPECT_EQ(stored.find('#'), std::string::npos);
  // The backward text also lacks the comment line. An equal result means an equal digest in the
  // path, so neither record order nor comments affect the stored bytes.
  EXPECT_EQ(import_auxiliary(root, bytes(backward), backward.size(), 128), first);
}

// Two processes importing into one catalog at once keep every row.
TEST(TableExports, ConcurrentImportsKeepEveryRow) {
  const std::string root = table_fixtures::scratch_dir("exports-concurrent").string();
  constexpr int kPerProcess = 8;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        // Names such as p0-3.mb and p1-3.mb give every import its own id, so no row can replace
        // another and any missing row is a lost update.
        const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i) + ".mb";
        failures += import_table(root, name, name, small_mb()).code != 0;
      }
      // The status carries the number of failed imports, at most 8, which fits in an exit status.
      // _Exit also keeps the child from going on with the parent's test run.
      std::_Exit(failures);
    }
    children.push_back(pid);
  }
  // Waiting starts only after both forks; waiting inside the first loop would run the processes
  // one after the other and never let them compete.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto catalog = vl_table::TableCatalog::load(tables_of(root));
  ASSERT_TRUE(catalog) << catalog.error().message();
  // Two processes with 8 imports each make 16 rows. If both read the catalog and then saved over
  // each other, there would be fewer, even though every import had reported success.
  ASSERT_EQ(catalog->tables.size(), 2u * kPerProcess);
  for (const auto& row : catalog->tables) {
    EXPECT_TRUE(fs::exists(tables_of(root) / row.file)) << row.id;
  }
}

}  // namespace

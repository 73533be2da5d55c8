// Scheme and table lists over scratch data roots: directory scans, the
// fixed pinyin order, lookups and fallbacks, the popup list, and the core's
// managed tables after a real install.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/sha256.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using desktop_fixture::scratch_dir;
using desktop_fixture::write_text;

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
std::vector<std::string> files_of(const std::vector<velto::Scheme>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.file);
  return out;
}

std::vector<std::string> names_of(const std::vector<velto::Scheme>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.displayName);
  return out;
}

// The expected order, with full pinyin at index 0 and the last double layout at index 12. The
// tests below use these positions directly, so a layout added or moved here shifts their numbers
// too.
const std::vector<std::string> kBuiltInPinyin = {
    "morla-full-pinyin.vlx",   "morla-double-natural.vlx", "morla-double-flypy.vlx",  "morla-double-mspy.vlx",
    "morla-double-sogou.vlx",  "morla-double-abc.vlx",     "morla-double-ziguang.vlx", "morla-double-guobiao.vlx",
    "morla-double-pyjj.vlx",   "morla-double-sitong.vlx",  "morla-double-shoudao.vlx", "morla-double-zrlong.vlx",
    "morla-double-hxlong.vlx"};

TEST(ListSchemes, PlainTableFilesSorted) {
  const fs::path root = scratch_dir("scan");
  const fs::path tables = root / "shape" / "tables";
  // Only b.mb and a.vlx are to be listed from these. The others fail on the fixture- prefix, a
  // foreign extension, an empty stem, or an extension in capitals. The content "x" is not a real
  // table, so the scan goes by the file entry and does not need a readable table.
  for (const char* name : {"b.mb", "a.vlx", "fixture-x.mb", "notes.txt", ".mb", "x.MB"}) write_text(tables / name, "x");
  // A directory whose name ends like a table file must not be listed.
  fs::create_directories(tables / "c.mb");
  write_text(root / "elsewhere" / "js60.mb", "x");
  // A link to an existing file is listed under the name of the link, and that name also decides
  // the display name. The link below it points at nothing and is left out.
  fs::create_symlink(root / "elsewhere" / "js60.mb", tables / "wubi86-js60.mb");
  fs::create_symlink(root / "elsewhere" / "gone.mb", tables / "gone.mb");

  const auto list = velto::listSchemes(root.string(), "shape");
  EXPECT_EQ(files_of(list), (std::vector<std::string>{"a.vlx", "b.mb", "wubi86-js60.mb"}));
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"a.vlx", "b.mb", "五笔 86 · 极爽 6.0"}));
  // An empty managedId marks a plain file, as opposed to a table that the core installed.
  EXPECT_TRUE(list[0].managedId.empty());
  // A profile without a directory, and below it a root that does not exist, both give an empty
  // list and not an error.
  EXPECT_EQ(files_of(velto::listSchemes(root.string(), "other")), (std::vector<std::string>{}));
  EXPECT_TRUE(velto::listSchemes((root / "missing").string(), "shape").empty());
}

TEST(ListSchemes, PinyinLayoutsInTheirFixedOrder) {
  const fs::path root = scratch_dir("pinyin-order");
  const fs::path tables = root / "pinyin" / "tables";
  for (const char* name : {"morla-double-flypy.vlx", "my-pinyin.vlx", "a-extra.vlx"}) write_text(tables / name, "x");

  // Without the full-pinyin file only the scan counts.
  EXPECT_EQ(files_of(velto::listSchemes(root.string(), "pinyin")),
            (std::vector<std::string>{"a-extra.vlx", "morla-double-flypy.vlx", "my-pinyin.vlx"}));

  // This one file brings in all thirteen built-in layouts, although only two of them exist on
  // disk. The flypy file found by the scan is not listed a second time, and the other files follow
  // in sorted order, which makes 13 + 2 = 15 rows.
  write_text(tables / "morla-full-pinyin.vlx", "x");
  auto list = velto::listSchemes(root.string(), "pinyin");
  std::vector<std::string> expected = kBuiltInPinyin;
  expected.push_back("a-extra.vlx");
  expected.push_back("my-pinyin.vlx");
  EXPECT_EQ(files_of(list), expected);
  EXPECT_EQ(list[0].displayName, "Morla全拼");
  EXPECT_EQ(list[12].displayName, "汉心龙整句");

  // The custom layout comes eleventh, named by its schema.
  write_text(tables / "morla-double-custom.schema.yaml",
             "schema:\n  id: custom\n  name: ''\n  name:  \"我的双拼\" \r\n  name: later\n");
  list = velto::listSchemes(root.string(), "pinyin");
  // Thirteen built-in layouts, the custom one and two extra files make 16. Only the schema was
  // written, yet the row names a .vlx file. It takes index 10 and moves shoudao to 11. Its display
  // name is the second name line, since the first one is empty.
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list[10].file, "morla-double-custom.vlx");
  EXPECT_EQ(list[10].displayName, "我的双拼");
  EXPECT_EQ(list[11].file, "morla-double-shoudao.vlx");
}

TEST(CustomPinyinDisplayName, TheFirstUsableNameLine) {
  const fs::path dir = scratch_dir("schema-name");
  // The key must be exactly "name" after any indentation, so fullname and names do not count.
  // Quotes of either kind come off, an empty value moves the search on to the next line, and a
  // file with no usable line gives the default name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"name: 甲\n", "甲"},
      {"\t  name:   'quoted'  \n", "quoted"},
      {"name: \"\"\nname: 乙\n", "乙"},
      {"schema:\n  name: 丙\r\n", "丙"},
      {"  fullname: 丁\nnames: 戊\n", "自定义双拼"},
      {"", "自定义双拼"},
  };
  int n = 0;
  for (const auto& [text, expected] : cases) {
    const fs::path file = dir / ("s" + std::to_string(n++) + ".yaml");
    write_text(file, text);
    EXPECT_EQ(velto::customPinyinDisplayName(file), expected) << text;
  }
  // A file that is not there gives the same default as one without a name.
  EXPECT_EQ(velto::customPinyinDisplayName(dir / "missing.yaml"), "自定义双拼");
}

// Builds a list in memory without touching the disk. The order is that of the arguments, which
// matters because the lookups below prefer earlier rows. The empty third field makes each row a
// plain file.
std::vector<velto::Scheme> schemes(std::initializer_list<const char*> files) {
  std::vector<velto::Scheme> out;
  for (const char* f : files) out.push_back({f, velto::displayNameOf(f), ""});
  return out;
}

// The result points into the list that was passed in, so comparing addresses shows which row was
// found. It is valid only while that list lives unchanged.
TEST(FindScheme, ByNameOrStem) {
  const auto list = schemes({"default.mb", "wubi86-js60.mb", "wubi86-js60.vlx", "x"});
  EXPECT_EQ(velto::findScheme(list, ""), nullptr);
  // Directories are cut off at either kind of slash. What remains is wubi86-js60, which matches
  // the stem of row 1. The next line shows that a foreign extension does not prevent a match
  // either.
  EXPECT_EQ(velto::findScheme(list, "tables\\wubi86-js60"), &list[1]);
  EXPECT_EQ(velto::findScheme(list, "/usr/share/velto/shape/tables/wubi86-js60.txt"), &list[1]);
  EXPECT_EQ(velto::findScheme(list, "wubi86-js60.vlx"), &list[1]);  // same stem, earlier in the list
  EXPECT_EQ(velto::findScheme(list, "default"), &list[0]);
  EXPECT_EQ(velto::findScheme(list, "x"), &list[3]);
  EXPECT_EQ(velto::findScheme(list, "五笔 86 · 极爽 6.0"), nullptr);  // display names are not looked at
  EXPECT_EQ(velto::findScheme(list, "missing.mb"), nullptr);
}

// The flag asks for the first scheme that is not double pinyin. If there is none, as in doubles,
// the first row is taken all the same. In mixed that gives my.vlx, which comes before the built-in
// full pinyin, while false simply takes row 0.
TEST(DefaultScheme, FirstOrFirstFullPinyin) {
  EXPECT_EQ(velto::defaultScheme({}, true), "");
  const auto doubles = schemes({"morla-double-flypy.vlx", "morla-double-abc.vlx"});
  EXPECT_EQ(velto::defaultScheme(doubles, true), "morla-double-flypy.vlx");
  const auto mixed = schemes({"morla-double-flypy.vlx", "my.vlx", "morla-full-pinyin.vlx"});
  EXPECT_EQ(velto::defaultScheme(mixed, true), "my.vlx");
  EXPECT_EQ(velto::defaultScheme(mixed, false), "morla-double-flypy.vlx");
}

TEST(PreferredPinyinScheme, SkipsTheWrongKind) {
  const auto list = schemes({"my-full.vlx", "morla-full-pinyin.vlx", "morla-double-natural.vlx",
                             "morla-double-flypy.vlx", "自制双拼.vlx"});
  // The kind is judged by the file name, and 双拼 in it counts as double pinyin.
  EXPECT_TRUE(velto::isDoublePinyinScheme("自制双拼.vlx"));
  EXPECT_FALSE(velto::isDoublePinyinScheme("my-full.vlx"));
  struct Case {
    std::string first, second;
    bool twoKey;
    std::string expected;
  };
  // Each name is tried in turn and skipped if it is not in the list or is of the wrong kind. In
  // the third case missing.vlx is unknown and my-full.vlx is not double, so the fallback gives
  // morla-double-natural.vlx. With no names and full pinyin wanted, the built-in layout wins
  // although my-full.vlx stands earlier in the list.
  const std::vector<Case> cases = {
      {"morla-full-pinyin.vlx", "morla-double-flypy.vlx", true, "morla-double-flypy.vlx"},
      {"morla-double-flypy.vlx", "", true, "morla-double-flypy.vlx"},
      {"missing.vlx", "my-full.vlx", true, "morla-double-natural.vlx"},
      {"morla-double-flypy.vlx", "my-full.vlx", false, "my-full.vlx"},
      {"", "", false, "morla-full-pinyin.vlx"},
      {"自制双拼", "", true, "自制双拼.vlx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    EXPECT_EQ(velto::preferredPinyinScheme(list, c.first, c.second, c.twoKey).file, c.expected);
  }
  // Nothing of the wanted kind: an empty scheme.
  const velto::Scheme none = velto::preferredPinyinScheme(schemes({"my-full.vlx"}), "", "", true);
  EXPECT_EQ(none.file, "");
  EXPECT_EQ(none.displayName, "");
  // The fallback is the first of the wanted kind.
  EXPECT_EQ(velto::preferredPinyinScheme(schemes({"a.vlx", "b-double.vlx", "c-double.vlx"}), "", "", true).file,
            "b-double.vlx");
}

TEST(QuickInputSchemes, FourEntriesOrOnlyThoseInstalled) {
  const fs::path root = scratch_dir("quick");
  // The four places are fixed: shape, shape with pinyin, full pinyin, double pinyin. With true as
  // the last argument they are kept even when nothing is installed. Shape then shows a text saying
  // so, and the file fields of the pinyin entries are empty.
  auto quick = velto::quickInputSchemes(root.string(), "", "", "", "", true);
  ASSERT_EQ(quick.size(), 4u);
  EXPECT_EQ(quick[0].scheme.displayName, "形码（未安装）");
  EXPECT_EQ(quick[1].scheme.displayName, "形码（未安装）");
  EXPECT_EQ(quick[1].withPinyin, 1);
  EXPECT_EQ(quick[2].isPinyin, 1);
  EXPECT_EQ(quick[2].scheme.file, "");
  EXPECT_EQ(quick[3].scheme.file, "");
  // The same empty root with false gives no entries at all.
  EXPECT_TRUE(velto::quickInputSchemes(root.string(), "", "", "", "", false).empty());

  write_text(root / "shape" / "tables" / "default.mb", "x");
  write_text(root / "shape" / "tables" / "wubi86-js60.mb", "x");
  write_text(root / "pinyin" / "tables" / "morla-full-pinyin.vlx", "x");
  // The shape name has no extension and is matched by its stem, otherwise default.mb would come
  // first. The flypy file was never written: it is available because the full-pinyin file brings
  // in the built-in layouts. As the current scheme is double pinyin, it fills the fourth entry and
  // not the third.
  quick = velto::quickInputSchemes(root.string(), "wubi86-js60", "morla-double-flypy.vlx", "", "", false);
  ASSERT_EQ(quick.size(), 4u);
  EXPECT_EQ(quick[0].scheme.file, "wubi86-js60.mb");
  EXPECT_EQ(quick[0].isPinyin, 0);
  EXPECT_EQ(quick[0].withPinyin, 0);
  EXPECT_EQ(quick[1].scheme.file, "wubi86-js60.mb");
  EXPECT_EQ(quick[1].withPinyin, 1);
  EXPECT_EQ(quick[2].scheme.file, "morla-full-pinyin.vlx");
  EXPECT_EQ(quick[3].scheme.file, "morla-double-flypy.vlx");  // the current pinyin scheme
  // An unknown shape name falls back to the first shape scheme.
  EXPECT_EQ(velto::quickInputSchemes(root.string(), "gone.mb", "", "", "", true)[0].scheme.file, "default.mb");
}

// A complete table image, unlike the one-letter files above, because these bytes go through the
// core's install.
std::string small_mb() {
  return table_fixtures::mb_image(
      table_fixtures::table_of("abcdefghijklmnopqrstuvwxyz", {{"a", "工", 3}, {"ab", "式", 0}}, "小表"));
}

TEST(ListSchemes, ManagedShapeTablesAfterThePlainFiles) {
  const fs::path root = scratch_dir("managed");
  write_text(root / "shape" / "tables" / "z.mb", "x");
  write_text(root / "shape" / "tables" / "a.mb", "x");
  const std::string table = small_mb();
  // The digest is taken over the very bytes passed to the install below, so the two have to stay
  // in step.
  const std::string digest = vl_base::sha256_hex(table);
  const std::string r = root.string();
  // Each text is passed as a pointer and a length in bytes. The 12 for 在线五笔 is four characters of
  // three UTF-8 bytes each, so a changed name needs a changed number. Zero means success, and
  // ASSERT stops the test here because everything below needs the installed table.
  ASSERT_EQ(velto_mobile_install_table(r.data(), r.size(), "wubi", 4, "1", 1, "在线五笔", 12, digest.data(),
                                       digest.size(), reinterpret_cast<const std::uint8_t*>(table.data()),
                                       table.size()),
            0);

  const auto rows = velto::listTables(r);
  // Only the installed table is reported. The two plain files in the same root are not rows of
  // this list.
  ASSERT_EQ(rows.size(), 1u);
  // The table was installed as "wubi" but is known by this longer id, which is also the directory
  // name in its file path.
  EXPECT_EQ(rows[0].id, "online-wubi");
  EXPECT_EQ(rows[0].file, "downloaded/online-wubi/table.mb");
  EXPECT_EQ(rows[0].displayName, "在线五笔");
  EXPECT_TRUE(rows[0].selectable);

  const auto list = velto::listSchemes(r, "shape");
  // Managed tables are appended after the sorted plain files and not sorted in among them, or
  // downloaded/ would stand before z.mb.
  EXPECT_EQ(files_of(list), (std::vector<std::string>{"a.mb", "z.mb", "downloaded/online-wubi/table.mb"}));
  EXPECT_EQ(list[2].managedId, "online-wubi");
  EXPECT_EQ(list[2].displayName, "在线五笔");
  // A managed table is found by the relative path in its file field, the same text that listTables
  // reports.
  EXPECT_EQ(velto::findScheme(list, "downloaded/online-wubi/table.mb"), &list[2]);
  // Managed rows belong to the shape profile only.
  EXPECT_TRUE(velto::listSchemes(r, "pinyin").empty());
}

}  // namespace

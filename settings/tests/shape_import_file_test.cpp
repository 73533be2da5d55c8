// Which file names the shape-table chooser shows first, and what the import
// makes of a file before and after the core sees it: sizes refused before
// reading, a sparse file of exactly 128 MiB handed over, a typed path used
// with its trailing blank.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/table_fixtures.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/scheme_page.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;

using vl_base::testing::write_text;

fs::path freshDir(const std::string& name) { return vl_base::testing::scratch_dir("settings-shape-import", name); }

// A file of `size` bytes that occupies (almost) no disk.
void sparse(const fs::path& path, std::uintmax_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST(ShapeImportFile, TheFirstFilterShowsTheFourExtensionsInAnyCase) {
  struct Case {
    const char* name;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"五笔.mb", true},        {"五笔.MB", true},       {"wubi86.dict.yaml", true}, {"x.Yml", true},
      {"冰凌.TxT", true},       {"noextension", false},  {"wubi86.dict", false},     {"x.mb.bak", false},
      {"x.mbx", false},         {".mb", true},           {"x.", false},              {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(velto::isShapeTableFileName(c.name), c.shown) << c.name;

  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = "表.Yml";
  EXPECT_TRUE(velto::shapeTableFileFilter(&info, nullptr));
  info.display_name = "表.dict";
  EXPECT_FALSE(velto::shapeTableFileFilter(&info, nullptr));
}

TEST(ShapeImportFile, UnusableSizesAreRefusedBeforeReading) {
  const fs::path dir = freshDir("sizes");
  write_text(dir / "empty.mb", "");
  sparse(dir / "over.mb", velto::kShapeImportLimit + 1);
  fs::create_directories(dir / "folder.mb");
  for (const char* name : {"empty.mb", "over.mb", "missing.mb", "folder.mb"}) {
    const auto imported = velto::importShapeFile((dir / "data").string(), (dir / name).string());
    ASSERT_FALSE(imported.has_value()) << name;
    EXPECT_EQ(imported.error(), velto::kShapeImportSizeError) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "data" / "shape" / "tables" / "catalog.toml")) << "the core was called";
}

TEST(ShapeImportFile, ExactlyTheLimitReachesTheCoreAndItsRefusalIsShown) {
  const fs::path dir = freshDir("limit");
  sparse(dir / "full.mb", velto::kShapeImportLimit);
  const std::string root = (dir / "data").string();
  const auto imported = velto::importShapeFile(root, (dir / "full.mb").string());
  ASSERT_FALSE(imported.has_value());

  // The same bytes under the same name, straight to the core.
  const std::string zeros(velto::kShapeImportLimit, '\0');
  std::string out(4096, '\0');
  std::uint64_t length = 0;
  ASSERT_NE(velto_mobile_import_shape_table(root.data(), root.size(), "full.mb", 7, "full", 4,
                                            reinterpret_cast<const std::uint8_t*>(zeros.data()), zeros.size(),
                                            reinterpret_cast<std::uint8_t*>(out.data()), out.size(), &length),
            VELTO_MOBILE_OK);
  const std::string core = velto::Session::lastError();
  EXPECT_FALSE(core.empty());
  EXPECT_EQ(imported.error(), core);
}

TEST(ShapeImportFile, ATypedPathIsUsedWithItsTrailingBlank) {
  const fs::path dir = freshDir("blank");
  const fs::path tables = dir / "data" / "shape" / "tables";
  fs::create_directories(tables);
  write_text(tables / "template.mb", table_fixtures::template_image());
  // Only the name with the blank exists; trimming would find nothing.
  write_text(dir / "小 表.dict.yaml ", "---\nname: xiao\nversion: \"1\"\nsort: original\n...\n你好\twqvb\n你\twqiy\n");

  const auto imported = velto::importShapeFile((dir / "data").string(), (dir / "小 表.dict.yaml ").string());
  ASSERT_TRUE(imported.has_value()) << imported.error();
  // id, file, display name (the name without its last extension), skipped rows, notes.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = imported->find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(imported->substr(start, tab - start));
  fields.push_back(imported->substr(start));
  ASSERT_EQ(fields.size(), 5u) << *imported;
  EXPECT_EQ(fields[2], "小 表.dict");
  EXPECT_EQ(fields[3], "0");
  EXPECT_TRUE(fs::exists(tables / fields[1])) << fields[1];
}

}  // namespace

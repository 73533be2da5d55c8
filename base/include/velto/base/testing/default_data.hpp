#pragma once
// The build's default data laid out as deployed profile roots, for tests of
// any module that name it through velto_uses_default_data(): links to the
// build tree's files, so nothing there is ever written.
#include <filesystem>

namespace vl_base::testing {

#ifdef VELTO_DEFAULT_SHAPE_TABLE
// `root` as scripts/deploy-data.sh and cmake --install lay out the shape
// profile: the table in tables/bundled/, the relative link tables/<table> to
// it, and the profile's velto.toml (a copy: programs rewrite their own).
inline void lay_out_default_shape_profile(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path table = VELTO_DEFAULT_SHAPE_TABLE;
  fs::create_directories(root / "tables" / "bundled");
  fs::create_symlink(table, root / "tables" / "bundled" / table.filename());
  fs::create_symlink(fs::path("bundled") / table.filename(), root / "tables" / table.filename());
  fs::copy_file(fs::path(VELTO_DEFAULT_SHAPE_ROOT) / "velto.toml", root / "velto.toml");
}
#endif

}  // namespace vl_base::testing

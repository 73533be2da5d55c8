#pragma once
// A system data root laid out from the build's default data as the package
// installs it, and an empty user root beside it, for the add-on's tests.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fcitx_harness.hpp"
#ifdef VELTO_DEFAULT_SHAPE_TABLE
#include "velto/base/testing/default_data.hpp"
#endif

namespace fcitx_harness {

// Grammar and models off: the tests check the index's own order and keep
// sessions quick to open.
inline constexpr std::string_view kQuietPinyinConfig =
    "[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n"
    "latest_lexicon_enabled = false\nemoji_candidates_enabled = false\nsupplemental_lexicons_enabled = false\n";

struct DataRoots {
  fs::path system;
  fs::path user;
};

// A harness's options over the two roots.
inline Options optionsFor(const DataRoots& roots) {
  Options options;
  options.systemRoot = roots.system;
  options.userRoot = roots.user;
  return options;
}

inline void writeFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

#ifdef VELTO_DEFAULT_PINYIN_VLX
// `<dir>/system` with pinyin/tables (the full-pinyin index and its sidecar),
// pinyin/models, a pinyin velto.toml and shape/tables; `<dir>/user` empty.
inline DataRoots defaultDataRoots(const std::string& name, std::string_view pinyinConfig = kQuietPinyinConfig) {
  const fs::path dir = scratchDir(name);
  const fs::path tables = dir / "system" / "pinyin" / "tables";
  fs::create_directories(tables);
  const std::string vlx = VELTO_DEFAULT_PINYIN_VLX;
  fs::create_symlink(vlx, tables / "morla-full-pinyin.vlx");
  const std::string sidecar = vlx.substr(0, vlx.size() - 3) + "aux-v1";
  if (fs::exists(sidecar)) fs::create_symlink(sidecar, tables / "morla-full-pinyin.aux-v1");
  fs::create_directories(dir / "system" / "pinyin" / "models");
  writeFile(dir / "system" / "pinyin" / "velto.toml", pinyinConfig);
  fs::create_directories(dir / "system" / "shape" / "tables");
  fs::create_directories(dir / "user");
  return {dir / "system", dir / "user"};
}
#endif

#if defined(VELTO_DEFAULT_PINYIN_VLX) && defined(VELTO_DEFAULT_SHAPE_TABLE)
// defaultDataRoots with the shape profile the package installs: the Wubi 86
// table in shape/tables/bundled/, the link to it beside bundled/ and the
// profile's velto.toml.
inline DataRoots installedDataRoots(const std::string& name) {
  DataRoots roots = defaultDataRoots(name);
  vl_base::testing::lay_out_default_shape_profile(roots.system / "shape");
  return roots;
}
#endif

}  // namespace fcitx_harness

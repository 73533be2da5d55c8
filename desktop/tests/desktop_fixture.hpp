#pragma once
// Scratch directories and profile roots built from the build's default data
// for the client layer's tests, which see the core only through its C
// interface.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "velto/base/testing/scratch.hpp"

namespace desktop_fixture {

namespace fs = std::filesystem;

inline constexpr std::string_view kFullPinyin = "morla-full-pinyin.vlx";
// Grammar and models off: the tests check the index's own order.
inline constexpr std::string_view kQuietPinyin =
    "[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n"
    "latest_lexicon_enabled = false\nemoji_candidates_enabled = false\nsupplemental_lexicons_enabled = false\n";

// A fresh, empty directory per call.
inline fs::path scratch_dir(const std::string& name) { return vl_base::testing::scratch_dir("desktop", name); }

using vl_base::testing::read_text;
using vl_base::testing::write_text;

#ifdef VELTO_DEFAULT_PINYIN_VLX
// `<dir>/pinyin`, a pinyin profile over the default full-pinyin index.
inline fs::path pinyin_profile(const fs::path& dir, std::string_view config = kQuietPinyin) {
  const fs::path root = dir / "pinyin";
  fs::create_directories(root / "tables");
  fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX, root / "tables" / std::string(kFullPinyin));
  write_text(root / "velto.toml", config);
  return root;
}
#endif

}  // namespace desktop_fixture

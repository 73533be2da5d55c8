#pragma once
// Data roots holding the deployed default pinyin index, and the small
// helpers of tests that drive sessions through the C interface.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/layout.hpp"
#include "runtime_fixture.hpp"
#include "velto/velto_mobile_core.h"

namespace c_session_fixture {

namespace fs = std::filesystem;

// This thread's last-error text, "?" when it cannot be read. Free of
// GoogleTest (c_last_error.hpp is the tests' own) for the key path
// benchmark, which includes this header.
inline std::string last_error() {
  std::string text(1024, '\0');
  std::uint64_t len = 0;
  if (velto_mobile_last_error(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &len) != 0) return "?";
  text.resize(len);
  return text;
}

// A fresh profile directory `<scratch>/pinyin` laid out as the deployed
// default data: the standard pinyin index and, when asked for and built, the
// default grammar. The configuration chooses pinyin and leaves out the
// supplemental lexicons the data has no files for.
inline fs::path default_pinyin_profile(const std::string& name, bool grammar = false) {
  const fs::path root = runtime_fixture::scratch_dir(name) / "pinyin";
  fs::create_directories(root / "tables");
  fs::create_symlink(VELTO_DEFAULT_PINYIN_VLX,
                     root / "tables" / std::string(vl_mobile::runtime::kStandardPinyinIndexName));
  bool with_grammar = false;
#ifdef VELTO_DEFAULT_GRAMMAR
  if (grammar && fs::exists(VELTO_DEFAULT_GRAMMAR)) {
    fs::create_directories(root / "models");
    fs::create_symlink(VELTO_DEFAULT_GRAMMAR, root / "models" / "morla-grammar-v1.tsv");
    with_grammar = true;
  }
#endif
  (void)grammar;
  runtime_fixture::write_text(root / "velto.toml",
                              std::string("[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = ") +
                                  (with_grammar ? "true" : "false") +
                                  "\nneural_rerank_enabled = false\nlatest_lexicon_enabled = false\n"
                                  "emoji_candidates_enabled = false\n");
  return root;
}

// An options record over `root`, which must outlive it.
inline VeltoMobileOpenOptions options_for(std::string_view root, std::uint32_t flags = 0) {
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = flags;
  options.data_root = root.data();
  options.data_root_len = root.size();
  return options;
}

// Opens a session of the profile `root` on the table given, with the pinyin
// profile given beside it (empty: the configured table, no pinyin profile).
// The open's status; the handle goes to `handle`.
inline std::int32_t open_session(const fs::path& root, std::uint32_t flags, std::uint64_t* handle,
                                 std::string_view table = {}, const fs::path& pinyin_root = {}) {
  const std::string root_text = root.string();
  const std::string pinyin_text = pinyin_root.string();
  VeltoMobileOpenOptions options = options_for(root_text, flags);
  options.table_name = table.data();
  options.table_name_len = table.size();
  if (!pinyin_text.empty()) {
    options.pinyin_root = pinyin_text.data();
    options.pinyin_root_len = pinyin_text.size();
  }
  return velto_mobile_session_open(&options, handle);
}

}  // namespace c_session_fixture

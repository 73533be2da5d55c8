#pragma once
// A shape profile holding rime-data-wubi's Wubi 86 dictionary, imported
// through the C interface as a user imports it, and sessions opened on it.
// Shared by the shape typing tests and the key path benchmark.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "c_session_fixture.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/velto_mobile_core.h"

namespace wubi86_profile {

namespace fs = std::filesystem;

// The name the import gives the table.
inline constexpr std::string_view kTable = "managed/wubi86-dict-yaml.mb";

// Imports the dictionary into `<data_root>/shape`, beside the template table
// a text table's conversion needs, and writes `shape_config` as that
// profile's velto.toml. The import's status; the caller checks first that
// table_fixtures::kWubi86Dictionary exists.
inline int import_into(const fs::path& data_root, std::string_view shape_config) {
  vl_base::testing::write_text(data_root / "shape" / "tables" / "default.mb", table_fixtures::template_image());
  const std::string source = vl_base::read_file(table_fixtures::kWubi86Dictionary, 64u << 20).value();
  const std::string root = data_root.string();
  const std::string file = "wubi86.dict.yaml";
  const std::string title = "五笔 86";
  std::string out(4096, '\0');
  std::uint64_t len = 0;
  const int status = velto_mobile_import_shape_table(
      root.data(), root.size(), file.data(), file.size(), title.data(), title.size(),
      reinterpret_cast<const std::uint8_t*>(source.data()), source.size(), reinterpret_cast<std::uint8_t*>(out.data()),
      out.size(), &len);
  if (status == 0) vl_base::testing::write_text(data_root / "shape" / "velto.toml", shape_config);
  return status;
}

// The name of the mixed lexicon's cache file of the table imported into the
// profile `shape` (named by the table's fingerprint).
inline std::string mixed_cache_name(const fs::path& shape) {
  const std::string table = vl_base::read_file(shape / "tables" / kTable, 64u << 20).value();
  return vl_mobile::runtime::shape_mixed_cache_name(vl_base::sha256_hex(table));
}

// Opens a session on the imported table of the profile `shape`, with the
// pinyin profile `pinyin` beside it. The open's status.
inline int open_session(const fs::path& shape, const fs::path& pinyin, std::uint32_t flags, std::uint64_t* handle) {
  return c_session_fixture::open_session(shape, flags, handle, kTable, pinyin);
}

}  // namespace wubi86_profile

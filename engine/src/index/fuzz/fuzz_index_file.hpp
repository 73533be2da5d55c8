#pragma once
// The small full-pinyin index the index fuzz targets read their inputs
// against: compiled once per process (source digest 0x5A…) and deployed to
// a file of its own, under the test run's scratch when CTest replays the
// corpus, else in the temporary directory.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "velto/base/testing/scratch.hpp"
#include "velto/index_cache/vlx.hpp"

namespace index_fuzz {

// The deployed index, held by a static of the target. Every input maps the
// file afresh, so it is removed only when the static goes: the replay returns
// from main, a libFuzzer run ends through exit. Aborts when the deploy fails,
// as no input could be read then.
class IndexFile {
 public:
  IndexFile(std::string_view stem, std::span<const vl_index_cache::EntryRow> rows)
      : path_(vl_base::testing::process_file(stem, ".vlx")) {
    vl_index_cache::Digest source{};
    source.fill(0x5A);
    auto image =
        vl_index_cache::compile_entries("abcdefghijklmnopqrstuvwxyz", "Morla全拼", "", rows, source, std::nullopt);
    std::filesystem::remove(path_);
    if (!image || !vl_index_cache::deploy_new(path_, *image)) std::abort();
  }
  ~IndexFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace index_fuzz

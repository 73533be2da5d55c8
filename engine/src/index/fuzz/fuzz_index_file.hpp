#pragma once
// The small full-pinyin index the index fuzz targets read their inputs
// against: compiled once per process (source digest 0x5A…) and deployed to
// a file of its own in the temporary directory.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velto/index_cache/vlx.hpp"

namespace index_fuzz {

// Deploys `rows` to "<tmp>/<stem>-<pid>.vlx"; aborts when that fails, as
// no input could be read then.
inline std::filesystem::path deploy_index(std::string_view stem, std::span<const vl_index_cache::EntryRow> rows) {
  const auto path =
      std::filesystem::temp_directory_path() / (std::string(stem) + "-" + std::to_string(::getpid()) + ".vlx");
  vl_index_cache::Digest source{};
  source.fill(0x5A);
  auto image =
      vl_index_cache::compile_entries("abcdefghijklmnopqrstuvwxyz", "Morla全拼", "", rows, source, std::nullopt);
  std::filesystem::remove(path);
  if (!image || !vl_index_cache::deploy_new(path, *image)) std::abort();
  return path;
}

}  // namespace index_fuzz

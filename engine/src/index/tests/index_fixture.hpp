/*
 * Turns a short list of rows into an index by two routes, so that tests can compare them. The
 * owned route fills a table plus a separate weight list and builds in memory; the mapped route
 * compiles the same rows into an image, writes it to a scratch file and opens that file. Row ids
 * agree between the routes only if the rows are already in code order, because the file stores
 * them sorted.
 */
#pragma once
// Small tables for Index tests, as owned rows and as mapped .vlx files.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "velto/engine/index/index.hpp"
#include "velto/index_cache/vlx.hpp"

namespace index_fixture {

struct Row {
  std::string code;
  std::string word;
  std::uint32_t weight = 0;
  std::uint8_t class_byte = 0;
};

inline std::filesystem::path scratch_file(const std::string& stem) {
  // The counter separates files made by one process and the process id in the directory name
  // separates processes running at the same time.
  static std::atomic<int> counter{0};
  const char* base = std::getenv("VELTO_TEST_TMP");
  auto dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
             ("index-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Process ids come round again across test runs: a file left by an earlier
  // process of the same id would make deploying here fail as a different file.
  auto path = dir / (stem + "-" + std::to_string(counter++) + ".vlx");
  std::filesystem::remove(path);
  return path;
}

// The weight of a row is not copied here. Index::build on this table alone therefore gives weight
// 0 throughout, and owned() passes the weights beside it.
inline vl_table::mb::Table owned_table(const std::string& alphabet, const std::vector<Row>& rows,
                                       const std::string& description = "") {
  vl_table::mb::Table table;
  table.alphabet = alphabet;
  table.description = description;
  for (const auto& r : rows) table.entries.push_back({r.code, r.word, r.class_byte});
  return table;
}

inline vl_engine::index::Index owned(const std::string& alphabet, const std::vector<Row>& rows,
                                     const std::string& description = "", bool skip_hints = false) {
  std::vector<std::uint32_t> weights;
  // Weights are matched to table entries by position, so this list needs one value per row in the
  // same order.
  for (const auto& r : rows) weights.push_back(r.weight);
  return vl_engine::index::Index::build_owned_inner(owned_table(alphabet, rows, description), weights, skip_hints);
}

// Compiles the rows (the writer sorts them stably into code order) and
// deploys them to a fresh file.
inline std::filesystem::path deployed_file(const std::string& alphabet, const std::vector<Row>& rows,
                                           const std::string& description = "") {
  std::vector<vl_index_cache::ClassedRow> classed;
  for (const auto& r : rows) classed.push_back({r.code, r.word, r.weight, r.class_byte});
  auto image = vl_index_cache::compile_classed_entries(alphabet, description, "", classed,
                                                       vl_index_cache::Digest{}, std::nullopt);
  auto path = scratch_file("t");
  (void)vl_index_cache::deploy_new(path, image.value()).value();
  return path;
}

inline vl_engine::index::Index mapped(const std::string& alphabet, const std::vector<Row>& rows,
                                      const std::string& description = "") {
  auto file = vl_index_cache::MappedIndex::open(deployed_file(alphabet, rows, description), std::nullopt,
                                                std::nullopt);
  return vl_engine::index::Index::from_mapped(std::move(file.value())).value();
}

// This index has no table of single characters, so tests use it for exact, prefix and completion
// scans and take another index for lookups by character.
inline vl_engine::index::Index light(const std::string& alphabet, const std::vector<Row>& rows) {
  auto file = vl_index_cache::MappedIndex::open(deployed_file(alphabet, rows), std::nullopt, std::nullopt);
  return vl_engine::index::Index::from_mapped_exact_queries(std::move(file.value()));
}

// The rows of a range as (code, word) pairs.
inline std::vector<std::pair<std::string, std::string>> texts(const vl_engine::index::Index& index,
                                                              const vl_engine::index::EntryIndexes& range) {
  // Code and word are copied into strings, so the result can be compared after the index is gone.
  std::vector<std::pair<std::string, std::string>> out;
  for (auto row : range) {
    auto e = index.entry(row);
    out.emplace_back(std::string(e.code), std::string(e.word));
  }
  return out;
}

inline std::vector<std::string> words(const vl_engine::index::Index& index, const std::vector<vl_engine::index::RowId>& rows) {
  std::vector<std::string> out;
  for (auto row : rows) out.emplace_back(index.entry(row).word);
  return out;
}

}  // namespace index_fixture

#pragma once
// Where a session finds and keeps its files. A layout names the data root (a
// profile directory: tables and models are read there) and optionally a
// private write root, or the user-data directory of a finished private group
// to merge in before loading. Configuration, user data and caches live under
// the write root: the private root when given, else the data root.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime_error.hpp"
#include "velto/user_data/model.hpp"
#include "velto/user_data/store.hpp"

namespace vl_mobile::runtime {

// "shape-mixed-v1-{the first 16 bytes of the fingerprint}.bin": the mixed
// lexicon of the table of that fingerprint, named as its shape sentence
// index is, so that tables of one profile never share one. Its codes record
// and its word tree take the same name with their own stem or extension.
std::string shape_mixed_cache_name(std::string_view fingerprint);

// The name a table's derived files take in the cache directories (with
// their own extensions): the stem of `file` (the table, or the deployed index
// beside it), "-", and the FNV-1a 64 hash, 16 hexadecimal digits, of its
// path under `tables_dir` ("/" between components; a name, so a cheap hash,
// which no open pays a digest library's start for). Links are followed to
// the file they lead to: one outside `tables_dir` is named by its path
// under the nearest folder "tables" above it (a profile's, where the data
// was deployed) when that same path under `tables_dir` leads to it too,
// else by its whole path. Two files never share a name: tables of one stem
// in different directories ("downloaded/<id>/table.mb"), nor a table of
// this profile and one linked in from another profile at the same path
// under its tables/; and every root that reaches a table by mirroring its
// profile's paths (a user's linking the deployed tables, by either of
// their names, the one the deployed caches were built in) finds the same
// file.
std::string table_cache_name(const std::filesystem::path& tables_dir, const std::filesystem::path& file);

// The user-data identity of every pinyin session and of a mixed session's
// pinyin part.
inline constexpr std::string_view kPinyinIdentity = "morla-pinyin-v1";
inline constexpr std::string_view kStandardPinyinIndexName = "morla-full-pinyin.vlx";

struct RuntimeLayout {
  std::filesystem::path root;
  std::optional<std::filesystem::path> private_root;
  std::optional<std::filesystem::path> merge_from;

  explicit RuntimeLayout(std::filesystem::path data_root) : root(std::move(data_root)) {}

  const std::filesystem::path& write_root() const noexcept { return private_root ? *private_root : root; }

  std::filesystem::path config_path() const { return write_root() / "velto.toml"; }
  std::filesystem::path tables_dir() const { return root / "tables"; }
  std::filesystem::path models_dir() const { return root / "models"; }
  std::filesystem::path advanced_models_dir() const { return root / "advanced-models"; }
  std::filesystem::path grammar_text_path() const { return models_dir() / "morla-grammar-v1.tsv"; }
  std::filesystem::path pinyin_reranker_path() const { return models_dir() / "morla-rerank-v3.vlnr"; }
  std::filesystem::path shape_reranker_path() const { return models_dir() / "morla-shape-rerank-v1.vlnr"; }
  std::filesystem::path user_data_dir() const { return write_root() / "user-data"; }
  std::filesystem::path cache_dir() const { return user_data_dir() / "cache"; }
  // The mixed lexicon of the table of that fingerprint (shape_mixed_cache_name).
  std::filesystem::path shape_mixed_cache_path(std::string_view fingerprint) const {
    return cache_dir() / shape_mixed_cache_name(fingerprint);
  }
  std::filesystem::path shape_sentence_cache_dir() const { return cache_dir() / "shape-sentence-v1"; }
  std::filesystem::path shared_snapshots_dir() const { return cache_dir() / "shared-snapshots"; }
  // The same derived files built where the data was deployed, laid out as
  // cache_dir() is: read, never written, and used only where the write
  // root's own copy is missing or refused.
  std::filesystem::path deployed_cache_dir() const { return root / "cache"; }
  std::filesystem::path deployed_shape_mixed_cache_path(std::string_view fingerprint) const {
    return deployed_cache_dir() / shape_mixed_cache_name(fingerprint);
  }
  std::filesystem::path deployed_shape_sentence_cache_dir() const { return deployed_cache_dir() / "shape-sentence-v1"; }

  // The name joined under tables/ when every component is a plain name;
  // sub-directories are allowed. Touches no file.
  std::expected<std::filesystem::path, RuntimeError> resolve_table(std::string_view name) const;

  // Merges the other store (the shared one of a private root, or the
  // finished private group's) into `store`, then loads it; the database is
  // created when missing.
  std::expected<vl_user_data::UserData, RuntimeError> load_user_data(const vl_user_data::UserDataStore& store,
                                                                     std::string_view identity) const;
};

// The deployed index of a table: the file a "vlx.ref" redirect beside it
// names, else the same stem with the extension "vlx"; none when neither is
// a file.
std::optional<std::filesystem::path> deployed_vlx_path(const std::filesystem::path& table);

// The first existing of tables/, tables/pinyin/ and tables/aux/
// morla-full-pinyin.vlx; the first when none exists.
std::expected<std::filesystem::path, RuntimeError> resolve_standard_pinyin_index(const RuntimeLayout& layout);

// Whether a fingerprint or identity may become part of a file name: 64
// lower-case hexadecimal digits, the pinyin identity, or 1 to 128 of
// [A-Za-z0-9._-] not starting with a dot.
bool is_safe_file_token(std::string_view text) noexcept;

}  // namespace vl_mobile::runtime

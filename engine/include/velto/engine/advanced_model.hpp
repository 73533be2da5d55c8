#pragma once
// Advanced sentence models: the download catalog the maker's server
// publishes, the check of downloaded files against it, and the
// "advanced-models" directory under a profile root that holds the installed
// release (a mapped grammar converted from the downloaded pack, the shape
// reranker bundle as downloaded, and current.toml naming both). The core
// never downloads; the desktop programs hand texts and bytes in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/grammar.hpp"

namespace vl_engine::advanced_model {

// The one error of the module: its text is shown to the user unchanged.
struct AdvancedModelError {
  std::string message;
  const std::string& display() const noexcept { return message; }
  friend bool operator==(const AdvancedModelError&, const AdvancedModelError&) = default;
};
AdvancedModelError error(std::string_view text);

template <class T>
using AdvancedModelResult = std::expected<T, AdvancedModelError>;

inline constexpr std::size_t kMaxCatalogBytes = 262'144;
inline constexpr std::uint64_t kMaxGrammarPackBytes = 134'217'728;
inline constexpr std::uint64_t kMaxShapeRerankBytes = 67'108'864;
inline constexpr std::size_t kMaxCurrentFileBytes = 16'384;
// Below the download origin (a build setting); asset paths are appended.
inline constexpr std::string_view kModelsDirectory = "/downloads/velto-models/v1/";
inline constexpr std::string_view kModelDirectoryName = "advanced-models";
inline constexpr std::string_view kCurrentFileName = "current.toml";

// One downloadable file of a release.
struct ModelAsset {
  std::string path;    // below the models directory; lower-case, safe, relative
  std::string sha256;  // 64 hexadecimal digits, either case
  std::uint64_t bytes = 0;

  AdvancedModelResult<void> validate(std::uint64_t max_bytes) const;
  // The download origin, the models directory and the path as written.
  std::string url() const;
  // Length first, then the digest.
  AdvancedModelResult<void> verify(std::span<const std::uint8_t> data) const;

  friend bool operator==(const ModelAsset&, const ModelAsset&) = default;
};

struct AdvancedModelRelease {
  std::string id;
  std::string display_name;
  std::string version;
  std::string terms;
  ModelAsset grammar;       // a "VLGPACK1" grammar pack
  ModelAsset shape_rerank;  // a ".vlnr" reranker bundle

  AdvancedModelResult<void> validate() const;

  friend bool operator==(const AdvancedModelRelease&, const AdvancedModelRelease&) = default;
};

struct AdvancedModelCatalog {
  std::uint32_t schema_version = 0;
  std::string generated_at;  // kept as text, never interpreted
  std::vector<AdvancedModelRelease> models;

  // Parses and validates the whole catalog: every release must be valid,
  // and there is at least one.
  static AdvancedModelResult<AdvancedModelCatalog> from_toml(std::string_view text);
};

// What install returns and installed reads back.
struct InstalledAdvancedModel {
  std::string id;
  std::string display_name;
  std::string version;
  std::filesystem::path grammar_path;
  std::filesystem::path shape_rerank_path;

  friend bool operator==(const InstalledAdvancedModel&, const InstalledAdvancedModel&) = default;
};

// Turns a decoded pack into the bytes of its mapped file.
using MappedWriter = std::function<std::expected<std::vector<std::uint8_t>, grammar::mapped::GrammarPackError>(
    const grammar::Grammar&, const grammar::mapped::GrammarPackInfo&)>;

// Installs `release` from its downloaded pack and bundle under
// root/advanced-models; current.toml is written last, so a failure leaves
// the previous installation current. Holds an exclusive lock on the
// directory while it writes, so concurrent installs and removes take turns.
AdvancedModelResult<InstalledAdvancedModel> install(const std::filesystem::path& root,
                                                    const AdvancedModelRelease& release,
                                                    std::span<const std::uint8_t> pack,
                                                    std::span<const std::uint8_t> bundle);
// As install, converting with `write_mapped` instead of Grammar::to_mapped
// (tests show what a faulty conversion leaves behind).
AdvancedModelResult<InstalledAdvancedModel> install(const std::filesystem::path& root,
                                                    const AdvancedModelRelease& release,
                                                    std::span<const std::uint8_t> pack,
                                                    std::span<const std::uint8_t> bundle,
                                                    const MappedWriter& write_mapped);

// Deletes current.toml, then every model and temporary file of the
// directory. Nothing installed is success; the directory stays.
AdvancedModelResult<void> remove(const std::filesystem::path& root);

// The installed model when current.toml is sound and both files it names
// are regular files; every problem reads as nothing installed.
std::optional<InstalledAdvancedModel> installed(const std::filesystem::path& root);

// installed(root) when `enabled`; otherwise nothing, without touching the
// disk.
std::optional<InstalledAdvancedModel> selected(const std::filesystem::path& root, bool enabled);

// ---- Steps of install and remove, exposed for their tests ----------------

// `path` with its last extension replaced by "tmp-<pid>".
std::filesystem::path temporary_path(const std::filesystem::path& path);
// Writes `bytes` to `path` unless the file already holds exactly them.
AdvancedModelResult<void> publish(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Writes through the temporary path, fsyncs, renames over `path` and fsyncs
// the directory.
AdvancedModelResult<void> publish_replace(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Deletes the regular files whose names begin with "grammar-",
// "shape-rerank-" or "current." and are not in `keep`; reports nothing.
void prune(const std::filesystem::path& directory, std::span<const std::string> keep);

}  // namespace vl_engine::advanced_model

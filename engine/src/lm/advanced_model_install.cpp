// The "advanced-models" directory: installing a release from its downloaded
// files, removing it, and reading which one is installed. current.toml is
// the only thing that makes an installation current and is replaced last,
// by a rename; model files it stops naming are deleted afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "velto/base/file_lock.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/read_rules.hpp"
#include "velto/config/toml_tree.hpp"
#include "velto/engine/advanced_model.hpp"
#include "velto/engine/neural_reranker.hpp"

namespace vl_engine::advanced_model {

namespace fs = std::filesystem;
using grammar::Grammar;
using vl_base::fill;

namespace {

// Writing and reading share this list, and both pair it by position with the fields of
// CurrentFile: write_current_file in `fields`, read_current_file in its array of pointers. The
// three orders have to stay the same.
constexpr std::array<std::string_view, 5> kCurrentKeys = {"id", "display_name", "version", "grammar",
                                                          "shape_rerank"};
// Names that prune may delete. Temporary files keep the start of their target's name, so leftovers
// such as "current.tmp-123" or "grammar-….tmp-123" are covered too.
constexpr std::array<std::string_view, 3> kOwnedPrefixes = {"grammar-", "shape-rerank-", "current."};

// Prefix and suffix must agree with the names that install builds, or installed would reject what
// install has just written.
constexpr std::string_view kGrammarPrefix = "grammar-";
constexpr std::string_view kGrammarSuffix = "m1.vlgm";
constexpr std::string_view kRerankPrefix = "shape-rerank-";
constexpr std::string_view kRerankSuffix = ".vlnr";

// The pointer file's fields: names inside the directory, never paths.
struct CurrentFile {
  std::string id;
  std::string display_name;
  std::string version;
  std::string grammar;
  std::string shape_rerank;
};

std::string system_text(int error_number) { return std::error_code(error_number, std::generic_category()).message(); }

// A view without a copy; the text has to outlive it.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The first 16 digits of the digest in lower case, so a digest written in capitals leads to the
// same file name. install calls this after validation, when the text is known to be 64 digits
// long.
std::string file_hash(std::string_view sha256) {
  std::string hash(sha256.substr(0, 16));
  for (char& c : hash) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return hash;
}

bool is_hex_or_dash(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// prefix, then hexadecimal digits or "-", then suffix: no "/" and no "..".
bool is_model_name(std::string_view name, std::string_view prefix, std::string_view suffix, std::size_t min_size,
                   std::size_t max_size) {
  // Has to come first: min_size must be at least prefix plus suffix, or the length computed for
  // the middle part would wrap around.
  if (name.size() < min_size || name.size() > max_size) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(middle.begin(), middle.end(), is_hex_or_dash);
}

std::string write_current_file(const CurrentFile& file) {
  std::string out;
  const std::array<std::pair<std::string_view, const std::string*>, 5> fields = {{
      {kCurrentKeys[0], &file.id},
      {kCurrentKeys[1], &file.display_name},
      {kCurrentKeys[2], &file.version},
      {kCurrentKeys[3], &file.grammar},
      {kCurrentKeys[4], &file.shape_rerank},
  }};
  for (const auto& [key, value] : fields) {
    out.append(key).append(" = ");
    // Values are written as quoted TOML strings, so a display name containing quotes or line ends
    // has to pass through this function to be read back correctly.
    vl_config::append_basic_string(out, *value);
    out.push_back('\n');
  }
  return out;
}

// Bad syntax and a bad record both give nullopt. The caller treats that as no installation and
// reports no error.
std::optional<CurrentFile> read_current_file(std::string_view text) {
  auto document = vl_config::parse_toml_document(text);
  if (!document) return std::nullopt;
  auto file = vl_config::read_record_with(
      *document, "struct CurrentFile", kCurrentKeys, CurrentFile{},
      [](std::size_t key, const vl_config::TomlValue& v, CurrentFile& out) -> vl_config::ReadResult<void> {
        auto text = vl_config::read_text(v);
        if (!text) return std::unexpected(std::move(text.error()));
        // `key` is the position in kCurrentKeys, so this array must list the fields in the same
        // order.
        std::string* fields[] = {&out.id, &out.display_name, &out.version, &out.grammar, &out.shape_rerank};
        *fields[key] = std::move(*text);
        return {};
      }, (std::uint64_t{1} << kCurrentKeys.size()) - 1);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// The overload with an error code does not throw; a path that cannot be examined counts as not
// being a regular file. Symbolic links are followed.
bool is_regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The exclusive writer of the directory (the directory itself is locked,
// so nothing is added to it). Temporary names carry only the process id;
// without this two installs could also prune each other's new files.
AdvancedModelResult<vl_base::FileLock> lock_directory(const fs::path& directory) {
  auto lock = vl_base::FileLock::acquire_directory(directory);
  if (!lock) {
    return std::unexpected(
        AdvancedModelError{fill("建不了模型目录 {}：{}", directory.string(), lock.error().reason())});
  }
  return std::move(*lock);
}

MappedWriter to_mapped_writer() {
  // The default writer. install takes it as a parameter, so a caller can supply another way of
  // producing the mapped bytes.
  return [](const Grammar& grammar, const grammar::mapped::GrammarPackInfo& info) { return grammar.to_mapped(info); };
}

}  // namespace

fs::path temporary_path(const fs::path& path) {
  // The last extension is replaced: for process 123, "current.toml" becomes "current.tmp-123". The
  // file stays in the target's directory, hence on the same file system, which rename needs.
  fs::path temporary = path;
  temporary.replace_extension(fill("tmp-{}", static_cast<long>(::getpid())));
  return temporary;
}

AdvancedModelResult<void> publish_replace(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const fs::path temporary = temporary_path(path);
  // Removes the temporary file and builds the error. The error number is passed by value, so it is
  // fixed before unlink can change errno.
  auto failed = [&](int error_number) {
    ::unlink(temporary.c_str());
    return std::unexpected(AdvancedModelError{fill("写不出 {}：{}", path.string(), system_text(error_number))});
  };
  // O_TRUNC clears what an earlier process with the same id may have left behind.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The data reaches the disk before the name does, so a crash never leaves
  // the target naming a partial file.
  if (!vl_base::write_all(fd, text) || ::fsync(fd) != 0) {
    // Saved before close, which may overwrite errno.
    const int error_number = errno;
    ::close(fd);
    return failed(error_number);
  }
  if (::close(fd) != 0) return failed(errno);
  // The rename swaps the name in one step, so a reader opening the path finds either the old file
  // or the complete new one.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Syncing the directory makes the rename itself survive a crash. If this fails an error is
  // returned although the new file is already in place under its name.
  if (auto synced = vl_base::sync_directory(directory); !synced) {
    return std::unexpected(AdvancedModelError{fill("写不出 {}：{}", path.string(), synced.error().reason())});
  }
  return {};
}

// Leaves a file alone when it already holds these bytes, so installing the same release again does
// not rewrite its models. A missing or unreadable file falls through to the write.
AdvancedModelResult<void> publish(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // Comparing the sizes first means only a file of the right length is read and hashed.
  if (!ec && size == bytes.size()) {
    auto existing = vl_base::read_file(path, size);
    if (existing && vl_base::sha256(*existing) == vl_base::sha256(bytes)) return {};
  }
  return publish_replace(path, bytes);
}

// Deletes the directory's own files that `keep` does not name. Failures are ignored, so leftovers
// may remain until a later call. Callers hold the directory lock; otherwise the new files of
// another install could be removed before its pointer names them.
void prune(const fs::path& directory, std::span<const std::string> keep) {
  std::error_code ec;
  fs::directory_iterator entries(directory, ec);
  if (ec) return;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    // A name that is not valid UTF-8 is left alone.
    if (!vl_base::is_valid_utf8(name)) continue;
    const bool owned = std::any_of(kOwnedPrefixes.begin(), kOwnedPrefixes.end(),
                                   [&](std::string_view prefix) { return name.starts_with(prefix); });
    if (!owned) continue;
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    // Directories and other special files stay, even under an owned prefix.
    if (is_regular_file_at(it->path())) ::unlink(it->path().c_str());
  }
}

AdvancedModelResult<InstalledAdvancedModel> install(const fs::path& root, const AdvancedModelRelease& release,
                                                    std::span<const std::uint8_t> pack,
                                                    std::span<const std::uint8_t> bundle) {
  return install(root, release, pack, bundle, to_mapped_writer());
}

AdvancedModelResult<InstalledAdvancedModel> install(const fs::path& root, const AdvancedModelRelease& release,
                                                    std::span<const std::uint8_t> pack,
                                                    std::span<const std::uint8_t> bundle,
                                                    const MappedWriter& write_mapped) {
  // Checks that touch no file.
  if (auto checked = release.validate(); !checked) return std::unexpected(std::move(checked.error()));
  // Both downloads are checked against the catalog and then decoded before the disk is touched, so
  // a bad file leaves the present installation as it was.
  if (auto checked = release.grammar.verify(pack); !checked) return std::unexpected(std::move(checked.error()));
  if (auto checked = release.shape_rerank.verify(bundle); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto decoded = Grammar::from_pack(pack);
  if (!decoded) return std::unexpected(AdvancedModelError{fill("高级语法无效：{}", decoded.error().message)});
  // Loaded only to prove that it can be; the result is dropped and the bundle is later stored byte
  // for byte.
  if (auto reranker = neural_reranker::NeuralReranker::from_bytes(bundle); !reranker) {
    return std::unexpected(AdvancedModelError{fill("高级重排模型无效：{}", reranker.error().message)});
  }

  const fs::path directory = root / kModelDirectoryName;
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return std::unexpected(AdvancedModelError{fill("建不了模型目录 {}：{}", directory.string(), ec.message())});
  // Held until the function returns, so that writing the models, switching the pointer and pruning
  // form one unit for other installers.
  auto lock = lock_directory(directory);
  if (!lock) return std::unexpected(std::move(lock.error()));

  // The names come from the digests: a digest starting 0123456789abcdef gives
  // "grammar-0123456789abcdef-m1.vlgm". A release with other contents normally gets other names,
  // so the files in current use are not overwritten.
  const std::string grammar_name = fill("grammar-{}-{}", file_hash(release.grammar.sha256), "m1.vlgm");
  const std::string rerank_name = fill("shape-rerank-{}.vlnr", file_hash(release.shape_rerank.sha256));
  const fs::path grammar_path = directory / grammar_name;
  const fs::path rerank_path = directory / rerank_name;

  // Count and info are taken now because the decoded grammar is replaced by an empty one below;
  // the file read back is compared against them.
  const std::uint64_t entry_count = decoded->grammar.entry_count();
  const grammar::mapped::GrammarPackInfo info = std::move(decoded->info);
  std::vector<std::uint8_t> mapped_bytes;
  {
    auto mapped = write_mapped(decoded->grammar, info);
    if (!mapped) return std::unexpected(AdvancedModelError{fill("生成高级语法失败：{}", mapped.error().message)});
    mapped_bytes = std::move(*mapped);
    // Drops the decoded grammar before the file is written, so the two large forms are not both
    // kept in memory longer than needed.
    decoded->grammar = Grammar();
  }
  if (auto written = publish(grammar_path, mapped_bytes); !written) return std::unexpected(std::move(written.error()));
  mapped_bytes = {};
  {
    // Reads the file back from disk before anything names it. Entry count and pack info must both
    // match; a mapped file without info fails the comparison too.
    auto reopened = Grammar::open_mapped(grammar_path);
    if (!reopened) {
      return std::unexpected(AdvancedModelError{fill("高级语法写出后读不回来：{}", reopened.error().message)});
    }
    if (reopened->entry_count() != entry_count || reopened->mapped_info() != std::optional(info)) {
      return std::unexpected(error("高级语法写出后与压缩包对不上"));
    }
  }
  // The bundle was verified against its digest above and is stored unchanged, so it is not read
  // back.
  if (auto written = publish(rerank_path, bundle); !written) return std::unexpected(std::move(written.error()));

  const std::string current = write_current_file(
      CurrentFile{release.id, release.display_name, release.version, grammar_name, rerank_name});
  // The switch to the new release. After a failure or crash before this point, the old pointer
  // still names the old files, and the new ones are merely unnamed until a later prune.
  if (auto written = publish_replace(directory / kCurrentFileName, as_bytes(current)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  const std::array<std::string, 3> keep = {std::string(kCurrentFileName), grammar_name, rerank_name};
  // Runs only after the pointer has been replaced. Pruning earlier would delete the models that
  // the old pointer still names.
  prune(directory, keep);
  return InstalledAdvancedModel{release.id, release.display_name, release.version, grammar_path, rerank_path};
}

AdvancedModelResult<void> remove(const fs::path& root) {
  const fs::path directory = root / kModelDirectoryName;
  // No directory: nothing is installed, and remove creates nothing.
  auto lock = vl_base::FileLock::acquire_directory(directory);
  // Tested before the general error, so removing when nothing was ever installed succeeds.
  if (!lock && lock.error().error_number == ENOENT) return {};
  if (!lock) return std::unexpected(AdvancedModelError{fill("删不掉高级模型的引用：{}", lock.error().reason())});
  const fs::path current = directory / kCurrentFileName;
  // A pointer already gone counts as removed, which makes a repeated call succeed and still clean
  // up.
  if (::unlink(current.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(AdvancedModelError{fill("删不掉高级模型的引用：{}", system_text(errno))});
  }
  // With nothing to keep, the model files and leftover temporaries go as well. The pointer is
  // deleted first, so an interruption leaves unnamed files and not a pointer to missing ones.
  prune(directory, {});
  return {};
}

// Takes no lock and reports no reasons: a missing, oversized, malformed or dangling pointer file
// reads as nothing installed.
std::optional<InstalledAdvancedModel> installed(const fs::path& root) {
  const fs::path directory = root / kModelDirectoryName;
  auto text = vl_base::read_file(directory / kCurrentFileName, kMaxCurrentFileBytes);
  if (!text || !vl_base::is_valid_utf8(*text)) return std::nullopt;
  auto file = read_current_file(*text);
  if (!file) return std::nullopt;
  // The names come from a file on disk and are joined to the directory below, so they must have
  // the expected form. Prefix and suffix take 8 + 7 = 15 bytes for the grammar and 13 + 5 = 18 for
  // the reranker, so the limits allow 1 to 40 bytes between them. The names install writes are 32
  // and 34 bytes long.
  if (!is_model_name(file->grammar, kGrammarPrefix, kGrammarSuffix, 16, 55) ||
      !is_model_name(file->shape_rerank, kRerankPrefix, kRerankSuffix, 19, 58)) {
    return std::nullopt;
  }
  fs::path grammar_path = directory / file->grammar;
  fs::path rerank_path = directory / file->shape_rerank;
  // Both files must be present; half an installation counts as none. Their contents are not
  // checked here.
  if (!is_regular_file_at(grammar_path) || !is_regular_file_at(rerank_path)) return std::nullopt;
  return InstalledAdvancedModel{std::move(file->id), std::move(file->display_name), std::move(file->version),
                                std::move(grammar_path), std::move(rerank_path)};
}

// When the feature is switched off the directory is not even looked at.
std::optional<InstalledAdvancedModel> selected(const fs::path& root, bool enabled) {
  if (!enabled) return std::nullopt;
  return installed(root);
}

}  // namespace vl_engine::advanced_model

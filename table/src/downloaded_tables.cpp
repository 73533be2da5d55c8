// Downloaded tables: installing, replacing and removing them, and the checks
// that guard every download.
#include "velto/table/downloaded_tables.hpp"

#include <algorithm>
#include <system_error>

#include "velto/base/quoted.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/table/ling_z.hpp"
#include "velto/table/managed_tables.hpp"
#include "velto/table/text_import.hpp"

namespace vl_table {

namespace {

namespace fs = std::filesystem;
using vl_base::fill;

// Returns the bare unexpected value, which converts to a CatalogResult of any type.
std::unexpected<CatalogError> invalid(std::string message) {
  return std::unexpected(CatalogError::invalid(std::move(message)));
}

// TAB counts as a control character, so validate_split_table has to let it through by name.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The characters allowed in a row id, since the remote id becomes part of one. The prefix
// "online-" adds seven, so a remote id of 58 characters passes here but makes a base of 65, over
// the limit of a row id.
bool is_remote_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

// The encoding is tested before scalars are counted. This is stricter than check_row, which sets
// neither a length nor a rule on bidi controls.
bool is_remote_version(std::string_view version) {
  if (vl_base::trim_white_space(version).empty() || !vl_base::is_valid_utf8(version) ||
      vl_base::scalar_count(version) > 64) {
    return false;
  }
  for (char32_t c : vl_base::Scalars(version)) {
    // Bidi controls can reorder the text around them on display, so a version could look like
    // another.
    if (is_control(c) || vl_base::is_bidi_control(c)) return false;
  }
  return true;
}

// Deletes a file; a missing one is fine.
void delete_file(const fs::path& path) {
  // The error code keeps remove from throwing. Its value is dropped whatever the cause, so callers
  // go on to the next file.
  std::error_code ec;
  fs::remove(path, ec);
}

// Removes a table's own directory once its files are gone, temporaries
// that a crashed write left behind included.
void remove_own_directory(const fs::path& dir, std::initializer_list<fs::path> files) {
  // `files` are names within dir whose temporaries are cleared; the files themselves must be
  // deleted beforehand.
  for (const auto& file : files) vl_base::remove_stale_temporaries(dir / file);
  std::error_code ec;
  // This remove takes only an empty directory, so one that holds anything else stays, contents
  // included.
  fs::remove(dir, ec);
}

}  // namespace

std::string RemoteCatalogError::message() const { return fill("在线码表目录无效：{}", detail); }

std::expected<void, RemoteCatalogError> RemoteAsset::verify(std::string_view data) const {
  // The cheap comparison comes first and spares hashing data of the wrong length.
  if (data.size() != bytes) {
    return std::unexpected(RemoteCatalogError{fill("资源 {} 长度不符：目录为 {}，实际为 {}", path, bytes, data.size())});
  }
  const std::string actual = vl_base::sha256_hex(data);
  // Sizes are compared first because this form of std::equal reads as many characters from sha256
  // as `actual` has.
  const bool same = actual.size() == sha256.size() &&
                    std::equal(actual.begin(), actual.end(), sha256.begin(), [](char a, char b) {
                      // Folds only the catalog's side, where capitals may occur: 'A' is 65 and
                      // becomes 97, 'a'.
                      return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b);
                    });
  if (!same) return std::unexpected(RemoteCatalogError{fill("资源 {} 的 SHA-256 校验失败", path)});
  return {};
}

// The caller must hold the catalog lock.
CatalogResult<void> atomic_write_file(const fs::path& target, std::string_view bytes) {
  const std::string name = target.filename().string();
  // The name is empty when the path ends in a slash.
  if (name.empty() || !vl_base::is_valid_utf8(name)) return invalid("下载目标文件名无效");
  // Under the catalog lock, so a temporary of the target is a crashed
  // writer's.
  vl_base::remove_stale_temporaries(target);
  if (auto written = vl_base::write_file_atomic(target, bytes); !written) {
    return std::unexpected(CatalogError::io(written.error().message()));
  }
  return {};
}

// Checks lines of the form word, TAB, content and keeps nothing of them; the caller stores the
// bytes as they came.
CatalogResult<void> validate_split_table(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxSplitTableBytes) return invalid("拆分表大小超出安全范围");
  if (!vl_base::is_valid_utf8(bytes)) return invalid("拆分表不是有效 UTF-8");
  std::size_t rows = 0;
  for (const std::string_view line : import::split_lines(bytes)) {
    // Blank lines and # lines are skipped before the other checks, so they may be of any length
    // and do not count as rows.
    if (line.empty() || line.starts_with('#')) continue;
    // Tested before the row is counted, so exactly kMaxSplitTableRows rows pass and one more
    // fails.
    if (rows >= kMaxSplitTableRows) return invalid("拆分表超过 30 万条安全上限");
    if (vl_base::scalar_count(line) > 512) return invalid("拆分表存在超过 512 字的异常行");
    // The first TAB divides the line and later ones stay in the content: in "A", TAB, "B", TAB,
    // "C" the word is "A" and the rest holds B and C.
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return invalid("拆分表行缺少制表符");
    const std::string_view word = line.substr(0, tab);
    const std::string_view rest = line.substr(tab + 1);
    bool bad = word.empty() || rest.empty() || vl_base::scalar_count(word) > 32;
    for (char32_t c : vl_base::Scalars(word)) bad = bad || is_control(c);
    for (char32_t c : vl_base::Scalars(rest)) bad = bad || (is_control(c) && c != U'\t');
    if (bad) return invalid("拆分表含无效字词或拆分内容");
    ++rows;
  }
  // A file of nothing but comments passes the size check and is caught here.
  if (rows == 0) return invalid("拆分表没有有效记录");
  return {};
}

// Checks all input, builds the row, writes the files and changes `tables` last, so a failure
// leaves the catalog in memory as it was. catalog.toml is not written here: the caller saves,
// under the lock it holds throughout.
CatalogResult<ManagedTable> TableCatalog::install_mivora_download(const fs::path& root, TableRegistration registration,
                                                                  std::string_view remote_id,
                                                                  std::string_view remote_version,
                                                                  std::string_view table_bytes,
                                                                  std::optional<std::string_view> split_bytes) {
  // Each refusal names the row's field, so that a bad catalog row can be found.
  constexpr std::string_view kBadIdentity = "官网形码登记信息无效：";
  if (!is_remote_id(remote_id)) {
    return invalid(fill("{}remote_id 只能是 1–64 个 a-z、0-9、_、- 字符：{}", kBadIdentity, vl_base::quoted(remote_id)));
  }
  if (!is_remote_version(remote_version)) {
    return invalid(fill("{}remote_version 应为 1–64 个字符且不含控制字符：{}", kBadIdentity,
                        vl_base::quoted(remote_version)));
  }
  if (registration.family != TableFamily::Shape) return invalid(fill("{}family 应为 shape", kBadIdentity));
  if (registration.source != TableSource::MivoraDownload) {
    return invalid(fill("{}source 应为 mivora_download", kBadIdentity));
  }
  if (auto name = validate_new_display_name(registration.display_name); !name) return std::unexpected(name.error());
  // Parsing serves to check the bytes and to get at the entries and phrase rules; what is stored
  // is table_bytes unchanged.
  auto table = ling_z::parse_native_runtime(table_bytes);
  if (!table) return invalid(fill("官网下载的 .mb 校验失败：{}", table.error()));
  if (table->entries.empty()) return invalid("官网下载的码表没有词条");
  // The check is optional and returns a message only when it objects.
  if (registration.check_phrase_rules) {
    if (auto problem = registration.check_phrase_rules(table->phrase_rules)) return invalid(std::move(*problem));
  }
  if (split_bytes) {
    if (auto split = validate_split_table(*split_bytes); !split) return std::unexpected(split.error());
  }

  std::optional<std::size_t> replacing;
  for (std::size_t i = 0; i < tables.size() && !replacing; ++i) {
    // A table is recognised by its remote id, not by its local one, so installing it again updates
    // the row it already has.
    if (tables[i].source == TableSource::MivoraDownload && tables[i].remote_id == remote_id) replacing = i;
  }
  ManagedTable row;
  // Keeping the old id also keeps the directory, so the new files take the place of the old.
  row.id = replacing ? tables[*replacing].id : next_id(tables, fill("online-{}", remote_id));
  const std::string directory = fill("downloaded/{}", row.id);
  row.file = fill("{}/table.mb", directory);
  auto table_path = resolve_managed_file(root, row.file);
  if (!table_path) return std::unexpected(table_path.error());
  if (!table_path->has_parent_path()) return invalid("官网下载目录没有父目录");
  // Needed without split_bytes too, to delete the split table of an earlier version.
  const fs::path split_path = table_path->parent_path() / "split.tsv";
  if (split_bytes) {
    row.split_file = fill("{}/split.tsv", directory);
    row.split_sha256 = vl_base::sha256_hex(*split_bytes);
  }
  // Must run before the shape is moved into the row below.
  registration = with_embedded_shape_rule(std::move(registration), table->phrase_rules);
  // A replaced row keeps the name it has in the catalog; the registration's name is used for new
  // rows only.
  row.display_name = replacing ? tables[*replacing].display_name : std::move(registration.display_name);
  row.family = registration.family;
  row.source = registration.source;
  row.sha256 = vl_base::sha256_hex(table_bytes);
  row.origin = std::move(registration.origin);
  row.license = std::move(registration.license);
  row.shape = std::move(registration.shape);
  row.remote_id = std::string(remote_id);
  row.remote_version = std::string(remote_version);
  // What the caller's save would refuse (an id over 64 bytes from a long
  // remote id) is refused before anything is written.
  if (auto valid = validate_row(row, replacing); !valid) return std::unexpected(valid.error());

  const fs::path dir = table_path->parent_path();
  // Has to be asked before the directory is created. undo removes the directory only if this call
  // made it.
  const bool fresh_directory = !fs::exists(dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(CatalogError::io(fill("create directory {}: {}", dir.string(), ec.message())));
  auto undo = [&] {
    // A new table leaves nothing behind; a replaced one keeps its files.
    if (replacing) return;
    delete_file(*table_path);
    if (fresh_directory) remove_own_directory(dir, {"table.mb", "split.tsv"});
  };
  if (auto written = atomic_write_file(*table_path, table_bytes); !written) {
    undo();
    return std::unexpected(written.error());
  }
  if (split_bytes) {
    if (auto written = atomic_write_file(split_path, *split_bytes); !written) {
      undo();
      return std::unexpected(written.error());
    }
  } else {
    // The new row names no split table, so one left by the version before would belong to no row.
    delete_file(split_path);
  }

  if (replacing) {
    // The index found earlier still holds, since `tables` has not changed in between.
    tables[*replacing] = row;
  } else {
    tables.push_back(row);
  }
  return row;
}

// Deletes an imported table here and hands a downloaded one on. The catalog without the row is
// saved before any file goes, so a crash in between leaves unused files and not a row whose files
// are gone.
CatalogResult<void> TableCatalog::remove_user_managed_shape(const fs::path& root, std::string_view id) {
  const ManagedTable* row = find(id);
  if (!row) return std::unexpected(CatalogError::not_found(std::string(id)));
  constexpr const char* kReadOnly = "只能删除用户下载或从本机导入的形码表；系统随包表保持只读";
  if (row->family != TableFamily::Shape) return invalid(kReadOnly);
  if (row->source == TableSource::MivoraDownload) return remove_mivora_download(root, id);
  if (row->source != TableSource::ImportedVariveMb && row->source != TableSource::ImportedRimeDictionary &&
      row->source != TableSource::ImportedBinglingText) {
    return invalid(kReadOnly);
  }
  const std::string imports = fill("imports/{}/", row->id);
  // Validation accepts any place under imports/, so ownership is settled here: for id "a" the
  // files must be managed/a.mb and something under imports/a/. Otherwise deleting could take
  // another row's files.
  if (row->file != fill("managed/{}.mb", row->id) || !row->source_file || !row->source_file->starts_with(imports) ||
      row->split_file) {
    return invalid("本机导入码表的文件不属于它的专属目录");
  }
  // A copy, since row points into `tables`.
  const ManagedTable removed = *row;

  TableCatalog next = *this;
  // The pointer's distance from the start is the row's index, which is the same in the copy.
  next.tables.erase(next.tables.begin() + (row - tables.data()));
  // If saving fails, neither this object nor the table's files have changed.
  if (auto saved = next.save(root); !saved) return saved;

  auto file = resolve_managed_file(root, removed.file);
  if (!file) return std::unexpected(file.error());
  delete_file(*file);
  // The .mrp beside the table goes as well: managed/a.mb leads to managed/a.mrp.
  delete_file(fs::path(*file).replace_extension("mrp"));
  auto source = resolve_managed_file(root, *removed.source_file);
  if (!source) return std::unexpected(source.error());
  delete_file(*source);
  // Cuts the closing slash, so "imports/a/" becomes "imports/a".
  auto dir = resolve_managed_file(root, imports.substr(0, imports.size() - 1));
  if (!dir) return std::unexpected(dir.error());
  remove_own_directory(*dir, {source->filename()});
  *this = std::move(next);
  return {};
}

// Follows the order of remove_user_managed_shape: save the reduced catalog, delete the files, then
// take it over in memory.
CatalogResult<void> TableCatalog::remove_mivora_download(const fs::path& root, std::string_view id) {
  const ManagedTable* row = find(id);
  if (!row) return std::unexpected(CatalogError::not_found(std::string(id)));
  if (row->source != TableSource::MivoraDownload) return invalid("系统自带或本地导入的码表不能在这里删除");
  const std::string prefix = row->download_directory();
  // Stricter than check_row, which lets a downloaded row name a split table under bundled/. Such a
  // row is refused here, so a shared file is not deleted.
  if (!row->file.starts_with(prefix) || (row->split_file && !row->split_file->starts_with(prefix))) {
    return invalid("官网下载码表路径越出专属目录");
  }
  const ManagedTable removed = *row;

  TableCatalog next = *this;
  next.tables.erase(next.tables.begin() + (row - tables.data()));
  if (auto saved = next.save(root); !saved) return saved;

  auto file = resolve_managed_file(root, removed.file);
  if (!file) return std::unexpected(file.error());
  delete_file(*file);
  std::optional<fs::path> split;
  if (removed.split_file) {
    auto resolved = resolve_managed_file(root, *removed.split_file);
    if (!resolved) return std::unexpected(resolved.error());
    split = *resolved;
    delete_file(*split);
  }
  auto dir = resolve_managed_file(root, prefix.substr(0, prefix.size() - 1));
  if (!dir) return std::unexpected(dir.error());
  // Without a split table in the row, the usual name is still tried, as a temporary of it may be
  // left over.
  remove_own_directory(*dir, {file->filename(), split ? split->filename() : fs::path("split.tsv")});
  *this = std::move(next);
  return {};
}

// For a row whose files were written but whose catalog was not saved. No catalog is consulted, so
// the row must not be one that a saved catalog still lists.
void discard_unsaved_table_files(const fs::path& root, const ManagedTable& row) {
  // Gives a path only when the file lies in the given place of this row; anything else, such as a
  // bundled file, is left alone.
  auto own = [&](const std::optional<std::string>& relative, std::string_view place) -> std::optional<fs::path> {
    if (!relative || !relative->starts_with(place)) return std::nullopt;
    auto path = resolve_managed_file(root, *relative);
    return path ? std::optional<fs::path>(std::move(*path)) : std::nullopt;
  };
  // The dot ends the id: "managed/a." matches managed/a.mb but not managed/ab.mb.
  const std::string managed = fill("managed/{}.", row.id);
  const std::string imports = fill("imports/{}/", row.id);
  const std::string downloaded = row.download_directory();
  if (auto file = own(row.file, managed)) {
    delete_file(*file);
    delete_file(fs::path(*file).replace_extension("mrp"));
  }
  if (auto source = own(row.source_file, imports)) {
    delete_file(*source);
    remove_own_directory(source->parent_path(), {source->filename()});
  }
  std::optional<fs::path> download_dir;
  // row.file is wrapped in an optional so that both list elements have one type.
  for (const auto& relative : {std::optional<std::string>(row.file), row.split_file}) {
    if (auto file = own(relative, downloaded)) {
      delete_file(*file);
      download_dir = file->parent_path();
    }
  }
  // Waits until the loop has deleted both files, because the directory has to be empty to go.
  if (download_dir) remove_own_directory(*download_dir, {"table.mb", "split.tsv"});
}

}  // namespace vl_table

// Exports that manage the input tables of a data root without a session:
// list the shape catalog, install a downloaded table, import a user's table
// file, rename and remove tables, and import an auxiliary-code table. The
// work is the table module's; these check the arguments, hold the catalog
// lock from load to save, and map the errors to statuses and messages.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "abi/auxiliary_import.hpp"
#include "abi/frame.hpp"
#include "velto/base/text_format.hpp"
#include "velto/engine/phrase_rules.hpp"
#include "velto/table/catalog.hpp"
#include "velto/table/downloaded_tables.hpp"
#include "velto/table/managed_tables.hpp"

#ifndef VELTO_DOWNLOAD_BASE_URL
#error "VELTO_DOWNLOAD_BASE_URL names the download host (a build setting)"
#endif

namespace vl_mobile::abi {

namespace {

namespace fs = std::filesystem;
using vl_base::fill;
using vl_table::CatalogError;
using vl_table::TableCatalog;

// Where installed tables come from, recorded as their origin.
constexpr std::string_view kShapeDownloadPath = "/downloads/velto-shape/v1/";

// A data root, checked as every path argument is.
std::expected<fs::path, std::int32_t> root_argument(const char* data, std::uint64_t length,
                                                    std::string_view message) {
  // On refusal the code of path_argument is handed on unchanged; exports that want another status
  // replace it themselves, as the auxiliary import does.
  auto text = path_argument(data, length, message);
  if (!text) return std::unexpected(text.error());
  return fs::path(std::string(*text));
}

// The one place that fixes where shape tables live below a data root. Every export working on the
// shape catalog goes through it, so they all lock and load the same directory.
fs::path shape_tables_root(const fs::path& data_root) { return data_root / "shape" / "tables"; }

// With length 0 the pointer is ignored, so null gives an empty view. Callers refuse null with a
// non-zero length first. The view borrows the caller's memory.
std::string_view bytes_of(const std::uint8_t* data, std::uint64_t length) {
  return length == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), length);
}

// `wrapper` is a format with one {} that receives the catalog's message. The status is chosen by
// the caller, since the same kind of error can mean a bad argument in one export and a storage
// failure in another.
std::int32_t catalog_failure(std::string_view wrapper, const CatalogError& error, std::int32_t code) {
  return refuse(code, fill(wrapper, error.message()));
}

// Takes no lock itself. The listing calls it directly because it writes nothing; exports that save
// go through load_locked_catalog.
std::expected<TableCatalog, std::int32_t> load_catalog(const fs::path& tables) {
  auto catalog = TableCatalog::load(tables);
  if (!catalog) return std::unexpected(catalog_failure("读 catalog.toml 失败：{}", catalog.error(), VELTO_MOBILE_LOAD_FAILED));
  return std::move(*catalog);
}

// A catalog loaded while its lock is held: a writer that lost the lock could
// drop another writer's new row while its files stay. The lock goes with it.
struct LockedCatalog {
  // Empty only when an existing catalog was asked for and its root is missing. Whoever receives
  // the struct must keep it alive until the save is done, because dropping it releases the lock.
  std::optional<vl_base::FileLock> lock;
  TableCatalog catalog;
};

// Selects whether load_locked_catalog may create the directory, and with that whether a lock is
// certain to be held.
enum class TablesRoot {
  Create,    // a change that adds a table makes the root first
  Existing,  // a change to an existing catalog; a missing root stays missing
};

// Locks and loads the catalog of `tables`. For a change that needs an
// existing catalog, a missing root has no catalog to change and nothing to
// lock, and a refused call must not create the root.
std::expected<LockedCatalog, std::int32_t> load_locked_catalog(const fs::path& tables, TablesRoot root) {
  // The error_code overloads are used so that file system failures come back as values and not as
  // exceptions.
  std::error_code ec;
  if (root == TablesRoot::Create) {
    // An already existing directory is no error here, so the first table and later ones take the
    // same path.
    fs::create_directories(tables, ec);
    if (ec) return std::unexpected(refuse(VELTO_MOBILE_LOAD_FAILED, fill("建目录失败：{}", ec.message())));
  }
  std::optional<vl_base::FileLock> lock;
  // After a successful creation the directory is there and the lock is always taken. Otherwise it
  // is taken only if the directory exists, since locking needs a place for it.
  if (root == TablesRoot::Create || fs::is_directory(tables, ec)) {
    auto taken = TableCatalog::lock(tables);
    if (!taken) {
      return std::unexpected(catalog_failure("读 catalog.toml 失败：{}", taken.error(), VELTO_MOBILE_LOAD_FAILED));
    }
    lock.emplace(std::move(*taken));
  }
  // Loading must stay behind the locking: a catalog read earlier could miss a row that another
  // writer saves before this one gets the lock.
  auto catalog = load_catalog(tables);
  if (!catalog) return std::unexpected(catalog.error());
  return LockedCatalog{std::move(lock), std::move(*catalog)};
}

// Saves a catalog holding a row just written. When the save fails and the
// row is new, its files go: no row names them, so nothing could remove them.
std::int32_t save_with_row(const TableCatalog& catalog, const fs::path& tables, const vl_table::ManagedTable& row,
                           bool new_row) {
  // The files of a replaced row are left alone when the save fails, because the catalog still on
  // disk has a row for that table. The failure is reported in either case, and a cleanup does not
  // turn it into success.
  if (auto saved = catalog.save(tables); !saved) {
    if (new_row) vl_table::discard_unsaved_table_files(tables, row);
    return catalog_failure("写 catalog.toml 失败：{}", saved.error(), VELTO_MOBILE_LOAD_FAILED);
  }
  return VELTO_MOBILE_OK;
}

// Writes one line per table with six tab-separated fields: id, file, display name, user-scheme
// flag, remote id and remote version.
std::string table_list_text(const TableCatalog& catalog) {
  std::string text;
  for (const auto& row : catalog.tables) {
    text += row.id;
    text += '\t';
    text += row.file;
    text += '\t';
    text += row.display_name;
    // The flag literal brings the tabs on both of its sides, so none is added around it.
    text += row.is_user_shape_scheme() ? "\t1\t" : "\t0\t";
    // A table without a remote id or version gets an empty field, not a missing one, so each line
    // keeps five tabs and readers can split by position.
    text += row.remote_id.value_or("");
    text += '\t';
    text += row.remote_version.value_or("");
    text += '\n';
  }
  return text;
}

// A session of a shape table parses its first phrase rule, and fails to
// open when that does not parse: such a table is refused, with the message
// the session would give, before it is stored and listed.
std::optional<std::string> unusable_phrase_rule(std::span<const std::string> rules) {
  // With no rules at all the parser is given nullopt, which is different from an empty rule text.
  // Only the first rule is examined; later ones do not affect the result.
  std::optional<std::string_view> declared;
  if (!rules.empty()) declared = rules.front();
  auto parsed = vl_engine::phrase::RuleSet::create(declared);
  // A returned text means the table is refused, and nullopt means it is usable. Both install and
  // import hand this function to the catalog as their check.
  if (!parsed) return parsed.error().message();
  return std::nullopt;
}

// True for names ending in ".mb" in any mix of cases. Setting bit 0x20 turns 'M' (0x4D) into 'm'
// (0x6D), so "A.MB" and "a.Mb" match while "a.txt" does not. The size check keeps substr within
// the name.
bool ends_with_mb(std::string_view name) {
  if (name.size() < 3) return false;
  const std::string_view tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'b';
}

}  // namespace

}  // namespace vl_mobile::abi

using namespace vl_mobile::abi;

extern "C" {

// Reads the catalog without the lock and returns it as text. Only the exports that go on to save
// need to shut out other writers.
VELTO_MOBILE_API int32_t velto_mobile_list_tables(const char* root, uint64_t root_len, uint8_t* buffer,
                                                  uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto data_root = root_argument(root, root_len, "数据根不是合法 UTF-8");
    if (!data_root) return data_root.error();
    auto catalog = load_catalog(shape_tables_root(*data_root));
    if (!catalog) return catalog.error();
    return emit_text(out, table_list_text(*catalog));
  });
}

// Verifies the downloaded bytes against the digest, then registers them in the catalog under the
// lock and saves. Installing the same remote id again counts as a replacement, which decides what
// happens to the files if the save fails.
VELTO_MOBILE_API int32_t velto_mobile_install_table(const char* root, uint64_t root_len, const char* remote_id,
                                                    uint64_t remote_id_len, const char* remote_version,
                                                    uint64_t remote_version_len, const char* display_name,
                                                    uint64_t display_name_len, const char* sha256,
                                                    uint64_t sha256_len, const uint8_t* table, uint64_t table_len) {
  return guard([&]() -> std::int32_t {
    auto data_root = root_argument(root, root_len, "数据根不是合法 UTF-8");
    if (!data_root) return data_root.error();
    auto id = text_argument(remote_id, remote_id_len, "远端编号不是合法 UTF-8");
    if (!id) return id.error();
    auto version = text_argument(remote_version, remote_version_len, "远端版本不是合法 UTF-8");
    if (!version) return version.error();
    auto name = text_argument(display_name, display_name_len, "显示名不是合法 UTF-8");
    if (!name) return name.error();
    auto digest = text_argument(sha256, sha256_len, "摘要不是合法 UTF-8");
    if (!digest) return digest.error();
    // Null with length 0 passes this check and goes to the verification as empty content.
    if (table == nullptr && table_len != 0) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "码表内容为空");
    const std::string_view bytes = bytes_of(table, table_len);

    // The caller sends no separate size, so the asset takes that of the received bytes; the digest
    // is what ties the content to the download.
    const vl_table::RemoteAsset asset{fill("tables/{}.mb", *id), std::string(*digest), bytes.size()};
    // Verification comes before the catalog is locked, so a damaged download neither creates the
    // tables directory nor holds up other writers.
    if (auto verified = asset.verify(bytes); !verified) {
      return refuse(VELTO_MOBILE_BAD_ARGUMENT, fill("校验失败：{}", verified.error().message()));
    }
    const fs::path tables = shape_tables_root(*data_root);
    auto locked = load_locked_catalog(tables, TablesRoot::Create);
    if (!locked) return locked.error();
    TableCatalog& catalog = locked->catalog;

    // This has to be found out before the install call below changes the catalog; afterwards the
    // row would be there in both cases.
    bool replacing = false;
    for (const auto& row : catalog.tables) {
      // Both the source and the remote id must match, so a table the user imported never counts as
      // the one being replaced.
      replacing = replacing || (row.source == vl_table::TableSource::MivoraDownload && row.remote_id == *id);
    }
    vl_table::TableRegistration registration;
    registration.display_name = std::string(*name);
    registration.id_hint = std::string(*id);
    registration.origin = std::string(VELTO_DOWNLOAD_BASE_URL) + std::string(kShapeDownloadPath);
    registration.family = vl_table::TableFamily::Shape;
    registration.source = vl_table::TableSource::MivoraDownload;
    // The catalog receives the check as a callback, so a table whose first phrase rule would keep
    // a session from opening can be turned down before it is listed.
    registration.check_phrase_rules = unusable_phrase_rule;
    auto row = catalog.install_mivora_download(tables, std::move(registration), *id, *version, bytes, std::nullopt);
    if (!row) return catalog_failure("登记码表失败：{}", row.error(), VELTO_MOBILE_LOAD_FAILED);
    // Only a first install is marked as a new row, whose files may be discarded after a failed
    // save.
    if (auto saved = save_with_row(catalog, tables, *row, !replacing); saved != VELTO_MOBILE_OK) return saved;
    // There is no reply text here, so the previous call's error text is cleared explicitly and
    // cannot be mistaken for this one's.
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

// Stores a table file chosen by the user, converting it first when it is not an .mb file, and
// replies with the new row and a report on the import. Output arguments are checked before
// anything is written.
VELTO_MOBILE_API int32_t velto_mobile_import_shape_table(const char* root, uint64_t root_len, const char* source_name,
                                                         uint64_t source_name_len, const char* display_name,
                                                         uint64_t display_name_len, const uint8_t* table,
                                                         uint64_t table_len, uint8_t* buffer, uint64_t capacity,
                                                         uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    auto data_root = root_argument(root, root_len, "数据根不是合法 UTF-8");
    if (!data_root) return data_root.error();
    auto source = text_argument(source_name, source_name_len, "源文件名不是合法 UTF-8");
    if (!source) return source.error();
    auto name = text_argument(display_name, display_name_len, "显示名不是合法 UTF-8");
    if (!name) return name.error();
    // Stricter than the install export: empty content is refused even when the pointer is valid.
    if (table == nullptr || table_len == 0) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "码表内容为空");
    const std::string_view bytes = bytes_of(table, table_len);

    const fs::path tables = shape_tables_root(*data_root);
    auto locked = load_locked_catalog(tables, TablesRoot::Create);
    if (!locked) return locked.error();
    TableCatalog& catalog = locked->catalog;
    // Owns the template for the rest of the call, since the import below is given only a view of
    // it. It stays empty for .mb files.
    std::optional<std::string> template_bytes;
    if (!ends_with_mb(*source)) {
      // The template is looked up in the tables directory, so this follows the locking, which also
      // creates that directory. Without a template the import ends before any table is registered.
      auto found = vl_table::shape_conversion_template(tables);
      if (!found) return refuse(VELTO_MOBILE_LOAD_FAILED, found.error());
      template_bytes = std::move(*found);
    }

    vl_table::TableRegistration registration;
    registration.display_name = std::string(*name);
    // The source file name serves three purposes: hint for the id, recorded origin, and the name
    // passed to the import.
    registration.id_hint = std::string(*source);
    registration.origin = std::string(*source);
    registration.family = vl_table::TableFamily::Shape;
    registration.source = vl_table::TableSource::ImportedVariveMb;
    registration.check_phrase_rules = unusable_phrase_rule;
    auto imported = catalog.import_external_shape_table_with_report(
        tables, std::move(registration), *source, bytes,
        template_bytes ? std::optional<std::string_view>(*template_bytes) : std::nullopt);
    if (!imported) {
      const auto& error = imported.error();
      // Trouble with files is reported as a load failure and everything else, such as unusable
      // content, as a bad argument.
      return refuse(error.is_file_failure() ? VELTO_MOBILE_LOAD_FAILED : VELTO_MOBILE_BAD_ARGUMENT, error.message());
    }
    // An import is always treated as a new row, so its files are discarded when the catalog cannot
    // be saved.
    if (auto saved = save_with_row(catalog, tables, imported->table, true); saved != VELTO_MOBILE_OK) return saved;

    const auto& row = imported->table;
    // One line without a newline at the end: id, file, display name, number of skipped items,
    // summary. The row is already saved at this point.
    return emit_text(out, fill("{}\t{}\t{}\t{}\t{}", row.id, row.file, row.display_name, imported->report.skipped,
                               imported->report.display_summary()));
  });
}

// Imports an auxiliary-code table below the pinyin root. This does not touch the shape catalog, so
// no catalog lock is taken.
VELTO_MOBILE_API int32_t velto_mobile_import_auxiliary_table(const char* pinyin_root, uint64_t pinyin_root_len,
                                                             const uint8_t* table, uint64_t table_len, uint8_t* buffer,
                                                             uint64_t capacity, uint64_t* out_len) {
  return guard([&]() -> std::int32_t {
    const Output out{buffer, capacity, out_len};
    if (!out.usable()) return fail(FrameError::OutputMissing);
    // The capacity is tested before the import so that a short buffer is noticed while nothing has
    // changed yet. With a capacity of 64, `out_len` is set to 128 and the caller can retry with
    // that size.
    constexpr std::uint64_t kLeastCapacity = 128;
    if (capacity < kLeastCapacity) {
      *out_len = kLeastCapacity;
      return refuse(VELTO_MOBILE_BUFFER_TOO_SMALL, "辅助码导入结果缓冲区至少需要 128 字节；尚未导入");
    }
    constexpr std::string_view kBadRoot = "拼音数据根不能为空且必须是 UTF-8";
    auto root = root_argument(pinyin_root, pinyin_root_len, kBadRoot);
    // Replaces whatever code root_argument returned, so an unreadable root and an empty one look
    // the same to the caller.
    if (!root) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kBadRoot);
    if (root->empty()) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kBadRoot);
    // The length is tested before the content is looked at, so an oversized file costs no parsing.
    if (table_len > kMaxAuxiliaryTableBytes) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "辅助码文件不得超过 4 MiB");
    if (table == nullptr && table_len != 0) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "辅助码内容指针为空");

    auto imported = import_auxiliary_table(*root / "tables", bytes_of(table, table_len));
    if (!imported) return refuse(VELTO_MOBILE_BAD_ARGUMENT, imported.error());
    // The reply has three tab-separated fields: the relative path of the stored table, then its
    // character and pair counts.
    return emit_text(out, fill("{}\t{}\t{}", imported->relative_path, imported->characters, imported->pairs));
  });
}

// Changes only a display name in the catalog. A missing tables directory is not created, since
// there would be no table in it to rename.
VELTO_MOBILE_API int32_t velto_mobile_rename_table(const char* root, uint64_t root_len, const char* table_id,
                                                   uint64_t table_id_len, const char* display_name,
                                                   uint64_t display_name_len) {
  return guard([&]() -> std::int32_t {
    auto data_root = root_argument(root, root_len, "数据根不是合法 UTF-8");
    if (!data_root) return data_root.error();
    auto id = text_argument(table_id, table_id_len, "码表编号不是合法 UTF-8");
    if (!id) return id.error();
    auto name = text_argument(display_name, display_name_len, "显示名不是合法 UTF-8");
    if (!name) return name.error();

    const fs::path tables = shape_tables_root(*data_root);
    auto locked = load_locked_catalog(tables, TablesRoot::Existing);
    if (!locked) return locked.error();
    TableCatalog& catalog = locked->catalog;
    if (auto renamed = catalog.rename(*id, *name); !renamed) {
      // A refused rename is put down to the arguments and returns before the save, so the catalog
      // on disk stays as it was.
      return catalog_failure("改名失败：{}", renamed.error(), VELTO_MOBILE_BAD_ARGUMENT);
    }
    // Saves directly and not through save_with_row: a rename writes no table files, so a failed
    // save leaves none to discard.
    if (auto saved = catalog.save(tables); !saved) {
      return catalog_failure("写 catalog.toml 失败：{}", saved.error(), VELTO_MOBILE_LOAD_FAILED);
    }
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

// Removes one table by its id, with the lock held throughout. The catalog call does its own
// saving, so no save follows here.
VELTO_MOBILE_API int32_t velto_mobile_remove_table(const char* root, uint64_t root_len, const char* table_id,
                                                   uint64_t table_id_len) {
  return guard([&]() -> std::int32_t {
    auto data_root = root_argument(root, root_len, "数据根不是合法 UTF-8");
    if (!data_root) return data_root.error();
    auto id = text_argument(table_id, table_id_len, "码表编号不是合法 UTF-8");
    if (!id) return id.error();

    const fs::path tables = shape_tables_root(*data_root);
    auto locked = load_locked_catalog(tables, TablesRoot::Existing);
    if (!locked) return locked.error();
    TableCatalog& catalog = locked->catalog;
    // The removal saves the catalog before it deletes the files.
    if (auto removed = catalog.remove_user_managed_shape(tables, *id); !removed) {
      // All removal failures share the load-failed status, unlike the rename, where a refusal by
      // the catalog is a bad argument; the message tells them apart.
      return catalog_failure("删除失败：{}", removed.error(), VELTO_MOBILE_LOAD_FAILED);
    }
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

}  // extern "C"

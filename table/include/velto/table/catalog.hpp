#pragma once
// The table catalog: `catalog.toml` at the root of a profile's tables
// directory, listing the tables that need more description than a plain
// file (shipped, imported and downloaded ones).
//
// Tables root layout: catalog.toml, catalog.lock, bundled/, managed/<id>.mb
// (and <id>.mrp), imports/<id>/<name>, downloaded/<id>/table.mb and split.tsv.
// Every operation loads the file, changes the catalog in memory and saves it
// whole; writers hold the catalog lock from load to save.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/file_lock.hpp"
#include "velto/table/mb.hpp"
#include "velto/table/text_import.hpp"

namespace vl_table {

enum class TableFamily : std::uint8_t { Shape, Pinyin, Supplemental };

enum class TableSource : std::uint8_t {
  BundledVarive,
  BundledRimeDictionary,
  ImportedVariveMb,
  ImportedRimeDictionary,
  ImportedBinglingText,
  OptionalGplPackage,
  MivoraDownload,
};

// The texts that stand for the values in the file.
std::string_view family_name(TableFamily family) noexcept;
std::string_view source_name(TableSource source) noexcept;

enum class CatalogErrorKind : std::uint8_t { Io, Parse, Serialize, Invalid, NotFound, Import };

// The one error of the catalog and of the table operations on it.
struct CatalogError {
  CatalogErrorKind kind = CatalogErrorKind::Invalid;
  // Io: the system's error; Parse: the reader's; Serialize: the writer's;
  // Invalid: the message; NotFound: the id; Import: the import error's text.
  std::string detail;

  static CatalogError io(std::string detail) { return {CatalogErrorKind::Io, std::move(detail)}; }
  static CatalogError invalid(std::string message) { return {CatalogErrorKind::Invalid, std::move(message)}; }
  static CatalogError not_found(std::string id) { return {CatalogErrorKind::NotFound, std::move(id)}; }
  static CatalogError import_error(std::string message) { return {CatalogErrorKind::Import, std::move(message)}; }

  // Failures of files or formats (Io, Parse, Serialize), as opposed to bad
  // content or arguments.
  bool is_file_failure() const noexcept {
    return kind == CatalogErrorKind::Io || kind == CatalogErrorKind::Parse || kind == CatalogErrorKind::Serialize;
  }
  // The display text.
  std::string message() const;
  bool operator==(const CatalogError&) const = default;
};

template <typename T>
using CatalogResult = std::expected<T, CatalogError>;

// The shape capability of a shape table.
struct ShapeTableMetadata {
  std::optional<std::uint64_t> full_code_length;
  std::optional<std::string> wild_char;
  std::optional<std::string> special_prefix;
  std::optional<std::string> source_phrase_rule;
  std::vector<std::string> phrase_rules;

  static constexpr std::size_t kMaxPhraseRules = 16;

  // The first broken rule as a message, which the catalog wraps.
  std::expected<void, std::string> validate() const;
  bool operator==(const ShapeTableMetadata&) const = default;
};

// One row, fields in the order of the file's keys.
struct ManagedTable {
  std::string id;
  std::string display_name;
  TableFamily family = TableFamily::Shape;
  TableSource source = TableSource::ImportedVariveMb;
  std::string file;
  std::string sha256;
  std::optional<std::string> source_file;
  std::optional<std::string> source_sha256;
  std::optional<std::string> origin;
  std::optional<std::string> license;
  std::optional<ShapeTableMetadata> shape;
  std::optional<std::string> split_file;
  std::optional<std::string> split_sha256;
  std::optional<std::string> remote_id;
  std::optional<std::string> remote_version;

  // "downloaded/<id>/".
  std::string download_directory() const;
  // Whether the row can serve as a shape input scheme: a shape table the
  // user imported or downloaded.
  bool is_user_shape_scheme() const noexcept;
  bool operator==(const ManagedTable&) const = default;
};

// What an import or install asks the catalog to register.
struct TableRegistration {
  std::optional<ShapeTableMetadata> shape;
  std::string display_name;
  // The name the new row's id is derived from.
  std::string id_hint;
  std::optional<std::string> origin;
  std::optional<std::string> license;
  TableFamily family = TableFamily::Shape;
  TableSource source = TableSource::ImportedVariveMb;
  // Refuses a table whose phrase rules its sessions could not parse: the
  // message, or none to accept. The table module knows no rule language, so
  // the caller that opens sessions passes its parser; asked with the rules
  // of the table to be stored, before any file is written.
  std::function<std::optional<std::string>(std::span<const std::string> phrase_rules)> check_phrase_rules;
};

// The row an import added and what the import skipped.
struct ImportedShapeTable {
  ManagedTable table;
  import::ShapeImportReport report;
};

// The file an imported table was converted from, kept beside it.
struct TableSourceFile {
  std::string_view bytes;
  // The lower-case kind word of its name ("mb", "dict.yaml", "txt", ...).
  std::string_view suffix;
};

struct TableCatalog {
  static constexpr const char* kFileName = "catalog.toml";
  static constexpr const char* kLockFileName = "catalog.lock";

  std::uint32_t schema_version = 1;
  std::vector<ManagedTable> tables;

  // Reads `catalog.toml` in the tables root; a missing file is the empty
  // catalog. A catalog that fails validation is never returned.
  static CatalogResult<TableCatalog> load(const std::filesystem::path& root);
  // Validates, creates the root, and replaces `catalog.toml` atomically
  // (unique temporary, fsync, rename, directory fsync). Nothing is touched
  // when validation fails.
  CatalogResult<void> save(const std::filesystem::path& root) const;
  CatalogResult<void> validate() const;

  // The catalog's text in the written form.
  std::string to_toml() const;
  // Reads a text in the accepted form (any key order or table syntax), and
  // validates nothing.
  static CatalogResult<TableCatalog> from_toml(std::string_view text);

  // Takes the catalog lock of a tables root (creating the root), to be held
  // from load to save by every operation that changes the catalog.
  static CatalogResult<vl_base::FileLock> lock(const std::filesystem::path& root);

  const ManagedTable* find(std::string_view id) const noexcept;
  // Whether `row` could join the catalog in place of the row at `replacing`
  // (or as a new row): the checks of `validate` for that row, its id
  // compared with every other row's.
  CatalogResult<void> validate_row(const ManagedTable& row, std::optional<std::size_t> replacing = std::nullopt) const;

  // ---- managed shape tables ---------------------------------------------
  // The operations below change the catalog in memory and write the
  // table's files under the tables root; saving the catalog is the
  // caller's step, except for the two removals, which save before they
  // delete. Everything a later save would refuse is checked before the
  // first file is written, and a failure leaves no file of the new id.

  // A user's table file: Varive .mb ("mb" suffix) or text converted into
  // `template_bytes` (Bingling when both section markers are present, Rime
  // otherwise).
  CatalogResult<ImportedShapeTable> import_external_shape_table_with_report(
      const std::filesystem::path& root, TableRegistration registration, std::string_view source_name,
      std::string_view bytes, std::optional<std::string_view> template_bytes);
  CatalogResult<ManagedTable> import_varive_mb(const std::filesystem::path& root, TableRegistration registration,
                                               std::string_view bytes);
  CatalogResult<ManagedTable> import_converted_table(const std::filesystem::path& root,
                                                     TableRegistration registration, const mb::Table& converted,
                                                     std::string_view template_bytes, std::string_view source_bytes,
                                                     std::string_view suffix);
  // The common last step: `mb_bytes` must read back as `imported`; writes
  // managed/<id>.mb and the kept source, and appends the row.
  CatalogResult<ManagedTable> store_table(const std::filesystem::path& root, TableRegistration registration,
                                          std::string_view mb_bytes, const mb::Table& imported,
                                          std::optional<TableSourceFile> source);
  // A slug of the name ("Wubi 86 (Mine).txt" → "wubi-86-mine-txt"), with
  // "-2", "-3", ... until no row has it.
  static std::string next_id(std::span<const ManagedTable> rows, std::string_view name);
  CatalogResult<void> rename(std::string_view id, std::string_view display_name);

  // ---- downloaded tables -------------------------------------------------
  // Installs or replaces (same remote id: same id, position and display
  // name) the table under downloaded/<id>/.
  CatalogResult<ManagedTable> install_mivora_download(const std::filesystem::path& root,
                                                      TableRegistration registration, std::string_view remote_id,
                                                      std::string_view remote_version, std::string_view table_bytes,
                                                      std::optional<std::string_view> split_bytes);
  // Removes an imported or downloaded shape table: saves the catalog
  // without its row, then deletes its files.
  CatalogResult<void> remove_user_managed_shape(const std::filesystem::path& root, std::string_view id);
  CatalogResult<void> remove_mivora_download(const std::filesystem::path& root, std::string_view id);

  bool operator==(const TableCatalog&) const = default;
};

// The root joined with a relative path that is not absolute and has no ".."
// component; anything else is Invalid "不安全的相对路径：{}".
CatalogResult<std::filesystem::path> resolve_managed_file(const std::filesystem::path& root,
                                                          std::string_view relative);

// 1-80 visible characters after trimming white space, no control character.
// Only checks: callers store the name untrimmed.
CatalogResult<void> validate_display_name(std::string_view name);
// A display name that enters the catalog now (install, import, rename): as
// above, and without bidirectional controls (vl_base::is_bidi_control), which
// make a name display as another. Rows already stored are read as they are.
CatalogResult<void> validate_new_display_name(std::string_view name);

}  // namespace vl_table

// The catalog records, their validation, and catalog.toml read and written.
#include "velto/table/catalog.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <system_error>

#include "velto/base/io.hpp"
#include "velto/base/quoted.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/read_rules.hpp"
#include "velto/config/toml_tree.hpp"

namespace vl_table {

namespace {

using vl_base::fill;
using vl_config::ReadResult;
using vl_config::TomlKind;
using vl_config::TomlReadError;
using vl_config::TomlValue;

// An entry's position is the numeric value of its TableFamily enumerator: read_row casts the index
// it finds here to the enum and family_name indexes back. Reordering one side without the other
// would change the meaning of catalogs already on disk.
constexpr std::array<std::string_view, 3> kFamilyNames = {"shape", "pinyin", "supplemental"};
// Tied to TableSource by position, as kFamilyNames is to its enum.
constexpr std::array<std::string_view, 7> kSourceNames = {
    "bundled_varive",         "bundled_rime_dictionary", "imported_varive_mb", "imported_rime_dictionary",
    "imported_bingling_text", "optional_gpl_package",    "mivora_download"};
constexpr std::array<std::string_view, 2> kCatalogKeys = {"schema_version", "tables"};
// A key's position is the number read_row switches on, and the required keys must come first. A
// new optional key belongs at the end, and needs its own case because default there stands for the
// last key.
constexpr std::array<std::string_view, 15> kRowKeys = {
    "id",     "display_name", "family",  "source",     "file",         "sha256",    "source_file",   "source_sha256",
    "origin", "license",      "shape",   "split_file", "split_sha256", "remote_id", "remote_version"};
// Covers the leading entries of kRowKeys, id to sha256, which read_row demands.
constexpr std::size_t kRequiredRowKeys = 6;
// Positions are the case numbers in read_shape.
constexpr std::array<std::string_view, 5> kShapeKeys = {"full_code_length", "wild_char", "special_prefix",
                                                         "source_phrase_rule", "phrase_rules"};

// The non-.mb files a pinyin row of an optional package may name.
constexpr std::array<std::string_view, 20> kShippedPinyinFiles = {
    "bundled/morla-full-pinyin.mrl",     "bundled/morla-double-abc.vlx",     "bundled/morla-double-abc.mrl",
    "bundled/morla-double-mspy.vlx",     "bundled/morla-double-mspy.mrl",    "bundled/morla-double-flypy.vlx",
    "bundled/morla-double-flypy.mrl",    "bundled/morla-double-sogou.vlx",   "bundled/morla-double-sogou.mrl",
    "bundled/morla-double-natural.vlx",  "bundled/morla-double-natural.mrl", "bundled/morla-double-ziguang.vlx",
    "bundled/morla-double-ziguang.mrl",  "bundled/morla-double-pyjj.vlx",    "bundled/morla-double-sitong.vlx",
    "bundled/morla-double-zrlong.vlx",   "bundled/morla-double-hxlong.vlx",  "bundled/morla-double-custom.vlx",
    "bundled/morla-double-guobiao.vlx",  "bundled/morla-double-shoudao.vlx"};

// Covers the C0 range, DEL and the C1 range.
bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Goes by scalars, not bytes: U+0085 is the bytes C2 85 in UTF-8, and a byte such as 85 also
// occurs inside ordinary Chinese characters, so a byte test would refuse good text.
bool has_control(std::string_view text) {
  for (char32_t c : vl_base::Scalars(text)) {
    if (is_control(c)) return true;
  }
  return false;
}

// Not blank after trimming, at most 80 scalars untrimmed, no control
// character.
bool is_visible_text(std::string_view text) {
  // Counting scalars lets 80 Chinese characters pass although they take 240 bytes.
  return !vl_base::trim_white_space(text).empty() && vl_base::scalar_count(text) <= 80 && !has_control(text);
}

// A SHA-256 digest is 32 bytes, so 64 hex digits. Both letter cases pass, so code that compares
// digests has to fold case.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The id becomes a path component, as in downloaded/a/, so slashes and dots are kept out. Without
// capitals, no two ids can differ in case alone and meet in one directory on a file system that
// ignores case.
bool is_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

// Compares whole path components, so "a/../b" is refused while "a..b/c" passes. It works on the
// text alone and looks nothing up on disk. An empty string passes, which is why check_row also
// demands a suffix or a prefix.
bool is_safe_relative(std::string_view relative) {
  const std::filesystem::path path(relative);
  if (path.is_absolute()) return false;
  return std::none_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

// ---- Reading --------------------------------------------------------------

ReadResult<ShapeTableMetadata> read_shape(const TomlValue& value) {
  return vl_config::read_record_with(
      value, "struct ShapeTableMetadata", kShapeKeys, ShapeTableMetadata{},
      [](std::size_t key, const TomlValue& v, ShapeTableMetadata& shape) -> ReadResult<void> {
        switch (key) {
          case 0: return vl_config::assign_read(shape.full_code_length, vl_config::read_u64(v));
          case 1: return vl_config::assign_read(shape.wild_char, vl_config::read_text(v));
          case 2: return vl_config::assign_read(shape.special_prefix, vl_config::read_text(v));
          case 3: return vl_config::assign_read(shape.source_phrase_rule, vl_config::read_text(v));
          // Stands for key 4, phrase_rules.
          default: return vl_config::assign_read(shape.phrase_rules, vl_config::read_text_list(v));
        }
      });
}

// Notes which keys occurred, because a ManagedTable cannot show it afterwards: a missing family
// would look like the default one, and a missing id like an empty one.
ReadResult<ManagedTable> read_row(const TomlValue& value) {
  std::bitset<kRowKeys.size()> present;
  auto row = vl_config::read_record_with(
      value, "struct ManagedTable", kRowKeys, ManagedTable{},
      [&](std::size_t key, const TomlValue& v, ManagedTable& row) -> ReadResult<void> {
        present.set(key);
        switch (key) {
          case 0: return vl_config::assign_read(row.id, vl_config::read_text(v));
          case 1: return vl_config::assign_read(row.display_name, vl_config::read_text(v));
          case 2: {
            // The name's index is the enum value: "pinyin" is found at 1 and cast from 1. An
            // unknown name fails here, so the cast gets only indexes of kFamilyNames.
            auto index = vl_config::read_enum_index(v, kFamilyNames);
            if (!index) return std::unexpected(std::move(index.error()));
            row.family = static_cast<TableFamily>(*index);
            return {};
          }
          case 3: {
            auto index = vl_config::read_enum_index(v, kSourceNames);
            if (!index) return std::unexpected(std::move(index.error()));
            row.source = static_cast<TableSource>(*index);
            return {};
          }
          case 4: return vl_config::assign_read(row.file, vl_config::read_text(v));
          case 5: return vl_config::assign_read(row.sha256, vl_config::read_text(v));
          case 6: return vl_config::assign_read(row.source_file, vl_config::read_text(v));
          case 7: return vl_config::assign_read(row.source_sha256, vl_config::read_text(v));
          case 8: return vl_config::assign_read(row.origin, vl_config::read_text(v));
          case 9: return vl_config::assign_read(row.license, vl_config::read_text(v));
          // A shape table without keys still sets row.shape, so check_row refuses it on a row that
          // is not of the Shape family.
          case 10: return vl_config::assign_read(row.shape, read_shape(v));
          case 11: return vl_config::assign_read(row.split_file, vl_config::read_text(v));
          case 12: return vl_config::assign_read(row.split_sha256, vl_config::read_text(v));
          case 13: return vl_config::assign_read(row.remote_id, vl_config::read_text(v));
          // Stands for key 14, remote_version.
          default: return vl_config::assign_read(row.remote_version, vl_config::read_text(v));
        }
      });
  // A wrong type or other read error is reported ahead of any missing key.
  if (!row) return row;
  // Reports the first gap in kRowKeys order: a row with just id and family fails on display_name.
  for (std::size_t key = 0; key < kRequiredRowKeys; ++key) {
    if (!present.test(key)) {
      TomlReadError error(fill("missing field `{}`", kRowKeys[key]));
      // A missing key has no position of its own, so the error points at the row.
      error.place_at(value.position);
      return std::unexpected(std::move(error));
    }
  }
  return row;
}

// One bad row fails the whole list, so no shortened catalog can come out and later be saved over
// the full one.
ReadResult<std::vector<ManagedTable>> read_rows(const TomlValue& value) {
  if (!value.is_array()) return std::unexpected(vl_config::invalid_type(value, vl_config::kExpectSequence));
  std::vector<ManagedTable> rows;
  rows.reserve(value.elements.size());
  for (const auto& element : value.elements) {
    auto row = read_row(element);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

ReadResult<TableCatalog> read_catalog(const TomlValue& root) {
  return vl_config::read_record_with(
      root, "struct TableCatalog", kCatalogKeys, TableCatalog{},
      [](std::size_t key, const TomlValue& v, TableCatalog& catalog) -> ReadResult<void> {
        // The number is only read here. validate() refuses an unsupported one, after the whole
        // text has been read.
        if (key == 0) return vl_config::assign_read(catalog.schema_version, vl_config::read_u32(v));
        return vl_config::assign_read(catalog.tables, read_rows(v));
      });
}

// ---- Writing --------------------------------------------------------------

void put_string(std::string& out, std::string_view key, std::string_view value) {
  out.append(key).append(" = ");
  vl_config::append_basic_string(out, value);
  out.push_back('\n');
}

// An absent value writes no line and so reads back as absent. An empty string is still written,
// which keeps the two apart.
void put_optional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) put_string(out, key, *value);
}

}  // namespace

// Indexes the array directly, so the value must be one of the enumerators.
std::string_view family_name(TableFamily family) noexcept { return kFamilyNames[static_cast<std::size_t>(family)]; }
std::string_view source_name(TableSource source) noexcept { return kSourceNames[static_cast<std::size_t>(source)]; }

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. The return after it serves values outside the enum.
std::string CatalogError::message() const {
  switch (kind) {
    case CatalogErrorKind::Io: return fill("文件操作失败：{}", detail);
    case CatalogErrorKind::Parse: return fill("码表目录清单无法读取：{}", detail);
    case CatalogErrorKind::Serialize: return fill("码表目录清单无法写入：{}", detail);
    case CatalogErrorKind::Invalid: return fill("码表目录清单无效：{}", detail);
    case CatalogErrorKind::NotFound: return fill("找不到码表 ID：{}", detail);
    case CatalogErrorKind::Import: return fill("码表导入失败：{}", detail);
  }
  return {};
}

// The closing slash matters where this is used as a prefix: "downloaded/a/" does not match a file
// in "downloaded/ab/". Code that needs the directory itself cuts the slash off.
std::string ManagedTable::download_directory() const { return fill("downloaded/{}/", id); }

// True for shape tables that were imported or downloaded; bundled ones and those of the optional
// package give false.
bool ManagedTable::is_user_shape_scheme() const noexcept {
  return family == TableFamily::Shape &&
         (source == TableSource::ImportedVariveMb || source == TableSource::ImportedRimeDictionary ||
          source == TableSource::ImportedBinglingText || source == TableSource::MivoraDownload);
}

// Absent values pass, and the first fault ends the check. The message does not name the table;
// check_row adds the row's id.
std::expected<void, std::string> ShapeTableMetadata::validate() const {
  if (full_code_length && (*full_code_length < 1 || *full_code_length > 16)) {
    return std::unexpected(std::string("full_code_length 必须在 1 到 16 之间"));
  }
  // Holds pointers to the members, so nothing is copied, and pairs each with the key name its
  // message shows.
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"wild_char", &wild_char}, {"special_prefix", &special_prefix}, {"source_phrase_rule", &source_phrase_rule}};
  for (const auto& [name, value] : texts) {
    // The first star reaches the optional, the second the string within it.
    if (*value && !is_visible_text(**value)) return std::unexpected(fill("{} 为空、过长或包含控制字符", name));
  }
  if (phrase_rules.size() > kMaxPhraseRules) {
    return std::unexpected(fill("phrase_rules 至多 {} 条，收到 {}", kMaxPhraseRules, phrase_rules.size()));
  }
  for (const auto& rule : phrase_rules) {
    // Only the presence of '=' is required, at any place; the rule is not parsed here.
    if (!is_visible_text(rule) || rule.find('=') == std::string::npos) {
      return std::unexpected(fill("phrase_rules 项无效：{}", vl_base::quoted(rule)));
    }
  }
  return {};
}

// Joins the text without touching the disk. The check must come first, because joining an absolute
// path with operator/ would drop root altogether.
CatalogResult<std::filesystem::path> resolve_managed_file(const std::filesystem::path& root,
                                                          std::string_view relative) {
  if (!is_safe_relative(relative)) return std::unexpected(CatalogError::invalid(fill("不安全的相对路径：{}", relative)));
  return root / std::filesystem::path(relative);
}

// Trims before checking, so blanks around a name do not count towards the 80 scalars. This is the
// rule for rows of a catalog; newly given names go through validate_new_display_name.
CatalogResult<void> validate_display_name(std::string_view name) {
  if (!is_visible_text(vl_base::trim_white_space(name))) {
    return std::unexpected(CatalogError::invalid("方案显示名称应为 1–80 个可见字符"));
  }
  return {};
}

// The name must also satisfy validate_display_name later, since save() validates every row.
CatalogResult<void> validate_new_display_name(std::string_view name) {
  if (!vl_base::is_display_name(name)) return std::unexpected(CatalogError::invalid("方案显示名称应为 1–80 个可见字符"));
  return {};
}

namespace {

// The checks of one row, in order; `id_taken` when another row has its id.
CatalogResult<void> check_row(const ManagedTable& row, bool id_taken) {
  auto invalid = [](std::string message) { return std::unexpected(CatalogError::invalid(std::move(message))); };
  // The id comes first because later messages quote it and the download directory is built from
  // it. A malformed id and a repeated one share this message.
  if (!is_id(row.id) || id_taken) return invalid(fill("重复或无效的 ID：{}", row.id));
  if (auto name = validate_display_name(row.display_name); !name) return std::unexpected(name.error());

  // A control character would cut the path at a system call or break the
  // TAB-separated table list.
  const bool shipped_pinyin =
      row.family == TableFamily::Pinyin && row.source == TableSource::OptionalGplPackage &&
      std::find(kShippedPinyinFiles.begin(), kShippedPinyinFiles.end(), row.file) != kShippedPinyinFiles.end();
  // Any row may name a .mb file. The exception needs the Pinyin family, the OptionalGplPackage
  // source and an exact entry of the list together, so a Shape row naming
  // "bundled/morla-double-abc.vlx" is refused.
  if (!is_safe_relative(row.file) || has_control(row.file) || (!row.file.ends_with(".mb") && !shipped_pinyin)) {
    return invalid(fill("不安全的码表文件路径：{}", row.file));
  }
  // Only the form of the digest is checked; no file is opened or hashed here.
  if (!is_hex_digest(row.sha256)) return invalid(fill("码表 {} 的 SHA-256 无效", row.id));

  // Both or neither: the block below reads source_sha256 on the strength of source_file alone.
  if (row.source_file.has_value() != row.source_sha256.has_value()) {
    return invalid(fill("码表 {} 的原始文件元数据不完整", row.id));
  }
  if (row.source_file) {
    // Any directory under imports/ will do here. remove_user_managed_shape is stricter and wants
    // the row's own one before it deletes.
    if (!is_safe_relative(*row.source_file) || has_control(*row.source_file) ||
        !row.source_file->starts_with("imports/")) {
      return invalid(fill("不安全的原始码表文件路径：{}", *row.source_file));
    }
    if (!is_hex_digest(*row.source_sha256)) return invalid(fill("码表 {} 的原始文件 SHA-256 无效", row.id));
  }

  // Shape metadata belongs to the Shape family alone, though a Shape row may leave it out.
  if (row.family != TableFamily::Shape && row.shape) return invalid(fill("拼音表 {} 不能声明形码能力", row.id));
  if (row.shape) {
    if (auto shape = row.shape->validate(); !shape) {
      return invalid(fill("码表 {} 的形码能力无效：{}", row.id, shape.error()));
    }
  }

  const std::string download_directory = row.download_directory();
  // Both or neither again, so that the digest can be read below once split_file is known to be
  // set.
  if (row.split_file.has_value() != row.split_sha256.has_value()) {
    return invalid(fill("码表 {} 的拆分表元数据不完整", row.id));
  }
  if (row.split_file) {
    const std::string& split = *row.split_file;
    // A split table may lie under bundled/ for any source, or in the row's own directory for a
    // download. For a download with id "a", "downloaded/a/split.tsv" passes and
    // "downloaded/b/split.tsv" does not.
    const bool placed = split.starts_with("bundled/") ||
                        (row.source == TableSource::MivoraDownload && split.starts_with(download_directory));
    if (!split.ends_with(".tsv") || !placed || !is_safe_relative(split) || has_control(split)) {
      return invalid(fill("不安全的拆分表路径：{}", split));
    }
    if (!is_hex_digest(*row.split_sha256)) return invalid(fill("码表 {} 的拆分表 SHA-256 无效", row.id));
  }

  if (row.source == TableSource::MivoraDownload) {
    // Each optional is tested before it is read. The table file must lie in the row's own download
    // directory, because removal deletes what is in there.
    const bool complete = row.remote_id && is_id(*row.remote_id) && row.remote_version &&
                          !vl_base::trim_white_space(*row.remote_version).empty() &&
                          !has_control(*row.remote_version) && row.file.starts_with(download_directory);
    if (!complete) return invalid(fill("官网下载码表 {} 的远端身份不完整", row.id));
  } else if (row.remote_id || row.remote_version) {
    // Installing finds the row to replace by source and remote_id, so a remote identity is kept to
    // downloaded rows.
    return invalid(fill("非官网下载码表 {} 不能声明远端身份", row.id));
  }
  return {};
}

}  // namespace

CatalogResult<void> TableCatalog::validate() const {
  // The version is settled before any row is judged, as the row rules below are those of version
  // 1.
  if (schema_version != 1) return std::unexpected(CatalogError::invalid(fill("不支持 schema_version = {}", schema_version)));
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // Looks only at earlier rows, so the later of two equal ids is the one reported: with ids a,
    // b, a the check fails at index 2.
    const bool repeated = std::any_of(tables.begin(), tables.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const ManagedTable& earlier) { return earlier.id == tables[i].id; });
    if (auto row = check_row(tables[i], repeated); !row) return row;
  }
  return {};
}

// Applies the rules of validate() to a row not yet in the catalog, so a caller can refuse it
// before writing files. `replacing` is the index of the row it will take over, whose id does not
// count as taken.
CatalogResult<void> TableCatalog::validate_row(const ManagedTable& row, std::optional<std::size_t> replacing) const {
  bool taken = false;
  // When `replacing` is empty, i differs from it for every i, so all rows are compared.
  for (std::size_t i = 0; i < tables.size() && !taken; ++i) taken = i != replacing && tables[i].id == row.id;
  return check_row(row, taken);
}

// The pointer leads into `tables` and goes stale when the vector grows, shrinks or is assigned.
// Null means no such id.
const ManagedTable* TableCatalog::find(std::string_view id) const noexcept {
  for (const auto& row : tables) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Writes whatever the catalog holds without checking it; save() validates first.
std::string TableCatalog::to_toml() const {
  std::string out = fill("schema_version = {}\n", schema_version);
  // With no rows there is no tables header to write, so the empty list is spelled out.
  if (tables.empty()) {
    out += "tables = []\n";
    return out;
  }
  for (const auto& row : tables) {
    out += "\n[[tables]]\n";
    put_string(out, "id", row.id);
    put_string(out, "display_name", row.display_name);
    put_string(out, "family", family_name(row.family));
    put_string(out, "source", source_name(row.source));
    put_string(out, "file", row.file);
    put_string(out, "sha256", row.sha256);
    put_optional(out, "source_file", row.source_file);
    put_optional(out, "source_sha256", row.source_sha256);
    put_optional(out, "origin", row.origin);
    put_optional(out, "license", row.license);
    put_optional(out, "split_file", row.split_file);
    put_optional(out, "split_sha256", row.split_sha256);
    put_optional(out, "remote_id", row.remote_id);
    put_optional(out, "remote_version", row.remote_version);
    // The shape must come last in a row. After its header, every following key belongs to the
    // sub-table until the next header, so a remote_id written below it would read back as an
    // unknown shape key.
    if (row.shape) {
      const ShapeTableMetadata& shape = *row.shape;
      out += "\n[tables.shape]\n";
      if (shape.full_code_length) out += fill("full_code_length = {}\n", *shape.full_code_length);
      put_optional(out, "wild_char", shape.wild_char);
      put_optional(out, "special_prefix", shape.special_prefix);
      put_optional(out, "source_phrase_rule", shape.source_phrase_rule);
      // An empty list is left out and reads back as the default.
      if (!shape.phrase_rules.empty()) {
        out += "phrase_rules = [";
        for (std::size_t i = 0; i < shape.phrase_rules.size(); ++i) {
          if (i) out += ", ";
          vl_config::append_basic_string(out, shape.phrase_rules[i]);
        }
        out += "]\n";
      }
    }
  }
  return out;
}

// Covers syntax, key names and types. The catalog's own rules are not applied, so a caller with
// text from elsewhere has to call validate() as load() does.
CatalogResult<TableCatalog> TableCatalog::from_toml(std::string_view text) {
  auto parse_failure = [&](TomlReadError error) {
    // The text has to be attached before display() is asked for the message.
    error.attach_document(text);
    std::string shown = error.display();
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    return std::unexpected(CatalogError{CatalogErrorKind::Parse, std::move(shown)});
  };
  auto document = vl_config::parse_toml_document(text);
  if (!document) return parse_failure(std::move(document.error()));
  auto catalog = read_catalog(*document);
  if (!catalog) return parse_failure(std::move(catalog.error()));
  return std::move(*catalog);
}

// Reads, checks the encoding, parses and validates, in that order. It takes no lock, so a caller
// that means to change and save the catalog should hold lock() from before the load, or another
// writer's save in between would be lost.
CatalogResult<TableCatalog> TableCatalog::load(const std::filesystem::path& root) {
  const auto path = root / kFileName;
  auto text = vl_base::read_file(path, vl_config::kMaxTomlTextBytes);
  if (!text) {
    // Only a file that is not there counts as an empty catalog. Were a permission or read error
    // treated alike, the next save would replace a full catalog with an empty one.
    if (text.error().op == vl_base::IoOp::Open && text.error().error_number == ENOENT) return TableCatalog{};
    return std::unexpected(CatalogError::io(text.error().message()));
  }
  // Bad encoding is reported as an Io failure, not as Parse, and the parser does not see the text.
  if (!vl_base::is_valid_utf8(*text)) {
    return std::unexpected(CatalogError::io(fill("{}: stream did not contain valid UTF-8", path.string())));
  }
  auto catalog = from_toml(*text);
  if (!catalog) return catalog;
  // A single invalid row makes the whole load fail; rows are not dropped one by one.
  if (auto valid = catalog->validate(); !valid) return std::unexpected(valid.error());
  return catalog;
}

// The caller must already hold the lock from lock(), which this does not take. Validation runs
// ahead of every disk access, so a refused catalog leaves the old file as it was.
CatalogResult<void> TableCatalog::save(const std::filesystem::path& root) const {
  if (auto valid = validate(); !valid) return valid;
  std::error_code ec;
  // An existing directory is no error here.
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(CatalogError::io(fill("create directory {}: {}", root.string(), ec.message())));
  // Writers hold the catalog lock: a temporary of this file is a crashed
  // writer's.
  vl_base::remove_stale_temporaries(root / kFileName);
  // The text is complete in memory before the write begins.
  if (auto written = vl_base::write_file_atomic(root / kFileName, to_toml()); !written) {
    return std::unexpected(CatalogError::io(written.error().message()));
  }
  return {};
}

namespace {

// What writers of the tables killed mid-write left: the catalog's
// temporaries, and all in the directories whose files only writers that
// hold the catalog lock write (managed/, imports/<id>/, downloaded/<id>/).
void remove_writer_temporaries(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  vl_base::remove_stale_temporaries(root / TableCatalog::kFileName);
  vl_base::remove_stale_temporaries_in(root / "managed");
  for (const char* parent : {"imports", "downloaded"}) {
    std::error_code ec;
    // A missing parent directory sets ec and ends the loop at once. Cleaning is done as far as it
    // goes, and errors in this walk are not reported. It goes one level down, to the directory of
    // each id.
    for (auto it = fs::directory_iterator(root / parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type;
      // The type query has its own error code, so an entry that cannot be examined is skipped
      // without ending the walk.
      if (it->is_directory(type)) vl_base::remove_stale_temporaries_in(it->path());
    }
  }
}

}  // namespace

// Call this before load() when changing the catalog, and keep the returned lock until save() is
// done.
CatalogResult<vl_base::FileLock> TableCatalog::lock(const std::filesystem::path& root) {
  std::error_code ec;
  // The lock file lies in root, so root has to exist first, even before the first save.
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(CatalogError::io(fill("create directory {}: {}", root.string(), ec.message())));
  auto held = vl_base::FileLock::acquire(root / kLockFileName);
  if (!held) return std::unexpected(CatalogError::io(held.error().message()));
  // Must follow the acquire: without the lock, a temporary found here could belong to a writer
  // still at work.
  remove_writer_temporaries(root);
  return std::move(*held);
}

}  // namespace vl_table

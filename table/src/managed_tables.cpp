// Managed shape tables: importing a user's table file, storing it with its
// kept source, ids and renames.
#include "velto/table/managed_tables.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/table/bingling_import.hpp"
#include "velto/table/ling_z.hpp"
#include "velto/table/mb_writer.hpp"
#include "velto/table/rime_import.hpp"
#include "velto/table/text_import.hpp"

namespace vl_table {

namespace {

namespace fs = std::filesystem;
using vl_base::fill;

std::unexpected<CatalogError> invalid(std::string message) {
  return std::unexpected(CatalogError::invalid(std::move(message)));
}

// Cuts at either kind of slash on every platform, so "C:\t\a.txt" gives "a.txt". A name ending in
// a slash gives an empty piece, which callers must handle.
std::string_view last_path_piece(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

CatalogResult<void> make_parent(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(CatalogError::io(fill("create directory {}: {}", path.parent_path().string(), ec.message())));
  return {};
}

// Under the catalog lock, so a temporary of the target is a crashed writer's.
CatalogResult<void> write_whole(const fs::path& path, std::string_view bytes) {
  vl_base::remove_stale_temporaries(path);
  if (auto written = vl_base::write_file_atomic(path, bytes); !written) {
    return std::unexpected(CatalogError::io(written.error().message()));
  }
  return {};
}

// A directory that only a failed write of ours created goes again.
void remove_if_empty(const fs::path& dir) {
  // fs::remove does not delete a directory that still has entries; it reports that through ec,
  // which is dropped on purpose, so files already kept there survive.
  std::error_code ec;
  fs::remove(dir, ec);
}

}  // namespace

// Fills the phrase rule from the table's own lines only where the registration has none, so an
// explicit rule wins. Lines are joined with a slash: "a" and "b" become "a/b".
TableRegistration with_embedded_shape_rule(TableRegistration registration, const std::vector<std::string>& lines) {
  if (registration.family != TableFamily::Shape || lines.empty()) return registration;
  if (!registration.shape) registration.shape = ShapeTableMetadata{};
  if (!registration.shape->source_phrase_rule) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) joined.push_back('/');
      joined += lines[i];
    }
    registration.shape->source_phrase_rule = std::move(joined);
  }
  return registration;
}

// The suffix becomes part of a file name, so slashes, capitals, spaces and dots at either end are
// refused. Inner dots are allowed, which "dict.yaml" needs.
CatalogResult<std::string> validate_source_suffix(std::string_view suffix) {
  const bool ok = !suffix.empty() && suffix.size() <= 32 && !suffix.starts_with('.') && !suffix.ends_with('.') &&
                  std::all_of(suffix.begin(), suffix.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
                  });
  if (!ok) return invalid(fill("原始码表扩展名不安全：{}", suffix));
  return std::string(suffix);
}

CatalogResult<std::string> source_suffix(std::string_view source_name) {
  std::string base(vl_base::trim_white_space(last_path_piece(source_name)));
  for (char& c : base) {
    // Lowers ASCII capitals only, leaving the bytes of multi-byte UTF-8 characters untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  std::string suffix;
  // The double endings are tested before the last-dot rule, which would reduce "x.dict.yaml" to
  // "yaml". A name without a dot counts as "txt", while "name." is refused for its empty suffix.
  if (base.ends_with(".dict.yaml")) {
    suffix = "dict.yaml";
  } else if (base.ends_with(".dict.yml")) {
    suffix = "dict.yml";
  } else if (const std::size_t dot = base.rfind('.'); dot != std::string::npos) {
    suffix = base.substr(dot + 1);
    if (suffix.empty() || suffix.size() > 32) return invalid(fill("原始码表扩展名不安全：{}", suffix));
  } else {
    suffix = "txt";
  }
  return validate_source_suffix(suffix);
}

// The limit is 180 code points, not bytes. UTF-8 validity is tested before the loop decodes the
// name, and the slash test keeps the name a single path component.
bool is_safe_source_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || !vl_base::is_valid_utf8(name) ||
      vl_base::scalar_count(name) > 180) {
    return false;
  }
  for (char32_t c : vl_base::Scalars(name)) {
    if (vl_base::is_control(c) || vl_base::is_bidi_control(c) || c == U'/' || c == U'\\') return false;
  }
  return true;
}

// Keeps the last piece of the origin as it was, capitals and own ending included; suffix is used
// only in the fallback. Origin "/data/My.txt" gives "My.txt"; one ending in a slash gives an empty
// piece and falls back to id.suffix.
CatalogResult<std::string> preserved_source_name(const std::optional<std::string>& origin, std::string_view id,
                                                 std::string_view suffix) {
  if (origin) {
    const std::string_view piece = last_path_piece(*origin);
    if (is_safe_source_file_name(piece)) return std::string(piece);
  }
  std::string fallback = fill("{}.{}", id, suffix);
  if (!is_safe_source_file_name(fallback)) return invalid(fill("原始码表文件名不安全：{}", fallback));
  return fallback;
}

// Compares alphabet and entries only. Rows are grouped by code, so the order of codes may change
// but the order of candidates within a code may not: (b,X),(a,Y),(b,Z) matches (a,Y),(b,X),(b,Z),
// but not a table with Z before X.
std::expected<void, std::string> roundtrip_matches(const mb::Table& imported, const mb::Table& read_back) {
  if (imported.alphabet != read_back.alphabet) return std::unexpected(std::string("字母表不同"));
  if (imported.entries.size() != read_back.entries.size()) {
    return std::unexpected(fill("条数不同（导入 {}，回读 {}）", imported.entries.size(), read_back.entries.size()));
  }
  using Group = std::map<std::string_view, std::vector<std::pair<std::string_view, std::uint8_t>>>;
  auto group = [](const mb::Table& table) {
    Group groups;
    for (const auto& e : table.entries) groups[e.code].emplace_back(e.text, e.flag);
    return groups;
  };
  const Group a = group(imported);
  const Group b = group(read_back);
  // With equal group counts, finding every code of a in b also proves that b has no extra codes.
  if (a.size() != b.size()) return std::unexpected(fill("编码数不同（导入 {}，回读 {}）", a.size(), b.size()));
  for (const auto& [code, rows] : a) {
    auto other = b.find(code);
    if (other == b.end()) return std::unexpected(fill("编码 {} 回读后不存在", code));
    if (other->second != rows) return std::unexpected(fill("编码 {} 下的候选次序或内容变了", code));
  }
  return {};
}

// Builds a lower-case ASCII id. Runs of other bytes become one hyphen, with none at either end:
// "Wubi 86" gives "wubi-86".
std::string TableCatalog::next_id(std::span<const ManagedTable> rows, std::string_view name) {
  std::string slug;
  bool wide = false;
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    wide = wide || b >= 0x80;
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z')) {
      slug.push_back(ch);
    } else if (b >= 'A' && b <= 'Z') {
      slug.push_back(static_cast<char>(b + 32));
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (slug.ends_with('-')) slug.pop_back();
  std::string base;
  if (name.empty()) {
    base = "table";
  } else if (slug.empty()) {
    // Nothing usable was left, so part of the name's hash stands in; the same name gives the same
    // base again.
    base = "table-" + vl_base::sha256_hex(name).substr(0, 8);
  } else if (wide) {
    // The hash keeps names apart that differ only in their non-ASCII part, since both would
    // otherwise shrink to the same slug.
    base = fill("{}-{}", slug, vl_base::sha256_hex(name).substr(0, 8));
  } else {
    base = slug;
  }
  auto taken = [&](const std::string& id) {
    return std::any_of(rows.begin(), rows.end(), [&](const ManagedTable& row) { return row.id == id; });
  };
  if (!taken(base)) return base;
  // Numbering starts at 2, as the bare base counts as the first: with "wubi" and "wubi-2" taken,
  // the result is "wubi-3".
  for (std::size_t n = 2;; ++n) {
    std::string id = fill("{}-{}", base, n);
    if (!taken(id)) return id;
  }
}

// The name is checked before the id is looked up, so a bad name is reported even for an unknown
// id. Only the row in memory changes; id and file paths stay, and saving is left to the caller.
CatalogResult<void> TableCatalog::rename(std::string_view id, std::string_view display_name) {
  if (auto name = validate_new_display_name(display_name); !name) return name;
  for (auto& row : tables) {
    if (row.id == id) {
      row.display_name = std::string(display_name);
      return {};
    }
  }
  return std::unexpected(CatalogError::not_found(std::string(id)));
}

// Picks the importer for a user's file. The suffix only singles out "mb"; for text, the content
// decides. Both routes end in store_table, which writes the files and adds the row.
CatalogResult<ImportedShapeTable> TableCatalog::import_external_shape_table_with_report(
    const fs::path& root, TableRegistration registration, std::string_view source_name, std::string_view bytes,
    std::optional<std::string_view> template_bytes) {
  if (registration.family != TableFamily::Shape) return invalid("本地形码导入入口不能登记成拼音方案或附加词库");
  // Must be set before storing, because the kept source file takes its name from the origin.
  if (!registration.origin) registration.origin = std::string(source_name);
  auto suffix = source_suffix(source_name);
  if (!suffix) return std::unexpected(suffix.error());

  if (*suffix == "mb") {
    registration.source = TableSource::ImportedVariveMb;
    // Metadata passed in by the caller is dropped, so the phrase rule can come from the table
    // itself in import_varive_mb.
    registration.shape.reset();
    auto row = import_varive_mb(root, std::move(registration), bytes);
    if (!row) return std::unexpected(row.error());
    return ImportedShapeTable{std::move(*row), {}};
  }

  auto text = import::decode_text_table(bytes);
  if (!text) return std::unexpected(CatalogError::import_error(text.error().message()));
  mb::Table converted;
  import::ShapeImportReport report;
  // Both section markers are needed to choose this importer. Any other text goes to the Rime
  // importer, whose error is then the one reported. The report stays default-constructed on this
  // branch.
  if (text->find("[CODETABLEHEADER]") != std::string::npos && text->find("[CODETABLE]") != std::string::npos) {
    registration.source = TableSource::ImportedBinglingText;
    auto bingling = import::import_bingling_with_metadata(*text);
    if (!bingling) return std::unexpected(CatalogError::import_error(bingling.error().message()));
    converted = std::move(bingling->table);
    registration.shape = std::move(bingling->metadata);
  } else {
    registration.source = TableSource::ImportedRimeDictionary;
    auto rime = import::import_rime_dictionary_with_report(*text);
    if (!rime) return std::unexpected(CatalogError::import_error(rime.error().message()));
    converted = std::move(rime->table);
    registration.shape = std::move(rime->metadata);
    report = std::move(rime->report);
  }
  // Tested only after the text has been imported, so faults in the user's table are reported
  // first. An .mb file never gets here and needs no template.
  if (!template_bytes) return invalid("缺少用于安全转换文本码表的默认Varive模板");
  auto row = import_converted_table(root, std::move(registration), converted, *template_bytes, bytes, *suffix);
  if (!row) return std::unexpected(row.error());
  return ImportedShapeTable{std::move(*row), std::move(report)};
}

CatalogResult<ManagedTable> TableCatalog::import_varive_mb(const fs::path& root, TableRegistration registration,
                                                           std::string_view bytes) {
  auto table = ling_z::parse_native_runtime(bytes);
  if (!table) return invalid(fill("Varive .mb 校验失败：{}", table.error()));
  registration = with_embedded_shape_rule(std::move(registration), table->phrase_rules);
  // The input bytes are stored unchanged, once as the managed table and once as the kept source;
  // the parsed table serves the phrase rule and the comparison in store_table.
  return store_table(root, std::move(registration), bytes, *table, TableSourceFile{bytes, "mb"});
}

CatalogResult<ManagedTable> TableCatalog::import_converted_table(const fs::path& root, TableRegistration registration,
                                                                 const mb::Table& converted,
                                                                 std::string_view template_bytes,
                                                                 std::string_view source_bytes,
                                                                 std::string_view suffix) {
  // The generated image becomes the managed file, while the user's own bytes go along as the
  // source, so the original text is kept too.
  auto image = import::write_varive_mb(converted, template_bytes);
  if (!image) return std::unexpected(CatalogError::import_error(image.error().message()));
  return store_table(root, std::move(registration), *image, converted, TableSourceFile{source_bytes, suffix});
}

// Everything that can be refused without touching the disk is checked first, then the files are
// written, and the row joins tables last. A failure therefore leaves the catalog's rows as they
// were.
CatalogResult<ManagedTable> TableCatalog::store_table(const fs::path& root, TableRegistration registration,
                                                      std::string_view mb_bytes, const mb::Table& imported,
                                                      std::optional<TableSourceFile> source) {
  if (auto name = validate_new_display_name(registration.display_name); !name) return std::unexpected(name.error());
  // Parses the very bytes about to be stored, so a difference introduced by the conversion is
  // caught before anything is written.
  auto read_back = mb::Table::parse(mb_bytes);
  if (!read_back) return invalid(fill("生成后的 .mb 回读失败：{}", read_back.error().message()));
  if (auto same = roundtrip_matches(imported, *read_back); !same) {
    return invalid(fill("生成后的 .mb 与导入词条不一致：{}", same.error()));
  }
  if (registration.check_phrase_rules) {
    // The optional callback returns a message when it objects to the rules and nothing when it
    // accepts them.
    if (auto problem = registration.check_phrase_rules(read_back->phrase_rules)) return invalid(std::move(*problem));
  }

  ManagedTable row;
  // Comes before the paths, which are built from the id. It is unique only against the rows now in
  // tables.
  row.id = next_id(tables, registration.id_hint);
  row.display_name = std::move(registration.display_name);
  row.family = registration.family;
  row.source = registration.source;
  row.file = fill("managed/{}.mb", row.id);
  row.sha256 = vl_base::sha256_hex(mb_bytes);
  row.origin = std::move(registration.origin);
  row.license = std::move(registration.license);
  row.shape = std::move(registration.shape);
  auto managed_path = resolve_managed_file(root, row.file);
  if (!managed_path) return std::unexpected(managed_path.error());
  if (!managed_path->has_parent_path()) return invalid("受管理码表路径没有父目录");

  std::optional<fs::path> source_path;
  if (source) {
    auto suffix = validate_source_suffix(source->suffix);
    if (!suffix) return std::unexpected(suffix.error());
    // Reads row.origin because registration.origin has been moved from by now.
    auto name = preserved_source_name(row.origin, row.id, *suffix);
    if (!name) return std::unexpected(name.error());
    // A directory per id lets two tables keep sources with the same file name.
    row.source_file = fill("imports/{}/{}", row.id, *name);
    row.source_sha256 = vl_base::sha256_hex(source->bytes);
    auto resolved = resolve_managed_file(root, *row.source_file);
    if (!resolved) return std::unexpected(resolved.error());
    if (!resolved->has_parent_path()) return invalid("原始码表路径没有父目录");
    source_path = std::move(*resolved);
  }
  // What the caller's save would refuse (an over-long id, metadata with a
  // control character) is refused here, before any file exists.
  if (auto valid = validate_row(row); !valid) return std::unexpected(valid.error());

  if (auto made = make_parent(*managed_path); !made) return std::unexpected(made.error());
  if (auto written = write_whole(*managed_path, mb_bytes); !written) return std::unexpected(written.error());
  if (source_path) {
    auto made = make_parent(*source_path);
    // A failed directory creation is carried into written, so both kinds of failure share the
    // clean-up below.
    auto written = made ? write_whole(*source_path, source->bytes) : CatalogResult<void>(std::unexpected(made.error()));
    if (!written) {
      std::error_code ec;
      // The managed file is already on disk here and would have no row, so it is taken back. Its
      // own error code is ignored so that the original failure is returned.
      fs::remove(*managed_path, ec);
      remove_if_empty(source_path->parent_path());
      return std::unexpected(written.error());
    }
  }
  tables.push_back(row);
  return row;
}

// Returns the bytes of the first usable table: the preferred names in their listed order, then
// other .mb files by name. An enumeration error fails the call even if a preferred file was found.
std::expected<std::string, std::string> shape_conversion_template(const fs::path& directory) {
  constexpr std::string_view kPreferred[] = {"default.mb", "wubi86-js60.mb"};
  std::vector<fs::path> candidates;
  for (std::string_view name : kPreferred) {
    std::error_code ec;
    if (fs::is_regular_file(directory / name, ec)) candidates.push_back(directory / name);
  }
  std::vector<fs::path> others;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Preferred names were handled above; skipping them avoids trying a file twice.
    if (std::find(std::begin(kPreferred), std::end(kPreferred), name) != std::end(kPreferred)) continue;
    const std::string extension = it->path().extension().string();
    // Setting bit 0x20 folds ASCII case, turning 'M' (0x4D) into 'm' (0x6D), so ".MB" is accepted
    // too.
    if (extension.size() != 3 || (extension[1] | 0x20) != 'm' || (extension[2] | 0x20) != 'b') continue;
    // A separate error code, so that one entry whose type cannot be read is passed over without
    // ending the loop through ec.
    std::error_code status_ec;
    if (it->is_regular_file(status_ec)) others.push_back(it->path());
  }
  if (ec) return std::unexpected(fill("无法枚举形码目录：{}", ec.message()));
  // Names compare as bytes, whatever the locale.
  std::sort(others.begin(), others.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  candidates.insert(candidates.end(), others.begin(), others.end());

  for (const auto& path : candidates) {
    auto bytes = vl_base::read_file(path, ling_z::kMaxContainerBytes);
    // An unreadable or unparsable candidate is skipped, and the error below appears only when none
    // is left.
    if (!bytes) continue;
    if (mb::Table::parse(*bytes)) return std::move(*bytes);
  }
  return std::unexpected(std::string("没有找到可用于转换 Rime／冰凌文本的有效Varive模板"));
}

}  // namespace vl_table

#pragma once
// The pieces of a managed-table import that other operations share: the
// shape rule taken from a table's header, the kept source file's name and
// suffix, and the read-back comparison of a written table.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/table/catalog.hpp"
#include "velto/table/mb.hpp"

namespace vl_table {

// Fills a shape registration's `source_phrase_rule` from a table's rule
// lines ("/"-joined) unless it has one.
TableRegistration with_embedded_shape_rule(TableRegistration registration, const std::vector<std::string>& lines);

// The lower-case kind word of a source file name: "dict.yaml", "dict.yml",
// the text after the last "." or "txt"; refused when unsafe.
CatalogResult<std::string> source_suffix(std::string_view source_name);
// 1-32 bytes of a-z, 0-9, "-" and ".", not beginning or ending with ".".
CatalogResult<std::string> validate_source_suffix(std::string_view suffix);
// Not empty, at most 180 characters, no control character, no "/" or "\",
// not "." or "..".
bool is_safe_source_file_name(std::string_view name);
// The origin's last path piece when it is a safe name, else "<id>.<suffix>".
CatalogResult<std::string> preserved_source_name(const std::optional<std::string>& origin, std::string_view id,
                                                 std::string_view suffix);

// The first difference between an imported table and what was read back
// from its written bytes: the alphabet, the counts, then each code's
// (text, flag) list. Descriptions and phrase rules are not compared.
std::expected<void, std::string> roundtrip_matches(const mb::Table& imported, const mb::Table& read_back);

// The template text tables are converted into: the bytes of the first
// Varive table of the shape tables directory that parses, trying
// "default.mb", "wubi86-js60.mb", then the directory's other regular files
// ending in ".mb" (any case) in byte order of their names. The error is the
// message shown to the user.
std::expected<std::string, std::string> shape_conversion_template(const std::filesystem::path& directory);

// Deletes the files an import or a new install wrote for `row` once the
// catalog listing it could not be saved: no row names them, so no removal
// could reach them later. Only paths inside the row's own places
// (managed/<id>.*, imports/<id>/, downloaded/<id>/) are touched.
void discard_unsaved_table_files(const std::filesystem::path& root, const ManagedTable& row);

}  // namespace vl_table

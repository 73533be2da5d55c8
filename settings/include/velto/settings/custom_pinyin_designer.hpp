#pragma once
// The custom double-pinyin designer: a modal dialog over the schema text of
// the custom layout, which the core parses, decodes and stores. The
// designer itself only names the schema (its first "name:" line); saving
// stores the text and makes the custom layout the pinyin scheme.
#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velto {

inline constexpr const char* kCustomPinyinTable = "morla-double-custom.vlx";
inline constexpr const char* kCustomPinyinSchema = "tables/morla-double-custom.schema.yaml";
inline constexpr std::uint64_t kCustomSchemaFileLimit = 1048576;  // 1 MiB

// Response codes of the designer's own buttons.
inline constexpr int kDesignerImport = 1001;
inline constexpr int kDesignerExport = 1002;
inline constexpr int kDesignerDecode = 1003;
inline constexpr int kDesignerToned = 1004;

// The schema with `name` (trimmed of blanks and line breaks) on its first
// "name:" line, indentation kept, or on a new first line when it has none;
// every line ends with a line feed. The error is the message to show.
std::expected<std::string, std::string> namedCustomSchema(std::string_view schema, std::string_view name);

// Runs the designer to its end. `button` gives the parent window; null
// means the settings window.
void onCustomPinyinDesigner(GtkButton* button);

}  // namespace velto

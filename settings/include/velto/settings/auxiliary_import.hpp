#pragma once
// The import of a user's auxiliary-code table (UTF-8 lines of a character,
// a tab and one or two lower-case letters): the core stores it under the
// pinyin profile, and the import makes it the custom auxiliary table.
#include <gtk/gtk.h>

#include <cstdint>

namespace velto {

inline constexpr std::uint64_t kAuxiliaryImportLimit = 4194304;  // 4 MiB

// The pinyin page's button at the end of its rows.
void attachAuxiliaryImportButton(GtkGrid* grid, int& top);

// Runs the chooser and the import to their end; `button` gives the parent
// window (null: the settings window).
void importAuxiliaryTable(GtkButton* button);

}  // namespace velto

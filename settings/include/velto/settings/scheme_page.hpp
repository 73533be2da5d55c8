#pragma once
// The scheme page ("schemes"): the shape tables the user imported or
// downloaded, listed from the core's table catalog, chosen as the shape
// scheme, renamed and removed; and the import of one more shape table file
// (Varive .mb, Bingling text, Rime static dictionary), which the core
// recognises, converts and registers on a worker thread. The source file is
// only read. The page also opens the custom double-pinyin designer.
#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velto/desktop/schemes.hpp"

namespace velto {

inline constexpr std::uint64_t kShapeImportLimit = 134217728;  // 128 MiB
inline constexpr const char* kShapeImportSizeError = "无法读取码表，或文件为空 / 超过 128 MiB";
inline constexpr const char* kShapeImportShortRead = "码表读取不完整";

class SchemePage {
 public:
  // Widgets are weak pointers: null once GTK has destroyed them.
  GtkWidget* root = nullptr;
  GtkWidget* tableCombo = nullptr;
  GtkWidget* nameEntry = nullptr;
  GtkWidget* renameButton = nullptr;
  GtkWidget* useButton = nullptr;
  GtkWidget* removeButton = nullptr;
  GtkWidget* importButton = nullptr;
  std::function<void(const std::string&)> onStatus;
  bool busy = false;  // an import runs; main thread only

  // Builds the page; `designer` runs from the designer button.
  GtkWidget* build(std::function<void()> designer);
  // Refills the list and selects `preferredId`, else the active table,
  // else the first one. Nothing while an import runs.
  void refresh(std::string preferredId);
  // The active table from a fresh listing; none when it is gone.
  std::optional<ManagedTable> selected() const;
  // Imports one file on a worker; nothing while another import runs.
  void startImport(const std::string& path);

  // The buttons' handlers.
  void useClicked();
  void renameClicked();
  void removeClicked();
  void importClicked();
  void importPathClicked();

 private:
  void updateEditingControls();
  void finished(bool ok, const std::string& text);
  void say(const std::string& text) const;
  std::function<void()> designer_;
};

// The page the frame shows, created on first use.
SchemePage& schemePage();
GtkWidget* buildSchemesPage();
// The frame's handler for the page becoming visible.
void refreshSchemesPage();

// Reads the file whole (at most 128 MiB, the size checked before reading)
// and hands it to the core under the file's name; the display name is the
// name without its last extension. The value is the core's report line
// (id, file, display name, skipped rows, notes); the error is the text to
// show after "导入失败：".
std::expected<std::string, std::string> importShapeFile(const std::string& dataRoot, const std::string& path);

// The chooser's first filter: a display name ending in .mb, .txt, .yaml or
// .yml, in any ASCII case.
bool isShapeTableFileName(std::string_view displayName);
gboolean shapeTableFileFilter(const GtkFileFilterInfo* info, gpointer);

}  // namespace velto

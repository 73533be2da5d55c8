// The auxiliary-code table import.
#include "velto/settings/auxiliary_import.hpp"

#include <string>

#include "velto/base/io.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/option_pages.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

namespace {

// The import call is made once with this size; there is no second try with a larger buffer.
constexpr std::size_t kImportAnswerBuffer = 512;

GtkWindow* parentOf(GtkButton* button) {
  GtkWidget* top = button != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(button)) : nullptr;
  return top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : settingsWindow();
}

// Returns an empty path when the dialog is cancelled or closed, or when the choice has no local
// file name. The name GTK returns belongs to the caller, so it is copied and freed.
std::string chosenFile(GtkButton* button) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new("导入双拼辅助码表", parentOf(button), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                   "取消", GTK_RESPONSE_CANCEL, "导入", GTK_RESPONSE_ACCEPT, nullptr);
  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      path = chosen;
      g_free(chosen);
    }
  }
  gtk_widget_destroy(chooser);
  return path;
}

}  // namespace

// Puts the button in column 1 of row top and moves top on by one: with top at 5 it takes row 5 and
// the caller continues at 6.
void attachAuxiliaryImportButton(GtkGrid* grid, int& top) {
  GtkWidget* button = gtk_button_new_with_label("导入自定义辅助码表…");
  gtk_widget_set_halign(button, GTK_ALIGN_START);
  g_signal_connect(button, "clicked", G_CALLBACK(importAuxiliaryTable), nullptr);
  gtk_grid_attach(grid, button, 1, top++, 1, 1);
}

// Works in a fixed order: choose, read, import through the core, store the settings, update the
// controls. Each step needs the one before, so the configuration names a table only after the core
// has accepted it.
void importAuxiliaryTable(GtkButton* button) {
  const std::string path = chosenFile(button);
  if (path.empty()) return;
  // The size is checked before reading: a larger file is never loaded.
  const auto bytes = vl_base::read_file(path, kAuxiliaryImportLimit);
  // No value means the file could not be read or is over the limit; an empty file is turned away
  // with the same message.
  if (!bytes || bytes->empty()) {
    say("导入失败：请选择不超过 4 MiB 的 UTF-8 TSV 文件");
    return;
  }
  const std::string root = profileRoot(true);
  std::string answer(kImportAnswerBuffer, '\0');
  std::uint64_t length = 0;
  if (velto_mobile_import_auxiliary_table(root.data(), root.size(), reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                          bytes->size(), reinterpret_cast<std::uint8_t*>(answer.data()), answer.size(),
                                          &length) != VELTO_MOBILE_OK) {
    say("辅助码导入失败，文件格式须为：汉字、制表符、1–2 位小写字母");
    return;
  }
  answer.resize(std::min<std::size_t>(static_cast<std::size_t>(length), answer.size()));
  // The file name is the part before the first tab: "mine.tsv\t120" gives "mine.tsv". Without a
  // tab the whole answer is taken.
  const std::string file = answer.substr(0, answer.find('\t'));
  // The file name is stored first, and the table switches to "custom" only if that worked, so the
  // switch does not precede the name it relies on.
  const bool stored = configSet(root, "pinyin.auxiliary.custom_file", file) &&
                      configSet(root, "pinyin.auxiliary.table", "custom");
  if (!stored) {
    say("辅助码表已导入，但配置保存失败，请检查数据目录权限");
    return;
  }
  // Either control may be absent, so each is tested before it is brought in line with the stored
  // values.
  if (GtkEntry* entry = auxiliaryFileControl()) gtk_entry_set_text(entry, file.c_str());
  if (GtkComboBox* combo = auxiliaryTableControl()) gtk_combo_box_set_active_id(combo, "custom");
  say("辅助码已导入并选为自定义；启用双拼辅助码后，输入法下次读取设置时生效");
}

}  // namespace velto

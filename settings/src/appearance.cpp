// The appearance page and the INI line replacement it writes through.
#include "velto/settings/appearance.hpp"

#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "velto/base/io.hpp"
#include "velto/settings/frame.hpp"

namespace velto {

namespace fs = std::filesystem;

// The id serves as the combo's entry id and as the value written to the skin file and both Fcitx5
// files; the label is only shown.
const Skin kSkins[3] = {{"velto", "Mivora浅色"}, {"velto-dark", "Mivora深色"}, {"velto-mono", "Mivora墨灰"}};

namespace {

fs::path configDir() { return fs::path(g_get_user_config_dir()); }

// The first line of the skin file; "velto" when it is missing or empty.
std::string currentSkin() {
  std::ifstream in(skinFile(), std::ios::binary);
  std::string line;
  if (in) std::getline(in, line);
  return line.empty() ? "velto" : line;
}

// Writes the id as one line, the form currentSkin() reads back.
bool writeSkinFile(const std::string& id) {
  std::error_code ec;
  fs::create_directories(skinFile().parent_path(), ec);  // a failure shows in the write
  return vl_base::write_file_atomic(skinFile(), id + "\n").has_value();
}

void onLinuxSkinChanged(GtkComboBox* combo, gpointer) {
  const char* active = gtk_combo_box_get_active_id(combo);
  // Null when no entry is selected; there is then nothing to save.
  if (active == nullptr) return;
  const std::string id = active;
  // All three are written whatever happened before; nothing is rolled back.
  const bool skin = writeSkinFile(id);
  const bool addon = replaceIniValue(fcitxAddonConfig(), "Skin", id);
  const bool classic = replaceIniValue(fcitxClassicConfig(), "Theme", id);
  say(skin && addon && classic ? "候选窗配色已保存；输入法下次读取设置时生效" : "候选窗配色已保存，但部分 Fcitx5 配置写入失败");
}

}  // namespace

fs::path skinFile() { return configDir() / "velto" / "skin"; }
fs::path fcitxAddonConfig() { return configDir() / "fcitx5" / "conf" / "velto.conf"; }
fs::path fcitxClassicConfig() { return configDir() / "fcitx5" / "conf" / "classicui.conf"; }

// Rewrites the file with the key set to the value, leaving the text of other lines unchanged.
// Lines match only when the key stands at their very start with "=" right after it. For "Theme"
// and "velto-dark", "Theme=velto" becomes "Theme=velto-dark", while "DarkTheme=x" and "Theme = x"
// stay and do not count as found. Sections are not tracked.
bool replaceIniValue(const fs::path& file, const std::string& key, const std::string& value) {
  const std::string wanted = key + "=" + value;
  const std::string prefix = key + "=";
  std::vector<std::string> lines;
  {
    std::ifstream in(file, std::ios::binary);  // unreadable: no lines
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  }
  bool replaced = false;
  // Does not stop at the first match, so duplicates of the key all end up with the same value.
  for (std::string& line : lines) {
    if (std::string_view(line).starts_with(prefix)) {
      line = wanted;
      replaced = true;
    }
  }
  // Also covers a missing file, which is then created with this single line.
  if (!replaced) lines.push_back(wanted);

  std::string bytes;
  // Ends each line with a newline, so the last one gains one if it had none.
  for (const std::string& line : lines) bytes += line + "\n";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Unlike a rename-then-remove fallback, a failed replacement keeps the
  // user's file and leaves no temporary behind.
  return vl_base::write_file_atomic(file, bytes).has_value();
}

GtkWidget* buildAppearancePage() {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  // The four margin setters share one signature, so a loop over the function pointers applies the
  // same 20 pixels to each side.
  for (auto* set : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                    gtk_widget_set_margin_end})
    set(page, 20);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* combo = gtk_combo_box_text_new();
  for (const Skin& skin : kSkins) gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), skin.id, skin.label);
  // Selected before "changed" is connected, so opening the page writes no files.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo), currentSkin().c_str());  // an unknown id: none
  g_signal_connect(combo, "changed", G_CALLBACK(onLinuxSkinChanged), nullptr);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("候选窗配色"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), combo, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), row, FALSE, FALSE, 0);

  GtkWidget* note = gtk_label_new(
      "候选横排/竖排在“输入模式”页。Fcitx5 支持完整主题；GNOME 的 IBus 候选窗由 Shell 绘制，"
      "Mivora可设置首选强调色，但字体、圆角和外框跟随桌面主题。");
  gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
  gtk_label_set_xalign(GTK_LABEL(note), 0.0F);
  gtk_widget_set_halign(note, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(note), "dim-label");
  gtk_box_pack_start(GTK_BOX(page), note, FALSE, FALSE, 0);
  return page;
}

}  // namespace velto

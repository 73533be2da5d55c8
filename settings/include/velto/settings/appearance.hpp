#pragma once
// The appearance page: the candidate window's colour scheme. The choice is
// kept in a one-line file of the program's own and in two INI files that
// Fcitx5 reads (the add-on's `Skin`, the classic interface's `Theme`), all
// under the user's configuration directory ($XDG_CONFIG_HOME, else
// ~/.config), which is where Fcitx5 looks.
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

namespace velto {

struct Skin {
  const char* id;
  const char* label;
};
extern const Skin kSkins[3];

std::filesystem::path skinFile();           // velto/skin
std::filesystem::path fcitxAddonConfig();   // fcitx5/conf/velto.conf
std::filesystem::path fcitxClassicConfig(); // fcitx5/conf/classicui.conf

// Sets the line key=value in an INI file, replacing every line that starts
// with exactly "key=" (in any section) or appending one at the end; other
// lines stay as they are. The file is replaced atomically: on failure it is
// left as it was. True when the file was replaced.
bool replaceIniValue(const std::filesystem::path& file, const std::string& key, const std::string& value);

GtkWidget* buildAppearancePage();

}  // namespace velto

#pragma once
// Where the user's data lives, how it is prepared on first use from the
// read-only system data, and the signal by which one desktop program tells
// the others that user data changed. The user tree only points at the
// system's tables and models, so a package update is seen at once.
#include <filesystem>
#include <string>

namespace velto {

// The user data root: $VELTO_DATA_ROOT, else $XDG_DATA_HOME/velto, else
// $HOME/.local/share/velto, else /usr/share/velto. An empty or relative
// value counts as unset: a relative root would follow each program's
// working directory and split the user's data.
std::string dataRoot();

// The system data root: $VELTO_SYSTEM_DATA_ROOT, else /usr/share/velto.
std::string systemDataRoot();

// Prepares both profile roots ("pinyin", "shape") below the user data root
// from the system's: links to its tables, models and derived caches, a copy
// of its velto.toml, a private user-data directory. True when it did any
// preparing; it never raises and never replaces anything the user has.
bool ensureUserDataRoot();

// Makes `link` a symbolic link to `target` when nothing is destroyed by it:
// only a dangling link is replaced. True only when it created a link.
bool ensureReadOnlyLink(const std::filesystem::path& target, const std::filesystem::path& link, bool directory);

// The name of the reload-signal file in the data root; only its
// modification time means anything.
inline constexpr const char* kDesktopSignalFile = ".desktop-user-data-changed";

// The signal file's modification time, or the smallest file time when it
// cannot be read (missing included). Any difference means a reload.
std::filesystem::file_time_type desktopDataStamp(const std::string& root);

}  // namespace velto

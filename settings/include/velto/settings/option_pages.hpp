#pragma once
// The option rows: nine constant tables of settings, one per page, each row
// bound to one dotted key of velto.toml; one builder that turns a row into a
// control showing the key's value, and one writer that stores every change
// at once through the core, into the pinyin root, the shape root or both.
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velto {

struct SettingChoice {
  const char* value;  // stored in velto.toml; the combo item's id
  const char* label;  // shown in the combo
};

enum SettingKind : std::uint32_t { KindSwitch = 0, KindSpin = 1, KindEntry = 2, KindCombo = 3 };
enum SettingScope : std::uint32_t { ScopePinyin = 0, ScopeShape = 1, ScopeBoth = 2 };

struct Setting {
  const char* key;
  const char* label;
  std::uint32_t kind;
  std::uint32_t scope;
  std::int32_t min;
  std::int32_t max;
  const SettingChoice* choices;
  std::uint64_t count;
  const char* hint;  // null: none
};

struct SettingsPage {
  const char* title;  // also the stack page's name
  const Setting* rows;
  std::uint64_t count;
};

extern const SettingChoice kAuxiliaryMode[2];
extern const SettingChoice kAuxiliaryTrigger[3];
extern const SettingChoice kAuxiliaryTable[10];
extern const SettingChoice kSentenceMode[2];
extern const SettingChoice kClearOnNoCandidateCodeLength[6];
extern const SettingChoice kFirstCandidateCommitLength[4];
extern const SettingChoice kShapeHintOrder[2];
extern const SettingChoice kShapeCandidateOrder[3];
extern const SettingChoice kCharacterScope[3];
extern const SettingChoice kCandidateLayout[2];
extern const SettingChoice kInputMode[3];
extern const SettingChoice kCodeDisplay[3];
extern const SettingChoice kEnterAction[2];
extern const SettingChoice kAutoLearn[4];

extern const Setting kModeItems[2];
extern const Setting kCandidateItems[7];
extern const Setting kPinyinItems[25];
extern const Setting kShapeItems[28];
extern const Setting kSelectionItems[11];
extern const Setting kLookupItems[6];
extern const Setting kHotkeyItems[16];
extern const Setting kInputItems[4];
extern const Setting kSymbolItems[4];

// Entry 0 fills the top of the mode page; entries 1 to 8 are option pages.
extern const SettingsPage kPages[9];

// The key's built-in default as the core renders it; nothing on failure.
std::optional<std::string> configDefault(const std::string& key);

// A hotkey row (a text entry whose key ends in "_key") shows a stored
// "disable" as an empty entry with this placeholder; left empty, it stores
// "disable".
inline constexpr const char* kHotkeyOff = "关闭";

// The control of one row, showing the key's current value and connected to
// its handler. The row must outlive the control (the tables are static). A
// text entry writes its text when it is left or Enter is pressed, and only
// when the text differs from what it showed.
GtkWidget* buildControl(const Setting& row);

// Writes `value` into the row's root(s); true when every write succeeded.
// `error` receives the core's text of the last write that failed.
bool writeValue(const Setting& row, const std::string& value, std::string* error = nullptr);

// The grid of the mode page's two rows (hints unwrapped); the frame adds the
// scheme rows below them. `nextRow` receives the first free grid row.
GtkWidget* buildModeGrid(int& nextRow);

// An option page (entries 1 to 8 of kPages), in its scrolled window.
GtkWidget* buildOptionPage(const SettingsPage& page);

// Shows or hides the trigger-key row after the auxiliary mode combo.
void refreshAuxiliaryMode();

// Controls that other pages update (the auxiliary-table import); null while
// the pinyin page does not exist.
GtkComboBox* auxiliaryModeControl();
GtkComboBox* auxiliaryTableControl();
GtkEntry* auxiliaryFileControl();

}  // namespace velto

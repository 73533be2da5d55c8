// Option controls: building a row's control from the key's current value,
// writing every change at once, the linked page-size spins and code-display
// combos, and the auxiliary trigger row that only the indirect mode uses.
#include "velto/settings/option_pages.hpp"

#include <charconv>
#include <optional>
#include <cstring>
#include <string_view>
#include <vector>

#include "velto/base/unicode.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/auxiliary_import.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/text_editors.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

namespace {

// A member of a linked group, used for combos as well as spins. Neither pointer is owned: the
// weak-ref callbacks drop the entry when the widget goes, and the row must outlive the control.
struct CandidateSpin {
  GtkWidget* widget;
  const Setting* row;
};

// Linked controls: setting one member from code emits the same signal as the
// user does, so the flags keep a linked update from writing again.
std::vector<CandidateSpin> candidateSpins;
std::vector<CandidateSpin> codeDisplayCombos;
bool syncingCandidateSpins = false;
bool syncingCodeDisplayCombos = false;

// Weak pointers: GTK clears them when the widgets go.
GtkWidget* auxiliaryMode = nullptr;
GtkWidget* auxiliaryTable = nullptr;
GtkWidget* auxiliaryFile = nullptr;
// The label is kept beside the control so that both can be hidden together.
GtkWidget* auxiliaryTriggerWidgets[2] = {nullptr, nullptr};  // label, control
GtkWidget* auxiliaryTableNotice = nullptr;

// Matched against the page title in buildOptionPage: a title that differs loses the group headings
// and the quick-symbol controls.
constexpr const char* kHotkeyPage = "快捷键";
// Matched the same way; it decides which page gets the auxiliary import button.
constexpr const char* kPinyinPage = "拼音";

bool keyIs(const Setting& row, const char* key) { return std::strcmp(row.key, key) == 0; }

// The scope counts as well as the key: the same key under another scope is stored elsewhere and
// must not follow this one.
bool sameSetting(const Setting& a, const Setting& b) { return a.scope == b.scope && std::strcmp(a.key, b.key) == 0; }

// Unregisters the slot from its old widget before reusing it, so that the old widget's end cannot
// null the new pointer.
void weakPointer(GtkWidget*& slot, GtkWidget* widget) {
  if (slot != nullptr) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  slot = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&slot));
}

// Called while the object is being disposed of, so it is only compared by address, not used.
void forgetIn(std::vector<CandidateSpin>& list, GObject* gone) {
  std::erase_if(list, [gone](const CandidateSpin& member) { return G_OBJECT(member.widget) == gone; });
}
void forgetCandidateSpin(gpointer, GObject* gone) { forgetIn(candidateSpins, gone); }
void forgetCodeDisplayCombo(gpointer, GObject* gone) { forgetIn(codeDisplayCombos, gone); }

// The row's value as shown: the shape root's for rows of both roots.
std::string currentValue(const Setting& row) {
  const std::string root = profileRoot(row.scope == ScopePinyin);
  // A mode nobody chose is pinyin, not the core's default for a missing key.
  if (std::string_view(row.key) == "input.mode") return inputModeSetting(root);
  // A stored value wins even when it is empty, since the test is whether the key was found.
  if (auto value = configGet(root, row.key)) return *value;
  // With neither a stored value nor a default the text is empty: a switch then shows off, and a
  // spin button reads 0 and moves it into its range.
  return configDefault(row.key).value_or("");
}

// A decimal integer from the text's start; 0 when it does not begin with one.
int leadingInteger(const std::string& text) {
  int value = 0;
  const char* first = text.data();
  // from_chars accepts a minus sign but no plus, so "+7" needs its sign skipped to give 7.
  if (!text.empty() && text[0] == '+') ++first;
  std::from_chars(first, text.data() + text.size(), value);
  return value;
}

// The warning is refreshed after a failure too: a row of both roots may have been written in one
// of them.
void reportWrite(const Setting& row, bool success, const std::string& error) {
  refreshQuickSymbolWarning();  // a write can create or remove a trigger conflict
  if (success) say(std::string(row.label) + " 已保存；回到输入框立即生效");
  else say("保存失败：" + error);
}

void writeAndReport(const Setting& row, const std::string& value) {
  std::string error;
  const bool ok = writeValue(row, value, &error);
  reportWrite(row, ok, error);
}

// The data is the address of the Setting that buildControl attached to the signal.
const Setting& rowOf(gpointer data) { return *static_cast<const Setting*>(data); }

// Returning TRUE keeps GTK's default handler from running, so the switch's state is set here by
// hand.
gboolean onSwitch(GtkSwitch* control, gboolean state, gpointer data) {
  writeAndReport(rowOf(data), state ? "true" : "false");
  gtk_switch_set_state(control, state);  // a failed write shows in the status bar only
  return TRUE;
}

// Writes the value, then copies it to the other spins showing the same setting. After a failed
// write the others keep their old value.
void onSpin(GtkSpinButton* control, gpointer data) {
  if (syncingCandidateSpins) return;
  const Setting& row = rowOf(data);
  std::string error;
  const int value = gtk_spin_button_get_value_as_int(control);
  const bool ok = writeValue(row, std::to_string(value), &error);
  reportWrite(row, ok, error);
  if (!ok) return;
  syncingCandidateSpins = true;
  // Walks a copy, so a handler that changes the list during the loop cannot invalidate the
  // iteration. The list holds two different page-size keys; sameSetting keeps them apart.
  for (const CandidateSpin& member : std::vector(candidateSpins))
    if (member.widget != GTK_WIDGET(control) && sameSetting(*member.row, row))
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(member.widget), value);
  syncingCandidateSpins = false;
}

// Names the object data holding the text an entry was built with or last wrote successfully;
// writeEntry compares against it.
constexpr const char* kShownText = "velto-shown-text";

// A hotkey row: an empty entry stands for the stored "disable", shown as
// the combos show their choices, not as the raw value.
bool isHotkey(const Setting& row) { return row.kind == KindEntry && std::string_view(row.key).ends_with("_key"); }

// ASCII case is ignored, so "Disable" matches too. The copy supplies the terminating NUL that the
// C function needs.
bool isDisable(std::string_view value) { return g_ascii_strcasecmp(std::string(value).c_str(), "disable") == 0; }

// Writes an entry's text only when it differs from what the entry showed
// (or last wrote): leaving an entry must not pin a default into both files.
void writeEntry(GtkEntry* control, const Setting& row) {
  const std::string text = gtk_entry_get_text(control);
  const char* shown = static_cast<const char*>(g_object_get_data(G_OBJECT(control), kShownText));
  // Also stops a double write: Enter saves the text, and the focus-out that follows finds it
  // unchanged.
  if (shown != nullptr && text == shown) return;
  // Blanks alone count as empty, so a hotkey entry with two spaces stores "disable". Other entries
  // store exactly what was typed.
  const bool off = isHotkey(row) && vl_base::trim_white_space(text).empty();
  std::string error;
  const bool ok = writeValue(row, off ? "disable" : text, &error);
  reportWrite(row, ok, error);
  // Updated only on success, so the next Enter or focus-out tries a failed write again. It keeps
  // the typed text rather than "disable", since the entry's own text is what gets compared.
  if (ok) g_object_set_data_full(G_OBJECT(control), kShownText, g_strdup(text.c_str()), g_free);
}

gboolean onEntryFocusOut(GtkWidget* control, GdkEvent*, gpointer data) {
  writeEntry(GTK_ENTRY(control), rowOf(data));
  return FALSE;  // let the focus change go on
}

void onEntryActivate(GtkEntry* control, gpointer data) { writeEntry(control, rowOf(data)); }

// Under the auxiliary table row: why the chosen table types nothing, shown
// only while it has no data.
void refreshAuxiliaryTableNotice() {
  // Either widget may not exist yet, or be gone already.
  if (auxiliaryTableNotice == nullptr || auxiliaryTable == nullptr) return;
  const char* table = gtk_combo_box_get_active_id(GTK_COMBO_BOX(auxiliaryTable));
  // With no active choice there is nothing to warn about, so the notice is hidden.
  const std::optional<std::string> missing = table != nullptr ? auxiliaryTableWithoutData(table) : std::nullopt;
  gtk_label_set_text(GTK_LABEL(auxiliaryTableNotice), missing.value_or("").c_str());
  gtk_widget_set_no_show_all(auxiliaryTableNotice, !missing);  // showing the whole window must not reveal it
  gtk_widget_set_visible(auxiliaryTableNotice, missing.has_value());
}

// Stores the chosen id, brings linked combos into line, then updates the auxiliary rows that
// depend on the choice.
void onCombo(GtkComboBox* control, gpointer data) {
  if (syncingCodeDisplayCombos) return;
  const char* active = gtk_combo_box_get_active_id(control);
  if (active == nullptr) return;
  const Setting& row = rowOf(data);
  // Copied because the pointer belongs to the combo, while the id is still needed after the write
  // and the linked updates.
  const std::string id = active;
  std::string error;
  const bool ok = writeValue(row, id, &error);
  reportWrite(row, ok, error);
  if (ok) {
    // Selecting an id in another combo emits its "changed" signal; the flag makes that nested call
    // return before it writes.
    syncingCodeDisplayCombos = true;
    for (const CandidateSpin& member : std::vector(codeDisplayCombos))
      if (member.widget != GTK_WIDGET(control) && sameSetting(*member.row, row))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(member.widget), id.c_str());
    syncingCodeDisplayCombos = false;
  }
  // Done even when the write failed: the visible rows follow what the combo shows, not what is
  // stored.
  if (keyIs(row, "pinyin.auxiliary.mode")) refreshAuxiliaryMode();
  if (keyIs(row, "pinyin.auxiliary.table")) {
    refreshAuxiliaryTableNotice();
    // Replaces the plain saved message from reportWrite, so it must come after it. After a failed
    // write the error text stays.
    if (const auto missing = auxiliaryTableWithoutData(id); ok && missing) say(std::string(row.label) + " 已保存；" + *missing);
  }
}

GtkWidget* label(const char* text, GtkAlign align) {
  GtkWidget* widget = gtk_label_new(text);
  gtk_widget_set_halign(widget, align);
  return widget;
}

GtkWidget* hintLabel(const char* text, bool wrap) {
  GtkWidget* widget = label(text, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), "dim-label");
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(widget), 55);
    // The alignment set by label() places the widget; this one places the wrapped lines inside it.
    gtk_label_set_xalign(GTK_LABEL(widget), 0.0F);
  }
  return widget;
}

GtkWidget* optionGrid() {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 16);
  for (auto* set : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                    gtk_widget_set_margin_end})
    set(grid, 16);
  return grid;
}

// One row at grid row `top`: label, control and, on the next grid row, the
// hint. Returns the control; `top` moves past what was added.
GtkWidget* attachRow(GtkGrid* grid, const Setting& row, int& top, bool wrapHint) {
  GtkWidget* name = label(row.label, GTK_ALIGN_END);
  GtkWidget* control = buildControl(row);
  gtk_grid_attach(grid, name, 0, top, 1, 1);
  gtk_grid_attach(grid, control, 1, top, 1, 1);
  ++top;
  // A row at 4 with a hint puts the hint at 5 and leaves top at 6; without one top becomes 5. The
  // auxiliary table row takes one more grid row for its notice.
  if (row.hint != nullptr) gtk_grid_attach(grid, hintLabel(row.hint, wrapHint), 1, top++, 1, 1);

  if (keyIs(row, "pinyin.auxiliary.custom_file")) weakPointer(auxiliaryFile, control);
  if (keyIs(row, "pinyin.auxiliary.table")) {
    weakPointer(auxiliaryTable, control);
    GtkWidget* notice = hintLabel("", wrapHint);
    gtk_grid_attach(grid, notice, 1, top++, 1, 1);
    weakPointer(auxiliaryTableNotice, notice);
    // Must follow both weakPointer calls, because it returns at once while either widget is
    // unknown.
    refreshAuxiliaryTableNotice();
  }
  if (keyIs(row, "pinyin.auxiliary.mode")) weakPointer(auxiliaryMode, control);
  if (keyIs(row, "pinyin.auxiliary.trigger")) {
    weakPointer(auxiliaryTriggerWidgets[0], name);
    weakPointer(auxiliaryTriggerWidgets[1], control);
  }
  return control;
}

// Names the row that opens each group, so the headings depend on the order of rows in the page
// table. Null means the row continues the current group.
const char* hotkeyHeading(const Setting& row) {
  if (keyIs(row, "shortcuts.scheme_switcher_key")) return "菜单与窗口";
  if (keyIs(row, "input.cn_en_key")) return "输入与候选";
  if (keyIs(row, "shortcuts.full_half_key")) return "标点与快符";
  return nullptr;
}

GtkWidget* scrolled(GtkWidget* child) {
  GtkWidget* window = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window), child);
  return window;
}

}  // namespace

// Tries a 256-byte buffer first; if the core reports it too small, grows it to the reported length
// and asks once more. Any other failure gives nullopt.
std::optional<std::string> configDefault(const std::string& key) {
  std::string value(256, '\0');
  std::uint64_t length = 0;
  // Reads the buffer's address and size at the time of each call, so the second call sees the
  // resized string.
  auto call = [&] {
    return velto_mobile_config_default(key.data(), key.size(), reinterpret_cast<std::uint8_t*>(value.data()),
                                       value.size(), &length);
  };
  std::int32_t status = call();
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    value.resize(static_cast<std::size_t>(length));
    status = call();
  }
  // The length is checked against the buffer as well, so the resize below can only cut the string
  // and not pad it with NULs.
  if (status != VELTO_MOBILE_OK || length > value.size()) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  return value;
}

// In each case the value is set before the signal is connected, so building a control writes
// nothing. The handlers receive the row's address, so the row must outlive the control.
GtkWidget* buildControl(const Setting& row) {
  const std::string value = currentValue(row);
  const gpointer data = const_cast<Setting*>(&row);
  GtkWidget* control = nullptr;
  switch (row.kind) {
    case KindSwitch:
      control = gtk_switch_new();
      // Only the exact text "true" turns the switch on.
      gtk_switch_set_active(GTK_SWITCH(control), value == "true");
      g_signal_connect(control, "state-set", G_CALLBACK(onSwitch), data);
      break;
    case KindSpin:
      control = gtk_spin_button_new_with_range(row.min, row.max, 1);
      gtk_spin_button_set_digits(GTK_SPIN_BUTTON(control), 0);
      // GTK clamps the number to the row's range: with a minimum of 3, unreadable text gives 0 and
      // shows as 3.
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(control), leadingInteger(value));
      g_signal_connect(control, "value-changed", G_CALLBACK(onSpin), data);
      if (keyIs(row, "candidates.page_size") || keyIs(row, "pinyin.page_size")) {
        candidateSpins.push_back({control, &row});
        // Takes the spin out of the list when its page is destroyed, so that onSpin does not
        // update a dead widget.
        g_object_weak_ref(G_OBJECT(control), forgetCandidateSpin, nullptr);
      }
      break;
    case KindEntry: {
      control = gtk_entry_new();
      gtk_entry_set_width_chars(GTK_ENTRY(control), 12);
      const bool off = isHotkey(row) && isDisable(value);
      if (isHotkey(row)) gtk_entry_set_placeholder_text(GTK_ENTRY(control), kHotkeyOff);
      gtk_entry_set_text(GTK_ENTRY(control), off ? "" : value.c_str());
      // Records the text as displayed, so a default that is merely shown is not written when the
      // entry loses focus.
      g_object_set_data_full(G_OBJECT(control), kShownText, g_strdup(off ? "" : value.c_str()), g_free);
      g_signal_connect(control, "focus-out-event", G_CALLBACK(onEntryFocusOut), data);
      g_signal_connect(control, "activate", G_CALLBACK(onEntryActivate), data);
      break;
    }
    case KindCombo:
      control = gtk_combo_box_text_new();
      for (std::uint64_t i = 0; i < row.count; ++i) {
        std::string shown = row.choices[i].label;
        // Built-in auxiliary tables this build has no data for are marked.
        if (keyIs(row, "pinyin.auxiliary.table") && auxiliaryTableWithoutData(row.choices[i].value))
          shown += "（未附带数据）";
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(control), row.choices[i].value, shown.c_str());
      }
      gtk_combo_box_set_active_id(GTK_COMBO_BOX(control), value.c_str());  // none when no choice matches
      g_signal_connect(control, "changed", G_CALLBACK(onCombo), data);
      if (keyIs(row, "pinyin.code_display")) {
        codeDisplayCombos.push_back({control, &row});
        g_object_weak_ref(G_OBJECT(control), forgetCodeDisplayCombo, nullptr);
      }
      break;
    // A kind without a control gets an empty label, so attachRow still has a widget to place.
    default:
      control = gtk_label_new("");
      break;
  }
  gtk_widget_set_halign(control, GTK_ALIGN_START);
  return control;
}

// Returns true only if no root refused the write; error is left alone on success and may be null.
bool writeValue(const Setting& row, const std::string& value, std::string* error) {
  bool ok = true;
  auto write = [&](bool pinyin) {
    if (configSet(profileRoot(pinyin), row.key, value)) return;
    ok = false;
    // Read straight after the failing call. If both roots refuse, the shape root's text replaces
    // the pinyin one's.
    if (error != nullptr) *error = Session::lastError();
  };
  switch (row.scope) {
    case ScopePinyin: write(true); break;
    case ScopeShape: write(false); break;
    case ScopeBoth:
      write(true);
      write(false);  // made even when the pinyin root refused
      break;
    default: break;
  }
  return ok;
}

// Lays out the first page of the table without wrapping the hints; nextRow receives the first free
// grid row, where buildModePage continues.
GtkWidget* buildModeGrid(int& nextRow) {
  GtkWidget* grid = optionGrid();
  int top = 0;
  for (const Setting& row : std::span(kPages[0].rows, kPages[0].count))
    attachRow(GTK_GRID(grid), row, top, false);
  nextRow = top;
  return grid;
}

GtkWidget* buildOptionPage(const SettingsPage& page) {
  GtkWidget* grid = optionGrid();
  const bool hotkeys = std::strcmp(page.title, kHotkeyPage) == 0;
  int top = 0;
  for (const Setting& row : std::span(page.rows, page.count)) {
    if (hotkeys) {
      if (const char* heading = hotkeyHeading(row)) {
        GtkWidget* title = label("", GTK_ALIGN_START);
        gtk_label_set_markup(GTK_LABEL(title), (std::string("<b>") + heading + "</b>").c_str());
        // Sets a group apart from the one above; a heading at the very top needs no gap.
        if (top != 0) gtk_widget_set_margin_top(title, 16);
        // The heading takes a grid row of its own across both columns, so the row it introduces
        // starts one lower.
        gtk_grid_attach(GTK_GRID(grid), title, 0, top++, 2, 1);
      }
    }
    attachRow(GTK_GRID(grid), row, top, true);
  }
  if (std::strcmp(page.title, kPinyinPage) == 0) {
    // Waits until all rows are attached: the mode combo and the trigger row are both known then,
    // whichever comes first in the table.
    refreshAuxiliaryMode();
    attachAuxiliaryImportButton(GTK_GRID(grid), top);
  }
  if (hotkeys) attachQuickSymbolControls(GTK_GRID(grid), top);
  return scrolled(grid);
}

void refreshAuxiliaryMode() {
  const char* mode = auxiliaryMode != nullptr ? gtk_combo_box_get_active_id(GTK_COMBO_BOX(auxiliaryMode)) : nullptr;
  // Only "direct" hides the trigger row. With no mode combo or no active choice the row stays
  // visible.
  const bool wanted = mode == nullptr || std::string_view(mode) != "direct";
  for (GtkWidget* widget : auxiliaryTriggerWidgets) {
    if (widget == nullptr) continue;
    gtk_widget_set_no_show_all(widget, !wanted);  // showing the whole window must not reveal it
    gtk_widget_set_visible(widget, wanted);
  }
}

// This getter and the two after it return null until the control's row has been built, and again
// once it is destroyed.
GtkComboBox* auxiliaryModeControl() { return auxiliaryMode ? GTK_COMBO_BOX(auxiliaryMode) : nullptr; }
GtkComboBox* auxiliaryTableControl() { return auxiliaryTable ? GTK_COMBO_BOX(auxiliaryTable) : nullptr; }
GtkEntry* auxiliaryFileControl() { return auxiliaryFile ? GTK_ENTRY(auxiliaryFile) : nullptr; }

}  // namespace velto

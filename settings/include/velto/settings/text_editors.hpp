#pragma once
// The two settings that are whole texts: the quick-symbol table and the
// advanced text. Each is edited in a modal dialog and must be the same in
// both profile roots: the editors write the pinyin root first and the shape
// root second, and put the pinyin root's text back when the second write
// fails. The core checks both formats; the editors show its answer.
#include <gtk/gtk.h>

#include <string>

namespace velto {

// data root + "/" + profile ("pinyin" or "shape").
std::string quickSymbolRoot(const std::string& profile);
std::string advancedRoot(const std::string& profile);

// The hotkey page's foot: the editor button and, under it, the warning
// label; `top` moves past the two grid rows used.
void attachQuickSymbolControls(GtkGrid* grid, int& top);
// The warning label; null while the hotkey page does not exist.
GtkLabel* quickSymbolWarning();
// What the warning says about the trigger colliding with other keys.
std::string quickSymbolWarningText();
// Refills the warning label; nothing while it does not exist.
void refreshQuickSymbolWarning();
// Runs the quick-symbol dialog over the button's window to its end.
void editQuickSymbols(GtkButton* button);

// The commented template (shape root); empty when it cannot be read.
std::string advancedTemplate();
// The text the advanced editor starts with.
std::string advancedEditorText();
// True when the core accepts the text; `message` gets its status text, or
// why the check could not run.
bool advancedCheck(const std::string& text, std::string& message);
// What to store for an edited text: empty for a blank text or the template
// itself (blank lines around it aside), else the text exactly as edited.
std::string advancedTextToStore(const std::string& text);
// Checks the buffer's whole text and shows the verdict in the label.
void refreshAdvancedStatus(GtkTextBuffer* buffer, GtkLabel* label);
// Runs the advanced dialog over the button's window to its end.
void editAdvancedText(GtkButton* button);

}  // namespace velto

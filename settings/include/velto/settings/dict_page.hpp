#pragma once
// The personal dictionary page ("dict"): the user's own words of the pinyin
// or the shape profile, listed from the core, added (with a code derived in
// the background while the word is typed), edited, promoted, removed,
// imported and exported. Every action runs on a worker, where it opens a
// short-lived session of the profile and closes it again, so the window
// answers while a large store opens or imports; after every change the page
// flushes the core's user data and touches the reload-signal file so that
// the running input method reloads when it is idle.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "velto/desktop/session.hpp"

namespace velto {

inline constexpr int kDictListLimit = 500;
inline constexpr std::uint64_t kDictImportLimit = 67108864;  // 64 MiB
inline constexpr unsigned kDictDeriveDelayMs = 350;

GtkWidget* buildDictPage();

// The page's top row; the latest-lexicon button and its status text join
// it after the system dictionary button.
GtkBox* dictTopRow();

// Refills the list from the core, filtered by the search text, on a worker;
// a request made while a listing runs waits for it and replaces any earlier
// waiting request.
void reloadDict();
// The same after an action: its outcome stays in the status bar, with the
// count beside it, also when a later reload supersedes this one.
void reloadDictKeeping(const std::string& outcome);

// True while a change or a listing of the page runs on a worker.
bool dictPageBusy();

// A clipboard text usable as a word: trimmed, non-empty, at most 128
// characters, no line break or tab. Nothing otherwise.
std::optional<std::string> clipboardWord(const char* text);

// `--add-word`: reads the clipboard (waiting for it) and, when it holds a
// word, puts it into the word entry and moves the focus to the code entry.
// Nothing is saved.
void addWordFromClipboard();

}  // namespace velto

// The personal dictionary page.
#include "velto/settings/dict_page.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "session_text.hpp"
#include "velto/base/io.hpp"
#include "velto/base/unicode.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/settings/account_page.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/system_dictionary.hpp"
#include "velto/settings/workers.hpp"

namespace velto {

namespace {

// Page state, main thread only (the generation counter excepted). The
// widget pointers are weak: GTK clears them with the page.
bool dictPinyin = true;
GtkWidget* dictView = nullptr;
GtkWidget* dictSearch = nullptr;
GtkWidget* dictCodeEntry = nullptr;
GtkWidget* dictWordEntry = nullptr;
GtkWidget* dictSaveButton = nullptr;
GtkWidget* dictTop = nullptr;
std::string dictEditingCode;
std::string dictEditingWord;
std::string dictLastAutoCode;
bool dictApplyingAutoCode = false;
std::atomic<std::uint64_t> dictDeriveGeneration{0};

constexpr std::size_t kClipboardWordLimit = 128;

void track(GtkWidget*& slot, GtkWidget* widget) {
  if (slot != nullptr) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  slot = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&slot));
}

// The list's store, owned by the view; null without the page.
GtkListStore* dictStore() {
  return dictView != nullptr ? GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(dictView))) : nullptr;
}

std::string entryText(GtkWidget* entry) { return entry != nullptr ? gtk_entry_get_text(GTK_ENTRY(entry)) : ""; }

void setAutoCode(const std::string& code) {
  dictApplyingAutoCode = true;
  gtk_entry_set_text(GTK_ENTRY(dictCodeEntry), code.c_str());
  dictApplyingAutoCode = false;
}

const char* schemeKey(bool pinyin) { return pinyin ? "profile.pinyin_table" : "profile.table"; }

// Opens the profile's configured scheme, else its fallback (reported in
// `fallbackUsed`). Says nothing, so a worker can use it too.
bool openDictSession(bool pinyin, Session& session, std::string& fallbackUsed) {
  const std::vector<Scheme> schemes = listSchemes(dataRoot(), pinyin ? "pinyin" : "shape");
  const std::string root = profileRoot(pinyin);
  const std::string configured = configGet(root, schemeKey(pinyin)).value_or("");
  const std::string fallback = defaultScheme(schemes, pinyin);
  const std::string scheme = configured.empty() ? fallback : configured;
  const std::uint32_t flags = pinyin ? VELTO_MOBILE_OPEN_FORCE_PINYIN : VELTO_MOBILE_OPEN_FORCE_SHAPE;
  if (session.open(root, scheme, flags, "")) return true;
  if (fallback.empty() || fallback == scheme) return false;
  if (!session.open(root, fallback, flags, "")) return false;
  fallbackUsed = fallback;
  return true;
}

// What the status bar shows now: an action's outcome, kept through the
// list's reload.
std::string shownStatus() {
  GtkLabel* label = statusLabel();
  return label != nullptr ? gtk_label_get_text(label) : "";
}

std::string besideOutcome(const std::string& outcome, const std::string& text) {
  return outcome.empty() ? text : outcome + "；" + text;
}

bool selectedRow(std::string& code, std::string& word) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (dictView == nullptr ||
      !gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(dictView)), &model, &iter))
    return false;
  gchar* c = nullptr;
  gchar* w = nullptr;
  gtk_tree_model_get(model, &iter, 0, &c, 1, &w, -1);
  code = c != nullptr ? c : "";
  word = w != nullptr ? w : "";
  g_free(c);
  g_free(w);
  return true;
}

// ---- code derivation ----------------------------------------------------

struct DictDeriveResult {
  std::uint64_t generation = 0;
  bool pinyin = true;
  std::string word;
  std::string code;
  std::string error;
};

DictDeriveResult deriveCode(DictDeriveResult request) {
  Session session;
  std::string fallbackUsed;
  if (!openDictSession(request.pinyin, session, fallbackUsed)) {
    request.error = Session::lastError();
    return request;
  }
  std::string code;
  const std::int32_t status = sessionText(
      session, 256,
      [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_derive_user_entry_code(session.handle, request.word.data(), request.word.size(), buffer,
                                                   capacity, length);
      },
      code);
  if (status == VELTO_MOBILE_OK) request.code = std::move(code);
  else request.error = Session::lastError();
  return request;
}

void applyDerivedCode(DictDeriveResult result) {
  if (result.generation != dictDeriveGeneration.load() || result.pinyin != dictPinyin || dictCodeEntry == nullptr ||
      entryText(dictWordEntry) != result.word)
    return;  // stale: a later word, another profile or a cleared entry
  if (!result.error.empty()) {
    say("自动取码失败：" + result.error);
    return;
  }
  const std::string current = entryText(dictCodeEntry);
  if (!current.empty() && current != dictLastAutoCode) return;  // the user's own code stays
  setAutoCode(result.code);
  dictLastAutoCode = result.code;
  say(result.code.empty() ? "当前方案无法完整取码，请手工填写编码" : "已自动带出规范编码，可继续手工修改");
}

gboolean beginDeriveCode(gpointer data) {
  std::unique_ptr<DictDeriveResult> request(static_cast<DictDeriveResult*>(data));
  if (request->generation != dictDeriveGeneration.load()) return G_SOURCE_REMOVE;
  runWorker([request = *request] { return deriveCode(request); },
            [](DictDeriveResult result) { applyDerivedCode(std::move(result)); });
  return G_SOURCE_REMOVE;
}

void scheduleDictCodeDerivation() {
  const std::uint64_t generation = ++dictDeriveGeneration;
  const std::string word = entryText(dictWordEntry);
  if (!word.empty()) {
    // Each keystroke restarts the wait: only a word left alone is derived.
    g_timeout_add(kDictDeriveDelayMs, beginDeriveCode, new DictDeriveResult{generation, dictPinyin, word, {}, {}});
    return;
  }
  if (!dictLastAutoCode.empty() && entryText(dictCodeEntry) == dictLastAutoCode) setAutoCode("");
  dictLastAutoCode.clear();
}

void onWordChanged(GtkEditable*, gpointer) { scheduleDictCodeDerivation(); }

void onCodeChanged(GtkEditable*, gpointer) {
  if (dictApplyingAutoCode) return;
  if (entryText(dictCodeEntry) != dictLastAutoCode) dictLastAutoCode.clear();  // the user's code now
}

// ---- jobs -----------------------------------------------------------------
//
// Opening a session of a large store takes seconds, and an import of a
// million entries a minute: every action runs on a worker with copies of its
// inputs, and only its outcome comes back. Changes run one at a time
// (`dictBusy`); a listing runs beside them, and a listing asked for while
// one runs waits and replaces any earlier waiting one, so typing in the
// search box costs one listing at a time and shows the latest text. An
// action's message rides on its reload and on every reload that supersedes
// it, so a keystroke never drops an import's summary.

struct DictOutcome {
  std::string note;     // the fallback note of the session, if any
  std::string message;  // what the action says
  bool stored = false;  // the change was flushed
};

struct DictListing {
  std::uint64_t generation = 0;
  bool pinyin = true;
  std::string search;
  std::string outcome;  // the action's message the count goes beside
  std::string shownAtStart;  // the status bar when the listing started
  std::string note;
  std::string error;  // the whole message of a failure
  std::vector<std::pair<std::string, std::string>> rows;
};

bool dictBusy = false;
bool dictListing = false;
std::optional<DictListing> dictPendingListing;
std::uint64_t dictListGeneration = 0;
std::vector<GtkWidget*> dictActionButtons;  // insensitive while a change runs
GtkWidget* dictSpinner = nullptr;

std::string fallbackNote(const std::string& fallback) {
  return fallback.empty() ? std::string() : "原方案文件不存在，词库页暂用 " + fallback + "；请在输入模式页重新选择";
}

// Worker side: opens the profile's session and runs `action`, which says
// what happened in `outcome.message`.
DictOutcome inSession(bool pinyin, const std::function<void(Session&, DictOutcome&)>& action) {
  DictOutcome outcome;
  Session session;
  std::string fallback;
  if (!openDictSession(pinyin, session, fallback)) {
    outcome.message = "打不开词库：" + Session::lastError();
    return outcome;
  }
  outcome.note = fallbackNote(fallback);
  action(session, outcome);
  return outcome;
}

// Flushes and touches the reload-signal file (worker side); false when the
// flush failed. The message gets the signal's outcome appended.
bool finishMutation(Session& session, const std::string& message, DictOutcome& outcome) {
  if (velto_mobile_flush_user_data(session.handle, nullptr) != VELTO_MOBILE_OK) {
    outcome.message = "保存失败：" + Session::lastError();
    return false;
  }
  // Only the file's modification time means anything to the input method.
  const std::string signal = dataRoot() + "/" + kDesktopSignalFile;
  bool signalled = false;
  const int fd = ::open(signal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    signalled = ::write(fd, "\n", 1) == 1;
    signalled = ::close(fd) == 0 && signalled;
  }
  outcome.message = message + (signalled ? "；输入法将在空闲时重载" : "；但刷新通知写入失败，请手动重载输入法");
  outcome.stored = true;
  return true;
}

void showBusy() {
  for (GtkWidget* widget : dictActionButtons) gtk_widget_set_sensitive(widget, !dictBusy);
  if (dictSpinner == nullptr) return;
  if (dictBusy || dictListing) gtk_spinner_start(GTK_SPINNER(dictSpinner));
  else gtk_spinner_stop(GTK_SPINNER(dictSpinner));
  gtk_widget_set_visible(dictSpinner, dictBusy || dictListing);
}

DictListing listEntries(DictListing request) {
  Session session;
  std::string fallback;
  if (!openDictSession(request.pinyin, session, fallback)) {
    request.error = "打不开词库：" + Session::lastError();
    return request;
  }
  request.note = fallbackNote(fallback);
  std::string text;
  const std::int32_t status = sessionText(
      session, 65536,
      [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_user_entries(session.handle, kDictListLimit, buffer, capacity, length);
      },
      text);
  if (status != VELTO_MOBILE_OK) {
    request.error = "读词库失败：" + Session::lastError();
    return request;
  }
  std::string_view rest = text;
  bool header = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (std::exchange(header, false)) continue;  // the counts are not shown
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view code = line.substr(0, tab);
    const std::string_view word = line.substr(tab + 1);
    if (!request.search.empty() && code.find(request.search) == std::string_view::npos &&
        word.find(request.search) == std::string_view::npos)
      continue;
    request.rows.emplace_back(code, word);
  }
  return request;
}

void startListing(DictListing request);

void applyListing(DictListing result) {
  dictListing = false;
  if (dictPendingListing) {
    // A later request supersedes this result; an action's message that this
    // one was to show goes on with it, unless it brings its own.
    DictListing next = std::move(*dictPendingListing);
    dictPendingListing.reset();
    if (next.outcome.empty()) next.outcome = std::move(result.outcome);
    startListing(std::move(next));
    return;
  }
  showBusy();
  GtkListStore* store = dictStore();
  if (store == nullptr || result.generation != dictListGeneration) return;
  // What was said while the listing ran (a clipboard word, the refresh
  // button) stays too.
  if (result.outcome.empty() && shownStatus() != result.shownAtStart) result.outcome = shownStatus();
  gtk_list_store_clear(store);
  if (!result.note.empty()) say(result.note);
  if (!result.error.empty()) {
    say(result.error == result.outcome ? result.error : besideOutcome(result.outcome, result.error));
    return;
  }
  for (const auto& [code, word] : result.rows) {
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, 0, code.c_str(), 1, word.c_str(), -1);
  }
  const std::string count = "词库：" + std::to_string(result.rows.size()) + " 条";
  say(result.outcome.empty() ? count : result.outcome + "（" + count + "）");
}

void startListing(DictListing request) {
  request.shownAtStart = shownStatus();
  dictListing = true;
  showBusy();
  if (!runWorker([request = std::move(request)] { return listEntries(request); }, applyListing)) {
    dictListing = false;
    showBusy();
    say("起不来后台线程");
  }
}

// Starts a change on the worker; `done` gets its outcome on the main thread.
void runChange(const std::string& starting, std::function<DictOutcome()> work,
               std::function<void(DictOutcome)> done) {
  if (dictBusy) {
    say("上一个还没完，等一下");
    return;
  }
  dictBusy = true;
  showBusy();
  if (!starting.empty()) say(starting);
  const bool started = runWorker(std::move(work), [done = std::move(done)](DictOutcome outcome) {
    dictBusy = false;
    showBusy();
    if (!outcome.note.empty()) say(outcome.note);
    done(std::move(outcome));
  });
  if (!started) {
    dictBusy = false;
    showBusy();
    say("起不来后台线程");
  }
}

// ---- actions ------------------------------------------------------------

// Adds the entry; empty on success, else the core's text.
std::string addEntry(Session& session, const std::string& code, const std::string& word) {
  if (velto_mobile_add_user_entry(session.handle, code.data(), code.size(), word.data(), word.size()) ==
      VELTO_MOBILE_OK)
    return {};
  return Session::lastError();
}

void onDictAdd(GtkButton*, gpointer) {
  const std::string code = entryText(dictCodeEntry);
  const std::string word = entryText(dictWordEntry);
  if (code.empty() || word.empty()) {
    say("编码和词都要填");
    return;
  }
  const std::string editingCode = dictEditingCode;
  const std::string editingWord = dictEditingWord;
  runChange(
      "",
      [pinyin = dictPinyin, code, word, editingCode, editingWord] {
        return inSession(pinyin, [&](Session& session, DictOutcome& outcome) {
          const bool editing = !editingCode.empty() || !editingWord.empty();
          const std::string error = addEntry(session, code, word);
          if (!error.empty()) {
            // Nothing was removed: the edited entry is still stored.
            static_cast<void>(velto_mobile_flush_user_data(session.handle, nullptr));
            outcome.message = "加词失败：" + error;
            return;
          }
          if (editing) {
            // The old entry goes only once the new one is stored, and not
            // when the add's trimming made them the same entry.
            const bool same = vl_base::trim_white_space(code) == editingCode &&
                              vl_base::trim_white_space(word) == editingWord;
            if (!same)
              static_cast<void>(velto_mobile_remove_user_entry(session.handle, editingCode.data(),
                                                               editingCode.size(), editingWord.data(),
                                                               editingWord.size()));
          }
          finishMutation(session, (editing ? "已保存 " : "已加入 ") + word, outcome);
        });
      },
      [](DictOutcome outcome) {
        if (outcome.stored && dictWordEntry != nullptr) {
          dictEditingCode.clear();
          dictEditingWord.clear();
          dictLastAutoCode.clear();
          setAutoCode("");
          gtk_entry_set_text(GTK_ENTRY(dictWordEntry), "");
          gtk_button_set_label(GTK_BUTTON(dictSaveButton), "加入");
        }
        reloadDictKeeping(outcome.message);
      });
}

void onDictEdit(GtkButton*, gpointer) {
  std::string code, word;
  if (!selectedRow(code, word)) {
    say("先选中一条再编辑");
    return;
  }
  dictEditingCode = code;
  dictEditingWord = word;
  gtk_entry_set_text(GTK_ENTRY(dictCodeEntry), code.c_str());
  gtk_entry_set_text(GTK_ENTRY(dictWordEntry), word.c_str());
  gtk_button_set_label(GTK_BUTTON(dictSaveButton), "保存修改");
  gtk_widget_grab_focus(dictCodeEntry);
  say("可修改编码或词条，再点“保存修改”");
}

void onDictRemove(GtkButton*, gpointer) {
  std::string code, word;
  if (!selectedRow(code, word)) {
    say("先选中一条再删");
    return;
  }
  runChange(
      "",
      [pinyin = dictPinyin, code, word] {
        return inSession(pinyin, [&](Session& session, DictOutcome& outcome) {
          if (velto_mobile_remove_user_entry(session.handle, code.data(), code.size(), word.data(), word.size()) ==
              VELTO_MOBILE_OK)
            finishMutation(session, "已删除 " + word, outcome);
          else
            outcome.message = "删除失败：" + Session::lastError();
        });
      },
      [](DictOutcome outcome) { reloadDictKeeping(outcome.message); });
}

void onDictPromote(GtkButton*, gpointer) {
  std::string code, word;
  if (!selectedRow(code, word)) {
    say("先选中要置顶的词条");
    return;
  }
  runChange(
      "",
      [pinyin = dictPinyin, code, word] {
        return inSession(pinyin, [&](Session& session, DictOutcome& outcome) {
          if (velto_mobile_promote_user_entry(session.handle, code.data(), code.size(), word.data(), word.size()) ==
              VELTO_MOBILE_OK)
            finishMutation(session, "已置顶：" + word, outcome);
          else
            outcome.message = "置顶失败：" + Session::lastError();
        });
      },
      [](DictOutcome outcome) { say(outcome.message); });
}

// Reads at most 64 MiB of a regular file, refused before any session opens;
// anything else (a FIFO, a device) is refused without waiting for a writer.
// Then the core imports it. Worker side.
DictOutcome importFile(bool pinyin, const std::string& path) {
  auto bytes = vl_base::read_file(path, kDictImportLimit);
  if (!bytes) {
    DictOutcome refused;
    refused.message = bytes.error().op == vl_base::IoOp::TooLarge ? "导入失败：个人词库文件不能超过 64 MiB"
                                                                  : "导入失败：无法完整读取所选文件";
    return refused;
  }
  return inSession(pinyin, [&](Session& session, DictOutcome& outcome) {
    std::string summary;
    const std::int32_t status = sessionText(
        session, 65536,
        [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
          return velto_mobile_import_lexicon_text(session.handle, -1, bytes->data(), bytes->size(), buffer, capacity,
                                                  length);
        },
        summary);
    if (status == VELTO_MOBILE_OK) finishMutation(session, summary, outcome);
    else outcome.message = "导入失败：" + Session::lastError();
  });
}

void onDictImport(GtkButton*, gpointer) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new("导入个人词库", settingsWindow(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                   "取消", GTK_RESPONSE_CANCEL, "导入", GTK_RESPONSE_ACCEPT, nullptr);
  const bool accepted = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
  gchar* chosen = accepted ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)) : nullptr;
  gtk_widget_destroy(chooser);
  if (!accepted) return;
  const std::string path = chosen != nullptr ? chosen : "";
  g_free(chosen);
  runChange(
      "正在导入…", [pinyin = dictPinyin, path] { return importFile(pinyin, path); },
      [](DictOutcome outcome) { reloadDictKeeping(outcome.message); });
}

// The export format for the extension of the path's last component (from
// its last dot; a leading dot alone is no extension): 0 text, 1 CSV, 3 full
// backup; -1 for any other extension or none.
int exportFormat(const std::string& path) {
  std::string base = path;
  if (const std::size_t slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return -1;
  std::string extension = base.substr(dot);
  for (char& c : extension) c = static_cast<char>(g_ascii_tolower(c));
  if (extension == ".txt") return 0;
  if (extension == ".csv") return 1;
  if (extension == ".vllex") return 3;
  return -1;
}

void onDictExport(GtkButton*, gpointer) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new("导出个人词库", settingsWindow(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                   "取消", GTK_RESPONSE_CANCEL, "导出", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "Mivora个人词库.vllex");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  const bool accepted = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
  gchar* chosen = accepted ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)) : nullptr;
  gtk_widget_destroy(chooser);
  if (chosen == nullptr) return;
  const std::string path = chosen;
  g_free(chosen);
  const int format = exportFormat(path);
  if (format < 0) {
    say("导出失败：请选择 .vllex（完整备份）、.txt 或 .csv 后缀");
    return;
  }
  // The configured name as stored, not a fallback the session may use.
  const std::string scheme = configGet(profileRoot(dictPinyin), schemeKey(dictPinyin)).value_or("");
  runChange(
      "正在导出…",
      [pinyin = dictPinyin, path, format, scheme] {
        return inSession(pinyin, [&](Session& session, DictOutcome& outcome) {
          std::string bytes;
          const std::int32_t status = sessionText(
              session, 65536,
              [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
                return velto_mobile_export_lexicon_text(session.handle, format, scheme.data(), scheme.size(), buffer,
                                                        capacity, length);
              },
              bytes);
          if (status != VELTO_MOBILE_OK) {
            outcome.message = "导出失败：" + Session::lastError();
            return;
          }
          GError* error = nullptr;
          if (!g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &error)) {
            outcome.message = std::string("导出失败：") +
                              (error != nullptr && error->message != nullptr ? error->message : "无法写入所选文件");
            if (error != nullptr) g_error_free(error);
            return;
          }
          outcome.message = format == 3 ? "完整个人词库已导出（含词序、调频和屏蔽）"
                                        : "文本词库已导出（不含完整词序／屏蔽，备份请用 .vllex）";
        });
      },
      [](DictOutcome outcome) { say(outcome.message); });
}

void onDictProfile(GtkComboBox* combo, gpointer) {
  const char* id = gtk_combo_box_get_active_id(combo);
  if (id == nullptr) return;
  dictPinyin = std::string_view(id) == "pinyin";
  if (dictPinyin) say("正在打开拼音词库…");
  scheduleDictCodeDerivation();  // the typed word again, under the new profile
  reloadDict();
}

void onSearchChanged(GtkEditable*, gpointer) { reloadDict(); }

void onSystemDictionary(GtkButton* button, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(button));
  openSystemDictionary(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
}

GtkWidget* hbox() { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8); }

GtkWidget* button(const char* label, GCallback handler) {
  GtkWidget* widget = gtk_button_new_with_label(label);
  g_signal_connect(widget, "clicked", handler, nullptr);
  return widget;
}

// A button that starts a change: insensitive while one runs.
GtkWidget* actionButton(const char* label, GCallback handler) {
  GtkWidget* widget = button(label, handler);
  dictActionButtons.push_back(widget);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) {
                     std::erase(dictActionButtons, gone);
                   }),
                   nullptr);
  return widget;
}

}  // namespace

GtkWidget* buildDictPage() {
  // The page opens on the pinyin profile unless the shape root says the
  // user types shape codes; a mode nobody chose counts as pinyin.
  dictPinyin = inputModeSetting(profileRoot(false)) == "pinyin";
  dictEditingCode.clear();
  dictEditingWord.clear();
  dictLastAutoCode.clear();

  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(page), 12);

  GtkWidget* top = hbox();
  track(dictTop, top);
  gtk_box_pack_start(GTK_BOX(top), button("系统词库 · 查询与恢复", G_CALLBACK(onSystemDictionary)), FALSE, FALSE, 0);
  accountPage().attachLatestLexicon(GTK_BOX(top));

  GtkWidget* profile = gtk_combo_box_text_new();
  gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(profile), "shape", "形码");
  gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(profile), "pinyin", "拼音");
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(profile), dictPinyin ? "pinyin" : "shape");  // before the handler
  g_signal_connect(profile, "changed", G_CALLBACK(onDictProfile), nullptr);
  GtkWidget* search = gtk_entry_new();
  track(dictSearch, search);
  gtk_entry_set_placeholder_text(GTK_ENTRY(search), "搜索编码或词");
  g_signal_connect(search, "changed", G_CALLBACK(onSearchChanged), nullptr);
  GtkWidget* filter = hbox();
  gtk_box_pack_start(GTK_BOX(filter), profile, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(filter), search, TRUE, TRUE, 0);
  GtkWidget* spinner = gtk_spinner_new();
  track(dictSpinner, spinner);
  gtk_widget_set_no_show_all(spinner, TRUE);  // shown only while work runs
  gtk_box_pack_start(GTK_BOX(filter), spinner, FALSE, FALSE, 0);

  GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);  // the view owns it
  track(dictView, view);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), gtk_tree_view_column_new_with_attributes(
                                                       "编码", gtk_cell_renderer_text_new(), "text", 0, nullptr));
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), gtk_tree_view_column_new_with_attributes(
                                                       "词", gtk_cell_renderer_text_new(), "text", 1, nullptr));
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_SINGLE);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), view);

  GtkWidget* code = gtk_entry_new();
  track(dictCodeEntry, code);
  gtk_entry_set_placeholder_text(GTK_ENTRY(code), "编码");
  gtk_entry_set_width_chars(GTK_ENTRY(code), 10);
  g_signal_connect(code, "changed", G_CALLBACK(onCodeChanged), nullptr);
  GtkWidget* word = gtk_entry_new();
  track(dictWordEntry, word);
  gtk_entry_set_placeholder_text(GTK_ENTRY(word), "词");
  g_signal_connect(word, "changed", G_CALLBACK(onWordChanged), nullptr);
  GtkWidget* save = actionButton("加入", G_CALLBACK(onDictAdd));
  track(dictSaveButton, save);
  GtkWidget* adding = hbox();
  gtk_box_pack_start(GTK_BOX(adding), code, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(adding), word, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(adding), save, FALSE, FALSE, 0);

  GtkWidget* actions = hbox();
  for (const auto& [label, handler] :
       {std::pair{"编辑选中", G_CALLBACK(onDictEdit)}, std::pair{"置顶选中", G_CALLBACK(onDictPromote)},
        std::pair{"删除选中", G_CALLBACK(onDictRemove)}, std::pair{"导入…", G_CALLBACK(onDictImport)},
        std::pair{"导出…", G_CALLBACK(onDictExport)}})
    gtk_box_pack_start(GTK_BOX(actions), actionButton(label, handler), FALSE, FALSE, 0);

  GtkWidget* hint = gtk_label_new("输入中按 Ctrl+Alt+序号可置顶当前页候选；反查中不调词序。");
  gtk_widget_set_halign(hint, GTK_ALIGN_START);

  gtk_box_pack_start(GTK_BOX(page), top, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), filter, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(page), adding, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), actions, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), hint, FALSE, FALSE, 0);
  showBusy();
  return page;
}

GtkBox* dictTopRow() { return dictTop != nullptr ? GTK_BOX(dictTop) : nullptr; }

void reloadDict() { reloadDictKeeping({}); }

void reloadDictKeeping(const std::string& outcome) {
  if (dictStore() == nullptr) return;
  DictListing request;
  request.generation = ++dictListGeneration;
  request.pinyin = dictPinyin;
  request.search = entryText(dictSearch);
  request.outcome = outcome;
  if (dictListing) {
    // Replaces an earlier waiting request, but not the message of the
    // action that request was to show (a search typed after an import).
    if (request.outcome.empty() && dictPendingListing) request.outcome = std::move(dictPendingListing->outcome);
    dictPendingListing = std::move(request);
    return;
  }
  startListing(std::move(request));
}

bool dictPageBusy() { return dictBusy || dictListing; }

std::optional<std::string> clipboardWord(const char* text) {
  if (text == nullptr || !g_utf8_validate(text, -1, nullptr)) return std::nullopt;
  const std::string_view word = vl_base::trim_white_space(text);
  if (word.empty() || word.find_first_of("\r\n\t") != std::string_view::npos) return std::nullopt;
  if (g_utf8_strlen(word.data(), static_cast<gssize>(word.size())) > static_cast<glong>(kClipboardWordLimit))
    return std::nullopt;
  return std::string(word);
}

void addWordFromClipboard() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  const std::optional<std::string> word = clipboardWord(text);
  g_free(text);
  if (!word || dictWordEntry == nullptr) {
    say("剪贴板没有有效词条（最多 128 字，不含换行或制表符），可手工填写");
    return;
  }
  gtk_entry_set_text(GTK_ENTRY(dictWordEntry), word->c_str());
  gtk_widget_grab_focus(dictCodeEntry);
  say("已从剪贴板带入，请核对词条和编码后点“加入”；尚未保存");
}

}  // namespace velto

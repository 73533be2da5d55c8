// The system dictionary window and the page text it reads.
#include "velto/settings/system_dictionary.hpp"

#include <charconv>
#include <utility>

#include "session_text.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/workers.hpp"

namespace velto {

namespace {

// Shows a window that pages through system dictionary entries and hides or restores them. Signal
// handlers update the stored query and the stack of page cursors, then run copies everything into
// a Request for a worker. There runQuery opens a session, makes any requested change and parses
// one page, which apply puts into the list. `busy` admits one query at a time. The window and each
// running query hold shared owners of the object, and `alive` tells a late result that the widgets
// are gone.
constexpr const char* kInvalid = "无效词库结果";
constexpr const char* kPinyinLexicon = "morla-full-pinyin.vlx";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case included: the core writes lower case only
}

// Two digits make one byte, so "6162" becomes "ab"; empty input succeeds with an empty string. On
// a bad digit `out` keeps the bytes decoded so far, so callers must not use it after a failure.
bool decodeHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigit(hex[i]);
    const int low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // For "e4" this is 14 * 16 + 4 = 228, the first byte of many Chinese characters in UTF-8.
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// What one query needs, copied for the worker.
struct Request {
  std::string root;
  std::string table;
  bool pinyin = false;
  std::string query;
  // Zero asks for the first page; other values come from the core's page header.
  std::uint64_t cursor = 0;
  bool hiddenOnly = false;
  // When set, this row is hidden or restored before the page is read; `hidden` below has a meaning
  // only then.
  std::optional<SystemRow> change;
  bool hidden = false;
};

// The worker: its own session from open to close; touches no widget.
SystemDictionaryWindow::Result runQuery(const Request& request) {
  SystemDictionaryWindow::Result result;
  Session session;
  const std::uint32_t flags =
      VELTO_MOBILE_OPEN_SYSTEM_DICTIONARY | (request.pinyin ? VELTO_MOBILE_OPEN_FORCE_PINYIN : VELTO_MOBILE_OPEN_FORCE_SHAPE);
  if (!session.open(request.root, request.table, flags, "")) {
    result.error = Session::lastError();
    return result;
  }
  // The change comes before the listing in the same session, so the returned page is read after
  // it. A refused change ends the query with an error and no rows.
  if (request.change) {
    const SystemRow& row = *request.change;
    if (velto_mobile_set_system_dictionary_hidden(session.handle, row.code.data(), row.code.size(), row.word.data(),
                                                  row.word.size(), request.hidden ? 1 : 0) != VELTO_MOBILE_OK) {
      result.error = Session::lastError();
      return result;
    }
  }
  std::string text;
  const std::int32_t status = sessionText(
      session, 65536,
      [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_system_dictionary_entries_text(session.handle, request.query.data(), request.query.size(),
                                                           request.cursor, kSystemPageRows, request.hiddenOnly ? 1 : 0,
                                                           buffer, capacity, length);
      },
      text);
  if (status != VELTO_MOBILE_OK) {
    result.error = Session::lastError();
    return result;
  }
  auto page = parseSystemPage(text);
  if (!page) {
    result.error = page.error();
    return result;
  }
  result.rows = std::move(page->rows);
  // Whether a next page exists is kept apart from its cursor, because the 0 stored when there is
  // none is also the cursor of the first page.
  result.hasNext = page->nextCursor.has_value();
  result.nextCursor = page->nextCursor.value_or(0);
  return result;
}

// Only the child equal to `expanding` takes the spare width; null gives it to none.
GtkWidget* row(std::initializer_list<GtkWidget*> children, GtkWidget* expanding) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  for (GtkWidget* child : children) gtk_box_pack_start(GTK_BOX(box), child, child == expanding, child == expanding, 0);
  return box;
}

SystemDictionaryWindow& self(gpointer data) { return *static_cast<SystemDictionaryWindow*>(data); }

// The query button and Enter in the query entry.
void onQuery(GtkWidget*, gpointer data) {
  SystemDictionaryWindow& w = self(data);
  // The text is stored so that paging and requerying keep to this query while the entry is being
  // edited.
  w.query = gtk_entry_get_text(GTK_ENTRY(w.queryEntry));
  // The stack starts again with cursor 0, the first page; run always reads its last element, so it
  // must never be empty.
  w.cursors = {0};
  w.run();
}

// Runs when the table or the hidden filter changes. Cursors gathered for the old listing do not
// apply to the new one, hence the return to the first page.
void onRequery(GtkWidget*, gpointer data) {
  SystemDictionaryWindow& w = self(data);
  w.cursors = {0};  // the stored query: the entry may hold newer text
  w.run();
}

// Goes back by dropping the current page's cursor: {0, 40, 90} becomes {0, 40} and the page at 40
// is fetched again. The bottom entry stays, since run needs one.
void onPrevious(GtkButton*, gpointer data) {
  SystemDictionaryWindow& w = self(data);
  if (w.cursors.size() <= 1) return;
  w.cursors.pop_back();
  w.run();
}

// Pushes the cursor that came with the page on display, so {0} with a next cursor of 40 becomes
// {0, 40}. The paging buttons are disabled during a query, which keeps the stack in step with the
// page shown.
void onNext(GtkButton*, gpointer data) {
  SystemDictionaryWindow& w = self(data);
  if (!w.hasNext) return;
  w.cursors.push_back(w.nextCursor);
  w.run();
}

void onMutate(GtkButton*, gpointer data) { self(data).mutate(); }

// The destroy signal comes before the window releases its attached data, so the object still
// exists at this point.
void onDestroyed(GtkWidget*, gpointer data) { self(data).alive = false; }

}  // namespace

// Expects a header of "# " and either "-" for the last page or the next cursor, then lines of hex
// code, hex word and flag, separated by tabs. For example "# 40\n6162\te4bda0\t0" gives next
// cursor 40 and one visible row with code "ab". A single malformed line rejects the whole page.
std::expected<SystemPage, std::string> parseSystemPage(std::string_view text) {
  SystemPage page;
  const std::size_t headerEnd = text.find('\n');
  // Without a newline the whole text is the header, so a page with no rows is valid.
  const std::string_view header = text.substr(0, headerEnd);
  if (!header.starts_with("# ")) return std::unexpected(kInvalid);
  const std::string_view cursor = header.substr(2);
  if (cursor != "-") {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(cursor.data(), cursor.data() + cursor.size(), value);
    // The end test refuses trailing text such as "12x", which from_chars alone would read as 12.
    // Signs, leading blanks and values beyond 64 bits are refused as well.
    if (error != std::errc() || end != cursor.data() + cursor.size() || cursor.empty())
      return std::unexpected("无效词库结果：下页位置不是数字");
    page.nextCursor = value;
  }
  std::string_view rest = headerEnd == std::string_view::npos ? std::string_view() : text.substr(headerEnd + 1);
  // The last line may or may not end in a newline. A blank line elsewhere has no tabs and fails
  // below.
  while (!rest.empty()) {
    const std::size_t lineEnd = rest.find('\n');
    const std::string_view line = rest.substr(0, lineEnd);
    rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1);
    const std::size_t first = line.find('\t');
    // A missing first tab is carried over into `second`, so one test covers both. A further tab
    // would land in the flag and be refused there.
    const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos) return std::unexpected(kInvalid);
    const std::string_view flag = line.substr(second + 1);
    if (flag != "0" && flag != "1") return std::unexpected("无效隐藏状态");
    SystemRow row;
    // In "6162\te4bda0\t0" the tabs are at 4 and 11, so the word takes 11 - 4 - 1 = 6 digits.
    // Decoding follows the split, so a decoded tab or newline cannot disturb the fields.
    if (!decodeHex(line.substr(0, first), row.code) || !decodeHex(line.substr(first + 1, second - first - 1), row.word))
      return std::unexpected(kInvalid);
    row.hidden = flag == "1";
    page.rows.push_back(std::move(row));
    // Tested after the row is added, so exactly kSystemPageRows rows pass and one more fails.
    if (page.rows.size() > kSystemPageRows) return std::unexpected("词库结果超限");
  }
  return page;
}

// The object must already be held by a shared_ptr, because shared_from_this throws otherwise. The
// signals are connected near the end, once the widgets they use exist.
void SystemDictionaryWindow::build(GtkWindow* parent) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "系统词库 · 查询与恢复");
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 620);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  alive = true;
  // The window owns the object; running queries hold owners of their own.
  g_object_set_data_full(G_OBJECT(window), kSystemOwnerKey, new std::shared_ptr<SystemDictionaryWindow>(shared_from_this()),
                         [](gpointer owner) { delete static_cast<std::shared_ptr<SystemDictionaryWindow>*>(owner); });
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroyed), this);

  tableCombo = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(tableCombo), "Morla拼音（所有拼音方案共用）");
  // The list is kept in combo order: row 0 is pinyin and row n is schemes[n - 1]. run depends on
  // this, so neither may be reordered alone.
  schemes = listSchemes(dataRoot(), "shape");
  for (const Scheme& scheme : schemes)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(tableCombo), scheme.displayName.c_str());
  // Selected before "changed" is connected, so opening the window starts no query.
  gtk_combo_box_set_active(GTK_COMBO_BOX(tableCombo), 0);

  queryEntry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(queryEntry), 256);
  gtk_entry_set_placeholder_text(GTK_ENTRY(queryEntry), "完整字词或编码前缀");
  queryButton = gtk_button_new_with_label("查询");
  hiddenCheck = gtk_check_button_new_with_label("已隐藏／恢复");

  store = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);  // the view owns it
  const char* titles[] = {"编码", "词条", "状态"};
  for (int column = 0; column < 3; ++column)
    gtk_tree_view_append_column(GTK_TREE_VIEW(view),
                                gtk_tree_view_column_new_with_attributes(titles[column], gtk_cell_renderer_text_new(),
                                                                         "text", column, nullptr));
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), view);

  previous = gtk_button_new_with_label("上页");
  next = gtk_button_new_with_label("下页");
  hideRestore = gtk_button_new_with_label("隐藏／恢复选中项");
  message = gtk_label_new("输入后查询，最多 50 条一页。不添加、不改码、不真正删除系统词条。");
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_xalign(GTK_LABEL(message), 0.0F);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  gtk_box_pack_start(GTK_BOX(box), tableCombo, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row({queryEntry, queryButton}, queryEntry), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), hiddenCheck, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), row({previous, next, hideRestore}, nullptr), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  g_signal_connect(queryButton, "clicked", G_CALLBACK(onQuery), this);
  g_signal_connect(queryEntry, "activate", G_CALLBACK(onQuery), this);
  g_signal_connect(tableCombo, "changed", G_CALLBACK(onRequery), this);
  g_signal_connect(hiddenCheck, "toggled", G_CALLBACK(onRequery), this);
  g_signal_connect(previous, "clicked", G_CALLBACK(onPrevious), this);
  g_signal_connect(next, "clicked", G_CALLBACK(onNext), this);
  g_signal_connect(hideRestore, "clicked", G_CALLBACK(onMutate), this);

  controls(false);
  gtk_widget_show_all(window);
}

// Sets `busy` and every control that depends on it together. It must run again after `cursors`,
// `rows` or `hasNext` change, or the buttons will not match the page.
void SystemDictionaryWindow::controls(bool nowBusy) {
  busy = nowBusy;
  for (GtkWidget* input : {tableCombo, queryEntry, hiddenCheck, queryButton}) gtk_widget_set_sensitive(input, !busy);
  gtk_widget_set_sensitive(previous, !busy && cursors.size() > 1);
  gtk_widget_set_sensitive(next, !busy && hasNext);
  gtk_widget_set_sensitive(hideRestore, !busy && !rows.empty());
}

// Reads widgets, so it belongs on the GTK thread; the worker sees only the Request. Without a
// query it goes ahead only for the hidden entries or for a change.
void SystemDictionaryWindow::run(const std::optional<SystemRow>& change, bool hidden) {
  if (busy) return;
  const bool hiddenOnly = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(hiddenCheck));
  if (query.empty() && !hiddenOnly && !change) {
    // The whole system dictionary is never listed.
    gtk_list_store_clear(store);
    // Rows and paging state are cleared along with the list, so that controls(false) disables the
    // next and hide buttons.
    rows.clear();
    nextCursor = 0;
    hasNext = false;
    gtk_label_set_text(GTK_LABEL(message), "请先输入完整字词或编码；不会展开全库。");
    controls(false);
    return;
  }
  const int item = gtk_combo_box_get_active(GTK_COMBO_BOX(tableCombo));
  // With three schemes the valid rows are 0 to 3; -1 means nothing is selected.
  if (item < 0 || item > static_cast<int>(schemes.size())) return;
  Request request;
  request.pinyin = item == 0;
  request.root = profileRoot(request.pinyin);
  // Row 2 reads schemes[1], because pinyin takes row 0.
  request.table = request.pinyin ? kPinyinLexicon : schemes[static_cast<std::size_t>(item - 1)].file;
  request.query = query;
  request.cursor = cursors.back();
  request.hiddenOnly = hiddenOnly;
  request.change = change;
  request.hidden = hidden;
  controls(true);
  gtk_label_set_text(GTK_LABEL(message), "正在查询…");
  // The callback holds this owner, so the object outlives a window that is closed while the query
  // runs.
  auto owner = shared_from_this();
  const bool started = runWorker([request = std::move(request)] { return runQuery(request); },
                                 [owner](Result result) { owner->apply(std::move(result)); });
  // No result will come to end the busy state, so it is ended here.
  if (!started) {
    gtk_label_set_text(GTK_LABEL(message), "无法启动查询");
    controls(false);
  }
}

// Also handles failures: an error result has no rows and no next page, so the list empties and the
// message shows the error text.
void SystemDictionaryWindow::apply(Result result) {
  if (!alive) return;  // the window closed meanwhile: touch nothing
  // `rows` keeps the order of the list store, since mutate uses the position of the selected line
  // as an index into it.
  rows = std::move(result.rows);
  nextCursor = result.nextCursor;
  hasNext = result.hasNext;
  gtk_list_store_clear(store);
  for (const SystemRow& entry : rows) {
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, 0, entry.code.c_str(), 1, entry.word.c_str(), 2, entry.hidden ? "已隐藏" : "",
                       -1);
  }
  const std::string text =
      result.error.empty() ? "本页 " + std::to_string(rows.size()) + " 条；恢复不会重建已删除的个人词。" : result.error;
  gtk_label_set_text(GTK_LABEL(message), text.c_str());
  controls(false);
}

// Hides a visible entry after a question, or restores a hidden one without asking. The selected
// line's position in the flat list gives its place in `rows`.
void SystemDictionaryWindow::mutate() {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &iter)) return;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  const int index = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  if (index < 0 || index >= static_cast<int>(rows.size())) return;
  // A copy, so the entry does not depend on `rows` while the dialog runs its own main loop.
  const SystemRow chosen = rows[static_cast<std::size_t>(index)];
  if (!chosen.hidden) {
    GtkWidget* ask = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_YES_NO, "隐藏“%s”？可在已隐藏记录中恢复。", chosen.word.c_str());
    const int answer = gtk_dialog_run(GTK_DIALOG(ask));
    gtk_widget_destroy(ask);
    if (answer != GTK_RESPONSE_YES || !alive) return;
  }
  // A change can shift the listing that older cursors were made for, so the result starts at the
  // first page.
  cursors = {0};
  // The new state is the opposite of the present one: a visible entry sends true and becomes
  // hidden.
  run(chosen, !chosen.hidden);
}

// Each call opens a separate window with its own query, pages and list.
void openSystemDictionary(GtkWindow* parent) {
  auto window = std::make_shared<SystemDictionaryWindow>();
  window->build(parent);  // the new window keeps itself alive
}

}  // namespace velto

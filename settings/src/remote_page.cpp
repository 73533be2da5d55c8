// The table download page: catalog, list, install and removal.
#include "velto/settings/remote_page.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "velto/desktop/data_root.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/workers.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

namespace {

// Downloads, installs and removes code tables while the window stays usable. A button click
// reaches run, which admits one job at a time and hands a worker function to runWorker; the worker
// returns a RemoteJob, and onJobDone puts its result on the page. Worker functions touch no
// widgets: progress text travels through an idle callback, and cancelling through a shared atomic
// flag. The list keeps catalog and installed ids in columns that are not displayed, so a selected
// row leads back to its entry.
enum Column { ColumnName = 0, ColumnSize, ColumnState, ColumnCatalogId, ColumnInstalledId, ColumnCount };

// The host part of the download origin, for the page's hint.
std::string downloadHost() {
  std::string origin = Remote::origin();
  // Drops everything up to and including the three characters of "://". An origin without them is
  // shown whole.
  if (const std::size_t scheme = origin.find("://"); scheme != std::string::npos) origin.erase(0, scheme + 3);
  return origin;
}

// Per-job cancel flag, shared by the page and the job's transfer.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Tables may be large and lines slow: a transfer ends when nothing arrives
// for a while, when the user cancels it, or when the program is ending,
// not after a fixed total time. `progress` hears of the bytes received.
Remote::Transfer pageTransfer(const CancelFlag& cancel, std::function<void(std::int64_t, std::int64_t)> progress) {
  Remote::Transfer transfer;
  transfer.timeoutSeconds = 0;
  transfer.stallSeconds = kStallSeconds;
  // The closure owns a share of the flag, so it stays valid for the transfer after the page has
  // let go of its own. Returning false is what ends the transfer.
  transfer.progress = [cancel, progress = std::move(progress)](std::int64_t received, std::int64_t total) {
    // The catalog fetch passes an empty function, and calling one would throw.
    if (progress) progress(received, total);
    return !cancel->load() && !workersStopping();
  };
  return transfer;
}

// Shows a download's percentage on the main thread, once per new value.
std::function<void(std::int64_t, std::int64_t)> percentShown(const Remote::Entry& entry) {
  // Held by pointer because std::function may be copied, and the copies must agree on the last
  // value. Starting at -1 lets 0% be shown.
  auto last = std::make_shared<int>(-1);
  const std::string starting = "正在下载 " + entry.display_name + "（" + Remote::sizeText(entry.bytes) + "）… ";
  return [last, declared = entry.bytes, starting](std::int64_t received, std::int64_t total) {
    // The size reported by the transfer wins; the catalog's size fills in when none is known. With
    // neither there is nothing to divide by, so no percentage appears.
    const std::int64_t whole = total > 0 ? total : declared;
    if (whole <= 0) return;
    // Multiplied before dividing, in 64 bits: 1,500,000 of 4,000,000 bytes gives 37. The cap
    // matters when the size is too small: 5,000,000 received against 4,000,000 would give 125 and
    // is shown as 100.
    const int percent = static_cast<int>(std::min<std::int64_t>(100, received * 100 / whole));
    if (percent == *last) return;
    *last = percent;
    // The idle callback takes only a plain pointer, so the text goes on the heap and its ownership
    // passes to the callback, which frees it after a single run.
    auto* text = new std::string(starting + std::to_string(percent) + "%");
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::string> shown(static_cast<std::string*>(data));
          remotePage().onProgress(*shown);
          return G_SOURCE_REMOVE;
        },
        text);
  };
}

// Runs on the worker. The job counts as done only with at least one entry, so an empty or
// unreadable catalog is reported as a failure and cannot replace the list on the page.
RemoteJob fetchCatalog(const CancelFlag& cancel) {
  RemoteJob job;
  job.kind = RemoteJob::Kind::Catalog;
  std::string body;
  std::string error;
  if (Remote::download(Remote::shapeBaseUrl() + "catalog.toml", Remote::kCatalogMaximum, body, error,
                       pageTransfer(cancel, {}))) {
    job.entries = Remote::parse(body);
    if (job.entries.empty()) error = "目录是空的或格式不认识";
  }
  if (job.entries.empty()) {
    // The download's own error is compared whole here, without the prefix that installTable has to
    // expect.
    job.message = error == Remote::kCancelled ? "已取消" : "取目录失败：" + error;
    return job;
  }
  job.ok = true;
  job.message = "目录里有 " + std::to_string(job.entries.size()) + " 张形码表";
  return job;
}

RemoteJob installTable(const Remote::Entry& entry, const CancelFlag& cancel) {
  RemoteJob job;
  job.kind = RemoteJob::Kind::Install;
  std::string error;
  // A cancelled install is recognised by its full error text, prefix included. If that wording
  // changes in Remote::install, a cancel would be shown as a failed install.
  job.ok = Remote::install(dataRoot(), entry, error, pageTransfer(cancel, percentShown(entry)));
  if (job.ok) job.message = "已装上 " + entry.display_name + "（在「输入模式」页选它）";
  else if (error == std::string("下载失败：") + Remote::kCancelled) job.message = "已取消";
  else job.message = "装不上：" + error;
  return job;
}

RemoteJob removeTable(const Remote::Entry& entry, const std::string& installedId) {
  RemoteJob job;
  job.kind = RemoteJob::Kind::Remove;
  const std::string root = dataRoot();
  // The core is given the installed id, which may differ from the catalog's, and zero means
  // success. The error text is fetched right after the failure, before another call could replace
  // it.
  job.ok = velto_mobile_remove_table(root.data(), root.size(), installedId.data(), installedId.size()) == 0;
  job.message = job.ok ? "已删除 " + entry.display_name : "删除失败：" + Session::lastError();
  return job;
}

std::string columnText(GtkTreeModel* model, GtkTreeIter* iter, int column) {
  gchar* text = nullptr;
  // For a string column this hands back a newly allocated copy, or null for an unset cell; g_free
  // accepts both. The column must be one of strings.
  gtk_tree_model_get(model, iter, column, &text, -1);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

// May be called again for a new window, since the catalog and the job state live in the page
// object and not in the widgets. The handlers keep a raw this, which holds because remotePage
// returns a static object.
GtkWidget* RemotePage::build() {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(page), 12);

  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* refresh = gtk_button_new_with_label("刷新目录");
  // The plus sign turns the lambda into the plain function pointer G_CALLBACK needs; it can
  // capture nothing, so the page comes in as user data.
  g_signal_connect(refresh, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<RemotePage*>(data)->onRefresh();
                   }),
                   this);
  const std::string hint = "来自 " + downloadHost() + " 的形码码表；装完在「输入模式」页选";
  GtkWidget* label = gtk_label_new(hint.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
  gtk_box_pack_start(GTK_BOX(top), refresh, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(top), label, FALSE, FALSE, 8);
  gtk_box_pack_start(GTK_BOX(page), top, FALSE, FALSE, 0);

  store_ = gtk_list_store_new(ColumnCount, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  view_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
  g_object_unref(store_);  // the view holds it
  // Sets view_ to null when the widget is destroyed. A job can end after the window closes, and
  // the null tests elsewhere depend on this.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  // The titles pair with columns 0, 1 and 2, so the visible columns must stay first in the enum
  // and in this order.
  int column = ColumnName;
  for (const char* title : {"码表", "大小", "状态"}) {
    gtk_tree_view_append_column(GTK_TREE_VIEW(view_),
                                gtk_tree_view_column_new_with_attributes(title, gtk_cell_renderer_text_new(), "text",
                                                                         column++, nullptr));
  }
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), GTK_SELECTION_SINGLE);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_container_add(GTK_CONTAINER(scrolled), view_);
  gtk_box_pack_start(GTK_BOX(page), scrolled, TRUE, TRUE, 0);

  GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  installButton_ = gtk_button_new_with_label("安装选中");
  removeButton_ = gtk_button_new_with_label("删除选中");
  g_object_add_weak_pointer(G_OBJECT(installButton_), reinterpret_cast<gpointer*>(&installButton_));
  g_object_add_weak_pointer(G_OBJECT(removeButton_), reinterpret_cast<gpointer*>(&removeButton_));
  g_signal_connect(installButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<RemotePage*>(data)->onInstall();
                   }),
                   this);
  g_signal_connect(removeButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<RemotePage*>(data)->onRemove();
                   }),
                   this);
  cancelButton_ = gtk_button_new_with_label("取消下载");
  g_object_add_weak_pointer(G_OBJECT(cancelButton_), reinterpret_cast<gpointer*>(&cancelButton_));
  g_signal_connect(cancelButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<RemotePage*>(data)->onCancel();
                   }),
                   this);
  // A window opened during a download gets a working cancel button; during a removal the flag is
  // null and the button stays grey.
  gtk_widget_set_sensitive(cancelButton_, busy_ && cancel_ != nullptr);
  gtk_box_pack_start(GTK_BOX(actions), installButton_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(actions), removeButton_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(actions), cancelButton_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), actions, FALSE, FALSE, 0);
  // A window built again shows the catalog fetched before.
  redraw();
  return page;
}

// Turns the selected row into a copy of its entry plus the installed id, which is empty when the
// table is not installed. On failure it has already told the user, so callers just return.
bool RemotePage::selected(Remote::Entry& entry, std::string& installedId) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  const Remote::Entry* found = nullptr;
  if (view_ != nullptr &&
      gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), &model, &iter)) {
    const std::string catalogId = columnText(model, &iter, ColumnCatalogId);
    installedId = columnText(model, &iter, ColumnInstalledId);
    for (const Remote::Entry& candidate : entries_)
      if (candidate.id == catalogId) found = &candidate;  // the last of equal ids
  }
  if (found == nullptr) {
    onStatus_("先选中一张码表");
    return false;
  }
  // A copy, because the entries may be replaced when a later catalog arrives.
  entry = *found;
  return true;
}

void RemotePage::onRefresh() { run(RemoteJob::Kind::Catalog, {}, ""); }

void RemotePage::onInstall() {
  Remote::Entry entry;
  std::string installedId;
  if (!selected(entry, installedId)) return;
  // An installed table is not fetched over itself: it has to be removed before it can be installed
  // again.
  if (!installedId.empty()) {
    onStatus_(entry.display_name + " 已经装过了");
    return;
  }
  run(RemoteJob::Kind::Install, entry, "");
}

void RemotePage::onRemove() {
  Remote::Entry entry;
  std::string installedId;
  if (!selected(entry, installedId)) return;
  if (installedId.empty()) {
    onStatus_(entry.display_name + " 还没装，没什么可删");
    return;
  }
  run(RemoteJob::Kind::Remove, entry, installedId);
}

// The single gate for jobs. A second request is turned away, not queued, and leaves the running
// job's flag and buttons alone.
void RemotePage::run(RemoteJob::Kind kind, const Remote::Entry& entry, const std::string& argument) {
  if (busy_) {
    onStatus_("上一个还没完，等一下");
    return;
  }
  std::function<RemoteJob()> work;
  std::string starting;
  // A fresh flag for each job, so an earlier cancel cannot stop the next one.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  switch (kind) {
    case RemoteJob::Kind::Catalog:
      work = [cancel] { return fetchCatalog(cancel); };
      starting = "正在取目录…";
      break;
    case RemoteJob::Kind::Install:
      // The entry is captured by value, since the caller's local is gone by the time the worker
      // runs.
      work = [entry, cancel] { return installTable(entry, cancel); };
      starting = "正在下载 " + entry.display_name + "（" + Remote::sizeText(entry.bytes) + "）…";
      break;
    case RemoteJob::Kind::Remove:
      work = [entry, argument] { return removeTable(entry, argument); };
      starting = "正在删除 " + entry.display_name + "…";
      cancel.reset();  // nothing to cancel: the core removes at once
      break;
  }
  // The state is set before the worker starts, because onJobDone clears it and may follow at once
  // when the start fails.
  busy_ = true;
  cancel_ = cancel;
  if (installButton_ != nullptr) gtk_widget_set_sensitive(installButton_, FALSE);
  if (removeButton_ != nullptr) gtk_widget_set_sensitive(removeButton_, FALSE);
  if (cancelButton_ != nullptr) gtk_widget_set_sensitive(cancelButton_, cancel_ != nullptr);
  onStatus_(starting);
  // onJobDone changes widgets, so it must be called on the main thread.
  if (!runWorker(std::move(work), [this](RemoteJob job) { onJobDone(std::move(job)); })) {
    RemoteJob failed;
    failed.kind = kind;
    failed.message = "起不来后台线程";
    // A failed start takes the normal way out, which frees the gate and enables the buttons again.
    onJobDone(std::move(failed));
  }
}

void RemotePage::onCancel() {
  if (!busy_ || cancel_ == nullptr) return;
  // Only asks: the transfer sees the flag at its next progress call. busy_ stays set until
  // onJobDone, so no new job can slip in meanwhile.
  cancel_->store(true);
  if (cancelButton_ != nullptr) gtk_widget_set_sensitive(cancelButton_, FALSE);
  onStatus_("正在取消…");
}

void RemotePage::onProgress(const std::string& text) {
  // A late one must not cover the result, nor the cancelling.
  if (busy_ && cancel_ != nullptr && !cancel_->load()) onStatus_(text);
}

void RemotePage::onJobDone(RemoteJob job) {
  busy_ = false;
  cancel_.reset();
  if (installButton_ != nullptr) gtk_widget_set_sensitive(installButton_, TRUE);
  if (removeButton_ != nullptr) gtk_widget_set_sensitive(removeButton_, TRUE);
  if (cancelButton_ != nullptr) gtk_widget_set_sensitive(cancelButton_, FALSE);
  // A failed or cancelled refresh keeps the old list.
  if (job.kind == RemoteJob::Kind::Catalog && job.ok) entries_ = std::move(job.entries);
  // Needed after every kind of job, as an install or a removal changes the state column though the
  // entries stay the same.
  redraw();
  onStatus_(job.message);
}

void RemotePage::redraw() {
  // store_ is kept alive by the view alone, so a null view means the store may be gone as well.
  if (view_ == nullptr) return;
  gtk_list_store_clear(store_);
  // Looked up afresh on each redraw, so the state comes from the data folder and not from what the
  // last job claimed. The map leads from catalog id to installed id.
  const std::map<std::string, std::string> installed = Remote::installedTables(listTables(dataRoot()));
  for (const Remote::Entry& entry : entries_) {
    const auto found = installed.find(entry.id);
    const std::string installedId = found != installed.end() ? found->second : "";
    GtkTreeIter iter;
    gtk_list_store_append(store_, &iter);
    // The store copies the strings, so the temporary size text may vanish after the call. State
    // text and installed id come from one value and cannot disagree. The closing -1 ends the
    // argument list.
    gtk_list_store_set(store_, &iter, ColumnName, entry.display_name.c_str(), ColumnSize,
                       Remote::sizeText(entry.bytes).c_str(), ColumnState, installedId.empty() ? "" : "已装",
                       ColumnCatalogId, entry.id.c_str(), ColumnInstalledId, installedId.c_str(), -1);
  }
}

RemotePage& remotePage() {
  // Created on first use and kept until the program ends, which lets handlers and late worker
  // results refer to it without owning it.
  static RemotePage page(sayForPage);
  return page;
}

GtkWidget* buildRemotePage() { return remotePage().build(); }

}  // namespace velto

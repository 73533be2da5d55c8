// The advanced model page: the choice, the download with its question and
// progress, the removal, and the advanced editor's button.
#include "velto/settings/advanced_page.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "velto/desktop/config_access.hpp"
#include "velto/desktop/data_root.hpp"
#include "velto/desktop/remote.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/text_editors.hpp"
#include "velto/settings/workers.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

namespace {

// Key of the model choice, holding "standard" or "advanced". choose() writes it under both profile
// roots, refresh() reads it from profileRoot(false) and takes a missing value as "standard".
constexpr const char* kChoiceKey = "candidates.smart_sentence_model";

GtkWidget* dimLabel(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  return label;
}

GtkWidget* markupLabel(const char* markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

// Registers the slot's own address with GObject, which sets it to null when the widget is
// destroyed. That is why the methods test their widget pointers before use: a job can end after
// the page's widgets are gone. The slot must stay at its address while the widget lives, as
// members of the static page do.
void track(GtkWidget*& slot, GtkWidget* widget) {
  slot = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&slot));
}

// Counts 1048576 bytes to the MB and keeps one decimal, so 157286400 becomes "150.0 MB".
std::string megabytes(std::int64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string downloadHost() {
  std::string origin = Remote::origin();
  if (const std::size_t scheme = origin.find("://"); scheme != std::string::npos) origin.erase(0, scheme + 3);
  return origin;
}

// A modal OK/Cancel message over the page's window; true for OK.
bool ask(GtkWidget* over, GtkMessageType type, const std::string& text, const std::string& secondary) {
  // For a widget outside any window GTK returns the topmost ancestor, which need not be a window,
  // hence the type check; the dialog then has no parent.
  GtkWidget* top = over != nullptr ? gtk_widget_get_toplevel(over) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                             GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  // Runs a nested main loop until the user answers, so idle callbacks can run meanwhile. Closing
  // the dialog gives another response than OK and counts as a no.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_OK;
}

}  // namespace

GtkWidget* AdvancedPage::build() {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(page), 16);
  gtk_box_pack_start(GTK_BOX(page), markupLabel("<b>整句模型</b>"), FALSE, FALSE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* combo = gtk_combo_box_text_new();
  gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), "standard", "标准模型");
  gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), "advanced", "高级模型");
  track(modelCombo_, combo);
  GtkWidget* download = gtk_button_new_with_label("下载高级模型");
  track(downloadButton_, download);
  g_signal_connect(download, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<AdvancedPage*>(data)->onDownload();
                   }),
                   this);
  GtkWidget* remove = gtk_button_new_with_label("删除高级模型");
  track(removeButton_, remove);
  g_signal_connect(remove, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<AdvancedPage*>(data)->onRemove();
                   }),
                   this);
  GtkWidget* cancel = gtk_button_new_with_label("取消下载");
  track(cancelButton_, cancel);
  // cancel_ is set only while a job can be cancelled, so a page built in the middle of a download
  // gets a working cancel button.
  gtk_widget_set_sensitive(cancel, cancel_ != nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<AdvancedPage*>(data)->onCancel();
                   }),
                   this);
  for (GtkWidget* w : {combo, download, remove, cancel}) gtk_box_pack_start(GTK_BOX(row), w, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), row, FALSE, FALSE, 0);

  GtkWidget* label = gtk_label_new("");
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  track(modelLabel_, label);
  gtk_box_pack_start(GTK_BOX(page), label, FALSE, FALSE, 0);
  GtkWidget* about = dimLabel("高级模型让形码和拼音整句都更准，需从官网下载，目前只有电脑版提供。");
  gtk_label_set_line_wrap(GTK_LABEL(about), TRUE);
  gtk_box_pack_start(GTK_BOX(page), about, FALSE, FALSE, 0);

  GtkWidget* editing = markupLabel("<b>高级编辑</b>");
  gtk_widget_set_margin_top(editing, 12);
  gtk_box_pack_start(GTK_BOX(page), editing, FALSE, FALSE, 0);
  GtkWidget* editor = gtk_button_new_with_label("高级编辑…");
  gtk_widget_set_halign(editor, GTK_ALIGN_START);
  g_signal_connect(editor, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer) { editAdvancedText(button); }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(page), editor, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), dimLabel("不常用的功能在这里用文字开启，默认全部关闭。"), FALSE, FALSE, 0);

  // Fills the combo before "changed" is connected, so the first selection does not reach
  // onChoice() and write the configuration. Later refreshes are covered by updating_.
  refresh();
  g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer data) {
                     static_cast<AdvancedPage*>(data)->onChoice();
                   }),
                   this);
  return page;
}

void AdvancedPage::setLabel(const std::string& text) {
  if (modelLabel_ != nullptr) gtk_label_set_text(GTK_LABEL(modelLabel_), text.c_str());
}

// Brings the widgets in line with the installed model and the stored choice, both read afresh. The
// combo shows "advanced" only when both agree: with "advanced" configured but no model installed
// it shows "standard", and the configuration is left as it is.
void AdvancedPage::refresh() {
  if (modelCombo_ == nullptr) return;
  const std::optional<AdvancedModelInstalled> installed = AdvancedModel::installed();
  const std::string configured = configGet(profileRoot(false), kChoiceKey).value_or("standard");
  // Setting the active id emits "changed" at once. Without this flag onChoice() would take it for
  // the user's choice, write the configuration and call refresh() again.
  updating_ = true;
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(modelCombo_),
                              configured == "advanced" && installed ? "advanced" : "standard");
  updating_ = false;
  gtk_button_set_label(GTK_BUTTON(downloadButton_), installed ? "检查更新" : "下载高级模型");
  gtk_widget_set_sensitive(downloadButton_, !busy_);
  gtk_widget_set_sensitive(removeButton_, installed && !busy_);
  // During a job the label belongs to the progress and cancel texts.
  if (!busy_)
    setLabel(installed ? "已下载" + installed->displayName + "（" + installed->version + "）。"
                       : "尚未下载高级模型，目前用的是标准模型。");
}

// The flag is stored even when the page has no widgets, so a job ending after they are gone still
// frees the page for the next one. Call it before refresh(), which writes the label only when not
// busy.
void AdvancedPage::setBusy(bool busy) {
  busy_ = busy;
  if (modelCombo_ == nullptr) return;
  gtk_widget_set_sensitive(downloadButton_, !busy);
  gtk_widget_set_sensitive(modelCombo_, !busy);
  gtk_widget_set_sensitive(removeButton_, !busy && AdvancedModel::installed().has_value());
}

// Stores the choice under both roots, stopping at the first failure; a value already written under
// the first root stays. It reports a failure itself, so callers only announce success.
bool AdvancedPage::choose(bool advanced) {
  const char* value = advanced ? "advanced" : "standard";
  if (configSet(profileRoot(false), kChoiceKey, value) && configSet(profileRoot(true), kChoiceKey, value)) return true;
  onStatus_("写配置失败：" + Session::lastError());
  return false;
}

void AdvancedPage::onChoice() {
  if (updating_ || modelCombo_ == nullptr) return;
  const char* active = gtk_combo_box_get_active_id(GTK_COMBO_BOX(modelCombo_));
  if (active != nullptr && std::string_view(active) == "advanced") {
    if (!AdvancedModel::installed()) {
      onStatus_("高级模型还没下载，先点「下载高级模型」");
    } else if (choose(true)) {
      onStatus_("已改用高级模型；回到输入框即生效");
    }
  } else if (choose(false)) {
    onStatus_("已改用标准模型；回到输入框即生效");
  }
  // Runs on every outcome, so the combo falls back to the stored choice when the model is not
  // installed or a write failed.
  refresh();
}

void AdvancedPage::onRemove() {
  if (busy_ || !AdvancedModel::installed()) return;
  if (!ask(modelLabel_, GTK_MESSAGE_WARNING, "删除已下载的高级模型？", "整句会改回标准模型。")) return;
  // The choice moves to the standard model before the files go, so a successful write means the
  // configuration no longer names a model being deleted. If the removal then fails, the choice
  // stays on standard.
  choose(false);  // the removal goes ahead whatever it says
  const std::string root = profileRoot(true);
  if (velto_mobile_advanced_model_remove(root.data(), root.size()) == 0)
    onStatus_("已删除高级模型，整句改回标准模型");
  else
    onStatus_("删除失败：" + Session::lastError());
  refresh();
}

// Only raises the flag; the transfer's progress callback sees it and stops, and onJobDone() then
// resets the page. Once both model files are downloaded nothing reads the flag any more, so an
// installation already under way runs to its end.
void AdvancedPage::onCancel() {
  if (cancel_ == nullptr) return;
  cancel_->store(true);
  if (cancelButton_ != nullptr) gtk_widget_set_sensitive(cancelButton_, FALSE);
  setLabel("正在取消…");
}

// Makes a fresh flag for each job, so an earlier cancel does not carry over. The worker holds its
// own shared copy, which keeps the flag alive after it is reset here. Call it before runWorker,
// whose lambda captures cancel_ when it is created.
void AdvancedPage::setCancellable(bool cancellable) {
  cancel_ = cancellable ? std::make_shared<std::atomic<bool>>(false) : nullptr;
  if (cancelButton_ != nullptr) gtk_widget_set_sensitive(cancelButton_, cancellable);
}

// Starts the first of two jobs: fetch the catalog and let the core turn it into a plan. On success
// onJobDone() passes the plan to confirmAndInstall(), which asks and starts the second job. busy_
// stays set through both jobs and the question between them.
void AdvancedPage::onDownload() {
  if (busy_) return;
  busy_ = true;
  for (GtkWidget* w : {downloadButton_, removeButton_, modelCombo_})
    if (w != nullptr) gtk_widget_set_sensitive(w, FALSE);
  setLabel("正在连接 " + downloadHost() + " 读取模型目录…");
  setCancellable(true);
  const bool started = runWorker(
      [cancel = cancel_] {
        // catalogStep tells onJobDone() which of the two jobs has ended; ok stays unset until the
        // plan has been parsed.
        JobResult result;
        result.catalogStep = true;
        std::string error;
        if (!AdvancedModel::download(AdvancedModel::modelsDirectory() + "catalog.toml",
                                     AdvancedModel::kCatalogMaximum, result.catalog, error, {}, cancel.get())) {
          result.message = error == Remote::kCancelled ? "已取消下载" : "取模型目录失败：" + error;
          return result;
        }
        std::string line(4096, '\0');
        std::uint64_t length = 0;
        std::int32_t status = velto_mobile_advanced_model_plan(
            result.catalog.data(), result.catalog.size(), reinterpret_cast<std::uint8_t*>(line.data()), line.size(),
            &length);
        // -3 means the buffer was too small and length holds the size needed. A plan of 6000 bytes
        // fails with the 4096-byte buffer, then is asked for once more with 6000.
        if (status == -3) {
          line.assign(static_cast<std::size_t>(length), '\0');
          status = velto_mobile_advanced_model_plan(result.catalog.data(), result.catalog.size(),
                                                    reinterpret_cast<std::uint8_t*>(line.data()), line.size(),
                                                    &length);
        }
        if (status != 0) {
          result.message = Session::lastError();
          if (result.message.empty()) result.message = "模型目录不认识";
          return result;
        }
        // Capped at the buffer's size, so a larger reported length cannot pad the line with zero
        // bytes.
        line.resize(std::min<std::uint64_t>(length, line.size()));
        result.plan = AdvancedModelPlan::parse(line);
        if (!result.plan) {
          result.message = "模型目录不认识";
          return result;
        }
        result.ok = true;
        return result;
      },
      [this](JobResult result) { onJobDone(std::move(result)); });
  // With no worker the failure is passed to onJobDone() directly, which clears busy_ and the
  // cancel flag as after any failed job.
  if (!started) {
    JobResult failed;
    failed.message = "起不来后台线程";
    onJobDone(std::move(failed));
  }
}

// Entered with busy_ still set by onDownload(). Each way out must clear it or lead to onJobDone(),
// or the page would refuse further downloads.
void AdvancedPage::confirmAndInstall(const AdvancedModelPlan& plan, const std::string& catalog) {
  const std::optional<AdvancedModelInstalled> installed = AdvancedModel::installed();
  // Versions are compared for equality, not order: any version other than the installed one is
  // offered.
  if (installed && installed->id == plan.id && installed->version == plan.version) {
    setCancellable(false);
    setBusy(false);
    refresh();
    // Comes after refresh(), which has just put the general "installed" text in the label.
    setLabel(plan.displayName + "（" + plan.version + "）已是最新。");
    return;
  }
  const std::string question = "下载" + plan.displayName + "（" + plan.version + "，约 " +
                               megabytes(plan.grammarBytes + plan.rerankerBytes) + "）？";
  setCancellable(false);  // the question is the way out meanwhile
  if (!ask(modelLabel_, GTK_MESSAGE_QUESTION, question, plan.terms)) {
    setBusy(false);
    refresh();
    return;
  }
  setLabel("正在下载高级模型… 0%");
  // Lets onProgress() through; onJobDone() clears it, so percentages still queued by then are
  // dropped.
  installing_ = true;
  setCancellable(true);
  // The plan and catalog are captured by copy: the references point into the result held by
  // onJobDone(), which returns while the worker is still running.
  const bool started = runWorker(
      [plan, catalog, cancel = cancel_] {
        JobResult result;
        // At least 1, because the sizes can be 0 when the plan's numbers did not parse, and the
        // percentage divides by this.
        const std::int64_t total = std::max<std::int64_t>(1, plan.grammarBytes + plan.rerankerBytes);
        auto last = std::make_shared<int>(-1);
        const auto progress = [total, last](std::int64_t received) {
          // install() adds the first file's size to the second's count, so one scale covers both.
          // With files of 300 and 100 MB and 60 MB of the second received, 360 * 100 / 400 gives
          // 90.
          const int percent = static_cast<int>(std::min<std::int64_t>(100, received * 100 / total));
          if (percent == *last) return;
          *last = percent;
          // GTK is to be used from the main loop only, so the worker posts the percentage as an
          // idle callback, packed into the pointer with nothing to free. The check above limits
          // this to one post per change of percentage.
          g_idle_add(
              [](gpointer data) -> gboolean {
                advancedPage().onProgress(GPOINTER_TO_INT(data));
                return G_SOURCE_REMOVE;
              },
              GINT_TO_POINTER(percent));
        };
        std::string error;
        result.ok = AdvancedModel::install(plan, catalog, progress, error, cancel.get());
        if (result.ok) result.message = "已下载" + plan.displayName + "（" + plan.version + "）并改用；回到输入框即生效";
        else if (error == Remote::kCancelled) result.message = "已取消下载";
        else result.message = "高级模型装不上：" + error;
        return result;
      },
      [this](JobResult result) { onJobDone(std::move(result)); });
  if (!started) {
    JobResult failed;
    failed.message = "高级模型装不上：起不来后台线程";
    onJobDone(std::move(failed));
  }
}

// At 100 the bytes are all here but the core's install call is still to finish, hence the
// different text.
void AdvancedPage::onProgress(int percent) {
  // A late one must not cover the result, nor the cancelling.
  if (!installing_ || (cancel_ != nullptr && cancel_->load())) return;
  setLabel(percent < 100 ? "正在下载高级模型… " + std::to_string(percent) + "%" : "下载完成，正在校验并安装…");
}

// Both jobs end here. A parsed catalog goes on to the question with busy_ still set; any other
// result ends the operation and unlocks the page.
void AdvancedPage::onJobDone(JobResult result) {
  if (result.catalogStep && result.ok && result.plan) {
    confirmAndInstall(*result.plan, result.catalog);
    return;
  }
  installing_ = false;
  setCancellable(false);
  setBusy(false);
  if (result.ok) {
    // The choice is stored before refresh() below reads it back, so the combo moves to the
    // advanced model.
    if (choose(true)) onStatus_(result.message);
  } else {
    onStatus_(result.message);
  }
  refresh();
  // Last, since refresh() has just overwritten the label now that the page is no longer busy.
  if (!result.message.empty()) setLabel(result.message);
}

// Built on first use and kept until the program ends. The job callbacks holding this and the slots
// registered by track() depend on that lifetime.
AdvancedPage& advancedPage() {
  static AdvancedPage page(sayForPage);
  return page;
}

GtkWidget* buildAdvancedPage() { return advancedPage().build(); }
void refreshAdvancedPage() { advancedPage().refresh(); }

}  // namespace velto

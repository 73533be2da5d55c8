// The custom double-pinyin designer.
#include "velto/settings/custom_pinyin_designer.hpp"

#include <optional>
#include <utility>

#include "core_text.hpp"
#include "velto/base/io.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/frame.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

namespace {

// This is only the size of the first try. coreText repeats the call with the length the core
// reports, so a 70000-byte schema still loads, at the cost of a second call.
constexpr std::size_t kSchemaBuffer = 65536;
constexpr std::size_t kDecodeBuffer = 8192;
// Counted in UTF-8 characters, not bytes: 40 Chinese characters of three bytes each make 120 bytes
// and still pass.
constexpr std::size_t kNameLimit = 40;  // characters
constexpr std::string_view kNameBlanks = " \t\r\n";

// Lives on the stack of onCustomPinyinDesigner for one run of the dialog. buildContent fills in
// the inner widgets, which belong to the dialog's widget tree, so the helpers may use them only
// while the dialog exists.
struct Designer {
  GtkWidget* dialog = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* view = nullptr;
  GtkWidget* keys = nullptr;
  GtkWidget* result = nullptr;
  std::string root;  // the pinyin profile root

  void show(const std::string& text) const { gtk_label_set_text(GTK_LABEL(result), text.c_str()); }
  std::string schema() const { return textViewContents(GTK_TEXT_VIEW(view)); }
  // Built afresh from the widgets at each call, so saving and exporting both take the current
  // edits. The text view itself keeps its old name line.
  std::expected<std::string, std::string> named() const {
    return namedCustomSchema(schema(), gtk_entry_get_text(GTK_ENTRY(name)));
  }
};

// Returns a view into the argument, which must outlive it. For " ab " first is 1 and the last
// non-blank is 2, giving substr(1, 2). An all-blank name has to return early, because substr at
// npos would throw.
std::string_view trimName(std::string_view name) {
  const std::size_t first = name.find_first_not_of(kNameBlanks);
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(kNameBlanks) - first + 1);
}

GtkWindow* parentOf(GtkButton* button) {
  // GTK returns the topmost ancestor even when that is not a window, hence the type check below.
  GtkWidget* top = button != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(button)) : nullptr;
  return top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : settingsWindow();
}

// The chosen file of a modal chooser over the settings window; none unless
// it was accepted.
std::optional<std::string> chooseFile(const char* title, GtkFileChooserAction action, const char* accept) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(title, settingsWindow(), action, "取消", GTK_RESPONSE_CANCEL,
                                                   accept, GTK_RESPONSE_ACCEPT, nullptr);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "morla-double-custom.schema.yaml");
  }
  std::optional<std::string> path;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // The name can be null even after accepting, when the choice has no local path; the caller
    // then sees the same empty result as for a cancel.
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      path = chosen;
      g_free(chosen);
    }
  }
  // gtk_dialog_run leaves the dialog alive, so it is destroyed here whether or not a file was
  // accepted.
  gtk_widget_destroy(chooser);
  return path;
}

// Exceeding the read limit is not a system error, so it gets its own text instead of one from
// errno. The size is spelled out in the message and has to be kept in step with
// kCustomSchemaFileLimit.
std::string ioReason(const vl_base::IoError& error) {
  if (error.op == vl_base::IoOp::TooLarge) return "文件超过 1 MiB";
  return g_strerror(error.error_number);
}

// True when the designer is done.
bool save(const Designer& d) {
  const auto text = d.named();
  if (!text) {
    d.show(text.error());
    return false;
  }
  // The schema is stored before it is selected, so a schema the core refuses leaves the selected
  // table as it was.
  if (velto_mobile_custom_pinyin_set(d.root.data(), d.root.size(), text->data(), text->size()) != VELTO_MOBILE_OK) {
    d.show(Session::lastError());
    return false;
  }
  if (!configSet(d.root, "profile.pinyin_table", kCustomPinyinTable)) {
    d.show(Session::lastError());  // the schema itself stays saved
    return false;
  }
  // Uses say instead of the result label, because returning true ends the dialog and the label
  // with it.
  say("自定义双拼已保存并选中；回到输入框立即生效");
  return true;
}

void exportSchema(const Designer& d) {
  // The name is checked before the chooser opens, so a bad one is reported without first asking
  // for a file.
  const auto text = d.named();
  if (!text) {
    d.show(text.error());
    return;
  }
  const std::optional<std::string> path = chooseFile("导出双拼 schema", GTK_FILE_CHOOSER_ACTION_SAVE, "导出");
  if (!path) return;
  // A failed export must not look done: the user's old file stays whole.
  if (auto written = vl_base::write_file_atomic(*path, *text); !written)
    d.show("导出失败：" + ioReason(written.error()));
}

void decode(const Designer& d) {
  const std::string schema = d.schema();  // as shown, not named
  const std::string keys = gtk_entry_get_text(GTK_ENTRY(d.keys));
  std::string pinyin;
  const std::int32_t status = coreText(
      kDecodeBuffer,
      [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
        // coreText may run this twice, so it captures the local copies by reference and passes the
        // same input both times.
        return velto_mobile_custom_pinyin_decode(schema.data(), schema.size(), keys.data(), keys.size(), buffer,
                                                 capacity, length);
      },
      pinyin);
  d.show(status == VELTO_MOBILE_OK ? "标准拼音：" + pinyin : "解码失败：" + Session::lastError());
}

void tonedTemplate(const Designer& d) {
  std::string schema;
  const std::int32_t status = coreText(
      kSchemaBuffer,
      [](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_custom_pinyin_toned_default(buffer, capacity, length);
      },
      schema);
  // Returning here leaves the text and name being edited untouched.
  if (status != VELTO_MOBILE_OK) {
    d.show(Session::lastError());
    return;
  }
  setTextViewContents(GTK_TEXT_VIEW(d.view), schema);
  // The name field must change with the text: named() writes the field over the schema's name
  // line, so a leftover name would rename the template on saving.
  gtk_entry_set_text(GTK_ENTRY(d.name), "Morla自定义带调双拼");
  d.show("已换成带调模板，尚未保存。");
}

void importSchema(const Designer& d) {
  const std::optional<std::string> path = chooseFile("导入双拼 schema", GTK_FILE_CHOOSER_ACTION_OPEN, "导入");
  if (!path) return;
  // A schema is a few KiB; the limit keeps a wrong file out of the view.
  auto bytes = vl_base::read_file(*path, kCustomSchemaFileLimit);
  if (!bytes) {
    d.show("导入失败：" + ioReason(bytes.error()));
    return;
  }
  // The text view holds UTF-8 only; anything else would be dropped.
  if (!g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) {
    d.show("导入失败：文件不是 UTF-8 文本");
    return;
  }
  // Reached only after the read and the UTF-8 check succeed, so a failed import keeps the current
  // edits. Nothing is stored until the user saves.
  setTextViewContents(GTK_TEXT_VIEW(d.view), *bytes);
  gtk_entry_set_text(GTK_ENTRY(d.name), customPinyinDisplayName(*path).c_str());
}

GtkWidget* buildContent(Designer& d, const std::string& schema) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);

  GtkWidget* intro = gtk_label_new(
      "方案名在 schema.name；preedit_format 中的 xform 顺序就是键位规则。词库仍共享Morla标准拼音 VLX，不会复制语料。"
      "键位含声调的方案（像自然龙）从「带调模板」开始改。");
  gtk_label_set_line_wrap(GTK_LABEL(intro), TRUE);
  gtk_label_set_xalign(GTK_LABEL(intro), 0.0F);
  gtk_box_pack_start(GTK_BOX(box), intro, FALSE, FALSE, 0);

  d.name = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(d.name), "方案名称");
  // The name of the schema shown: before anything is saved that is the
  // core's template, whose own name saving must not replace.
  const std::string display = customPinyinNameIn(schema);
  gtk_entry_set_text(GTK_ENTRY(d.name), display.c_str());
  gtk_box_pack_start(GTK_BOX(box), d.name, FALSE, FALSE, 0);

  d.view = gtk_text_view_new();
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(d.view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(d.view), GTK_WRAP_NONE);
  setTextViewContents(GTK_TEXT_VIEW(d.view), schema);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), d.view);
  // The scroller alone expands vertically, so a taller dialog gives its extra height to the schema
  // text.
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);

  GtkWidget* trial = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  d.keys = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(d.keys), "键位试打，如 nihk");
  gtk_entry_set_text(GTK_ENTRY(d.keys), "nihk");
  d.result = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(d.result), 0.0F);
  gtk_box_pack_start(GTK_BOX(trial), d.keys, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(trial), d.result, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), trial, FALSE, FALSE, 0);
  return box;
}

}  // namespace

// Works line by line and replaces the value of the first name line, keeping its indent: "schema:\n
// name: x\n" with " Foo " becomes "schema:\n  name: Foo\n". The error text is ready to show to the
// user.
std::expected<std::string, std::string> namedCustomSchema(std::string_view schema, std::string_view name) {
  const std::string_view trimmed = trimName(name);
  if (trimmed.empty()) return std::unexpected("方案名称不能为空");
  // Validation comes first and short-circuits, since g_utf8_strlen needs valid UTF-8.
  bool clean = g_utf8_validate(trimmed.data(), static_cast<gssize>(trimmed.size()), nullptr) &&
               g_utf8_strlen(trimmed.data(), static_cast<gssize>(trimmed.size())) <=
                   static_cast<glong>(kNameLimit);
  // The cast keeps bytes of multi-byte characters, 0x80 and up, from comparing as negative. A tab
  // inside the name is refused here; those at the ends are already trimmed.
  for (const char c : trimmed) clean = clean && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  if (!clean) return std::unexpected("双拼名称最多 40 个字符，不能包含控制字符");

  std::string out;
  out.reserve(schema.size() + trimmed.size() + 16);
  bool replaced = false;
  while (!schema.empty()) {
    const std::size_t end = schema.find('\n');
    std::string_view line = schema.substr(0, end);
    // The last line may lack a newline. Without this case npos + 1 would wrap to 0, nothing would
    // be removed and the loop would never end.
    schema.remove_prefix(end == std::string_view::npos ? schema.size() : end + 1);
    const std::size_t indent = line.find_first_not_of(" \t");
    // Matches at any indent, but only where the key starts with "name:", so "rename:" does not
    // count. Later name lines are copied unchanged.
    if (!replaced && indent != std::string_view::npos && line.substr(indent).starts_with("name:")) {
      out.append(line.substr(0, indent)).append("name: ").append(trimmed);
      replaced = true;
    } else {
      out.append(line);
    }
    // Added even when the input's last line had none, so non-empty output ends in a newline.
    out += '\n';
  }
  // Without a name line one is put at the top; an empty schema thus becomes just that line.
  if (!replaced) out.insert(0, "name: " + std::string(trimmed) + "\n");
  return out;
}

void onCustomPinyinDesigner(GtkButton* button) {
  Designer d;
  d.root = profileRoot(true);
  std::string schema;
  // A larger saved schema gets one more try with the size the core reports.
  const std::int32_t status = coreText(
      kSchemaBuffer,
      [&](std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_custom_pinyin_get(d.root.data(), d.root.size(), buffer, capacity, length);
      },
      schema);
  if (status != VELTO_MOBILE_OK) {
    // No dialog exists yet, so the error cannot go to its result label.
    say("无法读取自定义双拼：" + Session::lastError());
    return;
  }

  d.dialog = gtk_dialog_new_with_buttons(
      "自定义双拼设计器", parentOf(button), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      "导入…", kDesignerImport, "导出…", kDesignerExport, "试打解码", kDesignerDecode, "带调模板", kDesignerToned,
      "返回方案管理", GTK_RESPONSE_CANCEL, "保存并选中", GTK_RESPONSE_OK, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(d.dialog), 760, 620);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(d.dialog));
  gtk_box_pack_start(GTK_BOX(content), buildContent(d, schema), TRUE, TRUE, 0);
  gtk_widget_show_all(content);
  // Destroyed with its parent, the dialog must not be destroyed again.
  g_object_add_weak_pointer(G_OBJECT(d.dialog), reinterpret_cast<gpointer*>(&d.dialog));

  bool done = false;
  // gtk_dialog_run returns at each button press and leaves the dialog open, so the loop runs it
  // again until save succeeds or the user leaves. The null check catches a dialog destroyed along
  // with its parent during a run.
  while (!done && d.dialog != nullptr) {
    switch (gtk_dialog_run(GTK_DIALOG(d.dialog))) {
      case GTK_RESPONSE_OK: done = save(d); break;
      case kDesignerExport: exportSchema(d); break;
      case kDesignerDecode: decode(d); break;
      case kDesignerToned: tonedTemplate(d); break;
      case kDesignerImport: importSchema(d); break;
      default: done = true; break;  // 返回方案管理, the window closed, anything else
    }
  }
  if (d.dialog != nullptr) {
    // The registered slot is in this stack frame, so it is unregistered before d goes away;
    // otherwise a dialog kept alive by another reference could later write to it.
    g_object_remove_weak_pointer(G_OBJECT(d.dialog), reinterpret_cast<gpointer*>(&d.dialog));
    gtk_widget_destroy(d.dialog);
  }
}

}  // namespace velto

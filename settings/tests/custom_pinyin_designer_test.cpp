// The custom double-pinyin designer, opened from the scheme page and driven
// through its buttons: naming, saving (then typing with the saved layout
// through the C interface), trying keys, the toned template, and the schema
// files it imports and exports.
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/custom_pinyin_designer.hpp"
#include "velto/settings/frame.hpp"
#include "velto/velto_mobile_core.h"

namespace {

using gui::GuiTest;
using gui::Step;
using gui::respond;
using gui::setText;
using gui::textViewOf;

constexpr const char* kTitle = "自定义双拼设计器";
constexpr const char* kExportTitle = "导出双拼 schema";
constexpr const char* kImportTitle = "导入双拼 schema";

// What the designer showed at one moment.
struct Seen {
  std::string name;
  std::string schema;
  std::string result;
};

GtkEntry* entryOf(GtkWindow* dialog, const char* placeholder) {
  // The entries are told apart by their placeholder text, so rewording a placeholder in the
  // designer breaks this lookup. The string_view makes the comparison one of contents, not of
  // pointers.
  return GTK_ENTRY(gui::findWidget(GTK_WIDGET(dialog), [placeholder](GtkWidget* w) {
    const char* text = GTK_IS_ENTRY(w) ? gtk_entry_get_placeholder_text(GTK_ENTRY(w)) : nullptr;
    return text != nullptr && std::string_view(text) == placeholder;
  }));
}
GtkEntry* nameOf(GtkWindow* dialog) { return entryOf(dialog, "方案名称"); }
GtkEntry* keysOf(GtkWindow* dialog) { return entryOf(dialog, "键位试打，如 nihk"); }
// The result label sits beside the test-key entry.
GtkLabel* resultOf(GtkWindow* dialog) {
  GtkWidget* row = gtk_widget_get_parent(GTK_WIDGET(keysOf(dialog)));
  return GTK_LABEL(gui::findWidget(row, [](GtkWidget* w) { return GTK_IS_LABEL(w); }));
}

// Takes a copy of what the dialog shows when the step runs, because the widgets are gone once the
// designer has ended. The step holds a reference, so `into` must live until design() returns.
Step record(Seen& into) {
  return [&into](GtkWindow* dialog) {
    into = {gtk_entry_get_text(nameOf(dialog)), velto::textViewContents(textViewOf(dialog)),
            gtk_label_get_text(resultOf(dialog))};
    return true;
  };
}
Step name(std::string text) {
  return [text = std::move(text)](GtkWindow* dialog) {
    gtk_entry_set_text(nameOf(dialog), text.c_str());
    return true;
  };
}
Step keys(std::string text) {
  return [text = std::move(text)](GtkWindow* dialog) {
    gtk_entry_set_text(keysOf(dialog), text.c_str());
    return true;
  };
}
// Waits until the window titled `title` (a chooser the designer opened) is gone.
Step after(const char* title) {
  // A step that returns false is tried again later, which turns this one into a wait. The steps
  // behind it do not touch the designer while the chooser is still open.
  return [title](GtkWindow*) { return gui::findToplevel(title) == nullptr; };
}

std::string chars(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "拼";
  return out;
}

class DesignerTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ASSERT_EQ(start({"--schemes"}).status, 0);
  }
  // Opens the designer from the scheme page; returns when it has ended.
  void design(std::vector<Step> steps) {
    // The script must be in place before the click, since the click returns only when the designer
    // has closed. A script therefore has to end with a response that closes it, such as cancel or
    // a successful save.
    scriptWindow(kTitle, std::move(steps));
    GtkWidget* button = gui::findButton(page("schemes"), "自定义双拼设计器…");
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
    EXPECT_TRUE(answered()) << "the designer ended before its script";
    EXPECT_EQ(gui::findToplevel(kTitle), nullptr);
  }
  gui::fs::path schemaFile() const { return dataRoot_ / "pinyin" / velto::kCustomPinyinSchema; }

  static std::string coreText(const std::function<std::int32_t(std::uint8_t*, std::uint64_t, std::uint64_t*)>& call) {
    // One buffer of 1 MiB is used without a second try, so a longer answer fails the expectation
    // below. The string is cut to the reported length afterwards. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    std::string out(1 << 20, '\0');
    std::uint64_t length = 0;
    EXPECT_EQ(call(reinterpret_cast<std::uint8_t*>(out.data()), out.size(), &length), VELTO_MOBILE_OK)
        << velto::Session::lastError();
    out.resize(length);
    return out;
  }
  std::string stored() const {
    const std::string root = pinyinRoot();
    return coreText([&](std::uint8_t* b, std::uint64_t c, std::uint64_t* l) {
      return velto_mobile_custom_pinyin_get(root.data(), root.size(), b, c, l);
    });
  }
  static std::string plainTemplate() { return coreText(velto_mobile_custom_pinyin_default); }
  static std::string tonedTemplate() { return coreText(velto_mobile_custom_pinyin_toned_default); }

  // The first candidate a pinyin session of the configured table offers.
  std::string firstPinyinCandidate(const std::string& typed) {
    // Reads the table from the configuration instead of naming the custom one, so the typing test
    // also proves that saving selected the new scheme.
    const std::string table = velto::configGet(pinyinRoot(), "profile.pinyin_table").value_or("");
    return gui::firstCandidate(pinyinRoot(), table, VELTO_MOBILE_OPEN_FORCE_PINYIN, typed);
  }
};

TEST_F(DesignerTest, OpensOnTheStoredSchemaWithItsNameAndNihkAsTrialKeys) {
  Seen opened;
  // Nothing has been stored yet, so the designer starts from the plain template. Cancelling must
  // leave it that way, with no schema file created just by looking.
  design({record(opened), respond(GTK_RESPONSE_CANCEL)});
  EXPECT_EQ(opened.schema, plainTemplate());
  EXPECT_EQ(opened.name, velto::customPinyinNameIn(plainTemplate())) << "the entry names the schema shown";
  EXPECT_NE(opened.name, "自定义双拼") << "the template names itself";
  EXPECT_EQ(opened.result, "");
  EXPECT_FALSE(gui::fs::exists(schemaFile())) << "opening and leaving stores nothing";

  // Saving the template as it opened keeps its name.
  design({respond(GTK_RESPONSE_OK)});
  EXPECT_EQ(velto::customPinyinNameIn(stored()), opened.name);
}

TEST_F(DesignerTest, NamesAreCheckedBeforeAnythingIsStored) {
  Seen blank;
  Seen tooLong;
  // A refused save keeps the dialog open, which is why one script can try two names in turn. 41
  // characters is one more than allowed, and the next test saves a name of exactly 40.
  design({name(" \t "), respond(GTK_RESPONSE_OK), record(blank), name(chars(41)), respond(GTK_RESPONSE_OK),
          record(tooLong), respond(GTK_RESPONSE_CANCEL)});
  EXPECT_EQ(blank.result, "方案名称不能为空");
  EXPECT_EQ(tooLong.result, "双拼名称最多 40 个字符，不能包含控制字符");
  EXPECT_FALSE(gui::fs::exists(schemaFile()));
  EXPECT_FALSE(velto::configGet(pinyinRoot(), "profile.pinyin_table") == velto::kCustomPinyinTable);
}

TEST_F(DesignerTest, SavingStoresTheNamedSchemaSelectsItAndTypesWithIt) {
  design({name(chars(40)), respond(GTK_RESPONSE_OK)});
  EXPECT_EQ(status(), "自定义双拼已保存并选中；回到输入框立即生效");
  EXPECT_EQ(velto::configGet(pinyinRoot(), "profile.pinyin_table"), velto::kCustomPinyinTable);
  EXPECT_EQ(velto::customPinyinDisplayName(schemaFile()), chars(40));
  // With the saved layout "ni" stands for ni and "hk" for hao, so these four keys give nihao and
  // its first candidate. This checks the stored file through a real session and not only its text.
  EXPECT_EQ(firstPinyinCandidate("nihk"), "你好");

  // The next opening starts from what was stored.
  Seen reopened;
  // The designer must show the stored text, not the template with the new name put in, so the view
  // is compared with what the core returns.
  design({record(reopened), respond(GTK_RESPONSE_CANCEL)});
  EXPECT_EQ(reopened.name, chars(40));
  EXPECT_EQ(reopened.schema, stored());
}

TEST_F(DesignerTest, TrialDecodingUsesTheTextAsShown) {
  Seen decoded;
  Seen refusedKeys;
  Seen brokenSchema;
  // A blank name would be refused on saving; trying keys does not care.
  design({name(""), respond(velto::kDesignerDecode), record(decoded), keys("NI"), respond(velto::kDesignerDecode),
          record(refusedKeys), keys("nihk"), setText("name: x\nspeller: [\n"), respond(velto::kDesignerDecode),
          record(brokenSchema), respond(GTK_RESPONSE_CANCEL)});
  EXPECT_EQ(decoded.result, "标准拼音：nihao");
  EXPECT_EQ(refusedKeys.result, "解码失败：试打只接受 256 个以内的小写字母或分号");
  EXPECT_EQ(brokenSchema.result.rfind("解码失败：自定义双拼方案无效：", 0), 0u) << brokenSchema.result;
  EXPECT_FALSE(gui::fs::exists(schemaFile()));
}

TEST_F(DesignerTest, TheTonedTemplateIsOnlyShownUntilSaved) {
  // A schema is saved first, so there is something the toned template could overwrite. After
  // cancelling, both the stored text and its name must be the old ones.
  design({name("我的"), respond(GTK_RESPONSE_OK)});
  const std::string before = stored();
  Seen toned;
  design({respond(velto::kDesignerToned), record(toned), respond(GTK_RESPONSE_CANCEL)});
  EXPECT_EQ(toned.schema, tonedTemplate());
  EXPECT_EQ(toned.name, "Morla自定义带调双拼");
  EXPECT_EQ(toned.result, "已换成带调模板，尚未保存。");
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(velto::customPinyinDisplayName(schemaFile()), "我的");
}

TEST_F(DesignerTest, ExportWritesTheNamedTextWithAFinalLineFeedAndStoresNothing) {
  const gui::fs::path target = scratch_ / "out" / "mine.schema.yaml";
  gui::fs::create_directories(target.parent_path());
  // The name entry wins over the name in the text: the line keeps its indentation, the blanks
  // around the new name are trimmed, and a line feed is added after the last line. The file is
  // written, yet the designer is then cancelled and stores nothing.
  design({setText("schema:\n  name: old\nrules: [a]"), name(" 导出名 "), respond(velto::kDesignerExport),
          [this, target](GtkWindow*) {
            answerFileChooser(kExportTitle, target);
            return true;
          },
          after(kExportTitle), respond(GTK_RESPONSE_CANCEL)});
  EXPECT_EQ(gui::readText(target), "schema:\n  name: 导出名\nrules: [a]\n");
  EXPECT_FALSE(gui::fs::exists(schemaFile()));
}

TEST_F(DesignerTest, AFailedExportIsSaid) {
  // No file can be created among the kernel's process files.
  const gui::fs::path target = "/proc/velto-designer-export.yaml";
  Seen seen;
  design({respond(velto::kDesignerExport),
          [this, target](GtkWindow*) {
            answerFileChooser(kExportTitle, target);
            return true;
          },
          after(kExportTitle), record(seen), respond(GTK_RESPONSE_CANCEL)});
  EXPECT_EQ(seen.result.rfind("导出失败：", 0), 0u) << seen.result;
  // A result longer than the bare prefix means that a reason was given, without tying the test to
  // the system's wording.
  EXPECT_GT(seen.result.size(), std::string("导出失败：").size()) << "the reason follows";
  EXPECT_FALSE(gui::fs::exists(target));
}

TEST_F(DesignerTest, ImportTakesAUtf8FileOfAtMostOneMiBIntoTheView) {
  const gui::fs::path good = scratch_ / "in" / "good.yaml";
  const gui::fs::path large = scratch_ / "in" / "large.yaml";
  const gui::fs::path binary = scratch_ / "in" / "binary.yaml";
  // The line ends are mixed and the name is quoted and indented. The view must keep the text byte
  // for byte, while the name entry gets the bare name without quotes or carriage return.
  const std::string text = "# mine\r\n  name: '导入的'\r\nspeller: []\n";
  gui::writeText(good, text);
  // One byte over the limit. It holds only ASCII, so its size is the sole reason to refuse it.
  gui::writeText(large, std::string(velto::kCustomSchemaFileLimit + 1, '#'));
  gui::writeText(binary, "name: \xff\n");
  struct Case {
    gui::fs::path file;
    std::string result;  // the label afterwards
    bool loads;
  };
  const std::vector<Case> cases = {
      {large, "导入失败：文件超过 1 MiB", false},
      {binary, "导入失败：文件不是 UTF-8 文本", false},
      {good, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    Seen seen;
    design({respond(velto::kDesignerImport),
            [this, file = c.file](GtkWindow*) {
              answerFileChooser(kImportTitle, file);
              return true;
            },
            after(kImportTitle), record(seen), respond(GTK_RESPONSE_CANCEL)});
    EXPECT_EQ(seen.result, c.result);
    // A refused file must leave both the schema and the name as they were when the designer
    // opened. Nothing is ever stored here, so each case starts from the plain template again.
    EXPECT_EQ(seen.schema, c.loads ? text : plainTemplate());
    EXPECT_EQ(seen.name, c.loads ? "导入的" : velto::customPinyinNameIn(plainTemplate()));
  }
  EXPECT_FALSE(gui::fs::exists(schemaFile())) << "importing stores nothing";
}

TEST_F(DesignerTest, AStoredSchemaThatDoesNotParseOpensNoDialog) {
  gui::writeText(schemaFile(), "name: x\nspeller: [\n");
  const std::string root = pinyinRoot();
  std::string out(65536, '\0');
  std::uint64_t length = 0;
  // Asks the core directly for the same broken schema to learn its reason, which the status line
  // must repeat. The text is fetched right after the call, before another core call can replace
  // it.
  ASSERT_NE(velto_mobile_custom_pinyin_get(root.data(), root.size(), reinterpret_cast<std::uint8_t*>(out.data()),
                                           out.size(), &length),
            VELTO_MOBILE_OK);
  const std::string refusal = velto::Session::lastError();
  // Returns at once: a dialog would wait here for an answer.
  gtk_button_clicked(GTK_BUTTON(gui::findButton(page("schemes"), "自定义双拼设计器…")));
  EXPECT_EQ(status(), "无法读取自定义双拼：" + refusal);
  EXPECT_EQ(gui::findToplevel(kTitle), nullptr);
}

}  // namespace

// The advanced model page against a loopback server in the test that plays
// the download server's models directory, with releases built by the
// engine's own writers, and the real core, which plans, verifies, installs
// and removes the model.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "loopback_http.hpp"
#include "test_support/advanced_model_fixture.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/settings/advanced_page.hpp"
#include "velto/settings/frame.hpp"

namespace {

using loopback_http::Reply;
using namespace std::chrono_literals;

constexpr const char* kModels = "/downloads/velto-models/v1/";
constexpr const char* kKey = "candidates.smart_sentence_model";
constexpr std::string_view kGrammar = "中\t国\t1\n中\t国\t人\t2\n我们\t中国\t3\n";

// Serves the bytes in chunks of 512, so that even small test files arrive in pieces and the page
// has progress to show between the first and the last.
Reply ok(const std::vector<std::uint8_t>& bytes) {
  Reply reply;
  reply.body.assign(bytes.begin(), bytes.end());
  reply.chunkSize = 512;  // several progress steps
  reply.framing = loopback_http::Framing::Chunked;
  return reply;
}

class AdvancedPageTest : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ::setenv("VELTO_DOWNLOAD_BASE_URL", server_.origin().c_str(), 1);
    // The order matters: the release describes these files, the catalog lists that release, and
    // the routes use the paths named in it. Changing the files after release_for() would leave the
    // catalog describing other bytes.
    files_ = vl_engine::test_support::model_files(kGrammar, "pack-a", U'好');
    release_ = vl_engine::test_support::release_for("sentence-a", "整句甲", "2026.05", files_);
    Reply catalog;
    catalog.body = vl_engine::test_support::catalog_toml(std::span(&release_, 1));
    server_.route(std::string(kModels) + "catalog.toml", catalog);
    server_.route(kModels + release_.grammar.path, ok(files_.pack));
    server_.route(kModels + release_.shape_rerank.path, ok(files_.bundle));
  }
  void TearDown() override {
    GuiTest::TearDown();
    ::unsetenv("VELTO_DOWNLOAD_BASE_URL");
  }

  GtkWidget* pageBox() const { return page("advanced"); }
  GtkWidget* combo() const {
    return gui::findWidget(pageBox(), [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); });
  }
  // GTK returns null when no row is active. That is mapped to an empty string, which equals
  // neither "standard" nor "advanced", so the comparison fails instead of reading a null pointer.
  std::string choice() const {
    const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo()));
    return id != nullptr ? id : "";
  }
  GtkWidget* button(std::string_view label) const { return gui::findButton(pageBox(), label); }
  // The page's own state line: the label right under the model row.
  GtkLabel* modelLabel() const {
    // The label is found by position, as the third child of the page (index 2), so a widget
    // inserted above it breaks this lookup. The list is a fresh copy that the caller frees; the
    // widgets in it still belong to the page.
    GList* children = gtk_container_get_children(GTK_CONTAINER(pageBox()));
    GtkLabel* label = GTK_LABEL(g_list_nth_data(children, 2));
    g_list_free(children);
    return label;
  }
  std::string label() const { return gtk_label_get_text(modelLabel()); }
  // Collects each text the label takes, because the intermediate ones are gone by the time the
  // download ends. Call it after start(), when the label exists, and before the click whose
  // messages are wanted. The handler keeps a pointer to labels_, which as a fixture member
  // outlives the test body.
  void recordLabels() {
    g_signal_connect(modelLabel(), "notify::label", G_CALLBACK(+[](GObject* l, GParamSpec*, gpointer seen) {
                       static_cast<std::vector<std::string>*>(seen)->emplace_back(gtk_label_get_text(GTK_LABEL(l)));
                     }),
                     &labels_);
  }
  // Answers the next message dialog whose text starts with `start`.
  void answerMessage(std::string start, int response) {
    // The text is captured by value because the predicate runs later, when the dialog appears,
    // after this call has returned.
    answerWindow([start](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w) && gui::messageText(w).starts_with(start); },
                 gui::respond(response));
  }
  // Both halves are needed: the page has finished its work, and the answer scripted for a dialog
  // has been used. A question that never appeared therefore makes the wait time out instead of
  // passing unnoticed.
  bool idle() const { return !velto::advancedPage().busy() && answered(); }
  // Counts the two model files only. Catalog requests are left out, since checking for an update
  // reads the catalog again even when nothing is downloaded.
  std::size_t fileRequests() const {
    return server_.count(kModels + release_.grammar.path) + server_.count(kModels + release_.shape_rerank.path);
  }
  std::string stored(bool pinyin) const { return velto::configGet(pinyin ? pinyinRoot() : shapeRoot(), kKey).value_or(""); }

  loopback_http::Server server_;
  vl_engine::test_support::ModelFiles files_;
  vl_engine::advanced_model::AdvancedModelRelease release_;
  std::vector<std::string> labels_;
};

TEST_F(AdvancedPageTest, ACatalogThatNeverAnswersCanBeCancelled) {
  Reply silent;
  silent.delay = 60s;
  // Replaces the catalog route from SetUp(). The delay of 60 s is far beyond the 5 s wait below,
  // so only the cancel button can make the page idle in time.
  server_.route(std::string(kModels) + "catalog.toml", silent);
  ASSERT_EQ(start({"--advanced"}).status, 0);
  GtkWidget* cancel = button("取消下载");
  ASSERT_NE(cancel, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(cancel)) << "nothing to cancel yet";
  gtk_button_clicked(GTK_BUTTON(button("下载高级模型")));
  // Waits until the server has seen the request, so the cancel hits a transfer under way and not
  // one still about to start.
  ASSERT_TRUE(waitUntil([this] { return server_.count(std::string(kModels) + "catalog.toml") == 1; }));
  EXPECT_TRUE(gtk_widget_get_sensitive(cancel));
  const auto cancelled = std::chrono::steady_clock::now();
  gtk_button_clicked(GTK_BUTTON(cancel));
  ASSERT_TRUE(waitUntil([this] { return idle(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 3s);
  settle();
  EXPECT_EQ(status(), "已取消下载");
  EXPECT_TRUE(gtk_widget_get_sensitive(button("下载高级模型")));
  EXPECT_FALSE(gtk_widget_get_sensitive(cancel));
}

TEST_F(AdvancedPageTest, AdvancedWithoutAModelFallsBackToStandardWithoutWriting) {
  ASSERT_EQ(start({"--advanced"}).status, 0);
  EXPECT_EQ(visiblePage(), "advanced");
  EXPECT_EQ(choice(), "standard");
  EXPECT_EQ(label(), "尚未下载高级模型，目前用的是标准模型。");
  EXPECT_FALSE(gtk_widget_get_sensitive(button("删除高级模型")));
  // Setting the id emits the combo's change signal, and the page handles it within this call. The
  // refusal and the return to "standard" can therefore be checked without waiting.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo()), "advanced");
  EXPECT_EQ(status(), "高级模型还没下载，先点「下载高级模型」");
  EXPECT_EQ(choice(), "standard");
  EXPECT_FALSE(gui::fs::exists(dataRoot_ / "shape" / "velto.toml"));
  EXPECT_FALSE(gui::fs::exists(dataRoot_ / "pinyin" / "velto.toml"));
}

TEST_F(AdvancedPageTest, AStoredAdvancedChoiceWithoutAModelShowsStandardUnwritten) {
  for (const std::string& root : {pinyinRoot(), shapeRoot()}) ASSERT_TRUE(velto::configSet(root, kKey, "advanced"));
  // The inode tells whether the file was replaced. A file swapped for a new one with the same text
  // would pass a comparison of contents but not this one. settle() below gives pending work the
  // chance to write before the check.
  const unsigned long shape = gui::inodeOf(dataRoot_ / "shape" / "velto.toml");
  ASSERT_EQ(start({"--advanced"}).status, 0);
  EXPECT_EQ(choice(), "standard");
  settle();
  EXPECT_EQ(gui::inodeOf(dataRoot_ / "shape" / "velto.toml"), shape);
  EXPECT_EQ(stored(false), "advanced");
}

TEST_F(AdvancedPageTest, DownloadAsksShowsProgressInstallsChoosesAndRemoves) {
  ASSERT_EQ(start({"--advanced"}).status, 0);
  recordLabels();
  // The expected text stops just before the size, so the test does not depend on how many bytes
  // the built files have.
  answerMessage("下载整句甲（2026.05，约 ", GTK_RESPONSE_OK);
  gtk_button_clicked(GTK_BUTTON(button("下载高级模型")));
  EXPECT_FALSE(gtk_widget_get_sensitive(combo()));
  ASSERT_TRUE(waitUntil([this] { return idle(); }, 60s));

  const std::string done = "已下载整句甲（2026.05）并改用；回到输入框即生效";
  EXPECT_EQ(label(), done);
  EXPECT_EQ(status(), done);
  ASSERT_GE(labels_.size(), 4U);
  EXPECT_EQ(labels_.front(), "正在连接 " + server_.origin().substr(7) + " 读取模型目录…");
  // Percents that rise and stay below 100, then the check, then the result.
  std::vector<int> percents;
  for (const std::string& text : labels_) {
    const std::string prefix = "正在下载高级模型… ";
    // stoi reads the digits after the prefix and stops at the first other character, so the rest
    // of the message does not matter.
    if (text.starts_with(prefix)) percents.push_back(std::stoi(text.substr(prefix.size())));
  }
  ASSERT_GE(percents.size(), 2U);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_LT(percents.back(), 100);
  const auto checking = std::find(labels_.begin(), labels_.end(), "下载完成，正在校验并安装…");
  ASSERT_NE(checking, labels_.end());
  EXPECT_EQ(labels_.back(), done);
  EXPECT_TRUE(std::none_of(checking, labels_.end(), [](const std::string& t) { return t.starts_with("正在下载"); }))
      << "a percent came after the check";

  EXPECT_EQ(stored(true), "advanced");
  EXPECT_EQ(stored(false), "advanced");
  // The result message is shown once. Refreshing builds the page's state from the installed model
  // again and replaces it with the standing line.
  velto::refreshAdvancedPage();
  EXPECT_EQ(choice(), "advanced");
  EXPECT_EQ(label(), "已下载整句甲（2026.05）。");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button("检查更新"))), "检查更新");
  EXPECT_TRUE(gtk_widget_get_sensitive(button("删除高级模型")));

  // The same release again: up to date, no question, nothing fetched.
  const std::size_t fetched = fileRequests();
  // No answer is scripted for this click, so a question would have nobody to close it and the page
  // would not become idle.
  gtk_button_clicked(GTK_BUTTON(button("检查更新")));
  ASSERT_TRUE(waitUntil([this] { return idle(); }, 60s));
  EXPECT_EQ(label(), "整句甲（2026.05）已是最新。");
  EXPECT_EQ(fileRequests(), fetched);

  answerMessage("删除已下载的高级模型？", GTK_RESPONSE_OK);
  gtk_button_clicked(GTK_BUTTON(button("删除高级模型")));
  ASSERT_TRUE(waitUntil([this] { return answered(); }));
  EXPECT_EQ(status(), "已删除高级模型，整句改回标准模型");
  EXPECT_EQ(stored(true), "standard");
  EXPECT_EQ(stored(false), "standard");
  EXPECT_EQ(choice(), "standard");
  EXPECT_EQ(label(), "尚未下载高级模型，目前用的是标准模型。");
}

TEST_F(AdvancedPageTest, ADeclinedQuestionLeavesThePageIdle) {
  ASSERT_EQ(start({"--advanced"}).status, 0);
  // The question names the release, so the catalog has been read by the time it is declined. The
  // model files have not been requested, which the count of 0 below checks.
  answerMessage("下载整句甲", GTK_RESPONSE_CANCEL);
  gtk_button_clicked(GTK_BUTTON(button("下载高级模型")));
  ASSERT_TRUE(waitUntil([this] { return idle(); }, 60s));
  EXPECT_EQ(label(), "尚未下载高级模型，目前用的是标准模型。");
  EXPECT_TRUE(gtk_widget_get_sensitive(button("下载高级模型")));
  EXPECT_TRUE(gtk_widget_get_sensitive(combo()));
  EXPECT_EQ(fileRequests(), 0U);
  EXPECT_FALSE(gui::fs::exists(dataRoot_ / "shape" / "velto.toml"));
}

TEST_F(AdvancedPageTest, AFailedCatalogOrFileSaysWhyAndChangesNothing) {
  ASSERT_EQ(start({"--advanced"}).status, 0);
  Reply missing;
  missing.status = 404;
  // Only the reranker is missing and the grammar is still served, so one good file must not count
  // as an installed model.
  server_.route(kModels + release_.shape_rerank.path, missing);
  answerMessage("下载整句甲", GTK_RESPONSE_OK);
  gtk_button_clicked(GTK_BUTTON(button("下载高级模型")));
  ASSERT_TRUE(waitUntil([this] { return idle(); }, 60s));
  EXPECT_EQ(label(), "高级模型装不上：下载失败：服务器返回 404");
  EXPECT_EQ(status(), label());
  EXPECT_FALSE(velto::AdvancedModel::installed());
  EXPECT_EQ(choice(), "standard");

  // Now the catalog itself fails. No answer is scripted, because the question needs a catalog. The
  // message starts differently from the one for a failed file, which tells the two stages apart.
  server_.route(std::string(kModels) + "catalog.toml", missing);
  gtk_button_clicked(GTK_BUTTON(button("下载高级模型")));
  ASSERT_TRUE(waitUntil([this] { return idle(); }, 60s));
  EXPECT_EQ(label(), "取模型目录失败：服务器返回 404");
  EXPECT_FALSE(gui::fs::exists(dataRoot_ / "shape" / "velto.toml"));
}

}  // namespace

// The table download page against a loopback server in the test that plays
// the download server (fixed answers, every request recorded) and the real
// core, which verifies, installs and removes the tables.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "loopback_http.hpp"
#include "shape_catalog.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/sha256.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/settings/frame.hpp"
#include "velto/settings/remote_page.hpp"
#include "velto/settings/workers.hpp"

namespace {

using loopback_http::Reply;
using namespace std::chrono_literals;

// Only the path part. The origin comes from the environment variable set in SetUp, and a table's
// catalog path is appended, giving for example /downloads/velto-shape/v1/wubi/small.mb.
constexpr const char* kBase = "/downloads/velto-shape/v1/";

// The digest text that the catalog entries carry. The cast views the characters as bytes without
// copying them.
std::string hex(const std::string& bytes) {
  return vl_base::to_hex(vl_base::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// The status keeps Reply's default. Tests that need a job still running when they look at the page
// pass a delay.
Reply ok(std::string body, std::chrono::milliseconds delay = 0ms) {
  Reply reply;
  reply.body = std::move(body);
  reply.delay = delay;
  return reply;
}

// The members follow the model's columns 0 to 4, and the defaulted comparison lets a test compare
// whole lists at once.
struct Row {
  std::string name, size, state, catalogId, installedId;
  bool operator==(const Row&) const = default;
};

// Each test gets its own server and a catalog of four tables that share one body and digest and
// differ in the size they declare. The usual course is openWithCatalog, select, then press or
// click.
class RemotePageTest : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ::setenv("VELTO_DOWNLOAD_BASE_URL", server_.origin().c_str(), 1);
    table_ = shape_catalog::small_table();
    // The sizes are chosen around the cap of 64 * 1024 * 1024 = 67108864 bytes: "huge" declares
    // one byte more, "edge" exactly that, "tiny" nothing. Only "wubi-small" declares its real
    // size. The order here is the row order that select relies on.
    tables_ = {{"wubi-small", "小五笔", "wubi/small.mb", hex(table_), static_cast<std::int64_t>(table_.size())},
               {"huge", "巨表", "huge/huge.mb", hex(table_), 67108865},
               {"edge", "正好", "edge/edge.mb", hex(table_), 67108864},
               {"tiny", "零表", "tiny/tiny.mb", hex(table_), 0}};
    // A test can route the same path again later to change the answer.
    server_.route(std::string(kBase) + "catalog.toml", ok(shape_catalog::text(tables_)));
    for (const shape_catalog::Entry& t : tables_) server_.route(kBase + t.path, ok(table_));
  }
  // GuiTest is torn down while the variable is still set and the server member still exists.
  void TearDown() override {
    GuiTest::TearDown();
    ::unsetenv("VELTO_DOWNLOAD_BASE_URL");
  }

  GtkTreeView* view() const {
    return GTK_TREE_VIEW(gui::findWidget(page("remote"), [](GtkWidget* w) { return GTK_IS_TREE_VIEW(w); }));
  }
  // Returns copies, so a list taken earlier can be compared with the page after a later job.
  std::vector<Row> rows() const {
    std::vector<Row> out;
    GtkTreeModel* model = gtk_tree_view_get_model(view());
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
      gchar* f[5] = {};
      // GTK hands out a newly allocated copy of each string, freed below once the Row has its own.
      // Every column must hold text, since a std::string cannot be built from a null pointer.
      gtk_tree_model_get(model, &iter, 0, &f[0], 1, &f[1], 2, &f[2], 3, &f[3], 4, &f[4], -1);
      out.push_back({f[0], f[1], f[2], f[3], f[4]});
      for (gchar* s : f) g_free(s);
    }
    return out;
  }
  void select(int index) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    // The selection does not take over the path, so it is freed here.
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(view()), path);
    gtk_tree_path_free(path);
  }
  // The signal is emitted synchronously: the handler has run when this returns, and the status can
  // be read at once.
  void click(const char* label) { gtk_button_clicked(GTK_BUTTON(gui::findButton(page("remote"), label))); }
  // Presses the button and waits for its job's result.
  void press(const char* label) {
    click(label);
    // A failed assertion leaves only this helper, so after a timeout the calling test still goes
    // on to its next line.
    ASSERT_TRUE(waitUntil([] { return !velto::remotePage().busy(); }, 60s));
    settle();
  }
  // Leaves one catalog request on the server's record, which the test of a refresh during an
  // install counts on.
  void openWithCatalog() {
    ASSERT_EQ(start({}).status, 0);
    press("刷新目录");
    ASSERT_EQ(status(), "目录里有 4 张形码表");
  }

  loopback_http::Server server_;
  std::string table_;
  std::vector<shape_catalog::Entry> tables_;
};

TEST_F(RemotePageTest, NothingIsFetchedBeforeRefreshAndBothButtonsAskForASelection) {
  ASSERT_EQ(start({}).status, 0);
  EXPECT_TRUE(rows().empty());
  // Plain clicks, not press: with no selection no job starts, so the answer is there immediately.
  for (const char* button : {"安装选中", "删除选中"}) {
    click(button);
    EXPECT_EQ(status(), "先选中一张码表") << button;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_NE(gui::findLabel(page("remote"), "来自 " + server_.origin().substr(7) + " 的形码码表；装完在「输入模式」页选"),
            nullptr);
}

TEST_F(RemotePageTest, TheListShowsSizesAndAFailedFetchKeepsIt) {
  openWithCatalog();
  const std::vector<Row> listed = rows();
  ASSERT_EQ(listed.size(), 4U);
  EXPECT_EQ(listed[0], (Row{"小五笔", velto::Remote::sizeText(static_cast<std::int64_t>(table_.size())), "", "wubi-small", ""}));
  // The declared 67108865 bytes are one above 64 MB and round to 64.0.
  EXPECT_EQ(listed[1].size, "64.0 MB");
  EXPECT_EQ(listed[3].size, "0 KB");

  struct Case {
    const char* name;
    Reply reply;
    const char* message;
  };
  // In the second case each entry lacks a different field: the first has no digest, the second no
  // id, the third no path. None is usable, so the result is the same message as for an empty body.
  const std::vector<Case> cases = {
      {"empty", ok(""), "取目录失败：目录是空的或格式不认识"},
      {"entries lacking id, path or digest",
       ok("[[tables]]\nid = \"a\"\n[tables.runtime]\npath = \"a.mb\"\n"
          "[[tables]]\ndisplay_name = \"无编号\"\n[tables.runtime]\npath = \"b.mb\"\nsha256 = \"ab\"\n"
          "[[tables]]\nid = \"c\"\n[tables.runtime]\nsha256 = \"ab\"\n"),
       "取目录失败：目录是空的或格式不认识"},
      {"not found", [] { Reply r; r.status = 404; return r; }(), "取目录失败：服务器返回 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route(std::string(kBase) + "catalog.toml", c.reply);
    press("刷新目录");
    EXPECT_EQ(status(), c.message);
    // The rows from the good fetch must survive each failure in turn.
    EXPECT_EQ(rows(), listed);
  }
}

// Follows one table through its whole course: download, the installed mark, the mode page's
// choice, a refused second install, removal, and a refused second removal.
TEST_F(RemotePageTest, InstallShowsTheTableAsInstalledAndOnTheSchemeRowsThenRemoves) {
  openWithCatalog();
  select(0);
  click("安装选中");
  // Read straight after the click, before the job's result is handled, so the text has no
  // percentage yet.
  EXPECT_EQ(status(), "正在下载 小五笔（" + velto::Remote::sizeText(static_cast<std::int64_t>(table_.size())) + "）…");
  ASSERT_TRUE(waitUntil([] { return !velto::remotePage().busy(); }, 60s));
  EXPECT_EQ(status(), "已装上 小五笔（在「输入模式」页选它）");
  std::vector<Row> listed = rows();
  EXPECT_EQ(listed[0].state, "已装");
  // The installed id is the catalog id with "online-" in front; the catalog id itself stays in its
  // own column.
  EXPECT_EQ(listed[0].installedId, "online-wubi-small");
  EXPECT_EQ(listed[1].state, "");
  // The core lists it, and so does the mode page's shape scheme row.
  bool managed = false;
  for (const velto::ManagedTable& t : velto::listTables(dataRoot_.string()))
    managed = managed || (t.id == "online-wubi-small" && t.selectable);
  EXPECT_TRUE(managed);
  // The scheme rows are refreshed explicitly before the combo's model is read.
  velto::refreshModeSchemes();
  GtkWidget* shape = rowControl("mode", "形码方案");
  ASSERT_NE(shape, nullptr);
  bool offered = false;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(shape));
  GtkTreeIter iter;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    // The model may return null for a row without text, which must not reach the std::string
    // constructor.
    offered = offered || std::string(text != nullptr ? text : "") == "小五笔";
    g_free(text);
  }
  EXPECT_TRUE(offered);

  select(0);
  click("安装选中");
  EXPECT_EQ(status(), "小五笔 已经装过了");
  // Still one request: the second install was answered without fetching the table again.
  EXPECT_EQ(server_.count(std::string(kBase) + "wubi/small.mb"), 1U);

  select(0);
  press("删除选中");
  EXPECT_EQ(status(), "已删除 小五笔");
  listed = rows();
  EXPECT_EQ(listed[0].state, "");
  EXPECT_EQ(listed[0].installedId, "");
  select(0);
  click("删除选中");
  EXPECT_EQ(status(), "小五笔 还没装，没什么可删");
}

// The declared size decides, not the body, which is the same small table for every entry. One byte
// over the cap is refused before any request for the table; exactly the cap goes through.
TEST_F(RemotePageTest, DeclaredSizesAboveTheCapAreRefusedUnfetched) {
  openWithCatalog();
  select(1);
  press("安装选中");
  EXPECT_EQ(status(), "装不上：这张表声称有 64.0 MB，超过上限，没有下载");
  EXPECT_EQ(server_.count(std::string(kBase) + "huge/huge.mb"), 0U);
  // Exactly 64 MiB is allowed and fetched (the small body then installs,
  // its digest being right).
  select(2);
  press("安装选中");
  EXPECT_EQ(server_.count(std::string(kBase) + "edge/edge.mb"), 1U);
  EXPECT_EQ(status(), "已装上 正好（在「输入模式」页选它）");
}

TEST_F(RemotePageTest, ARefreshDuringAnInstallWaitsAndAMissingTableSaysTheStatus) {
  // The delay keeps the install running long enough for the refresh to be clicked meanwhile.
  server_.route(std::string(kBase) + "wubi/small.mb", ok(table_, 1500ms));
  openWithCatalog();
  select(0);
  click("安装选中");
  EXPECT_TRUE(velto::remotePage().busy());
  click("刷新目录");
  EXPECT_EQ(status(), "上一个还没完，等一下");
  ASSERT_TRUE(waitUntil([] { return !velto::remotePage().busy(); }, 60s));
  EXPECT_EQ(status(), "已装上 小五笔（在「输入模式」页选它）");
  // The one request is from openWithCatalog. The refresh clicked during the install was turned
  // away, not queued for later.
  EXPECT_EQ(server_.count(std::string(kBase) + "catalog.toml"), 1U);

  Reply missing;
  missing.status = 404;
  server_.route(std::string(kBase) + "tiny/tiny.mb", missing);
  select(3);
  press("安装选中");
  EXPECT_EQ(status(), "装不上：下载失败：服务器返回 404");
  EXPECT_EQ(rows()[3].state, "");
}

// A table that takes longer than the old 20-second limit but keeps moving
// arrives whole, its percentage shown on the way.
TEST_F(RemotePageTest, ASlowTableArrivesWholeWithItsProgressShown) {
  Reply slow = ok(table_);
  // The added 1 keeps the piece size above zero even for a body shorter than 21 bytes.
  slow.chunkSize = table_.size() / 21 + 1;
  slow.chunkDelay = 1050ms;  // 22 pieces: about 22 s
  server_.route(std::string(kBase) + "wubi/small.mb", slow);
  openWithCatalog();
  select(0);
  press("安装选中");
  EXPECT_EQ(status(), "已装上 小五笔（在「输入模式」页选它）");
  // The text ends in a space, so cutting it off a status leaves something like "45%", and
  // std::stoi stops at the percent sign.
  const std::string shown = "正在下载 小五笔（" + velto::Remote::sizeText(static_cast<std::int64_t>(table_.size())) + "）… ";
  std::vector<int> percents;
  for (const std::string& text : said())
    if (text.starts_with(shown) && text.ends_with("%")) percents.push_back(std::stoi(text.substr(shown.size())));
  // A lower bound, as the number of updates depends on timing. The order check permits the same
  // percentage twice but no step back.
  EXPECT_GE(percents.size(), 10u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(RemotePageTest, ACatalogThatNeverAnswersCanBeCancelled) {
  Reply silent = ok("", 60s);
  server_.route(std::string(kBase) + "catalog.toml", silent);
  ASSERT_EQ(start({}).status, 0);
  GtkWidget* cancel = gui::findButton(page("remote"), "取消下载");
  ASSERT_NE(cancel, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(cancel));
  click("刷新目录");
  // Waits until the server has recorded the request, so that the cancel meets a transfer under
  // way.
  ASSERT_TRUE(waitUntil([this] { return server_.count(std::string(kBase) + "catalog.toml") == 1; }));
  EXPECT_TRUE(gtk_widget_get_sensitive(cancel));
  const auto cancelled = std::chrono::steady_clock::now();
  click("取消下载");
  ASSERT_TRUE(waitUntil([] { return !velto::remotePage().busy(); }, 5s));
  // Far below the 60 seconds the server holds its answer, so the job can only have ended through
  // the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 3s);
  EXPECT_EQ(status(), "已取消");
  EXPECT_FALSE(gtk_widget_get_sensitive(cancel));
  EXPECT_TRUE(gtk_widget_get_sensitive(gui::findButton(page("remote"), "安装选中")));
}

TEST_F(RemotePageTest, ATransferErrorIsSaidInChineseWithTheDetailAfterIt) {
  ASSERT_EQ(start({}).status, 0);
  // Nothing listens on port 1 of the loopback host.
  ::setenv("VELTO_DOWNLOAD_BASE_URL", "http://127.0.0.1:1", 1);
  press("刷新目录");
  EXPECT_EQ(status(), "取目录失败：连不上服务器（Couldn't connect to server）");
}

TEST_F(RemotePageTest, ClosingTheWindowStopsAndJoinsADownload) {
  server_.route(std::string(kBase) + "wubi/small.mb", ok(table_, 60s));
  openWithCatalog();
  select(0);
  click("安装选中");
  // Without this wait the window could close before the download had reached the server.
  ASSERT_TRUE(waitUntil([this] { return server_.count(std::string(kBase) + "wubi/small.mb") == 1; }));
  const auto closing = std::chrono::steady_clock::now();
  // The window goes first and the workers are stopped after it, so the job has to end with its
  // page already destroyed. The limit of 20 seconds lies well under the 60-second reply.
  gtk_widget_destroy(window());
  velto::shutdownWorkers();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 20s) << "the transfer was waited out";
  EXPECT_EQ(velto::workersPending(), 0U);
}

}  // namespace

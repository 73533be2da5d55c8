// The online-tables menu in a real in-process Fcitx5, against a loopback
// HTTP server in the test that plays the download server, and the real core
// that verifies, installs and removes tables.
#include <fcitx/inputcontext.h>
#include <fcitx/userinterfacemanager.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data_roots.hpp"
#include "fcitx_harness.hpp"
#include "loopback_http.hpp"
#include "shape_catalog.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/sha256.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto_engine.hpp"

namespace {

namespace fs = std::filesystem;
using fcitx_harness::DataRoots;
using fcitx_harness::Harness;
using fcitx_harness::optionsFor;
using loopback_http::Reply;

constexpr const char* kBase = "/downloads/velto-shape/v1/";
constexpr const char* kRefresh = "<the refresh entry>";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Reply ok(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

Reply status(int code) {
  Reply reply;
  reply.status = code;
  reply.body = "no";
  return reply;
}

// Installs through the core as a download would, under "online-" + id.
void install(const fs::path& root, const std::string& id, const std::string& name, const std::string& table) {
  const std::string r = root.string();
  const std::string digest = vl_base::sha256_hex(table);
  ASSERT_EQ(velto_mobile_install_table(r.data(), r.size(), id.data(), id.size(), "1", 1, name.data(), name.size(),
                                       digest.data(), digest.size(),
                                       reinterpret_cast<const std::uint8_t*>(table.data()), table.size()),
            0);
}

struct MenuEntry {
  std::string name;
  std::string label;
  bool checked;
  bool operator==(const MenuEntry&) const = default;
};
void PrintTo(const MenuEntry& e, std::ostream* out) { *out << e.name << " [" << e.label << "] " << e.checked; }

// The test process is the download server's only client.
class RemoteMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VELTO_DOWNLOAD_BASE_URL", server.origin().c_str(), 1);
    roots = fcitx_harness::defaultDataRoots(::testing::UnitTest::GetInstance()->current_test_info()->name());
    harness = std::make_unique<Harness>(optionsFor(roots));
    ASSERT_TRUE(harness->ready());
  }
  void TearDown() override {
    harness.reset();
    ::unsetenv("VELTO_DOWNLOAD_BASE_URL");
  }

  void serveCatalog(const std::string& text) { server.route(std::string(kBase) + "catalog.toml", ok(text)); }

  // Runs `start` on the loop, then waits until the job's result was taken.
  std::string finishJob(const std::function<void(velto::VeltoEngine*, fcitx::InputContext*)>& start) {
    harness->run([&] { start(harness->engine(), harness->inputContext()); });
    EXPECT_TRUE(harness->waitFor([&] { return !harness->engine()->networkFuture.valid(); }));
    return longText();
  }
  std::string refresh() {
    return finishJob([](velto::VeltoEngine* e, fcitx::InputContext* ic) { e->fetchCatalog(ic); });
  }
  // Activates a menu entry as a panel does, by its registered name.
  std::string click(const std::string& name) {
    return finishJob([&](velto::VeltoEngine*, fcitx::InputContext* ic) {
      fcitx::Action* action = harness->instance().userInterfaceManager().lookupAction(name);
      ASSERT_NE(action, nullptr) << name;
      action->activate(ic);
    });
  }
  std::string longText() {
    return harness->run([&] { return harness->engine()->remoteAction.longText(harness->inputContext()); });
  }
  std::vector<std::string> schemeMenu() {
    return harness->run([&] {
      std::vector<std::string> out;
      for (fcitx::Action* action : harness->engine()->schemeMenu.actions())
        out.push_back(action->shortText(harness->inputContext()));
      return out;
    });
  }
  std::vector<MenuEntry> menu() {
    return harness->run([&] {
      std::vector<MenuEntry> out;
      for (fcitx::Action* action : harness->engine()->remoteMenu.actions()) {
        // The refresh entry is set up with the other status-area actions.
        if (action == &harness->engine()->remoteRefreshAction) {
          out.push_back({kRefresh, "", false});
          continue;
        }
        out.push_back({action->name(), action->shortText(harness->inputContext()),
                       action->isChecked(harness->inputContext())});
      }
      return out;
    });
  }

  loopback_http::Server server;
  DataRoots roots;
  std::unique_ptr<Harness> harness;
};

TEST_F(RemoteMenu, TheCatalogShowsInOrderWithTheInstalledTableChecked) {
  // Before any catalog: the refresh entry alone.
  harness->run([&] { harness->engine()->rebuildRemoteMenu(); });
  EXPECT_EQ(menu(), (std::vector<MenuEntry>{{kRefresh, "", false}}));
  install(roots.user, "zhengma", "郑码", shape_catalog::small_table());
  serveCatalog(shape_catalog::text({{"wubi", "五笔", "wubi.mb", "aa", 524288},
                        {"zhengma", "郑码", "zm.mb", "bb", 2000},
                        {"cangjie", "仓颉", "cj.mb", "cc", 1048576}}));
  EXPECT_EQ(refresh(), "在线码表 — 共 3 张");
  EXPECT_EQ(menu(), (std::vector<MenuEntry>{{kRefresh, "", false},
                                            {"velto-remote-0", "五笔  512 KB", false},
                                            {"velto-remote-1", "郑码（已装，再点删除）", true},
                                            {"velto-remote-2", "仓颉  1.0 MB", false}}));

  // A refetch replaces the entries; sizes below 1 KB and just below 1 MB.
  serveCatalog(shape_catalog::text({{"tiny", "小", "t.mb", "dd", 0}, {"almost", "将近", "a.mb", "ee", 1048575}}));
  EXPECT_EQ(refresh(), "在线码表 — 共 2 张");
  EXPECT_EQ(menu(), (std::vector<MenuEntry>{{kRefresh, "", false},
                                            {"velto-remote-0", "小  0 KB", false},
                                            {"velto-remote-1", "将近  1023 KB", false}}));
  // The entries of the earlier catalog were unregistered with it.
  EXPECT_EQ(harness->run([&] { return harness->instance().userInterfaceManager().lookupAction("velto-remote-2"); }),
            nullptr);
}

// Names the core would refuse never reach the menu, and of two entries with
// one id only the first is offered: otherwise the second's click would
// remove the table the first installed.
TEST_F(RemoteMenu, HostileNamesAndRepeatedIdsAreNotOffered) {
  install(roots.user, "wubi", "五笔", shape_catalog::small_table());
  serveCatalog(shape_catalog::text({{"flipped", "abc\u202Eexe.gpj", "f.mb", "aa", 1},
                                    {"wubi", "五笔", "wubi.mb", "bb", 2048},
                                    {"escape", "\x1b]0;title\x07表", "e.mb", "cc", 1},
                                    {"wubi", "五笔（新）", "wubi2.mb", "dd", 4096}}));
  EXPECT_EQ(refresh(), "在线码表 — 共 1 张");
  EXPECT_EQ(menu(), (std::vector<MenuEntry>{{kRefresh, "", false},
                                            {"velto-remote-0", "五笔（已装，再点删除）", true}}));
}

// A table whose directory under downloaded/ lacks the "online-" prefix (as
// an older install could leave it) is known by the directory name itself.
TEST_F(RemoteMenu, AnInstalledDirectoryWithoutThePrefixIsMatchedByItsName) {
  install(roots.user, "wubi", "五笔", shape_catalog::small_table());
  const fs::path tables = roots.user / "shape" / "tables";
  fs::rename(tables / "downloaded" / "online-wubi", tables / "downloaded" / "legacy-wubi");
  std::string rows = readFile(tables / "catalog.toml");
  for (const std::string from : {"\"online-wubi\"", "downloaded/online-wubi/"}) {
    const std::size_t at = rows.find(from);
    ASSERT_NE(at, std::string::npos) << rows;
    rows.replace(at, from.size(), from[0] == '"' ? "\"legacy-wubi\"" : "downloaded/legacy-wubi/");
  }
  fcitx_harness::writeFile(tables / "catalog.toml", rows);
  ASSERT_EQ(velto::listTables(roots.user.string()).at(0).file, "downloaded/legacy-wubi/table.mb");

  serveCatalog(shape_catalog::text({{"wubi", "五笔", "wubi.mb", "aa", 2048}, {"legacy-wubi", "旧五笔", "old.mb", "bb", 2048}}));
  ASSERT_EQ(refresh(), "在线码表 — 共 2 张");
  const std::vector<MenuEntry> shown = menu();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1], (MenuEntry{"velto-remote-0", "五笔  2 KB", false}));
  EXPECT_EQ(shown[2], (MenuEntry{"velto-remote-1", "旧五笔（已装，再点删除）", true}));
  // Its click removes the table under that name.
  EXPECT_EQ(click("velto-remote-1"), "在线码表 — 已删除 旧五笔");
  EXPECT_TRUE(velto::listTables(roots.user.string()).empty());
}

TEST_F(RemoteMenu, AFailedFetchKeepsTheEarlierEntries) {
  serveCatalog(shape_catalog::text({{"wubi", "五笔", "wubi.mb", "aa", 1}, {"zhengma", "郑码", "zm.mb", "bb", 2}}));
  ASSERT_EQ(refresh(), "在线码表 — 共 2 张");
  server.route(std::string(kBase) + "catalog.toml", status(404));
  EXPECT_EQ(refresh(), "在线码表 — 取目录失败：服务器返回 404");
  EXPECT_EQ(harness->logLinesWith("velto: 在线码表：取目录失败：服务器返回 404").size(), 1u);
  EXPECT_EQ(menu().size(), 3u);
  // A catalog without any usable entry is a failure too.
  serveCatalog("[[tables]]\nid = \"nopath\"\nsha256 = \"aa\"\n");
  EXPECT_EQ(refresh(), "在线码表 — 目录是空的或格式不认识");
  EXPECT_EQ(menu().size(), 3u);
}

TEST_F(RemoteMenu, TwoQuickRefreshesStartOneJob) {
  Reply slow = ok(shape_catalog::text({{"wubi", "五笔", "wubi.mb", "aa", 1}}));
  slow.delay = std::chrono::milliseconds(200);
  server.route(std::string(kBase) + "catalog.toml", slow);
  harness->run([&] {
    velto::VeltoEngine* e = harness->engine();
    e->fetchCatalog(harness->inputContext());
    EXPECT_EQ(e->remoteAction.longText(harness->inputContext()), "在线码表 — 正在取目录…");
    e->fetchCatalog(harness->inputContext());
  });
  ASSERT_TRUE(harness->waitFor([&] { return !harness->engine()->networkFuture.valid(); }));
  EXPECT_EQ(longText(), "在线码表 — 共 1 张");
  EXPECT_EQ(server.count(std::string(kBase) + "catalog.toml"), 1u);
}

TEST_F(RemoteMenu, ATableClaimingMoreThanTheLimitIsNeverRequested) {
  serveCatalog(shape_catalog::text({{"huge", "巨表", "huge.mb", "aa", 70000000}, {"edge", "刚好", "edge.mb", "bb", 67108864}}));
  ASSERT_EQ(refresh(), "在线码表 — 共 2 张");
  EXPECT_EQ(menu()[1].label, "巨表  66.8 MB");
  EXPECT_EQ(click("velto-remote-0"), "在线码表 — 这张表声称有 66.8 MB，超过上限，没有下载");
  EXPECT_EQ(server.count(std::string(kBase) + "huge.mb"), 0u);
  EXPECT_EQ(harness->logLinesWith("velto: 在线码表：这张表声称有 66.8 MB，超过上限，没有下载").size(), 1u);
  // Exactly 64 MiB passes the claim and is asked for.
  EXPECT_EQ(click("velto-remote-1"), "在线码表 — 下载失败：服务器返回 404");
  EXPECT_EQ(server.count(std::string(kBase) + "edge.mb"), 1u);
}

TEST_F(RemoteMenu, InstallVerifyAndRemoveThroughTheCore) {
  const std::string table = shape_catalog::small_table();
  server.route(std::string(kBase) + "small/table.mb", ok(table));
  serveCatalog(shape_catalog::text({{"small", "小表", "small/table.mb", vl_base::sha256_hex(table), 
                         static_cast<std::int64_t>(table.size())},
                        {"forged", "假表", "small/table.mb", std::string(64, '0'), 10}}));
  ASSERT_EQ(refresh(), "在线码表 — 共 2 张");
  // The shape profile is in use, so the scheme menu lists shape tables.
  harness->run([&] {
    harness->engine()->pinyinProfile = false;
    harness->engine()->rebuildSchemeMenu();
  });
  EXPECT_TRUE(schemeMenu().empty());

  EXPECT_EQ(click("velto-remote-0"), "在线码表 — 已装上 小表");
  EXPECT_EQ(schemeMenu(), std::vector<std::string>{"小表"});
  const std::vector<velto::ManagedTable> tables = velto::listTables(roots.user.string());
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].id, "online-small");
  EXPECT_EQ(tables[0].file, "downloaded/online-small/table.mb");
  EXPECT_EQ(menu()[1], (MenuEntry{"velto-remote-0", "小表（已装，再点删除）", true}));
  // The new table is one of the shape schemes now.
  const auto shapeSchemes = velto::listSchemes(roots.user.string(), "shape");
  ASSERT_EQ(shapeSchemes.size(), 1u);
  EXPECT_EQ(shapeSchemes[0].managedId, "online-small");

  // The core checks the digest; its text is shown as it is.
  const std::string forged = click("velto-remote-1");
  EXPECT_TRUE(forged.starts_with("在线码表 — 校验失败：")) << forged;
  EXPECT_EQ(velto::listTables(roots.user.string()).size(), 1u);

  // The second click on the installed entry removes the table.
  EXPECT_EQ(click("velto-remote-0"), "在线码表 — 已删除 小表");
  EXPECT_TRUE(velto::listTables(roots.user.string()).empty());
  EXPECT_TRUE(schemeMenu().empty());
  EXPECT_EQ(menu()[1].label, "小表  " + std::to_string(table.size() / 1024) + " KB");
  EXPECT_FALSE(menu()[1].checked);
}

TEST_F(RemoteMenu, RemovingTheSchemeInUseReopens) {
  install(roots.user, "small", "小表", shape_catalog::small_table());
  install(roots.user, "other", "另表", shape_catalog::small_table());
  serveCatalog(shape_catalog::text({{"small", "小表", "s.mb", "aa", 1}, {"other", "另表", "o.mb", "bb", 1}}));
  ASSERT_EQ(refresh(), "在线码表 — 共 2 张");
  harness->run([&] {
    velto::VeltoEngine* e = harness->engine();
    e->schemes = velto::listSchemes(roots.user.string(), "shape");
    e->pinyinProfile = false;
    e->currentScheme = "downloaded/online-small/table.mb";
  });
  // Another table: the scheme in use stays.
  EXPECT_EQ(click("velto-remote-1"), "在线码表 — 已删除 另表");
  EXPECT_EQ(harness->run([&] { return harness->engine()->currentScheme; }), "downloaded/online-small/table.mb");
  harness->run([&] { harness->engine()->schemes = velto::listSchemes(roots.user.string(), "shape"); });
  EXPECT_EQ(click("velto-remote-0"), "在线码表 — 已删除 小表");
  harness->run([&] {
    velto::VeltoEngine* e = harness->engine();
    EXPECT_EQ(e->currentScheme, "");
    // A reopen was asked for: the request no longer names the table.
    EXPECT_EQ(e->pendingRequest.scheme, "");
    EXPECT_FALSE(e->pendingRequest.pinyinProfile);
  });
}


// A failed job's text can quote a path of the user's: it reaches the log as
// one line, without control bytes.
TEST(RemoteMenuLog, AFailedJobIsLoggedWithoutControlBytes) {
  loopback_http::Server server;
  ::setenv("VELTO_DOWNLOAD_BASE_URL", server.origin().c_str(), 1);
  const DataRoots roots = fcitx_harness::defaultDataRoots("escape\x1b]0;owned\x07\rroot");
  Harness harness(optionsFor(roots));
  ASSERT_TRUE(harness.ready());
  const std::string table = shape_catalog::small_table();
  server.route(std::string(kBase) + "small/table.mb", ok(table));
  server.route(std::string(kBase) + "catalog.toml",
               ok(shape_catalog::text({{"small", "小表", "small/table.mb", vl_base::sha256_hex(table),
                                        static_cast<std::int64_t>(table.size())}})));
  const auto finish = [&](const std::function<void(velto::VeltoEngine*)>& start) {
    harness.run([&] { start(harness.engine()); });
    EXPECT_TRUE(harness.waitFor([&] { return !harness.engine()->networkFuture.valid(); }));
  };
  finish([&](velto::VeltoEngine* e) { e->fetchCatalog(harness.inputContext()); });
  // Where the table would go is no directory: the install fails there.
  const fs::path downloaded = roots.user / "shape" / "tables" / "downloaded";
  fs::create_directories(downloaded.parent_path());
  fcitx_harness::writeFile(downloaded, "not a directory");
  finish([&](velto::VeltoEngine*) {
    fcitx::Action* action = harness.instance().userInterfaceManager().lookupAction("velto-remote-0");
    ASSERT_NE(action, nullptr);
    action->activate(harness.inputContext());
  });
  ::unsetenv("VELTO_DOWNLOAD_BASE_URL");
  const std::vector<std::string> logged = harness.logLinesWith("velto: 在线码表：");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].find_first_of("\x1b\x07\r"), std::string::npos) << logged[0];
}

}  // namespace

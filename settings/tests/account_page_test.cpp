// The account page against a recording velto-sync placed first on PATH: a
// script that writes its arguments and standard input into a directory per
// call and answers as the test has scripted (output, error output, exit
// status, delay).
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "velto/settings/account_page.hpp"
#include "velto/settings/frame.hpp"

namespace {

using gui::fs::path;
using gui::readText;
using gui::writeText;
using namespace std::chrono_literals;

// One run of the fake program, read back from its directory under calls. args leaves out the
// program's own name, because the script records "$@"; input holds the bytes that came on standard
// input, unaltered.
struct Call {
  std::vector<std::string> args;
  std::string input;
};

// What the script is to do for one option. The constructor is not explicit and has defaults
// throughout, so the case tables can write {} for a silent success or {"", 1, "text"} for a
// failure. readInput and gated are not parameters and are set on a named object.
struct Answer {
  Answer(std::string out = "", int code = 0, std::string err = "", const char* delay = nullptr)
      : out(std::move(out)), code(code), err(std::move(err)), delay(delay) {}
  std::string out;
  int code;
  std::string err;
  // Null means no delay: answer() then writes no .delay file.
  const char* delay;  // seconds, as sleep takes them
  // When false, the script skips its cat of standard input, so the process can end with the pipe
  // still unread.
  bool readInput = true;
  bool gated = false;  // waits until the test opens the gate
};

// The refusal expected when a typed value starts with a dash; compared with the page's text
// character for character.
const char* const kOptionLike = "服务器地址、证书路径、用户名和邮箱不能以 - 开头";
// The status format is one "key, tab, value" per line. last_sync 0 stands for an account that has
// not synced yet.
const char* const kLoggedIn = "logged_in\t1\nname\tli\nemail\tli@example.org\nenabled\t1\ngeneration\t3\nlast_sync\t0\n";

// Puts the fake program in place, scripts its answers, and finds widgets by what the user sees:
// placeholders, button labels and frame titles. Changing one of those texts in the page therefore
// breaks the lookups here.
class AccountTest : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    fake_ = scratch_ / "fake-sync";
    gui::fs::create_directories(fake_ / "bin");
    gui::fs::create_directories(fake_ / "calls");
    gui::fs::create_directories(fake_ / "answers");
    const path program = fake_ / "bin" / "velto-sync";
    // The script takes its first argument without leading dashes as the key of its answer files:
    // --sync-once reads answers/sync-once.out, .err and .code. A missing .code means exit status
    // 0, so an option that was not scripted succeeds silently. Call directories are named by
    // nanoseconds, then process id, which makes name order the order of starting. The arguments
    // are recorded before the input is read or a delay begins, so a call can be seen while it
    // still runs.
    writeText(program,
              "#!/bin/sh\n"
              "d='" + fake_.string() + "'\n"
              "c=\"$d/calls/$(date +%s%N)-$$\"\n"
              "mkdir \"$c\"\n"
              "printf '%s\\n' \"$@\" > \"$c/args\"\n"
              "k=$(printf '%s' \"$1\" | sed 's/^-*//')\n"
              "a=\"$d/answers/$k\"\n"
              "[ -e \"$a.noinput\" ] || cat > \"$c/input\"\n"
              "[ -e \"$a.delay\" ] && sleep \"$(cat \"$a.delay\")\"\n"
              "if [ -e \"$a.gate\" ]; then while [ ! -e \"$a.open\" ]; do sleep 0.02; done; fi\n"
              "[ -e \"$a.out\" ] && cat \"$a.out\"\n"
              "[ -e \"$a.err\" ] && cat \"$a.err\" >&2\n"
              "exit \"$(cat \"$a.code\" 2>/dev/null || echo 0)\"\n");
    ::chmod(program.c_str(), 0755);
    // Copied into oldPath_ before PATH is set, since setenv may invalidate the pointer that getenv
    // returned.
    const char* old = std::getenv("PATH");
    // The old value stays behind the fake directory on PATH because the script itself needs date,
    // sed, cat and sleep.
    oldPath_ = old != nullptr ? old : "/usr/bin:/bin";
    ::setenv("PATH", ((fake_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // The base class tears down first, while PATH is still as the test left it; a lookup during that
  // step does not reach an installed velto-sync by way of the restored PATH.
  void TearDown() override {
    GuiTest::TearDown();
    ::setenv("PATH", oldPath_.c_str(), 1);
  }

  // What velto-sync answers to the option `option` (with its dashes).
  void answer(const std::string& option, const Answer& a) {
    // Must strip dashes just as the script's sed does, or the script would miss the files. An
    // option made of dashes alone would make substr throw.
    const path base = fake_ / "answers" / option.substr(option.find_first_not_of('-'));
    // The script tests .delay and .noinput for existence, so leftovers from an earlier answer
    // would still act on this one.
    for (const char* ext : {".out", ".err", ".code", ".delay", ".noinput"}) gui::fs::remove(base.string() + ext);
    writeText(base.string() + ".out", a.out);
    writeText(base.string() + ".err", a.err);
    writeText(base.string() + ".code", std::to_string(a.code));
    if (a.delay != nullptr) writeText(base.string() + ".delay", a.delay);
    if (!a.readInput) writeText(base.string() + ".noinput", "");
    // An .open file left from an earlier gate would let the next gated call straight through, so
    // both markers go before a new gate is set.
    gui::fs::remove(base.string() + ".gate");
    gui::fs::remove(base.string() + ".open");
    if (a.gated) writeText(base.string() + ".gate", "");
  }
  // The gate stays open for later calls of this option until answer() is called for it again.
  void openGate(const std::string& option) {
    writeText(fake_ / "answers" / (option.substr(option.find_first_not_of('-')) + ".open"), "");
  }

  // Reads the calls in order of starting, including those still running. Directory iteration has
  // no defined order, hence the sort; the timestamps have equal length, so sorting them as text
  // also sorts them by time.
  std::vector<Call> calls() const {
    std::vector<path> dirs;
    for (const auto& item : gui::fs::directory_iterator(fake_ / "calls")) dirs.push_back(item.path());
    std::sort(dirs.begin(), dirs.end());
    std::vector<Call> out;
    for (const path& dir : dirs) {
      Call call;
      std::string args = readText(dir / "args");
      // printf ended each argument with a newline, so empty arguments survive:
      // "--set-server\n\n\n" gives "--set-server", "" and "". The loop relies on that last
      // newline, and an argument that itself held one would be split.
      for (std::size_t start = 0; start < args.size();) {
        const std::size_t end = args.find('\n', start);
        call.args.push_back(args.substr(start, end - start));
        start = end + 1;
      }
      call.input = readText(dir / "input");
      out.push_back(std::move(call));
    }
    return out;
  }

  // Starts the program on the account page and waits for the first read.
  void open(const Answer& status) {
    // Scripted before the start, because the page reads the status while it is being built.
    answer("--status-machine", status);
    ASSERT_EQ(start({"--account"}).status, 0);
    ASSERT_EQ(visiblePage(), "account");
    ASSERT_TRUE(waitIdle());
  }

  GtkWidget* pageBox() const { return page("account"); }
  // Counts as busy while the page is insensitive or the spinner turns, so waitIdle() returns once
  // both have ended.
  bool busy() const {
    gboolean active = FALSE;
    g_object_get(spinner(), "active", &active, nullptr);
    return !gtk_widget_get_sensitive(pageBox()) || active;
  }
  bool waitIdle() {
    return waitUntil([this] { return !busy(); });
  }
  GtkWidget* spinner() const {
    return gui::findWidget(pageBox(), [](GtkWidget* w) { return GTK_IS_SPINNER(w); });
  }
  // Compares the whole placeholder, which keeps "用户名" apart from "用户名或邮箱".
  GtkWidget* entry(std::string_view placeholder) const {
    return gui::findWidget(pageBox(), [placeholder](GtkWidget* w) {
      const char* text = GTK_IS_ENTRY(w) ? gtk_entry_get_placeholder_text(GTK_ENTRY(w)) : nullptr;
      return text != nullptr && placeholder == text;
    });
  }
  std::string text(std::string_view placeholder) const { return gtk_entry_get_text(GTK_ENTRY(entry(placeholder))); }
  // Replaces the entry's content rather than adding to it.
  void type(std::string_view placeholder, const std::string& value) const {
    gtk_entry_set_text(GTK_ENTRY(entry(placeholder)), value.c_str());
  }
  // gtk_button_clicked emits the signal directly: the handler has run when this returns, without a
  // turn of the main loop. That lets tests check the busy state right after a click. A failed
  // assertion here leaves this helper, not the calling test.
  void click(std::string_view label) const {
    GtkWidget* button = gui::findButton(pageBox(), label);
    ASSERT_NE(button, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(button));
  }
  // The page's own status line: the wrapped, selectable label beside the spinner.
  std::string pageStatus() const {
    GtkWidget* row = gtk_widget_get_parent(spinner());
    GtkWidget* label = gui::findWidget(row, [](GtkWidget* w) { return GTK_IS_LABEL(w); });
    return gtk_label_get_text(GTK_LABEL(label));
  }
  // Matches a frame by a label anywhere inside it, so the title must not occur within another
  // frame of the page.
  GtkWidget* frameWith(std::string_view title) const {
    return gui::findWidget(pageBox(), [title](GtkWidget* w) {
      return GTK_IS_FRAME(w) && gui::findLabel(w, title) != nullptr;
    });
  }
  // Which of the three views is visible ("" when none or several).
  std::string view() const {
    std::string shown;
    int visible = 0;
    // The account view is found through its logout button instead of a title; "account" is just
    // this test's name for it.
    for (const char* title : {"登录Mivora账户", "创建Mivora账户", "account"}) {
      GtkWidget* frame = std::string_view(title) == "account" ? accountFrame() : frameWith(title);
      // Looks at the frame's own visible flag, which does not depend on whether its parents are
      // shown.
      if (frame != nullptr && gtk_widget_get_visible(frame)) {
        shown = title;
        ++visible;
      }
    }
    return visible == 1 ? shown : "";
  }
  // Climbs from the logout button to the nearest enclosing frame; null when there is no such
  // button or frame.
  GtkWidget* accountFrame() const {
    GtkWidget* button = gui::findButton(pageBox(), "退出登录");
    while (button != nullptr && !GTK_IS_FRAME(button)) button = gtk_widget_get_parent(button);
    return button;
  }
  std::vector<GtkWidget*> accountLabels() const {
    return gui::findWidgets(accountFrame(), [](GtkWidget* w) { return GTK_IS_LABEL(w); });
  }
  // Relies on label order in the frame: the first holds name and e-mail, the second the sync
  // details. at() throws if the frame has fewer labels.
  std::string accountLabel() const { return gtk_label_get_text(GTK_LABEL(accountLabels().at(0))); }
  std::string detailLabel() const { return gtk_label_get_text(GTK_LABEL(accountLabels().at(1))); }

  path fake_;
  std::string oldPath_;
};

// The placeholders of the three secret entries. Tests go through them together to check when
// secrets are cleared or kept.
constexpr const char* kLoginPassword = "密码";
constexpr const char* kRegisterPassword = "密码（至少 8 位）";
constexpr const char* kRecovery = "已有恢复码可填；首次启用请留空";

// Secrets must travel on standard input, since command-line arguments can be seen by other
// processes. The cases compare both channels exactly.
TEST_F(AccountTest, EachButtonStartsItsCommandLineWithSecretsOnStandardInput) {
  open({kLoggedIn});
  answer("--login-stdin", {});
  answer("--register-stdin", {});
  answer("--enable-sync-stdin", {"已启用\n"});
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> typed;  // placeholder, text
    const char* button;
    std::vector<std::string> args;
    std::string input;
  };
  // The cases run one after another in the same window, which stays logged in. Buttons of the
  // hidden login and register views still work, because gtk_button_clicked does not ask whether a
  // button is shown. Commands without a scripted answer exit with 0 and print nothing.
  const std::vector<Case> cases = {
      {"custom server",
       {{"同步服务器网址，例如 https://192.168.1.20:8787", "https://sync.lan:8787"}, {"自签名 / 私有 CA 的 PEM 证书文件路径（系统受信任证书可留空）", ""}},
       "保存自定义服务器",
       {"--set-server", "https://sync.lan:8787", ""},
       ""},
      {"both server entries empty",
       {{"同步服务器网址，例如 https://192.168.1.20:8787", ""}, {"自签名 / 私有 CA 的 PEM 证书文件路径（系统受信任证书可留空）", ""}},
       "保存自定义服务器",
       {"--set-server", "", ""},
       ""},
      {"official server", {}, "恢复官方服务器", {"--reset-server"}, ""},
      {"login",
       {{"用户名或邮箱", "li@example.org"}, {kLoginPassword, " pa\tss 密码 "}},
       "登录",
       {"--login-stdin", "li@example.org"},
       " pa\tss 密码 "},
      {"register",
       {{"用户名", "li"}, {"邮箱", "li@example.org"}, {kRegisterPassword, "12345678"}},
       "注册并登录",
       {"--register-stdin", "li", "li@example.org"},
       "12345678"},
      {"enable with a recovery code", {{kRecovery, "ABCD-EFGH-1234"}}, "启用 / 解锁同步", {"--enable-sync-stdin"},
       "ABCD-EFGH-1234"},
      {"enable without one", {{kRecovery, ""}}, "启用 / 解锁同步", {"--enable-sync-stdin"}, ""},
      {"sync", {}, "立即同步", {"--sync-once"}, ""},
      {"logout", {}, "退出登录", {"--logout"}, ""},
  };
  // The one call so far is the status read made on opening.
  ASSERT_EQ(calls().size(), 1U);
  EXPECT_EQ(calls()[0].args, (std::vector<std::string>{"--status-machine"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also the index of the call that the click is about to start. A status read may follow the
    // command, so the last entry of calls() would be the wrong one to look at.
    const std::size_t before = calls().size();
    for (const auto& [placeholder, value] : c.typed) type(placeholder, value);
    click(c.button);
    for (const char* secret : {kLoginPassword, kRegisterPassword, kRecovery})
      EXPECT_EQ(text(secret), "") << secret << " is not empty once the command started";
    // Still before any turn of the main loop: the page has to be locked by the click itself, or a
    // second click could start another command.
    EXPECT_TRUE(busy());
    ASSERT_TRUE(waitUntil([&] { return calls().size() > before && !busy(); }));
    const Call call = calls().at(before);
    EXPECT_EQ(call.args, c.args);
    // An exact match, so the password's outer spaces and tab must be kept and no line end may be
    // added.
    EXPECT_EQ(call.input, c.input);
    // Let a delayed status read of enable or sync happen before the next case.
    waitUntil([] { return false; }, 1200ms);
    ASSERT_TRUE(waitIdle());
  }
}

// Feeds varied status answers to the page and checks view, labels and status line.
TEST_F(AccountTest, TheStatusAnswerChoosesTheViewAndFillsIt) {
  open({kLoggedIn});
  struct Case {
    const char* name;
    Answer status;
    const char* view;
    const char* account;
    const char* detail;
    const char* pageStatus;
  };
  // Of a repeated key the last value counts, and a line without a tab is skipped. 1700000000 is
  // 2023-11-14 22:13:20 UTC, shown to the minute; SetUp sets TZ to UTC so that the text does not
  // depend on the machine. In the last case exit status 3 outweighs the "logged_in 1" on standard
  // output, and the error text loses its CR LF.
  const std::vector<Case> cases = {
      {"never synced, markup characters shown literally",
       {"logged_in\t1\nname\t<li&wang>\nemail\ta&b@example.org\nenabled\t1\ngeneration\t7\nlast_sync\t0\nlast_error\t\n"},
       "account", "<li&wang>  a&b@example.org", "个人词库同步：已启用\n词库代数：7\n上次同步：尚未同步", "账户状态已更新"},
      {"last sync not a number, an error, no e-mail",
       {"logged_in\t1\nname\tli\nenabled\t0\ngeneration\t12\nlast_sync\tsoon\nlast_error\t网络不通\n"},
       "account", "li", "个人词库同步：尚未启用\n词库代数：12\n上次同步：尚未同步\n上次错误：网络不通", "账户状态已更新"},
      {"a time, the last repeat winning",
       {"logged_in\t0\nlogged_in\t1\nname\tli\nnoise without tab\nlast_sync\t1700000000\n"},
       "account", "li", "个人词库同步：尚未启用\n词库代数：\n上次同步：2023-11-14 22:13", "账户状态已更新"},
      {"logged in only when exactly 1", {"logged_in\ttrue\nname\tli\n"}, "登录Mivora账户", nullptr, nullptr, "尚未登录"},
      {"no answer at all", {""}, "登录Mivora账户", nullptr, nullptr, "尚未登录"},
      {"a failed read", {"logged_in\t1\n", 3, "配置损坏\r\n"}, "登录Mivora账户", nullptr, nullptr, "配置损坏"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start each case from the account view, so that a login view is news.
    answer("--status-machine", {kLoggedIn});
    velto::accountPage().loadStatus();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(view(), "account");
    answer("--status-machine", c.status);
    velto::accountPage().loadStatus();
    // Checked before the main loop turns: loadStatus() sets this text itself, and the answer
    // replaces it later.
    EXPECT_EQ(pageStatus(), "正在读取账户状态…");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(view(), c.view);
    EXPECT_EQ(pageStatus(), c.pageStatus);
    // Null in the cases that end in the login view, where there are no account labels to compare.
    if (c.account != nullptr) {
      EXPECT_EQ(accountLabel(), c.account);
      EXPECT_EQ(detailLabel(), c.detail);
    }
  }
}

// Secrets typed for one server must not stay around for another, so a successful change clears
// them, while a refused one leaves them for another try.
TEST_F(AccountTest, TheServerEntriesShowTheStatusAndAServerChangeClearsEverySecret) {
  open({"server_url\thttps://sync.lan:8787\nserver_ca\t/etc/velto/ca.pem\nlogged_in\t0\n"});
  EXPECT_EQ(text("同步服务器网址，例如 https://192.168.1.20:8787"), "https://sync.lan:8787");
  EXPECT_EQ(text("自签名 / 私有 CA 的 PEM 证书文件路径（系统受信任证书可留空）"), "/etc/velto/ca.pem");
  EXPECT_EQ(view(), "登录Mivora账户");

  // A refused change keeps what was typed.
  answer("--reset-server", {"", 1, "写不进配置\n"});
  for (const char* secret : {kLoginPassword, kRegisterPassword, kRecovery}) type(secret, "s3cret-typed");
  click("恢复官方服务器");
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(pageStatus(), "写不进配置");
  for (const char* secret : {kLoginPassword, kRegisterPassword, kRecovery}) EXPECT_EQ(text(secret), "s3cret-typed");
  // The two are the status read on opening and the refused reset.
  EXPECT_EQ(calls().size(), 2U) << "a failed server change reads no status";

  answer("--reset-server", {"已恢复官方服务器\n"});
  answer("--status-machine", {"logged_in\t0\n"});
  click("恢复官方服务器");
  ASSERT_TRUE(waitIdle());
  for (const char* secret : {kLoginPassword, kRegisterPassword, kRecovery}) EXPECT_EQ(text(secret), "") << secret;
  const std::vector<Call> all = calls();
  // The successful reset adds two calls: the command itself and then a status read, in that order.
  ASSERT_EQ(all.size(), 4U);
  EXPECT_EQ(all[2].args, (std::vector<std::string>{"--reset-server"}));
  EXPECT_EQ(all[3].args, (std::vector<std::string>{"--status-machine"}));
  EXPECT_EQ(text("同步服务器网址，例如 https://192.168.1.20:8787"), "") << "the entries follow the new status";
  EXPECT_EQ(pageStatus(), "尚未登录");
}

// Checks what the page refuses by itself, without starting velto-sync, and that the password entry
// is emptied either way.
TEST_F(AccountTest, InputChecksRefuseBeforeAnythingStarts) {
  open({"logged_in\t0\n"});
  answer("--register-stdin", {});
  answer("--login-stdin", {});
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> typed;
    const char* button;
    const char* refusal;  // null: it starts
    // The entry that must be empty after the click, whether refused or started; null for the
    // server cases, which involve no password.
    const char* password;
  };
  const char* const registerRefusal = "请填写用户名、邮箱和至少 8 位密码";
  // The minimum of 8 is counted in UTF-8 bytes: "abcdefg" has 7 and is refused, while "密码长" is 3
  // characters of 3 bytes, 9 in all, and is accepted.
  const std::vector<Case> cases = {
      {"seven ASCII characters", {{"用户名", "li"}, {"邮箱", "li@example.org"}, {kRegisterPassword, "abcdefg"}},
       "注册并登录", registerRefusal, kRegisterPassword},
      {"no e-mail", {{"用户名", "li"}, {"邮箱", ""}, {kRegisterPassword, "abcdefgh"}}, "注册并登录", registerRefusal,
       kRegisterPassword},
      {"no user", {{"用户名", ""}, {"邮箱", "li@example.org"}, {kRegisterPassword, "abcdefgh"}}, "注册并登录",
       registerRefusal, kRegisterPassword},
      {"three Chinese characters are nine bytes", {{"用户名", "li"}, {"邮箱", "li@example.org"}, {kRegisterPassword, "密码长"}},
       "注册并登录", nullptr, kRegisterPassword},
      {"login without a password", {{"用户名或邮箱", "li"}, {kLoginPassword, ""}}, "登录", "请输入用户名（或邮箱）和密码",
       kLoginPassword},
      {"login without a user", {{"用户名或邮箱", ""}, {kLoginPassword, "pw"}}, "登录", "请输入用户名（或邮箱）和密码",
       kLoginPassword},
      // velto-sync would read these as options (a user "--logout" would log out).
      {"user name like an option", {{"用户名或邮箱", "-x"}, {kLoginPassword, "pw"}}, "登录", kOptionLike, kLoginPassword},
      {"register user like an option", {{"用户名", "--logout"}, {"邮箱", "li@example.org"}, {kRegisterPassword, "abcdefgh"}},
       "注册并登录", kOptionLike, kRegisterPassword},
      {"e-mail like an option", {{"用户名", "li"}, {"邮箱", "-e"}, {kRegisterPassword, "abcdefgh"}}, "注册并登录",
       kOptionLike, kRegisterPassword},
      {"server like an option", {{"同步服务器网址，例如 https://192.168.1.20:8787", "--reset-server"}}, "保存自定义服务器",
       kOptionLike, nullptr},
      {"CA path like an option",
       {{"同步服务器网址，例如 https://192.168.1.20:8787", "https://sync.lan"}, {"自签名 / 私有 CA 的 PEM 证书文件路径（系统受信任证书可留空）", "-ca.pem"}},
       "保存自定义服务器", kOptionLike, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = calls().size();
    for (const auto& [placeholder, value] : c.typed) type(placeholder, value);
    click(c.button);
    if (c.password != nullptr) {
      EXPECT_EQ(text(c.password), "");
    }
    if (c.refusal != nullptr) {
      EXPECT_FALSE(busy());
      EXPECT_EQ(pageStatus(), c.refusal);
      // Lets the main loop run a while, so that a command started by mistake has time to record
      // its call before the count is compared.
      waitUntil([] { return false; }, 200ms);
      EXPECT_EQ(calls().size(), before) << "something was started";
    } else {
      ASSERT_TRUE(waitUntil([&] { return calls().size() > before && !busy(); }));
      // The text can be fixed here because just one case has a null refusal.
      EXPECT_EQ(calls().at(before).input, "密码长");
    }
    // Several cases fill in only some entries; text left by an earlier case could change which
    // refusal comes up.
    for (const char* clear : {"用户名", "邮箱", "用户名或邮箱", "同步服务器网址，例如 https://192.168.1.20:8787",
                              "自签名 / 私有 CA 的 PEM 证书文件路径（系统受信任证书可留空）"})
      type(clear, "");
  }
}

// A recovery code has to stay on screen for the user to write down, so the delayed status read,
// whose message would replace it, is left out when the answer contains one.
TEST_F(AccountTest, AnEnableAnswerWithARecoveryCodeStaysAndAnotherIsReplacedLater) {
  open({kLoggedIn});
  struct Case {
    const char* answer;
    bool reloads;
  };
  for (const Case& c : {Case{"已启用。恢复码：K7Q2-99XA-PLM3，请抄下来保存\n", false}, Case{"同步已解锁\n", true}}) {
    SCOPED_TRACE(c.answer);
    answer("--enable-sync-stdin", {c.answer});
    const std::size_t before = calls().size();
    click("启用 / 解锁同步");
    ASSERT_TRUE(waitUntil([&] { return calls().size() > before && !busy(); }));
    // The answer without its final newline; the length is in bytes, and the newline is one byte.
    const std::string shown(c.answer, std::string_view(c.answer).size() - 1);
    EXPECT_EQ(pageStatus(), shown);
    EXPECT_EQ(status(), shown) << "the status bar hears of it";
    // Nothing before 900 ms; afterwards a status read only without a code.
    waitUntil([] { return false; }, 500ms);
    // The command alone: the delayed status read must not have happened yet.
    EXPECT_EQ(calls().size(), before + 1);
    // With the 500 ms before, this makes 1.5 s since the command ended, well past the delay, so a
    // read that has not come by now was not scheduled.
    waitUntil([] { return false; }, 1000ms);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(calls().size(), before + (c.reloads ? 2 : 1));
    EXPECT_EQ(pageStatus(), c.reloads ? "账户状态已更新" : shown);
  }
}

TEST_F(AccountTest, SyncAnswersAreShownWithoutLineEndsOrWithAFallback) {
  open({kLoggedIn});
  struct Case {
    const char* name;
    Answer sync;
    const char* shown;
  };
  // Exit status 0 shows standard output; another status shows error output and ignores standard
  // output. Line ends are stripped from the end, repeated ones too, and a fixed text stands in
  // when nothing is left.
  const std::vector<Case> cases = {
      {"two CR LF pairs", {"已同步 12 条\r\n\r\n"}, "已同步 12 条"},
      {"exit 1 with nothing on error output", {"", 1}, "操作失败"},
      {"exit 2 with an error", {"ignored output\n", 2, "服务器不可达\n"}, "服务器不可达"},
      {"success without output", {""}, "操作完成"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer("--sync-once", c.sync);
    click("立即同步");
    // No call count is needed here, since the click has already made the page busy before the wait
    // begins.
    ASSERT_TRUE(waitUntil([this] { return !busy(); }));
    EXPECT_EQ(pageStatus(), c.shown);
    EXPECT_EQ(status(), c.shown);
    waitUntil([] { return false; }, 1200ms);  // a success reads the status again
    ASSERT_TRUE(waitIdle());
  }
}

// Logging out changes the view through the status read that follows it, not directly. A refused
// logout therefore leaves the account view standing.
TEST_F(AccountTest, AFailedLogoutKeepsTheViewAndAFailedStatusReadShowsTheLogin) {
  open({kLoggedIn});
  ASSERT_EQ(view(), "account");
  answer("--logout", {"", 1, "还有未上传的改动\n"});
  click("退出登录");
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(pageStatus(), "还有未上传的改动");
  EXPECT_EQ(view(), "account");

  answer("--logout", {"已退出\n"});
  // The logout succeeds but the read after it fails without a message: the page falls back to the
  // login view, and "操作失败" from the read replaces the logout's own answer.
  answer("--status-machine", {"", 1});
  click("退出登录");
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(view(), "登录Mivora账户");
  EXPECT_EQ(pageStatus(), "操作失败");
  // Switching between login and register takes effect within the click; nothing has to be awaited.
  click("创建账户");
  EXPECT_EQ(view(), "创建Mivora账户");
  click("返回登录");
  EXPECT_EQ(view(), "登录Mivora账户");
}

// With PATH naming a directory that holds no velto-sync, the start itself fails and there is no
// child to wait for. The page must undo its busy state on this path too.
TEST_F(AccountTest, AMissingProgramFailsAtOnceAndLeavesNothingBusy) {
  ::setenv("PATH", (scratch_ / "empty-bin").c_str(), 1);
  ASSERT_EQ(start({"--account"}).status, 0);
  // The first read failed while the page was built.
  EXPECT_FALSE(busy());
  EXPECT_EQ(view(), "登录Mivora账户");
  // Kept for comparison: the login attempt below must fail with the same text, whichever command
  // was meant to run.
  const std::string first = pageStatus();
  EXPECT_NE(first.find("velto-sync"), std::string::npos) << first;
  type("用户名或邮箱", "li");
  type(kLoginPassword, "password");
  click("登录");
  // No turn of the main loop: the failure is there at once.
  EXPECT_FALSE(busy());
  EXPECT_EQ(pageStatus(), first);
  // The password is gone even though no process ever received it.
  EXPECT_EQ(text(kLoginPassword), "");
}

// The child exits while the page still has input to write. The page must end up idle with a
// message, neither waiting for the write to finish nor ended by a signal.
TEST_F(AccountTest, AChildThatExitsWithoutReadingItsInputGivesAFailureText) {
  open({"logged_in\t0\n"});
  // The program ignores SIGPIPE from its start (the frame's main); this
  // process stands in for it as the running instance.
  std::signal(SIGPIPE, SIG_IGN);
  Answer early{"", 0, "不读输入\n"};
  early.readInput = false;
  // Replaces the 0 given above, so the script exits with failure.
  early.code = 1;
  answer("--login-stdin", early);
  type("用户名或邮箱", "li");
  std::string longPassword;
  for (int i = 0; i < 60000; ++i) longPassword += "密";  // 180,000 bytes: more than a pipe holds
  type(kLoginPassword, longPassword);
  click("登录");
  ASSERT_TRUE(waitIdle());
  // The wording is left open; it just has to be some text other than the busy one below, which
  // names the official server because the status gave no server_url.
  EXPECT_FALSE(pageStatus().empty());
  EXPECT_NE(pageStatus(), "正在登录 官方服务器…");
}

// The second start must reach the running instance and switch its page, not open another window.
TEST_F(AccountTest, ASecondStartWithAccountShowsThePageInTheRunningWindow) {
  answer("--status-machine", {"logged_in\t0\n"});
  ASSERT_EQ(start({}).status, 0);
  EXPECT_EQ(visiblePage(), "mode");
  GtkWidget* const first = window();
  ASSERT_EQ(start({"--account"}).status, 0);
  // Compares widget pointers, so a window rebuilt with the same content would not pass.
  EXPECT_EQ(window(), first);
  EXPECT_EQ(visiblePage(), "account");
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(view(), "登录Mivora账户");
}

TEST_F(AccountTest, TheLoginBusyTextNamesTheServerHost) {
  // The busy text is to show the host alone: port 8787 and path /v1 are dropped, leaving sync.lan.
  open({"server_url\thttps://sync.lan:8787/v1\nlogged_in\t0\n"});
  answer("--login-stdin", {"", 0, "", "0.5"});
  type("用户名或邮箱", "li");
  type(kLoginPassword, "pw");
  click("登录");
  EXPECT_EQ(pageStatus(), "正在登录 sync.lan…");
  ASSERT_TRUE(waitIdle());
}

// The lexicon check and the account page each keep their own busy state. The gate holds the check
// open for as long as the test needs to run an account command beside it.
TEST_F(AccountTest, TheLatestLexiconCheckRunsBesideTheAccountPage) {
  open({kLoggedIn});
  GtkWidget* latest = gui::findButton(page("dict"), "立即同步最新词源");
  ASSERT_NE(latest, nullptr);
  // Looked up once by its initial text and kept as a pointer, because the check overwrites that
  // text and a later search for it would find nothing.
  GtkWidget* note = gui::findLabel(page("dict"), "每小时定时同步保留；也可立即手动拉取服务器词源。");
  ASSERT_NE(note, nullptr);
  ASSERT_EQ(gtk_widget_get_parent(note), gtk_widget_get_parent(latest)) << "the label sits beside the button";
  auto noteText = [note] { return std::string(gtk_label_get_text(GTK_LABEL(note))); };

  Answer gated{"最新词源已是 2026-05-01 版\r\n"};
  gated.gated = true;
  answer("--check-latest-lexicon", gated);
  answer("--sync-once", {"已同步\n"});
  const std::size_t before = calls().size();
  gtk_button_clicked(GTK_BUTTON(latest));
  // While a check runs its button is insensitive; the waits below take its return to sensitive as
  // the end of the check.
  EXPECT_FALSE(gtk_widget_get_sensitive(latest));
  // Both ends are checked and the part between them, where the text says what it connects to, is
  // left open.
  EXPECT_TRUE(noteText().starts_with("正在连接 ")) << noteText();
  EXPECT_TRUE(noteText().ends_with(" 并校验清单…")) << noteText();
  // The account page does not wait for the check, nor the check for it.
  EXPECT_FALSE(busy());
  click("立即同步");
  ASSERT_TRUE(waitUntil([this] { return !busy(); }));
  EXPECT_EQ(pageStatus(), "已同步");
  // The sync has finished while the gate is still closed, so the check must still be running.
  EXPECT_FALSE(gtk_widget_get_sensitive(latest));
  openGate("--check-latest-lexicon");
  ASSERT_TRUE(waitUntil([latest] { return gtk_widget_get_sensitive(latest); }));
  EXPECT_EQ(noteText(), "最新词源已是 2026-05-01 版");
  EXPECT_EQ(status(), "最新词源已是 2026-05-01 版");
  const std::vector<Call> all = calls();
  ASSERT_GT(all.size(), before);
  EXPECT_EQ(all.at(before).args, std::vector<std::string>{"--check-latest-lexicon"});
  EXPECT_EQ(all.at(before).input, "") << "no standard input";

  struct Case {
    const char* name;
    Answer check;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"success without output", {""}, "最新词源同步完成"},
      {"failure without error output", {"", 1}, "最新词源同步失败"},
      {"failure with error output", {"ignored\n", 4, "清单签名不对\n"}, "清单签名不对"},
  };
  // answer() removes the gate of the first part, so these checks finish without openGate().
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer("--check-latest-lexicon", c.check);
    gtk_button_clicked(GTK_BUTTON(latest));
    ASSERT_TRUE(waitUntil([latest] { return gtk_widget_get_sensitive(latest); }));
    EXPECT_EQ(noteText(), c.shown);
    EXPECT_EQ(status(), c.shown);
  }

  ::setenv("PATH", (scratch_ / "empty-bin").c_str(), 1);
  gtk_button_clicked(GTK_BUTTON(latest));
  // Checked without a turn of the main loop: a failed start has to give the button back within the
  // click.
  EXPECT_TRUE(gtk_widget_get_sensitive(latest)) << "a missing program leaves nothing running";
  EXPECT_NE(noteText().find("velto-sync"), std::string::npos) << noteText();
  EXPECT_EQ(status(), noteText());
}

}  // namespace

// The account and sync page and the latest-lexicon button: velto-sync runs
// as a child whose pipes the main loop serves.
#include "velto/settings/account_page.hpp"

#include <gio/gio.h>
#include <string.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "velto/settings/frame.hpp"

#ifndef VELTO_UPDATE_HOST
#error "VELTO_UPDATE_HOST names the host the latest lexicon comes from"
#endif

namespace velto {

namespace {

// Drives the account form and the latest-lexicon button by running a child program for each
// request and turning its exit status and output into widget state. A page action marks the page
// busy and goes through run and runSyncProgram; communicated collects the result on the main loop,
// and a completion shows the text or reads the account status again. Passwords and recovery codes
// travel as SecretText over standard input, not as arguments. The alive_ token, shared by build,
// the destroy handler and pending completions, drops results for a page that has gone. The lexicon
// button follows its own path, guarded by weak widget pointers instead.
constexpr const char* kProgram = "velto-sync";
constexpr const char* kCannotStart = "无法启动 velto-sync";
constexpr const char* kOptionLike = "服务器地址、证书路径、用户名和邮箱不能以 - 开头";
constexpr const char* kExampleServer = "https://192.168.1.20:8787";
constexpr const char* kSelfHostGuide = "https://mivora.app/docs/sync/self-hosted";
// How long the result of a sync or of enabling sync stays readable before the status reload
// replaces it in the same label.
constexpr unsigned kReloadDelayMs = 900;

// What one run of velto-sync came to.
struct Outcome {
  // False only when the child could not be started; a communication error still leaves it true.
  bool started = false;
  // Stays false for a non-zero exit status, a death by signal and a communication error alike.
  bool exitedZero = false;
  std::string out;
  std::string err;
  std::string error;  // the start or communication error's message
};

using OutcomeHandler = std::function<void(Outcome)>;

// State of one running child. It owns the process reference and the handler from the moment
// runSyncProgram allocates it until communicated deletes it.
struct Pending {
  GSubprocess* process;
  OutcomeHandler done;
};

// Copies by size, so a zero byte does not cut the output short. GLib may return a null data
// pointer for empty bytes, hence the substitute literal.
std::string bytesText(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data != nullptr ? data : "", size);
}

// Completion of the asynchronous exchange, reached after the child has ended and both output pipes
// are drained. It does the whole cleanup and then hands the outcome on.
void communicated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  Outcome outcome;
  outcome.started = true;
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  if (g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, &err, &error)) {
    // The finish call succeeds whatever the exit status was, so that is tested separately. The
    // status is only defined for a normal exit, which is why the first test must come first.
    outcome.exitedZero =
        g_subprocess_get_if_exited(pending->process) && g_subprocess_get_exit_status(pending->process) == 0;
    outcome.out = bytesText(out);
    outcome.err = bytesText(err);
  } else {
    outcome.error = error != nullptr ? error->message : "";
  }
  if (out != nullptr) g_bytes_unref(out);
  if (err != nullptr) g_bytes_unref(err);
  if (error != nullptr) g_error_free(error);
  // The handler is moved out and the run's state released before it is called, because the handler
  // may start the next run straight away, as a status reload after login does.
  OutcomeHandler done = std::move(pending->done);
  g_object_unref(pending->process);
  delete pending;
  done(std::move(outcome));
}

// Starts velto-sync with `arguments`. With `stdinPipe` the input (possibly
// none) is written to its standard input, which is then closed; without it
// the child reads from /dev/null. `done` runs on the main loop, or at once
// when the program cannot start.
void runSyncProgram(const std::vector<std::string>& arguments, SecretText input, bool stdinPipe,
                    OutcomeHandler done) {
  // The array borrows the strings' buffers, so `arguments` must not change before the spawn
  // returns. No shell is involved: spaces and quotes reach the child as they are. The closing null
  // marks the end of the list.
  std::vector<const gchar*> argv{kProgram};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const auto flags = static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE |
      (stdinPipe ? G_SUBPROCESS_FLAGS_STDIN_PIPE : G_SUBPROCESS_FLAGS_NONE));
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(argv.data(), flags, &error);
  // Here `done` runs before this function returns. Callers therefore mark the page busy before
  // starting a run; doing it afterwards would leave the page busy for good after a failed start.
  if (process == nullptr) {
    Outcome outcome;
    outcome.error = error != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    done(std::move(outcome));
    return;
  }
  // With a pipe GIO wants bytes: empty ones write nothing and close it.
  GBytes* bytes = stdinPipe ? g_bytes_new(nullptr, 0) : nullptr;
  if (stdinPipe && !input.empty()) {
    // The empty placeholder is released before the pointer is reused for the real input.
    g_bytes_unref(bytes);
    // The bytes point into the secret itself, which is wiped when GIO has
    // written them and lets go of them.
    auto* held = new SecretText(std::move(input));
    bytes = g_bytes_new_with_free_func(held->text().data(), held->text().size(),
                                       [](gpointer p) { delete static_cast<SecretText*>(p); }, held);
  }
  // Takes over the process reference returned by the spawn; communicated gives it back.
  auto* pending = new Pending{process, std::move(done)};
  g_subprocess_communicate_async(process, bytes, nullptr, communicated, pending);
  // Drops only the local reference. The running operation holds its own, so the secret lives on
  // until the write is over.
  if (bytes != nullptr) g_bytes_unref(bytes);
}

// Shown in labels, which need UTF-8; line ends at the end removed.
std::string displayText(std::string text) {
  // Invalid bytes are replaced rather than rejected, so output in another encoding still yields a
  // readable label. GLib allocates the result, which is copied and freed here.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  text = valid;
  g_free(valid);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The text of an ended run: standard output (or `doneText`) on success; on
// failure the error output, else the error's message, else `failedText`.
std::string outcomeText(const Outcome& outcome, const char* doneText, const char* failedText) {
  // A failed start has no output to look at, so it is settled first. For example, exit status 1
  // with "no route\n" on the error output gives "no route", while a silent exit 1 falls through to
  // `failedText`.
  if (!outcome.started) return displayText(outcome.error.empty() ? kCannotStart : outcome.error);
  if (outcome.exitedZero) return displayText(outcome.out.empty() ? doneText : outcome.out);
  if (!outcome.err.empty()) return displayText(outcome.err);
  if (!outcome.error.empty()) return displayText(outcome.error);
  return failedText;
}

// The text is parsed as Pango markup. Callers here pass literals; text that comes from outside has
// to be escaped first, as showStatus does with the account name.
GtkWidget* markupLabel(const char* markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

GtkWidget* wrappedLabel(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

GtkWidget* row() { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8); }

// Returns the frame and stores its inner box in `*box` for the caller to fill. The no-show-all
// flag keeps a form hidden when the surrounding window is shown with all its children, until
// showView picks it.
GtkWidget* formFrame(int spacing, GtkWidget** box) {
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_widget_set_no_show_all(frame, TRUE);
  gtk_widget_set_halign(frame, GTK_ALIGN_START);
  *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
  gtk_container_set_border_width(GTK_CONTAINER(*box), 18);
  gtk_container_add(GTK_CONTAINER(frame), *box);
  return frame;
}

// The member function is a template argument, so the lambda captures nothing and can be a plain C
// callback with the page as its data. The page object must outlive the button.
template <void (AccountPage::*Action)()>
GtkWidget* actionButton(AccountPage* page, const char* label) {
  GtkWidget* button = gtk_button_new_with_label(label);
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     (static_cast<AccountPage*>(data)->*Action)();
                   }),
                   page);
  return button;
}

// Points `slot` at a widget and has GTK null it when the widget is finalized. The old registration
// is removed first; otherwise the previous widget's end would null the slot while it already
// points at the new one.
void track(GtkWidget*& slot, GtkWidget* widget) {
  if (slot != nullptr) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  slot = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&slot));
}

}  // namespace

// Reads one key, TAB, value per line. Only the first TAB splits, so a value may contain more of
// them; a line without one is skipped, and a repeated key keeps its last value.
// "logged_in\t1\nname\tAnn" gives two entries, the last line needing no line end.
std::map<std::string, std::string> parseSyncStatus(std::string_view answer) {
  std::map<std::string, std::string> status;
  while (!answer.empty()) {
    const std::size_t end = answer.find('\n');
    const std::string_view line = answer.substr(0, end);
    // Without a further line end the view becomes empty, which ends the loop after this line.
    answer = end == std::string_view::npos ? std::string_view{} : answer.substr(end + 1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    status[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
  }
  return status;
}

// Turns seconds since the epoch into local time to the minute. Empty text, "0", text without a
// leading number and values out of range all read as never synced.
std::string lastSyncText(const std::string& value) {
  constexpr const char* kNever = "尚未同步";
  if (value.empty() || value == "0") return kNever;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  const long long seconds = std::strtoll(value.c_str(), &end, 10);
  if (end == value.c_str() || errno == ERANGE) return kNever;
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The comparison catches a time_t too narrow for the value; localtime_r returns null when the
  // year does not fit.
  if (static_cast<long long>(when) != seconds || localtime_r(&when, &local) == nullptr) return kNever;
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return kNever;
  return text;
}

std::string serverHost(const std::string& address) {
  std::string_view rest = address;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed IPv6 address contains colons, so it must be handled before the port is cut. With
  // no closing bracket, npos + 1 wraps to 0 and the host is empty.
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

SecretText::SecretText(const char* text) : text_(text != nullptr ? text : "") {}

// Moving a short string copies its characters and leaves them in the source, so the source is
// wiped as well.
SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  // Without this test a self-move would wipe the value before reading it.
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() {
  // The whole buffer: a moved-from short string keeps its old bytes there.
  text_.resize(text_.capacity());
  // Unlike memset, explicit_bzero is not optimised away although the text is cleared right after.
  // Growing to the capacity did not reallocate, so this is the buffer that held the secret.
  explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

// A missing key reads as empty, which showStatus treats as not set; the map itself is not changed.
std::string AccountPage::value(const std::map<std::string, std::string>& status, const std::string& key) {
  const auto it = status.find(key);
  return it != status.end() ? it->second : std::string();
}

GtkWidget* AccountPage::entry(const char* placeholder, bool secret) {
  GtkWidget* widget = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(widget), placeholder);
  gtk_entry_set_activates_default(GTK_ENTRY(widget), TRUE);
  // Masks the typed text and tells input methods that the field holds a password.
  if (secret) {
    gtk_entry_set_visibility(GTK_ENTRY(widget), FALSE);
    gtk_entry_set_invisible_char(GTK_ENTRY(widget), 0x2022);
    gtk_entry_set_input_purpose(GTK_ENTRY(widget), GTK_INPUT_PURPOSE_PASSWORD);
  }
  return widget;
}

// Moves the field's content into a wiping holder and empties the field. Login and registration
// call it before their checks, so a refused attempt also has to be typed again.
SecretText AccountPage::takeSecret(GtkWidget* entry) {
  SecretText secret(gtk_entry_get_text(GTK_ENTRY(entry)));
  // The entry's buffer clears the old text's memory when it is replaced.
  gtk_entry_set_text(GTK_ENTRY(entry), "");
  return secret;
}

std::string AccountPage::textOf(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

GtkWidget* AccountPage::build() {
  *alive_ = false;
  // A fresh token per built page: completions that belong to an earlier page can no longer lock
  // theirs and are dropped.
  alive_ = std::make_shared<bool>(true);

  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_widget_set_margin_top(page, 22);
  gtk_widget_set_margin_bottom(page, 22);
  gtk_widget_set_margin_start(page, 26);
  gtk_widget_set_margin_end(page, 26);
  page_ = page;
  // Clearing the flag drops results still on their way, and a null page_ turns setBusy and
  // loadStatus into no-ops, so neither reaches for destroyed widgets.
  g_signal_connect(page, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<AccountPage*>(data);
                     *self->alive_ = false;
                     self->page_ = nullptr;
                   }),
                   this);
  // Widgets left at GTK's default alignment would stretch across the page, so they are set to
  // start at the left at their natural width.
  auto add = [page](GtkWidget* child) {
    if (gtk_widget_get_halign(child) == GTK_ALIGN_FILL) gtk_widget_set_halign(child, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(page), child, FALSE, FALSE, 0);
  };

  add(markupLabel("<big><b>账户与同步</b></big>"));
  add(wrappedLabel("端到端加密同步个人词库；输入法进程本身不联网。密码保存在系统密钥环中。"));
  server_ = entry((std::string("同步服务器网址，例如 ") + kExampleServer).c_str(), false);
  gtk_entry_set_width_chars(GTK_ENTRY(server_), 48);
  add(server_);
  ca_ = entry("自签名 / 私有 CA 的 PEM 证书文件路径（系统受信任证书可留空）", false);
  gtk_entry_set_width_chars(GTK_ENTRY(ca_), 48);
  add(ca_);
  GtkWidget* servers = row();
  gtk_box_pack_start(GTK_BOX(servers), actionButton<&AccountPage::onSaveServer>(this, "保存自定义服务器"), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(servers), actionButton<&AccountPage::onOfficialServer>(this, "恢复官方服务器"), FALSE,
                     FALSE, 0);
  add(servers);
  add(wrappedLabel("先保存再登录。账号、密钥按服务器隔离。HTTPS 验证证书；HTTP 仅限可信局域网调试。具体使用请参考官网。"));
  add(gtk_link_button_new_with_label(kSelfHostGuide, "官网：自建同步服务器使用说明"));

  GtkWidget* progress = row();
  spinner_ = gtk_spinner_new();
  status_ = gtk_label_new("正在读取账户状态…");
  gtk_label_set_line_wrap(GTK_LABEL(status_), TRUE);
  gtk_label_set_selectable(GTK_LABEL(status_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(status_), 0.0F);
  gtk_box_pack_start(GTK_BOX(progress), spinner_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(progress), status_, TRUE, TRUE, 0);
  // Packed directly instead of through `add`, which would turn this alignment into START and keep
  // the status text from using the full width.
  gtk_widget_set_halign(progress, GTK_ALIGN_FILL);
  gtk_box_pack_start(GTK_BOX(page), progress, FALSE, FALSE, 0);

  GtkWidget* box = nullptr;
  // `box` is reused: each formFrame call points it at the new form's inner box, so a form must be
  // filled before the next one is created.
  loginFrame_ = formFrame(10, &box);
  gtk_box_pack_start(GTK_BOX(box), markupLabel("<b>登录Mivora账户</b>"), FALSE, FALSE, 0);
  loginUser_ = entry("用户名或邮箱", false);
  loginPassword_ = entry("密码", true);
  gtk_box_pack_start(GTK_BOX(box), loginUser_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), loginPassword_, FALSE, FALSE, 0);
  GtkWidget* loginRow = row();
  gtk_box_pack_start(GTK_BOX(loginRow), actionButton<&AccountPage::onLogin>(this, "登录"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(loginRow), actionButton<&AccountPage::onShowRegister>(this, "创建账户"), FALSE, FALSE,
                     0);
  gtk_box_pack_start(GTK_BOX(box), loginRow, FALSE, FALSE, 0);
  add(loginFrame_);

  registerFrame_ = formFrame(10, &box);
  gtk_box_pack_start(GTK_BOX(box), markupLabel("<b>创建Mivora账户</b>"), FALSE, FALSE, 0);
  registerUser_ = entry("用户名", false);
  registerEmail_ = entry("邮箱", false);
  registerPassword_ = entry("密码（至少 8 位）", true);
  for (GtkWidget* field : {registerUser_, registerEmail_, registerPassword_})
    gtk_box_pack_start(GTK_BOX(box), field, FALSE, FALSE, 0);
  GtkWidget* registerRow = row();
  gtk_box_pack_start(GTK_BOX(registerRow), actionButton<&AccountPage::onRegister>(this, "注册并登录"), FALSE, FALSE,
                     0);
  gtk_box_pack_start(GTK_BOX(registerRow), actionButton<&AccountPage::onShowLogin>(this, "返回登录"), FALSE, FALSE,
                     0);
  gtk_box_pack_start(GTK_BOX(box), registerRow, FALSE, FALSE, 0);
  add(registerFrame_);

  accountFrame_ = formFrame(11, &box);
  accountLabel_ = gtk_label_new(nullptr);
  gtk_label_set_selectable(GTK_LABEL(accountLabel_), TRUE);
  gtk_widget_set_halign(accountLabel_, GTK_ALIGN_START);
  detailLabel_ = wrappedLabel("");
  recoveryCode_ = entry("已有恢复码可填；首次启用请留空", false);
  gtk_box_pack_start(GTK_BOX(box), accountLabel_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), detailLabel_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), recoveryCode_, FALSE, FALSE, 0);
  GtkWidget* accountRow = row();
  gtk_box_pack_start(GTK_BOX(accountRow), actionButton<&AccountPage::onEnable>(this, "启用 / 解锁同步"), FALSE, FALSE,
                     0);
  gtk_box_pack_start(GTK_BOX(accountRow), actionButton<&AccountPage::onSync>(this, "立即同步"), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(accountRow), actionButton<&AccountPage::onLogout>(this, "退出登录"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), accountRow, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), wrappedLabel("启用后由桌面登录项在后台自动同步（约每 10 分钟；无输入时 CPU 为 0）。"),
                     FALSE, FALSE, 0);
  add(accountFrame_);

  // Has to come last. If the program cannot start, the answer is shown before this call returns,
  // and that touches the forms and labels created above. Until an answer comes all three forms
  // stay hidden.
  loadStatus();
  return page;
}

// Disabling the whole page keeps a second page action from starting while one runs. An empty text
// leaves the status line as it was, and a destroyed page is ignored.
void AccountPage::setBusy(bool busy, const std::string& text) {
  if (page_ == nullptr) return;
  if (busy)
    gtk_spinner_start(GTK_SPINNER(spinner_));
  else
    gtk_spinner_stop(GTK_SPINNER(spinner_));
  if (!text.empty()) gtk_label_set_text(GTK_LABEL(status_), text.c_str());
  gtk_widget_set_sensitive(page_, busy ? FALSE : TRUE);
}

// Makes `frame` the single visible form of the three.
void AccountPage::showView(GtkWidget* frame) {
  for (GtkWidget* other : {loginFrame_, registerFrame_, accountFrame_})
    if (other != frame) gtk_widget_hide(other);
  // Shown with its children, yet still left alone by a later show-all.
  gtk_widget_set_no_show_all(frame, FALSE);
  gtk_widget_show_all(frame);
  gtk_widget_set_no_show_all(frame, TRUE);
}

// Starts a page-bound run with a standard input pipe; an empty `input` gives the child an
// immediate end of input. `done` gets the success flag and a text ready for a label. Destroying
// the page drops the result but does not stop the child.
void AccountPage::run(const std::vector<std::string>& arguments, SecretText input, Completion done) {
  std::weak_ptr<bool> alive = alive_;
  runSyncProgram(arguments, std::move(input), true,
                 [alive, done = std::move(done)](Outcome outcome) {
                   // Two cases are covered: the lock fails once a rebuild has replaced the token,
                   // and the flag is false when the page was destroyed without a rebuild.
                   const auto token = alive.lock();
                   if (!token || !*token) return;  // the page is gone
                   done(outcome.started && outcome.exitedZero, outcomeText(outcome, "操作完成", "操作失败"));
                 });
}

// Reads the address field as it stands, which may differ from the saved server. An empty or
// hostless address gives the wording for the official server.
std::string AccountPage::syncHost() const {
  const std::string host = server_ != nullptr ? serverHost(textOf(server_)) : std::string();
  return host.empty() ? "官方服务器" : host;
}

// These texts become separate arguments of the child, where a leading '-' could be read as an
// option. Returns true when one was refused, with the reason already on the status line, so the
// caller just returns.
bool AccountPage::refuseOptionLike(std::initializer_list<GtkWidget*> entries) {
  for (GtkWidget* field : entries) {
    if (textOf(field).starts_with('-')) {
      setBusy(false, kOptionLike);
      return true;
    }
  }
  return false;
}

void AccountPage::stopBusyShowing(const std::string& text) { setBusy(false, text); }

// Chooses the visible form from a status run. A failed run falls back to the login form with the
// error beside it. A successful run that printed nothing arrives as a text without a TAB, parses
// to no keys and so counts as not logged in.
void AccountPage::showStatus(bool success, const std::string& text) {
  if (!success) {
    showView(loginFrame_);
    setBusy(false, text);
    return;
  }
  const auto status = parseSyncStatus(text);
  // Both server fields are overwritten with what the child reports, including edits not yet saved.
  gtk_entry_set_text(GTK_ENTRY(server_), displayText(value(status, "server_url")).c_str());
  gtk_entry_set_text(GTK_ENTRY(ca_), displayText(value(status, "server_ca")).c_str());
  if (value(status, "logged_in") != "1") {
    showView(loginFrame_);
    setBusy(false, "尚未登录");
    return;
  }
  showView(accountFrame_);
  // The name comes from the child's output, so a '<' or '&' in it would break the label's markup
  // unless escaped.
  gchar* name = g_markup_escape_text(displayText(value(status, "name")).c_str(), -1);
  std::string markup = std::string("<b>") + name + "</b>";
  g_free(name);
  if (const std::string email = displayText(value(status, "email")); !email.empty()) {
    gchar* escaped = g_markup_escape_text(email.c_str(), -1);
    markup += std::string("  ") + escaped;
    g_free(escaped);
  }
  gtk_label_set_markup(GTK_LABEL(accountLabel_), markup.c_str());
  std::string detail = value(status, "enabled") == "1" ? "个人词库同步：已启用" : "个人词库同步：尚未启用";
  detail += "\n词库代数：" + value(status, "generation");
  detail += "\n上次同步：" + lastSyncText(value(status, "last_sync"));
  if (const std::string error = value(status, "last_error"); !error.empty()) detail += "\n上次错误：" + error;
  // Set as plain text, so the values need no escaping here, only valid UTF-8. The last error takes
  // a line only when there is one.
  gtk_label_set_text(GTK_LABEL(detailLabel_), displayText(detail).c_str());
  setBusy(false, "账户状态已更新");
}

// Shared end of login, registration and logout. Success leaves the choice of form to a fresh
// status run, which keeps the page busy until it answers; failure keeps the current form and shows
// the reason.
void AccountPage::accountDone(bool success, const std::string& text) {
  if (success)
    loadStatus();
  else
    setBusy(false, text);
}

void AccountPage::serverDone(bool success, const std::string& text) {
  stopBusyShowing(text);
  if (!success) return;
  // Accounts and keys belong to one server.
  for (GtkWidget* secret : {loginPassword_, registerPassword_, recoveryCode_}) takeSecret(secret);
  // The login state may differ on the newly chosen server, so the form on display can no longer be
  // relied on.
  loadStatus();
}

// Asks the child for the machine-readable status. The result replaces the status line, which is
// why callers with a message worth reading use loadStatusDelayed.
void AccountPage::loadStatus() {
  if (page_ == nullptr) return;
  setBusy(true, "正在读取账户状态…");
  run({"--status-machine"}, {}, [this](bool success, std::string text) { showStatus(success, text); });
}

// The timer owns a heap copy of the weak token, freed by the destroy notification. If the page is
// destroyed or rebuilt during the delay, nothing is loaded.
void AccountPage::loadStatusDelayed() {
  auto* alive = new std::weak_ptr<bool>(alive_);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kReloadDelayMs,
      [](gpointer data) -> gboolean {
        const auto token = static_cast<std::weak_ptr<bool>*>(data)->lock();
        if (token && *token) accountPage().loadStatus();
        return G_SOURCE_REMOVE;
      },
      alive, [](gpointer data) { delete static_cast<std::weak_ptr<bool>*>(data); });
}

// The official case ignores both fields. The custom case passes the certificate path even when it
// is empty, so the child gets the same number of arguments either way.
void AccountPage::saveServer(bool official) {
  if (!official && refuseOptionLike({server_, ca_})) return;
  setBusy(true, "正在保存服务器…");
  std::vector<std::string> arguments{"--reset-server"};
  if (!official) arguments = {"--set-server", textOf(server_), textOf(ca_)};
  run(arguments, {}, [this](bool success, std::string text) { serverDone(success, text); });
}

// The user name is passed as an argument and the password through standard input, which keeps it
// out of the process list.
void AccountPage::login() {
  SecretText password = takeSecret(loginPassword_);
  const std::string user = textOf(loginUser_);
  if (user.empty() || password.empty()) {
    setBusy(false, "请输入用户名（或邮箱）和密码");
    return;
  }
  if (refuseOptionLike({loginUser_})) return;
  setBusy(true, "正在登录 " + syncHost() + "…");
  run({"--login-stdin", user}, std::move(password), [this](bool success, std::string text) {
    accountDone(success, text);
  });
}

// Works like login with one more field: the name and address are arguments, the password is piped,
// and nothing is started unless the checks pass.
void AccountPage::registerAccount() {
  SecretText password = takeSecret(registerPassword_);
  const std::string user = textOf(registerUser_);
  const std::string email = textOf(registerEmail_);
  if (user.empty() || email.empty() || password.text().size() < 8) {
    setBusy(false, "请填写用户名、邮箱和至少 8 位密码");
    return;
  }
  if (refuseOptionLike({registerUser_, registerEmail_})) return;
  setBusy(true, "正在创建账户…");
  run({"--register-stdin", user, email}, std::move(password), [this](bool success, std::string text) {
    accountDone(success, text);
  });
}

// An empty code is allowed and is sent as empty input, the case the field's placeholder describes
// for first activation.
void AccountPage::enable() {
  SecretText code = takeSecret(recoveryCode_);
  setBusy(true, "正在启用端到端加密同步…");
  run({"--enable-sync-stdin"}, std::move(code), [this](bool success, std::string text) {
    setBusy(false, text);
    if (!success) return;
    say_(text);
    // A new recovery code is printed once, for the user to keep: it stays.
    if (text.find("恢复码") == std::string::npos) loadStatusDelayed();
  });
}

// The outcome goes to the status line and to the frame. Only a success schedules a reload, so an
// error text stays until the next action.
void AccountPage::syncNow() {
  setBusy(true, "正在同步个人词库…");
  run({"--sync-once"}, {}, [this](bool success, std::string text) {
    stopBusyShowing(text);
    say_(text);
    if (success) loadStatusDelayed();
  });
}

void AccountPage::logout() {
  setBusy(true, "正在退出登录…");
  run({"--logout"}, {}, [this](bool success, std::string text) { accountDone(success, text); });
}

// Adds the button and its label to a box supplied by the caller. These widgets do not share the
// life of page_, so they are tracked one by one.
void AccountPage::attachLatestLexicon(GtkBox* box) {
  GtkWidget* button = gtk_button_new_with_label("立即同步最新词源");
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<AccountPage*>(data)->onLatestLexiconSync();
                   }),
                   this);
  GtkWidget* label = gtk_label_new("每小时定时同步保留；也可立即手动拉取服务器词源。");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(box, button, FALSE, FALSE, 0);
  gtk_box_pack_start(box, label, TRUE, TRUE, 0);
  track(latestButton_, button);
  track(latestLabel_, label);
}

// Runs without the page's token, since the button works whether or not the account page exists.
// Disabling the button keeps a second run from starting while this one is under way.
void AccountPage::onLatestLexiconSync() {
  if (latestButton_ == nullptr) return;
  gtk_widget_set_sensitive(latestButton_, FALSE);
  gtk_label_set_text(GTK_LABEL(latestLabel_), "正在连接 " VELTO_UPDATE_HOST " 并校验清单…");
  runSyncProgram({"--check-latest-lexicon"}, {}, false, [this](Outcome outcome) {
    const std::string text = outcomeText(outcome, "最新词源同步完成", "最新词源同步失败");
    // The widgets may have been destroyed while the child ran, so each pointer is tested again;
    // the outcome is still reported through say_.
    if (latestButton_ != nullptr) gtk_widget_set_sensitive(latestButton_, TRUE);
    if (latestLabel_ != nullptr) gtk_label_set_text(GTK_LABEL(latestLabel_), text.c_str());
    say_(text);
  });
}

// One instance, created on first use and kept until the program exits. Signal handlers,
// completions and the reload timer rely on that when they hold or look up the page object.
AccountPage& accountPage() {
  static AccountPage page(sayForPage);
  return page;
}

GtkWidget* buildAccountPage() { return accountPage().build(); }

}  // namespace velto

#pragma once
// The account and sync page, and the latest-lexicon button of the dictionary
// page. Neither talks to the network: both start the outside program
// velto-sync (found on the search path) with one of a fixed set of command
// lines, hand secrets to it on its standard input, wait for it on the main
// loop (its pipes are served there, no thread is started) and show what it
// prints. Status answers are lines of key TAB value.
#include <gtk/gtk.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Key TAB value lines: the key ends at the first tab, lines without a tab
// are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> parseSyncStatus(std::string_view answer);

// The last-sync line's text: "尚未同步" for an empty or "0" value, one that
// holds no signed 64-bit number or one the clock cannot convert; else the
// local time "%Y-%m-%d %H:%M" of that Unix second.
std::string lastSyncText(const std::string& value);

// The host named by a server address ("https://h:8787/x" → "h"); empty
// when the text names none.
std::string serverHost(const std::string& address);

// A text that wipes its bytes when it goes away: the page's only copy of a
// password or recovery code.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(const char* text);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  void wipe();

 private:
  std::string text_;
};

class AccountPage {
 public:
  using Say = std::function<void(const std::string&)>;
  using Completion = std::function<void(bool success, std::string text)>;

  explicit AccountPage(Say say) : say_(std::move(say)) {}

  // Creates the page and starts the first status read.
  GtkWidget* build();

  // Starts velto-sync with `arguments` (after the program name), writes
  // `input` to its standard input (none when empty) and calls `done` with
  // (success, text) once it has ended; at once when it cannot start. The
  // input's bytes are wiped as soon as the child has been given them.
  void run(const std::vector<std::string>& arguments, SecretText input, Completion done);

  void setBusy(bool busy, const std::string& text);

  // The value of a status key, or the empty text.
  static std::string value(const std::map<std::string, std::string>& status, const std::string& key);

  // Actions.
  void loadStatus();
  void loadStatusDelayed();
  void saveServer(bool official);
  void login();
  void registerAccount();
  void enable();
  void syncNow();
  void logout();

  // Buttons.
  void onSaveServer() { saveServer(false); }
  void onOfficialServer() { saveServer(true); }
  void onLogin() { login(); }
  void onRegister() { registerAccount(); }
  void onEnable() { enable(); }
  void onSync() { syncNow(); }
  void onLogout() { logout(); }
  void onShowRegister() { showView(registerFrame_); }
  void onShowLogin() { showView(loginFrame_); }

  // The latest-lexicon button and its label, appended to the dictionary
  // page's top row.
  void attachLatestLexicon(GtkBox* row);
  void onLatestLexiconSync();

 private:
  GtkWidget* entry(const char* placeholder, bool secret);
  static SecretText takeSecret(GtkWidget* entry);
  static std::string textOf(GtkWidget* entry);
  void showView(GtkWidget* frame);
  void showStatus(bool success, const std::string& text);
  void accountDone(bool success, const std::string& text);
  void serverDone(bool success, const std::string& text);
  void stopBusyShowing(const std::string& text);
  std::string syncHost() const;
  // True (after saying why) when a text that velto-sync would read as an
  // option was typed.
  bool refuseOptionLike(std::initializer_list<GtkWidget*> entries);

  Say say_;
  // Cleared when the page is destroyed: completions of children still
  // running then touch nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(false);
  GtkWidget* page_ = nullptr;
  GtkWidget* server_ = nullptr;
  GtkWidget* ca_ = nullptr;
  GtkWidget* spinner_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* loginFrame_ = nullptr;
  GtkWidget* registerFrame_ = nullptr;
  GtkWidget* accountFrame_ = nullptr;
  GtkWidget* loginUser_ = nullptr;
  GtkWidget* loginPassword_ = nullptr;
  GtkWidget* registerUser_ = nullptr;
  GtkWidget* registerEmail_ = nullptr;
  GtkWidget* registerPassword_ = nullptr;
  GtkWidget* accountLabel_ = nullptr;
  GtkWidget* detailLabel_ = nullptr;
  GtkWidget* recoveryCode_ = nullptr;
  // The latest-lexicon widgets live on another page: weak pointers.
  GtkWidget* latestButton_ = nullptr;
  GtkWidget* latestLabel_ = nullptr;
};

// The process's page object, made on first use with `sayForPage`.
AccountPage& accountPage();
GtkWidget* buildAccountPage();

}  // namespace velto

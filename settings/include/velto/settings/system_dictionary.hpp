#pragma once
// The system dictionary window: looks up the entries a table comes with by
// a whole word or a code prefix, 50 to a page, and hides or restores them
// (hiding is kept in the table's user data and can be undone; nothing of
// the table itself changes). Queries run on the worker facility, each in a
// system-dictionary session of its own; a result that arrives after the
// window has closed is dropped.
#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/desktop/schemes.hpp"

namespace velto {

struct SystemRow {
  std::string code;
  std::string word;
  bool hidden = false;
};

struct SystemPage {
  std::vector<SystemRow> rows;
  std::optional<std::uint64_t> nextCursor;  // none: the last page
};

inline constexpr std::size_t kSystemPageRows = 50;
// The window object data that keeps the window's owner alive.
inline constexpr const char* kSystemOwnerKey = "system-owner";

// Reads the core's page text: "# <next cursor or ->" then one line per row
// of hex code, TAB, hex word, TAB, 0 or 1. The error is the message shown:
// "无效词库结果", "无效隐藏状态" or "词库结果超限".
std::expected<SystemPage, std::string> parseSystemPage(std::string_view text);

class SystemDictionaryWindow : public std::enable_shared_from_this<SystemDictionaryWindow> {
 public:
  // Creates and shows the window; it keeps itself alive while it is open.
  void build(GtkWindow* parent);
  // Queries the current page, applying `change` (hide or restore) first.
  void run(const std::optional<SystemRow>& change = std::nullopt, bool hidden = false);
  // Hides (after asking) or restores the selected row.
  void mutate();
  void controls(bool busy);

  GtkWidget* window = nullptr;
  GtkWidget* tableCombo = nullptr;
  GtkWidget* queryEntry = nullptr;
  GtkWidget* hiddenCheck = nullptr;
  GtkWidget* view = nullptr;
  GtkWidget* message = nullptr;
  GtkWidget* previous = nullptr;
  GtkWidget* next = nullptr;
  GtkWidget* hideRestore = nullptr;
  GtkWidget* queryButton = nullptr;
  GtkListStore* store = nullptr;
  bool alive = false;
  bool busy = false;
  std::vector<std::uint64_t> cursors{0};
  std::vector<SystemRow> rows;
  std::uint64_t nextCursor = 0;
  bool hasNext = false;
  std::vector<Scheme> schemes;
  std::string query;

  // What one query hands back to the main thread.
  struct Result {
    std::vector<SystemRow> rows;
    std::uint64_t nextCursor = 0;
    bool hasNext = false;
    std::string error;  // empty on success
  };
  // Shows a query's result; a closed window's result touches nothing.
  void apply(Result result);
};

// Opens one more window over `parent`.
void openSystemDictionary(GtkWindow* parent);

}  // namespace velto

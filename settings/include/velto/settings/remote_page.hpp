#pragma once
// The table download page: the download server's catalog of shape tables,
// their sizes and whether each is installed, and one install or removal at
// a time. Network and core work runs on the worker facility; results come
// back to the main thread, which alone touches the page's state.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velto/desktop/remote.hpp"
#include "velto/desktop/schemes.hpp"

namespace velto {

struct RemoteJob {
  enum class Kind { Catalog = 0, Install = 1, Remove = 2 };
  Kind kind = Kind::Catalog;
  std::vector<Remote::Entry> entries;  // a catalog fetch's only
  std::string message;
  bool ok = false;
};

// A download gives up after this long without a byte; it has no total
// time limit (tables are up to 64 MiB on any line).
inline constexpr long kStallSeconds = 20;

class RemotePage {
 public:
  using Say = std::function<void(const std::string&)>;
  explicit RemotePage(Say say) : onStatus_(std::move(say)) {}

  GtkWidget* build();
  // Starts one job; `argument` is the installed id for a removal.
  void run(RemoteJob::Kind kind, const Remote::Entry& entry, const std::string& argument);
  void onRefresh();
  void onInstall();
  void onRemove();
  void onJobDone(RemoteJob job);
  // Stops the running catalog fetch or download ("取消下载").
  void onCancel();
  // A download's progress text, from the worker through the main loop.
  void onProgress(const std::string& text);

  bool busy() const { return busy_; }

 private:
  // The selected row's entry and installed id; false after saying why.
  bool selected(Remote::Entry& entry, std::string& installedId);
  void redraw();

  Say onStatus_;
  GtkListStore* store_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* installButton_ = nullptr;
  GtkWidget* removeButton_ = nullptr;
  GtkWidget* cancelButton_ = nullptr;
  std::vector<Remote::Entry> entries_;
  bool busy_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_;  // of the running transfer; null for none
};

RemotePage& remotePage();
GtkWidget* buildRemotePage();

}  // namespace velto

#pragma once
// The advanced model page: the sentence model choice (kept equal in both
// profile roots), the downloadable advanced model (catalog, the core's plan,
// a question, both files with progress, the core's verified install) and
// its removal, and the button of the advanced text editor.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// The core's plan of one release: eight tab-separated fields.
struct AdvancedModelPlan {
  std::string id;
  std::string displayName;
  std::string version;
  std::string grammarUrl;
  std::int64_t grammarBytes = 0;
  std::string rerankerUrl;
  std::int64_t rerankerBytes = 0;
  std::string terms;

  // Nothing unless the line splits into exactly eight fields; a size that
  // is not a decimal number counts as 0.
  static std::optional<AdvancedModelPlan> parse(std::string_view line);
};

struct AdvancedModelInstalled {
  std::string id;
  std::string displayName;
  std::string version;
};

// Downloads and file checks; everything but `installed` runs on workers.
class AdvancedModel {
 public:
  static constexpr long kStallSeconds = 20;
  static constexpr std::int64_t kCatalogMaximum = 262144;
  static constexpr std::int64_t kGrammarMaximum = 134217728;
  static constexpr std::int64_t kRerankerMaximum = 67108864;

  using Progress = std::function<void(std::int64_t received)>;

  // origin + "/downloads/velto-models/v1/"
  static std::string modelsDirectory();
  // GET under the models directory only; 20 s to connect, then given up
  // after kStallSeconds without a byte (no total limit), at most `cap`
  // bytes. False with the error text otherwise (Remote::kCancelled once
  // `cancelled` is set).
  static bool download(const std::string& url, std::int64_t cap, std::string& body, std::string& error,
                       const Progress& progress, const std::atomic<bool>* cancelled = nullptr);
  // Both files (sizes checked first), then the core's install into the
  // pinyin root. `progress` gets the bytes received over both files.
  static bool install(const AdvancedModelPlan& plan, const std::string& catalog, const Progress& progress,
                      std::string& error, const std::atomic<bool>* cancelled = nullptr);
  // The installed model as the core reports it; nothing when none is.
  static std::optional<AdvancedModelInstalled> installed();
  // Cut at tabs into at most `count` fields, the last taking the rest.
  static std::vector<std::string> split(std::string_view text, std::size_t count);
};

class AdvancedPage {
 public:
  using Say = std::function<void(const std::string&)>;
  explicit AdvancedPage(Say say) : onStatus_(std::move(say)) {}

  GtkWidget* build();
  void refresh();
  void setBusy(bool busy);
  bool choose(bool advanced);
  void onChoice();
  void onRemove();
  void onDownload();
  // Stops the running catalog fetch or model download ("取消下载").
  void onCancel();
  void confirmAndInstall(const AdvancedModelPlan& plan, const std::string& catalog);

  bool busy() const { return busy_; }

 private:
  struct JobResult {
    bool ok = false;
    bool catalogStep = false;
    std::optional<AdvancedModelPlan> plan;
    std::string catalog;
    std::string message;
  };
  void onJobDone(JobResult result);
  void onProgress(int percent);
  // A fresh cancel flag for a transfer about to start, or none.
  void setCancellable(bool cancellable);
  void setLabel(const std::string& text);

  Say onStatus_;
  GtkWidget* modelCombo_ = nullptr;
  GtkWidget* downloadButton_ = nullptr;
  GtkWidget* removeButton_ = nullptr;
  GtkWidget* modelLabel_ = nullptr;
  GtkWidget* cancelButton_ = nullptr;
  std::shared_ptr<std::atomic<bool>> cancel_;  // of the running transfer; null for none
  bool busy_ = false;
  bool updating_ = false;
  bool installing_ = false;  // progress is shown only meanwhile
};

AdvancedPage& advancedPage();
GtkWidget* buildAdvancedPage();
void refreshAdvancedPage();

}  // namespace velto

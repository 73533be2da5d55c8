// The dictionary tool: choosing and opening the profile, the five commands
// and their output.
#include "velto/dict/dict_tool.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "velto/desktop/data_root.hpp"
#include "velto/desktop/escaped_line.hpp"
#include "velto/desktop/schemes.hpp"
#include "velto/desktop/session.hpp"
#include "velto/dict/command_line.hpp"
#include "velto/dict/user_entries.hpp"
#include "velto/velto_mobile_core.h"

namespace velto::dict {

namespace {

// Standard output that remembers its first failure: a full disk or a closed
// pipe must not end the run with success after losing the output.
class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}

  void write(std::string_view text) {
    if (text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail();
  }

  // The run's status, after flushing; a failed write turns it into a
  // failure reported on `err`.
  int finish(int status, std::FILE* err) {
    if (std::fflush(file_) != 0) fail();
    if (error_ == 0) return status;
    std::fprintf(err, "写出失败：%s\n", std::strerror(error_));
    return kFailed;
  }

 private:
  void fail() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }

  std::FILE* file_;
  int error_ = 0;
};

void report(std::FILE* err, std::string_view prefix, const std::string& reason) {
  std::string line(prefix);
  line += reason;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), err);
}

bool matches(const Entry& entry, const std::string& search) {
  return search.empty() || entry.code.find(search) != std::string::npos ||
         entry.word.find(search) != std::string::npos;
}

std::string listRow(const Entry& entry) {
  std::string row = "  " + entry.code;
  if (entry.code.size() < 12) row.append(12 - entry.code.size(), ' ');  // bytes, as the column is counted
  return row + " " + entry.word + "\n";
}

// The summary after the listed rows.
std::string summary(const Listing& listing, const CommandLine& line, std::size_t shown) {
  std::string text = "\n共 " + std::to_string(listing.entries) + " 条自造词";
  if (!line.search.empty()) text += "，匹配「" + line.search + "」的 " + std::to_string(shown) + " 条";
  // The rows read, not the limit asked for: the core reads one for a limit
  // of 0.
  if (listing.truncated != 0) text += "（本次只取了 " + std::to_string(listing.rows.size()) + " 条，用 --limit 取更多）";
  return text + "\n";
}

// Adds or removes the entry named by the first two positional arguments.
int changeEntry(Session& session, const CommandLine& line, bool add, Output& out, std::FILE* err) {
  if (line.positionals.size() < 2) {
    out.write(kUsage);
    return kUsageError;
  }
  const std::string& code = line.positionals[0];
  const std::string& word = line.positionals[1];
  // Removing what is not there changes nothing, which is no success.
  if (!add) {
    std::string text;
    if (!userEntries(session, UINT64_MAX, text)) {
      report(err, "读词库失败：", Session::lastError());
      return kFailed;
    }
    const std::vector<Entry> rows = parseListing(text).rows;
    const auto same = [&](const Entry& entry) { return entry.code == code && entry.word == word; };
    if (std::none_of(rows.begin(), rows.end(), same)) {
      report(err, "删除失败：", "词库里没有 " + code + "\t" + word);
      return kFailed;
    }
  }
  const auto call = add ? velto_mobile_add_user_entry : velto_mobile_remove_user_entry;
  if (call(session.handle, code.data(), code.size(), word.data(), word.size()) != VELTO_MOBILE_OK) {
    report(err, add ? "加词失败：" : "删除失败：", Session::lastError());
    return kFailed;
  }
  // The entry is stored already; this only writes what the session learned.
  static_cast<void>(velto_mobile_flush_user_data(session.handle, nullptr));
  out.write((add ? "已加入 " : "已删除 ") + code + "\t" + word + "\n");
  return kSuccess;
}

int runCommand(const CommandLine& line, Output& out, std::FILE* err) {
  if (line.help) {
    out.write(kUsage);
    return kUsageError;
  }
  const bool pinyin = line.profile == "pinyin";
  if (!pinyin && line.profile != "shape") {
    std::fputs("--profile 只能是 pinyin 或 shape\n", err);
    return kUsageError;
  }

  const std::string root = dataRoot();
  const std::string profileRoot = root + "/" + line.profile;
  // The profile's configured scheme is not read: the tool needs a session
  // of the profile, not the user's current layout.
  const std::string scheme = defaultScheme(listSchemes(root, line.profile), pinyin);
  if (pinyin) std::fputs("正在打开拼音词库，要读 93 MB 索引，约 8 秒…\n", err);
  Session session;
  if (!session.open(profileRoot, scheme, pinyin ? VELTO_MOBILE_OPEN_FORCE_PINYIN : VELTO_MOBILE_OPEN_FORCE_SHAPE,
                    "")) {
    report(err, "打不开 " + escapedLine(profileRoot) + "：", Session::lastError());
    return kFailed;
  }

  if (line.command == "add") return changeEntry(session, line, true, out, err);
  if (line.command == "remove") return changeEntry(session, line, false, out, err);

  std::string text;
  if (!userEntries(session, line.limit, text)) {
    report(err, "读词库失败：", Session::lastError());
    return kFailed;
  }
  const Listing listing = parseListing(text);
  if (line.command == "stats") {
    out.write("自造词 " + std::to_string(listing.entries) + " 条 · 调频记录 " +
              std::to_string(listing.frequencies) + " 条 · 手动排序 " + std::to_string(listing.manualOrders) +
              " 条\n");
    return kSuccess;
  }
  const bool list = line.command == "list";
  if (!list && line.command != "export") {
    out.write(kUsage);
    return kUsageError;
  }
  std::size_t shown = 0;
  for (const Entry& entry : listing.rows) {
    if (!matches(entry, line.search)) continue;
    out.write(list ? listRow(entry) : entry.code + "\t" + entry.word + "\n");
    ++shown;
  }
  if (list) out.write(summary(listing, line, shown));
  return kSuccess;
}

}  // namespace

int run(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  Output output(out);
  // Help comes before anything is opened: opening the pinyin profile takes
  // seconds and fails on a broken data root.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    output.write(kUsage);
    return output.finish(kUsageError, err);
  }
  const int status = runCommand(parseCommandLine(args), output, err);
  return output.finish(status, err);
}

}  // namespace velto::dict

// velto-type: types pinyin or shape codes into a session of the core library
// through its public C interface only, the way a front end does, and shows
// what the session offers. With --stdin it is a measuring instrument: one
// line of input per line of output, with the time of every key.
//
//   velto-type [--data-root D] [--write-root W] [--scheme NAME] PINYIN...
//   velto-type --shape-root S [--write-root W] CODES...
//   velto-type --stdin [--data-root D | --shape-root S] [--write-root W] [--scheme NAME]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "action_record.hpp"
#include "core_session.hpp"
#include "table_description.hpp"
#include "velto/velto_mobile_core.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Candidates decoded after each key in --stdin mode.
constexpr std::size_t kMeasuredCandidates = 5;
// Enough for any page a configuration allows.
constexpr std::size_t kShownCandidates = 64;

// Built-in double-pinyin layouts, by the short name --scheme takes.
constexpr std::string_view kDoubleSchemes[] = {"natural", "flypy",   "mspy",    "sogou",  "abc",    "ziguang", "guobiao",
                                               "pyjj",    "sitong",  "shoudao", "zrlong", "hxlong", "custom"};

constexpr const char* kUsage =
    "用法：velto-type [--data-root D] [--write-root W] [--scheme 方案] 拼音...\n"
    "      velto-type --shape-root S [--write-root W] 形码...\n"
    "      velto-type --stdin [--data-root D | --shape-root S] [--write-root W] [--scheme 方案]\n"
    "逐键输入拼音或形码（只经过核心库的 C 接口），显示第一页候选，不上屏、不学习。\n"
    "  --data-root D   拼音配置根目录（默认：$VELTO_DATA_ROOT/pinyin，否则源码树的 deploy/pinyin）\n"
    "  --shape-root S  改开形码配置根目录 S（码表由它的配置选择）；与 S 同级的 pinyin 目录是它的拼音根\n"
    "  --write-root W  私有写入根：配置读自 W/<配置名>/velto.toml，用户数据只写在 W 下\n"
    "  --scheme 方案   full（全拼，默认）或双拼方案：natural flypy mspy sogou abc ziguang guobiao\n"
    "                  pyjj sitong shoudao zrlong hxlong custom\n"
    "  --stdin         每行一段无调拼音（a-z，v 表示 ü，其余字节忽略）；每行输出首选、TAB、\n"
    "                  每个键的微秒数；标准错误输出 #meta 行\n";

struct Options {
  std::optional<std::string> data_root;
  std::optional<std::string> shape_root;
  std::optional<std::string> write_root;
  std::optional<std::string> scheme;
  bool from_stdin = false;
  std::vector<std::string> inputs;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "velto-type：%s\n%s", message.c_str(), kUsage);
  return 2;
}

std::optional<Options> parse(int argc, char** argv, int& exit_code) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::optional<std::string>& slot) {
      if (i + 1 >= argc) return false;
      slot = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      exit_code = 0;
      return std::nullopt;
    } else if (arg == "--stdin") {
      options.from_stdin = true;
    } else if (arg == "--data-root" || arg == "--shape-root" || arg == "--write-root" || arg == "--scheme") {
      std::optional<std::string> slot;
      if (!value(slot) || slot->empty()) {
        exit_code = usage_error(std::string(arg) + " 需要一个值");
        return std::nullopt;
      }
      if (arg == "--data-root") options.data_root = std::move(slot);
      if (arg == "--shape-root") options.shape_root = std::move(slot);
      if (arg == "--write-root") options.write_root = std::move(slot);
      if (arg == "--scheme") options.scheme = std::move(slot);
    } else if (arg.starts_with("--")) {
      exit_code = usage_error("未知选项 " + std::string(arg));
      return std::nullopt;
    } else {
      options.inputs.emplace_back(arg);
    }
  }
  if (options.from_stdin && !options.inputs.empty()) {
    exit_code = usage_error("--stdin 不能同时给出拼音参数");
    return std::nullopt;
  }
  if (!options.from_stdin && options.inputs.empty()) {
    exit_code = usage_error("没有要输入的拼音");
    return std::nullopt;
  }
  // A shape profile's table comes from its configuration, and its pinyin
  // root from where it lies.
  if (options.shape_root && (options.data_root || options.scheme)) {
    exit_code = usage_error("--shape-root 不能与 --data-root 或 --scheme 同用");
    return std::nullopt;
  }
  return options;
}

// The table a scheme name selects; nothing for an unknown name.
std::optional<std::string> table_for_scheme(std::string_view scheme) {
  if (scheme == "full") return std::string("morla-full-pinyin.vlx");
  if (std::find(std::begin(kDoubleSchemes), std::end(kDoubleSchemes), scheme) != std::end(kDoubleSchemes)) {
    return "morla-double-" + std::string(scheme) + ".vlx";
  }
  return std::nullopt;
}

// The pinyin profile of the deployed default data.
std::string default_data_root() {
  if (const char* root = std::getenv("VELTO_DATA_ROOT"); root && *root) return (fs::path(root) / "pinyin").string();
  return (fs::path(VELTO_TYPE_DEFAULT_DATA_ROOT) / "pinyin").string();
}

// The pinyin companion of a shape profile: the profile "pinyin" beside it,
// as the desktop programs lay the two out; none when there is no such
// directory.
std::string pinyin_companion(const std::string& shape_root) {
  const fs::path pinyin = fs::path(shape_root).parent_path() / "pinyin";
  std::error_code ec;
  return fs::is_directory(pinyin, ec) ? pinyin.string() : std::string();
}

// The core checks where the roots lie; it wants them absolute.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  absolute = absolute.lexically_normal();
  // "D/" and "D" name the same profile; the core looks at the last component.
  if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path()) {
    absolute = absolute.parent_path();
  }
  return absolute.string();
}

// A "key: value" field of /proc/self/status, in kB.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

std::string one_line(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return text;
}

bool is_typed_letter(char c) { return c >= 'a' && c <= 'z'; }

// --stdin: per line, reset, type, time every key up to its decoded page.
int run_stdin(velto_type::CoreSession& session) {
  std::string line;
  std::string out;
  std::vector<double> micros;
  char number[32];
  while (std::getline(std::cin, line)) {
    std::string error;
    if (!session.reset(error)) {
      std::fprintf(stderr, "velto-type：%s\n", error.c_str());
      return 1;
    }
    micros.clear();
    std::string first;
    for (char c : line) {
      if (!is_typed_letter(c)) continue;
      const auto start = Clock::now();
      const auto bytes = session.key(static_cast<char32_t>(c), error);
      if (bytes.empty()) {
        std::fprintf(stderr, "velto-type：%s\n", error.c_str());
        return 1;
      }
      auto record = velto_type::decode_action_record(bytes, kMeasuredCandidates);
      const auto stop = Clock::now();
      if (!record) {
        std::fprintf(stderr, "velto-type：核心返回的动作记录无法解读\n");
        return 1;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
      first = record->candidates.empty() ? std::string() : std::move(record->candidates.front());
    }
    out.assign(one_line(std::move(first)));
    out += '\t';
    for (std::size_t i = 0; i < micros.size(); ++i) {
      std::snprintf(number, sizeof number, i == 0 ? "%.1f" : " %.1f", micros[i]);
      out += number;
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  std::string error;
  if (!session.reset(error)) {
    std::fprintf(stderr, "velto-type：%s\n", error.c_str());
    return 1;
  }
  return 0;
}

// Arguments: type each, print its first page, reset.
int run_arguments(velto_type::CoreSession& session, const std::vector<std::string>& inputs) {
  for (const auto& input : inputs) {
    std::string error;
    if (!session.reset(error)) {
      std::fprintf(stderr, "velto-type：%s\n", error.c_str());
      return 1;
    }
    std::string committed;
    for (char c : input) {
      // Letters, and the keys double-pinyin layouts and syllable
      // separation use.
      if (!is_typed_letter(c) && c != ';' && c != '\'') continue;
      const auto bytes = session.key(static_cast<char32_t>(c), error);
      auto record = bytes.empty() ? std::nullopt : velto_type::decode_action_record(bytes, 0);
      if (!record) {
        std::fprintf(stderr, "velto-type：%s\n", bytes.empty() ? error.c_str() : "核心返回的动作记录无法解读");
        return 1;
      }
      // Codes 2 to 9 put text on the screen (an undone phrase, code 9, too).
      if (record->action_code >= 2 && !record->action_text.empty()) committed += record->action_text;
    }
    const auto bytes = session.snapshot(error);
    auto page = bytes.empty() ? std::nullopt : velto_type::decode_action_record(bytes, kShownCandidates);
    if (!page) {
      std::fprintf(stderr, "velto-type：%s\n", bytes.empty() ? error.c_str() : "核心返回的动作记录无法解读");
      return 1;
    }
    std::string out = input + " [" + one_line(page->preedit) + "]:";
    for (std::size_t i = 0; i < page->candidates.size(); ++i) {
      out += ' ' + std::to_string(i + 1) + '.' + one_line(page->candidates[i]);
    }
    if (page->candidates.empty()) out += " （没有候选）";
    if (!committed.empty()) out += "  （按键中已上屏：" + one_line(committed) + "）";
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::string error;
  if (!session.reset(error)) {
    std::fprintf(stderr, "velto-type：%s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = Clock::now();
  std::ios::sync_with_stdio(false);
  int exit_code = 2;
  auto options = parse(argc, argv, exit_code);
  if (!options) return exit_code;
  std::optional<std::string> table;
  if (!options->shape_root) {
    const std::string scheme = options->scheme.value_or("full");
    table = table_for_scheme(scheme);
    if (!table) return usage_error("未知的方案 " + scheme);
  }

  if (velto_mobile_abi_version() < 28) {
    std::fprintf(stderr, "velto-type：核心库接口版本 %d 太旧（至少 28）\n", velto_mobile_abi_version());
    return 1;
  }

  velto_type::SessionRequest request;
  if (options->shape_root) {
    request.data_root = absolute_path(*options->shape_root);
    request.shape = true;
    request.pinyin_root = pinyin_companion(request.data_root);
  } else {
    request.data_root = absolute_path(options->data_root ? *options->data_root : default_data_root());
    request.table = std::move(*table);
  }
  if (options->write_root) request.write_root = absolute_path(*options->write_root);

  std::string error;
  auto session = velto_type::CoreSession::open(request, error);
  if (!session) {
    std::fprintf(stderr, "velto-type：无法在 %s 打开%s会话：%s\n", request.data_root.c_str(),
                 request.shape ? "形码" : "拼音", error.c_str());
    return 1;
  }
  const double init_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();

  if (options->from_stdin) {
    // A shape profile has no deployed index to name; its root names the data.
    const auto description = request.shape ? std::optional<std::string>("形码配置根 " + request.data_root)
                                           : velto_type::standard_index_description(request.data_root);
    std::fprintf(stderr, "#meta init_ms=%.2f\n", init_ms);
    std::fprintf(stderr, "#meta engine=velto_mobile_core %s (abi %d, record %d); %s\n", velto_mobile_core_version(),
                 velto_mobile_abi_version(), velto_mobile_snapshot_format_version(),
                 description ? one_line(*description).c_str() : "词库说明不可读");
    std::fprintf(stderr, "#meta rss_open_kb=%ld\n", status_kb("VmRSS"));
    const int status = run_stdin(*session);
    std::fprintf(stderr, "#meta rss_end_kb=%ld\n", status_kb("VmRSS"));
    std::fprintf(stderr, "#meta rss_peak_kb=%ld\n", status_kb("VmHWM"));
    return status;
  }
  return run_arguments(*session, options->inputs);
}

// Resident memory and start-up time of a pinyin session on the default data,
// the way the C interface gets one: MobileSession::open on a data root laid
// out by scripts/deploy-data.sh (the session builds its input-method host),
// then a few hundred keys of ordinary typing through MobileSession::handle_key
// (letters, Space to take the first candidate, now and then a Backspace), then
// a longer session: the 169 sentences of mobile-core/tests/data/
// typed_sentences.txt, typed three times (some 12,000 keys), which is when
// the search's bounded caches have filled and been emptied again.
//
//   velto_session_memory_benchmark [--once] [DATA_ROOT]
//
// DATA_ROOT defaults to deploy/pinyin in the source tree. --once skips the
// repeated timed opens (for runs under valgrind --tool=massif). Its tables/ and
// models/ are copied into a scratch root first, so the caches and the user
// database the session writes never land in the deployed profile.
//
// Figures come from /proc/self/status: VmRSS = RssAnon (heap, stacks) +
// RssFile (mapped file pages, shared and reclaimable by the kernel, but
// counted here all the same) + RssShmem; VmHWM is the peak. Every open is
// timed in a fresh process (forked before anything is loaded) once the
// caches exist, which is what a user's first key of the day meets.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/mobile_session.hpp"
#include "velto/base/testing/child_process.hpp"
#include "velto/base/testing/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using vl_mobile::runtime::MobileSession;
using vl_mobile::runtime::OpenMode;
using vl_mobile::runtime::RuntimeLayout;
using vl_mobile::runtime::SessionOptions;

struct Status {
  long rss_kib = 0;
  long anon_kib = 0;
  long file_kib = 0;
  long shmem_kib = 0;
  long peak_kib = 0;
};

Status read_status() {
  Status s;
  std::ifstream in("/proc/self/status");
  std::string line;
  auto field = [&line](std::string_view name, long& out) {
    if (line.rfind(name, 0) == 0) out = std::stol(line.substr(name.size()));
  };
  while (std::getline(in, line)) {
    field("VmRSS:", s.rss_kib);
    field("RssAnon:", s.anon_kib);
    field("RssFile:", s.file_kib);
    field("RssShmem:", s.shmem_kib);
    field("VmHWM:", s.peak_kib);
  }
  return s;
}

void print_status(const char* label, const Status& s) {
  std::printf("%-22s VmRSS %7.1f MB  RssAnon %7.1f MB  RssFile %7.1f MB  RssShmem %5.1f MB  VmHWM %7.1f MB\n", label,
              s.rss_kib / 1024.0, s.anon_kib / 1024.0, s.file_kib / 1024.0, s.shmem_kib / 1024.0,
              s.peak_kib / 1024.0);
}

// Resident pages of each mapped file over 256 KiB (from /proc/self/smaps).
void print_file_mappings() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  std::string name;
  long size = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      const auto slash = line.find('/');
      name = slash == std::string::npos ? std::string() : line.substr(slash);
      continue;
    }
    if (line.rfind("Size:", 0) == 0) size = std::stol(line.substr(5));
    if (line.rfind("Rss:", 0) == 0 && !name.empty() && size >= 256) {
      const long rss = std::stol(line.substr(4));
      if (rss > 0) std::printf("    %-60s %7.1f of %7.1f MB\n", fs::path(name).filename().c_str(), rss / 1024.0, size / 1024.0);
    }
  }
}

// Ordinary sentences and words, as typed.
constexpr std::string_view kTyped[] = {
    "nihao",           "zhongguo",          "womenyiqiqu",        "jintiantianqihenhao", "woxiangchifan",
    "shurufa",         "zhegewentihenfuza", "mingtianjian",       "dajiahao",            "xiexie",
    "duibuqi",         "meiguanxi",         "woaibeijing",        "renminribao",         "jisuanjikexue",
    "ruanjiangongcheng", "shijieshang",     "zhongwenshurufa",    "pinyinshuru",         "xianzaijidianle",
    "shenmeshihou",    "tamenzainali",      "zheshiyigeceshi",    "wenjianjia",          "shujuku",
    "neicunshiyong",   "kaishigongzuo",     "jieshule",           "huanyingshiyong",     "zhengjushuru",
    "women",           "keyi",              "yinwei",             "suoyi",               "danshi",
};

// What the host does at start: the session with its router.
std::unique_ptr<MobileSession> open_session(const RuntimeLayout& layout) {
  SessionOptions options;
  options.mode = OpenMode::Pinyin;
  auto session = MobileSession::open(layout, options);
  if (!session) {
    std::fprintf(stderr, "open failed: %s\n", session.error().text.c_str());
    return nullptr;
  }
  return std::move(*session);
}

struct OpenSample {
  double milliseconds = 0;
  long rss_kib = 0;
  long peak_kib = 0;
  bool ok = false;
};

// One open in a new process that has loaded nothing yet.
OpenSample open_in_child(const RuntimeLayout& layout) {
  const auto measured = vl_base::testing::result_from_child([&] {
    OpenSample sample;
    const auto t0 = std::chrono::steady_clock::now();
    auto opened = open_session(layout);
    const auto t1 = std::chrono::steady_clock::now();
    sample.milliseconds = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const Status status = read_status();
    sample.rss_kib = status.rss_kib;
    sample.peak_kib = status.peak_kib;
    sample.ok = opened != nullptr;
    return sample;
  });
  return measured.value_or(OpenSample{});
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

bool copy_profile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  for (const char* dir : {"tables", "models"}) {
    fs::create_directories(to / dir, ec);
    fs::copy(from / dir, to / dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "cannot copy %s: %s\n", (from / dir).c_str(), ec.message().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false;
  fs::path deployed = fs::path(VELTO_SOURCE_DIR) / "deploy" / "pinyin";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--once") {
      once = true;
    } else {
      deployed = argv[i];
    }
  }
  if (!fs::is_regular_file(deployed / "tables" / "morla-full-pinyin.vlx") ||
      !fs::is_regular_file(deployed / "models" / "morla-grammar-v1.tsv")) {
    std::fprintf(stderr, "no default data in %s: run scripts/deploy-data.sh first\n", deployed.c_str());
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / ("velto-memory-bench-" + std::to_string(::getpid()));
  if (!copy_profile(deployed, root)) return 1;
  const RuntimeLayout layout(root);
  std::printf("data: %s (grammar text %.1f MB, table %.1f MB)\n", deployed.c_str(),
              fs::file_size(root / "models" / "morla-grammar-v1.tsv") / 1e6,
              fs::file_size(root / "tables" / "morla-full-pinyin.vlx") / 1e6);

  // The first open parses the grammar and writes its cache and the user
  // database; what follows meets them in place.
  const OpenSample cold = open_in_child(layout);
  if (!cold.ok) return 1;
  std::printf("first open (no caches)  %8.1f ms  VmRSS %.1f MB  VmHWM %.1f MB\n", cold.milliseconds,
              cold.rss_kib / 1024.0, cold.peak_kib / 1024.0);
  std::vector<double> opens;
  long open_rss = 0;
  for (int i = 0; i < (once ? 0 : 7); ++i) {
    const OpenSample warm = open_in_child(layout);
    if (!warm.ok) return 1;
    opens.push_back(warm.milliseconds);
    open_rss = warm.rss_kib;
  }
  if (!opens.empty()) {
    std::printf("open with caches        %8.1f ms median, %.1f ms best of %zu  VmRSS %.1f MB\n",
                percentile(opens, 0.5), percentile(opens, 0), opens.size(), open_rss / 1024.0);
  }

  // The measured session, in this process.
  print_status("before open", read_status());
  auto opened = open_session(layout);
  if (!opened) return 1;
  print_status("after open", read_status());
  print_file_mappings();

  MobileSession& session = *opened;
  std::vector<double> key_micros;
  std::size_t commits = 0;
  // Kinds of the C interface: 0 a character, 1 Space, 3 Backspace.
  auto press = [&](std::uint32_t kind, char32_t c) {
    const auto t0 = std::chrono::steady_clock::now();
    auto action = session.handle_key(kind, c, 0);
    const auto t1 = std::chrono::steady_clock::now();
    key_micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    return action.has_value();
  };
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(kTyped); ++i) {
      const std::string_view word = kTyped[i];
      for (char c : word) press(0, static_cast<char32_t>(c));
      if (i % 5 == 4) {
        // A slip: the last letter again, then taken back.
        press(0, static_cast<char32_t>(word.back()));
        press(3, 0);
      }
      press(1, 0);
      ++commits;
    }
  }
  print_status("after typing", read_status());
  print_file_mappings();
  std::printf("typed %zu keys, %zu commits: key path median %.1f us, p99 %.1f us, max %.1f us\n", key_micros.size(),
              commits, percentile(key_micros, 0.5), percentile(key_micros, 0.99), percentile(key_micros, 1.0));

  const std::vector<std::string> sentences =
      vl_base::testing::read_lines(fs::path(VELTO_SOURCE_DIR) / "mobile-core/tests/data/typed_sentences.txt");
  key_micros.clear();
  commits = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& sentence : sentences) {
      for (char c : sentence) press(0, static_cast<char32_t>(c));
      press(1, 0);
      ++commits;
    }
  }
  print_status("after a long session", read_status());
  std::printf("typed %zu keys, %zu commits: key path median %.1f us, p99 %.1f us, max %.1f us\n", key_micros.size(),
              commits, percentile(key_micros, 0.5), percentile(key_micros, 0.99), percentile(key_micros, 1.0));

  opened.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

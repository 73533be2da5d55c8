// One personal-lexicon import through velto_mobile_import_lexicon_text, on a
// text of a chosen shape made in memory, into a session on a scratch profile
// with a three-word pinyin table: the wall time of the call, the answer, and
// the process's resident memory before the call and at its peak during it
// (VmRSS, and VmHWM reset before the call). For the whole process, the
// making of the text included, run it under /usr/bin/time -v.
//
//   velto_lexicon_import_probe SHAPE
//
// SHAPE is one of
//   integers-keys            999,000 integers in user_entries, then 3,997,000 keys kN=1
//                            (as many as the bound before this reader let through)
//   integers-dotted-keys     107,000 integers, then 422,000 keys of 61 dots
//   integers-dotted-headers  the same with [[...]] headers
//   keys-integers, dotted-keys-integers, dotted-headers-integers: the keys first
//   records                  1,000,000 user entries as the writer writes them
//   records-fault            999,999 of those, then a line that is not TOML
//   positional               1,000 records ["zz0000", "字0", 0, 0, 0, 0]
//   full-records-fault       records ["zz0000", "字0", 0, 0, 0, 0, 0, 0, 0], as many as fit
//                            (at most 1,000,000), then a fault
//   full-arrays-fault        the same with [] for each value past the word
//   extras-record            one frequency record ["zz0000", "字0", 3, 1700000000, 0, ...]
//                            with as many values past its fields as fit
//   extras-tables-fault      records ["zz0000", "字0", {a = 0, ...}, ...], three tables of
//                            seven keys past the word, as many as fit, then a fault
//   extras-floats-fault, extras-dotted-fault
//                            one record ["zz0000", "字0", ...] of values 1e5, or of tables
//                            {a.b = 0}, past the word up to the cap, then a fault (the
//                            costliest values to read, byte for byte)
//   long-bare-key, long-quoted-key, long-table-name, long-string
//                            one token of 57 MB: kkk… = 1, "kkk…" = 1, [kkk…], x = "sss…"
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "runtime_fixture.hpp"
#include "support/lexicon_shapes.hpp"
#include "velto/user_data/personal_lexicon.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
namespace shapes = vl_user_data::lexicon_shapes;

// The last-error text, however long (its length is one of the figures).
std::string last_error() {
  std::string text(1024, '\0');
  std::uint64_t len = 0;
  if (velto_mobile_last_error(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &len) == -3) {
    text.resize(len);
    if (velto_mobile_last_error(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &len) != 0) return "?";
  }
  text.resize(len);
  return text;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

std::string records(std::size_t n) {
  vl_user_data::UserData data;
  data.table_fingerprint = "morla-pinyin-v1";
  data.user_entries.reserve(n);
  char code[16];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(code, sizeof code, "zz%06zu", i);
    data.user_entries.push_back({code, "字" + std::to_string(i)});
  }
  auto written = vl_user_data::personal_lexicon::serialize("全拼", "pinyin", data);
  if (!written) {
    std::fprintf(stderr, "cannot write the records: %s\n", written.error().c_str());
    std::exit(2);
  }
  return std::move(written->text);
}

std::string text_of(std::string_view shape) {
  const std::string head = shapes::head();
  if (shape == "integers-keys") return head + shapes::integer_list(999'000) + shapes::plain_keys(3'997'000);
  if (shape == "integers-dotted-keys") return head + shapes::integer_list(107'000) + shapes::dotted(422'000, 61, false);
  if (shape == "integers-dotted-headers")
    return head + shapes::integer_list(107'000) + shapes::dotted(422'000, 61, true);
  if (shape == "keys-integers") return head + shapes::plain_keys(3'997'000) + shapes::integer_list(999'000);
  if (shape == "dotted-keys-integers") return head + shapes::dotted(422'000, 61, false) + shapes::integer_list(107'000);
  if (shape == "dotted-headers-integers")
    return head + shapes::dotted(422'000, 61, true) + shapes::integer_list(107'000);
  if (shape == "records") return records(1'000'000);
  if (shape == "records-fault") return records(999'999) + "= not toml\n";
  if (shape == "positional") return head + shapes::positional_entries(1'000, 4);
  // Records each holding the most a record may (its array, the code, the
  // word and the rest), as many as fit under the text cap.
  // Records of many values past their fields, as many as fit under the
  // text cap.
  const auto fill = [&](std::size_t extra, const std::string& value) {
    const std::size_t longest = shapes::positional_entries(1, extra, value).size() + 8;
    const std::size_t n = std::min<std::size_t>(1'000'000, vl_user_data::personal_lexicon::kMaxTextBytes / longest);
    return head + shapes::positional_entries(n, extra, value) + "= not toml\n";
  };
  if (shape == "full-records-fault") return fill(7, "0");
  if (shape == "full-arrays-fault") return fill(7, "[]");
  if (shape == "extras-tables-fault") return fill(3, "{a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0}");
  if (shape == "extras-floats-fault" || shape == "extras-dotted-fault") {
    const std::string value = shape == "extras-floats-fault" ? ",1e5" : ",{a.b=0}";
    std::string text = head + "user_entries = [[\"zz0000\", \"字0\"";
    while (text.size() + value.size() + 16 < vl_user_data::personal_lexicon::kMaxTextBytes) text += value;
    return text + "]]\n= not toml\n";
  }
  if (shape == "extras-record") {
    std::string text = head + "candidate_frequencies = [[\"zz0000\", \"字0\", 3, 1700000000";
    const std::size_t room = vl_user_data::personal_lexicon::kMaxTextBytes - text.size() - 4;
    for (std::size_t i = 0; i + 3 <= room; i += 3) text += ", 0";
    return text + "]]\n";
  }
  constexpr std::size_t kToken = 57'000'000;
  if (shape == "long-bare-key") return head + std::string(kToken, 'k') + " = 1\n";
  if (shape == "long-quoted-key") return head + "\"" + std::string(kToken, 'k') + "\" = 1\n";
  if (shape == "long-table-name") return head + "[" + std::string(kToken, 'k') + "]\n";
  if (shape == "long-string") return head + "x = \"" + std::string(kToken, 's') + "\"\n";
  return {};
}

bool known(std::string_view shape) {
  for (std::string_view name : {"integers-keys", "integers-dotted-keys", "integers-dotted-headers", "keys-integers",
                                "dotted-keys-integers", "dotted-headers-integers", "records", "records-fault",
                                "positional", "full-records-fault", "full-arrays-fault", "extras-record",
                                "extras-tables-fault", "extras-floats-fault", "extras-dotted-fault", "long-bare-key", "long-quoted-key", "long-table-name",
                                "long-string"}) {
    if (shape == name) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !known(argv[1])) {
    std::fprintf(stderr, "usage: velto_lexicon_import_probe SHAPE (see the source for the shapes)\n");
    return 2;
  }
  const fs::path root = runtime_fixture::scratch_dir("lexicon-import-probe");
  runtime_fixture::write_vlx(root / "tables" / "morla-full-pinyin.vlx", 3, "测试拼音",
                             {{"ni", "你", 90}, {"hao", "好", 80}, {"nihao", "你好", 70}});
  runtime_fixture::write_text(root / "velto.toml",
                              "[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n"
                              "emoji_candidates_enabled = false\nlatest_lexicon_enabled = false\n");
  const std::string root_text = root.string();
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = VELTO_MOBILE_OPEN_FORCE_PINYIN;
  options.data_root = root_text.data();
  options.data_root_len = root_text.size();
  std::uint64_t handle = 0;
  if (velto_mobile_session_open(&options, &handle) != VELTO_MOBILE_OK) {
    std::fprintf(stderr, "cannot open a session: %s\n", last_error().c_str());
    return 1;
  }
  const std::string text = text_of(argv[1]);
  // The peak from here on: making the text took more than the text.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before_kib = status_kib("VmRSS:");
  std::string answer(4096, '\0');
  std::uint64_t length = 0;
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t status = velto_mobile_import_lexicon_text(
      handle, -1, text.data(), text.size(), reinterpret_cast<std::uint8_t*>(answer.data()), answer.size(), &length);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  answer = status == VELTO_MOBILE_OK ? answer.substr(0, length) : last_error();
  std::printf(
      "%s: %.2f MB of text, %.3f s (%.3f CPU-s), status %d, RSS before %ld MiB, peak %ld MiB, answer of %zu bytes\n"
      "%s\n",
      argv[1], static_cast<double>(text.size()) / 1e6, seconds, cpu, status, before_kib / 1024,
      status_kib("VmHWM:") / 1024, answer.size(), answer.substr(0, 400).c_str());
  velto_mobile_session_close(handle);
  return 0;
}

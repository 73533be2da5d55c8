// velto-mb: builds the shipped shape table, a Varive .mb file, from a Rime
// shape dictionary.
//
//   velto-mb build --rime DICT.yaml --out FILE.mb
//
// The output is replaced atomically and is the same, byte for byte, every time
// it is built from the same dictionary.
#include <cstdio>
#include <string>
#include <string_view>

#include "shape_table.hpp"
#include "velto/base/io.hpp"

namespace {

// Far above any shape dictionary; only a wrong file is refused.
constexpr std::uint64_t kMaxDictionaryBytes = std::uint64_t{1} << 30;

int usage() {
  std::fputs("usage: velto-mb build --rime DICT.yaml --out FILE.mb\n", stderr);
  return 2;
}

int build(int argc, char** argv) {
  std::string rime;
  std::string out;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--rime") {
      rime = argv[++i];
    } else if (arg == "--out") {
      out = argv[++i];
    } else {
      return usage();
    }
  }
  if (rime.empty() || out.empty()) return usage();
  auto bytes = vl_base::read_file(rime, kMaxDictionaryBytes);
  if (!bytes) {
    std::fprintf(stderr, "velto-mb: %s\n", bytes.error().message().c_str());
    return 1;
  }
  auto table = vl_mb_tool::shape_table_from_rime(*bytes);
  if (!table) {
    std::fprintf(stderr, "velto-mb: %s: %s\n", rime.c_str(), table.error().c_str());
    return 1;
  }
  if (auto written = vl_base::write_file_atomic(out, table->image); !written) {
    std::fprintf(stderr, "velto-mb: %s\n", written.error().message().c_str());
    return 1;
  }
  std::printf("%s: %zu entries, phrase rule %s", out.c_str(), table->table.entries.size(),
              table->table.phrase_rules.front().c_str());
  if (table->skipped != 0) {
    std::printf(", %llu rows of the dictionary skipped (%s)", static_cast<unsigned long long>(table->skipped),
                table->skipped_summary.c_str());
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::string_view(argv[1]) == "build") return build(argc, argv);
  return usage();
}

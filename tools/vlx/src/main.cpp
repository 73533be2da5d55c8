// velto-vlx: compiles Rime pinyin dictionaries into deployed .vlx index
// files and verifies such files.
//
//   velto-vlx build --rime DICT.yaml --out FILE.vlx [--prefix P]...
//                   [--drop-code CODE]... [--extend WORDS.tsv] [--grammar GRAMMAR.tsv]
//   velto-vlx verify FILE.vlx
//   velto-vlx sidecar FILE.vlx     writes FILE.aux-v1 beside it: the
//                                  lookup tables sessions would compute
//
// With --prefix only rows whose code starts with one of the prefixes are
// kept: the small fixture slices that tests use. --drop-code removes the
// rows of a code; --extend adds the words of a velto-lm-words list that the
// dictionary lacks (word_extension.hpp); --grammar re-scales the weights by the grammar's in-word
// character scores (grammar_weights.hpp).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "grammar_weights.hpp"
#include "velto/base/io.hpp"
#include "sidecar.hpp"
#include "velto/base/quoted.hpp"
#include "velto/base/sha256.hpp"
#include "vlx_build.hpp"
#include "word_extension.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: velto-vlx build --rime DICT.yaml --out FILE.vlx [--prefix P]...\n"
      "                       [--drop-code CODE]... [--extend WORDS.tsv] [--grammar GRAMMAR.tsv]\n"
      "       velto-vlx verify FILE.vlx\n"
      "       velto-vlx sidecar FILE.vlx\n",
      stderr);
  return 2;
}

int build(int argc, char** argv) {
  std::string rime;
  std::string out;
  std::vector<std::string> prefixes;
  std::vector<std::string> dropped_codes;
  std::string grammar_path;
  std::string extension_path;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--rime") {
      rime = argv[++i];
    } else if (arg == "--out") {
      out = argv[++i];
    } else if (arg == "--prefix") {
      prefixes.emplace_back(argv[++i]);
    } else if (arg == "--drop-code") {
      dropped_codes.emplace_back(argv[++i]);
    } else if (arg == "--extend") {
      extension_path = argv[++i];
    } else if (arg == "--grammar") {
      grammar_path = argv[++i];
    } else {
      return usage();
    }
  }
  if (rime.empty() || out.empty()) return usage();
  auto table = vl_vlx_tool::table_from_rime(rime);
  if (!table) {
    std::fprintf(stderr, "velto-vlx: %s\n", table.error().c_str());
    return 1;
  }
  if (!prefixes.empty()) vl_vlx_tool::keep_prefixes(*table, prefixes);
  if (!dropped_codes.empty()) vl_vlx_tool::drop_codes(*table, dropped_codes);
  if (!extension_path.empty()) {
    auto text = vl_base::read_file(extension_path, std::uint64_t{1} << 30);
    if (!text) {
      std::fprintf(stderr, "velto-vlx: %s\n", text.error().message().c_str());
      return 1;
    }
    auto words = vl_vlx_tool::parse_extension_words(*text);
    if (!words) {
      std::fprintf(stderr, "velto-vlx: %s: %s\n", extension_path.c_str(), words.error().c_str());
      return 1;
    }
    const auto report = vl_vlx_tool::extend_table(*table, *words, "libime sc.dict", vl_base::sha256_hex(*text));
    std::printf("%s: %zu words added (%zu with the fallback weight %u), shift %.4f over %zu shared words\n",
                extension_path.c_str(), report.added, report.added_unknown, report.fallback_weight, report.shift,
                report.calibration_words);
  }
  if (!grammar_path.empty()) {
    auto text = vl_base::read_file(grammar_path, std::uint64_t{1} << 30);
    if (!text) {
      std::fprintf(stderr, "velto-vlx: %s\n", text.error().message().c_str());
      return 1;
    }
    auto grammar = vl_engine::grammar::Grammar::parse(*text);
    if (!grammar) {
      std::fprintf(stderr, "velto-vlx: %s: line %llu: %.*s\n", grammar_path.c_str(),
                   static_cast<unsigned long long>(grammar.error().line),
                   static_cast<int>(grammar.error().message().size()), grammar.error().message().data());
      return 1;
    }
    vl_vlx_tool::rescale_weights(*table, *grammar, vl_index_cache::digest(*text));
  }
  auto image = vl_vlx_tool::compile_table(*table);
  if (!image) {
    std::fprintf(stderr, "velto-vlx: %s\n", image.error().message().c_str());
    return 1;
  }
  auto deployed = vl_index_cache::deploy_new(out, *image);
  if (!deployed) {
    std::fprintf(stderr, "velto-vlx: %s: %s\n", out.c_str(), deployed.error().message().c_str());
    return 1;
  }
  std::printf("%s: %zu rows%s\n", out.c_str(), table->rows.size(), *deployed ? " (already in place)" : "");
  return 0;
}

int verify(int argc, char** argv) {
  if (argc != 3) return usage();
  auto summary = vl_vlx_tool::verify_file(argv[2]);
  if (!summary) {
    std::fprintf(stderr, "velto-vlx: %s\n", summary.error().c_str());
    return 1;
  }
  // The file's texts are outside input: quoted, nothing in them can drive the
  // terminal or split a line.
  std::printf("rows\t%u\nalphabet\t%s\ndescription\t%s\n", summary->rows, vl_base::quoted(summary->alphabet).c_str(),
              vl_base::quoted(summary->description).c_str());
  return 0;
}

int sidecar(int argc, char** argv) {
  if (argc != 3) return usage();
  auto written = vl_vlx_tool::write_sidecar(argv[2]);
  if (!written) {
    std::fprintf(stderr, "velto-vlx: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("%s\n", written->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "build") return build(argc, argv);
  if (command == "verify") return verify(argc, argv);
  if (command == "sidecar") return sidecar(argc, argv);
  return usage();
}

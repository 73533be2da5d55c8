#pragma once
// Personal-lexicon texts of chosen shapes and sizes, for tests and probes of
// the backup reader: the shapes that once bought a parse of gigabytes (a
// record list of integers, keys and headers of many dotted parts, millions
// of plain keys), and shapes it must read (positional records with values
// past their fields): #include "support/lexicon_shapes.hpp".
#include <cstddef>
#include <cstdio>
#include <string>

namespace vl_user_data::lexicon_shapes {

// The five root values every backup holds.
inline std::string head() {
  return "format = \"velto-personal-lexicon\"\n"
         "version = 1\n"
         "source_scheme = \"全拼\"\n"
         "source_family = \"pinyin\"\n"
         "source_identity = \"morla-pinyin-v1\"\n";
}

// `user_entries = [1,1,...]`: elements of a record list that are no records.
inline std::string integer_list(std::size_t n) {
  std::string out = "user_entries = [";
  out.reserve(out.size() + 2 * n + 2);
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "1" : ",1";
  out += "]\n";
  return out;
}

// `kN=1` lines.
inline std::string plain_keys(std::size_t n) {
  std::string out;
  out.reserve(n * 11);
  for (std::size_t i = 0; i < n; ++i) out.append("k").append(std::to_string(i)).append("=1\n");
  return out;
}

// `x0000000.a.a…=1` lines, or `[[x0000000.a.a…]]` headers: `dots` dots in
// each, the first part numbered.
inline std::string dotted(std::size_t n, std::size_t dots, bool headers) {
  std::string out;
  out.reserve(n * (12 + 2 * dots));
  char first[16];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(first, sizeof first, "x%07zu", i % 10'000'000);
    if (headers) out += "[[";
    out += first;
    for (std::size_t d = 0; d < dots; ++d) out += ".a";
    out += headers ? "]]\n" : "=1\n";
  }
  return out;
}

// `user_entries = [["zz0000", "字0", 0, 0, 0, 0], ...]`: positional records
// whose values past the code and the word (`extra`, written as given) are
// not read.
inline std::string positional_entries(std::size_t n, std::size_t extra_values, const std::string& extra = "0") {
  std::string out = "user_entries = [\n";
  char code[16];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(code, sizeof code, "zz%04zu", i % 10'000);
    out.append("  [\"").append(code).append("\", \"字").append(std::to_string(i)).append("\"");
    for (std::size_t v = 0; v < extra_values; ++v) out.append(", ").append(extra);
    out += "],\n";
  }
  out += "]\n";
  return out;
}

}  // namespace vl_user_data::lexicon_shapes

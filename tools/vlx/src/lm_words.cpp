// velto-lm-words: gives each word of a dumped pinyin word list its unigram
// probability in a language model, for `velto-vlx build --extend`.
//
//   velto-lm-words --model FILE.lm --words DUMP.txt --out WORDS.tsv
//
// DUMP.txt has one word per line: the word, a space, its syllables separated
// by apostrophes, and further fields that are ignored. WORDS.tsv has the word,
// TAB, the syllables, TAB, the log10 probability or "-" for a word the model
// does not know. The model is only read here; velto-vlx decides what to add.
#include <libime/core/languagemodel.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "velto/base/io.hpp"

namespace {

int usage() {
  std::fputs("usage: velto-lm-words --model FILE.lm --words DUMP.txt --out WORDS.tsv\n", stderr);
  return 2;
}

int run(const std::string& model_path, const std::string& words_path, const std::string& out_path) {
  auto text = vl_base::read_file(words_path, std::uint64_t{1} << 30);
  if (!text) {
    std::fprintf(stderr, "velto-lm-words: %s\n", text.error().message().c_str());
    return 1;
  }
  const libime::LanguageModel model(model_path.c_str());
  std::string out;
  std::size_t words = 0;
  std::size_t unknown = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view word = line.substr(0, space);
    std::string_view reading = line.substr(space + 1);
    reading = reading.substr(0, reading.find(' '));
    if (word.empty() || reading.empty()) continue;
    out.append(word).push_back('\t');
    out.append(reading).push_back('\t');
    const auto index = model.index(word);
    if (model.isUnknown(index, word)) {
      out.push_back('-');
      ++unknown;
    } else {
      char buffer[32];
      const int n = std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(model.singleWordScore(word)));
      out.append(buffer, static_cast<std::size_t>(n));
    }
    out.push_back('\n');
    ++words;
  }
  auto written = vl_base::write_file_atomic(out_path, out);
  if (!written) {
    std::fprintf(stderr, "velto-lm-words: %s\n", written.error().message().c_str());
    return 1;
  }
  std::printf("%s: %zu words, %zu unknown to the model\n", out_path.c_str(), words, unknown);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model;
  std::string words;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--model") {
      model = argv[++i];
    } else if (arg == "--words") {
      words = argv[++i];
    } else if (arg == "--out") {
      out = argv[++i];
    } else {
      return usage();
    }
  }
  if (model.empty() || words.empty() || out.empty()) return usage();
  try {
    return run(model, words, out);
  } catch (const std::exception& e) {
    // The model reader reports a missing or damaged file by throwing.
    std::fprintf(stderr, "velto-lm-words: %s: %s\n", model.c_str(), e.what());
    return 1;
  }
}

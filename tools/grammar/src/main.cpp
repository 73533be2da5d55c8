// velto-grammar-build: writes the default grammar text from a word trigram
// model dump and its word dictionary.
//
//   tslminfo -v lm_sc.t3g |
//     velto-grammar-build --dictionary pydict_sc.bin --lexicon pinyin_simp.dict.yaml
//                         --model - --output morla-grammar-v1.tsv
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include <pytrie.h>

#include "grammar_stats.hpp"
#include "velto/base/io.hpp"
#include "velto/base/text_format.hpp"
#include "word_model.hpp"

namespace {

using namespace vl_grammar_build;

// The cast comes before the shift because 2 << 30 is 2^31, one more than a 32-bit int can hold.
// The limit applies to the model dump and the lexicon separately.
constexpr std::uint64_t kMaxInput = std::uint64_t{2} << 30;

// render_grammar_text splits this at the newlines and puts "# " before each piece, so the lines
// carry no marker here. On this scale a ratio of 2 scores 32 as a character entry and 64 as a word
// pair.
const char* const kHeader =
    "Mivora输入法 default grammar: character bigrams, character trigrams and word pairs.\n"
    "Derived from the word trigram model of Debian's sunpinyin-data (licence CC BY-SA 3.0).\n"
    "Scores: 32·log2 of the conditional over the marginal probability; word pairs doubled.";

int usage() {
  std::fputs(
      "usage: velto-grammar-build --dictionary PYDICT --lexicon RIME_DICT --model DUMP|- --output FILE\n"
      "  --dictionary  the model's word dictionary (pydict_sc.bin)\n"
      "  --lexicon     Rime dictionary whose words may appear in word pairs\n"
      "  --model       the model's n-gram dump (tslminfo -v), or - for standard input\n"
      "  --output      the grammar text to write\n"
      "  --min-mass    drop entries rarer than this per position (default 3e-8)\n"
      "  --min-score   drop entries whose score is nearer 0 (default 16)\n",
      stderr);
  // main returns this as the exit status, which keeps a bad command line (2) apart from a failed
  // run (1).
  return 2;
}

std::expected<std::string, std::string> read_input(const std::string& path) {
  if (path != "-") {
    auto text = vl_base::read_file(path, kMaxInput);
    if (!text) return std::unexpected(text.error().message());
    // The move hands over the buffer; returning *text directly would copy a dump that may be close
    // to the limit.
    return std::move(*text);
  }
  std::string text;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    text.append(buffer, n);
    // Checked after each append, so the string exceeds the limit by at most one 64 KiB buffer
    // before the read is given up.
    if (text.size() > kMaxInput) return std::unexpected(std::string("standard input is too large"));
  }
  // fread returns 0 both at the end of input and on an error; without this test a broken read
  // would pass for a complete, shorter dump.
  if (std::ferror(stdin)) return std::unexpected(std::string("cannot read standard input"));
  return text;
}

// The words of a Rime dictionary: the first field of every line after the
// "..." that ends its header.
std::expected<std::unordered_set<std::string>, std::string> read_lexicon_words(const std::string& path) {
  auto text = vl_base::read_file(path, kMaxInput);
  if (!text) return std::unexpected(text.error().message());
  std::unordered_set<std::string> words;
  bool body = false;
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + pos, end - pos);
    pos = end + 1;
    // Must run before the header test, or "...\r" in a file with CRLF line ends would never match
    // and the body would not start.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!body) {
      body = line == "...";
      continue;
    }
    if (line.empty() || line.front() == '#') continue;
    // Without a tab, find gives npos and substr keeps the whole line. A word listed several times,
    // say once per reading, is stored once.
    words.emplace(line.substr(0, line.find('\t')));
  }
  // Also reached for an empty file, since body only turns true on a "..." line.
  if (!body) return std::unexpected(vl_base::fill("{}: no \"...\" line ends the header", path));
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dictionary, lexicon, model_path, output;
  BuildOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Each option takes a value, so an argument in last place is wrong whatever it is. This also
    // keeps the argv[++i] below within range.
    if (i + 1 >= argc) return usage();
    if (arg == "--dictionary") {
      dictionary = argv[++i];
    } else if (arg == "--lexicon") {
      lexicon = argv[++i];
    } else if (arg == "--model") {
      model_path = argv[++i];
    } else if (arg == "--output") {
      output = argv[++i];
    } else if (arg == "--min-mass") {
      options.min_mass = std::strtod(argv[++i], nullptr);
    } else if (arg == "--min-score") {
      options.min_abs_score = static_cast<std::int32_t>(std::strtol(argv[++i], nullptr, 10));
    } else {
      return usage();
    }
  }
  if (dictionary.empty() || lexicon.empty() || model_path.empty() || output.empty()) return usage();
  const auto started = std::chrono::steady_clock::now();

  CPinyinTrie trie;
  if (!trie.load(dictionary.c_str())) {
    std::fprintf(stderr, "velto-grammar-build: cannot load %s\n", dictionary.c_str());
    return 1;
  }
  // The dictionary is loaded before the dump is parsed because its word count is the bound for the
  // ids in the dump.
  const std::size_t word_count = trie.getWordCount();
  auto dump = read_input(model_path);
  if (!dump) {
    std::fprintf(stderr, "velto-grammar-build: %s\n", dump.error().c_str());
    return 1;
  }
  auto model = parse_model_dump(*dump, word_count);
  if (!model) {
    std::fprintf(stderr, "velto-grammar-build: %s\n", model.error().c_str());
    return 1;
  }
  // The parsed model holds numbers only and no views into the dump, so the text can go before the
  // tables of build_grammar are made. clear alone would keep the capacity.
  dump->clear();
  dump->shrink_to_fit();
  // build_grammar takes its id range from words and indexes unigrams with it, so both need the
  // same length.
  model->words.resize(word_count);
  for (std::size_t id = 0; id < word_count; ++id) {
    // An id with a null text keeps an empty word, which is_chinese_word rejects, so its n-grams
    // add nothing to the character statistics or word pairs.
    if (const TWCHAR* w = trie[static_cast<unsigned>(id)]) {
      for (; *w != 0; ++w) model->words[id].push_back(static_cast<char32_t>(*w));
    }
  }
  auto words = read_lexicon_words(lexicon);
  if (!words) {
    std::fprintf(stderr, "velto-grammar-build: %s\n", words.error().c_str());
    return 1;
  }

  const GrammarRecords records = build_grammar(*model, *words, options);
  const std::string text = render_grammar_text(records, kHeader);
  // The output is first touched here, after every input has been read and the text is complete; a
  // failure further up leaves an earlier output file as it was.
  if (auto written = vl_base::write_file_atomic(output, text); !written) {
    std::fprintf(stderr, "velto-grammar-build: %s\n", written.error().message().c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("velto-grammar-build: %zu bigrams, %zu trigrams, %zu word pairs, %zu bytes in %.1f s\n",
              records.bigrams.size(), records.trigrams.size(), records.word_pairs.size(), text.size(), seconds);
  return 0;
}

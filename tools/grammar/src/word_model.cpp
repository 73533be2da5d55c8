/*
 * Turns the text dump of a word trigram model into the tables that build_grammar reads, with
 * probabilities in place of negative logarithms. The dump is walked once, line by line: a section
 * line sets the current level, and the level decides how the lines after it are split and which
 * table they go to. A bad id or number stops the parse with an error that names the line. Bigrams
 * are sorted at the end, since they are later looked up by binary search.
 */
#include "word_model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "velto/base/text_format.hpp"

namespace vl_grammar_build {

namespace {

class Tokens {
 public:
  explicit Tokens(std::string_view line) : line_(line) {}
  // The next white-space separated token, or empty at the end.
  std::string_view next() {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t' || line_[pos_] == '\r')) ++pos_;
    const std::size_t start = pos_;
    while (pos_ < line_.size() && line_[pos_] != ' ' && line_[pos_] != '\t' && line_[pos_] != '\r') ++pos_;
    return line_.substr(start, pos_ - start);
  }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

bool read_id(std::string_view token, std::size_t word_count, WordId& out) {
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  // An empty token, a minus sign, an overflow or trailing characters all fail here. The bound lets
  // callers index tables of word_count entries with the id.
  return ec == std::errc() && end == token.data() + token.size() && out < word_count;
}

// The dump holds -ln P; a missing or malformed number is an error.
bool read_neg_log(std::string_view token, double& out) {
  double v = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // from_chars accepts "inf" and "nan", hence the isfinite test. For a valid token such as
  // 0.693147 the result is about 0.5, and 0 gives 1.
  if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(v)) return false;
  out = std::exp(-v);
  return true;
}

}  // namespace

std::expected<WordModel, std::string> parse_model_dump(std::string_view dump, std::size_t word_count) {
  WordModel model;
  model.unigrams.assign(word_count, Unigram{});
  int level = -1;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  auto error = [&](std::string_view what) {
    return std::unexpected(vl_base::fill("model dump line {}: {}", line_number, what));
  };
  while (pos < dump.size()) {
    std::size_t end = dump.find('\n', pos);
    if (end == std::string_view::npos) end = dump.size();
    const std::string_view line = dump.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    if (line.empty()) continue;
    if (line.front() == '\\') {
      // "\N-gram\count"
      const std::size_t dash = line.find('-');
      // A dash at index 2 or later guarantees that line[1] exists and precedes it: "\2-gram\500"
      // has its dash at 2 and gives level 2.
      if (dash == std::string_view::npos || dash < 2) return error("bad section line");
      level = line[1] - '0';
      if (level < 0 || level > 3) return error("unknown n-gram level");
      continue;
    }
    Tokens tokens(line);
    switch (level) {
      case 0:
        break;  // the model's floor for unknown words: not needed
      case 1: {
        WordId id = 0;
        Unigram u;
        if (!read_id(tokens.next(), word_count, id) || !read_neg_log(tokens.next(), u.probability) ||
            !read_neg_log(tokens.next(), u.backoff)) {
          return error("bad unigram");
        }
        // If an id occurs twice, the later line wins.
        model.unigrams[id] = u;
        break;
      }
      case 2: {
        Bigram b;
        if (!read_id(tokens.next(), word_count, b.first) || !read_id(tokens.next(), word_count, b.second) ||
            !read_neg_log(tokens.next(), b.probability) || !read_neg_log(tokens.next(), b.backoff)) {
          return error("bad bigram");
        }
        model.bigrams.push_back(b);
        break;
      }
      case 3: {
        Trigram t;
        if (!read_id(tokens.next(), word_count, t.first) || !read_id(tokens.next(), word_count, t.second) ||
            !read_id(tokens.next(), word_count, t.third) || !read_neg_log(tokens.next(), t.probability)) {
          return error("bad trigram");
        }
        model.trigrams.push_back(t);
        break;
      }
      default:
        return error("n-gram before any section line");
    }
  }
  // explicit_bigram in build_grammar runs lower_bound over this order. Trigrams are only iterated
  // there, so they stay unsorted.
  std::stable_sort(model.bigrams.begin(), model.bigrams.end(), [](const Bigram& a, const Bigram& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  return model;
}

}  // namespace vl_grammar_build

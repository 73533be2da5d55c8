#pragma once
// A back-off word trigram model as the grammar builder reads it: word texts
// by id, and the model's n-grams with probabilities (not logarithms).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vl_grammar_build {

using WordId = std::uint32_t;

struct Unigram {
  double probability = 0;
  double backoff = 1;
};

struct Bigram {
  WordId first = 0;
  WordId second = 0;
  double probability = 0;  // P(second | first)
  double backoff = 1;      // weight of the (first, second) history
};

struct Trigram {
  WordId first = 0;
  WordId second = 0;
  WordId third = 0;
  double probability = 0;  // P(third | first, second)
};

struct WordModel {
  // Word text by id, as code points; empty for ids without a word
  // (sentence boundary and other markers).
  std::vector<std::u32string> words;
  // By id; ids without a unigram have probability 0.
  std::vector<Unigram> unigrams;
  std::vector<Bigram> bigrams;    // sorted by (first, second)
  std::vector<Trigram> trigrams;  // in dump order
};

// Reads the text dump of the model ("\N-gram\count" section lines, then one
// n-gram a line: ids, -ln P, for unigrams and bigrams -ln backoff, then a
// bracketed note). Ids at or above `word_count` are refused. The words
// are filled in by the caller.
std::expected<WordModel, std::string> parse_model_dump(std::string_view dump, std::size_t word_count);

}  // namespace vl_grammar_build

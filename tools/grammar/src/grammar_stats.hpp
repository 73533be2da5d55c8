#pragma once
// Derives the default grammar from a word trigram model: the expected
// character bigram and trigram statistics of the text the model describes,
// scored as pointwise information on the grammar's scale, and word pairs.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "word_model.hpp"

namespace vl_grammar_build {

struct BuildOptions {
  // Entries whose expected mass per position (character positions for
  // character entries, word positions for word pairs) is below this are
  // dropped, and so are entries whose score is nearer 0 than min_abs_score.
  // 3e-8 keeps the default grammar near 2.2 M records and 32 MB; 1e-8 would
  // double both for entries of little weight.
  double min_mass = 3e-8;
  std::int32_t min_abs_score = 16;
};

struct CharBigram {
  char32_t previous;
  char32_t next;
  std::int32_t score;
};
struct CharTrigram {
  char32_t first;
  char32_t second;
  char32_t third;
  std::int32_t score;
};
struct WordPair {
  std::string previous;
  std::string next;
  std::int32_t score;
};

// Sorted: bigrams and trigrams by code points, word pairs by UTF-8 bytes.
struct GrammarRecords {
  std::vector<CharBigram> bigrams;
  std::vector<CharTrigram> trigrams;
  std::vector<WordPair> word_pairs;
};

// The grammar's scale: half of 64 steps per binary order of magnitude.
double scale_score(double ratio);

// True for words made only of CJK ideographs.
bool is_chinese_word(std::u32string_view word);

// `lexicon` holds the UTF-8 words that may appear in word pairs.
GrammarRecords build_grammar(const WordModel& model, const std::unordered_set<std::string>& lexicon,
                             const BuildOptions& options = {});

// The grammar text: `header` lines as comments, then the records.
std::string render_grammar_text(const GrammarRecords& records, std::string_view header);

}  // namespace vl_grammar_build

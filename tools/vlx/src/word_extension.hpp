#pragma once
// Widening a pinyin table with the words of a second word list: words the
// table lacks under every reading, spelled only with the table's own
// syllables, weighted on the table's scale by the list's unigram
// probabilities.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vlx_build.hpp"

namespace vl_vlx_tool {

struct ExtensionWord {
  std::string text;
  std::vector<std::string> syllables;         // ü written as u (lue, nue)
  std::optional<double> log10_probability;    // none: the model does not know the word
};

// The list as velto-lm-words writes it: one word per line, TAB, syllables
// separated by apostrophes, TAB, the word's log10 unigram probability or "-".
// The error names the line.
std::expected<std::vector<ExtensionWord>, std::string> parse_extension_words(std::string_view text);

struct ExtensionReport {
  std::size_t added = 0;
  std::size_t added_unknown = 0;  // added with the fallback weight
  std::size_t calibration_words = 0;
  double shift = 0;               // log2(table weight) − log2(p), the median
  std::uint32_t fallback_weight = 0;
};

// Adds a word only if it has at least 2 characters, all Han; the table has no
// row with its text; every syllable is the code of one of the table's
// one-character rows; and it has as many syllables as characters. Its weight
// is p · 2^shift, where shift is the median of log2(w) − log2(p) over the words
// both lists hold (w: the table's heaviest weight for the text, taken when
// positive); a word without a probability gets the 10th percentile of the
// table's multi-character weights. A word with nüe or lüe is added under its
// v-spelled code too (v_spelled_code). The rows are then re-ordered, the list's
// digest folded into the source digest and the description says what was
// added.
ExtensionReport extend_table(Table& table, const std::vector<ExtensionWord>& words, std::string_view list_name,
                             std::string_view list_digest_hex);

}  // namespace vl_vlx_tool

/*
 * Turns typed characters into the symbols to commit: paired brackets and quotes, alternating
 * quotes, full-width forms, or entries of the punctuation map. The functions are stateless except
 * for AlternatingQuotes, which callers pass in so that an opening quote is followed by its closing
 * one across calls. An empty optional means that the function has no symbol for the character, and
 * the caller picks the fallback, as symbol_literal does.
 */
#include "velto/engine/router/symbols.hpp"

#include "velto/base/utf8.hpp"

namespace vl_engine::router {

namespace {

constexpr std::u32string_view kSentenceSymbols = U"，。？！；：、…—“”‘’（）【】《》〈〉「」『』";

}  // namespace

// The Chinese switch is tested before full_width, so it wins when both are on. Straight quotes
// pair only in Chinese mode; full width without Chinese gives no pairs.
std::optional<std::pair<std::string_view, std::string_view>> active_pair(Key key, const SymbolSwitches& switches) {
  using Pair = std::pair<std::string_view, std::string_view>;
  if (!switches.smart) return std::nullopt;
  if (switches.chinese) {
    switch (key) {
      case U'"': return Pair{"\u201C", "\u201D"};
      case U'\'': return Pair{"\u2018", "\u2019"};
      case U'(': return Pair{"\uFF08", "\uFF09"};
      case U'<': return Pair{"\u300A", "\u300B"};
      default: return std::nullopt;
    }
  }
  if (switches.full_width) return std::nullopt;
  switch (key) {
    case U'(': return Pair{"(", ")"};
    case U'<': return Pair{"<", ">"};
    default: return std::nullopt;
  }
}

std::string_view AlternatingQuotes::next(char32_t c) noexcept {
  // Double and single quotes keep separate flags, so a single quote inside a double pair does not
  // disturb it. Whatever is not a double quote counts as single.
  bool& open = c == U'"' ? double_open_ : single_open_;
  const bool was_open = open;
  open = !open;
  if (c == U'"') return was_open ? "\u201D" : "\u201C";
  return was_open ? "\u2019" : "\u2018";
}

std::optional<char32_t> full_width_form(char32_t c) noexcept {
  if (c < 0x21 || c > 0x7E) return std::nullopt;
  // Both ranges run in the same order, so a fixed offset is enough: "A" is 0x41 and gives 0xFF01 +
  // 0x20 = 0xFF21.
  return 0xFF01 + (c - 0x21);
}

bool is_ascii_punctuation(char32_t c) noexcept {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool is_sentence_symbol(char32_t c) noexcept { return kSentenceSymbols.find(c) != std::u32string_view::npos; }

std::optional<std::string> sentence_symbol(char32_t c, bool chinese_symbols, const PunctuationMap& map) {
  if (c == U'"' || c == U'\'' || c == U'(' || c == U'<') {
    if (!chinese_symbols) return vl_base::to_utf8(c);
    // All four characters have a pair in the smart Chinese branch, so the dereference finds a
    // value. Only the opening half is used, with no alternation.
    return std::string(active_pair(c, SymbolSwitches{true, true, false})->first);
  }
  if (is_ascii_punctuation(c)) {
    if (auto it = map.find(c); it != map.end()) {
      return chinese_symbols ? it->second : vl_base::to_utf8(c);
    }
  }
  if (is_sentence_symbol(c)) return vl_base::to_utf8(c);
  return std::nullopt;
}

std::optional<std::string> chinese_symbol(char32_t c, const PunctuationMap& map, AlternatingQuotes& quotes) {
  // The map comes first here: a mapped quote leaves the alternation as it was. topping_symbol asks
  // in the other order.
  if (auto it = map.find(c); it != map.end()) return it->second;
  if (AlternatingQuotes::is_quote(c)) return std::string(quotes.next(c));
  return std::nullopt;
}

std::optional<std::string> topping_symbol(char32_t c, bool chinese_symbols, const PunctuationMap& map,
                                          AlternatingQuotes& quotes) {
  if (!chinese_symbols) return vl_base::to_utf8(c);
  if (AlternatingQuotes::is_quote(c)) return std::string(quotes.next(c));
  if (auto it = map.find(c); it != map.end()) return it->second;
  return std::nullopt;
}

std::string symbol_literal(char32_t c, const SymbolSwitches& switches, const PunctuationMap& map,
                           AlternatingQuotes& quotes) {
  // With Chinese on, full_width is not consulted; an unmapped character stays as typed.
  if (switches.chinese) return chinese_symbol(c, map, quotes).value_or(vl_base::to_utf8(c));
  if (switches.full_width) {
    if (auto wide = full_width_form(c)) return vl_base::to_utf8(*wide);
  }
  return vl_base::to_utf8(c);
}

}  // namespace vl_engine::router

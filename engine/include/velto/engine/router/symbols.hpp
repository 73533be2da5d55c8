#pragma once
// The symbol rules of the router that depend only on the symbol switches and
// the punctuation map: smart pairs, the alternating Chinese quotes, the
// full-width forms and the symbols a sentence composition takes in.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velto/engine/router/key_event.hpp"

namespace vl_engine::router {

using PunctuationMap = std::map<char32_t, std::string>;

struct SymbolSwitches {
  bool smart = false;
  bool chinese = false;
  bool full_width = false;
};

// The opening and closing parts of the smart pair of a key; none while smart
// symbols are off and for keys without a pair.
std::optional<std::pair<std::string_view, std::string_view>> active_pair(Key key, const SymbolSwitches& switches);

// The ASCII double quote and apostrophe give an opening Chinese quote, then
// a closing one, alternately, each with its own state.
class AlternatingQuotes {
 public:
  static bool is_quote(char32_t c) noexcept { return c == U'"' || c == U'\''; }
  // The next quote for `c` (which must be a quote), flipping its state.
  std::string_view next(char32_t c) noexcept;
  bool double_open() const noexcept { return double_open_; }
  bool single_open() const noexcept { return single_open_; }

 private:
  bool double_open_ = false;
  bool single_open_ = false;
};

// U+0021..U+007E as their full-width forms U+FF01..U+FF5E.
std::optional<char32_t> full_width_form(char32_t c) noexcept;

// U+0021..U+002F, U+003A..U+0040, U+005B..U+0060, U+007B..U+007E.
bool is_ascii_punctuation(char32_t c) noexcept;

// One of the 25 symbols a sentence composition accepts as they are.
bool is_sentence_symbol(char32_t c) noexcept;

// The symbol a character stands for inside a sentence composition: the
// opening part of a Chinese pair for " ' ( <, a mapped text for other ASCII
// punctuation (both only with Chinese symbols on, else the character), a
// sentence symbol itself; none otherwise.
std::optional<std::string> sentence_symbol(char32_t c, bool chinese_symbols, const PunctuationMap& map);

// The Chinese symbol of a key with nothing composed: its mapped text, else
// for the ASCII quotes the next alternating quote; none for other keys. A
// mapped quote leaves its alternation alone.
std::optional<std::string> chinese_symbol(char32_t c, const PunctuationMap& map, AlternatingQuotes& quotes);

// The symbol that follows a first candidate committed by punctuation: the
// key itself with Chinese symbols off; else the next alternating quote for
// the ASCII quotes (the map is not consulted) and the mapped text for other
// keys (none when unmapped).
std::optional<std::string> topping_symbol(char32_t c, bool chinese_symbols, const PunctuationMap& map,
                                          AlternatingQuotes& quotes);

// What a key typed as itself gives: with Chinese symbols on, its Chinese
// symbol or the key; with them off, its full-width form when full width is
// on, else the key. The quick-symbol trigger typed twice gives this.
std::string symbol_literal(char32_t c, const SymbolSwitches& switches, const PunctuationMap& map,
                           AlternatingQuotes& quotes);

}  // namespace vl_engine::router

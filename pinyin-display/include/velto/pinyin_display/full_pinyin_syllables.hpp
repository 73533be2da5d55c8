#pragma once
// The 412 toneless full-pinyin syllables (ü written "v"), for cutting typed
// full pinyin into syllables on screen.
#include <cstddef>
#include <string_view>

namespace vl_pinyin_display::full_pinyin_syllables {

// The longest syllables ("chuang", "shuang", "zhuang") have six letters.
inline constexpr std::size_t kLongest = 6;

bool contains(std::string_view syllable);
std::size_t size();
// Whether some syllable begins with the text ("zhua" for "zhuang").
bool has_prefix(std::string_view text);

}  // namespace vl_pinyin_display::full_pinyin_syllables

#pragma once
// The two built-in layouts without rule texts, guobiao (国标) and shoudao
// (首道), decoded from fixed tables of initials and finals. Keys the tables
// do not cover come back as typed.
#include <string>
#include <string_view>

namespace vl_pinyin_learning {

// Only the first two keys are read: "vg" -> "zhang", "ln" -> "liang";
// "a" as first key is the zero initial ("ab" -> "ei").
std::string decode_guobiao_syllable(std::string_view keys);

// Twelve exact two-key pairs first ("ue" -> "e"), then initial and final:
// "eg" -> "shuai", "vf" -> "zheng".
std::string decode_shoudao_syllable(std::string_view keys);

}  // namespace vl_pinyin_learning

/*
 * Checks two layouts whose syllables are worked out by functions of their own, each fed a key
 * string and compared with the expected pinyin, partial and unknown keys included.
 */
#include "velto/pinyin_learning/fixed_layouts.hpp"

#include <gtest/gtest.h>

using vl_pinyin_learning::decode_guobiao_syllable;
using vl_pinyin_learning::decode_shoudao_syllable;

// The final can depend on the initial: y gives iu after d (diu) but uai after g (guai). Keys after
// the second are ignored, so bab gives ba, and keys without a mapping stay as typed.
TEST(Guobiao, DecodesInitialAndFinalOfTheFirstTwoKeys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},          {"a", "a"},         {"i", "ch"},       {"u", "sh"},       {"v", "zh"},
      {"b", "b"},        {"vg", "zhang"},    {"ih", "cheng"},   {"ln", "liang"},   {"xn", "xiang"},
      {"hn", "huang"},   {"dy", "diu"},      {"gy", "guai"},    {"iy", "chuai"},   {"Ay", "Aiu"},
      {"bo", "bo"},      {"ho", "huo"},      {"lv", "lv"},      {"dv", "dui"},     {"lx", "lve"},
      {"jx", "jue"},     {"jq", "jia"},      {"gq", "gua"},     {"js", "jiong"},   {"us", "shong"},
      {"ab", "ei"},      {"al", "er"},       {"ai", "ai"},      {"an", "an"},      {"ad", "ad"},
      {"a;", "a;"},      {"b;", "b;"},       {"bab", "ba"},     {"Ab", "Aei"},     {"aB", "aB"},
      {"eb", "eei"},     {"中a", "中a"},     {"bA", "bA"},
  };
  for (const auto& [keys, pinyin] : cases) EXPECT_EQ(decode_guobiao_syllable(keys), pinyin) << keys;
}

// An exact pair has to be the whole input: ue gives e, but uex is no such pair and is read as u
// and e, giving ue.
TEST(Shoudao, DecodesExactPairsThenInitialAndFinal) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"e", "sh"},      {"i", "ch"},      {"v", "zh"},      {"u", "u"},
      {"eg", "shuai"},  {"gg", "guai"},   {"bg", "bing"},   {"ey", "shang"},  {"vf", "zheng"},
      {"jl", "jue"},    {"bl", "bai"},    {"dk", "dia"},    {"bk", "ben"},    {"bx", "biang"},
      {"hx", "huang"},  {"jh", "jiong"},  {"lv", "lv"},     {"ue", "e"},      {"uex", "ue"},
      {"en", "en"},     {"er", "er"},     {"oo", "o"},      {"ob", "ove"},    {"ab", "ave"},
      {"ux", "uuang"},  {"uf", "eng"},    {"ui", "ei"},     {"e;", "e;"},     {"b;", "b;"},
      {"bo", "bo"},     {"do", "duo"},    {"bab", "ba"},
  };
  for (const auto& [keys, pinyin] : cases) EXPECT_EQ(decode_shoudao_syllable(keys), pinyin) << keys;
}

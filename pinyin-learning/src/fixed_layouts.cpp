/*
 * Decodes the two layouts that are defined by tables instead of rewrite rules. Each function takes
 * the first two characters, looks for pairs that stand for a whole syllable, and otherwise joins
 * the initial of the first key to a final indexed by the second. Some finals change with the first
 * key. A pair whose second key fits no table comes back as it was typed.
 */
#include "velto/pinyin_learning/fixed_layouts.hpp"

#include "velto/base/utf8.hpp"

namespace vl_pinyin_learning {

namespace {

// The first two characters of the keys, as texts.
struct FirstTwo {
  std::string_view first;
  std::string_view second;  // empty when there is one key
};

// Both views point into the caller's text. Characters after the second are left out, and a missing
// key is an empty view.
FirstTwo first_two(std::string_view keys) {
  FirstTwo out;
  auto it = vl_base::Scalars(keys).begin();
  const auto end = vl_base::Scalars(keys).end();
  if (it == end) return out;
  const std::size_t a = it.offset();
  ++it;
  out.first = keys.substr(a, it.offset() - a);
  if (it == end) return out;
  const std::size_t b = it.offset();
  ++it;
  out.second = keys.substr(b, it.offset() - b);
  return out;
}

bool is_lower(std::string_view key) { return key.size() == 1 && key[0] >= 'a' && key[0] <= 'z'; }

// False for an empty key or a multi-byte character, so neither can match a letter list.
bool one_of(std::string_view key, std::string_view letters) {
  return key.size() == 1 && letters.find(key[0]) != std::string_view::npos;
}

// A final of the second key, with the first keys that take another final.
struct Final {
  std::string_view plain;
  std::string_view exception = {};
  std::string_view after = {};  // first keys that take `exception`
  bool all_but = false;          // …or, when set, every first key but these
};

// all_but turns the list round. For y in kGuobiaoFinals, "g" is listed and keeps "uai", while "d"
// is not and takes "iu", so "gy" gives "guai" and "dy" gives "diu".
bool takes_exception(const Final& f, std::string_view first) {
  if (f.exception.empty()) return false;
  return one_of(first, f.after) != f.all_but;
}

// Indexed by the second key a..z.
constexpr Final kGuobiaoFinals[26] = {
    {"a"}, {"ei"}, {"ao"}, {"ian"}, {"e"}, {"an"}, {"ang"}, {"eng"}, {"i"}, {"ing"}, {"ai"}, {"in"}, {"iao"},
    {"uang", "iang", "bjlnqx"}, {"uo", "o", "bfmpwy"}, {"ou"}, {"ua", "ia", "djlqx"}, {"en"}, {"ong", "iong", "jqx"},
    {"ie"}, {"u"}, {"ui", "v", "ln"}, {"uan"}, {"ue", "ve", "ln"}, {"uai", "iu", "cghkrsz", true}, {"un"},
};

// Indexed like the table above. The first-key lists hold typed keys, not initials: v in "eghikv"
// stands for zh, so "vg" gives "zhuai".
constexpr Final kShoudaoFinals[26] = {
    {"a"}, {"ve"}, {"in"}, {"ao"}, {"e"}, {"eng"}, {"ing", "uai", "eghikv"}, {"ong", "iong", "jqx"}, {"i"},
    {"an"}, {"en", "ia", "djlqx"}, {"ai", "ue", "jqxy"}, {"ei"}, {"ian"}, {"uo", "o", "bfmpwy"}, {"iao"},
    {"iu"}, {"ie"}, {"ou"}, {"uan"}, {"u"}, {"ui", "v", "ln"}, {"ua"}, {"uang", "iang", "bjlnqx"}, {"ang"},
    {"un"},
};

// The keys for sh and ch differ between the layouts and are passed in, sh first; v is zh in both.
// Other keys are their own initial.
std::string_view retroflex(std::string_view key, std::string_view sh_key, std::string_view ch_key) {
  if (key == ch_key) return "ch";
  if (key == sh_key) return "sh";
  if (key == "v") return "zh";
  return key;
}

}  // namespace

std::string decode_guobiao_syllable(std::string_view keys) {
  const FirstTwo k = first_two(keys);
  if (k.first.empty()) return {};
  if (k.second.empty()) return std::string(retroflex(k.first, "u", "i"));
  // A first key "a" marks a syllable without an initial, so "al" is "er". A second key missing
  // from the list returns the keys unchanged.
  if (k.first == "a") {
    static constexpr std::pair<char, std::string_view> kZeroInitial[] = {
        {'a', "a"}, {'b', "ei"}, {'c', "ao"}, {'e', "e"}, {'f', "an"}, {'g', "ang"},
        {'h', "eng"}, {'k', "ai"}, {'l', "er"}, {'o', "o"}, {'p', "ou"}, {'r', "en"},
    };
    if (k.second.size() == 1) {
      for (const auto& [key, text] : kZeroInitial) {
        if (k.second[0] == key) return std::string(text);
      }
    }
    return std::string(keys);
  }
  // Keeps the table index below within 0 to 25.
  if (!is_lower(k.second)) return std::string(keys);
  std::string out(retroflex(k.first, "u", "i"));
  // The y entry makes the test below matter: "uy" is "shuai", but u is not among its listed keys,
  // so it would otherwise become "shiu".
  const Final& f = kGuobiaoFinals[k.second[0] - 'a'];
  // The exceptions never apply to the keys of zh, ch and sh.
  out.append(!one_of(k.first, "iuv") && takes_exception(f, k.first) ? f.exception : f.plain);
  return out;
}

std::string decode_shoudao_syllable(std::string_view keys) {
  const FirstTwo k = first_two(keys);
  if (k.first.empty()) return {};
  if (k.second.empty()) return std::string(retroflex(k.first, "e", "i"));
  // Has to come before the table, where e is the key of sh: "en" would turn into "shian".
  if (keys.size() == 2) {
    static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"aa", "a"}, {"ai", "ai"}, {"an", "an"}, {"ao", "ao"}, {"ay", "ang"}, {"en", "en"},
        {"er", "er"}, {"oo", "o"}, {"ou", "ou"}, {"ue", "e"}, {"uf", "eng"}, {"ui", "ei"},
    };
    for (const auto& [pair, text] : kPairs) {
      if (keys == pair) return std::string(text);
    }
  }
  if (!is_lower(k.second)) return std::string(keys);
  std::string out(retroflex(k.first, "e", "i"));
  const Final& f = kShoudaoFinals[k.second[0] - 'a'];
  out.append(takes_exception(f, k.first) ? f.exception : f.plain);
  return out;
}

}  // namespace vl_pinyin_learning

#pragma once
// What one character of a shape table contributes to whole-sentence shape
// input: its main code (the leading letters of its longest code), its other
// codes, its readings from the pinyin lexicon, and the code it takes under
// each reading. The shape sentence index spells every lexicon word with these
// per-character codes.
//
// Nothing here fails: rows that do not qualify are skipped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "velto/base/stored_array.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/shape/fast_hash.hpp"

namespace vl_engine::shape_sentence {

// character -> main code
using MainCodes = std::unordered_map<char32_t, std::string>;
// character -> other codes, in their final order; only characters that have one
using OtherCodes = std::unordered_map<char32_t, std::vector<std::string>>;
// character -> its full codes for the mixed shape-code word trie
using FullCodes = std::unordered_map<char32_t, std::vector<std::string>>;
// character -> distinct readings in first-seen order
using Readings = std::unordered_map<char32_t, std::vector<std::string>>;

// A prefix length that cuts no code.
inline constexpr std::uint64_t kWholeCode = ~std::uint64_t{0};

// ---- per-character code maps ------------------------------------------------
// A row qualifies when its word is one character and its code is non-empty,
// starts with a-z and uses only characters of the table's code alphabet.

// Each character's longest qualifying code (the lowest row among equally
// long ones), cut to its first n characters.
MainCodes shape_prefix_map(const index::Index& table, std::uint64_t n);

// The distinct first-n-character prefixes of a character's qualifying codes
// of at least n characters, other than its main code, longest source first
// (ties in table order).
OtherCodes shape_prefix_alternatives(const index::Index& table, std::uint64_t n, const MainCodes& main);

// The characters that own a row whose code is exactly their main code.
std::unordered_set<char32_t> shape_exact_prefix_characters(const index::Index& table, const MainCodes& main);

// Main codes laid out flat: the characters ascending, each with its code
// (a byte pool and n + 1 bounds), so that a cache file holding them is read
// in place instead of hashed character by character at every open.
class MainCodeMap {
 public:
  MainCodeMap() = default;
  // Arrays the caller checked: `characters` strictly ascending, `bounds`
  // n + 1 nondecreasing offsets from 0 to the end of `bytes`.
  MainCodeMap(vl_base::StoredArray<char32_t> characters, vl_base::StoredArray<char> bytes,
              vl_base::StoredArray<std::uint32_t> bounds) noexcept
      : characters_(std::move(characters)), bytes_(std::move(bytes)), bounds_(std::move(bounds)) {}
  static MainCodeMap from(const MainCodes& main);

  std::optional<std::string_view> find(char32_t c) const noexcept;
  std::size_t size() const noexcept { return characters_.size(); }
  bool empty() const noexcept { return characters_.empty(); }
  const vl_base::StoredArray<char32_t>& characters() const noexcept { return characters_; }
  std::string_view code(std::size_t i) const noexcept {
    return {bytes_.data() + bounds_[i], bounds_[i + 1] - bounds_[i]};
  }
  friend bool operator==(const MainCodeMap& a, const MainCodeMap& b) noexcept {
    return a.characters_ == b.characters_ && a.bytes_ == b.bytes_ && a.bounds_ == b.bounds_;
  }

 private:
  vl_base::StoredArray<char32_t> characters_;
  vl_base::StoredArray<char> bytes_;
  vl_base::StoredArray<std::uint32_t> bounds_{std::vector<std::uint32_t>{0}};
};

// A shape session's main codes and the characters among them that own a row
// of exactly that code.
struct TableCodeMaps {
  MainCodeMap main;
  std::unordered_set<char32_t> exact;
  bool operator==(const TableCodeMaps&) const = default;
};

// Each character's full codes: its main code (the whole longest code), or
// instead of or after it, in byte order, the complete codes of its other
// m-character lead keys that the sentence index spells the character with.
// A main code yields to such alternatives when its first letter leads the
// codes of more than half of the table's characters.
FullCodes mixed_full_codes(const index::Index& table, const index::Index& sentence, std::uint64_t m);

// ---- readings -----------------------------------------------------------------

// The distinct readings (codes of a-z only) of every one-character row of a
// pinyin index, in row order. Reads the index on up to 8 threads.
Readings single_character_readings(const index::Index& pinyin);

// The initial of a reading: zh, ch, sh, one of "bpmfdtnlgkhjqxrzcsyw", or
// "∅" and the first character; "" for an empty reading.
std::string initial_key(std::string_view reading);

// How the table's codes follow pronunciation, learned from the characters
// with exactly one reading.
struct Phonetics {
  // reading -> the code that at least 90 % of its samples have
  std::unordered_map<std::string, std::string> syllable_codes;
  // initial key -> the first code letter that at least 90 % of its samples have
  std::unordered_map<std::string, char32_t> initial_letters;
  // letters that begin a code of more than half of the single-reading characters
  std::unordered_set<char32_t> common_letters;

  static Phonetics learn(const MainCodes& main, const OtherCodes& others, const Readings& readings);

  bool learned_nothing() const noexcept { return syllable_codes.empty() && initial_letters.empty(); }

  // One of `candidates` (main code first) for a reading, or none.
  std::optional<std::string_view> choose(std::string_view reading,
                                         std::span<const std::string_view> candidates) const;
};

// ---- per-character sentence codes -------------------------------------------------

// One character's record; every view borrows from the maps CharCodes was
// built from.
struct CharInfo {
  std::string_view code;
  std::span<const std::string> readings;
  // The code per reading, when the character's code depends on its reading.
  std::optional<std::vector<std::string_view>> reading_codes;
};

// The records of all characters with a main code, found by one array access
// for characters below U+40000.
struct CharCodes {
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr char32_t kDirectLimit = 0x40000;

  std::vector<std::uint32_t> direct;
  std::unordered_map<char32_t, std::uint32_t, fast_hash::FxHash> sparse;
  std::vector<CharInfo> infos;

  // `others` is the other-codes map filtered by the derivation (no empty
  // code, none led by a common letter, no empty list). The maps must outlive
  // the result.
  static CharCodes build(const MainCodes& main, const OtherCodes& others, const Readings& readings,
                         const Phonetics& phonetics);

  const CharInfo* find(char32_t c) const noexcept {
    std::uint32_t p = kNone;
    if (c < direct.size()) {
      p = direct[c];
    } else if (auto it = sparse.find(c); it != sparse.end()) {
      p = it->second;
    }
    return p < infos.size() ? &infos[p] : nullptr;
  }
};

}  // namespace vl_engine::shape_sentence

// A straightforward pack writer: keys as deltas, words front-coded against
// the word before them in their list, the digest last.
#include "test_support/grammar_pack_writer.hpp"

#include <algorithm>

#include "velto/base/cursor.hpp"
#include "velto/base/sha256.hpp"
#include "velto/engine/grammar_mapped.hpp"

namespace vl_engine::test_support {

// Starts a pack in the order of the format; the other pieces are appended by chained calls.
PackBuilder PackBuilder::header(std::string_view id, std::string_view terms, std::uint32_t version,
                                std::string_view magic) {
  PackBuilder b;
  b.raw(magic).u32(version).text(id).text(terms);
  return b;
}

PackBuilder& PackBuilder::raw(std::string_view bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

PackBuilder& PackBuilder::byte(std::uint8_t value) {
  data_.push_back(value);
  return *this;
}

PackBuilder& PackBuilder::u32(std::uint32_t value) {
  vl_base::put_le<std::uint32_t>(data_, value);
  return *this;
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The loop runs at least once, so 0 still takes one byte.
PackBuilder& PackBuilder::varint(std::uint64_t value) {
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    if (value != 0) b |= 0x80;
    data_.push_back(b);
  } while (value != 0);
  return *this;
}

// Zigzag keeps small scores of either sign short: 0, -1, 1, -2 become 0, 1, 2, 3.
PackBuilder& PackBuilder::score(std::int64_t value) {
  const auto coded = value >= 0 ? static_cast<std::uint64_t>(value) << 1 : (static_cast<std::uint64_t>(-value) << 1) - 1;
  return varint(coded);
}

// The length counts bytes, not characters.
PackBuilder& PackBuilder::text(std::string_view value) {
  u32(static_cast<std::uint32_t>(value.size()));
  return raw(value);
}

PackBuilder& PackBuilder::front_coded(std::uint64_t prefix, std::string_view suffix) {
  varint(prefix).varint(suffix.size());
  return raw(suffix);
}

// The digest covers the bytes before it. It goes into a copy, so the builder can be extended and
// finished again.
std::vector<std::uint8_t> PackBuilder::finish() const {
  std::vector<std::uint8_t> out = data_;
  const auto digest = vl_base::sha256(std::span<const std::uint8_t>(data_));
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// 21 bits hold any Unicode scalar value, so the fields cannot overlap and keys sort by first, then
// second, then third character.
std::uint64_t pack_trigram_key(char32_t c1, char32_t c2, char32_t c3) {
  return (std::uint64_t{c1} << 42) | (std::uint64_t{c2} << 21) | c3;
}

namespace {

// Front-codes `word` against `previous`: the shared byte prefix, then the rest.
void put_word(PackBuilder& b, std::string_view previous, std::string_view word) {
  // The shared prefix is counted in bytes and may end inside a UTF-8 character. After "ab", the
  // word "ac" is written as prefix 1 and suffix "c".
  std::size_t shared = 0;
  while (shared < previous.size() && shared < word.size() && previous[shared] == word[shared]) ++shared;
  b.front_coded(shared, word.substr(shared));
}

}  // namespace

// Writes bigrams, trigrams and word rows, each list after its count. Keys must come in ascending
// order, because an unsigned difference would otherwise wrap.
std::vector<std::uint8_t> write_pack(const grammar::Grammar& grammar, const grammar::mapped::GrammarPackInfo& info) {
  PackBuilder b = PackBuilder::header(info.id, info.terms);
  b.varint(grammar.bigrams().size());
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < grammar.bigrams().size(); ++i) {
    const std::uint64_t key = grammar.bigrams()[i].key;
    // The first key is written whole and later ones as differences: 5, 9, 12 become 5, 4, 3.
    b.varint(i == 0 ? key : key - last).score(grammar.bigrams()[i].score);
    last = key;
  }
  b.varint(grammar.trigrams().size());
  for (std::size_t i = 0; i < grammar.trigrams().size(); ++i) {
    const auto& t = grammar.trigrams()[i];
    // The upper half of low holds the second character and the lower half the third.
    const std::uint64_t key = pack_trigram_key(t.first, static_cast<char32_t>(t.low >> 32),
                                               static_cast<char32_t>(t.low & 0xFFFFFFFF));
    // The test for the first entry is needed here, as last still holds the final bigram key.
    b.varint(i == 0 ? key : key - last).score(t.score);
    last = key;
  }
  auto rows = grammar::mapped::sorted_word_rows(grammar.word_pairs());
  // Empty rows go before the count is written, so that the count matches the rows that follow.
  std::erase_if(rows, [](const auto& row) { return row.second.empty(); });
  b.varint(rows.size());
  std::string_view previous;
  for (const auto& [word, nexts] : rows) {
    put_word(b, previous, word);
    previous = word;
    b.varint(nexts.size());
    // Every row starts its next words afresh, so the first of them has no shared prefix, while the
    // previous words are coded across rows.
    std::string_view next_previous;
    for (const auto& [next, score] : nexts) {
      put_word(b, next_previous, next);
      next_previous = next;
      b.score(score);
    }
  }
  return b.finish();
}

}  // namespace vl_engine::test_support

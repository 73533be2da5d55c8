#pragma once
// Writes grammar packs for tests: the system only reads packs, so tests (and
// the advanced-model tests) build their own. PackBuilder writes the pieces
// one by one, so that tests can also write what no sound writer would;
// write_pack writes a whole grammar the way the format asks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/grammar.hpp"

namespace vl_engine::test_support {

class PackBuilder {
 public:
  // Magic, version, id and terms.
  static PackBuilder header(std::string_view id, std::string_view terms = "", std::uint32_t version = 1,
                            std::string_view magic = "VLGPACK1");

  PackBuilder& raw(std::string_view bytes);
  PackBuilder& byte(std::uint8_t value);
  PackBuilder& u32(std::uint32_t value);
  // Minimal unsigned LEB128.
  PackBuilder& varint(std::uint64_t value);
  // A score zigzag-coded into a varint (any value, also out of range).
  PackBuilder& score(std::int64_t value);
  // u32 length and the bytes.
  PackBuilder& text(std::string_view value);
  // Prefix length, suffix length, suffix.
  PackBuilder& front_coded(std::uint64_t prefix, std::string_view suffix);

  // The data so far, with its SHA-256 appended.
  std::vector<std::uint8_t> finish() const;
  const std::vector<std::uint8_t>& data() const noexcept { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

// The pack of an in-memory grammar. Previous words without next words are
// left out (a pack cannot hold them).
std::vector<std::uint8_t> write_pack(const grammar::Grammar& grammar, const grammar::mapped::GrammarPackInfo& info);

// The three-letter pack key c1·2^42 + c2·2^21 + c3.
std::uint64_t pack_trigram_key(char32_t c1, char32_t c2, char32_t c3);

}  // namespace vl_engine::test_support

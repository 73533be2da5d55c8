#pragma once
// Auxiliary-code tables: for each character, the one- or two-letter shape
// codes that a pinyin user may type after a syllable to narrow its
// candidates. Owns the table's text format (one "character<TAB>code" record
// a line), its parser with the limits that make it safe on a user's file,
// the normalised writer, the matching rule for typed letters and the reverse
// lookup. Tables are immutable once parsed and shared read-only.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/config/enums.hpp"

namespace vl_pinyin_learning {

inline constexpr std::size_t kMaxAuxiliaryTableBytes = 4u << 20;
inline constexpr std::size_t kMaxAuxiliaryRecords = 250'000;
inline constexpr std::size_t kMaxAuxiliaryRecordBytes = 512;

struct AuxiliaryTableError {
  std::string message;
  // 1-based line of the file; 0 when the error belongs to no line.
  std::size_t line = 0;

  // "第 {} 行：{}" with the line, or the message alone for line 0.
  std::string display() const;
  bool operator==(const AuxiliaryTableError&) const = default;
};

class AuxiliaryTable {
 public:
  // The first error stops the parse; no partial table is returned.
  static std::expected<AuxiliaryTable, AuxiliaryTableError> parse(std::string_view text);

  // One "character<TAB>code<LF>" line per pair, by code point, then code (a
  // one-letter code before the two-letter codes it begins).
  std::string to_tsv() const;

  // Whether typed letters (none, one or two of a-z) fit the character.
  bool matches(char32_t character, std::string_view typed) const noexcept;
  // The character's codes in the order they first appeared.
  std::vector<std::string> codes_for(char32_t character) const;
  // One character: all its codes joined by "/"; longer texts (at most 32
  // characters): the first code of each, joined by a space. None when any
  // character is missing, the text is blank, too long or has a control.
  std::optional<std::string> reverse_lookup_code(std::string_view text) const;

  std::size_t characters() const noexcept { return characters_.size(); }
  std::size_t pairs() const noexcept { return codes_.size(); }

 private:
  // Two letters; the second is 0 for a one-letter code.
  using Code = std::uint16_t;
  static Code pack(char first, char second) noexcept {
    return static_cast<Code>((static_cast<unsigned char>(first) << 8) | static_cast<unsigned char>(second));
  }
  static void append_code(std::string& out, Code code);
  // The codes of a character, or an empty range when it is absent.
  std::pair<const Code*, const Code*> find(char32_t character) const noexcept;

  // Sorted characters; the codes of characters_[i] are
  // codes_[starts_[i] .. starts_[i + 1]). Flat arrays keep the largest
  // tables at a few hundred kilobytes.
  std::vector<char32_t> characters_;
  std::vector<std::uint32_t> starts_;
  std::vector<Code> codes_;
};

namespace pinyin_auxiliary {

// The table shipped in the library for a built-in kind, parsed on first use
// and shared for the life of the process. `custom` fails with
// "请先导入自定义辅助码".
std::expected<std::shared_ptr<const AuxiliaryTable>, AuxiliaryTableError> builtin_table(
    vl_config::PinyinAuxiliaryTable kind);

// Whether the library carries data for a built-in kind, without parsing it;
// the error is the one builtin_table gives ("本版本未附带内置辅助码表 …，请导入
// 自定义辅助码", or for `custom` "请先导入自定义辅助码").
std::expected<void, AuxiliaryTableError> builtin_shipped(vl_config::PinyinAuxiliaryTable kind);

}  // namespace pinyin_auxiliary

}  // namespace vl_pinyin_learning

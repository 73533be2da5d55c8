#pragma once
// Tones for the toned double-pinyin layouts: the tone table (which toneless
// readings a character has and which tones it takes in each), the toned
// keymap of a layout (which syllables and tones a two-key code types), and
// the two built-in keymaps, zrlong and hxlong.
//
// The built-in table and keymaps are texts compiled into the library, each
// parsed once per process on first use and shared read-only afterwards.
// Text format, common to both: one "field<TAB>field<TAB>tone" record a line;
// empty lines and lines starting with "#" are skipped; fields after the
// third are ignored; nothing is trimmed. Lines that break the format are
// dropped one by one: parsing never fails.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vl_pinyin_learning {

// Tone t (1-4, 5 for the neutral tone) sets bit t - 1.
using ToneMask = std::uint8_t;
inline constexpr ToneMask kAnyTone = 31;
constexpr ToneMask tone_bit(int tone) noexcept { return static_cast<ToneMask>(1u << (tone - 1)); }

// Records "reading<TAB>character<TAB>tone": the reading is kept as written,
// the character is one scalar value, the tone one byte "1" to "5".
class ToneTable {
 public:
  static ToneTable parse(std::string_view text);
  // The built-in table, parsed on the first call in the process.
  static const ToneTable& builtin();

  // The tones of `reading` (compared byte for byte) for the character;
  // nothing when the character is absent or lacks the reading.
  std::optional<ToneMask> tones(std::string_view reading, char32_t character) const noexcept;
  // Every reading of the table once, in ascending byte order.
  const std::vector<std::string>& syllables() const noexcept { return readings_; }

  std::size_t characters() const noexcept { return characters_.size(); }

 private:
  struct Entry {
    // Index into readings_.
    std::uint32_t reading;
    ToneMask tones;
  };
  // Sorted characters; the entries of characters_[i] are
  // entries_[starts_[i] .. starts_[i + 1]), in the order their readings
  // first appeared. Flat arrays keep the built-in table (some 41,000
  // characters) well under a megabyte.
  std::vector<char32_t> characters_;
  std::vector<std::uint32_t> starts_;
  std::vector<Entry> entries_;
  std::vector<std::string> readings_;
};

struct TonedSyllable {
  // Lower-case letters a-z, without tone marks (ü written v).
  std::string syllable;
  ToneMask tones = 0;
  bool operator==(const TonedSyllable&) const = default;
};

// Two-key code → the toned syllables it types, each syllable once, in the
// order it first appeared for the code, with the union of its tones.
class TonedKeymap {
 public:
  struct Entry {
    std::array<char, 2> code{};
    std::string syllable;
    ToneMask tones = 0;
  };

  // Records "code<TAB>syllable<TAB>tone": the code two letters a-z, the
  // syllable one or more letters a-z, the tone one byte "1" to "5".
  static TonedKeymap parse(std::string_view text);
  // Entries taken in order, grouped by code, the tones of an equal syllable
  // merged. Not validated: the caller checks them (a custom layout's codes
  // may hold ";").
  static TonedKeymap from_entries(std::span<const Entry> entries);

  // The syllables of a code in stored order; empty when the code is not
  // exactly two bytes or has no entry.
  std::span<const TonedSyllable> syllables(std::string_view code) const noexcept;

  // Number of codes and of (code, syllable) entries.
  std::size_t codes() const noexcept { return codes_.size(); }
  std::size_t entries() const noexcept;

 private:
  static std::uint16_t pack(char first, char second) noexcept {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(first) << 8) | static_cast<unsigned char>(second));
  }
  void add(std::uint16_t code, std::string_view syllable, ToneMask tones);
  std::unordered_map<std::uint16_t, std::vector<TonedSyllable>> codes_;
};

// The built-in toned layouts.
struct TonedDoublePinyin {
  // hxlong when true, zrlong when false; the same shared keymap on every
  // call, parsed on the first.
  static const TonedKeymap& keymap(bool hxlong);
};

}  // namespace vl_pinyin_learning

#pragma once
// Turns the keys of one double-pinyin layout into full pinyin: the keys are
// cut into pairs, each pair becomes one syllable, and the syllable ends are
// recorded so that the full-pinyin index can be searched syllable by
// syllable. Every one- and two-key string of the layout's alphabet is
// decoded once when the decoder is built; typing then costs one table
// lookup per pair. Decoders of the built-in layouts are cached per process.
#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto/pinyin_learning/error.hpp"
#include "velto/pinyin_learning/rule_list.hpp"
#include "velto/pinyin_learning/toned_expansion.hpp"

namespace vl_pinyin_learning {

// The 27 keys of double pinyin, in table order.
inline constexpr std::string_view kDoublePinyinKeys = "abcdefghijklmnopqrstuvwxyz;";

// Decoded keys: the syllables one after another and where each one ends
// (byte offsets into `text`). The engine turns this into its query plan,
// which keeps the ends only when they are strictly increasing.
struct DecodedKeys {
  std::string text;
  std::vector<std::size_t> syllable_ends;
  // An odd number of keys: the last syllable was typed with one key.
  bool lone_initial = false;
  bool operator==(const DecodedKeys&) const = default;
};

// Where the pairs of a toned layout come from: a built-in keymap, or the
// expansion of a user's toned layout.
struct TonedSource {
  struct Builtin {
    // hxlong when true, zrlong when false.
    bool hxlong = false;
  };
  struct Custom {
    std::shared_ptr<const TonedExpansion> expansion;
  };
  std::variant<Builtin, Custom> source;

  static TonedSource builtin(bool hxlong) { return {Builtin{hxlong}}; }
  static TonedSource custom(std::shared_ptr<const TonedExpansion> expansion) { return {Custom{std::move(expansion)}}; }
  const TonedKeymap& keymap() const;
  bool uses_semicolon() const;
};

class DoublePinyinDecoder {
 public:
  // The decoder of the built-in layout that the table name selects (ASCII
  // letters compared without regard to case), through the process-wide
  // cache; the toned zrlong and hxlong layouts decode by their keymaps.
  // Nothing when the name selects no layout or the layout has no usable
  // rules.
  static std::optional<DoublePinyinDecoder> for_table(std::string_view table_name);

  // A decoder of a user's schema text: its preedit_format rules, without the
  // corrections of the built-in layouts and without the cache; for a toned
  // schema, the expansion of its speller/algebra rules.
  static std::expected<DoublePinyinDecoder, PinyinSchemeError> from_schema(std::string_view scheme_id,
                                                                          std::string_view schema_text);

  // A toned layout: each pair is the first syllable the keymap gives for
  // it, or the two keys themselves; a single key is itself. The alphabet is
  // a-z, with ";" when a custom expansion uses it. Never fails.
  static DoublePinyinDecoder toned(std::string scheme_id, TonedSource source);

  // The id used in per-scheme user-data codes: "natural", "custom", …
  const std::string& scheme_id() const noexcept;
  const RuleList& rules() const noexcept;
  // Whether ";" is one of the layout's keys.
  bool semicolon_key() const noexcept;
  // The source of a toned layout; nothing for a rule or fixed-table one.
  const std::optional<TonedSource>& toned_source() const noexcept;
  // The keymap of a toned layout; null otherwise.
  const TonedKeymap* toned_keymap() const;

  // The stored syllable of one or two keys of the alphabet; nothing for any
  // other text.
  std::optional<std::string_view> table_entry(std::string_view keys) const noexcept;
  // Number of stored key strings (756 for the 27-key alphabet, 702 for a
  // toned layout without ";").
  std::size_t table_size() const noexcept;

  // The syllable of one chunk of one or two characters: the stored one, or
  // the rules applied to a chunk outside the alphabet (an upper-case
  // letter, a digit, an apostrophe, a space).
  std::string decode_chunk(std::string_view chunk) const;

  // Cuts the keys into chunks of two characters (the last may have one) and
  // decodes each. There is no separator: apostrophes and spaces take their
  // place in a pair like keys.
  DecodedKeys decode(std::string_view keys) const;

 private:
  struct Data;
  explicit DoublePinyinDecoder(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  // No: a user's layout, decoded by its rules alone. The built-in layouts
  // get their corrections; guobiao and shoudao decode by fixed tables.
  enum class Builtin { No, Rules, Guobiao, Shoudao };
  static DoublePinyinDecoder build(std::string scheme_id, RuleList rules, Builtin builtin);
  // Immutable once built; copies share it.
  std::shared_ptr<const Data> data_;
};

}  // namespace vl_pinyin_learning

#pragma once
// Lets a pinyin session of any layout (full pinyin, a built-in double-pinyin
// layout or the user's own) query the one full-pinyin lexicon: typed keys
// become the full-pinyin query code and its syllables. A full-pinyin mapper
// has no decoder and passes codes through (lower-cased, without white
// space and apostrophes).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velto/pinyin_learning/double_pinyin_decoder.hpp"
#include "velto/pinyin_learning/error.hpp"

namespace vl_pinyin_learning {

// The two-key → toned syllables map of a toned layout. No toned layout can
// be built yet (DoublePinyinDecoder::unavailable_scheme), so no mapper
// hands one out.
class TonedKeymap;

class PinyinLearningMapper {
 public:
  // The layout the table name selects (DoublePinyinDecoder::for_table); a
  // name that selects none gives a full-pinyin mapper. Never fails.
  static PinyinLearningMapper for_scheme(std::string_view table_name);

  // for_scheme, then the canonical syllable → key code map read from the
  // single-character rows of the layout's own index, first row winning.
  // `Index` is any table with row_count() and entry(row).code / .word (the
  // engine's lexicon index).
  template <typename Index>
  static PinyinLearningMapper for_table(std::string_view table_name, const Index& index);

  // The user's own layout from its schema text.
  static std::expected<PinyinLearningMapper, PinyinSchemeError> for_custom_schema(std::string_view scheme_id,
                                                                                  std::string_view schema_text);

  const std::optional<DoublePinyinDecoder>& decoder() const noexcept { return decoder_; }

  // The key code that the layout's own index uses for a canonical syllable
  // ("zhong" → "vs" in the natural layout); filled by for_table only.
  const std::string* runtime_key(std::string_view syllable) const;
  std::size_t longest_runtime_key() const noexcept { return longest_runtime_key_; }

  // Sessions that search the standard full-pinyin index with the canonical
  // code set this; the builders leave it false.
  bool standard_index() const noexcept { return standard_index_; }
  void set_standard_index(bool value) noexcept { standard_index_ = value; }

  // --- What a session asks while the user types ---

  // The canonical code of typed keys: the decoded text (or the keys), with
  // every White_Space character and apostrophe removed, fully lower-cased.
  // The code the full-pinyin index is searched with.
  std::string query_code(std::string_view keys) const;
  std::string canonical_code(std::string_view keys) const { return query_code(keys); }

  // The decoded keys with their syllable ends, exactly as decoded (case,
  // spaces and apostrophes kept); nothing without a decoder.
  std::optional<DecodedKeys> decode(std::string_view keys) const;

  // ";" where the layout uses it as a key; nothing else, letters included.
  bool allows_raw_code_char(char32_t c) const noexcept;

  // How many bytes of the typed keys produce at least `decoded_length`
  // bytes of decoded pinyin (whole pairs; all keys when they produce less).
  std::size_t raw_consumed_len(std::string_view keys, std::size_t decoded_length) const;

  // The keymap of a toned layout; none for every layout this library builds.
  const TonedKeymap* toned_keymap() const noexcept { return nullptr; }

 private:
  PinyinLearningMapper() = default;

  // Collects runtime_codes_ row by row; the canonical code of a run of
  // equal codes is computed once.
  class RuntimeCodeReader {
   public:
    explicit RuntimeCodeReader(PinyinLearningMapper& mapper) : mapper_(mapper) {}
    void add(std::string_view code, std::string_view word);

   private:
    PinyinLearningMapper& mapper_;
    bool has_previous_ = false;
    std::string previous_code_;
    std::string previous_canonical_;
  };

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  std::optional<DoublePinyinDecoder> decoder_;
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> runtime_codes_;
  std::size_t longest_runtime_key_ = 0;
  bool standard_index_ = false;
};

template <typename Index>
PinyinLearningMapper PinyinLearningMapper::for_table(std::string_view table_name, const Index& index) {
  PinyinLearningMapper mapper = for_scheme(table_name);
  if (!mapper.decoder_) return mapper;
  RuntimeCodeReader reader(mapper);
  const std::uint64_t rows = index.row_count();
  for (std::uint64_t row = 0; row < rows; ++row) {
    const auto entry = index.entry(row);
    reader.add(entry.code, entry.word);
  }
  return mapper;
}

}  // namespace vl_pinyin_learning

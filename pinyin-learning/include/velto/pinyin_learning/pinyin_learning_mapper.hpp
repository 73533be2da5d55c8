#pragma once
// Lets a pinyin session of any layout (full pinyin, a built-in double-pinyin
// layout or the user's own) query the one full-pinyin lexicon: typed keys
// become the full-pinyin query code and its syllables. A full-pinyin mapper
// has no decoder and passes codes through (lower-cased, without white
// space and apostrophes).
//
// It also keeps learned data in one form for every layout: rows are stored
// under the canonical full-pinyin code, so what one layout learns is known
// in all others; only manual candidate order is kept per layout, under
// "@velto-pinyin-order-v1/<scheme id>/<runtime code>".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velto/pinyin_learning/double_pinyin_decoder.hpp"
#include "velto/pinyin_learning/error.hpp"
#include "velto/user_data/code_mapping.hpp"
#include "velto/user_data/model.hpp"
#include "velto/user_data/operation.hpp"

namespace vl_pinyin_learning {

// Prefix of the per-layout order codes (23 bytes).
inline constexpr std::string_view kPinyinOrderPrefix = "@velto-pinyin-order-v1/";

class PinyinLearningMapper final : public vl_user_data::CodeMapping {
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

  // A mapper around a decoder built elsewhere (a toned layout's, which no
  // table name selects yet).
  static PinyinLearningMapper for_decoder(DoublePinyinDecoder decoder);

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

  // The keymap of a toned layout; null for every other layout.
  const TonedKeymap* toned_keymap() const { return decoder_ ? decoder_->toned_keymap() : nullptr; }

  // --- Learned data between the stored and the session's form ---
  //
  // Two kinds of double-pinyin session: one that searches the layout's own
  // index works with key codes ("vsgo"); one that searches the standard
  // full-pinyin index (standard_index()) works with canonical codes and
  // only unprefixes its order rows.

  // The code a stored row has in this session: this layout's order rows
  // lose their prefix (other layouts' keep it, so typed codes never meet
  // them); with a decoder and the map of for_table, a canonical code is cut
  // into as many known syllables as the word has Han characters, longest
  // piece first, and written in keys. Otherwise the code as stored.
  std::string runtime_code(std::string_view code, std::string_view word) const override;
  // The stored form of a code typed in this session (query_code).
  std::string normalize_raw(std::string_view code) const override { return query_code(code); }

  // The stored data as this session sees it; every list re-sorted (stably)
  // for the model's lookups, rows that come to share a key kept both.
  vl_user_data::UserData runtime_user_data(const vl_user_data::UserData& stored) const;
  // Only this layout's order rows unprefixed.
  vl_user_data::UserData runtime_user_data_for_standard_index(const vl_user_data::UserData& stored) const;

  // A session's queued operations in their stored form, same order: order
  // operations of a double-pinyin layout get the layout's prefix, every
  // other code becomes canonical.
  std::vector<vl_user_data::UserDataOperation> canonical_operations(
      std::vector<vl_user_data::UserDataOperation> operations) const;
  // Codes are canonical already: only order operations get the prefix.
  std::vector<vl_user_data::UserDataOperation> canonical_operations_from_standard_index(
      std::vector<vl_user_data::UserDataOperation> operations) const;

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

  // The code after this layout's order prefix, when the code has one.
  std::optional<std::string_view> own_order_code(std::string_view code) const;
  std::string order_code(std::string_view runtime_code) const;

  struct SegmentKey {
    std::size_t start;
    std::size_t syllables;
    bool operator==(const SegmentKey&) const = default;
  };
  struct SegmentKeyHash {
    std::size_t operator()(const SegmentKey& k) const noexcept { return k.start * 1000003u ^ k.syllables; }
  };
  using SegmentMemo = std::unordered_map<SegmentKey, std::optional<std::string>, SegmentKeyHash>;
  // The key code of code[start..] cut into `syllables` known syllables.
  std::optional<std::string> segment_runtime_code(std::string_view code, std::size_t start, std::size_t syllables,
                                                  SegmentMemo& memo) const;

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

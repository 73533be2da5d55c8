#pragma once
// The personal lexicon backup (.vllex): one TOML text holding all six lists
// of one table's user-data model with every field. Pure functions over
// texts; failures are one Chinese message text for the user.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velto/user_data/model.hpp"

namespace vl_user_data {

struct LexiconEntry {
  std::string code;
  std::string word;
  bool operator==(const LexiconEntry&) const = default;
};

struct LexiconCommonOverride {
  std::string code;
  std::string word;
  bool common = false;
  bool operator==(const LexiconCommonOverride&) const = default;
};

struct LexiconFrequency {
  std::string code;
  std::string word;
  std::uint32_t count = 0;
  std::uint64_t last_used_unix_seconds = 0;
  bool operator==(const LexiconFrequency&) const = default;
};

struct LexiconOrder {
  std::string code;
  std::string word;
  std::uint32_t position = 0;
  bool operator==(const LexiconOrder&) const = default;
};

// The content of one backup file. Lists stay in file order.
struct PersonalLexiconManifest {
  std::string format;
  std::uint16_t version = 0;
  std::string source_scheme;
  // "pinyin" or "shape".
  std::string source_family;
  // The table fingerprint of the exported model.
  std::string source_identity;
  std::vector<LexiconCommonOverride> common_overrides;
  std::vector<LexiconEntry> manual_promotions;
  std::vector<LexiconEntry> suppressed_candidates;
  std::vector<LexiconEntry> user_entries;
  std::vector<LexiconFrequency> candidate_frequencies;
  std::vector<LexiconOrder> candidate_orders;

  // Every list copied in the model's order; the tag and version 1.
  static PersonalLexiconManifest from_user_data(std::string_view source_scheme, std::string_view source_family,
                                                const UserData& data);

  // The six lists moved into a model labelled `table_fingerprint`, neither
  // sorted nor checked: it only carries an import into the merge, which
  // validates every record.
  std::expected<UserData, std::string> into_user_data(std::string table_fingerprint) &&;

  // The sum of the six list lengths.
  std::size_t record_count() const noexcept;

  bool operator==(const PersonalLexiconManifest&) const = default;
};

namespace personal_lexicon {

inline constexpr std::string_view kFormatTag = "velto-personal-lexicon";
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kMaxRecords = 1'000'000;
inline constexpr std::size_t kMaxTextBytes = 64ULL * 1024 * 1024;
// What a text read on import may build, counted as it is parsed (tables,
// arrays, keys with each part of a dotted key or header, values): a record
// at most kMaxItemsPerRecord, as much as the writer's largest (a frequency
// under its own header); all else, the root's keys and values and the
// lists themselves, at most kMaxItemsOutsideRecords. Values past a record's
// fields are read and dropped, not built, so they need no room (what the
// keys of their inline tables build while they are read is bounded by
// kMaxItemsPerRecord for each such value on its own); a key that is none of
// its fields ends the record as an unknown field. A text
// building more is refused at the item that passes the bound. The first
// bound also bounds what a million records can build.
inline constexpr std::size_t kMaxItemsPerRecord = 10;
inline constexpr std::size_t kMaxItemsOutsideRecords = 1024;

struct SerializedLexicon {
  std::string text;
  std::size_t record_count = 0;
};

// The backup text of a model: scalars, then "key = []" for every empty list,
// then an array of tables per non-empty list. At most kMaxRecords records
// (checked before any text is built) and kMaxTextBytes of text.
std::expected<SerializedLexicon, std::string> serialize(std::string_view source_scheme,
                                                        std::string_view source_family, const UserData& data);

// Reads any TOML text that maps onto the manifest, a record at a time as
// the text is parsed. Refused: a text over kMaxTextBytes before parsing;
// one of more than kMaxRecords records (tables and arrays in the record
// lists) at the record past the cap; one building more than the item
// bounds above at the item that passes them; else the first fault met.
std::expected<PersonalLexiconManifest, std::string> parse(std::string_view text);

// Whether one of the first eight lines holds the format tag anywhere.
bool looks_like_vllex(std::string_view text) noexcept;

}  // namespace personal_lexicon

}  // namespace vl_user_data

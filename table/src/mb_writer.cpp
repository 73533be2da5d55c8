// Writing Varive .mb images.
#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "utf16.hpp"
#include "velto/base/cursor.hpp"
#include "velto/index_cache/vlx.hpp"
#include "velto/table/mb_writer.hpp"

namespace vl_table::import {

// Accepts a nonempty list of distinct characters from a to z and the four marks, 30 at most. Both
// the base-30 slots and the single rank per character in write_varive_mb depend on this.
std::expected<void, ImportError> validate_alphabet(std::string_view alphabet) {
  auto refuse = [&] { return std::unexpected(ImportError::invalid_alphabet(std::string(alphabet))); };
  if (alphabet.empty() || alphabet.size() > kMaxAlphabetBytes) return refuse();
  std::array<bool, 256> seen{};
  for (char ch : alphabet) {
    const auto b = static_cast<std::uint8_t>(ch);
    const bool allowed = (b >= 'a' && b <= 'z') || b == ',' || b == '.' || b == '/' || b == ';';
    if (!allowed || seen[b]) return refuse();
    seen[b] = true;
  }
  return {};
}

// Replaces one header field with zero-padded UTF-16. The header is left untouched when the text is
// refused.
std::expected<void, ImportError> write_utf16_field(std::span<std::uint8_t> header, std::size_t start,
                                                   std::size_t end, std::string_view text, std::string_view label) {
  std::string units;
  const std::size_t count = detail::append_utf16le(units, text);
  // The >= keeps room for a closing zero unit: a field of 20 bytes has 10 units and takes at most
  // 9. Testing start > end first keeps the unsigned subtraction from wrapping.
  if (end > header.size() || start > end || count >= (end - start) / 2) {
    return std::unexpected(ImportError::header_field_too_long(std::string(label)));
  }
  // The whole field is cleared first, otherwise the tail of a longer template text would follow
  // the new one.
  std::fill(header.begin() + static_cast<std::ptrdiff_t>(start), header.begin() + static_cast<std::ptrdiff_t>(end),
            std::uint8_t{0});
  std::copy(units.begin(), units.end(), header.begin() + static_cast<std::ptrdiff_t>(start));
  return {};
}

std::expected<std::string, ImportError> write_varive_mb(const mb::Table& table, std::string_view template_bytes) {
  return write_varive_mb(
      table, std::span(reinterpret_cast<const std::uint8_t*>(template_bytes.data()), template_bytes.size()));
}

namespace {

// Base-30 slot of a code's first `length` ranks (1 to 3).
std::size_t slot_of(std::string_view code, std::size_t length, const vl_index_cache::RankTable& ranks) {
  auto r = [&](std::size_t i) { return static_cast<std::size_t>(ranks[static_cast<std::uint8_t>(code[i])]); };
  switch (length) {
    // The three lengths occupy consecutive ranges: 0 to 29, 30 to 929, and from 930 on. Ranks 1
    // and 2 give slot 30 + 30 + 2 = 62 at length 2.
    case 1: return r(0);
    case 2: return 30 + 30 * r(0) + r(1);
    default: return 930 + 900 * r(0) + 30 * r(1) + r(2);
  }
}

}  // namespace

// Checks the inputs, sorts the entries by code, then builds header, slot table and records. The
// result is joined only at the end, because the slots hold offsets that are known once the records
// are laid out.
std::expected<std::string, ImportError> write_varive_mb(const mb::Table& table,
                                                         std::span<const std::uint8_t> template_bytes) {
  if (template_bytes.size() < mb::kRecordsOffset ||
      !std::equal(mb::kMagic.begin(), mb::kMagic.end(), template_bytes.begin())) {
    return std::unexpected(ImportError::invalid_template());
  }
  if (auto valid = validate_alphabet(table.alphabet); !valid) return std::unexpected(valid.error());
  if (table.entries.empty()) return std::unexpected(ImportError::no_entries());

  std::string joined_rules;
  for (std::size_t i = 0; i < table.phrase_rules.size(); ++i) {
    if (i > 0) joined_rules.push_back('/');
    joined_rules += table.phrase_rules[i];
  }
  {
    std::string units;
    // Bounds the joined rules by the number of units Table::parse reads back; write_utf16_field
    // checks the room in the header separately.
    if (detail::append_utf16le(units, joined_rules) > mb::kPhraseRuleUnits) {
      return std::unexpected(ImportError::header_field_too_long(kPhraseRulesLabel));
    }
  }

  // The alphabet was validated: distinct ASCII bytes, so this cannot fail.
  const vl_index_cache::RankTable ranks = vl_index_cache::alphabet_rank(table.alphabet).value();
  // Done before sorting, so compare_codes and slot_of meet only characters that have a rank.
  for (const auto& entry : table.entries) {
    for (char ch : entry.code) {
      if (ranks[static_cast<std::uint8_t>(ch)] == vl_index_cache::kNotInAlphabet) {
        return std::unexpected(ImportError::invalid_code(entry.code, kCodeOutsideAlphabetReason));
      }
    }
  }

  // Sort references, not entries; stable keeps equal codes in table order.
  std::vector<std::uint32_t> order(table.entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return vl_index_cache::compare_codes(table.entries[a].code, table.entries[b].code, ranks) < 0;
  });

  // Only the header comes from the template; its slots and records are not copied.
  std::string image(template_bytes.begin(), template_bytes.begin() + mb::kHeaderSize);
  // This span points into image, so image must not grow until the header fields are written.
  const std::span<std::uint8_t> header(reinterpret_cast<std::uint8_t*>(image.data()), mb::kHeaderSize);
  if (auto w = write_utf16_field(header, mb::kDescriptionOffset, mb::kAlphabetLengthOffset, table.description,
                                 kDescriptionLabel);
      !w) {
    return std::unexpected(w.error());
  }
  // Validation leaves at most 30 ASCII characters, so the byte count equals the unit count and
  // fits in one byte.
  header[mb::kAlphabetLengthOffset] = static_cast<std::uint8_t>(table.alphabet.size());
  if (auto w = write_utf16_field(header, mb::kAlphabetOffset, mb::kPhraseRulesOffset, table.alphabet, kAlphabetLabel);
      !w) {
    return std::unexpected(w.error());
  }
  if (auto w = write_utf16_field(header, mb::kPhraseRulesOffset, mb::kHeaderSize, joined_rules, kPhraseRulesLabel);
      !w) {
    return std::unexpected(w.error());
  }

  std::vector<std::uint32_t> slots(mb::kSlotCount, mb::kEmptySlot);
  // Distinct prefixes have distinct slots, so a slot remembers its prefix.
  std::vector<bool> prefix_seen(mb::kSlotCount, false);
  std::string records;
  records.reserve(table.entries.size() * 12);
  std::string text_units;
  for (std::uint32_t index : order) {
    const mb::Entry& entry = table.entries[index];
    // The length is stored in one byte, and the reader stops at a record whose code length is 0.
    if (entry.code.empty() || entry.code.size() > 255) {
      return std::unexpected(ImportError::invalid_code(entry.code, kCodeLengthReason));
    }
    // Every byte already has a rank in the ASCII alphabet.
    text_units.clear();
    const std::size_t units = detail::append_utf16le(text_units, entry.text);
    // 127 units make 254 bytes, the largest even length one byte can hold; 128 units would be
    // stored as 0.
    if (units == 0 || units > 127) return std::unexpected(ImportError::invalid_code(entry.code, kTextLengthReason));
    // An offset from the start of the image, valid because header and slot table together must end
    // at kRecordsOffset.
    const auto offset = static_cast<std::uint32_t>(mb::kRecordsOffset + records.size());
    for (std::size_t length = 1; length <= 3 && length <= entry.code.size(); ++length) {
      const std::size_t slot = slot_of(entry.code, length, ranks);
      // Entries come in code order, so the first record seen with a prefix is where its run
      // starts. A code "abc" can claim the slots of "a", "ab" and "abc"; later codes with those
      // prefixes leave them alone.
      if (!prefix_seen[slot]) {
        prefix_seen[slot] = true;
        slots[slot] = offset;
      }
    }
    // Same layout as Table::parse reads: code length, text length in bytes, flag, code, text.
    records.push_back(static_cast<char>(entry.code.size()));
    records.push_back(static_cast<char>(2 * units));
    records.push_back(static_cast<char>(entry.flag));
    records += entry.code;
    records += text_units;
  }

  image.reserve(mb::kRecordsOffset + records.size());
  // The slots go between header and records; changing their number or width would shift the
  // records away from the stored offsets.
  for (std::uint32_t slot : slots) vl_base::put_le(image, slot);
  image += records;
  return image;
}

}  // namespace vl_table::import

// Reading Varive .mb images.
#include <algorithm>
#include <array>

#include "utf16.hpp"
#include "velto/base/cursor.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/table/mb.hpp"

namespace vl_table::mb {

// The text is chosen by kind; LostSync also fills in the offset and entry count that parse stored
// when it stopped. A kind that matches no case falls through to the empty string.
std::string Error::message() const {
  switch (kind) {
    case ErrorKind::TooSmall: return "文件太小，不足以容纳头部与索引";
    case ErrorKind::MissingMagic: return "缺少 Freeime Dictionary 魔数";
    case ErrorKind::EmptyAlphabet: return "头部声明的字母表为空";
    case ErrorKind::LostSync: return vl_base::fill("解析在偏移 {} 处失步，此前已读出 {} 条", offset, entries_read);
  }
  return {};
}

// Reads at most max_units little-endian units and ends early at a zero unit or where a whole unit
// no longer fits. The bounds test must stay ahead of unit_at in the condition, since it keeps the
// read inside the span.
std::string utf16_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t max_units) {
  std::size_t units = 0;
  while (units < max_units && offset + 2 * units + 1 < bytes.size() &&
         detail::unit_at(bytes.data() + offset + 2 * units) != 0) {
    ++units;
  }
  std::string out;
  if (units > 0) detail::append_utf16le_lenient(out, bytes.data() + offset, units);
  return out;
}

namespace {

// Empty pieces are dropped, so "a//b/" yields a and b. After the last piece start becomes size +
// 1, which ends the loop.
std::vector<std::string> split_phrase_rules(std::string_view text) {
  std::vector<std::string> rules;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) rules.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return rules;
}

// The number of records the lengths chain through, for one allocation of
// the entry list; the checks come in the real pass.
std::size_t record_count_hint(std::span<const std::uint8_t> bytes) {
  std::size_t count = 0;
  std::size_t p = kRecordsOffset;
  // The unsigned subtraction cannot wrap: parse has already checked the size against
  // kRecordsOffset, and p moves only past a record that fits.
  while (bytes.size() - p >= 3) {
    const std::size_t h = bytes[p];
    const std::size_t l = bytes[p + 1];
    if (h == 0 || l == 0 || l % 2 != 0 || bytes.size() - p - 3 < h + l) break;
    p += 3 + h + l;
    ++count;
  }
  return count;
}

}  // namespace

std::expected<Table, Error> Table::parse(std::string_view bytes) {
  return parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Reads the header fields, then records until the input ends or one fails a check. A failed check
// does not itself return an error; the number of bytes left from that record on decides between
// success and LostSync.
std::expected<Table, Error> Table::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kRecordsOffset) return std::unexpected(Error{ErrorKind::TooSmall});
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return std::unexpected(Error{ErrorKind::MissingMagic});
  }
  const std::size_t alphabet_units = bytes[kAlphabetLengthOffset];
  if (alphabet_units == 0) return std::unexpected(Error{ErrorKind::EmptyAlphabet});

  Table table;
  // Each unit is one character on its own, zero units included; a code byte
  // is an alphabet character when some unit has its value.
  std::array<bool, 256> code_byte_allowed{};
  for (std::size_t i = 0; i < alphabet_units; ++i) {
    const std::uint16_t unit = detail::unit_at(bytes.data() + kAlphabetOffset + 2 * i);
    // A surrogate half is no character by itself, so it is shown as U+FFFD and permits no code
    // byte.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      vl_base::append_utf8(table.alphabet, U'\uFFFD');
    } else {
      vl_base::append_utf8(table.alphabet, unit);
      if (unit < 256) code_byte_allowed[unit] = true;
    }
  }
  table.description = utf16_at(bytes, kDescriptionOffset, kDescriptionUnits);
  table.phrase_rules = split_phrase_rules(utf16_at(bytes, kPhraseRulesOffset, kPhraseRuleUnits));

  table.entries.reserve(record_count_hint(bytes));
  vl_base::ByteCursor cursor(bytes);
  cursor.skip(kRecordsOffset);
  std::size_t p = kRecordsOffset;
  // The longest text, 127 units, decodes to at most 381 bytes.
  char text[3 * 127];
  while (!cursor.at_end()) {
    // p marks the end of the last accepted record, so every break below leaves it at the start of
    // the record that failed.
    p = cursor.offset();
    if (cursor.remaining() < 3) break;
    const std::uint8_t h = *cursor.u8();
    const std::uint8_t l = *cursor.u8();
    const std::uint8_t flag = *cursor.u8();
    // The text length l counts bytes and must be even to hold whole units. The fits test also
    // covers the two bytes() calls below, which are dereferenced unchecked.
    if (h == 0 || l == 0 || l % 2 != 0 || !cursor.fits(std::uint64_t{h} + l)) break;
    const auto code_bytes = *cursor.bytes(h);
    if (!std::all_of(code_bytes.begin(), code_bytes.end(), [&](std::uint8_t b) { return code_byte_allowed[b]; })) {
      break;
    }
    const auto text_bytes = detail::decode_utf16le_strict(cursor.bytes(l)->data(), l / 2, text);
    if (!text_bytes) break;
    Entry& entry = table.entries.emplace_back();
    // Code bytes from 0x80 up are taken as code points, as the alphabet units are: 0xE9 is stored
    // as the two bytes C3 A9, so entry.code can be longer than h.
    if (std::all_of(code_bytes.begin(), code_bytes.end(), [](std::uint8_t b) { return b < 0x80; })) {
      entry.code.assign(reinterpret_cast<const char*>(code_bytes.data()), h);
    } else {
      for (std::uint8_t b : code_bytes) vl_base::append_utf8(entry.code, b);
    }
    entry.text.assign(text, *text_bytes);
    entry.flag = flag;
    p = cursor.offset();
  }
  // Up to four bytes that do not form a record (a terminator, padding) are
  // tolerated; more mean the reader lost its place.
  if (bytes.size() - p > 4) {
    return std::unexpected(Error{ErrorKind::LostSync, p, table.entries.size()});
  }
  return table;
}

}  // namespace vl_table::mb

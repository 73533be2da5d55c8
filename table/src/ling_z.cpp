// Reading and verifying Duze Z containers.
#include "velto/table/ling_z.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "velto/base/cursor.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/unicode.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_table {

namespace ling_z {

// Packs up to four bytes with the first in the highest byte and zeros behind a short key, so "az"
// becomes 0x617A0000 and comparing packed values orders keys as their bytes do. Bytes after the
// fourth are ignored, so callers must rule out longer codes first.
std::uint32_t pack_key(std::string_view key) noexcept {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t byte = i < key.size() ? static_cast<std::uint8_t>(key[i]) : 0;
    value |= byte << (8 * (3 - i));
  }
  return value;
}

// The marker has to be a whole line after trimming; finding it inside a longer line does not
// count. The loop runs while start <= size so that an empty description, or the empty piece after
// a final newline, is still compared once.
bool description_has_line(std::string_view description, std::string_view marker) {
  std::size_t start = 0;
  while (start <= description.size()) {
    std::size_t end = description.find('\n', start);
    if (end == std::string_view::npos) end = description.size();
    if (vl_base::trim_white_space(description.substr(start, end - start)) == marker) return true;
    start = end + 1;
  }
  return false;
}

std::expected<mb::Table, std::string> parse_native_runtime(std::string_view bytes) {
  return parse_native_runtime(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Tells the two formats apart by the leading magic. A container goes through the full checks of
// LingZTable::parse, but only its table is handed on; the buckets and row IDs are dropped.
std::expected<mb::Table, std::string> parse_native_runtime(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    auto container = LingZTable::parse(bytes);
    if (!container) return std::unexpected(std::move(container.error()));
    return std::move(container->table);
  }
  auto table = mb::Table::parse(bytes);
  if (!table) return std::unexpected(table.error().message());
  // A bare table that declares the profile is refused, because without its container there are no
  // references to check it against.
  if (description_has_line(table->description, kProfileMarker)) {
    return std::unexpected(std::string("Duze Z original body requires its validated reference container"));
  }
  return std::move(*table);
}

}  // namespace ling_z

namespace {

using Fail = std::unexpected<std::string>;

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The four-iterator form of std::equal also compares lengths, so a stored digest of another size
// gives false and is not read past its end.
bool same_digest(const vl_base::Sha256Digest& digest, std::span<const std::uint8_t> stored) {
  return std::equal(digest.begin(), digest.end(), stored.begin(), stored.end());
}

// Leaves out z, which in second place marks an alias key and not an ordinary code.
bool alias_letter(char c) { return c >= 'a' && c <= 'y'; }

// What a bucket key spells: 2-4 characters, first a-y, second z, zero bytes
// only after the last, every character an alphabet character.
std::optional<std::string> spelled_key(std::uint32_t value, const vl_index_cache::RankTable& ranks) {
  std::string key;
  bool ended = false;
  // Undoes pack_key from the high byte down: 0x617A0000 gives "az", while 0x61007A00 fails because
  // a letter follows a zero byte.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(value >> shift);
    if (byte == 0) {
      ended = true;
      continue;
    }
    if (ended || ranks[byte] == vl_index_cache::kNotInAlphabet) return std::nullopt;
    key.push_back(static_cast<char>(byte));
  }
  if (key.size() < 2 || !alias_letter(key[0]) || key[1] != 'z') return std::nullopt;
  return key;
}

// A code offered under `key` by its alias group: same length, same first
// letter, second letter a-y, the same letters after the second.
bool member_form(std::string_view code, std::string_view key) {
  // The length test must come first: keys from spelled_key have at least two characters, so equal
  // length makes the indexing and substr(2) valid. For key "azc", "abc" and "adc" fit; "abd" and
  // "azc" do not.
  return code.size() == key.size() && code[0] == key[0] && alias_letter(code[1]) &&
         code.substr(2) == key.substr(2);
}

}  // namespace

std::expected<LingZTable, std::string> LingZTable::parse(std::string_view bytes) {
  return parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Checks run from the outside in: header, boundaries, digests, base table, then references. Later
// steps dereference and index without tests of their own because earlier ones have settled the
// sizes, so the order matters. A failure returns a message and no partial table.
std::expected<LingZTable, std::string> LingZTable::parse(std::span<const std::uint8_t> bytes) {
  using namespace ling_z;
  if (bytes.size() < kHeaderSize || bytes.size() > kMaxContainerBytes ||
      !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return Fail("invalid Duze Z container size or magic");
  }
  vl_base::ByteCursor header(bytes.first(kHeaderSize));
  header.skip(kMagic.size());
  // The header reads are dereferenced unchecked; the size test above guarantees that kHeaderSize
  // bytes are there.
  const std::uint32_t version = *header.u32();
  const std::uint32_t header_length = *header.u32();
  const std::uint32_t base_length = *header.u32();
  const std::uint32_t reference_length = *header.u32();
  const auto reserved = *header.bytes(8);
  const auto base_digest = *header.bytes(32);
  const auto reference_digest = *header.bytes(32);
  const std::uint32_t base_rows = *header.u32();
  const std::uint32_t virtual_records = *header.u32();
  const auto identity = *header.bytes(32);
  const auto header_digest = *header.bytes(32);
  const auto trailer = *header.bytes(8);

  if (version != 2 || header_length != kHeaderSize || !all_zero(trailer)) {
    return Fail("unsupported Duze Z container version");
  }
  // The fields between the magic and this digest take 16 + 8 + 64 + 8 + 32 = 128 bytes, so with an
  // eight-byte magic the first 136 bytes are everything ahead of the digest itself.
  if (!same_digest(vl_base::sha256(bytes.first(136)), header_digest) || all_zero(identity)) {
    return Fail("Duze Z identity/header checksum mismatch");
  }
  // Added in 64 bits, since two 32-bit lengths could wrap. Exact equality rules out trailing bytes
  // and keeps both subspans below within the input.
  if (!all_zero(reserved) ||
      bytes.size() != std::uint64_t{kHeaderSize} + base_length + std::uint64_t{reference_length}) {
    return Fail("invalid Duze Z container boundaries");
  }
  const auto base_bytes = bytes.subspan(kHeaderSize, base_length);
  const auto reference_bytes = bytes.subspan(kHeaderSize + base_length, reference_length);
  if (!same_digest(vl_base::sha256(base_bytes), base_digest) ||
      !same_digest(vl_base::sha256(reference_bytes), reference_digest)) {
    return Fail("Duze Z container checksum mismatch");
  }

  LingZTable result;
  {
    auto base = mb::Table::parse(base_bytes);
    if (!base) return Fail(base.error().message());
    result.table = std::move(*base);
  }
  const mb::Table& table = result.table;
  const auto& rows = table.entries;
  if (!description_has_line(table.description, kProfileMarker) ||
      description_has_line(table.description, kOldProfileMarker) ||
      description_has_line(table.description, kOtherProfileMarker)) {
    return Fail("Duze Z container requires its exclusive explicit profile");
  }
  // The cast matters where char is signed: a byte such as 0xE4 would otherwise be negative and
  // pass as below 0x80.
  const bool ascii_alphabet = std::all_of(table.alphabet.begin(), table.alphabet.end(),
                                          [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
  // Matching the 32-bit base_rows also ensures that row numbers fit the uint32 values used for row
  // IDs.
  if (rows.empty() || rows.size() > kMaxBaseRows || rows.size() != base_rows || !ascii_alphabet ||
      table.alphabet.size() > 32 || table.alphabet.find('z') == std::string::npos) {
    return Fail("invalid Duze Z native table");
  }
  auto ranked = vl_index_cache::alphabet_rank(table.alphabet);
  if (!ranked) return Fail("duplicate Ling alphabet key");
  const vl_index_cache::RankTable& ranks = *ranked;
  // Equal neighbours are allowed, as one code may have several candidates. The binary search for
  // literal codes further down depends on this order.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (vl_index_cache::compare_codes(rows[i - 1].code, rows[i].code, ranks) > 0) {
      return Fail("Ling original records must retain physical code order");
    }
  }

  vl_base::ByteCursor references(reference_bytes);
  const auto reference_magic = references.bytes(kReferenceMagic.size());
  const auto original_digest = references.bytes(32);
  // The stored digest ties the references to this very base table, whose row numbers they use. The
  // two counts read next are dereferenced unchecked and rely on the size test here.
  if (reference_bytes.size() < kReferenceHeaderSize || !reference_magic || !original_digest ||
      !std::equal(kReferenceMagic.begin(), kReferenceMagic.end(), reference_magic->begin()) ||
      !std::equal(original_digest->begin(), original_digest->end(), base_digest.begin())) {
    return Fail("Duze Z references belong to another original table");
  }
  const auto bucket_count = references.u32();
  const auto row_id_count = references.u32();
  if (*bucket_count < 1 || *bucket_count > kMaxBuckets || *row_id_count < 1 ||
      *row_id_count > kMaxRowIds) {
    return Fail("invalid Duze Z reference counts");
  }
  // A bucket takes 12 bytes (key, start, count) and a row ID 4, so 3 buckets and 10 IDs need
  // exactly 36 + 40 = 76 bytes. The unchecked reads below depend on it.
  if (references.remaining() != std::uint64_t{12} * *bucket_count + std::uint64_t{4} * *row_id_count) {
    return Fail("invalid Duze Z reference layout");
  }
  // Taking the bucket block first moves references on to the row IDs, which the loop below then
  // reads.
  vl_base::ByteCursor bucket_cursor(*references.bytes(std::uint64_t{12} * *bucket_count));
  result.row_ids.reserve(*row_id_count);
  for (std::uint32_t i = 0; i < *row_id_count; ++i) result.row_ids.push_back(*references.u32());

  // Alias groups: packed alias key -> base rows, in file order.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> groups;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string& code = rows[r].code;
    // Only codes with a-y in both leading places have an alias: "abc" and "adc" both join group
    // "azc". Other codes are skipped before the length test, so that limit does not apply to them.
    if (code.size() < 2 || !alias_letter(code[0]) || !alias_letter(code[1])) continue;
    if (code.size() > 4) return Fail("unsupported Duze Z original alias length");
    std::string alias = code;
    alias[1] = 'z';
    groups[pack_key(alias)].push_back(static_cast<std::uint32_t>(r));
  }

  auto code_less = [&](const mb::Entry& e, std::string_view code) {
    return vl_index_cache::compare_codes(e.code, code, ranks) < 0;
  };
  // The start the next bucket must have. Requiring it makes the buckets cover row_ids in order,
  // without gaps or overlaps.
  std::uint64_t cursor = 0;
  std::uint64_t literal_rows = 0;
  std::uint32_t previous_key = 0;
  // Views into the texts of result.table, which must stay unmodified while this set is in use.
  std::unordered_set<std::string_view> texts;
  result.buckets.reserve(*bucket_count);
  for (std::uint32_t b = 0; b < *bucket_count; ++b) {
    const std::uint32_t key_value = *bucket_cursor.u32();
    const std::uint32_t start = *bucket_cursor.u32();
    const std::uint32_t count = *bucket_cursor.u32();
    // Strictly rising keys also exclude duplicates, so no literal row is counted twice below.
    if (b > 0 && key_value <= previous_key) return Fail("unordered Duze Z buckets");
    previous_key = key_value;
    auto key = spelled_key(key_value, ranks);
    if (!key) return Fail("invalid Duze Z alias spelling");
    if (start != cursor || count < 1 || std::uint64_t{start} + count > result.row_ids.size()) {
      return Fail("invalid Duze Z bucket bounds");
    }
    texts.clear();
    for (std::uint32_t i = start; i < start + count; ++i) {
      const std::uint32_t row = result.row_ids[i];
      if (row >= rows.size()) return Fail("Duze Z original row ID out of bounds");
      const mb::Entry& entry = rows[row];
      // A row belongs under the key as an alias member or by having the key as its literal code. A
      // text may appear once per bucket, even when different codes share it.
      if ((!member_form(entry.code, *key) && entry.code != *key) || !texts.insert(entry.text).second) {
        return Fail("invalid or duplicate Duze Z reference");
      }
    }
    // Coverage is tested by text and not by row ID, since rows with the same text are merged into
    // one reference. Erasing the group leaves only those without a bucket for the check after the
    // loop. A bucket without a group is accepted and may hold literal rows alone.
    if (auto group = groups.find(key_value); group != groups.end()) {
      for (std::uint32_t row : group->second) {
        if (!texts.contains(rows[row].text)) return Fail("Duze Z bucket omitted original candidates");
      }
      groups.erase(group);
    }
    auto literal = std::lower_bound(rows.begin(), rows.end(), std::string_view(*key), code_less);
    for (; literal != rows.end() && literal->code == *key; ++literal) {
      if (!texts.contains(literal->text)) return Fail("Duze Z bucket omitted literal z candidates");
      ++literal_rows;
    }
    result.buckets.push_back(Bucket{std::move(*key), start, count});
    cursor = std::uint64_t{start} + count;
  }
  if (cursor != result.row_ids.size()) return Fail("unused Duze Z reference payload");
  if (!groups.empty()) return Fail("Duze Z references omit whole alias groups");

  // Rows whose literal code is a bucket key are replaced by that bucket's contents: 100 rows, 2 of
  // them literal, and 30 row IDs give 100 - 2 + 30 = 128.
  const std::uint64_t virtual_count = rows.size() - literal_rows + result.row_ids.size();
  if (virtual_count > kMaxVirtualRecords || virtual_count != virtual_records) {
    return Fail("invalid Ling virtual record count");
  }
  std::copy(identity.begin(), identity.end(), result.identity.begin());
  return result;
}

// The identity is the value stored in the header, not one computed here from the table; parse
// refuses an all-zero one.
std::string LingZTable::compatibility_fingerprint() const { return vl_base::to_hex(identity); }

}  // namespace vl_table

// The "VLGPACK1" grammar pack, the checksummed form in which an advanced
// grammar is downloaded. The system only reads packs. Layout:
//   magic, version u32 = 1, id (u32 length + UTF-8), terms (likewise),
//   varint B, B × (key or key delta, zigzag score),
//   varint T, T × (packed key or delta, score),
//   varint P, P × (front-coded previous word, varint N,
//                  N × (front-coded next word, score)),
//   SHA-256 of everything before it (32 bytes).
// Counts are untrusted: B + T + all N stay within 8,000,000, and nothing is
// reserved beyond what the bytes left can hold.
#include <algorithm>
#include <cstring>
#include <limits>

#include "velto/base/sha256.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/grammar_mapped.hpp"

namespace vl_engine::grammar::mapped {

namespace {

// Compared with the first bytes of the pack; parsing then starts right after it, at the version.
constexpr std::string_view kPackMagic = "VLGPACK1";
constexpr std::size_t kDigestBytes = 32;
// The least bytes one record can take: a bigram or trigram is a varint key
// and a varint score; a next word is a prefix length, a suffix length, at
// least one suffix byte (an empty or repeated word is refused) and a score.
constexpr std::size_t kMinKeyedRecord = 2;
constexpr std::size_t kMinNextWord = 4;
// A previous word: prefix and suffix lengths, a suffix byte, N, one next word.
constexpr std::size_t kMinGroup = 4 + kMinNextWord;

std::unexpected<GrammarPackError> fail(std::string_view message) {
  return std::unexpected(GrammarPackError{std::string(message)});
}

// Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF are refused. The parameter is 64 bits
// wide, so an oversized key part is tested whole and not cut down first.
constexpr bool is_scalar(std::uint64_t c) noexcept { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Bytes compare as unsigned; a proper prefix sorts first.
bool byte_less(std::string_view a, std::string_view b) noexcept { return a < b; }

}  // namespace

// Shared by from_pack and to_mapped, so both apply the same limits. The id must not be empty, but
// the terms may be.
std::expected<void, GrammarPackError> check_info(const GrammarPackInfo& info) {
  if (info.id.empty() || info.id.size() > kMaxIdBytes) return fail("模型标识为空或过长");
  if (info.terms.size() > kMaxTermsBytes) return fail("使用条款过长");
  return {};
}

// Splits a key into its 21-bit parts and widens it to the in-memory form: 4398050705411 is 1 ×
// 2^42 + 2 × 2^21 + 3 and gives the parts 1, 2 and 3. The first part keeps all remaining 22 bits,
// so a key with bit 63 set is refused as out of range and not trimmed.
std::optional<TrigramKey> unpack_trigram_key(std::uint64_t packed) noexcept {
  const std::uint64_t c1 = packed >> 42;
  const std::uint64_t c2 = (packed >> 21) & 0x1FFFFF;
  const std::uint64_t c3 = packed & 0x1FFFFF;
  if (!is_scalar(c1) || !is_scalar(c2) || !is_scalar(c3)) return std::nullopt;
  return trigram_key(static_cast<Character>(c1), static_cast<Character>(c2), static_cast<Character>(c3));
}

// ---------------------------------------------------------------- PackCursor

PackCursor::PackCursor(std::span<const std::uint8_t> bytes, std::size_t position) noexcept : cursor_(bytes) {
  cursor_.skip(position);
}

// Returns a view of the next n bytes without copying, so the result lives only as long as the
// input.
std::expected<std::span<const std::uint8_t>, GrammarPackError> PackCursor::take(std::uint64_t n) {
  // Refuses a length that would make offset plus n exceed size_t.
  if (n > std::numeric_limits<std::size_t>::max() - cursor_.offset()) return fail("语法数据越界");
  auto out = cursor_.bytes(n);
  if (!out) return fail("语法数据不完整");
  return *out;
}

std::expected<std::uint32_t, GrammarPackError> PackCursor::u32() {
  auto v = cursor_.u32();
  if (!v) return fail("语法数据不完整");
  return *v;
}

// Reads seven bits per byte, lowest group first, with the high bit announcing another byte. The
// bytes AC 02 give 44 + 2 × 128 = 300. Nine bytes cover bits 0 to 62.
std::expected<std::uint64_t, GrammarPackError> PackCursor::varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    auto byte = cursor_.u8();
    if (!byte) return fail("语法数据不完整");
    if (i == 9) {
      // Only bit 63 is left: the tenth byte gives its lowest bit and may not
      // announce an eleventh.
      if (*byte & 0x80) return fail("语法数据里的变长整数过长");
      return value | (static_cast<std::uint64_t>(*byte & 1) << 63);
    }
    value |= static_cast<std::uint64_t>(*byte & 0x7F) << (7 * i);
    if (!(*byte & 0x80)) return value;
  }
  return value;  // not reached
}

// The limit is inclusive. Checking it here lets callers size loops and reservations from the
// result.
std::expected<std::uint64_t, GrammarPackError> PackCursor::count(std::uint64_t limit) {
  auto v = varint();
  if (!v) return v;
  if (*v > limit) return fail("语法记录数超过安全上限");
  return *v;
}

std::expected<std::int32_t, GrammarPackError> PackCursor::score() {
  auto v = varint();
  if (!v) return std::unexpected(std::move(v.error()));
  // Checked before narrowing, since a cast to 32 bits would turn a larger value into some other
  // score.
  if (*v >= (std::uint64_t{1} << 32)) return fail("语法分数越界");
  const auto u = static_cast<std::uint32_t>(*v);
  // Undoes the zigzag coding, in which the lowest bit carries the sign: 4 becomes 2, and 3 becomes
  // 1 with all bits flipped, which is -2.
  const auto s = static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
  if (s > kMaxAbsScore || s < -kMaxAbsScore) return fail("语法分数超过安全范围");
  return s;
}

std::expected<std::string_view, GrammarPackError> PackCursor::text(std::uint64_t limit) {
  auto length = u32();
  if (!length) return std::unexpected(std::move(length.error()));
  // The length is held against the limit before any bytes are taken.
  if (*length > limit) return fail("语法文件头的文字过长");
  auto bytes = take(*length);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string_view out(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!vl_base::is_valid_utf8(out)) return fail("语法文件头不是 UTF-8");
  return out;
}

// Builds a word from the start of the previous one plus new bytes: after "abcd", prefix 2 and
// suffix "xy" give "abxy". A prefix longer than the previous word is refused, so the first word of
// a list, coded against an empty string, must have prefix 0.
std::expected<std::string, GrammarPackError> PackCursor::front_coded(std::string_view previous) {
  auto prefix = count(previous.size());
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  auto suffix_length = count(kMaxSuffixBytes);
  if (!suffix_length) return std::unexpected(std::move(suffix_length.error()));
  auto suffix = take(*suffix_length);
  if (!suffix) return std::unexpected(std::move(suffix.error()));
  std::string word(previous.substr(0, static_cast<std::size_t>(*prefix)));
  word.append(reinterpret_cast<const char*>(suffix->data()), suffix->size());
  // The whole word is checked, not the suffix, because the shared prefix may end in the middle of
  // a multi-byte character.
  if (!vl_base::is_valid_utf8(word)) return fail("词级关系不是 UTF-8");
  const std::size_t characters = vl_base::scalar_count(word);
  if (characters < 1 || characters > kMaxWordCharacters) return fail("词级关系的词为空或过长");
  return word;
}

}  // namespace vl_engine::grammar::mapped

namespace vl_engine::grammar {

using mapped::fail;

std::expected<mapped::DecodedPack, mapped::GrammarPackError> Grammar::from_pack(std::span<const std::uint8_t> bytes) {
  using namespace mapped;
  // Both size limits come before the hash: the upper one bounds the work, and the lower one keeps
  // the subtraction of the digest length from wrapping.
  if (bytes.size() > kMaxPackBytes) return fail("语法压缩包超过安全上限");
  if (bytes.size() < kMinPackBytes) return fail("语法压缩包不完整");
  const auto data = bytes.first(bytes.size() - kDigestBytes);
  const vl_base::Sha256Digest digest = vl_base::sha256(data);
  if (std::memcmp(digest.data(), bytes.data() + data.size(), kDigestBytes) != 0) {
    return fail("语法压缩包校验失败，文件已损坏或被改动");
  }
  if (std::memcmp(bytes.data(), kPackMagic.data(), kPackMagic.size()) != 0) return fail("不是Mivora语法压缩包");

  // The cursor covers only the bytes before the digest, so no record can run into the checksum.
  PackCursor cursor(data, kPackMagic.size());
  auto version = cursor.u32();
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version != 1) return fail("语法压缩包版本过新，请先升级Mivora输入法");
  DecodedPack out;
  {
    auto id = cursor.text(kMaxIdBytes);
    if (!id) return std::unexpected(std::move(id.error()));
    auto terms = cursor.text(kMaxTermsBytes);
    if (!terms) return std::unexpected(std::move(terms.error()));
    out.info = GrammarPackInfo{std::string(*id), std::string(*terms)};
    if (auto checked = check_info(out.info); !checked) return std::unexpected(std::move(checked.error()));
  }
  Grammar& grammar = out.grammar;

  auto bigram_count = cursor.count(kMaxEntries);
  if (!bigram_count) return std::unexpected(std::move(bigram_count.error()));
  // A claimed count of 1,000,000 with 100 bytes left reserves room for just 50 records; the loop
  // then fails when the data runs out.
  grammar.bigrams_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*bigram_count, cursor.remaining() / kMinKeyedRecord)));
  std::uint64_t key = 0;
  for (std::uint64_t i = 0; i < *bigram_count; ++i) {
    auto v = cursor.varint();
    if (!v) return std::unexpected(std::move(v.error()));
    // The first key is stored whole and later ones as the distance from the key before: 10, 5, 1
    // decodes to 10, 15, 16.
    if (i == 0) {
      key = *v;
    } else {
      // A distance of 0 would repeat a key. Together with the overflow test below, this keeps the
      // table strictly ascending, as the grouping in to_mapped needs.
      if (*v == 0) return fail("语法压缩包的二元关系没有严格排序");
      if (*v > std::numeric_limits<std::uint64_t>::max() - key) return fail("二元键溢出");
      key += *v;
    }
    if (!is_scalar(key >> 32) || !is_scalar(key & 0xFFFFFFFF)) return fail("二元关系里有无效字符");
    auto score = cursor.score();
    if (!score) return std::unexpected(std::move(score.error()));
    grammar.bigrams_.push_back(BigramEntry{key, *score});
  }

  // The entry limit is shared, so trigrams may use only what the bigrams left.
  auto trigram_count = cursor.count(kMaxEntries - *bigram_count);
  if (!trigram_count) return std::unexpected(std::move(trigram_count.error()));
  grammar.trigrams_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*trigram_count, cursor.remaining() / kMinKeyedRecord)));
  key = 0;
  for (std::uint64_t i = 0; i < *trigram_count; ++i) {
    auto v = cursor.varint();
    if (!v) return std::unexpected(std::move(v.error()));
    if (i == 0) {
      key = *v;
    } else {
      if (*v == 0) return fail("语法压缩包的三元关系没有严格排序");
      if (*v > std::numeric_limits<std::uint64_t>::max() - key) return fail("三元键溢出");
      key += *v;
    }
    // Also validates the three characters, so a key that decodes to an invalid one stops the read.
    auto wide = unpack_trigram_key(key);
    if (!wide) return fail("三元关系里有无效字符");
    auto score = cursor.score();
    if (!score) return std::unexpected(std::move(score.error()));
    // The lower 64 bits hold the second and third characters, and the bits above them the first.
    grammar.trigrams_.push_back(TrigramEntry{static_cast<std::uint64_t>(*wide),
                                             static_cast<std::uint32_t>(*wide >> 64), *score});
  }

  // Groups are not added to the total, only their next words. Each group must have at least one
  // next word, so the room left bounds the number of groups too.
  std::uint64_t total = *bigram_count + *trigram_count;
  auto group_count = cursor.count(kMaxEntries - total);
  if (!group_count) return std::unexpected(std::move(group_count.error()));
  WordPairTable::Builder pairs(
      static_cast<std::size_t>(std::min<std::uint64_t>(*group_count, cursor.remaining() / kMinGroup)), 0, 0);
  std::string previous;
  for (std::uint64_t g = 0; g < *group_count; ++g) {
    auto word = cursor.front_coded(previous);
    if (!word) return std::unexpected(std::move(word.error()));
    // The first word has no predecessor to be compared with. Equal words fail as well, so a
    // previous word cannot appear in two groups.
    if (g > 0 && !byte_less(previous, *word)) return fail("语法压缩包的词级关系没有严格排序");
    previous = std::move(*word);
    auto next_count = cursor.count(kMaxEntries - total);
    if (!next_count) return std::unexpected(std::move(next_count.error()));
    if (*next_count == 0) return fail("语法压缩包里有空的词级关系");
    total += *next_count;
    pairs.begin_previous(previous);
    // Starts empty for each group, so next words are front-coded only against others of the same
    // group.
    std::string next;
    for (std::uint64_t i = 0; i < *next_count; ++i) {
      auto next_word = cursor.front_coded(next);
      if (!next_word) return std::unexpected(std::move(next_word.error()));
      if (i > 0 && !byte_less(next, *next_word)) return fail("语法压缩包的词级关系没有严格排序");
      next = std::move(*next_word);
      auto score = cursor.score();
      if (!score) return std::unexpected(std::move(score.error()));
      pairs.add(next, *score);
    }
  }
  grammar.word_pairs_ = std::move(pairs).finish();
  // The counts alone decide where the records end, so bytes left over mean that the data does not
  // match them.
  if (!cursor.at_end()) return fail("语法压缩包末尾有多余字节");
  grammar.entry_count_ = total;
  // Comes last because the tables must be complete before ranges over them are built.
  grammar.rebuild_lookup_ranges();
  return out;
}

}  // namespace vl_engine::grammar

// The table cache of a full index: on the default pinyin table, the tables
// read in place from the file equal those computed from the rows (and those
// decoded from the sidecar where it was built), and lookups over both agree;
// a file that is damaged, cut, padded, made for another key or index, or
// that points outside the index, is refused with a message.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "velto/base/checksum.hpp"
#include "velto/base/io.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/index_cache/vlx.hpp"

namespace {

namespace fs = std::filesystem;
using vl_engine::index::Index;
using vl_index_cache::MappedIndex;
using Key = std::array<std::uint8_t, Index::kTableCacheKeySize>;

// Opens the file anew on each call, as the index built from it takes the mapping over. Throwing
// makes a missing or bad default table fail the test that asked for it, with the reason.
MappedIndex open_default() {
  auto file = MappedIndex::open_deployed(VELTO_DEFAULT_PINYIN_VLX);
  if (!file) throw std::runtime_error(file.error().message());
  return std::move(*file);
}

// Keys that differ in the fill byte differ in every byte; 7 is the key of the shared cache file
// and 8 stands for a wrong one.
Key key_of(std::uint8_t fill) {
  Key key{};
  key.fill(fill);
  return key;
}

// The file's bytes in 8-byte aligned memory that the index keeps alive.
struct Held {
  // Owns the memory that `bytes` points into; whoever keeps the span must keep this pointer too.
  std::shared_ptr<std::vector<std::uint64_t>> words;
  std::span<const std::uint8_t> bytes;
};

Held hold(const std::vector<std::uint8_t>& file) {
  // Rounds up to whole words: a file of 9 bytes takes 2 words, the last 7 bytes staying zero. The
  // span still reports 9, so the reader sees the true length.
  auto words = std::make_shared<std::vector<std::uint64_t>>((file.size() + 7) / 8);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!file.empty()) std::memcpy(words->data(), file.data(), file.size());
  return {words, {reinterpret_cast<const std::uint8_t*>(words->data()), file.size()}};
}

std::expected<Index, std::string> open_cache(const std::vector<std::uint8_t>& file, const Key& key) {
  // The index gets the shared pointer along with the span, so it stays readable after `held` goes
  // out of scope here.
  Held held = hold(file);
  return Index::from_mapped_with_table_cache(open_default(), held.bytes, held.words, key);
}

// Built once, on first use, and shared by the tests as the reference. If building throws, the
// static stays unset and the next caller tries again.
const Index& computed() {
  static const Index index = [] {
    auto built = Index::from_mapped(open_default());
    if (!built) throw std::runtime_error(built.error().message());
    return std::move(*built);
  }();
  return index;
}

// The reference tables written under key_of(7), made once and shared. Tests that damage the file
// must work on a copy.
const std::vector<std::uint8_t>& cache_file() {
  static const std::vector<std::uint8_t> file = computed().to_table_cache(key_of(7)).value();
  return file;
}

void expect_same_tables(const Index& a, const Index& b) {
  EXPECT_EQ(a.full_code, b.full_code);
  EXPECT_EQ(a.singles, b.singles);
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second, b.second);
  EXPECT_EQ(a.short_lists, b.short_lists);
  // A failed ASSERT leaves this helper but not the test that called it. It has to come before the
  // dereferences: with a value in `a` alone, *b.abbreviation would be undefined.
  ASSERT_EQ(a.abbreviation.has_value(), b.abbreviation.has_value());
  if (a.abbreviation) {
    EXPECT_TRUE(*a.abbreviation == *b.abbreviation);
  }
  ASSERT_EQ(a.t9.has_value(), b.t9.has_value());
  if (a.t9) {
    EXPECT_TRUE(*a.t9 == *b.t9);
  }
  const auto wa = a.association_word_positions();
  const auto wb = b.association_word_positions();
  // The form with four iterators also compares the lengths, so a shorter list that matches as far
  // as it goes is not taken as equal.
  EXPECT_TRUE(std::equal(wa.begin(), wa.end(), wb.begin(), wb.end()));
}

TEST(TableCache, DefaultTablesReadInPlaceEqualTheComputedOnes) {
  auto cached = open_cache(cache_file(), key_of(7));
  ASSERT_TRUE(cached.has_value()) << cached.error();
  // Without these two checks the comparison below would also pass if both sides lacked the
  // optional tables.
  ASSERT_TRUE(computed().abbreviation.has_value());
  ASSERT_TRUE(computed().t9.has_value());
  expect_same_tables(*cached, computed());
  // Read where they lie, not copied.
  EXPECT_TRUE(cached->singles.is_mapped());
  EXPECT_TRUE(cached->short_lists.values().is_mapped());
  EXPECT_TRUE(cached->abbreviation->phrases.is_mapped());
  EXPECT_TRUE(cached->full_code.bytes().is_mapped());
  const auto& starts = cached->phrase_starts();
  // The phrase starts are not part of expect_same_tables, so they are compared here.
  EXPECT_EQ(starts.counts, computed().phrase_starts().counts);
  EXPECT_EQ(starts.long_starts, computed().phrase_starts().long_starts);
  EXPECT_TRUE(starts.counts.is_mapped());
  EXPECT_TRUE(starts.long_starts.is_mapped());
  // Phrases the default data holds (中国, 中华人民共和国), and a letter no
  // syllable begins with.
  const auto initials = [](std::string_view letters) {
    // Packs the letters as digits in base 27 with a = 1 and z = 26: "zg" gives 26 * 27 + 7 = 709.
    // No letter is 0, so strings of different length never share a number.
    std::uint64_t p = 0;
    for (char c : letters) p = p * 27 + static_cast<std::uint64_t>(c - 'a' + 1);
    return p;
  };
  // The first argument is the number of initials given, and bit n of the result tells of a phrase
  // with n syllables. 中国 (zhong guo) sets bit 2 under "zg"; the seven syllables of 中华人民共和国 set bit
  // 7 under "zhr".
  EXPECT_NE(starts.counts_of(2, initials("zg")) & (1u << 2), 0);
  EXPECT_NE(starts.counts_of(3, initials("zhr")) & (1u << 7), 0);
  // For long phrases the first argument is the syllable count instead, 7 here, and the key is made
  // of the first four initials.
  EXPECT_TRUE(starts.has_long(7, initials("zhrm")));
  EXPECT_EQ(starts.counts_of(1, initials("v")), 0);
  EXPECT_FALSE(starts.has_long(4, initials("vvvv")));
  // The same tables give the same bytes.
  EXPECT_EQ(cached->to_table_cache(key_of(7)).value(), cache_file());

  // Lookups that go through every table answer alike.
  for (std::string_view query : {"n", "zh", "zho", "nih", "zgr", "xian", "shi"}) {
    // The queries mix a single letter, an unfinished syllable (zho), a syllable followed by an
    // initial (nih), bare initials (zgr) and a spelling that can be split in two ways (xian, or xi
    // and an).
    EXPECT_EQ(cached->completion_entries(query, false, 20), computed().completion_entries(query, false, 20)) << query;
    EXPECT_EQ(cached->completion_single_character_entries(query, false, 20),
              computed().completion_single_character_entries(query, false, 20))
        << query;
    EXPECT_EQ(cached->sentence_abbreviation_phrase_arcs(query, 0, true),
              computed().sentence_abbreviation_phrase_arcs(query, 0, true))
        << query;
  }
  EXPECT_EQ(cached->association_entries("中国", 10), computed().association_entries("中国", 10));
  // 重 has two common readings, zhong and chong, so this word puts the choice of reading to the
  // test.
  EXPECT_EQ(cached->pinyin_code_candidates_for_word("重庆"), computed().pinyin_code_candidates_for_word("重庆"));
  // On a phone keypad 94664 spells "zhong": 9 for z, 4 for h, 6 for o, 6 for n and 4 for g.
  EXPECT_EQ(cached->t9_code_resolutions("94664", 10), computed().t9_code_resolutions("94664", 10));
}

TEST(TableCache, SidecarTablesAndCachedTablesAgree) {
  fs::path sidecar_path = VELTO_DEFAULT_PINYIN_VLX;
  sidecar_path.replace_extension(".aux-v1");
  // The sidecar is an optional product of the build, so its absence skips the test and does not
  // fail it.
  if (!fs::exists(sidecar_path)) GTEST_SKIP() << "no sidecar was built";
  auto sidecar = vl_base::MappedFile::open(sidecar_path);
  ASSERT_TRUE(sidecar.has_value());
  auto decoded = Index::from_mapped_with_auxiliary_cache(open_default(), sidecar->bytes());
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  Key key{};
  // The leading bytes of the sidecar serve as the key, so the cache file written below is tied to
  // this very sidecar.
  std::memcpy(key.data(), sidecar->bytes().data(), key.size());
  auto file = decoded->to_table_cache(key);
  ASSERT_TRUE(file.has_value());
  auto cached = open_cache(*file, key);
  ASSERT_TRUE(cached.has_value()) << cached.error();
  expect_same_tables(*cached, *decoded);
}

// Section counts start after the fixed header; see table_cache.cpp.
constexpr std::size_t kCountsAt = 8 * 4 + 40 + 32 + 8 + 32 + 8 * 3;
// Must equal the number of sizes listed in section_at and the number of counts stored in the file;
// the first section follows the last count.
constexpr std::size_t kSections = 31;

// Assembles the value byte by byte, lowest first, so the result depends neither on the machine's
// byte order nor on the alignment of `at`.
std::uint64_t read_u64(const std::vector<std::uint8_t>& f, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{f[at + i]} << (8 * i);
  return v;
}
void write_u64(std::vector<std::uint8_t>& f, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void write_u32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Where section `s` starts.
std::size_t section_at(const std::vector<std::uint8_t>& f, std::size_t s) {
  // Bytes per element of each section, in file order. A section added to or resized in the format
  // must be changed here too, or every later offset is wrong.
  static constexpr std::size_t kSizes[kSections] = {1, 4, 4, 1, 4, 4, 2, 4, 4,  4, 4, 4, 4, 1, 4, 1,
                                                    4, 2, 4, 4, 2, 16, 12, 2, 2, 8, 1, 4, 4, 4, 2};
  std::size_t at = kCountsAt + 8 * kSections;
  // Every section starts on a multiple of 8: one that begins at 416 and holds 13 bytes ends at
  // 429, and the next begins at 432. The counts come from the file itself, so offsets must be
  // taken before a count is changed. The loop has no bound of its own and relies on `s` being a
  // valid section number.
  for (std::size_t i = 0;; ++i) {
    at = (at + 7) / 8 * 8;
    if (i == s) return at;
    at += read_u64(f, kCountsAt + 8 * i) * kSizes[i];
  }
}

// The checksum made right again, so that the checks behind it are reached.
void reseal(std::vector<std::uint8_t>& f) {
  // The checksum sits at byte 24 and covers everything from byte 32 on. The version at byte 8
  // therefore lies outside it.
  write_u64(f, 24, vl_base::lane_checksum(std::span(f).subspan(32)));
}

TEST(TableCache, UnsoundFilesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message;
  };
  // Cases that change the key, the row count or the layout do not reseal, yet expect their own
  // message, so those checks have to run before the checksum is compared. Damage to the contents
  // of a table is resealed, because otherwise the checksum would hide the check under test.
  const std::vector<Case> cases = {
      {"a flipped byte in a table", [](auto& f) { f[f.size() / 2] ^= 0x10; }, "table cache checksum mismatch"},
      {"a zeroed page", [](auto& f) { std::fill(f.begin() + 8192, f.begin() + 12288, 0); }, "table cache checksum mismatch"},
      {"cut short", [](auto& f) { f.resize(f.size() - 8); }, "table cache section out of bounds"},
      {"a byte past the end", [](auto& f) { f.push_back(0); }, "table cache trailing bytes"},
      {"a count beyond the file", [](auto& f) { write_u64(f, kCountsAt + 8 * 22, std::uint64_t{1} << 60); },
       "table cache section out of bounds"},
      {"the layout before phrase starts", [](auto& f) { write_u64(f, 8, 1); }, "table cache version differs"},
      {"another sidecar's key", [](auto& f) { f[40] ^= 1; }, "table cache key differs"},
      {"another index's row count", [](auto& f) { write_u64(f, 8 * 4 + 40 + 32 + 8 + 32, 7); },
       "table cache belongs to another index"},
      {"a single row past the end",
       [](auto& f) {
         // Replaces the first row number of the section with 2147483647, far beyond the rows of
         // the table.
         write_u32(f, section_at(f, 2), 0x7FFFFFFF);
         reseal(f);
       },
       "table cache index out of bounds"},
      {"a phrase syllable past the syllables",
       [](auto& f) {
         // Elements here are two bytes wide, so both are set and the first syllable number becomes
         // 65535.
         f[section_at(f, 23)] = 0xFF;
         f[section_at(f, 23) + 1] = 0xFF;
         reseal(f);
       },
       "table cache syllable out of bounds"},
      {"full codes out of order",
       [](auto& f) {
         // The first key's first byte made the largest possible lead byte.
         f[section_at(f, 0)] = 0xF4;
         reseal(f);
       },
       "table cache full codes invalid"},
      {"list starts running backwards",
       [](auto& f) {
         // Offset 4 is the second list start. Raised close to the 32-bit maximum, it lies above
         // the start that follows.
         write_u32(f, section_at(f, 10) + 4, 0xFFFFFFF0);
         reseal(f);
       },
       "table cache lists invalid"},
      {"a keypad digit that is not a digit",
       [](auto& f) {
         // The first nine-key syllable's digits follow its reading.
         const std::size_t bounds = section_at(f, 27);
         // The second bound tells where the first reading ends and its digits begin. Only its two
         // low bytes are read, enough as long as that first entry ends below 65536.
         const std::uint32_t digits_at = f[bounds + 4] | (f[bounds + 5] << 8);
         f[section_at(f, 26) + digits_at] = 'x';
         reseal(f);
       },
       "table cache T9 out of bounds"},
      {"phrase starts four short",
       [](auto& f) {
         const std::size_t at = section_at(f, 24);
         // Four elements of two bytes are 8 bytes, so the sections behind keep their alignment.
         // The count is lowered by the same four, which leaves the file consistent in length and
         // lets the check of the table itself be reached.
         f.erase(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at) + 8);
         write_u64(f, kCountsAt + 8 * 24, read_u64(f, kCountsAt + 8 * 24) - 4);
         reseal(f);
       },
       "table cache phrase starts invalid"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that damage does not add up or reach the shared file.
    std::vector<std::uint8_t> f = cache_file();
    c.damage(f);
    auto opened = open_cache(f, key_of(7));
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), c.message) << c.name;
  }
  // The file is intact here and the expected key is wrong, the reverse of the case that alters the
  // key inside the file.
  EXPECT_FALSE(open_cache(cache_file(), key_of(8)).has_value()) << "the key the caller expects";
}

}  // namespace

// The sidecar the data tool writes, read back by the index: the tables it
// carries equal the computed ones on the real default table, and every kind
// of doubt about a sidecar refuses it with its message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "sidecar.hpp"
#include "velto/base/compact_record.hpp"
#include "velto/base/sha256.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_vlx_tool {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vl_engine::index::Index;
using vl_index_cache::MappedIndex;

const fs::path kDefault = VELTO_DEFAULT_PINYIN_VLX;

// Opens the index without sidecar bytes, so its tables are computed and not read back. A failure
// throws out of value() and ends the test.
Index full_index(const fs::path& vlx) {
  return Index::from_mapped(MappedIndex::open(vlx, std::nullopt, std::nullopt).value()).value();
}

std::expected<Index, std::string> with_sidecar(const fs::path& vlx, const Bytes& sidecar) {
  return Index::from_mapped_with_auxiliary_cache(MappedIndex::open_deployed(vlx).value(), sidecar);
}

// The sidecar of `index` after `change` altered its tables, with a valid
// checksum.
Bytes sidecar_of(Index& index, const std::function<void(Index&)>& change = {}) {
  // The default argument is an empty function, and calling one would throw. The change stays in
  // the caller's index.
  if (change) change(index);
  return encode_sidecar(index, index.mapped_file()->view()).value();
}

void rechecksum(Bytes& sidecar) {
  // The layout is 8 bytes of magic, 32 bytes of SHA-256, then the payload from byte 40. The hash
  // covers the payload alone, so this has to follow the last edit to it, on a buffer of at least
  // 40 bytes.
  const auto digest = vl_base::sha256(std::span<const std::uint8_t>(sidecar).subspan(40));
  std::memcpy(sidecar.data() + 8, digest.data(), 32);
}

TEST(Sidecar, TablesReadBackEqualTheComputedOnesOnTheDefaultTable) {
  Index computed = full_index(kDefault);
  const Bytes sidecar = sidecar_of(computed);
  auto loaded = with_sidecar(kDefault, sidecar);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->full_code, computed.full_code);
  EXPECT_EQ(loaded->singles, computed.singles);
  EXPECT_EQ(loaded->first, computed.first);
  EXPECT_EQ(loaded->second, computed.second);
  EXPECT_EQ(loaded->short_lists, computed.short_lists);
  // Two absent tables would also compare equal, so both have to be present before the comparisons
  // mean something.
  ASSERT_TRUE(computed.abbreviation.has_value() && computed.t9.has_value());
  EXPECT_EQ(loaded->abbreviation, computed.abbreviation);
  EXPECT_EQ(loaded->t9, computed.t9);
  const auto a = loaded->association_word_positions();
  const auto b = computed.association_word_positions();
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
  // And it answers alike.
  EXPECT_EQ(loaded->completion_entries("zhongg", false, 5), computed.completion_entries("zhongg", false, 5));
  // A rebuild writes the same bytes.
  EXPECT_EQ(sidecar_of(computed), sidecar);
}

TEST(Sidecar, DoubtfulSidecarsAreRefusedWithTheirMessages) {
  Index base = full_index(kDefault);
  const Bytes good = sidecar_of(base);
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    std::string message;  // exact, or the start when it ends in ':'
  };
  // Each case edits its own copy of the valid bytes. `edit` is captured by value because the
  // argument is gone when the case runs; `good` outlives the cases and is captured by reference.
  auto mutate = [&](const std::function<void(Bytes&)>& edit) {
    return [&good, edit] {
      Bytes b = good;
      edit(b);
      return b;
    };
  };
  // Alters the computed tables before encoding, so the checksum fits and the refusal has to come
  // from the checks on the tables themselves. Each call computes a new index, which keeps one
  // case's change out of the next.
  auto tables = [](const std::function<void(Index&)>& change) {
    return [change] {
      Index index = full_index(kDefault);
      return sidecar_of(index, change);
    };
  };
  // The cases run from header and checksum through decoding and identity to ranges inside the
  // tables. An edit meant for a later check has to recompute the checksum, or the stale one would
  // be reported instead.
  const Case cases[] = {
      {"39 bytes", mutate([](Bytes& b) { b.resize(39); }), "invalid auxiliary cache header"},
      {"wrong magic", mutate([](Bytes& b) { b[7] = '5'; }), "invalid auxiliary cache header"},
      {"one entry altered, checksum stale", mutate([](Bytes& b) { b[b.size() / 2] ^= 1; }),
       "auxiliary cache checksum mismatch"},
      {"truncated, checksum stale", mutate([](Bytes& b) { b.pop_back(); }), "auxiliary cache checksum mismatch"},
      {"truncated, checksum recomputed", mutate([](Bytes& b) { b.pop_back(); rechecksum(b); }), "io error: "},
      {"empty payload", [] {
         // A header with nothing behind it. The checksum of the empty payload is right, so the
         // refusal comes from reading the first field.
         Bytes b(40, 0);
         std::memcpy(b.data(), "VLAUX004", 8);
         rechecksum(b);
         return b;
       },
       "io error: "},
      {"trailing byte, checksum recomputed", mutate([](Bytes& b) { b.push_back(0); rechecksum(b); }),
       "Slice had bytes remaining after deserialization"},
      {"another file's digest", mutate([](Bytes& b) { b[40] ^= 0xFF; rechecksum(b); }),
       "auxiliary cache belongs to another VLX"},
      {"the model digest present where the file has none, or absent where it has one", [&good] {
         // The payload starts with the 32-byte source digest, then the tag.
         Bytes b(good.begin(), good.begin() + 72);
         // Byte 72 is the presence tag, after 40 bytes of header and 32 of source digest. With tag
         // 1 the model digest fills bytes 73 to 104 and is cut out; otherwise a tag and 32 bytes
         // are put in. Either way the payload still decodes and disagrees with the file on the
         // model digest.
         if (good[72] == 1) {
           b.push_back(0);
           b.insert(b.end(), good.begin() + 73 + 32, good.end());
         } else {
           b.push_back(1);
           b.insert(b.end(), 32, 0);
           b.insert(b.end(), good.begin() + 73, good.end());
         }
         rechecksum(b);
         return b;
       },
       "auxiliary cache belongs to another VLX"},
      {"one more record than the file", [&good] {
         // The record count follows the tag, at byte 73, or at 105 when a model digest lies
         // between.
         const std::size_t at = good[72] == 1 ? 73 + 32 : 73;
         vl_base::CompactReader r(std::span<const std::uint8_t>(good).subspan(at));
         const std::uint64_t entries = r.u64().value();
         // The count has a variable length: the bytes consumed are the total minus the offset
         // minus the rest. The new count may need one byte more, so the old bytes are cut out and
         // the new ones spliced in.
         const std::size_t used = good.size() - at - r.remaining();
         vl_base::CompactWriter w;
         w.varint(entries + 1);
         const Bytes bigger = std::move(w).finish().value();
         Bytes b(good.begin(), good.begin() + at);
         b.insert(b.end(), bigger.begin(), bigger.end());
         b.insert(b.end(), good.begin() + at + used, good.end());
         rechecksum(b);
         return b;
       },
       "auxiliary cache belongs to another VLX"},
      {"a row past the end", tables([](Index& i) { i.singles.push_back(static_cast<std::uint32_t>(i.row_count())); }),
       "auxiliary cache index out of bounds"},
      {"a phrase of one syllable", tables([](Index& i) { i.abbreviation->phrases.front().syllable_count = 1; }),
       "auxiliary cache syllable out of bounds"},
      {"a phrase of thirteen syllables",
       tables([](Index& i) { i.abbreviation->phrases.front().syllable_count = 13; }),
       "auxiliary cache syllable out of bounds"},
      {"a syllable id past the list", tables([](Index& i) {
         // An id equal to the list's size is the first one out of range, so this pins the exact
         // limit.
         i.abbreviation->phrase_syllables.front() = static_cast<std::uint16_t>(i.abbreviation->syllables.size());
       }),
       "auxiliary cache syllable out of bounds"},
      {"first phrase position 1", tables([](Index& i) { i.abbreviation->phrase_groups.front().second = 1; }),
       "auxiliary cache abbreviation layout invalid"},
      {"two equal keys", tables([](Index& i) {
         auto& groups = i.abbreviation->phrase_groups;
         groups[1].first = groups[0].first;
       }),
       "auxiliary cache abbreviation layout invalid"},
      {"a nine-key id past the list", tables([](Index& i) {
         i.t9->by_first_digit[2].push_back(static_cast<std::uint16_t>(i.t9->syllables.size()));
       }),
       "auxiliary cache T9 out of bounds"},
      {"a keypad digit that is no digit", tables([](Index& i) { i.t9->syllables.front().digits = "2:"; }),
       "auxiliary cache T9 out of bounds"},
  };
  for (const auto& c : cases) {
    auto result = with_sidecar(kDefault, c.make());
    ASSERT_FALSE(result.has_value()) << c.what;
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(result.error().starts_with(c.message)) << c.what << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), c.message) << c.what;
    }
  }
}

TEST(Sidecar, AHugeDeclaredCountFailsAtTheEndWithoutAllocating) {
  Index base = full_index(kDefault);
  const Bytes good = sidecar_of(base);
  // source digest, no model, the record count, then full_code with 2^40 pairs.
  vl_base::CompactWriter w;
  // The source digest and the row count are the file's own, so neither is a reason to refuse the
  // sidecar.
  w.raw(std::span<const std::uint8_t>(good).subspan(40, 32));
  w.present(false);
  w.varint(base.row_count());
  // 2^40 is about 1.1 trillion pairs, while a single string follows. A reader that reserved memory
  // for the count would fail in the allocator instead of returning an error.
  w.varint(std::uint64_t{1} << 40);
  w.string("中");
  const Bytes payload = std::move(w).finish().value();
  Bytes b(40, 0);
  std::memcpy(b.data(), "VLAUX004", 8);
  b.insert(b.end(), payload.begin(), payload.end());
  rechecksum(b);
  auto result = with_sidecar(kDefault, b);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("io error: ")) << result.error();
}

}  // namespace
}  // namespace vl_vlx_tool

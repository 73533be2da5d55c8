// The grammar-term cache of the sentence search: whatever it keeps or
// drops, a term it answers is the term stored for that context and row, and
// it never holds more than its fixed table however many terms go through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "../sentence_beam.hpp"
#include "velto/engine/grammar.hpp"

using vl_engine::index::RowId;
using vl_engine::index::beam::TermCache;

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr RowId kLastRow = std::numeric_limits<RowId>::max();

// A term that differs for every (context, row), positive and negative.
std::int64_t term_of(std::uint32_t context, RowId row) {
  return (static_cast<std::int64_t>(context) * 7919 + row * 31) % 2000000 - 1000000;
}

}  // namespace

TEST(TermCache, AnswersWhatWasStoredForThatContextAndRowOnly) {
  struct Case {
    std::uint32_t context;
    RowId row;
    std::int64_t term;
    bool kept;
  };
  const Case cases[] = {
      {0, 0, -5, true},
      {0, 1, 7, true},
      {1, 0, 11, true},
      {std::numeric_limits<std::uint32_t>::max(), kLastRow - 1, 3, true},
      {2, 9, kInt32Max, true},
      {3, 9, kInt32Min, true},
      // Terms outside 32 bits and the last row are computed every time.
      {4, 9, kInt32Max + 1, false},
      {5, 9, kInt32Min - 1, false},
      {6, kLastRow, 1, false},
  };
  TermCache cache;
  for (const Case& c : cases) cache.insert(c.context, c.row, c.term);
  for (const Case& c : cases) {
    const auto found = cache.find(c.context, c.row);
    if (c.kept) {
      ASSERT_TRUE(found.has_value()) << c.context << "/" << c.row;
      EXPECT_EQ(*found, c.term) << c.context << "/" << c.row;
    } else {
      EXPECT_FALSE(found.has_value()) << c.context << "/" << c.row;
    }
  }
  // Neighbours of stored keys are not confused with them.
  EXPECT_FALSE(cache.find(0, 2).has_value());
  EXPECT_FALSE(cache.find(1, 1).has_value());
  EXPECT_FALSE(cache.find(2, 8).has_value());
  EXPECT_FALSE(cache.find(9, 0).has_value());
  EXPECT_EQ(cache.size(), 6u);

  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  for (const Case& c : cases) EXPECT_FALSE(cache.find(c.context, c.row).has_value());
}

TEST(TermCache, StaysInItsTableAndNeverAnswersWrongAcrossManyTerms) {
  TermCache cache;
  EXPECT_EQ(cache.bytes(), 0u);  // nothing until the first term
  const std::uint32_t contexts = 80;
  const RowId rows = static_cast<RowId>(TermCache::kSlots / 8);  // ten times the table in all
  for (std::uint32_t context = 0; context < contexts; ++context) {
    for (RowId row = 0; row < rows; ++row) {
      cache.insert(context, row, term_of(context, row));
      ASSERT_EQ(cache.find(context, row), std::optional<std::int64_t>(term_of(context, row)));
      ASSERT_LE(cache.size(), TermCache::kSlots);
    }
  }
  EXPECT_LE(cache.bytes(), TermCache::kSlots * 13);  // 12-byte slots and a byte a set
  EXPECT_EQ(cache.size(), TermCache::kSlots);  // every slot holds a term by now
  std::size_t answered = 0;
  for (std::uint32_t context = 0; context < contexts; ++context) {
    for (RowId row = 0; row < rows; ++row) {
      if (const auto found = cache.find(context, row)) {
        ASSERT_EQ(*found, term_of(context, row)) << context << "/" << row;
        ++answered;
      }
    }
  }
  // What the table holds is found, and nothing twice.
  EXPECT_EQ(answered, cache.size());
}

TEST(TermCache, StartsSmallAndDoublesWithoutLosingAnyTermItHeld) {
  TermCache cache;
  cache.insert(1, 1, 5);
  const std::size_t first = cache.capacity();
  EXPECT_LE(first * 16, TermCache::kSlots);  // a first search touches a small table
  EXPECT_LE(cache.bytes(), first * 13);

  struct Key {
    std::uint32_t context;
    RowId row;
  };
  std::vector<Key> inserted = {{1, 1}};
  std::size_t growths = 0;
  for (RowId row = 2; cache.capacity() < TermCache::kSlots || inserted.size() < TermCache::kSlots; ++row) {
    const std::uint32_t context = row % 37;
    const std::size_t before_capacity = cache.capacity();
    const std::size_t before_size = cache.size();
    cache.insert(context, row, term_of(context, row));
    inserted.push_back({context, row});
    if (cache.capacity() == before_capacity) continue;
    ++growths;
    EXPECT_EQ(cache.capacity(), before_capacity * 2);
    // Everything the smaller table held is still there, plus the new term.
    EXPECT_EQ(cache.size(), before_size + 1);
    std::size_t answered = 0;
    for (const Key& k : inserted) {
      if (const auto found = cache.find(k.context, k.row)) {
        ASSERT_EQ(*found, k.context == 1 && k.row == 1 ? 5 : term_of(k.context, k.row));
        ++answered;
      }
    }
    EXPECT_EQ(answered, cache.size());
  }
  EXPECT_EQ(growths, TermCache::kSlotBits - TermCache::kFirstSlotBits);
  EXPECT_EQ(cache.capacity(), TermCache::kSlots);

  // Emptied, it keeps its table and answers nothing.
  cache.clear();
  EXPECT_EQ(cache.capacity(), TermCache::kSlots);
  EXPECT_FALSE(cache.find(1, 1).has_value());
}

// Emptied after few terms, after many (more sets than it follows one by
// one) and after doublings, in a table that grew large earlier: it answers
// nothing it held, keeps its size, and takes and answers terms as before.
TEST(TermCache, ClearingForgetsEveryTermHoweverFewOrManyItHeld) {
  TermCache cache;
  std::mt19937_64 random(3);
  std::vector<std::pair<std::uint32_t, RowId>> held;
  for (const std::size_t count : {40000, 3, 300, 5000, 20000, 1, 700}) {
    const std::size_t capacity = cache.capacity();
    held.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const auto context = static_cast<std::uint32_t>(random() % 3000);
      const auto row = static_cast<RowId>(random() % 100000);
      cache.insert(context, row, term_of(context, row));
      held.emplace_back(context, row);
    }
    EXPECT_GE(cache.capacity(), capacity);
    std::size_t answered = 0;
    for (const auto& [context, row] : held) answered += cache.find(context, row) ? 1 : 0;
    EXPECT_GT(answered, 0u) << count;
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    for (const auto& [context, row] : held) {
      ASSERT_FALSE(cache.find(context, row).has_value()) << count << ": " << context << "/" << row;
    }
    // Every slot is free again: the next terms fill sets from their first way.
    for (RowId row = 0; row < 64; ++row) {
      cache.insert(7, row, term_of(7, row));
      ASSERT_EQ(cache.find(7, row), std::optional<std::int64_t>(term_of(7, row)));
    }
    EXPECT_EQ(cache.size(), 64u);
    cache.clear();
  }
}

TEST(TermCache, KeepsEveryTermWhileItCanStillGrow) {
  // Terms of the contexts and rows of a few hundred keys of typing: far
  // fewer than the full table holds, so none may be replaced by another
  // whose set it shared in a smaller table.
  TermCache cache;
  std::size_t inserted = 0;
  for (std::uint32_t context = 0; context < 300; ++context) {
    for (RowId row = 1000; row < 1100; ++row, ++inserted) cache.insert(context, row * 7 + context, term_of(context, row));
  }
  ASSERT_LT(inserted, TermCache::kSlots / 2);
  EXPECT_EQ(cache.size(), inserted);
  std::size_t answered = 0;
  for (std::uint32_t context = 0; context < 300; ++context) {
    for (RowId row = 1000; row < 1100; ++row) {
      const auto found = cache.find(context, row * 7 + context);
      if (found && *found == term_of(context, row)) ++answered;
    }
  }
  EXPECT_EQ(answered, inserted);
}

TEST(TermCache, MakesItsLargerTablesResidentALittleAtATime) {
  // Contexts and rows as scattered as a session's: no term may make a whole
  // doubled table resident at once (a page fault for every fresh page of it
  // inside one key), yet the table still reaches its full size, and no more
  // than that is ever resident.
  TermCache cache;
  cache.insert(0, 0, 1);
  const std::size_t first_bytes = cache.bytes();
  EXPECT_LE(first_bytes, TermCache::kSlots / 16 * 13);
  const std::size_t step = TermCache::kSlotsAheadPerTerm * 13;  // 12-byte slots and a byte a set
  std::mt19937_64 random(64);
  std::size_t largest_step = 0;
  std::size_t terms = 1;
  for (; terms < TermCache::kSlots / 2; ++terms) {
    const auto context = static_cast<std::uint32_t>(random() % 5000);
    const auto row = static_cast<RowId>(random() % 200000);
    const std::size_t before = cache.bytes();
    cache.insert(context, row, term_of(context, row));
    largest_step = std::max(largest_step, cache.bytes() - before);
    ASSERT_EQ(cache.find(context, row), std::optional<std::int64_t>(term_of(context, row)));
  }
  EXPECT_LE(largest_step, step);
  EXPECT_EQ(cache.capacity(), TermCache::kSlots);
  EXPECT_EQ(cache.bytes(), TermCache::kSlots * 12 + TermCache::kSlots / TermCache::kWays);
}

// A row's terms looked up in many contexts at once answer as one look-up
// per context: the known ones in their places, the others listed in order,
// across more contexts than one batch of loads and whatever the table's size.
TEST(TermCache, FindRowAnswersAsFindForEachContext) {
  TermCache cache;
  const RowId row = 4242;
  std::vector<std::uint32_t> contexts;
  for (std::uint32_t c = 0; c < 41; ++c) contexts.push_back(c * 97 % 1000);
  std::vector<std::int64_t> terms(contexts.size(), -1);
  std::vector<std::uint32_t> missing{99};  // stale content is replaced
  cache.find_row(contexts, row, terms.data(), missing);  // an empty table
  ASSERT_EQ(missing.size(), contexts.size());
  for (std::uint32_t d = 0; d < missing.size(); ++d) EXPECT_EQ(missing[d], d);

  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    // Some contexts' terms stored, a neighbouring row's in others; the table
    // doubles between rounds.
    for (const std::uint32_t c : contexts) {
      if (random() % 3 == 0) cache.insert(c, row, term_of(c, row));
      if (random() % 2 == 0) cache.insert(c, row + 1, term_of(c, row + 1));
    }
    for (std::uint32_t c = 0; c < 3000; ++c) cache.insert(5000 + c, c, 0);
    std::fill(terms.begin(), terms.end(), -1);
    cache.find_row(contexts, row, terms.data(), missing);
    std::vector<std::uint32_t> expected_missing;
    for (std::uint32_t d = 0; d < contexts.size(); ++d) {
      if (const auto known = cache.find(contexts[d], row)) {
        EXPECT_EQ(terms[d], *known) << contexts[d];
      } else {
        EXPECT_EQ(terms[d], -1) << contexts[d];
        expected_missing.push_back(d);
      }
    }
    EXPECT_EQ(missing, expected_missing);
    EXPECT_LT(missing.size(), contexts.size()) << "some terms are known by now";
  }
}

namespace {

using vl_engine::grammar::PreparedGrammarSegment;
using vl_engine::index::beam::SegmentCache;

// A segment that differs for every row, in every field the cache keeps.
PreparedGrammarSegment segment_of(RowId row, const void* by) {
  PreparedGrammarSegment segment;
  segment.inner_score = static_cast<std::int64_t>(row % 1000) * 97 - 40000;
  if (row % 5 != 0) segment.first_character = static_cast<char32_t>(0x4E00 + row % 20000);
  if (row % 5 > 1) segment.second_character = static_cast<char32_t>(0x4E00 + row % 19997);
  if (by != nullptr && row % 3 != 0) {
    segment.resolved = {by, row % 65535 + 1, row % 3000 + 1, segment.second_character ? row % 2999 + 1 : 0};
  }
  return segment;
}

}  // namespace

TEST(SegmentCache, AnswersTheSegmentStoredForThatRowOrNothing) {
  const int tables = 0;
  const void* by = &tables;
  struct Case {
    RowId row;
    PreparedGrammarSegment segment;
    bool kept;
  };
  PreparedGrammarSegment wide = segment_of(7, by);
  wide.inner_score = kInt32Max + 1;
  PreparedGrammarSegment narrow = segment_of(8, by);
  narrow.inner_score = kInt32Min;
  PreparedGrammarSegment bare;  // no characters, nothing resolved
  PreparedGrammarSegment zero_character = segment_of(10, by);
  zero_character.first_character = U'\0';  // a character, not "none"
  const int other_tables = 0;
  PreparedGrammarSegment other = segment_of(11, by);
  other.resolved.by = &other_tables;
  const Case cases[] = {
      {0, segment_of(0, by), true},
      {1, segment_of(1, by), true},
      {2, segment_of(2, nullptr), true},
      {3, segment_of(3, by), true},
      {kLastRow - 1, segment_of(kLastRow - 1, by), true},
      {8, narrow, true},
      {9, bare, true},
      {10, zero_character, true},
      // An inner score outside 32 bits, the last row and ids of other
      // tables are prepared every time.
      {7, wide, false},
      {kLastRow, segment_of(kLastRow, by), false},
      {11, other, false},
  };
  SegmentCache cache;
  EXPECT_FALSE(cache.find(0).has_value());  // before the first segment
  for (const Case& c : cases) cache.insert(c.row, c.segment);
  for (const Case& c : cases) {
    const auto found = cache.find(c.row);
    if (c.kept) {
      ASSERT_TRUE(found.has_value()) << c.row;
      EXPECT_EQ(*found, c.segment) << c.row;
    } else {
      EXPECT_FALSE(found.has_value()) << c.row;
    }
  }
  EXPECT_FALSE(cache.find(4).has_value());

  // Emptied, it answers nothing and takes segments of other tables.
  cache.clear();
  for (const Case& c : cases) EXPECT_FALSE(cache.find(c.row).has_value()) << c.row;
  cache.insert(11, other);
  EXPECT_EQ(cache.find(11), std::optional<PreparedGrammarSegment>(other));
}

TEST(SegmentCache, KeepsTheLastRowsAndNeverAnswersWrongAcrossManyRows) {
  const int tables = 0;
  SegmentCache cache;
  std::mt19937_64 random(11);
  std::vector<RowId> rows;
  for (std::size_t i = 0; i < SegmentCache::kSlots * 8; ++i) {
    const auto row = static_cast<RowId>(random() % 200000);
    cache.insert(row, segment_of(row, &tables));
    // The row just stored and the one before it are held (two ways a set).
    ASSERT_EQ(cache.find(row), std::optional<PreparedGrammarSegment>(segment_of(row, &tables))) << row;
    if (!rows.empty() && rows.back() != row) {
      ASSERT_EQ(cache.find(rows.back()), std::optional<PreparedGrammarSegment>(segment_of(rows.back(), &tables)));
    }
    rows.push_back(row);
  }
  std::size_t answered = 0;
  for (RowId row = 0; row < 200000; ++row) {
    if (const auto found = cache.find(row)) {
      ASSERT_EQ(*found, segment_of(row, &tables)) << row;
      ++answered;
    }
  }
  EXPECT_LE(answered, SegmentCache::kSlots);
  EXPECT_GT(answered, SegmentCache::kSlots / 2);
}

TEST(SegmentCache, StartsSmallAndDoublesWithoutLosingAnyRowItHeld) {
  const int tables = 0;
  SegmentCache cache;
  EXPECT_EQ(cache.capacity(), 0u);
  cache.insert(3, segment_of(3, &tables));
  EXPECT_LE(cache.capacity() * 16, SegmentCache::kSlots);  // a search of a few rows touches a small table
  std::vector<RowId> held{3};
  std::size_t growths = 0;
  for (RowId row = 4; cache.capacity() < SegmentCache::kSlots; row += 7) {
    const std::size_t before = cache.capacity();
    // Every row stored so far is still answered, with its own segment.
    std::size_t answered = 0;
    for (const RowId h : held) answered += cache.find(h) == std::optional(segment_of(h, &tables)) ? 1 : 0;
    cache.insert(row, segment_of(row, &tables));
    held.push_back(row);
    if (cache.capacity() == before) continue;
    ++growths;
    EXPECT_EQ(cache.capacity(), before * 2);
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < held.size(); ++i) {
      kept += cache.find(held[i]) == std::optional(segment_of(held[i], &tables)) ? 1 : 0;
    }
    EXPECT_EQ(kept, answered) << "a doubling keeps every row the smaller table held";
  }
  EXPECT_EQ(growths, SegmentCache::kSetBits - SegmentCache::kFirstSetBits);
  // Full size, it stays there however many rows go through it.
  for (RowId row = 0; row < 3 * SegmentCache::kSlots; ++row) cache.insert(row * 13, segment_of(row * 13, &tables));
  EXPECT_EQ(cache.capacity(), SegmentCache::kSlots);
}

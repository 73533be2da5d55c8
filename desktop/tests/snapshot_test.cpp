// The state-record decoder on hand-written records: one table of byte
// fixtures for the header forms, the bounds of every read, the partial state
// a failed decode leaves, and a warm decode that allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "record_bytes.hpp"
#include "velto/desktop/snapshot.hpp"

namespace {

// Feeds hand-built byte records to `Snapshot::decode` and compares every decoded field, including
// what remains after a failure. The replaced global `operator new` counts calls and bytes only
// while `g_counting` is set, so a test resets its counter, switches counting on around the decode
// and switches it off before any check runs. These counters are shared by the whole program, and
// code running on another thread in that window would be counted too.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_allocated_bytes{0};

}  // namespace

// Counting replacements of the global allocation functions; the sanitizers
// bring their own. GCC cannot see that the replaced delete frees what the
// replaced new took from malloc.
#if !defined(__SANITIZE_ADDRESS__)
#define VELTO_COUNTS_ALLOCATIONS 1
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Strings and vectors reach this through the standard allocator, so their growth is counted as
// well.
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
  }
  // `malloc(0)` may return null, but `operator new` must return a usable pointer even for size 0,
  // so one byte is requested instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced too, since the compiler may call either one for memory that came
// from `malloc`.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace record_bytes;

bool decode(velto::Snapshot& s, const std::string& bytes) {
  return s.decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Header with_length(std::uint16_t length, std::int32_t sentence = -1, std::int32_t code = -1) {
  Header h;
  h.length = length;
  h.sentence_caret = sentence;
  h.code_caret = code;
  return h;
}

Header with_counts(std::int32_t candidates, std::int32_t hints) {
  Header h;
  h.candidates = candidates;
  h.hints = hints;
  return h;
}

// One record and the state expected after decoding it. The defaults describe a snapshot that got
// no carets and no lists, so rows that fail early need only the first three members.
struct Case {
  const char* name;
  std::string record;
  bool ok;
  std::int32_t sentence_caret = -1;
  std::int32_t code_caret = -1;
  std::vector<std::string> candidates = {};
  std::vector<std::uint8_t> kinds = {};
  std::vector<std::string> hints = {};
};

TEST(SnapshotDecode, TableOfRecords) {
  Header swapped;
  swapped.magic = "SMLV";
  Header version2;
  version2.version = 2;
  Header beyond = with_length(60);
  const std::string beyond_record = header(beyond) + texts();  // 60 + 20 bytes: fits
  // The first 48 header bytes and 11 bytes of the texts make 59, one short of the announced length
  // of 60.
  const std::string cut_record = header(beyond).substr(0, 48) + texts().substr(0, 11);  // 59 < 60

  // Carets take four bytes each from offset 40, so a header of 44 or 46 holds only the first and
  // 48 holds both. The overlong string follows four empty ones (16 bytes) and announces 3 bytes
  // where 2 remain. When the third candidate is missing, the two already read stay in the lists
  // although the decode fails. A hint is two strings joined by a space, so "ab" and "cd" give "ab
  // cd" and two empty ones give " ".
  const std::vector<Case> cases = {
      {"header 40 without the five strings", header(Header{}), false},
      {"header 40 with five empty strings", header(Header{}) + texts(), true},
      {"header 44 reads the sentence caret only", header(with_length(44, 7, 9)) + texts(), true, 7, -1},
      {"header 46 reads the sentence caret and skips two bytes", header(with_length(46, 7, 9)) + texts(), true, 7,
       -1},
      {"header 48 reads both carets", header(with_length(48, 3, 5)) + texts(), true, 3, 5},
      {"header 39", header(with_length(39)) + texts(), false},
      {"header 60 within the data", beyond_record, true},
      {"header 60 beyond the data", cut_record, false},
      {"a string length of -1", header(Header{}) + le32(-1) + texts().substr(4), false},
      {"a string one byte longer than what remains",
       header(Header{}) + texts().substr(0, 16) + le32(3) + "ab", false},
      {"three candidates announced, two present",
       header(with_counts(3, 0)) + texts() + candidate(0, "你") + candidate(3, "呢"), false, -1, -1, {"你", "呢"},
       {0, 3}},
      {"a candidate cut after its kind byte", header(with_counts(1, 0)) + texts() + "\x02", false},
      {"a negative candidate count", header(with_counts(-1, 0)) + texts(), false},
      {"a negative hint count", header(with_counts(0, -1)) + texts(), false},
      {"hints ab/cd and two empty texts",
       header(with_counts(1, 2)) + texts() + candidate(5, "好") + str("ab") + str("cd") + str("") + str(""), true, -1,
       -1, {"好"}, {5}, {"ab cd", " "}},
      {"trailing bytes after the last hint", header(with_counts(0, 1)) + texts() + str("a") + str("b") + "xyz", true,
       -1, -1, {}, {}, {"a b"}},
      {"the magic's bytes swapped", header(swapped) + texts(), false},
      {"version 2", header(version2) + texts(), false},
      {"four bytes", "VLMS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new snapshot for each row, so what a failed decode leaves behind comes from this record
    // alone.
    velto::Snapshot s;
    EXPECT_EQ(decode(s, c.record), c.ok);
    EXPECT_EQ(s.sentenceCaret, c.sentence_caret);
    EXPECT_EQ(s.codeCaret, c.code_caret);
    EXPECT_EQ(s.candidates, c.candidates);
    EXPECT_EQ(s.kinds, c.kinds);
    EXPECT_EQ(s.hints, c.hints);
  }
}

TEST(SnapshotDecode, ReadsEveryField) {
  Header h = with_length(48, 2, 1);
  h.action = 4;
  h.mode = 7;
  // Bit 7 is set, so a reading through a signed byte would show up as -127.
  h.flags = 0x81;
  h.commit_kind = 3;
  h.argument = -12;
  h.page = 2;
  h.page_count = 9;
  h.total = 44;
  h.candidates = 2;
  h.hints = 1;
  // The order is fixed: header, five texts, candidates with their kind bytes, then the string
  // pairs of the hints. Two candidates with one hint show that the two counts are independent.
  const std::string record =
      header(h) + texts("提交", "ni hao", "你", "问", "答") + candidate(1, "你好") + candidate(2, "拟好") + str("你好") +
      str("wqvb");
  velto::Snapshot s;
  ASSERT_TRUE(decode(s, record));
  EXPECT_EQ(s.action, 4);
  EXPECT_EQ(s.mode, 7);
  EXPECT_EQ(s.flags, 0x81);
  EXPECT_EQ(s.commitKind, 3);
  EXPECT_EQ(s.argument, -12);
  EXPECT_EQ(s.page, 2);
  EXPECT_EQ(s.pageCount, 9);
  EXPECT_EQ(s.total, 44);
  EXPECT_EQ(s.sentenceCaret, 2);
  EXPECT_EQ(s.codeCaret, 1);
  EXPECT_EQ(s.text, "提交");
  EXPECT_EQ(s.preedit, "ni hao");
  EXPECT_EQ(s.pendingDeletion, "你");
  EXPECT_EQ(s.promptFirst, "问");
  EXPECT_EQ(s.promptSecond, "答");
  EXPECT_EQ(s.candidates, (std::vector<std::string>{"你好", "拟好"}));
  EXPECT_EQ(s.kinds, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(s.hints, (std::vector<std::string>{"你好 wqvb"}));

  // A second record replaces the first whole: texts, lists and carets.
  ASSERT_TRUE(decode(s, header(Header{}) + texts("", "a")));
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(s.preedit, "a");
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_TRUE(s.kinds.empty());
  EXPECT_TRUE(s.hints.empty());
  // The second header is 40 bytes long and carries no carets, so the 2 and 1 of the first record
  // must go back to -1.
  EXPECT_EQ(s.sentenceCaret, -1);
  EXPECT_EQ(s.codeCaret, -1);
}

TEST(SnapshotDecode, AHugeCountWithoutItsBytesFailsWithoutReserving) {
  // Both counts are 2147483647 with no bytes behind them. Only reading entry by entry notices this
  // cheaply.
  const std::string record = header(with_counts(0x7FFFFFFF, 0x7FFFFFFF)) + texts();
  velto::Snapshot s;
  g_allocated_bytes = 0;
  g_counting = true;
  // The result is kept in a variable so that no test macro runs, and possibly allocates, while
  // counting is on.
  const bool ok = decode(s, record);
  g_counting = false;
  EXPECT_FALSE(ok);
#ifdef VELTO_COUNTS_ALLOCATIONS
  // Reserving the kind bytes alone for that count would take about 2 GiB.
  EXPECT_LT(g_allocated_bytes.load(), 1024);  // nothing sized from the counts
#endif
}

TEST(SnapshotDecode, AWarmSnapshotDecodesWithoutAllocating) {
#ifndef VELTO_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocations are not counted under the sanitizers";
#endif
  Header h;
  h.candidates = 5;
  h.hints = 2;
  std::string record = header(h) + texts("", "zhongguoren", "", "", "");
  for (const char* word : {"中国人", "中国", "种过", "中", "重"}) record += candidate(0, word);
  // The first hint is 30 + 1 + 23 = 54 bytes and the second 26, too long for the inline buffer of
  // common `std::string` implementations. Storage really has to be kept and reused for the count
  // to stay at 0.
  record += str("中国人民共和国的首都") + str("zhongguorenmingongheguo") + str("种过的地方") + str("zhongguode");

  // The first decode sizes the lists, the second the spare texts kept from
  // the first; from then on the storage is reused.
  velto::Snapshot s;
  ASSERT_TRUE(decode(s, record));
  ASSERT_TRUE(decode(s, record));
  g_allocations = 0;
  g_counting = true;
  bool ok = true;
  // After a failure the `&&` skips the remaining decodes, so `ok` has to be checked along with the
  // count.
  for (int i = 0; i < 10; ++i) ok = ok && decode(s, record);
  g_counting = false;
  EXPECT_TRUE(ok);
  EXPECT_EQ(g_allocations.load(), 0);
  // Makes sure that the reused storage also holds the right text.
  EXPECT_EQ(s.hints.at(0), "中国人民共和国的首都 zhongguorenmingongheguo");
}

}  // namespace

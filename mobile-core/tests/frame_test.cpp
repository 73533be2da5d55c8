// The C interface frame, driven through the real exports and the real
// session-call frame, with a scripted session standing in for a real one.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi/frame.hpp"
#include "abi/registry.hpp"
#include "c_last_error.hpp"
#include "session_seam.hpp"
#include "velto/velto_mobile_core.h"

// Inside vl_mobile so that `abi` names the frame, not the C++ runtime's
// namespace alias of the same name.
namespace vl_mobile {
namespace {

using testing::Behaviour;
using testing::ScriptedSession;
using testing::open_scripted;
using testing::scripted;
using testing::scripted_call;

// The expected texts are compared byte for byte with what the frame stores, so a change of wording
// there has to be made here too.
constexpr const char* kOutputMissing = "输出缓冲区或 out_len 为空";
constexpr const char* kUnknownHandle = "句柄无效或已关闭";
constexpr const char* kParked = "上一次结果尚未取回，请先调用 velto_mobile_pending_result";
constexpr const char* kPanicked = "velto-mobile-core panicked";

using c_interface::last_error;

// The length is passed explicitly, so zero bytes survive. `len` must not exceed the buffer's size,
// which holds after a call that returned 0 but not after -3, where it is the size needed.
std::string as_text(const std::vector<std::uint8_t>& buf, std::uint64_t len) {
  return std::string(reinterpret_cast<const char*>(buf.data()), len);
}

// The registry is shared by the whole process, so it is reset before and after each test; that is
// why tests can expect the first handle to be 1. The error text belongs to the thread that runs
// the tests and would otherwise carry over from the test before.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_registry();
    abi::clear_last_error();
  }
  void TearDown() override { testing::reset_registry(); }
};

TEST_F(Frame, ParksAResultThatDoesNotFitUntilItIsFetched) {
  const std::uint64_t h = open_scripted(300);
  std::vector<std::uint8_t> small(100, 0xEE);
  std::uint64_t len = 0;

  // The operation runs once and its 300 bytes do not fit in 100, so the call reports the size
  // needed and keeps the result for velto_mobile_pending_result.
  EXPECT_EQ(scripted_call(h, small.data(), small.size(), &len), -3);
  EXPECT_EQ(len, 300u);
  EXPECT_EQ(last_error(), "输出缓冲区不足，需要 300 字节");
  EXPECT_EQ(small, std::vector<std::uint8_t>(100, 0xEE)) << "nothing may be copied on -3";

  // The next byte-producing call is refused before the operation runs, even
  // with a buffer that would now be large enough.
  std::vector<std::uint8_t> big(1000);
  // Cleared so that the 300 below must come from the refused call and cannot be left over from the
  // first one.
  len = 0;
  EXPECT_EQ(scripted_call(h, big.data(), big.size(), &len), -3);
  EXPECT_EQ(len, 300u);
  EXPECT_EQ(last_error(), kParked);
  EXPECT_EQ(scripted(h)->runs, 1);

  // Still too small: the result stays parked.
  std::vector<std::uint8_t> fetched(300);
  // One byte short, the closest capacity that must still fail.
  EXPECT_EQ(velto_mobile_pending_result(h, fetched.data(), 299, &len), -3);
  EXPECT_EQ(len, 300u);
  EXPECT_EQ(last_error(), "输出缓冲区不足，需要 300 字节");

  EXPECT_EQ(velto_mobile_pending_result(h, fetched.data(), fetched.size(), &len), 0);
  EXPECT_EQ(len, 300u);
  // The second argument of answer() is the number of the run. Run 1 here means that the parked
  // bytes come from the first call and were not computed again.
  EXPECT_EQ(as_text(fetched, len), ScriptedSession::answer(300, 1));
  EXPECT_EQ(last_error(), "");

  // A successful fetch takes the result away, so a second fetch succeeds with length 0. The 99
  // shows that the length is written even when there is nothing to return.
  len = 99;
  EXPECT_EQ(velto_mobile_pending_result(h, fetched.data(), fetched.size(), &len), 0);
  EXPECT_EQ(len, 0u);

  // Once fetched, session calls run again.
  EXPECT_EQ(scripted_call(h, big.data(), big.size(), &len), 0);
  EXPECT_EQ(len, 300u);
  EXPECT_EQ(as_text(big, len), ScriptedSession::answer(300, 2));
  // Only the first call and this last one reached the operation; the refused call in between did
  // not count.
  EXPECT_EQ(scripted(h)->runs, 2);
}

TEST_F(Frame, SizeQueryWithNullBufferParksAndAFittingResultIsNotParked) {
  const std::uint64_t h = open_scripted(12);
  std::uint64_t len = 0;
  // A null buffer with capacity 0 is a valid way to ask for the size. The operation still runs, so
  // the caller must fetch the parked result and not repeat the call.
  EXPECT_EQ(scripted_call(h, nullptr, 0, &len), -3);
  EXPECT_EQ(len, 12u);
  std::vector<std::uint8_t> buf(len);
  EXPECT_EQ(velto_mobile_pending_result(h, buf.data(), buf.size(), &len), 0);
  EXPECT_EQ(as_text(buf, len), ScriptedSession::answer(12, 1));

  // A result that fits is copied directly and clears an earlier failure.
  EXPECT_EQ(velto_mobile_pending_result(7, buf.data(), buf.size(), &len), -2);
  // Zeroed so that the comparison below cannot pass on bytes left from the earlier fetch.
  buf.assign(12, 0);
  EXPECT_EQ(scripted_call(h, buf.data(), buf.size(), &len), 0);
  EXPECT_EQ(as_text(buf, len), ScriptedSession::answer(12, 2));
  EXPECT_EQ(last_error(), "");
  // Length 0 shows that the call that fitted left nothing parked behind it.
  EXPECT_EQ(velto_mobile_pending_result(h, buf.data(), buf.size(), &len), 0);
  EXPECT_EQ(len, 0u);
}

// Zero bytes fit in zero capacity, so the same arguments that serve as a size query elsewhere
// return 0 here. The 5 put in `len` beforehand must be overwritten.
TEST_F(Frame, EmptyResultFitsANullBuffer) {
  const std::uint64_t h = open_scripted(0);
  std::uint64_t len = 5;
  EXPECT_EQ(scripted_call(h, nullptr, 0, &len), 0);
  EXPECT_EQ(len, 0u);
}

TEST_F(Frame, OutputArgumentsAreCheckedBeforeTheHandle) {
  const std::uint64_t h = open_scripted(10);
  std::uint8_t buf[16];
  std::uint64_t len = 0;
  struct Case {
    std::uint64_t handle;
    std::uint8_t* buffer;
    std::uint64_t capacity;
    std::uint64_t* length;
  };
  // Two things are refused: a null length pointer, and a null buffer that claims a capacity. A
  // null buffer with capacity 0 is not among them, being the size query.
  const Case cases[] = {
      {h, buf, sizeof buf, nullptr},
      {h, nullptr, 4, &len},
      {999, nullptr, 4, &len},  // -1, not -2: nothing is looked up
      {999, buf, sizeof buf, nullptr},
  };
  for (const Case& c : cases) {
    abi::clear_last_error();
    EXPECT_EQ(scripted_call(c.handle, c.buffer, c.capacity, c.length), -1);
    EXPECT_EQ(last_error(), kOutputMissing);
    abi::clear_last_error();
    EXPECT_EQ(velto_mobile_pending_result(c.handle, c.buffer, c.capacity, c.length), -1);
    EXPECT_EQ(last_error(), kOutputMissing);
  }
  // The calls on the live handle were turned away before the operation could run.
  EXPECT_EQ(scripted(h)->runs, 0);
}

TEST_F(Frame, UnknownHandlesAreRefused) {
  std::uint8_t buf[8];
  std::uint64_t len = 0;
  // The registry is empty after SetUp, so none of these is live: 0 is never issued, 7 has not been
  // reached and UINT64_MAX is the upper end.
  for (std::uint64_t handle : {std::uint64_t{0}, std::uint64_t{7}, UINT64_MAX}) {
    abi::clear_last_error();
    EXPECT_EQ(velto_mobile_pending_result(handle, buf, sizeof buf, &len), -2);
    EXPECT_EQ(last_error(), kUnknownHandle);
    abi::clear_last_error();
    EXPECT_EQ(scripted_call(handle, buf, sizeof buf, &len), -2);
    EXPECT_EQ(last_error(), kUnknownHandle);
    abi::clear_last_error();
    EXPECT_EQ(velto_mobile_session_close(handle), -2);
    EXPECT_EQ(last_error(), kUnknownHandle);
  }
}

TEST_F(Frame, HandlesCountUpAndAreNotReused) {
  EXPECT_EQ(open_scripted(1), 1u);
  EXPECT_EQ(open_scripted(1), 2u);
  EXPECT_EQ(open_scripted(1), 3u);
  EXPECT_EQ(velto_mobile_session_close(2), 0);
  // Handle 2 is free again, yet the next one is 4. A caller still holding a closed handle gets -2
  // and cannot reach somebody else's session.
  EXPECT_EQ(open_scripted(1), 4u);
  EXPECT_EQ(velto_mobile_session_close(2), -2);
  EXPECT_EQ(last_error(), kUnknownHandle);
  EXPECT_EQ(velto_mobile_session_close(4), 0);
  EXPECT_EQ(last_error(), "");
}

TEST_F(Frame, HandleIssuingWrapsPastZeroAndSkipsLiveHandles) {
  struct Case {
    std::uint64_t last;
    std::vector<std::uint64_t> live;
    std::uint64_t expected;
  };
  // In the third case the counter steps to UINT64_MAX, which is live, passes over 0, finds 1 and 2
  // live and settles on 3. In the last, 6 and 7 are live after 5, so 8 is issued.
  const Case cases[] = {
      {UINT64_MAX - 1, {}, UINT64_MAX},
      {UINT64_MAX, {}, 1},
      {UINT64_MAX - 1, {UINT64_MAX, 1, 2}, 3},
      {5, {6, 7}, 8},
  };
  for (const Case& c : cases) {
    testing::reset_registry();
    {
      // The guard lives only in this inner block, so the registry is unlocked again before
      // open_scripted is called below.
      auto registry = abi::lock();
      // Slots are planted directly under the chosen handles, which leaves the counter alone; it is
      // set separately on the next line.
      for (std::uint64_t h : c.live) registry->sessions.emplace(h, std::make_shared<abi::Slot>(std::make_unique<ScriptedSession>(1)));
      registry->last_handle = c.last;
    }
    EXPECT_EQ(open_scripted(1), c.expected) << "after " << c.last;
    // The counter ends on the handle that was issued, past the live ones it skipped, so the next
    // search starts after it.
    EXPECT_EQ(abi::lock()->last_handle, c.expected);
  }
}

TEST_F(Frame, ClosingDropsTheSessionAndItsParkedResult) {
  const std::uint64_t h = open_scripted(50);
  std::uint64_t len = 0;
  // Parks a 50-byte result, so that closing has something to drop besides the session.
  ASSERT_EQ(scripted_call(h, nullptr, 0, &len), -3);
  EXPECT_EQ(velto_mobile_session_close(h), 0);
  EXPECT_EQ(last_error(), "");
  EXPECT_TRUE(abi::lock()->sessions.empty());
  std::uint8_t buf[64];
  EXPECT_EQ(velto_mobile_pending_result(h, buf, sizeof buf, &len), -2);
  EXPECT_EQ(velto_mobile_session_close(h), -2);
}

TEST_F(Frame, PendingResultOnAFreshSessionIsEmpty) {
  const std::uint64_t h = open_scripted(10);
  std::uint64_t len = 42;
  // Fails on purpose to leave an error text behind; without it the check for an empty text at the
  // end would prove nothing.
  EXPECT_EQ(velto_mobile_pending_result(7, nullptr, 0, &len), -2);
  EXPECT_EQ(velto_mobile_pending_result(h, nullptr, 0, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(last_error(), "") << "success clears the text";
}

TEST_F(Frame, LastErrorReadsWithoutChangingTheText) {
  std::uint64_t len = 0;
  ASSERT_EQ(velto_mobile_pending_result(7, nullptr, 0, &len), -2);
  const std::string text = kUnknownHandle;

  // A missing length pointer gives -1 but sets no text of its own, since that would overwrite the
  // very text the caller is trying to read.
  EXPECT_EQ(velto_mobile_last_error(nullptr, 0, nullptr), -1);
  EXPECT_EQ(last_error(), text);
  EXPECT_EQ(last_error(), text) << "reading twice gives the same text";

  // Filled with nonzero values so that a partial copy into the short buffer would be noticed.
  std::uint8_t small[4] = {1, 2, 3, 4};
  len = 0;
  EXPECT_EQ(velto_mobile_last_error(small, sizeof small, &len), -3);
  EXPECT_EQ(len, text.size());
  EXPECT_EQ(small[0], 1) << "nothing copied when it does not fit";
  EXPECT_EQ(velto_mobile_last_error(nullptr, 0, &len), -3);
  EXPECT_EQ(len, text.size());
  // With capacity 0 a null buffer asks for the size and gives -3; with a capacity claimed it is a
  // bad argument and gives -1. Neither changes the stored text.
  EXPECT_EQ(velto_mobile_last_error(nullptr, 1024, &len), -1);
  EXPECT_EQ(last_error(), text);

  // An empty text is read fine with any buffer.
  abi::clear_last_error();
  len = 9;
  EXPECT_EQ(velto_mobile_last_error(nullptr, 0, &len), 0);
  EXPECT_EQ(len, 0u);
}

TEST_F(Frame, LastErrorTextBelongsToTheThread) {
  std::uint64_t len = 0;
  ASSERT_EQ(velto_mobile_pending_result(7, nullptr, 0, &len), -2);

  std::string other_before;
  std::string other_after;
  // The new thread starts with an empty text although the main thread has just failed, and its own
  // failure leaves the main thread's text alone. The strings are read only after the join, so they
  // need no lock.
  std::thread other([&] {
    other_before = last_error();
    std::uint8_t buf[4];
    EXPECT_EQ(velto_mobile_pending_result(7, buf, sizeof buf, nullptr), -1);
    other_after = last_error();
  });
  other.join();

  EXPECT_EQ(other_before, "");
  EXPECT_EQ(other_after, kOutputMissing);
  EXPECT_EQ(last_error(), kUnknownHandle);
}

// Output that belongs to no session is not parked. Too small a buffer gives -3 and the size but
// leaves the error text as it was, unlike a session call, which stores a text naming the bytes
// needed.
TEST_F(Frame, GlobalOutputTooSmallKeepsThePreviousText) {
  std::uint64_t len = 0;
  ASSERT_EQ(velto_mobile_pending_result(7, nullptr, 0, &len), -2);

  // The text is 13 bytes in UTF-8: six for the two Chinese characters, one for the tab, five for
  // "shape" and one for the newline. It misses a capacity of 4 and fits in 64.
  const std::string result = "码表\tshape\n";
  std::uint8_t buf[64] = {};
  len = 0;
  EXPECT_EQ(abi::emit_text(abi::Output{buf, 4, &len}, result), -3);
  EXPECT_EQ(len, result.size());
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(last_error(), kUnknownHandle);

  EXPECT_EQ(abi::emit_text(abi::Output{nullptr, 3, &len}, result), -1);
  EXPECT_EQ(last_error(), kOutputMissing);

  EXPECT_EQ(abi::emit_text(abi::Output{buf, sizeof buf, &len}, result), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), result);
  EXPECT_EQ(last_error(), "");
}

TEST_F(Frame, AnEscapingExceptionBecomesMinusEightAndReleasesTheLock) {
  const std::uint64_t broken = open_scripted(10, Behaviour::Throw);
  const std::uint64_t healthy = open_scripted(10);
  std::uint8_t buf[16];
  std::uint64_t len = 0;
  EXPECT_EQ(scripted_call(broken, buf, sizeof buf, &len), -8);
  EXPECT_EQ(last_error(), kPanicked);
  // The session's mutex was released by the guard: calls on it and on other
  // sessions go on, and closing it (which waits on that mutex) returns.
  EXPECT_EQ(scripted_call(healthy, buf, sizeof buf, &len), 0);
  // Calling the broken session a second time must fail in the same way and not hang on a mutex
  // left locked.
  EXPECT_EQ(scripted_call(broken, buf, sizeof buf, &len), -8);
  EXPECT_EQ(velto_mobile_session_close(broken), 0);
}

TEST_F(Frame, AFailedOperationSetsItsOwnTextAndParksNothing) {
  const std::uint64_t h = open_scripted(10, Behaviour::Fail);
  std::uint8_t buf[16];
  std::uint64_t len = 0;
  EXPECT_EQ(scripted_call(h, buf, sizeof buf, &len), VELTO_MOBILE_OPERATION_FAILED);
  EXPECT_EQ(last_error(), "操作失败");
  // The failure is reported by the call itself; the fetch afterwards succeeds with nothing to
  // return, so the session is not blocked by a parked result.
  EXPECT_EQ(velto_mobile_pending_result(h, buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, 0u);
}

TEST_F(Frame, SessionsOnManyThreadsGetDistinctHandlesAndTheirOwnResults) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::vector<std::uint64_t>> issued(kThreads);
  // One counter for each thread, in a vector that is not resized while the threads run, so they
  // count without a lock. The checks on them wait until after the join.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &issued, &mismatches] {
      // Each thread uses a size of its own, 40 to 43, so a result delivered to another thread's
      // session would show in its length.
      const std::size_t size = 40 + static_cast<std::size_t>(t);
      std::vector<std::uint8_t> buf(size);
      for (int i = 0; i < kRounds; ++i) {
        const std::uint64_t h = open_scripted(size);
        issued[t].push_back(h);
        std::uint64_t len = 0;
        if (scripted_call(h, nullptr, 0, &len) != -3 || len != size) ++mismatches[t];
        if (velto_mobile_pending_result(h, buf.data(), buf.size(), &len) != 0 ||
            as_text(buf, len) != ScriptedSession::answer(size, 1)) {
          ++mismatches[t];
        }
        // Only even rounds close their session. Half of the handles are thus freed while others
        // are being issued, which would reveal any reuse.
        if (i % 2 == 0 && velto_mobile_session_close(h) != 0) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    all.insert(issued[t].begin(), issued[t].end());
  }
  // 4 threads of 200 rounds give 800 handles. As a set drops duplicates, 800 entries with lowest 1
  // and highest 800 mean that each number was issued exactly once.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), static_cast<std::uint64_t>(kThreads * kRounds));
}

TEST(Utf8FromRaw, TextArguments) {
  struct Case {
    const char* data;
    std::uint64_t length;
    int status;  // 0 = accepted
    std::string text;
  };
  // An address that is not null but is not valid to read, so looking at it despite length 0 would
  // most likely crash the test.
  const char* dangling = reinterpret_cast<const char*>(std::uintptr_t{0x10});
  const Case cases[] = {
      {nullptr, 0, 0, ""},
      {dangling, 0, 0, ""},  // length 0 never reads the pointer
      {"abc", 3, 0, "abc"},
      {"数据根", 9, 0, "数据根"},
      {"abc", 2, 0, "ab"},  // not NUL-terminated: the length rules
      {nullptr, 5, -1, ""},
      {"\xff", 1, -4, ""},
      {"\xe6\x95", 2, -4, ""},  // truncated sequence
      {"\xed\xa0\x80", 3, -4, ""},  // surrogate
  };
  for (const Case& c : cases) {
    // Set again for each case, because the function reports failure only through its return value:
    // -1 for a null pointer with a length, -4 for bytes that are not valid UTF-8. Storing a text
    // is left to the caller.
    abi::set_last_error("earlier");
    auto r = abi::utf8_from_raw(c.data, c.length);
    if (c.status == 0) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.status);
    }
    EXPECT_EQ(abi::last_error_text(), "earlier") << "utf8_from_raw sets no text";
  }
}

}  // namespace
}  // namespace vl_mobile

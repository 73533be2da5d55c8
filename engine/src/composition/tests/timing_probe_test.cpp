/*
 * Exercises the thread-local timing probe: what it records while its flag is on, and that it
 * records nothing while the flag is off. Each case runs its body on a thread of its own and reads
 * the outcome back through the entry list, so no case sees the labels or the flag left by another.
 * Checks on slept time are lower bounds, since a sleep may last longer than asked but not shorter.
 */
#include "velto/engine/timing_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace probe = vl_engine::probe;
using namespace std::chrono_literals;

namespace {

// Each case runs on a fresh thread: the flag starts off and the entry list
// empty, as in every new thread of the system.
template <typename F>
void on_new_thread(F body) {
  // The join below comes before this function returns, so the body may capture the caller's locals
  // by reference.
  std::thread t([&] { body(); });
  t.join();
}

// Gives the first entry with this text, or null. The pointer goes into the thread's entry vector,
// so it must not be used after a new label is recorded, which may reallocate the vector.
const probe::Entry* find(std::string_view label) {
  for (const auto& e : probe::entries()) {
    if (e.label == label) return &e;
  }
  return nullptr;
}

}  // namespace

TEST(TimingProbe, OffRunsTheActionAndRecordsNothing) {
  on_new_thread([] {
    EXPECT_FALSE(probe::ENABLED);
    int runs = 0;
    // The action must run and its value come back even while the flag is off: runs becomes 1, so
    // the result is 10.
    EXPECT_EQ(probe::measure("启动·主索引", [&] { return ++runs * 10; }), 10);
    probe::measure("组句评分", [&] { ++runs; });
    probe::add("单字读音查询", 3);
    probe::Timer timer("混码词树·建树");
    timer.stop();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(probe::entries().empty());
  });
}

TEST(TimingProbe, MeasureSumsRunsUnderOneLabel) {
  on_new_thread([] {
    probe::ENABLED = true;
    probe::measure("启动·主索引", [] { std::this_thread::sleep_for(2ms); });
    int value = probe::measure("启动·主索引", [] {
      std::this_thread::sleep_for(3ms);
      return 7;
    });
    EXPECT_EQ(value, 7);
    ASSERT_EQ(probe::entries().size(), 1u);
    const auto& e = probe::entries()[0];
    EXPECT_EQ(e.label, "启动·主索引");
    EXPECT_EQ(e.count, 2u);
    // 2 ms and 3 ms of sleep under one label add up to at least 5 ms.
    EXPECT_GE(e.total, 5ms);
  });
}

TEST(TimingProbe, AddCountsWithoutTime) {
  on_new_thread([] {
    probe::ENABLED = true;
    probe::add("直接辅码状态数", 5);
    const auto* e = find("直接辅码状态数");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 5u);
    EXPECT_EQ(e->total, 0ns);
    probe::add("直接辅码状态数", 2);
    EXPECT_EQ(find("直接辅码状态数")->count, 7u);
  });
}

TEST(TimingProbe, LabelsAreKeyedByTextInFirstRecordedOrder) {
  on_new_thread([] {
    probe::ENABLED = true;
    // The same text from separate storage is one entry.
    std::string copy = "简拼可吃长度";
    probe::add("个人词前缀匹配", 1);
    probe::measure("简拼可吃长度", [] {});
    probe::measure(copy, [] {});
    ASSERT_EQ(probe::entries().size(), 2u);
    EXPECT_EQ(probe::entries()[0].label, "个人词前缀匹配");
    EXPECT_EQ(probe::entries()[1].label, "简拼可吃长度");
    EXPECT_EQ(probe::entries()[1].count, 2u);
  });
}

TEST(TimingProbe, TimerStartedWhileOffRecordsNothing) {
  on_new_thread([] {
    probe::Timer early("混码词树·建树");
    probe::ENABLED = true;
    // What counts is the flag at construction: turning it on before the stop does not make this
    // timer record.
    early.stop();
    EXPECT_TRUE(probe::entries().empty());

    probe::Timer timer("混码词树·宽节点索引");
    std::this_thread::sleep_for(1ms);
    timer.stop();
    timer.stop();  // a stopped timer has no start left
    ASSERT_EQ(probe::entries().size(), 1u);
    EXPECT_EQ(probe::entries()[0].count, 1u);
    EXPECT_GE(probe::entries()[0].total, 1ms);
  });
}

TEST(TimingProbe, ThrowingActionRecordsNothing) {
  on_new_thread([] {
    probe::ENABLED = true;
    EXPECT_THROW(probe::measure("格网解码", []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_TRUE(probe::entries().empty());
  });
}

TEST(TimingProbe, ResultsPassThroughUnchanged) {
  on_new_thread([] {
    for (bool on : {false, true}) {
      probe::ENABLED = on;
      int target = 1;
      // A returned reference must still name the same object, and the move-only result below must
      // come through without a copy, with the flag off and on.
      int& ref = probe::measure("重排推理", [&]() -> int& { return target; });
      EXPECT_EQ(&ref, &target);
      auto owned = probe::measure("重排推理", [] { return std::make_unique<int>(4); });
      ASSERT_NE(owned, nullptr);
      EXPECT_EQ(*owned, 4);
    }
  });
}

TEST(TimingProbe, StateIsPerThread) {
  on_new_thread([] {
    probe::ENABLED = true;
    probe::add("重排调用", 1);
    // The inner thread starts while the outer one has the flag on and one entry, so a shared flag
    // or list would show up here.
    on_new_thread([] {
      EXPECT_FALSE(probe::ENABLED);
      EXPECT_TRUE(probe::entries().empty());
    });
    EXPECT_EQ(probe::entries().size(), 1u);
  });
}

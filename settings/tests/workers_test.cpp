// The worker facility with a real GLib main context: results come back on
// the thread that serves the context, and shutdown leaves no thread behind
// and runs no late result.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velto/settings/workers.hpp"

namespace {

using namespace std::chrono_literals;

// Serves the default context until `done` or two seconds have passed.
template <class Done>
bool serveUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (!done() && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(Workers, ResultsArriveOnTheServingThreadOnceEach) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<int> delivered;
  std::atomic<int> ranElsewhere{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(velto::runWorker(
        [i, mainThread, &ranElsewhere] {
          if (std::this_thread::get_id() != mainThread) ++ranElsewhere;
          return i * i;
        },
        [&delivered, mainThread](int square) {
          EXPECT_EQ(std::this_thread::get_id(), mainThread);
          delivered.push_back(square);
        }));
  }
  ASSERT_TRUE(serveUntil([&] { return velto::workersPending() == 0; }));
  EXPECT_EQ(ranElsewhere.load(), 20);
  ASSERT_EQ(delivered.size(), 20u);
  std::sort(delivered.begin(), delivered.end());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(delivered[static_cast<std::size_t>(i)], i * i);
  velto::shutdownWorkers();
}

TEST(Workers, NothingIsDeliveredWithoutTheMainLoop) {
  bool delivered = false;
  ASSERT_TRUE(velto::runWorker([] { return 1; }, [&](int) { delivered = true; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(velto::workersPending(), 1u);  // finished, waiting for the loop
  ASSERT_TRUE(serveUntil([&] { return delivered; }));
  EXPECT_EQ(velto::workersPending(), 0u);
}

TEST(Workers, ShutdownStopsAndJoinsRunningJobsAndDropsTheirResults) {
  std::atomic<bool> sawStop{false};
  std::atomic<bool> started{false};
  bool delivered = false;
  ASSERT_TRUE(velto::runWorker(
      [&] {
        started = true;
        // A transfer that only ends when told to.
        while (!velto::workersStopping()) std::this_thread::sleep_for(1ms);
        sawStop = true;
        return std::string("late");
      },
      [&](std::string) { delivered = true; }));
  // A finished job whose result the loop has not delivered yet.
  bool earlyDelivered = false;
  ASSERT_TRUE(velto::runWorker([] { return 0; }, [&](int) { earlyDelivered = true; }));
  while (!started) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);

  velto::shutdownWorkers();
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(velto::workersPending(), 0u);
  EXPECT_FALSE(velto::workersStopping());
  // Nothing is left in the context to run the dropped results later.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(delivered);
  EXPECT_FALSE(earlyDelivered);

  // The facility works again afterwards.
  bool again = false;
  ASSERT_TRUE(velto::runWorker([] { return 2; }, [&](int) { again = true; }));
  EXPECT_TRUE(serveUntil([&] { return again; }));
}

// A closed window waits only a moment: a job that cannot stop (one long
// core call) is left for the end of the process, one that stops is joined.
TEST(Workers, ABoundedShutdownGivesUpOnAJobThatDoesNotStop) {
  std::atomic<bool> release{false};
  ASSERT_TRUE(velto::runWorker(
      [&] {
        while (!release) std::this_thread::sleep_for(1ms);  // deaf to stopping
        return 0;
      },
      [](int) {}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(velto::shutdownWorkers(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(velto::workersStopping()) << "the jobs were told to stop";
  release = true;
  velto::shutdownWorkers();

  ASSERT_TRUE(velto::runWorker(
      [] {
        while (!velto::workersStopping()) std::this_thread::sleep_for(1ms);
        return 0;
      },
      [](int) {}));
  EXPECT_TRUE(velto::shutdownWorkers(2s));
  EXPECT_EQ(velto::workersPending(), 0u);
  EXPECT_FALSE(velto::workersStopping());
}

// A hold keeps exactly the jobs started while it is set, and only until
// it returns.
TEST(Workers, AHoldKeepsTheJobsStartedWhileItIsSet) {
  const auto open = std::make_shared<std::atomic<bool>>(false);
  std::vector<int> delivered;
  auto deliver = [&delivered](int n) { delivered.push_back(n); };
  ASSERT_TRUE(velto::runWorker([] { return 1; }, deliver));
  struct Release {
    std::shared_ptr<std::atomic<bool>> open;
    ~Release() { *open = true; }  // also when an assertion ends the test early
  } release{open};
  velto::setWorkerHold([open] {
    while (!*open) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(velto::runWorker([] { return 2; }, deliver));
  velto::setWorkerHold({});
  ASSERT_TRUE(velto::runWorker([] { return 3; }, deliver));
  ASSERT_TRUE(serveUntil([&] { return delivered.size() == 2; }));
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(delivered, (std::vector<int>{1, 3}));
  EXPECT_EQ(velto::workersPending(), 1u) << "the held job still runs";
  *open = true;
  ASSERT_TRUE(serveUntil([&] { return delivered.size() == 3; }));
  EXPECT_EQ(delivered.back(), 2);
  EXPECT_EQ(velto::workersPending(), 0u);
}

TEST(Workers, AJobThatThrowsDeliversNothingAndLeavesNothingPending) {
  bool delivered = false;
  ASSERT_TRUE(velto::runWorker([]() -> int { throw std::runtime_error("boom"); }, [&](int) { delivered = true; }));
  ASSERT_TRUE(serveUntil([] { return velto::workersPending() == 0; }));
  EXPECT_FALSE(delivered);
}

TEST(Workers, AJobWithoutContinuationOnlyRuns) {
  std::atomic<bool> ran{false};
  ASSERT_TRUE(velto::startWorker([&]() -> velto::MainThreadContinuation {
    ran = true;
    return {};
  }));
  ASSERT_TRUE(serveUntil([] { return velto::workersPending() == 0; }));
  EXPECT_TRUE(ran);
}

}  // namespace

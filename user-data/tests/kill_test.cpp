// A writer killed at arbitrary moments must leave a database that opens and
// holds every batch wholly or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "store_test_support.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {
namespace {

using testing_support::fresh_directory;
using testing_support::RawDb;

constexpr int kWordsPerBatch = 4;

std::vector<UserDataOperation> batch(int index) {
  std::string code = "b" + std::to_string(index);
  std::vector<UserDataOperation> ops;
  for (int w = 0; w < kWordsPerBatch; ++w) ops.push_back(AddUserEntry{code, "w" + std::to_string(w)});
  ops.push_back(RecordCandidateUse{code, "w0", static_cast<std::uint64_t>(index)});
  ops.push_back(SetCandidateOrder{code, "w1", static_cast<std::uint32_t>(index)});
  return ops;
}

// Writes batches until killed; after the first commit, one byte goes to
// `committed` (when it is a descriptor) and it is closed.
[[noreturn]] void write_forever(const std::filesystem::path& dir, int first, int committed) {
  UserDataStore store(dir, "k");
  for (int i = first;; ++i) {
    if (!store.persist_operations(batch(i))) _exit(3);
    if (committed >= 0) {
      const char byte = 1;
      if (::write(committed, &byte, 1) != 1) _exit(4);
      ::close(committed);
      committed = -1;
    }
  }
}

TEST(KillDuringPersist, EveryBatchIsWhollyPresentOrAbsent) {
  auto dir = fresh_directory("kill");
  UserDataStore store(dir, "k");
  ASSERT_TRUE(store.connect());
  std::mt19937 rng(7);
  int next = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 20 && std::chrono::steady_clock::now() < deadline; ++round) {
    // The first round kills only after a commit, so that the later rounds,
    // killed at any moment, always have committed batches to keep; a loaded
    // machine may otherwise never let the writer get that far.
    int committed[2] = {-1, -1};
    if (round == 0) {
      ASSERT_EQ(::pipe(committed), 0);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (committed[0] >= 0) ::close(committed[0]);
      write_forever(dir, next, committed[1]);
    }
    if (round == 0) {
      ::close(committed[1]);
      char byte = 0;
      ASSERT_EQ(::read(committed[0], &byte, 1), 1) << "the writer ended before its first commit";
      ::close(committed[0]);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 100000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;

    auto data = store.load();
    ASSERT_TRUE(data) << "round " << round << ": " << data.error().message();
    std::map<std::string, int> words_per_code;
    for (const auto& entry : data->user_entries) ++words_per_code[entry.code];
    for (const auto& [code, count] : words_per_code) EXPECT_EQ(count, kWordsPerBatch) << code;
    const int batches = static_cast<int>(words_per_code.size());
    EXPECT_EQ(data->candidate_frequencies.size(), static_cast<std::size_t>(batches));
    EXPECT_EQ(data->candidate_orders.size(), static_cast<std::size_t>(batches));
    for (int i = 0; i < batches; ++i) EXPECT_TRUE(words_per_code.count("b" + std::to_string(i))) << i;
    RawDb db(store.path());
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_event"), std::to_string(batches * (kWordsPerBatch + 1)));
    EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'sync_counter'"),
              std::to_string(batches * (kWordsPerBatch + 1)));
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_frequency_component"), std::to_string(batches));
    EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
    next = batches;
  }
  EXPECT_GT(next, 0) << "no batch was ever committed";
  RecordProperty("batches", next);
}

}  // namespace
}  // namespace vl_user_data

/*
 * Exercises exclusion by FileLock between objects, threads and forked processes, on lock files and
 * on directories themselves. It then covers SharedDirectoryWrite, whose writers may overlap while
 * leftovers are swept only when no other write is open. The tests of waiting keep a lock in an
 * optional, start a thread that wants it, see that it has not got in, then release and join. Every
 * test works in a scratch directory of its own name, so locks of one do not disturb another.
 */
#include "velto/base/file_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "velto/base/testing/held_directory.hpp"
#include "velto/base/testing/scratch.hpp"

using namespace vl_base;
using vl_base::testing::scratch_dir;
namespace fs = std::filesystem;

namespace {

// Checks the operation and the error number too, so that a failure to open the file does not pass
// for a lock held elsewhere.
bool is_busy(const IoResult<FileLock>& lock) {
  return !lock && lock.error().op == IoOp::Lock && lock.error().error_number == EWOULDBLOCK;
}

}  // namespace

TEST(FileLock, TwoHoldersInOneProcessExcludeEachOther) {
  const auto path = scratch_dir("velto-lock", "same") / "velto.toml.lock";
  auto first = FileLock::acquire(path);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(fs::exists(path)) << "the lock file is created";
  EXPECT_TRUE(is_busy(FileLock::try_acquire(path)));

  // A moved lock is still held; the moved-from object releases nothing.
  FileLock moved = std::move(*first);
  // Storing an error destroys the moved-from FileLock inside `first`, so its destructor runs while
  // `moved` still holds the lock.
  first = std::unexpected(IoError{IoOp::Open, path, 0});
  EXPECT_TRUE(is_busy(FileLock::try_acquire(path)));

  // Assigning over a held lock releases the old one.
  const auto other_path = path.parent_path() / "other.lock";
  auto other = FileLock::acquire(other_path);
  ASSERT_TRUE(other.has_value());
  moved = std::move(*other);
  auto again = FileLock::try_acquire(path);
  EXPECT_TRUE(again.has_value());
  EXPECT_TRUE(is_busy(FileLock::try_acquire(other_path)));
}

TEST(FileLock, AcquireWaitsForTheHolder) {
  const auto path = scratch_dir("velto-lock", "wait") / "lock";
  // An optional lets the test end the hold at a chosen moment with reset(), independent of any
  // scope.
  std::optional<FileLock> held;
  {
    auto lock = FileLock::acquire(path);
    ASSERT_TRUE(lock.has_value());
    held.emplace(std::move(*lock));
  }
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    auto lock = FileLock::acquire(path);
    EXPECT_TRUE(lock.has_value());
    entered = true;
  });
  // Gives the waiter time to reach acquire. A thread that starts late cannot fail the next check,
  // since `entered` stays false as long as the lock is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load()) << "acquire returned while the lock was held";
  // Must come before join(): the waiter is blocked on this lock and would never finish.
  held.reset();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

TEST(FileLock, ExcludesOtherProcessesAndDiesWithItsHolder) {
  const auto path = scratch_dir("velto-lock", "process") / "lock";
  // The child writes a byte once acquire has returned, so the parent's read waits exactly until
  // the lock is taken, without a sleep.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // Taken after the fork, so the child alone is the holder.
    auto lock = FileLock::acquire(path);
    const char byte = lock ? 'y' : 'n';
    (void)::write(ready[1], &byte, 1);
    ::pause();  // hold the lock until killed
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so a child that dies early gives end of file, a read
  // of 0, and not a hang.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  EXPECT_TRUE(is_busy(FileLock::try_acquire(path)));

  // A holder killed mid-work leaves no lock behind.
  ::kill(child, SIGKILL);
  int status = 0;
  // kill() only sends the signal. Once the child is reaped, its descriptors are closed and the
  // lock is gone, so the single try below does not race with its death.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto lock = FileLock::try_acquire(path);
  EXPECT_TRUE(lock.has_value()) << lock.error().message();
}

TEST(FileLock, MissingDirectoryIsAnOpenFailure) {
  // acquire creates the lock file but not the directory above it, so "no" stays absent.
  const auto path = scratch_dir("velto-lock", "missing") / "no" / "lock";
  auto lock = FileLock::acquire(path);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().op, IoOp::Open);
  EXPECT_EQ(lock.error().error_number, ENOENT);
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST(FileLock, DirectoryLockExcludesOtherDirectoryLocksAndCreatesNothing) {
  const auto dir = scratch_dir("velto-lock", "directory");
  std::optional<FileLock> held;
  {
    auto lock = FileLock::acquire_directory(dir);
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    held.emplace(std::move(*lock));
  }
  EXPECT_TRUE(fs::is_empty(dir)) << "no lock file beside the directory's own entries";
  auto busy = FileLock::try_acquire_directory(dir);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().op, IoOp::Lock);
  EXPECT_EQ(busy.error().error_number, EWOULDBLOCK);

  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    auto lock = FileLock::acquire_directory(dir);
    taken = lock.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.load());
  held.reset();
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(FileLock::try_acquire_directory(dir).has_value()) << "free once every holder let go";

  const auto missing = dir / "missing";
  auto none = FileLock::acquire_directory(missing);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().error_number, ENOENT);
  EXPECT_FALSE(fs::exists(missing));

  // Acquiring and releasing a file lock leaves an ordinary file here. The path then exists without
  // being a directory, which gives ENOTDIR and not ENOENT.
  const auto file = dir / "file";
  { auto plain = FileLock::acquire(file); }
  auto not_dir = FileLock::acquire_directory(file);
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().error_number, ENOTDIR);
}

// A write in a shared directory removes what killed writers left, but never
// the temporary of a write still under way, in this process or another.
TEST(SharedDirectoryWrite, SweepsOnlyWhenNoOtherWriteIsUnderWay) {
  const auto dir = scratch_dir("velto-lock", "shared-write");
  // Has the shape of a temporary that sweeps remove: a leading dot, the target's name, then .tmp-
  // and two numbers.
  const auto leftover = dir / ".cache.bin.tmp-99999-0";
  const auto touch = [&] { std::FILE* f = std::fopen(leftover.c_str(), "w"); if (f) std::fclose(f); };
  touch();
  {
    auto first = SharedDirectoryWrite::begin(dir);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_FALSE(fs::exists(leftover)) << "no other write: swept";
    touch();  // as if `first` were writing it
    // Begins while `first` is alive in the same thread, so waiting for the other write to end
    // would never succeed.
    auto second = SharedDirectoryWrite::begin(dir);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_TRUE(fs::exists(leftover)) << "a write under way keeps its temporary";

    // Another process's write runs beside ours: it neither waits nor sweeps.
    const pid_t child = ::fork();
    if (child == 0) {
      auto theirs = SharedDirectoryWrite::begin(dir);
      // The exit status carries the child's result to the parent. _exit skips the exit handlers
      // and stream flushing that the forked copy of the test program would otherwise run.
      _exit(theirs.has_value() && fs::exists(leftover) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Both turns ended with the scope above, so this write is alone again and may sweep.
  ASSERT_TRUE(write_shared_file_atomic(dir / "cache.bin", "bytes").has_value());
  EXPECT_FALSE(fs::exists(leftover)) << "the writes ended: the next one sweeps";
  EXPECT_FALSE(SharedDirectoryWrite::begin(dir / "missing").has_value());
}

// A holder that keeps the directory exclusively (a sweep on a slow file
// system, or a stuck one) is waited for a quarter of a second at most, and
// a sweep when idle never waits for it.
TEST(SharedDirectoryWrite, AHeldDirectoryIsWaitedForBriefly) {
  const auto dir = scratch_dir("velto-lock", "held");
  const auto leftover = dir / ".cache.bin.tmp-99999-0";
  std::FILE* f = std::fopen(leftover.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  vl_base::testing::HeldDirectory held(dir);
  ASSERT_TRUE(held.held());
  const auto start = std::chrono::steady_clock::now();
  auto turn = SharedDirectoryWrite::begin(dir);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(turn.has_value());
  if (!turn) {
    EXPECT_EQ(turn.error().op, IoOp::Lock);
    EXPECT_EQ(turn.error().error_number, EWOULDBLOCK);
  }
  // The lower bound shows that begin kept trying and did not give up at once; the upper one leaves
  // slack over the quarter second for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(1));
  // Returns false when the directory is held and leaves the leftover in place; after release() the
  // same call sweeps it and returns true.
  EXPECT_FALSE(SharedDirectoryWrite::sweep_if_idle(dir));
  EXPECT_TRUE(fs::exists(leftover));
  held.release();
  EXPECT_TRUE(SharedDirectoryWrite::sweep_if_idle(dir));
  EXPECT_FALSE(fs::exists(leftover));
}

#pragma once
// Advisory locks (flock). FileLock: an exclusive lock on a lock file, held
// for the whole of a read-modify-write that other processes or threads may
// run at the same time.
// The lock belongs to the open file, so two holders in one process exclude
// each other as two processes do. Closing the file releases it, so a holder
// that dies never leaves the lock behind.
#include <filesystem>
#include <string_view>

#include "velto/base/io.hpp"

namespace vl_base {

class FileLock {
 public:
  // Opens `path` (created with mode 0644 when missing) and waits until the
  // lock is ours.
  static IoResult<FileLock> acquire(const std::filesystem::path& path);
  // As acquire, but fails at once with IoOp::Lock and EWOULDBLOCK while
  // another holder has the lock.
  static IoResult<FileLock> try_acquire(const std::filesystem::path& path);
  // Locks an existing directory itself (opened read-only), for writers that
  // own the whole directory; creates nothing.
  static IoResult<FileLock> acquire_directory(const std::filesystem::path& dir);
  // As acquire_directory, but fails at once with IoOp::Lock and EWOULDBLOCK
  // while another holder has the lock.
  static IoResult<FileLock> try_acquire_directory(const std::filesystem::path& dir);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// The turn of one write in a directory that writers of several processes
// share without otherwise taking turns (a cache directory). Every write
// holds the directory's lock shared, so writes run side by side; a writer
// that finds no other write under way first holds it exclusively, for as
// long as it takes to remove the temporaries of writers killed mid-write
// (remove_stale_temporaries_in).
class SharedDirectoryWrite {
 public:
  // Waits only while such a removal runs, and at most a quarter of a
  // second: a holder that keeps the directory longer (IoOp::Lock,
  // EWOULDBLOCK) leaves the caller to write without a turn.
  static IoResult<SharedDirectoryWrite> begin(const std::filesystem::path& dir);
  // The removal alone, when no write is under way at this moment; never
  // waits. True when it ran.
  static bool sweep_if_idle(const std::filesystem::path& dir) noexcept;

  SharedDirectoryWrite(SharedDirectoryWrite&& other) noexcept;
  SharedDirectoryWrite& operator=(SharedDirectoryWrite&& other) noexcept;
  SharedDirectoryWrite(const SharedDirectoryWrite&) = delete;
  SharedDirectoryWrite& operator=(const SharedDirectoryWrite&) = delete;
  ~SharedDirectoryWrite();

 private:
  explicit SharedDirectoryWrite(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// write_file_atomic in its turn (above) in the target's directory, which
// exists. Without a turn (the directory cannot be locked, or is held beyond
// the turn's wait) it writes all the same: a writer's leftovers are then
// only removed by a later one.
IoResult<void> write_shared_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                        const AtomicWriteOptions& options = {});

}  // namespace vl_base

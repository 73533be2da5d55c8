#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the whole of a
// read-modify-write that other processes or threads may run at the same time.
// The lock belongs to the open file, so two holders in one process exclude
// each other as two processes do. Closing the file releases it, so a holder
// that dies never leaves the lock behind.
#include <filesystem>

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

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vl_base

#include "velto/base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace vl_base {
namespace {

IoResult<int> lock_file(const std::filesystem::path& path, int operation, int flags = O_RDWR | O_CREAT) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(IoError{IoOp::Open, path, errno});
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError{IoOp::Lock, path, error});
  }
  return fd;
}

}  // namespace

IoResult<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  auto fd = lock_file(path, LOCK_EX);
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

IoResult<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  auto fd = lock_file(path, LOCK_EX | LOCK_NB);
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

IoResult<FileLock> FileLock::acquire_directory(const std::filesystem::path& dir) {
  auto fd = lock_file(dir, LOCK_EX, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

IoResult<FileLock> FileLock::try_acquire_directory(const std::filesystem::path& dir) {
  auto fd = lock_file(dir, LOCK_EX | LOCK_NB, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A sweep takes the time of one directory listing; a holder that keeps the
// lock longer (stuck, or on a slow file system) is not waited out.
constexpr auto kTurnWait = std::chrono::milliseconds(250);

// Takes `operation` on `fd` without blocking, retrying until `give_up`.
// False with errno set when it is not had by then.
bool lock_until(int fd, int operation, std::chrono::steady_clock::time_point give_up) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

IoResult<SharedDirectoryWrite> SharedDirectoryWrite::begin(const std::filesystem::path& dir) {
  const std::filesystem::path at = dir.empty() ? "." : dir;
  const auto give_up = std::chrono::steady_clock::now() + kTurnWait;
  const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError{IoOp::Open, at, errno});
  // No other write under way: sweep, then share. The exclusive lock is let
  // go before the shared one is had, so a sweep of another process may come
  // in between, and is waited for as any other.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    remove_stale_temporaries_in(at);
  } else if (errno != EWOULDBLOCK && errno != EINTR) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError{IoOp::Lock, at, error});
  }
  if (!lock_until(fd, LOCK_SH, give_up)) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError{IoOp::Lock, at, error});
  }
  return SharedDirectoryWrite(fd);
}

bool SharedDirectoryWrite::sweep_if_idle(const std::filesystem::path& dir) noexcept {
  const std::filesystem::path at = dir.empty() ? "." : dir;
  auto alone = lock_file(at, LOCK_EX | LOCK_NB, O_RDONLY | O_DIRECTORY);
  if (!alone) return false;
  remove_stale_temporaries_in(at);
  ::close(*alone);
  return true;
}

SharedDirectoryWrite::SharedDirectoryWrite(SharedDirectoryWrite&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

SharedDirectoryWrite& SharedDirectoryWrite::operator=(SharedDirectoryWrite&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SharedDirectoryWrite::~SharedDirectoryWrite() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<void> write_shared_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                        const AtomicWriteOptions& options) {
  [[maybe_unused]] auto turn = SharedDirectoryWrite::begin(target.parent_path());
  return write_file_atomic(target, bytes, options);
}

}  // namespace vl_base

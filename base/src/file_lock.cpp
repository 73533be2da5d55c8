#include "velto/base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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

IoResult<SharedDirectoryWrite> SharedDirectoryWrite::begin(const std::filesystem::path& dir) {
  const std::filesystem::path at = dir.empty() ? "." : dir;
  // No other write under way: sweep, then share (a conversion, never a wait:
  // the exclusive lock is ours).
  if (auto alone = lock_file(at, LOCK_EX | LOCK_NB, O_RDONLY | O_DIRECTORY)) {
    remove_stale_temporaries_in(at);
    if (::flock(*alone, LOCK_SH) != 0) {
      const int error = errno;
      ::close(*alone);
      return std::unexpected(IoError{IoOp::Lock, at, error});
    }
    return SharedDirectoryWrite(*alone);
  } else if (alone.error().op != IoOp::Lock || alone.error().error_number != EWOULDBLOCK) {
    return std::unexpected(alone.error());
  }
  auto shared = lock_file(at, LOCK_SH, O_RDONLY | O_DIRECTORY);
  if (!shared) return std::unexpected(shared.error());
  return SharedDirectoryWrite(*shared);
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

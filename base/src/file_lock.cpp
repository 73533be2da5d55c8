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

}  // namespace vl_base

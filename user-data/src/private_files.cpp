/*
 * Creates owner-only directories and new files, and reports system failures as UserDataError
 * values that carry the path and error number.
 */
#include "private_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "velto/base/io.hpp"

namespace vl_user_data::detail {

std::expected<void, UserDataError> create_private_directories(const std::filesystem::path& dir) {
  auto made = vl_base::create_private_directories(dir);
  if (!made) return std::unexpected(UserDataError::io(dir, made.error().error_number));
  return {};
}

std::expected<void, UserDataError> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(UserDataError::io(path, errno));
  const bool written = vl_base::write_all(fd, bytes);
  // Saved at once because close may overwrite errno. The descriptor is closed whether or not the
  // write succeeded, and a write error takes precedence over one from close.
  const int write_errno = errno;
  if (::close(fd) != 0 && written) return std::unexpected(UserDataError::io(path, errno));
  if (!written) return std::unexpected(UserDataError::io(path, write_errno));
  return {};
}

}  // namespace vl_user_data::detail

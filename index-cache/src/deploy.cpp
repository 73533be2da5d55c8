// Installing a .vlx image: exclusive temporary file, fsync, rename, and an
// identical existing file counts as success. A deployed file is never
// replaced.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "velto/base/atomic_write_hook.hpp"
#include "velto/base/io.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_index_cache {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> g_temp_counter{0};

std::unexpected<Error> os_error(int err) { return std::unexpected(Error{ErrorKind::Io, std::strerror(err)}); }

class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  int close() noexcept {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Compares an existing file with `bytes`: size first, then in chunks, so a
// large table is never read whole. nullopt with errno set on a read error.
std::optional<bool> same_contents(const fs::path& path, std::string_view bytes, int& err) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    err = errno;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    err = errno;
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    // A directory cannot be read as a file: an I/O failure, not other bytes.
    err = EISDIR;
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  char buf[1 << 16];
  std::size_t pos = 0;
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() - pos || std::memcmp(buf, bytes.data() + pos, got) != 0) return false;
    pos += got;
  }
  return pos == bytes.size();
}

Result<bool> existing_target(const fs::path& path, std::string_view bytes) {
  int err = 0;
  auto same = same_contents(path, bytes, err);
  if (!same) return os_error(err);
  if (*same) return true;
  return std::unexpected(Error{ErrorKind::TargetExists, {}});
}

}  // namespace

Result<bool> deploy_new(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return existing_target(path, bytes);

  // Only an empty path has no parent; a bare file name lives in the current
  // directory.
  if (path.empty()) return std::unexpected(Error{ErrorKind::InvalidLayout, {}});
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(Error{ErrorKind::Io, ec.message()});
  const std::string name = path.filename().string();
  if (name.empty() || !vl_base::is_valid_utf8(name)) return std::unexpected(Error{ErrorKind::InvalidLayout, {}});

  // A name no other call can share: another thread of this process, or a
  // process that reused a dead one's pid, may be writing a file next to ours.
  // A leftover that happens to carry the name is skipped, never removed.
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = parent / vl_base::fill(".{}.tmp-{}-{}", name, static_cast<long>(::getpid()), g_temp_counter.fetch_add(1));
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return os_error(errno);
  }
  if (raw < 0) return os_error(EEXIST);
  Fd fd(raw);
  if (!vl_base::write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    const int err = errno;
    fd.close();
    ::unlink(temp.c_str());
    return os_error(err);
  }
  if (fd.close() != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return os_error(err);
  }
  vl_base::detail::run_atomic_write_hook(path);
  // RENAME_NOREPLACE keeps a concurrent deployer's file in place; file
  // systems without it fall back to a plain rename.
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = ::rename(temp.c_str(), path.c_str());
  if (rc != 0) {
    const int rename_err = errno;
    ::unlink(temp.c_str());
    if (::stat(path.c_str(), &st) == 0) {
      int err = 0;
      auto same = same_contents(path, bytes, err);
      if (!same) return os_error(err);
      if (*same) return true;
      if (rename_err == EEXIST) return std::unexpected(Error{ErrorKind::TargetExists, {}});
    }
    return os_error(rename_err);
  }
  if (auto synced = vl_base::sync_directory(parent); !synced) return std::unexpected(io_error(synced.error()));
  return false;
}

}  // namespace vl_index_cache

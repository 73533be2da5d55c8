#include "velto/base/io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include "velto/base/atomic_write_hook.hpp"
#include "velto/base/text_format.hpp"

namespace vl_base {
namespace {

const char* op_name(IoOp op) {
  switch (op) {
    case IoOp::Open: return "open";
    case IoOp::Read: return "read";
    case IoOp::Write: return "write";
    case IoOp::Sync: return "fsync";
    case IoOp::Rename: return "rename";
    case IoOp::Stat: return "stat";
    case IoOp::Map: return "mmap";
    case IoOp::Remove: return "remove";
    case IoOp::CreateDirectory: return "mkdir";
    case IoOp::TooLarge: return "size check";
    case IoOp::Lock: return "flock";
  }
  return "io";
}

std::unexpected<IoError> fail(IoOp op, const std::filesystem::path& path, int err = errno) {
  return std::unexpected(IoError{op, path, err});
}

class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::atomic<std::uint64_t> g_temp_counter{0};
std::atomic<detail::AtomicWriteHook> g_atomic_write_hook{nullptr};

}  // namespace

void detail::set_atomic_write_hook(AtomicWriteHook hook) noexcept {
  g_atomic_write_hook.store(hook, std::memory_order_release);
}

void detail::run_atomic_write_hook(const std::filesystem::path& target) {
  if (const AtomicWriteHook hook = g_atomic_write_hook.load(std::memory_order_acquire)) hook(target);
}

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string IoError::message() const {
  if (op == IoOp::TooLarge) return fill("{}: file too large", path.string());
  return fill("{} {}: {}", op_name(op), path.string(), std::strerror(error_number));
}

std::string IoError::reason() const {
  if (op == IoOp::TooLarge) return "file too large";
  return std::strerror(error_number);
}

IoResult<void> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    const bool is_dir = ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (err == EEXIST) {
      if (is_dir) continue;
      return fail(IoOp::CreateDirectory, prefix, ENOTDIR);
    }
    // A prefix we may not create but that exists (e.g. "/" or an unreadable
    // ancestor) is fine as long as the next step succeeds.
    if ((err == EACCES || err == EPERM || err == EROFS) && is_dir) continue;
    return fail(IoOp::CreateDirectory, prefix, err);
  }
  return {};
}

IoResult<void> sync_directory(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(IoOp::Open, dir);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(IoOp::Sync, dir);
  return {};
}

namespace {

// A new file beside `target` named ".<name>.tmp-<pid>-<n>", open for writing.
IoResult<int> open_temporary(const std::filesystem::path& target, unsigned mode, std::filesystem::path& temp) {
  const auto dir = target.parent_path();
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = dir / fill(".{}.tmp-{}-{}", target.filename().string(), static_cast<long>(::getpid()),
                      g_temp_counter.fetch_add(1));
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) return fail(IoOp::Open, temp);
  }
  if (raw < 0) return fail(IoOp::Open, temp, EEXIST);
  return raw;
}

}  // namespace

IoResult<std::filesystem::path> create_temporary_sibling(const std::filesystem::path& target, unsigned mode) {
  std::filesystem::path temp;
  auto raw = open_temporary(target, mode, temp);
  if (!raw) return std::unexpected(raw.error());
  Fd fd(*raw);
  // The mode as asked, whatever the process's umask took away.
  if (::fchmod(fd.get(), mode) != 0 || ::close(fd.release()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(IoOp::Write, temp, err);
  }
  return temp;
}

IoResult<bool> publish_new_file(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  int err = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // A file system without the flag: a hard link refuses an existing name
    // too.
    err = ::link(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (err == 0) ::unlink(temporary.c_str());
  }
  if (err == EEXIST) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (err != 0) return fail(IoOp::Rename, target, err);
  if (auto synced = sync_directory(target.parent_path()); !synced) return std::unexpected(synced.error());
  return true;
}

IoResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                 const AtomicWriteOptions& options) {
  const auto dir = target.parent_path();
  unsigned mode = options.mode;
  if (options.keep_existing_mode) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }
  std::filesystem::path temp;
  auto raw = open_temporary(target, mode, temp);
  if (!raw) return std::unexpected(raw.error());
  Fd fd(*raw);
  auto abandon = [&](IoOp op) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(op, op == IoOp::Rename ? target : temp, err);
  };
  if (::fchmod(fd.get(), mode) != 0) return abandon(IoOp::Write);
  if (!write_all(fd.get(), bytes)) return abandon(IoOp::Write);
  if (::fsync(fd.get()) != 0) return abandon(IoOp::Sync);
  if (::close(fd.release()) != 0) return abandon(IoOp::Write);
  detail::run_atomic_write_hook(target);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(IoOp::Rename);
  return sync_directory(dir);
}

std::size_t remove_stale_temporaries(const std::filesystem::path& target) noexcept {
  const std::string prefix = fill(".{}.tmp-", target.filename().string());
  std::error_code ec;
  std::size_t removed = 0;
  auto it = std::filesystem::directory_iterator(target.parent_path().empty() ? "." : target.parent_path(), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

namespace {

// ".<name>.tmp-<digits>-<digits>" with a name that is not empty, or the
// log SQLite keeps beside such a file while a new database is made in it.
bool is_temporary_name(std::string_view name) noexcept {
  if (!name.starts_with('.')) return false;
  for (std::string_view log : {"-wal", "-shm", "-journal"}) {
    if (name.ends_with(log)) {
      name.remove_suffix(log.size());
      break;
    }
  }
  const auto at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at < 2) return false;
  const std::string_view tail = name.substr(at + 5);
  const auto dash = tail.find('-');
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
}

}  // namespace

std::size_t remove_stale_temporaries_in(const std::filesystem::path& dir) noexcept {
  std::error_code ec;
  std::size_t removed = 0;
  auto it = std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (is_temporary_name(it->path().filename().string()) && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

IoResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK so that a FIFO or device in place of a file cannot hang us;
  // it has no effect on the regular files we accept.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(IoOp::Open, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(IoOp::Stat, path);
  if (!S_ISREG(st.st_mode)) return fail(IoOp::Open, path, EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(IoOp::TooLarge, path, EFBIG);
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      // Nearly always the end of the file: one byte read tells, before the
      // buffer grows (growing copies and clears a large file's worth of
      // bytes). The file may have grown since fstat; read on, within the limit.
      char probe;
      ssize_t n = ::read(fd.get(), &probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(IoOp::Read, path);
      if (n == 0) break;
      if (out.size() >= max_bytes) return fail(IoOp::TooLarge, path, EFBIG);
      out.resize(std::min<std::uint64_t>(max_bytes, out.size() + 4096 + out.size() / 2));
      out[got++] = probe;
      continue;
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoOp::Read, path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

namespace {

constexpr std::size_t kLargePageBytes = 2u << 20;
// The smallest copy held in large pages.
constexpr std::size_t kHeldInLargePages = 256u << 10;

// How much memory holds a copy of `size` bytes: from kHeldInLargePages up,
// whole large pages. A copy that ends inside a large page the kernel backs
// with small ones, each faulted in on its own; on a virtual machine that
// made the tail of a 12 MB file cost more than the rest of it, and a copy of
// a 1.8 MB file (444 small pages) about 9 ms against 0.5 ms in one large
// page. The small pages of the last large page past the copy are handed
// back once it is filled.
std::size_t held_length(std::size_t size) noexcept {
  if (size < kHeldInLargePages) return size;
  return (size + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}

// Anonymous read-write memory of `length` bytes (from held_length); from
// one large page up, it starts on a large page's boundary, which the kernel
// does not promise for every length. MAP_FAILED with errno on failure.
void* map_anonymous(std::size_t length) {
  constexpr int kProt = PROT_READ | PROT_WRITE;
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (length < kLargePageBytes) return ::mmap(nullptr, length, kProt, kFlags, -1, 0);
  if (length > std::numeric_limits<std::size_t>::max() - kLargePageBytes) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  // One large page more than needed, then what lies outside an aligned
  // run of `length` bytes given back (none of it was touched).
  const std::size_t reserved = length + kLargePageBytes;
  void* raw = ::mmap(nullptr, reserved, kProt, kFlags, -1, 0);
  if (raw == MAP_FAILED) return raw;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + kLargePageBytes - 1) & ~std::uintptr_t{kLargePageBytes - 1};
  if (aligned > begin) ::munmap(raw, aligned - begin);
  const std::uintptr_t end = aligned + length;
  if (begin + reserved > end) ::munmap(reinterpret_cast<void*>(end), begin + reserved - end);
  return reinterpret_cast<void*>(aligned);
}

// Anonymous memory of held_length(`size`) bytes, filled by `fill` (false:
// errno tells why), then made read-only.
template <typename Fill>
IoResult<void*> private_memory(std::size_t size, const std::filesystem::path& path, Fill fill) {
  const std::size_t length = held_length(size);
  void* p = map_anonymous(length);
  if (p == MAP_FAILED) return fail(IoOp::Map, path);
  // Filled at once and read as a whole: large pages cost a few faults where
  // small ones cost one for every 4 KiB, which is most of the copy's time.
  // Only advice; without it the small pages serve.
  if (length >= kLargePageBytes) ::madvise(p, length, MADV_HUGEPAGE);
  IoOp failed = IoOp::Read;
  if (fill(static_cast<char*>(p))) {
    failed = IoOp::Map;
    // The small pages past the copy's end in its last large page were never
    // needed: handing them back keeps the session's resident size to what
    // it holds. Only advice; if refused they stay, harmless.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t used = (size + page - 1) / page * page;
    if (length > used) {
      // The last large page is first kept from being merged back into one
      // in the background (the kernel does that for a range with a single
      // page present), which would make the handed-back pages resident again.
      if (length >= kLargePageBytes) {
        ::madvise(static_cast<char*>(p) + (length - kLargePageBytes), kLargePageBytes, MADV_NOHUGEPAGE);
      }
      ::madvise(static_cast<char*>(p) + used, length - used, MADV_DONTNEED);
    }
    if (::mprotect(p, length, PROT_READ) == 0) return p;
  }
  const int err = errno;
  ::munmap(p, length);
  return fail(failed, path, err);
}

// The whole file in private memory. Fails when the file ends before `size`
// bytes: it was changed while being read.
IoResult<void*> copy_into_memory(int fd, std::size_t size, const std::filesystem::path& path) {
  return private_memory(size, path, [&](char* out) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, out + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    return true;
  });
}

}  // namespace

IoResult<MappedFile> MappedFile::open(const std::filesystem::path& path, Reading reading) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(IoOp::Open, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(IoOp::Stat, path);
  if (!S_ISREG(st.st_mode)) return fail(IoOp::Open, path, EINVAL);
  if (st.st_size == 0) return MappedFile();
  const auto size = static_cast<std::size_t>(st.st_size);
  if (reading == Reading::Copied) {
    auto copied = copy_into_memory(fd.get(), size, path);
    if (!copied) return std::unexpected(copied.error());
    return MappedFile(static_cast<const std::uint8_t*>(*copied), size, held_length(size));
  }
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) return fail(IoOp::Map, path);
  return MappedFile(static_cast<const std::uint8_t*>(p), size, size);
}

IoResult<MappedFile> MappedFile::copy_of(std::string_view bytes) {
  if (bytes.empty()) return MappedFile();
  auto held = private_memory(bytes.size(), {}, [&](char* out) {
    std::memcpy(out, bytes.data(), bytes.size());
    return true;
  });
  if (!held) return std::unexpected(held.error());
  return MappedFile(static_cast<const std::uint8_t*>(*held), bytes.size(), held_length(bytes.size()));
}

MappedFile::~MappedFile() { reset(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void MappedFile::reset() noexcept {
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace vl_base

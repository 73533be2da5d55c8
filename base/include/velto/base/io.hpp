#pragma once
// File-system primitives: errors, atomic replacement, whole-file reads and
// read-only memory mappings.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vl_base {

enum class IoOp { Open, Read, Write, Sync, Rename, Stat, Map, Remove, CreateDirectory, TooLarge, Lock };

// A failed file operation: what was attempted, on which path, and errno.
struct IoError {
  IoOp op;
  std::filesystem::path path;
  int error_number = 0;
  // "<op> <path>: <system text>".
  std::string message() const;
  // The system's text alone, for messages that name the path themselves.
  std::string reason() const;
};

template <typename T>
using IoResult = std::expected<T, IoError>;

struct AtomicWriteOptions {
  // Permission bits of a newly created file; an existing target keeps its own.
  unsigned mode = 0644;
  bool keep_existing_mode = true;
};

// Replaces `target` with `bytes`: writes a unique sibling temporary file
// (".<name>.tmp-<pid>-<n>", created with O_EXCL), fsyncs it, renames it over
// the target and fsyncs the directory. On failure the target is untouched and
// the temporary file is removed.
IoResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                 const AtomicWriteOptions& options = {});

// Creates a new empty file beside `target` under a name of its own, as
// write_file_atomic names its temporaries (".<name>.tmp-<pid>-<n>", O_EXCL,
// permission bits `mode`), for a file made whole by other means (a database
// engine) before publish_new_file gives it the target's name.
IoResult<std::filesystem::path> create_temporary_sibling(const std::filesystem::path& target, unsigned mode);

// Gives the finished file `temporary` the name `target` unless a file is
// there already, then fsyncs the directory: true when it was moved, false
// when `target` existed (the temporary is removed then); on an error the
// temporary is left to the caller. Never replaces a file, so of writers
// racing to create one, the first wins and the others take what it made.
// Whoever finds `target` finds it whole.
IoResult<bool> publish_new_file(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Removes the temporaries that write_file_atomic calls on `target` left
// behind when their process died mid-write, so that a directory holding
// nothing else can be removed. Only for callers that exclude other writers
// of the target (a lock); returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& target) noexcept;

// As remove_stale_temporaries, for every file of `dir`: removes each hidden
// temporary named as write_file_atomic names them (".<name>.tmp-<pid>-<n>"),
// and the -wal, -shm or -journal file SQLite left beside one. Only for
// callers that exclude every other writer of the directory.
std::size_t remove_stale_temporaries_in(const std::filesystem::path& dir) noexcept;

// Writes all bytes to a file descriptor, retrying short writes and EINTR.
// False on any other failure (errno tells why).
bool write_all(int fd, std::string_view bytes) noexcept;

// Creates `dir` and its missing ancestors, each new one owner-only (0700):
// for directories that hold what the user typed. An existing directory is
// fine; an existing non-directory is ENOTDIR.
IoResult<void> create_private_directories(const std::filesystem::path& dir);

// fsync of a directory, so that a rename inside it is durable.
IoResult<void> sync_directory(const std::filesystem::path& dir);

// Reads a whole regular file, refusing one larger than `max_bytes`.
IoResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A read-only memory mapping of a whole file. Move-only. An empty file maps
// to an empty span.
class MappedFile {
 public:
  // How the caller reads the file.
  // - AsNeeded maps the file's own pages as they are first read: cheap, but a
  //   file truncated in place while mapped makes the next read of a page past
  //   its new end kill the process (SIGBUS), and bytes rewritten in place show
  //   through. Only for files that are replaced by rename, never rewritten.
  // - Copied reads the whole file at open into memory of the process's own,
  //   which no later change of the file reaches. For what is read whole at
  //   open anyway (a checksummed cache in a directory an outside tool may
  //   write into): the pages it held resident as the file's it holds as its
  //   own, at the cost of one copy. A file that shrinks while it is read is
  //   refused. From 256 KiB up the copy is held in whole large pages, the
  //   small pages past its end handed back.
  enum class Reading { AsNeeded, Copied };
  static IoResult<MappedFile> open(const std::filesystem::path& path, Reading reading = Reading::AsNeeded);
  // Bytes held the way Copied holds a file's: for what was made in memory
  // and could not be written out (an unwritable cache directory).
  static IoResult<MappedFile> copy_of(std::string_view bytes);
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
  std::size_t size() const noexcept { return size_; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size, std::size_t mapped) noexcept
      : data_(data), size_(size), mapped_(mapped) {}
  void reset() noexcept;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  // The length of the mapping, which a copy may round up beyond `size_`.
  std::size_t mapped_ = 0;
};

}  // namespace vl_base

// Importing a user's auxiliary-code table into the managed tables directory
// and loading the table a pinyin session uses, with a small cache of parsed
// custom tables. Every path that comes from settings or the file system is
// resolved and checked to stay inside the tables directory.
#include "velto/pinyin_learning/auxiliary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "velto/base/io.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/config_error.hpp"
#include "velto/user_data/store.hpp"

namespace vl_pinyin_learning::auxiliary {

namespace fs = std::filesystem;

namespace {

// Subdirectory of the tables directory that receives imports. It also begins the path import_table
// reports, so that path can be joined to the tables directory again when the table is loaded.
constexpr std::string_view kDirectory = "auxiliary";
constexpr std::size_t kCachedTables = 2;

std::string system_text(int error_number) { return std::error_code(error_number, std::generic_category()).message(); }

// Whether `inner` is `outer` or lies below it; both are canonical.
bool lies_within(const fs::path& outer, const fs::path& inner) {
  // The paths are compared component by component, not as text. With outer /data/tables, the inner
  // path /data/tables2/x fails at tables2, although its text begins with the same characters.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    // An inner path that runs out first is a parent of outer, such as /data for /data/tables. The
    // end test comes before the dereference because the loop is bounded by outer only.
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  // A copy would close the same descriptor number twice, and by then the number may belong to
  // another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    // A failed open leaves -1 here, which must not reach close.
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// One parsed custom table. The canonical path, modification time and size together decide whether
// the entry still stands for the file on disk.
struct CacheEntry {
  fs::path path;
  struct timespec modified {};
  std::shared_ptr<const AuxiliaryTable> table;
  std::uint64_t size = 0;
};

struct Cache {
  std::mutex mutex;
  std::deque<CacheEntry> entries;  // oldest first
};

// The function-local static is built once, on first use, even when several threads arrive
// together. Its mutex must be held for every access to entries.
Cache& cache() {
  static Cache instance;
  return instance;
}

bool same_time(const struct timespec& a, const struct timespec& b) noexcept {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads at most `limit` bytes from the descriptor's current position.
std::expected<std::string, int> read_up_to(int fd, std::size_t limit) {
  std::string out;
  char buffer[64 * 1024];
  while (out.size() < limit) {
    // Capping each request at what is left keeps the result from growing past limit, whatever the
    // buffer size.
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      // A signal that interrupts the read is no failure, so the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Zero means end of file, so a file shorter than limit gives just the bytes it has.
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Loads the table settings name, relative to the tables directory. The path is resolved and
// confined first, then the opened file's properties are used to look in the cache, and only a miss
// reads and parses the text.
std::expected<std::shared_ptr<const AuxiliaryTable>, std::string> load_custom(const fs::path& tables,
                                                                              const std::string& custom_file) {
  std::error_code ec;
  const fs::path root = fs::canonical(tables, ec);
  if (ec) return std::unexpected(vl_base::fill("无法读取辅助码目录：{}", ec.message()));
  // Joining an absolute custom_file discards the tables prefix, and ".." or a symbolic link may
  // lead elsewhere. canonical resolves all of these, so the check below sees the real location; it
  // also fails when the file does not exist.
  const fs::path path = fs::canonical(tables / custom_file, ec);
  if (ec) return std::unexpected(vl_base::fill("自定义辅助码文件不存在：{}", ec.message()));
  // lies_within accepts equal paths, so the root itself is refused separately.
  if (!lies_within(root, path) || path == root) return std::unexpected(std::string("辅助码文件不能指向受管目录之外"));

  struct stat info {};
  // The type is tested before opening because opening a FIFO for reading would block until some
  // process writes to it.
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("辅助码必须是普通文件"));
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(vl_base::fill("无法打开辅助码：{}", system_text(errno)));
  // Asked again of the open descriptor, so that the size and time used as the cache key describe
  // the file that is read below.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(vl_base::fill("无法读取辅助码属性：{}", system_text(errno)));
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxAuxiliaryTableBytes) {
    return std::unexpected(std::string("辅助码必须是小于等于 4 MiB 的普通文件"));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);

  Cache& shared = cache();
  {
    // The lock covers only the lookup. Reading and parsing run without it, so a slow load does not
    // hold up other sessions, and two threads may parse the same file at once.
    std::lock_guard lock(shared.mutex);
    for (const CacheEntry& entry : shared.entries) {
      if (entry.path == path && entry.size == size && same_time(entry.modified, info.st_mtim)) return entry.table;
    }
  }

  // One byte past the limit, so that a file that grew since the check
  // reaches the parser's size refusal instead of being cut short.
  auto text = read_up_to(file.get(), kMaxAuxiliaryTableBytes + 1);
  if (!text) return std::unexpected(vl_base::fill("辅助码必须是 UTF-8 文本：{}", system_text(text.error())));
  if (!vl_base::is_valid_utf8(*text)) {
    return std::unexpected(vl_base::fill("辅助码必须是 UTF-8 文本：{}", "内容不是合法的 UTF-8"));
  }
  auto parsed = AuxiliaryTable::parse(*text);
  if (!parsed) return std::unexpected(parsed.error().display());
  auto table = std::make_shared<const AuxiliaryTable>(std::move(*parsed));

  std::lock_guard lock(shared.mutex);
  // Drops an outdated version of this file, or the entry another thread added meanwhile, so that a
  // path appears at most once.
  std::erase_if(shared.entries, [&](const CacheEntry& entry) { return entry.path == path; });
  // Entries are ordered by when they were loaded; a hit does not move them. Loading a third path
  // drops the oldest entry, but a session holding that table keeps it alive through its shared
  // pointer.
  shared.entries.push_back(CacheEntry{path, info.st_mtim, table, size});
  while (shared.entries.size() > kCachedTables) shared.entries.pop_front();
  return table;
}

}  // namespace

// Checks and parses the bytes before touching the disk, then stores the normalised text rather
// than the user's bytes. Files that differ only in comments, blank lines, repeats or record order
// give the same text and so share one stored file.
std::expected<ImportResult, std::string> import_table(const fs::path& tables, std::string_view bytes) {
  if (bytes.size() > kMaxAuxiliaryTableBytes) return std::unexpected(std::string("辅助码文件不得超过 4 MiB"));
  if (!vl_base::is_valid_utf8(bytes)) return std::unexpected(std::string("辅助码文件必须是 UTF-8 文本"));
  auto parsed = AuxiliaryTable::parse(bytes);
  if (!parsed) return std::unexpected(parsed.error().display());
  const std::string text = parsed->to_tsv();
  const std::string fingerprint = vl_user_data::table_fingerprint(text);

  std::error_code ec;
  fs::create_directories(tables, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path root = fs::canonical(tables, ec);
  if (ec) return std::unexpected(ec.message());
  fs::create_directories(root / kDirectory, ec);
  if (ec) return std::unexpected(ec.message());
  // The subdirectory may itself be a symbolic link, so its resolved path is compared with the
  // resolved root before anything is written in it.
  const fs::path directory = fs::canonical(root / kDirectory, ec);
  if (ec) return std::unexpected(ec.message());
  if (!lies_within(root, directory)) return std::unexpected(std::string("辅助码目录不能指向受管目录之外"));

  const fs::path target = directory / (fingerprint + ".tsv");
  struct stat info {};
  // lstat does not follow links, so a symbolic link under the target name counts as an existing
  // entry and fails the regular-file test below.
  if (::lstat(target.c_str(), &info) != 0) {
    // Only a missing entry leads to writing; any other error leaves unknown what is there.
    if (errno != ENOENT) return std::unexpected(system_text(errno));
    auto written = vl_base::write_file_atomic(target, text);
    if (!written) {
      if (written.error().op == vl_base::IoOp::Open) return std::unexpected(written.error().reason());
      return std::unexpected(vl_base::fill("辅助码写入失败：{}", written.error().reason()));
    }
  } else {
    // Names are content hashes: a file of the same name with other bytes is
    // someone else's, never overwritten.
    bool same = false;
    // Comparing sizes first avoids reading a file that cannot be equal. If the read fails, same
    // stays false and the import is refused.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == text.size()) {
      auto stored = vl_base::read_file(target, text.size());
      same = stored && *stored == text;
    }
    if (!same) return std::unexpected(std::string("受管目录已有同名但不同内容的辅助码文件，未覆盖"));
  }
  return ImportResult{std::string(kDirectory) + "/" + fingerprint + ".tsv", parsed->characters(), parsed->pairs()};
}

// Success with a null pointer means that the session runs without auxiliary codes, so callers must
// test the pointer as well as the result.
std::expected<std::shared_ptr<const AuxiliaryTable>, std::string> load_for_session(
    const vl_config::PinyinAuxiliaryConfig& settings, bool scheme_takes_auxiliary, const fs::path& tables) {
  if (!scheme_takes_auxiliary || !settings.enabled) return std::shared_ptr<const AuxiliaryTable>();
  // Validated only once the feature is known to be in use, so faulty settings do not stop a
  // session that has it turned off.
  if (auto valid = settings.validate(); !valid) return std::unexpected(valid.error().message());
  if (settings.table != vl_config::PinyinAuxiliaryTable::custom) {
    auto table = pinyin_auxiliary::builtin_table(settings.table);
    if (!table) return std::unexpected(table.error().display());
    return *table;
  }
  return load_custom(tables, settings.custom_file);
}

}  // namespace vl_pinyin_learning::auxiliary

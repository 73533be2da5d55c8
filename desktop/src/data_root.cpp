// Data roots: choosing the user root, preparing it from the system root,
// and reading the reload signal. Every file-system call here uses the
// non-throwing overloads; a failure only skips that step.
#include "velto/desktop/data_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace velto {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultRoot = "/usr/share/velto";

// An environment value usable as a root: set, not empty, absolute.
const char* absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return nullptr;
  return value;
}

bool isDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool pathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Calls `visit` with every entry of `dir`, stopping quietly at the first
// error of the walk.
template <class Visit>
void forEachEntry(const fs::path& dir, Visit&& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    visit(it->path());
  }
}

bool sameDirectory(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

// Copies the system's velto.toml to a unique sibling of `target`, gives it
// owner read and write, and links it in only when no file is there: a
// reader never sees half a file and a user's file is never replaced.
void copyConfigOnce(const fs::path& source, const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  const fs::path temporary = target.parent_path() / (".velto.toml." + std::to_string(::getpid()) + "." +
                                                     std::to_string(counter.fetch_add(1)) + ".tmp");
  std::error_code ec;
  if (!fs::copy_file(source, temporary, ec) || ec) {
    fs::remove(temporary, ec);
    return;
  }
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  if (const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    static_cast<void>(::fsync(fd));
    ::close(fd);
  }
  // link() fails with EEXIST when another program (or the user) got there first.
  static_cast<void>(::link(temporary.c_str(), target.c_str()));
  fs::remove(temporary, ec);
}

// Prepares one profile; true when it did any preparing.
bool prepareProfile(const fs::path& system, const fs::path& user, bool pinyin) {
  bool prepared = false;
  std::error_code ec;
  const fs::path tables = user / "tables";
  const fs::path supplemental = tables / "supplemental";
  if (isDirectory(system / "tables")) {
    fs::create_directories(tables, ec);
    if (fs::is_symlink(fs::symlink_status(supplemental, ec))) fs::remove(supplemental, ec);
    fs::create_directory(supplemental, ec);

    forEachEntry(user / "supplemental", [&](const fs::path& own) {
      ensureReadOnlyLink(own, supplemental / own.filename(), false);
    });
    forEachEntry(system / "tables", [&](const fs::path& entry) {
      const bool directory = isDirectory(entry);
      if (entry.filename() == "supplemental" && directory) {
        forEachEntry(entry, [&](const fs::path& file) {
          ensureReadOnlyLink(file, supplemental / file.filename(), false);
        });
      } else {
        ensureReadOnlyLink(entry, tables / entry.filename(), directory);
      }
    });
    if (pinyin) {
      for (const char* name : {"morla-english-it.mb", "morla-english-it.mrp"})
        ensureReadOnlyLink(system / "tables" / "supplemental" / name, tables / "bundled" / name, false);
    }
    prepared = true;
  }
  if (pathExists(system / "models") && ensureReadOnlyLink(system / "models", user / "models", true)) prepared = true;
  // The derived caches built where the data was deployed: sessions read
  // them, checked, until the user's own data asks for caches of its own.
  if (pathExists(system / "cache") && ensureReadOnlyLink(system / "cache", user / "cache", true)) prepared = true;

  const fs::path config = user / "velto.toml";
  const fs::file_status config_status = fs::symlink_status(config, ec);
  if (pathExists(system / "velto.toml") && (ec || !fs::exists(config_status))) {
    fs::create_directories(user, ec);
    copyConfigOnce(system / "velto.toml", config);
    prepared = true;
  }

  const fs::path user_data = user / "user-data";
  const fs::file_status data_status = fs::symlink_status(user_data, ec);
  if (ec || !fs::exists(data_status)) {
    fs::create_directories(user, ec);
    // Private, as the user-data store makes its own directories. A failure
    // shows when a session opens its store.
    static_cast<void>(::mkdir(user_data.c_str(), 0700));
    prepared = true;
  }
  return prepared;
}

}  // namespace

std::string dataRoot() {
  if (const char* root = absoluteEnv("VELTO_DATA_ROOT")) return root;
  if (const char* xdg = absoluteEnv("XDG_DATA_HOME")) return std::string(xdg) + "/velto";
  if (const char* home = absoluteEnv("HOME")) return std::string(home) + "/.local/share/velto";
  return kDefaultRoot;
}

std::string systemDataRoot() {
  const char* root = std::getenv("VELTO_SYSTEM_DATA_ROOT");
  return root != nullptr ? root : kDefaultRoot;
}

bool ensureReadOnlyLink(const fs::path& target, const fs::path& link, bool directory) {
  std::error_code ec;
  const fs::file_status target_status = fs::status(target, ec);
  if (ec || !fs::exists(target_status)) return false;

  const fs::file_status own = fs::symlink_status(link, ec);
  if (!ec) {
    if (fs::is_symlink(own)) {
      std::error_code followed;
      if (fs::exists(fs::status(link, followed)) && !followed) return false;  // a working link stays
      if (!fs::remove(link, followed) || followed) return false;               // a dangling one goes
    } else if (fs::exists(own)) {
      return false;  // the user's own file or directory
    }
  }
  fs::create_directories(link.parent_path(), ec);
  if (ec) return false;
  if (directory) fs::create_directory_symlink(target, link, ec);
  else fs::create_symlink(target, link, ec);
  return !ec;
}

bool ensureUserDataRoot() {
  // The links name their targets as given: a relative system root would
  // leave links that lead nowhere from inside the user root.
  std::error_code ec;
  const fs::path system = fs::absolute(systemDataRoot(), ec);
  const fs::path user = dataRoot();
  if (ec || !isDirectory(system) || sameDirectory(system, user)) return false;
  bool prepared = false;
  for (const char* profile : {"pinyin", "shape"}) {
    const fs::path source = system / profile;
    if (!isDirectory(source)) continue;
    if (prepareProfile(source, user / profile, std::string_view(profile) == "pinyin")) prepared = true;
  }
  return prepared;
}

fs::file_time_type desktopDataStamp(const std::string& root) {
  std::error_code ec;
  const fs::file_time_type stamp = fs::last_write_time(fs::path(root) / kDesktopSignalFile, ec);
  return ec ? fs::file_time_type::min() : stamp;
}

}  // namespace velto

// velto-deploy-caches: builds the derived files a session's first open
// would otherwise build in the user's cache (the grammar caches, the pinyin
// index's table cache, the shape sentence index with its table cache, the
// mixed shape lexicon and its codes record, the imported shape table's
// cache) once, where the data is
// deployed, as the directory "cache" of each profile root. Sessions read
// them from there, checked as their own caches are, whenever their own copy
// is missing; nothing ever writes them but this program.
//
//   velto-deploy-caches PINYIN_ROOT [SHAPE_ROOT]
//
// The files are made by the core library itself, through its C interface,
// opening each profile as the desktop add-on does over a scratch profile
// that links the deployed tables and models (so that every file's identity
// is the deployed one's) and copies its velto.toml. The scratch caches are
// then copied, readable by everyone, into a new directory that is exchanged
// with the profile's "cache" (cache_dirs.hpp). Anything already there is
// not consulted.
//
// A run holds the locks of the profile roots and of the pinyin root's
// parent, where its scratch lies, from start to end: a second run waits for
// it, and removes first whatever a run killed earlier left there.
//
// Test seam: with VELTO_DEPLOY_CACHES_STOP_AT set to a step below, the
// program stops itself (SIGSTOP) there, so that a test can look at what a
// kill at that moment leaves and then kill it. The steps: "opened" (the
// scratch profiles built), and per profile ("pinyin", "shape")
// "<profile>/copy" (the first file copied into the new folder, before its
// rename), "<profile>/swap" (the new folder complete, before the exchange),
// "<profile>/swapped" (the new folder in place, before the old is removed).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cache_dirs.hpp"
#include "velto/base/atomic_write_hook.hpp"
#include "velto/base/io.hpp"
#include "velto/base/quoted.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;

using vl_deploy_caches::kCacheDir;
// What a session keeps in its cache directory besides derived files.
constexpr std::string_view kNotDerived = "shared-snapshots";
constexpr std::uint64_t kMaxCacheFileBytes = 1ull << 30;

// One line on standard error. The paths in it are the caller's, any
// bytes at all: their control bytes are shown escaped.
void complain(std::string_view text) {
  std::fprintf(stderr, "velto-deploy-caches: %s\n", vl_base::escape_controls_in_line(text).c_str());
}

std::string last_error() {
  std::string text(4096, '\0');
  std::uint64_t length = 0;
  if (velto_mobile_last_error(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &length) != VELTO_MOBILE_OK) {
    return "(no error text)";
  }
  text.resize(std::min<std::uint64_t>(length, text.size()));
  return text;
}

void stop_at(std::string_view step) {
  const char* at = std::getenv("VELTO_DEPLOY_CACHES_STOP_AT");
  if (at != nullptr && !step.empty() && step == at) ::raise(SIGSTOP);
}

// The step the next file renamed into a new folder stops at, once.
std::string copy_step;
void before_copy_rename(const std::filesystem::path&) { stop_at(std::exchange(copy_step, std::string())); }

// `scratch` as the desktop data-root preparation makes a user profile:
// links to the deployed tables and models, a copy of the configuration.
bool lay_out_scratch(const fs::path& deployed, const fs::path& scratch) {
  std::error_code ec;
  fs::create_directories(scratch, ec);
  if (ec) return false;
  for (const char* dir : {"tables", "models"}) {
    if (fs::exists(deployed / dir, ec)) fs::create_directory_symlink(fs::absolute(deployed / dir), scratch / dir, ec);
    if (ec) return false;
  }
  if (fs::exists(deployed / "velto.toml", ec)) fs::copy_file(deployed / "velto.toml", scratch / "velto.toml", ec);
  return !ec;
}

// Opens one session with the add-on's flags and closes it again.
bool open_once(const fs::path& root, std::uint32_t flags, const fs::path* pinyin_root) {
  const std::string data_root = root.string();
  const std::string pinyin = pinyin_root != nullptr ? pinyin_root->string() : std::string();
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = flags | VELTO_MOBILE_OPEN_DESKTOP_LOOKUP;
  options.data_root = data_root.data();
  options.data_root_len = data_root.size();
  options.pinyin_root = pinyin.empty() ? nullptr : pinyin.data();
  options.pinyin_root_len = pinyin.size();
  std::uint64_t handle = 0;
  if (velto_mobile_session_open(&options, &handle) != VELTO_MOBILE_OK || handle == 0) {
    complain(data_root + " does not open: " + last_error());
    return false;
  }
  return velto_mobile_session_close(handle) == VELTO_MOBILE_OK;
}

// Copies the derived files of `from` (a session's cache directory) into the
// new directory `to`, each written whole and readable by everyone.
bool copy_caches(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return false;
  ::chmod(to.c_str(), 0755);
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = fs::relative(it->path(), from, ec);
    if (ec) return false;
    if (*relative.begin() == kNotDerived) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(ec)) {
      fs::create_directories(to / relative, ec);
      ::chmod((to / relative).c_str(), 0755);
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    auto bytes = vl_base::read_file(it->path(), kMaxCacheFileBytes);
    if (!bytes) {
      complain(bytes.error().message());
      return false;
    }
    auto written = vl_base::write_file_atomic(to / relative, *bytes, {.mode = 0644, .keep_existing_mode = false});
    if (!written) {
      complain(written.error().message());
      return false;
    }
    std::printf("  %s (%.1f MB)\n",
                vl_base::escape_controls_in_line((to.parent_path().filename() / kCacheDir / relative).native()).c_str(),
                static_cast<double>(bytes->size()) / 1e6);
  }
  return !ec;
}

struct Profile {
  std::string name;
  fs::path deployed;
  fs::path scratch;
};

// A root as the file system reaches it: no trailing slash, "." or ".."
// segment, repeated slash or link left. The scratch folder lies beside the
// pinyin root and the locks and the sweep of a killed run's folders follow
// from the roots, so every spelling of one profile (a slash that shell
// completion adds, a link to it) must lead to the same folders.
vl_base::IoResult<fs::path> resolved_root(const char* given) {
  std::error_code ec;
  fs::path root = fs::canonical(given, ec);
  if (ec) return std::unexpected(vl_base::IoError{vl_base::IoOp::Open, given, ec.value()});
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: velto-deploy-caches PINYIN_ROOT [SHAPE_ROOT]\n");
    return 2;
  }
  std::vector<fs::path> roots;
  for (int i = 1; i < argc; ++i) {
    auto root = resolved_root(argv[i]);
    if (!root) {
      complain(root.error().message());
      return 1;
    }
    roots.push_back(std::move(*root));
  }
  const fs::path pinyin_root = roots[0];
  const std::optional<fs::path> shape_root = argc == 3 ? std::optional(roots[1]) : std::nullopt;
  const fs::path scratch_parent = pinyin_root.parent_path();
  const fs::path scratch = scratch_parent / vl_deploy_caches::scratch_name(::getpid());
  std::vector<Profile> profiles{{"pinyin", pinyin_root, scratch / "pinyin"}};
  if (shape_root) profiles.push_back({"shape", *shape_root, scratch / "shape"});

  std::vector<fs::path> deployed_roots;
  for (const Profile& p : profiles) deployed_roots.push_back(p.deployed);
  std::vector<fs::path> locked = deployed_roots;
  locked.push_back(scratch_parent);
  auto locks = vl_deploy_caches::lock_directories(locked, [](const fs::path& dir) {
    complain("waiting for another run in " + dir.native());
  });
  if (!locks) {
    complain(locks.error().message());
    return 1;
  }
  if (const std::size_t removed = vl_deploy_caches::remove_leftovers(scratch_parent, deployed_roots)) {
    std::printf("  removed %zu folder(s) left by interrupted runs\n", removed);
  }
  if (std::getenv("VELTO_DEPLOY_CACHES_STOP_AT") != nullptr) {
    vl_base::detail::set_atomic_write_hook(&before_copy_rename);
  }

  bool ok = true;
  for (const Profile& p : profiles) ok = ok && lay_out_scratch(p.deployed, p.scratch);
  // The pinyin profile first: a shape session reads the grammar it cached.
  // The shape profile twice: the sentence index's table cache is written
  // by the open that finds the index already derived.
  ok = ok && open_once(profiles[0].scratch, VELTO_MOBILE_OPEN_FORCE_PINYIN, nullptr);
  for (int round = 0; ok && shape_root && round < 2; ++round) {
    ok = open_once(profiles[1].scratch, VELTO_MOBILE_OPEN_FORCE_SHAPE, &profiles[0].scratch);
  }
  if (ok) stop_at("opened");
  for (const Profile& p : profiles) {
    if (!ok) break;
    const fs::path fresh = p.deployed / vl_deploy_caches::new_cache_name(::getpid());
    copy_step = p.name + "/copy";
    ok = copy_caches(p.scratch / "user-data" / "cache", fresh);
    copy_step.clear();
    if (!ok) break;
    stop_at(p.name + "/swap");
    auto replaced = vl_deploy_caches::replace_cache_dir(p.deployed, fresh, vl_deploy_caches::Swap::Exchange,
                                                        [&] { stop_at(p.name + "/swapped"); });
    if (!replaced) {
      complain("cannot replace " + (p.deployed / kCacheDir).native() + ": " + replaced.error().reason());
      ok = false;
    }
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  for (const Profile& p : profiles) fs::remove_all(p.deployed / vl_deploy_caches::new_cache_name(::getpid()), ec);
  return ok ? 0 : 1;
}

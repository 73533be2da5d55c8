#pragma once
// A test's hold on the moments SQLite opens and reads one file in this
// process, and asks for a lock in its write-ahead log's index: an SQLite
// VFS over the default one, made the default, that calls back there. A test changes a store at exactly that point, as another
// process's writer could, instead of running a thread that may or may not get
// the processor meanwhile. Meant for a forked child: it stays installed until
// the process ends.
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace vl_user_data::testing_support {

struct SqliteFileHooks {
  std::filesystem::path file;
  // Before SQLite opens `file`.
  std::function<void()> on_open;
  // After each read SQLite makes of `file`.
  std::function<void()> on_read;
  // After each lock SQLite takes, asks for or drops in the index of
  // `file`'s write-ahead log: SQLite's arguments and its answer.
  std::function<void(int offset, int n, int flags, int rc)> on_shm_lock;
};

namespace detail {

struct SqliteFileHookState {
  SqliteFileHooks hooks;
  std::string file;  // as SQLite names it: links resolved
  sqlite3_vfs* base = nullptr;
  sqlite3_vfs vfs{};
  const sqlite3_io_methods* base_methods = nullptr;
  sqlite3_io_methods methods{};
};

inline SqliteFileHookState& sqlite_file_hook_state() {
  static SqliteFileHookState state;
  return state;
}

inline int hooked_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  auto& state = sqlite_file_hook_state();
  const int rc = state.base_methods->xRead(file, buffer, amount, offset);
  if (state.hooks.on_read) state.hooks.on_read();
  return rc;
}

inline int hooked_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  auto& state = sqlite_file_hook_state();
  const int rc = state.base_methods->xShmLock(file, offset, n, flags);
  if (state.hooks.on_shm_lock) state.hooks.on_shm_lock(offset, n, flags, rc);
  return rc;
}

inline int hooked_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto& state = sqlite_file_hook_state();
  std::error_code ec;
  const bool watched = name != nullptr && std::filesystem::weakly_canonical(name, ec).string() == state.file;
  if (watched && state.hooks.on_open) state.hooks.on_open();
  // The file is the default VFS's own: every call but a hooked one goes
  // straight to it.
  const int rc = state.base->xOpen(state.base, name, file, flags, out_flags);
  if (rc != SQLITE_OK || !watched || file->pMethods == nullptr) return rc;
  if (!state.hooks.on_read && !state.hooks.on_shm_lock) return rc;
  if (state.base_methods == nullptr) {
    state.base_methods = file->pMethods;
    state.methods = *file->pMethods;
    if (state.hooks.on_read) state.methods.xRead = hooked_read;
    if (state.hooks.on_shm_lock) state.methods.xShmLock = hooked_shm_lock;
  }
  file->pMethods = &state.methods;
  return rc;
}

}  // namespace detail

// Installs `hooks` for the rest of the process. False when SQLite refused
// the VFS.
inline bool hook_sqlite_file(SqliteFileHooks hooks) {
  auto& state = detail::sqlite_file_hook_state();
  state.base = sqlite3_vfs_find(nullptr);
  if (state.base == nullptr) return false;
  state.file = std::filesystem::weakly_canonical(hooks.file).string();
  state.hooks = std::move(hooks);
  state.vfs = *state.base;
  state.vfs.pNext = nullptr;
  state.vfs.zName = "velto-test-file-hook";
  state.vfs.xOpen = detail::hooked_open;
  return sqlite3_vfs_register(&state.vfs, 1) == SQLITE_OK;
}

}  // namespace vl_user_data::testing_support

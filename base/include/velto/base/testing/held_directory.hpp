#pragma once
// A directory held exclusively, as another process holds it while it
// sweeps, for tests of what must not wait for that: the lock is taken on an
// open file description of its own, which excludes the other holders of this
// process as another process's would.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "velto/base/file_lock.hpp"

namespace vl_base::testing {

class HeldDirectory {
 public:
  // Holds `dir` until release() or, at the latest, `longest` from now, so
  // that a caller that does wait for it still ends. held() is false when
  // the lock could not be taken.
  explicit HeldDirectory(const std::filesystem::path& dir,
                         std::chrono::milliseconds longest = std::chrono::milliseconds(2500)) {
    auto lock = FileLock::acquire_directory(dir);
    if (!lock) return;
    lock_.emplace(std::move(*lock));
    const auto until = std::chrono::steady_clock::now() + longest;
    holder_ = std::thread([this, until] {
      while (!released_.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      lock_.reset();
    });
  }
  ~HeldDirectory() { release(); }
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  bool held() const noexcept { return holder_.joinable(); }

  // Lets go of the directory now.
  void release() {
    released_ = true;
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::optional<FileLock> lock_;
  std::atomic<bool> released_{false};
  std::thread holder_;
};

}  // namespace vl_base::testing

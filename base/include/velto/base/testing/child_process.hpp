#pragma once
// Work done in another process, for tests and benchmarks: a result carried
// back from a process forked for it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <type_traits>

namespace vl_base::testing {

// `body()` run in a new process forked from this one, so with nothing
// loaded that this one has not loaded yet; its result comes back through a
// pipe. None when the child ended without giving one.
template <typename F>
auto result_from_child(F&& body) -> std::optional<std::invoke_result_t<F&>> {
  using Result = std::invoke_result_t<F&>;
  static_assert(std::is_trivially_copyable_v<Result>, "the result is sent as its bytes");
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    const Result result = body();
    (void)!::write(fds[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(fds[1]);
  Result result;
  const bool whole = ::read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  if (!whole) return std::nullopt;
  return result;
}

}  // namespace vl_base::testing

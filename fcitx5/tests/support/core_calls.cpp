// Recording wrappers of the core's session calls. The program's own
// definitions win over the shared library's; each forwards to the
// library's with dlsym(RTLD_NEXT).
#include "core_calls.hpp"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "velto/velto_mobile_core.h"

namespace core_calls {

namespace {

// One mutex guards the call list and both flags, because opens run on a worker thread while the
// test's thread sets the flags and reads the list.
struct State {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::condition_variable released;
  bool held = false;
  bool failNext = false;
};

// Built on first use, which C++ makes thread-safe, so the first wrapper call finds a constructed
// state from whichever thread it comes.
State& state() {
  static State s;
  return s;
}

}  // namespace

// Takes the lock itself, so it must not be called with the mutex held: std::mutex is not
// recursive.
void note(const char* name) {
  std::lock_guard guard(state().mutex);
  state().calls.emplace_back(name);
}

// F must be the exact function type of the symbol, as the cast below checks nothing. Calling the
// function by its plain name would enter the wrapper again without end.
template <class F>
F* real(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "core_calls: %s not found after this program\n", name);
    std::abort();
  }
  return reinterpret_cast<F*>(symbol);
}

// Waits while opens are held; true when this open is to fail.
bool passOpenGate() {
  // The wait gives up the mutex while it sleeps, so other calls can still be noted and holdOpens
  // can get in. The flag is taken and reset under the same lock: of two opens waiting, just one
  // fails, even if the failure was asked for during the wait.
  std::unique_lock guard(state().mutex);
  state().released.wait(guard, [] { return !state().held; });
  return std::exchange(state().failNext, false);
}

std::vector<std::string> recorded() {
  std::lock_guard guard(state().mutex);
  return state().calls;
}

// Empties the list alone; a hold or a requested failure stays in force.
void clear() {
  std::lock_guard guard(state().mutex);
  state().calls.clear();
}

void holdOpens(bool hold) {
  {
    // The lock ends before the notify, so woken opens need not block on it again.
    std::lock_guard guard(state().mutex);
    state().held = hold;
  }
  state().released.notify_all();
}

// A flag, not a count: two calls before one open still fail just that open.
void failNextOpen(bool fail) {
  std::lock_guard guard(state().mutex);
  state().failNext = fail;
}

}  // namespace core_calls

// sizeof counts the terminating NUL, hence the - 1: 14 - 1 skips 13 characters and
// velto_mobile_key_up is noted as "key_up". The static is separate in each wrapper, so each symbol
// is looked up once.
#define VELTO_FORWARD(NAME, SIGNATURE, ...)                                  \
  do {                                                                       \
    core_calls::note(#NAME + sizeof("velto_mobile_") - 1);                    \
    static auto* forward = core_calls::real<SIGNATURE>(#NAME);               \
    return forward(__VA_ARGS__);                                             \
  } while (false)

extern "C" {

int32_t velto_mobile_session_open(const VeltoMobileOpenOptions* options, uint64_t* out_handle) {
  // The gate comes before the note: a held open is not in the list until released, and a failed
  // one never appears.
  if (core_calls::passOpenGate()) throw std::bad_alloc();
  VELTO_FORWARD(velto_mobile_session_open, int32_t(const VeltoMobileOpenOptions*, uint64_t*), options, out_handle);
}

// Does not pass the gate, so sessions can be closed while opens are held.
int32_t velto_mobile_session_close(uint64_t handle) {
  VELTO_FORWARD(velto_mobile_session_close, int32_t(uint64_t), handle);
}

int32_t velto_mobile_flush_user_data(uint64_t handle, uint64_t* out_count) {
  VELTO_FORWARD(velto_mobile_flush_user_data, int32_t(uint64_t, uint64_t*), handle, out_count);
}

int32_t velto_mobile_abandon_context(uint64_t handle, uint8_t* changed) {
  VELTO_FORWARD(velto_mobile_abandon_context, int32_t(uint64_t, uint8_t*), handle, changed);
}

int32_t velto_mobile_snapshot(uint64_t handle, uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  VELTO_FORWARD(velto_mobile_snapshot, int32_t(uint64_t, uint8_t*, uint64_t, uint64_t*), handle, buffer, capacity,
                out_len);
}

int32_t velto_mobile_pending_result(uint64_t handle, uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  VELTO_FORWARD(velto_mobile_pending_result, int32_t(uint64_t, uint8_t*, uint64_t, uint64_t*), handle, buffer,
                capacity, out_len);
}

int32_t velto_mobile_key_down(uint64_t handle, uint32_t kind, uint32_t code_point, uint32_t modifiers,
                              uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  // The signature must match the parameters above: integers of another width would convert
  // silently here and reach the library wrongly.
  VELTO_FORWARD(velto_mobile_key_down, int32_t(uint64_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint64_t, uint64_t*),
                handle, kind, code_point, modifiers, buffer, capacity, out_len);
}

int32_t velto_mobile_key_up(uint64_t handle, uint32_t kind, uint32_t code_point, uint32_t modifiers, uint8_t* buffer,
                            uint64_t capacity, uint64_t* out_len) {
  VELTO_FORWARD(velto_mobile_key_up, int32_t(uint64_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint64_t, uint64_t*),
                handle, kind, code_point, modifiers, buffer, capacity, out_len);
}

int32_t velto_mobile_select_candidate(uint64_t handle, uint32_t n, uint8_t* buffer, uint64_t capacity,
                                      uint64_t* out_len) {
  VELTO_FORWARD(velto_mobile_select_candidate, int32_t(uint64_t, uint32_t, uint8_t*, uint64_t, uint64_t*), handle, n,
                buffer, capacity, out_len);
}

int32_t velto_mobile_set_state(uint64_t handle, uint32_t state_id, uint32_t value, uint8_t* buffer,
                               uint64_t capacity, uint64_t* out_len) {
  VELTO_FORWARD(velto_mobile_set_state, int32_t(uint64_t, uint32_t, uint32_t, uint8_t*, uint64_t, uint64_t*), handle,
                state_id, value, buffer, capacity, out_len);
}

int32_t velto_mobile_reorder_candidate(uint64_t handle, uint32_t n, uint32_t target, uint8_t* buffer,
                                       uint64_t capacity, uint64_t* out_len) {
  // n and target have the same type, so a swapped order would still compile.
  VELTO_FORWARD(velto_mobile_reorder_candidate, int32_t(uint64_t, uint32_t, uint32_t, uint8_t*, uint64_t, uint64_t*),
                handle, n, target, buffer, capacity, out_len);
}

}  // extern "C"

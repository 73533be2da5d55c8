#pragma once
// The process-wide registry of open sessions and the frame of a session call.
// Every session call holds the one registry mutex for its whole duration, so
// calls on all sessions are serialised, engine work included.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "abi/frame.hpp"

namespace vl_mobile::abi {

// What a registry slot owns. The session runtime's MobileSession derives from
// it; the frame itself needs nothing of a session but its lifetime.
class SlotSession {
 public:
  virtual ~SlotSession() = default;
};

struct Slot {
  std::unique_ptr<SlotSession> session;
  // The result of the last session call that did not fit the caller's
  // buffer; empty when nothing is parked.
  std::string parked;

  // The session as the concrete type an export works with. A mismatch is a
  // wiring fault inside the core and ends the call as an internal failure.
  template <typename Session>
  Session& session_as() {
    auto* typed = dynamic_cast<Session*>(session.get());
    if (typed == nullptr) throw std::logic_error("registry slot holds another session type");
    return *typed;
  }
};

struct Registry {
  std::unordered_map<std::uint64_t, Slot> sessions;
  std::uint64_t last_handle = 0;  // the handle issued most recently

  Slot* find(std::uint64_t handle) noexcept;
  // Issues the next handle (last + 1, wrapping past 0 and skipping live
  // handles) and stores the session under it with nothing parked.
  std::uint64_t insert(std::unique_ptr<SlotSession> session);
};

// The registry with its mutex held; the registry is created on first use and
// lives until the process ends.
class LockedRegistry {
 public:
  LockedRegistry(std::mutex& mutex, Registry& registry) : lock_(mutex), registry_(registry) {}
  Registry* operator->() const noexcept { return &registry_; }
  Registry& operator*() const noexcept { return registry_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Registry& registry_;
};

LockedRegistry lock();

// Registers a finished session under a new handle (the last step of an open).
std::uint64_t register_session(std::unique_ptr<SlotSession> session);

// Output of a session call. The bytes replace whatever was parked and the
// length output is set. When they do not fit: -3 with the needed size in the
// last-error text, the bytes stay parked. Otherwise they are copied, the slot
// holds nothing parked, the text is cleared and 0 returned. `out` must be
// usable().
std::int32_t emit_to_slot(Slot& slot, const Output& out, std::string&& bytes);

// A failure of a session operation: its status and the text to set.
struct CallFailure {
  std::int32_t status = VELTO_MOBILE_OPERATION_FAILED;
  std::string message;
};
using CallResult = std::expected<std::string, CallFailure>;

// The frame of a session call that answers with bytes, run after the export
// has checked its own scalar arguments: output arguments (-1), registry lock,
// handle (-2), parked result (-3 with the parked length; the operation does
// not run), then `op(Session&) -> CallResult`, then emit_to_slot.
template <typename Session, typename Op>
std::int32_t session_output_call(std::uint64_t handle, const Output& out, Op&& op) {
  if (!out.usable()) return fail(FrameError::OutputMissing);
  LockedRegistry registry = lock();
  Slot* slot = registry->find(handle);
  if (slot == nullptr) return fail(FrameError::UnknownHandle);
  if (!slot->parked.empty()) {
    *out.length = slot->parked.size();
    return fail(FrameError::ResultParked);
  }
  CallResult result = std::forward<Op>(op)(slot->session_as<Session>());
  if (!result) {
    set_last_error(result.error().message);
    return result.error().status;
  }
  return emit_to_slot(*slot, out, std::move(*result));
}

}  // namespace vl_mobile::abi

#pragma once
// The process-wide registry of open sessions and the frame of a session call.
// The registry mutex guards only the map of handles: a session call finds its
// slot under it, lets it go, and then holds the slot's own mutex for its
// whole duration. Calls on one session are serialised, engine work included;
// calls on different sessions run side by side. A close removes the handle
// under the registry mutex, then waits on the slot's mutex for a call in
// progress on that session before dropping the session; a call that found the
// slot just before the close answers as for an unknown handle.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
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
  explicit Slot(std::unique_ptr<SlotSession> owned) : session(std::move(owned)) {}

  // Held for the whole of a call on this session, and while it is closed.
  std::mutex mutex;
  // Null once the session was closed.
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
  // Shared with the calls in progress, which keep a slot alive while they
  // run even when its handle is closed meanwhile.
  std::unordered_map<std::uint64_t, std::shared_ptr<Slot>> sessions;
  std::uint64_t last_handle = 0;  // the handle issued most recently

  // The slot of a handle; its session may be used only with the slot's
  // mutex held (see lock_slot).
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

// A live session's slot with the slot's mutex held.
class LockedSlot {
 public:
  LockedSlot(std::shared_ptr<Slot> slot, std::unique_lock<std::mutex> lock)
      : slot_(std::move(slot)), lock_(std::move(lock)) {}
  Slot* operator->() const noexcept { return slot_.get(); }
  Slot& operator*() const noexcept { return *slot_; }

 private:
  std::shared_ptr<Slot> slot_;
  std::unique_lock<std::mutex> lock_;
};

// The slot of a handle, locked; none for a handle never issued or closed
// (also when the close came while this call waited for the slot). The
// registry mutex is not held while the slot's mutex is waited for.
std::optional<LockedSlot> lock_slot(std::uint64_t handle);

// Registers a finished session under a new handle (the last step of an open).
std::uint64_t register_session(std::unique_ptr<SlotSession> session);
// Removes the handle and drops its session and parked bytes once no call on
// it is in progress; false for an unknown handle.
bool close_session(std::uint64_t handle);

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

// How a session call orders its checks. The steps are always the same (the
// output arguments, the registry lock, the handle, the parked result, the
// operation); export groups differ only in the rules below, so each group
// names one table of them instead of repeating the frame.
enum class ParkedRule : std::uint8_t {
  Refuse,          // -3 with the frame's text, the parked length written out
  RefuseSilently,  // -3 without a text (a call that has no output)
  Ignore,          // the operation runs and the parked bytes stay
};

struct CallOrder {
  // Check the handle first and the output arguments after it.
  bool handle_before_output = false;
  // An unknown handle sets "句柄无效或已关闭"; otherwise -2 leaves the
  // last-error text alone.
  bool unknown_handle_text = true;
  ParkedRule parked = ParkedRule::Refuse;
  // A call without output empties the last-error text on success.
  bool success_clears_text = true;
};

// Key, state, candidate and most lexicon calls: output arguments, lock,
// handle, parked result.
inline constexpr CallOrder kOutputCallOrder{};
// The user-entry listing: the handle is checked before the output triple.
inline constexpr CallOrder kListingCallOrder{.handle_before_output = true};
// Adding, removing and promoting an entry (and flushing): they answer with
// a status only, so a parked result neither blocks them nor is touched.
inline constexpr CallOrder kEntryWriteCallOrder{.parked = ParkedRule::Ignore};
// System-dictionary pages: an unknown handle is -2 without a text.
inline constexpr CallOrder kDictionaryPageCallOrder{.unknown_handle_text = false};
// Hiding a system-dictionary entry: only the operation's own failure sets a
// text; success leaves it as the previous call left it.
inline constexpr CallOrder kDictionaryHideCallOrder{
    .unknown_handle_text = false, .parked = ParkedRule::RefuseSilently, .success_clears_text = false};

namespace detail {

// The locked slot of a handle, or the status refusing it: the handle and
// parked-result steps of the frame. `out` is null for a call without output.
inline std::expected<LockedSlot, std::int32_t> admit(std::uint64_t handle, const Output* out, const CallOrder& order) {
  std::optional<LockedSlot> slot = lock_slot(handle);
  if (!slot) {
    if (!order.unknown_handle_text) return std::unexpected(VELTO_MOBILE_UNKNOWN_HANDLE);
    return std::unexpected(fail(FrameError::UnknownHandle));
  }
  if (order.handle_before_output && out != nullptr && !out->usable()) {
    return std::unexpected(fail(FrameError::OutputMissing));
  }
  if (!(*slot)->parked.empty() && order.parked != ParkedRule::Ignore) {
    if (order.parked == ParkedRule::RefuseSilently) return std::unexpected(VELTO_MOBILE_BUFFER_TOO_SMALL);
    if (out != nullptr) *out->length = (*slot)->parked.size();
    return std::unexpected(fail(FrameError::ResultParked));
  }
  return std::move(*slot);
}

}  // namespace detail

// The frame of a session call that answers with bytes, run after the export
// has checked its own scalar arguments: output arguments (-1), the session's
// lock, handle (-2), parked result (-3 with the parked length; the operation
// does not run), then `op(Session&) -> CallResult`, then emit_to_slot.
// `order` moves or silences steps for the exports that need it.
template <typename Session, typename Op>
std::int32_t session_output_call(std::uint64_t handle, const Output& out, Op&& op,
                                 const CallOrder& order = kOutputCallOrder) {
  if (!order.handle_before_output && !out.usable()) return fail(FrameError::OutputMissing);
  auto slot = detail::admit(handle, &out, order);
  if (!slot) return slot.error();
  CallResult result = std::forward<Op>(op)((*slot)->template session_as<Session>());
  if (!result) {
    set_last_error(result.error().message);
    return result.error().status;
  }
  return emit_to_slot(**slot, out, std::move(*result));
}

// The frame of a session call that answers with a status only: the
// session's lock, handle, the parked rule of `order`, then `op(Session&) ->
// std::expected<void, CallFailure>`. Success returns 0.
template <typename Session, typename Op>
std::int32_t session_status_call(std::uint64_t handle, const CallOrder& order, Op&& op) {
  auto slot = detail::admit(handle, nullptr, order);
  if (!slot) return slot.error();
  std::expected<void, CallFailure> result = std::forward<Op>(op)((*slot)->template session_as<Session>());
  if (!result) {
    set_last_error(result.error().message);
    return result.error().status;
  }
  if (order.success_clears_text) clear_last_error();
  return VELTO_MOBILE_OK;
}

}  // namespace vl_mobile::abi

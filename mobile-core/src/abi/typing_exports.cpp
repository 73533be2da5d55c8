// Session exports of typing: key presses and releases, switches, redraws,
// candidate selection, deletion and reordering, and abandoning the input
// context. Each answers with the session's action record.
#include <cstdint>
#include <string_view>

#include "abi/frame.hpp"
#include "abi/registry.hpp"
#include "runtime/mobile_session.hpp"

using namespace vl_mobile::abi;
using vl_mobile::HostAction;
using vl_mobile::runtime::MobileSession;

namespace {

constexpr std::string_view kUnknownKey = "未知按键或未定义修饰位";
constexpr std::string_view kBadStateValue = "状态取值只能是 0 关、1 开、2 取反";
constexpr std::string_view kUnknownState = "未知的状态编号";
constexpr std::string_view kCandidateFromOne = "候选序号必须从 1 开始";

// Runs one typing operation of a session and answers with its record.
template <typename Op>
std::int32_t typing_call(std::uint64_t handle, std::uint8_t* buffer, std::uint64_t capacity,
                         std::uint64_t* out_len, Op&& op) {
  // The caller's buffer, capacity and length pointer travel together as one Output, so an
  // operation only has to produce a CallResult and never touches the raw output parameters itself.
  return guard([&] {
    return session_output_call<MobileSession>(handle, Output{buffer, capacity, out_len}, std::forward<Op>(op));
  });
}

CallResult encoded(const MobileSession& session, const HostAction& action) { return session.encode_action(action); }

// Press and release share this step, so both report an unusable key the same way. An empty
// optional means the session did not accept the key or its modifiers, and it becomes a failure
// rather than an empty record.
CallResult key_result(const MobileSession& session, const std::optional<HostAction>& action) {
  if (!action) return std::unexpected(CallFailure{VELTO_MOBILE_UNKNOWN_KEY, std::string(kUnknownKey)});
  return encoded(session, *action);
}

}  // namespace

extern "C" {

// The kind, code point and modifiers go on unchecked; the session alone decides whether they name
// a key.
VELTO_MOBILE_API int32_t velto_mobile_key_down(uint64_t handle, uint32_t kind, uint32_t code_point,
                                               uint32_t modifiers, uint8_t* buffer, uint64_t capacity,
                                               uint64_t* out_len) {
  return typing_call(handle, buffer, capacity, out_len, [&](MobileSession& session) {
    return key_result(session, session.handle_key(kind, code_point, modifiers));
  });
}

VELTO_MOBILE_API int32_t velto_mobile_key_up(uint64_t handle, uint32_t kind, uint32_t code_point, uint32_t modifiers,
                                             uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  return typing_call(handle, buffer, capacity, out_len, [&](MobileSession& session) {
    return key_result(session, session.handle_key_up(kind, code_point, modifiers));
  });
}

// Switches one state of the session: 0 turns it off, 1 turns it on and 2 inverts it. The new value
// is worked out inside the session call, because inverting needs the current one.
VELTO_MOBILE_API int32_t velto_mobile_set_state(uint64_t handle, uint32_t state_id, uint32_t value, uint8_t* buffer,
                                                uint64_t capacity, uint64_t* out_len) {
  return guard([&] {
    // A value above 2 is refused before the handle is looked up, so it answers this way even when
    // the handle is unknown.
    if (value > 2) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kBadStateValue);
    return session_output_call<MobileSession>(
        handle, Output{buffer, capacity, out_len}, [&](MobileSession& session) -> CallResult {
          // Read after the registry steps, so a parked result answers first.
          const auto current = session.state_value(state_id);
          // An unknown state number reads as an empty optional, so this check must come before the
          // dereference below.
          if (!current) return std::unexpected(CallFailure{VELTO_MOBILE_BAD_ARGUMENT, std::string(kUnknownState)});
          // With value 2 a state that is on becomes off. With 0 or 1 the current state plays no
          // part, and 0 gives false because it is not 1.
          const bool on = value == 2 ? !*current : value == 1;
          const auto action = session.set_state(state_id, on);
          // Setting can fail separately from reading, so its result is checked too before it is
          // dereferenced.
          if (!action) return std::unexpected(CallFailure{VELTO_MOBILE_BAD_ARGUMENT, std::string(kUnknownState)});
          return encoded(session, *action);
        });
  });
}

// Encodes the state as it stands, with no HostAction involved, so a front end can redraw without
// sending a key.
VELTO_MOBILE_API int32_t velto_mobile_snapshot(uint64_t handle, uint8_t* buffer, uint64_t capacity,
                                               uint64_t* out_len) {
  return typing_call(handle, buffer, capacity, out_len,
                     [](MobileSession& session) -> CallResult { return session.encode_snapshot(); });
}

VELTO_MOBILE_API int32_t velto_mobile_select_candidate(uint64_t handle, uint32_t n, uint8_t* buffer,
                                                       uint64_t capacity, uint64_t* out_len) {
  // Candidates count from 1, and 0 is refused before the handle is used. A number past the end of
  // the list is not checked here but goes on to the session.
  if (n == 0) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kCandidateFromOne);
  return typing_call(handle, buffer, capacity, out_len, [&](MobileSession& session) {
    return encoded(session, session.select_candidate(n));
  });
}

VELTO_MOBILE_API int32_t velto_mobile_delete_candidate(uint64_t handle, uint32_t n, uint8_t* buffer,
                                                       uint64_t capacity, uint64_t* out_len) {
  if (n == 0) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kCandidateFromOne);
  return typing_call(handle, buffer, capacity, out_len, [&](MobileSession& session) {
    return encoded(session, session.delete_candidate(n));
  });
}

VELTO_MOBILE_API int32_t velto_mobile_reorder_candidate(uint64_t handle, uint32_t n, uint32_t target,
                                                        uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  // Both the candidate and its destination count from 1. Equal numbers are not refused here and
  // reach the session.
  if (n == 0 || target == 0) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kCandidateFromOne);
  return typing_call(handle, buffer, capacity, out_len, [&](MobileSession& session) {
    return encoded(session, session.reorder_candidate(n, target));
  });
}

// Answers through the changed flag instead of an action record, so it takes the slot itself rather
// than going through typing_call.
VELTO_MOBILE_API int32_t velto_mobile_abandon_context(uint64_t handle, uint8_t* changed) {
  return guard([&] {
    // The slot stays in this local until the lambda returns, so the parked check and the
    // abandoning work on the same held slot.
    std::optional<LockedSlot> slot = lock_slot(handle);
    if (!slot) return fail(FrameError::UnknownHandle);
    // The front end has not applied the last answer yet; dropping the
    // context now would lose what it describes.
    if (!(*slot)->parked.empty()) return fail(FrameError::ContextResultParked);
    const bool was_changed = (*slot)->session_as<MobileSession>().abandon_context();
    // The flag is optional, and a null pointer skips it. It is written only on success, so after a
    // failure the caller's byte keeps its old value.
    if (changed != nullptr) *changed = was_changed ? 1 : 0;
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

}  // extern "C"

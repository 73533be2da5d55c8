/*
 * Keeps the process-wide map from handles to sessions, and delivers or parks the results of
 * session calls. Opening inserts a slot, a session call locks one through lock_slot, and closing
 * first unmaps the slot and then empties it. A slot can outlive its map entry, so a null session
 * pointer is what tells a call that waited behind a close that it came too late.
 */
#include "abi/registry.hpp"

namespace vl_mobile::abi {

namespace {

// Wraps to 1, so 0 is never issued; the open exports write 0 to the caller before a handle exists.
std::uint64_t successor(std::uint64_t handle) noexcept { return handle == UINT64_MAX ? 1 : handle + 1; }

}  // namespace

Slot* Registry::find(std::uint64_t handle) noexcept {
  auto it = sessions.find(handle);
  return it == sessions.end() ? nullptr : it->second.get();
}

std::uint64_t Registry::insert(std::unique_ptr<SlotSession> session) {
  if (!session) throw std::logic_error("registering an empty session");
  std::uint64_t next = successor(last_handle);
  while (sessions.contains(next)) next = successor(next);
  sessions.emplace(next, std::make_shared<Slot>(std::move(session)));
  // Advanced only after emplace, so an exception there leaves the count as it was.
  last_handle = next;
  return next;
}

LockedRegistry lock() {
  // Created on first use and deliberately never destroyed: exports may still
  // run on other threads while the process exits.
  static std::mutex* mutex = new std::mutex;
  static Registry* registry = new Registry;
  return LockedRegistry(*mutex, *registry);
}

std::optional<LockedSlot> lock_slot(std::uint64_t handle) {
  std::shared_ptr<Slot> slot;
  {
    LockedRegistry registry = lock();
    auto it = registry->sessions.find(handle);
    if (it == registry->sessions.end()) return std::nullopt;
    slot = it->second;
  }
  std::unique_lock<std::mutex> held(slot->mutex);
  if (slot->session == nullptr) return std::nullopt;
  return LockedSlot(std::move(slot), std::move(held));
}

std::uint64_t register_session(std::unique_ptr<SlotSession> session) {
  LockedRegistry registry = lock();
  return registry->insert(std::move(session));
}

bool close_session(std::uint64_t handle) {
  std::shared_ptr<Slot> slot;
  {
    LockedRegistry registry = lock();
    auto it = registry->sessions.find(handle);
    if (it == registry->sessions.end()) return false;
    slot = std::move(it->second);
    registry->sessions.erase(it);
  }
  // Waits for a call in progress on this session; calls that wait behind
  // this one find the slot closed.
  std::unique_ptr<SlotSession> dropped;
  {
    std::lock_guard<std::mutex> held(slot->mutex);
    // Moved out under the mutex but destroyed after its release, so the session's destructor runs
    // with neither mutex held.
    dropped = std::move(slot->session);
    std::string().swap(slot->parked);
  }
  return true;
}

std::int32_t emit_to_slot(Slot& slot, const Output& out, std::string&& bytes) {
  if (out.deliver(bytes)) {
    slot.parked.clear();
    clear_last_error();
    return VELTO_MOBILE_OK;
  }
  slot.parked = std::move(bytes);
  // The size is read from the slot because bytes has already been moved from.
  set_last_error(output_too_small_message(slot.parked.size()));
  return VELTO_MOBILE_BUFFER_TOO_SMALL;
}

}  // namespace vl_mobile::abi

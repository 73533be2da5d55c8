#pragma once
// How a desktop program holds one session of the core library: the handle,
// closed by whoever owns it; one output buffer reused by every call that
// returns a state record; and the few configuration texts the front end
// needs on every key. Nothing here raises: failures are false, and the
// reason is `lastError` on the same thread.
#include <cstdint>
#include <string>
#include <vector>

#include "velto/desktop/snapshot.hpp"
#include "velto/velto_mobile_core.h"

namespace velto {

// The oldest C interface the desktop programs work with.
inline constexpr std::int32_t kRequiredAbiVersion = 28;
inline constexpr std::size_t kInitialBufferSize = 8192;

// This thread's error text of the client layer's own making (for example a
// refused core version). Separate from the core's per-thread text.
std::string& hostError();

class Session {
 public:
  // The key path runs its own calls against these two, with the same
  // parked-result protocol as `transact`.
  std::uint64_t handle = 0;  // 0: no session
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kInitialBufferSize);

  // Read at `open`; `desktopCommand` numbers the six hotkeys in this order.
  std::string settingsKey;
  std::string vocabularyKey;
  std::string schemeSwitcherKey;
  std::string auxiliaryMenuKey;
  std::string shapeModeMenuKey;
  std::string addWordKey;
  std::string shapeCodeDisplay = "both";
  std::string pinyinCodeDisplay = "both";

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  ~Session();

  // Opens a session of the profile `root` for the table `scheme` (empty:
  // the core chooses), closing any session held before, also when this
  // open fails. `pinyinRoot` is the pinyin companion profile, or empty.
  bool open(const std::string& root, const std::string& scheme, std::uint32_t flags,
            const std::string& pinyinRoot);

  // The current state record, decoded into `out`.
  bool snapshot(Snapshot& out);

  // Runs one record-returning session call: `call(buffer, capacity,
  // &length)` returns the core's status. A result parked for want of room
  // is fetched after growing the buffer to the size the core asked for.
  template <class Call>
  bool transact(Call&& call, Snapshot& out) {
    if (handle == 0) return false;
    std::uint64_t length = 0;
    std::int32_t status = call(buffer.data(), static_cast<std::uint64_t>(buffer.size()), &length);
    if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) status = fetchParked(length);
    return finishRecord(status, length, out);
  }

  // The error text of the last failed call on this thread: the client
  // layer's own while it is set, else the core's.
  static std::string lastError();

  // 1 to 6 when the key is one of the six desktop hotkeys and nothing is
  // being typed, shown for deletion or prompted; else 0.
  std::int32_t desktopCommand(std::uint32_t key, std::uint32_t modifiers);

  // Ctrl+Alt+digit moves that candidate of the page to the first place;
  // true when the new record says the key was handled.
  bool pinCandidateKey(std::uint32_t key, std::uint32_t modifiers, Snapshot& out);

 private:
  std::int32_t fetchParked(std::uint64_t& length);
  bool finishRecord(std::int32_t status, std::uint64_t length, Snapshot& out);
  void close() noexcept;
};

}  // namespace velto

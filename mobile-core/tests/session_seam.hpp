#pragma once
// Test-only: a session whose one operation answers with a fixed number of
// bytes, driven through the real session-call frame. Not part of the library.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "abi/registry.hpp"

namespace vl_mobile::testing {

enum class Behaviour { Answer, Fail, Throw };

class ScriptedSession : public abi::SlotSession {
 public:
  explicit ScriptedSession(std::size_t answer_size, Behaviour behaviour = Behaviour::Answer)
      : answer_size_(answer_size), behaviour_(behaviour) {}

  // Counts how often the operation really ran, so a refused call shows.
  int runs = 0;

  abi::CallResult run() {
    ++runs;
    if (behaviour_ == Behaviour::Throw) throw std::runtime_error("broken invariant");
    if (behaviour_ == Behaviour::Fail) return std::unexpected(abi::CallFailure{VELTO_MOBILE_OPERATION_FAILED, "操作失败"});
    return answer(answer_size_, runs);
  }

  // Distinct bytes per run, so a stale parked result cannot pass for a new one.
  static std::string answer(std::size_t size, int run) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(run)) % 251);
    return bytes;
  }

 private:
  std::size_t answer_size_;
  Behaviour behaviour_;
};

inline std::uint64_t open_scripted(std::size_t answer_size, Behaviour behaviour = Behaviour::Answer) {
  return abi::register_session(std::make_unique<ScriptedSession>(answer_size, behaviour));
}

// A session call that answers with bytes, as the key and candidate exports do.
inline std::int32_t scripted_call(std::uint64_t handle, std::uint8_t* buffer, std::uint64_t capacity,
                                  std::uint64_t* out_len) {
  return abi::guard([&] {
    return abi::session_output_call<ScriptedSession>(handle, abi::Output{buffer, capacity, out_len},
                                                     [](ScriptedSession& s) { return s.run(); });
  });
}

inline ScriptedSession* scripted(std::uint64_t handle) {
  auto registry = abi::lock();
  abi::Slot* slot = registry->find(handle);
  return slot ? &slot->session_as<ScriptedSession>() : nullptr;
}

// Starts a test from a registry as a fresh process has it.
inline void reset_registry() {
  auto registry = abi::lock();
  registry->sessions.clear();
  registry->last_handle = 0;
}

}  // namespace vl_mobile::testing

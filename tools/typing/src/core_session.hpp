#pragma once
// One pinyin or shape session of the core library, driven through its C
// interface only, as any outside front end would.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto_type {

struct SessionRequest {
  std::string data_root;                  // the profile root
  std::optional<std::string> write_root;  // private root for configuration and user data
  std::string table;                      // empty: the configuration chooses
  bool shape = false;                     // a shape session on a shape profile root
  std::string pinyin_root;                // a shape session's pinyin companion; empty: none
};

class CoreSession {
 public:
  // Opens the session; on failure returns nothing and sets `error`.
  static std::optional<CoreSession> open(const SessionRequest& request, std::string& error);

  CoreSession(CoreSession&& other) noexcept;
  CoreSession& operator=(CoreSession&&) = delete;
  CoreSession(const CoreSession&) = delete;
  ~CoreSession();

  // Presses the character key `c` (no modifiers). The record's bytes, valid
  // until the next call, or an empty span with `error` set.
  std::span<const std::uint8_t> key(char32_t c, std::string& error);
  // The current state as a record (action code 1), or an empty span.
  std::span<const std::uint8_t> snapshot(std::string& error);
  // Drops the composition without committing anything.
  bool reset(std::string& error);

 private:
  explicit CoreSession(std::uint64_t handle) : handle_(handle), buffer_(kInitialCapacity) {}
  // Completes `call`, which returned `status` with `length` bytes needed.
  std::span<const std::uint8_t> finish(const char* call, std::int32_t status, std::uint64_t length,
                                       std::string& error);

  static constexpr std::size_t kInitialCapacity = 64 * 1024;
  std::uint64_t handle_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// The calling thread's last-error text of the core.
std::string core_last_error();

}  // namespace velto_type

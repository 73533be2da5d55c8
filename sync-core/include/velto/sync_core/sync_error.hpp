#pragma once
// The one error of the sync core: a whole message for the user, in Chinese,
// which the C interface passes on as the error text. No message ever holds a
// key, a recovery code or an opened payload.
#include <expected>
#include <string>

namespace vl_sync_core {

struct SyncError {
  std::string message;
  friend bool operator==(const SyncError&, const SyncError&) = default;
};

template <typename T>
using SyncResult = std::expected<T, SyncError>;

}  // namespace vl_sync_core

#pragma once
// What the user-data model needs from a pinyin key scheme: the two code
// functions that move rows between the stored (canonical) codes and the
// codes a session of that scheme types. The pinyin-learning mapper
// implements this interface; user data never depends on that library.
#include <string>
#include <string_view>

#include "velto/user_data/model.hpp"
#include "velto/user_data/operation.hpp"

namespace vl_user_data {

class CodeMapping {
 public:
  virtual ~CodeMapping() = default;
  // The code under which a stored row (code, word) is used in the session.
  virtual std::string runtime_code(std::string_view code, std::string_view word) const = 0;
  // The stored form of a code typed in the session.
  virtual std::string normalize_raw(std::string_view code) const = 0;
};

// The stored data as the session's scheme sees it.
UserData remap_to_runtime(const UserData& stored, const CodeMapping& mapping);
// A queued operation in its stored form.
UserDataOperation remap_to_stored(const UserDataOperation& operation, const CodeMapping& mapping);

}  // namespace vl_user_data

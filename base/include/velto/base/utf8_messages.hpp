#pragma once
// Message texts about UTF-8 that several modules show to users.
#include <string_view>

namespace vl_base {

// What a message says of a file that is not UTF-8 text.
inline constexpr std::string_view kNotUtf8Text = "不是 UTF-8 文本";

}  // namespace vl_base

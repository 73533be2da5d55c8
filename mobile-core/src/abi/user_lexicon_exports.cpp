// Exports over a profile's user lexicon that need no session.
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "abi/frame.hpp"
#include "velto/base/unicode.hpp"
#include "velto/user_data/store.hpp"

using namespace vl_mobile::abi;

namespace {

}  // namespace

extern "C" {

VELTO_MOBILE_API int32_t velto_mobile_restore_automatic_order(const char* root, uint64_t root_len) {
  return guard([&]() -> std::int32_t {
    constexpr std::string_view kNotText = "数据根不是合法 UTF-8";
    auto text = utf8_from_raw(root, root_len);
    if (!text) return refuse(text.error(), kNotText);
    // A NUL would cut the path short at the system call and reset the
    // stores of another directory.
    if (text->find('\0') != std::string_view::npos) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kNotText);
    if (vl_base::trim_white_space(*text).empty()) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "数据根为空");
    auto reset = vl_user_data::restore_automatic_order_in_directory(std::filesystem::path(std::string(*text)) /
                                                                    "user-data");
    if (!reset) return refuse(VELTO_MOBILE_OPERATION_FAILED, reset.error().message());
    // The resets are stored even when their number does not fit the result.
    if (*reset > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return refuse(VELTO_MOBILE_OPERATION_FAILED, "手工排序记录数超过接口上限");
    }
    clear_last_error();
    return static_cast<std::int32_t>(*reset);
  });
}

}  // extern "C"

#pragma once
// The download server's origin ("https://host[:port]"), named by the build.
// Tests may name a loopback server instead through the environment variable
// VELTO_DOWNLOAD_BASE_URL; any other value there is ignored, so nothing
// outside the machine can be put in the build's place.
#include <string>
#include <string_view>

namespace vl_base {

inline constexpr const char* kDownloadOriginVariable = "VELTO_DOWNLOAD_BASE_URL";

// localhost, [::1] or 127.x.y.z (four decimal numbers up to 255).
bool is_loopback_host(std::string_view host);

// True for "http://" or "https://" followed by a loopback host (localhost,
// 127.x.y.z, [::1]) and an optional decimal port, with nothing after it.
bool is_loopback_origin(std::string_view text);

// The environment's loopback origin when there is one, else `built_in`.
std::string download_origin(std::string_view built_in);

}  // namespace vl_base

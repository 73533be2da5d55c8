// The download origin and the one override tests may make.
#include "velto/base/download_origin.hpp"

#include <charconv>
#include <cstdlib>

namespace vl_base {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 as four decimal numbers of at most 255.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view piece = host.substr(0, dot);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The end check rejects a piece with trailing non-digits, such as "1x"; a trailing dot leaves
    // an empty piece, which fails too.
    if (piece.empty() || piece.size() > 3 || ec != std::errc() || end != piece.data() + piece.size() || value > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool is_loopback_origin(std::string_view text) {
  if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else if (text.starts_with("https://")) {
    text.remove_prefix(8);
  } else {
    return false;
  }
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay on the host because is_loopback_host compares against the bracketed form;
    // "[::1]:8080" splits into "[::1]" and ":8080".
    host = text.substr(0, close + 1);
    port = text.substr(close + 1);
  } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon);
  }
  if (!port.empty()) {
    // A colon and one to five digits. A path is refused as well, since it ends up in the port or
    // the host and matches neither.
    if (port.size() < 2 || port.size() > 6 || port.front() != ':') return false;
    for (const char c : port.substr(1))
      if (c < '0' || c > '9') return false;
  }
  return is_loopback_host(host);
}

std::string download_origin(std::string_view built_in) {
  const char* custom = std::getenv(kDownloadOriginVariable);
  // An unset variable or a non-loopback origin falls back silently to the built-in one.
  if (custom != nullptr && is_loopback_origin(custom)) return custom;
  return std::string(built_in);
}

}  // namespace vl_base

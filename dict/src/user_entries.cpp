// Reading the user entries of a session.
#include "velto/dict/user_entries.hpp"

#include <cctype>
#include <charconv>
#include <utility>

#include "velto/velto_mobile_core.h"

namespace velto::dict {

namespace {

// Enough for a few hundred entries; longer lists are fetched once parked.
constexpr std::size_t kFirstBufferSize = 65536;

// Reads one count after optional white space; false (and `out` untouched)
// when there is no number or it does not fit.
template <class T>
bool readCount(std::string_view& text, T& out) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  T value{};
  // A minus sign is accepted only when T is signed, and a plus sign never is.
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  out = value;
  // Consumes the number and the space before it, so the next call continues there: " 4 2" leaves "
  // 2".
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

}  // namespace

// Leaves `out` untouched on every failure, since the text is built in a local buffer and moved out
// last.
bool userEntries(Session& session, std::uint64_t limit, std::string& out) {
  if (session.handle == 0) return false;
  std::string buffer(kFirstBufferSize, '\0');
  std::uint64_t length = 0;
  std::int32_t status = velto_mobile_user_entries(
      session.handle, limit, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &length);
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    // `length` now holds the full size, so the second call collects the waiting result in one go.
    buffer.resize(static_cast<std::size_t>(length));
    status = velto_mobile_pending_result(session.handle, reinterpret_cast<std::uint8_t*>(buffer.data()),
                                         buffer.size(), &length);
  }
  // A length beyond the buffer would make the resize below pad the text with zero bytes.
  if (status != VELTO_MOBILE_OK || length > buffer.size()) return false;
  buffer.resize(static_cast<std::size_t>(length));
  out = std::move(buffer);
  return true;
}

Listing parseListing(std::string_view text) {
  Listing listing;
  bool headerSeen = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0, remove nothing and loop forever on an
    // unterminated last line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (!headerSeen) {
      headerSeen = true;
      if (line.starts_with("# ")) {
        std::string_view rest = line.substr(2);
        // The chain stops at the first count that fails: "5 x 7 1" sets entries to 5 and skips the
        // rest.
        static_cast<void>(readCount(rest, listing.entries) && readCount(rest, listing.frequencies) &&
                          readCount(rest, listing.manualOrders) && readCount(rest, listing.truncated));
      }
      continue;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    listing.rows.push_back(Entry{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  return listing;
}

}  // namespace velto::dict

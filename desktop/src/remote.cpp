// The download client: libcurl transfers with a size cap kept while bytes
// arrive, and the line reader of the online catalog.
#include "velto/desktop/remote.hpp"

#include "velto/base/download_origin.hpp"
#include "velto/base/unicode.hpp"
#include "velto/desktop/session.hpp"
#include "velto/velto_mobile_core.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#ifndef VELTO_DOWNLOAD_BASE_URL
#error "VELTO_DOWNLOAD_BASE_URL names the download host (a build setting)"
#endif

namespace velto {

namespace {

constexpr std::string_view kShapeDownloadPath = "/downloads/velto-shape/v1/";

// Once per process, before any handle: transfers run on worker threads and
// libcurl's global setup is not thread-safe.
void initializeCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Whether the address is plain http to a loopback host, the one case where
// http is fetched (tests serve the catalog on 127.0.0.1).
bool isLoopbackHttp(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool loopback = false;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    loopback = std::string_view(scheme) == "http" && vl_base::is_loopback_host(host);
  }
  curl_free(scheme);
  curl_free(host);
  return loopback;
}

int progressCallback(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Remote::Transfer*>(user);
  return transfer->progress(static_cast<std::int64_t>(received), static_cast<std::int64_t>(total)) ? 0 : 1;
}

std::string tooLarge(std::int64_t maximum) { return "内容超过 " + std::to_string(maximum) + " 字节"; }

// What a failed transfer tells the user: a sentence for the common cases,
// libcurl's text after it for whoever needs the detail.
std::string transferError(CURLcode code, const Remote::Transfer& transfer) {
  if (code == CURLE_ABORTED_BY_CALLBACK) return Remote::kCancelled;
  std::string sentence;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: sentence = "找不到服务器，请检查网络连接"; break;
    case CURLE_COULDNT_CONNECT: sentence = "连不上服务器"; break;
    case CURLE_OPERATION_TIMEDOUT:
      sentence = transfer.stallSeconds > 0
                     ? "服务器超过 " + std::to_string(transfer.stallSeconds) + " 秒没有传来数据"
                     : "网络超时";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: sentence = "安全连接失败"; break;
    case CURLE_UNSUPPORTED_PROTOCOL: sentence = "不支持这个下载地址"; break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: sentence = "下载中断"; break;
    default: sentence = "网络错误"; break;
  }
  return sentence + "（" + curl_easy_strerror(code) + "）";
}

}  // namespace

bool Remote::isSafePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '?' || c == '#' || c == '\\') return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    std::string_view segment = path.substr(start, slash - start);
    std::string dots;
    bool onlyDots = !segment.empty();
    while (!segment.empty() && onlyDots) {
      if (segment.front() == '.') {
        dots += '.';
        segment.remove_prefix(1);
      } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' &&
                 (segment[2] == 'e' || segment[2] == 'E')) {
        dots += '.';
        segment.remove_prefix(3);
      } else {
        onlyDots = false;
      }
    }
    if (onlyDots && (dots == "." || dots == "..")) return false;
    start = slash + 1;
  }
  return true;
}

namespace {

// Leading white space and a sign, then decimal digits up to the first other
// character; no digits give 0. Too many digits stop at the type's limit.
std::int64_t leadingInteger(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r' ||
                              text[at] == '\f' || text[at] == '\v')) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

std::size_t Remote::sink(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const std::size_t bytes = size * count;
  const std::uint64_t already = received->body->size();
  if (received->maximum < 0 || already + bytes > static_cast<std::uint64_t>(received->maximum)) {
    received->overflowed = true;
    return 0;  // anything but `bytes` makes libcurl stop with a write error
  }
  received->body->append(data, bytes);
  return bytes;
}

bool Remote::download(const std::string& url, std::int64_t maximum, std::string& body, std::string& error) {
  return download(url, maximum, body, error, Transfer{});
}

bool Remote::download(const std::string& url, std::int64_t maximum, std::string& body, std::string& error,
                      const Transfer& transfer) {
  body.clear();
  initializeCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    error = "起不来 HTTP 客户端";
    return false;
  }
  CURL* curl = handle.get();
  Received received{&body, maximum, false};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Worker threads: the signal-based name-lookup time-out could fire in
  // another thread and take the program down.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The catalog carries the tables' digests, so the transport is all that
  // protects them: https only, http only for a loopback test server.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, isLoopbackHttp(url) ? "http" : "https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Remote::sink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, transfer.timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, transfer.connectTimeoutSeconds);
  if (transfer.stallSeconds > 0) {
    // Below one byte a second for that long: nothing is arriving.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, transfer.stallSeconds);
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  if (maximum >= 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maximum));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, transfer.userAgent.c_str());
  if (transfer.progress) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  handle.reset();

  // An oversized body is refused by libcurl when its length is announced
  // and by the sink otherwise; both are the size error, unless the server
  // had already said no.
  const bool oversized = received.overflowed || result == CURLE_FILESIZE_EXCEEDED;
  if (oversized && (status == 0 || status == 200)) {
    error = tooLarge(maximum);
    return false;
  }
  if (result != CURLE_OK && !oversized) {
    error = transferError(result, transfer);
    return false;
  }
  if (status != 200) {
    error = "服务器返回 " + std::to_string(status);
    return false;
  }
  if (static_cast<std::int64_t>(body.size()) > maximum) {
    error = tooLarge(maximum);
    return false;
  }
  return true;
}

std::string Remote::sizeText(std::int64_t bytes) {
  char text[64];
  if (bytes < 1048576)
    std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>(bytes / 1024));
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string Remote::trim(std::string text) {
  constexpr std::string_view kBlanks = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::vector<Remote::Entry> Remote::parse(std::string_view text) {
  std::vector<Entry> entries;
  std::set<std::string> ids;  // of the entries kept
  Entry entry;
  bool inEntry = false;
  std::optional<std::string> section;  // none right after "[[tables]]"
  auto finish = [&] {
    if (!inEntry || entry.id.empty() || entry.path.empty() || entry.sha256.empty()) return;
    if (!isSafePath(entry.path)) return;
    if (entry.display_name.empty()) entry.display_name = entry.id;
    // Menus show the name before the core checks it at install: one the
    // core would refuse (a control or direction-changing character) is not
    // shown at all.
    if (!vl_base::is_display_name(entry.display_name)) return;
    // Both would install as the same table, so that a click on one would
    // remove what the other installed: the first keeps the id.
    if (!ids.insert(entry.id).second) return;
    entries.push_back(std::move(entry));
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trim(std::string(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line == "[[tables]]") {
      finish();
      entry = Entry{};
      inEntry = true;
      section.reset();
      continue;
    }
    if (line.front() == '[') {
      std::string name = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
      if (name.starts_with("tables.")) name.erase(0, 7);
      section = std::move(name);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0 || !inEntry) continue;
    const std::string key = trim(line.substr(0, equals));
    std::string value = trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!section) {
      if (key == "id") entry.id = std::move(value);
      else if (key == "display_name") entry.display_name = std::move(value);
      else if (key == "family_name") entry.family_name = std::move(value);
      else if (key == "version") entry.version = std::move(value);
    } else if (*section == "runtime") {
      if (key == "path") entry.path = std::move(value);
      else if (key == "sha256") entry.sha256 = std::move(value);
      else if (key == "bytes") entry.bytes = leadingInteger(value);
    }
  }
  finish();
  return entries;
}

std::string Remote::origin() { return vl_base::download_origin(VELTO_DOWNLOAD_BASE_URL); }

std::string Remote::shapeBaseUrl() { return origin() + std::string(kShapeDownloadPath); }

bool Remote::install(const std::string& dataRoot, const Entry& entry, std::string& error) {
  return install(dataRoot, entry, error, Transfer{});
}

bool Remote::install(const std::string& dataRoot, const Entry& entry, std::string& error, const Transfer& transfer) {
  // The declared size is tested first, so an oversized table costs no traffic.
  if (entry.bytes > kTableMaximum) {
    char size[64];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(entry.bytes) / 1048576.0);
    error = std::string("这张表声称有 ") + size + "，超过上限，没有下载";
    return false;
  }
  std::string content;
  std::string failure;
  if (!download(shapeBaseUrl() + entry.path, kTableMaximum, content, failure, transfer)) {
    error = "下载失败：" + failure;
    return false;
  }
  const std::int32_t status = velto_mobile_install_table(
      dataRoot.data(), dataRoot.size(), entry.id.data(), entry.id.size(), entry.version.data(), entry.version.size(),
      entry.display_name.data(), entry.display_name.size(), entry.sha256.data(), entry.sha256.size(),
      reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  if (status == 0) return true;
  error = Session::lastError();
  if (error.empty()) error = "装入失败";
  return false;
}

std::map<std::string, std::string> Remote::installedTables(const std::vector<ManagedTable>& tables) {
  constexpr std::string_view kDownloaded = "downloaded/";
  constexpr std::string_view kOnline = "online-";
  std::map<std::string, std::string> installed;
  for (const ManagedTable& table : tables) {
    const std::size_t at = table.file.find(kDownloaded);
    if (!table.selectable || at == std::string::npos) continue;
    std::string id = table.file.substr(at + kDownloaded.size());
    id = id.substr(0, id.find('/'));
    installed[id.starts_with(kOnline) ? id.substr(kOnline.size()) : id] = id;  // a later row wins
  }
  return installed;
}

}  // namespace velto

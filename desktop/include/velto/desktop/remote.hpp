#pragma once
// The client side of the download server: a size-capped HTTP GET and the
// tolerant line reader of the server's shape-table catalog. Nothing here
// verifies or installs a table: the core checks the digest when it installs.
// Nothing raises; failures are false with a Chinese error text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "velto/desktop/schemes.hpp"

namespace velto {

class Remote {
 public:
  // One downloadable table of the catalog. Copyable: menus and jobs keep copies.
  struct Entry {
    std::string id;
    std::string display_name;  // the id when the catalog gives none
    std::string family_name;
    std::string version;
    std::string path;    // below the shape download base, appended unchanged
    std::string sha256;  // hex digest of the table file, passed on to the core
    std::int64_t bytes = 0;  // the size the catalog claims; 0 when missing

    bool operator==(const Entry&) const = default;
  };

  // How one transfer runs. The defaults are the add-on's; the settings
  // program passes its own.
  struct Transfer {
    long timeoutSeconds = 20;  // whole transfer; 0: none
    long connectTimeoutSeconds = 20;
    // Gives up when no byte arrived for this long (waiting for the answer
    // included); 0: never. A slow but moving transfer goes on.
    long stallSeconds = 0;
    std::string userAgent = "velto-fcitx5/0.1";
    // Called as bytes arrive (received, announced total or 0); returning
    // false stops the transfer.
    std::function<bool(std::int64_t received, std::int64_t total)> progress;
  };

  // What the write callback fills: the body, refused past `maximum`.
  struct Received {
    std::string* body = nullptr;
    std::int64_t maximum = 0;
    bool overflowed = false;
  };

  static constexpr const char* kCancelled = "已取消";
  static constexpr std::int64_t kCatalogMaximum = 1048576;  // 1 MiB
  static constexpr std::int64_t kTableMaximum = 67108864;   // 64 MiB

  // GET `url` into `body`: true only for status 200 and a body of at most
  // `maximum` bytes. Only https is fetched, plain http only from a loopback
  // host; redirects are not followed. On false `error` says why and `body`
  // holds whatever arrived. A transfer error is a Chinese sentence with
  // libcurl's own text after it in brackets; a transfer stopped by the
  // progress callback is kCancelled.
  static bool download(const std::string& url, std::int64_t maximum, std::string& body, std::string& error);
  static bool download(const std::string& url, std::int64_t maximum, std::string& body, std::string& error,
                       const Transfer& transfer);

  // The write callback; `user` designates a `Received`. Takes size * count
  // bytes, or none (which stops the transfer) when they would pass the maximum.
  static std::size_t sink(char* data, std::size_t size, std::size_t count, void* user);

  // The catalog's surviving entries in catalog order; never fails. An entry
  // whose display name the core would refuse is dropped, and so is one whose
  // id an earlier surviving entry has.
  static std::vector<Entry> parse(std::string_view text);

  static std::string trim(std::string text);

  // A table's size as lists show it: "%lld KB" below 1 MiB (size / 1024),
  // else "%.1f MB".
  static std::string sizeText(std::int64_t bytes);

  // False for a catalog path that could leave the download directory once
  // a server or a proxy resolves it: empty or absolute, a "." or ".."
  // segment (also as %2e), a query or fragment, a backslash or a control
  // character.
  static bool isSafePath(std::string_view path);

  // Downloads one table of the catalog (its declared size checked first,
  // at most kTableMaximum bytes) and has the core verify and install it
  // under `dataRoot`. False with the error text: the size refusal,
  // "下载失败：" + the download's error, or the core's text ("装入失败"
  // when it gives none). Runs on a worker thread.
  static bool install(const std::string& dataRoot, const Entry& entry, std::string& error);
  static bool install(const std::string& dataRoot, const Entry& entry, std::string& error,
                      const Transfer& transfer);

  // Installed downloads by catalog id: the core's shape tables whose file
  // lies under "downloaded/<installed id>/"; the installed id is "online-"
  // + the catalog id. A later row wins.
  static std::map<std::string, std::string> installedTables(const std::vector<ManagedTable>& tables);

  // The download server's scheme and host ("https://host"), as the build
  // names it. For tests, the environment variable VELTO_DOWNLOAD_BASE_URL
  // may name a loopback origin instead; any other value is ignored (the
  // core's model plan follows the same rule).
  static std::string origin();
  // Where the catalog and the shape tables lie: origin + "/downloads/velto-shape/v1/".
  static std::string shapeBaseUrl();
};

}  // namespace velto

#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests of download code: fixed
// answers per path, one connection at a time, every request recorded. It
// never reaches beyond the loopback interface.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopback_http {

enum class Framing {
  Announced,       // Content-Length
  Unannounced,     // no length: the body ends when the connection closes
  Chunked,         // Transfer-Encoding: chunked
  EndlessChunked,  // chunks of the body, repeated until the client hangs up
};

struct Reply {
  int status = 200;
  std::string body;
  Framing framing = Framing::Announced;
  std::size_t chunkSize = 16384;
  std::chrono::milliseconds delay{0};  // before the status line
  std::chrono::milliseconds chunkDelay{0};  // before each later piece of an (un)announced body
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Request {
  std::string target;  // as on the request line, e.g. "/a/catalog.toml"
  std::string userAgent;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Paths not routed are answered 404.
  void route(const std::string& target, Reply reply);
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  std::vector<Request> requests() const;
  std::size_t count(const std::string& target) const;

 private:
  void serve();
  void answer(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace loopback_http

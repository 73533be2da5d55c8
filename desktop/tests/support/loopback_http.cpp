// The loopback test server: plain sockets, one thread, fixed answers.
#include "loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace loopback_http {

namespace {

// Sends everything or reports that the peer is gone.
bool sendAll(int fd, std::string_view bytes) {
  // `send` may accept only part of the bytes, so the accepted part is dropped and the rest is
  // offered again.
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a closed peer gives an error here; otherwise SIGPIPE would end the whole
    // test program.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

std::string chunk(std::string_view bytes) {
  char size[32];
  // The size is in hexadecimal: 16384 bytes start with "4000". An empty piece would come out as
  // the end marker "0", so callers pass only non-empty ones.
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return std::string(size) + std::string(bytes) + "\r\n";
}

std::string headerValue(std::string_view head, std::string_view name) {
  std::size_t at = 0;
  // Starting at the first line break skips the request line.
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    // Without a further line break the length becomes huge, and `substr` cuts it to the end of the
    // text.
    const std::string_view line = head.substr(at, head.find("\r\n", at) - at);
    // The size test comes first because it guards both the index and the comparison. The colon
    // must follow directly, so a longer name with the same beginning does not match.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
  }
  return {};
}

}  // namespace

Server::Server() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which `getsockname` reads back below.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    // The destructor does not run when a constructor throws, so the socket had to be closed by
    // hand.
    throw std::runtime_error("bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since `serve` uses the listener at once. Clients can already connect when the
  // constructor returns.
  thread_ = std::thread([this] { serve(); });
}

Server::~Server() {
  // The thread is joined before the listener is closed, because it may still be polling that
  // descriptor. An idle server stops within about 50 ms; a silent client can hold it for up to 5
  // seconds.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void Server::route(const std::string& target, Reply reply) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier reply for the same target, also while the server is running.
  routes_[target] = std::move(reply);
}

std::string Server::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<Request> Server::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t Server::count(const std::string& target) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Request& request : requests_) n += request.target == target ? 1 : 0;
  return n;
}

void Server::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The short timeout lets the loop look at `stopping_` even when nobody connects.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void Server::answer(int client) {
  std::string head;
  char buffer[4096];
  // Reads up to the blank line that ends the headers, or until 64 KiB have arrived.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 5000) <= 0) return;
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t firstSpace = head.find(' ');
  // If the first space is missing, `firstSpace + 1` wraps to 0 and this search finds nothing
  // either, so the check below covers both. For "GET /a/catalog.toml HTTP/1.1" the spaces are at 3
  // and 19, giving a 15-byte target.
  const std::size_t secondSpace = head.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) return;
  Request request{head.substr(firstSpace + 1, secondSpace - firstSpace - 1), headerValue(head, "User-Agent")};
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    // Recorded before anything is sent, so a client that has its answer also finds its request in
    // the list.
    requests_.push_back(request);
    auto found = routes_.find(request.target);
    if (found != routes_.end()) {
      // Copied so that the lock is not held during the delays and the sending.
      reply = found->second;
    } else {
      reply.status = 404;
      reply.body = "not found";
    }
  }
  const auto pause = [this](std::chrono::milliseconds length) {
    // Sleeping in steps of 10 ms lets the destructor cut a long delay short. Lengths round up: 25
    // ms waits 30.
    for (auto waited = std::chrono::milliseconds(0); waited < length && !stopping_;
         waited += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  pause(reply.delay);
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n";
  if (reply.framing == Framing::Announced) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (reply.framing == Framing::Chunked || reply.framing == Framing::EndlessChunked) {
    out += "Transfer-Encoding: chunked\r\n";
  }
  out += "\r\n";
  if (!sendAll(client, out)) return;
  // A step of 0 would keep the loops below from ever advancing.
  const std::size_t step = reply.chunkSize == 0 ? 16384 : reply.chunkSize;
  switch (reply.framing) {
    case Framing::Announced:
    case Framing::Unannounced:
      // A body of 40000 bytes goes out as 16384, 16384 and 7232; `substr` shortens the last piece.
      for (std::size_t at = 0; at < reply.body.size() && !stopping_; at += step) {
        if (at != 0) pause(reply.chunkDelay);
        if (!sendAll(client, std::string_view(reply.body).substr(at, step))) return;
      }
      break;
    case Framing::Chunked:
      for (std::size_t at = 0; at < reply.body.size(); at += step) {
        if (!sendAll(client, chunk(std::string_view(reply.body).substr(at, step)))) return;
      }
      // The empty chunk tells the client that the body is complete.
      sendAll(client, "0\r\n\r\n");
      break;
    case Framing::EndlessChunked: {
      // A given body is repeated whole as one chunk, whatever `chunkSize` says.
      const std::string piece = chunk(reply.body.empty() ? std::string(step, 'x') : reply.body);
      while (!stopping_ && sendAll(client, piece)) {
      }
      break;
    }
  }
  ::shutdown(client, SHUT_WR);
}

}  // namespace loopback_http

#pragma once
// Every answer of a session folded into one SHA-256, for the tests that pin
// what typing produces: the call's status, then the record's length and
// bytes (a parked record is fetched first). The same bytes go to a
// transcript file, so that two builds can be compared with cmp.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/sha256.hpp"
#include "velto/velto_mobile_core.h"

namespace typing_recorder {

class Recorder {
 public:
  Recorder(std::uint64_t handle, const std::filesystem::path& transcript)
      : handle_(handle), out_(transcript, std::ios::binary) {}

  void key(std::uint32_t kind, std::uint32_t code_point) {
    std::uint64_t length = 0;
    const std::int32_t status =
        velto_mobile_key_down(handle_, kind, code_point, 0, buffer_.data(), buffer_.size(), &length);
    take(status, length);
    ++keys_;
  }

  void snapshot() {
    std::uint64_t length = 0;
    take(velto_mobile_snapshot(handle_, buffer_.data(), buffer_.size(), &length), length);
  }

  std::size_t keys() const noexcept { return keys_; }
  std::size_t failures() const noexcept { return failures_; }
  std::string finish() { return vl_base::to_hex(digest_.finish()); }

 private:
  void take(std::int32_t status, std::uint64_t length) {
    if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
      buffer_.resize(length);
      status = velto_mobile_pending_result(handle_, buffer_.data(), buffer_.size(), &length);
    }
    if (status != VELTO_MOBILE_OK) {
      ++failures_;
      length = 0;
    }
    std::string head(12, '\0');
    for (int i = 0; i < 4; ++i) head[i] = static_cast<char>(static_cast<std::uint32_t>(status) >> (8 * i));
    for (int i = 0; i < 8; ++i) head[4 + i] = static_cast<char>(length >> (8 * i));
    const std::string_view bytes(reinterpret_cast<const char*>(buffer_.data()), length);
    digest_.update(head);
    digest_.update(bytes);
    out_ << head << bytes;
  }

  std::uint64_t handle_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(1 << 16);
  vl_base::Sha256 digest_;
  std::ofstream out_;
  std::size_t keys_ = 0;
  std::size_t failures_ = 0;
};

// Types each line and commits it: now and then a slip (`slip`) taken back,
// the last letters retyped, a look at the next page; most lines are
// committed with Space, some with the second candidate; whatever a partial
// choice left is committed, then nothing is left.
inline void type_lines(Recorder& recorder, const std::vector<std::string>& lines, char slip) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    for (char c : line) recorder.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
    if (i % 7 == 3) {
      recorder.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(slip));
      recorder.key(VELTO_MOBILE_KEY_BACKSPACE, 0);
    }
    if (i % 8 == 5 && line.size() > 3) {
      for (int k = 0; k < 3; ++k) recorder.key(VELTO_MOBILE_KEY_BACKSPACE, 0);
      for (char c : std::string_view(line).substr(line.size() - 3)) {
        recorder.key(VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
      }
    }
    if (i % 6 == 2) {
      recorder.key(VELTO_MOBILE_KEY_PAGE_DOWN, 0);
      recorder.key(VELTO_MOBILE_KEY_PAGE_UP, 0);
    }
    recorder.key(i % 5 == 4 ? VELTO_MOBILE_KEY_CHAR : VELTO_MOBILE_KEY_SPACE, i % 5 == 4 ? '2' : 0);
    recorder.key(VELTO_MOBILE_KEY_SPACE, 0);
    recorder.key(VELTO_MOBILE_KEY_ESCAPE, 0);
  }
}

}  // namespace typing_recorder

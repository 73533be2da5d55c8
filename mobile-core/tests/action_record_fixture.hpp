/*
 * Calls the typing functions of the C interface and turns the bytes they write into a plain Record
 * that tests can compare. The wrappers share call(), which supplies the buffer and hands status
 * and bytes to decode(). After a non-zero status only that status is filled in and the other
 * fields keep their defaults, so a test should check the status first.
 */
#pragma once
// Action records of the C interface's typing calls, decoded as far as tests
// look at them, and the calls that answer with one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "velto/velto_mobile_core.h"

namespace action_record {

// An action record, decoded as far as the tests look.
struct Record {
  // Stays in place only in a Record that never went through decode().
  int status = -100;
  std::uint8_t code = 0;
  std::uint8_t mode = 0;
  std::uint8_t flags = 0;
  std::uint8_t kind = 0;
  std::uint32_t argument = 0;
  std::uint32_t page = 0;
  std::uint32_t pages = 0;
  std::uint32_t total = 0;
  std::string text;
  std::string preedit;
  std::vector<std::pair<std::uint8_t, std::string>> candidates;

  std::vector<std::string> candidate_texts() const {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.second);
    return out;
  }
};

inline std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Copying avoids a misaligned read and uses the byte order of the machine. There is no range
  // check, so the caller must know that four bytes follow.
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

inline Record decode(int status, const std::string& bytes) {
  Record r;
  r.status = status;
  if (status != 0) return r;
  r.code = static_cast<std::uint8_t>(bytes.at(8));
  r.mode = static_cast<std::uint8_t>(bytes.at(9));
  r.flags = static_cast<std::uint8_t>(bytes.at(10));
  r.kind = static_cast<std::uint8_t>(bytes.at(11));
  r.argument = u32_at(bytes, 12);
  r.page = u32_at(bytes, 16);
  r.pages = u32_at(bytes, 20);
  r.total = u32_at(bytes, 24);
  const std::uint32_t count = u32_at(bytes, 28);
  // The texts start where the record itself says, low byte first: bytes 0x20 and 0x00 give 32.
  std::size_t at = static_cast<std::uint8_t>(bytes.at(6)) | (static_cast<std::uint8_t>(bytes.at(7)) << 8);
  const auto next_text = [&] {
    // A text is a four-byte length followed by its bytes. With "ab" at offset 32, the next text
    // starts at 38.
    const std::uint32_t len = u32_at(bytes, at);
    std::string out = bytes.substr(at + 4, len);
    at += 4 + len;
    return out;
  };
  r.text = next_text();
  r.preedit = next_text();
  // These texts are not kept, but they must be stepped over because the candidates come after
  // them.
  for (int i = 0; i < 3; ++i) next_text();
  for (std::uint32_t i = 0; i < count; ++i) {
    // One kind byte stands before each candidate's text, so the offset moves past it before
    // next_text() reads the length.
    const auto kind = static_cast<std::uint8_t>(bytes.at(at++));
    r.candidates.emplace_back(kind, next_text());
  }
  return r;
}

template <typename Call>
Record call(Call&& c) {
  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t len = 0;
  const int status = c(buf.data(), buf.size(), &len);
  // The length is used only on success; a failed call yields an empty string, which decode() does
  // not read.
  return decode(status, std::string(reinterpret_cast<char*>(buf.data()), status == 0 ? len : 0));
}

inline Record key(std::uint64_t h, std::uint32_t kind, std::uint32_t cp = 0, std::uint32_t mods = 0) {
  return call([&](auto* b, auto cap, auto* len) { return velto_mobile_key_down(h, kind, cp, mods, b, cap, len); });
}
inline Record character(std::uint64_t h, char32_t c, std::uint32_t mods = 0) {
  return key(h, VELTO_MOBILE_KEY_CHAR, static_cast<std::uint32_t>(c), mods);
}
inline Record snapshot(std::uint64_t h) {
  return call([&](auto* b, auto cap, auto* len) { return velto_mobile_snapshot(h, b, cap, len); });
}
inline Record set_state(std::uint64_t h, std::uint32_t id, std::uint32_t value) {
  return call([&](auto* b, auto cap, auto* len) { return velto_mobile_set_state(h, id, value, b, cap, len); });
}
inline Record select(std::uint64_t h, std::uint32_t n) {
  return call([&](auto* b, auto cap, auto* len) { return velto_mobile_select_candidate(h, n, b, cap, len); });
}

}  // namespace action_record

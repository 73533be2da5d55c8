#pragma once
// Helpers for driving the session exports of the C interface as a front end
// does: open a session, call with a buffer, read the answer and the
// last-error text.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "c_session_fixture.hpp"
#include "velto/velto_mobile_core.h"

namespace session_exports {

namespace fs = std::filesystem;
using c_session_fixture::last_error;

// A velto.toml that leaves out what these tests do not need to load.
inline constexpr std::string_view kQuiet =
    "[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\nemoji_candidates_enabled = false\n"
    "latest_lexicon_enabled = false\n";

// Leaves a known text behind, to show which calls leave it alone.
inline void set_marker_text() {
  velto_mobile_restore_automatic_order(nullptr, 1);
  ASSERT_EQ(last_error(), "数据根不是合法 UTF-8");
}

// A session of the profile root through velto_mobile_session_open (or its
// private-root variant when `private_root` is not empty); 0 with a test
// failure when it does not open.
inline std::uint64_t open_session(const fs::path& root, std::uint32_t flags, std::string_view table = {},
                                  const fs::path& private_root = {}) {
  const std::string root_text = root.string();
  VeltoMobileOpenOptions options = c_session_fixture::options_for(root_text, flags);
  options.table_name = table.data();
  options.table_name_len = table.size();
  std::uint64_t handle = 0;
  const std::string private_text = private_root.string();
  const std::int32_t status =
      private_text.empty()
          ? velto_mobile_session_open(&options, &handle)
          : velto_mobile_session_open_with_private_root(&options, private_text.data(), private_text.size(), &handle);
  EXPECT_EQ(status, VELTO_MOBILE_OK) << last_error();
  return handle;
}

// An answer of an output-producing call: its status and its bytes.
struct Answer {
  std::int32_t status = 0;
  std::string text;
};

// Calls `call(buffer, capacity, out_len)` as a front end does: with a
// small buffer first, and on -3 fetches the parked result in full.
template <typename Call>
Answer answer(std::uint64_t handle, Call call) {
  std::string buffer(4096, '\0');
  uint64_t len = 0;
  Answer out;
  out.status = call(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), &len);
  if (out.status == VELTO_MOBILE_BUFFER_TOO_SMALL && len > buffer.size()) {
    buffer.resize(len);
    out.status = velto_mobile_pending_result(handle, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), &len);
  }
  if (out.status == VELTO_MOBILE_OK) out.text = buffer.substr(0, len);
  return out;
}

}  // namespace session_exports

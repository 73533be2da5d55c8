#pragma once
// This thread's last-error text of the C interface, read as a front end
// reads it; the read itself must succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "velto/velto_mobile_core.h"

namespace c_interface {

inline std::string last_error() {
  std::string text(4096, '\0');
  std::uint64_t len = 0;
  EXPECT_EQ(velto_mobile_last_error(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &len), 0);
  text.resize(std::min<std::uint64_t>(len, text.size()));
  return text;
}

}  // namespace c_interface

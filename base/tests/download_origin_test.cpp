// Which overrides of the download origin are honoured: loopback servers
// only, written as a bare origin.
#include "velto/base/download_origin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(DownloadOrigin, OnlyABareLoopbackOriginCounts) {
  struct Case {
    const char* text;
    bool loopback;
  };
  // The accepted rows cover the whole 127.x.x.x range, not just 127.0.0.1. Among the refused ones,
  // even a lone trailing slash counts as a path, and a port needs digits, but not seven of them.
  // In the row with an @, the loopback address is only user information and the real host follows
  // it, so comparing the start of the text would not be enough.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", true},   {"https://127.0.0.1", true},   {"http://127.1.2.3:1", true},
      {"http://localhost:80", true},     {"http://[::1]:443", true},    {"http://[::1]", true},
      {"http://127.0.0.1/", false},      {"http://127.0.0.1:80/x", false},
      {"http://127.0.0.1:", false},      {"http://127.0.0.1:8a", false}, {"http://127.0.0.1:1234567", false},
      {"http://127.0.0.256", false},     {"http://127.0.0", false},     {"http://127.0.0.1.2", false},
      {"http://127.0.0.01x", false},     {"http://example.org", false}, {"https://download.mivora.app", false},
      {"http://127.0.0.1@evil.org", false}, {"http://localhost.evil.org", false},
      {"ftp://127.0.0.1", false},        {"127.0.0.1", false},          {"", false},
      {"http://[::2]", false},           {"http://[::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vl_base::is_loopback_origin(c.text), c.loopback);
  }
}

// The variable is changed between calls in one process, so each call has to look at its current
// value.
TEST(DownloadOrigin, TheEnvironmentNamesOnlyALoopbackServer) {
  const char* const built = "https://download.example.org";
  ::unsetenv(vl_base::kDownloadOriginVariable);
  EXPECT_EQ(vl_base::download_origin(built), built);
  ::setenv(vl_base::kDownloadOriginVariable, "http://127.0.0.1:4321", 1);
  EXPECT_EQ(vl_base::download_origin(built), "http://127.0.0.1:4321");
  ::setenv(vl_base::kDownloadOriginVariable, "https://mirror.example.net", 1);
  // An override that is not loopback is ignored without an error, and the built-in origin is used.
  EXPECT_EQ(vl_base::download_origin(built), built);
  ::unsetenv(vl_base::kDownloadOriginVariable);
}

}  // namespace

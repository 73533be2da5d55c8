// Text calls without a handle: a first buffer, and one more call with the
// length the core reported when that buffer was too small.
#include "core_text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A stand-in for a core call that answers `text`, counting its calls.
struct FakeCall {
  std::string text;
  int calls = 0;
  std::int32_t operator()(std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t* length) {
    ++calls;
    *length = text.size();
    if (capacity < text.size()) return VELTO_MOBILE_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.data(), text.size());
    return VELTO_MOBILE_OK;
  }
};

TEST(CoreText, ALongerAnswerIsAskedForOnceMoreWithTheReportedLength) {
  struct Case {
    std::size_t size;
    int calls;
  };
  for (const Case c : {Case{0, 1}, Case{16, 1}, Case{17, 2}, Case{100000, 2}}) {
    FakeCall call{std::string(c.size, 'x')};
    std::string out;
    EXPECT_EQ(velto::coreText(16, call, out), VELTO_MOBILE_OK) << c.size;
    EXPECT_EQ(out, call.text);
    EXPECT_EQ(call.calls, c.calls) << c.size;
  }
}

TEST(CoreText, AnAnswerThatKeepsGrowingIsNotChasedAndFailuresPassThrough) {
  int calls = 0;
  std::string out;
  auto growing = [&](std::uint8_t*, std::uint64_t capacity, std::uint64_t* length) {
    ++calls;
    *length = capacity + 1;
    return VELTO_MOBILE_BUFFER_TOO_SMALL;
  };
  EXPECT_EQ(velto::coreText(8, growing, out), VELTO_MOBILE_BUFFER_TOO_SMALL);
  EXPECT_EQ(calls, 2);

  auto refused = [](std::uint8_t*, std::uint64_t, std::uint64_t*) { return VELTO_MOBILE_BAD_ARGUMENT; };
  EXPECT_EQ(velto::coreText(8, refused, out), VELTO_MOBILE_BAD_ARGUMENT);
}

}  // namespace

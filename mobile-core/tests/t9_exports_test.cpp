// Nine-key readings through the C interface on the deployed default pinyin
// index: the argument checks, the text lines, parking, and the bonus that
// committed words earn, across a flush and a reopen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "abi/registry.hpp"
#include "c_session_fixture.hpp"
#include "runtime/mobile_session.hpp"
#include "velto/velto_mobile_core.h"

namespace {

using c_session_fixture::default_pinyin_profile;
using c_session_fixture::last_error;
using c_session_fixture::options_for;

struct Reading {
  std::string code;
  std::string text;
  std::int64_t score = 0;
  std::string syllables;
};

// Splits the reply into its lines; a malformed line fails the test.
std::vector<Reading> parse(std::string_view reply) {
  std::vector<Reading> out;
  while (!reply.empty()) {
    const std::size_t end = reply.find('\n');
    EXPECT_NE(end, std::string_view::npos) << "last line without LF";
    if (end == std::string_view::npos) break;
    std::vector<std::string> fields;
    std::string field;
    std::istringstream line{std::string(reply.substr(0, end))};
    while (std::getline(line, field, '\t')) fields.push_back(field);
    EXPECT_EQ(fields.size(), 4u) << reply.substr(0, end);
    if (fields.size() == 4) {
      std::size_t used = 0;
      const std::int64_t score = std::stoll(fields[2], &used);
      EXPECT_EQ(used, fields[2].size());
      out.push_back({fields[0], fields[1], score, fields[3]});
    }
    reply.remove_prefix(end + 1);
  }
  return out;
}

std::int32_t ask(std::uint64_t handle, std::string_view digits, std::uint64_t count, std::string& reply) {
  reply.assign(8192, '\0');
  std::uint64_t len = 0;
  const std::int32_t status = velto_mobile_t9_resolutions(handle, digits.data(), digits.size(), count,
                                                          reinterpret_cast<std::uint8_t*>(reply.data()),
                                                          reply.size(), &len);
  reply.resize(status == VELTO_MOBILE_OK ? len : 0);
  return status;
}

std::vector<Reading> readings(std::uint64_t handle, std::string_view digits, std::uint64_t count) {
  std::string reply;
  EXPECT_EQ(ask(handle, digits, count, reply), VELTO_MOBILE_OK) << last_error();
  return parse(reply);
}

std::optional<Reading> reading_for(const std::vector<Reading>& list, std::string_view code) {
  for (const Reading& r : list) {
    if (r.code == code) return r;
  }
  return std::nullopt;
}

// Types the letters and presses Space; the committed text (action code 2),
// or "?" when the key's record says otherwise.
std::string type_and_commit(std::uint64_t handle, std::string_view letters) {
  std::vector<std::uint8_t> record(64 * 1024);
  std::uint64_t len = 0;
  for (char c : letters) {
    if (velto_mobile_key_down(handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c), 0, record.data(),
                              record.size(), &len) != VELTO_MOBILE_OK) {
      return "?";
    }
  }
  if (velto_mobile_key_down(handle, VELTO_MOBILE_KEY_SPACE, 0, 0, record.data(), record.size(), &len) !=
          VELTO_MOBILE_OK ||
      len < 12 || record[8] != 2) {
    return "?";
  }
  // The action text is the first text of the payload: a 32-bit length, then
  // the bytes.
  const std::size_t at = static_cast<std::size_t>(record[6] | (record[7] << 8));
  std::uint32_t text_len = 0;
  std::memcpy(&text_len, record.data() + at, 4);
  return std::string(reinterpret_cast<const char*>(record.data()) + at + 4, text_len);
}

// The grammar takes a while to read; only the tests that look at decoded
// sentences ask for it.
class T9Exports : public testing::Test {
 protected:
  void SetUp() override {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    const bool grammar = name.starts_with("Nihao") || name.starts_with("Committed");
    root_ = default_pinyin_profile("t9-exports", grammar).string();
    handle_ = open();
  }
  void TearDown() override {
    if (handle_ != 0) velto_mobile_session_close(handle_);
  }
  std::uint64_t open() {
    VeltoMobileOpenOptions options = options_for(root_, VELTO_MOBILE_OPEN_FORCE_PINYIN);
    std::uint64_t handle = 0;
    EXPECT_EQ(velto_mobile_session_open(&options, &handle), VELTO_MOBILE_OK) << last_error();
    return handle;
  }

  std::string root_;
  std::uint64_t handle_ = 0;
};

TEST_F(T9Exports, ArgumentsAreCheckedBeforeTheHandle) {
  constexpr std::string_view kCount = "T9 备选数量必须在 1–32 之间";
  constexpr std::string_view kText = "T9 数字串不是合法 UTF-8";
  constexpr std::string_view kDigits = "T9 只接受 1–96 个数字 2–9";
  const std::string too_long(97, '6');
  struct Case {
    const char* digits;
    std::uint64_t length;
    std::uint64_t count;
    std::int32_t status;
    std::string_view text;
  } cases[] = {
      {"64426", 5, 0, -1, kCount},
      {"64426", 5, 33, -1, kCount},
      {nullptr, 3, 1, -1, kText},
      {"6\xff", 2, 1, -4, kText},
      {"", 0, 1, -1, kDigits},
      {nullptr, 0, 1, -1, kDigits},
      {"6442016", 7, 1, -1, kDigits},
      {"1", 1, 1, -1, kDigits},
      {"64a26", 5, 1, -1, kDigits},
      {"６", 3, 1, -1, kDigits},  // a full-width digit is UTF-8 but no keypad digit
      {too_long.data(), too_long.size(), 1, -1, kDigits},
  };
  for (const Case& c : cases) {
    std::uint64_t len = 77;
    std::uint8_t buffer[16];
    // Handle 0 is never issued: an argument refusal must come first.
    EXPECT_EQ(velto_mobile_t9_resolutions(0, c.digits, c.length, c.count, buffer, sizeof buffer, &len), c.status)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(len, 77u);
  }
  std::uint64_t len = 0;
  EXPECT_EQ(velto_mobile_t9_resolutions(0, "64", 2, 1, nullptr, 0, nullptr), VELTO_MOBILE_BAD_ARGUMENT);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");
  EXPECT_EQ(velto_mobile_t9_resolutions(0, "64", 2, 1, nullptr, 0, &len), VELTO_MOBILE_UNKNOWN_HANDLE);
  EXPECT_EQ(last_error(), "句柄无效或已关闭");
}

TEST_F(T9Exports, NihaoOnTheDefaultData) {
  const auto list = readings(handle_, "64426", 8);
  ASSERT_FALSE(list.empty());
  EXPECT_LE(list.size(), 8u);
  EXPECT_EQ(list[0].code, "nihao");
  EXPECT_EQ(list[0].text, "你好");
  EXPECT_EQ(list[0].syllables, "ni hao");
  std::set<std::string> codes;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_TRUE(codes.insert(list[i].code).second) << "repeated " << list[i].code;
    EXPECT_EQ(list[i].code.size(), 5u) << list[i].code;
    if (i > 0 && !list[i].text.empty() && !list[i - 1].text.empty()) {
      EXPECT_GE(list[i - 1].score, list[i].score) << list[i].code;
    }
  }
  EXPECT_EQ(readings(handle_, "64426", 1).size(), 1u);
  EXPECT_EQ(last_error(), "");

  // A single digit and the longest input both have readings.
  EXPECT_FALSE(readings(handle_, "6", 32).empty());
  // The keypad digits of 96 letters of everyday sentences.
  const std::string longest =
      "546842684267443642696636947478784664982672628726468924484542244326926742645269428342694649434374";
  ASSERT_EQ(longest.size(), 96u);
  const auto long_list = readings(handle_, longest, 4);
  ASSERT_FALSE(long_list.empty());
  EXPECT_LE(long_list.size(), 4u);
}

TEST_F(T9Exports, AReplyThatDoesNotFitIsParked) {
  std::string whole;
  ASSERT_EQ(ask(handle_, "64426", 4, whole), VELTO_MOBILE_OK);
  ASSERT_GT(whole.size(), 4u);

  std::uint8_t small[4];
  std::uint64_t len = 0;
  EXPECT_EQ(velto_mobile_t9_resolutions(handle_, "64426", 5, 4, small, sizeof small, &len),
            VELTO_MOBILE_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, whole.size());
  len = 0;
  EXPECT_EQ(velto_mobile_t9_resolutions(handle_, "426", 3, 4, nullptr, 0, &len), VELTO_MOBILE_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, whole.size());
  EXPECT_EQ(last_error(), "上一次结果尚未取回，请先调用 velto_mobile_pending_result");

  std::string parked(whole.size(), '\0');
  ASSERT_EQ(velto_mobile_pending_result(handle_, reinterpret_cast<std::uint8_t*>(parked.data()), parked.size(), &len),
            VELTO_MOBILE_OK);
  EXPECT_EQ(parked, whole);
}

// Typing hao and committing 好 twice reaches the frequency threshold (2 by
// default): the reading hao of 426 then earns 2 × 256, kept across a flush
// and a reopen. Committed once, it earns nothing yet.
TEST_F(T9Exports, CommittedWordsEarnTheirBonusAcrossFlushAndReopen) {
  const auto before = reading_for(readings(handle_, "426", 16), "hao");
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(before->text, "好");

  const auto commit_hao = [&] { EXPECT_EQ(type_and_commit(handle_, "hao"), "好"); };
  commit_hao();
  const auto once = reading_for(readings(handle_, "426", 16), "hao");
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(once->score, before->score);
  commit_hao();
  const auto twice = reading_for(readings(handle_, "426", 16), "hao");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->text, "好");
  EXPECT_EQ(twice->score, before->score + 512);

  std::uint64_t written = 0;
  ASSERT_EQ(velto_mobile_flush_user_data(handle_, &written), VELTO_MOBILE_OK) << last_error();
  EXPECT_GE(written, 2u);  // each commit records at least its use
  ASSERT_EQ(velto_mobile_session_close(handle_), VELTO_MOBILE_OK);
  handle_ = open();
  const auto reopened = reading_for(readings(handle_, "426", 16), "hao");
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->score, before->score + 512);
}

}  // namespace

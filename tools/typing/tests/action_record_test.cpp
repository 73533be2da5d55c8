// The action-record reader of velto-type against records written field by
// field, and against records that lie about their lengths.
#include "action_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using velto_type::decode_action_record;

// Builds action records byte by byte and checks what the decoder reads from them or refuses.
// Numbers are written low byte first, and texts as a four-byte length followed by their bytes. A
// complete update record serves both the reading test and the refusal test, which damages copies
// of it or cuts it short.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_text(std::vector<std::uint8_t>& out, const std::string& text) {
  put32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// An update (action code 1) with a state, header length 40 or 48, showing
// `candidates` as page 1 of 3 out of 12.
std::vector<std::uint8_t> update_record(const std::vector<std::string>& candidates, std::uint16_t header = 40) {
  // The payload is built first because the header has to carry its length.
  std::vector<std::uint8_t> payload;
  put_text(payload, "");       // action text
  put_text(payload, "ni hao");  // preedit
  put_text(payload, "");       // pending deletion
  put_text(payload, "");       // prompt
  put_text(payload, "");
  for (const auto& c : candidates) {
    payload.push_back(0);
    put_text(payload, c);
  }
  put_text(payload, "ni");  // one hint
  put_text(payload, "你");

  // These twelve bytes put the header length at offset 6 and the action code at 8. Seven four-byte
  // numbers follow, with the candidate count at 28 and the payload length at 36, so the basic
  // header ends at 40. The refusal cases rely on these offsets.
  std::vector<std::uint8_t> out = {'V', 'L', 'M', 'S', 1, 0, static_cast<std::uint8_t>(header), 0,
                                   1, 0, 0x01 | 0x20, 255};
  put32(out, 0);  // argument
  put32(out, 1);  // page
  put32(out, 3);  // pages
  put32(out, 12);  // total
  put32(out, static_cast<std::uint32_t>(candidates.size()));
  put32(out, 1);  // hints
  put32(out, static_cast<std::uint32_t>(payload.size()));
  // A 48-byte header holds both extra numbers, moving the payload from offset 40 to 48.
  if (header >= 44) put32(out, 0xFFFFFFFF);
  if (header >= 48) put32(out, 2);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(ActionRecordTest, ReadsTheStateAndAtMostTheAskedCandidates) {
  for (std::uint16_t header : {40, 48}) {
    const auto bytes = update_record({"你好", "拟好", "你", "尼", "泥", "逆"}, header);
    const auto record = decode_action_record(bytes, 5);
    ASSERT_TRUE(record) << header;
    EXPECT_EQ(record->action_code, 1);
    EXPECT_TRUE(record->has_state);
    EXPECT_EQ(record->preedit, "ni hao");
    EXPECT_EQ(record->page_number, 1u);
    EXPECT_EQ(record->page_count, 3u);
    EXPECT_EQ(record->total_candidates, 12u);
    // The page's own count stays 6 although the limit of 5 cuts the decoded list below.
    EXPECT_EQ(record->page_candidates, 6u);
    EXPECT_EQ(record->candidates, (std::vector<std::string>{"你好", "拟好", "你", "尼", "泥"}));
  }
}

TEST(ActionRecordTest, ReadsACommitWithoutState) {
  std::vector<std::uint8_t> bytes = {'V', 'L', 'M', 'S', 1, 0, 40, 0, 2, 0, 0, 0};
  for (int i = 0; i < 6; ++i) put32(bytes, 0);
  // Five length prefixes of four bytes make 20, and the two characters take 6 bytes in UTF-8.
  put32(bytes, 20 + 6);
  put_text(bytes, "你好");
  for (int i = 0; i < 4; ++i) put32(bytes, 0);
  const auto record = decode_action_record(bytes, 5);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->action_code, 2);
  EXPECT_FALSE(record->has_state);
  EXPECT_EQ(record->action_text, "你好");
  EXPECT_TRUE(record->candidates.empty());
}

TEST(ActionRecordTest, RefusesRecordsThatDoNotAddUp) {
  const auto good = update_record({"你好", "你"});
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  // The undamaged record has 98 bytes, 40 of header and 58 of payload. Each case changes the low
  // byte of a field, or a magic byte. Offset 44 is the preedit length, because the empty action
  // text before it takes only its four-byte prefix.
  const Case cases[] = {
      {"magic", 0, 'X'},
      {"version", 4, 2},
      {"header shorter than 40", 6, 36},
      {"header beyond the data", 6, 255},
      {"payload length", 36, 1},
      {"candidate count beyond the payload", 28, 200},
      {"preedit length beyond the payload", 40 + 4, 250},
  };
  for (const auto& c : cases) {
    // A fresh copy keeps each case down to one damaged byte.
    auto bytes = good;
    bytes[c.offset] = c.value;
    EXPECT_FALSE(decode_action_record(bytes, 64)) << c.what;
  }
  // Runs from the empty span to one byte short of the full record, so a cut inside the header, a
  // length prefix or a text must be refused.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(decode_action_record(std::span(good.data(), cut), 64)) << cut;
  }
}

}  // namespace

// The action record, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "snapshot/snapshot.hpp"

using namespace vl_mobile;
namespace ha = vl_mobile::host_action;

namespace {

// Two lower-case hex digits for each byte. The loop variable is an unsigned char because a plain
// char may be signed, and a byte such as 0xe4 would then shift to a negative index into the
// digits.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Golden records are written with spaces between fields for reading.
std::string golden(std::string_view spaced) {
  // Spaces are the one character dropped. Any other separator, such as a line break, would stay in
  // the text and fail the comparison.
  std::string out;
  for (char c : spaced)
    if (c != ' ') out.push_back(c);
  return out;
}

// The record's 32-bit fields are little-endian, so le32(23) gives "17000000". The cast keeps the
// lowest byte of each shifted value.
std::string le32(std::uint32_t v) {
  std::string b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  return hex(b);
}

// The sixty bytes are a 40-byte header (2800 in bytes 6-7) and five empty texts of four length
// bytes each, hence the payload length 14000000, which is 20. The formatted preedit is not
// written, as there is no state to show.
TEST(ActionRecord, NoStateIsSixtyBytes) {
  const std::string record = snapshot::encode_action_with_code(ha::NotHandled{}, "formatted");
  EXPECT_EQ(hex(record), golden("564c4d53 0100 2800 00 00 00 ff 00000000"
                                " 00000000 00000000 00000000 00000000 00000000 14000000"
                                " 00000000 00000000 00000000 00000000 00000000"));
}

// After the argument the header holds page number, page count, total candidates, candidate count,
// hint count and payload length. The last is 49 (0x31): 25 bytes of texts, 8 and 6 for the two
// candidates, 10 for the hint; with the 44-byte header that makes 93. The flags 0x13 are 0x01 for
// a state, 0x02 for English mode and 0x10 for full width.
TEST(ActionRecord, SentenceCaretGivesA44ByteHeaderAndTheRawPreedit) {
  PreeditSnapshot s;
  s.sentence_caret = 2;
  s.preedit = "nh";
  s.candidates = {{"你", CandidateSource::UserEntry}, {"x", CandidateSource::Supplemental}};
  s.hints = {{"a", "b"}};
  s.page_number = 1;
  s.page_count = 3;
  s.total_candidates = 25;
  s.pending_deletion = "你";
  s.english_mode = true;
  s.full_width = true;
  s.mode = 7;
  // A formatted preedit is not used while the state has a caret.
  const std::string record = snapshot::encode_action_with_code(ha::Update{s}, "n h");
  EXPECT_EQ(hex(record), golden("564c4d53 0100 2c00 01 07 13 ff 00000000"
                                " 01000000 03000000 19000000 02000000 01000000 31000000"
                                " 02000000"
                                " 00000000"                // action text
                                " 02000000 6e68"           // preedit
                                " 03000000 e4bda0"         // pending deletion
                                " 00000000 00000000"       // prompt
                                " 02 03000000 e4bda0"      // candidate: personal entry
                                " 01 01000000 78"          // candidate: supplemental
                                " 01000000 61 01000000 62"));  // hint
  EXPECT_EQ(record.size(), 93u);
}

// The unused sentence caret slot is filled with ffffffff so that the code caret keeps its place at
// byte 44. The flags a1 are 0x01, 0x20 and 0x80 together, and the preedit is the raw "h" (68), not
// the formatted "H".
TEST(ActionRecord, CodeCaretGivesA48ByteHeaderWithNoSentenceCaret) {
  PreeditSnapshot s;
  s.code_caret = 1;
  s.preedit = "h";
  s.reverse_lookup_active = true;
  s.chinese_symbols = true;
  const std::string record = snapshot::encode_action_with_code(
      ha::CommitWithKind{s, "好", CandidateSource::StandardPinyinSupplemental}, "H");
  EXPECT_EQ(hex(record), golden("564c4d53 0100 3000 02 00 a1 01 00000000"
                                " 00000000 00000000 00000000 00000000 00000000 18000000"
                                " ffffffff 01000000"
                                " 03000000 e5a5bd"
                                " 01000000 68"
                                " 00000000 00000000 00000000"));
}

TEST(ActionRecord, HeaderLengthFollowsTheCarets) {
  struct Case {
    std::optional<std::uint64_t> sentence;
    std::optional<std::uint64_t> code;
    std::string header_tail;  // bytes 6-7, then whatever follows byte 39
  };
  // Presence is decided by the optional and not by the value: a caret at 0 still takes its slot,
  // as the last row shows.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "2800"},
      {5, std::nullopt, "2c00 05000000"},
      {std::nullopt, 3, "3000 ffffffff 03000000"},
      {5, 3, "3000 05000000 03000000"},
      {0, 0, "3000 00000000 00000000"},
  };
  for (const Case& c : cases) {
    PreeditSnapshot s;
    s.sentence_caret = c.sentence;
    s.code_caret = c.code;
    const std::string record = hex(snapshot::encode_action_with_code(ha::Update{s}, std::nullopt));
    // Byte 6 alone is enough here, because header lengths of 40, 44 and 48 leave byte 7 at zero.
    const std::size_t header = static_cast<unsigned char>(std::stoi(record.substr(12, 2), nullptr, 16));
    // Offsets count hex digits, two to a byte: 12 is byte 6 and 80 is byte 40. A 48-byte header
    // adds 16 digits, a 40-byte one adds none.
    EXPECT_EQ(record.substr(12, 4) + record.substr(80, (header - 40) * 2), golden(c.header_tail));
    EXPECT_EQ(record.size() / 2, header + 20) << "empty state payload";
  }
}

TEST(ActionRecord, FormattedPreeditReplacesTheRawOneOnlyWithoutCarets) {
  PreeditSnapshot s;
  s.preedit = "nihao";
  const std::string with_formatter = snapshot::encode_action_with_code(ha::Update{s}, "ni hao");
  // With no caret the payload starts at byte 40. It opens with the empty action text, then the
  // preedit with its length: 6 for "ni hao" here, 5 for the raw text below.
  EXPECT_EQ(hex(with_formatter.substr(40)), golden("00000000 06000000 6e692068616f 00000000 00000000 00000000"));
  const std::string without = snapshot::encode_action_with_code(ha::Update{s}, std::nullopt);
  EXPECT_EQ(hex(without.substr(40)), golden("00000000 05000000 6e6968616f 00000000 00000000 00000000"));
}

TEST(ActionRecord, EveryHostActionVariant) {
  const PreeditSnapshot s;  // empty state: flags 0x01, mode 0
  struct Case {
    HostAction action;
    std::string fields;  // bytes 8-15: code, mode, flags, kind, argument
    std::string text;    // the action text at the start of the payload
  };
  // The text given to UpdateWithText does not reach the record, so its row expects an empty action
  // text and the same fields as a plain Update.
  const Case cases[] = {
      {ha::NotHandledWithState{s}, "00 00 01 ff 00000000", ""},
      {ha::Update{s}, "01 00 01 ff 00000000", ""},
      {ha::UpdateWithText{s, "嗯"}, "01 00 01 ff 00000000", ""},
      {ha::CommitWithKind{s, "好", CandidateSource::Synthetic}, "02 00 01 04 00000000", "好"},
      {ha::CommitCode{s, "abc"}, "03 00 01 ff 00000000", "abc"},
      {ha::CommitSymbol{s, "，"}, "04 00 01 ff 00000000", "，"},
      {ha::CommitDirect{s, "\xe3\x80\x80"}, "05 00 01 ff 00000000", "\xe3\x80\x80"},
      {ha::SmartPair{s, "“”", 1}, "06 00 01 ff 01000000", "“”"},
      {ha::CaretStep{s, 1}, "07 00 01 ff 01000000", ""},
      {ha::EnglishCommit{s, "hello"}, "08 00 01 ff 00000000", "hello"},
      {ha::Retract{s, "你好"}, "09 00 01 ff 00000000", "你好"},
  };
  for (const Case& c : cases) {
    const std::string record = hex(snapshot::encode_action_with_code(c.action, std::nullopt));
    const auto n = static_cast<std::uint32_t>(c.text.size());
    // Five zero words for paging and counts follow the fields, then the payload length. The six
    // bytes of "你好" give 20 + 6 = 26.
    const std::string expected = golden("564c4d53 0100 2800" + c.fields + "00000000 00000000 00000000 00000000 00000000") +
                                 le32(20 + n) + le32(n) + hex(c.text) + golden("00000000 00000000 00000000 00000000");
    EXPECT_EQ(record, expected) << "variant " << c.action.index();
  }
}

TEST(ActionRecord, CommitKindAndCandidateKindBytes) {
  struct Case {
    CandidateSource source;
    std::uint8_t kind;
  };
  // Both supplemental sources are written as 1, so a reader of the record cannot tell them apart.
  const Case cases[] = {
      {CandidateSource::MainIndex, 0},         {CandidateSource::Supplemental, 1},
      {CandidateSource::StandardPinyinSupplemental, 1}, {CandidateSource::UserEntry, 2},
      {CandidateSource::ProvisionalPhrase, 3}, {CandidateSource::Synthetic, 4},
  };
  for (const Case& c : cases) {
    PreeditSnapshot s;
    s.candidates = {{"词", c.source}};
    const std::string record = snapshot::encode_action_with_code(ha::CommitWithKind{s, "词", c.source}, std::nullopt);
    EXPECT_EQ(static_cast<std::uint8_t>(record[11]), c.kind);
    // Payload: action text (7), four empty texts (16), then the candidate.
    EXPECT_EQ(static_cast<std::uint8_t>(record[40 + 7 + 16]), c.kind);
  }
}

TEST(ActionRecord, SwitchesMapToTheirFlagBits) {
  struct Case {
    bool PreeditSnapshot::*field;
    std::uint8_t flags;
  };
  // Bit 0x01 is set whenever there is a state, so each expected value is that bit plus one switch:
  // English mode is 0x02 + 0x01 = 0x03.
  const Case cases[] = {
      {&PreeditSnapshot::english_mode, 0x03},    {&PreeditSnapshot::alternate_lookup_set, 0x05},
      {&PreeditSnapshot::smart_symbols, 0x09},   {&PreeditSnapshot::full_width, 0x11},
      {&PreeditSnapshot::chinese_symbols, 0x21}, {&PreeditSnapshot::reverse_lookup_active, 0x81},
  };
  for (const Case& c : cases) {
    PreeditSnapshot s;
    s.*(c.field) = true;
    const std::string record = snapshot::encode_action_with_code(ha::Update{s}, std::nullopt);
    EXPECT_EQ(static_cast<std::uint8_t>(record[10]), c.flags);
  }
}

// The powers of two have zeros in their low 32 bits, so merely cutting them to four bytes would
// give 0 and not ffffffff.
TEST(ActionRecord, WideValuesAreClampedToFourBytes) {
  PreeditSnapshot s;
  s.page_number = UINT64_MAX;
  s.page_count = 0x100000000ull;
  s.total_candidates = 1ull << 40;
  s.sentence_caret = 0x1FFFFFFFFull;
  const std::string record = snapshot::encode_action_with_code(ha::SmartPair{s, "()", 1ull << 33}, std::nullopt);
  // Sixteen bytes from byte 12 cover the argument, page number, page count and total candidates.
  EXPECT_EQ(hex(record.substr(12, 16)), golden("ffffffff ffffffff ffffffff ffffffff"));
  EXPECT_EQ(hex(record.substr(40, 4)), "ffffffff");
}

TEST(ActionRecord, EncodeWritesTheGivenFieldsWithoutState) {
  // The raw writer: no state means mode, flags and page fields are zero even
  // when a caller passes a code and argument.
  const std::string record = snapshot::encode(3, "abc", 9, snapshot::kNoCommitKind, nullptr, "ignored");
  // The flags are 00 and not 01 because no state is given, and the preedit passed in is left out.
  // The payload length 0x17 is 23: 7 bytes for "abc" and 16 for four empty texts.
  EXPECT_EQ(hex(record), golden("564c4d53 0100 2800 03 00 00 ff 09000000"
                                " 00000000 00000000 00000000 00000000 00000000 17000000"
                                " 03000000 616263 00000000 00000000 00000000 00000000"));
}

}  // namespace

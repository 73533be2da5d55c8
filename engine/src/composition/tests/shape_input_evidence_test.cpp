// Shape input evidence: the written JSON byte for byte, the reading checks
// in their order with their messages, and the limits.
#include "velto/engine/shape_input_evidence.hpp"

#include <gtest/gtest.h>

namespace {

using vl_engine::shape_input_evidence::EvidenceError;
using vl_engine::shape_input_evidence::message;
using vl_engine::shape_input_evidence::parse_segments;
using vl_engine::shape_input_evidence::ShapeInputEvidence;
using vl_engine::shape_input_evidence::to_json;
using vl_engine::shape_input_evidence::to_json_or_null;

TEST(EvidenceJson, WrittenCompactInFieldOrder) {
  EXPECT_EQ(to_json({"你好", "wqvb", {}}), R"({"word":"你好","code":"wqvb","character_codes":[]})");
  EXPECT_EQ(to_json({"你好", "wqvb", {"wq", "vb"}}),
            R"({"word":"你好","code":"wqvb","character_codes":["wq","vb"]})");
  // Quotes, backslashes and control characters below 0x20 are escaped, with the short form where
  // JSON has one. 0x7f is written as the raw byte, so the expected text leaves the raw literal for
  // that one character.
  EXPECT_EQ(to_json({"a\"b\\", "\t\n\x01\x7f", {"\b\f\r"}}),
            R"({"word":"a\"b\\","code":"\t\n\u0001)"
            "\x7f"
            R"(","character_codes":["\b\f\r"]})");
}

TEST(EvidenceJson, NullWithoutARecordOrOverTheLimits) {
  EXPECT_EQ(to_json_or_null(std::nullopt), "null");
  EXPECT_EQ(to_json_or_null(ShapeInputEvidence{"你好", "wqvb", {}}), R"({"word":"你好","code":"wqvb","character_codes":[]})");
  // The next three records break one rule each: a control character in the word, one character
  // code for a word of two characters, and an empty word. Such a record is replaced by null as a
  // whole, not trimmed.
  EXPECT_EQ(to_json_or_null(ShapeInputEvidence{"你\t好", "wqvb", {}}), "null");
  EXPECT_EQ(to_json_or_null(ShapeInputEvidence{"你好", "wqvb", {"wq"}}), "null");
  EXPECT_EQ(to_json_or_null(ShapeInputEvidence{"", "", {}}), "null");
}

TEST(EvidenceJson, WhatIsWrittenReadsBackEqual) {
  // The words joined in order must spell the word given to the reader, 你 + 好人 + 们. The last record
  // shows that an empty code and an empty character code are both accepted.
  const std::vector<ShapeInputEvidence> records{{"你", "wq", {}}, {"好人", "vbww", {"vb", "w"}}, {"们", "", {""}}};
  std::string text = R"({"segments":[)";
  for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + to_json(records[i]);
  text += "]}";
  const auto read = parse_segments(text, "你好人们");
  ASSERT_TRUE(read.has_value()) << message(read.error());
  EXPECT_EQ(*read, records);
}

TEST(EvidenceRead, ChecksInOrderWithTheirMessages) {
  struct Case {
    std::string text;
    std::string word;
    EvidenceError error;
  };
  // Each text is paired with the first check it fails. An object without exactly one member is
  // ExtraKeys, so {} lands there too, while a single member with another name is MissingSegments.
  // Mismatch comes last and covers the comparison with the word: 好 then 你 does not spell 你好, and
  // two character codes do not fit one character.
  const Case cases[] = {
      {"{\"segments\":[", "你", EvidenceError::NotJson},
      {"{\"segments\":[]} x", "你", EvidenceError::NotJson},
      {"[1]", "你", EvidenceError::NotObject},
      {R"({"segments":[],"extra":""})", "你", EvidenceError::ExtraKeys},
      {R"({})", "你", EvidenceError::ExtraKeys},
      {R"({"segment":[]})", "你", EvidenceError::MissingSegments},
      {R"({"segments":{}})", "你", EvidenceError::MissingSegments},
      {R"({"segments":[1]})", "你", EvidenceError::SegmentNotObject},
      {R"({"segments":[{"word":"你","code":"","note":1}]})", "你", EvidenceError::UnknownSegmentKey},
      // Every element is checked for its shape before any is read.
      {R"({"segments":[{"word":1,"code":""},{"word":"你","extra":""}]})", "你", EvidenceError::UnknownSegmentKey},
      {R"({"segments":[{"word":"你"}]})", "你", EvidenceError::InvalidSegment},
      {R"({"segments":[{"word":"你","code":7}]})", "你", EvidenceError::InvalidSegment},
      {R"({"segments":[{"word":"你","code":"","character_codes":"wq"}]})", "你", EvidenceError::InvalidSegment},
      {R"({"segments":[{"word":"你","code":"","character_codes":[1]}]})", "你", EvidenceError::InvalidSegment},
      {R"({"segments":[{"word":"你","code":"","character_codes":["a","b"]}]})", "你", EvidenceError::Mismatch},
      {R"({"segments":[{"word":"好","code":""},{"word":"你","code":""}]})", "你好", EvidenceError::Mismatch},
      {R"({"segments":[{"word":"你","code":"a\tb"}]})", "你", EvidenceError::Mismatch},
      {R"({"segments":[]})", "", EvidenceError::Mismatch},
  };
  for (const auto& c : cases) {
    const auto read = parse_segments(c.text, c.word);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text << " gave " << message(read.error());
  }
  // The texts are pinned exactly, including those for TooLarge and TooManySegments, which no case
  // above produces; the limits test does.
  const std::pair<EvidenceError, std::string_view> messages[] = {
      {EvidenceError::TooLarge, "输入证据超过16 KiB"},
      {EvidenceError::NotJson, "输入证据不是有效JSON"},
      {EvidenceError::NotObject, "输入证据必须是对象"},
      {EvidenceError::ExtraKeys, "输入证据只允许segments字段"},
      {EvidenceError::MissingSegments, "输入证据缺少segments数组"},
      {EvidenceError::TooManySegments, "输入证据片段超过128项"},
      {EvidenceError::SegmentNotObject, "输入证据片段必须是对象"},
      {EvidenceError::UnknownSegmentKey, "输入证据片段包含未知字段"},
      {EvidenceError::InvalidSegment, "输入证据片段字段无效"},
      {EvidenceError::Mismatch, "输入证据与词条不匹配，或字段超限／含控制字符"},
  };
  for (const auto& [error, text] : messages) EXPECT_EQ(message(error), text);
}

TEST(EvidenceRead, LastOfDuplicateMembersAndOptionalCodes) {
  // Repeated members count as one key, so this is not ExtraKeys, and the later value replaces the
  // earlier: the empty array, the word x and the null all disappear before the fields are checked.
  const auto read = parse_segments(
      R"({"segments":[],"segments":[{"word":"x","code":"a","word":"你好","character_codes":null,"character_codes":["wq","vb"]}]})",
      "你好");
  ASSERT_TRUE(read.has_value()) << message(read.error());
  EXPECT_EQ(*read, (std::vector<ShapeInputEvidence>{{"你好", "a", {"wq", "vb"}}}));
  // Spaces around the object and the order of the members do not matter, and a missing
  // character_codes reads as an empty list.
  const auto plain = parse_segments(R"( {"segments":[{"code":"wq","word":"你"}]} )", "你");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE((*plain)[0].character_codes.empty());
}

// Builds count equal segments with empty codes. The word goes in unescaped, so it must hold no
// quote or backslash.
std::string segments_of(std::size_t count, std::string_view word) {
  std::string text = R"({"segments":[)";
  for (std::size_t i = 0; i < count; ++i) {
    text += (i ? "," : "");
    text += R"({"word":")" + std::string(word) + R"(","code":""})";
  }
  return text + "]}";
}

TEST(EvidenceRead, Limits) {
  // Size, counted before parsing.
  std::string padded = segments_of(1, "你");
  // Trailing spaces are legal JSON, so they bring the text to exactly 16384 bytes without changing
  // its meaning. One more space is then enough for TooLarge.
  padded.append(16384 - padded.size(), ' ');
  EXPECT_TRUE(parse_segments(padded, "你").has_value());
  padded.push_back(' ');
  EXPECT_EQ(parse_segments(padded, "你").error(), EvidenceError::TooLarge);

  std::string word128;
  for (int i = 0; i < 128; ++i) word128 += "好";
  EXPECT_TRUE(parse_segments(segments_of(128, "好"), word128).has_value());
  // The word grows along with the segments, so they still match and only the count of 129 can be
  // at fault.
  EXPECT_EQ(parse_segments(segments_of(129, "好"), word128 + "好").error(), EvidenceError::TooManySegments);
  // Here the same 129 characters sit in a single segment. The count is fine and the text matches,
  // so it is the length of the word that is refused.
  EXPECT_EQ(parse_segments(segments_of(1, word128 + "好"), word128 + "好").error(), EvidenceError::Mismatch);

  const std::string code256(256, 'a');
  // A code and a character code of 256 bytes each are accepted together; the next text adds one
  // letter to the code and is refused.
  const std::string at_limit = R"({"segments":[{"word":"你","code":")" + code256 + R"(","character_codes":[")" +
                               code256 + R"("]}]})";
  EXPECT_TRUE(parse_segments(at_limit, "你").has_value());
  const std::string over = R"({"segments":[{"word":"你","code":")" + code256 + R"(a"}]})";
  EXPECT_EQ(parse_segments(over, "你").error(), EvidenceError::Mismatch);
  // C1 controls count as control characters too.
  EXPECT_EQ(parse_segments(R"({"segments":[{"word":"你\u0085","code":""}]})", "你\u0085").error(),
            EvidenceError::Mismatch);
}

}  // namespace

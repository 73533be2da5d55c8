/*
 * Pins the JSON text of user data operations in both directions. Writing must give one exact byte
 * sequence per operation, while reading accepts looser shapes and refuses the rest with an exact
 * message that includes line and column. The golden table serves both directions, and separate
 * tables hold accepted and refused inputs. The last test reads an operation from the middle of a
 * larger document, where the caller's position moves along with the reader.
 */
#include "velto/user_data/operation_json.hpp"

#include <gtest/gtest.h>

#include "velto/user_data/reset_marker.hpp"

namespace vl_user_data {
namespace {

// An operation paired with the exact text it must be written as and read back from.
struct Golden {
  UserDataOperation op;
  std::string json;
};

// Covers the writer's escaping and number limits. Quote, backslash and control characters are
// escaped, with short forms such as \n where JSON has them and four lowercase hex digits
// otherwise; byte 0x7f, the slash and non-ASCII text are written as they are.
std::vector<Golden> goldens() {
  // The SuppressCandidate text is split into three adjacent literals because a raw string cannot
  // express the byte 0x7f as an escape; the pieces join into one string.
  return {
      {SetCommonOverride{"ni", "你", true}, R"({"SetCommonOverride":{"code":"ni","word":"你","common":true}})"},
      {SetCommonOverride{"ni", "你", false}, R"({"SetCommonOverride":{"code":"ni","word":"你","common":false}})"},
      {SetManualPromotion{"hao", "好"}, R"({"SetManualPromotion":{"code":"hao","word":"好"}})"},
      {SuppressCandidate{"a\"b\\c", "x\b\t\n\f\r\x01\x7f/"},
       R"({"SuppressCandidate":{"code":"a\"b\\c","word":"x\b\t\n\f\r\u0001)"
       "\x7f"
       R"(/"}})"},
      {AddUserEntry{"ci", "词语"}, R"({"AddUserEntry":{"code":"ci","word":"词语"}})"},
      {reset_promotion_operation("x"), R"({"RemoveUserEntry":{"code":"x","word":"\u001fvelto:reset-promotion"}})"},
      {RecordCandidateUse{"ab", "w", 18446744073709551615ULL},
       R"({"RecordCandidateUse":{"code":"ab","word":"w","used_at_unix_seconds":18446744073709551615}})"},
      {MergeCandidateFrequency{"c", "w", 4294967295U, 0},
       R"({"MergeCandidateFrequency":{"code":"c","word":"w","count":4294967295,"last_used_unix_seconds":0}})"},
      {SetCandidateOrder{"abc", "词", 2}, R"({"SetCandidateOrder":{"code":"abc","word":"词","position":2}})"},
  };
}

TEST(OperationJson, GoldenTextsRoundTripByteForByte) {
  for (const auto& g : goldens()) {
    EXPECT_EQ(g.op.serialize(), g.json);
    auto read = deserialize_operation(g.json);
    ASSERT_TRUE(read) << g.json << ": " << read.error().message;
    EXPECT_EQ(*read, g.op) << g.json;
    // Writing the parsed value again shows that nothing was lost or normalized on the way in.
    EXPECT_EQ(read->serialize(), g.json);
  }
}

TEST(OperationJson, ResetMarkerReadsBackToItsTwentyTwoBytes) {
  auto read = deserialize_operation(R"({"RemoveUserEntry":{"code":"x","word":"\u001fvelto:reset-promotion"}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->word().size(), 22u);
  EXPECT_TRUE(automatic_order_reset(*read));
}

TEST(OperationJson, AcceptedShapes) {
  const AddUserEntry ci{"ci", "词"};
  struct Case {
    const char* text;
    UserDataOperation expected;
  };
  const Case cases[] = {
      {R"({"AddUserEntry":{"word":"词","note":[1,{"a":[true,null,-0.5e3,"}"]}],"code":"ci"}})", ci},
      {R"({"AddUserEntry":["ci","词"]})", ci},
      {" \n{ \"AddUserEntry\" :\t{ \"code\" : \"ci\" ,\r\n \"word\" : \"\\u8bcd\" } }\n ", ci},
      {R"({"AddUserEntry":{"code":"\ud83d\ude00\/","word":""}})", AddUserEntry{"\U0001F600/", ""}},
      {R"({"SetCandidateOrder":{"position":4294967295,"word":"w","code":"c"}})",
       SetCandidateOrder{"c", "w", 4294967295U}},
      {R"({"MergeCandidateFrequency":["c","w",0,9223372036854775808]})",
       MergeCandidateFrequency{"c", "w", 0, 9223372036854775808ULL}},
  };
  for (const auto& c : cases) {
    auto read = deserialize_operation(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

// Columns count from 1 within the line, and errors are mostly placed at the last byte consumed. A
// duplicate key shows this: its closing quote is byte 34, and a space before the colon moves the
// report to 35.
TEST(OperationJson, RefusedInputsGiveExactMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Numbers are judged by how they are written: 1e3 is refused as floating point although it is
  // whole, and 18446744073709551616, one above the u64 maximum, is read as floating point too.
  // 4294967296 still reads as an integer and fails on the u32 range instead.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"AddUserEntry")", "EOF while parsing an object at line 1 column 15"},
      {R"({"AddUserEntry" {})", "expected `:` at line 1 column 17"},
      {R"("AddUserEntry")", "invalid type: unit variant, expected struct variant at line 1 column 14"},
      {R"({"addUserEntry":{"code":"a","word":"b"}})",
       "unknown variant `addUserEntry`, expected one of `SetCommonOverride`, `SetManualPromotion`, "
       "`SuppressCandidate`, `AddUserEntry`, `RemoveUserEntry`, `RecordCandidateUse`, "
       "`MergeCandidateFrequency`, `SetCandidateOrder` at line 1 column 15"},
      {R"({"AddUserEntry":{"code":"a","code":"b","word":"w"}})", "duplicate field `code` at line 1 column 34"},
      {R"({"AddUserEntry":{"code":"a","code" :"b","word":"w"}})", "duplicate field `code` at line 1 column 35"},
      {R"({"AddUserEntry":{"code":"ci"}})", "missing field `word` at line 1 column 29"},
      {R"({"AddUserEntry":{"word":"ci"}})", "missing field `code` at line 1 column 29"},
      {R"({"AddUserEntry":["ci"]})",
       "invalid length 1, expected struct variant UserDataOperation::AddUserEntry with 2 elements at line 1 column 22"},
      {"{\n\"AddUserEntry\": [\"a\"]\n}",
       "invalid length 1, expected struct variant UserDataOperation::AddUserEntry with 2 elements at line 2 column 21"},
      {R"({"AddUserEntry":["a","b","c"]})", "trailing characters at line 1 column 26"},
      {R"({"AddUserEntry":"x"})",
       "invalid type: string \"x\", expected struct variant UserDataOperation::AddUserEntry at line 1 column 19"},
      {R"({"AddUserEntry":null})",
       "invalid type: null, expected struct variant UserDataOperation::AddUserEntry at line 1 column 20"},
      {R"({"RecordCandidateUse":{"code":"a","word":"b","used_at_unix_seconds":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 70"},
      {R"({"RecordCandidateUse":{"code":"a","word":"b","used_at_unix_seconds":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 71"},
      {R"({"RecordCandidateUse":{"code":"a","word":"b","used_at_unix_seconds":1e3}})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 71"},
      {R"({"RecordCandidateUse":{"code":"a","word":"b","used_at_unix_seconds":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 88"},
      {R"({"SetCandidateOrder":{"code":"a","word":"b","position":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 65"},
      {R"({"SetCommonOverride":{"code":"a","word":"b","common":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 54"},
      {R"({"AddUserEntry":{"code":5,"word":"b"}})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"AddUserEntry":{"code":"a","word":"b"},"x":1})", "expected value at line 1 column 39"},
      {R"({"AddUserEntry":{"code":"a","word":"b"})", "EOF while parsing an object at line 1 column 39"},
      {R"({"AddUserEntry":{"code":"a","word":"b"}} x)", "trailing characters at line 1 column 42"},
      {R"({"AddUserEntry":{"code":"a","word":"b",}})", "trailing comma at line 1 column 40"},
      {R"({"AddUserEntry":{"code":"a\q","word":"b"}})", "invalid escape at line 1 column 28"},
      {"{\"AddUserEntry\":{\"code\":\"a\x01\",\"word\":\"b\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 27"},
      {"{\"AddUserEntry\":{\"code\":\"\xff\",\"word\":\"b\"}}", "invalid unicode code point at line 1 column 27"},
      {R"({"AddUserEntry":{"code":"a","word":"b","x":[1,]}})", "expected value at line 1 column 47"},
  };
  for (const auto& c : cases) {
    auto read = deserialize_operation(c.text);
    // Must stop here if the text was accepted, since the next line reads the error.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
}

TEST(OperationJson, ReadsAValueInsideALargerDocument) {
  const std::string doc = R"({"events":[{"operation":{"AddUserEntry":{"code":"a","word":"b"}} }]})";
  // Finds the key first and then its colon, because an earlier colon follows events. The position
  // passed in is the byte right after that colon.
  std::size_t pos = doc.find(':', doc.find("operation")) + 1;
  auto read = read_operation_value(doc, pos);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, UserDataOperation(AddUserEntry{"a", "b"}));
  // The position ends just past the operation's closing brace; the space and the outer brackets
  // are left for the caller.
  EXPECT_EQ(doc.substr(pos), " }]}");

  const std::string bad = "{\"events\":[\n  {\"operation\":{\"AddUserEntry\":[1]}}]}";
  pos = bad.find(':', bad.find("operation")) + 1;
  auto refused = read_operation_value(bad, pos);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().line, 2u);
  EXPECT_EQ(refused.error().message, "invalid type: integer `1`, expected a string at line 2 column 33");
}

}  // namespace
}  // namespace vl_user_data

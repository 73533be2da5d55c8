// Naming a custom double-pinyin schema: which names pass, and which line of
// the schema text carries the name afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/settings/custom_pinyin_designer.hpp"

namespace {

using velto::namedCustomSchema;

// Both messages are compared whole with the error the designer returns, so a change of wording
// there needs the same change here.
constexpr const char* kEmpty = "方案名称不能为空";
constexpr const char* kRefused = "双拼名称最多 40 个字符，不能包含控制字符";

std::string chars(int count) {
  // The character takes three bytes in UTF-8, so chars(40) is 120 bytes long: the limit of 40
  // counts characters.
  std::string out;
  for (int i = 0; i < count; ++i) out += "拼";
  return out;
}

TEST(CustomSchemaName, NamesThatPassAndNamesThatDoNot) {
  struct Case {
    const char* label;
    std::string name;
    const char* error;  // null: accepted
    std::string stored;
  };
  // Trimming comes before the checks. The 40 characters with two blanks on either side are 44 as
  // given and still pass, while a tab between two characters is refused because trimming cannot
  // reach it.
  const std::vector<Case> cases = {
      {"empty", "", kEmpty, ""},
      {"blanks and line breaks only", " \t\r\n ", kEmpty, ""},
      {"one character", "x", nullptr, "x"},
      {"40 characters", chars(40), nullptr, chars(40)},
      {"41 characters", chars(41), kRefused, ""},
      {"40 characters once trimmed", "\n " + chars(40) + "\t\r", nullptr, chars(40)},
      {"a control character inside", "双\x01拼", kRefused, ""},
      {"DEL inside", "双\x7f拼", kRefused, ""},
      {"a tab inside", "双\t拼", kRefused, ""},
      {"not UTF-8", "\xff\xfe", kRefused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto named = namedCustomSchema("name: old\n", c.name);
    if (c.error != nullptr) {
      ASSERT_FALSE(named.has_value());
      EXPECT_EQ(named.error(), c.error);
    } else {
      // The streamed error is evaluated only when the assertion fails, which is when there is an
      // error to read.
      ASSERT_TRUE(named.has_value()) << named.error();
      EXPECT_EQ(*named, "name: " + c.stored + "\n");
    }
  }
}

TEST(CustomSchemaName, OnlyTheFirstNameLineTakesTheNameAndEveryLineEnds) {
  struct Case {
    const char* label;
    const char* schema;
    const char* named;
  };
  // The value is replaced to the end of its line, quotes and carriage return included, while the
  // indentation before it stays. Without a name line a new one goes first. A last line without a
  // line feed gets one: "end\r" becomes "end\r\n".
  const std::vector<Case> cases = {
      {"no name line", "schema_id: x\nrules: []", "name: 新\nschema_id: x\nrules: []\n"},
      {"empty text", "", "name: 新\n"},
      {"indented name keeps its indentation", "schema:\n  \tname: \"旧\"\n  id: x\n",
       "schema:\n  \tname: 新\n  id: x\n"},
      {"only the first of two", "name: a\nname: b\n", "name: 新\nname: b\n"},
      {"a key merely containing name: is not it", "nickname: a\nx: 1", "name: 新\nnickname: a\nx: 1\n"},
      {"carriage returns stay on other lines", "id: x\r\nname: a\r\nend\r", "id: x\r\nname: 新\nend\r\n"},
      {"empty lines kept", "\n\nname:\n\n", "\n\nname: 新\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The blanks around the name must not reach the schema either.
    const auto named = namedCustomSchema(c.schema, " 新 ");
    ASSERT_TRUE(named.has_value()) << named.error();
    EXPECT_EQ(*named, c.named);
  }
}

}  // namespace

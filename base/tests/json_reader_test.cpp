/*
 * Runs JSON texts through JsonReader and compares either the values read or the exact error
 * message with its line and column. In the record tests, read_item plays the caller: the reader
 * picks the field, and the callback reads that field's value from the same reader. An error
 * returned by a callback travels out through the enclosing read as a JsonResult. Other tests cover
 * plain objects, number limits and deep nesting, and the last one feeds the writer's output back
 * to the reader.
 */
#include "velto/base/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "velto/base/json_writer.hpp"

namespace vl_base {
namespace {

// A small record: name (string), size (u32), tags (list of strings);
// `size` may be absent when the shape says so.
struct Item {
  std::string name;
  // The default is neither 0 nor a size used in the tables, so an expected 7 shows that the field
  // was absent and left untouched.
  std::uint32_t size = 7;
  std::vector<std::string> tags;
  bool operator==(const Item&) const = default;
};

// The order carries meaning: a name's position is the index given to the callback in read_item,
// its place in the array form `["n",3,[]]`, and its bit in a shape's mask. Reordering the names
// means changing all three.
constexpr std::array<std::string_view, 3> kItemFields = {"name", "size", "tags"};

// Fills a local Item through the callback and hands it out only if the whole record was read, so a
// failure yields the error and no half-filled item. Text after the record is left unread;
// read_whole checks for that.
JsonResult<Item> read_item(JsonReader& reader, const JsonRecordShape& shape) {
  Item item;
  auto field = [&](std::size_t index) -> JsonResult<void> {
    switch (index) {
      case 0: {
        auto v = reader.read_string();
        if (!v) return std::unexpected(v.error());
        item.name = std::move(*v);
        return {};
      }
      case 1: {
        auto v = reader.read_u32();
        if (!v) return std::unexpected(v.error());
        item.size = *v;
        return {};
      }
      // Index 2, `tags`. The inner callback reads one element per call and appends it, so `[]`
      // leaves the list empty.
      default:
        return reader.read_array([&]() -> JsonResult<void> {
          auto v = reader.read_string();
          if (!v) return std::unexpected(v.error());
          item.tags.push_back(std::move(*v));
          return {};
        });
    }
  };
  if (auto r = reader.read_record(shape, field); !r) return std::unexpected(r.error());
  return item;
}

// The end is checked only after a successful read, so an error inside the record is reported
// rather than the unread text behind it.
JsonResult<Item> read_whole(std::string_view text, const JsonRecordShape& shape) {
  JsonReader reader(text);
  auto item = read_item(reader, shape);
  if (!item) return item;
  if (auto r = reader.expect_end(); !r) return std::unexpected(r.error());
  return item;
}

TEST(JsonReader, RecordsInBothForms) {
  const JsonRecordShape strict{"struct Item", kItemFields};
  // Bit i of the mask stands for field i: 0b110 makes `size` (bit 1) and `tags` (bit 2) optional,
  // while `name` (bit 0) stays required.
  const JsonRecordShape lenient{"struct Item", kItemFields, 0b110, false};
  struct Case {
    const char* text;
    const JsonRecordShape* shape;
    Item expected;
  };
  const Case cases[] = {
      {R"({"tags":["a","b"],"size":3,"name":"n"})", &strict, {"n", 3, {"a", "b"}}},
      {R"(["n",3,[]])", &strict, {"n", 3, {}}},
      {R"( { "name" : "n" , "extra" : {"deep":[[[{}]]]}, "size":0, "tags":[ "x" ] } )", &strict, {"n", 0, {"x"}}},
      // Optional fields keep the caller's defaults, in both forms.
      {R"({"name":"n"})", &lenient, {"n", 7, {}}},
      {R"(["n"])", &lenient, {"n", 7, {}}},
      {R"(["n",4])", &lenient, {"n", 4, {}}},
  };
  for (const auto& c : cases) {
    auto item = read_whole(c.text, *c.shape);
    // Has to be an ASSERT: it leaves the test on failure, before the next line dereferences a
    // result that holds no item.
    ASSERT_TRUE(item) << c.text << ": " << item.error().message;
    EXPECT_EQ(*item, c.expected) << c.text;
  }
}

TEST(JsonReader, RefusalsNameTheProblemAndPosition) {
  const JsonRecordShape strict{"struct Item", kItemFields};
  const JsonRecordShape closed{"struct Item", kItemFields, 0, true};
  // Shapes with three, two, one and no names are needed because the unknown-field message words
  // its list of expected names differently for each.
  const std::array<std::string_view, 1> one = {"only"};
  const std::array<std::string_view, 2> two = {"a", "b"};
  const JsonRecordShape closed_one{"struct One", one, 0, true};
  const JsonRecordShape closed_two{"struct Two", two, 0, true};
  const JsonRecordShape closed_none{"struct None", {}, 0, true};
  struct Case {
    std::string text;
    const JsonRecordShape* shape;
    std::string message;
  };
  const Case cases[] = {
      {R"({"name":"n","size":1})", &strict, "missing field `tags` at line 1 column 21"},
      {R"({"name":"n","name":"m","size":1,"tags":[]})", &strict, "duplicate field `name` at line 1 column 18"},
      {R"(["n",1])", &strict, "invalid length 2, expected struct Item with 3 elements at line 1 column 7"},
      {R"(["n",1,[],2])", &strict, "trailing characters at line 1 column 11"},
      {R"(["n",1,[],])", &strict, "trailing comma at line 1 column 11"},
      {R"("n")", &strict, "invalid type: string \"n\", expected struct Item at line 1 column 3"},
      {R"({"name":"n","size":1,"tags":"t"})", &strict,
       "invalid type: string \"t\", expected a sequence at line 1 column 31"},
      {R"({"name":"n","size":1,"tags":["a",]})", &strict, "trailing comma at line 1 column 34"},
      {R"({"name":"n","size":1,"tags":["a" "b"]})", &strict, "expected `,` or `]` at line 1 column 34"},
      {R"({"name":"n","size":1,"tags":["a")", &strict, "EOF while parsing a list at line 1 column 32"},
      {R"({"name":"n","size":-1,"tags":[]})", &strict, "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"({"name":"n","size":2.5,"tags":[]})", &strict,
       "invalid type: floating point `2.5`, expected u32 at line 1 column 22"},
      {R"({"name":"n","extra":1})", &closed,
       "unknown field `extra`, expected one of `name`, `size`, `tags` at line 1 column 19"},
      {R"({"x":1})", &closed_one, "unknown field `x`, expected `only` at line 1 column 4"},
      {R"({"x" :1})", &closed_two, "unknown field `x`, expected `a` or `b` at line 1 column 5"},
      {R"({"x":1})", &closed_none, "unknown field `x`, there are no fields at line 1 column 4"},
      {"[\"n\"\n]", &strict, "invalid length 1, expected struct Item with 3 elements at line 2 column 1"},
      {"[]", &closed_one, "invalid length 0, expected struct One with 1 element at line 1 column 2"},
  };
  for (const auto& c : cases) {
    // Calls read_item rather than read_whole, so the refusal has to come from reading the record
    // itself, even for the surplus fourth element of `["n",1,[],2]`.
    JsonReader reader(c.text);
    auto item = read_item(reader, *c.shape);
    ASSERT_FALSE(item) << c.text;
    EXPECT_EQ(item.error().message, c.message) << c.text;
  }
}

// Unlike a record, a plain object has no shape: members arrive in text order and a repeated key is
// not refused, so `b` is expected twice.
TEST(JsonReader, ObjectsHandEveryMemberToTheCaller) {
  JsonReader reader(R"({"b":1,"a":2,"b":3})");
  std::vector<std::pair<std::string, std::uint64_t>> members;
  auto r = reader.read_object([&](std::string&& key) -> JsonResult<void> {
    // The reader stands just before the member's value here, and the callback must consume it for
    // the reader to go on to the next `,` or `}`.
    auto v = reader.read_u64();
    if (!v) return std::unexpected(v.error());
    members.emplace_back(std::move(key), *v);
    return {};
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(reader.expect_end());
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(members, expected);

  struct Case {
    const char* text;
    const char* message;
  };
  // Column 0 for `[]` means that the type was refused before anything was consumed; the cut-off
  // `{"a":1` is reported at its full length, 6.
  const Case refused[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({1:1})", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
  };
  for (const auto& c : refused) {
    JsonReader bad(c.text);
    auto result = bad.read_object([&](std::string&&) -> JsonResult<void> {
      if (auto v = bad.read_u64(); !v) return std::unexpected(v.error());
      return {};
    });
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
  }
}

// The limit is inclusive: 4294967295 passes with UINT32_MAX and 4294967296 does not. `-0`, `01`
// and `1e0` are refused for their form, though their values would fit.
TEST(JsonReader, UnsignedLimits) {
  struct Case {
    const char* text;
    std::uint64_t max;
    bool ok;
  };
  const Case cases[] = {
      {"18446744073709551615", UINT64_MAX, true}, {"18446744073709551616", UINT64_MAX, false},
      {"4294967295", UINT32_MAX, true},           {"4294967296", UINT32_MAX, false},
      {"0", 0, true},                             {"-0", UINT64_MAX, false},
      {"01", UINT64_MAX, false},                  {"1e0", UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    auto v = reader.read_unsigned(c.max, "n");
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v) {
      // Comparing with the limit works because each accepted text spells out its own maximum; an
      // accepted smaller number would need a separate expected value.
      EXPECT_EQ(*v, c.max) << c.text;
    }
  }
}

// Members the caller does not want are skipped without recursion: a text
// nested a million levels deep inside one is checked to its end.
TEST(JsonReader, SkipsDeeplyNestedValuesWithoutRecursion) {
  const JsonRecordShape strict{"struct Item", kItemFields};
  const std::size_t depth = 1'000'000;
  // `x` is not among kItemFields, and the strict shape skips unknown members instead of refusing
  // them.
  std::string text = R"({"name":"n","size":1,"tags":[],"x":)";
  text.append(depth, '[');
  text.append(depth, ']');
  text.push_back('}');
  auto item = read_whole(text, strict);
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->name, "n");

  // The prefix `{"x":` is 5 characters, so with 1,000,000 brackets the text ends at column
  // 1000005. The error arises during the skip, before the missing fields could be noticed.
  std::string open_only = R"({"x":)";
  open_only.append(depth, '[');
  JsonReader reader(open_only);
  auto refused = read_item(reader, strict);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "EOF while parsing a list at line 1 column 1000005");
}

TEST(JsonWriter, StringsRoundTripThroughTheReader) {
  // The explicit length 4 keeps the leading NUL; built from the pointer alone, that string would
  // be empty.
  const std::string texts[] = {"", "plain", "\"\\/", std::string("\0\x01\x1f\x7f", 4), "\b\f\n\r\t", "词\U0001F600"};
  for (const auto& text : texts) {
    std::string out;
    append_json_string(out, text);
    JsonReader reader(out);
    auto back = reader.read_string();
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(*back, text);
    EXPECT_TRUE(reader.expect_end());
  }
  std::string out;
  append_json_string(out, std::string("a\x01\x7f\"", 4));
  EXPECT_EQ(out, "\"a\\u0001\x7f\\\"\"");
}

}  // namespace
}  // namespace vl_base

/*
 * Checks the parts that the configuration reader is built on: how values and name lists are worded
 * in messages, and how single values, enumerations and records are read from a TomlValue. As a
 * rule a one-key document is parsed, the reader under test takes its value, and the error's
 * position is cut from the same text. Readers of single values leave the key path empty, while
 * tables and records add the key whose entry failed. Two small readers of a Pair try the record
 * rules with and without required keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velto/config/read_rules.hpp"
#include "velto/config/record_reader.hpp"

namespace vl_config {
namespace {

// The value of key `v` in a one-line document.
TomlValue value_of(std::string_view text) {
  auto doc = parse_toml_document(text);
  EXPECT_TRUE(doc.has_value()) << text;
  // After a failed parse the caller gets an empty value, as front() on an empty list would be
  // undefined. The key's name isn't checked; the first entry is taken.
  if (!doc || doc->entries.empty()) return {};
  return doc->entries.front().value;
}

// Exponents are written out: 1.5e300 is 15 followed by 299 zeros. Whole numbers still get `.0`, so
// they can't be mistaken for integers. Negative zero keeps its sign, NaN loses it.
TEST(ValueDescription, FloatsAreShortestDecimalsWithoutExponent) {
  const struct {
    double value;
    std::string shown;
  } cases[] = {
      {1e3, "1000.0"},
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {1.5e300, "15" + std::string(299, '0') + ".0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.shown);
}

// The parsed value is described, not its spelling, so `0x10` shows as 16. Tables and arrays give
// only their kind, and a date counts as a map.
TEST(ValueDescription, EachKindFromTheText) {
  const struct {
    const char* text;
    const char* described;
  } cases[] = {
      {"v = 0x10", "integer `16`"},
      {"v = -5", "integer `-5`"},
      {"v = 1e3", "floating point `1000.0`"},
      {"v = -inf", "floating point `-inf`"},
      {"v = nan", "floating point `NaN`"},
      {"v = true", "boolean `true`"},
      {"v = 1979-05-27", "map"},
      {"v = {}", "map"},
      {"v = []", "sequence"},
      {"[[v]]", "sequence"},
      {"[v]", "map"},
      {"v = \"menu\"", "string \"menu\""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_value(value_of(c.text)), c.described) << c.text;
}

TEST(ValueDescription, StringEscapes) {
  const struct {
    // A std::string, since the row with a NUL byte needs its length of 3 given; a C string would
    // end after `a`.
    std::string text;
    const char* described;
  } cases[] = {
      {"say \"hi\"", "string \"say \\\"hi\\\"\""},
      {"a\\b", "string \"a\\\\b\""},
      {"a\tb\r\n", "string \"a\\tb\\r\\n\""},
      {std::string("a\0b", 3), "string \"a\\0b\""},
      {"e\u0301", "string \"e\\u{301}\""},       // combining acute accent
      {"a\u200Bb", "string \"a\\u{200b}b\""},    // zero width space
      {"\x1B[", "string \"\\u{1b}[\""},          // other control characters
      {"it's 中文　全角", "string \"it's 中文　全角\""},  // shown unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(describe_string(c.text), c.described);
}

// A text of the file shows in a message by its first 80 characters only.
TEST(ValueDescription, LongTextsAreCut) {
  // These are 80 characters but 82 bytes, as `中` takes three in UTF-8, so a limit counted in bytes
  // would already cut this text.
  const std::string eighty = std::string(79, 'x') + "中";
  EXPECT_EQ(describe_string(eighty), "string \"" + eighty + "\"");
  EXPECT_EQ(describe_string(eighty + "y"), "string \"" + eighty + "…\"");
  // The limit applies before escaping: the quote is the 80th character, is kept, and then takes
  // two places as `\"`.
  EXPECT_EQ(describe_string(std::string(79, 'x') + "\"" + std::string(1000, 'y')),
            "string \"" + std::string(79, 'x') + "\\\"…\"");
  const std::string_view names[] = {"a", "b"};
  // Names from the document go through the same cut, so a key of a million characters can't swamp
  // the message.
  EXPECT_EQ(unknown_field(eighty + std::string(1'000'000, 'k'), names).message(),
            "unknown field `" + eighty + "…`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant(eighty + "z", names).message(), "unknown variant `" + eighty + "…`, expected `a` or `b`");
}

TEST(NameList, OneTwoAndMany) {
  const std::string_view one[] = {"click_action"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"all", "gb18030", "general_standard"};
  EXPECT_EQ(name_list(one), "`click_action`");
  EXPECT_EQ(name_list(two), "`a` or `b`");
  EXPECT_EQ(name_list(three), "one of `all`, `gb18030`, `general_standard`");
  EXPECT_EQ(unknown_field("x", {}).message(), "unknown field `x`, there are no fields");
}

// ---- Scalars ------------------------------------------------------------

template <class Read>
std::string failure(Read read, std::string_view text, std::string* at = nullptr) {
  // Gives the message of a failed read and, through `at`, the text its position covers; without a
  // position `at` stays as it was. It expects an empty key path, so it doesn't suit an error
  // inside a table's entry.
  const TomlValue v = value_of(text);
  auto r = read(v);
  // No message expected in these tests reads like this, so an unwanted success shows up as a
  // mismatch in the caller's comparison.
  if (r) return "<read>";
  if (at && r.error().position()) {
    *at = std::string(text.substr(r.error().position()->start,
                                  r.error().position()->end - r.error().position()->start));
  }
  EXPECT_TRUE(r.error().key_path().empty());
  return r.error().message();
}

// Upper limits such as 255 for u8 must still pass, and TypeAndRangeErrors refuses the number after
// them. u64 and usize are tried only up to 2^63 - 1, the largest signed 64-bit integer.
TEST(ScalarReaders, AcceptExactlyTheirKindAndWidth) {
  EXPECT_EQ(*read_u8(value_of("v = 0")), 0);
  EXPECT_EQ(*read_u8(value_of("v = 255")), 255);
  EXPECT_EQ(*read_u16(value_of("v = 65535")), 65535);
  EXPECT_EQ(*read_u32(value_of("v = 4294967295")), 4294967295u);
  EXPECT_EQ(*read_usize(value_of("v = 9223372036854775807")), 9223372036854775807u);
  EXPECT_EQ(*read_u64(value_of("v = 9223372036854775807")), 9223372036854775807u);
  EXPECT_EQ(*read_u64(value_of("v = 0")), 0u);
  EXPECT_EQ(*read_i32(value_of("v = -2147483648")), INT32_MIN);
  EXPECT_EQ(*read_bool(value_of("v = false")), false);
  EXPECT_EQ(*read_text(value_of("v = ''")), "");
  // TOML drops a line break directly after the opening quotes, so only `x` is left.
  EXPECT_EQ(*read_text(value_of("v = \"\"\"\nx\"\"\"")), "x");
}

// The error of a reader, whatever its result type.
template <auto Read>
std::optional<TomlReadError> error_of(const TomlValue& v) {
  // The readers return different result types, which one table of function pointers can't hold.
  // Each instance of this template has the same signature and passes on just the error.
  auto r = Read(v);
  if (r) return std::nullopt;
  return r.error();
}

// A wrong kind is an invalid type; the right kind out of range is an invalid value. Nothing is
// converted: `1.0` isn't a u8, 1 isn't a boolean and "5" isn't a number. A date is refused as a
// map even where a text is wanted.
TEST(ScalarReaders, TypeAndRangeErrors) {
  const struct {
    std::optional<TomlReadError> (*read)(const TomlValue&);
    const char* text;
    const char* message;
  } cases[] = {
      {error_of<read_u8>, "v = 256", "invalid value: integer `256`, expected u8"},
      {error_of<read_u8>, "v = -1", "invalid value: integer `-1`, expected u8"},
      {error_of<read_u8>, "v = 1.0", "invalid type: floating point `1.0`, expected u8"},
      {error_of<read_u8>, "v = \"5\"", "invalid type: string \"5\", expected u8"},
      {error_of<read_u8>, "v = [1]", "invalid type: sequence, expected u8"},
      {error_of<read_u8>, "v = { a = 1 }", "invalid type: map, expected u8"},
      {error_of<read_u8>, "v = 1979-05-27", "invalid type: map, expected u8"},
      {error_of<read_u8>, "v = true", "invalid type: boolean `true`, expected u8"},
      {error_of<read_u16>, "v = 65536", "invalid value: integer `65536`, expected u16"},
      {error_of<read_u32>, "v = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {error_of<read_u32>, "v = -1", "invalid value: integer `-1`, expected u32"},
      {error_of<read_usize>, "v = -1", "invalid value: integer `-1`, expected usize"},
      {error_of<read_u64>, "v = -1", "invalid value: integer `-1`, expected u64"},
      {error_of<read_u64>, "v = 1e3", "invalid type: floating point `1000.0`, expected u64"},
      {error_of<read_i32>, "v = 2147483648", "invalid value: integer `2147483648`, expected i32"},
      {error_of<read_i32>, "v = -2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {error_of<read_bool>, "v = 1", "invalid type: integer `1`, expected a boolean"},
      {error_of<read_bool>, "v = \"true\"", "invalid type: string \"true\", expected a boolean"},
      {error_of<read_text>, "v = { a = 1 }", "invalid type: map, expected a string"},
      {error_of<read_text>, "v = 1979-05-27", "invalid type: map, expected a string"},
      {error_of<read_text>, "v = ['a']", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto error = c.read(value_of(c.text));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), c.message);
    EXPECT_TRUE(error->key_path().empty());
    ASSERT_TRUE(error->position().has_value());
    // Placed at the value as written.
    const auto& p = *error->position();
    // `v = ` takes four bytes, so the rest is the whole value, and the span must match it exactly.
    EXPECT_EQ(std::string_view(c.text).substr(p.start, p.end - p.start), std::string_view(c.text).substr(4));
  }
}

TEST(ScalarReaders, TextListsAndTablesOfTexts) {
  auto list = read_text_list(value_of("v = ['b', \"a\", '']"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"b", "a", ""}));
  EXPECT_TRUE(read_text_list(value_of("v = []"))->empty());

  std::string at;
  // The position is that of the bad element, but its index isn't added to the key path, which
  // failure() expects to be empty.
  EXPECT_EQ(failure(read_text_list, "v = [\"a\", 1]", &at), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(at, "1");
  EXPECT_EQ(failure(read_text_list, "v = {}"), "invalid type: map, expected a sequence");
  // `[[v]]` is an array with one table in it, so the list itself is accepted and its first element
  // is refused.
  EXPECT_EQ(failure(read_text_list, "[[v]]\nx = 1"), "invalid type: map, expected a string");

  auto table = read_text_table(value_of("v = { zeta = 'z', Alpha = 'A', beta = 'b' }"));
  ASSERT_TRUE(table);
  std::vector<std::string> keys;
  for (const auto& [k, _] : *table) keys.push_back(k);
  // Keys come out in byte order, not as written, so the capital in `Alpha` sorts before the small
  // letters.
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "zeta"}));

  const std::string text = "v = { a = 'x', b = 2 }";
  auto bad = read_text_table(value_of(text));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid type: integer `2`, expected a string");
  // Unlike a list, a table puts the failing entry's key on the path.
  EXPECT_EQ(bad.error().key_path(), std::vector<std::string>{"b"});
  EXPECT_EQ(bad.error().position()->start, text.find('2'));
  EXPECT_EQ(failure(read_text_table, "v = []"), "invalid type: sequence, expected a map");

  // A date passes as a table with one text entry under kDateTimeMarker, although read_text refuses
  // it.
  auto date = read_text_table(value_of("v = 1979-05-27"));
  ASSERT_TRUE(date);
  EXPECT_EQ(date->at(std::string(kDateTimeMarker)), "1979-05-27");
}

// ---- Enumerations --------------------------------------------------------

struct EnumCase {
  const char* text;        // the document; the value is under `mode`
  const char* outcome;     // a value name, or the message
  const char* positioned;  // the text the error points at (nullptr for values)
};

TEST(EnumerationReader, FormsAndErrors) {
  // `[[mode.wubi]]` is refused although nothing is written below it, because the header itself
  // adds a table to the array.
  const EnumCase cases[] = {
      {"mode = \"wubi_pinyin\"", "wubi_pinyin", nullptr},
      {"mode = 'english'", "english", nullptr},
      {"mode = \"\\u0070inyin\"", "pinyin", nullptr},
      {"mode = { pinyin = {} }", "pinyin", nullptr},
      {"mode = { pinyin = [] }", "pinyin", nullptr},
      {"[mode]\npinyin = {}", "pinyin", nullptr},
      {"[mode.pinyin]", "pinyin", nullptr},
      {"mode = \"Wubi\"", "unknown variant `Wubi`, expected one of `wubi`, `wubi_pinyin`, `pinyin`, `english`",
       "\"Wubi\""},
      {"mode = \" wubi\"", "unknown variant ` wubi`, expected one of `wubi`, `wubi_pinyin`, `pinyin`, `english`",
       "\" wubi\""},
      {"mode = ''", "unknown variant ``, expected one of `wubi`, `wubi_pinyin`, `pinyin`, `english`", "''"},
      {"mode = {}", "wanted exactly 1 element, found 0 elements", "{}"},
      {"[mode]", "wanted exactly 1 element, found 0 elements", "[mode]"},
      {"mode = { wubi = {}, pinyin = {} }", "wanted exactly 1 element, more than 1 element",
       "{ wubi = {}, pinyin = {} }"},
      {"mode = { other = 1 }", "unknown variant `other`, expected one of `wubi`, `wubi_pinyin`, `pinyin`, `english`",
       "other"},
      {"mode = { wubi = 1 }", "expected table, found integer", "1"},
      {"mode = { wubi = 'x' }", "expected table, found string", "'x'"},
      {"mode = { wubi = 1.5 }", "expected table, found float", "1.5"},
      {"mode = { wubi = false }", "expected table, found boolean", "false"},
      {"mode = { wubi = 1979-05-27 }", "expected table, found datetime", "1979-05-27"},
      {"mode = { wubi = { a = 1 } }", "expected empty table", "{ a = 1 }"},
      {"mode = { wubi = [1] }", "expected empty table", "[1]"},
      {"[[mode.wubi]]", "expected empty array", "[[mode.wubi]]"},
      {"mode = 1", "wanted string or table", "1"},
      {"mode = true", "wanted string or table", "true"},
      {"mode = 1.5", "wanted string or table", "1.5"},
      {"mode = 1979-05-27", "wanted string or table", "1979-05-27"},
      {"mode = ['wubi']", "wanted string or table", "['wubi']"},
      {"[[mode]]", "wanted string or table", "[[mode]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse_toml_document(c.text);
    ASSERT_TRUE(doc);
    const TomlValue* mode = doc->find("mode");
    ASSERT_NE(mode, nullptr);
    auto read = read_enum<InputMode>(*mode);
    // A null `positioned` marks a row that must be read. Its `outcome` is compared through
    // enum_name, so reading and naming have to agree.
    if (!c.positioned) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(enum_name(*read), c.outcome);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.outcome);
    EXPECT_TRUE(read.error().key_path().empty());
    ASSERT_TRUE(read.error().position());
    const auto& p = *read.error().position();
    EXPECT_EQ(std::string_view(c.text).substr(p.start, p.end - p.start), c.positioned);
  }
}

TEST(EnumerationReader, TwoNamesAreJoinedWithOr) {
  auto read = read_enum<CandidateLayout>(value_of("v = 'diagonal'"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "unknown variant `diagonal`, expected `horizontal` or `vertical`");
  for (const char* name : {"fixed", "single_first", "frequency"}) {
    auto order = read_enum<ShapeSortOrder>(value_of(std::string("v = '") + name + "'"));
    ASSERT_TRUE(order);
    EXPECT_EQ(enum_name(*order), name);
  }
}

// A record whose one key takes any integer and refuses anything else with a
// message that carries no position, as the single-message readers do.
struct Pair {
  std::int64_t first = 0;
  std::int64_t second = 0;
};

ReadResult<Pair> read_pair(const TomlValue& value) {
  // The index given to the callback counts in this order: 0 is `first`, 1 is `second`.
  static constexpr std::string_view keys[] = {"first", "second"};
  // The defaults 7 and 8 differ from the zeros of the members, so a test can tell that absent keys
  // keep the record passed in and not a fresh Pair.
  return read_record_with(value, "struct Pair", keys, Pair{7, 8},
                          [](std::size_t index, const TomlValue& v, Pair& pair) -> ReadResult<void> {
                            // Carries neither position nor key; read_record_with has to add what
                            // it knows of them.
                            if (v.kind != TomlKind::Integer) return std::unexpected(TomlReadError("no form fits"));
                            (index == 0 ? pair.first : pair.second) = v.integer;
                            return {};
                          });
}

// Under a key, the failing `'x'` is placed by itself, but in `[1, 'x', 3]` the span is the whole
// array and the path stays empty. The messages of the last three rows come from read_record_with,
// as the callback has only one.
TEST(RecordReader, PositionsOfErrorsWithoutTheirOwn) {
  const struct {
    const char* text;
    const char* message;
    const char* at;
    std::vector<std::string> key_path;
  } cases[] = {
      // By key: the value, else the key; the key joins the path.
      {"v = { second = 'x' }", "no form fits", "'x'", {"second"}},
      // By position: the element adds nothing; the array's position is taken.
      {"v = [1, 'x', 3]", "no form fits", "[1, 'x', 3]", {}},
      {"v = { third = 1 }", "unknown field `third`, expected `first` or `second`", "third", {}},
      {"v = 1979-05-27", "unknown field `$__toml_private_datetime`, expected `first` or `second`", "1979-05-27", {}},
      {"v = 'text'", "invalid type: string \"text\", expected struct Pair", "'text'", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_pair(value_of(c.text));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
    EXPECT_EQ(read.error().key_path(), c.key_path);
    ASSERT_TRUE(read.error().position());
    const auto& p = *read.error().position();
    EXPECT_EQ(std::string_view(c.text).substr(p.start, p.end - p.start), c.at);
  }
  // The callback would refuse the string, so this read succeeds only if elements past the second
  // never reach it.
  auto surplus = read_pair(value_of("v = [1, 2, 'ignored', {}]"));
  ASSERT_TRUE(surplus);
  EXPECT_EQ(surplus->second, 2);
  auto partial = read_pair(value_of("v = { second = 5 }"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->first, 7);
  EXPECT_EQ(partial->second, 5);
}

// A record whose keys must all be given: absent keys are reported after the
// table's own, in declaration order; an array must reach every key.
ReadResult<Pair> read_required_pair(const TomlValue& value, std::uint64_t required) {
  static constexpr std::string_view keys[] = {"first", "second"};
  // Bit i of `required` belongs to keys[i], counted from the lowest: 0b01 asks for `first`, 0b10
  // for `second`, 0b11 for both.
  return read_record_with(
      value, "struct Pair", keys, Pair{7, 8},
      [](std::size_t index, const TomlValue& v, Pair& pair) -> ReadResult<void> {
        if (v.kind != TomlKind::Integer) return std::unexpected(invalid_type(v, "i64"));
        (index == 0 ? pair.first : pair.second) = v.integer;
        return {};
      },
      required);
}

// Only the first absent key that is required gets reported: for `{}` that is `first` with 0b11 and
// `second` with 0b10. An array has to reach the required keys, so `[1]` is enough for 0b01 and too
// short for 0b11. The length message names the record's full 2 elements even when just `first` is
// required.
TEST(RecordReader, RequiredKeys) {
  const struct {
    const char* text;
    std::uint64_t required;
    const char* message;  // empty: read
    const char* at;
  } cases[] = {
      {"v = { second = 5 }", 0b11, "missing field `first`", "{ second = 5 }"},
      {"v = {}", 0b11, "missing field `first`", "{}"},
      {"v = {}", 0b10, "missing field `second`", "{}"},
      {"v = { first = 1 }", 0b01, "", ""},
      // An unknown key is met before the absent ones are counted.
      {"v = { third = 1 }", 0b11, "unknown field `third`, expected `first` or `second`", "third"},
      {"v = { first = 'x' }", 0b11, "invalid type: string \"x\", expected i64", "'x'"},
      {"v = [1]", 0b11, "invalid length 1, expected struct Pair with 2 elements", "[1]"},
      {"v = []", 0b01, "invalid length 0, expected struct Pair with 2 elements", "[]"},
      {"v = [1]", 0b01, "", ""},
      {"v = [1, 2, 3]", 0b11, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_required_pair(value_of(c.text), c.required);
    // An empty message marks a row that must be read, and its `at` isn't used.
    if (std::string_view(c.message).empty()) {
      EXPECT_TRUE(read) << read.error().message();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
    ASSERT_TRUE(read.error().position());
    const auto& p = *read.error().position();
    EXPECT_EQ(std::string_view(c.text).substr(p.start, p.end - p.start), c.at);
  }
}

}  // namespace
}  // namespace vl_config

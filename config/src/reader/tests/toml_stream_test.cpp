// The streamed reader's own promises: when each unit is handed over, what a
// record is and what it counts, and that it stops at the first fault. That
// it reads every text as the whole-document parse does is the part of the
// fuzz target beside it, whose corpus runs with the tests.
#include "velto/config/toml_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vl_config {
namespace {

constexpr std::string_view kFields[] = {"a", "b"};
// Two lists of records read whole, and one of records of two fields.
constexpr TomlRecordList kLists[] = {{"r"}, {"s"}, {"e", kFields}};
constexpr std::size_t kAny = 1'000'000;

// Each call of the handler as a line: the list or "entry <key>", the value
// as written and, for a table, its keys.
struct Log final : TomlStreamHandler {
  explicit Log(std::string_view t) : text(t) {}

  std::string shown(const TomlValue& v) const {
    std::string out(text.substr(v.position->start, v.position->end - v.position->start));
    if (v.kind == TomlKind::Table) {
      out += " {";
      for (const auto& e : v.entries) out += (out.back() == '{' ? "" : ",") + e.key.text;
      out += "}";
    }
    return out;
  }
  std::expected<void, TomlReadError> entry(const TomlEntry& e) override {
    calls.push_back("entry " + e.key.text + " " + shown(e.value));
    return answer();
  }
  std::expected<void, TomlReadError> record(std::size_t list) override {
    calls.push_back("begin " + std::string(kLists[list].name));
    return answer();
  }
  std::expected<void, TomlReadError> element(std::size_t list, const TomlValue& v) override {
    calls.push_back(std::string(kLists[list].name) + " " + (holdings ? held(v) : shown(v)));
    return answer();
  }
  // What a record holds as built: its values as written, or its keys.
  std::string held(const TomlValue& v) const {
    std::string out;
    for (const auto& e : v.elements) {
      const std::string_view written = text.substr(e.position->start, e.position->end - e.position->start);
      out += (out.empty() ? "" : ",") + std::string(written);
    }
    for (const auto& e : v.entries) out += (out.empty() ? "" : ",") + e.key.text;
    return "<" + out + ">";
  }
  std::expected<void, TomlReadError> answer() {
    if (calls.size() != refuse_call) return {};
    TomlReadError error("refused");
    error.place_at(ByteSpan{0, 0});
    return std::unexpected(std::move(error));
  }

  std::string_view text;
  std::vector<std::string> calls;
  std::size_t refuse_call = 0;  // 1 for the first call; 0 for none
  bool holdings = false;        // records shown by what they hold
};

std::string at(std::string_view text, const std::expected<void, TomlReadError>& read) {
  if (read) return "<read>";
  const auto& p = read.error().position();
  return std::string(text.substr(p->start)).substr(0, 6) + " | " + read.error().message();
}

TEST(TomlStream, EachUnitIsHandedOverOnceWhole) {
  const struct {
    const char* text;
    std::vector<std::string> calls;
  } cases[] = {
      // Plain root values at the end of their line, the elements of a record
      // list's array one by one, an element that is no table or array (and
      // no record) too.
      {"a = 1\nr = [{x = 1}, 2, [3, 4]]\nb = 'c' # c\n",
       {"entry a 1", "begin r", "r {x = 1}", "r 2", "begin r", "r [3, 4]", "entry b 'c'"}},
      // A `[[list]]` table once the next one starts, the last at the end;
      // tables of the root at the end, in the order of their first lines.
      {"t.u = 1\nv = 2\n[[s]]\ny = 3\n[w]\n[[s]]\nz = 4\n",
       {"entry v 2", "begin s", "s [[s]] {y}", "begin s", "entry t t {u}", "s [[s]] {z}", "entry w [w] {}"}},
      // A later header adds to the list's last table, which waits for it.
      {"[[s]]\ny = 1\n[x]\n[s.z]\nq = 2\n[[s.deep]]\n", {"begin s", "s [[s]] {y,z,deep}", "entry x [x] {}"}},
      // A record list that is no array, or not at the root, is a plain value.
      {"r = 5\n[t]\ns = [1]\n", {"entry r 5", "entry t [t] {s}"}},
      {"[s]\nx = 1\n", {"entry s [s] {x}"}},
      // Names are as resolved: quotes and escapes make no other key.
      {"\"r\" = [1]\n[[\"\\u0073\"]]\n", {"r 1", "begin s", "s [[\"\\u0073\"]] {}"}},
  };
  for (const auto& c : cases) {
    Log log(c.text);
    const auto read = read_toml_stream(c.text, kLists, {kAny, kAny}, log);
    ASSERT_TRUE(read) << c.text << read.error().message();
    EXPECT_EQ(log.calls, c.calls) << c.text;
  }
}

// Every table, array, key part and value counts once where it is built; a
// record counts what it holds, its own table or array included.
TEST(TomlStream, ItemsCountWhereTheyAreBuilt) {
  const struct {
    const char* text;
    std::size_t per_record;
    std::size_t outside;
    const char* refused;  // where, and why; "<read>" when read
  } cases[] = {
      // A positional record: its array and every value in it, also past the
      // fields a reader looks at.
      {"r = [[1, 2, 3, 4, 5]]", 6, kAny, "<read>"},
      {"r = [[1, 2, 3, 4, 5, 6]]", 6, kAny, "6]] | too many keys and values in one record: more than 6"},
      // Each part of a dotted key, and each table it makes.
      {"r = [{a.b = 1, c = 2}]", 7, kAny, "<read>"},
      {"r = [{a.b.c = 1}]", 6, kAny, "1}] | too many keys and values in one record: more than 6"},
      // A `[[list]]` table: the parts of its headers and what they make (the
      // list's array, made by its first header, is the root's). A header
      // adding to the list's last table counts with it.
      {"[[s]]\na = 1\n[[s]]\nb = 2\n", 4, kAny, "<read>"},
      {"[[s]]\na = 1\nb = 2\n", 4, kAny, "b = 2\n | too many keys and values in one record: more than 4"},
      {"[[s]]\n[x]\n[s.y.z]\n", 6, kAny, "[s.y.z | too many keys and values in one record: more than 6"},
      {"a = 1\n[[s]]\n", kAny, 3, "<read>"},
      {"a = 1\n[[s]]\n", kAny, 2, "[[s]]\n | too many keys and values outside the records: more than 2"},
      // Outside the records: the root's keys and values, a list's key and
      // array, and elements of a list that are no records.
      {"a = 1\nr = [1, [2, 3]]\n", kAny, 5, "<read>"},
      {"a = 1\nr = [1, 2]\n", kAny, 5, "2]\n | too many keys and values outside the records: more than 5"},
      {"[x.y]\n", kAny, 2, "x.y]\n | too many keys and values outside the records: more than 2"},
      {"a.b.c.d = 1\n", kAny, 6, "c.d =  | too many keys and values outside the records: more than 6"},
  };
  for (const auto& c : cases) {
    Log log(c.text);
    EXPECT_EQ(at(c.text, read_toml_stream(c.text, kLists, {c.per_record, c.outside}, log)), c.refused) << c.text;
  }
}

// Nothing past the first fault is read: not a later fault, not a later
// record.
TEST(TomlStream, StopsAtTheFirstFault) {
  const std::string records = "r = [[1], [2], [3]]\n= not toml\n";
  Log refusing(records);
  refusing.refuse_call = 3;
  const auto refused = read_toml_stream(records, kLists, {kAny, kAny}, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "refused");
  EXPECT_EQ(refusing.calls, (std::vector<std::string>{"begin r", "r [1]", "begin r"}));

  const std::string bounded = "r = [[1, 2, 3], [4]]\n= not toml\n";
  Log log(bounded);
  EXPECT_EQ(at(bounded, read_toml_stream(bounded, kLists, {3, kAny}, log)),
            "3], [4 | too many keys and values in one record: more than 3");
  EXPECT_EQ(log.calls, std::vector<std::string>{"begin r"});

  // A fault in the text before any bound is passed is the text's.
  const std::string broken = "a = [1 2]\n";
  Log quiet(broken);
  EXPECT_EQ(at(broken, read_toml_stream(broken, kLists, {kAny, kAny}, quiet)),
            "2]\n | invalid string or value (texts need quotes): expected ',' or ']' in the array");
}

std::string repeat(std::size_t times, std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

struct RecordCase {
  std::string text;
  std::size_t per_record;
  std::string refused;  // where, and why; "<read>" when read
  std::vector<std::string> calls;
};

void expect_read_as(const RecordCase& c) {
  Log log(c.text);
  log.holdings = true;
  EXPECT_EQ(at(c.text, read_toml_stream(c.text, kLists, {c.per_record, kAny}, log)), c.refused)
      << c.text.substr(0, 80);
  EXPECT_EQ(log.calls, c.calls) << c.text.substr(0, 80);
}

// A record whose list names its fields keeps those alone: the values past
// them are read, refused where they are no TOML, and dropped uncounted,
// however many there are. While one is read, the keys of its inline tables
// are built (a key given twice is a fault), bounded as a record is but on
// their own: none of them counts with the record.
TEST(TomlStream, ValuesPastARecordsFieldsAreReadAndDropped) {
  const std::string nested = "e = [[1, 2, [3, [4]], 'x', {c = [5], d.e = {f = 6}}], [7]]\n";
  const RecordCase cases[] = {
      {"e = [[1, 2, 3, 4]]\n", 3, "<read>", {"begin e", "e <1,2>"}},
      {"e = [[1, 2" + repeat(100'000, ", 3") + "]]\n", 3, "<read>", {"begin e", "e <1,2>"}},
      // The record builds its array and two values; the table past them, c,
      // the table d, e, then f.
      {nested, 4, "<read>", {"begin e", "e <1,2>", "begin e", "e <7>"}},
      {nested, 3, "f = 6} | too many keys and values in one record: more than 3", {"begin e"}},
      // A record at its bound takes a table of as many keys past its fields,
      // and each such table starts afresh.
      {"e = [[1, 2, {c = 1, d = 1, g = 1}, {c = 1, d = 1, g = 1}]]\n", 3, "<read>", {"begin e", "e <1,2>"}},
      {"e = [[1, 2, {c = 1, d = 1, g = 1, h = 1}]]\n", 3,
       "h = 1} | too many keys and values in one record: more than 3", {"begin e"}},
      // Of dotted keys, each table they make and each key, once.
      {"e = [[1, 2, {c.d.g = 1}]]\n", 3, "<read>", {"begin e", "e <1,2>"}},
      {"e = [[1, 2, {c.d.g.h = 1}]]\n", 3, "h = 1} | too many keys and values in one record: more than 3",
       {"begin e"}},
      {"e = [[1, 2, {t.a = 1, t.b = 1, t.c = 1}]]\n", 4, "<read>", {"begin e", "e <1,2>"}},
      {"e = [[1, 2, {t.a = 1, t.b = 1, t.c = 1}]]\n", 3,
       "c = 1} | too many keys and values in one record: more than 3", {"begin e"}},
      {"e = [[1, 2, {c = 1, c = 2}]]\n", kAny, "2}]]\n | duplicate key: this key is defined already", {"begin e"}},
      {"e = [[1, 2, {c = 1, c.d = 2}]]\n", kAny,
       "c.d =  | duplicate key: a dotted key cannot add to a value or table defined before", {"begin e"}},
      {"e = [[1, 2, 3 4]]\n", kAny,
       "4]]\n | invalid string or value (texts need quotes): expected ',' or ']' in the array", {"begin e"}},
      {"e = [[1, 2, " + repeat(70, "[") + repeat(70, "]") + "]]\n", kAny,
       "[[[[[[ | TOML text nested more than 64 levels deep", {"begin e"}},
      // A number past the largest double is no number, dropped or not.
      {"e = [[1, 2, 1.5e307, 9.9e299, -1e-400, 1_0.0e2_99]]\n", kAny, "<read>", {"begin e", "e <1,2>"}},
      {"e = [[1, 2, 1e308, 2e308]]\n", kAny, "2e308] | invalid string or value (texts need quotes): the number cannot be "
       "held as a 64-bit float", {"begin e"}},
      {"e = [[1, 2, {a.b = 1, a.c = 2, d = {a = 1}}, {a.b = 1, a.b.c = 2}]]\n", kAny,
       "b.c =  | duplicate key: a dotted key cannot add to a value or table defined before", {"begin e"}},
      {"e = [[1, 2, {a.b = 1, a = 2}]]\n", kAny, "2}]]\n | duplicate key: this key is defined already", {"begin e"}},
      // A list that names no fields keeps every value, and counts it.
      {"r = [[1, 2, 3, 4]]\n", 5, "<read>", {"begin r", "r <1,2,3,4>"}},
  };
  for (const auto& c : cases) expect_read_as(c);
}

// A key of a record that is none of its fields ends the record there,
// wherever it is written, before it is counted: the record goes to the
// handler as read so far and the text is refused at the key.
TEST(TomlStream, AKeyThatIsNoFieldEndsItsRecord) {
  const std::string unknown = "unknown field `c`, expected `a` or `b`";
  const RecordCase cases[] = {
      {"e = [{a = 1, c = 2, b = 3}]\n= not toml\n", kAny, "c = 2, | " + unknown, {"begin e", "e <a,c>"}},
      {"[[e]]\na = 1\nb = 2\nc = 3\n= not toml\n", 6, "c = 3\n | " + unknown, {"begin e", "e <a,b,c>"}},
      {"[[e]]\na = 1\n[[e]]\nc.d = 1\n", kAny, "c.d =  | " + unknown, {"begin e", "e <a>", "begin e", "e <c>"}},
      {"[[e]]\na = 1\nb = 2\n[e.c]\n", 6, "c]\n | " + unknown, {"begin e", "e <a,b,c>"}},
      {"[[e]]\n[[e.c]]\n", kAny, "c]]\n | " + unknown, {"begin e", "e <c>"}},
      // A field holding a table is the handler's to judge.
      {"[[e]]\n[e.a.c]\nx = 1\n", kAny, "<read>", {"begin e", "e <a>"}},
      // Keys elsewhere are no record's.
      {"r = [{c = 1}]\n[x]\nc = 1\n", kAny, "<read>", {"begin r", "r <c>", "entry x [x] {c}"}},
  };
  for (const auto& c : cases) expect_read_as(c);
  // The handler's own refusal of the record comes first.
  const std::string text = "e = [{a = 1, c = 2}]\n";
  Log refusing(text);
  refusing.refuse_call = 2;
  EXPECT_EQ(at(text, read_toml_stream(text, kLists, {kAny, kAny}, refusing)), "e = [{ | refused");
  EXPECT_EQ(refusing.calls, (std::vector<std::string>{"begin e", "e {a = 1, c"}));
}

TEST(TomlStream, TextThatIsNotUtf8IsRefusedWhereItBreaks) {
  const std::string text = "a = 1\nb = \"\xC3(\"\n";
  Log log(text);
  const auto read = read_toml_stream(text, kLists, {kAny, kAny}, log);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().position(), (ByteSpan{11, 12}));
  EXPECT_TRUE(log.calls.empty());
}

}  // namespace
}  // namespace vl_config

/*
 * Checks the whole-document TOML reader from its public side: texts go through
 * parse_toml_document, and the tests look either at the TomlValue tree or at the TomlReadError
 * returned instead. Positions are half-open byte ranges into the text that was passed in, so most
 * checks cut the range out of that text and compare it with what was written there. The display
 * tests skip the parser, build an error by hand and compare the exact text it prints. The tests
 * share no state; the small helpers ahead of them parse, cut and walk paths.
 */
#include <gtest/gtest.h>

#include "text_variants.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "velto/config/toml_document.hpp"
#include "velto/config/toml_read_error.hpp"

namespace vl_config {
namespace {

// A failed parse is recorded without stopping the test: the caller then gets an empty TomlValue.
// Callers that index or dereference what they find therefore need an ASSERT or a checked at()
// first.
TomlValue parse_ok(std::string_view text) {
  auto doc = parse_toml_document(text);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? *doc : TomlValue{};
}

std::string slice(std::string_view text, const TextPosition& at) {
  if (!at) return "<none>";
  return std::string(text.substr(at->start, at->end - at->start));
}

// Follows dotted segments through tables; "#n" picks array element n.
const TomlEntry* entry_at(const TomlValue& root, std::string_view path, const TomlValue** holder = nullptr) {
  // After a "#n" segment current moves on to the element while found stays at the last named
  // entry, so the holder and the returned entry can differ. An unknown key returns nullptr and
  // leaves holder unwritten; an index past the end throws from at(). Since the path is split at
  // each dot, a key that itself contains a dot cannot be reached.
  const TomlValue* current = &root;
  const TomlEntry* found = nullptr;
  while (!path.empty()) {
    const auto dot = path.find('.');
    const std::string_view part = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (part.starts_with('#')) {
      current = &current->elements.at(std::stoul(std::string(part.substr(1))));
      continue;
    }
    found = nullptr;
    for (const auto& e : current->entries) {
      if (e.key.text == part) found = &e;
    }
    if (!found) return nullptr;
    current = &found->value;
  }
  if (holder) *holder = current;
  return found;
}

using test_text::with_crlf;

// The path uses keys as resolved, without quotes, while the two as-written fields hold the source
// text with its quotes, brackets and line feeds.
struct SpanCase {
  const char* text;
  const char* path;
  const char* key_as_written;
  const char* value_as_written;  // nullptr: not checked
};

TEST(TomlDocument, KeyAndValueSpansAreTheTextAsWritten) {
  const SpanCase cases[] = {
      {"a = 1\n", "a", "a", "1"},
      {"\"quoted key\" = \"x\\ty\"\n", "quoted key", "\"quoted key\"", "\"x\\ty\""},
      {"'lit' = 'v'\n", "lit", "'lit'", "'v'"},
      {"status_bar.click_action = \"open_function_menu\"\n", "status_bar.click_action", "click_action",
       "\"open_function_menu\""},
      {"[status_bar]\nclick_action = 'x'\n", "status_bar.click_action", "click_action", "'x'"},
      {"[status_bar.extra]\n", "status_bar.extra", "extra", nullptr},
      {"t = { k = 5 }\n", "t.k", "k", "5"},
      {"t = { k = 5 }\n", "t", "t", "{ k = 5 }"},
      {"d = 1979-05-27\n", "d", "d", "1979-05-27"},
      {"f = 1e3\n", "f", "f", "1e3"},
      {"m = \"\"\"\nline\"\"\"\n", "m", "m", "\"\"\"\nline\"\"\""},
      {"l = [\n  1,\n  \"二\",\n]\n", "l", "l", "[\n  1,\n  \"二\",\n]"},
      {"[[arr]]\nx = 1\n", "arr", "arr", "[[arr]]"},
  };
  for (const auto& c : cases) {
    // The comment line moves everything after it down one line and holds five characters of three
    // bytes each. An offset that counted characters instead of bytes would be off in the second
    // round.
    for (const std::string& prefix : {std::string(), std::string("# 中文说明行\n")}) {
      for (bool crlf : {false, true}) {
        std::string text = prefix + c.text;
        if (crlf) text = with_crlf(text);
        SCOPED_TRACE(text);
        const TomlValue root = parse_ok(text);
        const TomlValue* value = nullptr;
        const TomlEntry* entry = entry_at(root, c.path, &value);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(slice(text, entry->key.position), c.key_as_written);
        if (c.value_as_written) {
          std::string expected = c.value_as_written;
          // Values that span lines, such as the array and the multi-line string, gain a carriage
          // return before each line feed, so the expected text needs the same change as the input.
          if (crlf) expected = with_crlf(expected);
          EXPECT_EQ(slice(text, value->position), expected);
        }
      }
    }
  }
}

// The value is quoted properly, which leaves the unquoted non-ASCII key as the one reason to
// refuse the text.
TEST(TomlDocument, BareUnicodeKeysAreRefusedAsTomlSays) {
  EXPECT_FALSE(parse_toml_document("名字 = \"值\"\n").has_value());
}

// The library would list these tables sorted, as alpha, beta, zeta; convert sorts them back by key
// position. The entry for beta takes its place from [beta.inner], where its name is first written,
// and so stays ahead of alpha although [beta] itself comes last.
TEST(TomlDocument, EntriesComeInDocumentOrder) {
  const TomlValue root = parse_ok("zeta = 1\n[beta.inner]\nx = 1\n[alpha]\nb = 2\na = 1\n[beta]\ny = 2\n");
  ASSERT_EQ(root.entries.size(), 3u);
  EXPECT_EQ(root.entries[0].key.text, "zeta");
  EXPECT_EQ(root.entries[1].key.text, "beta");
  EXPECT_EQ(root.entries[2].key.text, "alpha");
  const TomlValue& alpha = root.entries[2].value;
  ASSERT_EQ(alpha.entries.size(), 2u);
  EXPECT_EQ(alpha.entries[0].key.text, "b");
  EXPECT_EQ(alpha.entries[1].key.text, "a");
  // A table's own header after its sub-table's: the sub-table came first.
  const TomlValue& beta = root.entries[1].value;
  ASSERT_EQ(beta.entries.size(), 2u);
  EXPECT_EQ(beta.entries[0].key.text, "inner");
  EXPECT_EQ(beta.entries[1].key.text, "y");
}

TEST(TomlDocument, KindsTellHeaderTablesInlineTablesAndArraysOfTablesApart) {
  // The empty array b must remain a plain Array: a test that all elements are header tables holds
  // trivially for no elements, so convert also asks that the array is not empty. The dotted key
  // d.e makes d an ordinary Table, as a header would.
  const TomlValue root =
      parse_ok("a = [{ x = 1 }]\nb = []\nc = {}\nd.e = 1\n[[f]]\n[g]\nh = 07:32:00\ni = 1979-05-27T07:32:00Z\n");
  const struct {
    const char* path;
    TomlKind kind;
  } expected[] = {{"a", TomlKind::Array},  {"b", TomlKind::Array},         {"c", TomlKind::InlineTable},
                  {"d", TomlKind::Table},  {"f", TomlKind::ArrayOfTables}, {"g", TomlKind::Table},
                  {"g.h", TomlKind::DateTime}, {"g.i", TomlKind::DateTime}};
  for (const auto& e : expected) {
    const TomlValue* value = nullptr;
    ASSERT_NE(entry_at(root, e.path, &value), nullptr) << e.path;
    EXPECT_EQ(value->kind, e.kind) << e.path;
  }
  const TomlValue* a = nullptr;
  entry_at(root, "a", &a);
  EXPECT_EQ(a->elements.at(0).kind, TomlKind::InlineTable);
  const TomlValue* date = nullptr;
  entry_at(root, "g.i", &date);
  // The text is streamed by the library, so just the date part is compared and the form of the
  // time and offset is left open.
  EXPECT_EQ(date->text.substr(0, 10), "1979-05-27");
}

TEST(TomlDocument, ResolvedTextsAndNumbers) {
  const TomlValue root = parse_ok("s = \"a\\u0000b\\\"\"\nh = 0x10\nn = -9223372036854775808\nx = nan\n");
  const TomlValue* s = nullptr;
  entry_at(root, "s", &s);
  // The explicit length of 4 keeps the zero byte in the expected string; built from the bare
  // literal it would end after the "a".
  EXPECT_EQ(s->text, std::string("a\0b\"", 4));
  const TomlValue* h = nullptr;
  entry_at(root, "h", &h);
  EXPECT_EQ(h->integer, 16);
  const TomlValue* n = nullptr;
  entry_at(root, "n", &n);
  // The smallest 64-bit integer has no positive counterpart, so a reader that parsed the digits
  // first and negated afterwards would overflow here.
  EXPECT_EQ(n->integer, INT64_MIN);
}

// Offsets are in bytes and end is exclusive. The message is matched by its opening words, because
// what follows them is the library's own wording.
struct SyntaxCase {
  const char* text;
  const char* message_start;
  std::size_t start;
  std::size_t end;
};

// In the last case the three-byte character fills bytes 5 to 7, the closing quote is byte 8 and
// the stray x is byte 10, giving 10 to 11. For a repeated key the position is that of the second
// value, not of the key: byte 10 in "a = 1\na = 2\n".
TEST(TomlDocument, SyntaxErrorsPointAtOneCharacter) {
  const SyntaxCase cases[] = {
      {"= 1\n", "invalid key", 0, 1},
      {"a = 1\na = 2\n", "duplicate key", 10, 11},
      {"[a]\nx = 1\n[a]\n", "duplicate key", 10, 11},
      {"keys = aiouv\n", "invalid string", 7, 8},
      {"[shape\nx = 1\n", "invalid table header", 6, 7},
      {"[shape..lead_key_commit]\n", "invalid table header", 7, 8},
      {"x = 1\n  [a.]\n", "invalid table header", 11, 12},
      {"a = 1 b = 2\n", "expected newline", 6, 7},
      {"\"2\" = \"x\"\n4+ = \"AaBa\"\n", "invalid key", 11, 12},
      {"a = \"open", "invalid string", 9, 9},  // at the very end: empty
      {"s = \"中\" x\n", "expected newline", 10, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse_toml_document(c.text);
    ASSERT_FALSE(doc.has_value());
    const TomlReadError& e = doc.error();
    EXPECT_TRUE(e.message().starts_with(c.message_start)) << e.message();
    ASSERT_TRUE(e.position().has_value());
    EXPECT_EQ(e.position()->start, c.start);
    EXPECT_EQ(e.position()->end, c.end);
    EXPECT_TRUE(e.key_path().empty());
    EXPECT_TRUE(e.display().starts_with(c.message_start));  // no document yet: the message alone
  }
}

TEST(TomlDocument, ByteOrderMarkDoesNotShiftPositions) {
  // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
  // would otherwise become part of it.
  const std::string text = "\xEF\xBB\xBF" "a = 1\nb = x\n";
  auto doc = parse_toml_document(text);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().position()->start, text.find('x'));
  const TomlValue root = parse_ok("\xEF\xBB\xBF" "key = 2\n");
  // The mark is three bytes long and the library does not count it as a column, so LineIndex
  // starts the first line at byte 3.
  EXPECT_EQ(root.entries.at(0).key.position->start, 3u);
}

TEST(TomlDocument, OversizedTextIsRefusedBeforeParsing) {
  // A text of nothing but "#" is one valid comment, so size alone can be the reason for refusing
  // it; the same text is read below once the limit is lifted.
  const std::string text(kMaxTomlTextBytes + 1, '#');
  auto doc = parse_toml_document(text);
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(doc.error().message().starts_with("TOML text too large"));
  // Exactly the limit still passes, since the check refuses only sizes greater than it.
  const std::string fits = "#" + std::string(kMaxTomlTextBytes - 1, 'x');
  EXPECT_TRUE(parse_toml_document(fits).has_value());
  // The cap is the caller's: documents bounded elsewhere pass none.
  EXPECT_TRUE(parse_toml_document(text, kNoTomlSizeLimit).has_value());
  auto small = parse_toml_document("a = 1\n", 5);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().message(), "TOML text too large: 6 bytes, at most 5");
}

TEST(TomlDocument, ManyValuesOnOneLineKeepTheirSpans) {
  // Thousands of values on one line, with characters of several bytes
  // before and between them.
  std::string text = "\xEF\xBB\xBF# 说明\nv = [\"中\"";
  // The line grows far beyond the 256 bytes that LineIndex is willing to walk for each lookup, so
  // these positions come from its table of character starts.
  for (int i = 0; i < 3000; ++i) text += i % 2 ? ", 12" : ", \"值é\"";
  text += "]\n";
  const TomlValue root = parse_ok(text);
  const TomlValue* v = root.find("v");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->elements.size(), 3001u);
  EXPECT_EQ(slice(text, v->elements.front().position), "\"中\"");
  // The leading element shifts the parity by one: the loop's i = 0 wrote element 1, so odd
  // elements are the strings and even ones the numbers.
  for (std::size_t i = 1; i < v->elements.size(); ++i) {
    ASSERT_EQ(slice(text, v->elements[i].position), i % 2 ? "\"值é\"" : "12") << i;
  }
}

TEST(TomlDocument, NestingBeyondSixtyFourLevelsIsRefusedBeforeParsing) {
  auto dotted = [](int parts) {
    std::string key = "a";
    for (int i = 1; i < parts; ++i) key += ".a";
    return key;
  };
  std::string inline_tables = "x = ";
  for (int i = 0; i < 40; ++i) inline_tables += "{ a = ";
  inline_tables += "1" + std::string(40, '}');
  // A header counts its parts, while each open bracket or brace counts two levels. Under the
  // 60-part header the brackets reach 62, 64 and then 66, so the third is refused; the 40 inline
  // tables fail at the 33rd brace. A 30-part header and a 40-part key add up to 69.
  const std::string too_deep[] = {
      "[" + dotted(65) + "]\n",
      "[" + dotted(30) + "]\n" + dotted(40) + " = 1\n",
      dotted(100000) + " = 1\n",
      "[[" + dotted(20000) + "]]\n",
      "[" + dotted(60) + "]\nx = [" + std::string(20, '[') + std::string(20, ']') + "]\n",
      inline_tables + "\n",
  };
  for (const auto& text : too_deep) {
    // Some of these texts run to many thousands of bytes, so the trace shows only their start.
    SCOPED_TRACE(text.substr(0, 60));
    auto doc = parse_toml_document(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(), "TOML text nested more than 64 levels deep");
    ASSERT_TRUE(doc.error().position().has_value());
    EXPECT_LT(doc.error().position()->start, text.size());
  }
  // Depth counts along one path only; numbers, strings and comments hold no
  // levels.
  std::string floats = "v = [";
  std::string tables = "t = [";
  // Each comma returns to the level of the open bracket. If the dots added up across elements
  // instead, the 500 copies of a.b.c alone would reach a thousand levels.
  for (int i = 0; i < 500; ++i) {
    floats += "1.5, 2.25e-3, ";
    tables += "{ a.b.c = 1979-05-27T07:32:00.5 }, ";
  }
  // The first text sits exactly at the limit. In the strings, closing runs of four and five quotes
  // are one and two quotes of content followed by the three that close.
  const std::string fine[] = {
      "[" + dotted(64) + "]\n",
      "[" + dotted(30) + "]\n" + dotted(34) + " = 1\nb" + dotted(34) + " = 2\n",
      floats + "]\n",
      tables + "]\n",
      "s = \"" + dotted(200) + "[{[{\"\n# " + dotted(200) + "\nm = \"\"\"\n" + dotted(200) + "\"\"\"\"\n",
      "l = '''" + dotted(200) + "'''''\n[" + dotted(64) + "]\n",
  };
  for (const auto& text : fine) {
    SCOPED_TRACE(text.substr(0, 60));
    auto doc = parse_toml_document(text);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(doc.has_value()) << doc.error().message();
  }
}

// ---- The display form ---------------------------------------------------

TomlReadError positioned(std::string message, std::size_t start, std::size_t end, std::string_view doc) {
  // Sets both things the quoted form needs, a position and the document; parse errors above have
  // only the position and display their message alone.
  TomlReadError e(std::move(message));
  e.place_at(ByteSpan{start, end});
  e.attach_document(doc);
  return e;
}

TEST(TomlReadErrorDisplay, FiveLinesWithGutterByLineNumberWidth) {
  std::string doc;
  for (int i = 1; i <= 12; ++i) doc += "k" + std::to_string(i) + " = 1\n";
  const std::size_t line9 = doc.find("k9");
  EXPECT_EQ(positioned("bad", line9, line9 + 2, doc).display(),
            "TOML parse error at line 9, column 1\n"
            "  |\n"
            "9 | k9 = 1\n"
            "  | ^^\n"
            "bad\n");
  const std::size_t line10 = doc.find("k10") + 6;
  EXPECT_EQ(positioned("bad", line10, line10 + 1, doc).display(),
            "TOML parse error at line 10, column 7\n"
            "   |\n"
            "10 | k10 = 1\n"
            "   |       ^\n"
            "bad\n");
}

TEST(TomlReadErrorDisplay, CaretsAreCutAtTheLineEnd) {
  const std::string doc = "a = [\n  1,\n]\n";
  // The range covers the whole array, bytes 4 to 12, but only its "[" lies on the first line, so a
  // single caret is drawn.
  EXPECT_EQ(positioned("m", 4, doc.size() - 1, doc).display(),
            "TOML parse error at line 1, column 5\n"
            "  |\n"
            "1 | a = [\n"
            "  |     ^\n"
            "m\n");
}

TEST(TomlReadErrorDisplay, EmptyRangeAndEndOfTextGetOneCaret) {
  EXPECT_EQ(positioned("m", 2, 2, "abc").display(),
            "TOML parse error at line 1, column 3\n  |\n1 | abc\n  |   ^\nm\n");
  // At the very end of a text without a final line feed: just after the last
  // character of the last line.
  EXPECT_EQ(positioned("m", 8, 8, "x = 1\nab").display(),
            "TOML parse error at line 2, column 3\n  |\n2 | ab\n  |   ^\nm\n");
}

// The x is the ninth character but stands eleven bytes into its line, as the quoted character
// takes three bytes. Only the line feed ends the quoted line, which leaves its carriage return in
// the output.
TEST(TomlReadErrorDisplay, ColumnsCountCharactersAndCarriageReturnsStay) {
  const std::string doc = "# 中文\r\nk = \"值\" x\r\n";
  const std::size_t at = doc.find('x');
  const std::string shown = positioned("m", at, at + 1, doc).display();
  EXPECT_EQ(shown, "TOML parse error at line 2, column 9\n  |\n2 | k = \"值\" x\r\n  |         ^\nm\n");
}

// A long line is quoted only around the position: a backup of a million
// records on one line must not become an error text of its size.
TEST(TomlReadErrorDisplay, ALongLineIsQuotedAroundThePosition) {
  const std::string head = "k = [" + std::string(200, '1') + "中";  // a character of three bytes
  const std::string line = head + "x" + std::string(100, '2') + "]";
  const std::size_t at = head.size();
  const std::string doc = "a = 1\n" + line + "\nb = 2\n";
  // The six bytes of "a = 1\n" come before the line. Its head is 206 characters in 208 bytes, so
  // the x is at column 207 and byte 208 of the line.
  const std::string shown = positioned("m", 6 + at, 6 + at + 3, doc).display();
  // 40 characters before the position, 40 from it on, each cut side marked.
  const std::string quoted = "…" + std::string(39, '1') + "中x" + std::string(39, '2') + "…";
  // The carets are indented by 42: the blank after the gutter, the cut mark and the 40 characters
  // before the position.
  EXPECT_EQ(shown, "TOML parse error at line 2, column 207\n  |\n2 | " + quoted + "\n  |" + std::string(42, ' ') +
                       "^^^\nm\n");
  // Near either end of the line: 80 characters from that end, one cut mark.
  EXPECT_EQ(positioned("m", 6, 7, doc).display(),
            "TOML parse error at line 2, column 1\n  |\n2 | " + line.substr(0, 80) + "…\n  | ^\nm\n");
  // The line has 310 bytes but 308 characters, and the reported column is the latter.
  const std::size_t last = 6 + line.size() - 1;
  EXPECT_EQ(positioned("m", last, last + 1, doc).display(),
            "TOML parse error at line 2, column 308\n  |\n2 | …" + std::string(79, '2') + "]\n  |" +
                std::string(81, ' ') + "^\nm\n");
  // Up to 120 characters a line is quoted whole.
  const std::string whole = std::string(119, 'w') + "中";
  // This line is 120 characters but 122 bytes long, so a limit measured in bytes would cut it.
  EXPECT_EQ(positioned("m", 0, 1, whole).display(), "TOML parse error at line 1, column 1\n  |\n1 | " + whole +
                                                        "\n  | ^\nm\n");
}

// Keys are added from the inside out, so a caller can add its own key as the error passes outward;
// the display turns them round into `input.mode`.
TEST(TomlReadErrorDisplay, WithoutPositionTheKeyPathFollowsTheMessage) {
  TomlReadError e("wanted");
  e.add_key("mode").add_key("input");
  EXPECT_EQ(e.display(), "wanted\nin `input.mode`\n");
  EXPECT_EQ(TomlReadError("alone").display(), "alone\n");
}

// An empty position does not use up the one chance to set it, and the first real one stays. Outer
// code can thus offer a wider range without replacing a more exact one.
TEST(TomlReadError, PositionIsSetOnlyOnce) {
  TomlReadError e("m");
  e.place_at(std::nullopt);
  EXPECT_FALSE(e.position().has_value());
  e.place_at(ByteSpan{3, 4});
  e.place_at(ByteSpan{0, 9});
  EXPECT_EQ(*e.position(), (ByteSpan{3, 4}));
}

}  // namespace
}  // namespace vl_config

// System dictionary pages over a small table, and their JSON form.
#include <gtest/gtest.h>

#include "index_fixture.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::index {
namespace {

using index_fixture::owned;

// Rows in table order; the index sorts them by code (stably).
Index table() {
  // Sorted by code the rows run ab, abc, b, de, di, xa, xb, xc, xd, xe, y. In table order,
  // counting from 0, the word 的 stands at rows 1, 6 and 9. The paging cases rely on both orders,
  // so a row added or moved here shifts their expected cursors.
  return owned("abcdefghijklmnopqrstuvwxyz",
               {{"xa", "甲"}, {"de", "的"}, {"xb", "乙"}, {"ab", "啊"}, {"xc", "丙"}, {"abc", "阿"},
                {"di", "的"}, {"xd", "丁"}, {"xe", "戊"}, {"y", "的"}, {"b", "a的"}});
}

// Keeps the words alone, in page order, so the paging cases below compare neither codes nor hidden
// flags.
std::vector<std::string> words(const SystemDictionaryPage& page) {
  std::vector<std::string> out;
  for (const auto& e : page.entries) out.push_back(e.word);
  return out;
}

TEST(SystemDictionaryPage, QueriesAndPaging) {
  const Index index = table();
  // Five codes (ab, abc, b, de, di) sort before "x", so the x rows fill positions x to x + 4, and
  // x + 5 is already the row of y.
  const std::uint64_t x = index.lower_bound("x");
  struct Case {
    const char* what;
    std::string query;
    std::uint64_t cursor;
    std::uint64_t limit;
    std::vector<std::string> words;
    std::optional<std::uint64_t> next;
  };
  // Code queries page by position in code order, word queries by row in table order. With limit 1,
  // 的 gives row 1 and the next cursor is 6, the next row holding that word and not simply row 2. A
  // page that reaches the last match has no next cursor.
  const Case cases[] = {
      {"five x rows, limit 2, first page", "x", 0, 2, {"甲", "乙"}, x + 2},
      {"second page", "x", x + 2, 2, {"丙", "丁"}, x + 4},
      {"last page", "x", x + 4, 2, {"戊"}, std::nullopt},
      {"capitals browse small letters", " AB\t", 0, 50, {"啊", "阿"}, std::nullopt},
      {"a word lists every row of it in row order", "的", 0, 50, {"的", "的", "的"}, std::nullopt},
      {"word mode pages by row number", "的", 0, 1, {"的"}, 6},
      {"a mixed query matches words", "a的", 0, 50, {"a的"}, std::nullopt},
      {"limit 0 means 1", "x", 0, 0, {"甲"}, x + 1},
      {"limit 100 means 50", "x", 0, 100, {"甲", "乙", "丙", "丁", "戊"}, std::nullopt},
      {"a cursor before the prefix starts at it", "x", 1, 1, {"甲"}, x + 1},
      {"a cursor after the range gives nothing", "x", x + 5, 2, {}, std::nullopt},
      {"a cursor past the table gives nothing", "的", 99, 2, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = index.system_dictionary_page(c.query, c.cursor, c.limit);
    // Stops here on a refusal, since the checks below dereference the page.
    ASSERT_TRUE(page.has_value()) << c.what;
    EXPECT_EQ(words(*page), c.words) << c.what;
    EXPECT_EQ(page->next_cursor, c.next) << c.what;
    EXPECT_FALSE(page->query_required) << c.what;
  }
}

TEST(SystemDictionaryPage, RefusedAndEmptyQueries) {
  const Index index = table();
  std::string chinese;
  // 256 characters of three bytes each, 768 bytes in all, are still accepted; the first bad query
  // adds one more and is refused.
  for (int i = 0; i < 256; ++i) chinese += "的";
  EXPECT_TRUE(index.system_dictionary_page(chinese, 0, 5).has_value());
  // A tab is refused inside the query, although the paging test shows one at the end being
  // trimmed. The others hold a control character above ASCII (U+0085), DEL, and a byte that never
  // occurs in UTF-8. All share one message.
  for (const std::string& bad : {chinese + "的", std::string("a\tb"), std::string("a\u0085b"), std::string("a\x7F"),
                                 std::string("\xFF")}) {
    auto page = index.system_dictionary_page(bad, 0, 5);
    ASSERT_FALSE(page.has_value()) << bad;
    EXPECT_EQ(page.error(), "查询过长或包含控制字符");
  }
  // Space, tab and the ideographic space U+3000 trim away to nothing. That is no error: the page
  // comes back empty and asks for a query.
  auto empty = index.system_dictionary_page(" \t\u3000 ", 0, 5);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->query_required);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_FALSE(empty->next_cursor.has_value());
  EXPECT_EQ(empty->serialize(), R"({"entries":[],"next_cursor":null,"query_required":true})");
}

TEST(SystemDictionaryPage, JsonWrittenAndReadBack) {
  SystemDictionaryPage page;
  page.entries = {{"a\"b\\", "中\b\t\n\f\r\x01\x7F", true}, {"x", "y", false}};
  page.next_cursor = 12;
  const std::string json = page.serialize();
  EXPECT_EQ(json, "{\"entries\":[{\"code\":\"a\\\"b\\\\\",\"word\":\"中\\b\\t\\n\\f\\r\\u0001\x7F\",\"hidden\":true},"
                  "{\"code\":\"x\",\"word\":\"y\",\"hidden\":false}],\"next_cursor\":12,\"query_required\":false}");
  EXPECT_EQ(SystemDictionaryPage::from_json(json), page);

  struct Case {
    const char* what;
    std::string json;
    bool ok;
  };
  // The first case also leaves out next_cursor, which is allowed, while a missing "entries" or
  // "hidden" is not. In the array forms the position names the member: code, word, hidden for an
  // entry, and entries, next_cursor, query_required for a page.
  const Case cases[] = {
      {"members in another order, unknown ones ignored",
       R"({"query_required":false,"x":[1,{}],"entries":[{"word":"y","hidden":false,"code":"x"}]})", true},
      {"array forms", R"([[["x","y",false]],null,false])", true},
      {"a member twice", R"({"entries":[],"entries":[],"query_required":true})", false},
      {"entries missing", R"({"next_cursor":null,"query_required":true})", false},
      {"an entry without hidden", R"({"entries":[{"code":"x","word":"y"}],"query_required":false})", false},
      {"a cursor of the wrong type", R"({"entries":[],"next_cursor":"3","query_required":false})", false},
      {"a negative cursor", R"({"entries":[],"next_cursor":-1,"query_required":false})", false},
      {"trailing text", R"({"entries":[],"query_required":true} x)", false},
  };
  for (const auto& c : cases) {
    auto read = SystemDictionaryPage::from_json(c.json);
    // The error text is read only when reading failed, because a successful result holds none.
    EXPECT_EQ(read.has_value(), c.ok) << c.what << (read ? "" : ": " + read.error());
  }
}

}  // namespace
}  // namespace vl_engine::index

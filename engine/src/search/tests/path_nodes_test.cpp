// The nodes of the sentence search's paths: a path's text and code read
// back whole, and its text's tail, whatever the lengths of its pieces.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../sentence_beam.hpp"

using vl_engine::index::beam::joined_into;
using vl_engine::index::beam::Node;
using vl_engine::index::beam::store_node;
using vl_engine::index::beam::Strand;
using vl_engine::index::beam::text_tail;
using vl_engine::index::beam::TextArena;

namespace {

// Distinct bytes at every place, so that a piece copied short, long or to
// the wrong place shows.
std::string piece(char first, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<char>(first + i % 23));
  return out;
}

}  // namespace

TEST(PathNodes, TextCodeAndTailOfPiecesOfEveryLength) {
  TextArena arena;
  // Lengths around every size a copy treats apart: none, under four, four
  // to eight, eight to sixteen, longer.
  const std::vector<std::size_t> lengths = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 40};
  for (const std::size_t first : lengths) {
    for (const std::size_t second : lengths) {
      const std::string w1 = piece('a', first);
      const std::string c1 = piece('A', second);
      const std::string w2 = piece('k', second);
      const std::string c2 = piece('K', first);
      const Node* one = store_node(arena, nullptr, w1, c1);
      const Node* two = store_node(arena, one, w2, c2);
      EXPECT_EQ(two->word(), w2);
      EXPECT_EQ(two->code(), c2);

      std::string text = "left over from a longer text";
      std::string code;
      joined_into(Strand::Text, two, text);
      joined_into(Strand::Code, two, code);
      EXPECT_EQ(text, w1 + w2) << first << " " << second;
      EXPECT_EQ(code, c1 + c2) << first << " " << second;

      std::array<char, 16> buffer{};
      const std::string whole = w1 + w2;
      const std::string expected = whole.substr(whole.size() - std::min<std::size_t>(whole.size(), buffer.size()));
      EXPECT_EQ(std::string(text_tail(two, buffer)), expected) << first << " " << second;
    }
  }
}

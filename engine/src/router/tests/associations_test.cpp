// The association list: what keys mean to it, and its pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/engine/router/associations.hpp"

using namespace vl_engine::router;
using Kind = AssociationEventKind;

namespace {

// Item i has the word "词i" and the continuation "i", so a test can tell from the text alone which
// item it got and whether the word or the continuation was used.
AssociationState list_of(std::size_t count, std::size_t page_size) {
  AssociationState state;
  for (std::size_t i = 1; i <= count; ++i) {
    state.items.push_back(Association{"词" + std::to_string(i), std::to_string(i), "c", 1,
                                      vl_engine::session::CandidateSource::MainIndex});
  }
  state.page_size = page_size;
  return state;
}

// The aliases name Tab and Shift+Tab on purpose: the KeyEvents table checks that a binding for
// paging compositions does not make the list take Tab.
vl_config::RuntimeKeyBindings default_paging() {
  vl_config::RuntimeKeyBindings b;
  b.next_page_key = "=";
  b.previous_page_key = "-";
  b.next_page_aliases = {"PageDown", "Tab"};
  b.previous_page_aliases = {"PageUp", "Shift+Tab"};
  return b;
}

// Twelve items at five per page make pages of 5, 5 and 2. Page indexes start at 0, while the
// page_number that is shown starts at 1.
TEST(Associations, TwelveItemsAtPageSizeFive) {
  auto state = list_of(12, 5);
  EXPECT_EQ(state.last_page(), 2u);
  state.page_forward();
  state.page_forward();
  const auto page = state.candidates();
  EXPECT_EQ(page.page_number, 3u);
  EXPECT_EQ(page.page_count, 3u);
  EXPECT_EQ(page.total, 12u);
  ASSERT_EQ(page.candidates.size(), 2u);
  EXPECT_EQ(page.candidates[0].text, "11");  // the continuation is shown
  EXPECT_EQ(page.candidates[1].text, "12");
  EXPECT_EQ(page.candidates[0].source, vl_engine::session::CandidateSource::Synthetic);
  // Paging past either end stays put: forward from index 2 remains at 2, and three steps back from
  // there end at 0.
  state.page_forward();
  EXPECT_EQ(state.page, 2u);
  // Positions count from 1 within the page, so position 2 on the last page is item 2 * 5 + 2 = 12
  // and position 3 has no item.
  ASSERT_NE(state.item_on_page(2), nullptr);
  EXPECT_EQ(state.item_on_page(2)->word, "词12");
  EXPECT_EQ(state.item_on_page(3), nullptr);
  state.page_back();
  state.page_back();
  state.page_back();
  EXPECT_EQ(state.page, 0u);
  EXPECT_EQ(list_of(10, 5).last_page(), 1u);  // a full last page is not followed by an empty one
}

// Each row routes one key against a list state that is not changed by it. An expected {} is the
// default event, meaning that the list has no use for the key.
TEST(Associations, KeyEvents) {
  const auto bindings = default_paging();
  const auto five = list_of(12, 5);
  auto five_last = list_of(12, 5);
  five_last.page = 2;
  const auto ten = list_of(12, 10);
  // KeyEvent takes the key, then Ctrl, then Shift; this helper leaves Ctrl off.
  const auto sp = [](SpecialKey k, bool shift = false) { return KeyEvent{key_of(k), false, shift}; };
  struct Case {
    const AssociationState* state;
    KeyEvent event;
    AssociationEvent expected;
  };
  const std::vector<Case> cases = {
      {&five, KeyEvent{U'3'}, {Kind::Select, 3}},
      {&five, KeyEvent{U'6'}, {}},  // beyond the page size
      {&five, KeyEvent{U'0'}, {}},  // 10 needs a page of ten
      {&ten, KeyEvent{U'0'}, {Kind::Select, 10}},
      {&five_last, KeyEvent{U'2'}, {Kind::Select, 2}},
      {&five_last, KeyEvent{U'3'}, {}},  // item 13 does not exist
      {&five, KeyEvent{U'3', true}, {}},
      {&five, KeyEvent{U'3', false, true}, {}},
      {&five, KeyEvent{U'a'}, {}},
      {&five, KeyEvent{U'中'}, {}},
      {&five, KeyEvent{U'٣'}, {}},  // a digit of another script is not a number here
      {&five, KeyEvent{U'='}, {Kind::PageForward}},
      {&five, KeyEvent{U'-'}, {Kind::PageBack}},
      {&five, KeyEvent{U','}, {}},
      {&five, sp(SpecialKey::Space), {Kind::Select, 1}},
      {&five_last, sp(SpecialKey::Space), {Kind::Select, 1}},
      {&five, sp(SpecialKey::Space, true), {}},
      {&five, sp(SpecialKey::Escape), {Kind::Dismiss}},
      {&five, sp(SpecialKey::PageDown), {Kind::PageForward}},
      {&five, sp(SpecialKey::PageUp), {Kind::PageBack}},
      {&five, sp(SpecialKey::Tab), {}},  // the alias pages compositions, not this list
      {&five, sp(SpecialKey::Enter), {}},
      {&five, sp(SpecialKey::Backspace), {}},
      {&five, sp(SpecialKey::Home), {}},
      {&five, sp(SpecialKey::LShift), {}},
  };
  // The rows carry no names, so the index in the message is what leads back to a failing row.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(association_event(*cases[i].state, cases[i].event, bindings), cases[i].expected) << "case " << i;
  }
}

// The last character alone decides. U+3007 looks like a Han character but lies outside the
// ideograph blocks, and broken UTF-8 at the end counts as no character.
TEST(Associations, OnlyAfterAHanCharacter) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"你好", true}, {"ok你", true}, {"你好a", false}, {"你好。", false}, {"", false},
      {"\xF0\xA0\x80\x80", true},  // U+20000, Extension B
      {"你\xE4", false},  // a truncated last character
      {"〇", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ends_in_han(c.text), c.expected) << c.text;
}

}  // namespace

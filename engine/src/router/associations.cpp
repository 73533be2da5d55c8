/*
 * Pages through a list of suggested continuations and turns key presses into actions on it. The
 * state holds the items, a page counted from zero and the page size; candidates() shows the
 * current page, and item_on_page() resolves a number counted from one on that page.
 * association_event() only reads the state and reports what a key means, leaving paging or
 * selecting to its caller. A separate test tells whether a text ends in a Han character.
 */
#include "velto/engine/router/associations.hpp"

#include <algorithm>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"

namespace vl_engine::router {

bool ends_in_han(std::string_view text) noexcept {
  if (text.empty()) return false;
  // Step back to the start of the last scalar.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // The scalar must use up the text exactly: for an ASCII letter followed by a stray continuation
  // byte, decoding stops one byte short and the answer is false.
  std::size_t pos = start;
  const auto last = vl_base::next_scalar(text, pos);
  return last && pos == text.size() && character_scope::is_han(*last);
}

std::size_t AssociationState::last_page() const noexcept {
  const std::size_t size = std::max<std::size_t>(page_size, 1);
  if (items.empty()) return 0;
  // Ten items at five a page end on page 1, eleven on page 2.
  return items.size() % size == 0 ? items.size() / size - 1 : items.size() / size;
}

void AssociationState::page_forward() noexcept { page = std::min(page + 1, last_page()); }

void AssociationState::page_back() noexcept {
  if (page > 0) --page;
}

const Association* AssociationState::item_on_page(std::size_t n) const noexcept {
  if (n == 0 || n - 1 >= page_size) return nullptr;
  const std::size_t index = page_size * page + n - 1;
  return index < items.size() ? &items[index] : nullptr;
}

ListPage AssociationState::candidates() const {
  const std::size_t size = std::max<std::size_t>(page_size, 1);
  ListPage out;
  out.total = items.size();
  out.page_count = (items.size() + size - 1) / size;
  // A page beyond the list gives an empty range instead of reading past the items.
  const std::size_t start = std::min(page * size, items.size());
  const std::size_t end = std::min(start + size, items.size());
  for (std::size_t i = start; i < end; ++i) {
    out.candidates.push_back(session::Candidate{items[i].continuation, session::CandidateSource::Synthetic});
  }
  out.page_number = page + 1;
  return out;
}

AssociationEvent association_event(const AssociationState& state, const KeyEvent& event,
                                   const vl_config::RuntimeKeyBindings& bindings) noexcept {
  using Kind = AssociationEventKind;
  if (event.ctrl || event.shift) return {};
  AssociationEvent result;
  if (is_character(event.key)) {
    const char32_t c = event.key;
    if (c >= U'1' && c <= U'9') {
      result = {Kind::Select, static_cast<std::size_t>(c - U'0')};
    } else if (c == U'0') {
      result = {Kind::Select, 10};
    } else if (vl_base::is_alphanumeric(c)) {
      // Letters are refused before the bindings are consulted, so a letter bound to paging has no
      // effect here.
      return {};
    } else if (matches(event, bindings.next_page_key, bindings.next_page_aliases)) {
      return {Kind::PageForward};
    } else if (matches(event, bindings.previous_page_key, bindings.previous_page_aliases)) {
      return {Kind::PageBack};
    } else {
      return {};
    }
  } else if (is(event.key, SpecialKey::Space)) {
    result = {Kind::Select, 1};
  } else if (is(event.key, SpecialKey::Escape)) {
    return {Kind::Dismiss};
  } else if (is(event.key, SpecialKey::PageUp)) {
    return {Kind::PageBack};
  } else if (is(event.key, SpecialKey::PageDown)) {
    return {Kind::PageForward};
  } else {
    return {};
  }
  // Only selections get this far. With 12 items, five a page, on page 2, number 3 would be item
  // 13, so the key yields the default event.
  if (result.number > state.page_size || state.page_size * state.page + result.number > state.items.size()) {
    return {};
  }
  return result;
}

}  // namespace vl_engine::router

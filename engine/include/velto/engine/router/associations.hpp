#pragma once
// The association list offered after a commit: phrases that continue the
// committed text, shown page by page until a key does not use them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "velto/config/runtime_config.hpp"
#include "velto/engine/router/key_event.hpp"
#include "velto/engine/router/list_page.hpp"
#include "velto/engine/session/association.hpp"

namespace vl_engine::router {

using session::association::Association;

// At most this many associations are asked for after a commit.
inline constexpr std::size_t kAssociationLimit = 60;

// Whether associations may follow a commit of this text: it ends in a Han
// character.
bool ends_in_han(std::string_view text) noexcept;

struct AssociationState {
  std::vector<Association> items;  // in the session's order
  std::size_t page = 0;
  std::size_t page_size = 1;  // of the composition whose session gave the items
  bool from_pinyin_composition = false;

  // The last page that starts with an item (0 for an empty list).
  std::size_t last_page() const noexcept;
  void page_forward() noexcept;
  void page_back() noexcept;
  // Item n (1-based) of the current page, or null.
  const Association* item_on_page(std::size_t n) const noexcept;
  // The continuations of the current page.
  ListPage candidates() const;
};

enum class AssociationEventKind : std::uint8_t { Select, PageForward, PageBack, Dismiss, Other };

struct AssociationEvent {
  AssociationEventKind kind = AssociationEventKind::Other;
  std::size_t number = 0;  // 1-based, for Select
  friend bool operator==(const AssociationEvent&, const AssociationEvent&) = default;
};

// What a key means to a shown list: digits 1–9 (0 for 10) and Space select on
// the current page, the paging keys page, Esc dismisses. Any key with Ctrl or
// Shift, other letters and digits, a number off the page and every other key
// are Other: the list is dropped and the key routed as usual.
AssociationEvent association_event(const AssociationState& state, const KeyEvent& event,
                                   const vl_config::RuntimeKeyBindings& bindings) noexcept;

}  // namespace vl_engine::router

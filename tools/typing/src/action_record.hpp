#pragma once
// Reading the core's action record ("VLMS", version 1) as an outside program
// sees it: only the parts velto-type prints. Every length and count is
// checked against the bytes left before it is used.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto_type {

struct ActionRecord {
  std::uint8_t action_code = 0;
  bool has_state = false;
  std::string action_text;  // what the action commits, if anything
  std::string preedit;
  std::uint32_t page_number = 0;  // 1-based; 0 = no page
  std::uint32_t page_count = 0;
  std::uint32_t total_candidates = 0;
  std::uint32_t page_candidates = 0;   // on the page, decoded or not
  std::vector<std::string> candidates;  // the first `max_candidates` of the page
};

// Decodes `bytes`, keeping at most `max_candidates` candidate texts (the rest
// of the page is skipped unread, as is everything after it). Nothing for a
// record that is short, inconsistent or of another format.
std::optional<ActionRecord> decode_action_record(std::span<const std::uint8_t> bytes, std::size_t max_candidates);

}  // namespace velto_type

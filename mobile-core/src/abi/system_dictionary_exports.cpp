// Exports of a session opened to manage its table's system dictionary:
// pages as JSON or as the text form, and hiding or showing one entry. Only
// the operations' own failures set a text; refused arguments and unknown
// handles leave the previous one.
#include <stdexcept>
#include <string>
#include <string_view>

#include "abi/frame.hpp"
#include "abi/registry.hpp"
#include "runtime/mobile_session.hpp"
#include "velto/engine/index/system_dictionary.hpp"

using namespace vl_mobile::abi;
using vl_engine::index::SystemDictionaryPage;
using vl_mobile::runtime::MobileSession;

namespace {

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
}

// "# <next cursor or ->\n", then "<code hex>\t<word hex>\t<0|1>\n" per entry:
// hexadecimal keeps every byte of a code or word safe for line-based readers.
std::string page_text(const SystemDictionaryPage& page) {
  std::string text = "# ";
  text += page.next_cursor ? std::to_string(*page.next_cursor) : "-";
  text += '\n';
  for (const auto& entry : page.entries) {
    append_hex(text, entry.code);
    text += '\t';
    append_hex(text, entry.word);
    text += entry.hidden ? "\t1\n" : "\t0\n";
  }
  return text;
}

// Both page exports: the query and the flag are refused without a text,
// the output triple with its text; an unknown handle is -2 without one.
template <typename Shape>
std::int32_t page_call(std::uint64_t handle, const char* query, std::uint64_t query_len, std::uint64_t cursor,
                       std::uint64_t limit, std::uint32_t hidden_only, const Output& out, Shape shape) {
  return guard([&] {
    auto text = utf8_from_raw(query, query_len);
    if (!text) return text.error();
    if (hidden_only > 1) return VELTO_MOBILE_BAD_ARGUMENT;
    return session_output_call<MobileSession>(
        handle, out,
        [&](MobileSession& session) -> CallResult {
          auto page = session.system_dictionary_entries(*text, cursor, limit, hidden_only == 1);
          if (!page) return std::unexpected(CallFailure{VELTO_MOBILE_OPERATION_FAILED, page.error().message()});
          return shape(std::move(*page));
        },
        kDictionaryPageCallOrder);
  });
}

}  // namespace

extern "C" {

VELTO_MOBILE_API int32_t velto_mobile_system_dictionary_entries(uint64_t handle, const char* query,
                                                                uint64_t query_len, uint64_t cursor, uint64_t limit,
                                                                uint32_t hidden_only, uint8_t* buffer,
                                                                uint64_t capacity, uint64_t* out_len) {
  return page_call(handle, query, query_len, cursor, limit, hidden_only, Output{buffer, capacity, out_len},
                   [](std::string json) { return json; });
}

VELTO_MOBILE_API int32_t velto_mobile_system_dictionary_entries_text(uint64_t handle, const char* query,
                                                                     uint64_t query_len, uint64_t cursor,
                                                                     uint64_t limit, uint32_t hidden_only,
                                                                     uint8_t* buffer, uint64_t capacity,
                                                                     uint64_t* out_len) {
  return page_call(handle, query, query_len, cursor, limit, hidden_only, Output{buffer, capacity, out_len},
                   [](std::string json) -> CallResult {
                     // The session writes every page so that it reads back.
                     auto page = SystemDictionaryPage::from_json(json);
                     if (!page) throw std::logic_error("system dictionary page does not read back");
                     return page_text(*page);
                   });
}

VELTO_MOBILE_API int32_t velto_mobile_set_system_dictionary_hidden(uint64_t handle, const char* code,
                                                                   uint64_t code_len, const char* word,
                                                                   uint64_t word_len, uint32_t hidden) {
  return guard([&] {
    if (hidden > 1) return VELTO_MOBILE_BAD_ARGUMENT;
    auto code_text = utf8_from_raw(code, code_len);
    if (!code_text) return code_text.error();
    auto word_text = utf8_from_raw(word, word_len);
    if (!word_text) return word_text.error();
    return session_status_call<MobileSession>(
        handle, kDictionaryHideCallOrder, [&](MobileSession& session) -> std::expected<void, CallFailure> {
          auto changed = session.set_system_dictionary_hidden(*code_text, *word_text, hidden == 1);
          if (!changed) return std::unexpected(CallFailure{VELTO_MOBILE_OPERATION_FAILED, changed.error().message()});
          return {};
        });
  });
}

}  // extern "C"

// Exports over the user lexicon of an open session: the listing, adding,
// removing and promoting one entry, code queries, the evidence of how the
// last shape word was typed, and the lexicon text export and import. The work is the session's; this layer checks the
// arguments in each export's order and maps the answers to statuses.
#include <string>
#include <string_view>

#include "abi/frame.hpp"
#include "abi/registry.hpp"
#include "runtime/mobile_session.hpp"
#include "runtime/pinyin_settings.hpp"
#include "velto/engine/shape_input_evidence.hpp"

using namespace vl_mobile::abi;
using vl_mobile::runtime::MobileSession;
using vl_mobile::runtime::RuntimeError;

namespace {

// Both limits are inclusive and count bytes, not characters: a word of 512 bytes passes, one of
// 513 is refused.
constexpr std::uint64_t kMaxEvidenceWordBytes = 512;
constexpr std::uint64_t kMaxEvidenceBytes = 16384;

// Gives every runtime error the same status, so callers can tell such failures apart only by the
// text.
CallFailure failure(const RuntimeError& error) { return {VELTO_MOBILE_OPERATION_FAILED, error.message()}; }

// Turns a session answer into what session_output_call expects; the text is moved, not copied, on
// its way to the caller's buffer or the slot.
CallResult text_or_failure(std::expected<std::string, RuntimeError>&& result) {
  if (!result) return std::unexpected(failure(result.error()));
  return std::move(*result);
}

// Add, remove and promote: the handle comes first, then the code and the
// word are checked, then the session writes the entry.
template <typename Write>
std::int32_t entry_write(std::uint64_t handle, const char* code, std::uint64_t code_len, const char* word,
                         std::uint64_t word_len, Write write) {
  return guard([&] {
    return session_status_call<MobileSession>(
        handle, kEntryWriteCallOrder, [&](MobileSession& session) -> std::expected<void, CallFailure> {
          // Checked inside the operation, so an unknown handle is reported before a bad code, and
          // a bad code before a bad word. A null pointer with a non-zero length gets the same text
          // as malformed bytes; only the status differs.
          auto code_text = utf8_from_raw(code, code_len);
          if (!code_text) return std::unexpected(CallFailure{code_text.error(), "编码不是合法 UTF-8"});
          auto word_text = utf8_from_raw(word, word_len);
          if (!word_text) return std::unexpected(CallFailure{word_text.error(), "词不是合法 UTF-8"});
          // Runs with the slot's mutex held, and the two views still point into the caller's
          // memory, which must stay unchanged until the call returns. Only success or the error is
          // looked at; a value in the answer would be dropped.
          auto written = write(session, *code_text, *word_text);
          if (!written) return std::unexpected(failure(written.error()));
          return {};
        });
  });
}

// Derive and reverse lookup: the word is checked before the lock, and a
// word without a code answers the empty text.
template <typename Query>
std::int32_t code_query(std::uint64_t handle, const char* word, std::uint64_t word_len, const Output& out,
                        Query query) {
  return guard([&] {
    // Unlike entry_write, a bad word is reported even when the handle is unknown, and without
    // waiting for a call in progress on the session.
    auto text = utf8_from_raw(word, word_len);
    if (!text) return refuse(text.error(), "词条不是合法 UTF-8");
    return session_output_call<MobileSession>(handle, out, [&](MobileSession& session) -> CallResult {
      // No code is a success here: the caller gets status 0 and length 0, not an error.
      return query(session, *text).value_or(std::string());
    });
  });
}

}  // namespace

extern "C" {

// Once the handle is known to be live, unusable output arguments are refused before a parked
// result is looked at. If the listing takes 250 bytes and capacity is 100, out_len becomes 250 and
// the bytes are parked; repeating the call then answers the same status and length without listing
// again, whatever the new capacity.
VELTO_MOBILE_API int32_t velto_mobile_user_entries(uint64_t handle, uint64_t limit, uint8_t* buffer,
                                                   uint64_t capacity, uint64_t* out_len) {
  return guard([&] {
    return session_output_call<MobileSession>(
        handle, Output{buffer, capacity, out_len},
        [&](MobileSession& session) { return text_or_failure(session.user_entries(limit)); }, kListingCallOrder);
  });
}

VELTO_MOBILE_API int32_t velto_mobile_add_user_entry(uint64_t handle, const char* code, uint64_t code_len,
                                                     const char* word, uint64_t word_len) {
  // The lambda only picks the session method; argument checks, locking and failure texts are those
  // of entry_write, so the three entry writes cannot drift apart.
  return entry_write(handle, code, code_len, word, word_len,
                     [](MobileSession& session, std::string_view c, std::string_view w) {
                       return session.add_user_entry(c, w);
                     });
}

VELTO_MOBILE_API int32_t velto_mobile_remove_user_entry(uint64_t handle, const char* code, uint64_t code_len,
                                                        const char* word, uint64_t word_len) {
  return entry_write(handle, code, code_len, word, word_len,
                     [](MobileSession& session, std::string_view c, std::string_view w) {
                       return session.remove_user_entry(c, w);
                     });
}

VELTO_MOBILE_API int32_t velto_mobile_promote_user_entry(uint64_t handle, const char* code, uint64_t code_len,
                                                         const char* word, uint64_t word_len) {
  return entry_write(handle, code, code_len, word, word_len,
                     [](MobileSession& session, std::string_view c, std::string_view w) {
                       return session.promote_user_entry(c, w);
                     });
}

VELTO_MOBILE_API int32_t velto_mobile_derive_user_entry_code(uint64_t handle, const char* word, uint64_t word_len,
                                                             uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  // The session answers with an optional code, which code_query flattens to text. A parked result
  // refuses the call before the lambda runs.
  return code_query(handle, word, word_len, Output{buffer, capacity, out_len},
                    [](MobileSession& session, std::string_view w) { return session.derive_user_entry_code(w); });
}

VELTO_MOBILE_API int32_t velto_mobile_reverse_lookup_code(uint64_t handle, const char* word, uint64_t word_len,
                                                          uint8_t* buffer, uint64_t capacity, uint64_t* out_len) {
  return code_query(handle, word, word_len, Output{buffer, capacity, out_len},
                    [](MobileSession& session, std::string_view w) { return session.reverse_lookup_code(w); });
}

VELTO_MOBILE_API int32_t velto_mobile_derive_user_entry_code_with_input(uint64_t handle, const char* word,
                                                                        uint64_t word_len, const char* evidence,
                                                                        uint64_t evidence_len, uint8_t* buffer,
                                                                        uint64_t capacity, uint64_t* out_len) {
  // Refusals come in a fixed order: sizes, UTF-8 of the word, UTF-8 of the evidence, the frame's
  // own steps, and last the content of the evidence.
  return guard([&] {
    // Sizes first, before a byte of either text is read.
    if (word_len > kMaxEvidenceWordBytes || evidence_len > kMaxEvidenceBytes) {
      return refuse(VELTO_MOBILE_BAD_ARGUMENT, "词条或输入证据长度超限");
    }
    auto word_text = utf8_from_raw(word, word_len);
    // Only the status is returned here and for the evidence below, so the thread's last-error text
    // stays as the previous call left it.
    if (!word_text) return word_text.error();
    auto evidence_text = utf8_from_raw(evidence, evidence_len);
    if (!evidence_text) return evidence_text.error();
    return session_output_call<MobileSession>(
        handle, Output{buffer, capacity, out_len}, [&](MobileSession& session) -> CallResult {
          // Parsed inside the operation, so an unknown handle or a parked result is answered
          // before malformed evidence is noticed. The word is passed too, since the evidence is
          // read against it.
          auto segments = vl_mobile::runtime::parse_shape_input(*word_text, *evidence_text);
          // Built by hand and not through failure(), because bad evidence is the caller's argument
          // error and carries the parser's own text.
          if (!segments) return std::unexpected(CallFailure{VELTO_MOBILE_BAD_ARGUMENT, std::move(segments.error())});
          return session.derive_user_entry_code_with_input(*word_text, *segments).value_or(std::string());
        });
  });
}

VELTO_MOBILE_API int32_t velto_mobile_shape_input_evidence(uint64_t handle, uint8_t* buffer, uint64_t capacity,
                                                           uint64_t* out_len) {
  return guard([&] {
    return session_output_call<MobileSession>(handle, Output{buffer, capacity, out_len}, [](MobileSession& session) {
      // This operation returns no failure of its own: refusals come from the frame, and an
      // exception ends in guard.
      return CallResult(vl_engine::shape_input_evidence::to_json_or_null(session.shape_input_evidence()));
    });
  });
}

VELTO_MOBILE_API int32_t velto_mobile_export_lexicon_text(uint64_t handle, int32_t format, const char* scheme,
                                                          uint64_t scheme_len, uint8_t* buffer, uint64_t capacity,
                                                          uint64_t* out_len) {
  return guard([&] {
    auto name = utf8_from_raw(scheme, scheme_len);
    if (!name) return refuse(name.error(), "方案名不是合法 UTF-8");
    return session_output_call<MobileSession>(handle, Output{buffer, capacity, out_len}, [&](MobileSession& session) {
      // format is passed on unchecked, so any refusal of its value comes from the session as a
      // failed operation, after the handle and output checks.
      return text_or_failure(session.export_lexicon_text(format, *name));
    });
  });
}

// The import runs before the size of its answer is known, so a too-small buffer is reported after
// the session has done the work. While that answer stays parked, a repeated call is refused
// without importing again; once nothing is parked, a repeat runs the import anew. A caller must
// therefore not take the too-small status to mean that nothing happened.
VELTO_MOBILE_API int32_t velto_mobile_import_lexicon_text(uint64_t handle, int32_t format, const char* text,
                                                          uint64_t text_len, uint8_t* buffer, uint64_t capacity,
                                                          uint64_t* out_len) {
  return guard([&] {
    auto lexicon = utf8_from_raw(text, text_len);
    if (!lexicon) return refuse(lexicon.error(), "词库文件不是合法 UTF-8");
    return session_output_call<MobileSession>(handle, Output{buffer, capacity, out_len}, [&](MobileSession& session) {
      return text_or_failure(session.import_lexicon_text(format, *lexicon));
    });
  });
}

}  // extern "C"

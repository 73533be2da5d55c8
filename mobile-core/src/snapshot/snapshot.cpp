/*
 * Turns a host action into one binary record for the front end. encode_action_with_code first
 * reduces the action to a code, text, argument, source and state pointer, then encode lays these
 * out as a header, fixed texts and lists of candidates and hints. encode works in two passes,
 * first adding up the exact size and then filling a buffer of that size through an unchecked
 * cursor. Both passes must therefore count the same fields, and a field added to one has to be
 * added to the other.
 */
#include "snapshot/snapshot.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace vl_mobile::snapshot {

namespace {

// Serves both as the ceiling for clamped numbers and as the mark for an absent sentence caret.
constexpr std::uint32_t kNone32 = 0xFFFFFFFFu;
// Magic 4, version and header size 2 each, four single bytes, then seven 32-bit numbers: 4 + 4 + 4
// + 28 = 40.
constexpr std::size_t kBaseHeader = 40;

std::uint32_t clamp32(std::uint64_t value) noexcept {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kNone32));
}

// A length prefix cannot be clamped without corrupting the record, so an
// oversized text is refused outright.
std::size_t text_size(std::string_view text) {
  if (text.size() > kNone32) throw std::length_error("action record text longer than 4 GiB");
  return 4 + text.size();
}

// Fills a buffer sized in advance: the record is built with one allocation.
class Writer {
 public:
  // The string must already have its final size and must not be resized while the writer is in
  // use, since the writer keeps a bare pointer into it and checks no bounds.
  explicit Writer(std::string& out) : p_(reinterpret_cast<unsigned char*>(out.data())) {}
  void u8(std::uint8_t v) noexcept { *p_++ = v; }
  void u16(std::uint16_t v) noexcept {
    // Shifting puts the low byte first whatever the machine's own byte order: 40 (0x0028) is
    // written as 28 00.
    for (int i = 0; i < 2; ++i) *p_++ = static_cast<unsigned char>(v >> (8 * i));
  }
  void u32(std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<unsigned char>(v >> (8 * i));
  }
  void raw(std::string_view bytes) noexcept {
    // A default string_view has a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (bytes.empty()) return;
    std::memcpy(p_, bytes.data(), bytes.size());
    p_ += bytes.size();
  }
  void text(std::string_view t) noexcept {
    u32(static_cast<std::uint32_t>(t.size()));
    raw(t);
  }

 private:
  unsigned char* p_;
};

std::uint8_t state_flags(const PreeditSnapshot& s) noexcept {
  // Bit 0x01 is set for every state, so a record without one, whose flags are 0, can be told from
  // a state with all options off. Bit 0x40 stays clear here because it belongs to kThirtyKeyFlag.
  std::uint8_t flags = 0x01;
  if (s.english_mode) flags |= 0x02;
  if (s.alternate_lookup_set) flags |= 0x04;
  if (s.smart_symbols) flags |= 0x08;
  if (s.full_width) flags |= 0x10;
  if (s.chinese_symbols) flags |= 0x20;
  if (s.reverse_lookup_active) flags |= 0x80;
  return flags;
}

// The text and state point into the action they were taken from, so a Fields must not outlive it.
struct Fields {
  std::uint8_t code = 0;
  std::string_view text;
  std::uint64_t argument = 0;
  CandidateSource source = CandidateSource::MainIndex;  // read only for code 2
  const PreeditSnapshot* state = nullptr;
};

// Codes are not variant indexes: the first two alternatives share code 0 and the next two share 1,
// so from CommitWithKind on the code is the index less 2 (Retract: 11 becomes 9).
Fields fields_of(const HostAction& action) {
  using namespace host_action;
  return std::visit(
      [](const auto& a) -> Fields {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, NotHandled>) {
          return Fields{};
        } else if constexpr (std::is_same_v<A, NotHandledWithState>) {
          return Fields{0, {}, 0, {}, &a.state};
        } else if constexpr (std::is_same_v<A, Update> || std::is_same_v<A, UpdateWithText>) {
          return Fields{1, {}, 0, {}, &a.state};
        } else if constexpr (std::is_same_v<A, CommitWithKind>) {
          return Fields{2, a.text, 0, a.source, &a.state};
        } else if constexpr (std::is_same_v<A, CommitCode>) {
          return Fields{3, a.text, 0, {}, &a.state};
        } else if constexpr (std::is_same_v<A, CommitSymbol>) {
          return Fields{4, a.text, 0, {}, &a.state};
        } else if constexpr (std::is_same_v<A, CommitDirect>) {
          return Fields{5, a.text, 0, {}, &a.state};
        } else if constexpr (std::is_same_v<A, SmartPair>) {
          return Fields{6, a.text, a.caret, {}, &a.state};
        } else if constexpr (std::is_same_v<A, CaretStep>) {
          return Fields{7, {}, a.caret, {}, &a.state};
        } else if constexpr (std::is_same_v<A, EnglishCommit>) {
          return Fields{8, a.text, 0, {}, &a.state};
        } else {
          // A new alternative without its own branch stops the build here instead of being encoded
          // as a Retract.
          static_assert(std::is_same_v<A, Retract>);
          return Fields{9, a.text, 0, {}, &a.state};
        }
      },
      action);
}

}  // namespace

std::uint8_t commit_kind(CandidateSource source) {
  switch (source) {
    case CandidateSource::MainIndex:
      return 0;
    case CandidateSource::Supplemental:
    case CandidateSource::StandardPinyinSupplemental:
      return 1;
    case CandidateSource::UserEntry:
      return 2;
    case CandidateSource::ProvisionalPhrase:
      return 3;
    case CandidateSource::Synthetic:
      return 4;
  }
  // Reached only by a value that matches no enumerator.
  throw std::invalid_argument("unknown candidate source");
}

std::string encode(std::uint8_t action_code, std::string_view action_text, std::uint64_t argument,
                   std::uint8_t kind, const PreeditSnapshot* state, std::optional<std::string_view> formatted_preedit) {
  std::size_t header = kBaseHeader;
  std::string_view preedit;
  std::string_view deletion;
  std::string_view prompt_first;
  std::string_view prompt_second;
  std::size_t payload = text_size(action_text);
  if (state != nullptr) {
    const bool has_caret = state->sentence_caret.has_value() || state->code_caret.has_value();
    if (state->code_caret) {
      // The code caret comes after the sentence caret's slot, so its presence forces the full 48
      // bytes even when there is no sentence caret.
      header = 48;
    } else if (state->sentence_caret) {
      header = 44;
    }
    preedit = (formatted_preedit && !has_caret) ? *formatted_preedit : std::string_view(state->preedit);
    if (state->pending_deletion) deletion = *state->pending_deletion;
    if (state->prompt) {
      prompt_first = state->prompt->first;
      prompt_second = state->prompt->second;
    }
    payload += text_size(preedit) + text_size(deletion) + text_size(prompt_first) + text_size(prompt_second);
    for (const Candidate& c : state->candidates) payload += 1 + text_size(c.text);
    for (const PrefixHint& h : state->hints) payload += text_size(h.first) + text_size(h.second);
  } else {
    // Empty texts still cost their length prefix. With no state and no action text the payload is
    // 4 + 16 = 20 bytes and the whole record 60.
    payload += 4 * text_size({});
  }
  // Texts that each pass text_size can still add up to too much. Checking the sum before the
  // buffer is allocated also keeps the later cast of payload to 32 bits lossless.
  if (payload > kNone32) throw std::length_error("action record payload longer than 4 GiB");

  std::string out(header + payload, '\0');
  Writer w(out);
  w.raw("VLMS");
  w.u16(kFormatVersion);
  w.u16(static_cast<std::uint16_t>(header));
  w.u8(action_code);
  w.u8(state != nullptr ? state->mode : 0);
  w.u8(state != nullptr ? state_flags(*state) : 0);
  w.u8(kind);
  w.u32(clamp32(argument));
  if (state != nullptr) {
    w.u32(clamp32(state->page_number));
    w.u32(clamp32(state->page_count));
    w.u32(clamp32(state->total_candidates));
    w.u32(clamp32(state->candidates.size()));
    w.u32(clamp32(state->hints.size()));
  } else {
    for (int i = 0; i < 5; ++i) w.u32(0);
  }
  w.u32(static_cast<std::uint32_t>(payload));
  // A header above 40 bytes implies a state, so the pointer needs no test here. With only a code
  // caret of 3, this slot holds 0xFFFFFFFF and the next one 3.
  if (header >= 44) w.u32(state->sentence_caret ? clamp32(*state->sentence_caret) : kNone32);
  if (header == 48) w.u32(clamp32(*state->code_caret));

  w.text(action_text);
  w.text(preedit);
  w.text(deletion);
  w.text(prompt_first);
  w.text(prompt_second);
  if (state != nullptr) {
    for (const Candidate& c : state->candidates) {
      w.u8(commit_kind(c.source));
      w.text(c.text);
    }
    for (const PrefixHint& h : state->hints) {
      w.text(h.first);
      w.text(h.second);
    }
  }
  return out;
}

std::string encode_action_with_code(const HostAction& action, std::optional<std::string_view> formatted_preedit) {
  const Fields f = fields_of(action);
  // Other actions get 255 rather than 0, because 0 already means a commit from the main index.
  const std::uint8_t kind = f.code == 2 ? commit_kind(f.source) : kNoCommitKind;
  return encode(f.code, f.text, f.argument, kind, f.state, formatted_preedit);
}

}  // namespace vl_mobile::snapshot

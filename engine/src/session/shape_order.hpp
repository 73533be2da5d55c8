#pragma once
// The passes that decide which whole-sentence shape candidate comes first:
// promotion of candidates typed with complete codes, the word order (exact
// code or sentence ordering, complete dictionary words, the protected exact
// word) and the removal of guessed readings. They reorder or remove in place,
// never fail, and leave the list unchanged when what they need is absent.
//
// The session gathers what they read once per call into `Inputs`; the mixed
// lexicon is read through `MixedView`, the few questions the passes ask of it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/candidate.hpp"
#include "velto/engine/session/shape_arcs.hpp"
#include "velto/engine/shape/fast_hash.hpp"

namespace vl_engine::session::shape_order {

// Word -> how many code letters the shortest of its prefix-scan codes runs
// past the typed code (0 when it does not).
using ArcMap = session::ArcMap;
// Characters whose single-character row carries exactly their main code.
using CharSet = std::unordered_set<char32_t>;

class MixedView {
 public:
  virtual ~MixedView() = default;
  // The longest full code in bytes (4 without codes).
  virtual std::size_t longest_code() const = 0;
  // The texts of the character's full codes into `out` (emptied first;
  // nothing for an unknown character). Asked for every character of every
  // text read: the caller's list keeps its room.
  virtual void full_codes(char32_t c, std::vector<std::string_view>& out) const = 0;
  // Characters of the text covered by dictionary words of two or more
  // characters with weight 10000 or more.
  virtual std::size_t word_coverage(std::string_view text) const = 0;
  // The same over the text's characters, carried on from a text that shares
  // their first `kept` (ShapeMixedLexicon::word_coverage over characters);
  // none from a view that cannot, which is asked word_coverage instead.
  virtual std::optional<std::size_t> resumed_word_coverage(std::span<const char32_t>, std::size_t,
                                                           std::span<std::uint32_t>,
                                                           std::span<std::uint32_t>) const {
    return std::nullopt;
  }
  // Characters typed with a whole code over the best cut of the input into
  // one leading part of a full code per character; none when no cut exists.
  virtual std::optional<std::uint64_t> full_count(std::string_view input, std::string_view text) const = 0;
  // False only when full_count cannot count every character of the text: the
  // input ends with no whole code of its last character. A view that cannot
  // tell cheaply says true.
  virtual bool may_type_all_whole(std::string_view, std::string_view) const { return true; }
  // Whether full_count counts every character of the text.
  virtual bool types_all_whole(std::string_view input, std::string_view text) const {
    const auto full = full_count(input, text);
    return full && *full == vl_base::scalar_count(text);
  }
  // The input is exactly one full code per character of the text.
  virtual bool matches_complete_codes(std::string_view input, std::string_view text) const = 0;
  // ... the text has two or more characters and is a dictionary word.
  virtual bool matches_complete_dictionary_word(std::string_view input, std::string_view text) const = 0;
  // The whole text is a dictionary word and the whole input types it with
  // leading parts of its characters' full codes.
  virtual bool whole_span(std::string_view input, std::span<const char32_t> text) const = 0;
};

// What the passes compute from a piece of the input or from a candidate's
// text alone, under one main table and one mixed lexicon; and, for the input
// last asked about, what they compute from the input and a text. Its owner
// keeps it from key to key (texts and pieces come back on every key, row
// numbers would not) and drops it when the table or the lexicon changes.
class Memo {
 public:
  using Words = std::vector<std::u32string>;
  // One word the main table has under the piece input[position, end).
  struct Reading {
    char32_t first;  // the word's first character
    std::uint32_t end;
    const std::u32string* word;
  };
  // Per input position: the readings of every piece from it, by first
  // character, so that a text's next character finds its own at once; none
  // until first asked.
  using Readings = std::vector<Reading>;
  using ReadingSlots = std::vector<std::optional<Readings>>;
  // The main table's words whose code is exactly `piece`, uncommon ones
  // too, as characters in row order. The reference holds until trim().
  const Words& readings(const index::Index& main, std::string_view piece);
  // The reading slots of `input` with pieces up to `longest_piece` bytes:
  // those of the input last asked about, as far as its pieces are this
  // input's too (a key adds or takes back a letter at the end), the others
  // empty. The reference holds until the next call, trim() or clear().
  ReadingSlots& reading_slots(std::string_view input, std::size_t longest_piece);
  // MixedView::word_coverage.
  std::size_t word_coverage(const MixedView& mixed, std::string_view text);
  // Forgets everything once it has grown past its bound; the passes call it
  // before they take references.
  void trim();
  void clear() noexcept;

 private:
  template <typename V>
  using Map = std::unordered_map<std::string, V, fast_hash::FxHash, std::equal_to<>>;

  Map<Words> readings_;
  // Point into readings_.
  std::string slots_input_;
  std::size_t slots_piece_ = 0;
  ReadingSlots slots_;
  // A text's coverage, and where its walk's values (ShapeMixedLexicon::
  // word_coverage over characters) lie among the cell blocks, for the longer
  // texts that begin with it.
  struct Coverage {
    std::size_t covered = 0;
    std::size_t characters = 0;
    const std::uint32_t* cells = nullptr;
  };
  Map<Coverage> coverage_;
  // Cells in blocks that never move: one growing array would copy all it
  // holds, on whichever key it outgrew its room.
  std::uint32_t* allocate_cells(std::size_t count);
  std::vector<std::unique_ptr<std::uint32_t[]>> cell_blocks_;
  std::size_t cell_block_size_ = 0;  // of the last block
  std::size_t cells_used_ = 0;       // of the last block
  std::vector<char32_t> coverage_chars_;
  std::vector<std::size_t> coverage_starts_;
};

// What the passes read for one typed code.
struct Inputs {
  std::string_view input;
  const index::Index* main = nullptr;                // the session's shape table
  const index::Index* sentence = nullptr;            // the shape sentence index, if any
  std::shared_ptr<const index::Index> query;         // the index answering the input, if any
  const MixedView* mixed = nullptr;                  // the mixed lexicon, if any
  const CharSet* exact_prefix = nullptr;             // none: empty
  const ArcMap* arcs = nullptr;                      // only when filled for this input
  Memo* memo = nullptr;                              // none: computed afresh
};

// Moves the candidates among the first five that are typed with a whole code
// per character (and whose word coverage is at most a quarter below the
// first's) to their front; true when one qualified. Needs a mixed lexicon and
// an input longer than 4 bytes.
bool promote_complete_candidates(const Inputs& in, std::vector<Candidate>& candidates);

// Sorts by how exactly each candidate answers the input: main exact words in
// row order (user entries beside the first), query exact words (complete
// codes first), words one letter short, the others, other prefix-scan words.
void promote_exact_code_candidates(const Inputs& in, std::vector<Candidate>& candidates);
// Sentences spelled two letters a character first (below 10 letters),
// then exact words of either index, the others, and prefix-scan words last.
void promote_sentence_candidates(const Inputs& in, std::vector<Candidate>& candidates);
// Within the slots of the first five candidates the scope shows, complete
// dictionary words go first.
void promote_complete_words(const Inputs& in, std::vector<Candidate>& candidates, std::uint8_t scope);
// The whole word order: protected exact word, one of the two orderings,
// complete dictionary words, and the protected word restored.
void apply_word_order(const Inputs& in, std::vector<Candidate>& candidates, std::uint8_t scope);

// The main table's readings of the input by position, filled on first use
// from the inputs' memo (or an own one).
class ReadingMemo {
 public:
  using Readings = Memo::Readings;
  // One at a time over one memo: its slots are the memo's.
  ReadingMemo(const Inputs& in, std::size_t longest_piece);
  // The words the main table has under input[position, end), for every end
  // up to the longest piece, by first character.
  const Readings& at(std::size_t position);

  // Room reads_without_guessing reuses from one text to the next, and what
  // it found for the last text: its rows, and per row the longest word the
  // main table has for that row's character at the row's positions.
  std::vector<std::uint64_t> reached;
  std::vector<std::uint32_t> longest_word;
  std::u32string last_text;
  std::vector<std::string_view> codes;

 private:
  const Inputs& in_;
  Memo own_;
  Memo& memo_;
  std::size_t longest_piece_;
  Memo::ReadingSlots& slots_;
};

// The whole input splits into pieces that are each a full code of the next
// character or a code under which the main table has the next characters.
bool reads_without_guessing(const Inputs& in, ReadingMemo& memo, std::span<const char32_t> text);

// Removes candidates whose codes the prefix scans had to guess and, when a
// candidate is typed with complete codes, weaker words that cannot be read
// exactly. The first candidate always stays.
void drop_guessed_readings(const Inputs& in, std::vector<Candidate>& candidates);

}  // namespace vl_engine::session::shape_order

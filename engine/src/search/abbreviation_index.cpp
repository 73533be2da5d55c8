// The abbreviation (initials) phrase index of a full-pinyin table.
#include <algorithm>
#include <map>
#include <iterator>
#include <unordered_map>

#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::search {

namespace {

// Builds and searches an index that finds phrases by the first letters of their syllables. The
// builder learns the syllables and each character's readings from one-character rows, then splits
// the codes of longer phrases into those readings and files each phrase under a key made from the
// initials. Phrases with the same key lie side by side in one array, and a sorted list of keys and
// start offsets leads to them. Syllables are handled by number throughout.
constexpr std::size_t kMaxSyllables = 65536;
// Row numbers and offsets are stored in 32 bits, so sizes are held against this limit before they
// are cast.
constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;
// Characters with several readings can let one code split in more than one way. Reaching this many
// splits also ends the search for that phrase.
constexpr std::size_t kMaxAlignments = 4;

// Six letters is the length of the longest pinyin syllables, such as zhuang. Refusing empty codes
// and other characters here lets later steps rely on the first letter being a to z.
bool is_syllable_code(std::string_view code) {
  return !code.empty() && code.size() <= 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

// Keys must rise strictly for the binary search in group(). Offsets must start at 0, never fall
// and stay within phrases, because each group ends where the next one starts.
bool AbbreviationPhraseIndex::well_formed() const noexcept {
  if (phrase_groups.empty()) return true;
  if (phrase_groups.front().second != 0) return false;
  for (std::size_t i = 0; i < phrase_groups.size(); ++i) {
    if (phrase_groups[i].second > phrases.size()) return false;
    if (i > 0) {
      if (phrase_groups[i].second < phrase_groups[i - 1].second) return false;
      if (phrase_groups[i].first <= phrase_groups[i - 1].first) return false;
    }
  }
  return true;
}

// The end of a group is not stored: it is the next group's offset, or the size of phrases for the
// last group. Offsets 0 and 3 over five phrases give the ranges 0 to 3 and 3 to 5. The span points
// into this index, so it must not outlive it.
std::span<const AbbreviationPhrase> AbbreviationPhraseIndex::group(std::uint64_t key) const noexcept {
  auto it = std::lower_bound(phrase_groups.begin(), phrase_groups.end(), key,
                             [](const auto& g, std::uint64_t k) { return g.first < k; });
  if (it == phrase_groups.end() || it->first != key) return {};
  const std::size_t begin = it->second;
  const std::size_t end = std::next(it) == phrase_groups.end() ? phrases.size() : std::next(it)->second;
  // subspan has undefined behaviour outside its range, so offsets that break the order or run past
  // phrases give an empty group.
  if (begin > end || end > phrases.size()) return {};
  return std::span<const AbbreviationPhrase>(phrases).subspan(begin, end - begin);
}

// The count of syllables comes first, then one base-27 digit for each initial, with a as 1 and z
// as 26. For zhong guo: 2, then 2 * 27 + 26 = 80, then 80 * 27 + 7 = 2167. Twelve syllables stay
// below 13 * 27^12, about 2 * 10^18, which fits in 64 bits; thirteen would not.
std::optional<std::uint64_t> abbreviation_key(const AbbreviationPhraseIndex& index,
                                              std::span<const SyllableId> syllables) {
  std::uint64_t key = syllables.size();
  for (SyllableId id : syllables) {
    if (id >= index.syllables.size()) return std::nullopt;
    const std::string& s = index.syllables[id];
    if (s.empty() || s[0] < 'a' || s[0] > 'z') return std::nullopt;
    key = key * 27 + static_cast<std::uint64_t>(s[0] - 'a' + 1);
  }
  return key;
}

// Depth-first search that gives each character one of its readings, so that the readings joined
// together spell the code. With 西 read xi and 安 read an, "xian" splits into xi and an. A split
// counts only if characters and code run out together. The scratch array holds the current path
// and is overwritten by later branches, so a finished path is copied out.
void align_phrase_syllables(std::string_view code, std::span<const char32_t> characters,
                            const AbbreviationPhraseIndex& index, std::size_t depth, std::size_t position,
                            std::array<SyllableId, 12>& scratch, std::vector<std::vector<SyllableId>>& out) {
  if (out.size() >= kMaxAlignments) return;
  if (depth == characters.size()) {
    if (position == code.size()) out.emplace_back(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(depth));
    return;
  }
  // Comes after the check for a finished phrase, so one of exactly twelve characters is still
  // accepted and a longer one never writes past scratch.
  if (depth >= scratch.size()) return;
  auto it = index.char_syllables.find(characters[depth]);
  if (it == index.char_syllables.end()) return;
  for (SyllableId id : it->second) {
    if (id >= index.syllables.size()) continue;
    const std::string& reading = index.syllables[id];
    if (code.substr(position).starts_with(reading)) {
      scratch[depth] = id;
      align_phrase_syllables(code, characters, index, depth + 1, position + reading.size(), scratch, out);
      if (out.size() >= kMaxAlignments) return;
    }
  }
}

std::vector<std::size_t> AbbreviationPhraseIndex::complete_syllable_ends(std::string_view input,
                                                                         std::size_t position) const {
  std::vector<std::size_t> ends;
  complete_syllable_ends(input, position, ends);
  return ends;
}

// Collects the positions where a known syllable starting at position would end. With xi and xian
// known, "xian" from 0 gives 4 and then 2, as the builder sorts each initial's list longest first.
// The caller's vector is cleared before anything else, so it can be reused between calls.
void AbbreviationPhraseIndex::complete_syllable_ends(std::string_view input, std::size_t position,
                                                     std::vector<std::size_t>& ends) const {
  ends.clear();
  if (position >= input.size()) return;
  auto it = syllables_by_initial.find(static_cast<std::uint8_t>(input[position]));
  if (it == syllables_by_initial.end()) return;
  const std::string_view rest = input.substr(position);
  for (SyllableId id : it->second) {
    const std::string& s = syllables[id];
    if (rest.starts_with(s)) {
      const std::size_t e = position + s.size();
      if (std::find(ends.begin(), ends.end(), e) == ends.end()) ends.push_back(e);
    }
  }
}

}  // namespace vl_engine::search

namespace vl_engine::index {

// Gives nothing if no one-character row yields a syllable or if a size limit is reached. The
// readings have to be complete before the phrases are read, since splitting a phrase depends on
// them.
std::optional<search::AbbreviationPhraseIndex> Index::collect_abbreviation_phrase_index() const {
  using search::is_syllable_code;
  using search::kMaxSyllables;
  using search::kU32Limit;
  using search::SyllableId;
  search::AbbreviationPhraseIndex out;
  std::unordered_map<std::string, SyllableId> ids;
  std::map<char32_t, std::vector<SyllableId>> char_syllables;
  for (RowId row : singles) {
    const IndexEntry e = entry(row);
    if (!e.common() || !is_syllable_code(e.code)) continue;
    std::size_t pos = 0;
    const auto c = vl_base::next_scalar(e.word, pos);
    // After one character is decoded, pos must be at the end of the word; otherwise the row holds
    // more than one character.
    if (!c || pos != e.word.size()) continue;
    auto found = ids.find(std::string(e.code));
    SyllableId id;
    if (found == ids.end()) {
      if (out.syllables.size() >= kMaxSyllables) return std::nullopt;
      id = static_cast<SyllableId>(out.syllables.size());
      out.syllables.emplace_back(e.code);
      ids.emplace(std::string(e.code), id);
    } else {
      id = found->second;
    }
    auto& readings = char_syllables[*c];
    // A repeated reading would produce the same split twice and use up places among the few that
    // are kept.
    if (std::find(readings.begin(), readings.end(), id) == readings.end()) readings.push_back(id);
  }
  if (out.syllables.empty()) return std::nullopt;
  out.char_syllables = vl_base::ListMap<char32_t, SyllableId>::from(char_syllables);

  std::unordered_map<std::uint64_t, std::vector<search::AbbreviationPhrase>> groups;
  std::vector<char32_t> characters;
  std::array<SyllableId, 12> scratch{};
  std::vector<std::vector<SyllableId>> alignments;
  const std::size_t n = std::min<std::uint64_t>(row_count(), kU32Limit);
  for (std::size_t r = 0; r < n; ++r) {
    const IndexEntry e = entry(r);
    if (!e.common()) continue;
    characters.clear();
    for (char32_t c : vl_base::Scalars(e.word)) {
      characters.push_back(c);
      // Thirteen characters are enough to know the phrase is too long, so the rest is not decoded.
      if (characters.size() > 12) break;
    }
    if (characters.size() < 2 || characters.size() > 12) continue;
    alignments.clear();
    search::align_phrase_syllables(e.code, characters, out, 0, 0, scratch, alignments);
    for (const auto& alignment : alignments) {
      const auto key = search::abbreviation_key(out, alignment);
      if (!key) continue;
      if (out.phrase_syllables.size() >= kU32Limit) return std::nullopt;
      // Taken before the append, so it is the offset of this phrase's first syllable.
      const auto start = static_cast<std::uint32_t>(out.phrase_syllables.size());
      out.phrase_syllables.append(alignment.begin(), alignment.end());
      // A phrase is entered once for each split, so it can appear under several keys.
      groups[*key].push_back({static_cast<std::uint32_t>(r), start, static_cast<std::uint8_t>(alignment.size())});
    }
  }
  for (auto& [key, phrases] : groups) {
    if (phrases.size() < 2) continue;
    // Heaviest phrase first, then the lower row number. Two splits of the same row compare equal,
    // and the stable sort keeps them in the order they were found.
    std::stable_sort(phrases.begin(), phrases.end(), [this](const auto& a, const auto& b) {
      const auto wa = entry(a.index).weight;
      const auto wb = entry(b.index).weight;
      return wa != wb ? wa > wb : a.index < b.index;
    });
  }
  for (std::size_t id = 0; id < out.syllables.size(); ++id) {
    out.syllables_by_initial[static_cast<std::uint8_t>(out.syllables[id][0])].push_back(static_cast<SyllableId>(id));
  }
  for (auto& [initial, list] : out.syllables_by_initial) {
    // Longest syllable first, which is the order in which complete_syllable_ends reports the ends.
    std::sort(list.begin(), list.end(), [&](SyllableId a, SyllableId b) {
      const auto la = out.syllables[a].size();
      const auto lb = out.syllables[b].size();
      return la != lb ? la > lb : a < b;
    });
  }
  // The hash map has no useful order. Sorting the keys gives group() the rising sequence its
  // binary search needs.
  std::vector<std::uint64_t> keys;
  keys.reserve(groups.size());
  for (const auto& [key, phrases] : groups) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  for (std::uint64_t key : keys) {
    if (out.phrases.size() >= kU32Limit) return std::nullopt;
    // The offset is recorded before the group's phrases are appended, so it marks this group's
    // start and the previous group's end.
    out.phrase_groups.push_back({key, static_cast<std::uint32_t>(out.phrases.size())});
    const auto& phrases = groups[key];
    out.phrases.append(phrases.begin(), phrases.end());
  }
  return out;
}

}  // namespace vl_engine::index

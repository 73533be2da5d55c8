// Cutting typed codes of self-segmenting shape tables into per-character parts.
#include "velto/engine/shape/self_segmenting.hpp"

#include "velto/base/unicode.hpp"

namespace vl_engine::self_segmenting {
namespace {

// Splits a typed code by its own letters: a part ends at a vowel, at the profile's longest length
// or at a separator. The profile is read from marker lines in a table's description. One cutting
// routine serves both the query plan, which needs the part ends, and the grouped text, which needs
// the parts with spaces between them; a code it rejects yields neither.
constexpr std::size_t kMaxCodeBytes = 128;

constexpr bool is_vowel(char c) noexcept { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }
constexpr bool is_letter(char c) noexcept { return c >= 'a' && c <= 'z'; }

}  // namespace

std::optional<SelfSegmentingProfile> from_description(std::string_view description) {
  bool ming = false;
  bool ling = false;
  std::size_t start = 0;
  while (start <= description.size()) {
    std::size_t end = description.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = description.size();
    std::string_view line = description.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    line = vl_base::trim_white_space(line);
    ming = ming || line == kMingMarker;
    ling = ling || line == kLingMarker;
    if (last) break;
    start = end + 1;
  }
  // Equal flags mean that neither marker was found or that both were, and neither case settles the
  // profile.
  if (ming == ling) return std::nullopt;
  return ming ? SelfSegmentingProfile::Ming : SelfSegmentingProfile::Ling;
}

// The part texts are views into code, which must outlive them. Parts adjoin and cover the whole
// code, with a separator counted in a part's end but not in its text. If the longest part is 3,
// "batk" gives a closed "ba" and an open "tk".
std::optional<std::vector<Part>> parts(SelfSegmentingProfile profile, std::string_view code) {
  if (code.empty() || code.size() > kMaxCodeBytes) return std::nullopt;
  for (char c : code) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  if (!is_letter(code[0])) return std::nullopt;
  const std::size_t longest = longest_part(profile);
  std::vector<Part> out;
  std::size_t begin = 0;
  const auto close = [&](std::size_t text_end, std::size_t part_end) {
    out.push_back(Part{code.substr(begin, text_end - begin), begin, part_end, true});
    begin = part_end;
  };
  // The loop starts at the second byte, so an opening vowel has to be closed here.
  if (is_vowel(code[0])) close(1, 1);
  for (std::size_t j = 1; j < code.size(); ++j) {
    const char c = code[j];
    if (c == kSeparator) {
      if (code[j - 1] == kSeparator) return std::nullopt;
      if (begin == j) {
        // A separator right after a closed part belongs to that part.
        if (out.empty()) return std::nullopt;
        out.back().end = j + 1;
        begin = j + 1;
      } else {
        close(j, j + 1);
      }
      continue;
    }
    if (!is_letter(c)) return std::nullopt;
    // j + 1 - begin is the part's length with c included.
    if (is_vowel(c) || j + 1 - begin >= longest) close(j + 1, j + 1);
  }
  // Letters left over at the end form a part marked as not closed.
  if (begin < code.size()) out.push_back(Part{code.substr(begin), begin, code.size(), false});
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<query::PinyinQueryPlan> plan(SelfSegmentingProfile profile, std::string_view code) {
  auto cut = parts(profile, code);
  if (!cut) return std::nullopt;
  std::vector<std::size_t> ends;
  ends.reserve(cut->size());
  // The ends are byte offsets that include separators, so the last one equals the code's size.
  for (const Part& p : *cut) ends.push_back(p.end);
  auto out = query::PinyinQueryPlan::fixed_syllables(std::string(code), std::move(ends), false);
  // Set only if the plan actually holds syllable ends.
  out.boundaries_only = out.syllable_ends.has_value();
  return out;
}

std::optional<std::string> grouped(SelfSegmentingProfile profile, std::string_view code) {
  auto cut = parts(profile, code);
  if (!cut) return std::nullopt;
  std::string out;
  out.reserve(code.size() + cut->size());
  for (const Part& p : *cut) {
    if (!out.empty()) out.push_back(' ');
    out.append(p.text);
  }
  return out;
}

}  // namespace vl_engine::self_segmenting

// The per-character records from which the shape sentence derivation spells
// lexicon words.
#include <algorithm>

#include "velto/engine/shape/shape_sentence.hpp"

namespace vl_engine::shape_sentence {

// Takes two passes over main. The first sizes the direct table, and the second appends one record
// per character and stores its position in either direct or sparse.
CharCodes CharCodes::build(const MainCodes& main, const OtherCodes& others, const Readings& readings,
                           const Phonetics& phonetics) {
  CharCodes out;
  const bool learned_nothing = phonetics.learned_nothing();
  char32_t largest = 0;
  bool any_direct = false;
  for (const auto& [c, code] : main) {
    if (c < kDirectLimit) {
      largest = std::max(largest, c);
      any_direct = true;
    }
  }
  // The table ends at the largest character below kDirectLimit and starts as kNone, so a gap reads
  // as no record. With characters 5 and 9 it has ten slots.
  if (any_direct) out.direct.assign(static_cast<std::size_t>(largest) + 1, kNone);
  out.infos.reserve(main.size());
  static const std::vector<std::string> kNoReadings;
  for (const auto& [c, code] : main) {
    CharInfo info;
    info.code = code;
    auto r = readings.find(c);
    const std::vector<std::string>& own = r != readings.end() ? r->second : kNoReadings;
    info.readings = own;
    if (auto o = others.find(c); o != others.end() && !learned_nothing) {
      std::vector<std::string_view> candidates{code};
      candidates.insert(candidates.end(), o->second.begin(), o->second.end());
      std::vector<std::string_view> chosen;
      chosen.reserve(own.size());
      // Keeps one code per reading, in the order of own. A reading for which choose yields nothing
      // falls back to the main code.
      for (const std::string& reading : own) chosen.push_back(phonetics.choose(reading, candidates).value_or(code));
      info.reading_codes = std::move(chosen);
    }
    const auto p = static_cast<std::uint32_t>(out.infos.size());
    out.infos.push_back(std::move(info));
    // Without a direct character the table is empty, so this test sends every character to sparse.
    if (c < out.direct.size()) {
      out.direct[c] = p;
    } else {
      out.sparse.emplace(c, p);
    }
  }
  return out;
}

}  // namespace vl_engine::shape_sentence

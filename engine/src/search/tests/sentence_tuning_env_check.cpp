// Reads the sentence tuning values of this process's environment and checks
// them against the expected values given on the command line:
//   beam arcs-at-16-bytes arcs-at-17-bytes syllable abbreviation phrase excess
// Each ctest case runs it in its own process with its own environment, since
// the values are read once per process. It also checks that changing the
// environment afterwards changes nothing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velto/engine/index/sentence_tuning.hpp"

using namespace vl_engine::index;

namespace {

struct Values {
  std::size_t beam, arcs16, arcs17;
  std::int64_t syllable, abbreviation, phrase, excess;
  bool operator==(const Values&) const = default;
};

Values read() {
  const auto overrides = sentence_beam_overrides();
  return {sentence_beam_width(overrides),
          sentence_arc_limit(16, overrides, std::nullopt),
          sentence_arc_limit(17, overrides, std::nullopt),
          sentence_syllable_penalty(),
          sentence_abbreviation_penalty(),
          sentence_abbreviation_phrase_penalty(),
          sentence_excess_abbreviation_penalty()};
}

void print(const char* label, const Values& v) {
  std::fprintf(stderr, "%s: beam %zu arcs %zu/%zu penalties %lld %lld %lld %lld\n", label, v.beam, v.arcs16, v.arcs17,
               static_cast<long long>(v.syllable), static_cast<long long>(v.abbreviation),
               static_cast<long long>(v.phrase), static_cast<long long>(v.excess));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s beam arcs16 arcs17 syllable abbreviation phrase excess\n", argv[0]);
    return 2;
  }
  const Values expected{std::stoul(argv[1]), std::stoul(argv[2]),  std::stoul(argv[3]), std::stoll(argv[4]),
                        std::stoll(argv[5]), std::stoll(argv[6]), std::stoll(argv[7])};
  const Values first = read();
  for (const char* name : {"VELTO_SENTENCE_BEAM_SCALE", "VELTO_SENTENCE_BEAM_MIN", "VELTO_SENTENCE_ARCS",
                           "VELTO_SENTENCE_SYLLABLE_PENALTY", "VELTO_SENTENCE_ABBREVIATION_PENALTY",
                           "VELTO_SENTENCE_ABBREV_PHRASE_PENALTY", "VELTO_SENTENCE_EXCESS_ABBREV_PENALTY"}) {
    setenv(name, "3", 1);
  }
  const Values again = read();
  if (!(first == expected) || !(again == first)) {
    print("expected", expected);
    print("read", first);
    print("after changing the environment", again);
    return 1;
  }
  return 0;
}

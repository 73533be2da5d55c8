// The driver of direct auxiliary decoding. Consecutive calls usually see
// the previous input with one key more or one key less, so the workspace
// keeps, per input position, the words in progress that reached it and the
// best paths that cover the input up to it; a call keeps the positions of
// the part its input shares with the previous one and computes the rest.
// A new key can only end a syllable that began two to four bytes before it
// (two keys and up to two shape letters), so each new position extends the
// states of at most three earlier positions.
#include <algorithm>

#include "direct_auxiliary_lattice.hpp"
#include "direct_auxiliary_words.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::direct_auxiliary {

void DirectWorkspace::clear() noexcept {
  input.clear();
  states.clear();
  paths.clear();
  scores.clear();
  state_count = 0;
  all_characters = false;
}

namespace {

bool readable(std::string_view input) {
  if (input.empty() || input.size() > kMaxInputBytes) return false;
  return std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Extends one stored (start, state) pair by a segment: the sounds of its
// keys, its shape letters and its end. Complete words become arcs; the
// longer states go to `continuing` when it is given.
void extend_stored(detail::WordReader& reader, const DecodeContext& context, std::size_t start, const State& state,
                   const std::vector<Sound>& heard, std::string_view letters, std::size_t end, bool last_key,
                   std::vector<std::pair<std::size_t, State>>* continuing, std::vector<ArcWord>& arcs,
                   detail::ArcBound& bound) {
  if (state.syllables >= kMaxWordSyllables || heard.empty() || !detail::lower_letters(letters)) return;
  if (!letters.empty() && !context.auxiliary) return;
  State successor;
  for (const Sound& sound : heard) {
    if (!detail::extend(state, sound, end, letters, successor)) continue;
    if (!reader.look_up(successor, state)) continue;
    reader.complete(successor, start, last_key, arcs, &bound);
    if (continuing) continuing->emplace_back(start, successor);
  }
}

}  // namespace

std::vector<DirectPath> decode(std::string_view input, const DecodeContext& context, DirectWorkspace& workspace) {
  const std::size_t n = input.size();
  workspace.counters.reused = 0;
  if (!readable(input)) {
    workspace.clear();
    return {};
  }
  if (context.all_characters != workspace.all_characters) workspace.clear();
  workspace.all_characters = context.all_characters;

  const std::size_t shared =
      static_cast<std::size_t>(std::mismatch(input.begin(), input.end(), workspace.input.begin(), workspace.input.end())
                                   .first -
                               input.begin());
  workspace.input.resize(shared);
  if (workspace.states.size() > shared + 1) workspace.states.resize(shared + 1);
  if (workspace.paths.size() > shared + 1) workspace.paths.resize(shared + 1);
  workspace.scores.resize(workspace.paths.size());
  if (workspace.states.empty()) {
    workspace.states.assign(1, {{0, State{}}});
    workspace.paths.assign(1, {DirectPath{}});
    workspace.scores.assign(1, {});
    workspace.state_count = 1;
  } else {
    workspace.counters.reused = workspace.states.size();
    workspace.state_count = 0;
    for (const auto& list : workspace.states) workspace.state_count += list.size();
  }

  detail::WordReader reader(context);
  for (std::size_t p = workspace.states.size(); p <= n; ++p) {
    std::vector<std::pair<std::size_t, State>> reached;
    reached.emplace_back(p, State{}).second.position = p;
    std::vector<ArcWord> arcs;
    detail::ArcBound bound(p + 1);
    probe::measure(probe::label::direct_aux_incremental_arcs, [&] {
      for (std::size_t s = p >= 4 ? p - 4 : 0; s + 2 <= p; ++s) {
        const std::vector<Sound>& heard = sounds(input.substr(s, 2), context.index, context.adapter, context.sounds);
        const std::string_view letters = input.substr(s + 2, p - (s + 2));
        for (const auto& [start, state] : workspace.states[s]) {
          extend_stored(reader, context, start, state, heard, letters, p, false, &reached, arcs, bound);
        }
      }
      if (probe::ENABLED) {
        probe::add(probe::label::direct_aux_arc_count, arcs.size());
        probe::add(probe::label::direct_aux_new_states, reached.size());
      }
      detail::select_incoming(arcs);
    });
    workspace.state_count += reached.size();
    if (workspace.state_count > kStateLimit) {
      workspace.clear();
      ++workspace.counters.fallbacks;
      return decode_uncached(input, context);
    }
    std::vector<DirectPath> paths = probe::measure(probe::label::direct_aux_incremental_lattice, [&] {
      return incoming_paths(arcs, std::span(workspace.paths.data(), p), context.grammar,
                            std::span(workspace.scores.data(), p));
    });
    workspace.states.push_back(std::move(reached));
    workspace.paths.push_back(std::move(paths));
    workspace.scores.emplace_back();
    ++workspace.counters.computed;
  }
  workspace.input.assign(input);

  std::vector<DirectPath> result = workspace.paths[n];
  if (result.empty()) {
    // No path covers the input: its last key stands alone.
    result = probe::measure(probe::label::direct_aux_last_key, [&] {
      const std::vector<Sound>& heard = trailing_sounds(input[n - 1], context.index, context.adapter, context.sounds);
      std::vector<ArcWord> arcs;
      detail::ArcBound bound(n + 1);
      for (const auto& [start, state] : workspace.states[n - 1]) {
        extend_stored(reader, context, start, state, heard, {}, n, true, nullptr, arcs, bound);
      }
      detail::select_incoming(arcs);
      return incoming_paths(arcs, std::span(workspace.paths.data(), n), context.grammar,
                            std::span(workspace.scores.data(), n));
    });
  }
  return detail::distinct_texts(std::move(result));
}

}  // namespace vl_engine::direct_auxiliary

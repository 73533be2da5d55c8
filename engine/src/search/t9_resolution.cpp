// Nine-key resolution: a lattice over digit positions whose paths are chains
// of syllables of the nine-key lexicon spelling the digits, the last one
// possibly cut short. Paths are kept compact (a parent, a syllable and how
// many of its letters; codes are rebuilt from the chain when compared), so
// 96 digits take a few hundred kilobytes, not megabytes.
#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <limits>

#include "velto/engine/index/index.hpp"
#include "velto/engine/search/pinyin_tables.hpp"

namespace vl_engine::index {
namespace {

// A position's list is pruned as soon as it grows past this while still being filled, which bounds
// it before its own turn comes.
constexpr std::size_t kPruneAbove = 768;
constexpr std::int64_t kFullStep = 96;
// A syllable cut short costs 224 more than a whole one, as much as three and a half weight levels
// at 64 points each.
constexpr std::int64_t kCutStep = 320;
constexpr std::int64_t kPointsPerLevel = 64;
constexpr std::size_t kCompletionLimit = 8;
constexpr std::size_t kSingleCharacterCodeBelow = 5;
constexpr std::size_t kWordSyllables = 4;
constexpr std::int64_t kWordCost = 160;
constexpr std::int64_t kUncoveredSyllable = 2048;
constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();

// Higher score first, then fewer syllables, then the code, so paths with different codes have a
// fixed order.
bool precedes(const T9PartialPath& a, const T9PartialPath& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.syllable_count != b.syllable_count) return a.syllable_count < b.syllable_count;
  return a.code < b.code;
}

// One path of the lattice: the path it extends and the letters it adds (the
// first `letters` of a syllable's reading).
struct Node {
  // The root alone has no parent; walks back along a chain stop there.
  std::uint32_t parent = kNoParent;
  search::SyllableId syllable = 0;
  std::uint8_t letters = 0;
  // Letters of the whole chain up to and including this node, which tells a walk from the end
  // where its piece belongs.
  std::uint32_t code_length = 0;
  std::uint64_t syllable_count = 0;
  std::int64_t score = 0;
  std::uint64_t hash = 0;  // of the code, to tell codes apart quickly
};

using Code = std::array<char, kT9MaxDigits>;

// Nodes are only appended, and the list of a digit position holds ids of the paths that end there.
// Pruning drops ids from a list but leaves the nodes, since a kept path may still need any of them
// as an ancestor.
class Lattice {
 public:
  Lattice(const search::T9Lexicon& lexicon, std::size_t positions) : lexicon_(lexicon), lists_(positions) {
    // Node 0 is the root with an empty code; it seeds position 0, from which the first syllables
    // extend.
    nodes_.push_back(Node{});
    lists_[0].push_back(0);
  }

  std::vector<std::uint32_t>& list(std::size_t p) { return lists_[p]; }

  // Appends one node under `parent` and files its id in `target`. The reference `from` is dead
  // after the push into `nodes_`, which may move the nodes, so everything is read from it before.
  void extend(std::uint32_t parent, search::SyllableId syllable, std::size_t letters, std::int64_t step,
              std::vector<std::uint32_t>& target) {
    const Node& from = nodes_[parent];
    const std::string& reading = lexicon_.syllables[syllable].reading;
    Node node;
    node.parent = parent;
    node.syllable = syllable;
    node.letters = static_cast<std::uint8_t>(letters);
    node.code_length = from.code_length + static_cast<std::uint32_t>(letters);
    node.syllable_count = from.syllable_count + 1;
    node.score = from.score + step;
    node.hash = from.hash;
    // The hash goes on from the parent's letter by letter, so it depends on the code and not on
    // how it is split: "xi" then "an" hashes like "xian". Pruning relies on this to find equal
    // codes.
    for (std::size_t i = 0; i < letters; ++i) {
      node.hash = node.hash * 0x100000001b3ULL + static_cast<unsigned char>(reading[i]) + 1;
    }
    target.push_back(static_cast<std::uint32_t>(nodes_.size()));
    nodes_.push_back(node);
  }

  // Writes the node's code (code_length bytes) at `out`.
  void write_code(std::uint32_t id, char* out) const {
    // Pieces are written last to first, each at its own offset. For "xi" then "an" the last node
    // has code_length 4 and 2 letters, so "an" goes to offset 2. The root adds no letters.
    for (std::uint32_t at = id; nodes_[at].parent != kNoParent; at = nodes_[at].parent) {
      const Node& n = nodes_[at];
      const std::size_t start = n.code_length - n.letters;
      std::copy_n(lexicon_.syllables[n.syllable].reading.data(), n.letters, out + start);
    }
  }

  // Writes the node's code into `out`; returns its length.
  std::size_t code(std::uint32_t id, Code& out) const {
    write_code(id, out.data());
    return nodes_[id].code_length;
  }

  int compare_codes(std::uint32_t a, std::uint32_t b) const {
    Code x;
    Code y;
    const std::size_t lx = code(a, x);
    const std::size_t ly = code(b, y);
    const std::string_view vx(x.data(), lx);
    const std::string_view vy(y.data(), ly);
    return vx.compare(vy);
  }

  // Hash and length settle most unequal pairs without rebuilding a code; the full comparison keeps
  // a hash collision from merging two different codes.
  bool same_code(std::uint32_t a, std::uint32_t b) const {
    return nodes_[a].hash == nodes_[b].hash && nodes_[a].code_length == nodes_[b].code_length &&
           compare_codes(a, b) == 0;
  }

  // prune_t9_paths over node lists.
  void prune(std::vector<std::uint32_t>& list) {
    if (list.empty()) return;
    kept_.clear();
    // A power of two, so the mask can wrap the probe, and more than twice the number of ids, so an
    // empty slot ends each probe: 3 ids give 7, rounded up to 8 slots.
    slots_.assign(std::bit_ceil(2 * list.size() + 1), kNoParent);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t id : list) {
      const Node& n = nodes_[id];
      // The product is shifted down so that its better mixed upper bits pick the slot; a slot
      // holds a position in `kept_`, not a node id.
      std::size_t slot = static_cast<std::size_t>((n.hash * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
      while (slots_[slot] != kNoParent && !same_code(kept_[slots_[slot]], id)) slot = (slot + 1) & mask;
      if (slots_[slot] == kNoParent) {
        slots_[slot] = static_cast<std::uint32_t>(kept_.size());
        kept_.push_back(id);
        continue;
      }
      const Node& held = nodes_[kept_[slots_[slot]]];
      // The same code can come from different splits. The better score wins, then fewer syllables,
      // and on a full tie the earlier one stays. The slot remains right after the swap because the
      // code is the same.
      if (n.score > held.score || (n.score == held.score && n.syllable_count < held.syllable_count)) {
        kept_[slots_[slot]] = id;
      }
    }
    // Ties on score and syllable count are common (scores move in steps of
    // whole weight levels), so each code is spelled out once into one buffer
    // instead of being rebuilt from its chain at every comparison.
    spelled_.clear();
    starts_.clear();
    for (std::uint32_t id : kept_) {
      const std::size_t start = spelled_.size();
      // Offsets and not pointers, because the resize may move the buffer.
      starts_.push_back(static_cast<std::uint32_t>(start));
      spelled_.resize(start + nodes_[id].code_length);
      write_code(id, spelled_.data() + start);
    }
    order_.resize(kept_.size());
    for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // The order is total (codes are unique here), so sorting only the part
    // that is kept gives the same paths as sorting all of them.
    const std::size_t keep = std::min(order_.size(), kT9KeptPaths);
    std::partial_sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(keep), order_.end(),
                      [this](std::uint32_t a, std::uint32_t b) {
                        const Node& x = nodes_[kept_[a]];
                        const Node& y = nodes_[kept_[b]];
                        if (x.score != y.score) return x.score > y.score;
                        if (x.syllable_count != y.syllable_count) return x.syllable_count < y.syllable_count;
                        const std::string_view cx(spelled_.data() + starts_[a], x.code_length);
                        const std::string_view cy(spelled_.data() + starts_[b], y.code_length);
                        return cx < cy;
                      });
    order_.resize(keep);
    // The list can be rewritten now because the survivors are read from `kept_`.
    list.clear();
    for (std::uint32_t i : order_) list.push_back(kept_[i]);
  }

  // The reference holds until the next `extend`, which may move the nodes.
  const Node& node(std::uint32_t id) const { return nodes_[id]; }

  // The pieces of a path, first to last.
  std::vector<std::string_view> pieces(std::uint32_t id) const {
    std::vector<std::string_view> out;
    for (std::uint32_t at = id; nodes_[at].parent != kNoParent; at = nodes_[at].parent) {
      const Node& n = nodes_[at];
      out.push_back(std::string_view(lexicon_.syllables[n.syllable].reading).substr(0, n.letters));
    }
    // The walk collected the pieces from the end. They are views into the lexicon's readings and
    // must not outlive it.
    std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  // Held by reference, so the lexicon must outlive the lattice.
  const search::T9Lexicon& lexicon_;
  std::vector<Node> nodes_;
  std::vector<std::vector<std::uint32_t>> lists_;
  std::vector<std::uint32_t> kept_;
  std::vector<std::uint32_t> slots_;
  // Scratch of prune: the kept codes spelled out, where each starts, and
  // the sorted order of the kept paths.
  std::vector<char> spelled_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> order_;
};

// Zero for a syllable at the base level and 64 less for each level below it: level 9 against base
// 12 gives -192.
std::int64_t syllable_score(const search::T9Syllable& syllable, std::int64_t base) {
  return (search::weight_level(syllable.top_score) - base) * kPointsPerLevel;
}

}  // namespace

// Keeps the best path per code, in the order of `precedes`, up to kT9KeptPaths. The search through
// `kept` is linear, so the cost grows with the square of the number of different codes.
void prune_t9_paths(std::vector<T9PartialPath>& paths) {
  if (paths.empty()) return;
  std::vector<T9PartialPath> kept;
  for (auto& path : paths) {
    auto held = std::find_if(kept.begin(), kept.end(), [&](const T9PartialPath& k) { return k.code == path.code; });
    if (held == kept.end()) {
      kept.push_back(std::move(path));
    } else if (path.score > held->score || (path.score == held->score && path.syllable_count < held->syllable_count)) {
      *held = std::move(path);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), precedes);
  if (kept.size() > kT9KeptPaths) kept.resize(kT9KeptPaths);
  paths = std::move(kept);
}

// Finds the best way to cut the syllables into dictionary words: best[end] is the top score for
// the first `end` syllables, built from shorter prefixes. Cached values include `base`, so one
// cache must not serve two bases.
std::int64_t Index::t9_word_segmentation_score(std::string_view syllables, std::int64_t base,
                                               T9SegmentationCache& cache) const {
  std::vector<std::string_view> pieces;
  // At the last piece `find` returns npos, which is clamped to the size; `start` then becomes size
  // + 1 and ends the loop. Repeated spaces give no piece.
  for (std::size_t start = 0; start <= syllables.size();) {
    const std::size_t space = std::min(syllables.find(' ', start), syllables.size());
    if (space > start) pieces.push_back(syllables.substr(start, space - start));
    start = space + 1;
  }
  const std::size_t k = pieces.size();
  if (k == 0) return 0;
  std::string joined;
  // offsets[i] is where syllable i starts in `joined`, with the total length last, so syllables
  // start to end - 1 are one substring.
  std::vector<std::size_t> offsets{0};
  for (std::string_view piece : pieces) {
    joined += piece;
    offsets.push_back(joined.size());
  }
  std::vector<std::int64_t> best(k + 1, 0);
  std::vector<bool> reached(k + 1, false);
  reached[0] = true;
  for (std::size_t end = 1; end <= k; ++end) {
    // Words have at most four syllables: for end 6 the starts are 2 to 5.
    for (std::size_t start = end > kWordSyllables ? end - kWordSyllables : 0; start < end; ++start) {
      if (!reached[start]) continue;
      const std::string_view word = std::string_view(joined).substr(offsets[start], offsets[end] - offsets[start]);
      auto it = cache.find(word);
      if (it == cache.end()) {
        // A word without rows is cached too, as false, so that it is not looked up again.
        std::pair<bool, std::int64_t> value{false, 0};
        const ExactRun run = exact_indexes_with_prefix(word);
        if (!run.rows.empty()) {
          std::uint32_t heaviest = 0;
          for (RowId row : run.rows) heaviest = std::max(heaviest, entry(row).weight);
          // With heaviest weight 1000 (level 9) and base 12 this is -192 - 160 = -352. The fixed
          // cost per word favours fewer, longer words.
          value = {true, (search::weight_level(heaviest) - base) * kPointsPerLevel - kWordCost};
        }
        it = cache.emplace(std::string(word), value).first;
      }
      if (!it->second.first) continue;
      const std::int64_t candidate = best[start] + it->second.second;
      if (!reached[end] || candidate > best[end]) {
        best[end] = candidate;
        reached[end] = true;
      }
    }
    // When no word ends here, the last syllable is stepped over at a high cost, so each prefix
    // gets a score and later ends can build on it. The subtraction is held at the lowest value
    // instead of overflowing.
    if (!reached[end]) {
      const std::int64_t previous = best[end - 1];
      best[end] = previous < std::numeric_limits<std::int64_t>::min() + kUncoveredSyllable
                      ? std::numeric_limits<std::int64_t>::min()
                      : previous - kUncoveredSyllable;
      reached[end] = true;
    }
  }
  return best[k];
}

std::vector<T9CodeResolution> Index::t9_code_resolutions(std::string_view digits, std::size_t limit) const {
  // A table without a nine-key lexicon, an empty or too long input and a limit of 0 give no
  // resolutions. The length check also keeps codes within the fixed Code buffers.
  if (!t9 || digits.empty() || digits.size() > kT9MaxDigits || limit == 0) return {};
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '2' && c <= '9'; })) return {};
  const search::T9Lexicon& lexicon = *t9;
  const std::size_t n = digits.size();
  Lattice lattice(lexicon, n + 1);
  // Syllables have at least one digit, so paths move only to later positions and the list at `p`
  // is complete when its turn comes.
  for (std::size_t p = 0; p < n; ++p) {
    auto& from = lattice.list(p);
    if (from.empty()) continue;
    lattice.prune(from);
    const std::string_view rest = digits.substr(p);
    for (search::SyllableId id : lexicon.by_first_digit[static_cast<std::size_t>(rest[0] - '0')]) {
      const search::T9Syllable& syllable = lexicon.syllables[id];
      const std::int64_t s = syllable_score(syllable, lexicon.base);
      // A reading has one letter per digit, so a whole match adds reading.size() letters and moves
      // as many positions on.
      if (rest.starts_with(syllable.digits)) {
        auto& target = lattice.list(p + syllable.digits.size());
        for (std::uint32_t path : from) lattice.extend(path, id, syllable.reading.size(), s - kFullStep, target);
        // `from` is a list at an earlier position, so pruning the target does not disturb the loop
        // over it.
        if (target.size() > kPruneAbove) lattice.prune(target);
      } else if (syllable.digits.starts_with(rest)) {
        // The input ends inside this syllable, so the path takes the letters typed so far and goes
        // to the end. For "94", "xi" matches whole, while "zhong" (94664) is cut to "zh".
        auto& target = lattice.list(n);
        for (std::uint32_t path : from) lattice.extend(path, id, rest.size(), s - kCutStep, target);
      }
    }
  }
  // No path may have reached the end; the pruned list is then empty and so is the result.
  auto& final_paths = lattice.list(n);
  lattice.prune(final_paths);

  std::vector<T9CodeResolution> out;
  out.reserve(final_paths.size());
  // Shared by the paths below, which often contain the same words and are scored with the same
  // base.
  T9SegmentationCache cache;
  for (std::uint32_t id : final_paths) {
    const Node& node = lattice.node(id);
    T9CodeResolution r;
    for (std::string_view piece : lattice.pieces(id)) {
      r.code += piece;
      if (!r.syllables.empty()) r.syllables.push_back(' ');
      r.syllables += piece;
    }
    r.path_score = node.score;
    r.syllable_count = node.syllable_count;
    std::optional<IndexEntry> chosen;
    RowId chosen_row = 0;
    // Among common entries stored under exactly this code the heaviest wins, and equal weights go
    // to the lower row.
    for (RowId row : exact_indexes_with_prefix(r.code).rows) {
      const IndexEntry e = entry(row);
      if (!e.common()) continue;
      if (!chosen || e.weight > chosen->weight || (e.weight == chosen->weight && row < chosen_row)) {
        chosen = e;
        chosen_row = row;
      }
    }
    if (chosen) {
      r.exact = true;
    } else {
      // One syllable of fewer than five letters is completed to single characters; longer or
      // multi-syllable codes are completed to entries in general.
      const auto completions = node.syllable_count == 1 && r.code.size() < kSingleCharacterCodeBelow
                                   ? completion_single_character_entries(r.code, false, kCompletionLimit)
                                   : completion_entries(r.code, false, kCompletionLimit);
      for (const IndexEntry& e : completions) {
        // Among equal weights the later completion wins, unlike the exact rows above.
        if (!chosen || e.weight >= chosen->weight) chosen = e;
      }
    }
    if (chosen) {
      r.word = std::string(chosen->word);
      r.word_weight = chosen->weight;
    }
    r.segmentation_score = t9_word_segmentation_score(r.syllables, lexicon.base, cache);
    out.push_back(std::move(r));
  }
  // The weight of the word found counts before the segmentation and the path score, so a path the
  // lattice ranked low can come first. Codes are unique after pruning, so the last comparison
  // settles the remaining ties.
  std::stable_sort(out.begin(), out.end(), [](const T9CodeResolution& a, const T9CodeResolution& b) {
    if (a.word_weight != b.word_weight) return a.word_weight > b.word_weight;
    if (a.segmentation_score != b.segmentation_score) return a.segmentation_score > b.segmentation_score;
    if (a.path_score != b.path_score) return a.path_score > b.path_score;
    if (a.syllable_count != b.syllable_count) return a.syllable_count < b.syllable_count;
    return a.code < b.code;
  });
  // Cut after sorting, because the final order differs from that of the lattice.
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace vl_engine::index

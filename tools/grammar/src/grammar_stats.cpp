// Expected character statistics of the text a back-off word model
// generates, taking each word's unigram probability as its share of word
// positions:
//   - inside a word u, each pair and triple of characters occurs with P(u);
//   - at the junction u|v the pair (last of u, first of v) occurs with
//     P(u)·P(v|u). For an explicit word bigram that is P(u)·p; for every
//     other v it is P(u)·bow(u)·P(v), which factors into
//     A(last) · F(first) with A(a) = Σ_{u ends in a} P(u)·bow(u) and
//     F(b) = Σ_{v starts with b} P(v). Explicit bigrams are therefore
//     added as the difference to that backed-off product, and the product
//     is evaluated per character pair;
//   - junction triples take two characters from one side (the same
//     factoring, with A2/G for the last/first two characters), and a
//     single-character middle word v spans three words:
//     K(x, v) · N(v, z), the mass into v from words ending in x times v's
//     next-word mass starting with z; explicit word trigrams correct it.
// Non-Chinese tokens (sentence bounds, punctuation) break the text.
// Character triples are scored where some explicit source (a word, an
// explicit word bigram or trigram) produces them; a triple that only the
// backed-off product produces is left out.
#include "grammar_stats.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_grammar_build {

namespace {

constexpr unsigned kCharBits = 21;

std::uint64_t pack2(char32_t a, char32_t b) { return (std::uint64_t{a} << kCharBits) | b; }
std::uint64_t pack3(char32_t a, char32_t b, char32_t c) {
  return (std::uint64_t{a} << (2 * kCharBits)) | (std::uint64_t{b} << kCharBits) | c;
}
char32_t unpack(std::uint64_t key, unsigned slot) {
  return static_cast<char32_t>((key >> (slot * kCharBits)) & ((1u << kCharBits) - 1));
}

// Sums by key, collected unordered and merged once.
class SparseSums {
 public:
  void add(std::uint64_t key, double value) { entries_.emplace_back(key, value); }
  void finish() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries_.size();) {
      std::size_t j = i;
      double sum = 0;
      for (; j < entries_.size() && entries_[j].first == entries_[i].first; ++j) sum += entries_[j].second;
      entries_[out++] = {entries_[i].first, sum};
      i = j;
    }
    entries_.resize(out);
    entries_.shrink_to_fit();
  }
  double get(std::uint64_t key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const auto& e, std::uint64_t k) { return e.first < k; });
    return it != entries_.end() && it->first == key ? it->second : 0.0;
  }
  const std::vector<std::pair<std::uint64_t, double>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::uint64_t, double>> entries_;
};

std::string utf8(std::u32string_view word) {
  std::string out;
  for (char32_t c : word) vl_base::append_utf8(out, c);
  return out;
}

bool is_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

}  // namespace

double scale_score(double ratio) { return 0.5 * 64.0 * std::log2(ratio); }

bool is_chinese_word(std::u32string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), is_ideograph);
}

GrammarRecords build_grammar(const WordModel& model, const std::unordered_set<std::string>& lexicon,
                             const BuildOptions& options) {
  const std::size_t word_count = model.words.size();
  std::vector<bool> chinese(word_count, false);
  for (std::size_t id = 0; id < word_count; ++id) {
    chinese[id] = model.unigrams[id].probability > 0 && is_chinese_word(model.words[id]);
  }
  auto p = [&](WordId id) { return model.unigrams[id].probability; };
  auto bow = [&](WordId id) { return model.unigrams[id].backoff; };

  // Per character: occurrences, backed-off mass leaving words that end in
  // it (A), mass of words that start with it (F).
  std::unordered_map<char32_t, double> occ, leave, start;
  SparseSums leave2, start2;  // A2 and G, by character pairs
  SparseSums pairs, triples;  // explicit sources, as differences to the products
  // The single-character word of each character (the most probable one).
  std::unordered_map<char32_t, WordId> single_word;
  for (WordId id = 0; id < word_count; ++id) {
    if (!chinese[id]) continue;
    const std::u32string& w = model.words[id];
    const double pu = p(id);
    for (char32_t c : w) occ[c] += pu;
    leave[w.back()] += pu * bow(id);
    start[w.front()] += pu;
    if (w.size() >= 2) {
      leave2.add(pack2(w[w.size() - 2], w.back()), pu * bow(id));
      start2.add(pack2(w[0], w[1]), pu);
    }
    for (std::size_t i = 1; i < w.size(); ++i) pairs.add(pack2(w[i - 1], w[i]), pu);
    for (std::size_t i = 2; i < w.size(); ++i) triples.add(pack3(w[i - 2], w[i - 1], w[i]), pu);
    if (w.size() == 1) {
      auto [it, inserted] = single_word.try_emplace(w[0], id);
      if (!inserted && p(it->second) < pu) it->second = id;
    }
  }
  leave2.finish();
  start2.finish();

  auto explicit_bigram = [&](WordId u, WordId v) -> const Bigram* {
    auto it = std::lower_bound(model.bigrams.begin(), model.bigrams.end(), std::pair(u, v),
                               [](const Bigram& b, std::pair<WordId, WordId> k) {
                                 return b.first != k.first ? b.first < k.first : b.second < k.second;
                               });
    return it != model.bigrams.end() && it->first == u && it->second == v ? &*it : nullptr;
  };
  auto conditional = [&](WordId u, WordId v) {
    const Bigram* b = explicit_bigram(u, v);
    return b ? b->probability : bow(u) * p(v);
  };

  GrammarRecords records;
  SparseSums into_single;  // K: explicit mass into single-character words, by (x, v)
  SparseSums after_single;  // N: explicit next-word mass after single-character words, by (v, z)
  for (const Bigram& b : model.bigrams) {
    if (!chinese[b.first] || !chinese[b.second]) continue;
    const std::u32string& u = model.words[b.first];
    const std::u32string& v = model.words[b.second];
    const double joint = p(b.first) * b.probability;
    const double delta = joint - p(b.first) * bow(b.first) * p(b.second);
    pairs.add(pack2(u.back(), v.front()), delta);
    if (u.size() >= 2) triples.add(pack3(u[u.size() - 2], u.back(), v.front()), delta);
    if (v.size() >= 2) triples.add(pack3(u.back(), v[0], v[1]), delta);
    if (v.size() == 1) into_single.add(pack2(u.back(), v[0]), delta);
    if (u.size() == 1) after_single.add(pack2(u[0], v.front()), b.probability - bow(b.first) * p(b.second));

    // Word pairs: a pair of two single characters would read as a bigram.
    if (u.size() == 1 && v.size() == 1) continue;
    std::string u8 = utf8(u);
    std::string v8 = utf8(v);
    if (!lexicon.contains(u8) || !lexicon.contains(v8)) continue;
    if (joint < options.min_mass) continue;
    // Stored doubled: the engine halves pair scores.
    const auto score = static_cast<std::int32_t>(2 * std::lround(scale_score(b.probability / p(b.second))));
    if (std::abs(score) < options.min_abs_score) continue;
    records.word_pairs.push_back({std::move(u8), std::move(v8), score});
  }
  for (const Trigram& t : model.trigrams) {
    if (!chinese[t.first] || !chinese[t.second] || !chinese[t.third]) continue;
    const std::u32string& v = model.words[t.second];
    if (v.size() != 1) continue;
    const double into = p(t.first) * conditional(t.first, t.second);
    triples.add(pack3(model.words[t.first].back(), v[0], model.words[t.third].front()),
                into * (t.probability - conditional(t.second, t.third)));
  }
  pairs.finish();
  triples.finish();
  into_single.finish();
  after_single.finish();

  double total = 0;
  std::vector<char32_t> alphabet;
  for (const auto& [c, mass] : occ) {
    total += mass;
    alphabet.push_back(c);
  }
  std::sort(alphabet.begin(), alphabet.end());
  auto value = [](const std::unordered_map<char32_t, double>& map, char32_t c) {
    auto it = map.find(c);
    return it == map.end() ? 0.0 : it->second;
  };
  auto pair_mass = [&](char32_t a, char32_t b) { return pairs.get(pack2(a, b)) + value(leave, a) * value(start, b); };
  auto keep = [&](double mass, double score) {
    return mass / total >= options.min_mass && std::abs(std::lround(score)) >= options.min_abs_score;
  };

  // Bigrams: every pair of characters, row by row; the explicit sources of
  // a row are a contiguous run of `pairs`.
  const auto& explicit_pairs = pairs.entries();
  std::size_t cursor = 0;
  std::vector<double> start_of(alphabet.size()), occ_of(alphabet.size());
  for (std::size_t j = 0; j < alphabet.size(); ++j) {
    start_of[j] = value(start, alphabet[j]);
    occ_of[j] = value(occ, alphabet[j]);
  }
  for (char32_t a : alphabet) {
    const double leave_a = value(leave, a);
    const double occ_a = value(occ, a);
    while (cursor < explicit_pairs.size() && unpack(explicit_pairs[cursor].first, 1) < a) ++cursor;
    std::size_t run = cursor;
    for (std::size_t j = 0; j < alphabet.size(); ++j) {
      const char32_t b = alphabet[j];
      double mass = leave_a * start_of[j];
      while (run < explicit_pairs.size() && unpack(explicit_pairs[run].first, 1) == a &&
             unpack(explicit_pairs[run].first, 0) < b) {
        ++run;
      }
      if (run < explicit_pairs.size() && explicit_pairs[run].first == pack2(a, b)) mass += explicit_pairs[run].second;
      if (mass / total < options.min_mass) continue;
      const double score = scale_score(mass * total / (occ_a * occ_of[j]));
      if (keep(mass, score)) records.bigrams.push_back({a, b, static_cast<std::int32_t>(std::lround(score))});
    }
  }

  for (const auto& [key, explicit_mass] : triples.entries()) {
    const char32_t x = unpack(key, 2), y = unpack(key, 1), z = unpack(key, 0);
    double mass = explicit_mass + leave2.get(pack2(x, y)) * value(start, z) + value(leave, x) * start2.get(pack2(y, z));
    if (auto single = single_word.find(y); single != single_word.end()) {
      const WordId v = single->second;
      const double into = into_single.get(pack2(x, y)) + value(leave, x) * p(v);
      const double after = after_single.get(pack2(y, z)) + bow(v) * value(start, z);
      mass += into * after;
    }
    const double context = pair_mass(x, y);
    const double continuation = pair_mass(y, z);
    if (mass <= 0 || context <= 0 || continuation <= 0) continue;
    const double score = scale_score((mass / context) / (continuation / value(occ, y)));
    if (keep(mass, score)) records.trigrams.push_back({x, y, z, static_cast<std::int32_t>(std::lround(score))});
  }

  std::sort(records.word_pairs.begin(), records.word_pairs.end(), [](const WordPair& a, const WordPair& b) {
    return a.previous != b.previous ? a.previous < b.previous : a.next < b.next;
  });
  return records;
}

std::string render_grammar_text(const GrammarRecords& records, std::string_view header) {
  std::string out;
  out.reserve(16 * (records.bigrams.size() + records.word_pairs.size()) + 20 * records.trigrams.size() + 1024);
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find('\n', pos);
    if (end == std::string_view::npos) end = header.size();
    out += "# ";
    out += header.substr(pos, end - pos);
    out += '\n';
    pos = end + 1;
  }
  auto number = [&out](std::int32_t v) { out += vl_base::fill("{}\n", v); };
  for (const CharBigram& b : records.bigrams) {
    vl_base::append_utf8(out, b.previous);
    out += '\t';
    vl_base::append_utf8(out, b.next);
    out += '\t';
    number(b.score);
  }
  for (const CharTrigram& t : records.trigrams) {
    vl_base::append_utf8(out, t.first);
    out += '\t';
    vl_base::append_utf8(out, t.second);
    out += '\t';
    vl_base::append_utf8(out, t.third);
    out += '\t';
    number(t.score);
  }
  for (const WordPair& w : records.word_pairs) {
    out += w.previous;
    out += '\t';
    out += w.next;
    out += '\t';
    number(w.score);
  }
  return out;
}

}  // namespace vl_grammar_build

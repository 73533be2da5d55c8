// Reordering the leading candidates: each word (and, in input mode 1, the
// input after it) is encoded as its own short token sequence; the sequences
// of a batch lie end to end and attention stays inside each. Only the start
// tokens feed the head, so the last layer carries just their rows past
// attention. Residuals are cached per model; the cache lock is never held
// while the encoder runs.
#include <algorithm>
#include <cmath>
#include <limits>

#include "reranker_math.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/neural_reranker.hpp"

namespace vl_engine::neural_reranker {

namespace {

// Stops at the first infinity or NaN. encode runs it on the hidden states after each layer.
bool all_finite(const std::vector<float>& values) noexcept {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

// Returns one residual per word, in the order of the words, or nullopt for the whole batch as soon
// as one sequence gives an unusable softmax sum or a non-finite value. Every buffer is local, so
// the run itself needs no lock.
std::optional<std::vector<float>> NeuralReranker::encode(std::span<const std::string_view> words,
                                                         std::string_view context) const {
  if (words.empty()) return std::vector<float>{};
  // Relaxed order is enough because the counter guards no other memory. An empty call returns
  // before this and is not counted.
  encoder_runs_.fetch_add(1, std::memory_order_relaxed);
  const std::size_t h = hidden_;

  // Token sequences, end to end: (token id, segment, position).
  struct Token {
    std::uint32_t id;
    std::uint32_t segment;
    std::uint32_t position;
  };
  std::vector<Token> tokens;
  std::vector<std::size_t> begins;
  std::vector<std::size_t> lengths;
  std::vector<std::uint32_t> context_ids;
  if (input_mode_ == 1) {
    // The context is turned into ids once, since every word's sequence repeats the same ones.
    for (char32_t c : vl_base::Scalars(context)) context_ids.push_back(token_of(c));
  }
  for (std::string_view word : words) {
    const std::size_t begin = tokens.size();
    // Positions count from the word's own first token, so they restart at 0 for each word. Once a
    // sequence holds max_length_ tokens, further pushes do nothing: with a limit of 4, a word of
    // three characters keeps its start token and the characters but loses the separator.
    auto push = [&](std::uint32_t id, std::uint32_t segment) {
      const std::size_t position = tokens.size() - begin;
      if (position < max_length_) tokens.push_back(Token{id, segment, static_cast<std::uint32_t>(position)});
    };
    push(kStartToken, 1);
    for (char32_t c : vl_base::Scalars(word)) push(token_of(c), 1);
    push(kSeparatorToken, 1);
    if (input_mode_ == 1) {
      for (std::uint32_t id : context_ids) push(id, 0);
      push(kSeparatorToken, 0);
    }
    begins.push_back(begin);
    lengths.push_back(tokens.size() - begin);
  }
  const std::size_t total = tokens.size();
  const std::size_t k = words.size();

  std::vector<float> x(total * h);
  for (std::size_t t = 0; t < total; ++t) {
    const float* token = token_embedding_.data() + tokens[t].id * h;
    const float* segment = segment_embedding_.data() + tokens[t].segment * h;
    const float* position = position_embedding_.data() + tokens[t].position * h;
    float* row = x.data() + t * h;
    for (std::size_t c = 0; c < h; ++c) row[c] = token[c] + segment[c] + position[c];
  }

  // Each head works on d neighbouring columns; heads_ has to divide h, or the columns left over
  // would stay zero in the attention output.
  const std::size_t d = h / heads_;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  std::vector<float> normed(total * h);
  std::vector<float> qkv(total * 3 * h);
  std::vector<float> attention;
  std::vector<float> projected;
  std::vector<float> hidden_ff;
  // Long enough for any sequence, because push caps each one at max_length_.
  std::vector<float> weights(max_length_);
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    const EncoderLayer& layer = layers_[l];
    const bool last = l + 1 == layers_.size();
    const std::size_t rows = last ? k : total;
    // All rows are normalised and projected even in the last layer: its start tokens still attend
    // to the keys and values of their whole sequence.
    layer_norm_matrix(x.data(), total, h, layer.norm1_weight, layer.norm1_bias, normed.data());
    // A row of qkv holds h query values, then h keys, then h values. With h = 8 and two heads,
    // head 1 reads columns 4-7, 12-15 and 20-23.
    linear_matrix(normed.data(), total, h, layer.in_proj_weight, layer.in_proj_bias, 3 * h, qkv.data());

    attention.assign(rows * h, 0.0f);
    for (std::size_t s = 0; s < k; ++s) {
      const std::size_t b = begins[s];
      const std::size_t m = lengths[s];
      for (std::size_t head = 0; head < heads_; ++head) {
        const std::size_t column = head * d;
        // In the last layer the start token, at offset 0 of its sequence, is the one query.
        for (std::size_t q = 0; q < (last ? 1 : m); ++q) {
          const float* query = qkv.data() + (b + q) * 3 * h + column;
          float highest = -std::numeric_limits<float>::infinity();
          for (std::size_t j = 0; j < m; ++j) {
            const float* key = qkv.data() + (b + j) * 3 * h + h + column;
            float dot = 0.0f;
            for (std::size_t c = 0; c < d; ++c) dot += query[c] * key[c];
            weights[j] = scale * dot;
            // A NaN never passes this comparison, but it goes on into the sum below and is refused
            // there.
            if (weights[j] > highest) highest = weights[j];
          }
          float sum = 0.0f;
          for (std::size_t j = 0; j < m; ++j) {
            // Subtracting the highest score makes the largest exponent 0, so exp cannot overflow.
            // Scores 100 and 98 become weights 1 and about 0.135, where exp(100) would already be
            // infinite in single precision.
            weights[j] = std::exp(weights[j] - highest);
            sum += weights[j];
          }
          if (!(sum > 0.0f) || !std::isfinite(sum)) return std::nullopt;
          // The last layer writes its rows packed by word (row s), the others at the token's own
          // row.
          float* out = attention.data() + (last ? s : b + q) * h + column;
          for (std::size_t c = 0; c < d; ++c) {
            float acc = 0.0f;
            // The weight is divided by the sum before the product; reference_residuals does it in
            // the same order, and another order would round differently.
            for (std::size_t j = 0; j < m; ++j) acc += (weights[j] / sum) * qkv[(b + j) * 3 * h + 2 * h + column + c];
            out[c] = acc;
          }
        }
      }
    }
    if (last) {
      // Only the start tokens feed the head.
      std::vector<float> starts(k * h);
      // x has to shrink to the start rows before the residual is added, so that its row s and row
      // s of the projected attention belong to the same word.
      for (std::size_t s = 0; s < k; ++s) std::copy_n(x.data() + begins[s] * h, h, starts.data() + s * h);
      x = std::move(starts);
    }
    projected.resize(rows * h);
    linear_matrix(attention.data(), rows, h, layer.out_proj_weight, layer.out_proj_bias, h, projected.data());
    for (std::size_t i = 0; i < rows * h; ++i) x[i] += projected[i];
    // From here on normed may be larger than needed; its first rows * h values are the ones in
    // use.
    layer_norm_matrix(x.data(), rows, h, layer.norm2_weight, layer.norm2_bias, normed.data());
    hidden_ff.resize(rows * feedforward_);
    linear_matrix(normed.data(), rows, h, layer.linear1_weight, layer.linear1_bias, feedforward_, hidden_ff.data());
    for (float& v : hidden_ff) v = gelu(v);
    linear_matrix(hidden_ff.data(), rows, feedforward_, layer.linear2_weight, layer.linear2_bias, h, projected.data());
    for (std::size_t i = 0; i < rows * h; ++i) x[i] += projected[i];
    if (!all_finite(x)) return std::nullopt;
  }

  std::vector<float> residuals(k);
  std::vector<float> y(h);
  for (std::size_t s = 0; s < k; ++s) {
    // Row s of x is word s because the last layer packed the start rows.
    layer_norm_matrix(x.data() + s * h, 1, h, head_norm_weight_, head_norm_bias_, y.data());
    float sum = 0.0f;
    for (std::size_t c = 0; c < h; ++c) sum += y[c] * head_weight_[c];
    residuals[s] = sum + head_bias_;
    if (!std::isfinite(residuals[s])) return std::nullopt;
  }
  return residuals;
}

// Looks the words up under the lock, encodes the missing ones without it, then takes the lock
// again to store them. A failed encoding returns before anything is stored.
std::optional<std::vector<float>> NeuralReranker::cached_residuals(std::span<const std::string_view> words,
                                                                   std::string_view context) const {
  std::vector<float> residuals(words.size());
  std::vector<std::size_t> missing;
  {
    std::lock_guard lock(cache_mutex_);
    // In mode 1 a residual depends on the context too, so a new context empties the cache. In mode
    // 0 the context is not encoded and entries outlive it.
    if (input_mode_ == 1 && cache_.context != context) {
      cache_.residuals.clear();
      cache_.context.assign(context);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      auto found = cache_.residuals.find(words[i]);
      if (found != cache_.residuals.end()) {
        residuals[i] = found->second;
      } else {
        // A word that occurs twice and is not cached is listed twice and encoded twice.
        missing.push_back(i);
      }
    }
  }
  if (missing.empty()) return residuals;
  std::vector<std::string_view> batch;
  batch.reserve(missing.size());
  for (std::size_t i : missing) batch.push_back(words[i]);
  auto encoded = encode(batch, context);
  if (!encoded) return std::nullopt;
  // Maps batch positions back to word positions: with missing = {1, 4}, the second encoded value
  // goes to residuals[4].
  for (std::size_t j = 0; j < missing.size(); ++j) residuals[missing[j]] = (*encoded)[j];

  std::lock_guard lock(cache_mutex_);
  // In mode 1 another caller may have moved the cache to another context
  // meanwhile; these residuals then belong to none it holds.
  if (input_mode_ == 0 || cache_.context == context) {
    // The cache is emptied as a whole rather than entry by entry, and the new batch is then stored
    // whatever its size.
    if (cache_.residuals.size() + missing.size() > kMaxCachedResiduals && !cache_.residuals.empty()) {
      cache_.residuals.clear();
    }
    for (std::size_t j = 0; j < missing.size(); ++j) {
      cache_.residuals.insert_or_assign(std::string(batch[j]), (*encoded)[j]);
    }
  }
  return residuals;
}

// The indices returned refer to the first n words alone; words beyond max_candidates_ are neither
// scored nor listed. Returning nullopt means that the given order stands.
std::optional<std::vector<std::size_t>> NeuralReranker::order_words(std::span<const std::string_view> words,
                                                                    std::string_view context) const {
  const std::size_t n = std::min(max_candidates_, words.size());
  if (n < 2) return std::nullopt;
  auto residuals = cached_residuals(words.first(n), context);
  if (!residuals) return std::nullopt;
  return decide_order(*residuals, raw_rank_weight_, gate_thresholds_, vl_base::scalar_count(words[0]));
}

}  // namespace vl_engine::neural_reranker

// Numeric steps of the reranker. The four linear maps of a layer go through
// Eigen's matrix product (the order of its sums is its own); layer
// normalisation and GELU are plain loops in index order, as are the other
// sums the model fixes.
#include "reranker_math.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace vl_engine::neural_reranker {

namespace {
using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
}  // namespace

// Takes a weight whose row o holds the factors of output o, hence the transpose in the product.
// The output must not overlap the input or the weight.
void linear_matrix(const float* input, std::size_t rows, std::size_t in, std::span<const float> weight,
                   std::span<const float> bias, std::size_t out, float* output) {
  const auto r = static_cast<Eigen::Index>(rows);
  const auto i = static_cast<Eigen::Index>(in);
  const auto o = static_cast<Eigen::Index>(out);
  Eigen::Map<const RowMajorMatrix> x(input, r, i);
  Eigen::Map<const RowMajorMatrix> w(weight.data(), o, i);
  Eigen::Map<RowMajorMatrix> y(output, r, o);
  // noalias lets Eigen write the product straight into the output without a temporary, which is
  // right only while the arrays are separate.
  y.noalias() = x * w.transpose();
  for (std::size_t row = 0; row < rows; ++row) {
    float* line = output + row * out;
    for (std::size_t c = 0; c < out; ++c) line[c] += bias[c];
  }
}

// Each row is normalised by its own mean and variance. The row {1, 3} has mean 2 and variance 1,
// so it becomes about {-1, 1} before weight and bias.
void layer_norm_matrix(const float* input, std::size_t rows, std::size_t n, std::span<const float> weight,
                       std::span<const float> bias, float* output) {
  const float count = static_cast<float>(n);
  for (std::size_t row = 0; row < rows; ++row) {
    const float* x = input + row * n;
    float* y = output + row * n;
    float sum = 0.0f;
    for (std::size_t c = 0; c < n; ++c) sum += x[c];
    const float mean = sum / count;
    float squares = 0.0f;
    for (std::size_t c = 0; c < n; ++c) {
      const float d = x[c] - mean;
      squares += d * d;
    }
    // The epsilon keeps the root above zero, so an all-zero row comes out as the bias instead of
    // NaN.
    const float inv = 1.0f / std::sqrt(squares / count + kLayerNormEpsilon);
    for (std::size_t c = 0; c < n; ++c) y[c] = (x[c] - mean) * inv * weight[c] + bias[c];
  }
}

// The polynomial holds for non-negative arguments, so it runs on the absolute value and the sign
// is put back afterwards, erf being odd.
float gelu(float v) noexcept {
  const float z = v * 0.70710677f;
  const float a = std::fabs(z);
  const float t = 1.0f / (1.0f + 0.3275911f * a);
  const float poly = ((((1.0614054f * t - 1.453152f) * t + 1.4214137f) * t - 0.28449675f) * t + 0.2548296f) * t;
  const float magnitude = 1.0f - poly * std::exp(-(z * z));
  const float erf = z < 0.0f ? -magnitude : magnitude;
  return 0.5f * v * (1.0f + erf);
}

// Above 20 the term left out is at most about 2e-9, less than a float can resolve there, and the
// cut-off keeps exp from overflowing for large w.
float softplus(float w) noexcept { return w > 20.0f ? w : std::log1p(std::exp(w)); }

// The arithmetic shift yields all ones for a negative float, so the mask then flips its lower 31
// bits. For example -0 becomes -1, just below the key 0 of +0.
std::int32_t total_order_key(float value) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // Negative floats order backwards by their bits: flip all but the sign.
  return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

std::optional<std::vector<std::size_t>> decide_order(std::span<const float> residuals, float raw_rank_weight,
                                                     const std::array<float, 4>& gate_thresholds,
                                                     std::size_t top_word_characters) {
  const std::size_t n = residuals.size();
  if (n < 2) return std::nullopt;
  const float prior = softplus(raw_rank_weight);
  std::vector<float> scores(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The share of the prior falls with the original rank: word 0 gets all of it (log2 of 2 is 1),
    // word 1 about 0.63 and word 2 half.
    scores[i] = residuals[i] + (1.0f / std::log2(static_cast<float>(i + 2))) * prior;
    if (!std::isfinite(scores[i])) return std::nullopt;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal scores keep their original order, so a word that merely ties with word 0 does not
  // displace it.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(scores[a]) > total_order_key(scores[b]);
  });
  // When word 0 stays on top the whole order is dropped, even if words below it would have changed
  // places.
  if (order[0] == 0) return std::nullopt;
  // Lengths up to 5 use gate 0, 6 to 8 gate 1, 9 to 12 gate 2 and longer words gate 3.
  const std::size_t gate = top_word_characters < 6 ? 0 : top_word_characters <= 8 ? 1 : top_word_characters <= 12 ? 2 : 3;
  const float margin = scores[order[0]] - scores[0];
  // The difference of two finite scores can still overflow, which is refused. The negated
  // comparison also refuses a NaN threshold.
  if (!std::isfinite(margin) || !(margin >= gate_thresholds[gate])) return std::nullopt;
  return order;
}

}  // namespace vl_engine::neural_reranker

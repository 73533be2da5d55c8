#pragma once
// The numeric steps of the reranker, apart from the model so that each is
// tested on its own: the linear map (through Eigen's matrix product), layer
// normalisation, GELU, softplus and the final ordering decision. All single
// precision; sums that the format fixes run in index order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vl_engine::neural_reranker {

inline constexpr float kLayerNormEpsilon = 0.00001f;

// output (rows × out) = input (rows × in) × weightᵀ + bias, weight stored
// [out, in] row-major.
void linear_matrix(const float* input, std::size_t rows, std::size_t in, std::span<const float> weight,
                   std::span<const float> bias, std::size_t out, float* output);

// Per row of n values: (x − mean) / √(population variance + ε) × weight + bias.
void layer_norm_matrix(const float* input, std::size_t rows, std::size_t n, std::span<const float> weight,
                       std::span<const float> bias, float* output);

// 0.5·v·(1 + erf(v/√2)) with the Abramowitz–Stegun 7.1.26 erf.
float gelu(float v) noexcept;

// ln(1 + e^w), or w itself above 20.
float softplus(float w) noexcept;

// A key whose signed order is the IEEE 754 total order of the floats
// (+0 above −0).
std::int32_t total_order_key(float value) noexcept;

// Steps 5-9 of the ordering: adds the rank prior to the residuals, sorts
// (stable, highest first) and returns the order only when the new top word
// beats word 0 by at least the gate chosen by word 0's length.
std::optional<std::vector<std::size_t>> decide_order(std::span<const float> residuals, float raw_rank_weight,
                                                     const std::array<float, 4>& gate_thresholds,
                                                     std::size_t top_word_characters);

}  // namespace vl_engine::neural_reranker

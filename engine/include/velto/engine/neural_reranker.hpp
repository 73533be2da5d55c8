#pragma once
// The neural candidate reranker: a small transformer encoder, read from a
// ".vlnr" bundle, that may reorder the leading main-index candidates. Shared
// read-only between sessions as std::shared_ptr<const NeuralReranker>; only
// its residual cache changes, behind its own mutex.
//
// Bundle, little-endian, no gaps (strings are a length then UTF-8 bytes):
//   magic "VLNRV2\0\0", version u32 (1-3), label (u32 length, ≤ 128),
//   metadata (u32 length, ≤ 2048), checkpoint digest (32 bytes),
//   input mode u8 (from version 2), hidden, heads, layers, feedforward,
//   max_length, max_candidates (u32 each), four gate thresholds (f32),
//   vocabulary: u32 count, count × (id u32, text: u16 length ≤ 16),
//   tensors: u32 count, count × (name: u16 length ≤ 256, dtype u8 (version 3),
//            rank u8, rank × u32 dimensions, u32 value count, values)
// where values are f32 (dtype 0) or one f32 scale per first-dimension row
// followed by the int8 values (dtype 1), dequantised on load.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vl_engine::neural_reranker {

// The one error of the bundle reader: an English message.
struct NeuralRerankerError {
  std::string message;
  const std::string& display() const noexcept { return message; }
  friend bool operator==(const NeuralRerankerError&, const NeuralRerankerError&) = default;
};

// Limits of the bundle format.
inline constexpr std::size_t kMaxBundleBytes = 67'108'864;
inline constexpr std::size_t kMaxCachedResiduals = 4096;

// Token ids with a fixed role.
inline constexpr std::uint32_t kUnknownToken = 1;
inline constexpr std::uint32_t kStartToken = 2;
inline constexpr std::uint32_t kSeparatorToken = 3;

// The twelve arrays of one encoder layer; matrices are [outputs, inputs],
// row-major.
struct EncoderLayer {
  std::vector<float> in_proj_weight;   // [3H, H]: queries, keys, values
  std::vector<float> in_proj_bias;     // [3H]
  std::vector<float> out_proj_weight;  // [H, H]
  std::vector<float> out_proj_bias;    // [H]
  std::vector<float> linear1_weight;   // [F, H]
  std::vector<float> linear1_bias;     // [F]
  std::vector<float> linear2_weight;   // [H, F]
  std::vector<float> linear2_bias;     // [H]
  std::vector<float> norm1_weight;     // [H]
  std::vector<float> norm1_bias;       // [H]
  std::vector<float> norm2_weight;     // [H]
  std::vector<float> norm2_bias;       // [H]
};

struct ResidualHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view word) const noexcept { return std::hash<std::string_view>{}(word); }
};

// Residuals already computed, per word; in input mode 1 they hold for one
// context only. Emptied whole, never entry by entry.
struct RerankCache {
  std::string context;
  std::unordered_map<std::string, float, ResidualHash, std::equal_to<>> residuals;
};

class NeuralReranker {
 public:
  // Reads and validates a whole bundle; nothing else is read.
  static std::expected<std::shared_ptr<const NeuralReranker>, NeuralRerankerError> from_bytes(
      std::span<const std::uint8_t> bytes);

  // The new order of the first min(max_candidates, words) words (element k
  // names the word for place k), or nothing to keep the current order. Never
  // fails; safe to call from several threads at once.
  std::optional<std::vector<std::size_t>> order_words(std::span<const std::string_view> words,
                                                      std::string_view context) const;

  // The encoder alone, without the cache: one residual per word, or nothing
  // when the encoder gives up (a non-finite state).
  std::optional<std::vector<float>> encode(std::span<const std::string_view> words, std::string_view context) const;

  std::size_t hidden() const noexcept { return hidden_; }
  std::size_t heads() const noexcept { return heads_; }
  std::size_t feedforward() const noexcept { return feedforward_; }
  std::size_t max_length() const noexcept { return max_length_; }
  std::size_t max_candidates() const noexcept { return max_candidates_; }
  std::size_t layer_count() const noexcept { return layers_.size(); }
  std::uint8_t input_mode() const noexcept { return input_mode_; }
  const std::array<float, 4>& gate_thresholds() const noexcept { return gate_thresholds_; }
  float raw_rank_weight() const noexcept { return raw_rank_weight_; }
  const std::string& label() const noexcept { return label_; }
  const std::string& metadata() const noexcept { return metadata_; }
  const std::array<std::uint8_t, 32>& checkpoint_digest() const noexcept { return checkpoint_digest_; }
  // The token id of a character, kUnknownToken when it has none.
  std::uint32_t token_of(char32_t character) const noexcept;
  std::size_t vocabulary_size() const noexcept { return vocabulary_size_; }

  // How often the encoder ran, and how many residuals the cache holds: shows
  // when the cache spared a run.
  std::uint64_t encoder_runs() const noexcept { return encoder_runs_.load(std::memory_order_relaxed); }
  std::size_t cached_count() const;

  NeuralReranker(const NeuralReranker&) = delete;
  NeuralReranker& operator=(const NeuralReranker&) = delete;

 private:
  NeuralReranker() = default;
  friend class BundleReader;

  // Steps 2-4 of order_words: the residuals of the first n words, from the
  // cache or the encoder; nothing when the encoder gives up.
  std::optional<std::vector<float>> cached_residuals(std::span<const std::string_view> words,
                                                     std::string_view context) const;

  std::string label_;
  std::string metadata_;
  std::array<std::uint8_t, 32> checkpoint_digest_{};
  std::uint8_t input_mode_ = 0;
  std::size_t hidden_ = 0;
  std::size_t heads_ = 0;
  std::size_t feedforward_ = 0;
  std::size_t max_length_ = 0;
  std::size_t max_candidates_ = 0;
  std::array<float, 4> gate_thresholds_{};
  std::size_t vocabulary_size_ = 0;
  std::unordered_map<char32_t, std::uint32_t> vocabulary_;
  std::vector<float> token_embedding_;     // [V, H]
  std::vector<float> segment_embedding_;   // [2, H]
  std::vector<float> position_embedding_;  // [max_length, H]
  float raw_rank_weight_ = 0;
  std::vector<EncoderLayer> layers_;
  std::vector<float> head_norm_weight_;  // head.0.weight [H]
  std::vector<float> head_norm_bias_;    // head.0.bias [H]
  std::vector<float> head_weight_;       // head.1.weight [1, H]
  float head_bias_ = 0;                  // head.1.bias

  mutable std::mutex cache_mutex_;
  mutable RerankCache cache_;
  mutable std::atomic<std::uint64_t> encoder_runs_{0};
};

}  // namespace vl_engine::neural_reranker

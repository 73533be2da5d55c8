#pragma once
// Reranker bundles for tests: no trained bundle exists, so tests describe
// one (BundleSpec), write it as it stands (write_bundle, which checks
// nothing, so that tests can also write broken bundles), and compute what
// the encoder should answer with plain float loops (reference_residuals).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl_engine::test_support {

struct TensorSpec {
  std::vector<std::uint32_t> dimensions;
  std::vector<float> values;
  std::uint8_t dtype = 0;  // written only in version 3; 1 = int8
  // int8 tensors: one scale per first-dimension row and the 8-bit values.
  std::vector<float> scales;
  std::vector<std::int8_t> quantized;
  // Written instead of values.size() when set.
  std::optional<std::uint32_t> value_count;

  static TensorSpec of(std::vector<std::uint32_t> dimensions, std::vector<float> values) {
    TensorSpec t;
    t.dimensions = std::move(dimensions);
    t.values = std::move(values);
    return t;
  }
};

struct BundleSpec {
  std::string magic = std::string("VLNRV2\0\0", 8);
  std::uint32_t version = 3;
  std::string label = "test bundle";
  std::string metadata = "{}";
  std::array<std::uint8_t, 32> digest{};
  std::uint8_t input_mode = 0;  // written from version 2 on
  std::uint32_t hidden = 8;
  std::uint32_t heads = 2;
  std::uint32_t layers = 1;
  std::uint32_t feedforward = 8;
  std::uint32_t max_length = 16;
  std::uint32_t max_candidates = 6;
  std::array<float, 4> gates{};
  // Entry texts in id order; ids 0-3 are the special tokens.
  std::vector<std::string> vocabulary;
  // Written instead of the position when set (same length as vocabulary).
  std::vector<std::uint32_t> vocabulary_ids;
  std::vector<std::pair<std::string, TensorSpec>> tensors;  // in file order
  std::string trailing;

  TensorSpec& tensor(std::string_view name);
  const TensorSpec& tensor(std::string_view name) const;
  void remove(std::string_view name);
};

// A complete bundle of the given sizes with every tensor zero and the
// special tokens plus `characters` as vocabulary (ids 4, 5, …).
BundleSpec zero_bundle(std::uint32_t hidden, std::uint32_t heads, std::uint32_t layers, std::uint32_t feedforward,
                       std::uint32_t max_length, std::u32string_view characters);

// Every matrix an identity (ones on the diagonal of the top-left square,
// q, k and v each an identity in the stacked projection), norms weight 1 and
// bias 0, seeded embeddings: every linear map is then exact.
BundleSpec identity_bundle(std::uint32_t hidden, std::uint32_t heads, std::uint32_t layers,
                           std::uint32_t feedforward, std::uint32_t max_length, std::u32string_view characters,
                           std::uint32_t seed);

// Seeded weights of a trained-looking size (each value uniform in ±1/√inputs).
BundleSpec seeded_bundle(std::uint32_t version, std::uint8_t input_mode, std::uint32_t hidden, std::uint32_t heads,
                         std::uint32_t layers, std::uint32_t feedforward, std::uint32_t max_length,
                         std::u32string_view characters, std::uint32_t seed);

// A bundle whose residual is clearly positive for words holding
// `favoured` and 0 for all others, with a negligible rank prior.
BundleSpec favouring_bundle(char32_t favoured, float gate);

// Stores the tensor as int8 (version 3): per-row scales and rounded values;
// its values become exactly what a reader dequantises.
void make_int8(TensorSpec& tensor);

std::vector<std::uint8_t> write_bundle(const BundleSpec& spec);

// The residual of each word, computed from the bundle's description with plain loops (no
// matrix library); nothing when the encoder would give up.
std::optional<std::vector<float>> reference_residuals(const BundleSpec& spec, std::span<const std::string_view> words,
                                                      std::string_view context);

}  // namespace vl_engine::test_support

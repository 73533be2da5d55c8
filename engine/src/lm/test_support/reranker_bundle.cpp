// Bundle specs, their writer and the reference encoder. The reference is
// written from the format's description alone, in plain loops: sums run in
// index order from 0, exactly as the model requires, so that on bundles whose
// linear maps are exact it must agree with the library bit for bit.
#include "test_support/reranker_bundle.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>

#include "velto/base/cursor.hpp"
#include "velto/base/utf8.hpp"

namespace vl_engine::test_support {

// Searches by name and returns the first match. The reference stays good only until tensors are
// added to or removed from the spec. A wrong name throws with that name as the message.
TensorSpec& BundleSpec::tensor(std::string_view name) {
  for (auto& [n, t] : tensors) {
    if (n == name) return t;
  }
  throw std::out_of_range(std::string(name));
}

const TensorSpec& BundleSpec::tensor(std::string_view name) const {
  for (const auto& [n, t] : tensors) {
    if (n == name) return t;
  }
  throw std::out_of_range(std::string(name));
}

// Leaves the other tensors in their order; a name that is not there changes nothing.
void BundleSpec::remove(std::string_view name) {
  std::erase_if(tensors, [&](const auto& entry) { return entry.first == name; });
}

namespace {

// The product starts at 1, so a tensor without dimensions is a scalar holding one value.
TensorSpec zeros(std::vector<std::uint32_t> dimensions) {
  std::size_t n = 1;
  for (std::uint32_t d : dimensions) n *= d;
  return TensorSpec::of(std::move(dimensions), std::vector<float>(n, 0.0f));
}

// Layer 0 and part "linear1.bias" give "encoder.layers.0.linear1.bias"; the writer, the builders
// and the reference all reach layer tensors by these names.
std::string layer_name(std::uint32_t layer, std::string_view part) {
  return "encoder.layers." + std::to_string(layer) + "." + std::string(part);
}

// Ones on the diagonal of the top-left square of a [rows, columns] matrix.
void set_identity(TensorSpec& t, std::uint32_t row_offset = 0) {
  // The diagonal starts at row_offset, which picks one third of a stacked input projection: with 8
  // columns and offset 16 it runs from row 16, column 0 to row 23, column 7. It ends early when
  // the matrix has no more rows.
  const std::uint32_t columns = t.dimensions[1];
  for (std::uint32_t i = 0; i < columns && row_offset + i < t.dimensions[0]; ++i) {
    t.values[(row_offset + i) * columns + i] = 1.0f;
  }
}

// The generator is shared by reference, so each call goes on where the last one stopped and the
// order of calls decides the values. The numbers drawn by the standard distribution may differ
// between standard libraries.
void fill_seeded(TensorSpec& t, std::mt19937& rng, float bound) {
  std::uniform_real_distribution<float> value(-bound, bound);
  for (float& v : t.values) v = value(rng);
}

}  // namespace

// Builds a complete bundle of the given shape with all weights zero. The other builders start from
// it and overwrite the tensors they need, so the names and dimensions are set in this one place.
BundleSpec zero_bundle(std::uint32_t hidden, std::uint32_t heads, std::uint32_t layers, std::uint32_t feedforward,
                       std::uint32_t max_length, std::u32string_view characters) {
  BundleSpec spec;
  spec.hidden = hidden;
  spec.heads = heads;
  spec.layers = layers;
  spec.feedforward = feedforward;
  spec.max_length = max_length;
  // The four special entries take ids 0 to 3, so the given characters start at id 4. The reference
  // encoder relies on this: it uses 1 for an unknown character, 2 for the start and 3 for the
  // separator.
  spec.vocabulary = {"[PAD]", "[UNK]", "[CLS]", "[SEP]"};
  for (char32_t c : characters) spec.vocabulary.push_back(vl_base::to_utf8(c));
  const auto v = static_cast<std::uint32_t>(spec.vocabulary.size());
  const std::uint32_t h = hidden;
  const std::uint32_t f = feedforward;
  spec.tensors.emplace_back("token.weight", zeros({v, h}));
  spec.tensors.emplace_back("token_type.weight", zeros({2, h}));
  spec.tensors.emplace_back("position.weight", zeros({max_length, h}));
  spec.tensors.emplace_back("raw_rank_weight", zeros({}));
  for (std::uint32_t l = 0; l < layers; ++l) {
    // Queries, keys and values share one matrix of 3 * h rows, stacked in that order.
    spec.tensors.emplace_back(layer_name(l, "self_attn.in_proj_weight"), zeros({3 * h, h}));
    spec.tensors.emplace_back(layer_name(l, "self_attn.in_proj_bias"), zeros({3 * h}));
    spec.tensors.emplace_back(layer_name(l, "self_attn.out_proj.weight"), zeros({h, h}));
    spec.tensors.emplace_back(layer_name(l, "self_attn.out_proj.bias"), zeros({h}));
    spec.tensors.emplace_back(layer_name(l, "linear1.weight"), zeros({f, h}));
    spec.tensors.emplace_back(layer_name(l, "linear1.bias"), zeros({f}));
    spec.tensors.emplace_back(layer_name(l, "linear2.weight"), zeros({h, f}));
    spec.tensors.emplace_back(layer_name(l, "linear2.bias"), zeros({h}));
    spec.tensors.emplace_back(layer_name(l, "norm1.weight"), zeros({h}));
    spec.tensors.emplace_back(layer_name(l, "norm1.bias"), zeros({h}));
    spec.tensors.emplace_back(layer_name(l, "norm2.weight"), zeros({h}));
    spec.tensors.emplace_back(layer_name(l, "norm2.bias"), zeros({h}));
  }
  spec.tensors.emplace_back("head.0.weight", zeros({h}));
  spec.tensors.emplace_back("head.0.bias", zeros({h}));
  // One row of h factors: the head reduces a normalised state to a single number.
  spec.tensors.emplace_back("head.1.weight", zeros({1, h}));
  spec.tensors.emplace_back("head.1.bias", zeros({1}));
  return spec;
}

// Makes the linear maps exact. With identity matrices and zero biases every product sum has at
// most one non-zero term, so the order in which Eigen adds cannot change the result. Embeddings
// and head weights stay random, so that words still get different residuals.
BundleSpec identity_bundle(std::uint32_t hidden, std::uint32_t heads, std::uint32_t layers,
                           std::uint32_t feedforward, std::uint32_t max_length, std::u32string_view characters,
                           std::uint32_t seed) {
  BundleSpec spec = zero_bundle(hidden, heads, layers, feedforward, max_length, characters);
  std::mt19937 rng(seed);
  fill_seeded(spec.tensor("token.weight"), rng, 1.0f);
  fill_seeded(spec.tensor("token_type.weight"), rng, 0.5f);
  fill_seeded(spec.tensor("position.weight"), rng, 0.5f);
  spec.tensor("raw_rank_weight").values = {0.25f};
  for (std::uint32_t l = 0; l < layers; ++l) {
    TensorSpec& in = spec.tensor(layer_name(l, "self_attn.in_proj_weight"));
    // Queries, keys and values each become a plain copy of the normalised state.
    for (std::uint32_t part = 0; part < 3; ++part) set_identity(in, part * hidden);
    set_identity(spec.tensor(layer_name(l, "self_attn.out_proj.weight")));
    // When feedforward is smaller than hidden, only the first feedforward components pass through
    // this layer; when it is larger, the additional ones stay zero.
    set_identity(spec.tensor(layer_name(l, "linear1.weight")));
    set_identity(spec.tensor(layer_name(l, "linear2.weight")));
    for (const char* norm : {"norm1.weight", "norm2.weight"}) {
      // Weight one with bias zero leaves plain normalisation. At weight zero the normalised states
      // would vanish.
      std::fill_n(spec.tensor(layer_name(l, norm)).values.begin(), hidden, 1.0f);
    }
  }
  std::fill_n(spec.tensor("head.0.weight").values.begin(), hidden, 1.0f);
  fill_seeded(spec.tensor("head.1.weight"), rng, 1.0f);
  spec.tensor("head.1.bias").values = {0.125f};
  return spec;
}

// Fills every tensor with random values, so the linear maps round and the order of their sums can
// show in the last bits, unlike in identity_bundle.
BundleSpec seeded_bundle(std::uint32_t version, std::uint8_t input_mode, std::uint32_t hidden, std::uint32_t heads,
                         std::uint32_t layers, std::uint32_t feedforward, std::uint32_t max_length,
                         std::u32string_view characters, std::uint32_t seed) {
  BundleSpec spec = zero_bundle(hidden, heads, layers, feedforward, max_length, characters);
  spec.version = version;
  spec.input_mode = input_mode;
  std::mt19937 rng(seed);
  // One generator runs through the tensors in the order zero_bundle added them, so moving a tensor
  // there changes the values of those after it.
  for (auto& [name, tensor] : spec.tensors) {
    const bool norm_weight = name.ends_with("norm1.weight") || name.ends_with("norm2.weight") || name == "head.0.weight";
    if (norm_weight) {
      // Normalisation weights stay near one, so that no component is wiped out or has its sign
      // turned.
      std::uniform_real_distribution<float> around_one(0.8f, 1.2f);
      for (float& v : tensor.values) v = around_one(rng);
    } else {
      // The bound shrinks with the number of inputs to keep the sums moderate: 16 inputs give
      // 0.25. Tensors that are not matrices, such as biases, use a bound of 1.
      const std::uint32_t inputs = tensor.dimensions.size() == 2 ? tensor.dimensions[1] : 1;
      fill_seeded(tensor, rng, 1.0f / std::sqrt(static_cast<float>(inputs)));
    }
  }
  return spec;
}

// Gives words that hold the favoured character a residual of about 2.65 and other words 0. The
// character's normalised state has about 2.65 in its first component; the average over the
// sequence scales it down, but the head's normalisation restores it whatever the length, as long
// as the character lies within the 16 tokens kept.
BundleSpec favouring_bundle(char32_t favoured, float gate) {
  // One head whose queries and keys are zero attends evenly; values and the
  // output projection pass the normalised states on, so a start token ends
  // up holding the mean normalised state of its word. Only the favoured
  // character has a non-zero embedding, so only words holding it leave the
  // start token non-zero, and the head reads its first component.
  BundleSpec spec = zero_bundle(8, 1, 1, 8, 16, std::u32string_view(&favoured, 1));
  // The favoured character is the first after the special entries, so it has id 4 and its row
  // starts at value 32.
  spec.tensor("token.weight").values[4 * 8] = 1.0f;
  TensorSpec& in = spec.tensor(layer_name(0, "self_attn.in_proj_weight"));
  // Offset 16 is the value part; the query and key parts stay zero, which makes all attention
  // scores equal.
  set_identity(in, 2 * 8);
  set_identity(spec.tensor(layer_name(0, "self_attn.out_proj.weight")));
  // norm2 and both feed-forward maps stay zero, so that step adds nothing to the state.
  std::fill_n(spec.tensor(layer_name(0, "norm1.weight")).values.begin(), 8, 1.0f);
  std::fill_n(spec.tensor("head.0.weight").values.begin(), 8, 1.0f);
  spec.tensor("head.1.weight").values[0] = 1.0f;
  // softplus of -30 is about 1e-13, so the rank prior practically vanishes and the residuals
  // decide.
  spec.tensor("raw_rank_weight").values = {-30.0f};
  // With four equal gates the length of the top word does not matter.
  spec.gates = {gate, gate, gate, gate};
  return spec;
}

// Quantises row by row with a scale of its own and replaces the float values by what the quantised
// ones stand for. The reference encoder reads values, so it then computes with the rounded
// weights. The row {1, -0.25} gets scale 1/127 and the numbers 127 and -32, so -0.25 becomes about
// -0.252.
void make_int8(TensorSpec& tensor) {
  tensor.dtype = 1;
  // A scalar counts as one row. A vector has one value per row, so each of its values gets its own
  // scale.
  const std::size_t rows = tensor.dimensions.empty() ? 1 : tensor.dimensions[0];
  const std::size_t per_row = tensor.values.size() / rows;
  tensor.scales.assign(rows, 0.0f);
  tensor.quantized.assign(tensor.values.size(), 0);
  for (std::size_t r = 0; r < rows; ++r) {
    float largest = 0.0f;
    for (std::size_t j = 0; j < per_row; ++j) largest = std::max(largest, std::fabs(tensor.values[r * per_row + j]));
    const float scale = largest / 127.0f;
    tensor.scales[r] = scale;
    for (std::size_t j = 0; j < per_row; ++j) {
      float& v = tensor.values[r * per_row + j];
      // An all-zero row has scale 0 and must not be divided by it. Otherwise the largest magnitude
      // maps to 127, so -128 does not occur.
      const auto q = static_cast<std::int8_t>(scale == 0.0f ? 0 : std::lround(v / scale));
      tensor.quantized[r * per_row + j] = q;
      v = static_cast<float>(q) * scale;
    }
  }
}

// Writes the spec as it stands, without checking that its parts agree, so that tests can also
// produce bundles a reader should refuse. Numbers are little-endian, and the order of the fields
// is the format itself.
std::vector<std::uint8_t> write_bundle(const BundleSpec& spec) {
  std::vector<std::uint8_t> out(spec.magic.begin(), spec.magic.end());
  auto text32 = [&](std::string_view s) {
    vl_base::put_le<std::uint32_t>(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  };
  // Names and vocabulary entries have to stay below 65536 bytes: the length field keeps 16 bits,
  // while the bytes are written in full.
  auto text16 = [&](std::string_view s) {
    vl_base::put_le<std::uint16_t>(out, static_cast<std::uint16_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  };
  // Floats are stored by their bit pattern, so a NaN or -0 in a spec reaches the file unchanged.
  auto f32 = [&](float v) { vl_base::put_le<std::uint32_t>(out, std::bit_cast<std::uint32_t>(v)); };
  vl_base::put_le<std::uint32_t>(out, spec.version);
  text32(spec.label);
  text32(spec.metadata);
  out.insert(out.end(), spec.digest.begin(), spec.digest.end());
  // The input mode byte exists from version 2 on. In a version 1 bundle the spec's input_mode is
  // not written at all.
  if (spec.version >= 2) out.push_back(spec.input_mode);
  for (std::uint32_t v : {spec.hidden, spec.heads, spec.layers, spec.feedforward, spec.max_length, spec.max_candidates}) {
    vl_base::put_le<std::uint32_t>(out, v);
  }
  for (float g : spec.gates) f32(g);
  vl_base::put_le<std::uint32_t>(out, static_cast<std::uint32_t>(spec.vocabulary.size()));
  for (std::size_t i = 0; i < spec.vocabulary.size(); ++i) {
    // Ids default to the index. A list given instead needs at least one id for every vocabulary
    // entry.
    vl_base::put_le<std::uint32_t>(out, spec.vocabulary_ids.empty() ? static_cast<std::uint32_t>(i) : spec.vocabulary_ids[i]);
    text16(spec.vocabulary[i]);
  }
  vl_base::put_le<std::uint32_t>(out, static_cast<std::uint32_t>(spec.tensors.size()));
  for (const auto& [name, tensor] : spec.tensors) {
    text16(name);
    if (spec.version >= 3) out.push_back(tensor.dtype);
    out.push_back(static_cast<std::uint8_t>(tensor.dimensions.size()));
    for (std::uint32_t d : tensor.dimensions) vl_base::put_le<std::uint32_t>(out, d);
    // value_count replaces the true count in the file without changing how many values follow.
    vl_base::put_le<std::uint32_t>(out, tensor.value_count.value_or(static_cast<std::uint32_t>(tensor.values.size())));
    // The scales of all rows come before the quantised bytes. Below version 3 there is no type
    // byte, so a quantised tensor is written as floats, from its rounded values.
    if (tensor.dtype == 1 && spec.version >= 3) {
      for (float s : tensor.scales) f32(s);
      for (std::int8_t q : tensor.quantized) out.push_back(static_cast<std::uint8_t>(q));
    } else {
      for (float v : tensor.values) f32(v);
    }
  }
  out.insert(out.end(), spec.trailing.begin(), spec.trailing.end());
  return out;
}

// ---------------------------------------------------------------- reference

namespace {

using Matrix = std::vector<std::vector<float>>;

// Follows the same order of operations as layer_norm_matrix, including the product of difference,
// inverse root and weight from left to right. Regrouping them in one place could change the last
// bit and break exact comparison.
Matrix layer_norm(const Matrix& x, const std::vector<float>& weight, const std::vector<float>& bias) {
  Matrix out;
  for (const auto& row : x) {
    const float n = static_cast<float>(row.size());
    float sum = 0.0f;
    for (float v : row) sum += v;
    const float mean = sum / n;
    float squares = 0.0f;
    for (float v : row) squares += (v - mean) * (v - mean);
    const float inv = 1.0f / std::sqrt(squares / n + 0.00001f);
    std::vector<float> y(row.size());
    for (std::size_t c = 0; c < row.size(); ++c) y[c] = (row[c] - mean) * inv * weight[c] + bias[c];
    out.push_back(std::move(y));
  }
  return out;
}

// x × weightᵀ + bias, weight [out, in].
Matrix linear(const Matrix& x, const TensorSpec& weight, const TensorSpec& bias) {
  // The shape comes from the weight tensor alone; each input row must hold that many inputs and
  // the bias that many outputs.
  const std::size_t outputs = weight.dimensions[0];
  const std::size_t inputs = weight.dimensions[1];
  Matrix out;
  for (const auto& row : x) {
    std::vector<float> y(outputs);
    for (std::size_t o = 0; o < outputs; ++o) {
      float sum = 0.0f;
      for (std::size_t i = 0; i < inputs; ++i) sum += row[i] * weight.values[o * inputs + i];
      // The bias is added after the sum rather than used as its start, as linear_matrix does too.
      y[o] = sum + bias.values[o];
    }
    out.push_back(std::move(y));
  }
  return out;
}

// Has to keep the constants and the grouping of gelu, since the two are meant to agree bit for
// bit.
float reference_gelu(float v) {
  const float z = v * 0.70710677f;
  const float t = 1.0f / (1.0f + 0.3275911f * std::fabs(z));
  const float poly = ((((1.0614054f * t - 1.453152f) * t + 1.4214137f) * t - 0.28449675f) * t + 0.2548296f) * t;
  float erf = 1.0f - poly * std::exp(-(z * z));
  if (z < 0.0f) erf = -erf;
  return 0.5f * v * (1.0f + erf);
}

// The counterpart of all_finite for nested rows.
bool finite(const Matrix& m) {
  for (const auto& row : m) {
    for (float v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

}  // namespace

// Computes the residuals of the words from the spec itself, without reading a written bundle. One
// word that fails makes the whole call return nullopt, as it does for a batch in encode; no words
// give an empty list.
std::optional<std::vector<float>> reference_residuals(const BundleSpec& spec, std::span<const std::string_view> words,
                                                      std::string_view context) {
  const std::size_t h = spec.hidden;
  std::map<char32_t, std::uint32_t> vocabulary;
  for (std::size_t i = 0; i < spec.vocabulary.size(); ++i) {
    std::size_t pos = 0;
    auto c = vl_base::next_scalar(spec.vocabulary[i], pos);
    // Only entries made of exactly one character can be looked up, which leaves out bracketed ones
    // such as "[CLS]". If a character occurs twice, the later id wins.
    if (c && pos == spec.vocabulary[i].size()) vocabulary[*c] = static_cast<std::uint32_t>(i);
  }
  auto id_of = [&](char32_t c) -> std::uint32_t {
    auto it = vocabulary.find(c);
    return it == vocabulary.end() ? 1 : it->second;
  };
  const TensorSpec& token = spec.tensor("token.weight");
  const TensorSpec& segment = spec.tensor("token_type.weight");
  const TensorSpec& position = spec.tensor("position.weight");

  std::vector<float> residuals;
  // Each word on its own: attention never crosses sequences, so encoding
  // them one by one must give what a packed batch gives.
  for (std::string_view word : words) {
    // Pairs of token id and segment: start token, word and separator are in segment 1, the context
    // and its separator in segment 0.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sequence = {{2, 1}};
    for (char32_t c : vl_base::Scalars(word)) sequence.emplace_back(id_of(c), 1);
    sequence.emplace_back(3, 1);
    if (spec.input_mode == 1) {
      for (char32_t c : vl_base::Scalars(context)) sequence.emplace_back(id_of(c), 0);
      sequence.emplace_back(3, 0);
    }
    // Cutting the finished sequence has the same effect as the limit in encode's push: the first
    // max_length tokens stay, and a separator beyond them is lost.
    if (sequence.size() > spec.max_length) sequence.resize(spec.max_length);
    Matrix x;
    for (std::size_t p = 0; p < sequence.size(); ++p) {
      std::vector<float> row(h);
      for (std::size_t c = 0; c < h; ++c) {
        // Token, segment and position are added in this order, as in encode, so that the sums
        // round alike.
        row[c] = token.values[sequence[p].first * h + c] + segment.values[sequence[p].second * h + c] +
                 position.values[p * h + c];
      }
      x.push_back(std::move(row));
    }
    for (std::uint32_t l = 0; l < spec.layers; ++l) {
      const bool last = l + 1 == spec.layers;
      auto part = [&](std::string_view name) -> const TensorSpec& { return spec.tensor(layer_name(l, name)); };
      const Matrix a = layer_norm(x, part("norm1.weight").values, part("norm1.bias").values);
      const Matrix qkv = linear(a, part("self_attn.in_proj_weight"), part("self_attn.in_proj_bias"));
      const std::size_t d = h / spec.heads;
      const float scale = 1.0f / std::sqrt(static_cast<float>(d));
      const std::size_t m = x.size();
      // In the last layer only the start token asks, but keys and values still come from all m
      // tokens.
      const std::size_t queries = last ? 1 : m;
      Matrix attention(queries, std::vector<float>(h, 0.0f));
      for (std::size_t head = 0; head < spec.heads; ++head) {
        for (std::size_t q = 0; q < queries; ++q) {
          std::vector<float> z(m);
          float highest = -std::numeric_limits<float>::infinity();
          for (std::size_t j = 0; j < m; ++j) {
            float dot = 0.0f;
            // Queries start at column 0, keys at h and values at 2 * h, with each head taking d
            // columns of each.
            for (std::size_t c = 0; c < d; ++c) dot += qkv[q][head * d + c] * qkv[j][h + head * d + c];
            z[j] = scale * dot;
            // A NaN is left out of the maximum but still reaches the sum, which then fails the
            // check below.
            if (!std::isnan(z[j]) && z[j] > highest) highest = z[j];
          }
          float sum = 0.0f;
          for (std::size_t j = 0; j < m; ++j) {
            z[j] = std::exp(z[j] - highest);
            sum += z[j];
          }
          // Written so that a NaN sum is refused as well: it is not greater than zero.
          if (!(sum > 0.0f) || std::isinf(sum)) return std::nullopt;
          for (std::size_t c = 0; c < d; ++c) {
            float acc = 0.0f;
            for (std::size_t j = 0; j < m; ++j) acc += (z[j] / sum) * qkv[j][2 * h + head * d + c];
            attention[q][head * d + c] = acc;
          }
        }
      }
      // Row 0 is the start token. x is cut before the addition so that it has as many rows as the
      // attention output.
      if (last) x.resize(1);
      const Matrix projected = linear(attention, part("self_attn.out_proj.weight"), part("self_attn.out_proj.bias"));
      for (std::size_t r = 0; r < x.size(); ++r) {
        for (std::size_t c = 0; c < h; ++c) x[r][c] += projected[r][c];
      }
      Matrix f = linear(layer_norm(x, part("norm2.weight").values, part("norm2.bias").values), part("linear1.weight"),
                        part("linear1.bias"));
      for (auto& row : f) {
        for (float& v : row) v = reference_gelu(v);
      }
      const Matrix back = linear(f, part("linear2.weight"), part("linear2.bias"));
      for (std::size_t r = 0; r < x.size(); ++r) {
        for (std::size_t c = 0; c < h; ++c) x[r][c] += back[r][c];
      }
      // Checked after each layer, as in encode, so that both give up on the same kind of values.
      if (!finite(x)) return std::nullopt;
    }
    const Matrix y = layer_norm({x[0]}, spec.tensor("head.0.weight").values, spec.tensor("head.0.bias").values);
    float sum = 0.0f;
    // Summed in index order from 0, with the bias added last, to match the head in encode.
    for (std::size_t c = 0; c < h; ++c) sum += y[0][c] * spec.tensor("head.1.weight").values[c];
    const float residual = sum + spec.tensor("head.1.bias").values[0];
    if (!std::isfinite(residual)) return std::nullopt;
    residuals.push_back(residual);
  }
  return residuals;
}

}  // namespace vl_engine::test_support

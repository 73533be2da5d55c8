// Reading a ".vlnr" reranker bundle (the layout is in neural_reranker.hpp).
// Every count and string length is bounded, and checked against the bytes
// left, before anything is allocated for it; int8 tensors become f32 once,
// here, so that inference sees plain arrays.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "velto/base/cursor.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/neural_reranker.hpp"

namespace vl_engine::neural_reranker {

namespace {

// Compared byte for byte before anything else is read. The format version is a separate u32 that
// follows, so the '2' in here does not change when that number does.
constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'L', 'N', 'R', 'V', '2', 0, 0};
constexpr std::uint64_t kMaxVocabulary = 100'000;
constexpr std::uint64_t kMaxTensors = 256;
// The cap applies to one tensor. The total over a bundle is held down by the bundle size limit,
// since a stored value takes at least one byte.
constexpr std::uint64_t kMaxTensorValues = 8'000'000;
constexpr std::uint32_t kMaxRank = 4;

// The result converts to std::expected of whatever value type the caller returns, so every reader
// below can share this helper.
std::unexpected<NeuralRerankerError> fail(std::string message) {
  return std::unexpected(NeuralRerankerError{std::move(message)});
}

// A tensor while the bundle is read: its dimensions and f32 values.
struct Tensor {
  // Empty for a scalar. Once read_tensor succeeds, the product of the dimensions equals
  // values.size(), with an empty product counting as 1.
  std::vector<std::uint32_t> dimensions;
  std::vector<float> values;
};
using TensorMap = std::map<std::string, Tensor, std::less<>>;

// Accepts zero and rejects NaN, infinities and negatives. It serves both the gate thresholds and
// the row scales of int8 tensors.
bool valid_gate(float v) noexcept { return std::isfinite(v) && !(v < 0.0f); }

// The cursor of the bundle reader, with the format's messages.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept : cursor_(bytes) {}

  bool at_end() const noexcept { return cursor_.at_end(); }
  // Lets a caller check a whole run of values once and then dereference each read without testing
  // it, as read_tensor does.
  bool fits(std::uint64_t count, std::uint64_t size) const noexcept { return cursor_.fits(count, size); }

  std::expected<std::span<const std::uint8_t>, NeuralRerankerError> read_exact(std::uint64_t n) {
    auto out = cursor_.bytes(n);
    if (!out) return fail("truncated VLNR model");
    return *out;
  }
  std::expected<std::uint8_t, NeuralRerankerError> u8() { return number(cursor_.u8()); }
  std::expected<std::uint16_t, NeuralRerankerError> u16() { return number(cursor_.u16()); }
  std::expected<std::uint32_t, NeuralRerankerError> u32() { return number(cursor_.u32()); }
  std::expected<float, NeuralRerankerError> f32() { return number(cursor_.f32()); }

  // The limit is inclusive. If the read itself failed, v passes through unchanged and the caller
  // sees the truncation error.
  std::expected<std::uint32_t, NeuralRerankerError> count(std::string_view label, std::uint32_t limit) {
    auto v = u32();
    if (v && *v > limit) return fail(vl_base::fill("{} count exceeds safety limit", label));
    return v;
  }
  std::expected<std::uint32_t, NeuralRerankerError> dimension(std::string_view label, std::uint32_t min,
                                                              std::uint32_t max) {
    auto v = u32();
    if (v && (*v < min || *v > max)) return fail(vl_base::fill("{} is outside the supported range", label));
    return v;
  }
  // Both length and limit are in bytes, not characters. The limit is tested before the cursor
  // moves, and the bytes are copied into an owned string before the UTF-8 check.
  std::expected<std::string, NeuralRerankerError> string(std::uint64_t length, std::uint64_t limit) {
    if (length > limit) return fail("VLNR string exceeds safety limit");
    auto bytes = read_exact(length);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::string out(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!vl_base::is_valid_utf8(out)) return fail("VLNR string is not valid UTF-8");
    return out;
  }
  std::expected<std::string, NeuralRerankerError> string_u16(std::uint64_t limit) {
    auto length = u16();
    if (!length) return std::unexpected(std::move(length.error()));
    return string(*length, limit);
  }
  std::expected<std::string, NeuralRerankerError> string_u32(std::uint64_t limit) {
    auto length = u32();
    if (!length) return std::unexpected(std::move(length.error()));
    return string(*length, limit);
  }

 private:
  // Turns the cursor's empty optional, its sign that the bytes ran out, into the same error that
  // read_exact gives.
  template <typename T>
  static std::expected<T, NeuralRerankerError> number(std::optional<T> v) {
    if (!v) return fail("truncated VLNR model");
    return *v;
  }
  vl_base::ByteCursor cursor_;
};

// Reads one record in stored order: name, dtype, rank, dimensions, value count, values. The name
// goes out through a parameter because the caller needs it as the map key, while the messages here
// use it too.
std::expected<Tensor, NeuralRerankerError> read_tensor(Reader& reader, std::uint32_t version, std::string& name) {
  auto read_name = reader.string_u16(256);
  if (!read_name) return std::unexpected(std::move(read_name.error()));
  name = std::move(*read_name);
  // Versions 1 and 2 store no dtype byte, so their tensors keep 0 and take the f32 branch.
  std::uint8_t dtype = 0;
  if (version >= 3) {
    auto d = reader.u8();
    if (!d) return std::unexpected(std::move(d.error()));
    dtype = *d;
  }
  auto rank = reader.u8();
  if (!rank) return std::unexpected(std::move(rank.error()));
  if (*rank > kMaxRank) return fail("tensor rank exceeds 4");
  Tensor tensor;
  // Starting at 1 makes a rank 0 tensor expect exactly one value, which is the form take_scalar
  // requires.
  std::uint64_t product = 1;
  for (std::uint8_t i = 0; i < *rank; ++i) {
    // The minimum of 1 keeps the row count above zero, and the int8 branch divides by it.
    auto d = reader.dimension("tensor dimension", 1, 100'000);
    if (!d) return std::unexpected(std::move(d.error()));
    // Four dimensions of 100,000 multiply to 10^20, more than 64 bits hold, so a wrapped product
    // could otherwise match the stored count.
    if (__builtin_mul_overflow(product, std::uint64_t{*d}, &product)) return fail("tensor shape overflow");
    tensor.dimensions.push_back(*d);
  }
  auto count = reader.count("tensor value", kMaxTensorValues);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count != product) return fail(vl_base::fill("tensor {} has inconsistent shape", name));
  if (dtype == 0) {
    // This one check covers the loop below, which dereferences f32() untested, and it comes before
    // the reserve so that a false count cannot cause a large allocation.
    if (!reader.fits(*count, 4)) return fail("truncated VLNR model");
    tensor.values.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
      const float v = *reader.f32();
      if (!std::isfinite(v)) return fail(vl_base::fill("tensor {} contains non-finite data", name));
      tensor.values.push_back(v);
    }
  } else if (dtype == 1) {
    // The int8 layout puts one f32 scale per row first, then one byte per value. Rows run along
    // the first dimension, and a scalar counts as one row.
    const std::uint64_t rows = *rank == 0 ? 1 : tensor.dimensions[0];
    if (!reader.fits(rows, 4)) return fail("truncated VLNR model");
    std::vector<float> scales;
    scales.reserve(rows);
    for (std::uint64_t r = 0; r < rows; ++r) {
      const float scale = *reader.f32();
      if (!valid_gate(scale)) return fail(vl_base::fill("tensor {} has an invalid int8 row scale", name));
      scales.push_back(scale);
    }
    auto raw = reader.read_exact(*count);
    if (!raw) return std::unexpected(std::move(raw.error()));
    // The division is exact because the count equals the product of the dimensions. For shape {2,
    // 3} there are 6 values, per_row is 3, and value 4 uses scales[1].
    const std::uint64_t per_row = *count / rows;
    tensor.values.resize(*count);
    for (std::uint64_t i = 0; i < *count; ++i) {
      // The byte is reread as signed before scaling: 0xFF becomes -1, which a row scale of 0.5
      // turns into -0.5.
      tensor.values[i] = static_cast<float>(static_cast<std::int8_t>((*raw)[i])) * scales[i / per_row];
    }
  } else {
    return fail(vl_base::fill("tensor {} has an unknown dtype", name));
  }
  return tensor;
}

// Removes a required tensor whose dimensions must be exactly `dimensions`.
std::expected<std::vector<float>, NeuralRerankerError> take_tensor(TensorMap& tensors, const std::string& name,
                                                                   const std::vector<std::size_t>& dimensions) {
  auto it = tensors.find(name);
  if (it == tensors.end()) return fail(vl_base::fill("missing tensor {}", name));
  // The four-iterator form compares lengths as well, so a tensor of shape {h} does not pass for
  // {1, h}.
  if (!std::equal(it->second.dimensions.begin(), it->second.dimensions.end(), dimensions.begin(), dimensions.end())) {
    return fail(vl_base::fill("tensor {} has an invalid shape", name));
  }
  std::vector<float> values = std::move(it->second.values);
  // Erasing marks the tensor as used, which lets the reader find unexpected ones at the end. The
  // values must be moved out first, since this destroys the entry.
  tensors.erase(it);
  return values;
}

// Only rank 0 is accepted: a tensor of shape {1} is refused even though it also holds a single
// value.
std::expected<float, NeuralRerankerError> take_scalar(TensorMap& tensors) {
  const std::string name = "raw_rank_weight";
  auto it = tensors.find(name);
  if (it == tensors.end()) return fail(vl_base::fill("missing tensor {}", name));
  if (!it->second.dimensions.empty() || it->second.values.size() != 1) {
    return fail(vl_base::fill("tensor {} is not a scalar", name));
  }
  const float value = it->second.values[0];
  tensors.erase(it);
  return value;
}

}  // namespace

class BundleReader {
 public:
  static std::expected<std::shared_ptr<const NeuralReranker>, NeuralRerankerError> read(
      std::span<const std::uint8_t> bytes);
};

// Works in two stages: it reads the whole bundle in stored order, collecting tensors by name, then
// moves each tensor into its place once the header has fixed the expected shapes. The first
// failure returns at once, so a caller gets either a complete model or an error.
std::expected<std::shared_ptr<const NeuralReranker>, NeuralRerankerError> BundleReader::read(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxBundleBytes) return fail("model exceeds the 64 MiB safety limit");
  // The memcmp below reads eight bytes, so a shorter input has to be turned away first.
  if (bytes.size() < kMagic.size()) return fail("truncated VLNR model");
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return fail("invalid VLNR magic");
  Reader reader(bytes.subspan(kMagic.size()));
  // Owned from the start, so every early return below frees the partly filled model.
  std::shared_ptr<NeuralReranker> model(new NeuralReranker());

  auto version = reader.u32();
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version < 1 || *version > 3) return fail("unsupported VLNR format version");
  auto label = reader.string_u32(128);
  if (!label) return std::unexpected(std::move(label.error()));
  model->label_ = std::move(*label);
  auto metadata = reader.string_u32(2048);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  model->metadata_ = std::move(*metadata);
  auto digest = reader.read_exact(32);
  if (!digest) return std::unexpected(std::move(digest.error()));
  std::memcpy(model->checkpoint_digest_.data(), digest->data(), 32);
  // Version 1 has no mode byte, and input_mode_ then keeps its initial value.
  if (*version >= 2) {
    auto mode = reader.u8();
    if (!mode) return std::unexpected(std::move(mode.error()));
    if (*mode >= 2) return fail("unknown VLNR input mode");
    model->input_mode_ = *mode;
  }

  struct DimensionRule {
    const char* label;
    std::uint32_t min;
    std::uint32_t max;
    std::size_t* field;
  };
  // Kept local because the model records the layer count as the size of layers_.
  std::size_t layer_count = 0;
  // The rows are in file order. Swapping two of them would store each number in the other's field.
  const DimensionRule rules[] = {
      {"hidden", 8, 256, &model->hidden_},           {"heads", 1, 16, &model->heads_},
      {"layers", 1, 12, &layer_count},               {"feedforward", 8, 1024, &model->feedforward_},
      {"max_length", 3, 128, &model->max_length_},   {"max_candidates", 2, 32, &model->max_candidates_},
  };
  for (const DimensionRule& rule : rules) {
    auto v = reader.dimension(rule.label, rule.min, rule.max);
    if (!v) return std::unexpected(std::move(v.error()));
    *rule.field = *v;
  }
  // For example, 64 hidden units split evenly over 4 heads but not over 3. The rule above keeps
  // the head count at 1 or more, so the remainder is defined.
  if (model->hidden_ % model->heads_ != 0) return fail("hidden size must be divisible by attention heads");
  // The number of thresholds is not stored in the bundle; the size of the member decides how many
  // floats are consumed.
  for (float& gate : model->gate_thresholds_) {
    auto v = reader.f32();
    if (!v) return std::unexpected(std::move(v.error()));
    if (!valid_gate(*v)) return fail("gate threshold must be a finite non-negative number");
    gate = *v;
  }

  auto vocabulary = reader.count("vocabulary", kMaxVocabulary);
  if (!vocabulary) return std::unexpected(std::move(vocabulary.error()));
  for (std::uint32_t i = 0; i < *vocabulary; ++i) {
    auto id = reader.u32();
    if (!id) return std::unexpected(std::move(id.error()));
    // An id must equal its position, so it can serve directly as a row index into token.weight.
    if (*id != i) return fail("vocabulary ids must be contiguous");
    auto text = reader.string_u16(16);
    if (!text) return std::unexpected(std::move(text.error()));
    std::size_t pos = 0;
    auto c = vl_base::next_scalar(*text, pos);
    // Only entries that are exactly one character become searchable. Longer ones still use up an
    // id, and if a character is repeated the later id wins.
    if (c && pos == text->size()) model->vocabulary_.insert_or_assign(*c, i);
  }
  if (*vocabulary < 4) return fail("vocabulary is missing special tokens");
  // This is the full entry count, not the size of the map, because entries left out of the map
  // still have an embedding row.
  model->vocabulary_size_ = *vocabulary;

  auto tensor_count = reader.count("tensor", kMaxTensors);
  if (!tensor_count) return std::unexpected(std::move(tensor_count.error()));
  TensorMap tensors;
  for (std::uint32_t i = 0; i < *tensor_count; ++i) {
    std::string name;
    auto tensor = read_tensor(reader, *version, name);
    if (!tensor) return std::unexpected(std::move(tensor.error()));
    // emplace leaves the map alone and reports false when the name is taken. The name is copied,
    // not moved, because the message still needs it.
    if (!tensors.emplace(name, std::move(*tensor)).second) return fail(vl_base::fill("duplicate tensor {}", name));
  }
  if (!reader.at_end()) return fail("trailing data after VLNR tensor bundle");

  const std::size_t h = model->hidden_;
  const std::size_t f = model->feedforward_;
  // Moves a tensor into its member only after name and shape match; on failure the target is left
  // untouched.
  auto take = [&](std::vector<float>& into, const std::string& name,
                  const std::vector<std::size_t>& dimensions) -> std::expected<void, NeuralRerankerError> {
    auto values = take_tensor(tensors, name, dimensions);
    if (!values) return std::unexpected(std::move(values.error()));
    into = std::move(*values);
    return {};
  };
  if (auto r = take(model->token_embedding_, "token.weight", {model->vocabulary_size_, h}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = take(model->segment_embedding_, "token_type.weight", {2, h}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = take(model->position_embedding_, "position.weight", {model->max_length_, h}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto rank_weight = take_scalar(tensors);
  if (!rank_weight) return std::unexpected(std::move(rank_weight.error()));
  model->raw_rank_weight_ = *rank_weight;
  // Sized once before the loop, so the layer reference and the pointers in parts stay valid while
  // they are used.
  model->layers_.resize(layer_count);
  for (std::size_t i = 0; i < layer_count; ++i) {
    EncoderLayer& layer = model->layers_[i];
    const std::string prefix = vl_base::fill("encoder.layers.{}.", i);
    // Weights are stored output size first. The 3 * h rows of in_proj_weight follow PyTorch's
    // attention layout, with query, key and value projections stacked: for h = 64 the shape is
    // {192, 64}.
    const struct {
      std::vector<float>* into;
      const char* name;
      std::vector<std::size_t> dimensions;
    } parts[] = {
        {&layer.in_proj_weight, "self_attn.in_proj_weight", {3 * h, h}},
        {&layer.in_proj_bias, "self_attn.in_proj_bias", {3 * h}},
        {&layer.out_proj_weight, "self_attn.out_proj.weight", {h, h}},
        {&layer.out_proj_bias, "self_attn.out_proj.bias", {h}},
        {&layer.linear1_weight, "linear1.weight", {f, h}},
        {&layer.linear1_bias, "linear1.bias", {f}},
        {&layer.linear2_weight, "linear2.weight", {h, f}},
        {&layer.linear2_bias, "linear2.bias", {h}},
        {&layer.norm1_weight, "norm1.weight", {h}},
        {&layer.norm1_bias, "norm1.bias", {h}},
        {&layer.norm2_weight, "norm2.weight", {h}},
        {&layer.norm2_bias, "norm2.bias", {h}},
    };
    for (const auto& part : parts) {
      if (auto r = take(*part.into, prefix + part.name, part.dimensions); !r) return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = take(model->head_norm_weight_, "head.0.weight", {h}); !r) return std::unexpected(std::move(r.error()));
  if (auto r = take(model->head_norm_bias_, "head.0.bias", {h}); !r) return std::unexpected(std::move(r.error()));
  if (auto r = take(model->head_weight_, "head.1.weight", {1, h}); !r) return std::unexpected(std::move(r.error()));
  // The model keeps this bias as a single float, so it passes through a temporary vector. The {1}
  // shape check guarantees that element 0 exists.
  std::vector<float> head_bias;
  if (auto r = take(head_bias, "head.1.bias", {1}); !r) return std::unexpected(std::move(r.error()));
  model->head_bias_ = head_bias[0];
  // Each take removed its tensor, so whatever remains has a name the model does not use, such as a
  // layer index at or above layer_count.
  if (!tensors.empty()) return fail("VLNR bundle contains unexpected tensors");
  return model;
}

std::expected<std::shared_ptr<const NeuralReranker>, NeuralRerankerError> NeuralReranker::from_bytes(
    std::span<const std::uint8_t> bytes) {
  return BundleReader::read(bytes);
}

// Characters outside the vocabulary map all share kUnknownToken; a found id is below
// vocabulary_size_.
std::uint32_t NeuralReranker::token_of(char32_t character) const noexcept {
  auto it = vocabulary_.find(character);
  return it == vocabulary_.end() ? kUnknownToken : it->second;
}

// The lock covers only the read of the size, so the number may be out of date by the time the
// caller uses it.
std::size_t NeuralReranker::cached_count() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.residuals.size();
}

}  // namespace vl_engine::neural_reranker

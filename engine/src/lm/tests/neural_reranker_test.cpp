/*
 * Exercises a candidate reranker at four levels: reading a binary bundle, running its encoder,
 * deciding an order from scores, and caching results between calls. Tests describe a bundle as a
 * BundleSpec, change it, serialise it with write_bundle and hand the bytes to
 * NeuralReranker::from_bytes; a spec changed after that has no effect on the loaded model. Encoder
 * results are checked against reference_residuals, which works from the same spec. The decision
 * functions are called directly with chosen scores, and the cache is observed from outside through
 * encoder_runs and cached_count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../reranker_math.hpp"
#include "test_support/reranker_bundle.hpp"
#include "velto/engine/neural_reranker.hpp"

namespace vl_engine::neural_reranker {
namespace {

using test_support::BundleSpec;
using test_support::TensorSpec;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::string_view>;

// A refused bundle is recorded as a failure and comes back as null, because a fatal gtest
// assertion cannot be used in a function that returns a value. Callers therefore assert on null
// before the first dereference.
std::shared_ptr<const NeuralReranker> load(const BundleSpec& spec) {
  auto model = NeuralReranker::from_bytes(test_support::write_bundle(spec));
  EXPECT_TRUE(model.has_value()) << (model ? "" : model.error().message);
  return model ? *model : nullptr;
}

// Returns "accepted" when the bundle loads, so a check that has stopped refusing shows up as an
// ordinary message mismatch instead of a read of an error that does not exist.
std::string error_of(const Bytes& bytes) {
  auto model = NeuralReranker::from_bytes(bytes);
  return model ? std::string("accepted") : model.error().message;
}

// As a raw rank weight this removes the position prior from decide_order, so margins in the tests
// come from the residuals alone. exp(-200) is about 1e-87, far below the smallest positive float.
constexpr float kNoPrior = -200.0f;  // softplus underflows to exactly 0

// A small valid bundle to break one field at a time.
BundleSpec base_spec() { return test_support::seeded_bundle(3, 0, 8, 2, 1, 8, 6, U"中国人", 1); }

// ---------------------------------------------------------------- reader

TEST(RerankerBundle, ReadsEveryFieldOfAValidBundle) {
  // The sizes 16, 4, 2, 24 and 9 and the later limit of 5 all differ, so two fields read in the
  // wrong order cannot pass unnoticed.
  BundleSpec spec = test_support::seeded_bundle(3, 1, 16, 4, 2, 24, 9, U"中国人", 7);
  spec.label = "标签";
  spec.metadata = "{\"a\":1}";
  spec.digest[31] = 0xAB;
  spec.max_candidates = 5;
  // The gate of -0.0f must load: it compares equal to zero and is not negative. The comparison
  // below uses float equality, so it holds whichever sign of zero the reader keeps.
  spec.gates = {0.5f, -0.0f, 0.0f, 3.0f};
  spec.tensor("raw_rank_weight").values = {1.5f};
  auto model = load(spec);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->label(), "标签");
  EXPECT_EQ(model->metadata(), "{\"a\":1}");
  EXPECT_EQ(model->checkpoint_digest()[31], 0xAB);
  EXPECT_EQ(model->input_mode(), 1);
  EXPECT_EQ(model->hidden(), 16u);
  EXPECT_EQ(model->heads(), 4u);
  EXPECT_EQ(model->layer_count(), 2u);
  EXPECT_EQ(model->feedforward(), 24u);
  EXPECT_EQ(model->max_length(), 9u);
  EXPECT_EQ(model->max_candidates(), 5u);
  EXPECT_EQ(model->gate_thresholds(), (std::array<float, 4>{0.5f, 0.0f, 0.0f, 3.0f}));
  EXPECT_EQ(model->raw_rank_weight(), 1.5f);
  // Four special tokens come first and the three characters take ids 4, 5 and 6, which gives 7
  // entries.
  EXPECT_EQ(model->vocabulary_size(), 7u);
  EXPECT_EQ(model->token_of(U'中'), 4u);
  EXPECT_EQ(model->token_of(U'人'), 6u);
  EXPECT_EQ(model->token_of(U'a'), kUnknownToken);
  EXPECT_EQ(model->cached_count(), 0u);
}

TEST(RerankerBundle, OlderVersionsHaveNoModeOrDtypeBytes) {
  for (std::uint32_t version : {1u, 2u}) {
    BundleSpec spec = test_support::seeded_bundle(version, 1, 8, 2, 1, 8, 6, U"中", 3);
    const Bytes bytes = test_support::write_bundle(spec);
    auto model = NeuralReranker::from_bytes(bytes);
    ASSERT_TRUE(model.has_value()) << version << ": " << model.error().message;
    // Version 1 has no mode byte and reads as mode 0.
    EXPECT_EQ((*model)->input_mode(), version == 1 ? 0 : 1);
    // A version 3 bundle of the same content is one byte per tensor longer.
    BundleSpec v3 = spec;
    v3.version = 3;
    // The final term is the mode byte that version 1 leaves out. With n tensors, version 3 is n
    // bytes longer than version 2 and n + 1 bytes longer than version 1.
    EXPECT_EQ(test_support::write_bundle(v3).size(), bytes.size() + spec.tensors.size() + (version == 1 ? 1 : 0));
  }
}

TEST(RerankerBundle, VocabularyEntries) {
  BundleSpec spec = base_spec();
  // Id 1 with two characters maps nothing; one character at ids 7 and 9
  // maps to 9.
  spec.vocabulary = {"[PAD]", "中国", "[CLS]", "[SEP]", "人", "a", "b", "字", "c", "字"};
  // The embedding needs one row per vocabulary entry. The base spec has 7 rows of 8 values; ten
  // entries need 10 × 8 = 80 values, or the bundle would be refused for the shape of token.weight.
  spec.tensor("token.weight") = TensorSpec::of({10, 8}, std::vector<float>(80, 0.5f));
  auto model = load(spec);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->token_of(U'字'), 9u);
  EXPECT_EQ(model->token_of(U'中'), kUnknownToken);
  EXPECT_EQ(model->token_of(U'人'), 4u);
}

TEST(RerankerBundle, Int8TensorsAreDequantisedPerRow) {
  BundleSpec spec = base_spec();
  // make_int8 must leave in values the numbers the reader will get back after dequantising: the
  // raw rank weight below is compared with them exactly.
  for (auto& [name, tensor] : spec.tensors) test_support::make_int8(tensor);
  // A zero scale is accepted: the row (国, id 5) reads as zeros.
  TensorSpec& token = spec.tensor("token.weight");
  token.scales[5] = 0.0f;
  // Row 5 begins at value 5 × 8 = 40. Its values are cleared along with the scale so that the spec
  // describes the same zero row the model reads; otherwise the reference would be computed from
  // other numbers.
  std::fill_n(token.values.begin() + 5 * 8, 8, 0.0f);
  auto model = load(spec);
  ASSERT_NE(model, nullptr);
  // Rank 0: one row, one scale.
  EXPECT_EQ(model->raw_rank_weight(), spec.tensor("raw_rank_weight").values[0]);
  const Words words = {"国", "中国", "人"};
  auto got = model->encode(words, "");
  auto expected = test_support::reference_residuals(spec, words, "");
  ASSERT_TRUE(got && expected);
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_NEAR((*got)[i], (*expected)[i], 1e-5) << words[i];
}

// Most cases carry one deliberate fault, and the expected message tells which check caught it.
// Where a case breaks two rules, the message also fixes which check runs first, so reordering the
// reader's checks can fail here even if every bundle is still refused.
TEST(RerankerBundle, RefusesEachFaultInStepOrder) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  std::vector<Case> cases;
  // Each call starts from a fresh base spec, so faults do not add up from one case to the next.
  auto with = [&](const char* name, std::string message, auto change) {
    BundleSpec spec = base_spec();
    change(spec);
    cases.push_back({name, test_support::write_bundle(spec), std::move(message)});
  };
  // Seven bytes are too few for the 8-byte magic, so the answer is truncation and not a wrong
  // magic.
  cases.push_back({"7 bytes", Bytes(7, 0), "truncated VLNR model"});
  // The explicit length of 8 keeps the two trailing NUL bytes. Built from the literal alone, the
  // string would end at the first NUL and be 6 bytes long.
  with("wrong magic", "invalid VLNR magic", [](BundleSpec& s) { s.magic = std::string("VLNRV1\0\0", 8); });
  with("version 0", "unsupported VLNR format version", [](BundleSpec& s) { s.version = 0; });
  with("version 4", "unsupported VLNR format version", [](BundleSpec& s) { s.version = 4; });
  with("label of 129 bytes", "VLNR string exceeds safety limit", [](BundleSpec& s) { s.label.assign(129, 'l'); });
  with("label not UTF-8", "VLNR string is not valid UTF-8", [](BundleSpec& s) { s.label = "\xFF"; });
  with("metadata of 2049 bytes", "VLNR string exceeds safety limit", [](BundleSpec& s) { s.metadata.assign(2049, 'm'); });
  with("input mode 2", "unknown VLNR input mode", [](BundleSpec& s) { s.input_mode = 2; });
  // 7 is not divisible by the base spec's 2 heads either, so this also shows that the range check
  // comes before the divisibility check.
  with("hidden 7", "hidden is outside the supported range", [](BundleSpec& s) { s.hidden = 7; });
  with("heads 17", "heads is outside the supported range", [](BundleSpec& s) { s.heads = 17; });
  with("layers 13", "layers is outside the supported range", [](BundleSpec& s) { s.layers = 13; });
  with("feedforward 1025", "feedforward is outside the supported range", [](BundleSpec& s) { s.feedforward = 1025; });
  with("max_length 2", "max_length is outside the supported range", [](BundleSpec& s) { s.max_length = 2; });
  with("max_candidates 33", "max_candidates is outside the supported range", [](BundleSpec& s) { s.max_candidates = 33; });
  // 16 heads is within range, so the case gets as far as the division: 8 % 16 is 8, not 0.
  with("hidden 8 with 16 heads", "hidden size must be divisible by attention heads", [](BundleSpec& s) { s.heads = 16; });
  // Even a tiny negative value is refused, while -0.0f is accepted in
  // ReadsEveryFieldOfAValidBundle. The check therefore has to compare values and not look at the
  // sign bit.
  with("gate -1e-30", "gate threshold must be a finite non-negative number", [](BundleSpec& s) { s.gates[2] = -1e-30f; });
  with("gate infinite", "gate threshold must be a finite non-negative number",
       [](BundleSpec& s) { s.gates[0] = std::numeric_limits<float>::infinity(); });
  with("gate NaN", "gate threshold must be a finite non-negative number",
       [](BundleSpec& s) { s.gates[3] = std::numeric_limits<float>::quiet_NaN(); });
  // vocabulary_ids replaces the ids that are written. The last two of the seven are swapped, so
  // the reader meets 6 where 5 is due.
  with("ids not contiguous", "vocabulary ids must be contiguous", [](BundleSpec& s) {
    s.vocabulary_ids = {0, 1, 2, 3, 4, 6, 5};
  });
  with("vocabulary text of 17 bytes", "VLNR string exceeds safety limit", [](BundleSpec& s) { s.vocabulary[5].assign(17, 'v'); });
  // A 3-entry vocabulary fails only after all three entries were read: the
  // bad third text is reported first.
  with("3 entries, the last not UTF-8", "VLNR string is not valid UTF-8", [](BundleSpec& s) {
    s.vocabulary = {"a", "b", "\xC3"};
  });
  with("3 entries", "vocabulary is missing special tokens", [](BundleSpec& s) { s.vocabulary.resize(3); });
  with("no entries", "vocabulary is missing special tokens", [](BundleSpec& s) { s.vocabulary.clear(); });
  // The count is patched into finished bytes, which avoids building 100,001 entries. The offset is
  // the sum of magic, version, length-prefixed label and metadata, digest, mode, six sizes and
  // four gates: 106. A change to the base label or metadata moves it.
  cases.push_back({"vocabulary count 100,001", [] {
                     Bytes b = test_support::write_bundle(base_spec());
                     // The count follows 8 + 4 + 4+11 + 4+2 + 32 + 1 + 24 + 16 bytes.
                     const std::size_t at = 8 + 4 + 4 + 11 + 4 + 2 + 32 + 1 + 24 + 16;
                     // The count is little-endian: 0x01 × 65536 + 0x86 × 256 + 0xA1 = 65536 +
                     // 34304 + 161 = 100,001. Higher bytes can stay as written, since the original
                     // count of 7 leaves them zero.
                     b[at] = 0xA1;
                     b[at + 1] = 0x86;
                     b[at + 2] = 0x01;  // 100,001
                     return b;
                   }(),
                   "vocabulary count exceeds safety limit"});
  // The current size goes into each name, so the added tensors are all distinct and the count is
  // the only thing wrong.
  with("257 tensors", "tensor count exceeds safety limit", [](BundleSpec& s) {
    while (s.tensors.size() < 257) s.tensors.emplace_back("extra" + std::to_string(s.tensors.size()), TensorSpec::of({1}, {0}));
  });
  with("tensor name of 257 bytes", "VLNR string exceeds safety limit",
       [](BundleSpec& s) { s.tensors[0].first.assign(257, 't'); });
  with("rank 5", "tensor rank exceeds 4", [](BundleSpec& s) { s.tensors[0].second.dimensions = {1, 1, 1, 1, 1}; });
  with("dimension 0", "tensor dimension is outside the supported range",
       [](BundleSpec& s) { s.tensors[0].second.dimensions = {0, 8}; });
  // One above the largest accepted dimension: the next case uses 100,000 four times and gets past
  // this check.
  with("dimension 100,001", "tensor dimension is outside the supported range",
       [](BundleSpec& s) { s.tensors[0].second.dimensions = {100'001}; });
  // The product is 10^20, more than the 1.8 × 10^19 a 64-bit unsigned integer can hold. Three such
  // dimensions give only 10^15, so the fourth one is what overflows.
  with("four dimensions of 100,000", "tensor shape overflow",
       [](BundleSpec& s) { s.tensors[0].second.dimensions = {100'000, 100'000, 100'000, 100'000}; });
  with("value count 8,000,001", "tensor value count exceeds safety limit",
       [](BundleSpec& s) { s.tensors[0].second.value_count = 8'000'001; });
  // token.weight is the first tensor, with 7 rows of 8, so 56 values are due and 55 contradict the
  // dimensions.
  with("value count off by one", "tensor token.weight has inconsistent shape",
       [](BundleSpec& s) { s.tensors[0].second.value_count = 55; });
  with("dtype 2", "tensor token.weight has an unknown dtype", [](BundleSpec& s) { s.tensors[0].second.dtype = 2; });
  // There is one scale per row, and here only row 3 is bad. A scale of zero is valid, as
  // Int8TensorsAreDequantisedPerRow shows, so the limit lies exactly between zero and the negative
  // numbers.
  with("negative int8 scale", "tensor token.weight has an invalid int8 row scale", [](BundleSpec& s) {
    test_support::make_int8(s.tensors[0].second);
    s.tensors[0].second.scales[3] = -1e-30f;
  });
  with("NaN value", "tensor position.weight contains non-finite data",
       [](BundleSpec& s) { s.tensor("position.weight").values[7] = std::numeric_limits<float>::quiet_NaN(); });
  with("infinite value", "tensor head.1.bias contains non-finite data",
       [](BundleSpec& s) { s.tensor("head.1.bias").values[0] = -std::numeric_limits<float>::infinity(); });
  cases.push_back({"last value cut short", [] {
                     Bytes b = test_support::write_bundle(base_spec());
                     b.pop_back();
                     return b;
                   }(),
                   "truncated VLNR model"});
  // The second copy has the same contents as the first: a repeated name is refused even when
  // nothing would be lost by taking either one.
  with("duplicate tensor", "duplicate tensor head.0.bias",
       [](BundleSpec& s) { s.tensors.push_back({"head.0.bias", s.tensor("head.0.bias")}); });
  // One spare byte fails before any required tensor is looked for.
  with("one spare byte", "trailing data after VLNR tensor bundle", [](BundleSpec& s) {
    s.remove("token.weight");
    s.trailing = "x";
  });
  with("missing token.weight", "missing tensor token.weight", [](BundleSpec& s) { s.remove("token.weight"); });
  with("missing layer tensor", "missing tensor encoder.layers.0.norm2.bias",
       [](BundleSpec& s) { s.remove("encoder.layers.0.norm2.bias"); });
  // [1, 8] holds the same 8 values as [8], so the value count agrees and only the comparison with
  // the expected dimensions can catch it.
  with("[H] stored as [1, H]", "tensor head.0.weight has an invalid shape",
       [](BundleSpec& s) { s.tensor("head.0.weight").dimensions = {1, 8}; });
  // 6 × 8 = 48 is consistent in itself; it fails because the vocabulary has 7 entries.
  with("token.weight one row short", "tensor token.weight has an invalid shape", [](BundleSpec& s) {
    s.tensor("token.weight") = TensorSpec::of({6, 8}, std::vector<float>(48, 0.0f));
  });
  // A scalar has rank 0. [1] also holds one value, so the rank and not the count has to be
  // compared.
  with("raw_rank_weight as [1]", "tensor raw_rank_weight is not a scalar",
       [](BundleSpec& s) { s.tensor("raw_rank_weight").dimensions = {1}; });
  with("missing raw_rank_weight", "missing tensor raw_rank_weight", [](BundleSpec& s) { s.remove("raw_rank_weight"); });
  with("unexpected tensor", "VLNR bundle contains unexpected tensors",
       [](BundleSpec& s) { s.tensors.emplace_back("head.2.weight", TensorSpec::of({1}, {0})); });
  // The name would be valid in a two-layer bundle. With layers = 1 only layer 0 is looked up,
  // which leaves this tensor over.
  with("a second layer's tensors without layers = 2", "VLNR bundle contains unexpected tensors", [](BundleSpec& s) {
    s.tensors.emplace_back("encoder.layers.1.norm1.bias", TensorSpec::of({8}, std::vector<float>(8, 0.0f)));
  });
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.message) << c.name;
}

// At exactly the limit the size check passes and parsing runs on to the padding, hence the
// trailing-data message; one more byte must be refused for its size instead. Reserving the extra
// byte first spares push_back a copy of the whole buffer.
TEST(RerankerBundle, SizeLimitIsExactly64MiB) {
  Bytes bytes = test_support::write_bundle(base_spec());
  bytes.reserve(kMaxBundleBytes + 1);
  bytes.resize(kMaxBundleBytes, 'x');
  EXPECT_EQ(error_of(bytes), "trailing data after VLNR tensor bundle");
  bytes.push_back('x');
  EXPECT_EQ(error_of(bytes), "model exceeds the 64 MiB safety limit");
}

// ---------------------------------------------------------------- encoder

std::string bits_of(const std::vector<float>& values) {
  // Comparing bit patterns tells -0 from +0, which float equality would not, and a mismatch prints
  // as integers: 1.0f becomes 1065353216.
  std::string out;
  for (float v : values) out += std::to_string(std::bit_cast<std::uint32_t>(v)) + " ";
  return out;
}

TEST(RerankerEncoder, ExactLinearMapsMatchTheReferenceBitForBit) {
  // The list includes an empty word, characters outside the vocabulary and a word of ten. Ten
  // characters with start token and separator make 12: too long for the bundles with max_length 8,
  // an exact fit for the one with 12.
  const Words words = {"中国", "中国人", "人", "", "ab中", "国国国国国国国国国国"};
  struct Case {
    const char* name;
    BundleSpec spec;
  };
  std::vector<Case> cases;
  cases.push_back({"zero", test_support::zero_bundle(8, 2, 2, 8, 8, U"中国人")});
  cases.push_back({"identity, 1 layer", test_support::identity_bundle(8, 2, 1, 8, 8, U"中国人", 1)});
  cases.push_back({"identity, 3 layers, F < H", test_support::identity_bundle(16, 4, 3, 8, 12, U"中国人", 2)});
  cases.push_back({"identity, F > H, mode 1", test_support::identity_bundle(8, 1, 2, 32, 16, U"中国人", 3)});
  cases.back().spec.input_mode = 1;
  for (const Case& c : cases) {
    auto model = load(c.spec);
    ASSERT_NE(model, nullptr);
    auto got = model->encode(words, "zhongguo");
    auto expected = test_support::reference_residuals(c.spec, words, "zhongguo");
    ASSERT_TRUE(got.has_value()) << c.name;
    ASSERT_TRUE(expected.has_value()) << c.name;
    // No tolerance is allowed here, so even a change in the order of floating-point operations can
    // fail this test while the seeded comparison, with its 1e-4, still passes.
    EXPECT_EQ(bits_of(*got), bits_of(*expected)) << c.name;
  }
}

TEST(RerankerEncoder, SeededBundlesAgreeWithTheReference) {
  const Words words = {"中国", "中国人民", "人民", "国", "中华人民共和国", "zz"};
  struct Case {
    std::uint32_t version;
    std::uint8_t mode;
    bool int8;
    std::uint32_t layers;
    std::uint32_t hidden;
    std::uint32_t heads;
  };
  // int8 appears only with version 3, because older bundles have no dtype byte to announce it.
  const Case cases[] = {{1, 0, false, 1, 16, 2},  {2, 1, false, 2, 16, 4}, {2, 0, false, 3, 32, 4},
                        {3, 0, true, 2, 24, 3},   {3, 1, true, 3, 16, 1},  {3, 1, false, 1, 8, 8}};
  std::uint32_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " mode " << int(c.mode) << " int8 " << c.int8
                                    << " layers " << c.layers);
    BundleSpec spec = test_support::seeded_bundle(c.version, c.mode, c.hidden, c.heads, c.layers, 2 * c.hidden, 10,
                                                  U"中国人民华共和", ++seed);
    if (c.int8) {
      for (auto& [name, tensor] : spec.tensors) {
        // Biases stay as floats, so one bundle mixes both dtypes. The scalar raw_rank_weight also
        // ends in "weight" and is quantised with the rest.
        if (name.ends_with("weight")) test_support::make_int8(tensor);
      }
    }
    auto model = load(spec);
    ASSERT_NE(model, nullptr);
    auto got = model->encode(words, "中华");
    auto expected = test_support::reference_residuals(spec, words, "中华");
    ASSERT_TRUE(got && expected);
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_NEAR((*got)[i], (*expected)[i], 1e-4) << words[i];
    // Words differ, and in mode 1 so do contexts.
    EXPECT_NE((*got)[0], (*got)[1]);
    if (c.mode == 1) {
      // In mode 1 another context must change the residual; in mode 0 it must leave it exactly
      // equal, not merely close.
      EXPECT_NE((*model->encode(words, "人民"))[0], (*got)[0]);
    } else {
      EXPECT_EQ((*model->encode(words, "人民"))[0], (*got)[0]);
    }
  }
}

TEST(RerankerEncoder, SequencesAreCutAtMaxLength) {
  // max_length 6: a word of 5 characters fills it with the start token; its
  // separator and, in mode 1, the context are dropped.
  for (std::uint8_t mode : {0, 1}) {
    BundleSpec spec = test_support::seeded_bundle(3, mode, 16, 2, 2, 16, 6, U"一二三四五六七", 5);
    auto model = load(spec);
    ASSERT_NE(model, nullptr);
    // Cut to six tokens, the longer word loses 六 and 七 and becomes the same sequence as the
    // shorter one: start token plus five characters. Exact equality shows that nothing of the
    // dropped part reaches the residual.
    const Words five = {"一二三四五", "一二三四五六七"};
    auto a = model->encode(five, "abc");
    auto b = model->encode(five, "xyz");
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)[0], (*a)[1]) << int(mode);
    EXPECT_EQ((*a)[0], (*b)[0]) << int(mode);
    // Four characters keep the separator: another sequence.
    EXPECT_NE((*model->encode(Words{"一二三四"}, "abc"))[0], (*a)[0]);
  }
}

TEST(RerankerEncoder, CharactersOutsideTheVocabularyAreAllUnknown) {
  BundleSpec spec = test_support::seeded_bundle(3, 0, 16, 2, 1, 16, 8, U"中", 9);
  // Only multi-character entries besides the specials: nothing maps.
  spec.vocabulary[4] = "中国";
  auto model = load(spec);
  ASSERT_NE(model, nullptr);
  // The first three words each become two unknown tokens and must score the same, 中中 included,
  // since the vocabulary's only 中 was just replaced. 甲 is a single unknown token, so its sequence
  // is shorter and its score differs.
  auto r = model->encode(Words{"甲乙", "丙丁", "中中", "甲"}, "");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0], (*r)[1]);
  EXPECT_EQ((*r)[0], (*r)[2]);
  EXPECT_NE((*r)[0], (*r)[3]);
}

TEST(RerankerEncoder, GivesUpOnNonFiniteStates) {
  // Huge embeddings overflow the attention scores of the identity bundle.
  BundleSpec spec = test_support::identity_bundle(8, 1, 1, 8, 8, U"中", 4);
  // 3e38 is just under the largest float, about 3.4e38, so adding two such values already gives
  // infinity.
  for (float& v : spec.tensor("token.weight").values) v = 3e38f;
  for (float& v : spec.tensor("encoder.layers.0.norm1.weight").values) v = 3e38f;
  auto model = load(spec);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->encode(Words{"中", "中中"}, ""), std::nullopt);
  EXPECT_EQ(test_support::reference_residuals(spec, Words{"中", "中中"}, ""), std::nullopt);
  // Two words are offered because a single one gives no order anyway, which would hide the reason.
  // The empty cache afterwards shows that no score from a failed run is kept for later calls.
  EXPECT_EQ(model->order_words(Words{"中", "中中"}, ""), std::nullopt);
  EXPECT_EQ(model->cached_count(), 0u);
}

// ---------------------------------------------------------------- decisions

TEST(RerankerDecision, MarginAgainstTheGate) {
  EXPECT_EQ(softplus(kNoPrior), 0.0f);
  const std::array<float, 4> gates = {0.5f, 0.5f, 0.5f, 0.5f};
  // The largest float below the gate. The margin is the best score minus word 0's: 0.5 − 0 equals
  // the gate and passes, one step less does not, so the comparison includes equality.
  const float below = std::nextafter(0.5f, 0.0f);
  EXPECT_EQ(decide_order(std::vector<float>{0.0f, 0.5f}, kNoPrior, gates, 2), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(decide_order(std::vector<float>{0.0f, below}, kNoPrior, gates, 2), std::nullopt);
  // Word 0 still first: nothing, whatever the gate.
  EXPECT_EQ(decide_order(std::vector<float>{1.0f, 0.5f}, kNoPrior, {0, 0, 0, 0}, 2), std::nullopt);
  // Non-finite scores give nothing.
  EXPECT_EQ(decide_order(std::vector<float>{0.0f, std::numeric_limits<float>::infinity()}, kNoPrior, {0, 0, 0, 0}, 2),
            std::nullopt);
}

TEST(RerankerDecision, GateChosenByTheTopWordsLength) {
  const std::array<float, 4> gates = {1.0f, 2.0f, 3.0f, 4.0f};
  struct Case {
    std::size_t characters;
    std::size_t gate;
  };
  for (auto [characters, gate] : {Case{0, 0}, Case{5, 0}, Case{6, 1}, Case{8, 1}, Case{9, 2}, Case{12, 2},
                                  Case{13, 3}, Case{40, 3}}) {
    const float at = gates[gate];
    EXPECT_TRUE(decide_order(std::vector<float>{0.0f, at}, kNoPrior, gates, characters)) << characters;
    EXPECT_FALSE(decide_order(std::vector<float>{0.0f, std::nextafter(at, 0.0f)}, kNoPrior, gates, characters))
        << characters;
  }
}

TEST(RerankerDecision, PriorSortAndTies) {
  // Equal scores keep their order.
  EXPECT_EQ(decide_order(std::vector<float>{0.0f, 1.0f, 1.0f, 0.5f}, kNoPrior, {0, 0, 0, 0}, 1),
            (std::vector<std::size_t>{1, 2, 3, 0}));
  // The sort key follows the IEEE 754 total order: +0 above −0.
  const float ordered[] = {-std::numeric_limits<float>::infinity(), -2.0f, -1e-40f, -0.0f, 0.0f, 1e-40f, 3.0f,
                           std::numeric_limits<float>::infinity()};
  // Ordinary float comparison treats -0 and +0 as equal, so the keys are compared instead.
  // Infinities and values too small to be normal floats must also fall in place.
  for (std::size_t i = 1; i < std::size(ordered); ++i) {
    EXPECT_LT(total_order_key(ordered[i - 1]), total_order_key(ordered[i])) << ordered[i];
  }
  // The prior 1/log2(i + 2) · softplus(w): with w = ln(e − 1), softplus is
  // 1, so word 0 gains 1 and word 2 gains 0.5 over their residuals.
  const float w = std::log(std::exp(1.0f) - 1.0f);
  EXPECT_NEAR(softplus(w), 1.0f, 1e-6f);
  // For large input the exact result exceeds x by about e^-25, or 1.4e-11, while neighbouring
  // floats near 25 are 1.9e-6 apart, so x itself is the right answer.
  EXPECT_EQ(softplus(25.0f), 25.0f);
  // The gains are 1, 0.63 and 0.5, so the scores are 1, 0.63 and 0.95 and word 0 stays first. With
  // 0.55 in the next line word 2 reaches 1.05 and leads by 0.05, enough for a gate of zero.
  EXPECT_EQ(decide_order(std::vector<float>{0.0f, 0.0f, 0.45f}, w, {0, 0, 0, 0}, 1), std::nullopt);
  EXPECT_EQ(decide_order(std::vector<float>{0.0f, 0.0f, 0.55f}, w, {0, 0, 0, 0}, 1), (std::vector<std::size_t>{2, 0, 1}));
}

TEST(RerankerDecision, GeluAndLayerNorm) {
  // Against erf from the C library: the approximation is within 1.5e-7.
  for (float v : {-4.0f, -1.0f, -0.25f, 0.0f, 0.3f, 1.0f, 2.5f, 6.0f}) {
    // The error in erf is multiplied by v / 2, at most 3 here, which makes about 4.5e-7. The rest
    // of the tolerance is for float rounding.
    EXPECT_NEAR(gelu(v), 0.5f * v * (1.0f + std::erf(v / std::sqrt(2.0f))), 2e-6f) << v;
  }
  const float row[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  // Each column isolates one part: column 0 is the plain normalised value, column 1 adds a bias,
  // column 2 doubles the value, and column 3 has weight 0, so only its bias of 7 remains.
  const float weight[4] = {1.0f, 1.0f, 2.0f, 0.0f};
  const float bias[4] = {0.0f, 0.5f, 0.0f, 7.0f};
  float out[4];
  layer_norm_matrix(row, 1, 4, weight, bias, out);
  // Mean 2.5, population variance 1.25.
  const float inv = 1.0f / std::sqrt(1.25f + kLayerNormEpsilon);
  EXPECT_FLOAT_EQ(out[0], -1.5f * inv);
  EXPECT_FLOAT_EQ(out[1], -0.5f * inv + 0.5f);
  EXPECT_FLOAT_EQ(out[2], 0.5f * inv * 2.0f);
  EXPECT_FLOAT_EQ(out[3], 7.0f);
}

TEST(RerankerDecision, LinearMapIsInputTimesWeightTransposed) {
  const float input[6] = {1, 2, 3, 4, 5, 6};               // 2 × 3
  const float weight[6] = {1, 0, -1, 0.5f, 0.5f, 0.5f};    // 2 × 3: [out, in]
  const float bias[2] = {10, 20};
  float out[4];
  linear_matrix(input, 2, 3, weight, bias, 2, out);
  // Every number is exactly representable, so equality is safe to demand. The results are 8, 23, 8
  // and 27.5, one row per input row; reading weight as [in, out] would give others.
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1 - 3 + 10, 3 + 20, 4 - 6 + 10, 7.5f + 20}));
}

// ---------------------------------------------------------------- order_words

TEST(RerankerOrder, FavouredWordMovesToTheTop) {
  auto model = load(test_support::favouring_bundle(U'好', 0.0f));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->order_words(Words{"你", "号", "你好", "哈"}, "nihao"), (std::vector<std::size_t>{2, 0, 1, 3}));
  // Nothing to gain: no answer.
  EXPECT_EQ(model->order_words(Words{"你好", "号", "哈"}, "nihao"), std::nullopt);
  // Neither word contains the favoured character, so the scores tie, word 0 stays on top and no
  // order is returned.
  EXPECT_EQ(model->order_words(Words{"你", "号"}, "nihao"), std::nullopt);
  EXPECT_EQ(model->order_words(Words{"好"}, "hao"), std::nullopt);
  // A gate above the margin keeps the order.
  auto strict = load(test_support::favouring_bundle(U'好', 100.0f));
  ASSERT_NE(strict, nullptr);
  EXPECT_EQ(strict->order_words(Words{"你", "号", "你好", "哈"}, "nihao"), std::nullopt);
}

TEST(RerankerOrder, OnlyTheFirstMaxCandidatesAreScored) {
  BundleSpec spec = test_support::favouring_bundle(U'好', 0.0f);
  spec.max_candidates = 2;
  auto model = load(spec);
  ASSERT_NE(model, nullptr);
  // The returned order covers only the two scored words, not all five. A caller has to keep the
  // remaining words in place itself.
  EXPECT_EQ(model->order_words(Words{"你", "好", "a", "b", "c"}, ""), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(model->cached_count(), 2u);
  // The favoured word third: beyond the two scored, nothing moves.
  EXPECT_EQ(model->order_words(Words{"你", "a", "好", "b", "c"}, ""), std::nullopt);
}

TEST(RerankerCache, ModeZeroIgnoresTheContext) {
  auto model = load(test_support::seeded_bundle(3, 0, 16, 2, 1, 16, 8, U"中国人", 21));
  ASSERT_NE(model, nullptr);
  const Words words = {"中国", "国人", "人", "中"};
  const auto first = model->order_words(words, "zhongguo");
  // encoder_runs counts batches, not words: four new words take one run.
  EXPECT_EQ(model->encoder_runs(), 1u);
  EXPECT_EQ(model->order_words(words, "something else"), first);
  EXPECT_EQ(model->encoder_runs(), 1u);
  // One new word: one more run, for it alone.
  model->order_words(Words{"中国", "国人", "新"}, "");
  // The two known words come from the cache, so the count goes from 4 to 5 although three words
  // were offered.
  EXPECT_EQ(model->encoder_runs(), 2u);
  EXPECT_EQ(model->cached_count(), 5u);
  // The same text twice is scored twice and stored once.
  model->order_words(Words{"两", "两"}, "");
  EXPECT_EQ(model->cached_count(), 6u);
}

TEST(RerankerCache, ModeOneStartsOverOnANewContext) {
  auto model = load(test_support::seeded_bundle(3, 1, 16, 2, 1, 16, 12, U"中国人", 22));
  ASSERT_NE(model, nullptr);
  const Words words = {"中国", "国人", "人"};
  model->order_words(words, "zhongguo");
  model->order_words(words, "zhongguo");
  EXPECT_EQ(model->encoder_runs(), 1u);
  model->order_words(Words{"中"}, "zhongguoren");  // too few words: nothing happens
  // The call above gives up before it looks at the context. Had the new context been taken up, the
  // old three entries would be gone.
  EXPECT_EQ(model->cached_count(), 3u);
  model->order_words(words, "zhongguoren");
  EXPECT_EQ(model->encoder_runs(), 2u);
  // Three and not six: entries made under the old context are dropped, because in mode 1 a word's
  // score depends on the context as well.
  EXPECT_EQ(model->cached_count(), 3u);
}

TEST(RerankerCache, FullCacheIsEmptiedWhole) {
  BundleSpec spec = test_support::zero_bundle(8, 1, 1, 8, 4, U"");
  spec.max_candidates = 32;
  auto model = load(spec);
  ASSERT_NE(model, nullptr);
  std::vector<std::string> texts;
  for (int i = 0; i < 4097; ++i) texts.push_back("w" + std::to_string(i));
  // The views point into texts, which is completely filled before the first call and not changed
  // afterwards. A count above 32 would be cut to max_candidates, and the surplus words would never
  // reach the cache.
  auto offer = [&](std::size_t from, std::size_t count) {
    std::vector<std::string_view> words(texts.begin() + from, texts.begin() + from + count);
    model->order_words(words, "");
  };
  // 127 full batches make 4064 words and a last one of 26 brings the total to 4090.
  for (std::size_t from = 0; from < 4090; from += 32) offer(from, std::min<std::size_t>(32, 4090 - from));
  ASSERT_EQ(model->cached_count(), 4090u);
  offer(4090, 6);
  // 4090 + 6 = 4096 is still allowed; the cache is emptied only when an entry would go beyond
  // that.
  EXPECT_EQ(model->cached_count(), 4096u);
  offer(4095, 2);  // one known, one new
  // The new word does not fit, so everything goes, the known word's entry too, and only the new
  // word is stored.
  EXPECT_EQ(model->cached_count(), 1u);
}

TEST(RerankerCache, ThreadsSharingOneModelGetTheSingleThreadedAnswers) {
  // Mode 1, so that threads with different contexts keep emptying the
  // shared cache under each other; no prior and no gate, so that most
  // lists are reordered.
  BundleSpec spec = test_support::seeded_bundle(3, 1, 16, 2, 2, 16, 12, U"中国人民华", 23);
  spec.tensor("raw_rank_weight").values = {kNoPrior};
  const std::vector<Words> lists = {{"中国", "人民", "国人"}, {"中华", "人民", "民"}, {"国", "中", "人", "华"}};
  const std::vector<std::string> contexts = {"zhong", "zhongguo", "ren"};
  auto single = load(spec);
  ASSERT_NE(single, nullptr);
  std::vector<std::optional<std::vector<std::size_t>>> expected_orders;
  for (const Words& words : lists) {
    for (const std::string& context : contexts) expected_orders.push_back(single->order_words(words, context));
  }
  // Guards the test itself: if nearly all expected answers were empty, the threads would agree
  // with them without proving much.
  EXPECT_GE(std::count_if(expected_orders.begin(), expected_orders.end(), [](const auto& o) { return o.has_value(); }), 3);
  auto shared = load(spec);
  ASSERT_NE(shared, nullptr);
  std::vector<std::thread> threads;
  // Sized before the threads start, so nothing reallocates, and each thread writes only its own
  // element; no lock is needed.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. Everything else is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        const std::size_t l = (t + round) % lists.size();
        // Within a round, threads 0, 1 and 2 use three different contexts, and over the rounds
        // they cover all nine pairs of list and context. Thread 3 repeats the pairs of thread 0,
        // since 3 × 2 is a multiple of 3.
        const std::size_t c = (t * 2 + round) % contexts.size();
        // Expected answers are stored list by list, with one entry per context: list 1 with
        // context 2 is at 1 × 3 + 2 = 5.
        if (shared->order_words(lists[l], contexts[c]) != expected_orders[l * contexts.size() + c]) ++mismatches[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

}  // namespace
}  // namespace vl_engine::neural_reranker

/*
 * Brings typed keys and runtime codes to one canonical spelling, so that a runtime code can be
 * found by its syllable. A mapper with a decoder decodes keys as double pinyin first; one without
 * takes them as they stand. RuntimeCodeReader::add files codes under the result of query_code, and
 * runtime_key looks them up by that same form.
 */
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

#include <limits>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_pinyin_learning {

namespace {

// White_Space and apostrophes removed, the rest fully lower-cased;
// malformed bytes are copied as they are.
std::string canonical_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = vl_base::next_scalar(text, pos);
    if (!c) {
      out.push_back(text[start]);
      // Step exactly one byte past the start, wherever the failed read left pos, so that no byte
      // is lost or copied twice.
      pos = start + 1;
      continue;
    }
    if (*c == U'\'' || vl_base::is_white_space(*c)) continue;
    vl_base::append_lower(out, *c);
  }
  return out;
}

bool is_one_scalar(std::string_view word) {
  auto it = vl_base::Scalars(word).begin();
  const auto end = vl_base::Scalars(word).end();
  if (it == end) return false;
  ++it;
  // The validity check turns away a malformed word that still iterates as a single item.
  return it == end && vl_base::is_valid_utf8(word);
}

}  // namespace

PinyinLearningMapper PinyinLearningMapper::for_scheme(std::string_view table_name) {
  PinyinLearningMapper mapper;
  mapper.decoder_ = DoublePinyinDecoder::for_table(table_name);
  return mapper;
}

std::expected<PinyinLearningMapper, PinyinSchemeError> PinyinLearningMapper::for_custom_schema(
    std::string_view scheme_id, std::string_view schema_text) {
  auto decoder = DoublePinyinDecoder::from_schema(scheme_id, schema_text);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  PinyinLearningMapper mapper;
  mapper.decoder_ = *std::move(decoder);
  return mapper;
}

PinyinLearningMapper PinyinLearningMapper::for_decoder(DoublePinyinDecoder decoder) {
  PinyinLearningMapper mapper;
  mapper.decoder_ = std::move(decoder);
  return mapper;
}

void PinyinLearningMapper::RuntimeCodeReader::add(std::string_view code, std::string_view word) {
  if (!is_one_scalar(word)) return;
  // Runs of the same code are decoded once. has_previous_ is needed because an empty code would
  // otherwise equal the initial previous_code_.
  if (!has_previous_ || code != previous_code_) {
    previous_code_.assign(code);
    previous_canonical_ = mapper_.query_code(code);
    has_previous_ = true;
  }
  if (previous_canonical_.empty()) return;
  mapper_.longest_runtime_key_ = std::max(mapper_.longest_runtime_key_, previous_canonical_.size());
  // try_emplace keeps the first code seen for a canonical form; later codes with the same form
  // change nothing.
  mapper_.runtime_codes_.try_emplace(previous_canonical_, code);
}

const std::string* PinyinLearningMapper::runtime_key(std::string_view syllable) const {
  const auto it = runtime_codes_.find(syllable);
  return it == runtime_codes_.end() ? nullptr : &it->second;
}

std::string PinyinLearningMapper::query_code(std::string_view keys) const {
  if (!decoder_) return canonical_text(keys);
  return canonical_text(decoder_->decode(keys).text);
}

std::optional<DecodedKeys> PinyinLearningMapper::decode(std::string_view keys) const {
  if (!decoder_) return std::nullopt;
  return decoder_->decode(keys);
}

bool PinyinLearningMapper::allows_raw_code_char(char32_t c) const noexcept {
  return c == U';' && decoder_ && decoder_->semicolon_key();
}

// Maps a length in decoded bytes back to a length in raw keys, by whole two-key chunks. If the
// chunks of "abcd" decode to 2 and 3 bytes, a decoded_length of 3 is reached in the second chunk,
// and the result is 4.
std::size_t PinyinLearningMapper::raw_consumed_len(std::string_view keys, std::size_t decoded_length) const {
  if (!decoder_) return std::min(keys.size(), decoded_length);
  if (decoded_length == 0) return 0;
  std::size_t total = 0;
  std::size_t chunk_start = 0;
  std::size_t keys_in_chunk = 0;
  for (auto it = vl_base::Scalars(keys).begin(), end = vl_base::Scalars(keys).end(); it != end;) {
    ++it;
    // A chunk is two keys, or the single key left at the end.
    if (++keys_in_chunk < 2 && it != end) continue;
    const std::size_t chunk_end = it.offset();
    const std::size_t length = decoder_->decode_chunk(keys.substr(chunk_start, chunk_end - chunk_start)).size();
    // The sum stops at the maximum instead of wrapping, which would make a long total look short.
    total = length > std::numeric_limits<std::size_t>::max() - total ? std::numeric_limits<std::size_t>::max()
                                                                       : total + length;
    if (total >= decoded_length) return chunk_end;
    chunk_start = chunk_end;
    keys_in_chunk = 0;
  }
  return keys.size();
}

}  // namespace vl_pinyin_learning

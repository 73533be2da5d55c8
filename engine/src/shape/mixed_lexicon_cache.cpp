// The mixed lexicon kept between sessions: the file image of a built
// lexicon, and loading a file back with every check that keeps later
// queries inside the trie and the sentence index, or rebuilding.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "shape/full_codes_pass.hpp"
#include "velto/base/diagnostics.hpp"
#include "velto/base/sha256.hpp"
#include "velto/engine/shape/shape_mixed_cache.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::shape_mixed {
namespace {

namespace label = probe::label;
using cache::CacheData;

constexpr std::string_view kRevision = "dictionary or shape revision";

// The stored full codes equal the ones computed from the table and the
// sentence index now; compared as they are computed, without a second map.
bool same_full_codes(const FullCodes& cached, const index::Index& table, const index::Index& sentence) {
  const shape_sentence::FullCodesPass pass(table, sentence, 2);
  if (pass.size() != cached.size()) return false;
  bool same = true;
  pass.for_each([&](char32_t c, std::span<const std::string_view> codes) {
    if (!same) return;
    auto it = cached.find(c);
    same = it != cached.end() && std::equal(codes.begin(), codes.end(), it->second.begin(), it->second.end());
  });
  return same;
}

template <typename T>
bool strictly_ascending(const std::vector<T>& list) noexcept {
  return std::adjacent_find(list.begin(), list.end(), [](const T& a, const T& b) { return !(a < b); }) == list.end();
}

// code_tokens(full) == tokens and partial_lists of it == partial, checked
// without building either map: every (fragment, character) pair that the
// full codes give is in `tokens`, whose lists hold distinct characters and
// no more pairs than that; the same for the two-letter lists. Fragments are
// looked up in `flat`, the flat form of `tokens` (same keys, same lists).
bool same_tokens(const FullCodes& full, const CodeTokens& tokens, const PartialLists& partial,
                 const FragmentTable& flat) {
  std::size_t stored_pairs = 0;
  std::size_t two_letter = 0;
  for (const auto& [fragment, characters] : tokens) {
    if (characters.empty() || !strictly_ascending(characters)) return false;
    stored_pairs += characters.size();
    two_letter += fragment.size() == 2;
  }
  std::size_t pairs = 0;
  std::vector<std::string_view> fragments;
  for (const auto& [c, codes] : full) {
    fragments.clear();
    for (const std::string& code : codes) {
      if (!std::all_of(code.begin(), code.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
        continue;
      }
      for (std::size_t l = std::min<std::size_t>(code.size(), 2); l <= code.size() && l > 0; ++l) {
        fragments.push_back(std::string_view(code).substr(0, l));
      }
    }
    std::sort(fragments.begin(), fragments.end());
    fragments.erase(std::unique(fragments.begin(), fragments.end()), fragments.end());
    for (std::string_view fragment : fragments) {
      const std::span<const char32_t> list = flat.find(fragment);
      if (list.data() == nullptr || !std::binary_search(list.begin(), list.end(), c)) return false;
    }
    pairs += fragments.size();
  }
  if (pairs != stored_pairs) return false;

  std::size_t listed = 0;
  for (const auto& [first, list] : partial) {
    if (list.empty() || !strictly_ascending(list)) return false;
    for (const std::string& fragment : list) {
      if (fragment.size() != 2 || static_cast<std::uint8_t>(fragment[0]) != first || flat.find(fragment).data() == nullptr) {
        return false;
      }
    }
    listed += list.size();
  }
  return listed == two_letter;
}

}  // namespace

std::expected<ShapeMixedLexicon, std::string> ShapeMixedLexicon::from_cache(
    std::span<const std::uint8_t> file, const std::shared_ptr<const index::Index>& sentence,
    const index::Index& table) {
  if (file.size() < cache::kHeaderSize || file.size() > cache::kFileLimit ||
      std::memcmp(file.data(), cache::kMagic.data(), cache::kMagic.size()) != 0) {
    return std::unexpected(std::string("header"));
  }
  const auto digest =
      probe::measure(label::mixed_trie_cache_checksum, [&] { return vl_base::sha256(file.subspan(cache::kHeaderSize)); });
  if (std::memcmp(digest.data(), file.data() + cache::kMagic.size(), digest.size()) != 0) {
    return std::unexpected(std::string("checksum"));
  }
  auto decoded = probe::measure(label::mixed_trie_cache_decode, [&] { return cache::decode(file); });
  if (!decoded) return std::unexpected(decoded.error());
  CacheData& data = *decoded;

  const auto identity = sentence->mapped_cache_identity();
  if (!identity || *identity != data.identity) return std::unexpected(std::string(kRevision));
  const bool same_full = probe::measure(label::mixed_trie_cache_full_codes,
                                        [&] { return same_full_codes(data.full, table, *sentence); });
  if (!same_full) return std::unexpected(std::string(kRevision));

  // Entries must stay inside the sentence index and characters inside the
  // full codes, which every query relies on.
  const auto trie_fault = probe::measure(label::mixed_trie_cache_trie, [&]() -> std::optional<std::string_view> {
    std::vector<char32_t> characters;
    characters.reserve(data.full.size());
    for (const auto& [c, codes] : data.full) characters.push_back(c);
    const KnownChars known(characters);
    if (auto fault = cache::trie_fault(data.nodes, data.roots, sentence->row_count(),
                                       [&known](char32_t c) { return known.contains(c); })) {
      return fault;
    }
    const std::size_t count = data.nodes.size();
    for (const auto& [node, list] : data.wide) {
      if (node >= count || list != sorted_children(data.nodes, node)) return "wide directory";
    }
    return std::nullopt;
  });
  if (trie_fault) return std::unexpected(std::string(*trie_fault));
  // The fragment check reads the flat tables, which are built from the
  // stored maps as they stand.
  ShapeMixedLexicon out;
  out.nodes = std::move(data.nodes);
  out.roots = std::move(data.roots);
  out.wide = std::move(data.wide);
  out.full = std::move(data.full);
  out.tokens = std::move(data.tokens);
  out.partial = std::move(data.partial);
  out.index = sentence;
  probe::measure(label::mixed_trie_cache_tables, [&] {
    out.complete = complete_code_tokens(out.full);
    out.partial_costs = shape_mixed::partial_costs(out.partial, out.tokens);
    out.longest_code = shape_mixed::longest_code(out.full);
    out.flat =
        flat_lookups(out.full, out.roots, out.wide, out.tokens, out.complete, out.partial_costs, out.nodes.size());
  });
  const bool same = probe::measure(label::mixed_trie_cache_tokens,
                                   [&] { return same_tokens(out.full, out.tokens, out.partial, out.flat.tokens); });
  if (!same) return std::unexpected(std::string("token directory"));
  return out;
}

std::expected<std::string, std::string> ShapeMixedLexicon::cache_bytes() const {
  const auto identity = index ? index->mapped_cache_identity() : std::nullopt;
  if (!identity) return std::unexpected(std::string("requires mapped complete dictionary"));
  auto payload = cache::encode(cache::CacheRef{*identity, nodes, roots, wide, full, tokens, partial});
  if (!payload) return std::unexpected(payload.error().message());
  if (payload->size() > cache::kPayloadLimit) return std::unexpected(std::string("oversized mixed trie cache"));
  const auto digest = vl_base::sha256(*payload);
  std::string out;
  out.reserve(cache::kHeaderSize + payload->size());
  out.append(cache::kMagic);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  out.append(reinterpret_cast<const char*>(payload->data()), payload->size());
  return out;
}

ShapeMixedLexicon ShapeMixedLexicon::load_or_build_cached(std::shared_ptr<const index::Index> sentence,
                                                          const index::Index& table,
                                                          const std::filesystem::path& path) {
  // A file that cannot be read or is too large to be one is rebuilt quietly.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= cache::kFileLimit) {
    if (auto bytes = probe::measure(label::mixed_trie_cache_read, [&] { return vl_base::read_file(path, cache::kFileLimit); })) {
      const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
      auto loaded = from_cache(file, sentence, table);
      if (loaded) return std::move(*loaded);
      vl_base::diagnosticf("混码词树缓存失配，完整重建：{}", loaded.error());
    }
  }
  ShapeMixedLexicon built = build(std::move(sentence), table);
  auto image = probe::measure(label::mixed_trie_encode_cache, [&] { return built.cache_bytes(); });
  if (!image) return built;
  auto written = probe::measure(label::mixed_trie_write_cache, [&] { return cache::write_cache(path, *image); });
  if (!written) vl_base::diagnosticf("混码词树缓存写入失败，不影响当前完整词库：{}", written.error().message());
  return built;
}

}  // namespace vl_engine::shape_mixed

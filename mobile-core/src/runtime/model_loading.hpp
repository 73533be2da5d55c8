#pragma once
// Loading the grammar and the rerankers of a session. None of these ever
// fails a session: a missing or broken file gives no model, with a
// "[velto] " line where the user should know. The default text grammar is
// read through a precompiled cache in the user-data cache directory; every
// loaded model is shared through the process-wide caches.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "runtime/file_caches.hpp"
#include "runtime/layout.hpp"
#include "runtime/model_sources.hpp"

namespace vl_mobile::runtime {

inline constexpr std::string_view kGrammarCacheName = "grammar-v1.bin";
// The cache's compact form, laid out to be mapped (written beside the cache).
inline constexpr std::string_view kGrammarCompactCacheName = "grammar-compact-v1.bin";
// Reading limits: the largest text the grammar format allows is far below.
inline constexpr std::uint64_t kMaxGrammarTextBytes = 1ull << 30;
inline constexpr std::uint64_t kMaxRerankerBytes = 256ull << 20;

// Ties the precompiled cache to its text file: the modification time in
// nanoseconds (wrapping at 2^64) rotated left by 21 bits, exclusive-or the
// length. None without a revision.
std::optional<std::uint64_t> grammar_source_fingerprint(const std::optional<IndexRevision>& revision);

// `user_data_dir`/cache/grammar-v1.bin is read when it matches the text
// file, and written after a parse when `write_cache` is set. Its compact
// form in grammar-compact-v1.bin, when that matches, is used in place
// instead, and is written whenever the form was built from the cache.
// `deployed_cache_dir` (empty: none) holds the same two files built where
// the data was deployed: read only, after the own ones are missing or
// refused, and never written.
SharedGrammar load_grammar_with_cache_policy(const std::filesystem::path& text_path,
                                             const std::filesystem::path& user_data_dir, bool write_cache,
                                             const std::filesystem::path& deployed_cache_dir = {});

// The same grammar only when it is at hand without building or writing
// anything: the copy this process holds, or the matching compact file that
// load_grammar_with_cache_policy would read (the deployed one only when the
// own caches hold no grammar-v1.bin to build the own form from). Else none.
SharedGrammar load_cached_grammar(const std::filesystem::path& text_path, const std::filesystem::path& user_data_dir,
                                  const std::filesystem::path& deployed_cache_dir = {});

struct AdvancedGrammar {
  AdvancedModelFiles model;
  SharedGrammar grammar;
};

// The installed advanced model of `first`'s data root, else of `second`'s,
// with its mapped grammar; none when neither has one selected or its
// grammar does not open (then the caller loads the default grammar).
std::optional<AdvancedGrammar> load_advanced_grammar(const RuntimeLayout& first, const RuntimeLayout& second,
                                                     vl_config::SentenceModel setting);

SharedReranker load_neural_reranker(const std::filesystem::path& path);

}  // namespace vl_mobile::runtime

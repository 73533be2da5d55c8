#include "runtime/model_loading.hpp"

#include <bit>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "velto/base/diagnostics.hpp"
#include "velto/base/file_lock.hpp"
#include "velto/base/io.hpp"
#include "velto/base/utf8.hpp"

namespace vl_mobile::runtime {

namespace fs = std::filesystem;
using vl_engine::grammar::Grammar;

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A cache that is missing, stale or damaged simply gives nothing. It is
// read into the compact form, a fifth of the full tables' size; the mapping
// is gone once it is read.
std::optional<Grammar> read_grammar_cache(const fs::path& cache_path, std::uint64_t fingerprint) {
  auto mapped = vl_base::MappedFile::open(cache_path, vl_base::MappedFile::Reading::Copied);
  if (!mapped) return std::nullopt;
  return Grammar::from_binary_compact(mapped->bytes(), fingerprint);
}

// The compact form of a grammar read from the cache, kept beside it as a
// file that later sessions read whole instead of building the
// form again. Written only by the process that built the form; a failure
// costs the next session that build, nothing more.
bool write_compact_cache(const fs::path& compact_path, const Grammar& grammar, std::uint64_t fingerprint) {
  const auto bytes = grammar.to_compact_file(fingerprint);
  if (!bytes) return false;
  // Built from the deployed cache, the form may be the first file here.
  if (auto made = vl_base::create_private_directories(compact_path.parent_path()); !made) {
    vl_base::diagnosticf("Grammar 预编译缓存写不出（不影响使用）：{}", made.error().reason());
    return false;
  }
  auto written = vl_base::write_shared_file_atomic(
      compact_path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
      vl_base::AtomicWriteOptions{.mode = 0600, .keep_existing_mode = false});
  if (!written) vl_base::diagnosticf("Grammar 预编译缓存写不出（不影响使用）：{}", written.error().reason());
  return written.has_value();
}

// Parsing the text and building the caches frees some 60 MB of heap, which
// the allocator would otherwise keep in this long-lived process.
void release_free_heap() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// The cache holds what the user's grammar says about their typing only
// indirectly, but it lives beside their user data: owner-only like it.
bool write_grammar_cache(const fs::path& cache_path, const Grammar& grammar, std::uint64_t fingerprint) {
  const fs::path parent = cache_path.has_parent_path() ? cache_path.parent_path() : fs::path(".");
  auto made = vl_base::create_private_directories(parent);
  if (!made) {
    vl_base::diagnosticf("Grammar 预编译缓存写不出（不影响使用）：{}", made.error().reason());
    return false;
  }
  const std::vector<std::uint8_t> bytes = grammar.to_binary(fingerprint);
  auto written = vl_base::write_shared_file_atomic(
      cache_path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      vl_base::AtomicWriteOptions{.mode = 0600, .keep_existing_mode = false});
  if (!written) vl_base::diagnosticf("Grammar 预编译缓存写不出（不影响使用）：{}", written.error().reason());
  return written.has_value();
}

std::optional<Grammar> parse_text_grammar(const fs::path& text_path) {
  auto text = vl_base::read_file(text_path, kMaxGrammarTextBytes);
  if (!text || !vl_base::is_valid_utf8(*text)) return std::nullopt;
  auto grammar = Grammar::parse(*text);
  if (!grammar) return std::nullopt;
  return std::move(*grammar);
}

}  // namespace

std::optional<std::uint64_t> grammar_source_fingerprint(const std::optional<IndexRevision>& revision) {
  if (!revision) return std::nullopt;
  const auto nanos = static_cast<std::uint64_t>(revision->modified_nanos);  // wraps at 2^64
  return std::rotl(nanos, 21) ^ revision->len;
}

namespace {

// `cached_only`: nothing is parsed or written; none unless a copy in memory
// or a compact file serves that a full load would take too (the deployed
// one only without an own precompiled cache, from which the full load would
// build and write the own compact form).
SharedGrammar load_grammar(const fs::path& text_path, const fs::path& user_data_dir, bool write_cache,
                           const fs::path& deployed_cache_dir, bool cached_only) {
  // One metadata read serves the memory cache and the file cache alike.
  const auto revision = deployed_index_revision(text_path);
  if (auto hit = grammar_memory_cache().get(text_path, revision)) return hit;
  const auto fingerprint = grammar_source_fingerprint(revision);
  const fs::path cache_path = user_data_dir / "cache" / kGrammarCacheName;
  const fs::path compact_path = user_data_dir / "cache" / kGrammarCompactCacheName;

  std::optional<Grammar> grammar;
  if (fingerprint) grammar = Grammar::open_compact_file(compact_path, *fingerprint);
  if (!grammar && cached_only) {
    std::error_code error;
    if (!fingerprint || deployed_cache_dir.empty() || fs::exists(cache_path, error) || error) return nullptr;
    grammar = Grammar::open_compact_file(deployed_cache_dir / kGrammarCompactCacheName, *fingerprint);
    if (!grammar) return nullptr;
  }
  // The deployed compact form, checked as the own one is, when the own
  // caches are missing or refused; the own precompiled cache still wins.
  bool own_binary = false;
  if (!grammar && fingerprint) {
    grammar = read_grammar_cache(cache_path, *fingerprint);
    own_binary = grammar.has_value();
    if (!grammar && !deployed_cache_dir.empty()) {
      grammar = Grammar::open_compact_file(deployed_cache_dir / kGrammarCompactCacheName, *fingerprint);
    }
  }
  // A compact file, own or deployed, leaves nothing to build or write.
  if (!grammar || own_binary) {
    if (!grammar && fingerprint && !deployed_cache_dir.empty()) {
      grammar = read_grammar_cache(deployed_cache_dir / kGrammarCacheName, *fingerprint);
    }
    if (!grammar) {
      grammar = parse_text_grammar(text_path);
      if (!grammar) return nullptr;
      if (fingerprint && write_cache && write_grammar_cache(cache_path, *grammar, *fingerprint)) {
        // The same grammar from the file just written, so that the first
        // session too holds the compact form rather than the parsed tables.
        // Those go first: held beside the file's pages and the form being
        // built, they would make this the open's peak. Should the file not
        // read back, the text is parsed again.
        grammar.reset();
        grammar = read_grammar_cache(cache_path, *fingerprint);
        if (!grammar) grammar = parse_text_grammar(text_path);
        if (!grammar) return nullptr;
      }
    }
    if (fingerprint && write_cache && write_compact_cache(compact_path, *grammar, *fingerprint)) {
      // The file just written, read back in place of the same tables on
      // the heap: this session then holds what later ones hold.
      if (auto mapped = Grammar::open_compact_file(compact_path, *fingerprint)) grammar = std::move(mapped);
    }
    release_free_heap();
  }
  auto shared = std::make_shared<const Grammar>(std::move(*grammar));
  grammar_memory_cache().put(text_path, revision, shared);
  return shared;
}

}  // namespace

SharedGrammar load_grammar_with_cache_policy(const fs::path& text_path, const fs::path& user_data_dir,
                                             bool write_cache, const fs::path& deployed_cache_dir) {
  return load_grammar(text_path, user_data_dir, write_cache, deployed_cache_dir, false);
}

SharedGrammar load_cached_grammar(const fs::path& text_path, const fs::path& user_data_dir,
                                  const fs::path& deployed_cache_dir) {
  return load_grammar(text_path, user_data_dir, false, deployed_cache_dir, true);
}

std::optional<AdvancedGrammar> load_advanced_grammar(const RuntimeLayout& first, const RuntimeLayout& second,
                                                     vl_config::SentenceModel setting) {
  auto model = selected_advanced_model(first.root, setting);
  if (!model) model = selected_advanced_model(second.root, setting);
  if (!model) return std::nullopt;
  const auto revision = deployed_index_revision(model->grammar);
  if (auto hit = grammar_memory_cache().get(model->grammar, revision)) return AdvancedGrammar{*model, hit};
  auto mapped = open_mapped_grammar(model->grammar);
  if (!mapped) {
    vl_base::diagnosticf("高级模型的语法打不开，改用标准模型：{}", mapped.error());
    return std::nullopt;
  }
  vl_base::diagnosticf("整句使用高级模型 {} {}（{} 条）", model->id, model->version, mapped->entry_count);
  auto shared = std::make_shared<const Grammar>(std::move(mapped->grammar));
  grammar_memory_cache().put(model->grammar, revision, shared);
  return AdvancedGrammar{std::move(*model), std::move(shared)};
}

SharedReranker load_neural_reranker(const fs::path& path) {
  const auto revision = deployed_index_revision(path);
  if (auto hit = neural_memory_cache().get(path, revision)) return hit;
  auto bytes = vl_base::read_file(path, kMaxRerankerBytes);
  if (!bytes) {
    vl_base::diagnosticf("候选重排器读取失败 {}：{}", display_path(path), bytes.error().reason());
    return nullptr;
  }
  auto reranker = decode_neural_reranker(as_bytes(*bytes));
  if (!reranker) {
    vl_base::diagnosticf("候选重排器解析失败 {}：{}", display_path(path), reranker.error());
    return nullptr;
  }
  neural_memory_cache().put(path, revision, *reranker);
  return *reranker;
}

}  // namespace vl_mobile::runtime

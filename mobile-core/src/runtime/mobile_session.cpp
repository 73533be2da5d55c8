// Session opening: the steps run in a fixed order, and the first failure of
// a step that the session cannot work without ends the open. Models,
// rerankers and supplemental lexicons only cost features when missing.
#include "runtime/mobile_session.hpp"

#include <array>
#include <fstream>
#include <future>
#include <span>
#include <utility>

#include "runtime/cache_retention.hpp"
#include "runtime/index_loading.hpp"
#include "runtime/model_loading.hpp"
#include "runtime/shape_sentence_loading.hpp"
#include "runtime/source_table_cache.hpp"
#include "runtime/session_config.hpp"
#include "runtime/table_sources.hpp"
#include "velto/base/diagnostics.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/advanced.hpp"
#include "velto/engine/search/query_code_adapter.hpp"
#include "velto/engine/timing_probe.hpp"
#include "velto/index_cache/vlx.hpp"
#include "velto/pinyin_learning/auxiliary.hpp"
#include "velto/table/catalog.hpp"

namespace vl_mobile::runtime {

namespace fs = std::filesystem;
using vl_config::Config;
using vl_config::InputMode;
using vl_engine::session::Session;
using vl_pinyin_learning::PinyinLearningMapper;

vl_config::RuntimeConfig lookup_runtime(const Config& config) {
  Config quiet = config;
  quiet.input.auto_english_prefixes.clear();
  quiet.quick_symbols.enabled = false;
  quiet.symbols.smart = false;
  quiet.symbols.full_width = false;
  quiet.candidates.pinyin_phrase_association_enabled = false;
  quiet.phrases.repeat_input = false;
  quiet.pinyin.persistent_frequency = false;
  quiet.pinyin.auto_learn = vl_config::AutoPhraseMode::disabled;
  quiet.selection.toggle_common_candidate = false;
  quiet.selection.promote_candidate = false;
  for (std::string* key : {&quiet.selection.delete_candidate_key, &quiet.selection.quick_delete_first_key,
                           &quiet.shortcuts.switch_key, &quiet.input.cn_en_key, &quiet.symbols.smart_delete_key,
                           &quiet.phrases.delete_word_key, &quiet.phrases.manual_add_word_key,
                           &quiet.phrases.add_word_key, &quiet.phrases.alt_add_word_key}) {
    *key = "disable";
  }
  return quiet.pinyin_runtime_with_english_on_open(false);
}

namespace {

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// profile.pinyin_table when present and not blank (used untrimmed), else
// the standard index's name.
std::string pinyin_table_name(const Config& config) {
  const auto& chosen = config.profile.pinyin_table;
  if (chosen && !is_blank(*chosen)) return *chosen;
  return std::string(kStandardPinyinIndexName);
}

bool in_memory_mode(OpenMode mode) { return mode >= OpenMode::ReverseLookup; }

// Whether the first bytes of the file are a Duze Z container's magic.
bool is_container_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 8> head{};
  if (!in.read(head.data(), head.size())) return false;
  return std::string_view(head.data(), head.size()) == kLingZMagic;
}

// A system-dictionary session browses every row, so it needs only the
// rows and their exact codes.
std::expected<LoadedIndex, RuntimeError> load_system_dictionary_index(const fs::path& table, bool pinyin) {
  if (is_container_file(table)) return load_index(table, false);
  std::optional<fs::path> deployed =
      table.extension() == ".vlx" ? std::optional<fs::path>(table) : deployed_vlx_path(table);
  if (!deployed) return load_index(table, pinyin);
  if (pinyin) return load_exact_index(*deployed);
  auto mapped = vl_index_cache::MappedIndex::open(*deployed, std::nullopt, std::nullopt);
  if (!mapped) return std::unexpected(RuntimeError::index_mapping(*deployed, mapped.error().message()));
  std::string fingerprint = digest_hex(mapped->view().source_digest());
  auto index = std::make_shared<const vl_engine::index::Index>(
      vl_engine::index::Index::from_mapped_exact_queries(std::move(*mapped)));
  return LoadedIndex{std::move(index), std::move(fingerprint), nullptr, {}};
}

struct LoadedUserData {
  vl_user_data::UserData data;
  std::optional<vl_user_data::UserDataStore> store;
};

// Persistent user data is merged and loaded through the layout, then seen
// through the mapper's eyes; in-memory data starts empty.
std::expected<LoadedUserData, RuntimeError> load_session_user_data(const RuntimeLayout& layout, bool in_memory,
                                                                   std::string_view identity,
                                                                   const PinyinLearningMapper* mapper,
                                                                   bool standard_index) {
  LoadedUserData out;
  if (in_memory) {
    out.data.table_fingerprint = std::string(identity);
    return out;
  }
  out.store.emplace(layout.user_data_dir(), identity);
  auto data = layout.load_user_data(*out.store, identity);
  if (!data) return std::unexpected(data.error());
  if (mapper == nullptr) {
    out.data = std::move(*data);
  } else {
    out.data = standard_index ? mapper->runtime_user_data_for_standard_index(*data) : mapper->runtime_user_data(*data);
  }
  return out;
}

std::expected<Session, RuntimeError> build_engine_session(SharedIndex index, vl_user_data::UserData data) {
  auto session = Session::load_with_index_and_user_data(std::move(index), std::move(data));
  if (!session) return std::unexpected(RuntimeError::session_build(session.error().message()));
  return std::move(*session);
}

void set_query_code_adapter(Session& session, const PinyinLearningMapper& mapper) {
  session.set_query_code_adapter(std::make_shared<const vl_engine::query::QueryCodeAdapter>(
      std::make_shared<const PinyinLearningMapper>(mapper)));
}

void install_supplementals(Session& session, const RuntimeLayout& layout, const vl_config::PinyinLearningConfig& pinyin) {
  SupplementalIndexes supplementals = load_supplemental_indexes(layout, pinyin);
  session.set_supplemental_indexes(std::move(supplementals.ordinary));
  session.set_standard_pinyin_supplemental_indexes(std::move(supplementals.standard_pinyin));
  session.set_supplemental_postposition(pinyin.supplemental_lexicons_postposed);
  session.set_postpose_position(pinyin.supplemental_lexicons_postpose_pages);
}

// The advanced model of `first` (else `second`), or the default grammar of
// `grammar_layout` through its precompiled cache.
// `early` is that default grammar when it was read ahead already.
void install_pinyin_grammar(Session& session, const RuntimeLayout& first, const RuntimeLayout& second,
                            const RuntimeLayout& grammar_layout, vl_config::SentenceModel model, bool write_cache,
                            SharedGrammar early = nullptr) {
  if (auto advanced = load_advanced_grammar(first, second, model)) {
    session.set_grammar(std::move(advanced->grammar));
    return;
  }
  SharedGrammar grammar = std::move(early);
  if (!grammar) {
    grammar = load_grammar_with_cache_policy(grammar_layout.grammar_text_path(), grammar_layout.user_data_dir(),
                                             write_cache, grammar_layout.deployed_cache_dir());
  }
  if (grammar) session.set_grammar(std::move(grammar));
}

// The default grammar of `grammar_layout` read on a worker while the index,
// the user data and the supplements load, for install_pinyin_grammar with
// the same layouts: its compact file is copied whole into memory, some 12 MB,
// so the open then waits for the longer of the two rather than their sum.
// Nothing when an advanced model takes its place, or no thread is to be had.
// The worker only reads a compact file that is there already; a grammar to be
// built is built after the index as before (see load_cached_grammar), which
// keeps the first open's peak where it was.
std::future<SharedGrammar> read_grammar_ahead(const RuntimeLayout& first, const RuntimeLayout& second,
                                              const RuntimeLayout& grammar_layout, vl_config::SentenceModel model) {
  if (selected_advanced_model(first.root, model) || selected_advanced_model(second.root, model)) return {};
  try {
    return std::async(std::launch::async, [text = grammar_layout.grammar_text_path(),
                                           dir = grammar_layout.user_data_dir(),
                                           deployed = grammar_layout.deployed_cache_dir()] {
      return load_cached_grammar(text, dir, deployed);
    });
  } catch (const std::system_error&) {
    return {};
  }
}

SharedGrammar take(std::future<SharedGrammar>& ahead) { return ahead.valid() ? ahead.get() : nullptr; }

// The table's own phrase-coding rules from the managed catalog (none when
// it is not listed or the catalog does not read), and the user's formulas.
void apply_shape_phrase_rules(Session& session, const RuntimeLayout& layout, std::string_view table_name,
                              const Config& config, SourceTableCache* source_cache) {
  std::vector<std::string> declared;
  if (auto catalog = vl_table::TableCatalog::load(layout.tables_dir())) {
    for (const auto& table : catalog->tables) {
      if (table.file != table_name) continue;
      if (table.shape) declared = table.shape->phrase_rules;
      break;
    }
  }
  const vl_config::AdvancedSettings advanced = config.advanced.settings();
  std::optional<std::span<const std::string>> configured;
  if (advanced.phrase_rules) configured = std::span<const std::string>(*advanced.phrase_rules);
  session.apply_phrase_rules(declared, configured, source_cache);
}

// Whole sentences of a shape table: the sentence index derived from the
// table and the pinyin lexicon, the grammar and reranker that score them,
// and the lexicons over the index. Nothing here fails an open: without an
// index (the loader says why) whole sentences stay off. The lexicon's cache
// file (the mixed lexicon's, or beside it a self-segmenting table's word
// tree), empty without one.
fs::path install_shape_sentences(Session& session, const RuntimeLayout& own, const RuntimeLayout& p,
                                 const LoadedIndex& loaded, const Config& config) {
  namespace label = vl_engine::probe::label;
  SharedIndex sentence = vl_engine::probe::measure(label::startup_shape_sentence_index, [&] {
    return load_shape_sentence_index(own, p, *loaded.index, loaded.fingerprint);
  });
  if (sentence) {
    const bool rerank = config.pinyin.neural_rerank_enabled;
    if (auto advanced = load_advanced_grammar(p, own, config.candidates.smart_sentence_model)) {
      session.set_grammar(std::move(advanced->grammar));
      if (rerank) session.set_neural_reranker(load_neural_reranker(advanced->model.shape_reranker));
    } else {
      SharedGrammar grammar =
          load_grammar_with_cache_policy(p.grammar_text_path(), p.user_data_dir(), true, p.deployed_cache_dir());
      if (!grammar) {
        grammar =
            load_grammar_with_cache_policy(own.grammar_text_path(), own.user_data_dir(), true, own.deployed_cache_dir());
      }
      if (grammar) {
        session.set_grammar(std::move(grammar));
      } else {
        vl_base::diagnostic(kShapeGrammarMissing);
      }
      if (rerank) {
        SharedReranker reranker = load_neural_reranker(p.shape_reranker_path());
        if (!reranker) reranker = load_neural_reranker(own.shape_reranker_path());
        session.set_neural_reranker(std::move(reranker));
      }
    }
  }
  // The code maps a source table's cache keeps, computed once for it.
  std::optional<vl_engine::shape_sentence::TableCodeMaps> maps;
  if (sentence && loaded.source_cache) {
    SourceTableCache& cache = *loaded.source_cache;
    if (!cache.code_maps) {
      cache.code_maps = Session::shape_code_maps(*loaded.index);
      cache.changed = true;
    }
    if (cache.changed) {
      maps = cache.code_maps;
    } else {
      // Nothing is left to write: the session takes them (a copy costs).
      maps = std::move(cache.code_maps);
      cache.code_maps.reset();
    }
  }
  const bool full = config.candidates.smart_sentence_mode == vl_config::ShapeSentenceMode::full;
  const bool with_lexicon = sentence != nullptr && (full || loaded.index->self_segmenting_profile);
  session.set_shape_sentence_index(std::move(sentence), std::move(maps));
  // Named by the table, as its sentence index is (whose loader refuses a
  // fingerprint that cannot name a file).
  std::optional<fs::path> mixed_cache;
  fs::path deployed_mixed_cache;
  if (is_safe_file_token(std::string_view(loaded.fingerprint).substr(0, 16))) {
    mixed_cache = own.shape_mixed_cache_path(loaded.fingerprint);
    deployed_mixed_cache = own.deployed_shape_mixed_cache_path(loaded.fingerprint);
  }
  vl_engine::probe::measure(label::startup_mixed_trie, [&] {
    session.set_shape_sentence_full_recognition_cached(full, mixed_cache, loaded.fingerprint, deployed_mixed_cache);
  });
  return with_lexicon && mixed_cache ? *mixed_cache : fs::path();
}

// The pinyin part of a mixed session, built from the pinyin profile P.
struct PinyinPart {
  Session session;
  std::optional<vl_user_data::UserDataStore> store;
  PinyinLearningMapper mapper;
  bool uses_standard_index = false;
};

std::expected<PinyinPart, RuntimeError> open_pinyin_part(const RuntimeLayout& own, const RuntimeLayout& p,
                                                         const Config& pinyin_config, bool no_persistent_store) {
  const std::string name = pinyin_table_name(pinyin_config);
  auto named_mapper = load_pinyin_mapper(p, name);
  if (!named_mapper) return std::unexpected(named_mapper.error());
  auto standard = resolve_standard_pinyin_index(p);
  if (!standard) return std::unexpected(standard.error());
  auto named = p.resolve_table(name);
  if (!named) return std::unexpected(named.error());

  // A mapper always exists here, so the standard index wins when present.
  bool uses_standard_index = false;
  fs::path path;
  if (is_file(*standard)) {
    path = *standard;
    uses_standard_index = true;
  } else {
    path = *named;
  }
  const auto& pinyin = pinyin_config.pinyin;
  const auto sentence_model = pinyin_config.candidates.smart_sentence_model;
  std::future<SharedGrammar> early_grammar;
  if (pinyin.grammar_enabled) early_grammar = read_grammar_ahead(p, own, p, sentence_model);
  // A session without a persistent store leaves nothing under user-data.
  auto loaded =
      load_index(path, true, {no_persistent_store ? fs::path() : p.cache_dir(), p.deployed_cache_dir(), p.tables_dir()});
  if (!loaded) return std::unexpected(loaded.error());
  if (!no_persistent_store) retain_table_caches(p.cache_dir(), std::span(&loaded->cache_file, 1));
  PinyinLearningMapper mapper = uses_standard_index ? std::move(*named_mapper)
                                                    : PinyinLearningMapper::for_table(name, *loaded->index);

  auto data = load_session_user_data(p, no_persistent_store, kPinyinIdentity, &mapper, uses_standard_index);
  if (!data) return std::unexpected(data.error());
  auto session = build_engine_session(loaded->index, std::move(data->data));
  if (!session) return std::unexpected(session.error());
  if (uses_standard_index) set_query_code_adapter(*session, mapper);

  attach_pinyin_auxiliary(*session, pinyin.auxiliary, uses_standard_index, p);
  install_supplementals(*session, p, pinyin);
  if (pinyin.grammar_enabled) {
    install_pinyin_grammar(*session, p, own, p, sentence_model, true, take(early_grammar));
  }
  if (pinyin.neural_rerank_enabled) session->set_neural_reranker(load_neural_reranker(p.pinyin_reranker_path()));
  return PinyinPart{std::move(*session), std::move(data->store), std::move(mapper), uses_standard_index};
}

}  // namespace

std::expected<std::unique_ptr<MobileSession>, RuntimeError> MobileSession::open(const RuntimeLayout& layout,
                                                                                const SessionOptions& options) {
  const OpenMode mode = options.mode;
  // 1. A system dictionary is managed on one persistent store of one kind.
  if (options.system_dictionary &&
      ((mode != OpenMode::Pinyin && mode != OpenMode::Shape) || options.no_persistent_store ||
       options.pinyin_layout)) {
    return std::unexpected(RuntimeError::user_data_unavailable(kSystemDictionaryNeedsStore));
  }

  // 2-4. The configuration, with what the session kind overrides.
  auto loaded_config = load_config(layout.config_path());
  if (!loaded_config) return std::unexpected(loaded_config.error());
  Config config = std::move(*loaded_config);
  if (options.system_dictionary) {
    config.candidates.smart_sentence_enabled = false;
    config.pinyin.auxiliary.enabled = false;
    config.pinyin.emoji_candidates_enabled = false;
    config.pinyin.kaomoji_candidates_enabled = false;
    config.pinyin.grammar_enabled = false;
    config.pinyin.neural_rerank_enabled = false;
    config.pinyin.supplemental_lexicons_enabled = false;
    config.pinyin.latest_lexicon_enabled = false;
  }
  switch (mode) {
    case OpenMode::Automatic: break;
    case OpenMode::Pinyin:
    case OpenMode::ReverseLookup:
    case OpenMode::DesktopLookup: config.input.mode = InputMode::pinyin; break;
    case OpenMode::Shape:
    case OpenMode::ShapeAnnotation: config.input.mode = InputMode::wubi; break;
  }
  const bool is_pinyin = config.input.mode == InputMode::pinyin;
  const bool mixed = config.input.mode == InputMode::wubi_pinyin;
  const bool in_memory = in_memory_mode(mode) || options.no_persistent_store;

  // 5. The pinyin profile P and its configuration.
  const RuntimeLayout& p = options.pinyin_layout ? *options.pinyin_layout : layout;
  Config pinyin_config;
  if (options.pinyin_layout && mixed) {
    auto read = load_config(p.config_path());
    if (!read) return std::unexpected(read.error());
    pinyin_config = std::move(*read);
  } else {
    pinyin_config = config;
  }

  // The default grammar of a pinyin session, read meanwhile (see step 15).
  std::future<SharedGrammar> early_grammar;
  if (is_pinyin && mode <= OpenMode::ReverseLookup && config.pinyin.grammar_enabled) {
    early_grammar = read_grammar_ahead(layout, p, layout, config.candidates.smart_sentence_model);
  }

  // 6. The table name.
  std::string table_name;
  if (options.table) {
    table_name = *options.table;
  } else if (is_pinyin) {
    table_name = pinyin_table_name(config);
  } else {
    table_name = config.profile.table;
  }

  // 7. A pinyin session's mapper; the projection reads the chosen table.
  std::optional<PinyinLearningMapper> mapper;
  if (is_pinyin) {
    config.profile.pinyin_table = table_name;
    auto chosen = load_pinyin_mapper(layout, table_name);
    if (!chosen) return std::unexpected(chosen.error());
    mapper = std::move(*chosen);
  }

  // 8. The table path: a pinyin session prefers the standard index.
  bool uses_standard_index = false;
  fs::path table_path;
  if (mapper) {
    auto standard = resolve_standard_pinyin_index(layout);
    if (!standard) return std::unexpected(standard.error());
    if (is_file(*standard)) {
      table_path = std::move(*standard);
      uses_standard_index = true;
    }
  }
  if (!uses_standard_index) {
    auto resolved = layout.resolve_table(table_name);
    if (!resolved) return std::unexpected(resolved.error());
    table_path = std::move(*resolved);
  }

  // 9. The main index and the table's fingerprint. Sessions that may write
  // caches keep the index's tables as a file; one without a persistent
  // store leaves nothing under user-data.
  const bool keeps_caches = mode < OpenMode::ReverseLookup && !options.no_persistent_store;
  std::expected<LoadedIndex, RuntimeError> loaded = [&]() -> std::expected<LoadedIndex, RuntimeError> {
    if (options.system_dictionary) return load_system_dictionary_index(table_path, is_pinyin);
    if (mode == OpenMode::DesktopLookup) {
      return vl_engine::probe::measure(vl_engine::probe::label::startup_exact_layer,
                                       [&] { return load_exact_index(table_path); });
    }
    return vl_engine::probe::measure(vl_engine::probe::label::startup_main_index,
                                     [&] {
                                       return load_index(table_path, is_pinyin,
                                                         {keeps_caches ? layout.cache_dir() : fs::path(),
                                                          layout.deployed_cache_dir(), layout.tables_dir()});
                                     });
  }();
  if (!loaded) return std::unexpected(loaded.error());

  // 10. A pinyin session always has a mapper from here on.
  if (is_pinyin && !uses_standard_index) mapper = PinyinLearningMapper::for_table(table_name, *loaded->index);

  // 11-12. User data and the engine session.
  const std::string identity = is_pinyin ? std::string(kPinyinIdentity) : loaded->fingerprint;
  auto data = load_session_user_data(layout, in_memory, identity, mapper ? &*mapper : nullptr, uses_standard_index);
  if (!data) return std::unexpected(data.error());
  auto session = build_engine_session(loaded->index, std::move(data->data));
  if (!session) return std::unexpected(session.error());

  // 13-14. Phrase-coding rules of a shape table; the standard index's codes.
  if (!is_pinyin) apply_shape_phrase_rules(*session, layout, table_name, config, loaded->source_cache.get());
  if (uses_standard_index) set_query_code_adapter(*session, *mapper);

  std::optional<vl_pinyin_display::PinyinPreeditFormatter> formatter;
  std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable> lookup_auxiliary;
  if (is_pinyin) {
    // 15. Auxiliary codes for typing (the standard index's spellings only)
    // and for reverse lookup; grammar and reranker (not for the desktop
    // companion); the preedit formatter of double-pinyin and separated
    // display.
    const auto& pinyin = config.pinyin;
    attach_pinyin_auxiliary(*session, pinyin.auxiliary, uses_standard_index, layout);
    if (auto table = vl_pinyin_learning::auxiliary::load_for_session(pinyin.auxiliary, true, layout.tables_dir())) {
      lookup_auxiliary = std::move(*table);
    } else if (mode >= OpenMode::ReverseLookup) {
      vl_base::diagnosticf("反查辅助码不可用：{}", table.error());
    }
    if (mode <= OpenMode::ReverseLookup) {
      if (pinyin.grammar_enabled) {
        install_pinyin_grammar(*session, layout, p, layout, config.candidates.smart_sentence_model,
                               mode < OpenMode::ReverseLookup, take(early_grammar));
      }
      if (pinyin.neural_rerank_enabled) {
        session->set_neural_reranker(load_neural_reranker(layout.pinyin_reranker_path()));
      }
    }
    if (!session->has_direct_pinyin_auxiliary()) {
      formatter = vl_pinyin_display::PinyinPreeditFormatter::for_selected_table_with_mapper(
          table_name, pinyin.double_pinyin_display_pinyin, pinyin.syllable_separator_enabled,
          pinyin.syllable_separator, mapper);
      if (formatter) {
        std::optional<char32_t> trigger;
        if (pinyin.auxiliary.enabled) {
          trigger = U'/';
          std::size_t pos = 0;
          if (auto first = vl_base::next_scalar(pinyin.auxiliary.trigger, pos)) trigger = *first;
        }
        formatter = std::move(*formatter).with_auxiliary_trigger(trigger);
      }
    }
    // 17. Supplemental lexicons of sessions that learn.
    if (mode < OpenMode::ReverseLookup) install_supplementals(*session, layout, pinyin);
  }

  // 16. Whole sentences of a shape table.
  fs::path mixed_cache;
  if (!is_pinyin && mode <= OpenMode::Shape && config.candidates.smart_sentence_enabled) {
    mixed_cache = install_shape_sentences(*session, layout, p, *loaded, config);
  }
  // A source table's cache, once it holds what this open computed; then
  // the table caches of the tables used last.
  if (loaded->source_cache) loaded->source_cache->store();
  if (keeps_caches && !options.system_dictionary) {
    const fs::path used[] = {loaded->cache_file, mixed_cache};
    retain_table_caches(layout.cache_dir(), used);
  }

  // 18. A mixed session's pinyin part.
  std::optional<PinyinPart> pinyin_part;
  if (mixed) {
    auto part = open_pinyin_part(layout, p, pinyin_config, options.no_persistent_store);
    if (!part) return std::unexpected(part.error());
    pinyin_part = std::move(*part);
  }

  // 19-20. Runtime projections.
  vl_config::RuntimeConfig runtime;
  std::optional<vl_config::RuntimeConfig> pinyin_runtime;
  if (is_pinyin) {
    runtime = config.pinyin_runtime_with_english_on_open(config.input.english_on_open);
  } else {
    runtime = config.runtime();
    pinyin_runtime = pinyin_config.pinyin_runtime_with_english_on_open(config.input.english_on_open);
  }
  if (in_memory_mode(mode)) {
    runtime = lookup_runtime(config);
    runtime.pinyin_mode = mode == OpenMode::ReverseLookup;
  }

  // 21. The host and its router, with code-caret editing on.
  std::optional<Session> pinyin_session;
  std::optional<vl_user_data::UserDataStore> pinyin_store;
  std::optional<PinyinLearningMapper> pinyin_mapper;
  bool pinyin_uses_standard_index = false;
  if (pinyin_part) {
    pinyin_session = std::move(pinyin_part->session);
    pinyin_store = std::move(pinyin_part->store);
    pinyin_mapper = std::move(pinyin_part->mapper);
    pinyin_uses_standard_index = pinyin_part->uses_standard_index;
  }
  auto host = tsf_core::InputMethodHost::new_with_pinyin_runtime(std::move(*session), std::move(pinyin_session),
                                                                 std::move(runtime), std::move(pinyin_runtime));
  if (!host) return std::unexpected(RuntimeError::session_build(host.error().message()));
  host->router().set_code_caret_editing(true);

  // 22. An annotation session builds the engine's lazily made lookup
  // tables now, before the first key needs them.
  if (mode == OpenMode::ShapeAnnotation) static_cast<void>(host->main_session().reverse_lookup_code("的"));

  // 23. Assemble.
  std::unique_ptr<MobileSession> out(new MobileSession(std::move(*host)));
  out->config_path_ = layout.config_path();
  out->store_ = std::move(data->store);
  out->pinyin_store_ = std::move(pinyin_store);
  out->formatter_ = std::move(formatter);
  out->mapper_ = std::move(mapper);
  out->pinyin_mapper_ = std::move(pinyin_mapper);
  out->table_name_ = std::move(table_name);
  out->is_pinyin_ = is_pinyin;
  out->shape_evidence_ = !is_pinyin && mode < OpenMode::ReverseLookup && !options.system_dictionary;
  out->uses_standard_index_ = uses_standard_index;
  out->pinyin_uses_standard_index_ = pinyin_uses_standard_index;
  out->system_dictionary_ = options.system_dictionary;
  out->lookup_auxiliary_ = std::move(lookup_auxiliary);
  return out;
}

}  // namespace vl_mobile::runtime

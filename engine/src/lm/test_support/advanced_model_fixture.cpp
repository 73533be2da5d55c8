/*
 * Builds model files in memory for tests, together with the release records and the catalog text
 * that describe them. The file bytes come first; a release is then derived from their digests and
 * sizes, and the catalog from a list of releases. That order matters, because a release does not
 * follow later changes to the bytes. The functions share no state and write nothing to disk.
 */
#include "test_support/advanced_model_fixture.hpp"

#include <stdexcept>

#include "test_support/grammar_pack_writer.hpp"
#include "test_support/reranker_bundle.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/config/toml_tree.hpp"

namespace vl_engine::test_support {

using advanced_model::AdvancedModelRelease;
using advanced_model::ModelAsset;

ModelFiles model_files(std::string_view grammar_text, std::string_view pack_id, char32_t favoured) {
  auto grammar = grammar::Grammar::parse(grammar_text);
  // Throwing here stops a test whose grammar text is malformed before it can build a pack.
  if (!grammar) throw std::invalid_argument("test grammar text does not parse");
  // With a gate of 0 a word holding the favoured character needs no minimum lead to move to the
  // top.
  return ModelFiles{write_pack(*grammar, {std::string(pack_id), "测试条款"}),
                    write_bundle(favouring_bundle(favoured, 0.0f))};
}

AdvancedModelRelease release_for(std::string_view id, std::string_view display_name, std::string_view version,
                                 const ModelFiles& files) {
  AdvancedModelRelease release;
  release.id = id;
  release.display_name = display_name;
  release.version = version;
  // The same terms as model_files puts into the pack, so that release and pack agree.
  release.terms = "测试条款";
  release.grammar = ModelAsset{vl_base::fill("grammar/{}-{}.pack", id, version), vl_base::to_hex(vl_base::sha256(files.pack)),
                               files.pack.size()};
  release.shape_rerank = ModelAsset{vl_base::fill("rerank/{}-{}.vlnr", id, version),
                                    vl_base::to_hex(vl_base::sha256(files.bundle)), files.bundle.size()};
  return release;
}

namespace {

// The key is written bare and has to be a valid TOML key as it stands; the value goes through the
// string writer for quoting.
void put(std::string& out, std::string_view key, std::string_view value) {
  out.append(key).append(" = ");
  vl_config::append_basic_string(out, value);
  out.push_back('\n');
}

void put_asset(std::string& out, std::string_view key, const ModelAsset& asset) {
  out.append(key).append(" = { path = ");
  vl_config::append_basic_string(out, asset.path);
  out.append(", sha256 = ");
  vl_config::append_basic_string(out, asset.sha256);
  out.append(vl_base::fill(", bytes = {} }\n", asset.bytes));
}

}  // namespace

std::string catalog_toml(std::span<const AdvancedModelRelease> releases) {
  // These keys must come before the first [[models]] header, since keys after it would belong to
  // that model. Without releases they are the whole catalog.
  std::string out = "schema_version = 1\ngenerated_at = \"2026-05-01T08:00:00Z\"\n";
  for (const auto& release : releases) {
    out += "\n[[models]]\n";
    put(out, "id", release.id);
    put(out, "display_name", release.display_name);
    put(out, "version", release.version);
    put(out, "terms", release.terms);
    put_asset(out, "grammar", release.grammar);
    put_asset(out, "shape_rerank", release.shape_rerank);
  }
  return out;
}

}  // namespace vl_engine::test_support

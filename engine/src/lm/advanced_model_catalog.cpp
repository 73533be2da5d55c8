// The download catalog of advanced models: catalog.toml read into its
// records, the records checked, download addresses formed and downloaded
// bytes verified. Pure: no file is read and nothing is kept.
#include <algorithm>
#include <array>

#include "velto/base/download_origin.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/config/read_rules.hpp"
#include "velto/engine/advanced_model.hpp"

#ifndef VELTO_DOWNLOAD_BASE_URL
#error "VELTO_DOWNLOAD_BASE_URL (scheme and host of the download server) is set by the build"
#endif

namespace vl_engine::advanced_model {

namespace {

using vl_base::fill;
using vl_config::ReadResult;
using vl_config::TomlReadError;
using vl_config::TomlValue;

// In these three lists the position of a key is the case number in the reader's switch below.
// Reordering or inserting a key means changing that switch as well.
constexpr std::array<std::string_view, 3> kCatalogKeys = {"schema_version", "generated_at", "models"};
constexpr std::array<std::string_view, 6> kReleaseKeys = {"id",    "display_name", "version",
                                                          "terms", "grammar",      "shape_rerank"};
constexpr std::array<std::string_view, 3> kAssetKeys = {"path", "sha256", "bytes"};

// The limits count bytes, not characters: 128 bytes hold 42 Chinese characters of three bytes
// each.
constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMaxDisplayNameBytes = 128;
constexpr std::size_t kMaxTermsBytes = 4096;
constexpr std::size_t kMaxPathBytes = 160;

ReadResult<ModelAsset> read_asset(const TomlValue& value) {
  // The final argument has one bit set for each key, here binary 111 for three keys. It is
  // computed from the list, so it follows when a key is added.
  return vl_config::read_record_with(
      value, "struct ModelAsset", kAssetKeys, ModelAsset{},
      [](std::size_t key, const TomlValue& v, ModelAsset& asset) -> ReadResult<void> {
        switch (key) {
          case 0: return vl_config::assign_read(asset.path, vl_config::read_text(v));
          case 1: return vl_config::assign_read(asset.sha256, vl_config::read_text(v));
          default: return vl_config::assign_read(asset.bytes, vl_config::read_u64(v));
        }
      }, (std::uint64_t{1} << kAssetKeys.size()) - 1);
}

ReadResult<AdvancedModelRelease> read_release(const TomlValue& value) {
  // Works like read_asset, with both model files read through that function, so an error inside
  // one of them surfaces as the error of the release.
  return vl_config::read_record_with(
      value, "struct AdvancedModelRelease", kReleaseKeys, AdvancedModelRelease{},
      [](std::size_t key, const TomlValue& v, AdvancedModelRelease& release) -> ReadResult<void> {
        switch (key) {
          case 0: return vl_config::assign_read(release.id, vl_config::read_text(v));
          case 1: return vl_config::assign_read(release.display_name, vl_config::read_text(v));
          case 2: return vl_config::assign_read(release.version, vl_config::read_text(v));
          case 3: return vl_config::assign_read(release.terms, vl_config::read_text(v));
          case 4: return vl_config::assign_read(release.grammar, read_asset(v));
          default: return vl_config::assign_read(release.shape_rerank, read_asset(v));
        }
      }, (std::uint64_t{1} << kReleaseKeys.size()) - 1);
}

ReadResult<std::vector<AdvancedModelRelease>> read_releases(const TomlValue& value) {
  // Checked before the elements are touched, so that a value of another type is reported as such
  // and not taken for an empty list.
  if (!value.is_array()) return std::unexpected(vl_config::invalid_type(value, vl_config::kExpectSequence));
  std::vector<AdvancedModelRelease> releases;
  releases.reserve(value.elements.size());
  for (const auto& element : value.elements) {
    auto release = read_release(element);
    // The first bad release ends the reading with its error; no partial list is returned.
    if (!release) return std::unexpected(std::move(release.error()));
    releases.push_back(std::move(*release));
  }
  return releases;
}

ReadResult<AdvancedModelCatalog> read_catalog(const TomlValue& root) {
  return vl_config::read_record_with(
      root, "struct AdvancedModelCatalog", kCatalogKeys, AdvancedModelCatalog{},
      [](std::size_t key, const TomlValue& v, AdvancedModelCatalog& catalog) -> ReadResult<void> {
        switch (key) {
          case 0: return vl_config::assign_read(catalog.schema_version, vl_config::read_u32(v));
          case 1: return vl_config::assign_read(catalog.generated_at, vl_config::read_text(v));
          default: return vl_config::assign_read(catalog.models, read_releases(v));
        }
      }, (std::uint64_t{1} << kCatalogKeys.size()) - 1);
}

// Used for release ids and versions. The ranges are spelled out, so the answer does not depend on
// the locale, and "/" is not among them.
bool is_id(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdBytes && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
         });
}

// Narrower than the bytes of an id: capitals are left out and "/" is added. Since "%", ":", "?"
// and the backslash are excluded as well, a path can be put into a download address without
// escaping.
bool is_path_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '/';
}

// Relative, not opening with a "." segment, never climbing: empty and later
// "." segments name nothing and are let through.
bool is_safe_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  if (!std::all_of(path.begin(), path.end(), is_path_byte)) return false;
  if (path.front() == '/') return false;
  bool first = true;
  std::size_t start = 0;
  // Walks the segments between slashes. For "a/../b" it sees "a", then "..", and refuses. The test
  // is <= so that the empty segment after a trailing slash is visited too; there substr starts
  // exactly at the end, which is allowed.
  while (start <= path.size()) {
    // find gives npos for the last segment; min turns that into the end of the path, and the step
    // to end + 1 then ends the loop.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") return false;
    if (first && segment == ".") return false;
    first = false;
    start = end + 1;
  }
  return true;
}

// The 32 bytes of a SHA-256 digest as 64 hexadecimal digits. Either case is accepted, which is why
// verify compares without regard to case.
bool is_digest_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

// Lies outside the unnamed namespace because the installing code uses it too.
AdvancedModelError error(std::string_view text) { return AdvancedModelError{std::string(text)}; }

// The caller sets the upper limit, as the two kinds of model file have different ones. The checks
// stop at the first failure, the path coming first.
AdvancedModelResult<void> ModelAsset::validate(std::uint64_t max_bytes) const {
  if (!is_safe_path(path)) return std::unexpected(AdvancedModelError{fill("模型目录里的路径不安全：{}", path)});
  if (!is_digest_text(sha256)) return std::unexpected(AdvancedModelError{fill("{} 的摘要格式不对", path)});
  // A size of zero is refused as well, so a valid catalog never names an empty file.
  if (bytes < 1 || bytes > max_bytes) {
    return std::unexpected(AdvancedModelError{fill("{} 的大小超出安全范围", path)});
  }
  return {};
}

// The path is appended as it stands, with no escaping and no slash added, so this relies on a path
// that validate has accepted and on kModelsDirectory bringing its own separators.
std::string ModelAsset::url() const {
  std::string out = vl_base::download_origin(VELTO_DOWNLOAD_BASE_URL);
  out.append(kModelsDirectory).append(path);
  return out;
}

AdvancedModelResult<void> ModelAsset::verify(std::span<const std::uint8_t> data) const {
  // The length is compared first: a download cut short is reported with both sizes and is never
  // hashed.
  if (data.size() != bytes) {
    return std::unexpected(AdvancedModelError{fill("{} 长度不符：目录为 {}，下载到 {}", path, bytes, data.size())});
  }
  const std::string digest = vl_base::to_hex(vl_base::sha256(data));
  // to_hex writes the computed digest in one fixed case, while the catalog may use the other.
  if (!equal_ignoring_ascii_case(digest, sha256)) {
    return std::unexpected(AdvancedModelError{fill("{} 的 SHA-256 校验失败", path)});
  }
  return {};
}

AdvancedModelResult<void> AdvancedModelRelease::validate() const {
  if (!is_id(id) || !is_id(version)) return std::unexpected(error("模型目录里的编号或版本不合法"));
  // A name made only of white space counts as missing, but the length limit applies to the
  // untrimmed text. The terms may be empty.
  if (vl_base::trim_white_space(display_name).empty() || display_name.size() > kMaxDisplayNameBytes ||
      terms.size() > kMaxTermsBytes) {
    return std::unexpected(error("模型目录里的名称或条款不合法"));
  }
  // Each file is held to the limit of its own kind; the grammar is checked first and its error is
  // the one reported if both are bad.
  if (auto checked = grammar.validate(kMaxGrammarPackBytes); !checked) return checked;
  return shape_rerank.validate(kMaxShapeRerankBytes);
}

AdvancedModelResult<AdvancedModelCatalog> AdvancedModelCatalog::from_toml(std::string_view text) {
  // Refused before parsing, so an oversized text costs no parsing work.
  if (text.size() > kMaxCatalogBytes) return std::unexpected(error("模型目录超过安全上限"));
  // Shared by syntax errors and errors in the records. The document is attached before the message
  // is formed, so the message can refer to the text, and trailing line ends are dropped because it
  // is embedded in a longer sentence.
  auto refused = [&](TomlReadError read_error) {
    read_error.attach_document(text);
    std::string shown = read_error.display();
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    return std::unexpected(AdvancedModelError{fill("模型目录格式不对：{}", shown)});
  };
  auto document = vl_config::parse_toml_document(text);
  if (!document) return refused(std::move(document.error()));
  // Builds the records from the parsed tree. The rules on their contents are applied further down,
  // after version and emptiness have been checked.
  auto catalog = read_catalog(*document);
  if (!catalog) return refused(std::move(catalog.error()));
  if (catalog->schema_version != 1) return std::unexpected(error("模型目录版本过新，请先升级Mivora输入法"));
  if (catalog->models.empty()) return std::unexpected(error("模型目录是空的"));
  // One invalid release refuses the whole catalog, so callers never hold a mix of checked and
  // unchecked entries.
  for (const auto& release : catalog->models) {
    if (auto checked = release.validate(); !checked) return std::unexpected(std::move(checked.error()));
  }
  return std::move(*catalog);
}

}  // namespace vl_engine::advanced_model

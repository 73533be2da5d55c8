#include "runtime/layout.hpp"

#include <array>
#include <cstdint>
#include <system_error>

#include "velto/base/checksum.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace vl_mobile::runtime {

namespace fs = std::filesystem;

namespace {

// Redirect files name one file; anything longer is not one.
constexpr std::uint64_t kMaxRedirectBytes = 4096;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_plain_name(std::string_view part) noexcept { return !part.empty() && part != "." && part != ".."; }

// The one component of a redirect's text, or none: "x.vlx" and "x.vlx/" are
// one plain name; "./x.vlx", "a/x.vlx" and ".." are not.
std::optional<std::string_view> single_component(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty() || text.find('/') != std::string_view::npos || !is_plain_name(text)) return std::nullopt;
  return text;
}

// A file name's extension as a path library sees it: after the last dot,
// none for a name whose only dot leads it.
std::string_view extension_of(std::string_view name) noexcept {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The other store may be open in another process: it is read from a private
// copy under `scratch`, and what it learned is merged into the session's own
// store.
std::expected<void, RuntimeError> merge_other_store(const vl_user_data::UserDataStore& other,
                                                    const vl_user_data::UserDataStore& own,
                                                    const fs::path& scratch) {
  auto snapshot = other.export_sync_snapshot_read_only(scratch);
  if (!snapshot) return std::unexpected(RuntimeError::user_data_unavailable(snapshot.error().message()));
  auto merged = own.merge_sync_snapshot(*snapshot);
  if (!merged) return std::unexpected(RuntimeError::user_data_unavailable(merged.error().message()));
  return {};
}

}  // namespace

std::expected<fs::path, RuntimeError> RuntimeLayout::resolve_table(std::string_view name) const {
  // Components as a path library splits them: empty ones and inner "." are
  // dropped; a leading "/" or ".", or any "..", makes the name unusable. A
  // NUL would cut the path short at the system call.
  bool valid = !name.empty() && name.front() != '/' && name.find('\0') == std::string_view::npos;
  bool first = true;
  std::size_t start = 0;
  while (valid && start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") valid = false;
    if (part == "." && first) valid = false;
    if (!part.empty() && part != ".") first = false;
    start = slash + 1;
  }
  if (valid && first) valid = false;  // nothing but separators and "."
  if (!valid) return std::unexpected(RuntimeError::invalid_table_name(name));
  return tables_dir() / fs::path(std::string(name));
}

std::optional<fs::path> deployed_vlx_path(const fs::path& table) {
  fs::path redirect = table;
  redirect.replace_extension("vlx.ref");
  if (auto text = vl_base::read_file(redirect, kMaxRedirectBytes); text && vl_base::is_valid_utf8(*text)) {
    if (auto name = single_component(vl_base::trim_white_space(*text));
        name && equals_ascii_ignoring_case(extension_of(*name), "vlx")) {
      if (!table.has_relative_path()) return std::nullopt;
      fs::path target = table.parent_path() / fs::path(std::string(*name));
      if (is_file(target)) return target;
    }
  }
  fs::path sibling = table;
  sibling.replace_extension("vlx");
  if (is_file(sibling)) return sibling;
  return std::nullopt;
}

std::expected<fs::path, RuntimeError> resolve_standard_pinyin_index(const RuntimeLayout& layout) {
  const std::string name(kStandardPinyinIndexName);
  auto direct = layout.resolve_table(name);
  auto nested = layout.resolve_table("pinyin/" + name);
  auto auxiliary = layout.resolve_table("aux/" + name);
  for (const auto* candidate : {&direct, &nested, &auxiliary}) {
    if (!*candidate) return *candidate;
  }
  for (const auto* candidate : {&direct, &nested, &auxiliary}) {
    if (is_file(**candidate)) return *candidate;
  }
  return direct;
}

std::expected<vl_user_data::UserData, RuntimeError> RuntimeLayout::load_user_data(
    const vl_user_data::UserDataStore& store, std::string_view identity) const {
  if (!is_safe_file_token(identity)) {
    return std::unexpected(RuntimeError::user_data_unavailable("词库标识不能用作文件名"));
  }
  std::optional<vl_user_data::UserDataStore> other;
  if (private_root) {
    other.emplace(root / "user-data", identity);
  } else if (merge_from) {
    other.emplace(*merge_from, identity);
  }
  if (other && is_file(other->path())) {
    if (auto merged = merge_other_store(*other, store, shared_snapshots_dir()); !merged) {
      return std::unexpected(merged.error());
    }
  }
  auto data = store.load();
  if (!data) return std::unexpected(RuntimeError::user_data_unavailable(data.error().message()));
  return std::move(*data);
}

std::string shape_mixed_cache_name(std::string_view fingerprint) {
  return std::string(vl_engine::shape_mixed::cache_file::kStem) + "-" + std::string(fingerprint.substr(0, 16)) + ".bin";
}

namespace {

// `file` under `dir`, none when it lies elsewhere.
std::optional<fs::path> path_under(const fs::path& dir, const fs::path& file) {
  const fs::path relative = file.lexically_relative(dir).lexically_normal();
  if (relative.empty() || *relative.begin() == ".." || relative == ".") return std::nullopt;
  return relative;
}

}  // namespace

std::string table_cache_name(const fs::path& tables_dir, const fs::path& file) {
  // The file the links lead to: a user root links the deployed tables, and
  // the deployed profile names its shipped table twice (bundled/<table> and
  // the link <table> beside it), while its caches were built under one name.
  std::error_code ec;
  const fs::path target = fs::canonical(file, ec);
  std::optional<fs::path> named;
  if (!ec) {
    if (const fs::path dir = fs::canonical(tables_dir, ec); !ec) named = path_under(dir, target);
    // Elsewhere: under the tables/ folder of the profile that holds it, when
    // this profile reaches it by that same path (its links mirror that
    // profile's, as a user root's mirror the deployed tables). Another file
    // of this profile may lie at that path: then the whole path names it.
    for (fs::path up = target.parent_path(); !named && up.has_relative_path(); up = up.parent_path()) {
      if (up.filename() != "tables") continue;
      std::error_code same_ec;
      if (auto under = path_under(up, target); under && fs::equivalent(tables_dir / *under, target, same_ec)) {
        named = under;
      }
      break;
    }
    if (!named) named = target;
  } else {
    // A file that is not there (yet): named by the path as given.
    named = path_under(tables_dir, file);
    if (!named) named = file.lexically_normal();
  }
  const std::uint64_t hash = vl_base::fnv1a64(named->generic_string());
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(hash >> (56 - 8 * i));
  return named->stem().string() + "-" + vl_base::to_hex(bytes);
}

bool is_safe_file_token(std::string_view text) noexcept {
  if (text.empty() || text.size() > 128 || text.front() == '.') return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vl_mobile::runtime

/*
 * Loads a configuration from TOML text, either strictly or by leaving out settings it does not
 * know. The strict path reads, adjusts a few values, then validates. The lenient path tries the
 * strict one first; on an unknown field or variant it parses the text into a tree and loops: write
 * the tree as text, load that, turn the error position into a key path, remove that key, try
 * again. The path helpers work on text alone and return nothing when they cannot read a path,
 * which ends the load with the error at hand.
 */
#include "velto/config/config_loading.hpp"

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/config_reader.hpp"
#include "velto/config/validation.hpp"

namespace vl_config {
namespace {

constexpr std::string_view kUnknownField = "unknown field";
constexpr std::string_view kUnknownVariant = "unknown variant";

// Decides by how the message starts, so the two prefixes must match the wording of the reader's
// errors; with other wording the lenient load stops at that error.
bool names_unknown_setting(const ConfigError& error) {
  const TomlReadError* read = error.read_error();
  if (read == nullptr) return false;
  return read->message().starts_with(kUnknownField) || read->message().starts_with(kUnknownVariant);
}

bool is_del(std::string_view key) noexcept {
  if (key.size() != 3) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(key[0]) == 'd' && lower(key[1]) == 'e' && lower(key[2]) == 'l';
}

// Finds the setting an error of the regenerated text points at and takes it
// out of the tree; none when it cannot be located exactly.
std::optional<SkippedSetting> remove_reported_setting(TomlTable& root, std::string_view text,
                                                      const TomlReadError& error) {
  if (!error.position()) return std::nullopt;
  auto path = lenient::key_path_at(text, error.position()->start);
  if (!path || path->empty()) return std::nullopt;
  TomlTable* table = &root;
  // Steps before the last must lead into nested tables; a missing or non-table step returns before
  // the tree has changed.
  for (std::size_t i = 0; i + 1 < path->size(); ++i) {
    auto it = table->find((*path)[i]);
    if (it == table->end() || it->second.table() == nullptr) return std::nullopt;
    table = it->second.table();
  }
  auto last = table->find(path->back());
  if (last == table->end()) return std::nullopt;
  // The value is moved out first, as erase destroys the entry that holds it. If the error points
  // at a table header, the last key names that table and it is removed whole.
  SkippedSetting skipped{std::move(*path), std::move(last->second)};
  table->erase(last);
  return skipped;
}

}  // namespace

std::string SkippedSetting::dotted() const {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i != 0) out += '.';
    out += path[i];
  }
  return out;
}

void Config::disable_reserved_system_shortcuts() {
  // Delete is the system's own key; it cannot double symbols.
  if (is_del(symbols.double_symbol_key)) symbols.double_symbol_key = "disable";
}

std::expected<Config, ConfigError> Config::from_toml(std::string_view text) {
  auto read = Config::deserialize(text);
  if (!read) return std::unexpected(ConfigError::toml_read(std::move(read.error())));
  Config config = std::move(*read);
  config.disable_reserved_system_shortcuts();
  // Lengths that first-candidate commit no longer offers fall back to off.
  const std::size_t first_commit = config.candidates.first_candidate_commit_code_length;
  // Runs before validate(), which therefore sees 0 in place of these lengths: 3 and 7 become 0,
  // while 4 to 6 and values above 16 reach it unchanged.
  if ((first_commit >= 1 && first_commit <= 3) || (first_commit >= 7 && first_commit <= 16)) {
    config.candidates.first_candidate_commit_code_length = 0;
  }
  if (auto checked = config.validate(); !checked) return std::unexpected(std::move(checked.error()));
  return config;
}

std::expected<LenientConfig, ConfigError> Config::from_toml_lenient(std::string_view text) {
  auto strict = from_toml(text);
  if (strict) return LenientConfig{std::move(*strict), {}};
  if (!names_unknown_setting(strict.error())) return std::unexpected(std::move(strict.error()));

  auto tree = parse_toml(text);
  if (!tree) {
    return std::unexpected(ConfigError::toml_read(TomlReadError(
        vl_base::fill("{} at line {} column {}", tree.error().message, tree.error().line, tree.error().column))));
  }
  // Positions of errors always refer to the regenerated text, whose layout
  // (headers and `key = value` lines) lets a position be turned into a key.
  std::vector<SkippedSetting> skipped;
  // Each pass either returns or removes one setting, so the tree shrinks and the loop ends. The
  // text is written anew because a removal shifts the positions after it.
  while (true) {
    const std::string regenerated = write_toml(*tree);
    auto loaded = from_toml(regenerated);
    if (loaded) return LenientConfig{std::move(*loaded), std::move(skipped)};
    if (!names_unknown_setting(loaded.error())) return std::unexpected(std::move(loaded.error()));
    auto removed = remove_reported_setting(*tree, regenerated, *loaded.error().read_error());
    if (!removed) return std::unexpected(std::move(loaded.error()));
    skipped.push_back(std::move(*removed));
    // Checked before the next load, so reaching the limit is an error even if the setting just
    // removed was the last unknown one.
    if (skipped.size() == kMaxLenientRemovals) {
      return std::unexpected(ConfigError::invalid(std::string(kTooManyUnknownSettings)));
    }
  }
}

namespace lenient {

// Splits a dotted TOML key: a."b.c" gives a and b.c. White space outside quotes is dropped; an
// empty unquoted part, as in a..b, or an unclosed quote gives no result.
std::optional<std::vector<std::string>> split_dotted(std::string_view text) {
  const std::string_view trimmed = vl_base::trim_white_space(text);
  std::vector<std::string> parts;
  std::string part;
  bool quoted = false;
  const auto finish_part = [&]() {
    // The quoted flag tells the explicit empty key "" from a part that is simply absent.
    if (part.empty() && !quoted) return false;
    parts.push_back(std::move(part));
    part.clear();
    quoted = false;
    return true;
  };
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const std::size_t start = pos;
    const auto c = vl_base::next_scalar(trimmed, pos);
    if (!c) {
      // Not UTF-8: keep the byte as it is.
      part.push_back(trimmed[start]);
      // Counted from start, so exactly one byte is consumed whatever the failed read did to pos.
      pos = start + 1;
      continue;
    }
    if (*c == U'"' || *c == U'\'') {
      const char quote = static_cast<char>(*c);
      quoted = true;
      bool closed = false;
      while (pos < trimmed.size()) {
        // Reading single bytes is enough here: in UTF-8 a quote or backslash byte never occurs
        // inside a longer character.
        const char b = trimmed[pos++];
        if (b == quote) {
          closed = true;
          break;
        }
        if (quote == '"' && b == '\\') {
          if (pos >= trimmed.size()) break;
          // The escaped character is taken as written, whole.
          const std::size_t at = pos;
          if (!vl_base::next_scalar(trimmed, pos)) pos = at + 1;
          part.append(trimmed.substr(at, pos - at));
          continue;
        }
        part.push_back(b);
      }
      if (!closed) return std::nullopt;
    } else if (*c == U'.') {
      if (!finish_part()) return std::nullopt;
    } else if (!vl_base::is_white_space(*c)) {
      part.append(trimmed.substr(start, pos - start));
    }
  }
  if (!finish_part()) return std::nullopt;
  return parts;
}

namespace {

std::string_view line_at(std::string_view text, std::size_t begin, std::size_t end) {
  std::string_view line = text.substr(begin, end - begin);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return vl_base::trim_white_space(line);
}

bool is_header(std::string_view line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

// The key text of a `key = value` line: everything before the first "="
// outside quotes.
std::optional<std::string_view> key_text(std::string_view line) {
  // Holds the opening quote while inside quotes and 0 outside. In "a=b" = 1 the first equals sign
  // is passed over, and the key text is "a=b" with its quotes and the space after it.
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '"') {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quote = 0;
      }
    } else if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '=') {
      return line.substr(0, i);
    }
  }
  return std::nullopt;
}

}  // namespace

// Takes the line around a byte offset, then the nearest header above it. With [a.b], a line feed
// and c = 1, offset 10 falls on the second line, which begins at 6, and the result is a, b, c. On
// a header line the path is the header's own.
std::optional<std::vector<std::string>> key_path_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  // Offset 0 is handled apart because offset - 1 would wrap. An offset on a line feed belongs to
  // the line it ends.
  const std::size_t begin = offset == 0 ? 0 : [&] {
    const std::size_t lf = text.rfind('\n', offset - 1);
    return lf == std::string_view::npos ? 0 : lf + 1;
  }();
  const std::size_t end = std::min(text.find('\n', offset), text.size());
  const std::string_view line = line_at(text, begin, end);
  // A path of keys cannot say which element of an array of tables is meant, so such a header gives
  // no result, here or above the line.
  if (line.starts_with("[[")) return std::nullopt;
  if (line.starts_with('[') && line.ends_with(']') && line.size() >= 2) {
    return split_dotted(line.substr(1, line.size() - 2));
  }

  std::vector<std::string> path;
  std::size_t above_end = begin;  // one past the line feed that ends the line above
  while (above_end > 0) {
    const std::size_t lf = above_end - 1;
    // With lf at 0 the line above is the first and is empty; lf - 1 would wrap and search the
    // whole text.
    const std::size_t prev = lf == 0 ? std::string_view::npos : text.rfind('\n', lf - 1);
    const std::size_t above_begin = prev == std::string_view::npos ? 0 : prev + 1;
    const std::string_view above = line_at(text, above_begin, lf);
    if (above.starts_with("[[")) return std::nullopt;
    if (is_header(above)) {
      auto header = split_dotted(above.substr(1, above.size() - 2));
      if (!header) return std::nullopt;
      path = std::move(*header);
      break;
    }
    above_end = above_begin;
  }

  const auto key = key_text(line);
  if (!key) return std::nullopt;
  auto parts = split_dotted(vl_base::trim_white_space(*key));
  if (!parts) return std::nullopt;
  path.insert(path.end(), std::make_move_iterator(parts->begin()), std::make_move_iterator(parts->end()));
  return path;
}

}  // namespace lenient
}  // namespace vl_config

/*
 * Checks a configuration record rule by rule and returns the first broken rule as an error text,
 * or an empty success. Config::validate() runs the rules in a fixed order and hands nested
 * settings to their own checkers, whose errors it passes on unchanged. Two small parsers, for
 * hotkeys and for hex colours, double as checks: a value is valid if it parses. Nothing is
 * modified or normalised, so blanks trimmed for a check remain in the record.
 */
#include "velto/config/validation.hpp"

#include <string>
#include <unordered_set>

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/quick_symbols.hpp"

namespace vl_config {
namespace {

using Checked = std::expected<void, ConfigError>;

// The one place where this file builds an error, so its refusals share the same kind. The returned
// std::unexpected converts to the expected type of the calling checker.
std::unexpected<ConfigError> invalid(std::string text) {
  return std::unexpected(ConfigError::invalid(std::move(text)));
}

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Folds only A to Z; other bytes, including those of multi-byte characters, must match exactly.
// The size test also keeps the index into b in bounds.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_blank(std::string_view text) noexcept { return vl_base::trim_white_space(text).empty(); }

// Covers the range below the space as well as DEL and the C1 controls, 0x7F to 0x9F.
bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool contains_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

// The key as a quoted literal for messages: double quotes around it, with
// quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Walks code points, not bytes, so a character of several bytes is copied whole and the C1
  // controls are recognised.
  for (char32_t c : vl_base::Scalars(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_control(c)) {
          static constexpr char kHex[] = "0123456789abcdef";
          std::string digits;
          for (char32_t v = c; v != 0; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
          out += "\\u{" + digits + "}";
        } else {
          vl_base::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

// A relative path under the tables directory that names a .mb file and
// cannot leave it.
bool is_safe_lexicon_path(std::string_view path) noexcept {
  if (path.empty() || vl_base::scalar_count(path) > 260) return false;
  // A drive prefix needs its own test, because C:x.mb has no slash and would otherwise pass as an
  // ordinary segment.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return false;
  if (path.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    // Both slashes count as separators, so a\..\b.mb splits into a, .. and b.mb and is refused at
    // the second. A doubled or trailing slash yields an empty segment, which is refused as well.
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return path.size() >= 3 && path.ends_with(".mb");
}

bool is_managed_auxiliary_file(std::string_view file) noexcept {
  constexpr std::string_view kPrefix = "auxiliary/";
  constexpr std::string_view kSuffix = ".tsv";
  if (!file.starts_with(kPrefix) || !file.ends_with(kSuffix)) return false;
  if (file.size() < kPrefix.size() + kSuffix.size()) return false;
  // Cuts off the 10 bytes of folder and the 4 of extension: auxiliary/x.tsv has 15 bytes and
  // leaves x.
  const std::string_view stem = file.substr(kPrefix.size(), file.size() - kPrefix.size() - kSuffix.size());
  if (stem.empty() || stem.size() > 100) return false;
  // Neither dots nor slashes are in the allowed set, so the name cannot lead to another folder:
  // auxiliary/../x.tsv leaves ../x and fails on its first character.
  for (char c : stem) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

// Empty and disable both count as valid ways of having no shortcut; other text must parse as a
// hotkey.
bool is_reverse_lookup_key(std::string_view text) {
  const std::string_view trimmed = vl_base::trim_white_space(text);
  return trimmed.empty() || equals_ignore_ascii_case(trimmed, "disable") || DesktopHotkey::parse(trimmed).has_value();
}

// The four ranges are printable ASCII without the space, digits and letters. Taking an unsigned
// char keeps bytes above 127 from turning negative; they fall outside the ranges.
bool is_ascii_punctuation(unsigned char c) noexcept {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// Looks at the count and each name before it looks for duplicates, so a list with both faults
// reports the invalid name. A list that is too long skips the loop over names.
Checked check_fallback_fonts(const std::vector<std::string>& fonts) {
  bool valid = fonts.size() <= 16;
  for (std::size_t i = 0; valid && i < fonts.size(); ++i) {
    const std::string& font = fonts[i];
    valid = !is_blank(font) && vl_base::scalar_count(font) <= 255 && !contains_nul(font);
  }
  if (!valid) return invalid("ui.candidate_fallback_fonts must contain at most 16 valid font family names");
  std::unordered_set<std::string> seen;
  for (const std::string& font : fonts) {
    // The insertion fails if the lower-cased name is already there. Names are not trimmed, so Sans
    // and " sans" count as different.
    if (!seen.insert(vl_base::to_lower(font)).second) {
      return invalid("ui.candidate_fallback_fonts must not contain duplicate font families");
    }
  }
  return {};
}

Checked check_supplemental_lexicons(const std::vector<std::string>& paths) {
  bool valid = paths.size() <= 32;
  for (std::size_t i = 0; valid && i < paths.size(); ++i) valid = is_safe_lexicon_path(paths[i]);
  if (!valid) return invalid("pinyin.supplemental_lexicons must contain at most 32 safe relative .mb paths");
  // Holds views, not copies, which works because the strings in paths outlive the set. Paths are
  // compared exactly, without folding case.
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : paths) {
    if (!seen.insert(path).second) return invalid("pinyin.supplemental_lexicons must not contain duplicate paths");
  }
  return {};
}

Checked check_syllable_separator(std::string_view separator) {
  const std::size_t count = vl_base::scalar_count(separator);
  bool valid = count >= 1 && count <= 4;
  // An empty separator has already failed on the count, and this loop can only turn valid off, not
  // back on.
  for (char32_t c : vl_base::Scalars(separator)) valid = valid && !is_control(c);
  if (!valid) return invalid("pinyin.syllable_separator must contain 1 to 4 non-control characters");
  return {};
}

Checked check_skins(const CandidateSkinMap& skins) {
  for (const auto& [name, style] : skins) {
    if (is_blank(name)) return invalid("ui.custom_candidate_skins must not contain an empty name");
    // The name becomes part of the path, so a bad size in the skin dark is reported under
    // ui.custom_candidate_skins.dark.font_size.
    if (auto styled = validate_candidate_style(style, "ui.custom_candidate_skins." + name); !styled) return styled;
  }
  return {};
}

Checked check_symbol_mapping(const TextMap& mapping) {
  for (const auto& [key, output] : mapping) {
    // Counts code points, so a full-width mark of three bytes is one character, while ab is two.
    if (vl_base::scalar_count(key) != 1) {
      return invalid(vl_base::fill("symbols.mapping key {} must contain exactly one character", quoted(key)));
    }
    if (vl_base::scalar_count(output) != 1) {
      return invalid(vl_base::fill("symbols.mapping output for {} must contain exactly one character", quoted(key)));
    }
  }
  return {};
}

}  // namespace

// Splits the text at each plus sign and accepts a part only as a modifier or a single letter, in
// whatever order they come. " ctrl + shift + q " gives the parts ctrl, shift and q, and so the key
// q with ctrl and shift set. The result needs exactly one letter and at least one of Ctrl and Alt;
// Shift alone is not enough.
std::optional<DesktopHotkey> DesktopHotkey::parse(std::string_view text) {
  // An own copy, since it is lower-cased in place; rest and piece are views into it.
  std::string lowered(vl_base::trim_white_space(text));
  for (char& c : lowered) c = ascii_lower(c);
  DesktopHotkey hotkey;
  std::string_view rest = lowered;
  while (true) {
    const std::size_t plus = rest.find('+');
    const std::string_view piece = vl_base::trim_white_space(rest.substr(0, plus));
    bool* flag = nullptr;
    if (piece == "alt") {
      flag = &hotkey.alt;
    } else if (piece == "ctrl" || piece == "control") {
      flag = &hotkey.ctrl;
    } else if (piece == "shift") {
      flag = &hotkey.shift;
    } else if (piece.size() == 1 && is_ascii_letter(piece[0])) {
      if (hotkey.key != 0) return std::nullopt;
      hotkey.key = piece[0];
    } else {
      return std::nullopt;
    }
    if (flag != nullptr) {
      // A modifier may be named once. Ctrl and Control share a flag, so using both is a repeat.
      if (*flag) return std::nullopt;
      *flag = true;
    }
    if (plus == std::string_view::npos) break;
    // After a trailing plus the rest is empty, and the next round refuses the empty part.
    rest.remove_prefix(plus + 1);
  }
  if (hotkey.key == 0 || (!hotkey.ctrl && !hotkey.alt)) return std::nullopt;
  return hotkey;
}

std::optional<std::uint32_t> parse_hex_rgb(std::string_view text) noexcept {
  std::string_view digits = vl_base::trim_white_space(text);
  // Removes one # at most; a second one stays and breaks the length test.
  if (digits.starts_with('#')) digits.remove_prefix(1);
  if (digits.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    std::uint32_t nibble;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      nibble = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      nibble = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Each digit moves the earlier ones up by four bits: 0A67E2 grows through 0, 0xA, 0xA6 and so
    // on. Six digits fill 24 bits, so the value cannot overflow.
    value = value << 4 | nibble;
  }
  return value;
}

// Used for the main style and for each custom skin; path tells the reader of the message which one
// is meant.
std::expected<void, ConfigError> validate_candidate_style(const CandidateStyleConfig& style, std::string_view path) {
  if (is_blank(style.font_family)) return invalid(vl_base::fill("{}.font_family must not be empty", path));
  if (style.font_size < 10 || style.font_size > 48) {
    return invalid(vl_base::fill("{}.font_size must be between 10 and 48", path));
  }
  if (style.border_width > 9) return invalid(vl_base::fill("{}.border_width must be between 0 and {}", path, 9));
  if (style.corner_radius > 32) return invalid(vl_base::fill("{}.corner_radius must be between 0 and {}", path, 32));
  if (vl_base::scalar_count(style.background_image) > 32767 || contains_nul(style.background_image)) {
    return invalid(vl_base::fill("{}.background_image must be a valid Windows path", path));
  }
  // The order of this table decides which bad colour is reported first. It stores pointers, so the
  // strings are not copied.
  const std::pair<std::string_view, const std::string*> colours[] = {
      {"background_color", &style.background_color},
      {"border_color", &style.border_color},
      {"code_color", &style.code_color},
      {"candidate_color", &style.candidate_color},
      {"number_color", &style.number_color},
      {"highlight_text_color", &style.highlight_text_color},
      {"highlight_background_color", &style.highlight_background_color},
      {"hint_color", &style.hint_color},
  };
  for (const auto& [name, value] : colours) {
    if (!parse_hex_rgb(*value)) return invalid(vl_base::fill("{}.{} must be #RRGGBB", path, name));
  }
  return {};
}

std::expected<void, ConfigError> PinyinAuxiliaryConfig::validate() const {
  if (trigger != "/" && trigger != "," && trigger != ";") return invalid("pinyin.auxiliary.trigger must be /, , or ;");
  const bool needs_file = enabled && table == PinyinAuxiliaryTable::custom;
  // An empty file is a fault only if the custom table is in use, whereas a file that is given must
  // be well formed even when the feature is off.
  if (custom_file.empty() ? needs_file : !is_managed_auxiliary_file(custom_file)) {
    return invalid("pinyin.auxiliary.custom_file must be a managed auxiliary/*.tsv path");
  }
  return {};
}

std::expected<void, ConfigError> QuickSymbolsConfig::validate() const {
  if (trigger.size() != 1 || !is_ascii_punctuation(static_cast<unsigned char>(trigger[0]))) {
    return invalid("快符引导符必须是一个英文标点，例如 ;、'、/");
  }
  // The parser's own message is passed on, so the user sees which dictionary line is at fault.
  if (auto parsed = quick_symbols::parse_quick_symbols(dictionary); !parsed) return invalid(parsed.error().message());
  return {};
}

// The order of the rules decides which message appears when several are broken, and some rules
// count on earlier ones having passed.
std::expected<void, ConfigError> Config::validate() const {
  const CandidateConfig& c = candidates;
  if (!is_reverse_lookup_key(shortcuts.reverse_lookup_key)) {
    return invalid("反查快捷键需使用 Alt/Ctrl 加字母（可加 Shift），或填 disable 关闭");
  }
  if (auto checked = quick_symbols.validate(); !checked) return checked;
  if (advanced.text.size() > 65536) return invalid("高级编辑的内容不能超过 64 KiB");
  if (schema_version != 1) return invalid(vl_base::fill("unsupported schema_version {}; expected {}", schema_version, 1));
  if (c.page_size == 0) return invalid("candidates.page_size must be greater than zero");
  if (c.manual_position_x.has_value() != c.manual_position_y.has_value()) {
    return invalid("candidates.manual_position_x and manual_position_y must be set together");
  }
  // Testing x is enough, because the pairing rule above has already made sure that y is set too.
  if (c.manual_position_x) {
    const auto in_range = [](std::int32_t v) { return v >= -100000 && v <= 100000; };
    if (!in_range(*c.manual_position_x) || !in_range(*c.manual_position_y)) {
      return invalid("candidate manual position must be between -100000 and 100000");
    }
  }
  if (c.prefix_hint_limit < 1 || c.prefix_hint_limit > 20) {
    return invalid("candidates.prefix_hint_limit must be between 1 and 20");
  }
  if (pinyin.page_size == 0) return invalid("pinyin.page_size must be greater than zero");
  // Relies on the page size having been found non-zero above; with a size of 0 no choice could
  // satisfy both limits.
  if (selection.space_candidate < 1 || selection.space_candidate > c.page_size) {
    return invalid(
        vl_base::fill("selection.space_candidate must be between 1 and candidates.page_size ({})", c.page_size));
  }
  if (c.auto_select.enabled) {
    if (c.auto_select.minimum_code_length == 0) {
      return invalid("candidates.auto_select.minimum_code_length must be greater than zero when enabled");
    }
    // An absent maximum means there is no upper limit to compare, and a maximum equal to the
    // minimum passes.
    if (c.auto_select.maximum_code_length && *c.auto_select.maximum_code_length < c.auto_select.minimum_code_length) {
      return invalid("candidates.auto_select.maximum_code_length must be greater than or equal to minimum_code_length");
    }
  }
  if (c.full_code_length < 1 || c.full_code_length > 16) {
    return invalid("candidates.full_code_length must be between 1 and 16");
  }
  const std::size_t first_commit = c.first_candidate_commit_code_length;
  if (first_commit != 0 && (first_commit < 4 || first_commit > 6)) {
    return invalid("candidates.first_candidate_commit_code_length must be one of 0, 4, 5, or 6");
  }
  const auto zero_or_two_to_six = [](std::size_t v) { return v == 0 || (v >= 2 && v <= 6); };
  if (!zero_or_two_to_six(c.punctuation_commit_from_code_length)) {
    return invalid("candidates.punctuation_commit_from_code_length must be 0 or between 2 and 6");
  }
  if (lookup.error_clear_minimum_code_length == 0) {
    return invalid("lookup.error_clear_minimum_code_length must be greater than zero");
  }
  if (!zero_or_two_to_six(lookup.clear_on_no_candidate_code_length)) {
    return invalid("lookup.clear_on_no_candidate_code_length must be 0 or between 2 and 6");
  }
  if (lookup.pinyin_switch_auto_return_after < 1 || lookup.pinyin_switch_auto_return_after > 99) {
    return invalid("lookup.pinyin_switch_auto_return_after must be between 1 and 99");
  }
  for (const std::string& prefix : input.auto_english_prefixes) {
    // A prefix made of blanks is accepted; only the empty string is refused.
    if (prefix.empty()) return invalid("input.auto_english_prefixes must not contain empty strings");
  }
  if (phrases.frequency_promote_after == 0) return invalid("phrases.frequency_promote_after must be greater than zero");
  if (phrases.auto_phrase_save_after == 0) return invalid("phrases.auto_phrase_save_after must be greater than zero");
  if (pinyin.frequency_promote_after == 0) return invalid("pinyin.frequency_promote_after must be greater than zero");
  if (pinyin.auto_phrase_save_after == 0) return invalid("pinyin.auto_phrase_save_after must be greater than zero");
  if (auto checked = check_syllable_separator(pinyin.syllable_separator); !checked) return checked;
  if (auto checked = pinyin.auxiliary.validate(); !checked) return checked;
  if (pinyin.supplemental_lexicons_postpose_pages < 1 || pinyin.supplemental_lexicons_postpose_pages > 10) {
    return invalid("pinyin.supplemental_lexicons_postpose_pages must be between 1 and 10");
  }
  if (auto checked = check_supplemental_lexicons(pinyin.supplemental_lexicons); !checked) return checked;
  if (auto checked = validate_candidate_style(ui.candidate_style, "ui.candidate_style"); !checked) return checked;
  if (auto checked = check_fallback_fonts(ui.candidate_fallback_fonts); !checked) return checked;
  if (auto checked = check_skins(ui.custom_candidate_skins); !checked) return checked;
  return check_symbol_mapping(symbols.mapping);
}

}  // namespace vl_config

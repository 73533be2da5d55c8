// The one place that includes the TOML library. It turns the library's
// document into TomlValue: entries in the order of the text (the library
// keeps tables sorted by key), positions as UTF-8 byte ranges (the library
// counts lines and code-point columns), and arrays of tables told apart from
// arrays that merely hold inline tables.
#include "velto/config/toml_document.hpp"

#include <algorithm>
#include <sstream>
#include <tuple>

#include <toml++/toml.h>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/toml_read_error.hpp"

namespace vl_config {

const TomlValue* TomlValue::find(std::string_view key) const noexcept {
  for (const auto& entry : entries) {
    if (entry.key.text == key) return &entry.value;
  }
  return nullptr;
}

namespace {

// Maps the library's (line, column) pairs onto byte offsets.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    // The library skips one leading byte-order mark without counting it.
    line_starts_.push_back(text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') line_starts_.push_back(i + 1);
    }
  }

  std::optional<std::size_t> offset(const toml::source_position& at) const noexcept {
    if (at.line == 0) return std::nullopt;
    if (at.line > line_starts_.size()) return text_.size();
    std::size_t pos = line_starts_[at.line - 1];
    for (std::size_t col = 1; col < at.column && pos < text_.size() && text_[pos] != '\n'; ++col) {
      std::size_t next = pos;
      if (vl_base::next_scalar(text_, next)) {
        pos = next;
      } else {
        ++pos;
      }
    }
    return pos;
  }

  TextPosition span(const toml::source_region& region) const noexcept {
    const auto start = offset(region.begin);
    if (!start) return std::nullopt;
    const auto end = offset(region.end);
    return ByteSpan{*start, std::max(*start, end.value_or(*start))};
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> line_starts_;
};

bool before(const TomlKey& a, const TomlKey& b) noexcept {
  // Keys without a position (none are expected) go last, in key order.
  if (a.position && b.position) return a.position->start < b.position->start;
  if (a.position != b.position) return a.position.has_value();
  return a.text < b.text;
}

template <class T>
std::string stream_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TomlValue convert(const toml::node& node, const LineIndex& lines) {
  TomlValue out;
  out.position = lines.span(node.source());
  switch (node.type()) {
    case toml::node_type::table: {
      const auto& table = *node.as_table();
      out.kind = table.is_inline() ? TomlKind::InlineTable : TomlKind::Table;
      out.entries.reserve(table.size());
      for (const auto& [key, child] : table) {
        out.entries.push_back(TomlEntry{TomlKey{std::string(key.str()), lines.span(key.source())},
                                        convert(child, lines)});
      }
      std::stable_sort(out.entries.begin(), out.entries.end(),
                       [](const TomlEntry& a, const TomlEntry& b) { return before(a.key, b.key); });
      break;
    }
    case toml::node_type::array: {
      const auto& array = *node.as_array();
      // `[[x]]` headers make tables that are not inline; `x = [{...}]` does not.
      const bool of_tables = !array.empty() && std::all_of(array.begin(), array.end(), [](const toml::node& e) {
        const auto* t = e.as_table();
        return t != nullptr && !t->is_inline();
      });
      out.kind = of_tables ? TomlKind::ArrayOfTables : TomlKind::Array;
      out.elements.reserve(array.size());
      for (const auto& element : array) out.elements.push_back(convert(element, lines));
      break;
    }
    case toml::node_type::string:
      out.kind = TomlKind::String;
      out.text = node.as_string()->get();
      break;
    case toml::node_type::integer:
      out.kind = TomlKind::Integer;
      out.integer = node.as_integer()->get();
      break;
    case toml::node_type::floating_point:
      out.kind = TomlKind::Float;
      out.number = node.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      out.kind = TomlKind::Boolean;
      out.boolean = node.as_boolean()->get();
      break;
    case toml::node_type::date:
      out.kind = TomlKind::DateTime;
      out.text = stream_text(node.as_date()->get());
      break;
    case toml::node_type::time:
      out.kind = TomlKind::DateTime;
      out.text = stream_text(node.as_time()->get());
      break;
    case toml::node_type::date_time:
      out.kind = TomlKind::DateTime;
      out.text = stream_text(node.as_date_time()->get());
      break;
    case toml::node_type::none:
      break;
  }
  return out;
}

// The library words its syntax errors "Error while parsing <what>: <why>".
// They are reworded into this reader's own texts, each starting with the
// kind of fault, so that callers can tell the kinds apart.
std::string reword(std::string_view description) {
  std::string_view what;
  std::string_view why = description;
  constexpr std::string_view kLead = "Error while parsing ";
  if (description.starts_with(kLead)) {
    const auto colon = description.find(": ", kLead.size());
    if (colon != std::string_view::npos) {
      what = description.substr(kLead.size(), colon - kLead.size());
      why = description.substr(colon + 2);
    }
  }
  auto has = [&](std::string_view part) { return why.find(part) != std::string_view::npos; };
  if (has("cannot redefine existing") || has("into existing inline table")) {
    return vl_base::fill("duplicate key: {}", why);
  }
  if (what == "table header") return vl_base::fill("invalid table header: {}", why);
  if (has("expected a comment or whitespace")) {
    return vl_base::fill("expected newline or comment after the value: {}", why);
  }
  if (what.find("string") != std::string_view::npos || what.find("escape") != std::string_view::npos ||
      what.find("unicode") != std::string_view::npos) {
    return vl_base::fill("invalid string: {}", why);
  }
  if (what == "value" || what == "boolean" || has("could not determine value type")) {
    return vl_base::fill("invalid string or value (texts need quotes): {}", why);
  }
  if (what == "key-value pair" || what == "key" || what == "bare key" || what == "root table") {
    return vl_base::fill("invalid key: {}", why);
  }
  return std::string(description);
}

TextPosition one_character_at(std::string_view text, std::optional<std::size_t> offset) {
  if (!offset) return std::nullopt;
  const std::size_t start = std::min(*offset, text.size());
  std::size_t end = start;
  if (end < text.size() && !vl_base::next_scalar(text, end)) end = start + 1;
  return ByteSpan{start, end};
}

}  // namespace

std::expected<TomlValue, TomlReadError> parse_toml_document(std::string_view text) {
  if (text.size() > kMaxTomlTextBytes) {
    TomlReadError error(vl_base::fill("TOML text too large: {} bytes, at most {}", text.size(), kMaxTomlTextBytes));
    error.place_at(ByteSpan{0, 0});
    return std::unexpected(std::move(error));
  }
  const LineIndex lines(text);
  try {
    toml::table root = toml::parse(text);
    TomlValue out = convert(root, lines);
    out.kind = TomlKind::Table;
    out.position = ByteSpan{0, text.size()};
    return out;
  } catch (const toml::parse_error& e) {
    TomlReadError error(reword(e.description()));
    error.place_at(one_character_at(text, lines.offset(e.source().begin)));
    if (!error.position()) error.place_at(ByteSpan{text.size(), text.size()});
    return std::unexpected(std::move(error));
  } catch (const std::exception& e) {
    // Allocation failure and the like: still an error value, never a throw.
    TomlReadError error(vl_base::fill("TOML text could not be read: {}", e.what()));
    error.place_at(ByteSpan{0, 0});
    return std::unexpected(std::move(error));
  }
}

}  // namespace vl_config

#pragma once
// The error of every reader of velto.toml and of the advanced settings text:
// a message fixed when it is made, a position set at most once by the
// innermost reader that knows one, the keys under which the faulty value
// stood (outermost first) and, last, the document text for the display.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/config/toml_document.hpp"

namespace vl_config {

class TomlReadError {
 public:
  explicit TomlReadError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  const TextPosition& position() const noexcept { return position_; }
  const std::vector<std::string>& key_path() const noexcept { return key_path_; }
  const std::optional<std::string>& document() const noexcept { return document_; }

  // Takes `position` only when no position is set yet.
  TomlReadError& place_at(const TextPosition& position) noexcept {
    if (!position_) position_ = position;
    return *this;
  }
  // Puts `key` in front of the key path.
  TomlReadError& add_key(std::string_view key);
  // Replaces any attached document text.
  TomlReadError& attach_document(std::string_view text);

  // The text users see: five lines pointing at the position when both the
  // position and the document are known, else the message and the key path.
  std::string display() const;
  // The same with `document` as the text the position refers to, for a
  // caller that holds it: no copy of a large text is made.
  std::string display(std::string_view document) const;

 private:
  std::string message_;
  TextPosition position_;
  std::vector<std::string> key_path_;
  std::optional<std::string> document_;
};

// Line and column (both from 1) of a byte offset, as the display counts
// them: columns in characters, an offset at or past the end counted from the
// last byte onwards.
struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};
LineColumn line_column_of(std::string_view text, std::size_t offset) noexcept;

}  // namespace vl_config

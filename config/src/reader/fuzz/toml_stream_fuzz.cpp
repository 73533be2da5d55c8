// The streamed reader against the whole-document parse on any bytes: both
// accept a text or both refuse it, and what the stream hands over is what
// the document holds, value for value and position for position. Texts one
// of them refuses for nesting are left out: the two judge depth their own
// way, and no record may be that deep.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "velto/config/toml_document.hpp"
#include "velto/config/toml_read_error.hpp"
#include "velto/config/toml_stream.hpp"

namespace {

using namespace vl_config;

constexpr std::string_view kLists[] = {"r", "s", "user_entries"};

struct Collected final : TomlStreamHandler {
  std::vector<TomlEntry> entries;
  std::vector<std::vector<TomlValue>> lists = std::vector<std::vector<TomlValue>>(std::size(kLists));

  std::expected<void, TomlReadError> entry(const TomlEntry& e) override {
    entries.push_back(e);
    return {};
  }
  std::expected<void, TomlReadError> element(std::size_t list, const TomlValue& v) override {
    lists[list].push_back(v);
    return {};
  }
};

bool same(const TomlValue& a, const TomlValue& b);

bool same_entries(const std::vector<TomlEntry>& a, const std::vector<TomlEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key.text != b[i].key.text || a[i].key.position != b[i].key.position || !same(a[i].value, b[i].value)) {
      return false;
    }
  }
  return true;
}

bool same_elements(const std::vector<TomlValue>& a, const std::vector<TomlValue>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

bool same(const TomlValue& a, const TomlValue& b) {
  const bool numbers = (std::isnan(a.number) && std::isnan(b.number)) ||
                       (std::signbit(a.number) == std::signbit(b.number) && a.number == b.number);
  return a.kind == b.kind && a.position == b.position && a.text == b.text && a.integer == b.integer && numbers &&
         a.boolean == b.boolean && same_elements(a.elements, b.elements) && same_entries(a.entries, b.entries);
}

bool nested(const std::expected<void, TomlReadError>& read) {
  return !read && read.error().message().starts_with("TOML text nested");
}

[[noreturn]] void differ(std::string_view text, const char* what) {
  std::fprintf(stderr, "streamed and whole reading differ (%s) on:\n%.*s\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = parse_toml_document(text, kNoTomlSizeLimit);
  Collected streamed;
  constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max() / 2;
  const auto read = read_toml_stream(text, kLists, TomlStreamLimits{kAny, kAny}, streamed);
  if (nested(read) || (!whole && whole.error().message().starts_with("TOML text nested"))) return 0;
  if (whole.has_value() != read.has_value())
    differ(text, whole ? "only the whole parse accepts" : "only the stream accepts");
  if (!whole) {
    const auto& at = read.error().position();
    if (!at || at->start > at->end || at->end > size) differ(text, "the stream's fault is outside the text");
    return 0;
  }
  // Entries handed over come in the order they were whole; the document's
  // are in the order of their keys.
  std::sort(streamed.entries.begin(), streamed.entries.end(),
            [](const TomlEntry& a, const TomlEntry& b) { return a.key.position->start < b.key.position->start; });
  std::vector<TomlEntry> plain;
  std::vector<bool> listed(std::size(kLists), false);
  for (const auto& entry : whole->entries) {
    const auto list = std::find(std::begin(kLists), std::end(kLists), entry.key.text) - std::begin(kLists);
    if (list < static_cast<std::ptrdiff_t>(std::size(kLists)) && entry.value.is_array()) {
      listed[static_cast<std::size_t>(list)] = true;
      if (!same_elements(entry.value.elements, streamed.lists[static_cast<std::size_t>(list)])) differ(text, "records");
    } else {
      plain.push_back(entry);
    }
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!listed[i] && !streamed.lists[i].empty()) differ(text, "records of no list");
  }
  if (!same_entries(plain, streamed.entries)) differ(text, "root values");
  return 0;
}

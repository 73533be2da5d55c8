// The streamed reader against the whole-document parse on any bytes: both
// accept a text or both refuse it, and what the stream hands over is what
// the document holds, value for value and position for position; of the
// records of a list with fields, what the document's records hold of those
// fields, and the stream refuses a text whose document has a record table
// with another key. Texts one of them refuses for nesting are left out:
// the two judge depth their own way, and no record may be that deep.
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

constexpr std::string_view kFields[] = {"a", "b"};
constexpr TomlRecordList kLists[] = {{"r"}, {"s"}, {"user_entries"}, {"e", kFields}};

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

std::size_t list_of(std::string_view name) {
  std::size_t list = 0;
  while (list < std::size(kLists) && kLists[list].name != name) ++list;
  return list;
}

bool is_field(std::size_t list, std::string_view key) {
  const auto fields = kLists[list].fields;
  return fields.empty() || std::find(fields.begin(), fields.end(), key) != fields.end();
}

// A record of `list` as the stream builds it from the document's.
TomlValue as_built(std::size_t list, TomlValue record) {
  const std::size_t fields = kLists[list].fields.size();
  if (record.is_array() && fields != 0 && record.elements.size() > fields) record.elements.resize(fields);
  return record;
}

// Whether the document holds a record table with a key that is none of its
// list's fields.
bool has_foreign_key(const TomlValue& document) {
  for (const auto& entry : document.entries) {
    const std::size_t list = list_of(entry.key.text);
    if (list == std::size(kLists) || !entry.value.is_array()) continue;
    for (const auto& record : entry.value.elements) {
      if (!record.is_table()) continue;
      for (const auto& key : record.entries) {
        if (!is_field(list, key.key.text)) return true;
      }
    }
  }
  return false;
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
  if (whole && !read && has_foreign_key(*whole)) {
    if (!read.error().message().starts_with("unknown field")) differ(text, "a foreign key is refused otherwise");
    return 0;
  }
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
    const std::size_t list = list_of(entry.key.text);
    if (list < std::size(kLists) && entry.value.is_array()) {
      listed[list] = true;
      std::vector<TomlValue> built;
      for (const auto& record : entry.value.elements) built.push_back(as_built(list, record));
      if (!same_elements(built, streamed.lists[list])) differ(text, "records");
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

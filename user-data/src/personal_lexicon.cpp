#include "velto/user_data/personal_lexicon.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <span>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/read_rules.hpp"
#include "velto/config/toml_document.hpp"

namespace vl_user_data {

namespace {

constexpr std::string_view kUnsupported = "不是受支持的Mivora个人词库文件";

template <typename From, typename To>
void copy_entries(const std::vector<From>& from, std::vector<To>& to) {
  to.reserve(from.size());
  for (const auto& row : from) to.push_back({row.code, row.word});
}

}  // namespace

PersonalLexiconManifest PersonalLexiconManifest::from_user_data(std::string_view source_scheme,
                                                                std::string_view source_family,
                                                                const UserData& data) {
  PersonalLexiconManifest m;
  m.format = personal_lexicon::kFormatTag;
  m.version = personal_lexicon::kFormatVersion;
  m.source_scheme = source_scheme;
  m.source_family = source_family;
  m.source_identity = data.table_fingerprint;
  m.common_overrides.reserve(data.common_overrides.size());
  for (const auto& row : data.common_overrides) m.common_overrides.push_back({row.code, row.word, row.common});
  copy_entries(data.manual_promotions, m.manual_promotions);
  copy_entries(data.suppressed_candidates, m.suppressed_candidates);
  copy_entries(data.user_entries, m.user_entries);
  m.candidate_frequencies.reserve(data.candidate_frequencies.size());
  for (const auto& row : data.candidate_frequencies) {
    m.candidate_frequencies.push_back({row.code, row.word, row.count, row.last_used_unix_seconds});
  }
  m.candidate_orders.reserve(data.candidate_orders.size());
  for (const auto& row : data.candidate_orders) m.candidate_orders.push_back({row.code, row.word, row.position});
  return m;
}

std::size_t PersonalLexiconManifest::record_count() const noexcept {
  return common_overrides.size() + manual_promotions.size() + suppressed_candidates.size() + user_entries.size() +
         candidate_frequencies.size() + candidate_orders.size();
}

std::expected<UserData, std::string> PersonalLexiconManifest::into_user_data(std::string table_fingerprint) && {
  if (format != personal_lexicon::kFormatTag || version != personal_lexicon::kFormatVersion) {
    return std::unexpected(std::string(kUnsupported));
  }
  if (record_count() > personal_lexicon::kMaxRecords) {
    return std::unexpected(std::string("个人词库超过 100 万条安全上限，拒绝导入"));
  }
  UserData data;
  data.table_fingerprint = std::move(table_fingerprint);
  data.common_overrides.reserve(common_overrides.size());
  for (auto& row : common_overrides) {
    data.common_overrides.push_back({std::move(row.code), std::move(row.word), row.common});
  }
  for (auto [from, to] : {std::pair{&manual_promotions, &data.manual_promotions},
                          std::pair{&suppressed_candidates, &data.suppressed_candidates},
                          std::pair{&user_entries, &data.user_entries}}) {
    to->reserve(from->size());
    for (auto& row : *from) to->push_back({std::move(row.code), std::move(row.word)});
  }
  data.candidate_frequencies.reserve(candidate_frequencies.size());
  for (auto& row : candidate_frequencies) {
    data.candidate_frequencies.push_back(
        {std::move(row.code), std::move(row.word), row.count, row.last_used_unix_seconds});
  }
  data.candidate_orders.reserve(candidate_orders.size());
  for (auto& row : candidate_orders) {
    data.candidate_orders.push_back({std::move(row.code), std::move(row.word), row.position});
  }
  return data;
}

namespace personal_lexicon {

namespace {

// ---------------------------------------------------------------- writing

class ManifestWriter {
 public:
  explicit ManifestWriter(std::string& out) : out_(out) {}

  bool ok() const noexcept { return !error_; }
  std::string error() const { return error_ ? *error_ : std::string(); }

  void line(std::string_view key, std::string_view text) {
    begin(key);
    string(text);
    out_.push_back('\n');
  }
  void line(std::string_view key, std::uint64_t value) {
    begin(key);
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(vl_base::fill("u64 value {} is out of range for a TOML integer", value));
    }
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    out_.push_back('\n');
  }
  void line(std::string_view key, bool value) {
    begin(key);
    out_.append(value ? "true\n" : "false\n");
  }
  void empty_list(std::string_view key) {
    begin(key);
    out_.append("[]\n");
  }
  void table_header(std::string_view key) {
    out_.append("\n[[");
    out_.append(key);
    out_.append("]]\n");
  }

 private:
  void begin(std::string_view key) {
    out_.append(key);
    out_.append(" = ");
  }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  // Plain between double quotes when nothing needs escaping; a literal
  // string for quotes and backslashes; escapes otherwise.
  void string(std::string_view text) {
    if (!vl_base::is_valid_utf8(text)) {
      fail("string is not valid UTF-8");
      return;
    }
    bool control = false;
    bool quote_or_backslash = false;
    bool apostrophe = false;
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      control = control || c < 0x20 || c == 0x7F;
      quote_or_backslash = quote_or_backslash || c == '"' || c == '\\';
      apostrophe = apostrophe || c == '\'';
    }
    if (!control && !quote_or_backslash) {
      out_.push_back('"');
      out_.append(text);
      out_.push_back('"');
      return;
    }
    if (!control && !apostrophe) {
      out_.push_back('\'');
      out_.append(text);
      out_.push_back('\'');
      return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out_.push_back('"');
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"':
          out_.append("\\\"");
          break;
        case '\\':
          out_.append("\\\\");
          break;
        case '\b':
          out_.append("\\b");
          break;
        case '\t':
          out_.append("\\t");
          break;
        case '\n':
          out_.append("\\n");
          break;
        case '\f':
          out_.append("\\f");
          break;
        case '\r':
          out_.append("\\r");
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out_.append("\\u00");
            out_.push_back(kHex[c >> 4]);
            out_.push_back(kHex[c & 0xF]);
          } else {
            out_.push_back(ch);
          }
      }
    }
    out_.push_back('"');
  }

  std::string& out_;
  std::optional<std::string> error_;
};

std::expected<std::string, std::string> write_manifest(const PersonalLexiconManifest& m) {
  std::string out;
  // Room for every record's texts and its key lines, so that a large backup
  // is not copied while it grows.
  std::size_t texts = 0;
  auto add_texts = [&](const auto& list) {
    for (const auto& row : list) texts += row.code.size() + row.word.size();
  };
  add_texts(m.common_overrides);
  add_texts(m.manual_promotions);
  add_texts(m.suppressed_candidates);
  add_texts(m.user_entries);
  add_texts(m.candidate_frequencies);
  add_texts(m.candidate_orders);
  out.reserve(256 + texts + m.record_count() * 96);
  ManifestWriter w(out);
  w.line("format", m.format);
  w.line("version", std::uint64_t{m.version});
  w.line("source_scheme", m.source_scheme);
  w.line("source_family", m.source_family);
  w.line("source_identity", m.source_identity);
  const bool empty[] = {m.common_overrides.empty(),      m.manual_promotions.empty(),
                        m.suppressed_candidates.empty(), m.user_entries.empty(),
                        m.candidate_frequencies.empty(), m.candidate_orders.empty()};
  static constexpr std::string_view kLists[] = {"common_overrides", "manual_promotions",     "suppressed_candidates",
                                                "user_entries",     "candidate_frequencies", "candidate_orders"};
  for (std::size_t i = 0; i < 6; ++i) {
    if (empty[i]) w.empty_list(kLists[i]);
  }
  for (const auto& row : m.common_overrides) {
    w.table_header(kLists[0]);
    w.line("code", row.code);
    w.line("word", row.word);
    w.line("common", row.common);
  }
  for (std::size_t i = 1; i <= 3; ++i) {
    const auto& list = i == 1 ? m.manual_promotions : i == 2 ? m.suppressed_candidates : m.user_entries;
    for (const auto& row : list) {
      w.table_header(kLists[i]);
      w.line("code", row.code);
      w.line("word", row.word);
    }
  }
  for (const auto& row : m.candidate_frequencies) {
    w.table_header(kLists[4]);
    w.line("code", row.code);
    w.line("word", row.word);
    w.line("count", std::uint64_t{row.count});
    w.line("last_used_unix_seconds", row.last_used_unix_seconds);
  }
  for (const auto& row : m.candidate_orders) {
    w.table_header(kLists[5]);
    w.line("code", row.code);
    w.line("word", row.word);
    w.line("position", std::uint64_t{row.position});
  }
  if (!w.ok()) return std::unexpected("无法生成个人词库文件：" + w.error());
  return out;
}

// ---------------------------------------------------------------- reading

using vl_config::ReadResult;
using vl_config::TomlEntry;
using vl_config::TomlReadError;
using vl_config::TomlValue;

constexpr std::array<std::string_view, 11> kRootKeys = {
    "format",           "version",           "source_scheme",         "source_family",
    "source_identity",  "common_overrides",  "manual_promotions",     "suppressed_candidates",
    "user_entries",     "candidate_frequencies", "candidate_orders"};
constexpr std::uint64_t kRequiredRootKeys = 0b11111;  // the five scalars
// The root keys after those: the record lists.
constexpr std::span<const std::string_view> kListKeys = std::span(kRootKeys).subspan(5);

constexpr std::array<std::string_view, 2> kEntryKeys = {"code", "word"};
constexpr std::array<std::string_view, 3> kOverrideKeys = {"code", "word", "common"};
constexpr std::array<std::string_view, 4> kFrequencyKeys = {"code", "word", "count", "last_used_unix_seconds"};
constexpr std::array<std::string_view, 3> kOrderKeys = {"code", "word", "position"};

// Every key of a record is required.
template <typename Record, std::size_t N, typename ReadKey>
ReadResult<Record> read_record(const TomlValue& value, std::string_view expecting,
                               const std::array<std::string_view, N>& keys, ReadKey&& read_key) {
  return vl_config::read_record_with(value, expecting, keys, Record{}, std::forward<ReadKey>(read_key),
                                     (std::uint64_t{1} << N) - 1);
}

ReadResult<LexiconEntry> read_entry(const TomlValue& value) {
  return read_record<LexiconEntry>(value, "struct LexiconEntry", kEntryKeys,
                                   [](std::size_t i, const TomlValue& v, LexiconEntry& r) -> ReadResult<void> {
                                     return vl_config::assign_read(i == 0 ? r.code : r.word, vl_config::read_text(v));
                                   });
}

ReadResult<LexiconCommonOverride> read_override(const TomlValue& value) {
  return read_record<LexiconCommonOverride>(
      value, "struct LexiconCommonOverride", kOverrideKeys,
      [](std::size_t i, const TomlValue& v, LexiconCommonOverride& r) -> ReadResult<void> {
        if (i == 2) return vl_config::assign_read(r.common, vl_config::read_bool(v));
        return vl_config::assign_read(i == 0 ? r.code : r.word, vl_config::read_text(v));
      });
}

ReadResult<LexiconFrequency> read_frequency(const TomlValue& value) {
  return read_record<LexiconFrequency>(
      value, "struct LexiconFrequency", kFrequencyKeys,
      [](std::size_t i, const TomlValue& v, LexiconFrequency& r) -> ReadResult<void> {
        switch (i) {
          case 0:
            return vl_config::assign_read(r.code, vl_config::read_text(v));
          case 1:
            return vl_config::assign_read(r.word, vl_config::read_text(v));
          case 2:
            return vl_config::assign_read(r.count, vl_config::read_u32(v));
          default:
            return vl_config::assign_read(r.last_used_unix_seconds, vl_config::read_u64(v));
        }
      });
}

ReadResult<LexiconOrder> read_order(const TomlValue& value) {
  return read_record<LexiconOrder>(value, "struct LexiconOrder", kOrderKeys,
                                   [](std::size_t i, const TomlValue& v, LexiconOrder& r) -> ReadResult<void> {
                                     if (i == 2) return vl_config::assign_read(r.position, vl_config::read_u32(v));
                                     return vl_config::assign_read(i == 0 ? r.code : r.word, vl_config::read_text(v));
                                   });
}

// An array of tables, or an inline array of records.
template <typename Record, typename ReadRecord>
ReadResult<void> read_list(const TomlValue& value, std::vector<Record>& out, ReadRecord&& read) {
  if (!value.is_array()) return std::unexpected(vl_config::invalid_type(value, vl_config::kExpectSequence));
  out.reserve(value.elements.size());
  for (const auto& element : value.elements) {
    auto record = read(element);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return {};
}

ReadResult<PersonalLexiconManifest> read_manifest(const TomlValue& root) {
  auto read_key = [](std::size_t index, const TomlValue& v, PersonalLexiconManifest& m) -> ReadResult<void> {
    switch (index) {
      case 0:
        return vl_config::assign_read(m.format, vl_config::read_text(v));
      case 1:
        return vl_config::assign_read(m.version, vl_config::read_u16(v));
      case 2:
        return vl_config::assign_read(m.source_scheme, vl_config::read_text(v));
      case 3:
        return vl_config::assign_read(m.source_family, vl_config::read_text(v));
      case 4:
        return vl_config::assign_read(m.source_identity, vl_config::read_text(v));
      case 5:
        return read_list(v, m.common_overrides, read_override);
      case 6:
        return read_list(v, m.manual_promotions, read_entry);
      case 7:
        return read_list(v, m.suppressed_candidates, read_entry);
      case 8:
        return read_list(v, m.user_entries, read_entry);
      case 9:
        return read_list(v, m.candidate_frequencies, read_frequency);
      default:
        return read_list(v, m.candidate_orders, read_order);
    }
  };
  return vl_config::read_record_with(root, "struct PersonalLexiconManifest", kRootKeys, PersonalLexiconManifest{},
                                     read_key, kRequiredRootKeys);
}

std::string unreadable(TomlReadError error, std::string_view text) {
  if (error.position()) error.attach_document(text);  // a copy, only shown around the position
  return "无法解析个人词库：" + error.display();
}

}  // namespace

std::expected<SerializedLexicon, std::string> serialize(std::string_view source_scheme,
                                                        std::string_view source_family, const UserData& data) {
  const std::size_t records = data.common_overrides.size() + data.manual_promotions.size() +
                              data.suppressed_candidates.size() + data.user_entries.size() +
                              data.candidate_frequencies.size() + data.candidate_orders.size();
  if (records > kMaxRecords) return std::unexpected(std::string("个人词库超过 100 万条安全上限，拒绝导出"));
  auto text = write_manifest(PersonalLexiconManifest::from_user_data(source_scheme, source_family, data));
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->size() > kMaxTextBytes) return std::unexpected(std::string("个人词库导出文件超过 64 MB 安全上限"));
  return SerializedLexicon{std::move(*text), records};
}

std::expected<PersonalLexiconManifest, std::string> parse(std::string_view text) {
  // No file this system writes is larger, and a parsed document costs many
  // times its text: refused before parsing.
  if (text.size() > kMaxTextBytes) return std::unexpected(std::string("个人词库文件超过 64 MB 安全上限，拒绝导入"));
  // A text can hold far more records than are read: counted before the
  // parse, which would spend seconds and many times the text's size on them.
  if (vl_config::count_toml_records(text, kMaxRecords) > kMaxRecords) {
    return std::unexpected(std::string("个人词库超过 100 万条安全上限，拒绝导入"));
  }
  // Nor far more keys, tables and values than its records carry (the root's
  // eleven and four a record): millions of keys that belong to no record
  // would be refused only after a parse costing seconds and gigabytes.
  const vl_config::TomlTally tally = vl_config::tally_toml(text, kListKeys);
  const std::size_t carried = kRootKeys.size() + kFrequencyKeys.size() * tally.records + kMaxStrayItems;
  if (tally.other > carried) {
    return std::unexpected(unreadable(
        TomlReadError(vl_base::fill("too many keys and values: {}, expected at most {} beside {} records",
                                    tally.other, carried, tally.records)),
        text));
  }
  auto document = vl_config::parse_toml_document(text, vl_config::kNoTomlSizeLimit);
  if (!document) return std::unexpected(unreadable(std::move(document.error()), text));
  // The records are counted before any is read into the manifest.
  std::size_t records = 0;
  for (const TomlEntry& entry : document->entries) {
    if (entry.value.is_array()) records += entry.value.elements.size();
  }
  if (records > kMaxRecords) return std::unexpected(std::string("个人词库超过 100 万条安全上限，拒绝导入"));
  auto manifest = read_manifest(*document);
  if (!manifest) return std::unexpected(unreadable(std::move(manifest.error()), text));
  if (manifest->format != kFormatTag || manifest->version != kFormatVersion) {
    return std::unexpected(std::string(kUnsupported));
  }
  return std::move(*manifest);
}

bool looks_like_vllex(std::string_view text) noexcept {
  for (int line = 0; line < 8 && !text.empty(); ++line) {
    const auto end = text.find('\n');
    const std::string_view current = text.substr(0, end);
    if (current.find(kFormatTag) != std::string_view::npos) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace personal_lexicon

}  // namespace vl_user_data

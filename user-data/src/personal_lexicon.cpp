/*
 * Converts user data to a TOML backup text and back. For export, serialize copies a UserData into
 * a PersonalLexiconManifest and write_manifest prints it through ManifestWriter. For import, parse
 * streams the text into a ManifestReading, which gathers a manifest record by record, and
 * into_user_data then moves that manifest's rows into a new UserData. The key tables below tie the
 * reading together: a key's position in its table selects the field it fills and the bit that
 * marks it as given, so tables and switches must change together.
 */
#include "velto/user_data/personal_lexicon.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <span>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/read_rules.hpp"
#include "velto/config/toml_document.hpp"
#include "velto/config/toml_stream.hpp"
#include "velto/user_data/operation.hpp"
#include "personal_lexicon_document.hpp"

namespace vl_user_data {

namespace {

constexpr std::string_view kUnsupported = "不是受支持的Mivora个人词库文件";

// Appends to `to` without clearing it, so callers pass an empty list. The row types differ between
// the manifest and the store, hence the two parameters; the braces need a target row that starts
// with code and word.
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
  // Format and version come from this build's constants, not from the data, so the result passes
  // the same test in parse and into_user_data.
  m.format = personal_lexicon::kFormatTag;
  m.version = personal_lexicon::kFormatVersion;
  m.source_scheme = source_scheme;
  m.source_family = source_family;
  // The table's fingerprint is kept as a record of where the backup came from; into_user_data does
  // not compare it with the table it imports for.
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

// Sums all six lists. into_user_data holds the total against the record limit and write_manifest
// sizes its buffer by it, so a new list has to be added here too.
std::size_t PersonalLexiconManifest::record_count() const noexcept {
  return common_overrides.size() + manual_promotions.size() + suppressed_candidates.size() + user_entries.size() +
         candidate_frequencies.size() + candidate_orders.size();
}

// Callable on an rvalue alone, because it moves the strings out of the rows and leaves the
// manifest spent. Both refusals come before the first move, so after an error the manifest still
// has its contents.
std::expected<UserData, std::string> PersonalLexiconManifest::into_user_data(std::string table_fingerprint) && {
  if (format != personal_lexicon::kFormatTag || version != personal_lexicon::kFormatVersion) {
    return std::unexpected(std::string(kUnsupported));
  }
  // A manifest need not have come through parse, so the limit is applied here as well. Exactly
  // kMaxRecords records are accepted; one more is refused.
  if (record_count() > personal_lexicon::kMaxRecords) {
    return std::unexpected(std::string("个人词库超过 100 万条安全上限，拒绝导入"));
  }
  UserData data;
  // The caller names the table the data will belong to; the manifest's own source_identity is not
  // carried over.
  data.table_fingerprint = std::move(table_fingerprint);
  data.common_overrides.reserve(common_overrides.size());
  for (auto& row : common_overrides) {
    data.common_overrides.push_back({std::move(row.code), std::move(row.word), row.common});
  }
  // These three lists share one row shape, so one loop moves them all. The pairs hold pointers
  // because elements of a braced list are const: a list held by value would be copied and could
  // not be moved from.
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
  // Keeps a reference, so `out` must outlive the writer. Text is appended straight to it, and
  // whatever it already holds stays in front.
  explicit ManifestWriter(std::string& out) : out_(out) {}

  // A failure does not stop the writer: later lines are still appended, and the text may then be
  // incomplete. Callers check this after the last line and drop the text if it is false.
  bool ok() const noexcept { return !error_; }
  std::string error() const { return error_ ? *error_ : std::string(); }

  void line(std::string_view key, std::string_view text) {
    begin(key);
    string(text);
    out_.push_back('\n');
  }
  void line(std::string_view key, std::uint64_t value) {
    begin(key);
    // TOML integers are signed 64-bit, so a value above 9223372036854775807 has no portable form.
    // The digits are still appended below, but the recorded error makes write_manifest discard the
    // whole text.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(vl_base::fill("u64 value {} is out of range for a TOML integer", value));
    }
    // The largest 64-bit value has 20 digits, so 24 bytes always suffice and the result's error
    // code needs no test.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    out_.push_back('\n');
  }
  // A plain `const char*` argument would pick this overload, since pointer to bool is a built-in
  // conversion and string_view is not. Pass texts as std::string or std::string_view.
  void line(std::string_view key, bool value) {
    begin(key);
    out_.append(value ? "true\n" : "false\n");
  }
  // A list without records has no header to show it, so it is written as `key = []`. This must
  // come before the first table_header, or the key would belong to that record.
  void empty_list(std::string_view key) {
    begin(key);
    out_.append("[]\n");
  }
  // Each double-bracket header starts a new element of the array called `key`; the lines that
  // follow are its fields until the next header.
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
    // Keeps the first failure, so the message names the original cause rather than a later one.
    if (!error_) error_ = std::move(message);
  }

  // Plain between double quotes when nothing needs escaping; a literal
  // string for quotes and backslashes; escapes otherwise.
  void string(std::string_view text) {
    // Checked before a byte of the value is written, because a TOML document must be valid UTF-8.
    // The key and equals sign are already in the output by now, which is harmless as the error
    // voids the text.
    if (!vl_base::is_valid_utf8(text)) {
      fail("string is not valid UTF-8");
      return;
    }
    bool control = false;
    bool quote_or_backslash = false;
    bool apostrophe = false;
    // Looking at single bytes is enough: in UTF-8 the bytes of a multi-byte character are all 0x80
    // or above, so none can pass for a quote, a backslash or a control character.
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      control = control || c < 0x20 || c == 0x7F;
      quote_or_backslash = quote_or_backslash || c == '"' || c == '\\';
      apostrophe = apostrophe || c == '\'';
    }
    // An apostrophe alone needs no care between double quotes: it's becomes "it's".
    if (!control && !quote_or_backslash) {
      out_.push_back('"');
      out_.append(text);
      out_.push_back('"');
      return;
    }
    // A literal string has no escapes, so it cannot hold an apostrophe. The text a"b becomes
    // 'a"b', while a text with both kinds of quote goes on to the escaping below. Tabs count as
    // control characters here and are escaped too.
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
            // Bytes of multi-byte characters pass through one at a time and unchanged, so the text
            // stays valid UTF-8.
            out_.push_back(ch);
          }
      }
    }
    out_.push_back('"');
  }

  std::string& out_;
  std::optional<std::string> error_;
};

// The order of the parts is fixed by TOML: scalars and empty lists are root keys and must precede
// the first record header, after which a `key = value` line belongs to the record.
std::expected<std::string, std::string> write_manifest(const PersonalLexiconManifest& m) {
  std::string out;
  // Room for every record's texts and its key lines, so that a large backup
  // is not copied while it grows.
  std::size_t texts = 0;
  // Generic because the row types differ; each has a code and a word. Lengths are counted before
  // escaping.
  auto add_texts = [&](const auto& list) {
    for (const auto& row : list) texts += row.code.size() + row.word.size();
  };
  add_texts(m.common_overrides);
  add_texts(m.manual_promotions);
  add_texts(m.suppressed_candidates);
  add_texts(m.user_entries);
  add_texts(m.candidate_frequencies);
  add_texts(m.candidate_orders);
  // An estimate, not a limit: two records with 10 bytes of text between them reserve 256 + 10 +
  // 192 = 458 bytes. Heavily escaped texts can exceed it, and the string then grows as usual.
  out.reserve(256 + texts + m.record_count() * 96);
  ManifestWriter w(out);
  w.line("format", m.format);
  // Widened explicitly: a narrower integer converts equally well to the uint64_t and the bool
  // overload of line, and the call would be ambiguous. The same holds for count and position
  // below.
  w.line("version", std::uint64_t{m.version});
  w.line("source_scheme", m.source_scheme);
  w.line("source_family", m.source_family);
  w.line("source_identity", m.source_identity);
  const bool empty[] = {m.common_overrides.empty(),      m.manual_promotions.empty(),
                        m.suppressed_candidates.empty(), m.user_entries.empty(),
                        m.candidate_frequencies.empty(), m.candidate_orders.empty()};
  // Same order as `empty` above and as the indexes in the loops below: 0 for overrides, 1 to 3 for
  // the plain entries, 4 for frequencies, 5 for orders.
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
    // All three lists have the same type, so the conditional yields a reference to the chosen one
    // and nothing is copied.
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
  // One check covers all the lines above, since the writer remembers its first failure.
  if (!w.ok()) return std::unexpected("无法生成个人词库文件：" + w.error());
  return out;
}

// ---------------------------------------------------------------- reading

using vl_config::ReadResult;
using vl_config::TomlEntry;
using vl_config::TomlReadError;
using vl_config::TomlValue;

// The order is a contract: read_root_value switches on these positions, ManifestReading uses them
// as bit numbers, and kRecordLists refers to positions 5 to 10. The five scalars must stay in
// front.
constexpr std::array<std::string_view, 11> kRootKeys = {
    "format",           "version",           "source_scheme",         "source_family",
    "source_identity",  "common_overrides",  "manual_promotions",     "suppressed_candidates",
    "user_entries",     "candidate_frequencies", "candidate_orders"};
constexpr std::size_t kScalarKeys = 5;  // all required
// One bit per scalar key: (1 << 5) - 1 is 31, bits 0 to 4. The list keys are left out, so a backup
// without one of them reads as having an empty list.
constexpr std::uint64_t kRequiredRootKeys = (std::uint64_t{1} << kScalarKeys) - 1;
constexpr std::string_view kTooManyRecords = "个人词库超过 100 万条安全上限，拒绝导入";

// In these four tables the position of a key is the index handed to the matching reader's lambda,
// so reordering a table means changing that lambda.
constexpr std::array<std::string_view, 2> kEntryKeys = {"code", "word"};
constexpr std::array<std::string_view, 3> kOverrideKeys = {"code", "word", "common"};
constexpr std::array<std::string_view, 4> kFrequencyKeys = {"code", "word", "count", "last_used_unix_seconds"};
constexpr std::array<std::string_view, 3> kOrderKeys = {"code", "word", "position"};

// The root keys after the scalars, with the fields of their records: all a
// record is read for, so the parse keeps nothing past them.
constexpr std::array<vl_config::TomlRecordList, 6> kRecordLists = {{
    {kRootKeys[5], kOverrideKeys},
    {kRootKeys[6], kEntryKeys},
    {kRootKeys[7], kEntryKeys},
    {kRootKeys[8], kEntryKeys},
    {kRootKeys[9], kFrequencyKeys},
    {kRootKeys[10], kOrderKeys},
}};

// Every key of a record is required.
template <typename Record, std::size_t N, typename ReadKey>
ReadResult<Record> read_record(const TomlValue& value, std::string_view expecting,
                               const std::array<std::string_view, N>& keys, ReadKey&& read_key) {
  // The last argument has one bit set per key: three keys give (1 << 3) - 1 = 7. Fields are filled
  // into the empty Record passed in.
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
        // Index 2 is `common`, the one field that is not a text; indexes 0 and 1 fall through to
        // the line below.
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
          // Stands for index 3, last_used_unix_seconds, which is read as 64 bits where the count
          // is read as 32.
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

// Adds a record just read from `element` to `list`, or passes its error
// on. `check` gives the store's verdict on the operation the import makes
// of the record: the store would refuse the whole import for a record it
// cannot hold without saying which, so such a record is refused here, at
// its place, with the store's reason.
template <typename Record, typename Check>
ReadResult<void> add_read(std::vector<Record>& list, ReadResult<Record>&& record, const TomlValue& element,
                          Check&& check) {
  // Has to come first, as the check below dereferences the record. On either failure the list is
  // left as it was.
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto valid = check(*record); !valid) {
    TomlReadError error(valid.error().message());
    return std::unexpected(std::move(error.place_at(element.position)));
  }
  list.push_back(std::move(*record));
  return {};
}

// Of every kind but a merged frequency the store checks the code and the
// word alone.
template <typename Record>
std::expected<void, UserDataError> code_and_word(const Record& r) {
  return validate_code_and_word(r.code, r.word);
}

std::expected<void, UserDataError> merged_frequency(const LexiconFrequency& r) {
  // Builds the very operation an import makes of the record, so that count and time are put to the
  // store along with the code and word.
  return validate_operation(MergeCandidateFrequency{r.code, r.word, r.count, r.last_used_unix_seconds});
}

// Reads one element of record list `list` (an index into kRecordLists).
ReadResult<void> read_list_element(std::size_t list, const TomlValue& element, PersonalLexiconManifest& m) {
  // Cases follow kRecordLists. The default stands for index 5, and a larger index would land there
  // too, so callers must keep to 0 to 5. Both ways of reading, streamed and whole, come through
  // here and so apply the same checks.
  switch (list) {
    case 0:
      return add_read(m.common_overrides, read_override(element), element, code_and_word<LexiconCommonOverride>);
    case 1:
      return add_read(m.manual_promotions, read_entry(element), element, code_and_word<LexiconEntry>);
    case 2:
      return add_read(m.suppressed_candidates, read_entry(element), element, code_and_word<LexiconEntry>);
    case 3:
      return add_read(m.user_entries, read_entry(element), element, code_and_word<LexiconEntry>);
    case 4:
      return add_read(m.candidate_frequencies, read_frequency(element), element, merged_frequency);
    default:
      return add_read(m.candidate_orders, read_order(element), element, code_and_word<LexiconOrder>);
  }
}

// Reads the value of root key `index`: a scalar, or a record list's whole
// array.
ReadResult<void> read_root_value(std::size_t index, const TomlValue& v, PersonalLexiconManifest& m) {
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
    default:
      break;
  }
  // From here on the index is that of a record list, whose value must be an array.
  if (!v.is_array()) return std::unexpected(vl_config::invalid_type(v, vl_config::kExpectSequence));
  for (const auto& element : v.elements) {
    // Turns a root key index into a list index: suppressed_candidates is root key 7, and 7 - 5 =
    // 2. The first bad element ends the reading; those before it are already in `m`.
    auto read = read_list_element(index - kScalarKeys, element, m);
    if (!read) return read;
  }
  return {};
}

// The manifest read as the text is parsed: root values and records as the
// stream hands them over, each checked as the whole document's reading
// (read_document) checks it.
class ManifestReading final : public vl_config::TomlStreamHandler {
 public:
  std::expected<void, TomlReadError> entry(const TomlEntry& entry) override {
    const auto index = static_cast<std::size_t>(std::find(kRootKeys.begin(), kRootKeys.end(), entry.key.text) -
                                                kRootKeys.begin());
    // An unknown key is an error rather than skipped, and it is placed at the key itself, not at
    // its value.
    if (index == kRootKeys.size()) {
      TomlReadError error = vl_config::unknown_field(entry.key.text, kRootKeys);
      return std::unexpected(std::move(error.place_at(entry.key.position)));
    }
    // Set before the value is read: it records that the key was present. A bad value needs no
    // undoing, because its error is returned below.
    given_ |= std::uint64_t{1} << index;
    auto read = read_root_value(index, entry.value, manifest_);
    if (!read) return std::unexpected(vl_config::under_key(std::move(read.error()), entry));
    return {};
  }

  std::expected<void, TomlReadError> record(std::size_t) override {
    // Counts records of all lists together. The increment comes first, so record number
    // kMaxRecords still passes and the next one is refused.
    if (++records_ <= kMaxRecords) return {};
    too_many_records_ = true;
    return std::unexpected(TomlReadError(std::string(kTooManyRecords)));
  }

  std::expected<void, TomlReadError> element(std::size_t list, const TomlValue& element) override {
    auto read = read_list_element(list, element, manifest_);
    // The element's reader does not know which list it serves, so the list's name is added to the
    // error here.
    if (!read) return std::unexpected(std::move(read.error().add_key(kRecordLists[list].name)));
    return {};
  }

  bool too_many_records() const noexcept { return too_many_records_; }

  // The manifest once the whole text is read: the first required key not
  // given is reported at the start of the text.
  ReadResult<PersonalLexiconManifest> finish(std::size_t text_size) && {
    // Missing keys can be told only at the end, since the scalars may come in any order. With
    // given_ at 0b01111 the first four pass and i = 4 reports source_identity. Absent lists are
    // not an error.
    for (std::size_t i = 0; i < kScalarKeys; ++i) {
      if ((given_ >> i & 1) == 0) {
        TomlReadError error("missing field `" + std::string(kRootKeys[i]) + "`");
        return std::unexpected(std::move(error.place_at(vl_config::ByteSpan{0, text_size})));
      }
    }
    // Moves the manifest out, which is why finish is callable on an rvalue alone and only once.
    return std::move(manifest_);
  }

 private:
  PersonalLexiconManifest manifest_;
  // Bit i is set once kRootKeys[i] has been met as a root entry; finish looks at the low five.
  std::uint64_t given_ = 0;
  std::size_t records_ = 0;
  // Lets parse tell the record limit from other errors, so that it can report it without a
  // position in the text.
  bool too_many_records_ = false;
};

// `text` must be the text that was parsed, because the error's positions are byte spans within it.
std::string unreadable(const TomlReadError& error, std::string_view text) {
  return "无法解析个人词库：" + error.display(text);
}

}  // namespace

std::expected<SerializedLexicon, std::string> serialize(std::string_view source_scheme,
                                                        std::string_view source_family, const UserData& data) {
  // Counted on the data itself, so that too large a set is refused before the manifest copies all
  // its strings.
  const std::size_t records = data.common_overrides.size() + data.manual_promotions.size() +
                              data.suppressed_candidates.size() + data.user_entries.size() +
                              data.candidate_frequencies.size() + data.candidate_orders.size();
  if (records > kMaxRecords) return std::unexpected(std::string("个人词库超过 100 万条安全上限，拒绝导出"));
  auto text = write_manifest(PersonalLexiconManifest::from_user_data(source_scheme, source_family, data));
  if (!text) return std::unexpected(std::move(text.error()));
  // The size is known only after writing, as it depends on keys and escapes. The bound is the one
  // parse applies, so an export is never too large to read back.
  if (text->size() > kMaxTextBytes) return std::unexpected(std::string("个人词库导出文件超过 64 MB 安全上限"));
  return SerializedLexicon{std::move(*text), records};
}

ReadResult<PersonalLexiconManifest> read_document(const TomlValue& root) {
  // Uses the same read_root_value as the streamed reading, with the five scalar keys required.
  return vl_config::read_record_with(root, "struct PersonalLexiconManifest", kRootKeys, PersonalLexiconManifest{},
                                     read_root_value, kRequiredRootKeys);
}

std::expected<PersonalLexiconManifest, std::string> parse(std::string_view text) {
  // No file this system writes is larger.
  if (text.size() > kMaxTextBytes) return std::unexpected(std::string("个人词库文件超过 64 MB 安全上限，拒绝导入"));
  // Read as it is parsed: a record at a time, each read into the manifest
  // and dropped, and the parse refused at the first item past what the
  // records justify.
  ManifestReading reading;
  auto read = vl_config::read_toml_stream(text, kRecordLists, {kMaxItemsPerRecord, kMaxItemsOutsideRecords}, reading);
  // Asked before the general error: the refusal by record() is an error of the stream as well, and
  // would otherwise be shown as a parse failure.
  if (reading.too_many_records()) return std::unexpected(std::string(kTooManyRecords));
  if (!read) return std::unexpected(unreadable(read.error(), text));
  auto manifest = std::move(reading).finish(text.size());
  if (!manifest) return std::unexpected(unreadable(manifest.error(), text));
  // Checked last, once all values are read. A text with an unknown key or a bad value therefore
  // gets that error, whatever version it states.
  if (manifest->format != kFormatTag || manifest->version != kFormatVersion) {
    return std::unexpected(std::string(kUnsupported));
  }
  return std::move(*manifest);
}

// A cheap guess that parses nothing: it searches the first eight lines for the format tag,
// anywhere in a line. True does not mean that parse will accept the text, and a tag on the ninth
// line is not found.
bool looks_like_vllex(std::string_view text) noexcept {
  for (int line = 0; line < 8 && !text.empty(); ++line) {
    const auto end = text.find('\n');
    // Without a newline `end` is npos and this takes all the rest, so a last line lacking its
    // newline is still searched before the loop ends.
    const std::string_view current = text.substr(0, end);
    if (current.find(kFormatTag) != std::string_view::npos) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace personal_lexicon

}  // namespace vl_user_data

/*
 * Turns the text of the advanced settings page into AdvancedSettings along two paths, and prepares
 * that text for its editor. The strict path, parse_advanced, reads the text into a typed record,
 * checks each part and gives either settings or one Chinese message, with a line number where one
 * is found. The lenient path, lenient_settings, walks the parsed document itself and leaves at its
 * default each part it can't use. Both share rule_length, check_formula, check_lead_keys and
 * quick_datetime_formats, so a rule changed there changes on both. No state is kept between calls.
 */
#include <algorithm>
#include <charconv>

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/config/advanced.hpp"

namespace vl_config {

// The empty test has to stay ahead of the find, because front() on an empty view is undefined.
bool LeadKeyCommit::applies_to(std::string_view code) const noexcept {
  // Lead keys are a to z only, so comparing the first byte is enough.
  return enabled && !code.empty() && keys.find(code.front()) != std::string::npos;
}

// Parses the stored text anew on each call and keeps no result, so a caller that needs the
// settings often should hold on to what it gets.
AdvancedSettings AdvancedConfig::settings() const { return advanced::lenient_settings(text); }

namespace advanced {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLeadTable = "shape.lead_key_commit";
constexpr std::string_view kRulesTable = "shape.phrase_rules";
constexpr std::string_view kFormulaExample = "取码规则要一对一对写：大写字母定第几个字、小写字母定这个字第几码，例如 \"AaAbBaBb\"";

// Drops every leading mark, not just the first, and returns a view into the caller's text. Offsets
// and line numbers worked out later count from the first byte after the marks.
std::string_view without_byte_order_marks(std::string_view text) noexcept {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

bool is_blank(std::string_view text) noexcept { return vl_base::trim_white_space(text).empty(); }

std::string with_line(std::optional<std::size_t> line, std::string_view message) {
  if (line) return vl_base::fill("高级编辑第 {} 行：{}", *line, message);
  return vl_base::fill("高级编辑：{}", message);
}

// Finds the line by searching the text for the key, since the checks made after reading have no
// position at hand. When the search finds nothing, the message goes out without a line number.
std::string located(std::string_view text, std::string_view table, std::string_view key, std::string_view message) {
  return with_line(line_of_key(text, table, key), message);
}

// Calls `visit(number, line)` for each line, the line feed (and a carriage
// return before it) removed; stops when `visit` returns true.
template <class Visit>
void each_line(std::string_view text, Visit&& visit) {
  // Numbers start at 1. A text that ends in a line feed gets one more visit with an empty line:
  // "a\n" is visited as "a" and then "". An empty text is visited once.
  std::size_t number = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A carriage return on a last line that has no line feed stays part of that line.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (visit(++number, line)) return;
    if (last) return;
    start = end + 1;
  }
}

// One entry of [quick_datetime] as the format check takes it.
QuickDateTimeEntry datetime_entry(std::string_view key, const TomlValue& value) {
  // Formats stay unset for a value that is not an array, which keeps `date = "x"` apart from the
  // empty list of `date = []`.
  QuickDateTimeEntry item{std::string(key), std::nullopt};
  if (value.is_array()) {
    item.formats.emplace();
    for (const auto& element : value.elements) {
      if (element.kind == TomlKind::String) {
        item.formats->emplace_back(element.text);
      } else {
        // An element that is not a string holds its place as an empty optional, so the format
        // check sees that something was there, and at which index.
        item.formats->emplace_back(std::nullopt);
      }
    }
  }
  return item;
}

// Gives the entries in byte order of their keys, the order in which rule declarations are listed.
// The pointers lead into `table`, which must outlive them and stay unchanged meanwhile.
std::vector<const TomlEntry*> by_key(const TomlValue& table) {
  std::vector<const TomlEntry*> out;
  out.reserve(table.entries.size());
  for (const auto& entry : table.entries) out.push_back(&entry);
  std::stable_sort(out.begin(), out.end(),
                   [](const TomlEntry* a, const TomlEntry* b) { return a->key.text < b->key.text; });
  return out;
}

// Goes by whole characters rather than bytes, so that white space of several bytes, such as the
// ideographic space, is dropped too.
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (auto it = vl_base::Scalars(text).begin(), end = vl_base::Scalars(text).end(); it != end; ++it) {
    if (!vl_base::is_white_space(*it)) vl_base::append_utf8(out, *it);
  }
  return out;
}

}  // namespace

// Brings a length key to its normal form, or gives none if it is no length from 2 to 32. "02+"
// loses its plus, reads as 2 and comes back as "2+"; "4++" loses one plus and fails on the other.
std::optional<std::string> rule_length(std::string_view key) {
  bool open_ended = false;
  if (key.ends_with('+')) {
    open_ended = true;
    key.remove_suffix(1);
  }
  // from_chars stops quietly at the first character that is no digit, so without this test "2x"
  // would pass as 2.
  if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto res = std::from_chars(key.data(), key.data() + key.size(), n);
  // A number too long for 64 bits sets res.ec and leaves n at 0, and is refused like any other
  // length out of range.
  if (res.ec != std::errc{} || n < 2 || n > 32) return std::nullopt;
  std::string out = std::to_string(n);
  if (open_ended) out.push_back('+');
  return out;
}

// Returns the message of the fault, and nothing when the formula is good, so a true result means
// refusal. White space is taken out first and does not count toward the length.
std::optional<std::string> check_formula(std::string_view formula) {
  const std::string bare = without_white_space(formula);
  if (bare.empty()) return std::string("取码规则不能为空，例如 \"AaAbBaBb\"");
  std::size_t pos = 0;
  std::size_t count = 0;
  // Takes two characters a turn. "AaAbB" passes Aa and Ab, then finds B with no partner, and the
  // message quotes just "B". As next_scalar moves `pos` by whole characters, the quoted piece
  // never cuts one in half.
  while (pos < bare.size()) {
    const std::size_t pair_start = pos;
    const auto first = vl_base::next_scalar(bare, pos);
    std::optional<char32_t> second;
    if (pos < bare.size()) second = vl_base::next_scalar(bare, pos);
    const bool good = first && second && *first >= U'A' && *first <= U'Z' && *second >= U'a' && *second <= U'z';
    if (!good) {
      return vl_base::fill("{}；「{}」不对", kFormulaExample, std::string_view(bare).substr(pair_start, pos - pair_start));
    }
    count += 2;
  }
  // The count is of characters, two to a pair, so 64 is the 32 pairs that the message names. It is
  // tested after the loop, so a malformed pair is reported ahead of excess length.
  if (count > 64) return std::string("取码规则太长了，最多 32 对");
  return std::nullopt;
}

// Returns the message of the first fault, or nothing when the keys are good. The range check must
// finish before the search for repeats, which uses each byte less 'a' as an index into 26 flags.
// "aAa" is therefore refused for its "A" and not for the second "a".
std::optional<std::string> check_lead_keys(std::string_view keys) {
  if (keys.empty()) return std::string("keys 不能为空，至少写一个引导键，例如 \"aiouv\"");
  for (auto it = vl_base::Scalars(keys).begin(), end = vl_base::Scalars(keys).end(); it != end; ++it) {
    if (*it < U'a' || *it > U'z') {
      return vl_base::fill("keys 只能写 a–z 小写字母，「{}」不行", vl_base::to_utf8(*it));
    }
  }
  bool seen[26] = {};
  for (char c : keys) {
    if (seen[c - 'a']) return vl_base::fill("keys 里「{}」写了两次", c);
    seen[c - 'a'] = true;
  }
  return std::nullopt;
}

// Searches the lines without parsing TOML and returns the first match. A key matches bare or in
// double quotes below its `[table]` header, or on any line as the full dotted name. A key in
// single quotes is not found.
std::optional<std::size_t> line_of_key(std::string_view text, std::string_view table, std::string_view key) {
  const std::string header = vl_base::fill("[{}]", table);
  const std::string dotted = vl_base::fill("{}.{}", table, key);
  bool in_table = false;
  std::optional<std::size_t> found;
  each_line(text, [&](std::size_t number, std::string_view line) {
    const std::string_view trimmed = vl_base::trim_white_space(line);
    if (trimmed.starts_with('[')) {
      // Any line that begins with a bracket ends the table before it, and only a line equal to the
      // header once trimmed starts the search inside the table.
      in_table = trimmed == header;
      return false;
    }
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return false;
    // For a commented line the left side still holds its "#", so "# keys = 2" does not match
    // `keys`.
    const std::string_view left = vl_base::trim_white_space(trimmed.substr(0, equals));
    std::string_view bare = left;
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') bare = bare.substr(1, bare.size() - 2);
    if ((in_table && bare == key) || left == dotted) {
      found = number;
      return true;
    }
    return false;
  });
  return found;
}

// Turns the reader's English message into advice for the user. The line is found first from the
// error's position, then come the tests, of which the first that fits decides the answer. They
// look for phrases in the English text, so a change to the reader's wording makes a message fall
// through to the general form at the end.
std::string reading_error_message(const TomlReadError& error, std::string_view text) {
  const std::string_view message = error.message();
  std::optional<std::size_t> line;
  std::string_view line_text;
  if (error.position()) {
    // The offset is held to the text's length, so that a position past the end can't carry the
    // count beyond the text.
    const std::size_t at = std::min(error.position()->start, text.size());
    line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    each_line(text, [&](std::size_t number, std::string_view l) {
      if (number != *line) return false;
      line_text = l;
      return true;
    });
  }
  auto has = [&](std::string_view part) { return message.find(part) != std::string_view::npos; };

  // A length key such as 4+ written without quotes.
  if (line) {
    // This test goes by the line itself, whatever the message says. For `4+ = "AaBaCaZa"` the name
    // is "4+": one digit, then only plus signs, so the user is told to quote it. A key already in
    // quotes starts with the quote mark and does not match.
    const std::size_t equals = line_text.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view k = vl_base::trim_white_space(line_text.substr(0, equals));
      std::size_t digits = 0;
      while (digits < k.size() && k[digits] >= '0' && k[digits] <= '9') ++digits;
      const std::string_view plus = k.substr(digits);
      if (!plus.empty() && std::all_of(plus.begin(), plus.end(), [](char c) { return c == '+'; })) {
        return with_line(line, vl_base::fill("「{}」要加英文双引号，写成 \"{}\" = …", k, k));
      }
    }
  }
  constexpr std::string_view kUnknownField = "unknown field `";
  if (message.starts_with(kUnknownField)) {
    std::string_view rest = message.substr(kUnknownField.size());
    const std::size_t close = rest.find('`');
    // With no closing backtick `close` is npos, and the whole remainder is taken as the name.
    const std::string_view name = rest.substr(0, close);
    std::string names;
    if (close != std::string_view::npos) {
      rest.remove_prefix(close + 1);
      // Collects the names between pairs of backticks. "expected `shape` or `quick_datetime`"
      // gives "shape、quick_datetime", whatever words stand between the pairs.
      while (true) {
        const std::size_t open = rest.find('`');
        if (open == std::string_view::npos) break;
        const std::size_t end = rest.find('`', open + 1);
        if (end == std::string_view::npos) break;
        if (!names.empty()) names.append("、");
        names.append(rest.substr(open + 1, end - open - 1));
        rest.remove_prefix(end + 1);
      }
    }
    if (names.empty()) return with_line(line, vl_base::fill("不认识的项「{}」", name));
    return with_line(line, vl_base::fill("不认识的项「{}」，这里能写的是 {}", name, names));
  }
  if (has("expected a boolean")) return with_line(line, "这一项只能写 true 或 false");
  if (has("expected a string")) return with_line(line, "这一项要用英文双引号括起来，例如 \"aiouv\"");
  if (has("duplicate key")) return with_line(line, "同一项写了两次");
  if (has("expected struct") || has("expected a table") || has("expected a map")) {
    return with_line(line, "这里应该另起一段 [...]，不能直接写一个值");
  }
  if (has("invalid table header")) {
    return with_line(line, "段名写得不对，要像 [shape.lead_key_commit] 这样用英文方括号括起来");
  }
  if (has("invalid string") || has("invalid basic string")) {
    return with_line(line, "值写得不对：开关写 true 或 false，文字用英文双引号括起来，例如 \"aiouv\"");
  }
  if (has("invalid key") || has("expected `.`, `=`")) {
    return with_line(line, "这一行看不懂，要写成「英文名 = 值」，参照模板");
  }
  if (has("expected newline")) return with_line(line, "一行只写一项；值后面要写说明的话，用 # 隔开");
  std::string flat;
  for (char c : vl_base::trim_white_space(message)) {
    // Line feeds become "；" so that the message stays on one line: "odd\nthing" is shown as
    // "odd；thing".
    if (c == '\n') {
      flat.append("；");
    } else {
      flat.push_back(c);
    }
  }
  return with_line(line, vl_base::fill("格式不对（{}）", flat));
}

// Reads in two steps, syntax and then record. A fault found in the record step gets the text
// attached here, as read_record is given only the parsed document.
ReadResult<AdvancedFile> read_advanced_file(std::string_view text) {
  auto document = parse_toml_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  auto file = read_record<AdvancedFile>(*document);
  if (!file) return std::unexpected(std::move(file.error().attach_document(text)));
  return file;
}

std::expected<AdvancedSettings, std::string> parse_advanced(std::string_view original) {
  // The size is taken before the byte order marks are removed, so marks count toward the limit
  // here. The lenient path measures after removing them.
  if (original.size() > kMaxTextBytes) return std::unexpected(std::string("高级编辑的内容不能超过 64 KiB"));
  const std::string_view text = without_byte_order_marks(original);
  AdvancedSettings settings;
  if (is_blank(text)) return settings;

  auto file = read_advanced_file(text);
  if (!file) return std::unexpected(reading_error_message(file.error(), text));
  settings.lead_key_commit = file->shape.lead_key_commit;
  // The keys are checked even while the feature is off, so a bad value can't be stored and come to
  // light only when it is switched on.
  if (auto bad = check_lead_keys(settings.lead_key_commit.keys)) {
    return std::unexpected(located(text, kLeadTable, "keys", *bad));
  }

  if (const auto& rules = file->shape.phrase_rules) {
    bool enabled = false;
    std::vector<std::string> declarations;
    for (const auto& [key, value] : *rules) {
      // `fail` looks for the current key's line in the rules table, so it fits faults of this loop
      // alone.
      auto fail = [&](std::string_view message) { return std::unexpected(located(text, kRulesTable, key, message)); };
      if (key == "enabled") {
        if (value.kind != TomlKind::Boolean) return fail("这一项只能写 true 或 false");
        enabled = value.boolean;
        continue;
      }
      const auto length = rule_length(key);
      if (!length) {
        return fail(vl_base::fill("不认识的项「{}」，这里能写的是 enabled 和 \"2\"、\"3\"、\"4+\" 这样的字数", key));
      }
      if (value.kind != TomlKind::String) return fail("取码规则要用英文双引号括起来，例如 \"AaAbBaBb\"");
      if (auto bad = check_formula(value.text)) return fail(*bad);
      // Both sides are put in normal form: a key "02+" with the value "Aa Ba" is declared as
      // "2+=AaBa".
      declarations.push_back(vl_base::fill("{}={}", *length, without_white_space(value.text)));
    }
    // Decided after the loop, since `enabled` may come after the length keys.
    if (enabled && declarations.empty()) {
      return std::unexpected(located(text, kRulesTable, "enabled", "打开了自定义规则，但下面一条规则也没写"));
    }
    // Left unset while the rules are off, though each rule has been checked by then.
    // advanced_status takes a set value to mean that the custom rules are on.
    if (enabled) settings.phrase_rules = std::move(declarations);
  }

  if (const auto& table = file->quick_datetime) {
    std::vector<QuickDateTimeEntry> entries;
    entries.reserve(table->size());
    for (const auto& [key, value] : *table) entries.push_back(datetime_entry(key, value));
    auto formats = quick_datetime_formats(text, entries, [&](std::string_view key) {
      return line_of_key(text, "quick_datetime", key);
    });
    if (!formats) return std::unexpected(formats.error().located());
    settings.quick_datetime = std::move(*formats);
  }
  return settings;
}

// Gives settings for any text, without messages. Text that is too large, blank or broken TOML
// gives all defaults; otherwise lead keys, phrase rules and date formats each stand or fall alone.
AdvancedSettings lenient_settings(std::string_view original) {
  AdvancedSettings settings;
  const std::string_view text = without_byte_order_marks(original);
  if (text.size() > kMaxTextBytes || is_blank(text)) return settings;
  auto document = parse_toml_document(text);
  if (!document) return settings;

  const TomlValue* shape = document->find("shape");
  if (shape && shape->is_table()) {
    const TomlValue* lead = shape->find("lead_key_commit");
    if (lead && lead->is_table()) {
      // Read into a copy that replaces the default as a whole or not at all. With `enabled = true`
      // and `keys = 5`, `usable` turns false and stays so, and the enabled flag is dropped along
      // with the keys. Unknown keys are ignored.
      LeadKeyCommit read;
      bool usable = true;
      if (const TomlValue* keys = lead->find("keys")) {
        usable = usable && keys->kind == TomlKind::String;
        if (usable) read.keys = keys->text;
      }
      if (const TomlValue* enabled = lead->find("enabled")) {
        usable = usable && enabled->kind == TomlKind::Boolean;
        if (usable) read.enabled = enabled->boolean;
      }
      if (const TomlValue* wait = lead->find("wait_for_longer_code")) {
        usable = usable && wait->kind == TomlKind::Boolean;
        if (usable) read.wait_for_longer_code = wait->boolean;
      }
      if (usable && !check_lead_keys(read.keys)) settings.lead_key_commit = std::move(read);
    }
    const TomlValue* rules = shape->find("phrase_rules");
    const TomlValue* rules_enabled = rules && rules->is_table() ? rules->find("enabled") : nullptr;
    if (rules_enabled && rules_enabled->kind == TomlKind::Boolean && rules_enabled->boolean) {
      std::vector<std::string> declarations;
      bool usable = true;
      for (const TomlEntry* entry : by_key(*rules)) {
        const auto length = rule_length(entry->key.text);
        // A key that is no length, `enabled` among them, is passed over here, where the strict
        // path refuses unknown ones.
        if (!length) continue;
        // One bad rule discards all of them, so a partial set is never put in use.
        if (entry->value.kind != TomlKind::String || check_formula(entry->value.text)) {
          usable = false;
          break;
        }
        declarations.push_back(vl_base::fill("{}={}", *length, without_white_space(entry->value.text)));
      }
      if (usable && !declarations.empty()) settings.phrase_rules = std::move(declarations);
    }
  }

  const TomlValue* quick = document->find("quick_datetime");
  if (quick && quick->is_table()) {
    std::vector<QuickDateTimeEntry> entries;
    entries.reserve(quick->entries.size());
    for (const auto& entry : quick->entries) entries.push_back(datetime_entry(entry.key.text, entry.value));
    // Both lists are checked together, so one bad time format also leaves the date list at its
    // default. No line lookup is passed because the error is dropped.
    auto formats = quick_datetime_formats(text, entries, {});
    if (formats) settings.quick_datetime = std::move(*formats);
  }
  return settings;
}

// Goes through the strict path, so the error is the same message that parse_advanced gives.
std::expected<std::string, std::string> advanced_status(std::string_view text) {
  auto settings = parse_advanced(text);
  if (!settings) return std::unexpected(std::move(settings.error()));
  std::vector<std::string> features;
  if (settings->lead_key_commit.enabled) {
    features.push_back(vl_base::fill("形码引导键唯一上屏（{}）", settings->lead_key_commit.keys));
  }
  if (settings->phrase_rules) features.emplace_back("形码自造词取码规则（自定义）");
  const auto& quick = settings->quick_datetime;
  // A list that is present but empty counts as off: `date = []` alone is reported as no feature
  // switched on.
  if (!quick.date.empty() || !quick.time.empty()) {
    std::string lists;
    if (!quick.date.empty()) lists.append(vl_base::fill("{} {} 种", "date", quick.date.size()));
    if (!quick.time.empty()) {
      if (!lists.empty()) lists.append("、");
      lists.append(vl_base::fill("{} {} 种", "time", quick.time.size()));
    }
    features.push_back(vl_base::fill("快捷日期时间（{}）", lists));
  }
  if (features.empty()) return std::string("格式正确。目前没有开启任何功能。");
  std::string joined;
  for (const auto& f : features) {
    if (!joined.empty()) joined.append("、");
    joined.append(f);
  }
  return vl_base::fill("格式正确。已开启：{}。", joined);
}

// Returns the user's text unchanged at the front, followed by those template sections whose header
// it lacks. Blank text gets the whole template.
std::string advanced_editor_text(std::string_view text) {
  const std::string_view tmpl = advanced_template();
  if (is_blank(text)) return std::string(tmpl);
  constexpr std::string_view kSeparator = "\n# ── ";
  std::vector<std::string_view> blocks;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = tmpl.find(kSeparator, start);
    blocks.push_back(tmpl.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    // Each block after the first starts behind its separator, which is why the separator is put
    // back when the block is added.
    start = at + kSeparator.size();
  }
  std::string out(text);
  // Block 0 is the introduction ahead of the first section, and is left out.
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    std::string_view header;
    each_line(blocks[i], [&](std::size_t, std::string_view line) {
      const std::string_view trimmed = vl_base::trim_white_space(line);
      if (!trimmed.starts_with('[')) return false;
      header = trimmed;
      return true;
    });
    if (header.empty()) continue;
    bool present = false;
    each_line(text, [&](std::size_t, std::string_view line) {
      // The trimmed line must equal the header, so indentation does not matter. A section written
      // in another form, such as dotted keys, is not seen as present.
      present = vl_base::trim_white_space(line) == header;
      return present;
    });
    if (present) continue;
    // The separator begins with a line feed of its own, so closing the last line first leaves one
    // blank line ahead of the added section.
    if (!out.ends_with('\n')) out.push_back('\n');
    std::string_view block = blocks[i];
    while (block.ends_with('\n')) block.remove_suffix(1);
    out.append(kSeparator).append(block).push_back('\n');
  }
  return out;
}

}  // namespace advanced
}  // namespace vl_config

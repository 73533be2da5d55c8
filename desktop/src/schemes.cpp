// Scheme and table lists: directory scans, the fixed pinyin order, the
// core's managed tables, lookups and fallbacks.
#include "velto/desktop/schemes.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "velto/velto_mobile_core.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// Builds the lists of schemes a user can pick from and resolves stored names back to entries.
// listSchemes scans the profile's tables directory and reshapes the result for the pinyin and
// shape profiles; findScheme, defaultScheme and preferredPinyinScheme then choose from such a
// list, and quickInputSchemes combines both profiles into rows. Nothing is cached, so every
// listing reads the directory again. A directory or core call that fails shortens the list instead
// of raising an error, and a Scheme with an empty file name stands for "none found".
constexpr std::string_view kFullPinyin = "morla-full-pinyin.vlx";
constexpr std::string_view kCustomDouble = "morla-double-custom.vlx";
constexpr std::string_view kCustomSchema = "morla-double-custom.schema.yaml";

// The built-in pinyin schemes in the order users see them.
constexpr std::array<std::string_view, 14> kLogicalPinyin = {
    "morla-full-pinyin.vlx",    "morla-double-natural.vlx", "morla-double-flypy.vlx", "morla-double-mspy.vlx",
    "morla-double-sogou.vlx",   "morla-double-abc.vlx",     "morla-double-ziguang.vlx", "morla-double-guobiao.vlx",
    "morla-double-pyjj.vlx",    "morla-double-sitong.vlx",  "morla-double-custom.vlx", "morla-double-shoudao.vlx",
    "morla-double-zrlong.vlx",  "morla-double-hxlong.vlx",
};

// The error_code overload keeps a missing or unreadable path from throwing; such a path just
// counts as not a regular file.
bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Plain table files of `dir`, sorted by name in byte order.
std::vector<Scheme> scanTables(const fs::path& dir) {
  std::vector<Scheme> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A missing directory is an ordinary case, such as a profile that is not installed, and gives an
  // empty list.
  if (ec) return out;
  // increment(ec) is used because ++ would throw on a read error; entries gathered before the
  // error are kept.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= 3 || !(endsWith(name, ".mb") || endsWith(name, ".vlx"))) continue;
    if (name.find("fixture") != std::string::npos) continue;
    if (!isRegularFile(it->path())) continue;  // follows links: a dangling one is left out
    out.push_back(Scheme{name, displayNameOf(name), ""});
  }
  // Directory order is unspecified. Without the sort, the first entry, which defaultScheme and
  // quickInputSchemes fall back on, could differ between runs.
  std::sort(out.begin(), out.end(), [](const Scheme& a, const Scheme& b) { return a.file < b.file; });
  return out;
}

// Reduces a name to what findScheme compares: backslashes count as path separators, and only the
// last extension goes. Both "old\default.mb" and "default.vlx" give "default".
std::string stemOf(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (const std::size_t slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);
  if (const std::size_t dot = text.rfind('.'); dot != std::string::npos) text.erase(dot);
  return text;
}

// The empty check matters when doubleWanted is false: an empty name contains no double marker and
// would otherwise pass as a full-pinyin scheme.
bool isWanted(const Scheme& scheme, bool doubleWanted) {
  return !scheme.file.empty() && isDoublePinyinScheme(scheme.file) == doubleWanted;
}

// Splits `text` at `separator`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // The pieces are views into the caller's text, so that text must outlive them. "a\t\tb" gives
  // "a", "" and "b", which keeps field positions fixed.
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = text.find(separator);
    // With no separator left, `at` is npos and substr takes the whole rest as the last piece.
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::string displayNameOf(const std::string& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNames = {{
      {"default.mb", "五笔 86 · 极爽 4.3"},
      {"wubi86-js60.mb", "五笔 86 · 极爽 6.0"},
      {"quelvar-zhengma-5.5.1.mb", "Quelvar郑码 5.5.1"},
      {"morla-full-pinyin.vlx", "Morla全拼"},
      {"morla-double-natural.vlx", "自然码双拼"},
      {"morla-double-flypy.vlx", "小鹤双拼"},
      {"morla-double-mspy.vlx", "微软双拼"},
      {"morla-double-sogou.vlx", "搜狗双拼"},
      {"morla-double-abc.vlx", "智能 ABC 双拼"},
      {"morla-double-ziguang.vlx", "紫光双拼"},
      {"morla-double-guobiao.vlx", "国标双拼"},
      {"morla-double-pyjj.vlx", "拼音加加双拼"},
      {"morla-double-sitong.vlx", "四通双拼"},
      {"morla-double-shoudao.vlx", "首道双拼"},
      {"morla-double-zrlong.vlx", "自然龙整句"},
      {"morla-double-hxlong.vlx", "汉心龙整句"},
      {"morla-double-custom.vlx", "自定义双拼"},
  }};
  for (const auto& [name, display] : kNames)
    if (name == file) return std::string(display);
  // A file without an entry above is shown under its own file name.
  return file;
}

std::vector<ManagedTable> listTables(const std::string& dataRoot) {
  std::vector<std::uint8_t> buffer(8192);
  std::uint64_t length = 0;
  // Captures by reference, so the second call sees the resized buffer's new address and size.
  auto call = [&] {
    return velto_mobile_list_tables(dataRoot.data(), dataRoot.size(), buffer.data(), buffer.size(), &length);
  };
  std::int32_t status = call();
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    // Nothing is parked for this call: ask again with room.
    buffer.resize(static_cast<std::size_t>(length));
    status = call();
  }
  std::vector<ManagedTable> rows;
  // The length check comes before the view below, which would otherwise reach past the buffer.
  if (status != VELTO_MOBILE_OK || length > buffer.size()) return rows;
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
  for (std::string_view line : split(text, '\n')) {
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = split(line, '\t');
    // Short rows are dropped; fields beyond the fourth are ignored.
    if (fields.size() < 4) continue;
    rows.push_back(ManagedTable{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                                fields[3] == "1"});
  }
  return rows;
}

std::vector<Scheme> listSchemes(const std::string& dataRoot, const std::string& profile) {
  const fs::path dir = fs::path(dataRoot) / profile / "tables";
  std::vector<Scheme> scanned = scanTables(dir);
  // The fixed order applies only when the full-pinyin index is present; without it the pinyin
  // profile is a plain scan. The other built-in names are then listed without looking for a file
  // of their own.
  if (profile == "pinyin" && isRegularFile(dir / kFullPinyin)) {
    std::vector<Scheme> out;
    for (std::string_view name : kLogicalPinyin) {
      if (name == kCustomDouble) {
        // The custom scheme depends on its schema file, not on a .vlx of that name, and takes its
        // display name from the schema.
        if (isRegularFile(dir / kCustomSchema))
          out.push_back(Scheme{std::string(name), customPinyinDisplayName(dir / kCustomSchema), ""});
        continue;
      }
      out.push_back(Scheme{std::string(name), displayNameOf(std::string(name)), ""});
    }
    // Remaining tables follow the built-ins. Names in the fixed list are skipped so none appears
    // twice, which also leaves out a custom .vlx whose schema is absent.
    for (Scheme& scheme : scanned)
      if (std::find(kLogicalPinyin.begin(), kLogicalPinyin.end(), scheme.file) == kLogicalPinyin.end())
        out.push_back(std::move(scheme));
    return out;
  }
  if (profile == "shape") {
    // Managed tables come after the scanned ones and carry an id, which scanned entries leave
    // empty.
    for (ManagedTable& row : listTables(dataRoot))
      if (row.selectable) scanned.push_back(Scheme{std::move(row.file), std::move(row.displayName), std::move(row.id)});
  }
  return scanned;
}

// Returns a pointer into `list`, valid only while that list lives unchanged. Comparing stems lets
// a name stored with a path or another extension still match.
const Scheme* findScheme(const std::vector<Scheme>& list, const std::string& name) {
  if (name.empty()) return nullptr;
  const std::string stem = stemOf(name);
  for (const Scheme& scheme : list)
    if (scheme.file == name || stemOf(scheme.file) == stem) return &scheme;
  return nullptr;
}

std::string defaultScheme(const std::vector<Scheme>& list, bool preferFullPinyin) {
  if (list.empty()) return {};
  if (preferFullPinyin) {
    // If every entry has "double" in its name, the first entry is used after all.
    for (const Scheme& scheme : list)
      if (scheme.file.find("double") == std::string::npos) return scheme.file;
  }
  return list.front().file;
}

bool isDoublePinyinScheme(const std::string& name) {
  return name.find("double") != std::string::npos || name.find("双拼") != std::string::npos;
}

// Tries the two stored names, then the standard one, then any scheme of the wanted kind. A name of
// the other kind is passed over: with "morla-double-flypy.vlx" as the second choice, a full-pinyin
// request moves on to the standard name.
Scheme preferredPinyinScheme(const std::vector<Scheme>& list, const std::string& firstChoice,
                             const std::string& secondChoice, bool doubleWanted) {
  const std::string standard(doubleWanted ? "morla-double-natural.vlx" : kFullPinyin);
  for (const std::string* name : {&firstChoice, &secondChoice, &standard}) {
    const Scheme* found = findScheme(list, *name);
    if (found != nullptr && isWanted(*found, doubleWanted)) return *found;
  }
  for (const Scheme& scheme : list)
    if (isWanted(scheme, doubleWanted)) return scheme;
  return {};
}

std::string customPinyinDisplayName(const fs::path& schemaFile) {
  // Binary mode may leave a '\r' at line ends, which customPinyinNameIn strips. An unreadable file
  // gives empty text and so the built-in name.
  std::ifstream in(schemaFile, std::ios::binary);
  std::string text;
  for (std::string line; in && std::getline(in, line);) text.append(line).push_back('\n');
  return customPinyinNameIn(text);
}

std::string customPinyinNameIn(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view rest = text.substr(0, end);
    // The line is removed before it is examined, so each `continue` below still makes progress.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Indentation is already gone, so a "name:" key at any depth matches, and the first one with a
    // value wins. The line `  name: "My keys"` gives My keys.
    if (!rest.starts_with("name:")) continue;
    rest.remove_prefix(5);
    while (!rest.empty() && std::string_view(" \t\"'").find(rest.front()) != std::string_view::npos)
      rest.remove_prefix(1);
    while (!rest.empty() && std::string_view(" \t\"'\r").find(rest.back()) != std::string_view::npos)
      rest.remove_suffix(1);
    if (!rest.empty()) return std::string(rest);
  }
  return displayNameOf(std::string(kCustomDouble));
}

std::vector<QuickInputScheme> quickInputSchemes(const std::string& dataRoot, const std::string& shapeScheme,
                                                const std::string& currentPinyin, const std::string& fullPinyin,
                                                const std::string& doublePinyin, bool includeMissing) {
  const std::vector<Scheme> shapes = listSchemes(dataRoot, "shape");
  const std::vector<Scheme> pinyins = listSchemes(dataRoot, "pinyin");
  Scheme shape;
  // A stored shape name that no longer matches falls back to the first shape table.
  if (const Scheme* found = findScheme(shapes, shapeScheme)) shape = *found;
  else if (!shapes.empty()) shape = shapes.front();
  // currentPinyin is the second choice for both kinds; the kind check inside lets it count for
  // only one of them.
  const Scheme full = preferredPinyinScheme(pinyins, fullPinyin, currentPinyin, false);
  const Scheme twoKey = preferredPinyinScheme(pinyins, doublePinyin, currentPinyin, true);

  std::vector<QuickInputScheme> out;
  if (includeMissing) {
    if (shape.file.empty()) shape.displayName = "形码（未安装）";
    // With includeMissing the row count is fixed at four, so entries here may have an empty file
    // name.
    out = {{0, 0, shape}, {0, 1, shape}, {1, 0, full}, {1, 0, twoKey}};
    return out;
  }
  if (!shape.file.empty()) {
    out.push_back({0, 0, shape});
    out.push_back({0, 1, shape});
  }
  if (!full.file.empty()) out.push_back({1, 0, full});
  if (!twoKey.file.empty()) out.push_back({1, 0, twoKey});
  return out;
}

}  // namespace velto

/*
 * Carries a session's user words between its store and a text, keeping no state between calls. An
 * export loads the store and either serializes everything as a backup or renders sorted rows under
 * a header. An import first settles the format, then builds a second UserData, from parsed rows or
 * from a backup that passed its family and table checks. Both import paths end in
 * merge_non_conflicting, after every check that can refuse the text. Failures come back as
 * user_data_unavailable errors carrying a message.
 */
#include "runtime/lexicon_transfer.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/layout.hpp"
#include "velto/base/text_format.hpp"
#include "velto/user_data/lexicon_text.hpp"
#include "velto/user_data/personal_lexicon.hpp"

namespace vl_mobile::runtime {

namespace {

using vl_user_data::UserData;
using vl_user_data::UserDataStore;
using vl_user_data::lexicon_text::LexiconTextFormat;
using vl_user_data::lexicon_text::LexiconTextRow;

constexpr std::string_view kUnsupportedFormat = "不支持的词库格式";
constexpr std::string_view kFamilyMismatch = "文件的拼音／形码族与所选方案不一致，请重新选择方案";

RuntimeError unavailable(std::string_view message) { return RuntimeError::user_data_unavailable(message); }

// Turns a null store into an error, so the helpers below can take a reference. The pointer handed
// back is the caller's own and is never null.
std::expected<const UserDataStore*, RuntimeError> target(const UserDataStore* store) {
  if (store == nullptr) return std::unexpected(unavailable("当前会话没有持久用户库"));
  return store;
}

std::expected<UserData, RuntimeError> load(const UserDataStore& store) {
  auto data = store.load();
  if (!data) return std::unexpected(unavailable(data.error().message()));
  return std::move(*data);
}

// Only user entries go out, each with the use count stored for it.
std::vector<LexiconTextRow> user_entry_rows(const UserData& data) {
  std::vector<LexiconTextRow> rows;
  rows.reserve(data.user_entries.size());
  for (const auto& entry : data.user_entries) {
    // Stays empty, not zero, when no frequency is stored for this exact pair of code and word.
    std::optional<std::uint32_t> count;
    if (const auto* frequency = data.candidate_frequency(entry.code, entry.word)) count = frequency->count;
    rows.push_back({entry.code, entry.word, count});
  }
  // Code decides before word: ("ab", "z") goes ahead of ("b", "a"). Being stable, the sort leaves
  // equal pairs in stored order.
  std::stable_sort(rows.begin(), rows.end(), [](const LexiconTextRow& a, const LexiconTextRow& b) {
    return std::tie(a.code, a.word) < std::tie(b.code, b.word);
  });
  return rows;
}

// The first three values are cast to and from LexiconTextFormat, so their numbers must stay equal
// to that enum's. Backup has no counterpart there and has to be branched off before such a cast.
enum class ImportFormat { Tsv, Csv, Rime, Backup };

std::expected<ImportFormat, RuntimeError> import_format(std::int32_t format, std::string_view text) {
  switch (format) {
    case 0: return ImportFormat::Tsv;
    case 1: return ImportFormat::Csv;
    case 2: return ImportFormat::Rime;
    case 3: return ImportFormat::Backup;
    default: break;
  }
  // Numbers outside 0 to 3 arrive here: 4 is refused, while -1 goes on to detection.
  if (format > 3) return std::unexpected(unavailable(kUnsupportedFormat));
  // The backup is tested first because detect_format can only answer with a line format.
  if (vl_user_data::personal_lexicon::looks_like_vllex(text)) return ImportFormat::Backup;
  auto detected = vl_user_data::lexicon_text::detect_format("", text);
  if (!detected) return std::unexpected(unavailable("认不出这个文件的词库格式"));
  return static_cast<ImportFormat>(*detected);
}

// The text is parsed before the store is loaded, so one that does not parse never reaches the
// store.
std::expected<std::string, RuntimeError> import_rows(const UserDataStore& store, LexiconTextFormat format,
                                                     std::string_view text) {
  auto parsed = vl_user_data::lexicon_text::parse(text, format);
  if (!parsed) return std::unexpected(unavailable(parsed.error()));
  auto stored = load(store);
  if (!stored) return std::unexpected(std::move(stored.error()));
  UserData incoming;
  // The rows are labelled with the store's own fingerprint, so they count as words of whichever
  // table the caller's store belongs to.
  incoming.table_fingerprint = stored->table_fingerprint;
  incoming.user_entries.reserve(parsed->rows.size());
  for (auto& row : parsed->rows) {
    // An imported count has no time of use.
    if (row.count) incoming.candidate_frequencies.push_back({row.code, row.word, *row.count, 0});
    // Has to come after the frequency is added: that step copies the code and word, this one moves
    // them out of the row.
    incoming.user_entries.push_back({std::move(row.code), std::move(row.word)});
  }
  auto merged = store.merge_non_conflicting(incoming);
  if (!merged) return std::unexpected(unavailable(merged.error().message()));
  return vl_base::fill("{} 新增 {} 条，已有 {} 条跳过。", parsed->report.summary(), merged->preview.operations.size(),
                       merged->preview.unchanged);
}

std::expected<std::string, RuntimeError> import_backup(const UserDataStore& store, LexiconFamily family,
                                                       std::string_view text) {
  auto manifest = vl_user_data::personal_lexicon::parse(text);
  if (!manifest) return std::unexpected(unavailable(manifest.error()));
  auto stored = load(store);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Either mark is enough: a file of another family name still counts as pinyin when its identity
  // is kPinyinIdentity.
  const bool pinyin_file = manifest->source_family == "pinyin" || manifest->source_identity == kPinyinIdentity;
  // Refuses when exactly one side is pinyin. A shape session with a shape file compares false with
  // false and passes; with a pinyin file it compares false with true and fails.
  if ((family == LexiconFamily::Pinyin) != pinyin_file) return std::unexpected(unavailable(kFamilyMismatch));
  // Only shape backups are held to one table, since pinyin sessions all share a single identity.
  if (family == LexiconFamily::Shape && manifest->source_identity != stored->table_fingerprint) {
    return std::unexpected(unavailable("文件属于另一张形码表，请选择对应方案；不同形码不能直接混合编码"));
  }
  // Consumes the manifest, so the checks that read its family and identity must stay above.
  auto incoming = std::move(*manifest).into_user_data(stored->table_fingerprint);
  if (!incoming) return std::unexpected(unavailable(incoming.error()));
  auto merged = store.merge_non_conflicting(*incoming);
  if (!merged) return std::unexpected(unavailable(merged.error().message()));
  std::string message = vl_base::fill("完整词库：新增 {} 条，已有 {} 条跳过。", merged->preview.operations.size(),
                                      merged->preview.unchanged);
  if (merged->preview.refused != 0) message += vl_base::fill("含控制字符 {} 条未导入。", merged->preview.refused);
  return message;
}

}  // namespace

std::expected<std::string, RuntimeError> export_lexicon_text(const UserDataStore* store, LexiconFamily family,
                                                             std::uint32_t format, std::string_view scheme_name) {
  if (format > kLexiconFormatVllex) return std::unexpected(unavailable(kUnsupportedFormat));
  auto chosen = target(store);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  auto data = load(**chosen);
  if (!data) return std::unexpected(std::move(data.error()));
  const bool pinyin = family == LexiconFamily::Pinyin;
  if (format == kLexiconFormatVllex) {
    auto backup = vl_user_data::personal_lexicon::serialize(scheme_name, pinyin ? "pinyin" : "shape", *data);
    if (!backup) return std::unexpected(unavailable(backup.error()));
    return std::move(backup->text);
  }
  // Only 0 to 2 are left here: larger numbers were refused at the top and 3 returned with the
  // backup.
  const auto line_format = static_cast<LexiconTextFormat>(format);
  // Built before the header, which states the number of rows.
  const auto rows = user_entry_rows(*data);
  const auto header =
      vl_user_data::lexicon_text::header_lines(scheme_name, pinyin ? "拼音" : "形码", rows.size(), line_format);
  auto text = vl_user_data::lexicon_text::render(rows, header, line_format);
  if (!text) return std::unexpected(unavailable(text.error()));
  return std::move(*text);
}

std::expected<std::string, RuntimeError> import_lexicon_text(const UserDataStore* store, LexiconFamily family,
                                                             std::int32_t format, std::string_view text) {
  // Decided before the store is looked at, so an unknown format is reported even when the session
  // has no store.
  auto decided = import_format(format, text);
  if (!decided) return std::unexpected(std::move(decided.error()));
  auto chosen = target(store);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (*decided == ImportFormat::Backup) return import_backup(**chosen, family, text);
  return import_rows(**chosen, static_cast<LexiconTextFormat>(*decided), text);
}

}  // namespace vl_mobile::runtime

// The system-dictionary calls of a session opened to manage its table:
// pages of the table or of the entries the user hid, and hiding or showing
// one entry again. Hidden entries are suppressed candidates in the table's
// user data, so every later session of the table leaves them out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <utility>

#include "runtime/entry_text.hpp"
#include "runtime/mobile_session.hpp"
#include "velto/base/unicode.hpp"
#include "velto/engine/index/system_dictionary.hpp"
#include "velto/user_data/reset_marker.hpp"

namespace vl_mobile::runtime {

namespace {

using vl_engine::index::SystemDictionaryEntry;
using vl_engine::index::SystemDictionaryPage;
using vl_user_data::UserData;

constexpr std::size_t kMaxCodeBytes = 256;
constexpr std::size_t kMaxWordBytes = 4096;

RuntimeError unavailable(std::string_view message) { return RuntimeError::user_data_unavailable(message); }

// 1 to `limit` bytes without a control character.
bool valid_identity_part(std::string_view text, std::size_t limit) noexcept {
  return !text.empty() && text.size() <= limit && plain_character_count(text).has_value();
}

std::expected<UserData, RuntimeError> load(const vl_user_data::UserDataStore& store) {
  auto data = store.load();
  if (!data) return std::unexpected(unavailable(data.error().message()));
  return std::move(*data);
}

// A page of the hidden rows: positions count every suppressed row, matching
// or not, so a cursor stays valid whatever the query.
SystemDictionaryPage hidden_page(std::span<const vl_user_data::CandidateKey> hidden, std::string_view query,
                                 std::uint64_t cursor, std::uint64_t limit) {
  const std::uint64_t size = std::clamp<std::uint64_t>(limit, 1, vl_engine::index::kSystemDictionaryMaxPage);
  std::string lower_query(query);
  for (char& c : lower_query) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  SystemDictionaryPage page;
  for (std::uint64_t position = cursor; position < hidden.size(); ++position) {
    const auto& row = hidden[position];
    const bool matches = query.empty() || row.word.find(query) != std::string::npos ||
                         row.code.find(lower_query) != std::string::npos;
    if (!matches) continue;
    if (page.entries.size() == size) {
      page.next_cursor = position;
      break;
    }
    page.entries.push_back({row.code, row.word, true});
  }
  return page;
}

// Front ends watch velto.toml's modification time. Opened without creating
// or truncating it; a missing or unwritable file is no failure of the hide.
void touch(const std::filesystem::path& path) noexcept {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  static_cast<void>(::futimens(fd, nullptr));
  ::close(fd);
}

}  // namespace

std::expected<std::string, RuntimeError> MobileSession::system_dictionary_entries(std::string_view query,
                                                                                  std::uint64_t cursor,
                                                                                  std::uint64_t limit,
                                                                                  bool hidden_only) const {
  if (!system_dictionary_) return std::unexpected(unavailable("请使用独立的系统词库管理会话"));
  if (!store_) return std::unexpected(unavailable("系统词库管理需要持久隐藏记录"));
  auto data = load(*store_);
  if (!data) return std::unexpected(std::move(data.error()));
  // Checked here rather than left to the index, so callers read one text.
  query = vl_base::trim_white_space(query);
  auto characters = plain_character_count(query);
  if (!characters || *characters > vl_engine::index::kSystemDictionaryMaxQuery) {
    return std::unexpected(unavailable("查询过长或含控制字符"));
  }
  SystemDictionaryPage page;
  if (hidden_only) {
    page = hidden_page(data->suppressed_candidates, query, cursor, limit);
  } else {
    auto browsed = active_session().index().system_dictionary_page(query, cursor, limit);
    if (!browsed) return std::unexpected(unavailable(browsed.error()));
    page = std::move(*browsed);
    for (SystemDictionaryEntry& entry : page.entries) entry.hidden = data->is_suppressed(entry.code, entry.word);
  }
  return page.serialize();
}

std::expected<void, RuntimeError> MobileSession::set_system_dictionary_hidden(std::string_view code,
                                                                              std::string_view word,
                                                                              bool hide) const {
  if (!system_dictionary_) return std::unexpected(unavailable("请使用独立的系统词库管理会话"));
  if (!valid_identity_part(code, kMaxCodeBytes) || !valid_identity_part(word, kMaxWordBytes)) {
    return std::unexpected(unavailable("无效词条身份"));
  }
  if (!store_) return std::unexpected(unavailable("系统词库管理需要持久隐藏记录"));
  auto data = load(*store_);
  if (!data) return std::unexpected(std::move(data.error()));
  vl_user_data::UserDataOperation operation;
  if (hide) {
    const auto rows = active_session().index().candidates(code, true);
    if (std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return row.word == word; })) {
      return std::unexpected(unavailable("该词条不在当前系统码表中"));
    }
    operation = vl_user_data::SuppressCandidate{std::string(code), std::string(word)};
  } else {
    // Showing an entry that is not hidden changes nothing, velto.toml included.
    if (!data->is_suppressed(code, word)) return {};
    operation = vl_user_data::restore_candidate_operation(code, word);
  }
  auto persisted = store_->persist_operations(std::span(&operation, 1));
  if (!persisted) return std::unexpected(unavailable(persisted.error().message()));
  touch(config_path_);
  return {};
}

}  // namespace vl_mobile::runtime

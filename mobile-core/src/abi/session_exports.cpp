// Opening sessions through the C interface: the caller's open-options record,
// the two private-root variants, and writing what typing taught a session.
// A session is built on the caller's thread without the registry mutex; only
// its registration takes the mutex, so a slow open never blocks typing in
// other sessions.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi/frame.hpp"
#include "abi/registry.hpp"
#include "runtime/layout.hpp"
#include "runtime/mobile_session.hpp"
#include "velto/base/local_time.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/quick_datetime.hpp"

namespace vl_mobile::abi {

namespace {

namespace fs = std::filesystem;
using runtime::MobileSession;
using runtime::OpenMode;
using runtime::RuntimeLayout;
using runtime::SessionOptions;

constexpr std::uint32_t kOptionsSize = sizeof(VeltoMobileOpenOptions);
// Flag values from this bit up are unknown.
constexpr std::uint32_t kFirstUnknownFlag = 0x80;
constexpr std::size_t kMaxPrivateRootBytes = 4096;

constexpr std::string_view kOptionsMissing = "options 或 out_handle 为空";
constexpr std::string_view kDataRootText = "数据根不是合法 UTF-8 或指针为空";
constexpr std::string_view kTableText = "码表名不是合法 UTF-8 或指针为空";
constexpr std::string_view kPinyinRootText = "拼音伴随数据根不是合法 UTF-8 或指针为空";
constexpr std::string_view kPrivateRootNotIndependent = "私有写入根必须是独立的绝对路径";
constexpr std::string_view kSharedRootRefused = "共享读取会话必须选择独立 shape/pinyin 根，不能作为系统词库写入口";

// Which private-root export was called.
enum class PrivateRootUse { WriteRoot, MergeGroup };

struct PrivateRoot {
  std::string_view path;
  PrivateRootUse use;
};

// The first refused flag combination, in the order they are tested.
std::optional<std::string_view> refused_combination(std::uint32_t flags) noexcept {
  const auto has = [flags](std::uint32_t bits) { return (flags & bits) != 0; };
  const auto both = [flags](std::uint32_t a, std::uint32_t b) { return (flags & a) != 0 && (flags & b) != 0; };
  if (has(VELTO_MOBILE_OPEN_SYSTEM_DICTIONARY) &&
      has(VELTO_MOBILE_OPEN_NO_PERSISTENT_STORE | VELTO_MOBILE_OPEN_REVERSE_LOOKUP | VELTO_MOBILE_OPEN_DESKTOP_LOOKUP |
          VELTO_MOBILE_OPEN_SHAPE_ANNOTATION)) {
    return "系统词库管理需要独立的持久会话";
  }
  if (has(VELTO_MOBILE_OPEN_SHAPE_ANNOTATION) &&
      has(VELTO_MOBILE_OPEN_FORCE_PINYIN | VELTO_MOBILE_OPEN_REVERSE_LOOKUP | VELTO_MOBILE_OPEN_DESKTOP_LOOKUP)) {
    return "形码注码会话不能同时打开拼音或桌面反查";
  }
  if (both(VELTO_MOBILE_OPEN_FORCE_PINYIN, VELTO_MOBILE_OPEN_FORCE_SHAPE)) return "不能同时强制按拼音和形码打开会话";
  if (both(VELTO_MOBILE_OPEN_REVERSE_LOOKUP, VELTO_MOBILE_OPEN_FORCE_SHAPE)) {
    return "反查会话按读音收字，不能同时强制按形码打开";
  }
  if (both(VELTO_MOBILE_OPEN_REVERSE_LOOKUP, VELTO_MOBILE_OPEN_DESKTOP_LOOKUP)) return "独立反查会话不能再装配桌面反查";
  return std::nullopt;
}

// First match wins.
OpenMode open_mode(std::uint32_t flags) noexcept {
  if (flags & VELTO_MOBILE_OPEN_SHAPE_ANNOTATION) return OpenMode::ShapeAnnotation;
  if (flags & VELTO_MOBILE_OPEN_REVERSE_LOOKUP) return OpenMode::ReverseLookup;
  if (flags & VELTO_MOBILE_OPEN_FORCE_PINYIN) return OpenMode::Pinyin;
  if (flags & VELTO_MOBILE_OPEN_FORCE_SHAPE) return OpenMode::Shape;
  return OpenMode::Automatic;
}

// A path's components as the private-root rules compare them: repeated
// separators and "." components carry no meaning, so "/a//b/./" is /a/b.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    pos = end + 1;
  }
  return out;
}

bool has_parent_component(std::string_view path) {
  for (std::string_view part : components(path)) {
    if (part == "..") return true;
  }
  return false;
}

// Whole components compared; equal paths count as prefixes.
bool is_component_prefix(const std::vector<std::string_view>& prefix, const std::vector<std::string_view>& path) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != path[i]) return false;
  }
  return true;
}

// The profile name ("pinyin" or "shape") of a data root that may share its
// tables with a private write root, or none when the two are not
// independent (or the session would manage the system dictionary).
std::optional<std::string_view> shared_profile_name(std::string_view data_root, std::string_view private_root,
                                                    std::uint32_t flags) {
  const auto data_parts = components(data_root);
  if (data_parts.empty()) return std::nullopt;
  const std::string_view profile = data_parts.back();
  if (profile != "pinyin" && profile != "shape") return std::nullopt;
  if (!data_root.starts_with('/') || has_parent_component(data_root)) return std::nullopt;
  const auto private_parts = components(private_root);
  if (is_component_prefix(private_parts, data_parts) || is_component_prefix(data_parts, private_parts)) {
    return std::nullopt;
  }
  if (flags & VELTO_MOBILE_OPEN_SYSTEM_DICTIONARY) return std::nullopt;
  return profile;
}

std::int32_t local_offset() { return vl_base::local_time::local_offset_seconds(); }

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

// Every open export ends here: the record is checked, the layouts built, the
// session opened without the registry mutex and registered under it.
std::int32_t open_session(const VeltoMobileOpenOptions* options, std::optional<PrivateRoot> private_root,
                          std::uint64_t* out_handle) {
  vl_engine::quick_datetime::set_local_offset_provider(&local_offset);
  if (out_handle != nullptr) *out_handle = 0;
  if (options == nullptr || out_handle == nullptr) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kOptionsMissing);
  // The caller's record is read once: it may be changed by another thread.
  const VeltoMobileOpenOptions record = *options;
  if (record.size != kOptionsSize) {
    return refuse(VELTO_MOBILE_BAD_ARGUMENT,
                  vl_base::fill("VeltoMobileOpenOptions 大小不匹配：宿主 {}，核心 {}", record.size, kOptionsSize));
  }
  if (record.flags >= kFirstUnknownFlag) {
    return refuse(VELTO_MOBILE_BAD_ARGUMENT, "VeltoMobileOpenOptions 含未知 flags：0x" + hex(record.flags));
  }
  if (auto refused = refused_combination(record.flags)) return refuse(VELTO_MOBILE_BAD_ARGUMENT, *refused);

  auto data_root = path_argument(record.data_root, record.data_root_len, kDataRootText);
  if (!data_root) return data_root.error();
  if (data_root->empty()) return refuse(VELTO_MOBILE_BAD_ARGUMENT, "数据根不能为空");
  auto table = path_argument(record.table_name, record.table_name_len, kTableText);
  if (!table) return table.error();
  auto pinyin_root = path_argument(record.pinyin_root, record.pinyin_root_len, kPinyinRootText);
  if (!pinyin_root) return pinyin_root.error();

  RuntimeLayout layout{fs::path(std::string(*data_root))};
  std::optional<RuntimeLayout> pinyin_layout;
  if (!pinyin_root->empty()) pinyin_layout.emplace(fs::path(std::string(*pinyin_root)));

  if (private_root) {
    auto profile = shared_profile_name(*data_root, private_root->path, record.flags);
    if (!profile) return refuse(VELTO_MOBILE_BAD_ARGUMENT, kSharedRootRefused);
    const fs::path root(std::string(private_root->path));
    if (private_root->use == PrivateRootUse::WriteRoot) {
      layout.private_root = root / *profile;
      if (pinyin_layout) pinyin_layout->private_root = root / "pinyin";
    } else {
      layout.merge_from = root / *profile / "user-data";
      if (pinyin_layout) pinyin_layout->merge_from = root / "pinyin" / "user-data";
    }
  }

  SessionOptions session_options;
  if (!table->empty()) session_options.table = std::string(*table);
  session_options.pinyin_layout = std::move(pinyin_layout);
  session_options.no_persistent_store = (record.flags & VELTO_MOBILE_OPEN_NO_PERSISTENT_STORE) != 0;
  session_options.system_dictionary = (record.flags & VELTO_MOBILE_OPEN_SYSTEM_DICTIONARY) != 0;
  session_options.mode = open_mode(record.flags);

  auto session = MobileSession::open(layout, session_options);
  if (!session) return refuse(VELTO_MOBILE_LOAD_FAILED, session.error().message());
  if ((record.flags & VELTO_MOBILE_OPEN_DESKTOP_LOOKUP) != 0) (*session)->enable_desktop_lookup(layout, session_options);

  *out_handle = register_session(std::move(*session));
  clear_last_error();
  return VELTO_MOBILE_OK;
}

// The private-root variants check the root before anything else.
std::int32_t open_group_session(const VeltoMobileOpenOptions* options, const char* root, std::uint64_t root_len,
                                PrivateRootUse use, std::uint64_t* out_handle) {
  if (out_handle != nullptr) *out_handle = 0;
  // A bad text leaves the thread's previous text in place.
  auto text = utf8_from_raw(root, root_len);
  if (!text) return text.error();
  if (text->size() > kMaxPrivateRootBytes || !text->starts_with('/') || vl_base::has_control_character(*text) ||
      has_parent_component(*text)) {
    return refuse(VELTO_MOBILE_BAD_ARGUMENT, kPrivateRootNotIndependent);
  }
  return open_session(options, PrivateRoot{*text, use}, out_handle);
}

}  // namespace vl_mobile::abi

using namespace vl_mobile::abi;

extern "C" {

VELTO_MOBILE_API int32_t velto_mobile_session_open(const VeltoMobileOpenOptions* options, uint64_t* out_handle) {
  return guard([&] { return open_session(options, std::nullopt, out_handle); });
}

VELTO_MOBILE_API int32_t velto_mobile_session_open_with_private_root(const VeltoMobileOpenOptions* options,
                                                                     const char* private_root,
                                                                     uint64_t private_root_len,
                                                                     uint64_t* out_handle) {
  return guard([&] {
    return open_group_session(options, private_root, private_root_len, PrivateRootUse::WriteRoot, out_handle);
  });
}

VELTO_MOBILE_API int32_t velto_mobile_session_open_after_private_group(const VeltoMobileOpenOptions* options,
                                                                       const char* private_root,
                                                                       uint64_t private_root_len,
                                                                       uint64_t* out_handle) {
  return guard([&] {
    return open_group_session(options, private_root, private_root_len, PrivateRootUse::MergeGroup, out_handle);
  });
}

VELTO_MOBILE_API int32_t velto_mobile_flush_user_data(uint64_t handle, uint64_t* out_count) {
  return guard([&] {
    std::optional<LockedSlot> slot = lock_slot(handle);
    if (!slot) return fail(FrameError::UnknownHandle);
    // A parked result does not block writing the learning, and stays parked.
    auto written = (*slot)->session_as<vl_mobile::runtime::MobileSession>().flush_user_data();
    if (!written) return refuse(VELTO_MOBILE_OPERATION_FAILED, written.error().message());
    if (out_count != nullptr) *out_count = written.value();
    clear_last_error();
    return VELTO_MOBILE_OK;
  });
}

}  // extern "C"

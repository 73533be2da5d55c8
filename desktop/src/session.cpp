// The client session: open, the parked-result protocol, error texts.
#include "velto/desktop/session.hpp"

#include <optional>
#include <utility>

#include "velto/desktop/config_access.hpp"

namespace velto {

// Owns one core session through its handle and turns the core's status codes into decoded
// snapshots or error text. open must succeed before snapshot has a session to ask; record bytes
// land in `buffer`, which fetchParked grows on demand, and finishRecord decodes them. Moving a
// Session hands over the handle and leaves 0 behind, which close takes as nothing to do. The text
// returned here is separate for each thread; open clears it first and sets it when the core's ABI
// is too old, and lastError prefers it to the core's own message.
std::string& hostError() {
  thread_local std::string text;
  return text;
}

Session::Session(Session&& other) noexcept
    : handle(std::exchange(other.handle, 0)),
      buffer(std::move(other.buffer)),
      settingsKey(std::move(other.settingsKey)),
      vocabularyKey(std::move(other.vocabularyKey)),
      schemeSwitcherKey(std::move(other.schemeSwitcherKey)),
      auxiliaryMenuKey(std::move(other.auxiliaryMenuKey)),
      shapeModeMenuKey(std::move(other.shapeModeMenuKey)),
      addWordKey(std::move(other.addWordKey)),
      shapeCodeDisplay(std::move(other.shapeCodeDisplay)),
      pinyinCodeDisplay(std::move(other.pinyinCodeDisplay)) {
  other.buffer.clear();
}

Session& Session::operator=(Session&& other) noexcept {
  // Needed before close(), which would otherwise end the very session being assigned.
  if (this == &other) return *this;
  // The current handle must be closed before it is overwritten, or its session would stay open
  // with no owner.
  close();
  handle = std::exchange(other.handle, 0);
  buffer = std::move(other.buffer);
  other.buffer.clear();
  settingsKey = std::move(other.settingsKey);
  vocabularyKey = std::move(other.vocabularyKey);
  schemeSwitcherKey = std::move(other.schemeSwitcherKey);
  auxiliaryMenuKey = std::move(other.auxiliaryMenuKey);
  shapeModeMenuKey = std::move(other.shapeModeMenuKey);
  addWordKey = std::move(other.addWordKey);
  shapeCodeDisplay = std::move(other.shapeCodeDisplay);
  pinyinCodeDisplay = std::move(other.pinyinCodeDisplay);
  return *this;
}

Session::~Session() { close(); }

void Session::close() noexcept {
  if (handle != 0) static_cast<void>(velto_mobile_session_close(handle));
  // Resetting to 0 makes a repeated close, or the destructor after one, do nothing.
  handle = 0;
}

bool Session::open(const std::string& root, const std::string& scheme, std::uint32_t flags,
                   const std::string& pinyinRoot) {
  close();  // the old session is gone even when this open fails
  hostError().clear();
  const std::int32_t abi = velto_mobile_abi_version();
  // Checked before the options struct is handed over, so a core that is too old is never asked to
  // open a session.
  if (abi < kRequiredAbiVersion) {
    hostError() = "核心 ABI " + std::to_string(abi) + " 低于 Linux 宿主需要的 " +
                  std::to_string(kRequiredAbiVersion) +
                  "；请重新安装完整 DEB/RPM，不能混用旧 libvelto_mobile_core.so";
    return false;
  }

  // The braces zero whatever is not set below. The pointers borrow the caller's strings, so no
  // copies are made here.
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = flags;
  options.data_root = root.data();  // never null, even for an empty root
  options.data_root_len = root.size();
  options.table_name = scheme.empty() ? nullptr : scheme.data();
  options.table_name_len = scheme.size();
  options.pinyin_root = pinyinRoot.empty() ? nullptr : pinyinRoot.data();
  options.pinyin_root_len = pinyinRoot.size();
  std::uint64_t opened = 0;
  // 0 is the mark for "no session", so a successful status with a zero handle is treated as a
  // failure too. `handle` is still 0 from close().
  if (velto_mobile_session_open(&options, &opened) != VELTO_MOBILE_OK || opened == 0) return false;
  handle = opened;

  // Settings are read only after a successful open, so they hold until the next open. A key that
  // cannot be read becomes empty.
  settingsKey = configGet(root, "shortcuts.settings_key").value_or("");
  vocabularyKey = configGet(root, "shortcuts.vocabulary_key").value_or("");
  schemeSwitcherKey = configGet(root, "shortcuts.scheme_switcher_key").value_or("");
  auxiliaryMenuKey = configGet(root, "shortcuts.auxiliary_menu_key").value_or("");
  shapeModeMenuKey = configGet(root, "shortcuts.shape_mode_menu_key").value_or("");
  addWordKey = configGet(root, "phrases.manual_add_word_key").value_or("");
  shapeCodeDisplay = configGet(root, "candidates.shape_code_display").value_or("both");
  // The pinyin setting lives in the pinyin profile when a separate root is given, otherwise in
  // `root`.
  pinyinCodeDisplay =
      configGet(pinyinRoot.empty() ? root : pinyinRoot, "pinyin.code_display").value_or("both");
  return true;
}

bool Session::snapshot(Snapshot& out) {
  return transact(
      [this](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_snapshot(handle, data, capacity, length);
      },
      out);
}

// `length` goes in as the size needed and comes back as the size the core reports for this fetch.
std::int32_t Session::fetchParked(std::uint64_t& length) {
  // Grown to exactly what the core asked for, never shrunk.
  if (length > buffer.size()) buffer.resize(static_cast<std::size_t>(length));
  return velto_mobile_pending_result(handle, buffer.data(), static_cast<std::uint64_t>(buffer.size()), &length);
}

bool Session::finishRecord(std::int32_t status, std::uint64_t length, Snapshot& out) {
  // A length beyond the buffer is refused before decode can read past its end.
  if (status != VELTO_MOBILE_OK || length > buffer.size()) return false;
  return out.decode(buffer.data(), static_cast<std::size_t>(length));
}

std::string Session::lastError() {
  if (!hostError().empty()) return hostError();
  std::string text(1024, '\0');
  std::uint64_t length = 0;
  std::int32_t status =
      velto_mobile_last_error(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &length);
  if (status == VELTO_MOBILE_BUFFER_TOO_SMALL) {
    // Without a size there is nothing to retry with.
    if (length == 0) return {};
    text.resize(static_cast<std::size_t>(length));
    status = velto_mobile_last_error(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &length);
  }
  if (status != VELTO_MOBILE_OK || length > text.size()) return {};
  // Cuts the unused '\0' filling, leaving just the message.
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace velto

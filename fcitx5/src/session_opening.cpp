// Opening sessions in the background: a worker thread runs the open, a
// 300 ms timer on Fcitx5's loop takes the result, and the session of the
// profile not in use stays parked so switching back is immediate.
#include <fcitx-utils/log.h>

#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "velto/desktop/data_root.hpp"
#include "velto/desktop/escaped_line.hpp"
#include "velto_engine.hpp"

namespace velto {

namespace {

constexpr std::uint64_t kPollMicroseconds = 300000;
constexpr std::uint64_t kHeldPollMicroseconds = 10000;

void flush(Session& s) {
  std::uint64_t written = 0;
  static_cast<void>(velto_mobile_flush_user_data(s.handle, &written));
}

// Runs on the worker: touches no engine member.
VeltoEngine::OpenOutcome openSession(VeltoEngine::OpenRequest request) {
  const auto start = std::chrono::steady_clock::now();
  VeltoEngine::OpenOutcome outcome;
  outcome.request = std::move(request);
  const VeltoEngine::OpenRequest& q = outcome.request;
  const std::uint32_t flags = q.pinyinProfile ? VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_PINYIN
                              : q.mixedMode   ? VELTO_MOBILE_OPEN_DESKTOP_LOOKUP
                                              : VELTO_MOBILE_OPEN_DESKTOP_LOOKUP | VELTO_MOBILE_OPEN_FORCE_SHAPE;
  try {
    // The error texts are this thread's: read them here.
    if (!outcome.session.open(q.root, q.scheme, flags, q.pinyinRoot)) outcome.error = Session::lastError();
  } catch (const std::exception& e) {
    outcome.session = Session();  // closes a half-opened session
    outcome.error = e.what();
  }
  outcome.elapsedMs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                          .count() /
                      1000000;
  return outcome;
}

}  // namespace

void VeltoEngine::requestOpen() {
  resolveScheme();
  OpenRequest wanted;
  wanted.pinyinProfile = pinyinProfile;
  wanted.mixedMode = mixedMode;
  wanted.scheme = currentScheme;
  const std::string root = dataRoot();
  wanted.root = root + "/" + (pinyinProfile ? "pinyin" : "shape");
  if (!pinyinProfile) wanted.pinyinRoot = root + "/pinyin";

  pendingRequest = wanted;
  // Back to what is open (an open for something else may still run: its
  // result is outdated now).
  if (session.handle != 0 && wanted == activeRequest) return;
  if (auto it = stashed.find(wanted.root);
      it != stashed.end() && it->second.request == wanted && it->second.session.handle != 0) {
    Session parked = std::move(it->second.session);
    stashed.erase(it);
    retireSession(wanted);
    session = std::move(parked);
    activeRequest = wanted;
    servingRequest_ = wanted;
    holdingKeys_ = false;
    retiredRoot_.clear();  // the parked session has switches of its own
    scheduleSessionPoll();  // keys held or carried meanwhile go into it
    // Its switches and the mode it serves show at once, not at the next
    // key or focus change.
    refreshActions(nullptr, nullptr);
    return;
  }
  // A session opened for another profile or table must not take the keys
  // meant for this one: it is parked now, and the keys typed until its
  // replacement is ready wait for it. A reopen of the same request (changed
  // settings) keeps serving, so nothing typed meanwhile reaches the
  // application raw.
  if (session.handle != 0 && !(servingRequest_ == wanted)) {
    retireSession(wanted);
    holdingKeys_ = true;
  }
  launchIfIdle();
}

void VeltoEngine::retireSession(const OpenRequest& next) {
  if (session.handle == 0) return;
  flush(session);
  // What is being composed is not lost with the session: its keys go to
  // the one that serves next.
  Snapshot last;
  if (session.snapshot(last)) carryComposition(last);
  else forgetComposition();
  if (activeRequest == next) {
    session = Session();  // a fresh one of the same request replaces it
    return;
  }
  // A parked session keeps no composition: the panel that showed it is
  // gone, and a later reuse must start clean.
  std::uint8_t changed = 0;
  static_cast<void>(velto_mobile_abandon_context(session.handle, &changed));
  if (session.snapshot(last)) {
    retiredRoot_ = servingRequest_.root;
    retiredSwitches_ = last.flags;
  }
  // Parked, flushed, under its root; one parked there before is closed. A
  // session opened before a reopen goes under the empty root, which no
  // request finds.
  const std::string key = activeRequest.root;
  stashed.insert_or_assign(key, Stashed{std::move(session), activeRequest});
  session = Session();
}

void VeltoEngine::carrySwitches(std::uint8_t flags) {
  Snapshot now;
  if (!session.snapshot(now)) return;
  constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 3> kSwitches = {{
      {VELTO_MOBILE_STATE_ENGLISH, kFlagEnglish},
      {VELTO_MOBILE_STATE_CHINESE_SYMBOLS, kFlagChinesePunctuation},
      {VELTO_MOBILE_STATE_FULL_WIDTH, kFlagFullWidth},
  }};
  for (const auto& [id, bit] : kSwitches) {
    if ((now.flags & bit) == (flags & bit)) continue;
    const std::uint32_t value = (flags & bit) != 0 ? 1 : 0;
    static_cast<void>(session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return velto_mobile_set_state(session.handle, id, value, data, capacity, length);
        },
        now));
  }
}

void VeltoEngine::requestReopen() {
  activeRequest = OpenRequest{};
  requestOpen();
}

void VeltoEngine::launchIfIdle() {
  if (!openFuture.valid()) {
    launchedRequest_ = pendingRequest;
    launchedStamps_ = currentConfigStamps();
    openFuture = std::async(std::launch::async, openSession, pendingRequest);
  }
  scheduleSessionPoll();
}

void VeltoEngine::scheduleSessionPoll() {
  // Held keys wait for a person who is typing: they are looked at often.
  const auto interval = [this] { return heldKeys_.empty() ? kPollMicroseconds : kHeldPollMicroseconds; };
  const auto needed = [this] { return openFuture.valid() || !heldKeys_.empty(); };
  const std::uint64_t due = fcitx::now(CLOCK_MONOTONIC) + interval();
  if (sessionPollTimer) {
    if (needed()) {
      sessionPollTimer->setTime(due);
      sessionPollTimer->setOneShot();
    }
    return;
  }
  sessionPollTimer = instance->eventLoop().addTimeEvent(
      CLOCK_MONOTONIC, due, 0, [this, interval, needed](fcitx::EventSourceTime* timer, std::uint64_t) {
        sessionReady();
        settleHeldKeys();
        if (needed()) {
          timer->setTime(fcitx::now(CLOCK_MONOTONIC) + interval());
          timer->setOneShot();
        }
        return true;
      });
}

bool VeltoEngine::sessionReady() {
  if (!openFuture.valid() || openFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return session.handle != 0;
  // A composition in the session in use is finished there first.
  Snapshot shown;
  if (session.handle != 0 && session.snapshot(shown) && !shown.preedit.empty()) return true;
  OpenOutcome outcome;
  try {
    outcome = openFuture.get();
  } catch (const std::exception& e) {
    // Escaping into Fcitx5's callback would end Fcitx5: a failed open.
    outcome.request = launchedRequest_;
    outcome.error = e.what();
  } catch (...) {
    outcome.request = launchedRequest_;
    outcome.error = "未知异常";
  }
  openFuture = {};
  if (!(outcome.request == pendingRequest) || launchedStamps_ != currentConfigStamps()) {
    // The user switched meanwhile, or the settings changed after the open
    // read them: this result is dropped.
    launchIfIdle();
  } else if (outcome.session.handle != 0) {
    // A reopen of the profile in use (a settings change, another table of
    // it) keeps the user's English, punctuation and width switches; only a
    // session of another profile starts from its own.
    Snapshot replaced;
    std::optional<std::uint8_t> carried;
    if (session.handle != 0) {
      if (servingRequest_.root == outcome.request.root && session.snapshot(replaced)) carried = replaced.flags;
    } else if (!retiredRoot_.empty() && retiredRoot_ == outcome.request.root) {
      carried = retiredSwitches_;  // parked at the switch to this table
    }
    retireSession(outcome.request);
    session = std::move(outcome.session);
    activeRequest = outcome.request;
    servingRequest_ = outcome.request;
    holdingKeys_ = false;
    retiredRoot_.clear();
    if (carried) carrySwitches(*carried);
    FCITX_INFO() << "velto: 开会话 " << escapedLine(outcome.request.root) << " 方案 "
                 << escapedLine(outcome.request.scheme) << " 用了 " << outcome.elapsedMs << " ms";
    // The switches come with the session: show them before the first key.
    refreshActions(nullptr, nullptr);
  } else {
    FCITX_ERROR() << "velto: 打不开 " << escapedLine(outcome.request.root) << " 方案 "
                  << escapedLine(outcome.request.scheme) << "：" << outcome.error;
    // Nothing serves the request now: keys pass until the next open, and
    // those held for it are given back. What the session in use learned is
    // kept.
    retireSession(outcome.request);
    holdingKeys_ = false;
  }
  return session.handle != 0;
}

}  // namespace velto

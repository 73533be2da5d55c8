// The online-tables menu: fetching the download server's catalog, installing
// a listed table with one click and removing it with a second. Network work
// runs as one job at a time on its own thread, on copies only; a 300 ms timer
// on Fcitx5's loop takes its result. Progress and results are the long text
// of the menu's status-area action.
#include <fcitx-utils/i18n.h>
#include <fcitx-utils/log.h>
#include <fcitx/inputcontext.h>
#include <fcitx/userinterfacemanager.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>

#include "velto/desktop/data_root.hpp"
#include "velto/desktop/escaped_line.hpp"
#include "velto_engine.hpp"

namespace velto {

namespace {

constexpr std::uint64_t kPollMicroseconds = 300000;

std::string longText(const char* piece, const std::string& rest = {}) { return fcitx::translate(piece) + rest; }

// Runs on the job's thread.
VeltoEngine::NetworkResult catalogJob(const std::string& base) {
  VeltoEngine::NetworkResult result;
  std::string body;
  std::string error;
  if (!Remote::download(base + "catalog.toml", Remote::kCatalogMaximum, body, error)) {
    result.error = fcitx::translate("取目录失败：") + error;
    return result;
  }
  result.entries = Remote::parse(body);
  if (result.entries.empty()) result.error = fcitx::translate("目录是空的或格式不认识");
  return result;
}

// Runs on the job's thread; the core's error text is this thread's.
VeltoEngine::NetworkResult installJob(const std::string& root, const Remote::Entry& entry) {
  VeltoEngine::NetworkResult result;
  if (Remote::install(root, entry, result.error)) result.installed = entry.display_name;
  return result;
}

}  // namespace

void VeltoEngine::rebuildRemoteMenu() {
  fcitx::UserInterfaceManager& ui = instance->userInterfaceManager();
  for (const auto& item : remoteItems) {
    remoteMenu.removeAction(item.get());
    ui.unregisterAction(item.get());
  }
  remoteItems.clear();
  // The refresh entry always comes first.
  remoteMenu.removeAction(&remoteRefreshAction);
  remoteMenu.addAction(&remoteRefreshAction);

  // The core puts a downloaded table in downloaded/<managed id>/.
  const std::map<std::string, std::string> installed = Remote::installedTables(listTables(dataRoot()));

  for (std::size_t n = 0; n < remoteEntries.size(); ++n) {
    const Remote::Entry& entry = remoteEntries[n];
    const auto found = installed.find(entry.id);
    const std::string managedId = found == installed.end() ? std::string() : found->second;
    auto item = std::make_unique<fcitx::SimpleAction>();
    item->setCheckable(true);
    if (!managedId.empty()) {
      item->setShortText(entry.display_name + fcitx::translate("（已装，再点删除）"));
      item->setChecked(true);
    } else {
      item->setShortText(entry.display_name + "  " + Remote::sizeText(entry.bytes));
      item->setChecked(false);
    }
    item->connect<fcitx::SimpleAction::Activated>(
        [this, entry, managedId](fcitx::InputContext* ic) { activateRemoteEntry(ic, entry, managedId); });
    ui.registerAction("velto-remote-" + std::to_string(n), item.get());
    remoteMenu.addAction(item.get());
    remoteItems.push_back(std::move(item));
  }
}

void VeltoEngine::activateRemoteEntry(fcitx::InputContext* ic, const Remote::Entry& entry,
                                      const std::string& managedId) {
  if (managedId.empty()) {
    installRemote(ic, entry);
    return;
  }
  // Installed: this click removes it, at once and on the loop.
  const std::string root = dataRoot();
  if (velto_mobile_remove_table(root.data(), root.size(), managedId.data(), managedId.size()) != VELTO_MOBILE_OK) {
    const std::string error = Session::lastError();
    remoteAction.setLongText(longText("在线码表 — 删除失败：", error));
    FCITX_ERROR() << "velto: 删除在线码表失败：" << escapedLine(error);
  } else {
    remoteAction.setLongText(longText("在线码表 — 已删除 ", entry.display_name));
    for (const Scheme& scheme : schemes) {
      if (scheme.managedId == managedId && scheme.file == currentScheme) {
        // The scheme in use is gone: the core picks a default on reopening.
        currentScheme.clear();
        requestReopen();
        break;
      }
    }
    rebuildSchemeMenu();
  }
  rebuildRemoteMenu();
  refreshActions(ic, nullptr);
}

void VeltoEngine::fetchCatalog(fcitx::InputContext* ic) {
  if (networkFuture.valid()) return;  // one job at a time; the click is ignored
  remoteAction.setLongText(longText("在线码表 — 正在取目录…"));
  refreshActions(ic, nullptr);
  networkFuture = std::async(std::launch::async, catalogJob, Remote::shapeBaseUrl());
  scheduleNetworkPoll(ic);
}

void VeltoEngine::installRemote(fcitx::InputContext* ic, const Remote::Entry& entry) {
  if (networkFuture.valid()) return;
  remoteAction.setLongText(longText("在线码表 — 正在下载 ", entry.display_name));
  refreshActions(ic, nullptr);
  networkFuture = std::async(std::launch::async, installJob, dataRoot(), entry);
  scheduleNetworkPoll(ic);
}

void VeltoEngine::scheduleNetworkPoll(fcitx::InputContext* ic) {
  // The context may be gone when the job ends: only its watch is kept.
  fcitx::TrackableObjectReference<fcitx::InputContext> context =
      ic != nullptr ? ic->watch() : fcitx::TrackableObjectReference<fcitx::InputContext>();
  networkPollTimer = instance->eventLoop().addTimeEvent(
      CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + kPollMicroseconds, 0,
      [this, context](fcitx::EventSourceTime* timer, std::uint64_t) {
        if (!networkFuture.valid()) return true;
        if (networkFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          timer->setTime(fcitx::now(CLOCK_MONOTONIC) + kPollMicroseconds);
          timer->setOneShot();
          return true;
        }
        NetworkResult result;
        try {
          result = networkFuture.get();
        } catch (const std::exception& e) {
          // Raising into Fcitx5's loop would end Fcitx5: a failed job.
          result = NetworkResult{};
          result.error = e.what();
        } catch (...) {
          result = NetworkResult{};
          result.error = fcitx::translate("未知异常");
        }
        networkFuture = {};
        if (!result.entries.empty()) {
          remoteEntries = std::move(result.entries);
          remoteAction.setLongText(longText("在线码表 — 共 ", std::to_string(remoteEntries.size())) +
                                   fcitx::translate(" 张"));
        } else if (!result.installed.empty()) {
          remoteAction.setLongText(longText("在线码表 — 已装上 ", result.installed));
          rebuildSchemeMenu();  // the new table joins the shape schemes
        } else {
          remoteAction.setLongText(longText("在线码表 — ", result.error));
          FCITX_ERROR() << "velto: 在线码表：" << escapedLine(result.error);
        }
        rebuildRemoteMenu();
        refreshActions(context.get(), nullptr);
        return true;
      });
}

}  // namespace velto

#pragma once
// Small readers of what the add-on shows in a harness's Fcitx5: the panel,
// registered actions and the recorded core calls; and stand-in programs on
// the search path that record how the add-on started them.
#include <fcitx/action.h>
#include <fcitx/inputpanel.h>
#include <fcitx/instance.h>
#include <fcitx/userinterfacemanager.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "data_roots.hpp"
#include "fcitx_harness.hpp"
#include "velto_engine.hpp"

namespace fcitx_harness {

// conf/velto.conf is shared by every harness of the process; each test
// starts without one.
inline void removeAddonConf() {
  std::error_code ec;
  fs::remove_all(fcitxConfigHome() / "conf", ec);
}

inline bool sessionOpen(Harness& h) {
  return h.waitFor([&] { return h.engine()->sessionReady() && !h.engine()->openFuture.valid(); });
}

inline std::vector<std::string> shownCandidates(Harness& h) {
  return h.run([&] {
    std::vector<std::string> out;
    const auto list = h.inputContext()->inputPanel().candidateList();
    if (list)
      for (int i = 0; i < list->size(); ++i) out.push_back(list->candidate(i).text().toString());
    return out;
  });
}

inline std::string auxUp(Harness& h) {
  return h.run([&] { return h.inputContext()->inputPanel().auxUp().toString(); });
}

inline int callCount(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// Only on the loop.
inline fcitx::Action* action(Harness& h, const std::string& name) {
  return h.instance().userInterfaceManager().lookupAction(name);
}

// A registered action's short text, long text and check mark as a panel
// reads them for the harness's context.
struct ActionView {
  bool registered = false;
  std::string shortText;
  std::string longText;
  bool checked = false;
  bool operator==(const ActionView&) const = default;
};

inline void PrintTo(const ActionView& v, std::ostream* os) {
  *os << "{" << (v.registered ? "registered" : "not registered") << ", \"" << v.shortText << "\", \"" << v.longText
      << "\", " << (v.checked ? "checked" : "unchecked") << "}";
}

inline ActionView view(Harness& h, const std::string& name) {
  return h.run([&] {
    ActionView v;
    fcitx::Action* a = action(h, name);
    if (a == nullptr) return v;
    v.registered = true;
    v.shortText = a->shortText(h.inputContext());
    v.longText = a->longText(h.inputContext());
    v.checked = a->isChecked(h.inputContext());
    return v;
  });
}

// What a desktop panel was sent for the status area: the number of
// updates Fcitx5 sent it since the harness's records were cleared, and the
// actions of the last one by name. Needs "recordingpanel" among the
// harness's extra add-ons.
struct PanelStatus {
  int updates = 0;
  std::map<std::string, ActionView> actions;
};

inline PanelStatus panelStatus(Harness& h) {
  static const std::string kMark = "recording panel: status area";
  PanelStatus status;
  for (const std::string& line : h.logLinesWith(kMark)) {
    ++status.updates;
    status.actions.clear();
    std::size_t at = line.find(kMark) + kMark.size();
    while (at < line.size() && line[at] == '\t') {
      const std::size_t end = std::min(line.find('\t', at + 1), line.size());
      std::vector<std::string> fields;
      for (std::size_t from = at + 1;;) {
        const std::size_t bar = line.find('|', from);
        if (bar == std::string::npos || bar > end) {
          fields.push_back(line.substr(from, end - from));
          break;
        }
        fields.push_back(line.substr(from, bar - from));
        from = bar + 1;
      }
      // name, short text, long text, icon, check mark
      if (fields.size() == 5)
        status.actions[fields[0]] = ActionView{true, fields[1], fields[2], fields[4] == "checked"};
      at = end;
    }
  }
  return status;
}

// Activates the action as a panel does, from the harness's context, or
// with none, as a tray may while nothing is focused.
inline void activate(Harness& h, const std::string& name, bool withContext = true) {
  h.run([&] {
    fcitx::Action* a = action(h, name);
    if (a != nullptr) a->activate(withContext ? h.inputContext() : nullptr);
    return a != nullptr;
  });
}

// Stand-ins for `programs` first on PATH: each appends "<name> [<args>]" to
// the returned file. Set before the harness starts Fcitx5.
inline fs::path recordingPrograms(const std::vector<std::string>& programs) {
  const fs::path bin = scratchDir("bin");
  const fs::path record = bin / "started.txt";
  for (const std::string& name : programs) {
    writeFile(bin / name, "#!/bin/sh\necho \"" + name + " [$*]\" >> '" + record.string() + "'\n");
    ::chmod((bin / name).c_str(), 0755);
  }
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  return record;
}

inline std::vector<std::string> readLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace fcitx_harness

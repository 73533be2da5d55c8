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

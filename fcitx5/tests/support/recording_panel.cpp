// A stand-in for a desktop panel, loaded by the tests that enable it. It is
// Fcitx5's user interface, so Fcitx5 sends it every status-area update, and
// it logs what a panel would draw from each one: a line per update with
// every action of the context's status area (name, short text, long text,
// icon, check mark).
#include <fcitx-utils/log.h>
#include <fcitx/action.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addoninstance.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputcontext.h>
#include <fcitx/statusarea.h>
#include <fcitx/userinterface.h>

#include <string>

namespace {

class RecordingPanel : public fcitx::UserInterface {
 public:
  void update(fcitx::UserInterfaceComponent component, fcitx::InputContext* ic) override {
    if (component != fcitx::UserInterfaceComponent::StatusArea || ic == nullptr) return;
    // Fields and actions are set apart by tabs and '|', which no text holds.
    std::string line = "recording panel: status area";
    for (fcitx::Action* action : ic->statusArea().allActions()) {
      line += "\t" + action->name() + "|" + action->shortText(ic) + "|" + action->longText(ic) + "|" +
              action->icon(ic) + "|" + (action->isChecked(ic) ? "checked" : "");
    }
    FCITX_INFO() << line;
  }
  bool available() override { return true; }
  void suspend() override {}
  void resume() override {}
};

class RecordingPanelFactory : public fcitx::AddonFactory {
 public:
  fcitx::AddonInstance* create(fcitx::AddonManager*) override { return new RecordingPanel; }
};

}  // namespace

FCITX_ADDON_FACTORY(RecordingPanelFactory);

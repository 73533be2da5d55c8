// A stand-in for Fcitx5's classic user interface, loaded by the tests that
// need one: it only says when it is asked to reload its configuration.
#include <fcitx-utils/log.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addoninstance.h>
#include <fcitx/addonmanager.h>
#include <fcitx/userinterface.h>

namespace {

// Fcitx5 treats an add-on of the UI category as a user interface; this one
// is never available, so Fcitx5 shows nothing through it.
class FakeClassicUi : public fcitx::UserInterface {
 public:
  void reloadConfig() override { FCITX_INFO() << "fake classicui: configuration reloaded"; }
  void update(fcitx::UserInterfaceComponent, fcitx::InputContext*) override {}
  bool available() override { return false; }
  void suspend() override {}
  void resume() override {}
};

class FakeClassicUiFactory : public fcitx::AddonFactory {
 public:
  fcitx::AddonInstance* create(fcitx::AddonManager*) override { return new FakeClassicUi; }
};

}  // namespace

FCITX_ADDON_FACTORY(FakeClassicUiFactory);

#pragma once
// Text fields of one application typed into through a harness's Fcitx5,
// and what each finally shows, as GTK 3, GTK 4 and Qt 5 treat what an input
// method sends them (measured with Debian's toolkit modules of Fcitx5 5.0):
// - GTK gives every field a context of its own; Qt one per window, shared
//   by the window's fields.
// - A commit goes into the context's own field in GTK; in Qt into whatever
//   field has the focus when it arrives.
// - A key the input method does not take is applied by the field at once,
//   after what was committed while the key was handled.
// - A key handed on later (ForwardKey) is dropped by GTK 4; GTK 3 and Qt
//   apply it only after commits sent after it, to the field focused in its
//   window by then.
// - When the focus moves, the preedit shown goes into the field it belongs
//   to: Fcitx5 commits it for GTK, the Qt module commits it itself before it
//   tells Fcitx5.
// The fields are A and B in one window and C in another; A has the focus
// at the start.
#include <string>
#include <vector>

#include "fcitx_harness.hpp"

namespace fcitx_harness {

enum class Toolkit { Gtk3, Gtk4, Qt5 };
inline constexpr Toolkit kToolkits[] = {Toolkit::Gtk3, Toolkit::Gtk4, Toolkit::Qt5};
const char* toolkitName(Toolkit toolkit);

// The harness options a toolkit's client gives Fcitx5.
Options forToolkit(Options options, Toolkit toolkit);

class Fields {
 public:
  static constexpr int kA = 0, kB = 1, kC = 2;

  // `h` was made with `forToolkit(…, toolkit)`; its first window is A's.
  Fields(Harness& h, Toolkit toolkit);

  Toolkit toolkit() const { return toolkit_; }
  int focused() const { return focused_; }
  // The harness window (context) that a field types into.
  int windowOf(int field) const;

  // Clears the harness's records: what the fields show starts from here.
  void clear();
  // The user clicks into `field`.
  void click(int field);
  // A key event to the focused field; true when the input method took it.
  bool key(const std::string& name, bool release = false);
  // Press and release of each named key, or of each character's key.
  void tap(const std::string& name);
  void type(const std::string& characters);

  // What a field shows once its toolkit applied all it was sent.
  std::string text(int field) const;
  // The field's text at each Return it acted on.
  std::vector<std::string> activations(int field) const;

 private:
  struct Shown {
    std::u32string text;
    std::size_t cursor = 0;
    std::vector<std::string> activations;
  };
  std::vector<Shown> replay() const;

  Harness& h_;
  Toolkit toolkit_;
  int focused_ = kA;
  int start_ = kA;  // the focus when the records began
};

}  // namespace fcitx_harness

// What fields of GTK 3, GTK 4 and Qt 5 applications show of what Fcitx5
// sent them: the harness's stream replayed as each toolkit applies it.
#include "toolkit_fields.hpp"

#include <fcitx-utils/key.h>
#include <fcitx/inputpanel.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "velto/base/utf8.hpp"

namespace fcitx_harness {

namespace {

// Fields count text and caret in scalars, not bytes, so one step of the caret or one BackSpace
// covers a whole multi-byte letter.
std::u32string scalars(std::string_view text) {
  std::u32string out;
  std::size_t at = 0;
  while (const std::optional<char32_t> scalar = vl_base::next_scalar(text, at)) out.push_back(*scalar);
  return out;
}

std::string utf8(const std::u32string& scalars) {
  std::string text;
  for (const char32_t scalar : scalars) vl_base::append_utf8(text, scalar);
  return text;
}

}  // namespace

const char* toolkitName(Toolkit toolkit) {
  switch (toolkit) {
    case Toolkit::Gtk3: return "GTK 3";
    case Toolkit::Gtk4: return "GTK 4";
    case Toolkit::Qt5: return "Qt 5";
  }
  return "?";
}

// Only Qt 5 sets clientCommitsPreedit, and click plays the matching part by noting the client's
// own commit. A harness for Fields should get its options from here, so that the two agree.
Options forToolkit(Options options, Toolkit toolkit) {
  options.preeditCapability = true;
  options.surroundingText = true;  // text fields tell the text around the caret
  options.clientCommitsPreedit = toolkit == Toolkit::Qt5;
  return options;
}

// Adds windows until the one that holds C exists: for Qt 5 that is window 1, for GTK the window
// numbered kC.
Fields::Fields(Harness& h, Toolkit toolkit) : h_(h), toolkit_(toolkit) {
  while (h_.windowCount() <= windowOf(kC)) h_.addWindow();
}

// The recorded focus moves are dropped as well, so the next replay has to start from the field
// focused now. The fields' texts start empty again.
void Fields::clear() {
  h_.clearRecords();
  start_ = focused_;
}

// With Qt 5 the fields A and B share one input context and C has the other; with GTK each field
// has its own.
int Fields::windowOf(int field) const {
  if (toolkit_ == Toolkit::Qt5) return field == kC ? 1 : 0;
  return field;
}

void Fields::click(int field) {
  const int from = windowOf(focused_);
  const int to = windowOf(field);
  const int left = focused_;
  h_.run([&] {
    fcitx::InputContext* old = h_.inputContext(from);
    if (toolkit_ == Toolkit::Qt5) {
      // Qt's module commits its copy of the preedit into the field that
      // loses the focus, then moves the focus, then tells Fcitx5.
      const std::string shown = old->inputPanel().clientPreedit().toStringForCommit();
      if (!shown.empty()) h_.note(left, "client commit " + shown);
      h_.note(-1, "focus " + std::to_string(field));
      old->focusOut();
    } else {
      // GTK tells Fcitx5 first, so whatever the add-on sends during focusOut stands before the
      // focus entry in the stream.
      old->focusOut();
      h_.note(-1, "focus " + std::to_string(field));
    }
    h_.inputContext(to)->focusIn();
  });
  focused_ = field;
}

bool Fields::key(const std::string& name, bool release) {
  return h_.keyTo(windowOf(focused_), fcitx::Key(name), release);
}

void Fields::tap(const std::string& name) {
  key(name, false);
  key(name, true);
}

// Goes by scalar, so an accented letter is sent as one key named by its UTF-8 text.
void Fields::type(const std::string& text) {
  for (const char32_t scalar : scalars(text)) {
    if (scalar == U' ') tap("space");
    else tap(utf8(std::u32string(1, scalar)));
  }
}

std::string Fields::text(int field) const { return utf8(replay().at(static_cast<std::size_t>(field)).text); }

std::vector<std::string> Fields::activations(int field) const {
  return replay().at(static_cast<std::size_t>(field)).activations;
}

// Rebuilds the three fields from the whole stream on each call and changes neither the harness nor
// this object. Text, caret and activations start empty, with the focus in start_.
std::vector<Fields::Shown> Fields::replay() const {
  std::vector<Shown> fields(3);
  int focused = start_;
  const auto insert = [&](Shown& f, const std::string& text) {
    const std::u32string added = scalars(text);
    f.text.insert(f.cursor, added);
    f.cursor += added.size();
  };
  // What a field does with a key event it applies itself.
  const auto apply = [&](Shown& f, const fcitx::Key& key) {
    // Shortcuts with Ctrl, Alt or Super leave the field unchanged; Shift is not among them, so
    // shifted letters are typed.
    const bool command = key.states().testAny(fcitx::KeyStates(fcitx::KeyState::Ctrl) | fcitx::KeyState::Alt |
                                              fcitx::KeyState::Super);
    if (command) return;
    switch (key.sym()) {
      case FcitxKey_BackSpace:
        // With "abc" and the caret at 2, this removes "b" and leaves the caret at 1.
        if (f.cursor > 0) f.text.erase(--f.cursor, 1);
        return;
      case FcitxKey_Delete:
        if (f.cursor < f.text.size()) f.text.erase(f.cursor, 1);
        return;
      case FcitxKey_Left:
        if (f.cursor > 0) --f.cursor;
        return;
      case FcitxKey_Right:
        if (f.cursor < f.text.size()) ++f.cursor;
        return;
      case FcitxKey_Home:
        f.cursor = 0;
        return;
      case FcitxKey_End:
        f.cursor = f.text.size();
        return;
      case FcitxKey_Return:
      case FcitxKey_KP_Enter:
        // Enter records the text as it stands at this moment and leaves the field filled.
        f.activations.push_back(utf8(f.text));
        return;
      default:
        break;
    }
    const std::uint32_t unicode = fcitx::Key::keySymToUnicode(key.sym());
    // Control characters and keys without a character, for which the conversion gives 0, insert
    // nothing.
    if (unicode >= 0x20 && unicode != 0x7F) {
      f.text.insert(f.cursor, 1, static_cast<char32_t>(unicode));
      ++f.cursor;
    }
  };
  const auto fieldOf = [&](int window) {
    // For Qt 5, window 0 always yields A, even when B has the focus. That is enough for the
    // top-level comparison, and Qt commits go by `focused` instead.
    for (int field : {kA, kB, kC})
      if (windowOf(field) == window) return field;
    return kA;
  };
  // A and B are in one top-level window, C in another.
  const auto toplevel = [](int field) { return field == kC ? 1 : 0; };
  // Keys handed on that GTK 3 and Qt apply only after later commits, in
  // the field focused in their window by then.
  std::vector<std::pair<int, fcitx::Key>> late;
  // A key forwarded in C while the focus is now in A is dropped, since their top-level windows
  // differ. From A to B it is applied, but in B.
  const auto applyLate = [&] {
    for (const auto& [window, key] : late)
      if (toplevel(fieldOf(window)) == toplevel(focused)) apply(fields[static_cast<std::size_t>(focused)], key);
    late.clear();
  };
  for (const auto& [window, entry] : h_.stream()) {
    const auto space = entry.find(' ');
    const std::string kind = entry.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : entry.substr(space + 1);
    if (entry.starts_with("focus ")) {
      applyLate();
      focused = std::atoi(rest.c_str());
    } else if (entry.starts_with("client commit ")) {
      // The number beside this entry is a field, not a window, because click notes it that way.
      // The prefix "client commit " is 14 characters long; kind would be just "client" here.
      insert(fields[static_cast<std::size_t>(window)], entry.substr(14));
    } else if (kind == "commit") {
      // A negative number means the commit's context matched no known window.
      if (window < 0) continue;
      // Late keys are deliberately not applied here: "forward Return" followed by "commit x"
      // activates the field with "x" already in it.
      insert(fields[static_cast<std::size_t>(toolkit_ == Toolkit::Qt5 ? focused : fieldOf(window))], rest);
    } else if (kind == "forward") {
      const bool release = rest.ends_with(" up");
      // Under GTK 4 a forwarded key leaves the fields as they are.
      if (toolkit_ != Toolkit::Gtk4 && !release) late.emplace_back(window, fcitx::Key(rest));
    } else if (kind == "delete") {
      applyLate();
      Shown& f = fields[static_cast<std::size_t>(focused)];
      const long offset = std::strtol(rest.c_str(), nullptr, 10);
      const long count = std::strtol(rest.c_str() + rest.find(' '), nullptr, 10);
      // For "viet" with the caret at 4, "delete -2 2" gives from = 2, leaving "vi" and the caret
      // at 2. A range that reaches outside the text is ignored as a whole.
      const long from = static_cast<long>(f.cursor) + offset;
      if (from < 0 || count < 0 || from + count > static_cast<long>(f.text.size())) continue;
      f.text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
      if (static_cast<long>(f.cursor) > from)
        f.cursor = static_cast<std::size_t>(std::max(from, static_cast<long>(f.cursor) - count));
    } else if (kind == "key") {
      // A release changes no text itself but still lets the waiting keys through.
      applyLate();
      if (!rest.ends_with(" up")) apply(fields[static_cast<std::size_t>(focused)], fcitx::Key(rest));
    }
  }
  // Applies forwarded keys that no later entry has released.
  applyLate();
  return fields;
}

}  // namespace fcitx_harness

// What fields of GTK 3, GTK 4 and Qt 5 applications show of what Fcitx5
// sent them: the harness's stream replayed as each toolkit applies it.
#include "toolkit_fields.hpp"

#include <fcitx-utils/key.h>
#include <fcitx-utils/utf8.h>
#include <fcitx/inputpanel.h>

#include <cstdlib>

namespace fcitx_harness {

namespace {

std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string joined(const std::vector<std::string>& characters) {
  std::string text;
  for (const std::string& c : characters) text += c;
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

Options forToolkit(Options options, Toolkit toolkit) {
  options.preeditCapability = true;
  options.clientCommitsPreedit = toolkit == Toolkit::Qt5;
  return options;
}

Fields::Fields(Harness& h, Toolkit toolkit) : h_(h), toolkit_(toolkit) {
  while (h_.windowCount() <= windowOf(kC)) h_.addWindow();
}

void Fields::clear() {
  h_.clearRecords();
  start_ = focused_;
}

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

void Fields::type(const std::string& text) {
  for (const std::string& c : characters(text)) {
    if (c == " ") tap("space");
    else tap(c);
  }
}

std::string Fields::text(int field) const { return joined(replay().at(static_cast<std::size_t>(field)).characters); }

std::vector<std::string> Fields::activations(int field) const {
  return replay().at(static_cast<std::size_t>(field)).activations;
}

std::vector<Fields::Shown> Fields::replay() const {
  std::vector<Shown> fields(3);
  int focused = start_;
  const auto insert = [&](Shown& f, const std::string& text) {
    for (const std::string& c : characters(text)) {
      f.characters.insert(f.characters.begin() + static_cast<std::ptrdiff_t>(f.cursor), c);
      ++f.cursor;
    }
  };
  // What a field does with a key event it applies itself.
  const auto apply = [&](Shown& f, const fcitx::Key& key) {
    const bool command = key.states().testAny(fcitx::KeyStates(fcitx::KeyState::Ctrl) | fcitx::KeyState::Alt |
                                              fcitx::KeyState::Super);
    if (command) return;
    switch (key.sym()) {
      case FcitxKey_BackSpace:
        if (f.cursor > 0) f.characters.erase(f.characters.begin() + static_cast<std::ptrdiff_t>(--f.cursor));
        return;
      case FcitxKey_Delete:
        if (f.cursor < f.characters.size())
          f.characters.erase(f.characters.begin() + static_cast<std::ptrdiff_t>(f.cursor));
        return;
      case FcitxKey_Left:
        if (f.cursor > 0) --f.cursor;
        return;
      case FcitxKey_Right:
        if (f.cursor < f.characters.size()) ++f.cursor;
        return;
      case FcitxKey_Home:
        f.cursor = 0;
        return;
      case FcitxKey_End:
        f.cursor = f.characters.size();
        return;
      case FcitxKey_Return:
      case FcitxKey_KP_Enter:
        f.activations.push_back(joined(f.characters));
        return;
      default:
        break;
    }
    const std::uint32_t unicode = fcitx::Key::keySymToUnicode(key.sym());
    if (unicode >= 0x20 && unicode != 0x7F) insert(f, fcitx::utf8::UCS4ToUTF8(unicode));
  };
  const auto fieldOf = [&](int window) {
    for (int field : {kA, kB, kC})
      if (windowOf(field) == window) return field;
    return kA;
  };
  // A and B are in one top-level window, C in another.
  const auto toplevel = [](int field) { return field == kC ? 1 : 0; };
  // Keys handed on that GTK 3 and Qt apply only after later commits, in
  // the field focused in their window by then.
  std::vector<std::pair<int, fcitx::Key>> late;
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
      insert(fields[static_cast<std::size_t>(window)], entry.substr(14));
    } else if (kind == "commit") {
      if (window < 0) continue;
      insert(fields[static_cast<std::size_t>(toolkit_ == Toolkit::Qt5 ? focused : fieldOf(window))], rest);
    } else if (kind == "forward") {
      const bool release = rest.ends_with(" up");
      if (toolkit_ != Toolkit::Gtk4 && !release) late.emplace_back(window, fcitx::Key(rest));
    } else if (kind == "key") {
      applyLate();
      if (!rest.ends_with(" up")) apply(fields[static_cast<std::size_t>(focused)], fcitx::Key(rest));
    }
  }
  applyLate();
  return fields;
}

}  // namespace fcitx_harness

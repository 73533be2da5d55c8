// Showing a decoded state record through Fcitx5's input panel: the commit,
// the preedit and its caret, the auxiliary line and the candidate page.
#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/key.h>
#include <fcitx-utils/textformatflags.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputpanel.h>
#include <fcitx/text.h>
#include <fcitx/userinterface.h>

#include <memory>
#include <string_view>

#include "velto_engine.hpp"

namespace velto {

namespace {

constexpr std::uint8_t kStatePresent = 0x01;
constexpr std::uint8_t kReverseLookup = 0x80;
constexpr std::uint8_t kModeAssociation = 7;
constexpr std::uint8_t kModeTemporaryPinyin = 2;

// The byte offset of a caret counted in UTF-16 units. A caret inside a
// surrogate pair lands after the character; one beyond the text at its end.
std::size_t byteOffsetOf(std::string_view text, std::int32_t caret) {
  std::size_t offset = 0;
  std::int32_t units = 0;
  while (units < caret && offset < text.size()) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    const std::size_t length = lead < 0x80 ? 1 : lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
    if (offset + length > text.size()) break;
    offset += length;
    units += length == 4 ? 2 : 1;
  }
  return offset;
}

const fcitx::KeyList& selectionKeys() {
  static const fcitx::KeyList keys = fcitx::Key::keyListFromString("1 2 3 4 5 6 7 8 9 0");
  return keys;
}

// The core's candidate page as Fcitx5's list: one page of its own, and the
// core's previous and next pages behind a panel's arrows.
class VeltoCandidateList : public fcitx::CommonCandidateList {
 public:
  VeltoCandidateList(VeltoEngine* engine, fcitx::InputContext* ic, const Snapshot& s)
      : engine_(engine),
        ic_(ic->watch()),
        page_(s.page),
        pageCount_(s.pageCount),
        hasPrev_(s.page > 1),
        hasNext_(s.page >= 1 && s.page < s.pageCount) {}

  bool hasPrev() const override { return hasPrev_; }
  bool hasNext() const override { return hasNext_; }
  void prev() override { turn(false); }
  void next() override { turn(true); }
  bool usedNextBefore() const override { return false; }
  int totalPages() const override { return pageCount_ > 0 ? pageCount_ : 1; }
  int currentPage() const override { return page_ > 0 ? page_ - 1 : 0; }

 private:
  void turn(bool forward) {
    if ((forward ? hasNext_ : hasPrev_) && ic_.isValid()) engine_->pageLater(ic_.get(), forward);
  }

  VeltoEngine* engine_;
  fcitx::TrackableObjectReference<fcitx::InputContext> ic_;
  std::int32_t page_;
  std::int32_t pageCount_;
  bool hasPrev_;
  bool hasNext_;
};

}  // namespace

void VeltoCandidate::select(fcitx::InputContext* ic) const { engine->selectCandidate(ic, index); }

void VeltoEngine::resetPanel(fcitx::InputContext* ic) {
  // Keys waiting for the chosen profile stay shown: a focus change puts
  // their preedit into the field. While they are replayed the session
  // shows its own state.
  if (replaying_ || !showHeldKeys(ic)) blankPanel(ic);
}

void VeltoEngine::blankPanel(fcitx::InputContext* ic) {
  if (ic == nullptr) return;
  ic->inputPanel().reset();
  ic->updatePreedit();
  ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

void VeltoEngine::apply(fcitx::InputContext* ic, const Snapshot& s) {
  if (!s.text.empty()) {
    ic->commitString(s.text);
    scheduleLearnedFlush();
  }
  fcitx::InputPanel& panel = ic->inputPanel();
  panel.reset();
  const bool reverseLookup = (s.flags & kStatePresent) != 0 && (s.flags & kReverseLookup) != 0;

  if (!s.preedit.empty()) {
    bool inApplication = true;
    bool inWindow = true;
    if (!reverseLookup) {
      const std::string& setting = (pinyinProfile || s.mode == kModeTemporaryPinyin) ? session.pinyinCodeDisplay
                                                                                      : session.shapeCodeDisplay;
      // A sentence being edited always shows where it is typed.
      inApplication = s.sentenceCaret >= 0 || setting != "candidate_window";
      inWindow = setting != "input_area";
    }
    fcitx::Text preedit(s.preedit, fcitx::TextFormatFlag::Underline);
    const std::int32_t caret = s.codeCaret >= 0 ? s.codeCaret : s.sentenceCaret;
    preedit.setCursor(caret < 0 ? static_cast<int>(s.preedit.size())
                                : static_cast<int>(byteOffsetOf(s.preedit, caret)));
    if (inApplication) panel.setClientPreedit(preedit);
    if (inWindow || !ic->capabilityFlags().test(fcitx::CapabilityFlag::Preedit)) panel.setPreedit(preedit);
  }

  if ((s.flags & kStatePresent) != 0) {
    if (reverseLookup) panel.setAuxUp(fcitx::Text("反查（Esc 退出）"));
    else if (s.mode == kModeAssociation) panel.setAuxUp(fcitx::Text("词组联想"));
  }

  if (!s.candidates.empty()) {
    auto list = std::make_unique<VeltoCandidateList>(this, ic, s);
    list->setPageSize(static_cast<int>(s.candidates.size()));
    list->setSelectionKey(selectionKeys());
    list->setLayoutHint(*config.candidateLayout == CandidateLayout::Vertical ? fcitx::CandidateLayoutHint::Vertical
                                                                              : fcitx::CandidateLayoutHint::Horizontal);
    for (std::size_t i = 0; i < s.candidates.size(); ++i) {
      const std::string* shown = &s.candidates[i];
      if (reverseLookup) {
        // The candidate followed by its code, from the hint "word code".
        for (const std::string& hint : s.hints) {
          if (hint.size() > shown->size() && hint.compare(0, shown->size(), *shown) == 0 &&
              hint[shown->size()] == ' ') {
            shown = &hint;
            break;
          }
        }
      }
      list->append<VeltoCandidate>(this, static_cast<std::int32_t>(i + 1), fcitx::Text(*shown));
    }
    list->setGlobalCursorIndex(0);
    panel.setCandidateList(std::move(list));
  }
  ic->updatePreedit();
  ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

void VeltoEngine::pageLater(fcitx::InputContext* ic, bool forward) {
  // The list that asks is replaced by the page it asks for: turn the page
  // once the panel's call into that list has returned.
  auto target = ic->watch();
  pagingEvent_ = instance->eventLoop().addDeferEvent([this, target, forward](fcitx::EventSource*) {
    if (fcitx::InputContext* context = target.get()) pageCandidates(context, forward);
    return true;
  });
}

void VeltoEngine::pageCandidates(fcitx::InputContext* ic, bool forward) {
  if (!sessionReady()) return;
  const std::uint32_t kind = forward ? VELTO_MOBILE_KEY_PAGE_DOWN : VELTO_MOBILE_KEY_PAGE_UP;
  for (const bool release : {false, true}) {
    const bool ok = session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return release ? velto_mobile_key_up(session.handle, kind, 0, 0, data, capacity, length)
                         : velto_mobile_key_down(session.handle, kind, 0, 0, data, capacity, length);
        },
        keySnapshot_);
    if (!ok) continue;
    noteCompositionChange(keySnapshot_, true);
    if (keySnapshot_.action != 0 || (keySnapshot_.flags & kStatePresent) != 0) apply(ic, keySnapshot_);
  }
}

void VeltoEngine::selectCandidate(fcitx::InputContext* ic, std::int32_t index) {
  if (session.handle == 0) return;
  const bool ok = session.transact(
      [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
        return velto_mobile_select_candidate(session.handle, static_cast<std::uint32_t>(index), data, capacity,
                                             length);
      },
      keySnapshot_);
  if (!ok) return;
  // A pick may leave part of the code: its keys would not make that again.
  noteCompositionChange(keySnapshot_, false);
  apply(ic, keySnapshot_);
}

}  // namespace velto

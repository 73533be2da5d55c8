#pragma once
// A user's toned layout expanded into its keymap: what every two-key code
// types, with tones. Immutable once built and shared between decoders,
// sessions and threads.
#include "velto/pinyin_learning/tone_table.hpp"

namespace vl_pinyin_learning {

struct TonedExpansion {
  TonedKeymap keymap;
  // Some code holds ";": the layout types with 27 keys.
  bool uses_semicolon = false;
};

}  // namespace vl_pinyin_learning

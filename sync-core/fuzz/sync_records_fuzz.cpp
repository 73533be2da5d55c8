// Fuzz entry for the sync core's readers of outside text: the key envelope
// and sealed bundle JSON, both Base64 decoders, the lexicon bundle, the
// latest-lexicon manifest and its installed-release record. The first byte
// picks the reader. Accepted input must read back as itself: a record
// written and read again is equal, and a decoded Base64 text encodes to the
// very same text (the decoders accept one text per byte string).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velto/sync_core/base64.hpp"
#include "velto/sync_core/latest_lexicon.hpp"
#include "velto/sync_core/lexicon_bundle.hpp"
#include "velto/sync_core/sealed_bundle.hpp"
#include "velto/sync_core/vault.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vl_sync_core;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0: {
      auto envelope = read_key_envelope_json(text);
      if (!envelope) (void)envelope.error().message;
      break;
    }
    case 1: {
      auto bundle = read_sealed_bundle_json(text);
      if (!bundle) break;
      auto again = read_sealed_bundle_json(write_sealed_bundle_json(*bundle));
      if (!again || *again != *bundle) __builtin_trap();
      break;
    }
    case 2: {
      auto bytes = decode_base64(text);
      if (bytes && encode_base64(*bytes) != text) __builtin_trap();
      break;
    }
    case 3: {
      auto bytes = decode_base64url(text);
      if (bytes && encode_base64url(bytes->bytes()) != text) __builtin_trap();
      break;
    }
    case 4: {
      auto bundle = read_lexicon_bundle_json(text);
      if (!bundle) break;
      (void)validate_lexicon_bundle(*bundle);
      auto again = read_lexicon_bundle_json(bundle->serialize());
      if (!again || *again != *bundle) __builtin_trap();
      break;
    }
    case 5: {
      auto manifest = latest_lexicon::parse_manifest(
          {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      if (manifest && manifest->validate().has_value() == false) __builtin_trap();
      break;
    }
    default: {
      auto state = latest_lexicon::read_local_state_json(text);
      if (!state) break;
      auto again = latest_lexicon::read_local_state_json(latest_lexicon::write_local_state_json(*state));
      if (!again || *again != *state) __builtin_trap();
      break;
    }
  }
  return 0;
}

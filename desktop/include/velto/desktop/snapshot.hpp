#pragma once
// The desktop programs' decoded copy of the core's state record ("VLMS",
// version 1), and its strict reader. The record comes from another library:
// every length and count in it is checked against the bytes actually
// received before it is used, and no list is sized from a count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto {

class Snapshot {
 public:
  // A cursor over the received bytes; every read first checks what is left.
  struct Reader {
    const std::uint8_t* start = nullptr;
    std::size_t length = 0;
    std::size_t position = 0;

    bool u8(std::uint8_t& out);
    bool u16(std::uint16_t& out);
    bool i32(std::int32_t& out);
    // A signed 32-bit byte length, then that many bytes. The text keeps its
    // storage when the new bytes fit.
    bool str(std::string& out);
  };

  std::uint8_t action = 0;  // 0: the key was not handled
  std::uint8_t mode = 0;
  std::uint8_t flags = 0;  // bit 0 a state is present, bit 7 reverse lookup
  std::uint8_t commitKind = 255;
  std::int32_t argument = 0;
  std::int32_t sentenceCaret = -1;  // UTF-16 units; -1 when absent
  std::int32_t codeCaret = -1;      // UTF-16 units; -1 when absent
  std::int32_t page = 0;
  std::int32_t pageCount = 0;
  std::int32_t total = 0;
  std::string text;  // to commit
  std::string preedit;
  std::string pendingDeletion;
  std::string promptFirst;
  std::string promptSecond;
  std::vector<std::string> candidates;
  std::vector<std::uint8_t> kinds;
  std::vector<std::string> hints;  // each pair joined by one blank

  // True when the whole record was read. On false the fields read so far
  // hold new values and the rest old ones: never show such a snapshot.
  // Decoding again reuses the texts' storage, so a warm snapshot decodes
  // without allocating.
  bool decode(const std::uint8_t* data, std::size_t length);

 private:
  // Texts of earlier candidates and hints, kept for their storage.
  std::vector<std::string> spareCandidates_;
  std::vector<std::string> spareHints_;
  std::string hintSecond_;  // the second text of the hint pair being read
};

}  // namespace velto

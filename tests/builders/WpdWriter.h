// Builds WordPerfect 6 documents in memory for tests, benchmarks and fuzz seeds: the header,
// an index of packets (font descriptors among them) and the document area, written function
// by function; and the PerfectOffice container that holds such a document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vextrel::builders {

struct WpdOptions {
  uint16_t encryption = 0;   // bytes 12-13: non-zero for a password-protected file
  uint8_t majorVersion = 2;  // byte 10
  bool signature = true;     // FF "WPC" at 0
  bool index = true;         // an index area (0 at 14 when false)
  int64_t fileLength = -1;   // bytes 20-23; -1 writes the real length
};

class WpdWriter {
 public:
  // Text: 0x21-0x7E as they are, a blank as the soft space 0x80.
  WpdWriter& Text(std::string_view ascii);
  WpdWriter& Raw(std::string_view bytes);
  WpdWriter& Byte(uint8_t code);
  // Function 0xF0: the character number of a character set.
  WpdWriter& Extended(uint8_t set, uint8_t number);
  // Function 0xF1: the start (true) or end of a region not to be shown.
  WpdWriter& Hidden(bool begin);
  // Functions 0xF2 / 0xF3.
  WpdWriter& Attribute(uint8_t attribute, bool on);
  // A variable-length function: code, subgroup, size, the data (flags byte first), size, code.
  WpdWriter& Function(uint8_t code, uint8_t subgroup, std::string_view data);
  WpdWriter& EndOfLine(uint8_t subgroup) { return Function(0xD0, subgroup, std::string(1, '\0')); }
  // 0xD2 subgroups 0 and 1: a margin in 1/1200 inch at offset 7.
  WpdWriter& Margin(uint8_t subgroup, uint16_t value);
  // 0xD3 subgroup 5: justification (0 left, 1 full, 2 centre, 3 right) at offset 7.
  WpdWriter& Justification(uint8_t value);
  // 0xD4 subgroup 26: font number at offset 14, size in fiftieths of a point at 16.
  WpdWriter& FontChange(uint16_t font, uint16_t size50);
  // 0xE0 with subgroup (kind << 3).
  WpdWriter& Tab(uint8_t kind) {
    return Function(0xE0, static_cast<uint8_t>(kind << 3), std::string(1, '\0'));
  }

  // A packet of the index (type 0x55 is a font descriptor, see FontPacket).
  WpdWriter& Packet(uint8_t type, std::string data, uint8_t flags = 0);
  WpdWriter& FontPacket(std::string_view name);

  const std::string& Body() const { return body_; }
  std::string Build(const WpdOptions& options = {}) const;

 private:
  struct PacketData {
    uint8_t type, flags;
    std::string data;
  };
  std::string body_;
  std::vector<PacketData> packets_;
};

// A compound file holding the document in its "PerfectOffice_MAIN" stream (and another
// stream beside it).
std::string MakePerfectOfficeContainer(const std::string& wpd,
                                       const std::string& streamName = "PerfectOffice_MAIN");

}  // namespace vextrel::builders

// Builds small ZIP archives in memory for tests: stored and deflated entries, entry and
// archive comments, data descriptors, and deliberate damage to the headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vextrel {
namespace builders {

struct ZipEntryOptions {
  bool deflate = true;
  // Write sizes and CRC in a data descriptor after the data; the local header holds zeros.
  bool dataDescriptor = false;
  std::string comment;
  // Overrides: the CRC written (both headers), the method written, general purpose flags.
  bool overrideCrc = false;
  uint32_t crc = 0;
  int method = -1;
  uint16_t flags = 0;
};

class ZipWriter {
 public:
  // Adds an entry; returns its index.
  int Add(const std::string& name, const std::string& data, ZipEntryOptions options = {});
  void SetComment(const std::string& comment) { comment_ = comment; }
  // Writes sizes, offsets and counts in ZIP64 records (the 32-bit fields hold all ones).
  void SetZip64(bool v) { zip64_ = v; }
  // The whole archive.
  std::string Finish() const;

 private:
  struct Entry {
    std::string name, data, compressed;
    ZipEntryOptions options;
    uint32_t crc = 0;
    uint16_t method = 0;
  };
  std::vector<Entry> entries_;
  std::string comment_;
  bool zip64_ = false;
};

// Raw deflate (no zlib header) of data.
std::string RawDeflate(const std::string& data);

}  // namespace builders
}  // namespace vextrel

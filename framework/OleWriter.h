// Writes compound files in memory: storages and streams by path, 512- or 4096-byte sectors,
// streams under 4096 bytes in the mini stream. The e-mail reader writes an embedded Outlook
// item out as a file of its own with it; the tests build their documents with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vextrel {

class TOleWriter {
 public:
  explicit TOleWriter(unsigned sectorShift = 9) : shift_(sectorShift) {}

  // Path elements (UTF-8, at most 31 characters each) are separated by '/'; storages on the
  // way are created.
  void AddStream(const std::string& path, const std::string& data);
  void AddStorage(const std::string& path);
  std::string Build();

  // Layout of the last Build (for tests that damage the file on purpose).
  uint32_t SectorSize() const { return 1u << shift_; }
  uint64_t SectorOffset(uint32_t sector) const { return (uint64_t(sector) + 1) << shift_; }
  uint32_t FirstFatSector() const { return 0; }
  uint32_t DirectorySector() const { return dirStart_; }
  // First sector of a stream that lives in regular sectors.
  uint32_t StreamSector(const std::string& path) const { return streamSector_.at(path); }
  // Byte offset in the file of directory entry i (0 = root).
  uint64_t DirEntryOffset(uint32_t i) const {
    return SectorOffset(dirStart_ + i / (SectorSize() / 128)) + (i % (SectorSize() / 128)) * 128;
  }
  // Directory index of a path, after Build.
  uint32_t EntryIndex(const std::string& path) const { return entryIndex_.at(path); }

 private:
  struct Node {
    std::string name;
    bool storage = false;
    std::string data;
    std::map<std::string, size_t> children;  // name -> node index
  };
  size_t Ensure(const std::string& path, bool storage);

  unsigned shift_;
  std::vector<Node> nodes_{Node{"Root Entry", true, {}, {}}};
  uint32_t dirStart_ = 0;
  std::map<std::string, uint32_t> streamSector_;
  std::map<std::string, uint32_t> entryIndex_;
};

}  // namespace vextrel

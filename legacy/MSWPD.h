// WordPerfect 6, 7, 8 and 9 documents, as plain files or inside a PerfectOffice container
// (a compound file with a "PerfectOffice_MAIN" stream).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/MSWBase.h"
#include "framework/TextSink.h"

namespace vextrel {

class TOleStorage;

// One entry of the index area.
struct TWPDHeaderPacket {
  uint16_t Index = 0;  // 1-based position among the packet entries
  uint8_t PacketType = 0;
  uint32_t DataOffset = 0;
  bool FlagBit0 = false;
};

// A font descriptor (the start of the data of a packet of type 0x20 or 0x55).
struct TWPDFontDescriptor {
  int16_t Index = 0;  // the Index of the packet it came from
  uint16_t Words[5] = {};
  uint8_t Bytes[12] = {};
  std::string Name;  // as stored, not terminated
};

// Lists that own their items, in file order.
template <typename T>
class TWPDList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const T& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  void Add(T item) { items_.push_back(std::move(item)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<T> items_;
};
class THeaderPacketList : public TWPDList<TWPDHeaderPacket> {};
class TWPDFontDescriptorList : public TWPDList<TWPDFontDescriptor> {};

class TWordPerfectFile : public TMSWBaseDocument {
 public:
  TWordPerfectFile() = default;
  ~TWordPerfectFile() override { ClearInternalLists(); }

  void LoadFromFile(const std::string& fileName) override;
  void LoadFromStream(TStream& stream) override;
  void ClearInternalLists() override;
  bool IsPasswordProtected() override;

  // Reads the "PerfectOffice_MAIN" stream of a compound file, when it has one.
  void LoadIStorage(const TOleStorage& storage);
  // Reads one WordPerfect document from the stream; offsets count from its start.
  void ReadDocFromStream(TStream& stream);

  // The 24-byte header of the loaded document (zeros before any load).
  const uint8_t* Header() const { return header_; }
  const THeaderPacketList& Packets() const { return packets_; }
  const TWPDFontDescriptorList& Fonts() const { return fonts_; }

 protected:
  // Reads the font descriptor at dataOffset of the document bytes and appends it.
  void ParseFontDescriptor(const uint8_t* data, size_t size, uint16_t packetIndex, uint32_t dataSize,
                           uint32_t dataOffset);
  // Decodes the function whose code byte is at pos and appends what it yields to out;
  // returns the position after it, or SIZE_MAX when the text ends there.
  size_t ProcessSysCharacter(const uint8_t* data, size_t size, size_t pos, TTextWriter& out);

 private:
  void Decode(const uint8_t* data, size_t size, size_t pos, size_t end, TTextWriter& out);
  // The text of a WordPerfect 5.0/5.1 document (header major version 0): from the document
  // offset to the end.
  void Decode5(const uint8_t* data, size_t size, size_t pos, TTextWriter& out);
  // Writes the text gathered so far, then the piece.
  void Put(TTextWriter& out, TMarkup piece);
  void Flush(TTextWriter& out);
  void Attribute(TTextWriter& out, uint8_t attribute, bool on);

  uint8_t header_[24] = {};
  THeaderPacketList packets_;
  TWPDFontDescriptorList fonts_;
  bool skipping_ = false;             // FSkipping: inside a region not to be shown
  bool fontOpen_ = false;             // FFontOpen: an HTML font element is open
  std::string alignTag_;              // FAlignTag: the HTML alignment element open, or empty
  TMarkup alignEnd_ = TMarkup::None;  // the end of the alignment span written, if one is open
  std::u16string run_;                // text not yet given to the writer
  bool runClean_ = true;              // run_ holds no control characters
};

}  // namespace vextrel

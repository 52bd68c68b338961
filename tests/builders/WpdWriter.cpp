/*
 * Assembles a WordPerfect document from chained calls. The text and function calls append to one
 * body in call order, Packet collects data for the index, and Build joins header, index, packet
 * data and body into a new string. The writer itself stays unchanged by Build, so one writer can
 * be built with several sets of options.
 */
#include "builders/WpdWriter.h"

#include "builders/Bytes.h"
#include "builders/CfbWriter.h"

namespace vextrel::builders {

using vextrel::testing::Append16;
using vextrel::testing::Put16;
using vextrel::testing::Put32;

WpdWriter& WpdWriter::Text(std::string_view ascii) {
  for (char c : ascii) body_.push_back(c == ' ' ? '\x80' : c);
  return *this;
}

WpdWriter& WpdWriter::Raw(std::string_view bytes) {
  body_.append(bytes);
  return *this;
}

WpdWriter& WpdWriter::Byte(uint8_t code) {
  body_.push_back(static_cast<char>(code));
  return *this;
}

// The number is stored before the set, the reverse of the parameter order.
WpdWriter& WpdWriter::Extended(uint8_t set, uint8_t number) {
  const char f[4] = {'\xF0', static_cast<char>(number), static_cast<char>(set), '\xF0'};
  body_.append(f, 4);
  return *this;
}

WpdWriter& WpdWriter::Hidden(bool begin) {
  const char f[5] = {'\xF1', begin ? '\0' : '\1', '\0', '\0', '\xF1'};
  // The explicit length is needed because the bytes include zeros, at which a C string would end.
  body_.append(f, 5);
  return *this;
}

WpdWriter& WpdWriter::Attribute(uint8_t attribute, bool on) {
  const char code = on ? '\xF2' : '\xF3';
  const char f[3] = {code, static_cast<char>(attribute), code};
  body_.append(f, 3);
  return *this;
}

WpdWriter& WpdWriter::Function(uint8_t code, uint8_t subgroup, std::string_view data) {
  body_.push_back(static_cast<char>(code));
  body_.push_back(static_cast<char>(subgroup));
  // Counts the whole function: the code at both ends, the subgroup and the size written twice make
  // 7 bytes around the data. A margin with its 5 data bytes gives 12.
  const uint32_t size = static_cast<uint32_t>(data.size() + 7);
  Append16(body_, size);
  body_.append(data);
  Append16(body_, size);  // the size and the code close the function
  body_.push_back(static_cast<char>(code));
  return *this;
}

WpdWriter& WpdWriter::Margin(uint8_t subgroup, uint16_t value) {
  // Data starts at offset 4 of the function, so this padding puts the value at 7.
  std::string d(3, '\0');  // offsets 4 to 6
  Append16(d, value);
  return Function(0xD2, subgroup, d);
}

WpdWriter& WpdWriter::Justification(uint8_t value) {
  std::string d(3, '\0');
  d.push_back(static_cast<char>(value));
  return Function(0xD3, 5, d);
}

WpdWriter& WpdWriter::FontChange(uint16_t font, uint16_t size50) {
  // Puts the font at offset 14 and the size at 16.
  std::string d(10, '\0');  // offsets 4 to 13
  Append16(d, font);
  Append16(d, size50);
  return Function(0xD4, 26, d);
}

WpdWriter& WpdWriter::Packet(uint8_t type, std::string data, uint8_t flags) {
  packets_.push_back(PacketData{type, flags, std::move(data)});
  return *this;
}

WpdWriter& WpdWriter::FontPacket(std::string_view name) {
  std::string d;
  // Ten bytes here and twelve from the next loop put the name's length at offset 22 and the name
  // at 24.
  for (int i = 0; i < 5; ++i) Append16(d, 0x100u + i);
  for (int i = 0; i < 12; ++i) d.push_back(static_cast<char>(i));
  Append16(d, static_cast<uint32_t>(name.size()));
  d.append(name);
  return Packet(0x55, d, 1);
}

std::string WpdWriter::Build(const WpdOptions& o) const {
  std::string f(24, '\0');
  if (o.signature) f.replace(0, 4, "\xFFWPC");
  f[8] = 1;     // product
  f[9] = 0x0A;  // a WordPerfect document
  f[10] = static_cast<char>(o.majorVersion);
  f[11] = 1;
  Put16(f, 12, o.encryption);
  if (o.index) {
    Put16(f, 14, 24);
    std::string index(14, '\0');
    // The count includes the index's own first entry, so it is 1 even without packets.
    Put16(index, 2, static_cast<uint32_t>(packets_.size() + 1));
    // Packet data begins behind the header and all index entries: 24 + 14 * 3 = 66 for two
    // packets. It then advances by each packet's size, in the order in which the data is appended
    // below.
    size_t data = 24 + 14 * (packets_.size() + 1);
    for (const auto& p : packets_) {
      std::string e(14, '\0');
      e[0] = static_cast<char>(p.flags);
      e[1] = static_cast<char>(p.type);
      Put32(e, 6, static_cast<uint32_t>(p.data.size()));
      Put32(e, 10, static_cast<uint32_t>(data));
      index += e;
      data += p.data.size();
    }
    f += index;
    for (const auto& p : packets_) f += p.data;
  }
  // Must come before the body is appended, since the size at this moment is the body's offset.
  Put32(f, 4, static_cast<uint32_t>(f.size()));
  f += body_;
  // A negative fileLength stands for the real size; any other value is stored as given.
  Put32(f, 20, o.fileLength < 0 ? static_cast<uint32_t>(f.size()) : static_cast<uint32_t>(o.fileLength));
  return f;
}

std::string MakePerfectOfficeContainer(const std::string& wpd, const std::string& streamName) {
  vextrel::testing::CfbWriter w;
  // A second stream with other content, so a reader has to pick the document by its name.
  w.AddStream("PerfectOffice_OBJECTS/x", "not the document");
  w.AddStream(streamName, wpd);
  return w.Build();
}

}  // namespace vextrel::builders

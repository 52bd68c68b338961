// Shared by the package fuzz targets: a stored (uncompressed) ZIP archive of one or more
// parts, so that arbitrary bytes can be fed as one XML part of a valid package.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/MSWBase.h"
#include "markup/KxWZipFile.h"

namespace vextrel::fuzz {

inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

inline std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string out, central;
  for (const auto& part : parts) {
    const std::string& name = part.first;
    const std::string& data = part.second;
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = ZipCrc32(data);
    auto header = [&](std::string& s, bool isCentral) {
      Put32(s, isCentral ? 0x02014B50u : 0x04034B50u);
      if (isCentral) Put16(s, 20);
      Put16(s, 20);
      Put16(s, 0);  // flags
      Put16(s, 0);  // stored
      Put16(s, 0);
      Put16(s, 0);
      Put32(s, crc);
      Put32(s, static_cast<uint32_t>(data.size()));
      Put32(s, static_cast<uint32_t>(data.size()));
      Put16(s, static_cast<uint32_t>(name.size()));
      Put16(s, 0);
      if (isCentral) {
        Put16(s, 0);
        Put16(s, 0);
        Put16(s, 0);
        Put32(s, 0);
        Put32(s, offset);
      }
      s += name;
    };
    header(out, false);
    out += data;
    header(central, true);
  }
  uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054B50u);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(parts.size()));
  Put16(out, static_cast<uint32_t>(parts.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, cdOffset);
  Put16(out, 0);
  return out;
}

// The relationships part of an Office Open XML package: (type, target) pairs with the ids
// rId1, rId2, ... in order; type is the last segment of the relationship type.
inline std::string Relationships(const std::vector<std::pair<std::string, std::string>>& rels) {
  std::string x = "<Relationships>";
  int n = 0;
  for (const auto& rel : rels)
    x += "<Relationship Id=\"rId" + std::to_string(++n) +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + rel.first +
         "\" Target=\"" + rel.second + "\"/>";
  return x + "</Relationships>";
}

// Sets a reader's output format, a small text limit (when limit) and a host that converts
// special characters (when convert), loads bytes into it and takes a failure as an answer
// like any other.
inline void LoadReader(TMSWBaseDocument& doc, const std::string& bytes, unsigned format, bool limit,
                       bool convert) {
  doc.SetTextFormating(static_cast<TMSTextFormating>(format % 3));
  if (limit) doc.SetMaxTextLength(100);
  if (convert)
    doc.OnConvertSysChar = [](TMSWBaseDocument&, TKxWordSysChar, const std::u16string& v, std::u16string& r) {
      r = v;
    };
  doc.SetMaxDecompressedSize(64u << 20);
  auto stream = TMemoryStream::View(bytes.data(), bytes.size());
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
}

}  // namespace vextrel::fuzz

#include "builders/PalmDocWriter.h"

#include <algorithm>
#include <cstring>

namespace vextrel::builders {

namespace {
void PutU16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v & 0xFF));
}
void PutU32(std::string& s, uint32_t v) {
  PutU16(s, static_cast<uint16_t>(v >> 16));
  PutU16(s, static_cast<uint16_t>(v & 0xFFFF));
}
}  // namespace

std::string PalmDocCompress(std::string_view t) {
  std::string out;
  size_t i = 0;
  // Hash of 3-byte prefixes to their last position, for back-references.
  std::vector<int> last(1 << 12, -1);
  auto hash = [&](size_t p) {
    return ((static_cast<unsigned char>(t[p]) << 8) ^ (static_cast<unsigned char>(t[p + 1]) << 4) ^
            static_cast<unsigned char>(t[p + 2])) &
           0xFFF;
  };
  while (i < t.size()) {
    // Back-reference of 3..10 bytes within 2047 bytes.
    if (i + 3 <= t.size()) {
      int cand = last[hash(i)];
      last[hash(i)] = static_cast<int>(i);
      if (cand >= 0 && i - cand <= 2047 && i - cand > 0) {
        size_t len = 0;
        while (len < 10 && i + len < t.size() && t[cand + len] == t[i + len]) ++len;
        if (len >= 3) {
          unsigned v = 0x8000 | (static_cast<unsigned>(i - cand) << 3) | static_cast<unsigned>(len - 3);
          out.push_back(static_cast<char>(v >> 8));
          out.push_back(static_cast<char>(v & 0xFF));
          i += len;
          continue;
        }
      }
    }
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == ' ' && i + 1 < t.size()) {
      unsigned char n = static_cast<unsigned char>(t[i + 1]);
      if (n >= 0x40 && n <= 0x7F) {
        out.push_back(static_cast<char>(n ^ 0x80));
        i += 2;
        continue;
      }
    }
    if (c >= 0x09 && c <= 0x7F) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A run of bytes that need quoting, up to 8.
    size_t n = 1;
    while (n < 8 && i + n < t.size()) {
      unsigned char d = static_cast<unsigned char>(t[i + n]);
      if (d >= 0x09 && d <= 0x7F) break;
      ++n;
    }
    out.push_back(static_cast<char>(n));
    out.append(t.substr(i, n));
    i += n;
  }
  return out;
}

std::string MakePalmDocRecords(const std::vector<std::string>& records, uint16_t compression,
                               const PalmDocOptions& o) {
  const size_t count = records.size() + 1;
  std::string s;
  std::string name = o.name.substr(0, 31);
  s.append(name);
  s.append(32 - name.size(), '\0');
  s.append(28, '\0');  // attributes .. sort info offset
  s.append((o.peanut ? std::string("PNRD") : o.type).substr(0, 4));
  s.append((o.peanut ? std::string("PPRS") : o.creator).substr(0, 4));
  s.append(8, '\0');
  PutU16(s, static_cast<uint16_t>(count));
  const size_t rec0Size = o.peanut ? 116 : 16;
  uint32_t offset = static_cast<uint32_t>(78 + 8 * count + 2);
  std::vector<uint32_t> offsets;
  offsets.push_back(offset);
  offset += static_cast<uint32_t>(rec0Size);
  for (const auto& r : records) {
    offsets.push_back(offset);
    offset += static_cast<uint32_t>(r.size());
  }
  for (size_t i = 0; i < count; ++i) {
    PutU32(s, offsets[i]);
    PutU32(s, static_cast<uint32_t>(i));
  }
  s.append(2, '\0');
  size_t textLen = 0;
  for (const auto& r : records) textLen += r.size();
  std::string rec0;
  PutU16(rec0, compression);
  PutU16(rec0, 0);
  if (o.peanut) {
    PutU16(rec0, 0);
    PutU16(rec0, 0);
    PutU16(rec0, static_cast<uint16_t>(records.size() + 1));
  } else {
    PutU32(rec0, static_cast<uint32_t>(textLen));
    PutU16(rec0, static_cast<uint16_t>(records.size()));
    PutU16(rec0, o.recordSize);
  }
  rec0.resize(rec0Size, '\0');
  s += rec0;
  for (const auto& r : records) {
    std::string rec = r;
    if (o.peanut)
      for (char& b : rec) b = static_cast<char>(b ^ 0xA5);
    s += rec;
  }
  return s;
}

std::string MakePalmDoc(std::string_view text, const PalmDocOptions& o) {
  std::vector<std::string> records;
  for (size_t p = 0; p < text.size(); p += o.recordSize) {
    std::string_view chunk = text.substr(p, o.recordSize);
    records.push_back(o.compress ? PalmDocCompress(chunk) : std::string(chunk));
  }
  return MakePalmDocRecords(records, o.compress ? 2 : 1, o);
}

}  // namespace vextrel::builders

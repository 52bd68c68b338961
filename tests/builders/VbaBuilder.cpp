/*
 * Turns a description of modules and references into the bytes of a VBA project, as separate
 * streams, a compound file or a small Word package. Docm wraps CompoundFile, which stores what
 * Streams returns, and Streams draws on Dir, Cache and VbaCompress. The directory, the cache and
 * the module streams are built from the same fields, so names and source offsets agree unless a
 * test sets them apart. Nothing is kept between calls: each result is built anew from the current
 * fields.
 */
#include "builders/VbaBuilder.h"

#include <algorithm>

#include "builders/Bytes.h"
#include "builders/CfbWriter.h"
#include "builders/ZipWriter.h"

namespace vextrel::testing {

namespace {

constexpr size_t kChunk = 4096;

// Width of the distance part of a copy token, from 4 to 12 bits, chosen so that a distance of up
// to produced can be stored: 16 bytes behind the position still give 4 bits, 17 give 5.
int OffsetBits(size_t produced) {
  int bits = 4;
  while (bits < 12 && (size_t(1) << bits) < produced) ++bits;
  return bits;
}

// Tokens of one chunk of at most 4096 bytes.
std::string CompressChunk(const std::string& d, size_t start, size_t end, bool literalsOnly) {
  std::string out;
  size_t pos = start;
  while (pos < end) {
    const size_t flagAt = out.size();
    // Holds the place of the flag byte, whose value is known only after up to eight tokens have
    // followed it.
    out.push_back('\0');
    uint8_t flags = 0;
    for (int bit = 0; bit < 8 && pos < end; ++bit) {
      const size_t produced = pos - start;
      const int bits = OffsetBits(produced);
      // The bits not used for the distance hold the length less 3, so the limit shrinks as the
      // chunk grows: 4098 with 4 bits, 18 with 12.
      const size_t maxLen = (0xFFFFu >> bits) + 3;
      size_t bestLen = 0, bestDist = 0;
      if (!literalsOnly) {
        // Candidates begin at the chunk's own start because distances cannot reach into an earlier
        // chunk. A match may run past pos into the bytes it is itself producing: in "aaaaaaa" the
        // second byte matches at distance 1 for length 6.
        for (size_t cand = start; cand < pos; ++cand) {
          size_t len = 0;
          while (pos + len < end && len < maxLen && d[cand + len] == d[pos + len]) ++len;
          if (len > bestLen) bestLen = len, bestDist = pos - cand;
        }
      }
      if (bestLen >= 3) {
        // Distance 1 and length 6 with 4 distance bits give (0 << 12) | 3, so the token is 3. A
        // match below 3 bytes cannot be expressed and goes out as a literal.
        const uint16_t token = uint16_t(((bestDist - 1) << (16 - bits)) | (bestLen - 3));
        Append16(out, token);
        flags |= uint8_t(1u << bit);
        pos += bestLen;
      } else {
        out.push_back(d[pos++]);
      }
    }
    out[flagAt] = char(flags);
  }
  return out;
}

void Record(std::string& s, uint16_t id, const std::string& data) {
  Append16(s, id);
  Append32(s, uint32_t(data.size()));
  s += data;
}

std::string U32(uint32_t v) {
  std::string s;
  Append32(s, v);
  return s;
}

std::string U16(uint32_t v) {
  std::string s;
  Append16(s, v);
  return s;
}

std::string Utf16(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) Append16(r, c);
  return r;
}

// The cast through uint8_t keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes 0x00E9,
// not 0xFFE9. No code page is applied, so the text is right for ASCII.
std::u16string Widen(const std::string& s) {
  std::u16string r;
  for (char c : s) r.push_back(char16_t(uint8_t(c)));
  return r;
}

const std::string& StreamOf(const VbaModule& m) { return m.streamName.empty() ? m.name : m.streamName; }
const std::string& StorageOf(const VbaModule& m) {
  return m.storageName.empty() ? StreamOf(m) : m.storageName;
}

}  // namespace

std::string VbaCompress(const std::string& data, bool rawChunks, bool literalsOnly) {
  std::string out(1, '\x01');
  for (size_t start = 0; start < data.size(); start += kChunk) {
    const size_t end = std::min(data.size(), start + kChunk);
    if (rawChunks && end - start == kChunk) {
      // The low 12 bits hold the chunk's size with its two header bytes, less 3: 4096 + 2 - 3 is
      // 0x0FFF. The top bit stays clear for a raw chunk.
      Append16(out, 0x3000 | 0x0FFF);
      out.append(data, start, kChunk);
      continue;
    }
    const std::string tokens = CompressChunk(data, start, end, literalsOnly);
    if (tokens.size() + 2 > kChunk + 2) {  // does not fit a compressed chunk: stored raw
      Append16(out, 0x3000 | 0x0FFF);
      out.append(data, start, kChunk);
      continue;
    }
    // Four token bytes give 4 + 2 - 3 = 3 and so the header 0xB003.
    Append16(out, uint32_t(0x8000 | 0x3000 | (tokens.size() + 2 - 3)));
    out += tokens;
  }
  return out;
}

std::string VbaProject::Dir() const {
  std::string s;
  Record(s, 0x0001, U32(1));  // SysKind: 32-bit Windows
  Record(s, 0x0002, U32(0x409));
  Record(s, 0x0014, U32(0x409));
  Record(s, 0x0003, U16(codePage));
  Record(s, 0x0004, "Project");
  Record(s, 0x0005, "");
  Record(s, 0x0040, "");
  Record(s, 0x0006, "");
  Record(s, 0x003D, "");
  Record(s, 0x0007, U32(0));
  Record(s, 0x0008, U32(0));
  // The version record: its size field says 4, six bytes follow.
  Append16(s, 0x0009);
  // Written by hand because Record would store the true length, 6, as the size.
  Append32(s, 4);
  Append32(s, 0x5A1B2C3D);
  Append16(s, 7);
  Record(s, 0x000C, "");
  Record(s, 0x003C, "");
  for (const std::string& ref : references) {
    Record(s, 0x0016, "stdole");
    Record(s, 0x003E, Utf16(u"stdole"));
    // The identifier carries its own length inside the record, whose size is therefore the
    // identifier's length plus 10.
    std::string r = U32(uint32_t(ref.size())) + ref + U32(0) + U16(0);
    Record(s, 0x000D, r);
  }
  Record(s, 0x000F, U16(uint32_t(modules.size())));
  Record(s, 0x0013, U16(0xFFFF));
  for (const VbaModule& m : modules) {
    Record(s, 0x0019, m.name);
    if (!m.unicodeName.empty()) Record(s, 0x0047, Utf16(m.unicodeName));
    Record(s, 0x001A, StreamOf(m));
    Record(s, 0x0032, Utf16(Widen(StreamOf(m))));
    Record(s, 0x001C, "");
    Record(s, 0x0048, "");
    // Offset of the compressed source in the module stream; it must equal the filler that Streams
    // puts in front of it.
    Record(s, 0x0031, U32(m.cacheSize));
    Record(s, 0x001E, U32(0));
    Record(s, 0x002C, U16(0xFFFF));
    Record(s, 0x0021, "");
    Record(s, 0x002B, "");
  }
  Record(s, 0x0010, "");
  return s;
}

std::string VbaProject::Cache() const {
  std::string s(34, '\x07');  // header
  bool secondControl = false;
  for (const std::string& ref : references) {
    const std::string text = Utf16(Widen(ref));
    Append16(s, uint32_t(text.size()));
    s += text;
    const std::string kind = ref.substr(0, 3);
    bool tail = kind == "*\\G" || kind == "*\\H";
    if (kind == "*\\C" || kind == "*\\D") {
      // These references come in pairs, and just the second of a pair has the 12-byte tail. Other
      // kinds in between leave the pairing as it is.
      tail = secondControl;
      secondControl = !secondControl;
    }
    if (tail) s += std::string(12, '\x01');
  }
  Append16(s, 0);  // shorter than a reference: the 132 bytes begin here
  s += std::string(130, '\x02');
  Append16(s, uint32_t(modules.size()));
  for (const VbaModule& m : modules) {
    const std::string name = Utf16(m.unicodeName.empty() ? Widen(m.name) : m.unicodeName);
    const std::string stream = Utf16(Widen(StreamOf(m)));
    Append16(s, uint32_t(name.size()));
    s += name;
    Append16(s, uint32_t(stream.size()));
    s += stream;
    Append16(s, 3);
    s += std::string(3 + 2, '\x03');
    s += std::string(8, '\x04');
    s.push_back('\x01');
    s += std::string(8 + 6, '\x05');
    Append32(s, m.cacheSize);
    Append16(s, 0);
  }
  return s;
}

std::vector<std::pair<std::string, std::string>> VbaProject::Streams(const std::string& prefix) const {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back(prefix + "PROJECT", projectText);
  if (withDir) out.emplace_back(prefix + "VBA/dir", VbaCompress(Dir()));
  if (withCache) out.emplace_back(prefix + "VBA/_VBA_PROJECT", Cache());
  for (const VbaModule& m : modules) {
    std::string data(m.cacheSize, '\xCC');
    data += VbaCompress(m.source, m.rawChunks);
    // Stored under the storage name while Dir records the stream name, so a test can make the two
    // differ.
    out.emplace_back(prefix + "VBA/" + StorageOf(m), data);
  }
  return out;
}

std::string VbaProject::CompoundFile() const {
  CfbWriter w;
  for (const auto& [path, data] : Streams("")) w.AddStream(path, data);
  return w.Build();
}

std::string VbaProject::Docm(const std::string& paragraph) const {
  builders::ZipWriter z;
  z.Add("[Content_Types].xml", "<Types/>");
  // The paragraph goes into the XML unescaped, so the caller has to pass '&' and '<' as
  // references.
  z.Add("word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        "<w:p><w:r><w:t>" +
            paragraph + "</w:t></w:r></w:p></w:body></w:document>");
  z.Add("word/vbaProject.bin", CompoundFile());
  return z.Finish();
}

}  // namespace vextrel::testing

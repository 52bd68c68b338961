#include "formats/Detect.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "formats/Registry.h"
#include "framework/CodePages.h"
#include "framework/Streams.h"
#include "packages/MSWHTML.h"
#include "word/MSWRTF.h"

namespace vextrel {

namespace {

bool StartsWith(const uint8_t* d, size_t n, std::string_view s) {
  return n >= s.size() && std::memcmp(d, s.data(), s.size()) == 0;
}

// Compound file: looks for directory entries by name. Entries are 128-byte records that
// start on 128-byte boundaries of the file (sectors are 512 or 4096 bytes), with the
// UTF-16 name first, its byte length at 64 and the entry type at 66.
bool HasOleEntry(const uint8_t* d, size_t n, std::u16string_view name) {
  const size_t nameBytes = (name.size() + 1) * 2;
  for (size_t off = 512; off + 128 <= n; off += 128) {
    const uint8_t* e = d + off;
    if (GetU16LE(e + 64) != nameBytes || (e[66] != 1 && e[66] != 2)) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char16_t c = static_cast<char16_t>(GetU16LE(e + 2 * i));
      char16_t a = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
      char16_t b = name[i] >= u'a' && name[i] <= u'z' ? static_cast<char16_t>(name[i] - 32) : name[i];
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

std::string DetectOle(const uint8_t* d, size_t n) {
  // An Office document saved with a password holds its package encrypted (some writers add
  // a placeholder "WordDocument" stream beside it): the Word XML reader says it is encrypted.
  if (HasOleEntry(d, n, u"EncryptedPackage") && HasOleEntry(d, n, u"EncryptionInfo")) return "docx";
  if (HasOleEntry(d, n, u"WordDocument")) return "doc";
  if (HasOleEntry(d, n, u"PerfectOffice_MAIN")) return "wpd";
  if (HasOleEntry(d, n, u"Package") || HasOleEntry(d, n, u"EncryptedPackage")) return "docx";
  return "";
}

// ZIP package: by the "mimetype" entry or by the parts a Word XML package has.
std::string DetectZip(const uint8_t* d, size_t n) {
  // Central directory through the end record, searched back over a comment.
  size_t lo = n > 65535 + 22 ? n - 65535 - 22 : 0;
  size_t eocd = SIZE_MAX;
  for (size_t p = n >= 22 ? n - 22 : 0; n >= 22; --p) {
    if (GetU32LE(d + p) == 0x06054b50u) {
      eocd = p;
      break;
    }
    if (p == lo) break;
  }
  auto mimetypeOf = [&](size_t localOff) -> std::string {
    if (localOff + 30 > n || GetU32LE(d + localOff) != 0x04034b50u) return "";
    size_t nameLen = GetU16LE(d + localOff + 26), extraLen = GetU16LE(d + localOff + 28);
    size_t method = GetU16LE(d + localOff + 8);
    size_t csize = GetU32LE(d + localOff + 18);
    size_t data = localOff + 30 + nameLen + extraLen;
    if (method != 0 || data > n) return "";
    csize = std::min(csize, std::min<size_t>(n - data, 200));
    return std::string(reinterpret_cast<const char*>(d + data), csize);
  };
  std::string mimetype;
  bool contentTypes = false, wordPart = false;
  int fictionBooks = 0;  // entries named *.fb2 (a zipped book holds one)
  auto consider = [&](std::string_view name, size_t localOff) {
    if (name == "mimetype" && mimetype.empty()) mimetype = mimetypeOf(localOff);
    else if (name == "[Content_Types].xml") contentTypes = true;
    else if (name.substr(0, 5) == "word/") wordPart = true;
    else if (name.size() > 4 && LowerCase(name.substr(name.size() - 4)) == ".fb2") ++fictionBooks;
  };
  if (eocd != SIZE_MAX) {
    size_t count = GetU16LE(d + eocd + 10);
    size_t cd = GetU32LE(d + eocd + 16);
    size_t p = cd;
    for (size_t i = 0; i < count && p + 46 <= n; ++i) {
      if (GetU32LE(d + p) != 0x02014b50u) break;
      size_t nameLen = GetU16LE(d + p + 28), extraLen = GetU16LE(d + p + 30),
             commentLen = GetU16LE(d + p + 32);
      size_t localOff = GetU32LE(d + p + 42);
      if (p + 46 + nameLen > n) break;
      consider(std::string_view(reinterpret_cast<const char*>(d + p + 46), nameLen), localOff);
      p += 46 + nameLen + extraLen + commentLen;
    }
  }
  if (eocd == SIZE_MAX || (mimetype.empty() && !contentTypes)) {
    // No usable directory: the first local header.
    if (n >= 30) {
      size_t nameLen = GetU16LE(d + 26);
      if (30 + nameLen <= n) consider(std::string_view(reinterpret_cast<const char*>(d + 30), nameLen), 0);
    }
  }
  std::string m = LowerCase(mimetype);
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
  if (m == "application/epub+zip") return "epub";
  const std::string od = "application/vnd.oasis.opendocument.";
  if (m.compare(0, od.size(), od) == 0) {
    std::string kind = m.substr(od.size());
    if (kind.compare(0, 4, "text") == 0) return "odt";
    if (kind.compare(0, 11, "spreadsheet") == 0) return "ods";
    if (kind.compare(0, 12, "presentation") == 0) return "odp";
  }
  if (contentTypes || wordPart) return "docx";
  if (m.empty() && fictionBooks == 1) return "fb2";
  return "";
}

bool LooksLikeFictionBook(const uint8_t* d, size_t n) {
  size_t len = std::min<size_t>(n, 4096);
  std::string_view head(reinterpret_cast<const char*>(d), len);
  if (head.find("<FictionBook") != std::string_view::npos) return true;
  // UTF-16 text
  if (len >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF))) {
    std::string narrow;
    for (size_t i = 2; i + 1 < len; i += 2) narrow.push_back(static_cast<char>(d[0] == 0xFF ? d[i] : d[i + 1]));
    return narrow.find("<FictionBook") != std::string::npos;
  }
  return false;
}

// The text formats a ".doc" often really is: RTF, HTML and MHTML (read by the HTML row).
std::string DetectTextDocument(const uint8_t* d, size_t n) {
  if (TRTFDocument::IsRTF(d, n)) return "rtf";
  if (TMHTMLDocument::IsMHTML(d, n) || THTMLDocument::IsHTML(d, n)) return "html";
  return "";
}

}  // namespace

std::string DetectByContent(const uint8_t* d, size_t n) {
  static const uint8_t kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (n >= 8 && std::memcmp(d, kOle, 8) == 0) return DetectOle(d, n);
  if (StartsWith(d, n, "PK\x03\x04") || StartsWith(d, n, "PK\x05\x06")) return DetectZip(d, n);
  {
    std::string_view head(reinterpret_cast<const char*>(d), std::min<size_t>(n, 1024));
    if (head.find("%PDF-") != std::string_view::npos) return "pdf";
  }
  if (StartsWith(d, n, "\xFFWPC")) return "wpd";
  if (n >= 6 && (d[0] == 0x31 || d[0] == 0x32) && d[1] == 0xBE && d[2] == 0 && d[3] == 0 && d[4] == 0 &&
      d[5] == 0xAB)
    return "wri";
  if (n >= 68 && (std::memcmp(d + 60, "TEXtREAd", 8) == 0 || std::memcmp(d + 60, "PNRDPPRS", 8) == 0))
    return "pdb";
  if (LooksLikeFictionBook(d, n)) return "fb2";
  return DetectTextDocument(d, n);
}

std::string DetectType(const uint8_t* data, size_t size, const std::string& fileName) {
  std::string t = DetectByContent(data, size);
  if (!t.empty()) return t;
  if (const ReaderEntry* r = FindReaderByExtension(fileName)) return r->type;
  return "";
}

}  // namespace vextrel

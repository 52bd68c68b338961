#include "formats/Detect.h"

#include <algorithm>
#include <cstring>

#include "formats/Registry.h"
#include "framework/CodePages.h"
#include "framework/OleStorage.h"
#include "framework/Streams.h"
#include "markup/KxWZipFile.h"

namespace vextrel {

namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

std::u16string UpperCase(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r) c = Upper(c);
  return r;
}

// The first bytes of a stored entry, which are its text.
std::string StoredText(const TLocalFile& f, size_t most) {
  if (!f.Loaded || f.LocalHeader.CompressionMethod != 0) return std::string();
  return std::string(f.CompressedData.substr(0, most));
}

// The first bytes of entry index, stored or deflated (only that much is inflated); empty when
// it cannot be read.
std::string EntryPrefix(TZipArchive& zip, int index, size_t most) {
  try {
    if (!zip.LoadLocalFile(index)) return std::string();
    const TLocalFile& f = zip.Files().GetLocalFile(index);
    if (f.LocalHeader.CompressionMethod == 0) return StoredText(f, most);
    bool whole = false;
    return zip.GetUncompressedPrefix(index, uint64_t(1) << 20, most, whole);
  } catch (const Exception&) {
    return std::string();
  }
}

// The ContentType attribute values of an OPC "[Content_Types].xml", lower case.
std::vector<std::string> DeclaredContentTypes(std::string_view xml) {
  std::vector<std::string> types;
  static constexpr std::string_view kAttribute = "ContentType";
  for (size_t at = xml.find(kAttribute); at != std::string_view::npos; at = xml.find(kAttribute, at)) {
    at += kAttribute.size();
    size_t p = at;
    while (p < xml.size() && (xml[p] == ' ' || xml[p] == '\t' || xml[p] == '\r' || xml[p] == '\n')) ++p;
    if (p >= xml.size() || xml[p] != '=') continue;
    ++p;
    while (p < xml.size() && (xml[p] == ' ' || xml[p] == '\t' || xml[p] == '\r' || xml[p] == '\n')) ++p;
    if (p >= xml.size() || (xml[p] != '"' && xml[p] != '\'')) continue;
    const size_t end = xml.find(xml[p], p + 1);
    if (end == std::string_view::npos) break;
    std::string t = LowerCase(xml.substr(p + 1, end - p - 1));
    // Blanks around the value are no part of it.
    const size_t first = t.find_first_not_of(' '), last = t.find_last_not_of(' ');
    types.push_back(first == std::string::npos ? std::string() : t.substr(first, last - first + 1));
    at = end + 1;
  }
  return types;
}

}  // namespace

TContent::TContent(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {
  compound_ = TOleStorage::IsStorageData(data_, size_);
  zip_ = StartsWith("PK\x03\x04") || StartsWith("PK\x05\x06");
}

TContent::~TContent() = default;

bool TContent::StartsWith(std::string_view s) const {
  return size_ >= s.size() && std::memcmp(data_, s.data(), s.size()) == 0;
}

std::string_view TContent::Head(size_t n) const {
  return std::string_view(reinterpret_cast<const char*>(data_), std::min(n, size_));
}

bool TContent::HasRootElement(std::u16string_view name) {
  if (!compound_) return false;
  if (!storageRead_) {
    storageRead_ = true;
    // The storage reader reads the header, the allocation tables and the directory; the
    // streams are not touched.
    try {
      auto view = TMemoryStream::View(data_, size_);
      std::unique_ptr<TOleStorage> root = TOleStorage::OpenStream(*view);
      for (const TOleElement& e : root->EnumElements()) rootElements_.push_back(UpperCase(e.Name));
    } catch (const Exception&) {
      rootElements_.clear();  // a compound file the reader refuses names no format
    }
  }
  const std::u16string wanted = UpperCase(name);
  for (const std::u16string& e : rootElements_)
    if (e == wanted) return true;
  return false;
}

const TContent::TPackage* TContent::Package() {
  if (!zip_) return nullptr;
  if (packageRead_) return &package_;
  packageRead_ = true;
  TZipArchive zip;
  zip.LoadDirectory(data_, size_);
  std::string mimetype;
  int contentTypesIndex = -1;
  auto consider = [&](std::string_view name, const auto& storedText) {
    if (name == "mimetype" && mimetype.empty()) mimetype = storedText();
    else if (name == "[Content_Types].xml") package_.contentTypes = true;
    else if (name == "META-INF/container.xml") package_.epubContainer = true;
    else if (name.size() > 4 && LowerCase(name.substr(name.size() - 4)) == ".opf")
      ++package_.packageDocuments;
    else if (name.substr(0, 5) == "word/") {
      package_.wordPart = true;
      if (LowerCase(name) == "word/document.xml") package_.wordDocument = true;
    } else if (name.size() > 4 && LowerCase(name.substr(name.size() - 4)) == ".fb2") ++package_.fictionBooks;
  };
  // The text of "mimetype" is read from its local header; a deflated one (which its
  // container format forbids, but writers make) is inflated up to its first bytes.
  constexpr size_t kMimetypeMost = 200;
  for (int i = 0; i < zip.GetCount(); ++i) {
    const TLocalFile& f = zip.Files().GetLocalFile(i);
    if (contentTypesIndex < 0 && f.CentralFileName == "[Content_Types].xml") contentTypesIndex = i;
    consider(f.CentralFileName, [&] { return EntryPrefix(zip, i, kMimetypeMost); });
  }
  if (zip.GetCount() == 0) {
    // No usable directory: the first local header.
    const TLocalFile first = zip.LocalFileAt(0);
    if (first.Loaded) consider(first.FileName, [&] { return StoredText(first, kMimetypeMost); });
  }
  if (contentTypesIndex >= 0) {
    // Only this one small entry is inflated, and only up to a ceiling that the declarations
    // of a package of many parts still keep below.
    constexpr uint64_t kContentTypesMost = 4u << 20;
    try {
      if (zip.LoadLocalFile(contentTypesIndex)) {
        package_.partTypes = DeclaredContentTypes(zip.GetUncompressed(contentTypesIndex, kContentTypesMost));
        package_.contentTypesRead = true;
      }
    } catch (const Exception&) {
      package_.partTypes.clear();  // a damaged entry declares nothing
    }
  }
  std::string m = LowerCase(mimetype);
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
  package_.mimetype = std::move(m);
  return &package_;
}

namespace {

std::string BestByContent(const uint8_t* d, size_t n, int& bestScore) {
  TContent content(d, n);
  const ReaderEntry* best = nullptr;
  bestScore = 0;
  for (const ReaderEntry& r : Readers()) {
    int score = r.probe ? r.probe(content) : 0;
    if (score > bestScore) best = &r, bestScore = score;
  }
  return best ? best->type : "";
}

}  // namespace

std::string DetectByContent(const uint8_t* d, size_t n) {
  int score = 0;
  return BestByContent(d, n, score);
}

std::string DetectType(const uint8_t* data, size_t size, const std::string& fileName) {
  int score = 0;
  std::string t = BestByContent(data, size, score);
  // A weak claim (a ZIP of no package kind, plain text) yields to the file name's extension.
  if (!t.empty() && score > psWeak) return t;
  if (const ReaderEntry* r = FindReaderByExtension(fileName)) return r->type;
  return t;
}

}  // namespace vextrel

// Format detection by content, then by extension: the probes of the format table's rows
// (formats/Registry.h) look at the content; the best score names the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vextrel {

// A document's bytes as the probes see them. The bytes are the whole document, held in
// memory or mapped; what a probe does not read is not touched. A compound file's root
// storage and a ZIP archive's directory are read on first use (through the library's own
// readers) and shared by every probe.
class TContent {
 public:
  TContent(const uint8_t* data, size_t size);
  ~TContent();
  TContent(const TContent&) = delete;
  TContent& operator=(const TContent&) = delete;

  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool StartsWith(std::string_view s) const;
  // The first bytes, at most n of them, as text.
  std::string_view Head(size_t n) const;

  // The bytes begin with the compound-file signature.
  bool IsCompound() const { return compound_; }
  // The bytes begin with a ZIP local header or end record.
  bool IsZip() const { return zip_; }
  // Neither: a file of its own format (or text).
  bool IsPlain() const { return !compound_ && !zip_; }

  // Compound files: the root storage has a storage or stream of that name (ASCII case
  // ignored). False for other bytes and for compound files the storage reader refuses.
  bool HasRootElement(std::u16string_view name);

  // ZIP archives: what the package's entries tell of its format.
  struct TPackage {
    // The "mimetype" entry's text (stored, or deflated as some writers leave it), lower
    // case, trailing blanks and line ends removed.
    std::string mimetype;
    bool epubContainer = false;  // a "META-INF/container.xml" entry (OCF container)
    int packageDocuments = 0;    // entries named *.opf
    bool contentTypes = false;   // a "[Content_Types].xml" entry
    bool wordPart = false;       // an entry below "word/"
    bool wordDocument = false;   // the entry "word/document.xml"
    // The content types that "[Content_Types].xml" declares (its Default and Override
    // elements), lower case; contentTypesRead is false when the entry could not be read
    // (absent, damaged, too large, an archive without its directory).
    std::vector<std::string> partTypes;
    bool contentTypesRead = false;
    int fictionBooks = 0;  // entries named *.fb2 (a zipped book holds one)
  };
  // nullptr for bytes that are no ZIP archive.
  const TPackage* Package();

 private:
  const uint8_t* data_;
  size_t size_;
  bool compound_ = false;
  bool zip_ = false;
  bool storageRead_ = false;
  std::vector<std::u16string> rootElements_;  // upper case
  bool packageRead_ = false;
  TPackage package_;
};

// The --type name of the format of data (the whole file), or "" when the content names
// none; fileName's extension decides then.
std::string DetectByContent(const uint8_t* data, size_t size);
std::string DetectType(const uint8_t* data, size_t size, const std::string& fileName);

}  // namespace vextrel

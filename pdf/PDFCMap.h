// CMaps: code space ranges that split a string into codes, code to CID mappings (cidchar,
// cidrange) and code to Unicode mappings (bfchar, bfrange), read with a tokenizer in one pass.
// The predefined CMaps and the CID-to-Unicode tables of the Adobe character collections are
// read from a data folder (poppler-data's layout) once per process and shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vextrel {

// A table from codes to 32-bit values (0: none): 256-entry pages for codes below 65536,
// a hash map above.
class TKxPDFCodeTable {
 public:
  // Codes from 65536 up kept at most (real tables hold a few tens of thousands).
  static constexpr size_t kMaxBig = size_t(1) << 17;
  TKxPDFCodeTable();
  ~TKxPDFCodeTable();
  TKxPDFCodeTable(TKxPDFCodeTable&&) noexcept;
  TKxPDFCodeTable& operator=(TKxPDFCodeTable&&) noexcept;
  uint32_t Get(uint32_t Code) const {
    if (Code < 65536) {
      const uint32_t* p = pages_[Code >> 8].get();
      return p ? p[Code & 255] : 0;
    }
    if (big_.empty()) return 0;
    auto it = big_.find(Code);
    return it == big_.end() ? 0 : it->second;
  }
  void Set(uint32_t Code, uint32_t Value);
  bool Empty() const { return count_ == 0; }
  size_t Count() const { return count_; }
  // Calls f(code, value) for every code with a value, in increasing order below 65536.
  template <class F>
  void ForEach(F f) const {
    for (uint32_t hi = 0; hi < 256; ++hi)
      if (const uint32_t* p = pages_[hi].get())
        for (uint32_t lo = 0; lo < 256; ++lo)
          if (p[lo]) f((hi << 8) | lo, p[lo]);
    for (const auto& kv : big_) f(kv.first, kv.second);
  }

 private:
  std::unique_ptr<std::unique_ptr<uint32_t[]>[]> pages_;
  std::unordered_map<uint32_t, uint32_t> big_;
  size_t count_ = 0;
};

class TKxPDFCMap {
 public:
  // Entries (single codes and the codes of ranges) kept at most, and UTF-16 units of text.
  static constexpr size_t kMaxEntries = size_t(1) << 18;
  static constexpr size_t kMaxText = size_t(1) << 22;

  // Reads the text of a CMap. A usecmap of a predefined CMap is merged in (to a small depth).
  void Parse(std::string_view Text, int Depth = 0);

  // Splits off the code at p (n > 0 bytes left) by the code space ranges: returns its length
  // (1 to 4) and sets Code. Bytes that no range matches give a code as long as the shortest
  // range whose first byte matches, else one byte.
  int NextCode(const unsigned char* p, size_t n, uint32_t& Code) const;
  bool HasCodeSpace() const { return !spaces_.empty(); }

  // Unicode text of a code: packed (start << 8 | length) into Text(); 0 when none.
  uint32_t UnicodeRef(uint32_t Code) const { return unicode_.Get(Code); }
  const std::u16string& Text() const { return text_; }
  bool HasUnicode() const { return !unicode_.Empty(); }
  const TKxPDFCodeTable& UnicodeTable() const { return unicode_; }

  // CID of a code, -1 when no cidchar or cidrange maps it.
  int64_t CID(uint32_t Code) const;
  bool HasCIDs() const { return !cids_.empty(); }

  const std::string& Name() const { return name_; }
  const std::string& Registry() const { return registry_; }
  const std::string& Ordering() const { return ordering_; }
  int WMode() const { return wmode_; }

  // Takes in a parent CMap's ranges and mappings (usecmap, /UseCMap); entries of this CMap
  // read so far win over the parent's.
  void UseCMap(const TKxPDFCMap& Parent) { Merge(Parent); }
  // Adds a code space range of Len bytes (tests and Identity CMaps).
  void AddCodeSpace(int Len, uint32_t Lo, uint32_t Hi);

 private:
  struct Space {
    uint8_t len;
    uint8_t lo[4], hi[4];
  };
  struct CIDRange {
    uint32_t lo, hi, cid;
  };
  static constexpr size_t kMaxSpaces = 256;
  void AddSpace(int Len, uint32_t Lo, uint32_t Hi);
  void Merge(const TKxPDFCMap& Parent);
  void AddUnicode(uint32_t Code, const char16_t* s, size_t n);
  void Finish();

  std::vector<Space> spaces_;
  // First byte → code length when every range that holds the byte has the same length;
  // 0 when the ranges disagree or none holds it.
  uint8_t firstLen_[256] = {};
  uint8_t minLen_ = 1;
  TKxPDFCodeTable unicode_;
  std::u16string text_;
  std::vector<CIDRange> cids_;
  size_t entries_ = 0;
  std::string name_, registry_, ordering_;
  int wmode_ = 0;
};

// The data folder of the predefined CMaps ("cMap/REGISTRY-ORDERING/NAME") and CID-to-Unicode
// tables ("cidToUnicode/REGISTRY-ORDERING"); default /usr/share/poppler. Set it before
// reading documents.
void SetPDFCMapFolder(const std::string& Folder);
std::string PDFCMapFolder();

// A predefined CMap by name (Identity-H/V built in, the others read once from the folder and
// shared), nullptr when unknown. Thread-safe.
std::shared_ptr<const TKxPDFCMap> GetPredefinedCMap(std::string_view Name);

// The CID-to-Unicode table of a character collection ("Adobe-Japan1"; "-UCS2" and
// "-Identity" suffixes taken off): Unicode of each CID, packed into the text as above.
struct TKxPDFCIDToUnicode {
  std::vector<uint32_t> Refs;
  std::u16string Text;
};
std::shared_ptr<const TKxPDFCIDToUnicode> GetCIDToUnicode(std::string_view Collection);

}  // namespace vextrel

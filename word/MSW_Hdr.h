// Records of the MS Word binary format as the reader keeps them: the file information block
// (FIB) in the Word 97 layout for every version, piece descriptors, property-modifier items
// and VBA project items.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vextrel {

// The first 738 bytes of a Word 97 FIB. Older versions are converted into this layout; the
// fields below are read from it by offset.
struct TFIB {
  static constexpr size_t kSize = 738;
  std::array<uint8_t, kSize> raw{};

  void Clear() { raw.fill(0); }
  uint16_t U16(size_t off) const { return uint16_t(raw[off] | (raw[off + 1] << 8)); }
  uint32_t U32(size_t off) const {
    return uint32_t(raw[off]) | (uint32_t(raw[off + 1]) << 8) | (uint32_t(raw[off + 2]) << 16) |
           (uint32_t(raw[off + 3]) << 24);
  }
  void SetU16(size_t off, uint16_t v) {
    raw[off] = uint8_t(v);
    raw[off + 1] = uint8_t(v >> 8);
  }
  void SetU32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) raw[off + i] = uint8_t(v >> (8 * i));
  }

  uint16_t wIdent() const { return U16(0); }
  uint16_t nFib() const { return U16(2); }
  uint16_t lid() const { return U16(6); }
  bool fComplex() const { return raw[10] & 0x04; }
  bool fEncrypted() const { return raw[11] & 0x01; }
  bool fWhichTblStm() const { return raw[11] & 0x02; }
  bool fFarEast() const { return raw[11] & 0x40; }
  bool fObfuscated() const { return raw[11] & 0x80; }
  // Encrypted files: the size of the encryption header at the start of the table stream
  // (RC4), or the password verifier (XOR obfuscation).
  uint32_t lKey() const { return U32(14); }
  uint32_t fcMin() const { return U32(24); }
  uint32_t fcMac() const { return U32(28); }
  uint16_t lidFE() const { return U16(60); }
  uint32_t cbMac() const { return U32(64); }
  int32_t ccpText() const { return int32_t(U32(76)); }
  int32_t ccpFtn() const { return int32_t(U32(80)); }
  int32_t ccpHdd() const { return int32_t(U32(84)); }
  int32_t ccpMcr() const { return int32_t(U32(88)); }
  int32_t ccpAtn() const { return int32_t(U32(92)); }
  int32_t ccpEdn() const { return int32_t(U32(96)); }
  int32_t ccpTxbx() const { return int32_t(U32(100)); }
  int32_t ccpHdrTxbx() const { return int32_t(U32(104)); }
  uint32_t fcPlcfBteChpx() const { return U32(250); }
  uint32_t lcbPlcfBteChpx() const { return U32(254); }
  uint32_t fcPlcfBtePapx() const { return U32(258); }
  uint32_t lcbPlcfBtePapx() const { return U32(262); }
  uint32_t fcPlcfFldMcr() const { return U32(314); }
  uint32_t lcbPlcfFldMcr() const { return U32(318); }
  uint32_t fcClx() const { return U32(418); }
  uint32_t lcbClx() const { return U32(422); }
};

// Magic numbers (wIdent) of Word files.
constexpr uint16_t kWordMagic97 = 0xA5EC;
constexpr uint16_t kWordMagic6 = 0xA5DC;
constexpr uint16_t kWordMagic2 = 0xA5DB;
constexpr uint16_t kWordMagic1 = 0xA59B;
constexpr uint16_t kWordMagicMac5 = 0x37FE;

// Piece descriptor: 8 bytes in the file.
struct TPCD {
  uint8_t Flags1 = 0;
  uint8_t Flags2 = 0;
  uint32_t fc = 0;
  uint16_t prm = 0;
};

// One property-modifier entry of the CLX (at most 32768 bytes are kept).
struct TCLXItem {
  uint16_t cb = 0;
  std::string grpprl;
};

// One entry of a VBA project.
struct TVBAProjectItem {
  std::u16string Reference;
  std::u16string ModuleName;
  std::u16string StreamName;
  uint32_t SourceOffset = 0;
  std::string Source;  // as decompressed, in the project's code page
};

// Owned list of VBA project items.
class TVBAProjectItems {
 public:
  int Count() const { return int(items_.size()); }
  TVBAProjectItem& Item(int i) { return *items_[size_t(i)]; }
  const TVBAProjectItem& Item(int i) const { return *items_[size_t(i)]; }
  TVBAProjectItem& Add() {
    items_.push_back(std::make_unique<TVBAProjectItem>());
    return *items_.back();
  }
  void Clear() {
    while (!items_.empty()) items_.pop_back();
    codePage_ = 0;
  }
  // Code page of the project's names and sources (0 = the ANSI code page).
  int CodePage() const { return codePage_; }
  void SetCodePage(int v) { codePage_ = v; }

 private:
  std::vector<std::unique_ptr<TVBAProjectItem>> items_;
  int codePage_ = 0;
};

}  // namespace vextrel

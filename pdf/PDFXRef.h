// The structure of a PDF file: its cross-reference sections (classic tables and streams,
// along /Prev), the table that maps object numbers to file offsets or object streams, the
// trailer references, and the fetching of an object's text by number. TKxPDFFile owns the
// file's bytes (a view of a memory-resident stream, else a copy) and hands out views.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/MSWBase.h"
#include "framework/Streams.h"
#include "pdf/PDFFilters.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFSecurity.h"
#include "pdf/PDFText.h"

namespace vextrel {

inline constexpr const char* strNotValidPDF = "This is not valid PDF-document";
inline constexpr const char* strXRefWNotValid =
    "First parameter in /W tag for /TYPE/XREF section is not valid";
inline constexpr const char* strXRefLengthNotValid =
    "Content of stream for /TYPE/XREF section have incorrect length";

enum TKxPDFXRefKind : uint8_t { xrkFree = 0, xrkUnCompressed = 1, xrkCompressed = 2 };

struct TKxPDFXRef {
  TKxPDFXRefKind Kind = xrkFree;
  uint16_t Generation = 0;
  // xrkUnCompressed: file offset; xrkCompressed: index inside the object stream.
  int32_t Offset = 0;
  // xrkCompressed: number of the object stream that holds the object.
  int32_t ObjNumber = 0;
};

// The cross-reference table; slot n holds the entry of object number n.
class TKxPDFXRefList {
 public:
  int Count() const { return int(items_.size()); }
  TKxPDFXRef* GetItem(int Index);
  const TKxPDFXRef* GetItem(int Index) const;
  // Appends free entries until Index exists and returns it; nullptr past the capacity.
  TKxPDFXRef* AddItem(int Index);
  // File offset of the object in slot Index (of its object stream when compressed), -1 when
  // free or outside the table.
  int32_t GetOffsetForXRef(int Index) const;
  void Clear() { items_.clear(); }
  // Highest slot AddItem will create (bounded by what the file can hold).
  void SetCapacity(size_t n) { capacity_ = n; }

 private:
  std::vector<TKxPDFXRef> items_;
  size_t capacity_ = size_t(1) << 20;
};

class TKxPDFFile {
 public:
  TKxPDFFile() = default;
  TKxPDFFile(const TKxPDFFile&) = delete;
  TKxPDFFile& operator=(const TKxPDFFile&) = delete;

  // Header check and cross-reference sections. The stream holds the whole file and must
  // outlive this object when it is memory-resident (its bytes are used in place).
  void Load(TStream& Stream);
  // Reads the encryption dictionary named by the trailer and sets up Encryption().
  void ParseEncryption();
  void Clear();

  // The raw text of object ObjNo: from its header "N G obj" to the next object (for an
  // object in an object stream: "N 0 obj", its own text, "endobj"); empty when absent.
  std::string GetBodyByRefNo(int32_t ObjNo) { return std::string(GetBodyView(ObjNo)); }
  // The same as a view, valid until the next Load, Clear or ParseEncryption.
  std::string_view GetBodyView(int32_t ObjNo);
  bool IsCompressedObject(int32_t ObjNo) const;

  // Object ObjNo parsed into a value, once: kept until the next Load, Clear or
  // ParseEncryption. Its strings are decrypted with the object's key; a stream holds its
  // dictionary and the range of its bytes (still encrypted). The null value when the object
  // is absent, free or unparsable, and while it is being parsed (a reference cycle). Not
  // safe from several threads.
  const TKxPDFValue& Object(int32_t ObjNo);
  // Frees the parsed objects (each is parsed again when next asked for); values handed out
  // before are invalid after it.
  void ClearObjects() {
    parsed_.clear();
    pinned_.clear();
    order_.clear();
    decryptError_ = nullptr;
  }
  // Frees the parsed value of ObjNo alone (one read once, as a page of the page tree),
  // unless it is pinned: a pinned object's value stays until ClearObjects.
  void ForgetObject(int32_t ObjNo);
  void PinObject(int32_t ObjNo) { pinned_.insert(ObjNo); }
  // Objects parsed from a mark on can be let go together (those of one font, read once):
  // ForgetObjectsSince frees those parsed after Mark that are not pinned.
  size_t ObjectMark() const { return order_.size(); }
  void ForgetObjectsSince(size_t Mark);
  // Raises the error that kept a string of a parsed object from being decrypted.
  [[noreturn]] void RaiseDecryptError() const;
  // The object number and generation of ObjNo's header ("N G obj"); false when it has none.
  bool ObjectHeader(int32_t ObjNo, int32_t& Num, int32_t& Gen);
  // V itself, or the object it refers to (references followed a few levels).
  const TKxPDFValue& Resolve(const TKxPDFValue& V);
  // The value of Key in Dict with references followed.
  const TKxPDFValue& Get(const TKxPDFValue& Dict, std::string_view Key) { return Resolve(Dict.Get(Key)); }
  // A stream's filter parameters: Parms itself, or of an array (one entry per filter) the
  // first dictionary; the null value when the array has none.
  const TKxPDFValue& FilterParms(const TKxPDFValue& Parms);
  // The predictor a filter's parameter dictionary names, its entries bounded (the defaults
  // when Parms is no dictionary).
  TKxPDFPredictor PredictorOf(const TKxPDFValue& Parms);

  // The flattened contents of a dictionary given directly or by reference after Key.
  std::string GetDoubleBracketValue(std::string_view Key, std::string_view Data);
  // One classic table section; Trailer gets the section's trailer (lower case).
  void LoadCrossXRefTable(std::string_view Data, std::string& Trailer);
  // A cross-reference stream section: Data itself, or the stream at offset XRefStm.
  void LoadCrossXRefStream(std::string_view XRefStm, std::string_view Data);

  // Stream description of an object's text: lower-case filter names, /Length, /Length1.
  void GetFilterContent(std::string_view Data, int32_t& Length1, int32_t& Length, std::string& Filter);
  // The stream bytes of an object's text, decrypted and decoded. The object key comes from
  // the object's own header when the text has one, else from ObjNo with generation 0.
  std::string GetStreamContent(std::string Filter, std::string_view Data, int32_t ObjNo, int32_t& DecodedLen,
                               int32_t Length);
  // The bytes of stream object ObjNo (a parsed object) decrypted and decoded as
  // GetStreamContent decodes them; empty when the object is no stream.
  std::string ObjectStreamContent(int32_t ObjNo);
  // Decrypts the bytes of a string of object ObjNo (unchanged for objects kept in object
  // streams, and when the file is not encrypted).
  std::string DecryptString(int32_t ObjNo, int32_t GenNo, const std::string& Bytes);

  TKxPDFXRefList& XRefList() { return xrefList_; }
  const std::string& RootRef() const { return rootRef_; }
  const std::string& InfoRef() const { return infoRef_; }
  const std::string& EncryptRef() const { return encryptRef_; }
  // Both strings of the trailer's /ID joined.
  const std::string& DocID() const { return docID_; }
  // The first string of /ID, which the file key is made from.
  const std::string& FirstDocID() const { return firstDocID_; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) {
    password_ = v;
    passwords_.assign(1, v);
  }
  // Passwords to try in turn, then the empty one: ParseEncryption keeps the first that
  // opens the file (else the last, whose use raises "Password is not valid").
  void SetPasswords(const std::vector<std::string>& v) {
    passwords_ = v;
    password_ = v.empty() ? std::string() : v.back();
  }
  TKxPDFEncryption* Encryption() { return encryption_.get(); }
  uint64_t MaxDecompressedSize() const { return maxDecompressed_; }
  void SetMaxDecompressedSize(uint64_t v) { maxDecompressed_ = v; }
  // Code page of the document's 8-bit text that names none (0: the ANSI code page).
  int AnsiCodePage() const { return ansiCodePage_; }
  void SetAnsiCodePage(int v) { ansiCodePage_ = v; }
  // True when the decompression ceiling cut some stream short.
  bool DecompressionLimitReached() const { return limitReached_; }
  // True when the table was rebuilt by scanning the file for objects.
  bool Rebuilt() const { return rebuilt_; }
  std::string_view Bytes() const { return std::string_view(data_, size_); }

 private:
  struct ObjStm {
    std::string content;
    size_t first = 0;
    std::vector<std::pair<int32_t, size_t>> index;  // object number, offset after /First
    std::unordered_map<int32_t, size_t> byNumber;
    std::vector<std::pair<size_t, size_t>> spans;  // text of each object in content
  };
  const ObjStm* GetObjStm(int32_t number);
  struct Parsed {
    TKxPDFValue Value;
    int32_t Num = 0, Gen = 0;
    bool Header = false;
    bool Busy = true;
  };
  Parsed* ParseObject(int32_t ObjNo);
  std::string_view UncompressedBody(int32_t ObjNo);
  void FileEntry(int64_t number, TKxPDFXRefKind kind, int64_t offset, int64_t objNumber, int64_t gen,
                 bool overwrite);
  void IndexPendingObjStms();
  void ReadTrailer(std::string_view rawTrailer, const std::string& trailer, bool override);
  void ParseXRefStream(std::string_view obj);
  void BuildOffsets();
  bool CatalogUsable();
  void Rebuild();
  // The text of the object that starts rest, through its "endobj".
  std::string_view ObjectExtent(std::string_view rest) const;
  int32_t LengthValue(std::string_view L, std::string_view key);
  // Cur (held by Bytes, or by the file) through each filter in turn, charged to the ceiling.
  std::string RunFilters(const std::vector<std::string>& Filters, int32_t Length, int32_t& DecodedLen,
                         const TKxPDFPredictor& Predictor, std::string& Bytes, std::string_view Cur);

  const char* data_ = nullptr;
  size_t size_ = 0;
  std::string own_;
  TKxPDFXRefList xrefList_;
  std::vector<int64_t> offsets_;
  std::vector<int64_t> sectionOffsets_;
  std::string rootRef_, infoRef_, encryptRef_, docID_, firstDocID_, password_;
  std::vector<std::string> passwords_;
  std::unique_ptr<TKxPDFEncryption> encryption_;
  std::unordered_map<int32_t, std::unique_ptr<ObjStm>> objStms_;
  std::unordered_set<int32_t> objStmBusy_;
  std::unordered_map<int32_t, std::string> compressedBodies_;
  std::unordered_map<int32_t, std::unique_ptr<Parsed>> parsed_;
  std::unordered_set<int32_t> pinned_;
  std::vector<int32_t> order_;  // object numbers in the order they were parsed
  int parseDepth_ = 0;
  std::exception_ptr decryptError_;
  // Object streams found by a rebuild, indexed once decryption is set up.
  std::vector<int32_t> pendingObjStms_;
  uint64_t maxDecompressed_ = kDefaultMaxDecompressedSize;
  int ansiCodePage_ = 0;
  uint64_t decompressed_ = 0;
  bool limitReached_ = false;
  bool rebuilt_ = false;
  int depth_ = 0;
};

}  // namespace vextrel

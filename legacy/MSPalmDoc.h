// PalmDoc and Peanut Press e-books (Palm database files).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/MSWBase.h"

namespace vextrel {

#pragma pack(push, 1)
struct TPalmDBHeader {
  char name[32];
  uint16_t attributes;
  uint16_t version;
  uint32_t creationDate;
  uint32_t modificationDate;
  uint32_t lastBackupDate;
  uint32_t modificationNumber;
  uint32_t appInfoOffset;
  uint32_t sortInfoOffset;
  char type[4];
  char creator[4];
  uint32_t uniqueIDSeed;
  uint32_t nextRecordList;
  uint16_t numRecords;
};
#pragma pack(pop)
static_assert(sizeof(TPalmDBHeader) == 78, "Palm database header is 78 bytes");

class TPalmDocFile : public TMSWBaseDocument {
 public:
  TPalmDocFile() = default;

  void LoadFromStream(TStream& stream) override;
  void ClearInternalLists() override { TMSWBaseDocument::ClearInternalLists(); }

  bool IsPeanutFile() const;
  // Decompresses one record of PalmDoc compression; recordSize is the expected output size.
  static std::string DecompressText(std::string_view source, uint16_t sourceLength, uint16_t recordSize);
  // Appends the decompressed bytes to out (the fast path of DecompressText).
  static void DecompressInto(const uint8_t* src, size_t length, std::string& out);

  // Threads that decode records while the caller's thread adds the text (not a property of
  // the original component). With 1, the default, everything runs on the caller's thread.
  int Threads() const { return threads_; }
  void SetThreads(int v) { threads_ = v < 1 ? 1 : v; }

  const TPalmDBHeader& Header() const { return header_; }
  uint16_t Compression() const { return compression_; }
  uint16_t RecordSize() const { return recordSize_; }
  uint16_t TextRecordCount() const { return textRecords_; }

 private:
  // Emits the complete lines of pending_ (all of it when final) as one item; line feeds
  // are searched from searchFrom on (the bytes before it hold none).
  void FlushLines(size_t searchFrom, bool final);

  // A growable byte buffer that, unlike std::string, never fills what it reserves.
  struct ByteBuffer {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    size_t capacity = 0;
    void Reserve(size_t n);
    void Append(const char* p, size_t n);
    void Consume(size_t n);  // drops the first n bytes
  };
  // The decoded text of a batch of records, cut for the caller's thread: its bytes up to its
  // first line feed (they end the line the batches before began), its complete lines after
  // that already formatted, and the bytes after its last line feed (they begin the next line).
  struct Part {
    std::string head;       // up to and including the first line feed
    std::u16string middle;  // the complete lines after it, formatted
    size_t middleText = 0;  // characters of text in middle
    std::string tail;       // after the last line feed (everything when there is none)
    bool hasBreak = false;
    bool hasMiddle = false;
    size_t overlong = 0;  // records of the batch cut to the record size
  };
  // Record i's bytes [first, second): empty for a record passed over.
  using Ranges = std::vector<std::pair<int64_t, int64_t>>;
  // Decodes one record and appends it to out.
  static void DecompressRaw(const uint8_t* src, size_t length, ByteBuffer& out);
  // The record's bytes as text (unmasked for Peanut Press books, decompressed when needed), at
  // most the record size the book states; true when the record held more.
  bool DecodeRecord(const uint8_t* bytes, size_t len, ByteBuffer& out, std::string& scratch) const;
  // Cuts the decoded text of a batch into part, its middle lines formatted in fmt from codePage.
  static void SplitBatch(std::string_view text, TMSTextFormating fmt, int codePage, Part& part,
                         std::u16string& scratch);
  // Adds a batch's text after the batches before it: every thread count cuts the text into
  // the same items.
  void AddPart(const Part& part);
  // Appends lines (separated by LF, CR before LF dropped) in the output format, each
  // ended by the format's line markup and CR LF, the last one by the markup only when
  // endsWithBreak; returns the characters of text they hold. The bytes are in codePage.
  static size_t FormatLines(std::string_view body, bool endsWithBreak, TMSTextFormating fmt, int codePage,
                            std::u16string& item, std::u16string& scratch);
  // Writes the lines of body formatted as item (holding text characters) as one item of the
  // body; where the limit falls inside them, as far as it allows.
  void WriteLines(std::string_view body, bool endsWithBreak, const std::u16string& item, size_t text);
  // Decodes the records on threads_ workers; returns the records cut to the record size.
  size_t LoadRecordsInParallel(const uint8_t* memory, const Ranges& ranges);
  int threads_ = 1;

  TPalmDBHeader header_{};
  uint16_t compression_ = 0;
  uint16_t recordSize_ = 0;
  uint16_t textRecords_ = 0;
  size_t maxRecord_ = 0;  // the most a text record decodes to (0: no bound)
  ByteBuffer pending_;    // decoded bytes not yet emitted (a partial last line)
  std::u16string wide_;   // scratch for conversion
};

}  // namespace vextrel

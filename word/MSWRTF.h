// The reader of RTF documents (Word, WordPad, LibreOffice and the like; also when they are
// named .doc). It shares the Word base, so footnotes, endnotes, annotations, headers and
// footers go into the Word lists and the \info group into the properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "word/MSWord.h"

namespace vextrel {

class TRTFDocument : public TMSCustomWordDocument {
 public:
  TRTFDocument();
  ~TRTFDocument() override;

  // Raises "Not valid RTF document." when the data does not start with "{\rtf".
  void LoadFromStream(TStream& stream) override;
  // Reads RTF held in memory; the bytes must stay alive during the call.
  void LoadFromBytes(const uint8_t* data, size_t size);

  // True when data starts with "{\rtf" (after a UTF-8 byte-order mark and white space).
  static bool IsRTF(const uint8_t* data, size_t size);

 private:
  class Parser;
  // The stream LoadFromBytes reads from (its bytes start at sourceBase_), told to give back
  // the pages read; null when the bytes are the caller's.
  TStream* source_ = nullptr;
  int64_t sourceBase_ = 0;
};

}  // namespace vextrel

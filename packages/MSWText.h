// Plain text files: notes, CSV and TSV, Markdown, JSON (read as they stand) and XML (its
// character data, without the markup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/MSWBase.h"

namespace vextrel {

// Each line is a paragraph. The encoding comes from the byte-order mark (UTF-8, UTF-16 and
// UTF-32 of either byte order), then from the bytes: valid UTF-8, UTF-16 or UTF-32 without a
// mark (the zero bytes of ASCII text in them), else a legacy 8-bit or CJK page found by the
// detector (uchardet, where built in) and converted through the code-page layer; the
// document's ANSI code page when the detector names none.
class TPlainTextDocument : public TMSWBaseDocument {
 public:
  void LoadFromStream(TStream& stream) override;

  // Read as XML: the character data (entities and CDATA sections decoded), one paragraph a
  // run of text between elements; markup, comments and processing instructions left out.
  // Set by the reader itself for content that begins with an XML declaration or element.
  bool Xml() const { return xml_; }
  // The encoding the last load read the text in: a code page (CP_UTF8, CP_UTF16LE, ...) or
  // 12000/12001 for UTF-32 little/big endian.
  int CodePage() const { return codePage_; }

  // True when the bytes are text that decodes cleanly: a byte-order mark, or (in the first
  // 64 KB) no control characters other than tab, line ends, form feed and escape, and valid
  // UTF-8, UTF-16 or UTF-32, or an 8-bit or CJK encoding the detector names.
  static bool IsText(const uint8_t* data, size_t size);
  // The detector of legacy encodings was found when the library was built and loads (the
  // first call, or the first such text, loads it).
  static bool DetectorBuiltIn();

 private:
  bool xml_ = false;
  int codePage_ = 0;
};

}  // namespace vextrel

// The reader of Outlook items (.msg: a message, appointment, contact or task in a compound
// file), and the compressed-RTF and encapsulated-HTML decoders it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace vextrel {

class TOleStorage;

// An Outlook item: its properties from "__properties_version1.0" and the "__substg1.0_"
// streams (8-bit strings in the item's code page, UTF-16 strings, binary values). Text: the
// header block (from the transport headers when the item keeps them, else from the sender,
// the recipients, the submit time and the subject), a blank line, then the best body as for
// e-mail messages: the plain body when it is not empty, else the HTML body (binary or
// string), else the compressed RTF body (an RTF that encapsulates HTML gives the HTML); the
// HTML and RTF bodies are read in place by their readers through the front door.
// Attachments (by value, embedded items written out as .msg files of their own, OLE objects)
// are children. Properties: Subject as Title, the sender as Author, the submit time as
// Created; To, Cc, Bcc, Message-ID, In-Reply-To, References, the message class and kind
// (message, appointment, contact, task, ...) and the delivery time as named properties.
class TOutlookMessage : public TMSWBaseDocument {
 public:
  TOutlookMessage();
  ~TOutlookMessage() override;

  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }

  // Raises "Not an Outlook item" (damaged) for a compound file without the property stream.
  void LoadFromStream(TStream& stream) override;

  bool PreferHTML() const { return preferHTML_; }
  void SetPreferHTML(bool v) { preferHTML_ = v; }

 private:
  void ReadItem(const TOleStorage& root);
  void ReadAttachment(std::shared_ptr<const TOleStorage> attachment, int number, int codePage);

  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
  bool preferHTML_ = false;
  uint64_t fileSize_ = 0;
};

// Compressed RTF (LZFu, and the uncompressed "MELA" form): the RTF, at most maxSize bytes.
// Raises EDecompressionError for data that is neither; a size field that lies, a reference
// to what was never written and a truncated stream end the output where they stand.
std::string DecompressRTF(std::string_view data, uint64_t maxSize);

// True when the RTF encapsulates HTML (\fromhtml1 in its header).
bool RTFHoldsHTML(std::string_view rtf);
// The HTML an RTF encapsulates, as UTF-8: the \*\htmltag destinations and the text outside
// the \htmlrtf spans, \'hh bytes in the RTF's \ansicpg code page.
std::string RTFToHTML(std::string_view rtf);

}  // namespace vextrel

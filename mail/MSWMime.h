// The reader of Internet messages (.eml: RFC 5322 with MIME).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace vextrel {

class TMimeHeaders;
class TMimeTree;
class TTextWriter;

// A message's text: the header block (From, To, Cc, Date, Subject), a blank line, then the
// body. Of a multipart/alternative one part is read: its text/plain part when it has one that
// is not empty, else its HTML (with PreferHTML the other way round); of the other multiparts
// (mixed, related, ...) every text part in order. Text parts are read in their charset (an
// unknown or absent one: UTF-8 when the bytes are valid UTF-8, else the ANSI code page); HTML
// bodies are read in place by the HTML reader, attachments, inline images and embedded
// messages are children (named by their file name) through the front door.
// Properties: Subject as Title, From as Author, the Date as Created; To, Cc, Bcc,
// Message-ID, In-Reply-To and References as named properties.
class TMimeDocument : public TMSWBaseDocument {
 public:
  TMimeDocument();
  ~TMimeDocument() override;

  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }

  void LoadFromStream(TStream& stream) override;
  // Reads a message held in memory; the bytes must stay alive as long as the reader (its
  // children are read from them after the body).
  void LoadFromBytes(const char* data, size_t size);

  // multipart/alternative gives its HTML part rather than its plain text.
  bool PreferHTML() const { return preferHTML_; }
  void SetPreferHTML(bool v) { preferHTML_ = v; }

  // True when data starts with a header block of an Internet message: only fields (and their
  // continuations) up to the first empty line, at least two of them, one of them a field
  // that only messages carry (From, To, Received, Message-ID, MIME-Version with a
  // non-multipart type, ...). mhtml: the block is that of a saved web page (multipart/related
  // without To, Message-ID or Received) — the MHTML reader's then.
  static bool IsMessage(const uint8_t* data, size_t size, bool* mhtml = nullptr);

 private:
  // known: the part's header block when the caller has it.
  void ReadPart(const TMimeTree& tree, size_t index, int fallbackCp, bool digest,
                const TMimeHeaders* known = nullptr);
  size_t PickAlternative(const TMimeTree& tree, size_t index) const;

  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
  bool preferHTML_ = false;
  std::string own_;  // the message when its stream is not in memory
  const char* data_ = nullptr;
  int children_ = 0;
  int bodyParts_ = 0;
  bool writeText_ = false;
};

}  // namespace vextrel

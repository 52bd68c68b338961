// Readers of HTML documents and of MHTML (single-file web page) archives, also when they
// are named .doc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace vextrel {

// HTML as a browser lays out its text: white space collapsed, pre kept, block elements as
// paragraphs, table cells separated, script, style, template and head content left out.
// The title and the meta names author, description, keywords and generator fill the
// properties. The character set comes from the byte-order mark, then <meta charset> or
// http-equiv, then UTF-8 when the bytes are valid UTF-8, else the ANSI code page.
class THTMLDocument : public TMSWBaseDocument {
 public:
  THTMLDocument();
  ~THTMLDocument() override;

  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }

  void LoadFromStream(TStream& stream) override;
  // Reads HTML held in memory. charset, when not empty, is the character set a container
  // names for the bytes (it wins over the document's own declaration).
  void LoadFromBytes(const uint8_t* data, size_t size, std::string_view charset = {});

  // True when data starts (after a byte-order mark, white space and comments) with a
  // doctype, <html, <head, <body, or an XML declaration followed by an XHTML root.
  static bool IsHTML(const uint8_t* data, size_t size);

 protected:
  void ReadHTML(const uint8_t* data, size_t size, std::string_view charset);

 private:
  class Parser;
  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
  // The stream LoadFromBytes reads from (its bytes start at sourceBase_), told to give back
  // the pages read; null when the bytes are the caller's.
  TStream* source_ = nullptr;
  int64_t sourceBase_ = 0;
};

// MHTML: the MIME container (multipart/related) is read and its first HTML part, decoded
// from quoted-printable or base64 in its charset, is read as HTML.
class TMHTMLDocument : public THTMLDocument {
 public:
  void LoadFromStream(TStream& stream) override;
  void LoadFromMIME(const uint8_t* data, size_t size);

  // True when data starts with a MIME header block whose Content-Type is multipart/related.
  static bool IsMHTML(const uint8_t* data, size_t size);
};

}  // namespace vextrel

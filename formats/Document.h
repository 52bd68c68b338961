// The front door of the library: one call opens a document of any built-in format.
//
//   vextrel::OpenOptions options;                 // text format, limit, password, ...
//   auto doc = vextrel::OpenDocument("report.docx", options);
//   std::cout << vextrel::Utf16ToUtf8(doc->Text().GetTextStr());
//
// The format is detected by content (then by the file name's extension), the reader of the
// format table (formats/Registry.h) is made with the caller's settings and the document is
// read. Errors raise vextrel::Exception, whose Kind() says what went wrong.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/OpenOptions.h"
#include "formats/Registry.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "framework/Streams.h"

namespace vextrel {

// A document opened through the front door: the source, its format and its reader.
// Open detects the format and makes the reader; Load reads. When Load raises, what was read
// before the error stays available.
class TDocument {
 public:
  explicit TDocument(OpenOptions options = {});
  ~TDocument();
  TDocument(const TDocument&) = delete;
  TDocument& operator=(const TDocument&) = delete;

  // A file by name ("-" is standard input).
  void Open(const std::string& fileName);
  // A stream the caller keeps alive until the document is destroyed; name (may be empty)
  // gives the extension when the content names no format, and is the name messages give
  // ("-" when empty).
  void Open(TStream& stream, const std::string& name = "");
  // A block of memory the caller keeps alive until the document is destroyed.
  void Open(const void* data, size_t size, const std::string& name = "");
  void Load();

  const OpenOptions& Options() const { return options_; }
  // The detected (or given) type, "" until known; set even when Open raised because the
  // format's reader is not built in.
  const std::string& Type() const { return type_; }
  // The format table's row; nullptr before Open succeeded.
  const ReaderEntry* Entry() const { return entry_; }
  // The reader; nullptr before Open succeeded.
  TMSWBaseDocument* Reader() { return reader_.get(); }

  // The text items (empty when they went to OpenOptions::textSink).
  const TWideStrings& Text() const;
  // The text items were handed to OpenOptions::textSink as they came.
  bool Streamed() const { return streamed_; }
  // The reader's extra lists (footnotes, headers, ... of Word documents), in output order.
  std::vector<NamedList> Lists();
  // The document as one text, item by item, for every host that writes it: the prologue of
  // the output format, the body, then for Word documents the stories that follow it
  // (footnotes, endnotes, comments, then each distinct header and footer line; with
  // OpenOptions::macros the VBA source), then the epilogue; the empty prologue and epilogue
  // of plain text are left out. The text limit covers the stories too. A streamed document
  // has had the same items handed to OpenOptions::textSink by Load, and gives none here.
  void ForEachTextItem(const std::function<void(const std::u16string& item, TItemKind kind)>& add) const;
  // Paged formats (PDF): one string per page (the body items); empty for others and for a
  // streamed document.
  bool HasPages() const { return entry_ && entry_->pages; }
  std::vector<std::u16string> Pages() const;
  // A paged format's body item as its page's text: without the form feed that parts it
  // from the page before in plain text.
  static std::u16string PageOf(const std::u16string& item) {
    return !item.empty() && item[0] == u'\f' ? item.substr(1) : item;
  }
  // The properties; nullptr for readers that have none.
  TKxWordSummaryInformation* Properties();
  // The bytes of the cover picture as the book stores them (e-books); empty when there is
  // none.
  std::string Cover();
  // The text limit was reached.
  bool TextTruncated() const { return reader_ && reader_->TextTruncated(); }

 private:
  void Prepare(const std::string& name);
  // Word documents: the stories written after the body.
  bool HasStories() const { return entry_ && entry_->stories && reader_ && options_.stories; }
  void WriteStories();

  OpenOptions options_;
  std::unique_ptr<TStream> ownStream_;
  TStream* stream_ = nullptr;
  std::string name_;
  std::string type_;
  const ReaderEntry* entry_ = nullptr;
  std::unique_ptr<TMSWBaseDocument> reader_;
  bool streamed_ = false;
};

// Opens and reads in one call.
std::unique_ptr<TDocument> OpenDocument(const std::string& fileName, const OpenOptions& options = {});
std::unique_ptr<TDocument> OpenDocument(TStream& stream, const std::string& name = "",
                                        const OpenOptions& options = {});
std::unique_ptr<TDocument> OpenDocument(const void* data, size_t size, const std::string& name = "",
                                        const OpenOptions& options = {});

}  // namespace vextrel

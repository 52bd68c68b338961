// A document's output as the hosts write it: its text item by item in the output format, its
// properties, and its JSON record (the command line's --json object, the server's /v1/extract
// answer): one writer for every host.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "batch/Output.h"
#include "formats/Document.h"
#include "framework/Exceptions.h"
#include "framework/MSW_Sum.h"

namespace vextrel::batch {

// Writes text items, each followed by a line break, encoded for the output format
// (TextEncoder), in large blocks to sink.
class ItemWriter {
 public:
  ItemWriter(TMSTextFormating format, std::function<void(std::string_view)> sink)
      : encoder_(format), sink_(std::move(sink)) {}
  void Add(std::u16string_view s);
  // Writes what is held back.
  void Finish();

 private:
  void Put(std::u16string_view s);
  void Flush();
  TextEncoder encoder_;
  std::function<void(std::string_view)> sink_;
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0, cap_ = 0;
};

// The document's text (TDocument::ForEachTextItem), encoded.
std::string DocumentText(const TDocument& document, TMSTextFormating format);
// A list of a Word document (footnotes, headers, ...), encoded, without the empty prologue
// and epilogue of plain text.
std::string ListText(const TWideStrings& list, TMSTextFormating format);

// Calls add for each property worth writing: strings that are not empty (valid UTF-8),
// numbers that are not zero, dates that are set (ISO 8601 local date-time); isString tells
// whether the value is quoted in JSON.
void ForEachProperty(
    TKxWordSummaryInformation* info,
    const std::function<void(const char* name, const std::string& value, bool isString)>& add);
// The properties as one "Name: value" line each.
std::string PropertyLines(TKxWordSummaryInformation* info);

// What a JSON record holds beside the document.
struct RecordSettings {
  TMSTextFormating format = tfPlainText;
  bool text = true;  // write "text" and "pages" (off: the properties only)
};

// Appends the JSON record of a document that was opened (or failed to open) as document,
// ending in a line feed: file, type, error (and its kind), text, properties, lists, pages.
void AppendJsonRecord(std::string& out, std::string_view file, TDocument& document, const std::string& error,
                      TErrorKind kind, const RecordSettings& settings);
// The JSON record of a file that gave no record of its own (not found, crashed, ...).
std::string ErrorRecord(std::string_view file, const std::string& error, TErrorKind kind);

}  // namespace vextrel::batch

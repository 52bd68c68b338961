// The wide string list and the base of every document component.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Embedded.h"
#include "framework/Exceptions.h"
#include "framework/Streams.h"

namespace vextrel {

// Ordered list of UTF-16 strings in which components collect their output.
class TWideStrings {
 public:
  TWideStrings() = default;
  TWideStrings(const TWideStrings&) = delete;
  TWideStrings& operator=(const TWideStrings&) = delete;
  virtual ~TWideStrings() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  // The item at index, or the empty string outside 0..Count-1.
  std::u16string Get(int index) const;
  // Reference to the item (no copy); an empty string outside the range.
  const std::u16string& Item(int index) const;
  int Add(const std::u16string& s);
  int Add(std::u16string&& s);
  // Index 0..Count; other indexes raise "WideStrings index out of bounds".
  void Insert(int index, std::u16string s);
  // Inserts like Insert; never replaces an item.
  void Put(int index, std::u16string s) { Insert(index, std::move(s)); }
  int IndexOf(std::u16string_view s) const;
  int IndexOfIgnoreCase(std::u16string_view s) const;
  static int WideCompareText(std::u16string_view s1, std::u16string_view s2);
  void Clear();
  // All items, each followed by CR LF.
  virtual std::u16string GetTextStr() const;
  // The same joined text in the ANSI code page.
  std::string GetText() const;
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;
  bool SaveAsUnicode() const { return saveAsUnicode_; }
  void SetSaveAsUnicode(bool v) { saveAsUnicode_ = v; }

  // Direct access for the component base (the length-limited accumulation).
  std::u16string& MutableItem(int index) { return items_[static_cast<size_t>(index)]; }

  // Streaming: with a sink set, Add hands each new item to the sink and keeps nothing, so a
  // host that writes text as it comes needs no memory for the whole document.
  using TSink = std::function<void(const std::u16string&)>;
  void SetSink(TSink sink) { sink_ = std::move(sink); }
  bool HasSink() const { return static_cast<bool>(sink_); }
  // Characters that went to the sink since the last Clear (for the length limit).
  size_t& Streamed() { return streamed_; }

 private:
  std::vector<std::u16string> items_;
  bool saveAsUnicode_ = true;
  TSink sink_;
  size_t streamed_ = 0;
};

enum TMSTextFormating { tfPlainText = 0, tfRTF = 1, tfHTML = 2 };

enum TKxWParseItem { wpiText = 0, wpiVBA = 1, wpiPictures = 2, wpiSummaryInformation = 3, wpiHiddenText = 4 };

// A set of TKxWParseItem held in one byte, bit n for ordinal n.
class TKxWParseItems {
 public:
  constexpr TKxWParseItems() = default;
  constexpr explicit TKxWParseItems(uint8_t bits) : bits_(bits) {}
  constexpr TKxWParseItems(std::initializer_list<TKxWParseItem> items) {
    for (auto i : items) bits_ = static_cast<uint8_t>(bits_ | (1u << i));
  }
  constexpr bool Contains(TKxWParseItem i) const { return (bits_ >> i) & 1u; }
  void Include(TKxWParseItem i) { bits_ = static_cast<uint8_t>(bits_ | (1u << i)); }
  void Exclude(TKxWParseItem i) { bits_ = static_cast<uint8_t>(bits_ & ~(1u << i)); }
  constexpr uint8_t Bits() const { return bits_; }
  bool operator==(const TKxWParseItems& o) const { return bits_ == o.bits_; }

 private:
  uint8_t bits_ = 0;
};

enum TKxWordSysChar {
  scUnknown = 0,
  scRowEnd = 1,
  scColumnEnd = 2,
  scParagraphEnd = 3,
  scFieldBegin = 4,
  scFieldMiddle = 5,
  scFieldEnd = 6,
  scTime = 7,
  scDateTimePicture = 8,
  scHyperlink = 9,
  scTOC = 10,
  scTOC_From_Range = 11,
  scPage = 12,
  scNumPages = 13,
  scEmbed = 14,
  scEditTime = 15,
  scSpeicherdat = 16,
  scDateIName = 17,
  scTextField = 18,
  scFieldAttributes = 19,
  scIncludePicture = 20,
  scEndOfPage = 21
};

class TMSWBaseDocument;
class TKxWordSummaryInformation;
class TTextWriter;

// What an item of the body writer's output is.
enum class TItemKind : uint8_t { Prologue, Body, Epilogue };
// Receives the body writer's items as they are made, in their final order; DocumentText then
// keeps none of them.
using TTextOutput = std::function<void(const std::u16string& item, TItemKind kind)>;

using TNotifyEvent = std::function<void(TMSWBaseDocument& Sender)>;
using TMSWTextChange = std::function<void(TMSWBaseDocument& Sender, std::u16string& AText)>;
using TMSWordConvertSysCharEvent = std::function<void(TMSWBaseDocument& Sender, TKxWordSysChar SysChar,
                                                      const std::u16string& Value, std::u16string& Result)>;

// Ceiling for decompressed data of one document (bytes); readers stop inflating past it.
constexpr uint64_t kDefaultMaxDecompressedSize = uint64_t(1) << 30;

class TMSWBaseDocument {
 public:
  TMSWBaseDocument();
  virtual ~TMSWBaseDocument();
  TMSWBaseDocument(const TMSWBaseDocument&) = delete;
  TMSWBaseDocument& operator=(const TMSWBaseDocument&) = delete;

  // Published properties.
  std::string About() const { return "1.48"; }
  void SetAbout(const std::string&) {}
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& v) {
    if (v != fileName_) fileName_ = v;
  }
  TMSTextFormating TextFormating() const { return textFormating_; }
  void SetTextFormating(TMSTextFormating v) { textFormating_ = v; }
  int32_t MaxTextLength() const { return maxTextLength_; }
  void SetMaxTextLength(int32_t v) { maxTextLength_ = v; }
  TKxWParseItems ParseItems() const { return parseItems_; }
  void SetParseItems(TKxWParseItems v) { parseItems_ = v; }
  bool ConvertSysCharacters() const { return convertSysCharacters_; }
  void SetConvertSysCharacters(bool v) { convertSysCharacters_ = v; }
  // Ceiling for decompressed bytes per document (not a property of the original component).
  uint64_t MaxDecompressedSize() const { return maxDecompressedSize_; }
  void SetMaxDecompressedSize(uint64_t v) { maxDecompressedSize_ = v; }
  // Code page of this document's 8-bit text that names none (0: the process-wide default,
  // GetAnsiCodePage). AnsiCodePage() always gives the page in force.
  int AnsiCodePage() const;
  void SetAnsiCodePage(int codePage) { ansiCodePage_ = codePage; }

  TMSWordConvertSysCharEvent OnConvertSysChar;
  TNotifyEvent OnBeforeExecute;
  TNotifyEvent OnAfterExecute;
  TMSWTextChange OnBeforeText;
  TMSWTextChange OnAfterText;

  TWideStrings& DocumentText() { return *documentText_; }
  const TWideStrings& DocumentText() const { return *documentText_; }

  void Execute();
  // File names are UTF-8. Checks that the file exists, opens it read-only and reads it
  // through LoadFromStream; readers that open a file otherwise (as a compound file) or
  // check it first override it.
  virtual void LoadFromFile(const std::string& fileName);
  virtual void LoadFromStream(TStream& stream);
  virtual void LoadFromOLEStream(TStream& stream);
  virtual bool IsPasswordProtected() { return false; }
  virtual void ClearInternalLists();
  virtual void AddText(const std::u16string& value, TWideStrings& list);

  std::u16string GetTextStart();
  std::u16string GetTextFinish();

  // The properties record of components that have one, else nullptr.
  virtual TKxWordSummaryInformation* GetSummaryInformation() { return nullptr; }

  bool TextTruncated() const { return textTruncated_; }

  // What the last load could not follow (framework/Exceptions.h, TWarning), in the order
  // found; emptied at the start of every load. A reader that stops early because of a
  // structure it cannot follow, or passes over a part, says so here.
  const std::vector<TWarning>& Warnings() const { return warnings_; }
  // Records a warning; the same kind and message is kept once, and past kMaxWarnings one last
  // warning says that more were left out.
  void AddWarning(TWarningKind kind, std::string message);
  static constexpr size_t kMaxWarnings = 100;

  // The writer of DocumentText in the current format and limit (framework/TextSink.h); made
  // anew by ClearInternalLists, so at the start of every load.
  TTextWriter& BodyWriter();
  // The body writer keeps the epilogue back when its body is done (TTextWriter::WriteEpilogue).
  bool HoldEpilogue() const { return holdEpilogue_; }
  void SetHoldEpilogue(bool v) { holdEpilogue_ = v; }
  // Where the body writer's items go instead of DocumentText (a host that writes text as it
  // comes); empty: DocumentText.
  const TTextOutput& TextOutput() const { return textOutput_; }
  void SetTextOutput(TTextOutput output) { textOutput_ = std::move(output); }
  // The body's items go on as they are made (to the text output or the list's sink), so
  // DocumentText does not keep them: a reader cannot take back what it wrote.
  bool TextStreamed() const { return textOutput_ || documentText_->HasSink(); }

  // Documents inside this one (framework/Embedded.h): the front door sets the handler when
  // it reads them; a reader reports each part it holds through ReportPart, where it holds it
  // (a part in place is written into the body writer then).
  // With children false only parts in place are read (the others are dropped).
  void SetPartHandler(TPartHandler handler, bool children) {
    partHandler_ = std::move(handler);
    wantsChildren_ = children && partHandler_;
  }
  // Children are read: a reader may skip finding its children when they are not.
  bool WantsChildren() const { return wantsChildren_; }
  void ReportPart(TEmbeddedPart& part) {
    if (partHandler_) partHandler_(part);
  }

 protected:
  virtual void InternalLoadFromOLEStream(TStream& stream) { LoadFromStream(stream); }
  // Raises strFileNotFound unless fileName names a file ("-" is standard input).
  static void CheckFileExists(const std::string& fileName);
  // For a reader that starts its body again (DocumentText emptied): a new body writer.
  void ResetBodyWriter();

  bool textTruncated_ = false;

 private:
  friend class TTextWriter;
  std::unique_ptr<TTextWriter> bodyWriter_;
  std::string fileName_;
  TMSTextFormating textFormating_ = tfPlainText;
  int32_t maxTextLength_ = 0;
  TKxWParseItems parseItems_{wpiText, wpiSummaryInformation};
  bool convertSysCharacters_ = true;
  uint64_t maxDecompressedSize_ = kDefaultMaxDecompressedSize;
  int ansiCodePage_ = 0;
  bool holdEpilogue_ = false;
  TTextOutput textOutput_;
  TPartHandler partHandler_;
  bool wantsChildren_ = false;
  std::unique_ptr<TWideStrings> documentText_;
  std::vector<TWarning> warnings_;
};

// Maps a font size in points to an HTML font size attribute value.
std::string GetHTMLFontSize(int size);

// Document text escaped for a format as the writers escape it (framework/TextSink.h,
// TTextWriter::AppendText): HTML & < > (and " when inAttribute), RTF \ { }.
std::u16string Escaped(std::u16string_view text, TMSTextFormating format, bool inAttribute = false);
// ASCII literal to UTF-16.
std::u16string U16(std::string_view ascii);

}  // namespace vextrel

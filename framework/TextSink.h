// How text leaves a reader: readers report the structure of what they read (paragraphs, runs
// of text, tabs, breaks, tables, list labels, headings) to a TTextSink; a writer of one output
// format (plain text, RTF, HTML) turns it into the items of a TWideStrings. The writers own
// escaping, the prologue and epilogue, the markup each reader's format defines for its
// structure (TMarkup), the text limit and the filtering of characters that are not text.
//
//   TTextWriter& w = BodyWriter();   // of the document's DocumentText
//   w.BeginDocument();
//   w.BeginParagraph();
//   w.Text(u"Hello ");  w.Tab();  w.Text(u"world");
//   w.EndParagraph();                // an item: "Hello \tworld", "<p>Hello &#9;world</p>", ...
//   w.EndDocument();                 // the epilogue, also after the limit was reached
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "framework/MSWBase.h"

namespace vextrel {

// Markup that one reader's format defines for its own structure, written by the writer of the
// output format from its table (TextWriter.cpp). The name says the reader and the meaning.
enum class TMarkup : uint16_t {
  None = 0,
  // Shared by several readers.
  EmptyLine,      // an empty line of a book: CR LF, "<br>" CR LF, CR LF "\line "
  LineBreakCRLF,  // a line break that ends in CR LF in RTF and HTML too (Word binary)
  PageBreakPara,  // a page or section end given as a paragraph (Word binary)

  // Word binary and Word XML.
  WordParagraphEnd,  // CR LF; "<p></p>" CR LF; CR LF "\par "
  WordCellEnd,       // the end of a table cell
  WordRowEnd,        // the end of a table row (Word binary: plain CR, the next mark gives LF)
  WordLabelTab,      // the tab after a list label inserted at a paragraph's start
  WordXDeleted,      // Word XML deleted text: "-", or HTML "<s>" ... "</s>"
  WordXDeletedEnd,
  WordXInserted,  // inserted text: "+", or HTML "<u>" ... "</u>"
  WordXInsertedEnd,
  WordXFont,  // HTML emphasis of a paragraph style: "<font>", "<b>", "<i>" ...
  WordXBold,
  WordXItalic,
  WordXBoldEnd,
  WordXItalicEnd,
  WordXFontEnd,
  WordXTable,  // HTML table items: "<table border="1">", "  <tr>", "    <td>" ...
  WordXRow,
  WordXCell,
  WordXTableEnd,
  WordXRowEnd,
  WordXCellEnd,
  // (end of Word binary and Word XML)

  // OpenDocument.
  OOTable,       // "<table border="1">" (HTML)
  OOTableClass,  // the same with the class of its first paragraph style (MarkupItem value)
  OOTableEnd,
  OORow,
  OORowEnd,  // "  <tr>", "  </tr>" (HTML)
  OOCell,
  OOCellEnd,  // "    <td>", "    </td>" (HTML)
  OOList,
  OOListEnd,  // "<ul>", "</ul>" (HTML)
  OOListItem,
  OOListItemEnd,  // "  <li>", "  </li>" (HTML)
  OOPicture,      // a picture's reference (MarkupItem value): its text; "<img src=...><br>"
  OOStyleSheet,
  OOStyleSheetEnd,  // the style sheet of the automatic styles (HTML)
  OOStyleRule,      // one rule of it (MarkupItem value)
  // (end of OpenDocument)

  // PalmDoc, WordPerfect, Write.
  PalmLineBreak,  // a line of a book and the next: CR LF; "\par" CR LF; "<br>" CR LF
  PalmLineEnd,    // the last line of an item (the list adds its CR LF): "\par"; "<br>"
  WpLineBreak,    // WordPerfect's output pieces
  WpParagraphBreak,
  WpPageBreak,
  WpSimpleBreak,
  WpTab,        // "\pard\tab " in RTF, a tab character otherwise
  WpCenterTab,  // RTF centres, plain text gets a tab
  WpRightTab,
  WpFirstIndent,  // RTF only: %1 inches
  WpRightIndent,
  WpJustifyLeft,  // justification: closed by WpCenterEnd or WpDivEnd
  WpJustifyFull,
  WpJustifyCenter,
  WpJustifyRight,
  WpCenterEnd,
  WpDivEnd,
  WpFont,  // %1 font number, %2 RTF size (half points), %3 HTML size
  WpFontEnd,
  LegacySuperscript,  // attributes of WordPerfect and Write, each with its end
  LegacySuperscriptEnd,
  LegacySubscript,
  LegacySubscriptEnd,
  LegacyItalic,
  LegacyItalicEnd,
  LegacyBold,
  LegacyBoldEnd,
  LegacyStrike,
  LegacyStrikeEnd,
  LegacyUnderline,
  LegacyUnderlineEnd,
  WriParagraph,  // a Write paragraph and its end
  WriParagraphEnd,
  WriFont,      // a character run: %1 font code, %2 size (half points); ended by WriFontEnd
  WriFontFace,  // %1 the face name
  WriFontSize,  // %1 size (half points), %2 HTML size
  WriFontTagEnd,
  WriFontEnd,
  // (end of PalmDoc, WordPerfect, Write)

  // PDF.
  PdfLineBreak,  // between the lines of a page: CR LF; "\par" CR LF; "<br>" CR LF
  PdfPageBreak,  // before every page but the first: a form feed in plain text; nothing else
  // (end of PDF)

  // RTF and HTML readers, FictionBook, EPUB.
  // (end of RTF and HTML readers, FictionBook, EPUB)

  // Workbooks and presentations (Office Open XML and binary): written through
  // framework/KxWOfficeText.h.
  SheetTable,     // a sheet's table: "<table border="1">" (HTML), an item of its own
  SheetTableEnd,  // "</table>"
  SheetCell,      // the first cell of a row (a paragraph framed "<tr>"): "<td>" (HTML)
  SheetCellNext,  // from one cell to the next: a tab; "\tab "; "</td><td>"
  SheetCellEnd,   // the end of a row's last cell: "</td>" (HTML)
  SlideBegin,     // a slide: "<div class="slide">" (HTML), an item of its own
  SlideEnd,       // "</div>"
  SlideNotes,     // the notes of a slide: "<div class="notes">" (HTML), an item of its own
  SlideNotesEnd,  // "</div>"
  // (end of workbooks and presentations)

  Count
};

// Paragraph kinds a writer knows how to frame.
struct TParagraphStyle {
  int heading = 0;                // 1-6: a heading of that level (HTML "h1".."h6"), 0: none
  std::string_view htmlTag;       // HTML element other than "p" (e.g. "h1", "li"); empty: "p"
  std::u16string_view htmlClass;  // HTML class attribute (escaped by the writer); empty: none
};

// The interface a reader writes to.
class TTextSink {
 public:
  virtual ~TTextSink() = default;

  // The prologue of the output format, as its own item.
  virtual void BeginDocument() = 0;
  // Closes what is open (a paragraph, markup spans) and writes the epilogue as its own item.
  virtual void EndDocument() = 0;

  virtual void BeginParagraph(const TParagraphStyle& style = {}) = 0;
  // Ends the paragraph: one item of the output.
  virtual void EndParagraph() = 0;

  // Document text: escaped by the writer; control characters other than tab, line feed and
  // carriage return are dropped, U+000B is a line break.
  virtual void Text(std::u16string_view text) = 0;
  virtual void Tab() = 0;
  virtual void LineBreak() = 0;
  virtual void PageBreak() = 0;

  // A list label ("1.", "a)", "•") and what follows it (a tab, a blank, nothing).
  virtual void ListLabel(std::u16string_view label, std::u16string_view separator) = 0;

  // Markup of the reader's own format; Open/Close pairs are closed by EndDocument when the
  // text stops early.
  virtual void Markup(TMarkup markup) = 0;

  // The text limit was reached: what follows is dropped (readers may stop reading).
  virtual bool Full() const = 0;
};

// The writer of one TWideStrings in one output format. Created by the document base for
// DocumentText (TMSWBaseDocument::BodyWriter) and by readers for their other lists.
class TTextWriter : public TTextSink {
 public:
  // doc gives the format, the limit (MaxTextLength), the prologue and epilogue
  // (GetTextStart/GetTextFinish with their events) and TextTruncated; list receives the items.
  TTextWriter(TMSWBaseDocument& doc, TWideStrings& list);
  // A writer of list with its own format and limit (0: none).
  TTextWriter(TMSWBaseDocument& doc, TWideStrings& list, TMSTextFormating format, int64_t maxLength);

  TMSTextFormating Format() const { return format_; }
  TWideStrings& List() { return list_; }

  void BeginDocument() override;
  void EndDocument() override;
  void BeginParagraph(const TParagraphStyle& style = {}) override;
  void EndParagraph() override;
  void Text(std::u16string_view text) override;
  void Tab() override;
  void LineBreak() override;
  void PageBreak() override;
  void ListLabel(std::u16string_view label, std::u16string_view separator) override;
  void Markup(TMarkup markup) override;
  bool Full() const override { return full_; }
  // Document text the reader knows to hold no control character other than tab, line feed
  // and carriage return (e.g. printable ASCII, or text it has checked): as Text writes it,
  // without searching it for control characters again.
  void CheckedText(std::u16string_view text);
  // Markup that closes what the reader opened with Markup: written also once the limit is
  // reached, so what went out is closed (the reader closes only what it opened).
  void Close(TMarkup markup);

  // Ends the current item as it is (also an empty one) without paragraph framing: for readers
  // whose items are not paragraphs (a page of PDF, a line of a book).
  void EndItem();
  // The current item so far (for readers that edit it before it ends, e.g. list labels
  // inserted at the paragraph's start).
  std::u16string& Current() { return item_; }
  bool InParagraph() const { return inParagraph_; }

  // An item already in the output format (a paragraph of another list of the same document,
  // written after the body) holding textLength characters of text: written whole when they
  // fit the limit, else dropped and the writer is full, so the output stays well formed.
  // A streaming list or an output gets it without a copy.
  void Item(const std::u16string& formatted, size_t textLength);

  // With HoldEpilogue set (by the writer's constructor from the document's HoldEpilogue),
  // EndDocument keeps the epilogue back: the front door writes the stories of a Word document
  // after the body, then calls WriteEpilogue.
  void SetHoldEpilogue(bool v) { holdEpilogue_ = v; }
  // An empty prologue or epilogue (plain text) is no item: for readers whose lists hold only
  // their paragraphs then.
  void SetSkipEmptyFrame(bool v) { skipEmptyFrame_ = v; }
  bool EpilogueHeld() const { return epilogueHeld_; }
  void WriteEpilogue();

  // Where the framing items are in List(): the prologue's and the epilogue's index (-1: none
  // written). With a limit the list holds one item (joined): the spans of the prologue, the
  // body and the epilogue in it, each without its line end. In the single-item mode the
  // prologue, the body and the epilogue are one item (single), whose end is epilogueEnd.
  struct TFrame {
    int prologue = -1;
    int epilogue = -1;
    bool joined = false;
    bool single = false;
    size_t prologueEnd = 0;
    size_t bodyBegin = 0;
    size_t bodyEnd = 0;
    size_t epilogueBegin = 0;
    size_t epilogueEnd = 0;
  };
  const TFrame& Frame() const { return frame_; }
  // An item of m's markup alone; nothing where the format has none, or once the writer is
  // full. value stands for the markup's "%s", escaped for where it stands (in HTML an
  // attribute value).
  void MarkupItem(TMarkup m, std::u16string_view value = {});
  // HTML: an item holding the start tag of element name (with end: its end tag), for the
  // structure a reader keeps (tables, lists); nothing in other formats, or once full.
  void ElementItem(std::string_view name, bool end);
  // The format carries styles (RTF, HTML): readers collect the styles they show for it.
  bool Styled() const { return format_ != tfPlainText; }

  // Characters of document text still allowed (INT64_MAX without a limit).
  int64_t Budget() const { return budget_; }

  // The whole document as one item (prologue, everything written, epilogue), for readers
  // that hand their document over in one piece. Set before BeginDocument. The frame then
  // says joined, with the body's span in that item.
  void SetSingleItem(bool v) { singleItem_ = v; }

  // Markup whose string holds "%1".."%9": they stand for args[0..8], written escaped for
  // the format (as attribute values in HTML).
  void Markup(TMarkup markup, std::initializer_list<std::u16string_view> args);
  // A span of the reader's markup: open (with args as above) is written now, close when the
  // reader calls CloseSpan(close) or, for spans still open then, by EndDocument (the latest
  // first), so that text cut by the limit leaves no element open. Nothing once full.
  void OpenSpan(TMarkup open, TMarkup close, std::initializer_list<std::u16string_view> args = {});
  // Writes close and ends the latest open span it closes (also once full); nothing when no
  // such span is open.
  void CloseSpan(TMarkup close);
  // As CloseSpan, for readers whose spans may end out of order: the spans opened after it
  // are ended first and opened again after it (their open markup with its arguments, not
  // what was written after it), so that the elements nest; spans whose end writes nothing
  // in the format are left as they are.
  void CloseSpanNested(TMarkup close);

  // Document text as 8-bit text of code page codePage (0: the ANSI code page), as Text
  // writes it; where nothing in it needs changing (plain text without control characters)
  // it is converted straight into the item.
  void AnsiText(std::string_view bytes, int codePage = 0);
  // The same appended to out in format, for work away from the writer (e.g. worker threads);
  // returns the characters of text. scratch is working space.
  static size_t AppendAnsiText(std::u16string& out, std::string_view bytes, int codePage,
                               TMSTextFormating format, std::u16string& scratch);
  // AppendText for long runs of text: the same result, what needs no change is passed in
  // blocks; with lineBreak given, each CR LF of text is written as lineBreak. Returns the
  // characters of text (CR LF pairs so written not counted).
  static size_t AppendLongText(std::u16string& out, std::u16string_view text, TMSTextFormating format,
                               std::u16string_view lineBreak = {});

  // Escaping of document text for a format (HTML & < >, and " in attributes; RTF \ { }),
  // with control characters dropped (U+000B: the format's line break).
  static void AppendText(std::u16string& out, std::u16string_view text, TMSTextFormating format,
                         bool inAttribute = false);
  // The prologue and epilogue of a format (before the document's OnBeforeText/OnAfterText).
  static std::u16string Prologue(TMSTextFormating format, int codePage);
  static std::u16string Epilogue(TMSTextFormating format);
  // The markup of m in format f.
  static std::u16string_view MarkupText(TMarkup m, TMSTextFormating f);

 private:
  // Counts n characters of text; returns how many of them fit.
  size_t Take(size_t n);
  void Emit(std::u16string&& item, TItemKind kind = TItemKind::Body);
  // Ends what is open for an item of textLength characters of text: false when it does not
  // fit the limit (the writer is then full).
  bool StartItem(size_t textLength);
  void Reached();
  void EmitFrame(std::u16string&& item, TItemKind kind);

  TMSWBaseDocument& doc_;
  TWideStrings& list_;
  TMSTextFormating format_;
  int64_t budget_;
  bool limited_;
  bool full_ = false;
  bool inParagraph_ = false;
  bool holdEpilogue_ = false;
  bool epilogueHeld_ = false;
  bool ended_ = false;
  bool skipEmptyFrame_ = false;
  std::string closeTag_;
  std::u16string item_;
  TFrame frame_;
  TTextOutput output_;
  bool singleItem_ = false;
  size_t singleBody_ = 0;  // single item: where the body begins
  struct Span {
    TMarkup close;
    std::u16string open;  // as written, kept where the end writes something
  };
  std::vector<Span> spans_;  // the open spans, the latest last
  std::u16string scratch_;
};

}  // namespace vextrel

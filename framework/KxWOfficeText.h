// Sheets and slides through a text writer, the same for every workbook and presentation
// reader (Office Open XML and binary):
//
//   TSheetWriter sheet(w);
//   sheet.BeginSheet(u"Sheet1");      // the name as a paragraph ("<h2>" in HTML), the table
//   sheet.Cell(0, u"Item");  sheet.Cell(2, u"3");   // "Item\t\t3"; cells of one row
//   sheet.EndRow();                   // rows without text are no paragraph
//   sheet.EndSheet();                 // "</table>" in HTML, also once the limit is reached
//
//   TSlideWriter slide(w);
//   slide.BeginSlide();               // "<div class="slide">" in HTML
//   w.BeginParagraph(TSlideWriter::TitleStyle());  ...  w.EndParagraph();
//   w.BeginParagraph();  ...  w.EndParagraph();     // one paragraph per paragraph of text
//   slide.BeginNotes();  ...  slide.EndNotes();     // the slide's notes, "<div class="notes">"
//   slide.EndSlide();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/TextSink.h"

namespace vextrel {

// Columns of a sheet (A..XFD); cells beyond are none.
constexpr uint32_t kMaxSheetColumns = 16384;
// Rows of a sheet (1..1048576).
constexpr uint32_t kMaxSheetRows = 1048576;

class TSheetWriter {
 public:
  explicit TSheetWriter(TTextWriter& w) : w_(w) {}
  ~TSheetWriter() { EndSheet(); }
  TSheetWriter(const TSheetWriter&) = delete;
  TSheetWriter& operator=(const TSheetWriter&) = delete;

  // The sheet's name as a paragraph (a heading in HTML), then the start of its table.
  void BeginSheet(std::u16string_view name);
  // The text of the cell in column (0-based) of the current row: the cells between the last
  // one written and this one are empty ones (a tab each in plain text). Empty text writes
  // nothing, so empty trailing cells are dropped; a column at or before the last one written
  // follows it directly. Line ends in the text are line breaks.
  void Cell(uint32_t column, std::u16string_view text);
  // Ends the current row (a paragraph when any of its cells held text).
  void EndRow();
  // Ends the row and the sheet's table.
  void EndSheet();
  // A table without a name (a table of a slide): as BeginSheet without the name.
  void BeginTable();
  // The current row holds text.
  bool RowOpen() const { return rowOpen_; }

 private:
  TTextWriter& w_;
  bool tableOpen_ = false;
  bool rowOpen_ = false;
  bool cellOpen_ = false;
  uint32_t column_ = 0;
  std::u16string scratch_;
};

class TSlideWriter {
 public:
  explicit TSlideWriter(TTextWriter& w) : w_(w) {}
  ~TSlideWriter() { EndSlide(); }
  TSlideWriter(const TSlideWriter&) = delete;
  TSlideWriter& operator=(const TSlideWriter&) = delete;

  // The paragraphs of a slide's title: headings in HTML.
  static TParagraphStyle TitleStyle() {
    TParagraphStyle s;
    s.heading = 2;
    return s;
  }
  void BeginSlide();
  // The slide's notes, after its text.
  void BeginNotes();
  void EndNotes();
  // Ends the notes and the slide.
  void EndSlide();

 private:
  // Writes m as an item of its own; true when it wrote one.
  bool Open(TMarkup m);
  // Writes m as an item of its own also once the writer is full.
  void CloseItem(TMarkup m);

  TTextWriter& w_;
  bool slideOpen_ = false;
  bool notesOpen_ = false;
};

// A list of extra text of a workbook or presentation (comments, headers, footers): one
// paragraph per text, in the document's format in List(), and kept to be written after the
// body through its writer.
class TOfficeStory {
 public:
  TOfficeStory() : list_(std::make_unique<TWideStrings>()) {}
  TWideStrings& List() { return *list_; }
  void Clear();
  // Adds a paragraph (nothing for empty text); its line ends are line breaks.
  void Add(TMSWBaseDocument& doc, std::u16string_view text);
  // Writes the paragraphs to w (the body's writer, after the body).
  void Write(TTextWriter& w) const;
  bool Empty() const { return texts_.empty(); }

 private:
  std::unique_ptr<TWideStrings> list_;
  std::vector<std::u16string> texts_;
};

// Document text with its line ends (CR LF, CR, LF) as line breaks (U+000B), for TTextWriter::Text.
void AppendLineBreakText(std::u16string& out, std::u16string_view text);

}  // namespace vextrel

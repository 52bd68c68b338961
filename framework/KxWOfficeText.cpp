// Sheets and slides through a text writer.
#include "framework/KxWOfficeText.h"

namespace vextrel {

namespace {

// True when the writer's output format has text for m; formats without such markup give an empty
// string.
bool Writes(TTextWriter& w, TMarkup m) { return !TTextWriter::MarkupText(m, w.Format()).empty(); }

// Ends what is open and writes m as an item of its own, also once the writer is full (the
// end of markup whose start went out).
void CloseItem(TTextWriter& w, TMarkup m) {
  if (w.InParagraph()) w.EndParagraph();
  else if (!w.Current().empty()) w.EndItem();
  w.Close(m);
  w.EndItem();
}

}  // namespace

// Each line end becomes one U+000B, with CR LF counting as one: "a\r\nb\nc" gives a, U+000B, b,
// U+000B, c.
void AppendLineBreakText(std::u16string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      out += u'\x0B';
    } else if (c == u'\n') {
      out += u'\x0B';
    } else {
      out += c;
    }
  }
}

void TSheetWriter::BeginSheet(std::u16string_view name) {
  EndSheet();
  if (w_.Full()) return;
  TParagraphStyle heading;
  heading.heading = 2;
  w_.BeginParagraph(heading);
  w_.Text(name);
  w_.EndParagraph();
  BeginTable();
}

void TSheetWriter::BeginTable() {
  EndSheet();
  // Without table markup in the output format tableOpen_ stays false, so EndSheet writes no end
  // for a start that never went out; rows are still written.
  if (w_.Full() || !Writes(w_, TMarkup::SheetTable)) return;
  w_.MarkupItem(TMarkup::SheetTable);
  tableOpen_ = true;
}

void TSheetWriter::Cell(uint32_t column, std::u16string_view text) {
  if (text.empty() || w_.Full()) return;
  // Columns past the limit share the last one, and the gap rule below still separates their texts.
  if (column >= kMaxSheetColumns) column = kMaxSheetColumns - 1;
  if (!rowOpen_) {
    TParagraphStyle row;
    row.htmlTag = "tr";
    w_.BeginParagraph(row);
    rowOpen_ = true;
    cellOpen_ = Writes(w_, TMarkup::SheetCell);
    w_.Markup(TMarkup::SheetCell);
    // Empty leading columns keep their place: a first cell in column 3 gets three separators
    // before its text.
    for (uint32_t c = 0; c < column && !w_.Full(); ++c) w_.Markup(TMarkup::SheetCellNext);
  } else {
    // Going from column 2 to 5 writes three separators. A repeated or lower column still gets one,
    // so that two texts never run together.
    const uint32_t gaps = column > column_ ? column - column_ : 1;
    for (uint32_t c = 0; c < gaps && !w_.Full(); ++c) w_.Markup(TMarkup::SheetCellNext);
  }
  column_ = column;
  // One pass over the text that the compiler can vectorise (find_first_of tries each
  // character against the set).
  uint16_t lineEnd = 0;
  for (const char16_t c : text) lineEnd |= uint16_t((c == u'\r') | (c == u'\n'));
  if (!lineEnd) {
    w_.Text(text);
    return;
  }
  scratch_.clear();
  AppendLineBreakText(scratch_, text);
  w_.Text(scratch_);
}

void TSheetWriter::EndRow() {
  if (!rowOpen_) return;
  rowOpen_ = false;
  if (cellOpen_) w_.Close(TMarkup::SheetCellEnd);
  cellOpen_ = false;
  w_.EndParagraph();
}

void TSheetWriter::EndSheet() {
  // The row must end before the table around it, and it may be open even when no table markup was
  // written.
  EndRow();
  if (!tableOpen_) return;
  tableOpen_ = false;
  CloseItem(w_, TMarkup::SheetTableEnd);
}

void TOfficeStory::Clear() {
  list_->Clear();
  texts_.clear();
}

void TOfficeStory::Add(TMSWBaseDocument& doc, std::u16string_view text) {
  if (text.empty()) return;
  std::u16string line;
  AppendLineBreakText(line, text);
  TTextWriter w(doc, *list_, doc.TextFormating(), 0);
  w.BeginParagraph();
  w.Text(line);
  w.EndParagraph();
  texts_.push_back(std::move(line));
}

void TOfficeStory::Write(TTextWriter& w) const {
  for (const std::u16string& t : texts_) {
    if (w.Full()) return;
    w.BeginParagraph();
    w.Text(t);
    w.EndParagraph();
  }
}

bool TSlideWriter::Open(TMarkup m) {
  if (w_.Full() || !Writes(w_, m)) return false;
  w_.MarkupItem(m);
  return true;
}

// The qualified name is needed because this member hides the free function of the same name.
void TSlideWriter::CloseItem(TMarkup m) { vextrel::CloseItem(w_, m); }

void TSlideWriter::BeginSlide() {
  EndSlide();
  slideOpen_ = Open(TMarkup::SlideBegin);
}

void TSlideWriter::BeginNotes() {
  EndNotes();
  notesOpen_ = Open(TMarkup::SlideNotes);
}

void TSlideWriter::EndNotes() {
  // Runs even with no notes open, so BeginNotes also ends a paragraph left open in the slide's
  // body before it writes its marker.
  if (w_.InParagraph()) w_.EndParagraph();
  if (!notesOpen_) return;
  notesOpen_ = false;
  CloseItem(TMarkup::SlideNotesEnd);
}

void TSlideWriter::EndSlide() {
  // Notes lie inside the slide, so their end goes out first.
  EndNotes();
  if (!slideOpen_) return;
  slideOpen_ = false;
  CloseItem(TMarkup::SlideEnd);
}

}  // namespace vextrel

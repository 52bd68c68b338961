// Pieces the binary workbook and presentation readers share: numbers as a cell shows them,
// the sheet title's paragraph and the lists written after the body.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "framework/MSWBase.h"
#include "framework/TextSink.h"

namespace vextrel {

// Appends v as a cell of number format formatId (the built-in number, or that of the
// workbook's own code) shows it; the 1904 date system when date1904.
void AppendDisplayedNumber(std::u16string& out, double v, int formatId, std::u16string_view code,
                           bool date1904);

// The paragraph of a sheet's name before its rows.
TParagraphStyle SheetTitleStyle();

// The paragraph of a slide title.
TParagraphStyle SlideTitleStyle();

// Writes the items of notes (each whole, its lines as line breaks), then each distinct line
// of the items of repeated (headers and footers: each line once), one paragraph each.
void WriteOfficeStories(TTextWriter& w, std::initializer_list<const TWideStrings*> notes,
                        std::initializer_list<const TWideStrings*> repeated);

}  // namespace vextrel

// What the binary workbook and presentation readers share: their base (properties, the
// lists of comments, headers and footers) and the lists written after the body.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "framework/TextSink.h"

namespace vextrel {

class TOleStorage;

class TOfficeBinaryDocument : public TMSWBaseDocument {
 public:
  void ClearInternalLists() override;
  bool IsPasswordProtected() override { return encrypted_; }
  TKxWordSummaryInformation* GetSummaryInformation() override { return &summary_; }
  TKxWordSummaryInformation& SummaryInformation() { return summary_; }

  // The comments (of cells or slides), the headers and the footers, as plain text.
  TWideStrings& Comments() { return comments_; }
  TWideStrings& Headers() { return headers_; }
  TWideStrings& Footers() { return footers_; }
  // Writes what of the lists did not go out with the body through w (after the body).
  virtual void WriteStories(TTextWriter& w) = 0;

 protected:
  // Reads the storage's property sets when they are asked for; damaged ones cost only the
  // properties.
  void ReadProperties(const TOleStorage& storage);

  TKxWordSummaryInformation summary_;
  TWideStrings comments_, headers_, footers_;
  bool encrypted_ = false;
};

// Appends v as a cell of number format formatId (the built-in number, or that of the
// workbook's own code) shows it; the 1904 date system when date1904.
void AppendDisplayedNumber(std::u16string& out, double v, int formatId, std::u16string_view code,
                           bool date1904);

// The paragraph of a sheet's name before its rows.
TParagraphStyle SheetTitleStyle();

// The paragraph of a slide title.
TParagraphStyle SlideTitleStyle();

// Appends v as the General number format shows it where that is quick to tell (most
// values: the shortest text that reads back as v has few enough digits); false when it
// is not, the caller then asks the number format.
bool AppendQuickGeneral(std::u16string& out, double v);

// Writes the items of notes (each whole, its lines as line breaks), then each distinct line
// of the items of repeated (headers and footers: each line once), one paragraph each.
void WriteOfficeStories(TTextWriter& w, std::initializer_list<const TWideStrings*> notes,
                        std::initializer_list<const TWideStrings*> repeated);

}  // namespace vextrel

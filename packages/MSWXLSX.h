// The reader of Office Open XML workbooks (.xlsx, .xlsm, .xltx, .xltm): a ZIP package of
// SpreadsheetML parts. Sheets come in workbook order, each introduced by its name, one
// paragraph per row with the cells' displayed values joined by tabs; cell comments, headers
// and footers are lists of their own, written after the sheets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/KxWNumFormat.h"
#include "framework/KxWOfficeText.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace vextrel {

class TTextWriter;
class TSheetWriter;
class TPackageReader;

inline constexpr const char* strFileIsNotWorkbook = "File %s is not valid Excel workbook";

class TXLSXDocument : public TMSWBaseDocument {
 public:
  TXLSXDocument();
  ~TXLSXDocument() override;

  void LoadFromStream(TStream& stream) override;
  void ClearInternalLists() override;
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }
  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }

  // The cell comments (legacy and threaded), the headers and the footers of every sheet, one
  // item each in the document's format.
  TWideStrings& Comments() { return comments_.List(); }
  TWideStrings& Headers() { return headers_.List(); }
  TWideStrings& Footers() { return footers_.List(); }
  // Writes the comments, headers and footers after the body (through the body's writer).
  void WriteStories(TTextWriter& w);

  // The workbook counts dates from 1904.
  bool Date1904() const { return date1904_; }

 private:
  class SheetWalker;
  void ReadWorkbook(TPackageReader& parts);
  void ReadSharedStrings(const std::string& xml);
  void ReadStyles(const std::string& xml);
  void ReadSheet(const std::string& xml, TTextWriter& w, TSheetWriter& sheet);
  void ReadComments(TPackageReader& parts, const std::string& sheetPart);
  // The format of style index s (General for an index out of range).
  const TNumberFormat& FormatOf(int64_t s);

  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
  TOfficeStory comments_, headers_, footers_;
  // The shared-string table: the characters of every string one after the other, and where
  // each ends.
  std::u16string sharedChars_;
  std::vector<size_t> sharedEnds_;
  std::u16string_view SharedString(size_t i) const {
    const size_t b = i == 0 ? 0 : sharedEnds_[i - 1];
    return std::u16string_view(sharedChars_).substr(b, sharedEnds_[i] - b);
  }
  std::vector<int> xfFormats_;                           // cellXfs: the number format id of each
  std::vector<std::pair<int, std::u16string>> numFmts_;  // the workbook's own format codes
  std::vector<std::pair<int, std::unique_ptr<TNumberFormat>>> compiled_;  // by format id
  TNumberFormat general_;
  bool date1904_ = false;
  struct Sheet {
    std::u16string name;
    std::string part;
  };
  std::vector<Sheet> sheets_;
  std::string workbookPart_;
};

}  // namespace vextrel

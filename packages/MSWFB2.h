// The FictionBook 2 reader: one XML file (or a ZIP holding one) with the book's metadata in
// "description" and its text in "body" elements.
#pragma once

#include <memory>
#include <string>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "markup/KxWXML.h"

namespace vextrel {

class TFictionBook : public TMSWBaseDocument {
 public:
  TFictionBook();
  ~TFictionBook() override;

  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }
  void SetSummaryInformation(const TKxWordSummaryInformation& v) { summaryInformation_->Assign(v); }
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }

  void ClearInternalLists() override;
  // Reads the book from the stream's position to its end. A ZIP archive is read as the
  // first ".fb2" entry it holds.
  void LoadFromStream(TStream& stream) override;
  // Parses the book into list and SummaryInformation; nothing happens for a null stream.
  void LoadXMLFilePart(TStream* stream, TWideStrings& list);

 private:
  class Walker;
  void ReadDescription(TKxXMLItem& description);

  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
};

}  // namespace vextrel

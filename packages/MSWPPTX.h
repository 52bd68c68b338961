// The reader of Office Open XML presentations (.pptx, .pptm, .ppsx, .ppsm, .potx, .potm): a
// ZIP package of PresentationML parts. Slides come in presentation order, the text of every
// shape in the order of the shape tree (groups, placeholders, text boxes, tables, SmartArt,
// chart titles), one paragraph per paragraph, each slide followed by its notes; comments are
// a list of their own, written after the slides.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/KxWOfficeText.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace vextrel {

class TKxXMLItem;
class TPackageReader;
struct TPackageRelationship;

inline constexpr const char* strFileIsNotPresentation = "File %s is not valid PowerPoint presentation";

class TPPTXDocument : public TMSWBaseDocument {
 public:
  TPPTXDocument();
  ~TPPTXDocument() override;

  void LoadFromStream(TStream& stream) override;
  void ClearInternalLists() override;
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }
  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }

  // The comments of every slide, one item each in the document's format.
  TWideStrings& Comments() { return comments_.List(); }
  // Writes the comments after the body (through the body's writer).
  void WriteStories(TTextWriter& w);

 private:
  struct Part;
  void ReadSlide(TPackageReader& parts, const std::string& slidePart, TTextWriter& w);
  void ReadShapes(Part& part, TKxXMLItem* tree, bool notes, int depth);
  void ReadTextBody(Part& part, TKxXMLItem* body, bool title);
  void ReadTable(Part& part, TKxXMLItem* table);
  void ReadGraphic(Part& part, TKxXMLItem* frame);
  void ReadComments(TPackageReader& parts, const std::vector<TPackageRelationship>& rels);
  // The text of a paragraph (a:p): runs, fields other than slide numbers and dates, breaks.
  static void ParagraphText(TKxXMLItem* p, std::u16string& out);

  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
  TOfficeStory comments_;
  std::u16string scratch_;
};

}  // namespace vextrel

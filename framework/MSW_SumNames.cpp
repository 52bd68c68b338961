#include "framework/MSW_Sum.h"

namespace vextrel {

void TKxWordSummaryInformation::ForEach(
    const std::function<void(const char*, Kind, const std::string&, double)>& visit) const {
  static const std::string kNone;
  auto str = [&](const char* n, const std::string& v) { visit(n, pkString, v, 0); };
  auto num = [&](const char* n, int32_t v) { visit(n, pkInteger, kNone, v); };
  auto date = [&](const char* n, double v) { visit(n, pkDate, kNone, v); };
  str("AppName", AppName);
  str("Author", Author);
  num("CharCount", CharCount);
  str("Comments", Comments);
  date("Created", Created);
  num("EditTime", EditTime);
  str("Keywords", Keywords);
  str("LastAuthor", LastAuthor);
  date("LastPrinted", LastPrinted);
  date("LastSaved", LastSaved);
  num("PageCount", PageCount);
  str("RevNumber", RevNumber);
  str("Subject", Subject);
  str("Template", Template);
  str("Title", Title);
  num("WordCount", WordCount);
  str("Category", Category);
  str("PresentationTarget", PresentationTarget);
  num("ByteCount", ByteCount);
  num("LineCount", LineCount);
  num("ParagraphCount", ParagraphCount);
  num("SlideCount", SlideCount);
  num("NoteCount", NoteCount);
  num("HiddenSlideCount", HiddenSlideCount);
  num("MMClipCount", MMClipCount);
  str("Manager", Manager);
  str("Company", Company);
  num("CharCount2", CharCount2);
  num("UnmappedGlyphs", UnmappedGlyphs);
  for (const TCustomProperty& p : CustomProperties) visit(p.name.c_str(), p.kind, p.s, p.number);
}

}  // namespace vextrel

// The Office Open XML workbook reader. The workbook, its relationships and its styles are
// small parts read as trees; the shared-string table is the one thing held whole; every sheet
// is walked element by element, each node freed when it ends, so a sheet of a million cells
// never exists as a tree.
#include "packages/MSWXLSX.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/CodePages.h"
#include "framework/Exceptions.h"
#include "framework/KxWOfficeText.h"
#include "framework/KxWUtils.h"
#include "framework/TextSink.h"
#include "markup/KxWPackage.h"
#include "markup/KxWXML.h"
#include "markup/KxWXMLText.h"
#include "markup/KxWZipFile.h"

namespace vextrel {

namespace {

// The name's part after its prefix is local (ASCII).
bool LocalIs(std::string_view name, std::string_view local) { return LocalName(name) == local; }

bool LocalIs16(const std::u16string& name, std::string_view local) {
  size_t start = name.rfind(u':');
  start = start == std::u16string::npos ? 0 : start + 1;
  if (name.size() - start != local.size()) return false;
  for (size_t i = 0; i < local.size(); ++i)
    if (name[start + i] != static_cast<unsigned char>(local[i])) return false;
  return true;
}

std::u16string Decoded(const std::u16string& raw) {
  std::u16string v = raw;
  if (v.find(u'&') != std::u16string::npos) ReplaceHTMLChars(v);
  return v;
}

// The column of a cell reference ("B7" -> 1), or -1 when it names none.
int64_t ColumnOf(std::string_view ref) {
  int64_t col = 0;
  size_t i = 0;
  for (; i < ref.size() && i < 4; ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
  }
  if (i == 0 || i > 3 || col > static_cast<int64_t>(kMaxSheetColumns)) return -1;
  return col - 1;
}

// The texts of a header or footer: its left, centre and right sections, without the codes
// of fonts, styles and fields (page numbers, dates, file names).
std::vector<std::u16string> HeaderFooterTexts(std::u16string_view s) {
  std::vector<std::u16string> out(1);
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c != u'&' || i + 1 >= s.size()) {
      out.back() += c;
      continue;
    }
    const char16_t code = s[++i];
    if (code == u'&') {
      out.back() += u'&';
    } else if (code == u'L' || code == u'C' || code == u'R') {
      out.emplace_back();
    } else if (code == u'"') {
      const size_t e = s.find(u'"', i + 1);
      i = e == std::u16string_view::npos ? s.size() : e;
    } else if (code == u'K') {
      i = std::min(s.size() - 1, i + 6);
    } else if (code >= u'0' && code <= u'9') {
      while (i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'9') ++i;
    }
    // Fields (&P &N &D &T &Z &F &A &G) and styles (&B &I &U &E &S &X &Y &O &H) show nothing.
  }
  std::vector<std::u16string> texts;
  for (std::u16string& t : out) {
    size_t a = 0, b = t.size();
    while (a < b && (t[a] == u' ' || t[a] == u'\t' || t[a] == u'\r' || t[a] == u'\n')) ++a;
    while (b > a && (t[b - 1] == u' ' || t[b - 1] == u'\t' || t[b - 1] == u'\r' || t[b - 1] == u'\n')) --b;
    if (a < b) texts.push_back(t.substr(a, b - a));
  }
  return texts;
}

// A number written as General shows it as the part has it: digits with at most one point and
// sign, no exponent, short enough.
bool ShowsAsWritten(std::string_view v) {
  if (v.empty() || v.size() > 11) return false;
  size_t i = v[0] == '-' ? 1 : 0;
  if (i >= v.size()) return false;
  bool point = false, digit = false;
  for (; i < v.size(); ++i) {
    if (v[i] >= '0' && v[i] <= '9') {
      digit = true;
    } else if (v[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // "007", "1.50" and "5." are not how General shows them.
  const size_t lead = v[0] == '-' ? 1 : 0;
  if (v.size() > lead + 1 && v[lead] == '0' && v[lead + 1] != '.') return false;
  if (point && (v.back() == '0' || v.back() == '.')) return false;
  return digit && v != "-0";
}

}  // namespace

// ---------------------------------------------------------------------------------------

TXLSXDocument::TXLSXDocument() : summaryInformation_(std::make_unique<TKxWordSummaryInformation>()) {}

TXLSXDocument::~TXLSXDocument() = default;

void TXLSXDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  summaryInformation_->Clear();
  comments_.Clear();
  headers_.Clear();
  footers_.Clear();
  sharedStrings_.clear();
  xfFormats_.clear();
  numFmts_.clear();
  compiled_.clear();
  sheets_.clear();
  date1904_ = false;
}

void TXLSXDocument::WriteStories(TTextWriter& w) {
  comments_.Write(w);
  headers_.Write(w);
  footers_.Write(w);
}

const TNumberFormat& TXLSXDocument::FormatOf(int64_t s) {
  if (s < 0 || static_cast<size_t>(s) >= xfFormats_.size()) return general_;
  const int id = xfFormats_[static_cast<size_t>(s)];
  if (id == 0) return general_;
  for (auto& [fid, f] : compiled_)
    if (fid == id) return *f;
  std::u16string code;
  bool found = false;
  for (const auto& [fid, c] : numFmts_)
    if (fid == id) {
      code = c;
      found = true;
    }
  if (!found) code = std::u16string(BuiltInNumberFormat(id));
  compiled_.emplace_back(id, std::make_unique<TNumberFormat>(code));
  return *compiled_.back().second;
}

void TXLSXDocument::ReadWorkbook(TPackageReader& parts) {
  workbookPart_ = PackageMainPart(parts, "xl/workbook.xml", AnsiCodePage());
  const std::string xml = parts.Part(workbookPart_);
  if (xml.empty()) throw Exception(Format(strFileIsNotWorkbook, {FileName()}));
  const auto rels =
      ReadRelationships(parts.Part(RelationshipsPartName(workbookPart_)), workbookPart_, AnsiCodePage());
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(AnsiCodePage());
  bool any = false;
  engine.OnTag = [&](TKxXMLEngine&, TKxXMLItem*, const std::u16string& name, const std::u16string&,
                     const std::string& attrs, bool& accept) {
    if (LocalIs16(name, "workbook")) {
      any = true;
      return;
    }
    if (LocalIs16(name, "workbookPr")) {
      const std::u16string v = GetXMLAttribute(attrs, "date1904");
      date1904_ = v == u"1" || v == u"true";
    } else if (LocalIs16(name, "sheet")) {
      Sheet s;
      s.name = GetXMLAttribute(attrs, "name");
      const std::string id = Utf16ToUtf8(GetXMLAttributeLocal(attrs, "id"));
      if (const TPackageRelationship* r = FindRelationshipById(rels, id); r && !r->external)
        s.part = r->target;
      sheets_.push_back(std::move(s));
    } else if (LocalIs16(name, "sheets") || LocalIs16(name, "bookViews")) {
      return;
    }
    accept = false;  // nothing else of the workbook is needed as a node
  };
  engine.ParseXMLFromString(xml.data(), xml.size());
  if (!any) throw Exception(Format(strFileIsNotWorkbook, {FileName()}));
  if (const TPackageRelationship* r = FindRelationship(rels, "styles")) ReadStyles(parts.Part(r->target));
  if (const TPackageRelationship* r = FindRelationship(rels, "sharedStrings"))
    ReadSharedStrings(parts.Part(r->target));
}

void TXLSXDocument::ReadStyles(const std::string& xml) {
  if (xml.empty()) return;
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(AnsiCodePage());
  engine.OnTag = [&](TKxXMLEngine&, TKxXMLItem* parent, const std::u16string& name, const std::u16string&,
                     const std::string& attrs, bool& accept) {
    if (LocalIs16(name, "numFmt")) {
      const int id = StrToIntDef(Utf16ToUtf8(GetXMLAttribute(attrs, "numFmtId")), -1);
      if (id >= 0) numFmts_.emplace_back(id, GetXMLAttribute(attrs, "formatCode"));
    } else if (LocalIs16(name, "xf") && parent && LocalIs(parent->TagName, "cellXfs")) {
      xfFormats_.push_back(std::max(0, StrToIntDef(Utf16ToUtf8(GetXMLAttribute(attrs, "numFmtId")), 0)));
    } else if (!(LocalIs16(name, "styleSheet") || LocalIs16(name, "numFmts") || LocalIs16(name, "cellXfs"))) {
      accept = false;
    }
  };
  engine.ParseXMLFromString(xml.data(), xml.size());
}

void TXLSXDocument::ReadSharedStrings(const std::string& xml) {
  if (xml.empty()) return;
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(AnsiCodePage());
  std::u16string current;
  engine.OnTag = [&](TKxXMLEngine&, TKxXMLItem*, const std::u16string& name, const std::u16string&,
                     const std::string&, bool& accept) {
    // Phonetic runs are readings of the text, not text.
    if (LocalIs16(name, "rPh") || LocalIs16(name, "rPr") || LocalIs16(name, "phoneticPr")) accept = false;
  };
  engine.OnAfterTag = [&](TKxXMLEngine&, TKxXMLItem*& node, bool&) {
    const std::string_view n = LocalName(node->TagName);
    if (n == "t") {
      if (node->Text.find(u'&') != std::u16string::npos) current += Decoded(node->Text);
      else current += node->Text;
    } else if (n == "si") {
      sharedStrings_.push_back(std::move(current));
      current.clear();
    } else if (n != "sst" && n != "r") {
      return;
    }
    if (n != "sst") {
      node->Free();
      node = nullptr;
    }
  };
  engine.ParseXMLFromString(xml.data(), xml.size());
}

// ---------------------------------------------------------------------------------------
// The walker of a sheet

class TXLSXDocument::SheetWalker {
 public:
  SheetWalker(TXLSXDocument& doc, TSheetWriter& sheet, TTextWriter& w) : doc_(doc), sheet_(sheet), w_(w) {}

  void OnTag(const std::u16string& name, const std::string& attrs, bool& accept) {
    if (LocalIs16(name, "c")) {
      bool found = false;
      const std::u16string ref = GetXMLAttribute(attrs, "r", &found);
      int64_t col = found ? ColumnOf(Utf16ToUtf8(ref)) : -1;
      column_ = col >= 0 ? col : column_ + 1;
      type_ = GetXMLAttribute(attrs, "t");
      const std::u16string s = GetXMLAttribute(attrs, "s");
      style_ = s.empty() ? 0 : StrToIntDef(Utf16ToUtf8(s), -1);
      value_.clear();
      inline_.clear();
      hasValue_ = false;
    } else if (LocalIs16(name, "row")) {
      sheet_.EndRow();
      column_ = -1;
    } else if (LocalIs16(name, "f") || LocalIs16(name, "rPh") || LocalIs16(name, "rPr") ||
               LocalIs16(name, "extLst") || LocalIs16(name, "conditionalFormatting") ||
               LocalIs16(name, "dataValidations") || LocalIs16(name, "cols") ||
               LocalIs16(name, "mergeCells")) {
      // Formulas give their cached value; the rest holds no text.
      accept = false;
    }
  }

  void OnAfterTag(TKxXMLItem*& node, bool& cancel) {
    const std::string_view n = LocalName(node->TagName);
    if (n == "v") {
      value_ = node->Text;
      hasValue_ = true;
    } else if (n == "t") {
      inline_ += Decoded(node->Text);
    } else if (n == "c") {
      WriteCell();
    } else if (n == "row") {
      sheet_.EndRow();
      if (w_.Full()) cancel = true;
    } else if (n == "oddHeader" || n == "evenHeader" || n == "firstHeader") {
      for (const std::u16string& t : HeaderFooterTexts(Decoded(node->Text))) doc_.headers_.Add(doc_, t);
    } else if (n == "oddFooter" || n == "evenFooter" || n == "firstFooter") {
      for (const std::u16string& t : HeaderFooterTexts(Decoded(node->Text))) doc_.footers_.Add(doc_, t);
    } else if (n == "worksheet" || n == "sheetData" || n == "headerFooter") {
      return;
    }
    node->Free();
    node = nullptr;
  }

 private:
  void WriteCell() {
    text_.clear();
    if (type_ == u"s") {
      if (hasValue_) {
        const int64_t i = StrToIntDef(Utf16ToUtf8(value_), -1);
        if (i >= 0 && static_cast<size_t>(i) < doc_.sharedStrings_.size())
          text_ = doc_.FormatOf(style_).FormatText(doc_.sharedStrings_[static_cast<size_t>(i)]);
      }
    } else if (type_ == u"inlineStr") {
      text_ = inline_.empty() && hasValue_ ? Decoded(value_) : inline_;
    } else if (type_ == u"str" || type_ == u"e") {
      text_ = Decoded(value_);
    } else if (type_ == u"b") {
      if (hasValue_) text_ = value_ == u"1" || value_ == u"true" ? u"TRUE" : u"FALSE";
    } else if (hasValue_) {
      std::string v = Utf16ToUtf8(value_);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\r' || v.back() == '\t'))
        v.pop_back();
      while (!v.empty() && (v[0] == ' ' || v[0] == '\n' || v[0] == '\r' || v[0] == '\t')) v.erase(0, 1);
      const TNumberFormat& f = doc_.FormatOf(style_);
      if (type_ == u"d") {
        // An ISO 8601 date: its serial number through the format.
        double serial = XMLStringToDateTime(v);
        if (serial != 0 && doc_.date1904_) serial -= 1462;
        if (serial != 0) f.AppendFormatted(text_, serial, doc_.date1904_);
        else text_ = Decoded(value_);
      } else if (&f == &doc_.general_ && ShowsAsWritten(v)) {
        for (char c : v) text_ += static_cast<char16_t>(c);
      } else {
        const double d = StrToFloatDef(v, std::nan(""));
        if (d == d) f.AppendFormatted(text_, d, doc_.date1904_);
        else text_ = Decoded(value_);  // not a number: as it stands
      }
    }
    if (column_ < 0) column_ = 0;
    sheet_.Cell(static_cast<uint32_t>(std::min<int64_t>(column_, kMaxSheetColumns - 1)), text_);
  }

  TXLSXDocument& doc_;
  TSheetWriter& sheet_;
  TTextWriter& w_;
  int64_t column_ = -1;
  int64_t style_ = 0;
  std::u16string type_, value_, inline_, text_;
  bool hasValue_ = false;
};

void TXLSXDocument::ReadSheet(const std::string& xml, TTextWriter& w, TSheetWriter& sheet) {
  SheetWalker walker(*this, sheet, w);
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(AnsiCodePage());
  engine.OnTag = [&walker](TKxXMLEngine&, TKxXMLItem*, const std::u16string& name, const std::u16string&,
                           const std::string& attrs, bool& accept) { walker.OnTag(name, attrs, accept); };
  engine.OnAfterTag = [&walker](TKxXMLEngine&, TKxXMLItem*& node, bool& cancel) {
    walker.OnAfterTag(node, cancel);
  };
  engine.ParseXMLFromString(xml.data(), xml.size());
  sheet.EndRow();
}

void TXLSXDocument::ReadComments(TPackageReader& parts, const std::string& sheetPart) {
  const auto rels =
      ReadRelationships(parts.Part(RelationshipsPartName(sheetPart)), sheetPart, AnsiCodePage());
  // Threaded comments first: the legacy part repeats them for older readers.
  std::vector<std::u16string> threadedRefs;
  std::vector<std::pair<std::u16string, std::u16string>> found;  // ref, text
  for (const TPackageRelationship& r : rels) {
    if (r.external || !RelationshipIs(r, "threadedComment")) continue;
    const std::string xml = parts.Part(r.target);
    TKxXMLEngine engine;
    engine.SetAnsiCodePage(AnsiCodePage());
    engine.ParseXMLFromString(xml.data(), xml.size());
    ForEachElement(engine.RootItem(), [&](TKxXMLItem* node) {
      if (!LocalIs(node->TagName, "threadedComment")) return;
      const std::u16string ref = GetXMLAttribute(node->TagAttributes, "ref");
      for (TKxXMLItem* c : node->Items)
        if (c->Kind == ikProperty && LocalIs(c->TagName, "text")) {
          threadedRefs.push_back(ref);
          found.emplace_back(ref, c->GetWholeText());
        }
    });
  }
  for (const TPackageRelationship& r : rels) {
    if (r.external || !RelationshipIs(r, "comments")) continue;
    const std::string xml = parts.Part(r.target);
    TKxXMLEngine engine;
    engine.SetAnsiCodePage(AnsiCodePage());
    engine.OnTag = [](TKxXMLEngine&, TKxXMLItem*, const std::u16string& name, const std::u16string&,
                      const std::string&, bool& accept) {
      if (LocalIs16(name, "rPh") || LocalIs16(name, "rPr")) accept = false;
    };
    engine.ParseXMLFromString(xml.data(), xml.size());
    ForEachElement(engine.RootItem(), [&](TKxXMLItem* node) {
      if (!LocalIs(node->TagName, "comment")) return;
      const std::u16string ref = GetXMLAttribute(node->TagAttributes, "ref");
      if (std::find(threadedRefs.begin(), threadedRefs.end(), ref) != threadedRefs.end()) return;
      std::u16string text;
      ForEachElement(node, [&](TKxXMLItem* t) {
        if (LocalIs(t->TagName, "t")) text += Decoded(t->Text);
      });
      found.emplace_back(ref, std::move(text));
    });
  }
  for (const auto& f : found) comments_.Add(*this, f.second);
}

void TXLSXDocument::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  const bool text = ParseItems().Contains(wpiText);
  TZipArchive zip;
  zip.SetMaxDecompressedSize(MaxDecompressedSize());
  zip.LoadFromStream(stream);
  if (zip.GetCount() == 0) throw Exception(Format(strFileIsNotWorkbook, {FileName()}));
  TPackageReader parts(zip, MaxDecompressedSize());
  if (ParseItems().Contains(wpiSummaryInformation))
    ReadPackageProperties(parts, *summaryInformation_, AnsiCodePage());
  if (!text) return;
  ReadWorkbook(parts);
  TTextWriter& w = BodyWriter();
  w.SetSkipEmptyFrame(true);
  w.BeginDocument();
  size_t damaged = 0;
  std::string firstError;
  {
    TSheetWriter sheet(w);
    for (const Sheet& s : sheets_) {
      if (w.Full()) break;
      sheet.BeginSheet(s.name);
      if (s.part.empty()) continue;  // a chart sheet, or a sheet the package lacks
      try {
        const std::string xml = parts.Part(s.part);
        if (xml.empty()) {
          ++damaged;
          continue;
        }
        ReadSheet(xml, w, sheet);
        ReadComments(parts, s.part);
      } catch (const Exception& e) {
        // A damaged sheet costs that sheet; the limit of the package's inflation ends the load.
        if (e.Kind() == TErrorKind::Limit) throw;
        if (firstError.empty()) firstError = e.what();
        ++damaged;
      }
      sheet.EndSheet();
    }
  }
  w.EndDocument();
  // Nothing of any sheet could be read: the workbook is damaged, not empty.
  if (damaged > 0 && damaged == sheets_.size())
    throw Exception(firstError.empty() ? Format(strFileIsNotWorkbook, {FileName()}) : firstError);
}

}  // namespace vextrel

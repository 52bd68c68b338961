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
#include "markup/KxWXMLScan.h"
#include "markup/KxWXMLText.h"
#include "markup/KxWZipFile.h"

namespace vextrel {

namespace {

// The name's part after its prefix is local (ASCII).
bool LocalIs(std::string_view name, std::string_view local) { return LocalName(name) == local; }

// Compares the part after the last colon, so "x:sheet" and "sheet" both match "sheet". The length
// test comes first and keeps the loop's index inside name.
bool LocalIs16(const std::u16string& name, std::string_view local) {
  size_t start = name.rfind(u':');
  start = start == std::u16string::npos ? 0 : start + 1;
  if (name.size() - start != local.size()) return false;
  for (size_t i = 0; i < local.size(); ++i)
    if (name[start + i] != static_cast<unsigned char>(local[i])) return false;
  return true;
}

// Works on a copy and calls the reference decoder only when an ampersand is present, so plain text
// costs one copy.
std::u16string Decoded(const std::u16string& raw) {
  std::u16string v = raw;
  if (v.find(u'&') != std::u16string::npos) ReplaceHTMLChars(v);
  return v;
}

// The raw value of attribute name of a start tag's attribute text (no references decoded:
// for the ASCII values of cell attributes); found is false when it is absent.
std::string_view RawAttribute(std::string_view a, std::string_view name, bool& found) {
  found = false;
  size_t pos = 0;
  // The name can also turn up inside a longer name or a value, so each hit is tested and the
  // search goes on after a false one. For name "s" in r="B7" s="3" the hit is at 7, the opening
  // quote at 9 and the closing one at 11, which gives "3".
  while ((pos = a.find(name, pos)) != std::string_view::npos) {
    const size_t at = pos;
    pos += name.size();
    // A hit counts only at the start of the text or after white space, which keeps the "r" of "xr"
    // from being taken for the attribute r.
    if (at > 0 && a[at - 1] != ' ' && a[at - 1] != '\t' && a[at - 1] != '\r' && a[at - 1] != '\n') continue;
    size_t e = pos;
    while (e < a.size() && (a[e] == ' ' || a[e] == '\t' || a[e] == '\r' || a[e] == '\n')) ++e;
    // Requiring the equals sign here rejects longer names with the same beginning, such as "spans"
    // when "s" is wanted.
    if (e >= a.size() || a[e] != '=') continue;
    ++e;
    while (e < a.size() && (a[e] == ' ' || a[e] == '\t' || a[e] == '\r' || a[e] == '\n')) ++e;
    if (e >= a.size() || (a[e] != '"' && a[e] != '\'')) continue;
    // The value ends at the same kind of quote that opened it. Without a closing quote it runs to
    // the end of the attribute text.
    const size_t close = a.find(a[e], e + 1);
    found = true;
    return a.substr(e + 1, (close == std::string_view::npos ? a.size() : close) - e - 1);
  }
  return {};
}

// A non-negative decimal integer, or -1.
int64_t Index(std::string_view v) {
  // Twelve digits at most, so the sum below cannot overflow 64 bits.
  if (v.empty() || v.size() > 12) return -1;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The column of a cell reference ("B7" -> 1), or -1 when it names none.
int64_t ColumnOf(std::string_view ref) {
  int64_t col = 0;
  size_t i = 0;
  // Reads up to four letters although three is the longest column name: a fourth makes i equal 4,
  // which the test below refuses. "AB12" gives 1, then 1 * 26 + 2 = 28, and so index 27; the
  // digits are not examined.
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
  // Starts with one entry, to hold text that comes before a section code. "&LDraft&CPage &P"
  // splits into "", "Draft" and "Page ", and the trimming below leaves "Draft" and "Page".
  std::vector<std::u16string> out(1);
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // An ampersand that ends the string has no code after it and is kept as text.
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
      // A quoted font name is skipped up to its closing quote; when that is absent, the rest of
      // the string is dropped.
      const size_t e = s.find(u'"', i + 1);
      i = e == std::u16string_view::npos ? s.size() : e;
    } else if (code == u'K') {
      // The colour after K takes six characters. In "&KFF0000Total" i moves from 1 to 7, the last
      // zero, and the loop goes on at "T". The minimum keeps i within a string cut short.
      i = std::min(s.size() - 1, i + 6);
    } else if (code >= u'0' && code <= u'9') {
      while (i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'9') ++i;
    }
    // Fields (&P &N &D &T &Z &F &A &G) and styles (&B &I &U &E &S &X &Y &O &H) show nothing.
  }
  // Sections left empty once their codes and outer white space are gone are dropped, so a header
  // made only of fields adds no item.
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
  // A false result is always allowed: WriteCell then takes the slower way through the number
  // format. Only a wrong true would show a wrong text.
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

// Drops what belongs to one workbook. The characters and ends of the shared strings must go
// together, because SharedString cuts one by the other, and compiled_ must go with numFmts_,
// because the same id can stand for another code in the next workbook. general_ depends on no
// workbook and stays.
void TXLSXDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  summaryInformation_->Clear();
  comments_.Clear();
  headers_.Clear();
  footers_.Clear();
  sharedChars_.clear();
  sharedEnds_.clear();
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

// Goes from style index to format id to compiled format, compiling an id on its first use. A null
// entry in compiled_ means General. Whatever the route, General comes back as general_ itself,
// since WriteCell recognises it by address. The other formats live behind unique_ptr, so
// references to them survive the growth of the vector.
const TNumberFormat& TXLSXDocument::FormatOf(int64_t s) {
  // Index gives -1 for a malformed style attribute, which ends here as General too.
  if (s < 0 || static_cast<size_t>(s) >= xfFormats_.size()) return general_;
  const int id = xfFormats_[static_cast<size_t>(s)];
  if (id == 0) return general_;
  for (auto& [fid, f] : compiled_)
    if (fid == id) return f ? *f : general_;
  std::u16string code;
  bool found = false;
  // The loop runs to its end, so the last declaration of a repeated id wins. The workbook's own
  // codes take precedence over the built-in ones.
  for (const auto& [fid, c] : numFmts_)
    if (fid == id) {
      code = c;
      found = true;
    }
  if (!found) code = std::u16string(BuiltInNumberFormat(id));
  auto f = std::make_unique<TNumberFormat>(code);
  // A declared "General" is the General format (and its fast path).
  compiled_.emplace_back(id, f->IsGeneral() ? nullptr : std::move(f));
  return compiled_.back().second ? *compiled_.back().second : general_;
}

// Fills sheets_, the date system, the formats and the shared strings. It has to finish before a
// sheet is walked, because cells refer to styles and strings by index alone.
void TXLSXDocument::ReadWorkbook(TPackageReader& parts) {
  workbookPart_ = PackageMainPart(parts, "xl/workbook.xml", AnsiCodePage());
  const std::string xml = parts.Part(workbookPart_);
  if (xml.empty()) throw Exception(Format(strFileIsNotWorkbook, {FileName()}));
  const auto rels =
      ReadRelationships(parts.Part(RelationshipsPartName(workbookPart_)), workbookPart_, AnsiCodePage());
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(AnsiCodePage());
  // Set by the workbook element. A part that parses without one is refused below, so other XML
  // does not pass for a workbook with no sheets.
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
      // Matched by local name, because the prefix of the relationship id is the part's own choice.
      const std::string id = Utf16ToUtf8(GetXMLAttributeLocal(attrs, "id"));
      if (const TPackageRelationship* r = FindRelationshipById(rels, id); r && !r->external)
        s.part = r->target;
      // Added even when no internal part was found: the entry keeps its place and name, and
      // LoadFromStream warns about the empty part.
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

// Collects the format codes by id and the format id of each cell style. Elements that are neither
// these nor their containers are refused as nodes.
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
      // The position in xfFormats_ is the index cells use, so an xf with a missing or bad id still
      // takes a slot, as 0. The parent is checked because xf elements also occur under
      // cellStyleXfs, which would shift the numbering.
      xfFormats_.push_back(std::max(0, StrToIntDef(Utf16ToUtf8(GetXMLAttribute(attrs, "numFmtId")), 0)));
    } else if (!(LocalIs16(name, "styleSheet") || LocalIs16(name, "numFmts") || LocalIs16(name, "cellXfs"))) {
      accept = false;
    }
  };
  engine.ParseXMLFromString(xml.data(), xml.size());
}

// Reads the table in two passes, one to measure and one to store. The strings "Ab", "" and "cde"
// become the characters "Abcde" with the ends 2, 2 and 5, and SharedString(2) then takes 3 units
// from 2.
void TXLSXDocument::ReadSharedStrings(const std::string& xml) {
  TXMLScanner::Token t;
  {
    // The table is held whole: it is made once at its size (the bytes of the part's text
    // bound its UTF-16 units), not grown by doubling.
    size_t units = 0, strings = 0;
    TXMLScanner count(xml.data(), xml.size());
    while (count.Next(t)) {
      if (t.kind == TXMLScanner::kText) units += t.text.size();
      else if (t.kind == TXMLScanner::kStart && LocalName(t.name) == "si") ++strings;
    }
    sharedChars_.reserve(units);
    sharedEnds_.reserve(strings);
  }
  TXMLScanner scan(xml.data(), xml.size());
  bool inString = false;
  int inText = 0, phonetic = 0;
  while (scan.Next(t)) {
    if (t.kind == TXMLScanner::kText) {
      // Text counts only within a t of a string and outside phonetic runs. A string of several
      // formatted runs therefore joins into one, and the white space between elements is left out.
      if (inString && inText > 0 && phonetic == 0) AppendXMLText(sharedChars_, t.text, t.cdata);
      continue;
    }
    const std::string_view n = LocalName(t.name);
    const bool start = t.kind == TXMLScanner::kStart;
    if (n == "t") {
      // An element closed in its own start tag is not counted, as no end tag would bring the depth
      // back down.
      if (start && !t.empty) ++inText;
      else if (!start && inText > 0) --inText;
    } else if (n == "rPh") {
      // Phonetic runs are readings of the text, not text.
      if (start && !t.empty) ++phonetic;
      else if (!start && phonetic > 0) --phonetic;
    } else if (n == "si") {
      if (start) {
        inString = !t.empty;
        // Starting the depths afresh keeps unbalanced tags in one string from affecting the next.
        inText = phonetic = 0;
        // An empty string still records an end; without it the indexes of all later strings would
        // be off by one.
        if (t.empty) sharedEnds_.push_back(sharedChars_.size());
      } else if (inString) {
        sharedEnds_.push_back(sharedChars_.size());
        inString = false;
      }
    }
  }
  // A table cut short keeps its last string.
  if (inString) sharedEnds_.push_back(sharedChars_.size());
  // The first pass also counted phonetic text, white space between elements and undecoded
  // references, so the reserve can exceed what was stored.
  sharedChars_.shrink_to_fit();
  sharedEnds_.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------
// The walker of a sheet

class TXLSXDocument::SheetWalker {
 public:
  // One walker serves one sheet: its flags, column and skip depth start from their initial values
  // and are not reset by Run.
  SheetWalker(TXLSXDocument& doc, TSheetWriter& sheet, TTextWriter& w) : doc_(doc), sheet_(sheet), w_(w) {}

  // Sends each token to Start or End, which keep flags saying where the walker is, and sends text
  // to the buffer those flags select. Text that no flag claims is dropped.
  void Run(const std::string& xml) {
    TXMLScanner scan(xml.data(), xml.size());
    TXMLScanner::Token t;
    while (scan.Next(t)) {
      if (t.kind == TXMLScanner::kText) {
        if (skip_ > 0) continue;
        // Collected raw, as a value may arrive in several pieces; WriteCell decodes or parses the
        // whole according to the cell's type.
        if (inValue_) value_.append(t.text);
        else if (inText_ && inInline_) AppendXMLText(inline_, t.text, t.cdata);
        else if (story_) story_->append(t.text);
        continue;
      }
      const std::string_view n = LocalName(t.name);
      if (t.kind == TXMLScanner::kStart) {
        // Within a skipped element only tags of its own name change the depth, so an extLst inside
        // an extLst does not end the skip early, and cells or rows in there are not seen.
        if (skip_ > 0) {
          if (!t.empty && n == skipName_) ++skip_;
          continue;
        }
        Start(n, t.attrs, t.empty);
      } else if (skip_ > 0) {
        if (n == skipName_) --skip_;
      } else if (End(n)) {
        return;
      }
    }
    // A part that breaks off inside a cell still gives what was read of it.
    if (inCell_) WriteCell();
  }

 private:
  void Start(std::string_view n, std::string_view attrs, bool empty) {
    if (n == "c") {
      bool found = false;
      const std::string_view ref = RawAttribute(attrs, "r", found);
      const int64_t col = found ? ColumnOf(ref) : -1;
      // A cell without a usable reference follows the one before it: after "B7" (column 1) it is
      // put in column 2. After a row start column_ is -1, so the first such cell gets column 0.
      column_ = col >= 0 ? col : column_ + 1;
      const std::string_view t = RawAttribute(attrs, "t", found);
      // Reduced to one letter for the switch in WriteCell. A missing or unknown type is treated as
      // a number.
      type_ = t.empty()          ? 'n'
              : t == "s"         ? 's'
              : t == "inlineStr" ? 'i'
              : t == "str"       ? 'f'
              : t == "b"         ? 'b'
              : t == "e"         ? 'e'
              : t == "d"         ? 'd'
                                 : 'n';
      const std::string_view s = RawAttribute(attrs, "s", found);
      style_ = found ? Index(s) : 0;
      value_.clear();
      inline_.clear();
      hasValue_ = false;
      // An empty cell element has no end tag to trigger the writing, so it is written at once,
      // with empty text.
      inCell_ = !empty;
      if (empty) WriteCell();
    } else if (n == "v") {
      // hasValue_ tells a cell with a value element from one without; WriteCell leaves the latter
      // blank instead of showing 0 or FALSE.
      if (inCell_ && !empty) inValue_ = hasValue_ = true;
    } else if (n == "is") {
      inInline_ = !empty;
    } else if (n == "t") {
      inText_ = !empty;
    } else if (n == "row") {
      // The row is ended at its start as well as at its end tag, which closes a previous row
      // lacking one. EndRow is therefore also called with no cell written since the last call.
      sheet_.EndRow();
      column_ = -1;
    } else if (n == "f" || n == "rPh" || n == "rPr" || n == "extLst") {
      // Formulas give their cached value; phonetic readings and run properties hold no text.
      if (!empty) {
        // skipName_ is a view and does not own its characters, so the text it points into must
        // last until the skip ends.
        skip_ = 1;
        skipName_ = n;
      }
    } else if (n == "oddHeader" || n == "evenHeader" || n == "firstHeader") {
      // story_ both directs the text and, by which buffer it points to, tells End whether a header
      // or a footer was read.
      if (!empty) story_ = &headerText_, headerText_.clear();
    } else if (n == "oddFooter" || n == "evenFooter" || n == "firstFooter") {
      if (!empty) story_ = &footerText_, footerText_.clear();
    }
  }

  // True when the text limit ends the sheet.
  bool End(std::string_view n) {
    if (n == "v") {
      inValue_ = false;
    } else if (n == "t") {
      inText_ = false;
    } else if (n == "is") {
      inInline_ = false;
    } else if (n == "c") {
      // inCell_ is already false for a cell that was empty or has been written, which prevents a
      // second writing.
      if (inCell_) WriteCell();
      inCell_ = inValue_ = inInline_ = inText_ = false;
    } else if (n == "row") {
      sheet_.EndRow();
      // The limit is checked here and not per cell, so the walk stops between rows.
      return w_.Full();
    } else if (story_ && (n == "oddHeader" || n == "evenHeader" || n == "firstHeader" || n == "oddFooter" ||
                          n == "evenFooter" || n == "firstFooter")) {
      // References are decoded before the codes are split: "&amp;LDraft" must first become
      // "&LDraft" for its section code to be recognised.
      std::u16string text;
      AppendXMLText(text, *story_);
      TOfficeStory& list = story_ == &headerText_ ? doc_.headers_ : doc_.footers_;
      for (const std::u16string& t : HeaderFooterTexts(text)) list.Add(doc_, t);
      story_ = nullptr;
    }
    return false;
  }

  // Turns the collected value into the displayed text by type and passes it on with its column.
  // Cells that yield no text are passed on too.
  void WriteCell() {
    inCell_ = false;
    text_.clear();
    switch (type_) {
      case 's':
        if (hasValue_) {
          const int64_t i = Index(Trim(value_));
          // The warning leaves text_ empty and the cell is still written below; a bad index costs
          // one cell, not the sheet.
          if (i < 0 || static_cast<size_t>(i) >= doc_.sharedEnds_.size()) {
            doc_.AddWarning(TWarningKind::Skipped, "A cell names a shared string that the table lacks");
          } else {
            const TNumberFormat& f = doc_.FormatOf(style_);
            const std::u16string_view str = doc_.SharedString(static_cast<size_t>(i));
            // Comparing addresses is enough, because FormatOf returns general_ for every kind of
            // General. The string then goes to the writer straight from the table, without a copy
            // in text_.
            if (&f == &doc_.general_) {
              sheet_.Cell(Column(), str);
              return;
            }
            text_ = f.FormatText(str);
          }
        }
        break;
      case 'i':
        // A cell marked as inline but holding only a plain value shows that value.
        if (inline_.empty() && hasValue_) AppendXMLText(text_, value_);
        else text_ = inline_;
        break;
      case 'f':
      case 'e': AppendXMLText(text_, value_); break;
      case 'b':
        if (hasValue_) text_ = Trim(value_) == "1" || Trim(value_) == "true" ? u"TRUE" : u"FALSE";
        break;
      default: {
        if (!hasValue_) break;
        const std::string_view v = Trim(value_);
        const TNumberFormat& f = doc_.FormatOf(style_);
        if (type_ == 'd') {
          // An ISO 8601 date: its serial number through the format.
          double serial = XMLStringToDateTime(v);
          // The 1904 system starts 1462 days after the 1900 one. 2024-01-01 is 45292 in the latter
          // and 43830 in the former, the number the format expects when date1904_ is passed with
          // it.
          if (serial != 0 && doc_.date1904_) serial -= 1462;
          // Zero is taken as a date that could not be read, and the value is then shown as
          // written.
          if (serial != 0) f.AppendFormatted(text_, serial, doc_.date1904_);
          else AppendXMLText(text_, value_);
        } else if (&f == &doc_.general_ && ShowsAsWritten(v)) {
          for (char c : v) text_ += static_cast<char16_t>(c);
        } else {
          // NaN marks both overlong and unparsable values. It is the one number not equal to
          // itself, which the next test uses to choose between the format and the raw text.
          const double d = v.size() <= 64 ? StrToFloatDef(v, std::nan("")) : std::nan("");
          if (d == d) f.AppendFormatted(text_, d, doc_.date1904_);
          else AppendXMLText(text_, value_);  // not a number: as it stands
        }
      }
    }
    sheet_.Cell(Column(), text_);
  }

  uint32_t Column() const {
    // Cells without references can count past the last column; they are held at it.
    return static_cast<uint32_t>(std::clamp<int64_t>(column_, 0, kMaxSheetColumns - 1));
  }

  // Cuts spaces and control characters. The cast keeps bytes above 127, as in UTF-8 text, from
  // comparing as negative and being cut.
  static std::string_view Trim(std::string_view v) {
    size_t a = 0, b = v.size();
    while (a < b && static_cast<unsigned char>(v[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(v[b - 1]) <= ' ') --b;
    return v.substr(a, b - a);
  }

  TXLSXDocument& doc_;
  TSheetWriter& sheet_;
  TTextWriter& w_;
  int64_t column_ = -1;
  int64_t style_ = 0;
  char type_ = 'n';
  std::string value_;  // raw
  std::u16string inline_, text_;
  bool inCell_ = false, inValue_ = false, inInline_ = false, inText_ = false;
  int skip_ = 0;  // inside an element skipped whole (skipName_), its depth
  std::string_view skipName_;
  std::string* story_ = nullptr;  // the header or footer being read
  std::string headerText_, footerText_;
  bool hasValue_ = false;
};

// The last EndRow closes a row that the part left open.
void TXLSXDocument::ReadSheet(const std::string& xml, TTextWriter& w, TSheetWriter& sheet) {
  SheetWalker walker(*this, sheet, w);
  walker.Run(xml);
  sheet.EndRow();
}

// Gathers the sheet's comments in two passes over its relationships: threaded ones with their cell
// references, then the legacy ones at other cells.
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
      // Only direct children are looked at, and the reference is recorded only when a text is
      // found. A threaded comment without one does not suppress its legacy counterpart.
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
      // Refused as nodes so that the t of a phonetic run is not gathered into the comment's text
      // below.
      if (LocalIs16(name, "rPh") || LocalIs16(name, "rPr")) accept = false;
    };
    engine.ParseXMLFromString(xml.data(), xml.size());
    ForEachElement(engine.RootItem(), [&](TKxXMLItem* node) {
      if (!LocalIs(node->TagName, "comment")) return;
      const std::u16string ref = GetXMLAttribute(node->TagAttributes, "ref");
      // If C5 has a threaded comment, the legacy comment at C5 is left out and one at D5 is kept.
      if (std::find(threadedRefs.begin(), threadedRefs.end(), ref) != threadedRefs.end()) return;
      std::u16string text;
      ForEachElement(node, [&](TKxXMLItem* t) {
        if (LocalIs(t->TagName, "t")) text += Decoded(t->Text);
      });
      found.emplace_back(ref, std::move(text));
    });
  }
  // Added only after both passes, so an exception while reading a part leaves none of this sheet's
  // comments in the list.
  for (const auto& f : found) comments_.Add(*this, f.second);
}

void TXLSXDocument::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  const bool text = ParseItems().Contains(wpiText);
  TZipArchive zip;
  // The ceiling has to be set before the package is loaded in order to apply to it; the part
  // reader below is given the same one.
  zip.SetMaxDecompressedSize(MaxDecompressedSize());
  LoadPackage(zip, stream);
  if (zip.GetCount() == 0) throw Exception(Format(strFileIsNotWorkbook, {FileName()}));
  TPackageReader parts(zip, MaxDecompressedSize());
  if (ParseItems().Contains(wpiSummaryInformation))
    ReadPackageProperties(parts, *summaryInformation_, AnsiCodePage());
  // The properties are read before this point, so they are available to a caller who did not ask
  // for text.
  if (!text) return;
  ReadWorkbook(parts);
  TTextWriter& w = BodyWriter();
  w.SetSkipEmptyFrame(true);
  w.BeginDocument();
  // Counts sheets whose part was missing, empty or failed. If all three of three sheets fail, the
  // load throws the first error; if two fail, it succeeds with warnings. A sheet that names no
  // part is not counted, so its presence prevents the throw.
  size_t damaged = 0;
  std::string firstError;
  TErrorKind firstKind = TErrorKind::Damaged;
  {
    // The block destroys the sheet writer before the document is ended.
    TSheetWriter sheet(w);
    for (const Sheet& s : sheets_) {
      if (w.Full()) break;
      // Comes before the check of the part, so a sheet without cells is still introduced by its
      // name.
      sheet.BeginSheet(s.name);
      if (s.part.empty()) {
        // A chart or dialog sheet has no cells; a sheet without its relationship is lost.
        AddWarning(TWarningKind::Skipped, "A sheet of the workbook names no part of the package");
        continue;
      }
      try {
        const std::string xml = parts.Part(s.part);
        if (xml.empty()) {
          if (firstError.empty()) firstError = Format("Sheet part %s is missing or empty", {s.part});
          AddWarning(TWarningKind::Skipped, Format("Sheet part %s is missing or empty", {s.part}));
          ++damaged;
          continue;
        }
        ReadSheet(xml, w, sheet);
      } catch (const Exception& e) {
        // A damaged sheet costs that sheet; the package's inflation ceiling ends the reading.
        if (firstError.empty()) firstError = e.what(), firstKind = e.Kind();
        ++damaged;
        // The ceiling covers the whole package, so the sheets after this one are not tried; with
        // other errors the loop goes on.
        if (e.Kind() == TErrorKind::Limit) {
          AddWarning(TWarningKind::Limit, e.what());
          break;
        }
        AddWarning(TWarningKind::Skipped, e.what());
      }
      // Has its own handler, so a failure in the comments becomes a warning and does not count the
      // sheet as damaged. It also runs after the sheet itself failed for a reason other than the
      // limit.
      try {
        ReadComments(parts, s.part);
      } catch (const Exception& e) {
        AddWarning(e.Kind() == TErrorKind::Limit ? TWarningKind::Limit : TWarningKind::Skipped, e.what());
      }
      sheet.EndSheet();
    }
  }
  w.EndDocument();
  // Nothing of any sheet could be read: the workbook is damaged, not empty.
  if (damaged > 0 && damaged == sheets_.size())
    throw Exception(firstError.empty() ? Format(strFileIsNotWorkbook, {FileName()}) : firstError, firstKind);
}

}  // namespace vextrel

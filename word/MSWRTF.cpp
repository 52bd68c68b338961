/*
 * Turns the bytes of an RTF document into paragraphs of text, summary properties and embedded
 * objects. LoadFromStream hands the stream's bytes to LoadFromBytes, which checks the signature
 * and runs a Parser once over them. Run splits the input into braces, control words, control
 * symbols and plain bytes, while a stack of groups says what the bytes at hand mean and which list
 * they go to. Text bytes gather in one buffer until something forces them to be decoded, then wait
 * per list as UTF-16 until a paragraph, tab or line break hands them to a writer. So pending bytes
 * must be flushed before any change of group, target or visibility.
 */
#include "word/MSWRTF.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/TextSink.h"

namespace vextrel {

namespace {

const char* kNotRTF = "Not valid RTF document.";

// Groups deeper than this share the state of the deepest one kept; nesting is only counted.
constexpr size_t kMaxGroupDepth = 4096;
// A control word's name is at most 32 letters; its parameter is clamped to this.
constexpr int32_t kMaxParam = 1 << 30;
// A mapped file is told to give back what has been read in steps of this size.

// What a group's text is.
enum Dest : uint8_t { dText, dSkip, dFontTable, dInfo, dInfoField, dObjData };
// Which list a text group writes to.
enum Target : uint8_t { tgMain, tgFootnote, tgEndnote, tgAnnotation, tgHeader, tgFooter, tgCount };
// Properties of the \info group.
enum InfoKind : uint8_t {
  // The text properties come first and the three dates last, because EndInfoField treats every
  // value from inCreated on as a date.
  inNone,
  inTitle,
  inSubject,
  inAuthor,
  inOperator,
  inKeywords,
  inComment,
  inCompany,
  inManager,
  inCategory,
  inCreated,
  inRevised,
  inPrinted
};

// Control words the reader acts on.
enum Word : uint16_t {
  wUnknown,
  // destinations
  wSkip,
  wFontTable,
  wInfo,
  wFootnote,
  wAnnotation,
  wHeader,
  wFooter,
  wText,
  wUpr,
  // From here to wPrintim the order must match the kinds array in Destination, which is indexed by
  // the distance from wTitle: wDoccomm is 5 places on and gives inComment.
  wTitle,
  wSubject,
  wAuthor,
  wOperator,
  wKeywords,
  wDoccomm,
  wCompany,
  wManager,
  wCategory,
  wCreatim,
  wRevtim,
  // Last of the destinations. ControlWord passes the range wSkip to wPrintim to Destination, so a
  // new destination word has to go inside that range.
  wPrintim,
  // breaks and characters
  wPar,
  wSect,
  wPage,
  wLine,
  wTab,
  wCell,
  // Ends the range wPar to wRow that ControlWord ignores outside of text.
  wRow,
  wChar,
  // state
  wU,
  wUc,
  wBin,
  wF,
  wFcharset,
  wCpg,
  wAnsicpg,
  wMac,
  wPc,
  wPca,
  wDeff,
  wV,
  wPlain,
  wFtnalt,
  // wYr to wSec stand in the order of the slots of date_, which is indexed by the distance from
  // wYr.
  wYr,
  wMo,
  wDy,
  wHr,
  wMin,
  wSec,
  wNofpages,
  wNofwords,
  wNofchars,
  wVersion,
  wEdmins
};

// What a control word maps to. Many spellings can share one Word, so headerl and headerr both give
// wHeader.
struct WordInfo {
  Word word;
  char16_t ch = 0;  // wChar: the character; wTitle..: unused
};

// Built once, on first use, and shared by all parsers. The keys are views of string literals, so
// they stay valid for the whole run; a key made from a temporary string would dangle.
const std::unordered_map<std::string_view, WordInfo>& WordTable() {
  static const std::unordered_map<std::string_view, WordInfo> table = [] {
    std::unordered_map<std::string_view, WordInfo> t;
    // Destinations whose content is not document text. A word missing from the table is skipped
    // with its group only when it follows \*; these are skipped without the star too. objdata gets
    // here only when ControlWord has not taken it as an embedded object.
    for (const char* s : {"colortbl",
                          "stylesheet",
                          "listtable",
                          "listoverridetable",
                          "revtbl",
                          "rsidtbl",
                          "pict",
                          "nonshppict",
                          "object_data",
                          "objdata",
                          "objclass",
                          "objname",
                          "objalias",
                          "objsect",
                          "objtime",
                          "fldinst",
                          "pn",
                          "pntxta",
                          "pntxtb",
                          "pnseclvl",
                          "xmlnstbl",
                          "generator",
                          "template",
                          "fontemb",
                          "fontfile",
                          "falt",
                          "panose",
                          "ftnsep",
                          "ftnsepc",
                          "aftnsep",
                          "aftnsepc",
                          "ftncn",
                          "aftncn",
                          "xe",
                          "tc",
                          "tcn",
                          "bkmkstart",
                          "bkmkend",
                          "themedata",
                          "colorschememapping",
                          "latentstyles",
                          "datastore",
                          "docvar",
                          "private",
                          "userprops",
                          "atnid",
                          "atnauthor",
                          "atntime",
                          "atnref",
                          "atndate",
                          "atnicn",
                          "atrfstart",
                          "atrfend",
                          "atnparent",
                          "sp",
                          "sn",
                          "sv",
                          "blipuid",
                          "picprop",
                          "formfield",
                          "datafield",
                          "background",
                          "keycode",
                          "listpicture",
                          "leveltext",
                          "levelnumbers",
                          "listname",
                          "txe",
                          "rxe",
                          "pgdsctbl",
                          "filetbl",
                          "mmathPr",
                          "wgrffmtfilter",
                          "passwordhash",
                          "shpinst",
                          "hl",
                          "hlloc",
                          "hlsrc",
                          "hlfr",
                          "protusertbl",
                          "oldcprops",
                          "oldpprops",
                          "oldtprops",
                          "oldsprops",
                          "defchp",
                          "defpap",
                          "fchars",
                          "lchars",
                          "nextfile",
                          "comment",
                          "hlinkbase",
                          "buptim",
                          "docinfo",
                          "password",
                          "pgptbl",
                          "listlevel",
                          "mhtmltag",
                          "htmltag",
                          "expandedcolortbl",
                          "nonesttables"})
      t.emplace(s, WordInfo{wSkip});
    // {\upr{ANSI form}{\*\ud{Unicode form}}}: the first group is skipped, \ud read.
    t.emplace("upr", WordInfo{wUpr});
    t.emplace("fonttbl", WordInfo{wFontTable});
    t.emplace("info", WordInfo{wInfo});
    t.emplace("footnote", WordInfo{wFootnote});
    t.emplace("annotation", WordInfo{wAnnotation});
    // Left, right and first-page variants all end up in the same list.
    for (const char* s : {"header", "headerl", "headerr", "headerf"}) t.emplace(s, WordInfo{wHeader});
    for (const char* s : {"footer", "footerl", "footerr", "footerf"}) t.emplace(s, WordInfo{wFooter});
    // Text destinations that may come starred: read like the group around them.
    for (const char* s :
         {"fldrslt", "listtext", "pntext", "shptxt", "shprslt", "result", "field", "ud", "nesttableprops"})
      t.emplace(s, WordInfo{wText});
    t.emplace("title", WordInfo{wTitle});
    t.emplace("subject", WordInfo{wSubject});
    t.emplace("author", WordInfo{wAuthor});
    t.emplace("operator", WordInfo{wOperator});
    t.emplace("keywords", WordInfo{wKeywords});
    t.emplace("doccomm", WordInfo{wDoccomm});
    t.emplace("company", WordInfo{wCompany});
    t.emplace("manager", WordInfo{wManager});
    t.emplace("category", WordInfo{wCategory});
    t.emplace("creatim", WordInfo{wCreatim});
    t.emplace("revtim", WordInfo{wRevtim});
    t.emplace("printim", WordInfo{wPrintim});
    t.emplace("par", WordInfo{wPar});
    t.emplace("sect", WordInfo{wSect});
    t.emplace("page", WordInfo{wPage});
    t.emplace("line", WordInfo{wLine});
    t.emplace("tab", WordInfo{wTab});
    t.emplace("cell", WordInfo{wCell});
    // Cells and rows of nested tables are treated like those of the outer table.
    t.emplace("nestcell", WordInfo{wCell});
    t.emplace("row", WordInfo{wRow});
    t.emplace("nestrow", WordInfo{wRow});
    // Control words that stand for exactly one UTF-16 unit; they bypass the code page and go
    // straight to Chars.
    const std::pair<const char*, char16_t> chars[] = {
        {"emdash", 0x2014},    {"endash", 0x2013},    {"lquote", 0x2018}, {"rquote", 0x2019},
        {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"bullet", 0x2022}, {"emspace", 0x2003},
        {"enspace", 0x2002},   {"qmspace", 0x2005},   {"zwj", 0x200D},    {"zwnj", 0x200C},
        {"ltrmark", 0x200E},   {"rtlmark", 0x200F},   {"zwbo", 0x200B},   {"zwnbo", 0x2060}};
    for (const auto& c : chars) t.emplace(c.first, WordInfo{wChar, c.second});
    const std::pair<const char*, Word> words[] = {{"u", wU},
                                                  {"uc", wUc},
                                                  {"bin", wBin},
                                                  {"f", wF},
                                                  {"fcharset", wFcharset},
                                                  {"cpg", wCpg},
                                                  {"ansicpg", wAnsicpg},
                                                  {"mac", wMac},
                                                  {"pc", wPc},
                                                  {"pca", wPca},
                                                  {"deff", wDeff},
                                                  {"v", wV},
                                                  {"plain", wPlain},
                                                  {"ftnalt", wFtnalt},
                                                  {"yr", wYr},
                                                  {"mo", wMo},
                                                  {"dy", wDy},
                                                  {"hr", wHr},
                                                  {"min", wMin},
                                                  {"sec", wSec},
                                                  {"nofpages", wNofpages},
                                                  {"nofwords", wNofwords},
                                                  {"nofchars", wNofchars},
                                                  {"version", wVersion},
                                                  {"edmins", wEdmins}};
    for (const auto& w : words) t.emplace(w.first, WordInfo{w.second});
    return t;
  }();
  return table;
}

// Code page of a font's \fcharset; 0 for the document's code page.
int CharsetCodePage(int32_t charset) {
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    // A zero stored for a font makes FontCodePage fall back to the document's code page, just like
    // a font that is not in the table.
    default: return 0;
  }
}

// Fonts whose bytes are the Symbol font's own encoding (the Greek letters and mathematical
// signs that Word and WordPad write as plain bytes in that font).
constexpr int kSymbolCodePage = -1;

// The Symbol font's characters 0x20 to 0xFF (0: the byte is read as in Windows-1252).
const char16_t kSymbol[224] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C,
    0x2212, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039,
    0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6,
    0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3,
    0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0x203E,
    0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC,
    0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6,
    0x007B, 0x007C, 0x007D, 0x223C, 0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0x20AC, 0x03D2,
    0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192,
    0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A,
    0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F,
    0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE,
    0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA,
    0,      0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB,
    0x23AC, 0x23AD, 0};

// Value of one hex digit in either case, or -1 for any other byte.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII letters only, whatever the locale, since these alone make up a control word's name.
bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// One pass over one document. It keeps raw pointers into the caller's data and a reference to the
// document, so both must outlive it. The members are initialised in the order they are declared.
class TRTFDocument::Parser {
 public:
  Parser(TRTFDocument& doc, const uint8_t* data, size_t size)
      : doc_(doc),
        begin_(data),
        release_(doc.source_, doc.sourceBase_),
        p_(data),
        end_(data + size),
        body_(doc.BodyWriter()),
        wantText_(doc.ParseItems().Contains(wpiText)),
        wantHidden_(doc.ParseItems().Contains(wpiHiddenText)),
        wantInfo_(doc.ParseItems().Contains(wpiSummaryInformation)),
        docCp_(doc.AnsiCodePage()) {}

  void Run();

 private:
  // State that a group inherits from the one around it and that is dropped when the group closes.
  // starred and upr are the exceptions: they belong to one group alone and OpenGroup clears them
  // in the copy.
  struct Group {
    Dest dest = dText;
    Target target = tgMain;
    InfoKind info = inNone;
    bool hidden = false;
    bool starred = false;  // \* seen, its control word not yet
    bool upr = false;      // an \upr group whose first group (the ANSI form) is still to come
    int16_t uc = 1;
    int32_t font = -1;  // -1: the default font
  };

  // The reference is good only until the next push or pop of stack_, so it must not be kept across
  // OpenGroup or CloseGroup.
  Group& top() { return stack_.back(); }
  void OpenGroup();
  // False when the outermost group has closed.
  bool CloseGroup();
  void ControlWord(std::string_view name, bool hasParam, int32_t param);
  void ControlSymbol(uint8_t c);
  void Destination(Word w, const WordInfo& info);
  void Bytes(const uint8_t* p, size_t n);
  void FlushBytes();
  void Chars(std::u16string_view text);
  // A tab (else a line break) of the text.
  void Mark(bool tab);
  // With always set, an empty paragraph is written too, as \par asks for; otherwise a paragraph
  // with nothing in it is dropped.
  void EndParagraph(Target target, bool always);
  void Cell();
  TWideStrings& ListOf(Target t);
  // The writer of the list of t.
  TTextWriter& Writer(Target t);
  // No text and no break in t's paragraph yet (a cell's separator aside).
  bool Empty(Target t) { return para_[t].empty() && !Writer(t).InParagraph(); }
  // Writes the separator of the cell before, then the text held so far, into the writer's
  // paragraph.
  void FlushText(Target t);
  int CodePageNow();
  int FontCodePage(int32_t font);
  void EndInfoField(const Group& g);
  // Text of a font's entry in \fonttbl: its name, ended by ';'.
  void FontName(const uint8_t* p, size_t n);
  // Skips the bytes of a skipped destination up to its next brace or backslash.
  void SkipPlain();
  // The hex digits of an object's data (\objdata), decoded into objData_.
  void ObjDataHex(const uint8_t* p, size_t n);
  // An object's data ended: the document it embeds is reported as a child.
  void ReportObject();

  TRTFDocument& doc_;
  const uint8_t* begin_;
  TReleaseBehind release_;  // the pages of a mapped stream that holds the data
  const uint8_t* p_;
  const uint8_t* end_;
  TTextWriter& body_;
  std::unique_ptr<TTextWriter> writers_[tgCount];  // of the other lists, made when used
  const bool wantText_, wantHidden_, wantInfo_;
  bool stop_ = false;

  std::vector<Group> stack_;
  size_t overflow_ = 0;  // groups opened beyond kMaxGroupDepth
  int skip_ = 0;         // characters still to skip after \u

  // Starts as the document's ANSI code page and is replaced by \ansicpg, \mac, \pc or \pca when
  // the named page is supported.
  int docCp_;
  // Looked up each time text arrives, so it does not matter that \deff comes before the font table
  // that defines the font.
  int32_t deff_ = 0;
  int32_t tableFont_ = 0;                   // the font being defined in \fonttbl
  std::string fontName_;                    // its name so far
  std::unordered_map<int32_t, int> fonts_;  // font number to code page (0: the document's)

  // Kept together across \'xx escapes and line ends, so that a character of several bytes is
  // decoded whole.
  std::string pending_;  // text bytes not yet decoded
  // The code page the bytes in pending_ were read under; it can differ from the current one by the
  // time they are decoded.
  int pendingCp_ = 0;
  // Reused by each FlushBytes to save an allocation per run of text.
  std::u16string scratch_;
  std::u16string para_[tgCount];  // text not yet written, as it stands
  bool cellEnded_[tgCount] = {};  // a cell's separator is owed unless the paragraph ends

  std::u16string infoText_;
  // Year, month, day, hour, minute, second of the date property being read.
  int date_[6] = {};

  std::string objData_;  // the data of the object being read
  int objNibble_ = -1;   // a first hex digit waiting for its second
  int objects_ = 0;      // objects reported
};

// The main loop looks at one byte, decides what kind of token starts there and consumes it. The
// order of the tests matters: braces and backslashes are handled in every destination, and only
// then does the current group decide what plain bytes mean.
void TRTFDocument::Parser::Run() {
  // The caller has checked the signature; the outermost group starts at the first '{'.
  while (p_ < end_ && *p_ != '{') ++p_;
  stack_.reserve(64);
  // The outermost group is made by hand, as main text, because OpenGroup copies the group around
  // the new one and here there is none.
  stack_.emplace_back();
  ++p_;
  while (p_ < end_ && !stop_) {
    // Reports progress on each turn, so the pages already passed can be given back while reading
    // goes on.
    release_.Reached(size_t(p_ - begin_));
    const uint8_t c = *p_;
    if (c == '{') {
      ++p_;
      FlushBytes();
      skip_ = 0;
      OpenGroup();
    } else if (c == '}') {
      ++p_;
      FlushBytes();
      skip_ = 0;
      if (!CloseGroup()) break;
    } else if (c == '\\') {
      ++p_;
      if (p_ >= end_) break;
      const uint8_t d = *p_;
      if (IsLetter(d)) {
        const uint8_t* name = p_;
        while (p_ < end_ && IsLetter(*p_)) ++p_;
        // The whole run of letters is consumed, but only the first 32 are looked up.
        std::string_view word(reinterpret_cast<const char*>(name), std::min<size_t>(size_t(p_ - name), 32));
        bool hasParam = false, negative = false;
        int64_t value = 0;
        // A minus sign belongs to the word only if a digit follows; otherwise it stays in the
        // input and is read as text.
        if (p_ + 1 < end_ && *p_ == '-' && p_[1] >= '0' && p_[1] <= '9') {
          negative = true;
          ++p_;
        }
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
          hasParam = true;
          // Digits go on being consumed after the limit, but no longer count. The value is below
          // 1073741824 before each step, so it stays under about 1.1e10 and cannot overflow 64
          // bits; the clamp below brings it back into 32 bits.
          if (value < kMaxParam) value = value * 10 + (*p_ - '0');
          ++p_;
        }
        // One space after a control word is its delimiter and not text; a second space would be
        // text.
        if (p_ < end_ && *p_ == ' ') ++p_;
        value = std::min<int64_t>(value, kMaxParam);
        ControlWord(word, hasParam, static_cast<int32_t>(negative ? -value : value));
      } else {
        ++p_;
        ControlSymbol(d);
      }
    } else if (c == '\r' || c == '\n') {
      // Line ends in the source carry no meaning. They neither flush the pending bytes nor count
      // as a fallback character.
      ++p_;
    } else if (top().dest == dFontTable) {
      // A font's name may arrive in several pieces, so FontName collects it across calls.
      const uint8_t* s = p_;
      SkipPlain();
      FontName(s, size_t(p_ - s));
    } else if (top().dest == dSkip) {
      SkipPlain();
    } else if (top().dest == dObjData) {
      const uint8_t* s = p_;
      SkipPlain();
      ObjDataHex(s, size_t(p_ - s));
    } else if (skip_ > 0) {
      ++p_;
      --skip_;
    } else if (c == '\t') {
      ++p_;
      // A raw tab takes the same path as \tab, so it is ignored inside properties and flushes the
      // text before it.
      ControlWord("tab", false, 0);
    } else {
      const uint8_t* s = p_;
      while (p_ < end_ && *p_ != '{' && *p_ != '}' && *p_ != '\\' && *p_ != '\r' && *p_ != '\n' &&
             *p_ != '\t')
        ++p_;
      // A whole run up to the next special byte is passed on at once. A tab ends the run because
      // it needs its own handling above.
      Bytes(s, size_t(p_ - s));
    }
  }
  // After an early end of input, text may still be pending; it has to be decoded while its group
  // is still on the stack.
  FlushBytes();
  // A document cut short: the open groups end here.
  while (!stop_ && stack_.size() > 1) {
    // The uncounted depth is dropped first, as CloseGroup would otherwise only count down instead
    // of popping a group.
    overflow_ = 0;
    CloseGroup();
  }
  // Text that no \par ended is still written, for each list in turn. Empty paragraphs are not
  // added. After a stop, nothing more may reach the writers.
  if (!stop_)
    for (int t = 0; t < tgCount; ++t) EndParagraph(Target(t), false);
}

void TRTFDocument::Parser::FontName(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == ';') {
      // The name ends after \fcharset and \cpg have been read, as in {\f3\fcharset2 Symbol;}, so
      // this entry replaces the one they stored.
      if (fontName_ == "Symbol") fonts_[tableFont_] = kSymbolCodePage;
      fontName_.clear();
    } else if (fontName_.size() < 64 && !(fontName_.empty() && p[i] == ' ')) {
      // Leading blanks are dropped and the name is cut at 64 bytes, which is enough for the
      // comparison above and keeps damaged tables from growing it.
      fontName_.push_back(char(p[i]));
    }
  }
}

void TRTFDocument::Parser::SkipPlain() {
  while (p_ < end_ && *p_ != '{' && *p_ != '}' && *p_ != '\\') ++p_;
}

void TRTFDocument::Parser::ObjDataHex(const uint8_t* p, size_t n) {
  // The limit on decompressed data also bounds an object; digits beyond it are ignored. Half of
  // SIZE_MAX keeps the cast valid where size_t is 32 bits.
  const size_t most = static_cast<size_t>(std::min<uint64_t>(doc_.MaxDecompressedSize(), SIZE_MAX / 2));
  for (size_t i = 0; i < n && objData_.size() < most; ++i) {
    const uint8_t c = p[i];
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (v < 0) continue;  // line ends and blanks between the digits
    if (objNibble_ < 0) {
      // The first digit waits in a member because a pair can be split between two calls. For 4 and
      // then D, the byte becomes 4 << 4 | 13 = 0x4D.
      objNibble_ = v;
    } else {
      objData_.push_back(static_cast<char>(objNibble_ << 4 | v));
      objNibble_ = -1;
    }
  }
}

// Reads the object's header field by field, copies out its data and hands it to the document as a
// part that can be opened later. A short or malformed header makes it return without reporting
// anything.
void TRTFDocument::Parser::ReportObject() {
  // An OLE 1 object: version, format (2: embedded), class name, topic and item names, then
  // the native data: a package's embedded file, or the object's own file (a compound file).
  std::string_view d = objData_;
  // p never passes the end of d, because each read checks the rest first; so d.size() - p cannot
  // wrap around.
  size_t p = 0;
  auto u32 = [&](uint32_t& v) {
    if (d.size() - p < 4) return false;
    v = GetU32LE(reinterpret_cast<const uint8_t*>(d.data() + p));
    p += 4;
    return true;
  };
  // Reads a 32-bit length and that many bytes. The text is cut at its first NUL, or kept whole if
  // it has none; a null out just skips the field.
  auto str = [&](std::string* out) {
    uint32_t n = 0;
    if (!u32(n) || d.size() - p < n) return false;
    if (out) out->assign(d.substr(p, n).substr(0, d.substr(p, n).find('\0')));
    p += n;
    return true;
  };
  uint32_t version = 0, format = 0, size = 0;
  std::string cls;
  if (!u32(version) || !u32(format) || format != 2 || !str(&cls) || !str(nullptr) || !str(nullptr) ||
      !u32(size) || d.size() - p < size) {
    objData_.clear();
    return;  // a linked object or a presentation only: no document inside
  }
  auto bytes = std::make_shared<std::string>();
  std::string name;
  TEmbeddedPart part;
  // A package is unwrapped to the file inside it. If that fails, or the class is another one, the
  // native data is taken as it stands and the part gets no extension from it unless a name was
  // found.
  if (cls != "Package" || !ParseOlePackage(d.substr(p, size), name, *bytes)) bytes->assign(d.substr(p, size));
  // d is a view of objData_ and must not be used from here on; bytes, name and cls hold their own
  // copies.
  objData_.clear();
  objData_.shrink_to_fit();
  // Numbered from 1 in order of appearance: the first object holding report.doc is named
  // object1/report.doc, with .doc as its type hint.
  part.name = "object" + std::to_string(++objects_) + (name.empty() ? std::string() : "/" + name);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) part.typeHint = name.substr(dot);
  part.size = static_cast<int64_t>(bytes->size());
  // The captured pointer keeps the data alive as long as a copy of open exists, well after the
  // parser is gone.
  part.open = [bytes]() { return TMemoryStream::View(bytes->data(), bytes->size()); };
  doc_.ReportPart(part);
}

// Pushes a copy of the current group, so a new group starts with the same font, target, visibility
// and destination.
void TRTFDocument::Parser::OpenGroup() {
  if (stack_.size() >= kMaxGroupDepth) {
    // Only counted, so that CloseGroup can match the extra closing braces without popping a group
    // that is still open.
    ++overflow_;
    return;
  }
  Group g = top();
  g.starred = false;
  g.upr = false;
  if (top().upr) {
    top().upr = false;
    g.dest = dSkip;
  }
  stack_.push_back(g);
}

// Pops a group and finishes what ended with it. Each test compares with the group outside, since
// nested groups inherit destination and target: only the group that began a property, an object or
// a note completes it.
bool TRTFDocument::Parser::CloseGroup() {
  if (overflow_ > 0) {
    --overflow_;
    return true;
  }
  // The outermost group stays on the stack, so top() remains valid for the flushing that Run does
  // after its loop.
  if (stack_.size() <= 1) return false;
  Group g = stack_.back();
  stack_.pop_back();
  if (g.dest == dInfoField && top().dest != dInfoField) EndInfoField(g);
  if (g.dest == dObjData && top().dest != dObjData) ReportObject();
  if (g.dest == dText && g.target != top().target) EndParagraph(g.target, false);
  return true;
}

TWideStrings& TRTFDocument::Parser::ListOf(Target t) {
  switch (t) {
    case tgFootnote: return doc_.Footnotes();
    case tgEndnote: return doc_.Endnotes();
    case tgAnnotation: return doc_.Annotations();
    case tgHeader: return doc_.Headers();
    case tgFooter: return doc_.Footers();
    default: return doc_.DocumentText();
  }
}

// Unknown fonts and fonts stored with 0 use the document's code page. kSymbolCodePage is not 0, so
// it passes through to FlushBytes.
int TRTFDocument::Parser::FontCodePage(int32_t font) {
  auto it = fonts_.find(font);
  return it == fonts_.end() || it->second == 0 ? docCp_ : it->second;
}

int TRTFDocument::Parser::CodePageNow() { return FontCodePage(top().font < 0 ? deff_ : top().font); }

// Adds raw text bytes to pending_ without decoding them. In code page 932, \'82\'a0 is one
// character; decoding each escape alone would break it.
void TRTFDocument::Parser::Bytes(const uint8_t* p, size_t n) {
  if (n == 0) return;
  const Dest d = top().dest;
  if (d == dSkip || d == dFontTable || d == dInfo) return;
  const int cp = CodePageNow();
  // Bytes of two code pages must not be decoded together, so a change of font or document page
  // splits the run here.
  if (!pending_.empty() && cp != pendingCp_) FlushBytes();
  pendingCp_ = cp;
  pending_.append(reinterpret_cast<const char*>(p), n);
}

// Decodes the pending bytes and passes them to Chars, which uses the state of the current group.
// Callers therefore flush before they change that state.
void TRTFDocument::Parser::FlushBytes() {
  if (pending_.empty()) return;
  scratch_.clear();
  if (pendingCp_ == kSymbolCodePage) {
    for (char c : pending_) {
      const uint8_t b = uint8_t(c);
      // The table starts at 0x20, so byte 0x20 is entry 0 and 0xFF is entry 223. Lower bytes and
      // zero entries are decoded as Windows-1252, one at a time.
      const char16_t u = b >= 0x20 ? kSymbol[b - 0x20] : 0;
      if (u) scratch_.push_back(u);
      else AppendAnsiToUnicode(scratch_, std::string_view(&c, 1), 1252);
    }
  } else {
    AppendAnsiToUnicode(scratch_, pending_, pendingCp_);
  }
  pending_.clear();
  Chars(scratch_);
}

// Sends decoded text to the open property or to the paragraph of the current target. Hidden text
// is dropped unless it was asked for.
void TRTFDocument::Parser::Chars(std::u16string_view text) {
  const Group& g = top();
  if (g.dest == dInfoField) {
    infoText_.append(text);
    return;
  }
  if (g.dest != dText || !wantText_ || (g.hidden && !wantHidden_)) return;
  // If a cell has just ended, para_ still holds that cell's text. It is written with its separator
  // before text of the next cell is added.
  if (cellEnded_[g.target]) FlushText(g.target);
  para_[g.target].append(text);
}

// Everything held so far must be written first, or the tab or break would come out ahead of the
// text before it.
void TRTFDocument::Parser::Mark(bool tab) {
  const Group& g = top();
  if (g.dest != dText || !wantText_ || (g.hidden && !wantHidden_)) return;
  FlushText(g.target);
  TTextWriter& w = Writer(g.target);
  if (tab) w.Tab();
  else w.LineBreak();
}

// Only notes that a separator is owed. With a\cell b\cell\row, the first mark is settled as a, tab
// when b arrives; the second is cancelled by the row end, giving a, tab, b. Two marks in a row
// write the tab for the empty cell.
void TRTFDocument::Parser::Cell() {
  const Group& g = top();
  if (g.dest != dText || !wantText_) return;
  if (cellEnded_[g.target]) FlushText(g.target);
  cellEnded_[g.target] = true;
}

// The main text uses the document's own writer; the others are created on first use and kept until
// the parser is destroyed.
TTextWriter& TRTFDocument::Parser::Writer(Target t) {
  if (t == tgMain) return body_;
  if (!writers_[t]) writers_[t] = std::make_unique<TTextWriter>(doc_, ListOf(t));
  return *writers_[t];
}

// Opens the paragraph if needed. When a separator is owed, para_ holds the text of the finished
// cell, so text goes first and the tab after it.
void TRTFDocument::Parser::FlushText(Target t) {
  TTextWriter& w = Writer(t);
  if (!w.InParagraph()) w.BeginParagraph();
  if (cellEnded_[t]) {
    cellEnded_[t] = false;
    if (!para_[t].empty()) w.Text(para_[t]);
    para_[t].clear();
    w.Tab();
  }
  if (para_[t].empty()) return;
  w.Text(para_[t]);
  para_[t].clear();
}

void TRTFDocument::Parser::EndParagraph(Target t, bool always) {
  if (!wantText_ || stop_) return;
  // No separator after a row's last cell.
  cellEnded_[t] = false;
  // The check comes after the separator was cancelled, so a row of a single empty cell leaves no
  // paragraph.
  if (!always && Empty(t)) return;
  FlushText(t);
  TTextWriter& w = Writer(t);
  w.EndParagraph();
  // A full writer ends the whole parse: Run leaves its loop and later calls return at once.
  if (w.Full()) stop_ = true;
}

// Stores one finished \info property. The group was already popped, so it is passed in.
void TRTFDocument::Parser::EndInfoField(const Group& g) {
  if (!wantInfo_) return;
  TKxWordSummaryInformation& si = doc_.SummaryInformation();
  if (g.info >= inCreated) {
    // Each field must lie in its range, or the date is stored as 0. A group without \yr, \mo or
    // \dy fails too, because those slots start at 0.
    const double v = date_[0] >= 1 && date_[0] <= 9999 && date_[1] >= 1 && date_[1] <= 12 && date_[2] >= 1 &&
                             date_[2] <= 31 && date_[3] >= 0 && date_[3] < 24 && date_[4] >= 0 &&
                             date_[4] < 60 && date_[5] >= 0 && date_[5] < 60
                         ? EncodeDateTime(date_[0], date_[1], date_[2], date_[3], date_[4], date_[5])
                         : 0;
    std::fill(std::begin(date_), std::end(date_), 0);
    if (g.info == inCreated) si.Created = v;
    else if (g.info == inRevised) si.LastSaved = v;
    else si.LastPrinted = v;
    return;
  }
  size_t a = 0, b = infoText_.size();
  while (a < b && (infoText_[a] == u' ' || infoText_[a] == u'\t')) ++a;
  while (b > a && (infoText_[b - 1] == u' ' || infoText_[b - 1] == u'\t')) --b;
  // Blanks and tabs at both ends are cut off first; a value of blanks alone becomes an empty
  // string.
  std::string value = Utf16ToUtf8(std::u16string_view(infoText_).substr(a, b - a));
  infoText_.clear();
  switch (g.info) {
    case inTitle: si.Title = std::move(value); break;
    case inSubject: si.Subject = std::move(value); break;
    case inAuthor: si.Author = std::move(value); break;
    case inOperator: si.LastAuthor = std::move(value); break;
    case inKeywords: si.Keywords = std::move(value); break;
    case inComment: si.Comments = std::move(value); break;
    case inCompany: si.Company = std::move(value); break;
    case inManager: si.Manager = std::move(value); break;
    case inCategory: si.Category = std::move(value); break;
    default: break;
  }
}

// Changes the destination or target of the current group. No case turns a skipped group back into
// text, so everything nested in one stays skipped.
void TRTFDocument::Parser::Destination(Word w, const WordInfo&) {
  Group& g = top();
  switch (w) {
    case wSkip: g.dest = dSkip; return;
    case wFontTable:
      if (g.dest == dText) g.dest = dFontTable;
      return;
    case wInfo:
      if (g.dest == dText) g.dest = dInfo;
      return;
    case wFootnote:
    case wAnnotation:
    case wHeader:
    case wFooter:
      // Inside a property, an object or a skipped group these words do not start a note.
      if (g.dest != dText) return;
      g.target = w == wFootnote     ? tgFootnote
                 : w == wAnnotation ? tgAnnotation
                 : w == wHeader     ? tgHeader
                                    : tgFooter;
      // A note is a paragraph of its own, whatever was open in its list before.
      if (!Empty(g.target) || cellEnded_[g.target]) EndParagraph(g.target, false);
      return;
    case wText: return;
    case wUpr: g.upr = true; return;
    default: break;
  }
  // \info properties.
  if (g.dest != dInfo) {
    if (g.dest == dText) g.dest = dSkip;  // a property outside \info: not text
    return;
  }
  static const InfoKind kinds[] = {inTitle,   inSubject, inAuthor,   inOperator, inKeywords, inComment,
                                   inCompany, inManager, inCategory, inCreated,  inRevised,  inPrinted};
  g.dest = dInfoField;
  // Both the words and this array list twelve properties in the same order, from title to print
  // date.
  g.info = kinds[w - wTitle];
  infoText_.clear();
  // Text and date slots are shared by all properties, so each one starts from an empty state.
  std::fill(std::begin(date_), std::end(date_), 0);
}

void TRTFDocument::Parser::ControlWord(std::string_view name, bool hasParam, int32_t param) {
  // An embedded object's data, when children are read: the document inside is one.
  if (name == "objdata" && skip_ == 0 && doc_.WantsChildren() && top().dest == dText) {
    FlushBytes();
    top().starred = false;
    // The hex digits that follow now go to ObjDataHex, and the end of this group calls
    // ReportObject. If children are not wanted, the table skips the word like other non-text
    // destinations.
    top().dest = dObjData;
    objData_.clear();
    objNibble_ = -1;
    return;
  }
  const auto& table = WordTable();
  auto it = table.find(name);
  // The star applies to the next control word only, so it is taken and cleared before anything
  // else is decided.
  const bool starred = top().starred;
  top().starred = false;
  if (it == table.end()) {
    // An unknown destination after \* is skipped with its group.
    if (starred) top().dest = dSkip;
    else if (skip_ > 0) --skip_;
    return;
  }
  const WordInfo& info = it->second;
  const Word w = info.word;
  if (w == wBin) {
    // Binary data: skipped by count, whatever the destination.
    FlushBytes();
    const size_t n = hasParam && param > 0 ? size_t(param) : 0;
    p_ += std::min(n, size_t(end_ - p_));
    if (skip_ > 0) --skip_;
    return;
  }
  if (skip_ > 0) {
    --skip_;
    return;
  }
  if (w >= wSkip && w <= wPrintim) {
    // The bytes before the word still belong to the old destination and target.
    FlushBytes();
    Destination(w, info);
    return;
  }
  Group& g = top();
  if (g.dest == dSkip) return;
  if (g.dest == dFontTable) {
    // In the font table \f names the font being defined, and does not select one for text.
    if (w == wF) {
      tableFont_ = param;
      fontName_.clear();
    } else if (w == wFcharset) fonts_[tableFont_] = CharsetCodePage(param);
    else if (w == wCpg && IsCodePageSupported(param) && param != 0) fonts_[tableFont_] = param;
    return;
  }
  if (g.dest != dText && w >= wPar && w <= wRow) return;  // no breaks in properties
  switch (w) {
    case wPar:
      FlushBytes();
      EndParagraph(g.target, true);
      return;
    case wSect:
    case wPage:
      FlushBytes();
      // A section or page break ends the open paragraph but adds no empty one, unlike \par.
      EndParagraph(g.target, false);
      return;
    case wRow:
      FlushBytes();
      EndParagraph(g.target, false);
      return;
    case wLine:
      FlushBytes();
      Mark(false);
      return;
    case wTab:
      FlushBytes();
      Mark(true);
      return;
    case wCell:
      FlushBytes();
      Cell();
      return;
    case wChar: {
      FlushBytes();
      const char16_t ch = info.ch;
      Chars(std::u16string_view(&ch, 1));
      return;
    }
    case wU: {
      FlushBytes();
      int32_t v = param;
      if (v < 0) v += 65536;
      const char16_t ch = v >= 0 && v <= 0xFFFF ? char16_t(v) : char16_t(0xFFFD);
      Chars(std::u16string_view(&ch, 1));
      // The fallback for readers without Unicode follows. Set after the character is stored, it
      // makes the next uc characters be dropped.
      skip_ = g.uc;
      return;
    }
    // Without a parameter the count is 1; the clamp to 16 limits how much text a bad value can
    // swallow.
    case wUc: g.uc = static_cast<int16_t>(std::clamp<int32_t>(hasParam ? param : 1, 0, 16)); return;
    case wF:
      FlushBytes();
      g.font = param;
      return;
    case wDeff: deff_ = param; return;
    case wAnsicpg:
      // A page that cannot be converted leaves the previous one in force.
      if (param > 0 && IsCodePageSupported(param)) docCp_ = param;
      return;
    case wMac:
      if (IsCodePageSupported(10000)) docCp_ = 10000;
      return;
    case wPc:
      if (IsCodePageSupported(437)) docCp_ = 437;
      return;
    case wPca:
      if (IsCodePageSupported(850)) docCp_ = 850;
      return;
    case wV:
      FlushBytes();
      // \v and \v1 hide text, \v0 shows it again.
      g.hidden = !hasParam || param != 0;
      return;
    case wPlain:
      FlushBytes();
      g.hidden = false;
      // Back to the default font, and with it to that font's code page.
      g.font = -1;
      return;
    case wFtnalt:
      // \footnote\ftnalt marks an endnote. The note's text follows this word, so changing the
      // target now is enough.
      if (g.target == tgFootnote) g.target = tgEndnote;
      return;
    case wYr:
    case wMo:
    case wDy:
    case wHr:
    case wMin:
    case wSec:
      // Date parts are taken only inside a property; elsewhere they are ignored.
      if (g.dest == dInfoField) date_[w - wYr] = param;
      return;
    case wNofpages:
    case wNofwords:
    case wNofchars:
    case wEdmins:
    case wVersion: {
      // These counters stand directly in the \info group, not in a property of their own.
      if (g.dest != dInfo || !wantInfo_) return;
      TKxWordSummaryInformation& si = doc_.SummaryInformation();
      if (w == wNofpages) si.PageCount = param;
      else if (w == wNofwords) si.WordCount = param;
      else if (w == wNofchars) si.CharCount = param;
      else if (w == wEdmins) si.EditTime = param;
      else si.RevNumber = std::to_string(param);
      return;
    }
    default: return;
  }
}

// Handles a backslash followed by a byte that is not a letter; that byte was already consumed by
// Run.
void TRTFDocument::Parser::ControlSymbol(uint8_t c) {
  if (c == '\'') {
    int hi = p_ < end_ ? HexValue(*p_) : -1;
    int lo = p_ + 1 < end_ ? HexValue(p_[1]) : -1;
    // Without a valid digit nothing more is consumed, so the following bytes are read as ordinary
    // input.
    if (hi < 0) return;
    ++p_;
    uint8_t b = uint8_t(hi);
    if (lo >= 0) {
      ++p_;
      // For \'e9 this is 14 * 16 + 9 = 233. With one digit only, that digit is the value.
      b = uint8_t(hi * 16 + lo);
    }
    if (skip_ > 0) {
      // A whole \'xx counts as one fallback character, so it is consumed before being dropped.
      --skip_;
      return;
    }
    Bytes(&b, 1);
    return;
  }
  if (c == '*') {
    // Remembered until the next control word, which ControlWord skips with its group if it is
    // unknown.
    top().starred = true;
    return;
  }
  if (skip_ > 0) {
    --skip_;
    return;
  }
  switch (c) {
    case '\\':
    case '{':
    // Escaped braces and backslashes join the pending bytes like any other text, so they do not
    // split a run.
    case '}': Bytes(&c, 1); return;
    case '\r':
    case '\n':
      FlushBytes();
      // A backslash at the end of a line means the same as \par, so it writes an empty paragraph
      // too.
      if (top().dest == dText) EndParagraph(top().target, true);
      return;
    case '~':
      FlushBytes();
      Chars(u"\u00A0");
      return;
    case '-':
      FlushBytes();
      Chars(u"\u00AD");
      return;
    case '_':
      FlushBytes();
      Chars(u"\u2011");
      return;
    case '\t':
      FlushBytes();
      Mark(true);
      return;
    default: return;
  }
}

TRTFDocument::TRTFDocument() = default;
TRTFDocument::~TRTFDocument() = default;

// Allows a UTF-8 byte order mark and blanks before the signature, but looks no further than the
// first 1024 bytes. i never exceeds n, so n - i cannot wrap.
bool TRTFDocument::IsRTF(const uint8_t* d, size_t n) {
  size_t i = 0;
  if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) i = 3;
  while (i < n && i < 1024 && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n')) ++i;
  return n - i >= 5 && std::memcmp(d + i, "{\\rtf", 5) == 0;
}

void TRTFDocument::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  ReadStreamBytes(stream, [this](const uint8_t* data, size_t size, TStream* source, int64_t base) {
    // Set before LoadFromBytes because the parser's release_ is built from both values.
    source_ = source;
    sourceBase_ = base;
    // Clears source_ on every way out, including an exception, so that the document keeps no
    // pointer to a stream it does not own.
    struct Reset {
      TStream*& s;
      ~Reset() { s = nullptr; }
    } reset{source_};
    LoadFromBytes(data, size);
  });
}

// Clears the results of an earlier load first, so after a failed signature check the lists and the
// summary are empty rather than stale.
void TRTFDocument::LoadFromBytes(const uint8_t* data, size_t size) {
  ClearInternalLists();
  SummaryInformation().Clear();
  // Thrown before BeginDocument, so there is no open document to end in this case.
  if (!IsRTF(data, size)) throw Exception(kNotRTF);
  const bool text = ParseItems().Contains(wpiText);
  if (text) BodyWriter().BeginDocument();
  try {
    Parser parser(*this, data, size);
    parser.Run();
  } catch (...) {
    // Pairs with BeginDocument when parsing fails, and then lets the exception go on to the
    // caller.
    if (text) BodyWriter().EndDocument();
    throw;
  }
  if (text) BodyWriter().EndDocument();
}

}  // namespace vextrel

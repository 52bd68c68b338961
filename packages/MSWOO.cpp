// The OpenDocument readers. The content part is read in one pass: the walker sees each
// element as it starts and ends, writes a paragraph (its whole text, spans, links and notes
// in place) when the paragraph ends, and frees every node once it is done with it, so a
// spreadsheet of a million cells never exists as a tree.
#include "packages/MSWOO.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

#include "framework/CodePages.h"
#include "framework/Dates.h"
#include "framework/KxWUtils.h"
#include "framework/TextSink.h"
#include "markup/KxWPackage.h"
#include "markup/KxWZipFile.h"
#include "markup/OdfEncryption.h"

namespace vextrel {

using namespace std::string_view_literals;

namespace {

// Ceiling for the characters of cells and rows written again for their repeat counts, per
// content part: a small file cannot ask for gigabytes of repeated text.
constexpr uint64_t kMaxRepeatedChars = uint64_t(1) << 25;
// Ceiling for the blanks of one "text:s".
constexpr int kMaxSpaces = 10000;

bool StartsWithText(const std::string& n) { return n.size() >= 5 && std::memcmp(n.data(), "text:", 5) == 0; }

int AttributeInt(const std::string& attrs, const char* name, int def, int lo, int hi) {
  bool found = false;
  std::u16string v = GetXMLAttribute(attrs, name, &found);
  if (!found) return def;
  int n = StrToIntDef(Utf16ToUtf8(v), def);
  return std::clamp(n, lo, hi);
}

}  // namespace

int64_t OODurationSeconds(const std::string& d) {
  if (d.size() < 2 || d[0] != 'P' || d[1] != 'T') return 0;
  std::string number;
  int64_t hours = 0, minutes = 0, seconds = 0;
  for (size_t i = 2; i < d.size(); ++i) {
    char c = d[i];
    if (c >= '0' && c <= '9') {
      if (number.size() < 9) number += c;
    } else if (c == 'H') {
      hours = StrToIntDef(number, 0), number.clear();
    } else if (c == 'M') {
      minutes = StrToIntDef(number, 0), number.clear();
    } else if (c == 'S') {
      seconds = StrToIntDef(number, 0), number.clear();
    }
  }
  return hours * 3600 + minutes * 60 + seconds;
}

// ---------------------------------------------------------------------------------------
// The walker of a content part

class TCustomOpenOfficeDocument::Walker {
 public:
  Walker(TCustomOpenOfficeDocument& doc, TTextWriter& w, TOOListLabels* labels)
      : doc_(doc),
        w_(w),
        classes_(!TTextWriter::MarkupText(TMarkup::OOTableClass, w.Format()).empty()),
        labels_(labels) {
    for (size_t m = 0; m < static_cast<size_t>(TMarkup::Count); ++m)
      shown_[m] = !TTextWriter::MarkupText(static_cast<TMarkup>(m), w.Format()).empty();
  }

  void OnTag(TKxXMLItem* parent, const std::u16string& name16, const std::string& attrs, bool& accept);
  void OnAfterTag(TKxXMLItem*& node, bool& cancel);
  // Writes what an input cut short left open (root: the engine's root item).
  void Finish(TKxXMLItem* root);

 private:
  struct Paragraph {
    std::u16string text;  // as it stands
    // Tabs (true) and line breaks (false) of the text, by the position they stand before.
    std::vector<std::pair<size_t, bool>> marks;
    std::u16string cls;
    bool heading = false;
    int level = 1;
    int nodeLevel = 0;
    // The list label in front of the text: its characters and marks.
    size_t labelChars = 0, labelMarks = 0;
    bool renderedNumber = false;  // the paragraph carries its label itself (text:number)
    // Output of images and the like inside it, written after it.
    std::vector<std::function<void()>> after;
  };
  // One item of output: a paragraph, an item of markup (with its value), or the end of a
  // cell, a row or a page (markup, then the text the host gives for it).
  struct Piece {
    enum Kind : uint8_t { kParagraph, kMarkup, kEnd } kind = kMarkup;
    TMarkup markup = TMarkup::None;
    std::u16string value;
    std::shared_ptr<const Paragraph> para;  // kParagraph (without its after list)
    size_t Size() const { return kind == kParagraph ? para->text.size() : value.size(); }
  };
  struct Capture {
    int level;
    int repeat;
    uint64_t textMark;
    std::vector<Piece> items;
  };
  struct OpenTable {
    size_t index;
    int level;
  };

  static Piece MarkupPiece(TMarkup m, std::u16string value = {}) {
    Piece p;
    p.markup = m;
    p.value = std::move(value);
    return p;
  }
  // A text of the paragraph ends in a blank (a tab or break being none).
  bool EndsInBlank() const {
    return para_.marks.empty() || para_.marks.back().first < para_.text.size()
               ? !para_.text.empty() && para_.text.back() == u' '
               : false;
  }
  bool ParagraphEmpty() const { return para_.text.empty() && para_.marks.empty(); }
  // The blank between a paragraph's text and that of a paragraph inside it.
  void Separate() {
    if (!ParagraphEmpty() && !EndsInBlank()) para_.text += u' ';
  }
  void ResetParagraph() {
    para_.text.clear();
    para_.marks.clear();
    para_.cls.clear();
    para_.after.clear();
    para_.heading = false;
    para_.level = 1;
    para_.nodeLevel = 0;
    para_.labelChars = para_.labelMarks = 0;
    para_.renderedNumber = false;
  }
  void Mark(bool tab) {
    if (inPara_) para_.marks.emplace_back(para_.text.size(), tab);
  }
  std::u16string Convert(TKxWordSysChar kind, const std::u16string& value) {
    std::u16string result;
    if (doc_.OnConvertSysChar) doc_.OnConvertSysChar(doc_, kind, value, result);
    return result;
  }
  void Out(Piece&& item);
  void Write(const Piece& item);
  void WriteParagraph(const Paragraph& p);
  // An item of markup (kMarkup) or an end (kEnd): written at once when nothing holds it back.
  void Emit(Piece::Kind kind, TMarkup m, std::u16string value = {}) {
    if (kind == Piece::kMarkup && !shown_[static_cast<size_t>(m)]) return;  // nothing to write
    if (!inPara_ && captures_.empty() && unresolved_.empty()) {
      WriteSimple(kind, m, value);
      return;
    }
    Piece item = MarkupPiece(m, std::move(value));
    item.kind = kind;
    if (inPara_) para_.after.push_back([this, item = std::move(item)] { Out(Piece(item)); });
    else Out(std::move(item));
  }
  void WriteSimple(Piece::Kind kind, TMarkup m, std::u16string_view value);
  void EmitPicture(const std::u16string& href);
  void FlushPending();
  void ResolveTables(const std::u16string& cls);
  void Flush(TKxXMLItem* node);
  void EndParagraph();
  void EndCapture(int level);

  TCustomOpenOfficeDocument& doc_;
  TTextWriter& w_;
  const bool classes_;                               // the output shows the classes of paragraphs and tables
  bool shown_[static_cast<size_t>(TMarkup::Count)];  // the output has markup for the value
  TOOListLabels* labels_;

  bool inContent_ = false;
  int contentLevel_ = -1;
  bool readingStyles_ = false, stylesDone_ = false;
  int stylesLevel_ = -1;

  bool inPara_ = false;
  Paragraph para_;
  uint64_t textCount_ = 0;

  std::vector<Capture> captures_;
  uint64_t repeatBudget_ = kMaxRepeatedChars;
  uint64_t spaceBudget_ = kMaxRepeatedChars;
  std::vector<OpenTable> unresolved_;
  std::vector<Piece> pending_;
  std::string name_;
};

void TCustomOpenOfficeDocument::Walker::Out(Piece&& item) {
  for (Capture& c : captures_) c.items.push_back(item);
  if (!unresolved_.empty()) pending_.push_back(std::move(item));
  else Write(item);
}

void TCustomOpenOfficeDocument::Walker::Write(const Piece& item) {
  if (item.kind != Piece::kParagraph) WriteSimple(item.kind, item.markup, item.value);
  else if (!w_.Full()) WriteParagraph(*item.para);
}

void TCustomOpenOfficeDocument::Walker::WriteSimple(Piece::Kind kind, TMarkup m, std::u16string_view value) {
  if (w_.Full()) return;
  if (kind == Piece::kMarkup) {
    w_.MarkupItem(m, value);
    return;
  }
  if (shown_[static_cast<size_t>(m)]) w_.Markup(m);
  if (!value.empty()) w_.Current() += value;
  w_.EndItem();
}

void TCustomOpenOfficeDocument::Walker::WriteParagraph(const Paragraph& p) {
  TParagraphStyle style;
  style.heading = p.heading ? p.level : 0;
  style.htmlClass = p.cls;
  w_.BeginParagraph(style);
  const std::u16string_view text = p.text;
  size_t at = p.renderedNumber ? std::min(p.labelChars, text.size()) : 0;
  for (size_t m = p.renderedNumber ? p.labelMarks : 0; m < p.marks.size(); ++m) {
    const size_t to = std::max(at, p.marks[m].first);
    w_.Text(text.substr(at, to - at));
    at = to;
    if (p.marks[m].second) w_.Tab();
    else w_.LineBreak();
  }
  w_.Text(text.substr(at));
  w_.EndParagraph();
}

void TCustomOpenOfficeDocument::Walker::FlushPending() {
  for (const Piece& s : pending_) Write(s);
  pending_.clear();
}

void TCustomOpenOfficeDocument::Walker::ResolveTables(const std::u16string& cls) {
  for (const OpenTable& t : unresolved_) pending_[t.index] = MarkupPiece(TMarkup::OOTableClass, cls);
  unresolved_.clear();
  FlushPending();
}

void TCustomOpenOfficeDocument::Walker::Flush(TKxXMLItem* node) {
  if (!node) return;
  if (inPara_ && !node->Text.empty() &&
      (StartsWithText(node->TagName) ||
       (!doc_.paragraphName_.empty() && node->TagName == doc_.paragraphName_))) {
    ++textCount_;
    AppendHTMLChars(para_.text, node->Text);
  }
  node->Text.clear();
  node->Value.clear();
}

void TCustomOpenOfficeDocument::Walker::EndParagraph() {
  inPara_ = false;
  std::vector<std::function<void()>> after = std::move(para_.after);
  para_.after.clear();
  if (doc_.OnConvertSysChar)
    Convert(scUnknown, para_.renderedNumber ? para_.text.substr(std::min(para_.labelChars, para_.text.size()))
                                            : para_.text);
  if (captures_.empty() && unresolved_.empty()) {
    // Written at once; the paragraph keeps its buffers for the next one.
    if (!w_.Full()) WriteParagraph(para_);
    ResetParagraph();
  } else {
    Piece item;
    item.kind = Piece::kParagraph;
    item.para = std::make_shared<const Paragraph>(std::move(para_));
    para_ = Paragraph();
    Out(std::move(item));
  }
  for (const auto& a : after) a();
}

void TCustomOpenOfficeDocument::Walker::EmitPicture(const std::u16string& href) {
  std::u16string text = href;
  if (doc_.OnConvertSysChar) text += Convert(scIncludePicture, href);
  Out(MarkupPiece(TMarkup::OOPicture, std::move(text)));
}

void TCustomOpenOfficeDocument::Walker::EndCapture(int level) {
  if (captures_.empty() || captures_.back().level != level) return;
  Capture c = std::move(captures_.back());
  captures_.pop_back();
  if (textCount_ == c.textMark || c.items.empty()) return;  // empty cells are written once
  uint64_t chars = c.items.size();                          // an empty item still costs a line
  for (const Piece& s : c.items) chars += s.Size();
  for (int k = 1; k < c.repeat && !w_.Full(); ++k) {
    if (repeatBudget_ < chars) break;
    repeatBudget_ -= chars;
    for (const Piece& s : c.items) Out(Piece(s));
  }
}

void TCustomOpenOfficeDocument::Walker::OnTag(TKxXMLItem* parent, const std::u16string& name16,
                                              const std::string& attrs, bool& accept) {
  accept = true;
  if (!parent) return;
  if (readingStyles_) {
    parent->ProcessAttributes();  // attribute nodes ahead of the children
    return;
  }
  Flush(parent);
  // Element names are ASCII; anything else only has to match nothing.
  // name_ only grows, so that a name costs no fill or allocation; name views its start.
  if (name_.size() < name16.size()) name_.resize(name16.size());
  for (size_t i = 0; i < name16.size(); ++i) name_[i] = name16[i] < 0x80 ? static_cast<char>(name16[i]) : '?';
  const std::string_view name(name_.data(), name16.size());

  if (!inContent_) {
    if (SameText(name, doc_.contentName_) && SameText(parent->TagName, doc_.bodyName_)) {
      inContent_ = true;
      contentLevel_ = parent->Level + 1;
    } else if (SameText(name, doc_.bodyName_)) {
    } else if (SameText(name, "office:automatic-styles") && w_.Styled() && !stylesDone_) {
      readingStyles_ = true;
      stylesLevel_ = parent->Level + 1;
    } else if (!(parent->Parent == nullptr || SameText(parent->TagName, "?xml"))) {
      accept = false;
    }
    return;
  }

  if (classes_ && (!unresolved_.empty() || (inPara_ && para_.cls.empty()))) {
    bool found = false;
    std::u16string cls = GetXMLAttribute(attrs, "text:style-name", &found);
    if (found) {
      if (inPara_ && para_.cls.empty()) para_.cls = cls;
      if (!unresolved_.empty()) ResolveTables(cls);
    }
  }

  if (name == "text:p"sv || name == "text:h"sv ||
      (!doc_.paragraphName_.empty() && name == doc_.paragraphName_)) {
    if (inPara_) {
      // A paragraph inside a paragraph (a note's body, a text box): its text goes in place.
      Separate();
      return;
    }
    inPara_ = true;
    ResetParagraph();
    para_.nodeLevel = parent->Level + 1;
    para_.heading = name == "text:h"sv;
    para_.level = para_.heading ? AttributeInt(attrs, "text:outline-level", 1, 1, 6) : 1;
    if (classes_) para_.cls = GetXMLAttribute(attrs, "text:style-name");
    if (labels_) {
      std::u16string follow;
      std::u16string label = labels_->ParagraphLabel(
          para_.heading, AttributeInt(attrs, "text:outline-level", 1, 1, kOOListLevels),
          GetXMLAttribute(attrs, "text:is-list-header") == u"true"sv, follow);
      if (!label.empty()) {
        para_.text = label;
        if (follow == u"\t") Mark(true);
        else para_.text += follow;
        para_.labelChars = para_.text.size();
        para_.labelMarks = para_.marks.size();
      }
    }
    return;
  }
  if (name == "text:number"sv) {
    if (inPara_) para_.renderedNumber = true;
    return;
  }
  if (name == "text:s"sv) {
    accept = false;
    if (inPara_) {
      // Blanks beyond the part's allowance count one each: no small file yields gigabytes.
      uint64_t n = static_cast<uint64_t>(AttributeInt(attrs, "text:c", 1, 1, kMaxSpaces));
      if (n > spaceBudget_) n = 1;
      else spaceBudget_ -= n;
      para_.text.append(static_cast<size_t>(n), u' ');
    }
    return;
  }
  if (name == "text:tab"sv) {
    accept = false;
    Mark(true);
    return;
  }
  if (name == "text:line-break"sv) {
    accept = false;
    Mark(false);
    return;
  }
  if (name == "draw:image"sv) {
    bool found = false;
    std::u16string href = GetXMLAttribute(attrs, "xlink:href", &found);
    if (found) {
      if (inPara_) para_.after.push_back([this, href] { EmitPicture(href); });
      else EmitPicture(href);
    }
    return;
  }
  if (name == "table:table"sv) {
    if (inPara_ || !classes_) {
      Emit(Piece::kMarkup, TMarkup::OOTable);
    } else {
      // Its class is the first paragraph style inside it, not known yet: hold the output.
      unresolved_.push_back(OpenTable{pending_.size(), parent->Level + 1});
      pending_.push_back(MarkupPiece(TMarkup::OOTable));
    }
    return;
  }
  if (name == "table:table-row"sv || name == "table:table-cell"sv) {
    bool row = name == "table:table-row"sv;
    Emit(Piece::kMarkup, row ? TMarkup::OORow : TMarkup::OOCell);
    int repeat = AttributeInt(attrs, row ? "table:number-rows-repeated" : "table:number-columns-repeated", 1,
                              1, INT32_MAX);
    if (repeat > 1 && !inPara_) {
      Capture c{parent->Level + 1, repeat, textCount_, {}};
      c.items.push_back(MarkupPiece(row ? TMarkup::OORow : TMarkup::OOCell));
      captures_.push_back(std::move(c));
    }
    return;
  }
  if (name == "text:list"sv || name == "text:list-item"sv || name == "text:list-header"sv) {
    if (labels_) {
      if (name == "text:list"sv) {
        labels_->BeginList(GetXMLAttribute(attrs, "text:style-name"),
                           GetXMLAttribute(attrs, "text:continue-numbering") == u"true"sv,
                           GetXMLAttribute(attrs, "text:continue-list"), GetXMLAttribute(attrs, "xml:id"));
      } else {
        bool hasStart = false;
        std::u16string start = GetXMLAttribute(attrs, "text:start-value", &hasStart);
        labels_->BeginItem(name == "text:list-header"sv, hasStart, StrToIntDef(Utf16ToUtf8(start), 1));
      }
    }
    if (name != "text:list-header"sv)
      Emit(Piece::kMarkup, name == "text:list"sv ? TMarkup::OOList : TMarkup::OOListItem);
    return;
  }
}

void TCustomOpenOfficeDocument::Walker::OnAfterTag(TKxXMLItem*& node, bool& cancel) {
  if (!node) return;
  if (readingStyles_) {
    node->ProcessAttributes();
    if (node->Level == stylesLevel_) {
      readingStyles_ = false;
      stylesDone_ = true;
      doc_.Styles().ReadStyles(node);
      w_.MarkupItem(TMarkup::OOStyleSheet);
      if (!TTextWriter::MarkupText(TMarkup::OOStyleRule, w_.Format()).empty())
        for (int i = 0; i < doc_.Styles().Count(); ++i)
          w_.MarkupItem(TMarkup::OOStyleRule, Utf8ToUtf16(TOOStyles::StyleRule(*doc_.Styles().GetStyle(i))));
      w_.MarkupItem(TMarkup::OOStyleSheetEnd);
      node->Free();
      node = nullptr;
    }
    return;
  }
  Flush(node);
  if (inContent_) {
    const std::string& n = node->TagName;
    if (inPara_ && node->Level == para_.nodeLevel) {
      EndParagraph();
    } else if (inPara_ && (n == "text:p"sv || n == "text:h"sv)) {
      Separate();
    } else if (n == "text:list-item"sv || n == "text:list-header"sv) {
      if (labels_) labels_->EndItem();
      if (n == "text:list-item"sv) Emit(Piece::kMarkup, TMarkup::OOListItemEnd);
    } else if (n == "text:list"sv) {
      if (labels_) labels_->EndList();
      Emit(Piece::kMarkup, TMarkup::OOListEnd);
    } else if (n == "table:table-cell"sv || n == "table:table-row"sv) {
      bool row = n == "table:table-row"sv;
      const TMarkup m = row ? TMarkup::OORowEnd : TMarkup::OOCellEnd;
      std::u16string host;
      if (doc_.OnConvertSysChar)
        host = Convert(row ? scRowEnd : scColumnEnd, std::u16string(TTextWriter::MarkupText(m, w_.Format())));
      Emit(Piece::kEnd, m, std::move(host));
      EndCapture(node->Level);
    } else if (n == "table:table"sv) {
      if (!unresolved_.empty() && unresolved_.back().level == node->Level) {
        unresolved_.pop_back();
        if (unresolved_.empty()) FlushPending();
      }
      Emit(Piece::kMarkup, TMarkup::OOTableEnd);
    } else if (n == "draw:page"sv) {
      std::u16string text;
      if (doc_.OnConvertSysChar) text = Convert(scEndOfPage, text);
      Emit(Piece::kEnd, TMarkup::None, std::move(text));
    } else if (node->Level == contentLevel_) {
      inContent_ = false;
    }
  }
  if (node->Parent) Flush(node->Parent);
  node->Free();
  node = nullptr;
  if (w_.Full()) cancel = true;
}

void TCustomOpenOfficeDocument::Walker::Finish(TKxXMLItem* root) {
  // Only the innermost open element can hold text not yet taken.
  TKxXMLItem* open = root;
  while (open && open->Items.Last()) open = open->Items.Last();
  if (!readingStyles_ && open != root) Flush(open);
  if (inPara_) EndParagraph();
  unresolved_.clear();
  FlushPending();
}

// ---------------------------------------------------------------------------------------
// The component

TCustomOpenOfficeDocument::TCustomOpenOfficeDocument()
    : summaryInformation_(std::make_unique<TKxWordSummaryInformation>()),
      styles_(std::make_unique<TOOStyles>()) {}

TCustomOpenOfficeDocument::~TCustomOpenOfficeDocument() = default;

namespace {

// An entry stored as it is (as encrypted entries are) whose bytes begin as no XML does.
bool StoredNotXml(TZipArchive& zip, std::string_view name) {
  const int i = zip.GetIndexByFileName(name);
  if (i < 0) return false;
  const TLocalFile& f = zip.Files().GetLocalFile(i);
  const std::string_view d = f.CompressedData;
  return f.CentralHeader.CompressionMethod == 0 && !d.empty() && d[0] != '<' &&
         d.compare(0, 3, "\xEF\xBB\xBF") != 0;
}

}  // namespace

void TCustomOpenOfficeDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  if (styles_) styles_->ClearStyles();
}

void TCustomOpenOfficeDocument::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  const bool text = ParseItems().Contains(wpiText);
  if (text) BodyWriter().BeginDocument();
  {
    // A whole package decrypted (below): its bytes outlive the archive read from them, and
    // this reader (its objects are read from them).
    packageBytes_.reset();
    std::unique_ptr<TStream> wholeStream;
    std::unique_ptr<TZipArchive> zip;
    std::unique_ptr<TPackageReader> parts;
    std::string manifest;
    std::unique_ptr<TOdfDecryptor> decryptor;
    auto open = [&](TStream& from) {
      auto archive = std::make_unique<TZipArchive>();
      archive->SetMaxDecompressedSize(MaxDecompressedSize());
      archive->LoadFromStream(from);
      // Bytes without a central directory are no package: a failure, not an empty document.
      if (archive->GetCount() == 0) throw Exception(Format(strFileIsNotOpenDocument, {FileName()}));
      parts = std::make_unique<TPackageReader>(*archive, MaxDecompressedSize());
      zip = std::move(archive);
      // A document saved with a password: the manifest says which entries are encrypted and how.
      manifest = parts->Part("META-INF/manifest.xml");
      decryptor = std::make_unique<TOdfDecryptor>(ParseOdfManifest(manifest, FileName()), Passwords(),
                                                  FileName(), MaxDecompressedSize());
    };
    open(stream);
    const std::string_view root = stream.Root();
    if (decryptor->Encrypted(kOdfEncryptedPackage)) {
      // The whole package encrypted as one entry of a wrapper package: the entry is the
      // package read from here on.
      packageBytes_ = std::make_shared<const std::string>(
          decryptor->Decrypt(kOdfEncryptedPackage, parts->Part(kOdfEncryptedPackage)));
      wholeStream = TMemoryStream::View(packageBytes_->data(), packageBytes_->size());
      open(*wholeStream);
    } else if (manifest.empty() && !root.empty() && stream.Memory() && StoredNotXml(*zip, "content.xml")) {
      // An object of a package saved with a password: the package's manifest says how the
      // object's entries are encrypted, by their paths from the package's root. Its folder
      // META-INF is found in the package's directory as the object's folder was.
      TZipArchive meta;
      meta.SetMaxDecompressedSize(MaxDecompressedSize());
      TRootedStream view(stream.Memory(), static_cast<size_t>(stream.Size()), "META-INF/",
                         stream.ContainerIndex());
      meta.LoadFromStream(view);
      TPackageReader metaParts(meta, MaxDecompressedSize());
      std::vector<TOdfEncryptedEntry> encryption;
      for (TOdfEncryptedEntry& e : ParseOdfManifest(metaParts.Part("manifest.xml"), FileName())) {
        if (e.path.compare(0, root.size(), root) != 0) continue;
        e.path.erase(0, root.size());
        encryption.push_back(std::move(e));
      }
      decryptor = std::make_unique<TOdfDecryptor>(std::move(encryption), Passwords(), FileName(),
                                                  MaxDecompressedSize());
    }
    auto part = [&](const char* name) { return decryptor->Decrypt(name, parts->Part(name)); };
    if (WantsChildren()) ReportFolderDocuments(wholeStream ? *wholeStream : stream, *zip, manifest);
    const bool encrypted = wholeStream || decryptor->Encrypted("content.xml");
    encrypted_ = encrypted;
    std::vector<std::string> needed;
    if (text) needed.push_back("content.xml");
    if (text && listLabels_) needed.push_back("styles.xml");
    if (ParseItems().Contains(wpiSummaryInformation)) needed.push_back("meta.xml");
    decryptor->Prepare(needed);
    const std::string stylesXml = text && listLabels_ ? part("styles.xml") : std::string();
    auto parseContent = [&](const std::string& content) {
      labels_.Clear();
      if (listLabels_) {
        labels_.LoadStyles(stylesXml, AnsiCodePage());
        // The content part's own list styles come before its body.
        size_t from = content.find("<office:automatic-styles");
        size_t to = from == std::string::npos ? from : content.find("</office:automatic-styles>", from);
        if (to != std::string::npos)
          labels_.LoadStyles("<r>" + content.substr(from, to - from + 26) + "</r>", AnsiCodePage());
      }
      auto view = TMemoryStream::View(content.data(), content.size());
      LoadXMLFilePart(*view, DocumentText());
    };
    if (text && decryptor->Encrypted("content.xml")) {
      parseContent(part("content.xml"));
    } else if (text) {
      parts->ReadText(
          "content.xml", MaxTextLength() > 0 && !TextStreamed(), parseContent,
          [&] { return TextTruncated(); },
          [&] {
            ClearInternalLists();  // the text and the styles read with it
            BodyWriter().BeginDocument();
          });
    }
    if (ParseItems().Contains(wpiSummaryInformation)) ReadMeta(part("meta.xml"));
  }
  if (text) BodyWriter().EndDocument();
}

void TCustomOpenOfficeDocument::ReportFolderDocuments(TStream& stream, TZipArchive& zip,
                                                      const std::string& manifest) {
  std::vector<TOdfFolderDocument> folders = OdfManifestFolders(manifest);
  if (folders.empty()) return;
  // The package's bytes, read by each object from its folder: the front door's stream
  // outlives its reader; one that is not in memory is read once for them.
  const uint8_t* mem = stream.Memory();
  size_t size = static_cast<size_t>(std::max<int64_t>(stream.Size(), 0));
  if (!mem) {
    if (!packageBytes_) {
      const int64_t at = stream.Position();
      stream.SetPosition(0);
      packageBytes_ = std::make_shared<const std::string>(stream.ReadRest());
      stream.SetPosition(at);
    }
    mem = reinterpret_cast<const uint8_t*>(packageBytes_->data());
    size = packageBytes_->size();
  }
  // The directory of the package, read once for all of them (that of the package this one
  // is a folder of, when it is one).
  std::shared_ptr<const TContainerIndex> index = stream.ContainerIndex();
  if (!index) index = zip.Index();
  // Each folder once, its size the sum of its entries' (those of the folders inside it too).
  std::unordered_map<std::string, int64_t> sizes;
  std::vector<TOdfFolderDocument> unique;
  for (TOdfFolderDocument& f : folders)
    if (sizes.emplace(f.path, 0).second) unique.push_back(std::move(f));
  for (int i = 0; i < zip.GetCount(); ++i) {
    const TLocalFile& e = zip.Files().GetLocalFile(i);
    const int64_t bytes =
        static_cast<int64_t>(std::min<uint64_t>(e.CentralUncompressedSize64, uint64_t(1) << 40));
    for (size_t slash = e.CentralFileName.find('/'); slash != std::string::npos;
         slash = e.CentralFileName.find('/', slash + 1)) {
      auto it = sizes.find(e.CentralFileName.substr(0, slash + 1));
      if (it != sizes.end()) it->second += bytes;
    }
  }
  for (TOdfFolderDocument& f : unique) {
    TEmbeddedPart part;
    part.name = f.path.substr(0, f.path.size() - 1);
    part.typeHint = std::move(f.mediaType);
    part.size = sizes[f.path];
    // A document read from a folder of its parent finds its own folders below that one.
    part.open = [mem, size, root = std::string(stream.Root()) + f.path, index,
                 keep = packageBytes_]() -> std::unique_ptr<TStream> {
      return std::make_unique<TRootedStream>(mem, size, root, index);
    };
    ReportPart(part);
  }
}

void TCustomOpenOfficeDocument::LoadXMLFilePart(TStream& stream, TWideStrings& list) {
  std::unique_ptr<TTextWriter> own;
  if (&list != &DocumentText()) own = std::make_unique<TTextWriter>(*this, list);
  Walker walker(*this, own ? *own : BodyWriter(), listLabels_ && !labels_.Empty() ? &labels_ : nullptr);
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(AnsiCodePage());
  engine.OnTag = [&walker](TKxXMLEngine&, TKxXMLItem* p, const std::u16string& n, const std::u16string&,
                           const std::string& a, bool& accept) { walker.OnTag(p, n, a, accept); };
  engine.OnAfterTag = [&walker](TKxXMLEngine&, TKxXMLItem*& node, bool& cancel) {
    walker.OnAfterTag(node, cancel);
  };
  engine.LoadFromStream(0, &stream);
  walker.Finish(engine.RootItem());
}

void TCustomOpenOfficeDocument::ReadMeta(const std::string& data) {
  if (data.empty()) return;
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(AnsiCodePage());
  engine.ParseXMLFromString(data.data(), data.size());
  TKxXMLItem* meta = engine.GetItemByTag(nullptr, "office:meta");
  if (!meta) return;
  meta->ProcessAttributes();
  auto node = [&](TKxXMLItem* from, const char* name) {
    TKxXMLItem* n = engine.GetItemByTag(from, name);
    return n == from ? nullptr : n;
  };
  auto value = [&](TKxXMLItem* from, const char* name) {
    TKxXMLItem* n = node(from, name);
    return n ? Utf16ToUtf8(n->GetTagValue()) : std::string();
  };
  TKxWordSummaryInformation& si = *summaryInformation_;
  si.AppName = value(meta, "meta:generator");
  si.Title = value(meta, "dc:title");
  si.Subject = value(meta, "dc:subject");
  si.Author = value(meta, "meta:initial-creator");
  si.Keywords = value(meta, "meta:keyword");
  si.Comments = value(meta, "dc:description");
  si.LastAuthor = value(meta, "dc:creator");
  if (TKxXMLItem* t = node(meta, "meta:template")) {
    t->ProcessAttributes();
    si.Template = value(t, "xlink:title") + " " + value(t, "xlink:href");
  }
  si.SetCreated(ParseISODate(value(meta, "meta:creation-date"), TISODateForm::DateTime));
  si.SetLastSaved(ParseISODate(value(meta, "dc:date"), TISODateForm::DateTime));
  si.EditTime = static_cast<int32_t>(OODurationSeconds(value(meta, "meta:editing-duration")) / 60);
  if (TKxXMLItem* s = node(meta, "meta:document-statistic")) {
    s->ProcessAttributes();
    si.PageCount = StrToIntDef(value(s, "meta:page-count"), 0);
    si.WordCount = StrToIntDef(value(s, "meta:word-count"), 0);
    si.CharCount = StrToIntDef(value(s, "meta:character-count"), 0);
    si.ParagraphCount = StrToIntDef(value(s, "meta:paragraph-count"), 0);
    si.CharCount2 = StrToIntDef(value(s, "meta:non-whitespace-character-count"), 0);
  }
}

}  // namespace vextrel

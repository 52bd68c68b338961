// The Word XML reader. The main part is read in one pass: the element filter lets through
// the elements that hold document text, every node is freed when its element ends, and each
// paragraph becomes one output item as soon as its end tag is read.
#include "word/MSWordX.h"

#include <algorithm>
#include <cstring>

#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSWordCnst.h"
#include "framework/OleStorage.h"
#include "word/KxWVBA.h"

namespace vextrel {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------------------
// The component

namespace {

using Name = std::u16string_view;

bool EndsWithPr(Name n) { return n.size() > 2 && n[n.size() - 2] == u'P' && n.back() == u'r'; }

bool StartsWith(Name n, Name prefix) { return n.substr(0, prefix.size()) == prefix; }

// Elements whose content is no document text although text-like elements may hide in it.
bool IsRefused(Name n) {
  static const Name kRefused[] = {u"w:instrText",    u"w:delInstrText",  u"w:tblGrid",       u"w:moveFrom",
                                  u"w:footnoteRef",  u"w:endnoteRef",    u"w:annotationRef", u"w:fldData",
                                  u"w:ffData",       u"w:placeholder",   u"wp:positionH",    u"wp:positionV",
                                  u"wp:extent",      u"wp:effectExtent", u"wp:simplePos",    u"wp:docPr",
                                  u"wp:wrapPolygon", u"wp14:sizeRelH",   u"wp14:sizeRelV",   u"pic:pic",
                                  u"wps:bodyPr",     u"wps:style",       u"v:formulas",      u"v:path",
                                  u"o:lock",         u"w10:wrap",        u"m:ctrlPr"};
  for (Name r : kRefused)
    if (n == r) return true;
  // DrawingML geometry and styling; only the frame that carries a shape's text stays.
  if (StartsWith(n, u"a:"sv)) return n != u"a:graphic"sv && n != u"a:graphicData"sv;
  return false;
}

bool IsText(const std::string& n) { return n == "w:t"sv || n == "m:t"sv || n == "w:delText"sv; }

}  // namespace

TMSWordXDocument::TMSWordXDocument() = default;
TMSWordXDocument::~TMSWordXDocument() = default;

void TMSWordXDocument::LoadFromFile(const std::string& fileName) {
  CheckFileExists(fileName);
  bool ole = TOleStorage::IsStorageFile(fileName);
  if (!ole && !FileIsZipArchive(fileName)) throw Exception(Format(strFileIsNotWord, {fileName}));
  TMSWBaseDocument::LoadFromFile(fileName);
}

namespace {

// The stream holds a compound file from its position on (the position is kept).
bool AtCompoundFile(TStream& stream) {
  uint8_t head[8] = {0};
  int64_t start = stream.Position();
  size_t got = stream.Read(head, sizeof head);
  stream.SetPosition(start);
  return got == sizeof head && TOleStorage::IsStorageData(head, got);
}

}  // namespace

void TMSWordXDocument::LoadFromStream(TStream& stream) {
  if (oleDepth_ == 0 && AtCompoundFile(stream)) {
    TMSWBaseDocument::LoadFromStream(stream);  // clears the lists
    LoadOLEContainer(stream);
    return;
  }
  TMSWBaseDocument::LoadFromStream(stream);
  LoadPackage(stream);
}

void TMSWordXDocument::InternalLoadFromOLEStream(TStream& stream) {
  const int64_t start = stream.Position();
  if (AtCompoundFile(stream)) {
    TMSWBaseDocument::LoadFromStream(stream);
    LoadOLEContainer(stream);
  } else if (start == 0) {
    LoadFromStream(stream);
  } else {
    // The package follows a container header: the ZIP reader wants it at position 0.
    TSubStream sub(stream, start, stream.Size() - start);
    LoadFromStream(sub);
  }
}

void TMSWordXDocument::LoadOLEContainer(TStream& stream) {
  std::unique_ptr<TOleStorage> storage = TOleStorage::OpenStream(stream);
  std::unique_ptr<TStream> package = storage->OpenChildStream("Package");
  if (!package) {
    if (storage->OpenChildStream("EncryptedPackage")) {
      // An encrypted package cannot be read: say so rather than give an empty document.
      encrypted_ = true;
      throw Exception(Format(strFileIsEncryptedPackage, {FileName()}), TErrorKind::Password);
    }
    throw Exception(Format(strFileIsNotWord, {FileName()}));  // a compound file of another kind
  }
  ++oleDepth_;
  try {
    LoadPackage(*package);
  } catch (...) {
    --oleDepth_;
    throw;
  }
  --oleDepth_;
}

void TMSWordXDocument::LoadPackage(TStream& stream) {
  encrypted_ = false;
  TZipArchive zip;
  zip.SetMaxDecompressedSize(MaxDecompressedSize());
  zip.LoadFromStream(stream);
  if (zip.GetCount() == 0) {
    // Not a package at all (no central directory): a failure, not an empty document.
    throw Exception(Format(strFileIsNotWord, {FileName()}));
  }
  // A package without the main document part (a workbook, a presentation, a drawing) is no
  // Word document: a failure, not an empty one.
  if (zip.GetIndexByFileName("word/document.xml") < 0 && zip.GetIndexByFileName("word\\document.xml") < 0)
    throw Exception(Format(strFileIsNotWord, {FileName()}));
  TPackageReader parts(zip, MaxDecompressedSize());

  auto readPart = [&](const std::string& data, TWideStrings& list) {
    auto view = TMemoryStream::View(data.data(), data.size());
    LoadXMLFilePart(*view, list);
  };

  // Alternative content chunks: HTML, MHTML, RTF or another package imported as the
  // document's content, read where the body names them.
  altChunks_.clear();
  for (const TPackageRelationship& r :
       ReadRelationships(parts.Part("word/_rels/document.xml.rels"), "word/document.xml", AnsiCodePage())) {
    if (!r.external && RelationshipIs(r, "aFChunk")) altChunks_.emplace_back(r.id, r.target);
  }
  readPart_ = [&parts](const std::string& name) { return parts.Part(name); };
  struct Forget {
    std::function<std::string(const std::string&)>& f;
    ~Forget() { f = nullptr; }
  } forget{readPart_};

  numbering_.Clear();
  // Once the text limit is met the other text parts are not read.
  if (ParseItems().Contains(wpiText)) {
    numbering_.LoadNumbering(parts.Part("word/numbering.xml"), AnsiCodePage());
    numbering_.LoadStyles(parts.Part("word/styles.xml"), AnsiCodePage());
    parts.ReadText(
        "word/document.xml", MaxTextLength() > 0 && !TextStreamed(),
        [&](const std::string& data) { readPart(data, DocumentText()); }, [&] { return textTruncated_; },
        [&] {
          DocumentText().Clear();
          ResetBodyWriter();
          textTruncated_ = false;
          numbering_.RestartCounting();
        });
  }
  if (ParseItems().Contains(wpiText) && !textTruncated_) {
    readPart(parts.Part("word/endnotes.xml"), Endnotes());
    readPart(parts.Part("word/footnotes.xml"), Footnotes());
    readPart(parts.Part("word/comments.xml"), Annotations());

    // Every header and footer part, in name order.
    std::vector<std::string> names, headers, footers;
    zip.GetFileNames(names);
    for (const std::string& n : names) {
      std::string l = LowerCase(n);
      std::replace(l.begin(), l.end(), '\\', '/');
      auto isPart = [&](const char* prefix) {
        size_t p = std::strlen(prefix);
        return l.size() > p + 4 && l.compare(0, p, prefix) == 0 && l.compare(l.size() - 4, 4, ".xml") == 0 &&
               l.find('/', p) == std::string::npos;
      };
      if (isPart("word/header")) headers.push_back(n);
      else if (isPart("word/footer")) footers.push_back(n);
    }
    std::sort(headers.begin(), headers.end(), NaturalLess);
    std::sort(footers.begin(), footers.end(), NaturalLess);
    auto readAll = [&](const std::vector<std::string>& list, TWideStrings& target) {
      if (list.empty()) {
        readPart(std::string(), target);  // prologue and epilogue only
        return;
      }
      for (const std::string& n : list) readPart(parts.Part(zip.GetIndexByFileName(n)), target);
    };
    readAll(headers, Headers());
    readAll(footers, Footers());
  }

  if (ParseItems().Contains(wpiSummaryInformation)) {
    ReadPackageProperties(parts, SummaryInformation(), AnsiCodePage());
  }

  // Macro-enabled documents keep their VBA project as a compound file in the package.
  if (ParseItems().Contains(wpiVBA) && zip.GetIndexByFileName("word/vbaProject.bin") >= 0) {
    ClearVBAProjectItems();
    vbaProjectText_.clear();
    try {
      std::unique_ptr<TOleStorage> project = TOleStorage::OpenMemory(parts.Part("word/vbaProject.bin"));
      LoadVBAProject(*project, VBAProjectItems(), vbaProjectText_, MaxDecompressedSize(), AnsiCodePage());
      DecompressVBAModules(*project, VBAProjectItems(), MaxDecompressedSize());
    } catch (const Exception&) {
    }
    AddVBAMacros(VBAProjectItems(), Macros(), AnsiCodePage());
  }
}

void TMSWordXDocument::Noted(int before, int64_t textLength) {
  for (int i = before; i < currentList_->Count(); ++i) NoteStoryItem(*currentList_, textLength);
}

void TMSWordXDocument::LoadXMLFilePart(TStream& stream, TWideStrings& list) {
  currentList_ = &list;
  if (&list == &DocumentText()) {
    writer_ = &BodyWriter();
  } else {
    storyWriter_ = StoryWriter(list);
    writer_ = storyWriter_.get();
  }
  TTextWriter& w = *writer_;
  w.SetSkipEmptyFrame(true);
  // Whether the format writes markup for the emphasis a paragraph style asks for.
  styleEmphasis_ = !TTextWriter::MarkupText(TMarkup::WordXFont, w.Format()).empty();
  paragraphs_.clear();
  openTables_.clear();
  hiddenRun_ = false;
  int before = list.Count();
  w.BeginDocument();
  Noted(before, kFrameItem);
  auto finish = [&] {
    while (!openTables_.empty()) TableClose();
    before = list.Count();
    w.EndDocument();
    Noted(before, kFrameItem);
    writer_ = nullptr;
  };
  try {
    TKxXMLEngine engine;
    engine.SetAnsiCodePage(AnsiCodePage());
    engine.OnTag = [this](TKxXMLEngine& s, TKxXMLItem* p, const std::u16string& n, const std::u16string& v,
                          const std::string& a, bool& accept) { NewRowTag(s, p, n, v, a, accept); };
    engine.OnAfterTag = [this](TKxXMLEngine& s, TKxXMLItem*& node, bool& cancel) {
      DeleteRowTag(s, node, cancel);
    };
    engine.LoadFromStream(0, &stream);
    // A part cut inside a text element: the text read so far still counts.
    TKxXMLItem* open = engine.RootItem();
    while (open && open->Items.Last()) open = open->Items.Last();
    if (open && IsText(open->TagName)) AppendDocText(open->Text);
  } catch (...) {
    paragraphs_.clear();
    finish();
    throw;
  }
  // A document cut short leaves paragraphs open: their text is kept, and the reader says
  // so (under a text limit the part may be read in prefixes that end inside paragraphs).
  if (!paragraphs_.empty() && &list == &DocumentText() && MaxTextLength() <= 0)
    AddWarning(TWarningKind::Incomplete, "the document's text ends inside a paragraph: it is cut short");
  while (!paragraphs_.empty()) {
    Paragraph p = std::move(paragraphs_.back());
    paragraphs_.pop_back();
    if (!textTruncated_) WriteParagraph(p);
  }
  finish();
}

void TMSWordXDocument::Append(OpKind kind, TMarkup markup) {
  if (!paragraphs_.empty()) paragraphs_.back().ops.push_back(Op{kind, markup, 0, 0});
}

void TMSWordXDocument::AppendDocText(const std::u16string& raw) {
  if (paragraphs_.empty() || raw.empty()) return;
  if (hiddenRun_ && !ParseItems().Contains(wpiHiddenText)) return;
  Paragraph& p = paragraphs_.back();
  const size_t at = p.chars.size();
  AppendHTMLChars(p.chars, raw);  // the writer escapes
  if (p.chars.size() == at) return;
  if (!p.ops.empty() && p.ops.back().kind == OpKind::Text && p.ops.back().at + p.ops.back().length == at)
    p.ops.back().length = uint32_t(p.chars.size() - p.ops.back().at);
  else p.ops.push_back(Op{OpKind::Text, TMarkup::None, uint32_t(at), uint32_t(p.chars.size() - at)});
}

void TMSWordXDocument::WriteParagraph(Paragraph& p) {
  TTextWriter& w = *writer_;
  if (w.Full()) return;
  const int before = currentList_->Count();
  int64_t text = 0;
  w.BeginParagraph();
  if (!numbering_.Empty() && (p.numId >= 0 || !p.style.empty())) {
    std::u16string separator;
    std::u16string label = numbering_.Label(p.style, p.numId, p.ilvl, separator);
    if (!label.empty()) {
      w.ListLabel(label, separator);
      text += int64_t(label.size() + separator.size());
    }
  }
  // Markup opened by what went out, closed also when the text stops inside it.
  std::vector<TMarkup> opened;
  const std::u16string_view chars(p.chars);
  for (const Op& op : p.ops) {
    switch (op.kind) {
      case OpKind::Text:
        w.Text(chars.substr(op.at, op.length));
        text += op.length;
        break;
      case OpKind::Tab:
        w.Tab();
        ++text;
        break;
      case OpKind::LineBreak:
        w.LineBreak();
        ++text;
        break;
      case OpKind::Open:
        if (w.Full()) break;
        w.Markup(op.markup);
        opened.push_back(op.markup);
        break;
      case OpKind::Close: {
        const TMarkup open =
            op.markup == TMarkup::WordXDeletedEnd ? TMarkup::WordXDeleted : TMarkup::WordXInserted;
        auto it = std::find(opened.rbegin(), opened.rend(), open);
        if (it != opened.rend()) {
          opened.erase(std::next(it).base());
          w.Close(op.markup);
        } else {
          w.Markup(op.markup);
        }
        break;
      }
    }
  }
  for (auto it = opened.rbegin(); it != opened.rend(); ++it)
    if (*it == TMarkup::WordXDeleted || *it == TMarkup::WordXInserted)
      w.Close(*it == TMarkup::WordXDeleted ? TMarkup::WordXDeletedEnd : TMarkup::WordXInsertedEnd);
  // The style's emphasis, where its opening went out.
  for (TMarkup m : p.closing) {
    const TMarkup open = m == TMarkup::WordXBoldEnd     ? TMarkup::WordXBold
                         : m == TMarkup::WordXItalicEnd ? TMarkup::WordXItalic
                                                        : TMarkup::WordXFont;
    if (std::find(opened.begin(), opened.end(), open) != opened.end()) w.Close(m);
  }
  w.EndParagraph();
  Noted(before, text);
}

void TMSWordXDocument::TableOpen(TMarkup open, TMarkup close) {
  TTextWriter& w = *writer_;
  if (w.Full()) {
    openTables_.push_back(TMarkup::None);
    return;
  }
  const int before = currentList_->Count();
  w.Markup(open);
  if (!w.Current().empty()) w.EndItem();
  Noted(before, 0);
  openTables_.push_back(close);
}

void TMSWordXDocument::TableClose() {
  if (openTables_.empty()) return;
  const TMarkup close = openTables_.back();
  openTables_.pop_back();
  if (close == TMarkup::None) return;
  TTextWriter& w = *writer_;
  const int before = currentList_->Count();
  w.Close(close);
  if (!w.Current().empty()) w.EndItem();
  Noted(before, 0);
}

void TMSWordXDocument::NewRowTag(TKxXMLEngine&, TKxXMLItem* ParentNode, const std::u16string& ATagName,
                                 const std::u16string&, const std::string& ATagAttributes, bool& Accept) {
  const Name n = ATagName;
  Accept = true;
  if (!ParentNode) return;
  // Text between elements of containers is never used: keep it from piling up.
  if (!IsText(ParentNode->TagName)) {
    ParentNode->Text.clear();
    ParentNode->Value.clear();
  }
  const std::string& parent = ParentNode->TagName;

  if (n == u"w:p"sv) {
    // The buffers of the last paragraph written serve again.
    paragraphs_.emplace_back();
    Paragraph& p = paragraphs_.back();
    p.chars.swap(spare_.chars);
    p.ops.swap(spare_.ops);
    p.chars.clear();
    p.ops.clear();
    p.hidden = hiddenRun_;
    return;
  }
  if (n == u"w:r"sv || n == u"m:r"sv) {
    hiddenRun_ = false;
    return;
  }
  if (n == u"w:altChunk"sv) {
    Accept = false;
    if (currentList_ == &DocumentText() && writer_ && readPart_) {
      const std::string id = Utf16ToUtf8(GetXMLAttribute(ATagAttributes, "r:id"));
      for (const auto& [chunkId, name] : altChunks_) {
        if (chunkId != id) continue;
        TEmbeddedPart part;
        part.name = name;
        part.disposition = pdInPlace;
        const size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && name.find('/', dot) == std::string::npos)
          part.typeHint = name.substr(dot);
        part.open = [this, name = name]() { return std::make_unique<TMemoryStream>(readPart_(name)); };
        ReportPart(part);
        break;
      }
    }
    return;
  }
  if (n == u"w:t"sv || n == u"m:t"sv || n == u"w:delText"sv) return;  // text read when it ends

  // Run properties: only hidden formatting matters, and only on runs (a hidden paragraph
  // mark hides no text).
  if (parent == "w:rPr"sv) {
    Accept = false;
    if (n == u"w:vanish"sv && ParentNode->Parent &&
        (ParentNode->Parent->TagName == "w:r"sv || ParentNode->Parent->TagName == "m:r"sv)) {
      bool found = false;
      std::u16string v = GetXMLAttribute(ATagAttributes, "w:val", &found);
      hiddenRun_ = !(found && (v == u"0"sv || v == u"false"sv || v == u"off"sv));
    }
    return;
  }
  if (parent == "w:numPr"sv) {
    Accept = false;
    TKxXMLItem* pPr = ParentNode->Parent;
    if (!paragraphs_.empty() && pPr && pPr->TagName == "w:pPr"sv && pPr->Parent &&
        pPr->Parent->TagName == "w:p"sv) {
      bool found = false;
      std::u16string v = GetXMLAttribute(ATagAttributes, "w:val", &found);
      int value = found ? StrToIntDef(Utf16ToUtf8(v), -1) : -1;
      if (n == u"w:numId"sv) paragraphs_.back().numId = value < 0 ? -1 : value;
      else if (n == u"w:ilvl"sv) paragraphs_.back().ilvl = value;
    }
    return;
  }
  if (parent == "w:pPr"sv) {
    Accept = n == u"w:numPr"sv && !numbering_.Empty();
    if (n == u"w:pStyle"sv && (styleEmphasis_ || numbering_.AnyStyleNumbered()) && !paragraphs_.empty() &&
        ParentNode->Parent && ParentNode->Parent->TagName == "w:p"sv) {
      std::u16string s = GetXMLAttribute(ATagAttributes, "w:val");
      if (numbering_.StyleNumbered(s)) paragraphs_.back().style = s;
      // The emphasis a style's name asks for (markup of HTML only).
      bool bold = s.find(u"Bold") != std::u16string::npos;
      bool italic = s.find(u"Italic") != std::u16string::npos;
      if (bold || italic) {
        Paragraph& p = paragraphs_.back();
        p.ops.push_back(Op{OpKind::Open, TMarkup::WordXFont, 0, 0});
        if (bold) p.ops.push_back(Op{OpKind::Open, TMarkup::WordXBold, 0, 0});
        if (italic) p.ops.push_back(Op{OpKind::Open, TMarkup::WordXItalic, 0, 0});
        if (bold) p.closing.push_back(TMarkup::WordXBoldEnd);
        if (italic) p.closing.push_back(TMarkup::WordXItalicEnd);
        p.closing.push_back(TMarkup::WordXFontEnd);
      }
    }
    return;
  }
  if (n == u"w:rPr"sv) {
    Accept = !ParseItems().Contains(wpiHiddenText);
    return;
  }
  if (n == u"w:pPr"sv) return;
  if (EndsWithPr(n) || IsRefused(n)) {
    Accept = false;
    return;
  }

  // Characters written as elements.
  if (n == u"w:tab"sv || n == u"w:ptab"sv) {
    Accept = false;
    if (parent != "w:tabs"sv) Append(OpKind::Tab);
    return;
  }
  if (n == u"w:br"sv || n == u"w:cr"sv) {
    Accept = false;
    Append(OpKind::LineBreak);
    return;
  }
  if (n == u"w:noBreakHyphen"sv) {
    Accept = false;
    if (!hiddenRun_ || ParseItems().Contains(wpiHiddenText)) AppendDocText(u"-");
    return;
  }
  if (n == u"w:softHyphen"sv) {
    Accept = false;
    return;
  }

  if (n == u"w:del"sv) {
    Append(OpKind::Open, TMarkup::WordXDeleted);
    return;
  }
  if (n == u"w:ins"sv) {
    Append(OpKind::Open, TMarkup::WordXInserted);
    return;
  }
  if (n == u"w:tbl"sv || n == u"w:tr"sv || n == u"w:tc"sv) {
    if (writer_) {
      if (n == u"w:tbl"sv) TableOpen(TMarkup::WordXTable, TMarkup::WordXTableEnd);
      else if (n == u"w:tr"sv) TableOpen(TMarkup::WordXRow, TMarkup::WordXRowEnd);
      else TableOpen(TMarkup::WordXCell, TMarkup::WordXCellEnd);
    }
    return;
  }
  // Notes: the separator lines are no text of the document.
  if (n == u"w:footnote"sv || n == u"w:endnote"sv) {
    std::u16string type = GetXMLAttribute(ATagAttributes, "w:type");
    if (type == u"separator"sv || type == u"continuationSeparator"sv || type == u"continuationNotice"sv)
      Accept = false;
    return;
  }
  // Alternate content: the first branch only.
  if (n == u"mc:Choice"sv || n == u"mc:Fallback"sv) {
    for (TKxXMLItem* sibling : ParentNode->Items)
      if (sibling->TagName == "mc:Choice"sv || sibling->TagName == "mc:Fallback"sv) {
        Accept = false;
        break;
      }
    return;
  }
  // Every other element (content controls, smart tags, custom XML, fields, hyperlinks,
  // drawings and text boxes, math) passes: its text comes through the text elements in it.
}

void TMSWordXDocument::DeleteRowTag(TKxXMLEngine&, TKxXMLItem*& Node, bool& Cancel) {
  if (!Node) return;
  const std::string& n = Node->TagName;
  bool keep = false;
  if (IsText(n)) {
    AppendDocText(Node->Text);
  } else if (n == "w:p"sv) {
    if (!paragraphs_.empty()) {
      Paragraph p = std::move(paragraphs_.back());
      paragraphs_.pop_back();
      hiddenRun_ = p.hidden;
      if (writer_) WriteParagraph(p);
      spare_.chars.swap(p.chars);
      spare_.ops.swap(p.ops);
      if (textTruncated_) Cancel = true;
    }
  } else if (n == "w:del"sv) {
    Append(OpKind::Close, TMarkup::WordXDeletedEnd);
  } else if (n == "w:ins"sv) {
    Append(OpKind::Close, TMarkup::WordXInsertedEnd);
  } else if (n == "w:tbl"sv || n == "w:tr"sv || n == "w:tc"sv) {
    if (writer_) TableClose();
  } else if (n == "mc:Choice"sv || n == "mc:Fallback"sv) {
    // Marks the branch taken; freed with its parent.
    keep = true;
    Node->Text.clear();
    Node->Value.clear();
  }
  if (!keep) {
    if (Node->Parent) {
      Node->Parent->Text.clear();
      Node->Parent->Value.clear();
    }
    Node->Free();
    Node = nullptr;
  }
}

}  // namespace vextrel

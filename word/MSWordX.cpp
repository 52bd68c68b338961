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
  static const Name kRefused[] = {
      u"w:instrText", u"w:delInstrText", u"w:tblGrid", u"w:moveFrom", u"w:footnoteRef",
      u"w:endnoteRef", u"w:annotationRef", u"w:fldData", u"w:ffData", u"w:placeholder",
      u"wp:positionH", u"wp:positionV", u"wp:extent", u"wp:effectExtent", u"wp:simplePos",
      u"wp:docPr", u"wp:wrapPolygon", u"wp14:sizeRelH", u"wp14:sizeRelV", u"pic:pic",
      u"wps:bodyPr", u"wps:style", u"v:formulas", u"v:path", u"o:lock", u"w10:wrap",
      u"m:ctrlPr"};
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
    return;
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
  TPackageReader parts(zip, MaxDecompressedSize());

  auto readPart = [&](const std::string& data, TWideStrings& list) {
    auto view = TMemoryStream::View(data.data(), data.size());
    LoadXMLFilePart(*view, list);
  };

  numbering_.Clear();
  // Once the text limit is met the other text parts are not read.
  if (ParseItems().Contains(wpiText)) {
    numbering_.LoadNumbering(parts.Part("word/numbering.xml"), AnsiCodePage());
    numbering_.LoadStyles(parts.Part("word/styles.xml"), AnsiCodePage());
    parts.ReadText(
        "word/document.xml", MaxTextLength() > 0 && !DocumentText().HasSink(),
        [&](const std::string& data) { readPart(data, DocumentText()); }, [&] { return textTruncated_; },
        [&] {
          DocumentText().Clear();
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
        return l.size() > p + 4 && l.compare(0, p, prefix) == 0 &&
               l.compare(l.size() - 4, 4, ".xml") == 0 && l.find('/', p) == std::string::npos;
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
    ReadProperties(parts.Part("docProps/core.xml"));
    ReadProperties(parts.Part("docProps/app.xml"));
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

void TMSWordXDocument::LoadXMLFilePart(TStream& stream, TWideStrings& list) {
  currentList_ = &list;
  paragraphs_.clear();
  hiddenRun_ = false;
  std::u16string start = GetTextStart();
  if (!start.empty()) AddText(start, list);
  try {
    TKxXMLEngine engine;
    engine.SetAnsiCodePage(AnsiCodePage());
    engine.OnTag = [this](TKxXMLEngine& s, TKxXMLItem* p, const std::u16string& n,
                          const std::u16string& v, const std::string& a, bool& accept) {
      NewRowTag(s, p, n, v, a, accept);
    };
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
    std::u16string finish = GetTextFinish();
    if (!finish.empty()) AddText(finish, list);
    throw;
  }
  // A document cut short leaves paragraphs open: their text is kept.
  while (!paragraphs_.empty()) {
    Paragraph p = std::move(paragraphs_.back());
    paragraphs_.pop_back();
    InsertLabel(p);
    if (TextFormating() == tfHTML) p.text += p.closing + u"</p>";
    if (!textTruncated_) AddText(p.text, list);
  }
  std::u16string finish = GetTextFinish();
  if (!finish.empty()) AddText(finish, list);
}

void TMSWordXDocument::Append(std::u16string_view markup) {
  if (!paragraphs_.empty()) paragraphs_.back().text += markup;
}

void TMSWordXDocument::AppendDocText(const std::u16string& raw) {
  if (paragraphs_.empty() || raw.empty()) return;
  if (hiddenRun_ && !ParseItems().Contains(wpiHiddenText)) return;
  if (TextFormating() == tfPlainText) {
    AppendHTMLChars(paragraphs_.back().text, raw);  // plain text needs no escaping
    return;
  }
  if (raw.find(u'&') == std::u16string::npos) {
    AppendEscaped(paragraphs_.back().text, raw, TextFormating());
    return;
  }
  scratch_ = raw;
  ReplaceHTMLChars(scratch_);
  AppendEscaped(paragraphs_.back().text, scratch_, TextFormating());
}

void TMSWordXDocument::InsertLabel(Paragraph& p) {
  if (numbering_.Empty() || (p.numId < 0 && p.style.empty())) return;
  std::u16string separator;
  std::u16string label = numbering_.Label(p.style, p.numId, p.ilvl, separator);
  if (label.empty()) return;
  const TMSTextFormating tf = TextFormating();
  std::u16string text;
  if (tf == tfPlainText) {
    text = label + separator;
  } else {
    AppendEscaped(text, label, tf);
    if (separator == u"\t") text += tf == tfRTF ? u"\\tab " : u"&#9;";
    else text += separator;
  }
  p.text.insert(std::min(p.labelAt, p.text.size()), text);
}

void TMSWordXDocument::NewRowTag(TKxXMLEngine&, TKxXMLItem* ParentNode, const std::u16string& ATagName,
                                 const std::u16string&, const std::string& ATagAttributes,
                                 bool& Accept) {
  const Name n = ATagName;
  const TMSTextFormating tf = TextFormating();
  const bool html = tf == tfHTML;
  Accept = true;
  if (!ParentNode) return;
  // Text between elements of containers is never used: keep it from piling up.
  if (!IsText(ParentNode->TagName)) {
    ParentNode->Text.clear();
    ParentNode->Value.clear();
  }
  const std::string& parent = ParentNode->TagName;

  if (n == u"w:p"sv) {
    Paragraph p;
    p.hidden = hiddenRun_;
    if (html) p.text = u"<p>";
    p.labelAt = p.text.size();
    paragraphs_.push_back(std::move(p));
    return;
  }
  if (n == u"w:r"sv || n == u"m:r"sv) {
    hiddenRun_ = false;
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
    if (n == u"w:pStyle"sv && (html || numbering_.AnyStyleNumbered()) && !paragraphs_.empty() &&
        ParentNode->Parent && ParentNode->Parent->TagName == "w:p"sv) {
      std::u16string s = GetXMLAttribute(ATagAttributes, "w:val");
      if (numbering_.StyleNumbered(s)) paragraphs_.back().style = s;
      if (!html) return;
      bool bold = s.find(u"Bold") != std::u16string::npos;
      bool italic = s.find(u"Italic") != std::u16string::npos;
      if (bold || italic) {
        Paragraph& p = paragraphs_.back();
        p.text += u"<font>";
        if (bold) p.text += u"<b>";
        if (italic) p.text += u"<i>";
        if (bold) p.closing += u"</b>";
        if (italic) p.closing += u"</i>";
        p.closing += u"</font>";
      }
    }
    return;
  }
  if (n == u"w:rPr"sv) {
    Accept = !ParseItems().Contains(wpiHiddenText);
    return;
  }
  if (n == u"w:pPr"sv) {
    Accept = html || !numbering_.Empty();
    return;
  }
  if (EndsWithPr(n) || IsRefused(n)) {
    Accept = false;
    return;
  }

  // Characters written as elements.
  if (n == u"w:tab"sv || n == u"w:ptab"sv) {
    Accept = false;
    if (parent != "w:tabs"sv) Append(tf == tfRTF ? u"\\tab " : html ? u"&#9;" : u"\t");
    return;
  }
  if (n == u"w:br"sv || n == u"w:cr"sv) {
    Accept = false;
    Append(tf == tfRTF ? u"\\line " : html ? u"<br>" : u"\r\n");
    return;
  }
  if (n == u"w:noBreakHyphen"sv) {
    Accept = false;
    if (!hiddenRun_ || ParseItems().Contains(wpiHiddenText)) Append(u"-");
    return;
  }
  if (n == u"w:softHyphen"sv) {
    Accept = false;
    return;
  }

  if (n == u"w:del"sv) {
    Append(html ? u"<s>" : u"-");
    return;
  }
  if (n == u"w:ins"sv) {
    Append(html ? u"<u>" : u"+");
    return;
  }
  if (n == u"w:tbl"sv || n == u"w:tr"sv || n == u"w:tc"sv) {
    if (html && currentList_)
      AddText(U16(n == u"w:tbl"sv ? "<table border=\"1\">" : n == u"w:tr"sv ? "  <tr>" : "    <td>"),
              *currentList_);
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
  const bool html = TextFormating() == tfHTML;
  bool keep = false;
  if (IsText(n)) {
    AppendDocText(Node->Text);
  } else if (n == "w:p"sv) {
    if (!paragraphs_.empty()) {
      Paragraph p = std::move(paragraphs_.back());
      paragraphs_.pop_back();
      hiddenRun_ = p.hidden;
      InsertLabel(p);
      if (html) {
        p.text += p.closing;
        p.text += u"</p>";
      }
      if (currentList_) AddText(p.text, *currentList_);
      if (textTruncated_) Cancel = true;
    }
  } else if (n == "w:del"sv) {
    if (html) Append(u"</s>");
  } else if (n == "w:ins"sv) {
    if (html) Append(u"</u>");
  } else if (n == "w:tbl"sv || n == "w:tr"sv || n == "w:tc"sv) {
    if (html && currentList_)
      AddText(U16(n == "w:tbl"sv ? "</table>" : n == "w:tr"sv ? "  </tr>" : "    </td>"), *currentList_);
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

void TMSWordXDocument::ReadProperties(const std::string& data) {
  if (data.empty()) return;
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(AnsiCodePage());
  engine.ParseXMLFromString(data.data(), data.size());
  TKxWordSummaryInformation& si = SummaryInformation();
  auto text = [&](TKxXMLItem* root, const char* name) -> std::string {
    TKxXMLItem* node = engine.GetItemByTag(root, name);
    if (!node || node == root) return std::string();
    return Utf16ToUtf8(node->GetTagValue());
  };
  auto count = [&](TKxXMLItem* root, const char* name) { return StrToIntDef(text(root, name), 0); };

  if (TKxXMLItem* core = engine.GetItemByTag(nullptr, "cp:coreProperties")) {
    si.Title = text(core, "dc:title");
    si.Subject = text(core, "dc:subject");
    si.Author = text(core, "dc:creator");
    si.Keywords = text(core, "cp:keywords");
    si.Comments = text(core, "dc:description");
    si.LastAuthor = text(core, "cp:lastModifiedBy");
    si.RevNumber = text(core, "cp:revision");
    si.Category = text(core, "cp:category");
    si.Created = XMLStringToDateTime(text(core, "dcterms:created"));
    si.LastSaved = XMLStringToDateTime(text(core, "dcterms:modified"));
  }
  if (TKxXMLItem* app = engine.GetItemByTag(nullptr, "Properties")) {
    si.Template = text(app, "Template");
    si.EditTime = count(app, "TotalTime");
    si.PageCount = count(app, "Pages");
    si.WordCount = count(app, "Words");
    si.CharCount = count(app, "Characters");
    si.AppName = text(app, "Application");
    si.LineCount = count(app, "Lines");
    si.ParagraphCount = count(app, "Paragraphs");
    si.Manager = text(app, "Manager");
    si.Company = text(app, "Company");
    si.CharCount2 = count(app, "CharactersWithSpaces");
  }
}

}  // namespace vextrel

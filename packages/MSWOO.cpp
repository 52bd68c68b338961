// The OpenDocument readers. The content part is read in one pass: the walker sees each
// element as it starts and ends, writes a paragraph (its whole text, spans, links and notes
// in place) when the paragraph ends, and frees every node once it is done with it, so a
// spreadsheet of a million cells never exists as a tree.
#include "packages/MSWOO.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "markup/KxWPackage.h"
#include "markup/KxWZipFile.h"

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
  Walker(TCustomOpenOfficeDocument& doc, TWideStrings& list, TOOListLabels* labels)
      : doc_(doc), list_(list), tf_(doc.TextFormating()), labels_(labels) {}

  void OnTag(TKxXMLItem* parent, const std::u16string& name16, const std::string& attrs,
             bool& accept);
  void OnAfterTag(TKxXMLItem*& node, bool& cancel);
  // Writes what an input cut short left open (root: the engine's root item).
  void Finish(TKxXMLItem* root);

 private:
  struct Paragraph {
    std::u16string text;
    std::u16string cls;
    bool heading = false;
    int level = 1;
    int nodeLevel = 0;
    size_t labelLength = 0;  // the list label in front of the text
    bool renderedNumber = false;  // the paragraph carries its label itself (text:number)
    // Output of images and the like inside it, written after it.
    std::vector<std::function<void()>> after;
  };
  struct Capture {
    int level;
    int repeat;
    uint64_t textMark;
    std::vector<std::u16string> items;
  };
  struct OpenTable {
    size_t index;
    int level;
  };

  bool html() const { return tf_ == tfHTML; }
  std::u16string Convert(TKxWordSysChar kind, const std::u16string& value) {
    std::u16string result;
    if (doc_.OnConvertSysChar) doc_.OnConvertSysChar(doc_, kind, value, result);
    return result;
  }
  void Out(const std::u16string& item);
  void Emit(const std::u16string& item) {
    if (inPara_) para_.after.push_back([this, item] { Out(item); });
    else Out(item);
  }
  void EmitPicture(const std::u16string& href);
  void FlushPending();
  void ResolveTables(const std::u16string& cls);
  void Flush(TKxXMLItem* node);
  void AppendMarkup(std::u16string_view s) {
    if (inPara_) para_.text += s;
  }
  void EndParagraph();
  void EndCapture(int level);

  TCustomOpenOfficeDocument& doc_;
  TWideStrings& list_;
  TMSTextFormating tf_;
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
  std::vector<std::u16string> pending_;
  std::u16string scratch_;
  std::string name_;
};

void TCustomOpenOfficeDocument::Walker::Out(const std::u16string& item) {
  for (Capture& c : captures_) c.items.push_back(item);
  if (!unresolved_.empty()) pending_.push_back(item);
  else doc_.AddText(item, list_);
}

void TCustomOpenOfficeDocument::Walker::FlushPending() {
  for (const std::u16string& s : pending_) doc_.AddText(s, list_);
  pending_.clear();
}

void TCustomOpenOfficeDocument::Walker::ResolveTables(const std::u16string& cls) {
  std::u16string tag = u"<table border=\"1\" class=\"";
  AppendEscaped(tag, cls, tfHTML, true);
  tag += u"\">";
  for (const OpenTable& t : unresolved_) pending_[t.index] = tag;
  unresolved_.clear();
  FlushPending();
}

void TCustomOpenOfficeDocument::Walker::Flush(TKxXMLItem* node) {
  if (!node) return;
  if (inPara_ && !node->Text.empty() && StartsWithText(node->TagName)) {
    ++textCount_;
    if (tf_ == tfPlainText) {
      AppendHTMLChars(para_.text, node->Text);  // plain text needs no escaping
    } else if (node->Text.find(u'&') == std::u16string::npos) {
      AppendEscaped(para_.text, node->Text, tf_);
    } else {
      scratch_ = node->Text;
      ReplaceHTMLChars(scratch_);
      AppendEscaped(para_.text, scratch_, tf_);
    }
  }
  node->Text.clear();
  node->Value.clear();
}

void TCustomOpenOfficeDocument::Walker::EndParagraph() {
  inPara_ = false;
  Paragraph p = std::move(para_);
  para_ = Paragraph();
  if (p.renderedNumber) p.text.erase(0, std::min(p.labelLength, p.text.size()));
  if (doc_.OnConvertSysChar) Convert(scUnknown, p.text);
  std::u16string item;
  if (tf_ == tfRTF) {
    item = std::move(p.text);
    item += u"\\par ";
  } else if (tf_ == tfHTML) {
    std::u16string tag = p.heading ? u"h" + std::u16string(1, char16_t(u'0' + p.level)) : u"p";
    item = u"<" + tag;
    if (!p.cls.empty()) {
      item += u" class=\"";
      AppendEscaped(item, p.cls, tfHTML, true);
      item += u"\"";
    }
    item += u">";
    item += p.text;
    item += u"</" + tag + u">";
  } else {
    item = std::move(p.text);
  }
  Out(item);
  for (const auto& a : p.after) a();
}

void TCustomOpenOfficeDocument::Walker::EmitPicture(const std::u16string& href) {
  std::u16string text = href;
  if (doc_.OnConvertSysChar) text += Convert(scIncludePicture, href);
  std::u16string item;
  if (tf_ == tfRTF) {
    AppendEscaped(item, text, tfRTF);
    item += u"\\par ";
  } else if (html()) {
    item = u"<img src=\"";
    AppendEscaped(item, text, tfHTML, true);
    item += u"\"><br>";
  } else {
    item = text;
  }
  Out(item);
}

void TCustomOpenOfficeDocument::Walker::EndCapture(int level) {
  if (captures_.empty() || captures_.back().level != level) return;
  Capture c = std::move(captures_.back());
  captures_.pop_back();
  if (textCount_ == c.textMark || c.items.empty()) return;  // empty cells are written once
  uint64_t chars = c.items.size();  // an empty item still costs a line
  for (const std::u16string& s : c.items) chars += s.size();
  for (int k = 1; k < c.repeat && !doc_.TextTruncated(); ++k) {
    if (repeatBudget_ < chars) break;
    repeatBudget_ -= chars;
    for (const std::u16string& s : c.items) Out(s);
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
    } else if (SameText(name, "office:automatic-styles") && tf_ != tfPlainText && !stylesDone_) {
      readingStyles_ = true;
      stylesLevel_ = parent->Level + 1;
    } else if (!(parent->Parent == nullptr || SameText(parent->TagName, "?xml"))) {
      accept = false;
    }
    return;
  }

  if (html() && (!unresolved_.empty() || (inPara_ && para_.cls.empty()))) {
    bool found = false;
    std::u16string cls = GetXMLAttribute(attrs, "text:style-name", &found);
    if (found) {
      if (inPara_ && para_.cls.empty()) para_.cls = cls;
      if (!unresolved_.empty()) ResolveTables(cls);
    }
  }

  if (name == "text:p"sv || name == "text:h"sv) {
    if (inPara_) {
      // A paragraph inside a paragraph (a note's body, a text box): its text goes in place.
      if (!para_.text.empty() && para_.text.back() != u' ') para_.text += u' ';
      return;
    }
    inPara_ = true;
    para_ = Paragraph();
    para_.nodeLevel = parent->Level + 1;
    para_.heading = name == "text:h"sv;
    para_.level = para_.heading ? AttributeInt(attrs, "text:outline-level", 1, 1, 6) : 1;
    if (html()) para_.cls = GetXMLAttribute(attrs, "text:style-name");
    if (labels_) {
      std::u16string follow;
      std::u16string label = labels_->ParagraphLabel(
          para_.heading, AttributeInt(attrs, "text:outline-level", 1, 1, kOOListLevels),
          GetXMLAttribute(attrs, "text:is-list-header") == u"true"sv, follow);
      if (!label.empty()) {
        AppendEscaped(para_.text, label, tf_);
        if (follow == u"\t") para_.text += tf_ == tfRTF ? u"\\tab " : html() ? u"&#9;" : u"\t";
        else para_.text += follow;
        para_.labelLength = para_.text.size();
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
    AppendMarkup(tf_ == tfRTF ? u"\\tab " : html() ? u"&#9;" : u"\t");
    return;
  }
  if (name == "text:line-break"sv) {
    accept = false;
    AppendMarkup(tf_ == tfRTF ? u"\\line " : html() ? u"<br>" : u"\r\n");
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
    if (html()) {
      if (inPara_) {
        Emit(u"<table border=\"1\">");
      } else {
        // Its class is the first paragraph style inside it, not known yet: hold the output.
        unresolved_.push_back(OpenTable{pending_.size(), parent->Level + 1});
        pending_.push_back(u"<table border=\"1\">");
      }
    }
    return;
  }
  if (name == "table:table-row"sv || name == "table:table-cell"sv) {
    bool row = name == "table:table-row"sv;
    if (html()) Emit(row ? u"  <tr>" : u"    <td>");
    int repeat = AttributeInt(attrs, row ? "table:number-rows-repeated" : "table:number-columns-repeated",
                              1, 1, INT32_MAX);
    if (repeat > 1 && !inPara_) {
      Capture c{parent->Level + 1, repeat, textCount_, {}};
      if (html()) c.items.push_back(row ? u"  <tr>" : u"    <td>");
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
    if (html() && name != "text:list-header"sv) Emit(name == "text:list"sv ? u"<ul>" : u"  <li>");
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
      if (html()) {
        doc_.AddText(u"<style type=\"text/css\">", list_);
        for (int i = 0; i < doc_.Styles().Count(); ++i)
          doc_.AddText(Utf8ToUtf16(TOOStyles::StyleRule(*doc_.Styles().GetStyle(i))), list_);
        doc_.AddText(u"</style>", list_);
      }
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
      if (!para_.text.empty() && para_.text.back() != u' ') para_.text += u' ';
    } else if (n == "text:list-item"sv || n == "text:list-header"sv) {
      if (labels_) labels_->EndItem();
      if (html() && n == "text:list-item"sv) Emit(u"  </li>");
    } else if (n == "text:list"sv) {
      if (labels_) labels_->EndList();
      if (html()) Emit(u"</ul>");
    } else if (n == "table:table-cell"sv || n == "table:table-row"sv) {
      bool row = n == "table:table-row"sv;
      std::u16string text = html() ? (row ? u"  </tr>" : u"    </td>") : u"";
      if (doc_.OnConvertSysChar) text += Convert(row ? scRowEnd : scColumnEnd, text);
      Emit(text);
      EndCapture(node->Level);
    } else if (n == "table:table"sv) {
      if (html()) {
        if (!unresolved_.empty() && unresolved_.back().level == node->Level) {
          unresolved_.pop_back();
          if (unresolved_.empty()) FlushPending();
        }
        Emit(u"</table>");
      }
    } else if (n == "draw:page"sv) {
      std::u16string text;
      if (doc_.OnConvertSysChar) text = Convert(scEndOfPage, text);
      Emit(text);
    } else if (node->Level == contentLevel_) {
      inContent_ = false;
    }
  }
  if (node->Parent) Flush(node->Parent);
  node->Free();
  node = nullptr;
  if (doc_.TextTruncated()) cancel = true;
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

void TCustomOpenOfficeDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  if (styles_) styles_->ClearStyles();
}

void TCustomOpenOfficeDocument::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  const bool text = ParseItems().Contains(wpiText);
  if (text) AddText(GetTextStart(), DocumentText());
  {
    TZipArchive zip;
    zip.SetMaxDecompressedSize(MaxDecompressedSize());
    zip.LoadFromStream(stream);
    // Bytes without a central directory are no package: a failure, not an empty document.
    if (zip.GetCount() == 0) throw Exception(Format(strFileIsNotOpenDocument, {FileName()}));
    TPackageReader parts(zip, MaxDecompressedSize());
    const std::string stylesXml = text && listLabels_ ? parts.Part("styles.xml") : std::string();
    if (text) {
      parts.ReadText(
          "content.xml", MaxTextLength() > 0 && !DocumentText().HasSink(),
          [&](const std::string& content) {
            labels_.Clear();
            if (listLabels_) {
              labels_.LoadStyles(stylesXml, AnsiCodePage());
              // The content part's own list styles come before its body.
              size_t from = content.find("<office:automatic-styles");
              size_t to = from == std::string::npos ? from : content.find("</office:automatic-styles>", from);
              if (to != std::string::npos) labels_.LoadStyles("<r>" + content.substr(from, to - from + 26) + "</r>", AnsiCodePage());
            }
            auto view = TMemoryStream::View(content.data(), content.size());
            LoadXMLFilePart(*view, DocumentText());
          },
          [&] { return TextTruncated(); },
          [&] {
            ClearInternalLists();  // the text and the styles read with it
            AddText(GetTextStart(), DocumentText());
          });
    }
    if (ParseItems().Contains(wpiSummaryInformation)) ReadMeta(parts.Part("meta.xml"));
  }
  if (text) AddText(GetTextFinish(), DocumentText());
}

void TCustomOpenOfficeDocument::LoadXMLFilePart(TStream& stream, TWideStrings& list) {
  Walker walker(*this, list, listLabels_ && !labels_.Empty() ? &labels_ : nullptr);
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
  si.Created = XMLStringToDateTime(value(meta, "meta:creation-date"));
  si.LastSaved = XMLStringToDateTime(value(meta, "dc:date"));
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

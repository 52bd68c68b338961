// The Office Open XML presentation reader. Each slide, notes, SmartArt data and chart part is
// small and read as a tree; the shape tree is walked in document order with a depth limit.
#include "packages/MSWPPTX.h"

#include <algorithm>

#include "framework/CodePages.h"
#include "framework/Exceptions.h"
#include "framework/TextSink.h"
#include "markup/KxWPackage.h"
#include "markup/KxWXML.h"
#include "markup/KxWXMLText.h"
#include "markup/KxWZipFile.h"

namespace vextrel {

namespace {

// Deepest nesting of groups followed.
constexpr int kMaxShapeDepth = 64;

// Compares names without their prefix, so the reader does not depend on which prefix a producer
// binds to a namespace. Null and nodes that are not elements give false.
bool Is(const TKxXMLItem* n, std::string_view local) {
  return n && n->Kind == ikProperty && LocalName(n->TagName) == local;
}

// Looks at direct children and returns the first match. Null in gives null out, which lets calls
// be nested without a test at each level.
TKxXMLItem* Child(TKxXMLItem* n, std::string_view local) {
  if (!n) return nullptr;
  for (TKxXMLItem* c : n->Items)
    if (Is(c, local)) return c;
  return nullptr;
}

std::u16string Decoded(const std::u16string& raw) {
  std::u16string v = raw;
  // Most text holds no reference, so the replacement runs just when an ampersand is present.
  if (v.find(u'&') != std::u16string::npos) ReplaceHTMLChars(v);
  return v;
}

std::string Attribute(const TKxXMLItem* n, std::string_view name) {
  return n ? Utf16ToUtf8(GetXMLAttribute(n->TagAttributes, name)) : std::string();
}

// The placeholder type of a shape ("title", "body", ...; "" for none, "obj" for one without
// a type).
std::string PlaceholderType(TKxXMLItem* shape) {
  for (TKxXMLItem* nv : shape->Items) {
    // The wrapper's name varies with the kind of shape (nvSpPr, nvGrpSpPr and so on), so it is
    // matched by its "nv" prefix.
    if (nv->Kind != ikProperty || LocalName(nv->TagName).substr(0, 2) != "nv") continue;
    if (TKxXMLItem* ph = Child(Child(nv, "nvPr"), "ph")) {
      // The flag tells a missing type, reported as "obj", from one that is present but empty.
      bool found = false;
      std::u16string t = GetXMLAttribute(ph->TagAttributes, "type", &found);
      return found ? Utf16ToUtf8(t) : std::string("obj");
    }
  }
  return std::string();
}

}  // namespace

// One part being read: the writer, the package and the part's relationships.
struct TPPTXDocument::Part {
  // Both references are borrowed; the writer and package must outlive the Part.
  TTextWriter& w;
  TPackageReader& parts;
  std::string name;
  // Relationship ids are unique within one part only, so a notes page needs its own list and must
  // not be resolved through its slide's.
  std::vector<TPackageRelationship> rels;
  int ansiCodePage;
};

TPPTXDocument::TPPTXDocument() : summaryInformation_(std::make_unique<TKxWordSummaryInformation>()) {}

TPPTXDocument::~TPPTXDocument() = default;

void TPPTXDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  summaryInformation_->Clear();
  comments_.Clear();
}

void TPPTXDocument::WriteStories(TTextWriter& w) { comments_.Write(w); }

// Appends to out without clearing it. Callers that want one paragraph alone must pass an empty
// string, while ReadComments relies on the appending.
void TPPTXDocument::ParagraphText(TKxXMLItem* p, std::u16string& out) {
  for (TKxXMLItem* c : p->Items) {
    if (c->Kind != ikProperty) continue;
    const std::string_view n = LocalName(c->TagName);
    if (n == "r" || n == "fld") {
      if (n == "fld") {
        const std::string type = Attribute(c, "type");
        // Slide numbers and dates are the viewer's, not the author's text.
        if (type == "slidenum" || type.compare(0, 8, "datetime") == 0) continue;
      }
      if (TKxXMLItem* t = Child(c, "t")) out += Decoded(t->Text);
    } else if (n == "br") {
      // A vertical tab marks a line break inside the paragraph, so the paragraph is not split.
      out += u'\x0B';
    } else if (n == "AlternateContent") {
      // Text in newer markup (e.g. math) with its older fallback: the choice's runs.
      if (TKxXMLItem* choice = Child(c, "Choice")) ParagraphText(choice, out);
    }
  }
}

void TPPTXDocument::ReadTextBody(Part& part, TKxXMLItem* body, bool title) {
  if (!body) return;
  for (TKxXMLItem* p : body->Items) {
    if (!Is(p, "p")) continue;
    // The member buffer is reused from paragraph to paragraph to save allocations, so its content
    // lasts no longer than one turn of this loop.
    scratch_.clear();
    ParagraphText(p, scratch_);
    // Paragraphs without text are dropped, so a shape left empty writes nothing.
    if (scratch_.empty() || part.w.Full()) continue;
    part.w.BeginParagraph(title ? TSlideWriter::TitleStyle() : TParagraphStyle());
    part.w.Text(scratch_);
    part.w.EndParagraph();
  }
}

void TPPTXDocument::ReadTable(Part& part, TKxXMLItem* table) {
  TSheetWriter rows(part.w);
  rows.BeginTable();
  for (TKxXMLItem* tr : table->Items) {
    if (!Is(tr, "tr")) continue;
    uint32_t column = 0;
    for (TKxXMLItem* tc : tr->Items) {
      if (!Is(tc, "tc")) continue;
      std::u16string cell;
      if (TKxXMLItem* body = Child(tc, "txBody")) {
        for (TKxXMLItem* p : body->Items) {
          if (!Is(p, "p")) continue;
          std::u16string text;
          ParagraphText(p, text);
          if (text.empty()) continue;
          // A cell is written as one string, so its paragraphs are joined by vertical tabs: "A"
          // and "B" become A, 0x0B, B. Empty ones add no separator.
          if (!cell.empty()) cell += u'\x0B';
          cell += text;
        }
      }
      // Empty cells are written too, which keeps later cells in their own columns.
      rows.Cell(column, cell);
      // The index stops at kMaxSheetColumns - 1; cells beyond that are all passed with this last
      // index.
      if (column + 1 < kMaxSheetColumns) ++column;
    }
    rows.EndRow();
  }
  rows.EndSheet();
}

// A frame holds its table inline, but SmartArt and charts merely by relationship id, so those two
// are loaded from parts of their own and parsed here. Other content is passed over, and so is a
// part that cannot be found.
void TPPTXDocument::ReadGraphic(Part& part, TKxXMLItem* frame) {
  TKxXMLItem* data = Child(Child(frame, "graphic"), "graphicData");
  if (!data) return;
  if (TKxXMLItem* table = Child(data, "tbl")) {
    ReadTable(part, table);
    return;
  }
  // Gives an empty name for an unknown id or an external target, which load then refuses; nothing
  // outside the package is followed.
  auto target = [&](TKxXMLItem* n, std::string_view attr) -> std::string {
    const std::string id = Utf16ToUtf8(GetXMLAttributeLocal(n->TagAttributes, attr));
    const TPackageRelationship* r = FindRelationshipById(part.rels, id);
    return r && !r->external ? r->target : std::string();
  };
  auto load = [&](const std::string& name, TKxXMLEngine& engine) {
    if (name.empty()) return false;
    const std::string xml = part.parts.Part(name);
    if (xml.empty()) return false;
    // The code page has to be set before the parse that may use it.
    engine.SetAnsiCodePage(part.ansiCodePage);
    engine.ParseXMLFromString(xml.data(), xml.size());
    return true;
  };
  if (TKxXMLItem* ids = Child(data, "relIds")) {
    // SmartArt: the text of its data model's points.
    TKxXMLEngine engine;
    if (!load(target(ids, "dm"), engine)) return;
    ForEachElement(engine.RootItem(), [&](TKxXMLItem* pt) {
      if (!Is(pt, "pt")) return;
      const std::string type = Attribute(pt, "type");
      // A point without a type is an ordinary node. The other types, such as "pres" or "parTrans",
      // describe layout and connections rather than content.
      if (!type.empty() && type != "node" && type != "asst" && type != "doc") return;
      ReadTextBody(part, Child(pt, "t"), false);
    });
    return;
  }
  if (TKxXMLItem* chart = Child(data, "chart")) {
    TKxXMLEngine engine;
    if (!load(target(chart, "id"), engine)) return;
    // Visits the whole tree, so axis titles are found as well as the chart's own. A title without
    // rich text yields a null body, which ReadTextBody ignores.
    ForEachElement(engine.RootItem(), [&](TKxXMLItem* title) {
      if (!Is(title, "title")) return;
      ReadTextBody(part, Child(Child(title, "tx"), "rich"), false);
    });
  }
}

void TPPTXDocument::ReadShapes(Part& part, TKxXMLItem* tree, bool notes, int depth) {
  // Bounds the recursion on deeply nested input. The slide's tree is depth 0, so levels 0 to 64
  // are read and anything deeper is left out without an error.
  if (!tree || depth > kMaxShapeDepth) return;
  for (TKxXMLItem* shape : tree->Items) {
    if (part.w.Full()) return;
    if (shape->Kind != ikProperty) continue;
    const std::string_view n = LocalName(shape->TagName);
    if (n == "sp") {
      const std::string ph = PlaceholderType(shape);
      // The notes page's slide image, number, date and header keep no notes of the author's.
      if (notes && (ph == "sldImg" || ph == "sldNum" || ph == "dt")) continue;
      ReadTextBody(part, Child(shape, "txBody"), ph == "title" || ph == "ctrTitle");
    } else if (n == "grpSp") {
      // The group element is itself the tree of its members; its property children match none of
      // the names tested here.
      ReadShapes(part, shape, notes, depth + 1);
    } else if (n == "graphicFrame") {
      ReadGraphic(part, shape);
    } else if (n == "AlternateContent") {
      // Takes the first choice and ignores the fallback, since reading both would repeat the same
      // shapes. A missing choice gives null, which ends the call at once.
      ReadShapes(part, Child(shape, "Choice"), notes, depth + 1);
    }
  }
}

void TPPTXDocument::ReadComments(TPackageReader& parts, const std::vector<TPackageRelationship>& rels) {
  for (const TPackageRelationship& r : rels) {
    if (r.external || !RelationshipIs(r, "comments")) continue;
    const std::string xml = parts.Part(r.target);
    if (xml.empty()) continue;
    TKxXMLEngine engine;
    engine.SetAnsiCodePage(AnsiCodePage());
    engine.ParseXMLFromString(xml.data(), xml.size());
    ForEachElement(engine.RootItem(), [&](TKxXMLItem* cm) {
      if (!Is(cm, "cm")) return;
      std::u16string text;
      // Comments come in two forms: a plain "text" element, or a text body whose paragraphs are
      // joined with line feeds.
      if (TKxXMLItem* t = Child(cm, "text")) {
        text = t->GetWholeText();
      } else if (TKxXMLItem* body = Child(cm, "txBody")) {
        for (TKxXMLItem* p : body->Items) {
          if (!Is(p, "p")) continue;
          if (!text.empty()) text += u'\n';
          ParagraphText(p, text);
        }
      }
      comments_.Add(*this, text);
    });
  }
}

void TPPTXDocument::ReadSlide(TPackageReader& parts, const std::string& slidePart, TTextWriter& w) {
  const std::string xml = parts.Part(slidePart);
  // Thrown before anything is written for the slide; LoadFromStream catches it and goes on with
  // the next one.
  if (xml.empty()) throw Exception(Format("Slide part %s is missing or empty", {slidePart}));
  Part part{w, parts, slidePart,
            ReadRelationships(parts.Part(RelationshipsPartName(slidePart)), slidePart, AnsiCodePage()),
            AnsiCodePage()};
  TSlideWriter slide(w);
  slide.BeginSlide();
  {
    // The block frees the slide's tree before the notes are parsed, so the two are not in memory
    // together.
    TKxXMLEngine engine;
    engine.SetAnsiCodePage(AnsiCodePage());
    engine.ParseXMLFromString(xml.data(), xml.size());
    TKxXMLItem* root = PreOrderFind(engine.RootItem(), [](TKxXMLItem* n) { return Is(n, "cSld"); });
    ReadShapes(part, Child(root, "spTree"), false, 0);
  }
  if (const TPackageRelationship* r = FindRelationship(part.rels, "notesSlide")) {
    const std::string notesXml = parts.Part(r->target);
    // Unlike a slide, a notes part that is missing or empty is skipped without an error.
    if (!notesXml.empty()) {
      Part notes{w, parts, r->target,
                 ReadRelationships(parts.Part(RelationshipsPartName(r->target)), r->target, AnsiCodePage()),
                 AnsiCodePage()};
      TKxXMLEngine engine;
      engine.SetAnsiCodePage(AnsiCodePage());
      engine.ParseXMLFromString(notesXml.data(), notesXml.size());
      TKxXMLItem* root = PreOrderFind(engine.RootItem(), [](TKxXMLItem* n) { return Is(n, "cSld"); });
      slide.BeginNotes();
      ReadShapes(notes, Child(root, "spTree"), true, 0);
      slide.EndNotes();
    }
  }
  slide.EndSlide();
  // Comments go to their own list and not to the writer, so they appear in the output when
  // WriteStories is called.
  ReadComments(parts, part.rels);
}

void TPPTXDocument::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  const bool text = ParseItems().Contains(wpiText);
  TZipArchive zip;
  // The ceiling must be in place before the package is opened.
  zip.SetMaxDecompressedSize(MaxDecompressedSize());
  LoadPackage(zip, stream);
  if (zip.GetCount() == 0) throw Exception(Format(strFileIsNotPresentation, {FileName()}));
  TPackageReader parts(zip, MaxDecompressedSize());
  if (ParseItems().Contains(wpiSummaryInformation))
    ReadPackageProperties(parts, *summaryInformation_, AnsiCodePage());
  // Properties are already read by now, so a caller that wants those alone skips the slides.
  if (!text) return;
  const std::string main = PackageMainPart(parts, "ppt/presentation.xml", AnsiCodePage());
  const std::string xml = parts.Part(main);
  if (xml.empty()) throw Exception(Format(strFileIsNotPresentation, {FileName()}));
  const auto rels = ReadRelationships(parts.Part(RelationshipsPartName(main)), main, AnsiCodePage());
  // The slides in the order of the slide list; a slide named twice is read once.
  std::vector<std::string> slides;
  {
    TKxXMLEngine engine;
    engine.SetAnsiCodePage(AnsiCodePage());
    bool any = false;
    // The callback collects the targets during the parse and leaves accept set just for the root
    // and the slide list.
    engine.OnTag = [&](TKxXMLEngine&, TKxXMLItem*, const std::u16string& name, const std::u16string&,
                       const std::string& attrs, bool& accept) {
      const std::string n = Utf16ToUtf8(name);
      const std::string_view l = LocalName(n);
      if (l == "presentation") {
        any = true;
      } else if (l == "sldId") {
        const std::string rid = Utf16ToUtf8(GetXMLAttributeLocal(attrs, "id"));
        const TPackageRelationship* r = FindRelationshipById(rels, rid);
        if (r && !r->external && std::find(slides.begin(), slides.end(), r->target) == slides.end())
          slides.push_back(r->target);
        accept = false;
      } else if (l != "sldIdLst") {
        accept = false;
      }
    };
    engine.ParseXMLFromString(xml.data(), xml.size());
    // Tells a foreign XML part from a presentation with no slides; the latter passes and gives an
    // empty document.
    if (!any) throw Exception(Format(strFileIsNotPresentation, {FileName()}));
  }
  TTextWriter& w = BodyWriter();
  w.SetSkipEmptyFrame(true);
  w.BeginDocument();
  size_t damaged = 0;
  std::string firstError;
  TErrorKind firstKind = TErrorKind::Damaged;
  for (const std::string& s : slides) {
    if (w.Full()) break;
    try {
      ReadSlide(parts, s, w);
    } catch (const Exception& e) {
      // A damaged slide costs that slide; the package's inflation ceiling ends the reading.
      if (firstError.empty()) firstError = e.what(), firstKind = e.Kind();
      // Counted so that the test after the loop can tell a partly readable file from one where
      // nothing could be read.
      ++damaged;
      if (e.Kind() == TErrorKind::Limit) {
        AddWarning(TWarningKind::Limit, e.what());
        break;
      }
      AddWarning(TWarningKind::Skipped, e.what());
    }
  }
  w.EndDocument();
  // With 2 of 3 slides damaged the caller gets warnings and the remaining text; with 3 of 3 the
  // first error is thrown with its own kind. The first half of the test keeps a presentation
  // without slides from throwing an empty message.
  if (damaged > 0 && damaged == slides.size()) throw Exception(firstError, firstKind);
}

}  // namespace vextrel

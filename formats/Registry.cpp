#include "formats/Registry.h"

#include "framework/CodePages.h"
#include "legacy/MSPalmDoc.h"
#include "legacy/MSWPD.h"
#include "legacy/MSWRI.h"
#include "packages/MSWEPub.h"
#include "packages/MSWFB2.h"
#include "packages/MSWHTML.h"
#include "packages/MSWOO.h"
#include "pdf/KxWPDF.h"
#include "word/MSWord.h"
#include "word/MSWRTF.h"
#include "word/MSWordX.h"

namespace vextrel {

namespace {

template <typename T>
std::unique_ptr<TMSWBaseDocument> Make(const OpenOptions&) {
  return std::make_unique<T>();
}

// Writes an EPUB's cover picture to the --cover file, when the book has one.
void WriteCover(TMSWBaseDocument& doc, const OpenOptions& o) {
  TMemoryStream& cover = static_cast<TKxWEPub&>(doc).CoverImage();
  if (o.cover.empty() || cover.Size() == 0) return;
  TFileStream out(o.cover, fmCreate);
  out.WriteBuffer(cover.Memory(), static_cast<size_t>(cover.Size()));
  out.Flush();
}

std::vector<ReaderEntry> MakeTable() {
  std::vector<ReaderEntry> t;
  auto row = [&](const char* type, const char* description, std::vector<std::string> ext) -> ReaderEntry& {
    t.push_back(ReaderEntry{type, description, std::move(ext)});
    return t.back();
  };
  {
    ReaderEntry& r = row("doc", "MS Word", {".doc", ".dot"});
    r.create = Make<TMSWordDocument>;
    r.stories = true;
    r.lists = [](TMSWBaseDocument& doc) {
      auto& w = static_cast<TMSCustomWordDocument&>(doc);
      return std::vector<NamedList>{{"footnotes", &w.Footnotes()},   {"headers", &w.Headers()},
                                    {"footers", &w.Footers()},       {"annotations", &w.Annotations()},
                                    {"endnotes", &w.Endnotes()},     {"headerTextBoxes", &w.HeaderTextBoxes()},
                                    {"macros", &w.Macros()}};
    };
  }
  {
    // The Word XML reader shares the Word base and so its lists.
    auto wordLists = t.back().lists;
    ReaderEntry& r = row("docx", "MS Word XML", {".docx", ".docm", ".dotx", ".dotm"});
    r.create = Make<TMSWordXDocument>;
    r.stories = true;
    r.lists = wordLists;
    r.streams = true;
  }
  row("odt", "OpenDocument text", {".odt", ".ott"}).create = Make<TOpenOfficeTextDocument>;
  row("ods", "OpenDocument spreadsheet", {".ods", ".ots"}).create = Make<TOpenOfficeSpreadsheet>;
  row("odp", "OpenDocument presentation", {".odp", ".otp"}).create = Make<TOpenOfficePresentation>;
  for (size_t i = t.size() - 3; i < t.size(); ++i) t[i].streams = true;
  {
    ReaderEntry& r = row("fb2", "FictionBook", {".fb2"});
    r.create = Make<TFictionBook>;
    r.streams = true;
  }
  {
    ReaderEntry& r = row("epub", "EPUB", {".epub"});
    r.create = Make<TKxWEPub>;
    r.loaded = WriteCover;
    r.streams = true;
  }
  {
    ReaderEntry& r = row("pdb", "PalmDoc", {".pdb", ".prc"});
    r.create = [](const OpenOptions& o) -> std::unique_ptr<TMSWBaseDocument> {
      auto d = std::make_unique<TPalmDocFile>();
      d->SetThreads(o.readerThreads);
      return d;
    };
    r.streams = true;
  }
  row("wpd", "WordPerfect", {".wpd", ".wp", ".wp5", ".wp6", ".wp7"}).create = Make<TWordPerfectFile>;
  row("wri", "Windows Write", {".wri"}).create = Make<TWRIFile>;
  {
    ReaderEntry& r = row("pdf", "PDF", {".pdf"});
    r.create = [](const OpenOptions& o) -> std::unique_ptr<TMSWBaseDocument> {
      auto d = std::make_unique<TKxPDFReader>();
      d->SetPassword(o.password);
      d->SetThreads(o.readerThreads);
      return d;
    };
    r.pages = true;
    r.streams = true;
  }
  {
    // RTF shares the Word base and its lists.
    ReaderEntry& r = row("rtf", "RTF", {".rtf"});
    r.create = Make<TRTFDocument>;
    r.lists = t.front().lists;
    r.streams = true;
  }
  {
    // HTML and MHTML: the MHTML reader reads plain HTML too.
    ReaderEntry& r = row("html", "HTML", {".html", ".htm", ".xhtml", ".mht", ".mhtml"});
    r.create = Make<TMHTMLDocument>;
    r.streams = true;
  }
  return t;
}

}  // namespace

const std::vector<ReaderEntry>& Readers() {
  static const std::vector<ReaderEntry> table = MakeTable();
  return table;
}

const ReaderEntry* FindReader(const std::string& type) {
  for (const auto& r : Readers())
    if (type == r.type) return &r;
  return nullptr;
}

const ReaderEntry* FindReaderByExtension(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string ext = LowerCase(fileName.substr(dot));
  for (const auto& r : Readers())
    for (const auto& e : r.extensions)
      if (e == ext) return &r;
  return nullptr;
}

}  // namespace vextrel

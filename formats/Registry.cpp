#include "formats/Registry.h"

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/KxWArchive.h"
#include "formats/Detect.h"
#include "framework/CodePages.h"
#include "image/MSWImage.h"
#include "legacy/MSPalmDoc.h"
#include "legacy/MSWPD.h"
#include "legacy/MSWRI.h"
#include "mail/MSWMbox.h"
#include "mail/MSWMime.h"
#include "mail/MSWMsg.h"
#include "markup/KxWZipFile.h"
#include "office/MSPPT.h"
#include "office/MSXLS.h"
#include "packages/MSWEPub.h"
#include "packages/MSWFB2.h"
#include "packages/MSWHTML.h"
#include "packages/MSWOO.h"
#include "packages/MSWPPTX.h"
#include "packages/MSWText.h"
#include "packages/MSWXLSX.h"
#include "pdf/KxWPDF.h"
#include "word/MSWRTF.h"
#include "word/MSWord.h"
#include "word/MSWordX.h"

namespace vextrel {

namespace {

template <typename T>
std::unique_ptr<TMSWBaseDocument> Make(const OpenOptions&) {
  return std::make_unique<T>();
}

std::unique_ptr<TMSWBaseDocument> MakePalmDoc(const OpenOptions& o) {
  auto d = std::make_unique<TPalmDocFile>();
  d->SetThreads(o.readerThreads);
  return d;
}

// Workbooks and presentations saved with a password: the given passwords are tried, then
// Office's defaults.
std::unique_ptr<TMSWBaseDocument> MakeXls(const OpenOptions& o) {
  auto d = std::make_unique<TExcelWorkbook>();
  TExcelWorkbook* book = d.get();
  d->OnFilePass = [book, passwords = o.passwords](std::string_view filePass) {
    return OpenBiffDecryptor(filePass, book->BiffVersion(), passwords, book->FileName(),
                             book->AnsiCodePage());
  };
  return d;
}

std::unique_ptr<TMSWBaseDocument> MakePpt(const OpenOptions& o) {
  auto d = std::make_unique<TPowerPointPresentation>();
  TPowerPointPresentation* show = d.get();
  d->OnEncrypted = [show, passwords = o.passwords](std::string_view cryptSession) {
    return OpenPptDecryptor(cryptSession, passwords, show->FileName());
  };
  return d;
}

TOcrSettings OcrSettingsOf(const OpenOptions& o) {
  TOcrSettings s;
  s.mode = o.ocr;
  s.languages = o.ocrLanguages;
  s.dpi = o.ocrDpi;
  s.maxPages = o.maxOcrPages;
  s.maxPixels = o.maxImagePixels;
  return s;
}
#if VEXTREL_HAVE_LIBARCHIVE
std::unique_ptr<TMSWBaseDocument> MakeArchive(const OpenOptions& o) {
  auto d = std::make_unique<TArchiveFile>();
  d->SetMaxMembers(o.maxMembers);
  return d;
}
#else
constexpr std::unique_ptr<TMSWBaseDocument> (*MakeArchive)(const OpenOptions&) = nullptr;
#endif

std::unique_ptr<TMSWBaseDocument> MakePdf(const OpenOptions& o) {
  auto d = std::make_unique<TKxPDFReader>();
  d->SetPasswords(o.passwords);
  d->SetThreads(o.readerThreads);
  TKxPDFTextOptions text;
  text.Ligatures = o.ligatures;
  text.JoinHyphens = o.joinHyphens;
  text.Layout = o.layout;
  d->SetTextOptions(text);
  d->SetPageRange(o.firstPage, o.lastPage);
  d->SetOcrSettings(OcrSettingsOf(o));
  return d;
}

std::unique_ptr<TMSWBaseDocument> MakeImage(const OpenOptions& o) {
  auto d = std::make_unique<TImageDocument>();
  d->SetOcrSettings(OcrSettingsOf(o));
  d->SetThreads(o.readerThreads);
  return d;
}

template <typename T>
std::unique_ptr<TMSWBaseDocument> MakeMail(const OpenOptions& o) {
  auto d = std::make_unique<T>();
  d->SetPreferHTML(o.preferHtml);
  return d;
}

// ---- Probes ----
// Compound files and ZIP archives are known by their parts alone; the other probes look at
// plain files. Claims on the same bytes rank: in a compound file Word, then WordPerfect,
// then a Word XML package; in a ZIP archive the declared type, then the Office Open XML
// package's main part (declared in its content types, else the Word XML parts),
// then a zipped FictionBook; in a plain file the PDF header (anywhere in the first KB), the
// WordPerfect, Write and PalmDoc signatures, then FictionBook, RTF and HTML text.

bool HasMimetype(TContent& c, std::string_view prefix) {
  const TContent::TPackage* p = c.Package();
  return p && p->mimetype.compare(0, prefix.size(), prefix) == 0;
}

// What the content types of an Office Open XML package say its main part is.
enum class TOfficeMain { Unread, Word, Workbook, Presentation, Other };

TOfficeMain OfficeMainPart(const TContent::TPackage& p) {
  if (!p.contentTypesRead) return TOfficeMain::Unread;
  static constexpr std::string_view kOpenXml = "application/vnd.openxmlformats-officedocument.";
  static const std::vector<std::string> word = {
      std::string(kOpenXml) + "wordprocessingml.document.main+xml",
      std::string(kOpenXml) + "wordprocessingml.template.main+xml",
      "application/vnd.ms-word.document.macroenabled.main+xml",
      "application/vnd.ms-word.template.macroenabledtemplate.main+xml"};
  static const std::vector<std::string> workbook = {
      std::string(kOpenXml) + "spreadsheetml.sheet.main+xml",
      std::string(kOpenXml) + "spreadsheetml.template.main+xml",
      "application/vnd.ms-excel.sheet.macroenabled.main+xml",
      "application/vnd.ms-excel.template.macroenabled.main+xml",
      "application/vnd.ms-excel.addin.macroenabled.main+xml",
      "application/vnd.ms-excel.sheet.binary.macroenabled.main"};
  static const std::vector<std::string> presentation = {
      std::string(kOpenXml) + "presentationml.presentation.main+xml",
      std::string(kOpenXml) + "presentationml.slideshow.main+xml",
      std::string(kOpenXml) + "presentationml.template.main+xml",
      "application/vnd.ms-powerpoint.presentation.macroenabled.main+xml",
      "application/vnd.ms-powerpoint.slideshow.macroenabled.main+xml",
      "application/vnd.ms-powerpoint.template.macroenabled.main+xml"};
  auto declares = [&](const std::vector<std::string>& types) {
    for (const std::string& t : p.partTypes)
      if (std::find(types.begin(), types.end(), t) != types.end()) return true;
    return false;
  };
  // A Word main part wins: a document keeps being read as one whatever else it declares.
  if (declares(word)) return TOfficeMain::Word;
  if (declares(workbook)) return TOfficeMain::Workbook;
  if (declares(presentation)) return TOfficeMain::Presentation;
  return TOfficeMain::Other;
}

int ProbeDoc(TContent& c) { return c.HasRootElement(u"WordDocument") ? psMainPart : psNone; }

int ProbeDocx(TContent& c) {
  if (c.IsCompound()) {
    // An Office document saved with a password holds its package encrypted (some writers add
    // a placeholder "WordDocument" stream beside it): the Word XML reader says it is encrypted.
    if (c.HasRootElement(u"EncryptedPackage") && c.HasRootElement(u"EncryptionInfo")) return psMainPart + 10;
    return c.HasRootElement(u"Package") || c.HasRootElement(u"EncryptedPackage") ? psPackage : psNone;
  }
  const TContent::TPackage* p = c.Package();
  if (!p) return psNone;
  switch (OfficeMainPart(*p)) {
    case TOfficeMain::Word: return psPackage;
    case TOfficeMain::Workbook:
    case TOfficeMain::Presentation: return psNone;
    // Declarations that name no main part known here (a drawing, a fixed-layout document):
    // only the Word main part itself makes it a Word document.
    case TOfficeMain::Other: return p->wordDocument ? psPackage : psNone;
    case TOfficeMain::Unread: break;
  }
  return p->contentTypes || p->wordPart ? psPackage : psNone;
}

// Binary workbooks: a compound file's "Workbook" (BIFF8) or "Book" (BIFF5) stream, or the
// BOF record that starts the file of Excel 2 to 4 (a worksheet, chart, macro sheet or an
// Excel 4 workbook).
int ProbeXls(TContent& c) {
  if (c.IsCompound()) return c.HasRootElement(u"Workbook") || c.HasRootElement(u"Book") ? psMainPart : psNone;
  if (!c.IsPlain() || c.Size() < 8) return psNone;
  const uint8_t* d = c.Data();
  const uint16_t type = GetU16LE(d), len = GetU16LE(d + 2), kind = GetU16LE(d + 6);
  const bool bof = (type == 0x0009 || type == 0x0209 || type == 0x0409) && len >= 4 && len <= 16;
  return bof && (kind == 0x0010 || kind == 0x0020 || kind == 0x0040 || kind == 0x0100) ? psSignature + 1
                                                                                       : psNone;
}

int ProbePpt(TContent& c) {
  return c.IsCompound() && c.HasRootElement(u"PowerPoint Document") ? psMainPart : psNone;
}

int ProbeXlsx(TContent& c) {
  const TContent::TPackage* p = c.Package();
  return p && OfficeMainPart(*p) == TOfficeMain::Workbook ? psPackage : psNone;
}

int ProbePptx(TContent& c) {
  const TContent::TPackage* p = c.Package();
  return p && OfficeMainPart(*p) == TOfficeMain::Presentation ? psPackage : psNone;
}

// An Office Open XML package whose main part is of no kind read here (a drawing, a
// fixed-layout document, ...): known, so that it fails as not built in, never as a Word file.
int ProbeOtherPackage(TContent& c) {
  const TContent::TPackage* p = c.Package();
  return p && OfficeMainPart(*p) == TOfficeMain::Other && !p->wordDocument ? psPackage - 20 : psNone;
}

constexpr std::string_view kOpenDocument = "application/vnd.oasis.opendocument.";

int ProbeOdt(TContent& c) {
  return HasMimetype(c, std::string(kOpenDocument) + "text") ? psMainPart : psNone;
}

int ProbeOds(TContent& c) {
  return HasMimetype(c, std::string(kOpenDocument) + "spreadsheet") ? psMainPart : psNone;
}

int ProbeOdp(TContent& c) {
  return HasMimetype(c, std::string(kOpenDocument) + "presentation") ? psMainPart : psNone;
}

int ProbeOdc(TContent& c) {
  return HasMimetype(c, std::string(kOpenDocument) + "chart") ? psMainPart : psNone;
}

int ProbeOdf(TContent& c) {
  return HasMimetype(c, std::string(kOpenDocument) + "formula") ? psMainPart : psNone;
}

int ProbeEpub(TContent& c) {
  const TContent::TPackage* p = c.Package();
  if (!p) return psNone;
  if (p->mimetype == "application/epub+zip") return psMainPart;
  // No type declared: an OCF container with a package document is a book.
  return p->mimetype.empty() && p->epubContainer && p->packageDocuments > 0 ? psPackage : psNone;
}

// The root element of a FictionBook, also in UTF-16 text.
bool LooksLikeFictionBook(TContent& c) {
  std::string_view head = c.Head(4096);
  if (head.find("<FictionBook") != std::string_view::npos) return true;
  const uint8_t* d = c.Data();
  const size_t len = head.size();
  if (len >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF))) {
    std::string narrow;
    for (size_t i = 2; i + 1 < len; i += 2)
      narrow.push_back(static_cast<char>(d[0] == 0xFF ? d[i] : d[i + 1]));
    return narrow.find("<FictionBook") != std::string::npos;
  }
  return false;
}

int ProbeFb2(TContent& c) {
  // A zipped book: one .fb2 entry in an archive that declares no type.
  if (const TContent::TPackage* p = c.Package())
    return p->mimetype.empty() && p->fictionBooks == 1 ? psPackage - 10 : psNone;
  return c.IsPlain() && LooksLikeFictionBook(c) ? psText + 2 : psNone;
}

int ProbePdb(TContent& c) {
  const bool book = c.Size() >= 68 && (std::memcmp(c.Data() + 60, "TEXtREAd", 8) == 0 ||
                                       std::memcmp(c.Data() + 60, "PNRDPPRS", 8) == 0);
  return c.IsPlain() && book ? psSignature + 2 : psNone;
}

int ProbeWpd(TContent& c) {
  if (c.IsCompound()) return c.HasRootElement(u"PerfectOffice_MAIN") ? psMainPart - 10 : psNone;
  return c.IsPlain() && c.StartsWith("\xFFWPC") ? psSignature + 4 : psNone;
}

int ProbeWri(TContent& c) {
  const uint8_t* d = c.Data();
  const bool write = c.Size() >= 6 && (d[0] == 0x31 || d[0] == 0x32) && d[1] == 0xBE && d[2] == 0 &&
                     d[3] == 0 && d[4] == 0 && d[5] == 0xAB;
  return c.IsPlain() && write ? psSignature + 3 : psNone;
}

int ProbeImage(TContent& c) {
  return c.IsPlain() && !PictureFormat(c.Head(64)).empty() ? psSignature : psNone;
}

int ProbePdf(TContent& c) {
  return c.IsPlain() && c.Head(1024).find("%PDF-") != std::string_view::npos ? psSignature + 5 : psNone;
}

// RTF, HTML and MHTML are also what a ".doc" often really is.
int ProbeRtf(TContent& c) {
  return c.IsPlain() && TRTFDocument::IsRTF(c.Data(), c.Size()) ? psText + 1 : psNone;
}

int ProbeHtml(TContent& c) {
  const bool html = TMHTMLDocument::IsMHTML(c.Data(), c.Size()) || THTMLDocument::IsHTML(c.Data(), c.Size());
  return c.IsPlain() && html ? psText : psNone;
}

// Archives by signature; a ZIP only when no package claims it (the lowest score) and it
// declares no package type of its own (a package of a kind without a reader is no archive).
int ProbeArchive(TContent& c) {
  if (const TContent::TPackage* p = c.Package())
    return p->mimetype.empty() && !p->contentTypes ? psWeak : psNone;
  const std::string sig = ArchiveSignature(c.Data(), c.Size());
  if (sig.empty()) return psNone;
  return c.IsPlain() ? psSignature - 10 : psNone;
}

// A mailbox: a "From " line, then a message's header block, and a second message within the
// first megabyte (or more than a megabyte).
int ProbeMbox(TContent& c) {
  return c.IsPlain() && TMboxDocument::IsMailbox(c.Data(), c.Size()) ? psText + 4 : psNone;
}

// An Outlook item: its property stream in the compound file's root.
int ProbeMsg(TContent& c) { return c.HasRootElement(u"__properties_version1.0") ? psMainPart : psNone; }

// An Internet message's header block; a multipart/related one without the fields only mail
// carries is a saved web page (MHTML) and stays HTML's. One message after a mailbox's "From "
// line (that the mailbox probe leaves: no second message near it) is as much a mailbox of
// one message: a weak claim, so that the extension (.eml, .mbox) decides.
int ProbeEml(TContent& c) {
  if (!c.IsPlain() || !TMimeDocument::IsMessage(c.Data(), c.Size())) return psNone;
  return c.StartsWith("From ") ? psWeak : psText + 3;
}

// Plain text: bytes that decode cleanly, and no other reader's (the weakest claim).
int ProbeText(TContent& c) {
  return c.IsPlain() && TPlainTextDocument::IsText(c.Data(), c.Size()) ? psWeak : psNone;
}

// ---- Hooks ----

// Office Open XML: the embedded objects and packages of the document, the workbook or the
// presentation ("word/embeddings/Microsoft_Excel_Worksheet1.xlsx", "xl/embeddings/oleObject1.bin").
bool OfficeEmbedding(const std::string& name) { return name.find("embeddings/") != std::string::npos; }

// OpenDocument: objects stored as files of their own ("Object 1", an OLE object); objects
// stored as folders of the package are its own content.
bool OpenDocumentObject(const std::string& name) {
  return name.compare(0, 7, "Object ") == 0 && name.find('/') == std::string::npos;
}

std::vector<NamedList> WordLists(TMSWBaseDocument& doc) {
  auto& w = static_cast<TMSCustomWordDocument&>(doc);
  return {{"footnotes", &w.Footnotes()}, {"headers", &w.Headers()},
          {"footers", &w.Footers()},     {"annotations", &w.Annotations()},
          {"endnotes", &w.Endnotes()},   {"headerTextBoxes", &w.HeaderTextBoxes()},
          {"macros", &w.Macros()}};
}

void WordStories(TMSWBaseDocument& doc, const OpenOptions& options, TTextWriter& writer) {
  static_cast<TMSCustomWordDocument&>(doc).WriteStories(writer, options.macros);
}

std::vector<NamedList> WorkbookLists(TMSWBaseDocument& doc) {
  auto& x = static_cast<TXLSXDocument&>(doc);
  return {{"comments", &x.Comments()}, {"headers", &x.Headers()}, {"footers", &x.Footers()}};
}

void WorkbookStories(TMSWBaseDocument& doc, const OpenOptions&, TTextWriter& writer) {
  static_cast<TXLSXDocument&>(doc).WriteStories(writer);
}

std::vector<NamedList> PresentationLists(TMSWBaseDocument& doc) {
  return {{"comments", &static_cast<TPPTXDocument&>(doc).Comments()}};
}

void PresentationStories(TMSWBaseDocument& doc, const OpenOptions&, TTextWriter& writer) {
  static_cast<TPPTXDocument&>(doc).WriteStories(writer);
}

// Binary workbooks and presentations.
std::vector<NamedList> OfficeLists(TMSWBaseDocument& doc) {
  auto& o = static_cast<TOfficeBinaryDocument&>(doc);
  return {{"comments", &o.Comments()}, {"headers", &o.Headers()}, {"footers", &o.Footers()}};
}

void OfficeStories(TMSWBaseDocument& doc, const OpenOptions&, TTextWriter& writer) {
  static_cast<TOfficeBinaryDocument&>(doc).WriteStories(writer);
}

std::vector<NamedList> PdfLists(TMSWBaseDocument& doc) {
  auto& p = static_cast<TKxPDFReader&>(doc);
  return {{"annotations", &p.Annotations()}, {"fields", &p.Fields()}};
}

std::string EpubCover(TMSWBaseDocument& doc) {
  TMemoryStream& cover = static_cast<TKxWEPub&>(doc).CoverImage();
  if (cover.Size() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(cover.Memory()), static_cast<size_t>(cover.Size()));
}

std::vector<int> PdfRecognized(TMSWBaseDocument& doc) {
  return static_cast<TKxPDFReader&>(doc).OcrConfidence();
}
std::vector<int> ImageRecognized(TMSWBaseDocument& doc) {
  return static_cast<TImageDocument&>(doc).Confidences();
}

constexpr bool kStreams = true;  // ReaderEntry::streams
constexpr bool kPages = true;    // ReaderEntry::pages

}  // namespace

const std::vector<ReaderEntry>& Readers() {
  // type, description, extensions, probe, create, streams, pages, lists, stories, cover
  static const std::vector<ReaderEntry> table = {
      {"doc",
       "MS Word",
       {".doc", ".dot"},
       ProbeDoc,
       Make<TMSWordDocument>,
       !kStreams,
       !kPages,
       WordLists,
       WordStories},
      {"docx",
       "MS Word XML",
       {".docx", ".docm", ".dotx", ".dotm"},
       ProbeDocx,
       Make<TMSWordXDocument>,
       kStreams,
       !kPages,
       WordLists,
       WordStories,
       nullptr,
       OfficeEmbedding},
      // Office Open XML workbooks and presentations are known by their main part's content type.
      {"xlsx",
       "Excel workbook",
       {".xlsx", ".xlsm", ".xltx", ".xltm"},
       ProbeXlsx,
       Make<TXLSXDocument>,
       kStreams,
       !kPages,
       WorkbookLists,
       WorkbookStories,
       nullptr,
       OfficeEmbedding},
      {"pptx",
       "PowerPoint presentation",
       {".pptx", ".pptm", ".ppsx", ".ppsm", ".potx", ".potm"},
       ProbePptx,
       Make<TPPTXDocument>,
       kStreams,
       !kPages,
       PresentationLists,
       PresentationStories,
       nullptr,
       OfficeEmbedding},
      {"ooxml", "Office Open XML package", {".vsdx", ".vsdm", ".vstx", ".xps", ".oxps"}, ProbeOtherPackage},
      {"xls",
       "Excel 97-2003 workbook",
       {".xls", ".xlt", ".xla"},
       ProbeXls,
       MakeXls,
       kStreams,
       !kPages,
       OfficeLists,
       OfficeStories},
      {"ppt",
       "PowerPoint 97-2003 presentation",
       {".ppt", ".pps", ".pot"},
       ProbePpt,
       MakePpt,
       kStreams,
       !kPages,
       OfficeLists,
       OfficeStories},
      {"odt",
       "OpenDocument text",
       {".odt", ".ott"},
       ProbeOdt,
       Make<TOpenOfficeTextDocument>,
       kStreams,
       !kPages,
       nullptr,
       nullptr,
       nullptr,
       OpenDocumentObject},
      {"ods",
       "OpenDocument spreadsheet",
       {".ods", ".ots"},
       ProbeOds,
       Make<TOpenOfficeSpreadsheet>,
       kStreams,
       !kPages,
       nullptr,
       nullptr,
       nullptr,
       OpenDocumentObject},
      {"odp",
       "OpenDocument presentation",
       {".odp", ".otp"},
       ProbeOdp,
       Make<TOpenOfficePresentation>,
       kStreams,
       !kPages,
       nullptr,
       nullptr,
       nullptr,
       OpenDocumentObject},
      {"odc",
       "OpenDocument chart",
       {".odc"},
       ProbeOdc,
       Make<TOpenOfficeChart>,
       kStreams,
       !kPages,
       nullptr,
       nullptr,
       nullptr,
       OpenDocumentObject},
      {"odf",
       "OpenDocument formula",
       {".odf"},
       ProbeOdf,
       Make<TOpenOfficeFormula>,
       kStreams,
       !kPages,
       nullptr,
       nullptr,
       nullptr,
       OpenDocumentObject},
      {"fb2", "FictionBook", {".fb2"}, ProbeFb2, Make<TFictionBook>, kStreams},
      {"epub", "EPUB", {".epub"}, ProbeEpub, Make<TKxWEPub>, kStreams, !kPages, nullptr, nullptr, EpubCover},
      {"pdb", "PalmDoc", {".pdb", ".prc"}, ProbePdb, MakePalmDoc, kStreams},
      {"wpd", "WordPerfect", {".wpd", ".wp", ".wp5", ".wp6", ".wp7"}, ProbeWpd, Make<TWordPerfectFile>},
      {"wri", "Windows Write", {".wri"}, ProbeWri, Make<TWRIFile>},
      {"pdf",
       "PDF",
       {".pdf"},
       ProbePdf,
       MakePdf,
       kStreams,
       kPages,
       PdfLists,
       nullptr,
       nullptr,
       nullptr,
       PdfRecognized},
      // Pictures: their text by recognition, a page an item.
      {"image",
       "image",
       {".tif", ".tiff", ".jpg", ".jpeg", ".jpe", ".png", ".bmp", ".dib", ".gif", ".webp", ".jp2", ".j2k"},
       ProbeImage,
       MakeImage,
       !kStreams,
       kPages,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       ImageRecognized},
      // RTF shares the Word base and so its lists; it has no stories.
      {"rtf", "RTF", {".rtf"}, ProbeRtf, Make<TRTFDocument>, kStreams, !kPages, WordLists},
      // HTML and MHTML: the MHTML reader reads plain HTML too.
      {"html",
       "HTML",
       {".html", ".htm", ".xhtml", ".mht", ".mhtml"},
       ProbeHtml,
       Make<TMHTMLDocument>,
       kStreams},
      // E-mail, before plain text: one message after a mailbox's envelope line is a weak
      // claim of the message reader, which wins the tie with text.
      {"eml", "E-mail message", {".eml"}, ProbeEml, MakeMail<TMimeDocument>, kStreams},
      {"mbox", "Mailbox", {".mbox", ".mbx"}, ProbeMbox, Make<TMboxDocument>, kStreams},
      {"msg", "Outlook item", {".msg"}, ProbeMsg, MakeMail<TOutlookMessage>, kStreams},
      {"text",
       "Plain text",
       {".txt", ".text", ".csv", ".tsv", ".tab", ".md", ".markdown", ".json", ".xml", ".log"},
       ProbeText,
       Make<TPlainTextDocument>,
       kStreams},
      // Archives: their members are the children; the archive has no text of its own.
      {"archive",
       "Archive",
       {".zip", ".tar", ".tgz", ".tbz2", ".txz", ".7z", ".cpio", ".iso", ".gz", ".bz2", ".xz", ".zst"},
       ProbeArchive,
       MakeArchive,
       kStreams},
  };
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

std::vector<std::string> LinkedLibraries() {
  std::vector<std::string> names = InflateLibraries();
  // The version built against: asking the library would load it (it is loaded when the
  // first archive is read).
  if (std::string archive = TArchiveFile::LibraryVersion(); !archive.empty()) names.push_back(archive);
#if defined(__GLIBC__)
  // Multi-byte code pages go through the C library's iconv.
  names.push_back(std::string("iconv (GNU C library ") + gnu_get_libc_version() + ")");
#endif
  return names;
}

const ReaderEntry* FindReaderByHint(const std::string& hint) {
  if (hint.empty()) return nullptr;
  std::string h = LowerCase(hint);
  if (h[0] == '.') return FindReaderByExtension(h);
  const size_t semi = h.find(';');
  if (semi != std::string::npos) h.resize(semi);
  while (!h.empty() && h.back() == ' ') h.pop_back();
  static const std::pair<const char*, const char*> kTypes[] = {
      {"application/pdf", "pdf"},
      {"application/msword", "doc"},
      {"application/rtf", "rtf"},
      {"text/rtf", "rtf"},
      {"text/html", "html"},
      {"application/xhtml+xml", "html"},
      {"message/rfc822", "eml"},
      {"message/global", "eml"},
      {"application/mbox", "mbox"},
      {"application/vnd.ms-outlook", "msg"},
      {"text/plain", "text"},
      {"text/csv", "text"},
      {"text/markdown", "text"},
      {"application/json", "text"},
      {"application/xml", "text"},
      {"text/xml", "text"},
      {"application/epub+zip", "epub"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.oasis.opendocument.text", "odt"},
      {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
      {"application/vnd.oasis.opendocument.presentation", "odp"},
      {"application/vnd.oasis.opendocument.chart", "odc"},
      {"application/vnd.oasis.opendocument.formula", "odf"},
      {"application/zip", "archive"},
      {"application/x-tar", "archive"},
      {"application/gzip", "archive"},
      {"application/x-7z-compressed", "archive"},
  };
  for (const auto& [mime, type] : kTypes)
    if (h == mime) return FindReader(type);
  return nullptr;
}

}  // namespace vextrel

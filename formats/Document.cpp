#include "formats/Document.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "formats/Detect.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSWordCnst.h"
#include "framework/TextSink.h"

namespace vextrel {

TDocument::TDocument(OpenOptions options) : options_(std::move(options)) {}

TDocument::~TDocument() = default;

void TDocument::Open(const std::string& fileName) {
  if (fileName != "-") {
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0) {
      // A name the file system refuses to look up (permissions) may be there.
      const bool missing = errno == ENOENT || errno == ENOTDIR;
      throw Exception(Format(strFileNotFound, {fileName}),
                      missing ? TErrorKind::NotFound : TErrorKind::Unreadable);
    }
  }
  ownStream_ = std::make_unique<TFileStream>(fileName, fmOpenRead);
  stream_ = ownStream_.get();
  Prepare(fileName);
}

void TDocument::Open(TStream& stream, const std::string& name) {
  ownStream_.reset();
  stream_ = &stream;
  Prepare(name);
}

void TDocument::Open(const void* data, size_t size, const std::string& name) {
  ownStream_ = TMemoryStream::View(data, size);
  stream_ = ownStream_.get();
  Prepare(name);
}

void TDocument::Prepare(const std::string& name) {
  // Messages name the document: a source without a name (memory, a stream) is "-", as
  // standard input is.
  name_ = name.empty() ? "-" : name;
  type_.clear();
  entry_ = nullptr;
  reader_.reset();
  streamed_ = false;
  if (options_.ansiCodePage && !IsAnsiCodePageSupported(options_.ansiCodePage))
    throw Exception(Format("Unsupported code page %d", {static_cast<int64_t>(options_.ansiCodePage)}),
                    TErrorKind::NotBuiltIn);
  if (options_.type.empty() || options_.type == "auto") {
    const int64_t size = stream_->Size();
    const uint8_t* mem = stream_->Memory();
    if (!mem && size > 0) {
      // A stream that is not in memory: detection looks at the whole of it (the ZIP
      // directory is at the end), so it is read once into memory and read from there.
      stream_->Seek(0, soBeginning);
      auto copy = std::make_unique<TMemoryStream>(stream_->ReadString(static_cast<size_t>(size)));
      ownStream_ = std::move(copy);
      stream_ = ownStream_.get();
      mem = stream_->Memory();
    }
    static const uint8_t kNothing = 0;
    type_ = DetectType(mem ? mem : &kNothing, mem ? static_cast<size_t>(stream_->Size()) : 0, name);
    if (type_.empty()) throw Exception("Unknown document format", TErrorKind::UnknownFormat);
  } else {
    type_ = options_.type;
  }
  const ReaderEntry* entry = FindReader(type_);
  if (!entry) throw Exception(Format("Unknown document type %s", {type_}), TErrorKind::UnknownFormat);
  if (!entry->create)
    throw Exception(
        Format("%s documents are recognised, but their reader is not built in yet", {entry->description}),
        TErrorKind::NotBuiltIn);
  reader_ = entry->create(options_);
  entry_ = entry;
  reader_->SetFileName(name_);
  reader_->SetTextFormating(options_.format);
  reader_->SetMaxTextLength(options_.maxLength);
  reader_->SetMaxDecompressedSize(options_.maxDecompressedSize);
  reader_->SetAnsiCodePage(options_.ansiCodePage);
  TKxWParseItems items;
  if (options_.text) items.Include(wpiText);
  if (options_.properties) items.Include(wpiSummaryInformation);
  if (options_.hidden) items.Include(wpiHiddenText);
  if (options_.macros) items.Include(wpiVBA);
  reader_->SetParseItems(items);
  // Word documents: the body writer keeps the epilogue back for the stories.
  reader_->SetHoldEpilogue(HasStories());
  if (options_.textSink && entry_->streams) {
    reader_->SetTextOutput([sink = options_.textSink](const std::u16string& item, TItemKind kind) {
      if (kind == TItemKind::Body || !item.empty()) sink(item, kind);
    });
    streamed_ = true;
  }
}

void TDocument::Load() {
  if (!reader_) throw Exception("No document is open");
  stream_->Seek(0, soBeginning);
  try {
    reader_->LoadFromStream(*stream_);
  } catch (...) {
    // What was written stays well formed: the held epilogue follows it.
    reader_->BodyWriter().WriteEpilogue();
    throw;
  }
  if (HasStories()) WriteStories();
}

void TDocument::WriteStories() {
  TTextWriter& w = reader_->BodyWriter();
  entry_->stories(*reader_, options_, w);
  w.WriteEpilogue();
}

void TDocument::ForEachTextItem(const std::function<void(const std::u16string&, TItemKind)>& add) const {
  if (streamed_ || !reader_) return;
  const TWideStrings& t = Text();
  const TTextWriter::TFrame& f = reader_->BodyWriter().Frame();
  if (f.single && f.prologue >= 0 && f.prologue < t.Count()) {
    // The prologue, the body and the epilogue are one item.
    const std::u16string& all = t.Item(f.prologue);
    if (!f.joined) add(all, TItemKind::Body);
    else add(all.substr(0, std::min(all.size(), f.epilogueEnd)), TItemKind::Body);
    return;
  }
  if (f.joined && t.Count() == 1) {
    // With a limit the list is one item: its prologue, body and epilogue, each with a line end.
    const std::u16string& all = t.Item(0);
    auto span = [&](size_t from, size_t to) {
      to = std::min(to, all.size());
      return all.substr(std::min(from, to), to - std::min(from, to));
    };
    if (f.prologue == 0 && f.prologueEnd > 0) add(span(0, f.prologueEnd), TItemKind::Prologue);
    if (f.bodyEnd > f.bodyBegin) add(span(f.bodyBegin, f.bodyEnd), TItemKind::Body);
    if (f.epilogue == 0 && f.epilogueEnd > f.epilogueBegin)
      add(span(f.epilogueBegin, f.epilogueEnd), TItemKind::Epilogue);
    return;
  }
  for (int i = 0; i < t.Count(); ++i) {
    const std::u16string& item = t.Item(i);
    const TItemKind kind = i == f.prologue   ? TItemKind::Prologue
                           : i == f.epilogue ? TItemKind::Epilogue
                                             : TItemKind::Body;
    if (kind == TItemKind::Body || !item.empty()) add(item, kind);
  }
}

const TWideStrings& TDocument::Text() const {
  static const TWideStrings kEmpty;
  return reader_ ? reader_->DocumentText() : kEmpty;
}

std::vector<NamedList> TDocument::Lists() {
  if (!reader_ || !entry_->lists) return {};
  return entry_->lists(*reader_);
}

std::vector<std::u16string> TDocument::Pages() const {
  std::vector<std::u16string> pages;
  if (!HasPages()) return pages;
  ForEachTextItem([&](const std::u16string& item, TItemKind kind) {
    if (kind == TItemKind::Body) pages.push_back(PageOf(item));
  });
  return pages;
}

TKxWordSummaryInformation* TDocument::Properties() {
  return reader_ ? reader_->GetSummaryInformation() : nullptr;
}

std::string TDocument::Cover() { return reader_ && entry_->cover ? entry_->cover(*reader_) : std::string(); }

std::unique_ptr<TDocument> OpenDocument(const std::string& fileName, const OpenOptions& options) {
  auto doc = std::make_unique<TDocument>(options);
  doc->Open(fileName);
  doc->Load();
  return doc;
}

std::unique_ptr<TDocument> OpenDocument(TStream& stream, const std::string& name,
                                        const OpenOptions& options) {
  auto doc = std::make_unique<TDocument>(options);
  doc->Open(stream, name);
  doc->Load();
  return doc;
}

std::unique_ptr<TDocument> OpenDocument(const void* data, size_t size, const std::string& name,
                                        const OpenOptions& options) {
  auto doc = std::make_unique<TDocument>(options);
  doc->Open(data, size, name);
  doc->Load();
  return doc;
}

}  // namespace vextrel

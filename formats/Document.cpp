#include "formats/Document.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "formats/Detect.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSWordCnst.h"

namespace vextrel {

TDocument::TDocument(OpenOptions options) : options_(std::move(options)) {}

TDocument::~TDocument() = default;

void TDocument::Open(const std::string& fileName) {
  if (fileName != "-") {
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0) {
      // A name the file system refuses to look up (permissions) may be there.
      const bool missing = errno == ENOENT || errno == ENOTDIR;
      throw Exception(Format(strFileNotFound, {fileName}), missing ? TErrorKind::NotFound : TErrorKind::Unreadable);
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
  if (options_.textSink && entry_->streams) {
    if (HasStories()) {
      // The epilogue waits for the stories that follow the body.
      reader_->DocumentText().SetSink([this](const std::u16string& item) {
        if (held_) options_.textSink(*held_), held_.reset();
        if (IsEpilogue(item)) held_ = item;
        else options_.textSink(item);
      });
    } else {
      reader_->DocumentText().SetSink(options_.textSink);
    }
    streamed_ = true;
  }
}

void TDocument::Load() {
  if (!reader_) throw Exception("No document is open");
  stream_->Seek(0, soBeginning);
  auto flushHeld = [this] {
    if (held_) options_.textSink(*held_), held_.reset();
  };
  try {
    reader_->LoadFromStream(*stream_);
  } catch (...) {
    if (streamed_) flushHeld();
    throw;
  }
  if (streamed_) {
    AppendStories(options_.textSink);
    flushHeld();
  }
}

void TDocument::ForEachTextItem(const std::function<void(const std::u16string&)>& add, int64_t maxLength) {
  if (streamed_) return;
  const TWideStrings& t = Text();
  int end = t.Count();
  const bool framed = HasStories() && end > 0 && IsEpilogue(t.Item(end - 1));
  if (framed) --end;
  int64_t budget = maxLength > 0 ? maxLength : INT64_MAX;
  for (int i = 0; i < end; ++i) {
    add(t.Item(i));
    budget -= int64_t(t.Item(i).size()) + 2;
  }
  AppendStories([&](const std::u16string& item) {
    if (budget <= 0) return;
    add(int64_t(item.size()) > budget ? item.substr(0, size_t(budget)) : item);
    budget -= int64_t(item.size()) + 2;
  });
  if (framed) add(t.Item(t.Count() - 1));
}

const TWideStrings& TDocument::Text() const {
  static const TWideStrings kEmpty;
  return reader_ ? reader_->DocumentText() : kEmpty;
}

std::vector<NamedList> TDocument::Lists() {
  if (!reader_ || !entry_->lists) return {};
  return entry_->lists(*reader_);
}

void TDocument::AppendStories(const std::function<void(const std::u16string&)>& add) {
  if (HasStories()) entry_->stories(*reader_, options_, add);
}

bool TDocument::IsEpilogue(const std::u16string& item) {
  if (!reader_) return false;
  if (epilogue_.empty() && options_.format != tfPlainText) epilogue_ = reader_->GetTextFinish();
  return options_.format == tfPlainText ? item.empty() : item == epilogue_;
}

std::vector<std::u16string> TDocument::Pages() const {
  std::vector<std::u16string> pages;
  if (!HasPages()) return pages;
  const TWideStrings& t = Text();
  for (int i = 0; i < t.Count(); ++i) {
    // The empty prologue and epilogue items of plain text are no pages.
    if (options_.format == tfPlainText && t.Item(i).empty() && (i == 0 || i == t.Count() - 1)) continue;
    pages.push_back(t.Item(i));
  }
  return pages;
}

TKxWordSummaryInformation* TDocument::Properties() {
  return reader_ ? reader_->GetSummaryInformation() : nullptr;
}

std::string TDocument::Cover() {
  return reader_ && entry_->cover ? entry_->cover(*reader_) : std::string();
}

std::unique_ptr<TDocument> OpenDocument(const std::string& fileName, const OpenOptions& options) {
  auto doc = std::make_unique<TDocument>(options);
  doc->Open(fileName);
  doc->Load();
  return doc;
}

std::unique_ptr<TDocument> OpenDocument(TStream& stream, const std::string& name, const OpenOptions& options) {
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

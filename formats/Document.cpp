#include "formats/Document.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "archive/KxWArchive.h"
#include "formats/Detect.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSWordCnst.h"
#include "framework/OfficeEncryption.h"
#include "framework/OleStorage.h"
#include "framework/TextSink.h"
#include "markup/KxWZipFile.h"

namespace vextrel {

// What the documents below one top-level document share: the bytes they may still expand to
// (spent by the workers of a pool as well).
struct TEmbedContext {
  bool sized = false;
  std::atomic<uint64_t> expandedLeft{0};
};

// A child as the host is told of it: kept, with its bytes, until the host has had it.
struct TChildRecord {
  TChild info;
  std::unique_ptr<TDocument> document;
  std::unique_ptr<TStream> stream;                   // the part's stream when it holds the bytes
  std::string holder;                                // else the bytes, read from it
  std::function<std::unique_ptr<TStream>()> opener;  // the part's, which may own the bytes
  bool begun = false;
};

// What a worker's child tells the host, in order: its begin, its text items, the same of its
// own children, its end (which hands the record over).
struct TChildEvent {
  enum Kind : uint8_t { Begin, Item, End } kind = Item;
  TChildRecord* record = nullptr;
  std::unique_ptr<TChildRecord> owned;  // End: the record, freed once the host has had it
  std::u16string item;
  const std::u16string* large = nullptr;  // a large item, not copied: the worker waits
  TItemKind itemKind = TItemKind::Body;
};

// One child handed to a worker: its events wait here until the host's thread takes them.
// The worker pauses when they hold more than kHeld bytes and goes on once they are taken.
struct TChildSlot {
  static constexpr uint64_t kHeld = uint64_t(8) << 20;
  std::mutex m;
  std::condition_variable cv;
  std::deque<TChildEvent> events;
  uint64_t held = 0;
  uint64_t bytes = 0;  // the child's own bytes, in flight until it is done
  bool paused = false;
  bool done = false;
  bool abandoned = false;  // the host is gone: no more pauses

  // With wait, the worker waits until the host has had the event (it refers to the worker's
  // memory).
  void Push(TChildEvent e, uint64_t size, bool wait = false) {
    std::unique_lock<std::mutex> l(m);
    if (abandoned) return;
    events.push_back(std::move(e));
    held += size;
    if (held > kHeld || wait) {
      paused = true;
      cv.notify_all();
      cv.wait(l, [&] { return !paused || abandoned; });
    }
  }
};

// The workers that read the children of one document, and the children in flight in their
// order. Only the thread that reads the document (the host's) calls it.
class TChildPool {
 public:
  TChildPool(const OpenOptions& host, int threads) : host_(host), threads_(threads) {}
  ~TChildPool() {
    for (auto& s : slots_) {
      std::lock_guard<std::mutex> l(s->m);
      s->abandoned = true;
      s->cv.notify_all();
    }
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // Queues a child: at most twice as many as there are workers, and no more than kInFlight
  // bytes of them unless it is the only one. The children before it that are done are told.
  void Submit(uint64_t bytes, std::function<void(TChildSlot&)> job) {
    while (!slots_.empty() &&
           (slots_.size() >= 2 * static_cast<size_t>(threads_) || inFlight_ + bytes > kInFlight))
      TakeFront(true);
    auto slot = std::make_shared<TChildSlot>();
    slot->bytes = bytes;
    inFlight_ += bytes;
    slots_.push_back(slot);
    {
      std::lock_guard<std::mutex> l(m_);
      Wake(l);
      queue_.emplace_back([slot, job = std::move(job)]() {
        try {
          job(*slot);
        } catch (...) {
          // The child's own errors are its record's; what is left (no memory) ends it.
        }
        std::lock_guard<std::mutex> l(slot->m);
        slot->done = true;
        slot->cv.notify_all();
      });
    }
    if (workers_.size() < static_cast<size_t>(threads_) && workers_.size() < slots_.size())
      workers_.emplace_back([this] { Work(); });
    while (!slots_.empty() && TakeFront(false)) {
    }
  }

  // Tells the host of every child in flight, waiting for them.
  void Drain() {
    while (!broken_ && !slots_.empty()) TakeFront(true);
  }
  bool Busy() const { return !broken_ && !slots_.empty(); }
  // The host raised while told of a child: the children in flight are dropped.
  bool Broken() const { return broken_; }

 private:
  // Member bytes in flight at most. A reader's memory is many times its document's bytes (a
  // 16 MB workbook takes some 200 MB): large members are read alone, small ones side by side.
  static constexpr uint64_t kInFlight = uint64_t(16) << 20;

  // A job is about to be queued: a worker that waits for one is woken when none is busy or
  // jobs wait already; else a busy one takes it next (waking a thread costs the host's thread
  // more than many a small child costs a worker).
  void Wake(const std::lock_guard<std::mutex>&) {
    if (sleepers_ > 0 && (!queue_.empty() || static_cast<size_t>(sleepers_) >= workers_.size()))
      cv_.notify_one();
  }

  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> l(m_);
        while (!stop_ && queue_.empty()) {
          ++sleepers_;
          cv_.wait(l);
          --sleepers_;
        }
        if (stop_) return;  // the host is gone: what is queued is dropped
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  // The events of the first child in flight, when its worker is done or paused (with wait,
  // once it is). True when the child is done and told.
  bool TakeFront(bool wait) {
    TChildSlot& s = *slots_.front();
    for (;;) {
      std::deque<TChildEvent> events;
      bool done;
      {
        std::unique_lock<std::mutex> l(s.m);
        if (!wait && !s.done && !s.paused) return false;
        s.cv.wait(l, [&] { return s.done || s.paused; });
        events.swap(s.events);
        s.held = 0;
        done = s.done;
      }
      // The worker waits (or is done) while the host looks at its documents.
      try {
        for (TChildEvent& e : events) Tell(e);
      } catch (...) {
        // The host raised: it is told no more, as when it raises reading children in turn.
        broken_ = true;
        throw;
      }
      Discard(std::move(events));
      if (done) {
        inFlight_ -= s.bytes;
        slots_.pop_front();
        return true;
      }
      {
        std::lock_guard<std::mutex> l(s.m);
        s.paused = false;
      }
      s.cv.notify_all();
      if (!wait) return false;
    }
  }

  // What the host was told is freed by a worker, before the next child: the host's thread
  // would spend much of its time freeing what other threads allocated.
  // When every worker is busy it is freed here: what waits to be freed is never more than
  // one hand-over.
  void Discard(std::deque<TChildEvent> events) {
    if (events.empty()) return;
    auto dead = std::make_shared<std::deque<TChildEvent>>(std::move(events));
    std::lock_guard<std::mutex> l(m_);
    if (sleepers_ == 0) return;  // freed on leaving, here
    queue_.emplace_front([dead] { dead->clear(); });
    cv_.notify_one();
  }

  void Tell(TChildEvent& e) {
    switch (e.kind) {
      case TChildEvent::Begin:
        if (host_.onChildBegin) host_.onChildBegin(e.record->info);
        break;
      case TChildEvent::Item:
        if (host_.textSink) host_.textSink(e.large ? *e.large : e.item, e.itemKind);
        break;
      case TChildEvent::End:
        if (host_.onChildEnd) host_.onChildEnd(e.record->info);
        break;
    }
  }

  const OpenOptions& host_;
  const int threads_;
  std::deque<std::shared_ptr<TChildSlot>> slots_;
  uint64_t inFlight_ = 0;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  int sleepers_ = 0;  // workers waiting for cv_
  bool broken_ = false;
};

namespace {

constexpr int kMaxInPlaceDepth = 4;             // parts in place inside parts in place
constexpr size_t kLargeItem = size_t(1) << 16;  // characters of a text item a worker copies

std::string JoinPath(const std::string& parent, const std::string& name) {
  std::string n = name.empty() ? std::string("(unnamed)") : name;
  // A name is only a name: leading slashes and "./" say nothing here.
  size_t b = 0;
  while (b < n.size() && (n[b] == '/' || (n[b] == '.' && b + 1 < n.size() && n[b + 1] == '/'))) ++b;
  return parent + "/" + n.substr(b);
}

// The bytes of a stream of an OLE object, at most limit of them.
std::string StreamBytes(TStream& s, uint64_t limit) {
  const int64_t size = s.Size();
  if (size < 0 || static_cast<uint64_t>(size) > limit)
    throw Exception("Embedded document larger than the decompression limit", TErrorKind::Limit);
  s.Seek(0, soBeginning);
  return s.ReadString(static_cast<size_t>(size));
}

// The document an OLE object's storage holds: an Office Open XML package ("Package"), the
// bytes of a file ("CONTENTS"), or the native data ("\1Ole10Native": an embedded file of a
// package object, else the data). False when it holds none of them (an object stored as a
// storage of its own kind, as a workbook in a Word document is).
bool OleObjectContent(const TOleStorage& storage, uint64_t limit, std::string& bytes, std::string& name) {
  for (const char* stream : {"Package", "CONTENTS"}) {
    if (auto s = storage.OpenChildStream(std::string_view(stream))) {
      bytes = StreamBytes(*s, limit);
      return true;
    }
  }
  if (auto s = storage.OpenChildStream(std::u16string_view(u"\u0001Ole10Native"))) {
    const std::string native = StreamBytes(*s, limit);
    if (native.size() < 4) return false;
    const uint32_t size = GetU32LE(reinterpret_cast<const uint8_t*>(native.data()));
    const std::string_view data =
        std::string_view(native).substr(4, std::min<size_t>(size, native.size() - 4));
    if (!ParseOlePackage(data, name, bytes)) bytes.assign(data);
    return true;
  }
  return false;
}

// The kind of document a storage holds as a file of its own would (an embedded Word
// document, workbook or presentation), as an extension; nullptr for none.
const char* StorageDocumentKind(const TOleStorage& storage) {
  if (storage.HasElement(u"WordDocument", oetStream)) return ".doc";
  if (storage.HasElement(u"Workbook", oetStream) || storage.HasElement(u"Book", oetStream)) return ".xls";
  if (storage.HasElement(u"PowerPoint Document", oetStream)) return ".ppt";
  return nullptr;
}

// The bytes of a storage's streams, those of its storages included: a declared size, so at
// most 256 storages are looked into (a directory may link its storages in circles).
int64_t StorageSize(const TOleStorage& storage, int& budget) {
  int64_t total = 0;
  for (const TOleElement& e : storage.EnumElements()) {
    if (e.Type == oetStream) {
      total += static_cast<int64_t>(std::min<uint64_t>(e.Size, uint64_t(1) << 40));
    } else if (e.Type == oetStorage && budget > 0) {
      --budget;
      if (auto child = storage.OpenChildStorage(std::u16string_view(e.Name)))
        total += StorageSize(*child, budget);
    }
  }
  return total;
}

}  // namespace

TDocument::TDocument(OpenOptions options) : options_(std::move(options)) {}

TDocument::TDocument(OpenOptions options, std::shared_ptr<TEmbedContext> context, int depth,
                     const TDocument* parent, TChildSlot* slot)
    : options_(std::move(options)),
      context_(std::move(context)),
      depth_(depth),
      parent_(parent),
      slot_(slot) {}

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
  encrypted_ = false;
  if (options_.ansiCodePage && !IsAnsiCodePageSupported(options_.ansiCodePage))
    throw Exception(Format("Unsupported code page %d", {static_cast<int64_t>(options_.ansiCodePage)}),
                    TErrorKind::NotBuiltIn);
  const bool detect = options_.type.empty() || options_.type == "auto";
  if (stream_->Size() == 0) {
    // No format has a document of no bytes: what the name says it should have been, and a
    // failure of its own (a folder walk skips it as it skips what no reader knows).
    const ReaderEntry* named = detect ? FindReaderByExtension(name) : FindReader(options_.type);
    if (named) type_ = named->type;
    throw Exception("Empty file", named ? TErrorKind::Damaged : TErrorKind::UnknownFormat);
  }
  OpenEncryptedPackage();
  if (detect) {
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
    if (type_ == "archive") {
      // A single compressed document (report.docx.gz) is read as the document it holds.
      const std::string sig = ArchiveSignature(mem, static_cast<size_t>(stream_->Size()));
      std::string inner;
      if ((sig == "gzip" || sig == "bzip2" || sig == "xz" || sig == "zstd") &&
          TArchiveFile::Decompress(mem, static_cast<size_t>(stream_->Size()), options_.maxDecompressedSize,
                                   inner)) {
        ownStream_ = std::make_unique<TMemoryStream>(std::move(inner));
        stream_ = ownStream_.get();
        mem = stream_->Memory();
        type_ = DetectType(mem ? mem : &kNothing, static_cast<size_t>(stream_->Size()),
                           TArchiveFile::InnerName(name));
      }
    }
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
  if (!context_) context_ = std::make_shared<TEmbedContext>();
  if (!context_->sized) {
    // The top-level document sets the budget of the tree below it.
    context_->sized = true;
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(stream_->Size(), 0));
    context_->expandedLeft = options_.maxExpandedSize
                                 ? options_.maxExpandedSize
                                 : std::min(kMaxExpandedSizeCeiling, std::max<uint64_t>(size, 1) * 100);
  }
  reader_ = entry->create(options_);
  entry_ = entry;
  reader_->SetPartHandler([this](TEmbeddedPart& part) { OnPart(part); }, ChildrenWanted());
  reader_->SetFileName(name_);
  reader_->SetTextFormating(options_.format);
  reader_->SetMaxTextLength(options_.maxLength);
  reader_->SetMaxDecompressedSize(options_.maxDecompressedSize);
  reader_->SetAnsiCodePage(options_.ansiCodePage);
  reader_->SetPasswords(options_.passwords);
  TKxWParseItems items;
  if (options_.text) items.Include(wpiText);
  if (options_.properties) items.Include(wpiSummaryInformation);
  if (options_.hidden) items.Include(wpiHiddenText);
  if (options_.macros) items.Include(wpiVBA);
  reader_->SetParseItems(items);
  // Word documents: the body writer keeps the epilogue back for the stories.
  reader_->SetHoldEpilogue(HasStories());
  if (options_.textSink && entry_->streams) {
    reader_->SetTextOutput([this, sink = options_.textSink](const std::u16string& item, TItemKind kind) {
      // The children before the item come before it.
      if (pool_ && pool_->Busy()) pool_->Drain();
      if (kind == TItemKind::Body || !item.empty()) sink(item, kind);
    });
    streamed_ = true;
  }
}

void TDocument::OpenEncryptedPackage() {
  // An Office document saved with a password: a compound file holding the encrypted
  // package. The package is decrypted once, then read by its reader as any package.
  const int64_t size = stream_->Size();
  const uint8_t* mem = stream_->Memory();
  uint8_t head[8] = {};
  if (!mem) {
    stream_->Seek(0, soBeginning);
    if (stream_->Read(head, sizeof head) != sizeof head) return;
    stream_->Seek(0, soBeginning);
  }
  if (!TOleStorage::IsStorageData(mem ? mem : head, mem ? size_t(size) : sizeof head)) return;
  std::unique_ptr<TOleStorage> storage;
  try {
    stream_->Seek(0, soBeginning);
    storage = TOleStorage::OpenStream(*stream_);
  } catch (const EOleError&) {
    return;  // the readers say what is wrong with it
  }
  if (!storage || !HasEncryptedPackage(*storage)) return;
  std::shared_ptr<const std::string> package =
      DecryptOfficePackage(*storage, options_.passwords, name_, options_.maxDecompressedSize);
  storage.reset();
  ownStream_ = std::make_unique<TSharedBytesStream>(std::move(package));
  stream_ = ownStream_.get();
  encrypted_ = true;
}

void TDocument::Load() {
  if (!reader_) throw Exception("No document is open");
  stream_->Seek(0, soBeginning);
  pending_.clear();
  inPlaceError_.clear();
  const uint8_t* mem = stream_->Memory();
  if (mem)
    tracked_ = std::string_view(reinterpret_cast<const char*>(mem), static_cast<size_t>(stream_->Size()));
  struct Untrack {
    std::string_view& tracked;
    std::unique_ptr<TChildPool>& pool;
    ~Untrack() {
      // The workers are done before the bytes they may look at go (a host that raised left
      // children in flight).
      pool.reset();
      tracked = {};
    }
  } untrack{tracked_, pool_};
  try {
    reader_->LoadFromStream(*stream_);
  } catch (...) {
    // What was written stays well formed: the held epilogue follows it.
    reader_->BodyWriter().WriteEpilogue();
    // The children met before the error are read still.
    ReadPendingChildren();
    throw;
  }
  if (HasStories()) WriteStories();
  FindPackageParts();
  FindObjectPool();
  ReadPendingChildren();
  if (!inPlaceError_.empty()) throw Exception(inPlaceError_, inPlaceKind_);
}

std::string TDocument::ChildBase() const {
  // The top-level file by its name alone: where it lies is the host's matter.
  if (depth_ > 0) return name_;
  const size_t slash = name_.find_last_of('/');
  return slash == std::string::npos ? name_ : name_.substr(slash + 1);
}

bool TDocument::ChildrenWanted() const { return options_.embedded && options_.onChildEnd; }

void TDocument::OnPart(TEmbeddedPart& part) {
  if (part.disposition == pdInPlace) {
    ReadInPlace(part);
    return;
  }
  if (!ChildrenWanted()) return;
  if (part.transient) ReadChild(part);
  else pending_.push_back(std::move(part));
}

void TDocument::ReadPendingChildren() {
  std::vector<TEmbeddedPart> parts = std::move(pending_);
  pending_.clear();
  for (TEmbeddedPart& part : parts) ReadChild(part);
  // Every child is told before the document's reading ends.
  if (pool_) pool_->Drain();
}

bool TDocument::IsOpenAncestor(std::string_view bytes) const {
  for (const TDocument* d = this; d; d = d->parent_) {
    const std::string_view open = d->tracked_;
    if (open.data() && open.size() == bytes.size() &&
        (bytes.empty() || std::memcmp(open.data(), bytes.data(), bytes.size()) == 0))
      return true;
  }
  return false;
}

std::string_view TDocument::PartBytes(TEmbeddedPart& part, std::unique_ptr<TStream>& stream,
                                      std::string& holder) {
  if (!part.open) throw Exception("The embedded document cannot be read", TErrorKind::Damaged);
  TEmbedContext& c = *context_;
  try {
    stream = part.open();
  } catch (const Exception& e) {
    // An opener that inflated up to the file's budget and found more spends the budget.
    if (e.Kind() == TErrorKind::Limit && c.expandedLeft.load() < options_.maxDecompressedSize)
      c.expandedLeft = 0;
    throw;
  }
  if (!stream) throw Exception("The embedded document cannot be read", TErrorKind::Damaged);
  if (!stream->Root().empty()) {
    // A folder of a container (TRootedStream): the bytes are an open ancestor's, counted
    // when it was read; a folder is never the container it lies in.
    const uint8_t* mem = stream->Memory();
    if (!mem) throw Exception("The embedded document cannot be read", TErrorKind::Damaged);
    const size_t size = static_cast<size_t>(std::max<int64_t>(stream->Size(), 0));
    // Its reader reads little of the container (the readers of a container's folders share
    // what the container's reader parsed of it), but each folder is a document: a small share
    // of the container's size spends the budget, so that a million folders end in the limit.
    const uint64_t cost = std::max<uint64_t>(size / 1024, 1);
    for (uint64_t left = c.expandedLeft.load();;) {
      if (cost > left) {
        c.expandedLeft = 0;
        throw Exception("Embedded documents expand past the limit of the file", TErrorKind::Limit);
      }
      if (c.expandedLeft.compare_exchange_weak(left, left - cost)) break;
    }
    return std::string_view(reinterpret_cast<const char*>(mem), size);
  }
  const uint64_t limit = std::min(c.expandedLeft.load(), options_.maxDecompressedSize);
  auto over = [&]() {
    if (c.expandedLeft.load() <= options_.maxDecompressedSize) {
      // The file's budget is spent: the children after this one fail at once, without
      // inflating their share again (entries that overlap, a thousand times one bomb).
      c.expandedLeft = 0;
      return Exception("Embedded documents expand past the limit of the file", TErrorKind::Limit);
    }
    return Exception("Embedded document larger than the decompression limit", TErrorKind::Limit);
  };
  std::string_view bytes;
  if (const uint8_t* mem = stream->Memory()) {
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(stream->Size(), 0));
    if (size > limit) throw over();
    bytes = std::string_view(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  } else {
    // Read in blocks: a declared size is never trusted for an allocation.
    constexpr size_t kBlock = size_t(1) << 16;
    holder.clear();
    // A declared size within the limit saves the growing (the bytes are read either way) and
    // is read in one go, then one byte more says whether the member is larger.
    const size_t declared =
        part.size > 0 && static_cast<uint64_t>(part.size) <= limit ? static_cast<size_t>(part.size) : 0;
    if (declared) holder.reserve(declared + 1);
    for (;;) {
      const size_t at = holder.size();
      const size_t want = at < declared ? declared - at : at == declared && declared ? 1 : kBlock;
      holder.resize(at + want);
      const size_t got = stream->Read(holder.data() + at, want);
      holder.resize(at + got);
      if (holder.size() > limit) throw over();
      if (got == 0) break;
    }
    bytes = holder;
  }
  // Spent at once: the workers of a pool spend the same budget.
  for (uint64_t left = c.expandedLeft.load();;) {
    if (bytes.size() > std::min(left, options_.maxDecompressedSize)) throw over();
    if (c.expandedLeft.compare_exchange_weak(left, left - bytes.size())) break;
  }
  if (IsOpenAncestor(bytes))
    throw Exception("The embedded document is a document it is inside of", TErrorKind::Limit);
  return bytes;
}

void TDocument::OpenPart(std::string_view bytes, const std::string& path, const std::string& typeHint,
                         std::unique_ptr<TStream> folder) {
  if (folder) {
    // The bytes are the container's: what the folder holds is what the container says.
    const ReaderEntry* hinted = FindReaderByHint(typeHint);
    if (!hinted) throw Exception("Unknown document format", TErrorKind::UnknownFormat);
    options_.type = hinted->type;
    ownStream_ = std::move(folder);
    stream_ = ownStream_.get();
    Prepare(path);
    return;
  }
  // What the parent says the part is beats a weak claim of its content (a mailbox's message
  // with one header field is no plain text).
  if ((options_.type.empty() || options_.type == "auto") && !typeHint.empty()) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::string t = DetectPartType(data, bytes.size(), path, typeHint);
    // Only where the hint changes the type: detection by content stays the front door's.
    if (!t.empty() && t != DetectType(data, bytes.size(), path)) options_.type = t;
  }
  try {
    Open(bytes.data(), bytes.size(), path);
  } catch (const Exception& e) {
    // The content names no format and the name no known extension: the parent's hint.
    const ReaderEntry* hinted = e.Kind() == TErrorKind::UnknownFormat ? FindReaderByHint(typeHint) : nullptr;
    if (!hinted) throw;
    options_.type = hinted->type;
    Open(bytes.data(), bytes.size(), path);
  }
}

namespace {

void Fail(TChild& info, const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) info.error = "Out of memory";
  else info.error = e.what();
  if (info.error.empty()) info.error = "Unknown error";
  info.kind = ErrorKindOf(e);
}

}  // namespace

void TDocument::ReadChild(TEmbeddedPart& part) {
  auto record = std::make_unique<TChildRecord>();
  TChild& info = record->info;
  info.path = JoinPath(ChildBase(), part.name);
  info.name = part.name;
  info.depth = depth_ + 1;
  info.typeHint = part.typeHint;
  info.size = part.size;
  std::string_view bytes;
  bool taken = false;
  try {
    if (info.depth > options_.maxDepth)
      throw Exception("Embedded documents are nested too deep", TErrorKind::Limit);
    bytes = PartBytes(part, record->stream, record->holder);
    // What made the bytes may own them (a view of a buffer it holds).
    record->opener = std::move(part.open);
    taken = true;
  } catch (const std::exception& e) {
    Fail(info, e);
  }
  if (taken && Dispatch(record, bytes, part.typeHint)) return;
  if (!taken) {
    // Told in its place among the children.
    if (pool_) pool_->Drain();
    if (slot_) {
      TChildEvent end;
      end.kind = TChildEvent::End;
      end.record = record.get();
      end.owned = std::move(record);
      slot_->Push(std::move(end), 0);
    } else if (options_.onChildEnd) {
      options_.onChildEnd(info);
    }
    return;
  }
  LoadChild(std::move(record), bytes, part.typeHint, slot_);
}

bool TDocument::Dispatch(std::unique_ptr<TChildRecord>& record, std::string_view bytes,
                         const std::string& hint) {
  // The children of the top-level document only: a worker's child reads its own in turn.
  if (slot_ || options_.readerThreads <= 1 || (pool_ && pool_->Broken())) return false;
  if (!pool_) pool_ = std::make_unique<TChildPool>(options_, std::min(options_.readerThreads, 64));
  auto held = std::make_shared<std::unique_ptr<TChildRecord>>(std::move(record));
  // A folder of its container is a view of bytes counted when the container was read.
  const bool folder = (*held)->stream && !(*held)->stream->Root().empty();
  pool_->Submit(folder ? 0 : bytes.size(), [this, held, bytes, hint](TChildSlot& slot) {
    // The record goes to the worker: its bytes stay where they are.
    LoadChild(std::move(*held), bytes, hint, &slot);
  });
  return true;
}

void TDocument::LoadChild(std::unique_ptr<TChildRecord> record, std::string_view bytes, std::string hint,
                          TChildSlot* slot) const {
  TChild& info = record->info;
  // Told to the host at once, or kept for it in the worker's slot.
  auto tell = [&](TChildEvent::Kind kind) {
    if (!slot) {
      if (kind == TChildEvent::Begin && options_.onChildBegin) options_.onChildBegin(info);
      if (kind == TChildEvent::End && options_.onChildEnd) options_.onChildEnd(info);
      return;
    }
    TChildEvent e;
    e.kind = kind;
    e.record = record.get();
    uint64_t size = sizeof(TChildEvent);
    if (kind == TChildEvent::End) {
      // What the record keeps until the host has had it: its bytes and its text.
      size += record->holder.capacity();
      if (record->stream && record->stream->Memory()) size += static_cast<uint64_t>(record->stream->Size());
      if (const TDocument* d = record->document.get()) {
        const TWideStrings& text = d->Text();
        for (int i = 0; i < text.Count(); ++i) size += text.Item(i).capacity() * sizeof(char16_t) + 32;
      }
      e.owned = std::move(record);
    }
    slot->Push(std::move(e), size);
  };
  try {
    // A folder of its container (a TRootedStream over the container's bytes) is no OLE object.
    const std::string root(record->stream ? record->stream->Root() : std::string_view());
    std::string object, objectName;
    // An OLE object (oleObject1.bin of a package): the document it holds.
    if (root.empty() &&
        TOleStorage::IsStorageData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
      auto view = TMemoryStream::View(bytes.data(), bytes.size());
      std::unique_ptr<TOleStorage> storage;
      try {
        storage = TOleStorage::OpenStream(*view);
      } catch (const Exception&) {
      }
      if (storage && OleObjectContent(*storage, options_.maxDecompressedSize, object, objectName)) {
        bytes = object;
        const size_t dot = objectName.find_last_of('.');
        if (dot != std::string::npos) hint = LowerCase(objectName.substr(dot));
      }
    }
    if (info.size < 0 && root.empty()) info.size = static_cast<int64_t>(bytes.size());
    // A type the caller named is the top-level file's: a child's own is detected.
    OpenOptions o = options_;
    o.type = "auto";
    if (slot) {
      // Its text waits in the slot with the rest; readers of a worker's child use no threads
      // of their own.
      if (o.textSink)
        o.textSink = [slot](const std::u16string& item, TItemKind kind) {
          TChildEvent e;
          e.kind = TChildEvent::Item;
          e.itemKind = kind;
          if (item.size() > kLargeItem) {
            // Handed over as it is (a reader that gives its text in one item).
            e.large = &item;
            slot->Push(std::move(e), 0, true);
            return;
          }
          e.item = item;
          // What it holds in memory, small items' overhead too.
          const uint64_t size = sizeof(TChildEvent) + (e.item.capacity() + 1) * sizeof(char16_t) + 16;
          slot->Push(std::move(e), size);
        };
      o.readerThreads = 1;
    }
    record->document.reset(new TDocument(std::move(o), context_, depth_ + 1, this, slot));
    TDocument& child = *record->document;
    if (!object.empty()) {
      // The object's bytes are the child's: they go with its record.
      record->holder = std::move(object);
      bytes = record->holder;
    }
    child.OpenPart(bytes, info.path, hint, root.empty() ? nullptr : std::move(record->stream));
    info.document = &child;
    record->begun = true;
    tell(TChildEvent::Begin);
    child.Load();
  } catch (const std::exception& e) {
    Fail(info, e);
  }
  if (!record->begun && record->document && !record->document->Type().empty())
    info.document = record->document.get();
  tell(TChildEvent::End);
}

void TDocument::ReadInPlace(TEmbeddedPart& part) {
  try {
    if (depth_ >= kMaxInPlaceDepth)
      throw Exception("Embedded documents are nested too deep", TErrorKind::Limit);
    std::unique_ptr<TStream> stream;
    std::string holder;
    std::string_view bytes = PartBytes(part, stream, holder);
    OpenOptions o = options_;
    o.type = "auto";
    o.textSink = nullptr;
    o.stories = false;
    o.maxLength = 0;  // the parent's writer keeps the limit
    o.embedded = false;
    o.onChildBegin = nullptr;
    o.onChildEnd = nullptr;
    TDocument d(std::move(o), context_, depth_ + 1, this, nullptr);
    const std::string path = JoinPath(ChildBase(), part.name);
    d.OpenPart(bytes, path, part.typeHint, stream->Root().empty() ? nullptr : std::move(stream));
    d.Load();
    TTextWriter& w = reader_->BodyWriter();
    d.ForEachTextItem([&](const std::u16string& item, TItemKind kind) {
      if (kind == TItemKind::Body && !w.Full()) w.Item(item, item.size());
    });
  } catch (const std::exception& e) {
    if (inPlaceError_.empty()) {
      inPlaceError_ = e.what();
      inPlaceKind_ = ErrorKindOf(e);
    }
  }
}

void TDocument::FindObjectPool() {
  if (!ChildrenWanted()) return;
  const uint8_t* mem = stream_->Memory();
  const size_t size = static_cast<size_t>(std::max<int64_t>(stream_->Size(), 0));
  if (!mem || !TOleStorage::IsStorageData(mem, size)) return;
  // A document read from a storage of its parent finds its objects below that storage.
  const std::string root(stream_->Root());
  TRootedStream view(mem, size, root, stream_->ContainerIndex());
  std::unique_ptr<TOleStorage> file;
  std::shared_ptr<const TContainerIndex> index;  // the file as parsed, for the objects
  std::vector<std::pair<std::string, std::shared_ptr<TOleStorage>>> objects;  // path, storage
  try {
    file = TOleStorage::OpenStream(view);
    index = stream_->ContainerIndex() ? stream_->ContainerIndex() : file->Index();
    if (std::shared_ptr<TOleStorage> pool = file->OpenChildStorage(std::string_view("ObjectPool"))) {
      for (const TOleElement& e : pool->EnumElements())
        if (e.Type == oetStorage)
          objects.emplace_back("ObjectPool/" + Utf16ToUtf8(e.Name), pool->OpenChildStorage(e.Name));
    }
    // A workbook keeps each object in a storage of the root named "MBD" and eight hex digits.
    for (const TOleElement& e : file->EnumElements())
      if (e.Type == oetStorage && e.Name.size() == 11 && e.Name.compare(0, 3, u"MBD") == 0)
        objects.emplace_back(Utf16ToUtf8(e.Name), file->OpenChildStorage(e.Name));
  } catch (const Exception&) {
    // The reader said what it could of a damaged compound file; the objects found stay.
  }
  for (auto& [path, object] : objects) {
    if (!object) continue;
    std::string bytes, name;
    bool content = false;
    try {
      content = OleObjectContent(*object, options_.maxDecompressedSize, bytes, name);
    } catch (const Exception&) {
      continue;  // an object that cannot be read is passed over
    }
    TEmbeddedPart part;
    if (content) {
      part.name = path + (name.empty() ? std::string() : "/" + name);
      const size_t dot = name.find_last_of('.');
      if (dot != std::string::npos) part.typeHint = LowerCase(name.substr(dot));
      part.size = static_cast<int64_t>(bytes.size());
      auto held = std::make_shared<std::string>(std::move(bytes));
      part.open = [held]() { return TMemoryStream::View(held->data(), held->size()); };
    } else {
      // A document stored as a storage of its own kind: read from that storage of the
      // parent's bytes, which outlive the children.
      const char* kind = StorageDocumentKind(*object);
      if (!kind) continue;
      part.name = path;
      part.typeHint = kind;
      try {
        int budget = 256;
        part.size = StorageSize(*object, budget);
      } catch (const Exception&) {
        part.size = -1;
      }
      std::string at = root.empty() ? path : root + "/" + path;
      part.open = [mem, size, at, index]() -> std::unique_ptr<TStream> {
        return std::make_unique<TRootedStream>(mem, size, at, index);
      };
    }
    pending_.push_back(std::move(part));
  }
}

void TDocument::FindPackageParts() {
  if (!ChildrenWanted() || !entry_ || !entry_->packageParts) return;
  const uint8_t* mem = stream_->Memory();
  if (!mem) return;
  auto zip = std::make_shared<TZipArchive>();
  try {
    // A package read from a folder of its parent: the folder's entries.
    if (!stream_->Root().empty()) zip->LoadFromStream(*stream_);
    else zip->LoadDirectory(mem, static_cast<size_t>(stream_->Size()));
  } catch (const std::exception&) {
    return;  // the reader said what it could of a package without its directory
  }
  zip->SetMaxDecompressedSize(options_.maxDecompressedSize);
  for (int i = 0; i < zip->GetCount(); ++i) {
    const std::string& n = zip->Files().GetLocalFile(i).CentralFileName;
    if (n.empty() || n.back() == '/' || !entry_->packageParts(n)) continue;
    TEmbeddedPart part;
    part.name = n;
    const size_t dot = n.find_last_of('.');
    if (dot != std::string::npos && n.find('/', dot) == std::string::npos)
      part.typeHint = LowerCase(n.substr(dot));
    part.size = static_cast<int64_t>(zip->Files().GetLocalFile(i).CentralUncompressedSize64);
    part.open = [zip, i, context = context_, ceiling = options_.maxDecompressedSize]() {
      if (!zip->LoadLocalFile(i))
        throw Exception("The embedded document's entry is damaged", TErrorKind::Damaged);
      // Inflated no further than the file's budget allows (one byte more says it is past).
      const uint64_t left = context->expandedLeft.load();
      const uint64_t most = std::min(ceiling, left == UINT64_MAX ? left : left + 1);
      return std::make_unique<TMemoryStream>(zip->GetUncompressed(i, most));
    };
    pending_.push_back(std::move(part));
  }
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

std::vector<int> TDocument::RecognizedPages() const {
  if (!reader_ || !entry_ || !entry_->recognized) return {};
  std::vector<int> pages = entry_->recognized(*reader_);
  if (std::all_of(pages.begin(), pages.end(), [](int c) { return c < 0; })) pages.clear();
  return pages;
}

const std::vector<TWarning>& TDocument::Warnings() const {
  static const std::vector<TWarning> kNone;
  return reader_ ? reader_->Warnings() : kNone;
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

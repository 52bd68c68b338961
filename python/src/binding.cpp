// The native part of the Python package: the front door (formats/Document.h) read with the
// GIL released, and the batch engine's worker pool (cli/WorkerPool.h) for many files.
//
// Results cross to Python as plain tuples; python/vextrel/__init__.py turns them into
// Document objects and exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/WorkerPool.h"
#include "formats/Document.h"
#include "formats/Registry.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSW_Sum.h"

namespace py = pybind11;

namespace vextrel::python {

namespace {

// How reading ended; the numbers are the package's error classes (see __init__.py).
enum ErrorKind : uint8_t {
  kOk = 0,
  kError = 1,         // any other failure of the library
  kUnknownFormat = 2, // no reader recognises the content
  kUnsupported = 3,   // recognised, reader not built in
  kPassword = 4,      // password needed or wrong
  kDamaged = 5,       // the reader gave up on the content
  kNotFound = 6,      // no such file
  kOutOfMemory = 7,
  kCrashed = 8,       // extract_many: the worker reading it crashed
  kTimedOut = 9,      // extract_many: past the timeout
  kMemoryLimit = 10,  // extract_many: past max_memory
  kBadOption = 11,    // a setting the library refuses (code page)
};

struct Settings {
  std::string type = "auto";
  int format = tfPlainText;
  std::string password;
  bool hasPassword = false;
  int maxLength = 0;
  bool hidden = false;
  bool macros = false;
  int ansiCodePage = 1252;
};

// One property: name, kind, string value or number.
struct Property {
  std::string name;
  TKxWordSummaryInformation::Kind kind;
  std::string s;
  double number = 0;
};

// What one document gave, before it becomes Python objects.
struct Result {
  ErrorKind error = kOk;
  std::string message;
  std::string type;
  bool truncated = false;
  std::u16string text;
  bool hasPages = false;
  std::vector<std::u16string> pages;
  bool hasLists = false;
  std::vector<std::pair<std::string, std::u16string>> lists;
  std::vector<Property> properties;
  bool hasCover = false;
  std::string cover;
};

// ---- Text as the command line writes it ---------------------------------------------------

// Appends s, with CR LF turned into LF in plain text.
void AppendUnits(std::u16string& out, std::u16string_view s, bool plain) {
  if (!plain) {
    out.append(s);
    return;
  }
  size_t start = 0;
  for (size_t i = s.find(u'\r'); i != std::u16string_view::npos; i = s.find(u'\r', i + 1)) {
    if (i + 1 < s.size() && s[i + 1] == u'\n') {
      out.append(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.append(s.substr(start));
}

// Large text buffers ask for huge pages before they are first written: a document of tens
// of megabytes of text then costs a few hundred page faults instead of tens of thousands.
void AdviseHugePages(void* p, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (bytes < 2 * kHuge) return;
  uintptr_t b = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Joins text items, each followed by a line break (the command line's text output,
// decoded). Items come one by one: from a finished list, or from a reader as it reads.
class Joiner {
 public:
  explicit Joiner(TMSTextFormating format) : plain_(format == tfPlainText) {}
  void Reserve(size_t n) { out_.reserve(n); }
  void Add(std::u16string_view item) {
    const size_t need = out_.size() + item.size() + 2;
    if (need > out_.capacity()) {
      // The larger buffer is advised before the text is copied into it.
      std::u16string bigger;
      bigger.reserve(std::max(need, out_.capacity() * 2));
      AdviseHugePages(bigger.data(), bigger.capacity() * sizeof(char16_t));
      bigger.append(out_);
      out_.swap(bigger);
    }
    AppendUnits(out_, item, plain_);
    out_.append(plain_ ? u"\n" : u"\r\n");
  }
  std::u16string Finish() { return std::move(out_); }

 private:
  bool plain_;
  std::u16string out_;
};

// A list of a Word document (footnotes, headers, ...) begins with the prologue of the output
// format and ends with its epilogue, empty in plain text, where they are not written.
std::u16string JoinItems(const TWideStrings& list, TMSTextFormating format) {
  Joiner j(format);
  size_t total = 0;
  for (int i = 0; i < list.Count(); ++i) total += list.Item(i).size() + 2;
  j.Reserve(total);
  const bool plain = format == tfPlainText;
  for (int i = 0; i < list.Count(); ++i) {
    const std::u16string& item = list.Item(i);
    if (plain && item.empty() && (i == 0 || i == list.Count() - 1)) continue;
    j.Add(item);
  }
  return j.Finish();
}

// The document as one text, as the command line writes it (TDocument::ForEachTextItem). A
// streamed document's items were all joined as they came.
std::u16string WholeText(TDocument& document, Joiner& streamed, TMSTextFormating format) {
  if (document.Streamed()) return streamed.Finish();
  Joiner j(format);
  const TWideStrings& t = document.Text();
  size_t total = 0;
  for (int i = 0; i < t.Count(); ++i) total += t.Item(i).size() + 2;
  j.Reserve(total);
  document.ForEachTextItem([&](const std::u16string& item, TItemKind) { j.Add(item); });
  return j.Finish();
}

// ---- The ANSI code page -------------------------------------------------------------------

// The ANSI code page is process-wide. Documents that want the same page are read at the
// same time; one that wants another page waits until those have finished, and new readers
// of the current page then wait behind it, so no page starves.
class CodePageGate {
 public:
  // Returns false when the page is not supported.
  bool Enter(int codePage) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (active_ > 0 && current_ == codePage && waitingOther_ == 0) {
      ++active_;
      return true;
    }
    ++waitingOther_;
    cv_.wait(lock, [&] { return active_ == 0 || (current_ == codePage && waitingOther_ == 1); });
    --waitingOther_;
    if (active_ == 0 && GetAnsiCodePage() != codePage) {
      if (!SetAnsiCodePage(codePage)) {
        cv_.notify_all();
        return false;
      }
    }
    current_ = codePage;
    ++active_;
    cv_.notify_all();  // others of the same page may follow
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_ == 0) cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int current_ = 0;
  int active_ = 0;
  int waitingOther_ = 0;
};

CodePageGate& Gate() {
  static CodePageGate* gate = new CodePageGate();  // never destroyed: threads may outlive exit
  return *gate;
}

// ---- The cover image ----------------------------------------------------------------------

// Readers write the cover image to the file OpenOptions::cover names. Each document gets a
// name in a private folder of the process; the file is read back and removed.
std::mutex gCoverMutex;
std::string gCoverDir;
std::atomic<uint64_t> gCoverCounter{0};

const std::string& CoverDir() {
  std::lock_guard<std::mutex> lock(gCoverMutex);
  if (gCoverDir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vextrel-py-XXXXXX";
    if (char* d = ::mkdtemp(tmpl.data())) gCoverDir = d;
  }
  return gCoverDir;
}

std::string CoverPath(const std::string& dir) {
  if (dir.empty()) return std::string();
  return dir + "/cover-" + std::to_string(::getpid()) + "-" + std::to_string(gCoverCounter.fetch_add(1));
}

void RemoveCoverDir() {
  std::lock_guard<std::mutex> lock(gCoverMutex);
  if (!gCoverDir.empty()) ::rmdir(gCoverDir.c_str());
  gCoverDir.clear();
}

// ---- Reading ------------------------------------------------------------------------------

ErrorKind Classify(const TDocument& document, bool opened, const std::string& message) {
  std::string lower = message;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("password") != std::string::npos) return kPassword;
  if (!opened) {
    const std::string& t = document.Type();
    if (t.empty() && message == "Unknown document format") return kUnknownFormat;
    if (!t.empty() && FindReader(t) && !FindReader(t)->create) return kUnsupported;
    if (lower.find("is not found") != std::string::npos) return kNotFound;
    return kError;
  }
  return kDamaged;
}

// Reads one document from a file (path) or from memory (data, size), the cover image going
// to a file of coverDir; the ANSI code page is the caller's to set.
Result Read(const Settings& s, const std::string& coverDir, const std::string* path, const void* data,
            size_t size) {
  Result r;
  OpenOptions o;
  o.type = s.type.empty() ? "auto" : s.type;
  o.format = static_cast<TMSTextFormating>(s.format);
  // In plain text the empty prologue item takes a line break of the limit; it is not given
  // back, so it is not counted either (as the command line does).
  o.maxLength = s.maxLength;
  o.hidden = s.hidden;
  o.macros = s.macros;
  o.password = s.password;
  o.hasPassword = s.hasPassword;
  o.cover = CoverPath(coverDir);
  // Without a limit, a reader that only appends hands its text items over as it reads
  // them, so the whole list is never held beside the joined text.
  Joiner streamed(o.format);
  TDocument* self = nullptr;
  std::vector<std::u16string> pageItems;
  if (s.maxLength <= 0)
    o.textSink = [&streamed, &self, &pageItems](const std::u16string& item, TItemKind kind) {
      // A paged format's body items are its pages.
      if (self && self->HasPages() && kind == TItemKind::Body) pageItems.push_back(item);
      streamed.Add(item);
    };
  TDocument document(std::move(o));
  self = &document;
  bool opened = false;
  try {
    if (path) document.Open(*path);
    else document.Open(data, size);
    opened = true;
    document.Load();
  } catch (const std::bad_alloc&) {
    r.error = kOutOfMemory;
    r.message = "Out of memory";
  } catch (const std::exception& e) {
    r.message = e.what();
    if (r.message.empty()) r.message = "Unknown error";
    r.error = Classify(document, opened, r.message);
  }
  r.type = document.Type();
  const OpenOptions& opts = document.Options();
  if (!opts.cover.empty()) {
    struct stat st;
    if (::stat(opts.cover.c_str(), &st) == 0) {
      std::ifstream in(opts.cover, std::ios::binary);
      std::ostringstream buf;
      buf << in.rdbuf();
      r.cover = buf.str();
      r.hasCover = true;
      ::unlink(opts.cover.c_str());
    }
  }
  if (r.error != kOk) return r;
  try {
    r.truncated = document.TextTruncated();
    r.text = WholeText(document, streamed, opts.format);
    if (document.HasPages()) {
      r.hasPages = true;
      const bool plain = opts.format == tfPlainText;
      for (const std::u16string& page : document.Streamed() ? pageItems : document.Pages()) {
        r.pages.emplace_back();
        AppendUnits(r.pages.back(), page, plain);
      }
    }
    if (document.Entry() && document.Entry()->lists) {
      r.hasLists = true;
      for (const auto& [name, list] : document.Lists())
        r.lists.emplace_back(name, list ? JoinItems(*list, opts.format) : std::u16string());
    }
    if (TKxWordSummaryInformation* info = document.Properties()) {
      info->ForEach([&](const char* name, TKxWordSummaryInformation::Kind kind, const std::string& str, double v) {
        if (kind == TKxWordSummaryInformation::pkString ? str.empty() : v == 0) return;
        r.properties.push_back({name, kind, str, v});
      });
    }
  } catch (const std::bad_alloc&) {
    r = Result();
    r.error = kOutOfMemory;
    r.message = "Out of memory";
  }
  return r;
}

Result ReadGated(const Settings& s, const std::string* path, const void* data, size_t size) {
  if (!Gate().Enter(s.ansiCodePage)) {
    Result r;
    r.error = kBadOption;
    r.message = Format("Unsupported code page %d", {static_cast<int64_t>(s.ansiCodePage)});
    return r;
  }
  struct Leave {
    ~Leave() { Gate().Leave(); }
  } leave;
  return Read(s, CoverDir(), path, data, size);
}

// ---- Results to Python --------------------------------------------------------------------

py::str Str16(const std::u16string& s) {
  // Text without surrogates is copied straight into a string of the narrowest kind that
  // holds it (a large one on huge pages); other text is decoded.
  char16_t maxUnit = 0;
  bool surrogates = false;
  for (char16_t c : s) {
    maxUnit = c > maxUnit ? c : maxUnit;
    surrogates |= (c & 0xF800) == 0xD800;
  }
  if (!surrogates) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(s.size());
    PyObject* o = PyUnicode_New(n, maxUnit < 0x80 ? 0x7F : maxUnit < 0x100 ? 0xFF : 0xFFFF);
    if (!o) throw py::error_already_set();
    if (maxUnit < 0x100) {
      Py_UCS1* d = PyUnicode_1BYTE_DATA(o);
      AdviseHugePages(d, s.size());
      for (Py_ssize_t i = 0; i < n; ++i) d[i] = static_cast<Py_UCS1>(s[static_cast<size_t>(i)]);
    } else {
      AdviseHugePages(PyUnicode_2BYTE_DATA(o), s.size() * sizeof(char16_t));
      std::memcpy(PyUnicode_2BYTE_DATA(o), s.data(), s.size() * sizeof(char16_t));
    }
    return py::reinterpret_steal<py::str>(o);
  }
  int byteOrder = -1;  // little endian, as the text is held
  PyObject* o = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(s.data()),
                                      static_cast<Py_ssize_t>(s.size() * 2), "replace", &byteOrder);
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

py::str Str8(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// (error, message, type, text, pages, lists, properties, cover, truncated)
// datetime.datetime, taken when the module is imported: a function-local static would be
// made under its guard with the GIL held by one thread and given up by the import, so two
// threads could wait for each other.
PyObject* gDateTime = nullptr;

py::tuple ToPython(const Result& r) {
  py::handle datetime(gDateTime);
  py::object type = r.type.empty() ? py::object(py::none()) : py::object(Str8(r.type));
  py::object cover = r.hasCover ? py::object(py::bytes(r.cover)) : py::object(py::none());
  if (r.error != kOk)
    return py::make_tuple(static_cast<int>(r.error), Str8(r.message), type, py::none(), py::none(), py::none(),
                          py::none(), cover, false);
  py::object pages = py::none();
  if (r.hasPages) {
    py::list l;
    for (const auto& p : r.pages) l.append(Str16(p));
    pages = l;
  }
  py::object lists = py::none();
  if (r.hasLists) {
    py::dict d;
    for (const auto& [name, text] : r.lists) d[Str8(name)] = Str16(text);
    lists = d;
  }
  py::dict props;
  for (const Property& p : r.properties) {
    py::str name = Str8(p.name);
    if (p.kind == TKxWordSummaryInformation::pkString) {
      props[name] = Str8(p.s);
    } else if (p.kind == TKxWordSummaryInformation::pkDate) {
      int y, mo, d, h, mi, sec;
      if (DecodeDateTime(p.number, y, mo, d, h, mi, sec)) props[name] = datetime(y, mo, d, h, mi, sec);
    } else {
      props[name] = py::int_(static_cast<long long>(p.number));
    }
  }
  return py::make_tuple(0, py::none(), type, Str16(r.text), pages, lists, props, cover, r.truncated);
}

// ---- Results across a pipe (extract_many) -------------------------------------------------

void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void PutStr(std::string& out, std::string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}
void PutStr16(std::string& out, std::u16string_view s) {
  PutStr(out, std::string_view(reinterpret_cast<const char*>(s.data()), s.size() * 2));
}

std::string Serialize(const Result& r) {
  std::string out;
  size_t need = 64 + r.message.size() + r.text.size() * 2 + r.cover.size();
  for (const auto& p : r.pages) need += 4 + p.size() * 2;
  out.reserve(need);
  out.push_back(static_cast<char>(r.error));
  out.push_back(static_cast<char>((r.truncated ? 1 : 0) | (r.hasPages ? 2 : 0) | (r.hasLists ? 4 : 0) |
                                  (r.hasCover ? 8 : 0)));
  PutStr(out, r.message);
  PutStr(out, r.type);
  PutStr16(out, r.text);
  PutU32(out, static_cast<uint32_t>(r.pages.size()));
  for (const auto& p : r.pages) PutStr16(out, p);
  PutU32(out, static_cast<uint32_t>(r.lists.size()));
  for (const auto& [name, text] : r.lists) {
    PutStr(out, name);
    PutStr16(out, text);
  }
  PutU32(out, static_cast<uint32_t>(r.properties.size()));
  for (const Property& p : r.properties) {
    PutStr(out, p.name);
    out.push_back(static_cast<char>(p.kind));
    PutStr(out, p.s);
    out.append(reinterpret_cast<const char*>(&p.number), sizeof p.number);
  }
  PutStr(out, r.cover);
  return out;
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool Ok() const { return ok_; }
  uint8_t Byte() {
    if (pos_ >= data_.size()) return Fail(), 0;
    return static_cast<uint8_t>(data_[pos_++]);
  }
  uint32_t U32() {
    if (data_.size() - pos_ < 4) return Fail(), 0;
    uint32_t v;
    std::memcpy(&v, data_.data() + pos_, 4);
    pos_ += 4;
    return v;
  }
  std::string Str() {
    uint32_t n = U32();
    if (data_.size() - pos_ < n) return Fail(), std::string();
    std::string s(data_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  std::u16string Str16() {
    uint32_t n = U32();
    if (data_.size() - pos_ < n || n % 2) return Fail(), std::u16string();
    std::u16string s(n / 2, u'\0');
    std::memcpy(s.data(), data_.data() + pos_, n);
    pos_ += n;
    return s;
  }
  double Double() {
    double v = 0;
    if (data_.size() - pos_ < sizeof v) return Fail(), 0;
    std::memcpy(&v, data_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }

 private:
  void Fail() {
    ok_ = false;
    pos_ = data_.size();
  }
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

Result Deserialize(std::string_view data) {
  Reader in(data);
  Result r;
  r.error = static_cast<ErrorKind>(in.Byte());
  const uint8_t flags = in.Byte();
  r.truncated = flags & 1;
  r.hasPages = flags & 2;
  r.hasLists = flags & 4;
  r.hasCover = flags & 8;
  r.message = in.Str();
  r.type = in.Str();
  r.text = in.Str16();
  for (uint32_t n = in.U32(); in.Ok() && n > 0; --n) r.pages.push_back(in.Str16());
  for (uint32_t n = in.U32(); in.Ok() && n > 0; --n) {
    std::string name = in.Str();
    r.lists.emplace_back(std::move(name), in.Str16());
  }
  for (uint32_t n = in.U32(); in.Ok() && n > 0; --n) {
    Property p;
    p.name = in.Str();
    p.kind = static_cast<TKxWordSummaryInformation::Kind>(in.Byte());
    p.s = in.Str();
    p.number = in.Double();
    r.properties.push_back(std::move(p));
  }
  r.cover = in.Str();
  if (!in.Ok()) {
    r = Result();
    r.error = kCrashed;
    r.message = "The worker's result was cut short";
  }
  return r;
}

// Many files through the batch engine's worker pool. Python hands out paths and collects
// finished results; the order is kept by the caller.
class Batch {
 public:
  Batch(Settings settings, int jobs, double timeout, long long maxMemoryMB, std::string crashPath)
      : settings_(std::move(settings)) {
    cli::WorkerPool::Settings ps;
    ps.workers = jobs > 0 ? jobs : static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    ps.timeout = timeout;
    ps.maxMemoryMB = maxMemoryMB;
    // The folder is made before the workers fork; they take no lock of the parent's.
    const std::string coverDir = CoverDir();
    Settings s = settings_;
    pool_ = std::make_unique<cli::WorkerPool>(
        ps, [s, coverDir, crashPath](const cli::Task& task, const cli::Writer& write) -> cli::FileResult {
          // A worker is a fork of the Python process: a crash is the pool's to report, not
          // Python's fault handler's (which would print the parent's traceback).
          static bool signalsReset = false;
          if (!signalsReset) {
            for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, SIG_DFL);
            signalsReset = true;
          }
          if (!crashPath.empty() && task.path == crashPath) std::abort();  // test hook
          // A worker reads one file at a time: it sets the page itself.
          Result r;
          if (!SetAnsiCodePage(s.ansiCodePage)) {
            r.error = kBadOption;
            r.message = Format("Unsupported code page %d", {static_cast<int64_t>(s.ansiCodePage)});
          } else {
            r = Read(s, coverDir, &task.path, nullptr, 0);
          }
          write(Serialize(r));
          return {};
        });
  }
  ~Batch() { Close(); }

  size_t Capacity() const { return pool_ ? pool_->Capacity() : 0; }
  size_t Outstanding() const { return pool_ ? pool_->Outstanding() : 0; }

  void Submit(uint64_t id, std::string path) {
    if (!pool_) throw std::runtime_error("the batch is closed");
    cli::Task t;
    t.id = id;
    t.path = std::move(path);
    py::gil_scoped_release release;
    pool_->Submit(std::move(t));
  }

  // Waits up to waitMs for results; returns [(id, result tuple)].
  py::list Poll(int waitMs) {
    if (!pool_) throw std::runtime_error("the batch is closed");
    std::vector<std::pair<uint64_t, Result>> done;
    {
      py::gil_scoped_release release;
      pool_->Poll(
          waitMs, [&](uint64_t id, std::string_view data) { output_[id].append(data); },
          [&](uint64_t id, const cli::FileResult& fr) {
            Result r;
            auto it = output_.find(id);
            if (fr.outcome == cli::Outcome::kRead && it != output_.end()) {
              r = Deserialize(it->second);
            } else {
              r.error = fr.outcome == cli::Outcome::kTimedOut      ? kTimedOut
                        : fr.outcome == cli::Outcome::kOutOfMemory ? kMemoryLimit
                        : fr.outcome == cli::Outcome::kCrashed     ? kCrashed
                                                                   : kError;
              r.message = fr.error.empty() ? "The worker gave no result" : fr.error;
            }
            if (it != output_.end()) output_.erase(it);
            done.emplace_back(id, std::move(r));
          });
    }
    py::list out;
    for (const auto& [id, r] : done) out.append(py::make_tuple(id, ToPython(r)));
    return out;
  }

  void Close() {
    if (!pool_) return;
    py::gil_scoped_release release;
    pool_->Stop();
    pool_.reset();
    output_.clear();
  }

 private:
  Settings settings_;
  std::unique_ptr<cli::WorkerPool> pool_;
  std::map<uint64_t, std::string> output_;
};

Settings MakeSettings(const std::string& type, int format, std::optional<std::string> password, int maxLength,
                      bool hidden, bool macros, int ansiCodePage) {
  Settings s;
  s.type = type;
  s.format = format;
  if (password) {
    s.password = *password;
    s.hasPassword = true;
  }
  s.maxLength = maxLength;
  s.hidden = hidden;
  s.macros = macros;
  s.ansiCodePage = ansiCodePage;
  return s;
}

}  // namespace

}  // namespace vextrel::python

PYBIND11_MODULE(_core, m) {
  using namespace vextrel;
  using namespace vextrel::python;
  m.doc() = "Native part of the vextrel package (use the functions of vextrel itself).";
  Readers();  // the format table is made now, not first by some thread that a worker forks from
  gDateTime = py::object(py::module_::import("datetime").attr("datetime")).release().ptr();

  m.def(
      "extract_path",
      [](py::bytes path, const std::string& type, int format, std::optional<std::string> password, int maxLength,
         bool hidden, bool macros, int ansiCodePage) {
        Settings s = MakeSettings(type, format, std::move(password), maxLength, hidden, macros, ansiCodePage);
        std::string p = path;
        Result r;
        {
          py::gil_scoped_release release;
          r = ReadGated(s, &p, nullptr, 0);
        }
        return ToPython(r);
      },
      py::arg("path"), py::arg("type"), py::arg("format"), py::arg("password"), py::arg("max_length"),
      py::arg("hidden"), py::arg("macros"), py::arg("ansi_codepage"));

  m.def(
      "extract_buffer",
      [](py::buffer data, const std::string& type, int format, std::optional<std::string> password, int maxLength,
         bool hidden, bool macros, int ansiCodePage) {
        Settings s = MakeSettings(type, format, std::move(password), maxLength, hidden, macros, ansiCodePage);
        // The view keeps the object's memory in place (and the object alive) while the GIL
        // is released.
        Py_buffer view;
        if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
        struct Release {
          Py_buffer* v;
          ~Release() { PyBuffer_Release(v); }
        } release{&view};
        Result r;
        {
          py::gil_scoped_release nogil;
          static const char kEmpty = 0;
          r = ReadGated(s, nullptr, view.len ? view.buf : &kEmpty, static_cast<size_t>(view.len));
        }
        return ToPython(r);
      },
      py::arg("data"), py::arg("type"), py::arg("format"), py::arg("password"), py::arg("max_length"),
      py::arg("hidden"), py::arg("macros"), py::arg("ansi_codepage"));

  m.def(
      "formats",
      [] {
        py::list out;
        for (const ReaderEntry& e : Readers()) {
          py::list ext;
          for (const auto& x : e.extensions) ext.append(x);
          out.append(py::make_tuple(e.type, e.description, py::tuple(ext), e.create != nullptr, e.pages));
        }
        return out;
      },
      "(type, description, extensions, built_in, paged) of each row of the format table");

  m.def("code_page_supported", [](int cp) { return IsCodePageSupported(cp); });
  m.def("cleanup", [] { RemoveCoverDir(); });

  py::class_<Batch>(m, "Batch")
      .def(py::init([](const std::string& type, int format, std::optional<std::string> password, int maxLength,
                       bool hidden, bool macros, int ansiCodePage, int jobs, double timeout, long long maxMemoryMB,
                       std::string crashPath) {
             return std::make_unique<Batch>(
                 MakeSettings(type, format, std::move(password), maxLength, hidden, macros, ansiCodePage), jobs,
                 timeout, maxMemoryMB, std::move(crashPath));
           }),
           py::arg("type"), py::arg("format"), py::arg("password"), py::arg("max_length"), py::arg("hidden"),
           py::arg("macros"), py::arg("ansi_codepage"), py::arg("jobs"), py::arg("timeout"), py::arg("max_memory"),
           py::arg("crash_path") = std::string())
      .def_property_readonly("capacity", &Batch::Capacity)
      .def_property_readonly("outstanding", &Batch::Outstanding)
      .def("submit", [](Batch& b, uint64_t id, py::bytes path) { b.Submit(id, std::string(path)); })
      .def("poll", &Batch::Poll, py::arg("wait_ms"))
      .def("close", &Batch::Close);
}

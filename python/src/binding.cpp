// The native part of the Python package: the front door (formats/Document.h) read with the
// GIL released, and the batch layer's worker pool (batch/WorkerPool.h) for many files.
//
// Results cross to Python as plain tuples of what every result has (error, type, text, ...)
// and a Details object that makes the rest on first asking; python/vextrel/__init__.py turns
// them into Document objects and exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KindText.h"
#include "batch/Inputs.h"
#include "batch/Wire.h"
#include "batch/WorkerPool.h"
#include "formats/Document.h"
#include "formats/Registry.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSW_Sum.h"

namespace py = pybind11;

namespace vextrel::python {

namespace {

// How reading ended; the numbers are the package's error classes (see __init__.py). Each
// kind of the library's errors has its class; the worker's ends refine them.
enum ErrorKind : uint8_t {
  kOk = 0,
  kError = 1,          // the base class (not given by the library itself)
  kUnknownFormat = 2,  // no reader recognises the content
  kUnsupported = 3,    // recognised, reader not built in
  kPassword = 4,       // password needed or wrong
  kDamaged = 5,        // the reader gave up on the content
  kNotFound = 6,       // no such file
  kOutOfMemory = 7,    // a limit: the memory the process could get
  kCrashed = 8,        // extract_many: the worker reading it crashed (damaged)
  kTimedOut = 9,       // extract_many: past the timeout (a limit)
  kMemoryLimit = 10,   // extract_many: past max_memory (a limit)
  kBadOption = 11,     // a setting the library refuses (code page)
  kUnreadable = 12,    // the file or stream could not be read
  kLimit = 13,         // a limit of the caller's (decompression ceiling, ...)
  kCancelled = 14,     // the caller stopped the work
};

// One property: name, kind, string value or number.
using Property = batch::Property;

// ---- The record of a document -------------------------------------------------------------
//
// What one document gave, in one block of bytes (native byte order: both ends are one
// program), written where the document is read: in this process (extract) or in a worker of
// extract_many, whose record crosses the pipe as it is. The Python objects are made from it
// only when they are asked for (Details). A record is its head, its text and its details:
//   head:    u8 code, u8 flags, then error, type and path (u32 length + UTF-8 each)
//   text:    (with kHasText) u8 width, u64 characters, the characters (KindText)
//   details: u32 pages + (u64 begin, u64 end) each, in characters of the text;
//            u32 lists + (name, text) each; u32 properties + (name, u8 kind, string, f64)
//            each; u64 cover length + bytes; u32 warnings + (u8 kind, message) each;
//            u32 children + (u64 length + record) each.
// extract's own text goes straight into its str and is not in the record.
enum RecordFlags : uint8_t {
  kTruncated = 1,
  kHasText = 2,
  kHasPages = 4,
  kHasLists = 8,
  kHasCover = 16,
};

using batch::Put;
using batch::PutStr;

// The text section: width, characters, then the bytes (appended by the caller when they
// go out separately).
void PutTextHead(std::string& out, const KindText& t) {
  Put<uint8_t>(out, t.Width());
  Put<uint64_t>(out, t.Size());
}

// The wire reader with the text sections of records.
class In : public batch::WireReader {
 public:
  using WireReader::WireReader;
  // A text section as a str (a new reference); nullptr when it is not whole.
  PyObject* Text() {
    const uint8_t width = Value<uint8_t>();
    const uint64_t n = Value<uint64_t>();
    if (!Ok() || width > KindText::kUcs4 || n > Size()) return Fail(), nullptr;
    const auto level = static_cast<KindText::Level>(width);
    std::string_view bytes = Bytes(n * KindText::BytesOf(level));
    if (!Ok()) return nullptr;
    PyObject* o = StrOfWidth(level, bytes.data(), static_cast<size_t>(n));
    if (!o) throw py::error_already_set();
    return o;
  }
};

// ---- Reading ------------------------------------------------------------------------------

// The package's class of an error of the library's kind.
ErrorKind Classify(TErrorKind kind) {
  switch (kind) {
    case TErrorKind::Damaged: return kDamaged;
    case TErrorKind::NotFound: return kNotFound;
    case TErrorKind::Unreadable: return kUnreadable;
    case TErrorKind::UnknownFormat: return kUnknownFormat;
    case TErrorKind::NotBuiltIn: return kUnsupported;
    case TErrorKind::Password: return kPassword;
    case TErrorKind::Limit: return kLimit;
    case TErrorKind::Cancelled: return kCancelled;
  }
  return kDamaged;
}

// A document being read: the top-level one, then each child between its begin and end.
struct Level {
  Level(bool plain, bool movePython, bool prefault = false) : text(plain, movePython, prefault) {}
  const TChild* child = nullptr;
  // Its text as the command line writes it (each item followed by a line break), and the
  // characters of each page in it (paged formats: the body items, without the form feed
  // that parts a page from the one before).
  KindText text;
  std::vector<std::pair<uint64_t, uint64_t>> pages;
  std::string children;  // the records of the documents inside it, each after its length
  uint32_t childCount = 0;
};

void AddItem(Level& l, std::u16string_view item, TItemKind kind, bool paged) {
  const uint64_t begin = l.text.Size();
  l.text.Append(item);
  if (paged && kind == TItemKind::Body)
    l.pages.emplace_back(begin + (!item.empty() && item[0] == u'\f' ? 1 : 0), l.text.Size());
  l.text.LineEnd();
}

// A list of a Word document (footnotes, headers, ...) begins with the prologue of the output
// format and ends with its epilogue, empty in plain text, where they are not written.
void PutList(std::string& out, const TWideStrings* list, TMSTextFormating format) {
  KindText t(format == tfPlainText);
  const bool plain = format == tfPlainText;
  for (int i = 0; list && i < list->Count(); ++i) {
    const std::u16string& item = list->Item(i);
    if (plain && item.empty() && (i == 0 || i == list->Count() - 1)) continue;
    t.Append(item);
    t.LineEnd();
  }
  PutTextHead(out, t);
  out.append(t.Bytes());
}

// The record of a document (document nullptr when it could not be opened) whose reading
// ended with code: head (with the text's section head when withText; the caller appends its
// bytes) and details. The text of a document that did not stream it is made here.
void WriteRecord(std::string& head, std::string& details, ErrorKind code, const std::string& error,
                 const std::string& type, const std::string& path, Level& level, TDocument* document,
                 bool withText) {
  const bool read = code == kOk && document;
  const OpenOptions* opts = document ? &document->Options() : nullptr;
  std::string cover;
  uint8_t flags = 0;
  if (read) {
    if (!document->Streamed()) {
      const bool paged = document->HasPages();
      document->ForEachTextItem(
          [&](const std::u16string& item, TItemKind kind) { AddItem(level, item, kind, paged); });
    }
    cover = document->Cover();
    flags |= (document->TextTruncated() ? kTruncated : 0) | (withText ? kHasText : 0) |
             (document->HasPages() ? kHasPages : 0) |
             (document->Entry() && document->Entry()->lists ? kHasLists : 0) |
             (cover.empty() ? 0 : kHasCover);
  }
  Put<uint8_t>(head, code);
  Put<uint8_t>(head, flags);
  PutStr(head, error);
  PutStr(head, type);
  PutStr(head, path);
  if (flags & kHasText) PutTextHead(head, level.text);

  Put<uint32_t>(details, read ? static_cast<uint32_t>(level.pages.size()) : 0);
  if (read)
    for (const auto& [b, e] : level.pages) {
      Put<uint64_t>(details, b);
      Put<uint64_t>(details, e);
    }
  std::vector<NamedList> lists;
  if (flags & kHasLists) lists = document->Lists();
  Put<uint32_t>(details, static_cast<uint32_t>(lists.size()));
  for (const auto& [name, list] : lists) {
    PutStr(details, name);
    PutList(details, list, opts->format);
  }
  std::vector<Property> properties;
  if (TKxWordSummaryInformation* info = read ? document->Properties() : nullptr) {
    info->ForEach([&](const char* name, TKxWordSummaryInformation::Kind kind, const std::string& str,
                      double v, int16_t zone) {
      if (kind == TKxWordSummaryInformation::pkString ? str.empty()
          : kind == TKxWordSummaryInformation::pkInteger || kind == TKxWordSummaryInformation::pkDate ? v == 0
                                                                                                      : false)
        return;
      properties.push_back({name, kind, str, v, zone});
    });
  }
  Put<uint32_t>(details, static_cast<uint32_t>(properties.size()));
  for (const Property& p : properties) batch::AppendProperty(details, p);
  Put<uint64_t>(details, cover.size());
  details += cover;
  const std::vector<TWarning>& warnings = document ? document->Warnings() : std::vector<TWarning>();
  Put<uint32_t>(details, static_cast<uint32_t>(warnings.size()));
  for (const TWarning& w : warnings) {
    Put<uint8_t>(details, static_cast<uint8_t>(w.kind));
    PutStr(details, w.message);
  }
  Put<uint32_t>(details, level.childCount);
  details += level.children;
}

// What reading a document gave: its record (head and details) and the top-level text, which
// the caller writes into the record or makes the str of.
struct Reading {
  std::string head, details;
  std::unique_ptr<Level> top;
  ErrorKind code = kOk;
};

// Reads one document from a file (path) or from memory (data, size). The code page is the
// document's own: documents with different pages are read side by side. The documents
// inside it are read into the record too, each with its own text. withText: the record's
// head announces the text (a worker's, which sends it); movePython: a large text goes into
// its Python string as it is made (extract's), its pages touched ahead on a thread of their
// own when the reader may have more than one.
Reading Read(const OpenOptions& options, const std::string* path, const void* data, size_t size,
             bool withText, bool movePython) {
  Reading r;
  const bool plain = options.format == tfPlainText;
  r.top = std::make_unique<Level>(plain, movePython, movePython && options.readerThreads > 1);
  if (!IsAnsiCodePageSupported(options.ansiCodePage)) {
    r.code = kBadOption;
    WriteRecord(r.head, r.details, r.code,
                Format("Unsupported code page %d", {static_cast<int64_t>(options.ansiCodePage)}), "", "",
                *r.top, nullptr, false);
    return r;
  }
  OpenOptions o = options;
  if (o.type.empty()) o.type = "auto";
  std::vector<std::unique_ptr<Level>> levels;
  levels.push_back(std::move(r.top));
  TDocument* self = nullptr;
  // Without a limit, a reader that only appends hands its text items over as it reads
  // them, straight into the text; a child's go to its own.
  if (o.maxLength <= 0)
    o.textSink = [&levels, &self](const std::u16string& item, TItemKind kind) {
      Level& l = *levels.back();
      TDocument* doc = l.child ? l.child->document : self;
      AddItem(l, item, kind, doc && doc->HasPages());
    };
  o.onChildBegin = [&levels, plain](const TChild& child) {
    levels.push_back(std::make_unique<Level>(plain, false));
    levels.back()->child = &child;
  };
  o.onChildEnd = [&levels, plain](const TChild& child) {
    std::unique_ptr<Level> level;
    if (levels.size() > 1 && levels.back()->child == &child) {
      level = std::move(levels.back());
      levels.pop_back();
    } else {
      level = std::make_unique<Level>(plain, false);
    }
    ErrorKind code = child.error.empty() ? kOk : Classify(child.kind);
    const std::string type = child.document ? child.document->Type() : std::string();
    std::string head, details;
    try {
      WriteRecord(head, details, code, child.error, type, child.path, *level, child.document, true);
    } catch (const std::bad_alloc&) {
      Level none(plain, false);
      head.clear();
      details.clear();
      WriteRecord(head, details, kOutOfMemory, "Out of memory", type, child.path, none, nullptr, false);
    }
    std::string_view text = code == kOk && child.document ? level->text.Bytes() : std::string_view();
    Level& parent = *levels.back();
    Put<uint64_t>(parent.children, head.size() + text.size() + details.size());
    parent.children += head;
    parent.children += text;
    parent.children += details;
    ++parent.childCount;
  };
  TDocument document(std::move(o));
  self = &document;
  std::string error;
  try {
    if (path) document.Open(*path);
    else document.Open(data, size);
    document.Load();
  } catch (const std::bad_alloc&) {
    r.code = kOutOfMemory;
    error = "Out of memory";
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "Unknown error";
    r.code = Classify(ErrorKindOf(e));
  }
  r.top = std::move(levels[0]);
  levels.clear();
  try {
    WriteRecord(r.head, r.details, r.code, error, document.Type(), "", *r.top, &document, withText);
  } catch (const std::bad_alloc&) {
    r = Reading();
    r.top = std::make_unique<Level>(plain, false);
    r.code = kOutOfMemory;
    WriteRecord(r.head, r.details, r.code, "Out of memory", document.Type(), "", *r.top, nullptr, false);
  }
  return r;
}

// ---- Records to Python --------------------------------------------------------------------

py::str Str8(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

py::object Str8OrNone(std::string_view s) { return s.empty() ? py::object(py::none()) : py::object(Str8(s)); }

// datetime.datetime, datetime.timezone and datetime.timedelta, taken when first needed (with
// the GIL held). Not function-local statics: a guard held while the import gives up the GIL
// could make two threads wait for each other; two threads that both import keep the first.
PyObject* gDateTime = nullptr;
PyObject* gTimeZone = nullptr;
PyObject* gTimeDelta = nullptr;

void TakeDateTypes() {
  if (gDateTime) return;
  py::module_ m = py::module_::import("datetime");
  py::object datetime = m.attr("datetime"), timezone = m.attr("timezone"), timedelta = m.attr("timedelta");
  if (gDateTime) return;
  gTimeZone = timezone.release().ptr();
  gTimeDelta = timedelta.release().ptr();
  gDateTime = datetime.release().ptr();
}

// A date property: an aware datetime where the document gives the zone (datetime.timezone.utc
// for UTC), a naive one where it gives none; None for a value outside years 1..9999.
py::object DateValue(double value, int16_t zone) {
  int y, mo, d, h, mi, sec;
  if (!DecodeDateTime(value, y, mo, d, h, mi, sec)) return py::none();
  TakeDateTypes();
  py::handle datetime(gDateTime);
  if (zone == kNoZone) return datetime(y, mo, d, h, mi, sec);
  py::handle timezone(gTimeZone);
  py::object tz = zone == 0 ? timezone.attr("utc")
                            : timezone(py::handle(gTimeDelta)(py::arg("minutes") = static_cast<int>(zone)));
  return datetime(y, mo, d, h, mi, sec, 0, tz);
}

// The properties as Python values: strings, dates as datetime, flags, numbers and counts.
py::dict PropertiesDict(const std::vector<Property>& properties) {
  py::dict props;
  for (const Property& p : properties) {
    py::str name = Str8(p.name);
    if (p.kind == TKxWordSummaryInformation::pkString) {
      props[name] = Str8(p.s);
    } else if (p.kind == TKxWordSummaryInformation::pkDate) {
      py::object value = DateValue(p.number, p.zone);
      if (!value.is_none()) props[name] = value;
    } else if (p.kind == TKxWordSummaryInformation::pkBoolean) {
      props[name] = py::bool_(p.number != 0);
    } else if (p.kind == TKxWordSummaryInformation::pkNumber) {
      props[name] = py::float_(p.number);
    } else {
      props[name] = py::int_(static_cast<long long>(p.number));
    }
  }
  return props;
}

py::tuple ResultOf(std::string_view record);

// What a read document gave beside its text and type, as Python objects made on first
// asking (the package's Document caches them): pages, lists, properties, cover, warnings
// and the documents inside it.
class Details {
 public:
  Details(uint8_t flags, std::string bytes) : flags_(flags), bytes_(std::move(bytes)) {}

  // The pages as slices of the document's text.
  py::object Pages(const py::object& text) {
    if (!(flags_ & kHasPages)) return py::none();
    if (!PyUnicode_Check(text.ptr()))
      throw py::type_error("the pages are slices of the document's text (a str)");
    In in = At(0);
    py::list out;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    for (uint32_t n = in.Value<uint32_t>(); in.Ok() && n > 0; --n) {
      const auto b = static_cast<Py_ssize_t>(in.Value<uint64_t>());
      const auto e = static_cast<Py_ssize_t>(in.Value<uint64_t>());
      PyObject* page = PyUnicode_Substring(text.ptr(), std::min(b, length), std::min(std::max(b, e), length));
      if (!page) throw py::error_already_set();
      out.append(py::reinterpret_steal<py::object>(page));
    }
    return out;
  }
  py::object Lists() {
    if (!(flags_ & kHasLists)) return py::none();
    In in = At(1);
    py::dict out;
    for (uint32_t n = in.Value<uint32_t>(); in.Ok() && n > 0; --n) {
      py::str name = Str8(in.Str());
      PyObject* text = in.Text();
      if (text) out[name] = py::reinterpret_steal<py::object>(text);
    }
    return out;
  }
  py::dict Properties() {
    In in = At(2);
    std::vector<Property> properties;
    for (uint32_t n = in.Value<uint32_t>(); in.Ok() && n > 0; --n) {
      Property p = batch::ReadProperty(in);
      if (in.Ok()) properties.push_back(std::move(p));
    }
    return PropertiesDict(properties);
  }
  py::object Cover() {
    if (!(flags_ & kHasCover)) return py::none();
    In in = At(3);
    std::string_view bytes = in.Bytes(in.Value<uint64_t>());
    return py::bytes(bytes.data(), bytes.size());
  }
  py::list Warnings() {
    In in = At(4);
    py::list out;
    for (uint32_t n = in.Value<uint32_t>(); in.Ok() && n > 0; --n) {
      const auto kind = static_cast<TWarningKind>(in.Value<uint8_t>());
      std::string_view message = in.Str();
      if (in.Ok()) out.append(py::make_tuple(WarningKindName(kind), Str8(message)));
    }
    return out;
  }
  // (code, message, type, text, truncated, path, details) of each, in the order read.
  py::list Embedded() {
    In in = At(5);
    py::list out;
    for (uint32_t n = in.Value<uint32_t>(); in.Ok() && n > 0; --n) {
      std::string_view record = in.Bytes(in.Value<uint64_t>());
      if (in.Ok()) out.append(ResultOf(record));
    }
    return out;
  }

 private:
  // A reader at section i (pages, lists, properties, cover, warnings, children).
  In At(int i) {
    if (!located_) {
      In in(bytes_);
      sections_[0] = 0;
      in.Bytes(uint64_t(in.Value<uint32_t>()) * 16);
      sections_[1] = in.Pos();
      for (uint32_t n = in.Value<uint32_t>(); in.Ok() && n > 0; --n) {
        in.Str();
        const auto width =
            static_cast<KindText::Level>(std::min<uint8_t>(in.Value<uint8_t>(), KindText::kUcs4));
        const uint64_t chars = in.Value<uint64_t>();
        in.Bytes(chars > bytes_.size() ? UINT64_MAX : chars * KindText::BytesOf(width));
      }
      sections_[2] = in.Pos();
      for (uint32_t n = in.Value<uint32_t>(); in.Ok() && n > 0; --n) batch::ReadProperty(in);
      sections_[3] = in.Pos();
      in.Bytes(in.Value<uint64_t>());
      sections_[4] = in.Pos();
      for (uint32_t n = in.Value<uint32_t>(); in.Ok() && n > 0; --n) {
        in.Value<uint8_t>();
        in.Str();
      }
      sections_[5] = in.Pos();
      located_ = true;
    }
    return In(std::string_view(bytes_).substr(std::min(sections_[i], bytes_.size())));
  }

  uint8_t flags_;
  std::string bytes_;
  bool located_ = false;
  size_t sections_[6] = {};
};

// The result tuple of a record's head: (code, message, type, text, truncated, path,
// details); text a new reference or nullptr (None).
py::tuple ResultTuple(uint8_t code, uint8_t flags, std::string_view error, std::string_view type,
                      std::string_view path, PyObject* text, std::string_view details) {
  py::object t = text ? py::reinterpret_steal<py::object>(text) : py::object(py::none());
  py::object d = code == kOk ? py::cast(Details(flags, std::string(details))) : py::object(py::none());
  return py::make_tuple(static_cast<int>(code),
                        code == kOk ? py::object(py::none()) : py::object(Str8(error)), Str8OrNone(type), t,
                        (flags & kTruncated) != 0, Str8OrNone(path), d);
}

// The result tuple of a whole record (a worker's, a child's).
py::tuple ResultOf(std::string_view record) {
  In in(record);
  const uint8_t code = in.Value<uint8_t>();
  const uint8_t flags = in.Value<uint8_t>();
  std::string_view error = in.Str(), type = in.Str(), path = in.Str();
  PyObject* text = nullptr;
  if (in.Ok() && (flags & kHasText)) text = in.Text();
  if (!in.Ok()) {
    Py_XDECREF(text);
    return ResultTuple(kCrashed, 0, "The worker's result was cut short", "", "", nullptr, "");
  }
  return ResultTuple(code, flags, error, type, path, text, record.substr(in.Pos()));
}

// The result tuple of extract: the record and the text made into its str.
py::tuple ResultOf(Reading& r) {
  In in(r.head);
  const uint8_t code = in.Value<uint8_t>();
  const uint8_t flags = in.Value<uint8_t>();
  std::string_view error = in.Str(), type = in.Str(), path = in.Str();
  PyObject* text = nullptr;
  if (code == kOk) {
    text = r.top->text.Finish();
    if (!text) throw py::error_already_set();
  }
  return ResultTuple(code, flags, error, type, path, text, r.details);
}

// ---- Many files through the batch layer (extract_many) -----------------------------------

// The package's error class of a file the pool gave no record for: the worker crashed, timed
// out or went past its memory, or could not be started.
ErrorKind CodeOf(const batch::Result& b) {
  using batch::Outcome;
  switch (b.outcome) {
    case Outcome::kCrashed: return kCrashed;
    case Outcome::kTimedOut: return kTimedOut;
    case Outcome::kOutOfMemory: return kMemoryLimit;
    case Outcome::kUnknown: return kUnknownFormat;
    case Outcome::kUnsupported: return kUnsupported;
    case Outcome::kRead: return kCrashed;  // and gave no record
    default: return Classify(b.kind);
  }
}

// Many files through the batch layer's worker pool. Python hands out paths and collects
// finished results; the order is kept by the caller. A worker sends each file's record as
// its output; the parent makes the result tuple of it.
class Batch {
 public:
  Batch(OpenOptions options, int jobs, double timeout, long long maxMemoryMB, std::string crashPath)
      : options_(std::move(options)) {
    batch::WorkerPool::Settings ps;
    ps.workers = jobs > 0 ? jobs : static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    ps.timeout = timeout;
    ps.maxMemoryMB = maxMemoryMB;
    // A fork of the interpreter costs it far more than the command line's own.
    ps.startTogether = true;
    // Records come through memory shared with each worker (most are small; a larger one
    // takes the pipe).
    ps.sharedOutputBytes = size_t(256) << 10;
    ps.reapAside = true;
    options_.readerThreads = 1;  // files are read side by side
#if defined(__GLIBC__)
    // What earlier large documents left free in the allocator's arenas is given back first,
    // so that no worker's fork copies it (after a few large extracts: 65 MB resident down to
    // 22 MB).
    ::malloc_trim(0);
#endif
    pool_ = std::make_unique<batch::WorkerPool>(
        ps, [crashPath](const batch::Task& task, const batch::Writer& write) -> batch::Result {
          // A worker is a fork of the Python process: a crash is the pool's to report, not
          // Python's fault handler's (which would print the parent's traceback).
          static bool signalsReset = false;
          if (!signalsReset) {
            for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, SIG_DFL);
            signalsReset = true;
          }
          if (!crashPath.empty() && task.path == crashPath) std::abort();  // test hook
          static const char kEmpty = 0;
          Reading r = task.inBytes
                          ? Read(task.options, nullptr, task.bytes.empty() ? &kEmpty : task.bytes.data(),
                                 task.bytes.size(), true, false)
                          : Read(task.options, &task.path, nullptr, 0, true, false);
          // Memory that ran out is past the worker's limit: the pool replaces the worker and
          // the file fails with MemoryLimitError, as the command line's does.
          if (r.code == kOutOfMemory)
            return {batch::Outcome::kOutOfMemory, "Out of memory", TErrorKind::Limit};
          // One piece, after its length: the parent takes a record that came whole as it is.
          std::string_view text = r.code == kOk ? r.top->text.Bytes() : std::string_view();
          std::string out;
          out.reserve(8 + r.head.size() + text.size() + r.details.size());
          Put<uint64_t>(out, r.head.size() + text.size() + r.details.size());
          out += r.head;
          out += text;
          out += r.details;
          write(out);
          return batch::Result();
        });
  }
  ~Batch() { Close(); }

  size_t Capacity() const { return pool_ ? pool_->Capacity() : 0; }
  size_t Outstanding() const { return pool_ ? pool_->Outstanding() : 0; }

  // Queues the paths of [(id, path)] together.
  void SubmitMany(const py::list& items) {
    if (!pool_) throw std::runtime_error("the batch is closed");
    std::vector<batch::Task> tasks(items.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
      auto item = items[i].cast<py::tuple>();
      tasks[i].id = item[0].cast<uint64_t>();
      tasks[i].path = item[1].cast<std::string>();
      tasks[i].options = options_;
    }
    py::gil_scoped_release release;
    pool_->Submit(std::move(tasks));
  }

  // Waits up to waitMs for results; returns [(id, result tuple)].
  py::list Poll(int waitMs) {
    if (!pool_) throw std::runtime_error("the batch is closed");
    // A record that came whole is made into its result where it was read (the GIL taken
    // for it), kept in made_ until its file's end; the others gather in pending_ until their
    // end and go to one buffer.
    struct Done {
      uint64_t id;
      batch::Result r;
      size_t at = 0, size = 0;
      bool record = false;
      py::object made;
    };
    std::vector<Done> done;
    std::unordered_map<uint64_t, std::pair<size_t, size_t>> whole;  // id -> its record in arena_
    arena_.clear();
    {
      py::gil_scoped_release release;
      pool_->Poll(
          waitMs,
          [&](uint64_t id, std::string_view data) {
            if (pending_.find(id) == pending_.end() && Framed(data)) {
              {
                py::gil_scoped_acquire gil;
                try {
                  made_[id] = ResultOf(data.substr(8));
                  return;
                } catch (const py::error_already_set&) {
                  // Made again after the poll, where its error is raised.
                }
              }
              whole[id] = {arena_.size(), data.size() - 8};
              arena_.append(data.substr(8));
            } else {
              pending_[id].append(data);
            }
          },
          [&](uint64_t id, batch::Result&& r) {
            Done d{id, std::move(r), 0, 0, false, py::object()};
            if (auto m = made_.find(id); m != made_.end()) {
              d.made = std::move(m->second);
              d.record = true;
              made_.erase(m);
            } else if (auto w = whole.find(id); w != whole.end()) {
              std::tie(d.at, d.size) = w->second;
              d.record = true;
              whole.erase(w);
            } else if (auto it = pending_.find(id); it != pending_.end()) {
              if (Framed(it->second)) {
                d.at = arena_.size();
                d.size = it->second.size() - 8;
                arena_.append(it->second, 8);
                d.record = true;
              }
              pending_.erase(it);
            }
            d.record = d.record && d.r.outcome == batch::Outcome::kRead;
            done.push_back(std::move(d));
          });
      // A record whose file ends with a later poll waits with the others.
      for (const auto& [id, span] : whole) {
        std::string& s = pending_[id];
        Put<uint64_t>(s, span.second);
        s.append(arena_, span.first, span.second);
      }
    }
    py::list out;
    for (const Done& d : done) {
      if (d.record && d.made) {
        out.append(py::make_tuple(d.id, d.made));
      } else if (d.record) {
        out.append(py::make_tuple(d.id, ResultOf(std::string_view(arena_).substr(d.at, d.size))));
      } else {
        const std::string& error = d.r.error.empty() ? std::string("The worker gave no result") : d.r.error;
        out.append(py::make_tuple(d.id, ResultTuple(CodeOf(d.r), 0, error, "", "", nullptr, "")));
      }
    }
    return out;
  }

  void Close() {
    if (!pool_) return;
    made_.clear();
    py::gil_scoped_release release;
    pool_->Stop();
    pool_.reset();
    pending_.clear();
  }

 private:
  OpenOptions options_;
  std::unique_ptr<batch::WorkerPool> pool_;
  std::unordered_map<uint64_t, std::string> pending_;  // records as far as they came
  std::unordered_map<uint64_t, py::object> made_;      // results of whole records, before their end
  std::string arena_;                                  // the records of a poll

  // A worker's output that is one whole record after its length.
  static bool Framed(std::string_view data) {
    uint64_t n = 0;
    if (data.size() < sizeof n) return false;
    std::memcpy(&n, data.data(), sizeof n);
    return n == data.size() - sizeof n;
  }
};

// The PDF settings: (ligatures, join_hyphens, layout, first_page, last_page).
// PDF settings (ligatures, joinHyphens, layout, firstPage, lastPage) and the recognition of
// pictures (mode, languages).
using PdfSettings = std::tuple<bool, bool, bool, int, int, std::string, std::string>;

// threads: the reader's own threads (PDF, PalmDoc, recognition); 0 as the command line reads
// one file, a thread per core up to 8.
OpenOptions MakeOptions(const std::string& type, int format, std::vector<std::string> passwords,
                        int maxLength, bool hidden, bool macros, int ansiCodePage, const PdfSettings& pdf,
                        int threads = 1) {
  OpenOptions o;
  o.readerThreads =
      threads > 0 ? threads : std::min(8, std::max(1, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN))));
  std::string ocrMode;
  std::tie(o.ligatures, o.joinHyphens, o.layout, o.firstPage, o.lastPage, ocrMode, o.ocrLanguages) = pdf;
  if (!ParseOcrMode(ocrMode, o.ocr)) o.ocr = TOcrMode::Auto;
  o.type = type;
  o.format = static_cast<TMSTextFormating>(format);
  o.passwords = std::move(passwords);
  o.maxLength = maxLength;
  o.hidden = hidden;
  o.macros = macros;
  o.ansiCodePage = ansiCodePage;
  return o;
}

}  // namespace

}  // namespace vextrel::python

PYBIND11_MODULE(_core, m) {
  using namespace vextrel;
  using namespace vextrel::python;
  m.doc() = "Native part of the vextrel package (use the functions of vextrel itself).";
  Readers();  // the format table is made now, not first by some thread that a worker forks from

  m.def(
      "extract_path",
      [](py::bytes path, const std::string& type, int format, std::vector<std::string> passwords,
         int maxLength, bool hidden, bool macros, int ansiCodePage, const PdfSettings& pdf, int threads) {
        OpenOptions s = MakeOptions(type, format, std::move(passwords), maxLength, hidden, macros,
                                    ansiCodePage, pdf, threads);
        std::string p = path;
        Reading r;
        {
          py::gil_scoped_release release;
          r = Read(s, &p, nullptr, 0, false, true);
        }
        return ResultOf(r);
      },
      py::arg("path"), py::arg("type"), py::arg("format"), py::arg("password"), py::arg("max_length"),
      py::arg("hidden"), py::arg("macros"), py::arg("ansi_codepage"), py::arg("pdf"), py::arg("threads"));

  m.def(
      "extract_buffer",
      [](py::buffer data, const std::string& type, int format, std::vector<std::string> passwords,
         int maxLength, bool hidden, bool macros, int ansiCodePage, const PdfSettings& pdf, int threads) {
        OpenOptions s = MakeOptions(type, format, std::move(passwords), maxLength, hidden, macros,
                                    ansiCodePage, pdf, threads);
        // The view keeps the object's memory in place (and the object alive) while the GIL
        // is released.
        Py_buffer view;
        if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
        struct Release {
          Py_buffer* v;
          ~Release() { PyBuffer_Release(v); }
        } release{&view};
        Reading r;
        {
          py::gil_scoped_release nogil;
          static const char kEmpty = 0;
          r = Read(s, nullptr, view.len ? view.buf : &kEmpty, static_cast<size_t>(view.len), false, true);
        }
        return ResultOf(r);
      },
      py::arg("data"), py::arg("type"), py::arg("format"), py::arg("password"), py::arg("max_length"),
      py::arg("hidden"), py::arg("macros"), py::arg("ansi_codepage"), py::arg("pdf"), py::arg("threads"));

  py::class_<Details>(m, "Details", "What a read document gave beside its text, made on first asking.")
      .def("pages", &Details::Pages, py::arg("text"))
      .def("lists", &Details::Lists)
      .def("properties", &Details::Properties)
      .def("cover", &Details::Cover)
      .def("warnings", &Details::Warnings)
      .def("embedded", &Details::Embedded);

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

  // A folder walked as the command line's -r walks it: next() gives (path, error, error
  // number, found in the walk) per input, error None for a file to read; None at the end.
  py::class_<batch::InputWalker>(m, "Walker")
      .def(py::init([](py::bytes path, bool recursive) {
             return std::make_unique<batch::InputWalker>(std::vector<std::string>{std::string(path)},
                                                         recursive);
           }),
           py::arg("path"), py::arg("recursive"))
      // Up to n inputs at once: (path as shown, path, None, found in the walk) for a file to
      // read, (path as shown, path, (error, error number), found) for an error; the path as
      // shown a str (as the file system's names decode) when asStr, else the bytes. An empty
      // list at the end.
      .def(
          "take",
          [](batch::InputWalker& w, size_t n, bool asStr) {
            std::vector<batch::Input> inputs;
            {
              py::gil_scoped_release release;
              batch::Input in;
              while (inputs.size() < n && w.Next(in)) inputs.push_back(std::move(in));
            }
            py::list out;
            for (const batch::Input& in : inputs) {
              py::bytes path(in.path);
              py::object shown = path;
              if (asStr) {
                PyObject* s =
                    PyUnicode_DecodeFSDefaultAndSize(in.path.data(), static_cast<Py_ssize_t>(in.path.size()));
                if (!s) throw py::error_already_set();
                shown = py::reinterpret_steal<py::object>(s);
              }
              py::object error =
                  in.error.empty()
                      ? py::object(py::none())
                      : py::object(py::make_tuple(Str8(in.error), static_cast<int>(Classify(in.errorKind))));
              out.append(py::make_tuple(shown, path, error, in.fromWalk));
            }
            return out;
          },
          py::arg("n"), py::arg("as_str"));

  py::class_<Batch>(m, "Batch")
      .def(py::init([](const std::string& type, int format, std::vector<std::string> passwords, int maxLength,
                       bool hidden, bool macros, int ansiCodePage, const PdfSettings& pdf, int jobs,
                       double timeout, long long maxMemoryMB, std::string crashPath) {
             return std::make_unique<Batch>(MakeOptions(type, format, std::move(passwords), maxLength, hidden,
                                                        macros, ansiCodePage, pdf),
                                            jobs, timeout, maxMemoryMB, std::move(crashPath));
           }),
           py::arg("type"), py::arg("format"), py::arg("password"), py::arg("max_length"), py::arg("hidden"),
           py::arg("macros"), py::arg("ansi_codepage"), py::arg("pdf"), py::arg("jobs"), py::arg("timeout"),
           py::arg("max_memory"), py::arg("crash_path") = std::string())
      .def_property_readonly("capacity", &Batch::Capacity)
      .def_property_readonly("outstanding", &Batch::Outstanding)
      .def("submit_many", &Batch::SubmitMany, py::arg("items"))
      .def("poll", &Batch::Poll, py::arg("wait_ms"))
      .def("close", &Batch::Close);
}

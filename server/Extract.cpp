#include "server/Extract.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "batch/Record.h"
#include "formats/Document.h"
#include "formats/Registry.h"

namespace vextrel::server {

using batch::Outcome;
using batch::Result;

namespace {

struct MimeRow {
  const char* type;
  const char* mime;
};
// The MIME types of the format table's types (the first row of a type is its name; the others
// are accepted as hints).
constexpr MimeRow kMime[] = {
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"docx", "application/vnd.ms-word.document.macroenabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"fb2", "application/x-fictionbook+xml"},
    {"epub", "application/epub+zip"},
    {"pdb", "application/vnd.palm"},
    {"pdb", "application/x-mobipocket-ebook"},
    {"wpd", "application/vnd.wordperfect"},
    {"wri", "application/x-mswrite"},
    {"pdf", "application/pdf"},
    {"rtf", "application/rtf"},
    {"rtf", "text/rtf"},
    {"html", "text/html"},
    {"html", "application/xhtml+xml"},
    {"html", "multipart/related"},
    {"html", "message/rfc822"},
};

// The peer's common names of the properties record's names.
constexpr std::pair<const char*, const char*> kPeerNames[] = {
    {"Title", "dc:title"},
    {"Author", "dc:creator"},
    {"Subject", "dc:subject"},
    {"Keywords", "meta:keyword"},
    {"Comments", "dc:description"},
    {"Created", "dcterms:created"},
    {"LastSaved", "dcterms:modified"},
    {"LastAuthor", "meta:last-author"},
    {"LastPrinted", "meta:print-date"},
    {"PageCount", "xmpTPg:NPages"},
    {"WordCount", "meta:word-count"},
    {"CharCount", "meta:character-count"},
    {"LineCount", "meta:line-count"},
    {"ParagraphCount", "meta:paragraph-count"},
    {"SlideCount", "meta:slide-count"},
    {"RevNumber", "cp:revision"},
    {"Category", "cp:category"},
    {"AppName", "extended-properties:Application"},
    {"Company", "extended-properties:Company"},
    {"Manager", "extended-properties:Manager"},
    {"Template", "extended-properties:Template"},
    {"EditTime", "extended-properties:TotalTime"},
};

constexpr const char* kContentKey = "X-TIKA:content";
constexpr const char* kErrorKey = "X-TIKA:EXCEPTION:runtime";

// The document's bytes: a read-only map of the task's descriptor, or its own bytes.
class Body {
 public:
  explicit Body(const batch::Task& t) {
    if (t.fd < 0) {
      data_ = t.bytes.data();
      size_ = t.bytes.size();
      return;
    }
    struct stat st;
    if (::fstat(t.fd, &st) != 0 || st.st_size <= 0) return;
    void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, t.fd, 0);
    if (m == MAP_FAILED) throw Exception("Cannot map the request's body", TErrorKind::Limit);
    map_ = m;
    data_ = m;
    size_ = static_cast<size_t>(st.st_size);
  }
  ~Body() {
    if (map_) ::munmap(map_, size_);
  }
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  const void* Data() const { return data_ ? data_ : ""; }
  size_t Size() const { return size_; }

 private:
  void* map_ = nullptr;
  const void* data_ = nullptr;
  size_t size_ = 0;
};

// Properties under the peer's names, in order of first appearance; a name given twice holds
// both values (an array in JSON).
class PeerProperties {
 public:
  void Add(const std::string& name, const std::string& value, bool isString) {
    auto it = index_.find(name);
    if (it == index_.end()) {
      index_.emplace(name, rows_.size());
      rows_.push_back({name, {{value, isString}}});
    } else {
      rows_[it->second].values.push_back({value, isString});
    }
  }
  void AddDocument(TDocument& document, const std::string& name) {
    if (!document.Type().empty()) Add("Content-Type", MimeType(document.Type()), true);
    if (!name.empty()) Add("resourceName", name, true);
    if (TMSWBaseDocument* doc = document.Reader())
      batch::ForEachProperty(doc->GetSummaryInformation(),
                             [&](const char* n, const std::string& v, bool s) { Add(PeerName(n), v, s); });
  }
  void AppendJson(std::string& out, bool& first) const {
    for (const Row& r : rows_) {
      if (!first) out += ", ";
      first = false;
      batch::AppendJsonString(out, r.name);
      out += ": ";
      if (r.values.size() > 1) out += "[";
      for (size_t i = 0; i < r.values.size(); ++i) {
        if (i) out += ", ";
        if (r.values[i].second) batch::AppendJsonString(out, r.values[i].first);
        else out += r.values[i].first;
      }
      if (r.values.size() > 1) out += "]";
    }
  }
  void AppendCsv(std::string& out) const {
    for (const Row& r : rows_) {
      AppendCsvField(out, r.name);
      for (const auto& v : r.values) {
        out += ',';
        AppendCsvField(out, v.first);
      }
      out += '\n';
    }
  }
  static void AppendCsvField(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }

 private:
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, bool>> values;
  };
  std::vector<Row> rows_;
  std::map<std::string, size_t> index_;
};

// One object of the peer's records: the properties, the text (unless text is null), the
// error.
std::string PeerObject(TDocument* document, const std::string& name, const std::string* text,
                       const std::string& error) {
  PeerProperties props;
  if (document) props.AddDocument(*document, name);
  else if (!name.empty()) props.Add("resourceName", name, true);
  if (!error.empty()) props.Add(kErrorKey, error, true);
  std::string out = "{";
  bool first = true;
  props.AppendJson(out, first);
  if (text) {
    if (!first) out += ", ";
    batch::AppendJsonString(out, kContentKey);
    out += ": ";
    batch::AppendJsonString(out, *text);
  }
  out += "}";
  return out;
}

Outcome OutcomeOf(TErrorKind kind) {
  return kind == TErrorKind::UnknownFormat ? Outcome::kUnknown
         : kind == TErrorKind::NotBuiltIn  ? Outcome::kUnsupported
                                           : Outcome::kFailed;
}

}  // namespace

const char* MimeType(std::string_view type) {
  for (const MimeRow& r : kMime)
    if (type == r.type) return r.mime;
  return "application/octet-stream";
}

std::string ExtensionOfMime(std::string_view mime) {
  const size_t semi = mime.find(';');
  if (semi != std::string_view::npos) mime = mime.substr(0, semi);
  while (!mime.empty() && mime.back() == ' ') mime.remove_suffix(1);
  std::string lower(mime);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const MimeRow& r : kMime)
    if (lower == r.mime)
      if (const ReaderEntry* e = FindReader(r.type); e && !e->extensions.empty())
        return e->extensions.front();
  return std::string();
}

std::string PeerName(std::string_view name) {
  for (const auto& [ours, peer] : kPeerNames)
    if (name == ours) return peer;
  return "vextrel:" + std::string(name);
}

std::string ErrorBody(Answer answer, const std::string& name, const std::string& error, TErrorKind kind) {
  switch (answer) {
    case Answer::kText:
    case Answer::kDetect: return error + "\n";
    case Answer::kTextJson:
    case Answer::kMetaJson: return PeerObject(nullptr, name, nullptr, error) + "\n";
    case Answer::kMetaCsv: {
      std::string out;
      PeerProperties p;
      p.Add(kErrorKey, error, true);
      p.AppendCsv(out);
      return out;
    }
    case Answer::kRecursive:
    case Answer::kRecursiveNoText: return "[" + PeerObject(nullptr, name, nullptr, error) + "]\n";
    case Answer::kRecord: return batch::ErrorRecord(name.empty() ? "-" : name, error, kind);
  }
  return error + "\n";
}

Result Extract(const batch::Task& task, const batch::Writer& write) {
  const Answer answer = task.tag.empty() ? Answer::kText : static_cast<Answer>(task.tag[0]);
  const std::string& name = task.path;
  if (task.tag.size() > 1 && task.tag[1] == kTestHooks) {
    if (name == "crash.test") std::abort();
    if (name == "hang.test")
      for (;;) ::pause();
    if (name == "slow.test") ::sleep(1);
  }
  OpenOptions open = task.options;
  open.text = answer != Answer::kMetaJson && answer != Answer::kMetaCsv && answer != Answer::kDetect &&
              answer != Answer::kRecursiveNoText;
  // The record has the body in "text" and the stories in "lists", as the command line's.
  open.stories = answer != Answer::kRecord;
  std::unique_ptr<batch::ItemWriter> streamWriter;
  if (answer == Answer::kText && open.maxLength <= 0) {
    // Text goes out as the reader produces it, where the reader allows.
    streamWriter = std::make_unique<batch::ItemWriter>(open.format, [&](std::string_view s) { write(s); });
    open.textSink = [w = streamWriter.get()](const std::u16string& item, TItemKind) { w->Add(item); };
  }
  const TMSTextFormating format = open.format;
  Body body(task);
  TDocument document(std::move(open));
  Result r;
  bool streamed = false;
  try {
    document.Open(body.Data(), body.Size(), name);
    streamed = document.Streamed();
    if (answer != Answer::kDetect) document.Load();
    if (streamed) streamWriter->Finish();
  } catch (const std::bad_alloc&) {
    r = {Outcome::kOutOfMemory, "Out of memory", TErrorKind::Limit};
  } catch (const std::exception& e) {
    r.error = e.what();
    if (r.error.empty()) r.error = "Unknown error";
    r.kind = ErrorKindOf(e);
    r.outcome = OutcomeOf(r.kind);
  }
  r.type = document.Type();
  if (answer == Answer::kDetect) {
    // An unknown format is an answer here, not an error.
    if (r.outcome == Outcome::kUnknown || r.outcome == Outcome::kUnsupported) r = Result();
    r.type = document.Type();
    if (r.outcome == Outcome::kRead) write(std::string(MimeType(r.type)) + "\n");
    return r;
  }
  r.truncated = document.TextTruncated();
  const bool read = r.outcome == Outcome::kRead;
  switch (answer) {
    case Answer::kText:
      if (read && !streamed) {
        batch::ItemWriter w(format, [&](std::string_view s) { write(s); });
        document.ForEachTextItem([&](const std::u16string& item, TItemKind) { w.Add(item); });
        w.Finish();
      }
      break;
    case Answer::kTextJson:
    case Answer::kRecursive: {
      const std::string text = read ? batch::DocumentText(document, format) : std::string();
      std::string out = answer == Answer::kRecursive ? "[" : "";
      out += PeerObject(document.Reader() ? &document : nullptr, name, read ? &text : nullptr, r.error);
      out += answer == Answer::kRecursive ? "]\n" : "\n";
      write(out);
      break;
    }
    case Answer::kRecursiveNoText:
      write("[" + PeerObject(document.Reader() ? &document : nullptr, name, nullptr, r.error) + "]\n");
      break;
    case Answer::kMetaJson:
      write(PeerObject(document.Reader() ? &document : nullptr, name, nullptr, r.error) + "\n");
      break;
    case Answer::kMetaCsv: {
      PeerProperties props;
      if (document.Reader()) props.AddDocument(document, name);
      if (!r.error.empty()) props.Add(kErrorKey, r.error, true);
      std::string out;
      props.AppendCsv(out);
      write(out);
      break;
    }
    case Answer::kRecord: {
      std::string out;
      batch::AppendJsonRecord(out, name.empty() ? "-" : name, document, r.error, r.kind, {format, true});
      write(out);
      break;
    }
    case Answer::kDetect: break;
  }
  return r;
}

}  // namespace vextrel::server

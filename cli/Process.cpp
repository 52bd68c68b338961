#include "cli/Process.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "cli/Output.h"
#include "cli/OutputWriter.h"
#include "formats/Document.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSW_Sum.h"
#include "framework/MSWordCnst.h"

namespace vextrel::cli {

namespace {

// Valid UTF-8 whatever the reader handed over.
std::string CleanUtf8(std::string_view s) { return Utf16ToUtf8(Utf8ToUtf16(s)); }

std::string FormatNumber(double v) {
  char buf[32];
  if (std::floor(v) == v && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  else std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Writes text items, each followed by a line break, encoded for the output format.
class ItemWriter {
 public:
  ItemWriter(TMSTextFormating format, std::function<void(std::string_view)> sink)
      : encoder_(format), sink_(std::move(sink)) {}
  void Add(std::u16string_view s) {
    // Large items go through in slices, so the buffer stays small.
    constexpr size_t kSlice = 1u << 15;
    while (!s.empty()) {
      std::u16string_view part = s.substr(0, kSlice);
      Put(part);
      s.remove_prefix(part.size());
    }
    Put(u"\r\n");
  }
  // Hands over what is buffered (the items so far end in a line end).
  void Flush() {
    if (size_) sink_(std::string_view(buf_.get(), size_));
    size_ = 0;
  }
  void Finish() {
    std::string rest;
    encoder_.Finish(rest);
    Flush();
    if (!rest.empty()) sink_(rest);
  }

 private:
  void Put(std::u16string_view s) {
    size_t need = encoder_.MaxBytes(s.size());
    if (cap_ - size_ < need) {
      Flush();
      if (cap_ < need) {
        cap_ = std::max<size_t>(need, 1u << 18);
        buf_.reset(new char[cap_]);
      }
    }
    size_ = static_cast<size_t>(encoder_.Write(buf_.get() + size_, s) - buf_.get());
    if (size_ >= (1u << 17)) Flush();
  }
  TextEncoder encoder_;
  std::function<void(std::string_view)> sink_;
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0, cap_ = 0;
};

std::string DocumentText(const TDocument& document, TMSTextFormating format) {
  std::string out;
  ItemWriter w(format, [&](std::string_view s) { out += s; });
  document.ForEachTextItem([&](const std::u16string& item, TItemKind) { w.Add(item); });
  w.Finish();
  return out;
}

// A list of a Word document (footnotes, headers, ...) begins with the prologue of the output
// format and ends with its epilogue, empty in plain text, where they are not written.
std::string ListText(const TWideStrings& list, TMSTextFormating format) {
  std::string out;
  ItemWriter w(format, [&](std::string_view s) { out += s; });
  const bool plain = format == tfPlainText;
  for (int i = 0; i < list.Count(); ++i) {
    const std::u16string& item = list.Item(i);
    if (plain && item.empty() && (i == 0 || i == list.Count() - 1)) continue;
    w.Add(item);
  }
  w.Finish();
  return out;
}

void AppendProperties(std::string& out, TKxWordSummaryInformation* info, bool json) {
  if (json) out += "{";
  bool firstProp = true;
  if (info) {
    info->ForEach(
        [&](const char* name, TKxWordSummaryInformation::Kind kind, const std::string& s, double v) {
          std::string value;
          bool isString = true;
          if (kind == TKxWordSummaryInformation::pkString) {
            if (s.empty()) return;
            value = CleanUtf8(s);
          } else if (kind == TKxWordSummaryInformation::pkDate) {
            value = DateTimeToISO8601(v);
            if (value.empty()) return;
          } else {
            if (v == 0) return;
            value = FormatNumber(v);
            isString = false;
          }
          if (json) {
            if (!firstProp) out += ", ";
            AppendJsonString(out, name);
            out += ": ";
            if (isString) AppendJsonString(out, value);
            else out += value;
          } else {
            out += name;
            out += ": ";
            out += value;
            out += "\n";
          }
          firstProp = false;
        });
  }
  if (json) out += "}";
}

// "warnings": [{"kind": ..., "message": ...}, ...], left out when there are none.
void AppendWarnings(std::string& out, const std::vector<TWarning>& warnings) {
  if (warnings.empty()) return;
  out += ", \"warnings\": [";
  bool first = true;
  for (const TWarning& w : warnings) {
    if (!first) out += ", ";
    first = false;
    out += "{\"kind\": ";
    AppendJsonString(out, WarningKindName(w.kind));
    out += ", \"message\": ";
    AppendJsonString(out, CleanUtf8(w.message));
    out += "}";
  }
  out += "]";
}

}  // namespace

namespace {

// The fields of a document's JSON object after its error: text, properties, lists, pages.
void AppendDocumentJson(std::string& out, TDocument& document, const Options& options) {
  TMSWBaseDocument* doc = document.Reader();
  const ReaderEntry* reader = document.Entry();
  if (!doc) return;
  if (!options.meta) {
    out += ", \"text\": ";
    AppendJsonString(out, DocumentText(document, options.format));
  }
  out += ", \"properties\": ";
  AppendProperties(out, doc->GetSummaryInformation(), true);
  if (reader && reader->lists) {
    out += ", \"lists\": {";
    bool first = true;
    for (const auto& [name, list] : document.Lists()) {
      if (!first) out += ", ";
      first = false;
      AppendJsonString(out, name);
      out += ": ";
      AppendJsonString(out, list ? ListText(*list, options.format) : std::string());
    }
    out += "}";
  }
  if (reader && reader->pages && !options.meta) {
    out += ", \"pages\": [";
    bool first = true;
    for (const std::u16string& page : document.Pages()) {
      if (!first) out += ", ";
      first = false;
      AppendJsonString(out, EncodeText(page, options.format));
    }
    out += "]";
    // The pages whose text was recognized in pictures, with the recognizer's confidence.
    const std::vector<int> recognized = document.RecognizedPages();
    if (!recognized.empty()) {
      out += ", \"ocr\": [";
      bool any = false;
      for (size_t i = 0; i < recognized.size(); ++i) {
        if (recognized[i] < 0) continue;
        if (any) out += ", ";
        any = true;
        out += "{\"page\": " + std::to_string(i + 1) + ", \"confidence\": " + std::to_string(recognized[i]) + "}";
      }
      out += "]";
    }
  }
}

void AppendTypeAndError(std::string& out, const std::string& type, const std::string& error,
                        TErrorKind kind) {
  out += ", \"type\": ";
  if (type.empty()) out += "null";
  else AppendJsonString(out, type);
  out += ", \"error\": ";
  if (error.empty()) {
    out += "null";
  } else {
    AppendJsonString(out, CleanUtf8(error));
    out += ", \"kind\": ";
    AppendJsonString(out, ErrorKindName(kind));
  }
}

// A document being read: the top-level one or a child between its begin and its end.
struct Level {
  TDocument* document = nullptr;
  const TChild* child = nullptr;  // nullptr for the top-level document
  bool written = false;           // its text went out
  std::string embedded;           // JSON: the objects of its children so far
};

}  // namespace

std::string SeparatorLine(const std::string& path, TMSTextFormating format) {
  std::u16string line = u"--- " + Escaped(Utf8ToUtf16(path), format) + u" ---\n";
  return EncodeText(line, format);
}

FileResult ProcessFile(const Options& options, const std::string& path, const Writer& write) {
  OpenOptions open = options;
  open.text = !options.meta || options.json;
  open.stories = !options.json;  // JSON has the body in "text", the stories in "lists"
  std::shared_ptr<ItemWriter> streamWriter;
  if (!options.meta && !options.json && options.maxLength <= 0) {
    // Text goes out as the reader produces it, where the reader allows.
    streamWriter = std::make_shared<ItemWriter>(options.format, [&](std::string_view s) { write(s); });
    open.textSink = [w = streamWriter.get()](const std::u16string& item, TItemKind) { w->Add(item); };
  }
  // Documents inside the document: in text after a separator line naming each, in JSON as
  // the "embedded" array of their parent's object.
  std::vector<Level> levels(1);
  auto writeText = [&](Level& level) {
    if (level.written || !level.document || level.document->Streamed() || options.json) return;
    level.written = true;
    if (options.meta) {
      std::string out;
      AppendProperties(out, level.document->Properties(), false);
      write(out);
      return;
    }
    ItemWriter w(options.format, [&](std::string_view s) { write(s); });
    level.document->ForEachTextItem([&](const std::u16string& item, TItemKind) { w.Add(item); });
    w.Finish();
  };
  if (options.embedded) {
    open.onChildBegin = [&](const TChild& child) {
      if (!options.json) {
        // The parent's text comes first: a reader that gives it at the end has it now.
        writeText(levels.back());
        if (streamWriter) streamWriter->Flush();
        write(SeparatorLine(child.path, options.format));
      }
      Level level;
      level.document = child.document;
      level.child = &child;
      levels.push_back(std::move(level));
    };
    open.onChildEnd = [&](const TChild& child) {
      Level level;
      if (levels.size() > 1 && levels.back().child == &child) {
        level = std::move(levels.back());
        levels.pop_back();
      }
      if (options.json) {
        std::string out = "{\"path\": ";
        AppendJsonString(out, CleanUtf8(child.path));
        AppendTypeAndError(out, child.document ? child.document->Type() : std::string(), child.error,
                           child.kind);
        if (child.document) AppendWarnings(out, child.document->Warnings());
        if (child.document && level.child) AppendDocumentJson(out, *child.document, options);
        if (!level.embedded.empty()) out += ", \"embedded\": [" + level.embedded + "]";
        out += "}";
        std::string& siblings = levels.back().embedded;
        if (!siblings.empty()) siblings += ", ";
        siblings += out;
      } else {
        if (level.child) writeText(level);
        if (streamWriter) streamWriter->Flush();
      }
      // A member no reader recognises is no document: passed over, as in a folder walk.
      if (!child.error.empty() && child.kind != TErrorKind::UnknownFormat)
        ReportError(child.path, child.error);
    };
  }
  TDocument document(std::move(open));
  levels[0].document = &document;
  TMSWBaseDocument* doc = nullptr;
  std::string error;
  Outcome outcome = Outcome::kRead;
  TErrorKind kind = TErrorKind::Damaged;
  bool streamed = false;
  try {
    try {
      document.Open(path);
      doc = document.Reader();
      streamed = document.Streamed();
      document.Load();
      if (!options.cover.empty()) {
        const std::string cover = document.Cover();
        if (!cover.empty()) {
          TFileStream out(options.cover, fmCreate);
          out.WriteBuffer(cover.data(), cover.size());
          out.Flush();
        }
      }
    } catch (...) {
      if (streamed) streamWriter->Finish();
      throw;
    }
    if (streamed) streamWriter->Finish();
  } catch (const std::bad_alloc&) {
    error = "Out of memory";
    outcome = Outcome::kOutOfMemory;
    kind = TErrorKind::Limit;
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "Unknown error";
    kind = ErrorKindOf(e);
    outcome = kind == TErrorKind::UnknownFormat ? Outcome::kUnknown
              : kind == TErrorKind::NotBuiltIn  ? Outcome::kUnsupported
                                                : Outcome::kFailed;
  }
  const std::string& type = document.Type();

  if (options.json) {
    std::string out = "{\"file\": ";
    AppendJsonString(out, CleanUtf8(path));
    AppendTypeAndError(out, type, error, kind);
    AppendWarnings(out, document.Warnings());
    if (doc) AppendDocumentJson(out, document, options);
    if (!levels[0].embedded.empty()) out += ", \"embedded\": [" + levels[0].embedded + "]";
    out += "}\n";
    write(out);
  } else if (doc) {
    writeText(levels[0]);
  }
  FileResult result(outcome, error, kind);
  result.warnings = document.Warnings();
  return result;
}

}  // namespace vextrel::cli

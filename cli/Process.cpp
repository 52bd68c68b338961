#include "cli/Process.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "cli/Output.h"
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
  if (std::floor(v) == v && std::fabs(v) < 1e15) std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  else std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Writes the items of a text list: each followed by a line break, leaving out the empty
// prologue and epilogue items of plain text.
class ItemWriter {
 public:
  ItemWriter(TMSTextFormating format, std::function<void(std::string_view)> sink)
      : format_(format), encoder_(format), sink_(std::move(sink)) {}
  void Add(std::u16string_view item) {
    if (first_) {
      first_ = false;
      if (format_ == tfPlainText && item.empty()) return;
      if (format_ == tfPlainText && skipLeadingBreak_ && item.substr(0, 2) == u"\r\n") item.remove_prefix(2);
    }
    // Empty items are held back: the last one (the plain-text epilogue) is not written.
    if (item.empty()) {
      ++heldEmpty_;
      return;
    }
    for (; heldEmpty_ > 0; --heldEmpty_) Emit(u"");
    Emit(item);
  }
  void Finish() {
    if (format_ != tfPlainText)
      for (; heldEmpty_ > 0; --heldEmpty_) Emit(u"");
    else if (heldEmpty_ > 0)
      for (; heldEmpty_ > 1; --heldEmpty_) Emit(u"");
    heldEmpty_ = 0;
    std::string rest;
    encoder_.Finish(rest);
    Flush();
    if (!rest.empty()) sink_(rest);
  }

 private:
  void Emit(std::u16string_view s) {
    // Large items go through in slices, so the buffer stays small.
    constexpr size_t kSlice = 1u << 15;
    while (!s.empty()) {
      std::u16string_view part = s.substr(0, kSlice);
      Put(part);
      s.remove_prefix(part.size());
    }
    Put(u"\r\n");
  }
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
  void Flush() {
    if (size_) sink_(std::string_view(buf_.get(), size_));
    size_ = 0;
  }
  TMSTextFormating format_;
  TextEncoder encoder_;
  std::function<void(std::string_view)> sink_;
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0, cap_ = 0;
  size_t heldEmpty_ = 0;
  bool first_ = true;

 public:
  bool skipLeadingBreak_ = false;
};

std::string ListText(const TWideStrings& list, TMSTextFormating format, bool skipLeadingBreak = false) {
  std::string out;
  ItemWriter w(format, [&](std::string_view s) { out += s; });
  w.skipLeadingBreak_ = skipLeadingBreak;
  for (int i = 0; i < list.Count(); ++i) w.Add(list.Item(i));
  w.Finish();
  return out;
}

void AppendProperties(std::string& out, TKxWordSummaryInformation* info, bool json) {
  if (json) out += "{";
  bool firstProp = true;
  if (info) {
    info->ForEach([&](const char* name, TKxWordSummaryInformation::Kind kind, const std::string& s, double v) {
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

}  // namespace

FileResult ProcessFile(const Options& options, const std::string& path, const Writer& write) {
  OpenOptions open = options;
  open.text = !options.meta || options.json;
  // In plain text the empty prologue item takes a line break of the limit; it is not
  // written, so it is not counted either.
  if (options.maxLength > 0 && options.format == tfPlainText)
    open.maxLength = options.maxLength > INT32_MAX - 2 ? INT32_MAX : options.maxLength + 2;
  std::shared_ptr<ItemWriter> streamWriter;
  if (!options.meta && !options.json && options.maxLength <= 0) {
    // Text goes out as the reader produces it, where the reader allows.
    streamWriter = std::make_shared<ItemWriter>(options.format, [&](std::string_view s) { write(s); });
    open.textSink = [w = streamWriter.get()](const std::u16string& item) { w->Add(item); };
  }
  TDocument document(std::move(open));
  TMSWBaseDocument* doc = nullptr;
  const ReaderEntry* reader = nullptr;
  std::string error;
  Outcome outcome = Outcome::kRead;
  TErrorKind kind = TErrorKind::Damaged;
  bool streamed = false;
  try {
    try {
      document.Open(path);
      doc = document.Reader();
      reader = document.Entry();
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
    if (doc) {
      if (!options.meta) {
        out += ", \"text\": ";
        AppendJsonString(out, ListText(doc->DocumentText(), options.format, options.maxLength > 0));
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
      }
    }
    out += "}\n";
    write(out);
  } else if (options.meta) {
    if (doc) {
      std::string out;
      AppendProperties(out, doc->GetSummaryInformation(), false);
      write(out);
    }
  } else if (doc && !streamed) {
    ItemWriter w(options.format, [&](std::string_view s) { write(s); });
    w.skipLeadingBreak_ = options.maxLength > 0;
    document.ForEachTextItem([&](const std::u16string& item) { w.Add(item); }, options.maxLength);
    w.Finish();
  }
  return {outcome, error, kind};
}

}  // namespace vextrel::cli

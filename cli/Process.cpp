#include "cli/Process.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "cli/Detect.h"
#include "cli/Output.h"
#include "cli/Registry.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSW_Sum.h"
#include "framework/MSWordCnst.h"
#include "word/MSWord.h"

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

// After a Word document's body: its other stories, then with --macros the VBA source.
void AppendWordRest(TMSCustomWordDocument& doc, const Options& options,
                    const std::function<void(const std::u16string&)>& add) {
  doc.AppendStories(add);
  if (!options.macros) return;
  const TWideStrings& m = doc.Macros();
  for (int i = 0; i < m.Count(); ++i) add(Escaped(m.Item(i), options.format));
}

std::string ProcessFile(const Options& options, const std::string& path, const Writer& write) {
  std::unique_ptr<TStream> stream;
  std::string type;
  const ReaderEntry* reader = nullptr;
  std::unique_ptr<TMSWBaseDocument> doc;
  std::string error;
  std::string jsonText;
  bool streamed = false;
  try {
    if (path != "-") {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) throw Exception(Format(strFileNotFound, {path}));
    }
    stream = std::make_unique<TFileStream>(path, fmOpenRead);
    if (options.type == "auto") {
      const uint8_t* mem = stream->Memory();
      std::string head;
      if (!mem) {  // an empty file
        head = stream->ReadString(0);
        mem = reinterpret_cast<const uint8_t*>(head.data());
      }
      type = DetectType(mem, static_cast<size_t>(stream->Size()), path);
      if (type.empty()) throw Exception("Unknown document format");
    } else {
      type = options.type;
    }
    reader = FindReader(type);
    if (!reader) throw Exception(Format("Unknown document type %s", {type}));
    if (!reader->create)
      throw Exception(Format("%s documents are recognised, but their reader is not built in yet",
                             {reader->description}));
    doc = reader->create(options);
    doc->SetFileName(path);
    doc->SetTextFormating(options.format);
    // In plain text the empty prologue item takes a line break of the limit; it is not
    // written, so it is not counted either.
    const bool plainLimit = options.maxLength > 0 && options.format == tfPlainText;
    doc->SetMaxTextLength(plainLimit ? (options.maxLength > INT32_MAX - 2 ? INT32_MAX : options.maxLength + 2)
                                     : options.maxLength);
    TKxWParseItems items;
    if (!options.meta || options.json) items.Include(wpiText);
    items.Include(wpiSummaryInformation);
    if (options.hidden) items.Include(wpiHiddenText);
    if (options.macros) items.Include(wpiVBA);
    if (options.meta && !options.json) items.Exclude(wpiText);
    doc->SetParseItems(items);

    if (!options.meta && !options.json && reader->streams && options.maxLength <= 0) {
      // Text goes out as the reader produces it; a Word document's epilogue waits for the
      // stories that follow the body.
      auto w = std::make_shared<ItemWriter>(options.format, [&](std::string_view s) { write(s); });
      auto* word = reader->stories ? dynamic_cast<TMSCustomWordDocument*>(doc.get()) : nullptr;
      auto held = std::make_shared<std::optional<std::u16string>>();
      const std::u16string finish = word ? doc->GetTextFinish() : std::u16string();
      doc->DocumentText().SetSink([w, word, held, finish](const std::u16string& item) {
        if (*held) w->Add(**held), held->reset();
        if (word && item == finish) *held = item;
        else w->Add(item);
      });
      streamed = true;
      try {
        doc->LoadFromStream(*stream);
      } catch (...) {
        if (*held) w->Add(**held);
        w->Finish();
        throw;
      }
      if (word) AppendWordRest(*word, options, [&](const std::u16string& item) { w->Add(item); });
      if (*held) w->Add(**held);
      w->Finish();
    } else {
      doc->LoadFromStream(*stream);
    }
  } catch (const std::bad_alloc&) {
    error = "Out of memory";
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "Unknown error";
  }

  if (options.json) {
    std::string out = "{\"file\": ";
    AppendJsonString(out, CleanUtf8(path));
    out += ", \"type\": ";
    if (type.empty()) out += "null";
    else AppendJsonString(out, type);
    out += ", \"error\": ";
    if (error.empty()) out += "null";
    else AppendJsonString(out, CleanUtf8(error));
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
        for (const auto& [name, list] : reader->lists(*doc)) {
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
        const TWideStrings& t = doc->DocumentText();
        bool first = true;
        for (int i = 0; i < t.Count(); ++i) {
          if (options.format == tfPlainText && t.Item(i).empty() && (i == 0 || i == t.Count() - 1)) continue;
          if (!first) out += ", ";
          first = false;
          AppendJsonString(out, EncodeText(t.Item(i), options.format));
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
    const TWideStrings& t = doc->DocumentText();
    // A Word document: the body, then its other stories, then the epilogue.
    auto* word = reader && reader->stories ? dynamic_cast<TMSCustomWordDocument*>(doc.get()) : nullptr;
    int end = t.Count();
    const bool framed = word && end > 0 && t.Item(end - 1) == doc->GetTextFinish();
    if (framed) --end;
    int64_t budget = options.maxLength > 0 ? options.maxLength : INT64_MAX;
    for (int i = 0; i < end; ++i) {
      w.Add(t.Item(i));
      budget -= int64_t(t.Item(i).size()) + 2;
    }
    if (word && !doc->TextTruncated())
      AppendWordRest(*word, options, [&](const std::u16string& item) {
        if (budget <= 0) return;
        w.Add(int64_t(item.size()) > budget ? std::u16string_view(item).substr(0, size_t(budget)) : item);
        budget -= int64_t(item.size()) + 2;
      });
    if (framed) w.Add(t.Item(t.Count() - 1));
    w.Finish();
  }
  return error;
}

}  // namespace vextrel::cli

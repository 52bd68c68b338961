#include "batch/Record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/CodePages.h"
#include "framework/KxWUtils.h"

namespace vextrel::batch {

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

}  // namespace

void ItemWriter::Add(std::u16string_view s) {
  // Large items go through in slices, so the buffer stays small.
  constexpr size_t kSlice = 1u << 15;
  while (!s.empty()) {
    std::u16string_view part = s.substr(0, kSlice);
    Put(part);
    s.remove_prefix(part.size());
  }
  Put(u"\r\n");
}

void ItemWriter::Finish() {
  std::string rest;
  encoder_.Finish(rest);
  Flush();
  if (!rest.empty()) sink_(rest);
}

void ItemWriter::Put(std::u16string_view s) {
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

void ItemWriter::Flush() {
  if (size_) sink_(std::string_view(buf_.get(), size_));
  size_ = 0;
}

std::string DocumentText(const TDocument& document, TMSTextFormating format) {
  std::string out;
  ItemWriter w(format, [&](std::string_view s) { out += s; });
  document.ForEachTextItem([&](const std::u16string& item, TItemKind) { w.Add(item); });
  w.Finish();
  return out;
}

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

void ForEachProperty(
    TKxWordSummaryInformation* info,
    const std::function<void(const char* name, const std::string& value, bool isString)>& add) {
  if (!info) return;
  info->ForEach([&](const char* name, TKxWordSummaryInformation::Kind kind, const std::string& s, double v) {
    if (kind == TKxWordSummaryInformation::pkString) {
      if (!s.empty()) add(name, CleanUtf8(s), true);
    } else if (kind == TKxWordSummaryInformation::pkDate) {
      std::string value = DateTimeToISO8601(v);
      if (!value.empty()) add(name, value, true);
    } else if (v != 0) {
      add(name, FormatNumber(v), false);
    }
  });
}

std::string PropertyLines(TKxWordSummaryInformation* info) {
  std::string out;
  ForEachProperty(info, [&](const char* name, const std::string& value, bool) {
    out += name;
    out += ": ";
    out += value;
    out += "\n";
  });
  return out;
}

void AppendJsonRecord(std::string& out, std::string_view file, TDocument& document, const std::string& error,
                      TErrorKind kind, const RecordSettings& settings) {
  TMSWBaseDocument* doc = document.Reader();
  const ReaderEntry* reader = document.Entry();
  const std::string& type = document.Type();
  out += "{\"file\": ";
  AppendJsonString(out, CleanUtf8(file));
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
    if (settings.text) {
      out += ", \"text\": ";
      AppendJsonString(out, DocumentText(document, settings.format));
    }
    out += ", \"properties\": {";
    bool first = true;
    ForEachProperty(doc->GetSummaryInformation(),
                    [&](const char* name, const std::string& value, bool isString) {
                      if (!first) out += ", ";
                      first = false;
                      AppendJsonString(out, name);
                      out += ": ";
                      if (isString) AppendJsonString(out, value);
                      else out += value;
                    });
    out += "}";
    if (reader && reader->lists) {
      out += ", \"lists\": {";
      first = true;
      for (const auto& [name, list] : document.Lists()) {
        if (!first) out += ", ";
        first = false;
        AppendJsonString(out, name);
        out += ": ";
        AppendJsonString(out, list ? ListText(*list, settings.format) : std::string());
      }
      out += "}";
    }
    if (reader && reader->pages && settings.text) {
      out += ", \"pages\": [";
      first = true;
      for (const std::u16string& page : document.Pages()) {
        if (!first) out += ", ";
        first = false;
        AppendJsonString(out, EncodeText(page, settings.format));
      }
      out += "]";
    }
  }
  out += "}\n";
}

std::string ErrorRecord(std::string_view file, const std::string& error, TErrorKind kind) {
  std::string line = "{\"file\": ";
  AppendJsonString(line, CleanUtf8(file));
  line += ", \"type\": null, \"error\": ";
  AppendJsonString(line, error);
  line += ", \"kind\": ";
  AppendJsonString(line, ErrorKindName(kind));
  line += "}\n";
  return line;
}

}  // namespace vextrel::batch

#include "framework/MSWBase.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "framework/CodePages.h"
#include "framework/MSWordCnst.h"
#include "framework/TextSink.h"

namespace vextrel {

namespace {
const std::u16string kEmpty;
const char16_t kCRLF[] = u"\r\n";

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c < 0xC0) return c;
  // Latin-1, Latin Extended-A, Greek and Cyrillic simple case folding.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    bool evenUpper = (c < 0x139) || (c >= 0x14A && c < 0x178);
    if (evenUpper) return (c % 2 == 0) ? static_cast<char16_t>(c + 1) : c;
    if (c == 0x178) return 0xFF;
    return (c % 2 == 1) ? static_cast<char16_t>(c + 1) : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}
}  // namespace

// ---- TWideStrings ----

std::u16string TWideStrings::Get(int index) const { return Item(index); }

const std::u16string& TWideStrings::Item(int index) const {
  if (index < 0 || index >= Count()) return kEmpty;
  return items_[static_cast<size_t>(index)];
}

int TWideStrings::Add(const std::u16string& s) {
  int index = Count();
  if (sink_) sink_(s);  // the sink sees the item without a copy
  else items_.push_back(s);
  return index;
}

int TWideStrings::Add(std::u16string&& s) {
  int index = Count();
  if (sink_) sink_(s);
  else items_.push_back(std::move(s));
  return index;
}

void TWideStrings::Insert(int index, std::u16string s) {
  if (index < 0 || index > Count()) throw Exception("WideStrings index out of bounds");
  if (index == Count()) {
    Add(std::move(s));
    return;
  }
  items_.insert(items_.begin() + index, std::move(s));
}

int TWideStrings::IndexOf(std::u16string_view s) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == s) return static_cast<int>(i);
  return -1;
}

int TWideStrings::IndexOfIgnoreCase(std::u16string_view s) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (WideCompareText(s, items_[i]) == 0) return static_cast<int>(i);
  return -1;
}

int TWideStrings::WideCompareText(std::u16string_view s1, std::u16string_view s2) {
  size_t n = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t a = FoldCase(s1[i]), b = FoldCase(s2[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (s1.size() == s2.size()) return 0;
  return s1.size() < s2.size() ? -1 : 1;
}

void TWideStrings::Clear() {
  items_.clear();
  streamed_ = 0;
}

std::u16string TWideStrings::GetTextStr() const {
  size_t total = 0;
  for (const auto& s : items_) total += s.size() + 2;
  std::u16string r;
  r.reserve(total);
  for (const auto& s : items_) {
    r += s;
    r += kCRLF;
  }
  return r;
}

std::string TWideStrings::GetText() const { return UnicodeToAnsi(GetTextStr()); }

void TWideStrings::SaveToStream(TStream& stream) const {
  if (saveAsUnicode_) {
    std::u16string t = GetTextStr();
    std::string bytes;
    bytes.reserve(2 + t.size() * 2);
    bytes.push_back('\xFF');
    bytes.push_back('\xFE');
    for (char16_t c : t) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    stream.WriteBuffer(bytes.data(), bytes.size());
  } else {
    std::string t = GetText();
    stream.WriteBuffer(t.data(), t.size());
  }
}

void TWideStrings::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
  f.Flush();
}

// ---- TMSWBaseDocument ----

TMSWBaseDocument::TMSWBaseDocument() : documentText_(std::make_unique<TWideStrings>()) {}

TMSWBaseDocument::~TMSWBaseDocument() = default;

int TMSWBaseDocument::AnsiCodePage() const { return ansiCodePage_ ? ansiCodePage_ : GetAnsiCodePage(); }

void TMSWBaseDocument::Execute() {
  if (OnBeforeExecute) OnBeforeExecute(*this);
  LoadFromFile(fileName_);
  if (OnAfterExecute) OnAfterExecute(*this);
}

void TMSWBaseDocument::CheckFileExists(const std::string& fileName) {
  if (fileName == "-") return;
  struct stat st;
  const bool found = !fileName.empty() && ::stat(fileName.c_str(), &st) == 0;
  // A folder, or a name the file system refuses to look up (permissions), is there but
  // cannot be read.
  const bool missing = fileName.empty() || (!found && (errno == ENOENT || errno == ENOTDIR));
  if (!found || S_ISDIR(st.st_mode))
    throw Exception(Format(strFileNotFound, {fileName}),
                    missing ? TErrorKind::NotFound : TErrorKind::Unreadable);
}

void TMSWBaseDocument::LoadFromFile(const std::string& fileName) {
  CheckFileExists(fileName);
  TFileStream f(fileName, fmOpenRead);
  f.SetPosition(0);
  LoadFromStream(f);
}

void TMSWBaseDocument::LoadFromStream(TStream&) { ClearInternalLists(); }

void TMSWBaseDocument::LoadFromOLEStream(TStream& stream) {
  uint8_t head[12];
  size_t got = stream.Read(head, sizeof head);
  if (got < 4 || GetU32LE(head) != 0x434F4442u) stream.Seek(-static_cast<int64_t>(got), soCurrent);
  InternalLoadFromOLEStream(stream);
}

void TMSWBaseDocument::ClearInternalLists() {
  if (documentText_) documentText_->Clear();
  textTruncated_ = false;
  bodyWriter_.reset();
  warnings_.clear();
}

void TMSWBaseDocument::AddWarning(TWarningKind kind, std::string message) {
  if (warnings_.size() > kMaxWarnings) return;
  for (const TWarning& w : warnings_)
    if (w.kind == kind && w.message == message) return;
  if (warnings_.size() == kMaxWarnings) {
    warnings_.push_back({TWarningKind::Skipped, "further warnings left out"});
    return;
  }
  warnings_.push_back({kind, std::move(message)});
}

void TMSWBaseDocument::ResetBodyWriter() { bodyWriter_.reset(); }

TTextWriter& TMSWBaseDocument::BodyWriter() {
  if (!bodyWriter_) bodyWriter_ = std::make_unique<TTextWriter>(*this, *documentText_);
  return *bodyWriter_;
}

void TMSWBaseDocument::AddText(const std::u16string& value, TWideStrings& list) {
  if (maxTextLength_ <= 0) {
    list.Add(value);
    return;
  }
  // With a limit the list holds one item: every text added so far, each followed by
  // CR LF, cut to the limit. It grows in place, so the total work stays linear.
  const size_t limit = static_cast<size_t>(maxTextLength_);
  if (list.HasSink()) {
    // A streaming list keeps nothing; count what has passed instead.
    size_t& streamed = list.Streamed();
    std::u16string piece = value + kCRLF;
    if (streamed >= limit) {
      textTruncated_ = true;
      return;
    }
    if (streamed + piece.size() >= limit) {
      piece.resize(limit - streamed);
      textTruncated_ = true;
    }
    streamed += piece.size();
    list.Add(std::move(piece));
    return;
  }
  if (list.Count() != 1) {
    std::u16string joined = list.GetTextStr();
    list.Clear();
    list.Add(std::move(joined));
  }
  std::u16string& acc = list.MutableItem(0);
  if (acc.size() < limit) {
    acc.append(value, 0, std::min(value.size(), limit - acc.size()));
    if (acc.size() < limit) acc.append(kCRLF, std::min<size_t>(2, limit - acc.size()));
  }
  if (acc.size() >= limit) {
    acc.resize(limit);
    textTruncated_ = true;
  }
}

std::u16string TMSWBaseDocument::GetTextStart() {
  std::u16string r = TTextWriter::Prologue(textFormating_, AnsiCodePage());
  if (OnBeforeText) OnBeforeText(*this, r);
  return r;
}

std::u16string TMSWBaseDocument::GetTextFinish() {
  std::u16string r = TTextWriter::Epilogue(textFormating_);
  if (OnAfterText) OnAfterText(*this, r);
  return r;
}

std::string GetHTMLFontSize(int size) {
  if (size == 6 || size == 7) return "1";
  if (size == 8 || size == 9) return "2";
  if (size >= 14 && size <= 17) return "4";
  if (size >= 18 && size <= 23) return "5";
  if (size >= 24 && size <= 35) return "6";
  return "-1";
}

std::u16string Escaped(std::u16string_view text, TMSTextFormating format, bool inAttribute) {
  std::u16string r;
  r.reserve(text.size());
  TTextWriter::AppendText(r, text, format, inAttribute);
  return r;
}

std::u16string U16(std::string_view ascii) {
  std::u16string r(ascii.size(), u'\0');
  for (size_t i = 0; i < ascii.size(); ++i) r[i] = static_cast<unsigned char>(ascii[i]);
  return r;
}

}  // namespace vextrel

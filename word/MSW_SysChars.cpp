// Special characters and fields of Word text: paragraph, line, cell and row marks become
// output of the chosen format, fields give their displayed result, and every case is offered
// to OnConvertSysChar.
#include <algorithm>
#include <cstring>

#include "word/MSWord.h"

namespace vextrel {

namespace {

struct TKxWSysToken {
  const char* text;
  TKxWordSysChar kind;
};

const TKxWSysToken kSysTokens[] = {
    {"TIME", scTime},
    {"\\\\@", scDateTimePicture},
    {"HYPERLINK", scHyperlink},
    {"TOC", scTOC},
    {"\\\\o", scTOC_From_Range},
    {"PAGEREF", scPage},
    {"PAGE", scPage},
    {"NUMPAGES", scNumPages},
    {"EMBED", scEmbed},
    {"EDITTIME", scEditTime},
    {"SPEICHERDAT", scSpeicherdat},
    {"DATEINAME", scDateIName},
    {"ADVANCE", scFieldAttributes},
    {"SEQ TEXT_BOX", scTextField},
    {"*", scUnknown},
    {"INCLUDEPICTURE", scIncludePicture},
};

TKxWordSysChar KindOfKeyword(const std::u16string& keyword) {
  for (const TKxWSysToken& t : kSysTokens) {
    const size_t n = std::strlen(t.text);
    if (keyword.size() < n) continue;
    bool match = true;
    for (size_t i = 0; i < n && match; ++i) {
      char16_t c = keyword[i];
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
      match = c == char16_t(static_cast<unsigned char>(t.text[i]));
    }
    if (match) return t.kind;
  }
  return scUnknown;
}

// Units the table of special characters does not name: document text.
inline bool IsOrdinary(char16_t c) {
  if (c >= 0x20) return true;
  switch (c) {
    case 0x04:
    case 0x0A:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E: return true;
    default: return false;
  }
}

std::u16string Trimmed(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= u' ') ++a;
  while (b > a && s[b - 1] <= u' ') --b;
  return std::u16string(s.substr(a, b - a));
}

}  // namespace

void TMSWordDocument::Fire(TKxWordSysChar kind, const std::u16string& value, std::u16string& result) {
  if (OnConvertSysChar) OnConvertSysChar(*this, kind, value, result);
}

void TMSWordDocument::OutText(const char16_t* p, size_t n, bool clean) {
  runText_ += int64_t(n);
  if (clean) runOut_->CheckedText(std::u16string_view(p, n));
  else runOut_->Text(std::u16string_view(p, n));
}

// Output of a special character other than document text: the markup of the format or the
// host's replacement, written as it is (it is no document text for the limit).
void TMSWordDocument::OutRaw(const std::u16string& s) {
  if (!s.empty() && !runOut_->Full()) runOut_->Current() += s;
}

// A field's displayed result goes out as the text and markup it was collected from, unless
// the host may have replaced it.
void TMSWordDocument::OutResult(char16_t ch, const std::u16string& result) {
  if (ch == 0x15 && !OnConvertSysChar) {
    if (doneFrom_ != std::u16string::npos) WriteFieldText(doneField_, doneFlags_, doneFrom_);
    doneFrom_ = std::u16string::npos;
    return;
  }
  OutRaw(result);
}

// Appends the field buffer from index on, escaping the units that are document text.
void TMSWordDocument::AppendFieldText(std::u16string& out, size_t from) const {
  size_t i = from;
  while (i < fieldBuffer_.size()) {
    size_t j = i;
    const char flag = fieldFlags_[i];
    while (j < fieldBuffer_.size() && fieldFlags_[j] == flag) ++j;
    const std::u16string_view part(fieldBuffer_.data() + i, j - i);
    if (flag) TTextWriter::AppendText(out, part, TextFormating());
    else out.append(part);
    i = j;
  }
}

void TMSWordDocument::WriteFieldText(const std::u16string& buffer, const std::string& flags, size_t from) {
  size_t i = from;
  while (i < buffer.size()) {
    size_t j = i;
    const char flag = flags[i];
    while (j < buffer.size() && flags[j] == flag) ++j;
    if (flag) OutText(buffer.data() + i, j - i);
    else if (!runOut_->Full()) runOut_->Current().append(buffer, i, j - i);
    i = j;
  }
}

void TMSWordDocument::FieldEnd(char16_t ch, std::u16string& result) {
  result.clear();
  doneFrom_ = std::u16string::npos;
  Fire(scFieldEnd, std::u16string(1, ch), result);
  if (fieldBuffer_.empty()) return;
  size_t start = 0;
  if (fieldBuffer_[start] == 0x13) ++start;
  if (start < fieldBuffer_.size() && fieldBuffer_[start] == u' ') ++start;
  std::u16string_view view(fieldBuffer_);
  view.remove_prefix(start);
  // P is 1-based: the separator, or the unit before the first " \" switch.
  size_t p = 0;
  size_t sep = view.find(char16_t(0x14));
  if (sep != std::u16string_view::npos) {
    p = sep + 1;
  } else {
    size_t sw = view.find(u" \\");
    p = sw == std::u16string_view::npos ? 0 : sw;
  }
  if (p > 0) {
    const std::u16string keyword = Trimmed(view.substr(0, p - 1));
    const TKxWordSysChar kind = KindOfKeyword(keyword);
    if (p < view.size() && view[p] == 0x14) ++p;
    if (kind != scEmbed) {
      result.clear();
      AppendFieldText(result, start + p);
      doneFrom_ = start + p;
    }
    Fire(kind, keyword, result);
  }
  // Kept for the writer (OutResult) until the next field ends.
  doneField_.swap(fieldBuffer_);
  doneFlags_.swap(fieldFlags_);
  fieldBuffer_.clear();
  fieldFlags_.clear();
  fieldCounter_ = 0;
}

void TMSWordDocument::ProcessSysCharacter(char16_t ch, bool isLast, std::u16string& result,
                                          char16_t& nextCh) {
  result.assign(1, ch);
  switch (ch) {
    case 0x00: result.clear(); return;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x1F:
      result.clear();
      Fire(scUnknown, std::u16string(1, ch), result);
      return;
    case 0x0C:
      // A page or section break ends its paragraph, unless a paragraph mark follows anyway.
      if (isLast || nextCh == 0x0D || nextCh == 0x0C) result.clear();
      else result = MarkupOf(TMarkup::PageBreakPara);
      Fire(scUnknown, std::u16string(1, ch), result);
      return;
    case 0x07: {
      TKxWordSysChar kind = scColumnEnd;
      result = u" ";
      if (!isLast && nextCh == 0x07) {
        kind = scRowEnd;
        result = MarkupOf(TMarkup::WordRowEnd);
        nextCh = 0x0A;
      }
      Fire(kind, std::u16string(1, ch), result);
      return;
    }
    case 0x09: Fire(scUnknown, std::u16string(1, ch), result); return;
    case 0x0B:
      result = MarkupOf(TMarkup::LineBreakCRLF);
      Fire(scUnknown, std::u16string(1, ch), result);
      return;
    case 0x0D:
      result = MarkupOf(TMarkup::WordParagraphEnd);
      Fire(scParagraphEnd, std::u16string(1, ch), result);
      return;
    case 0x13:
      fieldBuffer_.clear();
      fieldFlags_.clear();
      fieldCounter_ = 0;
      Fire(scFieldBegin, std::u16string(1, ch), result);
      return;
    case 0x14: Fire(scFieldMiddle, std::u16string(1, ch), result); return;
    case 0x15: FieldEnd(ch, result); return;
    default: return;
  }
}

void TMSWordDocument::AbandonField() {
  const char16_t mark = 0x96;
  OutText(&mark, 1);
  WriteFieldText(fieldBuffer_, fieldFlags_, 1);
  fieldBuffer_.clear();
  fieldFlags_.clear();
  fieldCounter_ = 0;
}

void TMSWordDocument::RunStep(char16_t ch, bool isLast, char16_t& next) {
  if (fieldCounter_ > 0 && ch == 0x13) {
    ProcessSysCharacter(0x15, isLast, scratch2_, next);
    OutResult(0x15, scratch2_);
  }
  if (fieldCounter_ > 200) AbandonField();
  ProcessSysCharacter(ch, isLast, scratch_, next);
  const bool text = IsOrdinary(ch);
  if (fieldBuffer_.empty() && ch != 0x13) {
    if (text) OutText(scratch_.data(), scratch_.size());
    else OutResult(ch, scratch_);
    if (listTable_ && (ch == 0x0D || ch == 0x07 || (ch == 0x0C && !scratch_.empty())))
      ParagraphEnd(pendingCp_);
  } else {
    fieldBuffer_ += scratch_;
    fieldFlags_.append(scratch_.size(), text ? 1 : 0);
    if (!scratch_.empty()) ++fieldCounter_;
  }
}

void TMSWordDocument::RunBegin(TTextWriter& w) {
  runOut_ = &w;
  runText_ = 0;
  hasPending_ = false;
  doneFrom_ = std::u16string::npos;
  pendingCp_ = chunkCp_ = -1;
  paraStart_ = w.Current().size();
}

void TMSWordDocument::ParagraphEnd(int64_t cp) {
  std::u16string& out = runOut_->Current();
  const size_t start = std::min(paraStart_, out.size());
  paraStart_ = out.size();
  if (cp < 0 || pieces_.empty()) return;
  const int64_t fc = ConvertCPToFC(int32_t(std::min<int64_t>(cp, INT32_MAX)));
  if (fc < 0 || fc > UINT32_MAX) return;
  std::u16string follow;
  std::u16string label = listTable_->Label(uint32_t(fc), follow);
  if (label.empty() || runOut_->Full()) return;
  std::u16string text;
  TTextWriter::AppendText(text, label, runOut_->Format());
  if (follow == u"\t") text += MarkupOf(TMarkup::WordLabelTab);
  else TTextWriter::AppendText(text, follow, runOut_->Format());
  out.insert(start, text);
  paraStart_ = out.size();
}

void TMSWordDocument::RunFeedAt(const char16_t* p, size_t n, int64_t cp) {
  chunkCp_ = cp;
  RunFeed(p, n);
  chunkCp_ = -1;
}

bool TMSWordDocument::RunFull() const { return runOut_ && runOut_->Full(); }

// Each unit is processed once its successor is known; the last one waits for the next
// chunk or for the end of the run. Runs of plain text outside fields are copied whole.
void TMSWordDocument::RunFeed(const char16_t* p, size_t n) {
  if (n == 0) return;
  size_t i = 0;
  if (!hasPending_) {
    pending_ = p[0];
    pendingCp_ = chunkCp_;
    hasPending_ = true;
    i = 1;
  }
  while (i < n) {
    if (fieldBuffer_.empty() && IsOrdinary(pending_) && IsOrdinary(p[i])) {
      // Text without control characters, then (seldom) ordinary units below U+0020.
      size_t j = i + 1;
      while (j < n && p[j] >= 0x20) ++j;
      bool clean = p[i] >= 0x20;
      while (j < n && IsOrdinary(p[j])) {
        clean = false;
        ++j;
      }
      // The waiting unit is the one before, unless it came with the last block or a row
      // end turned it into a line feed.
      if (i > 0 && pending_ == p[i - 1]) {
        OutText(p + i - 1, j - i, clean && pending_ >= 0x20);
      } else {
        OutText(&pending_, 1, pending_ >= 0x20);
        OutText(p + i, j - 1 - i, clean);
      }
      pending_ = p[j - 1];
      pendingCp_ = chunkCp_ < 0 ? -1 : chunkCp_ + int64_t(j - 1);
      i = j;
      continue;
    }
    char16_t next = p[i];
    RunStep(pending_, false, next);
    pending_ = next;
    pendingCp_ = chunkCp_ < 0 ? -1 : chunkCp_ + int64_t(i);
    ++i;
  }
}

void TMSWordDocument::RunEnd() {
  if (hasPending_) {
    char16_t next = 0;
    RunStep(pending_, true, next);
    hasPending_ = false;
  }
  if (fieldCounter_ > 0) AbandonField();
  runOut_ = nullptr;
}

// A run of Word text processed into one item of list, under the text limit (none when the
// special characters are not converted: the text is added as it is).
void TMSWordDocument::AddText(const std::u16string& value, TWideStrings& list) {
  const bool convert = ConvertSysCharacters();
  TTextWriter w(*this, list, TextFormating(), convert ? MaxTextLength() : 0);
  w.SetHoldEpilogue(false);
  if (!convert) {
    w.Text(value);
    w.EndItem();
    return;
  }
  RunBegin(w);
  RunFeed(value.data(), value.size());
  RunEnd();
  w.EndItem();
}

}  // namespace vextrel

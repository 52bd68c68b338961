#include "legacy/MSPalmDoc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/CodePages.h"

namespace vextrel {

namespace {
const char* kNotPalmDoc = "Not valid PalmDoc text file.";

uint16_t SwapU16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
}  // namespace

bool TPalmDocFile::IsPeanutFile() const {
  return std::memcmp(header_.type, "PNRD", 4) == 0 && std::memcmp(header_.creator, "PPRS", 4) == 0;
}

void TPalmDocFile::DecompressInto(const uint8_t* src, size_t length, std::string& out) {
  size_t p = 0;
  while (p < length) {
    uint8_t c = src[p++];
    if (c == 0) {
      out.push_back(' ');
    } else if (c <= 8) {
      size_t n = std::min<size_t>(c, length - p);
      out.append(reinterpret_cast<const char*>(src + p), n);
      p += n;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0xC0) {
      if (p >= length) break;  // a back-reference cut off by the record's end
      unsigned v = (static_cast<unsigned>(c) << 8) | src[p++];
      size_t distance = (v & 0x3FFF) >> 3;
      size_t len = (v & 7) + 3;
      // A distance of 0 or beyond the text produced so far refers to nothing: skip it.
      if (distance == 0 || distance > out.size()) continue;
      size_t from = out.size() - distance;
      if (distance >= len) {
        out.append(out, from, len);
      } else {
        for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
      }
    } else {
      out.push_back(' ');
      out.push_back(static_cast<char>(c ^ 0x80));
    }
  }
}

std::string TPalmDocFile::DecompressText(std::string_view source, uint16_t sourceLength,
                                         uint16_t recordSize) {
  std::string out;
  out.reserve(recordSize);
  DecompressInto(reinterpret_cast<const uint8_t*>(source.data()),
                 std::min<size_t>(sourceLength, source.size()), out);
  return out;
}

void TPalmDocFile::LoadFromFile(const std::string& fileName) {
  TMSWBaseDocument::LoadFromFile(fileName);
  TFileStream f(fileName, fmOpenRead);
  f.SetPosition(0);
  LoadFromStream(f);
}

void TPalmDocFile::FlushLines(size_t searchFrom, bool final) {
  // The book's lines become lines of the output: one item holds the complete lines decoded
  // so far, joined with CR LF; its last line break is the one the list adds when joined.
  size_t end;
  if (final) {
    end = pending_.size();
  } else {
    const void* nl = nullptr;
    if (searchFrom < pending_.size())
      nl = memrchr(pending_.data() + searchFrom, '\n', pending_.size() - searchFrom);
    if (!nl) return;
    end = static_cast<size_t>(static_cast<const char*>(nl) - pending_.data()) + 1;
  }
  if (end == 0) return;
  std::string_view body(pending_.data(), end);
  if (!final) body.remove_suffix(1);  // the last line feed
  const TMSTextFormating fmt = TextFormating();
  const char16_t* lineEnd = fmt == tfRTF ? u"\\par" : fmt == tfHTML ? u"<br>" : u"";
  std::u16string item;
  item.reserve(body.size() + 16);
  size_t start = 0;
  for (;;) {
    size_t nl = body.find('\n', start);
    std::string_view line =
        body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fmt == tfPlainText) {
      AppendAnsiToUnicode(item, line);
    } else {
      wide_.clear();
      AppendAnsiToUnicode(wide_, line);
      AppendEscaped(item, wide_, fmt);
    }
    if (nl == std::string_view::npos) {
      if (!final) item += lineEnd;
      break;
    }
    item += lineEnd;
    item += u"\r\n";
    start = nl + 1;
  }
  AddText(item, DocumentText());
  pending_.erase(0, end);
}

void TPalmDocFile::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  pending_.clear();
  stream.SetPosition(0);
  stream.ReadBuffer(&header_, sizeof header_);
  header_.numRecords = SwapU16(header_.numRecords);
  const bool palmDoc =
      std::memcmp(header_.type, "TEXt", 4) == 0 && std::memcmp(header_.creator, "REAd", 4) == 0;
  if (!palmDoc && !IsPeanutFile()) throw Exception(kNotPalmDoc);

  textRecords_ = static_cast<uint16_t>(header_.numRecords - 1);
  const int64_t streamSize = stream.Size();
  uint8_t entry[8];
  stream.SetPosition(78);
  stream.ReadBuffer(entry, sizeof entry);
  stream.SetPosition(GetU32BE(entry));
  if (IsPeanutFile()) {
    uint8_t rec0[116];
    stream.ReadBuffer(rec0, sizeof rec0);
    compression_ = GetU16BE(rec0);
    textRecords_ = static_cast<uint16_t>(GetU16BE(rec0 + 8) - 1);
    recordSize_ = 4096;
  } else {
    uint8_t rec0[16];
    stream.ReadBuffer(rec0, sizeof rec0);
    compression_ = GetU16BE(rec0);
    recordSize_ = GetU16BE(rec0 + 10);
  }
  if (!ParseItems().Contains(wpiText)) return;

  AddText(GetTextStart(), DocumentText());
  // The record list: one read for all entries that are present; a list cut short raises
  // the stream's read error when the missing entry is reached.
  const size_t n = textRecords_;
  std::vector<uint32_t> offsets;
  offsets.reserve(n + 1);
  std::string raw;
  std::string decoded;
  decoded.reserve(std::max<size_t>(recordSize_, 4096) + 64);
  auto offsetOf = [&](size_t i) -> uint32_t {
    while (offsets.size() <= i) {
      uint8_t e[8];
      stream.SetPosition(78 + 8 * static_cast<int64_t>(offsets.size()));
      stream.ReadBuffer(e, sizeof e);
      offsets.push_back(GetU32BE(e));
    }
    return offsets[i];
  };
  for (size_t i = 1; i <= n && !TextTruncated(); ++i) {
    int64_t start = offsetOf(i);
    int64_t end = i < n ? static_cast<int64_t>(offsetOf(i + 1)) : streamSize;
    start = std::min(start, streamSize);
    end = std::min(end, streamSize);
    if (end < start) end = start;  // a record ending before it starts holds nothing
    size_t len = static_cast<size_t>(end - start);
    raw.resize(len);
    stream.SetPosition(start);
    size_t got = len ? stream.Read(raw.data(), len) : 0;
    raw.resize(got);
    if (IsPeanutFile())
      for (char& b : raw) b = static_cast<char>(b ^ 0xA5);
    if (compression_ == 2) {
      decoded.clear();
      DecompressInto(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), decoded);
    }
    size_t before = pending_.size();
    pending_ += compression_ == 2 ? decoded : raw;
    FlushLines(before, false);
  }
  FlushLines(0, true);
  AddText(GetTextFinish(), DocumentText());
}

}  // namespace vextrel

#include "legacy/MSPalmDoc.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/CodePages.h"
#include "framework/TextSink.h"

namespace vextrel {

namespace {
const char* kNotPalmDoc = "Not valid PalmDoc text file.";

uint16_t SwapU16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t SwapU32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }
}  // namespace

bool TPalmDocFile::IsPeanutFile() const {
  return std::memcmp(header_.type, "PNRD", 4) == 0 && std::memcmp(header_.creator, "PPRS", 4) == 0;
}

void TPalmDocFile::DecompressRaw(const uint8_t* src, size_t length, ByteBuffer& out) {
  // The output grows in steps; between checks no code writes more than sixteen bytes
  // (a reference copies at most ten, in 8-byte blocks).
  const size_t base = out.size;
  out.Reserve(base + length + 64);
  char* o = out.data.get() + base;
  char* limit = out.data.get() + out.capacity - 16;
  size_t p = 0;
  while (p < length) {
    if (o >= limit) {
      size_t used = static_cast<size_t>(o - out.data.get());
      out.size = used;  // what Reserve keeps
      out.Reserve(used + (length - p) * 2 + 64);
      o = out.data.get() + used;
      limit = out.data.get() + out.capacity - 16;
    }
#if defined(__SSE2__)
    // A run of plain bytes (09 to 7F) is copied sixteen at a time.
    if (length - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + p));
      const unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(8))));
      if (plain & 1u) {
        const unsigned run = plain == 0xFFFFu ? 16u : static_cast<unsigned>(__builtin_ctz(~plain));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        o += run;
        p += run;
        continue;
      }
    }
#endif
    const uint8_t c = src[p++];
    if (c >= 0x09 && c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c >= 0xC0) {
      o[0] = ' ';
      o[1] = static_cast<char>(c ^ 0x80);
      o += 2;
    } else if (c == 0) {
      *o++ = ' ';
    } else if (c >= 0x80) {
      if (p >= length) break;  // a back-reference cut off by the record's end
      const unsigned v = (static_cast<unsigned>(c) << 8) | src[p++];
      const size_t distance = (v & 0x3FFF) >> 3;
      const size_t len = (v & 7) + 3;
      // A distance of 0 or beyond the text of this record refers to nothing: skip it.
      if (distance == 0 || distance > static_cast<size_t>(o - (out.data.get() + base))) continue;
      const char* from = o - distance;
      if (distance >= 8) {
        // Each block reads only bytes already produced, so overlapping copies come out
        // as the byte-by-byte definition gives them.
        std::memcpy(o, from, 8);
        std::memcpy(o + 8, from + 8, 8);
      } else {
        for (size_t i = 0; i < len; ++i) o[i] = from[i];
      }
      o += len;
    } else {
      // 1 to 8: that many bytes follow unchanged (fewer when the record ends).
      const size_t n = std::min<size_t>(c, length - p);
      std::memcpy(o, src + p, n);
      o += n;
      p += n;
    }
  }
  out.size = static_cast<size_t>(o - out.data.get());
}

void TPalmDocFile::DecompressInto(const uint8_t* src, size_t length, std::string& out) {
  ByteBuffer b;
  DecompressRaw(src, length, b);
  out.append(b.data.get(), b.size);
}

void TPalmDocFile::ByteBuffer::Reserve(size_t n) {
  if (n <= capacity) return;
  size_t cap = std::max(n, capacity * 2);
  std::unique_ptr<char[]> d(new char[cap]);
  if (size) std::memcpy(d.get(), data.get(), size);
  data = std::move(d);
  capacity = cap;
}

void TPalmDocFile::ByteBuffer::Append(const char* p, size_t n) {
  Reserve(size + n);
  if (n) std::memcpy(data.get() + size, p, n);
  size += n;
}

void TPalmDocFile::ByteBuffer::Consume(size_t n) {
  std::memmove(data.get(), data.get() + n, size - n);
  size -= n;
}

std::string TPalmDocFile::DecompressText(std::string_view source, uint16_t sourceLength,
                                         uint16_t recordSize) {
  std::string out;
  out.reserve(recordSize);
  DecompressInto(reinterpret_cast<const uint8_t*>(source.data()),
                 std::min<size_t>(sourceLength, source.size()), out);
  return out;
}

namespace {

// Calls line(text, last) for each line of body, its CR LF or LF taken off; the last line is
// what follows the last line feed.
template <typename Line>
void ForEachLine(std::string_view body, Line&& line) {
  size_t start = 0;
  for (;;) {
    const size_t nl = body.find('\n', start);
    std::string_view text =
        body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line(text, nl == std::string_view::npos);
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

}  // namespace

size_t TPalmDocFile::FormatLines(std::string_view body, bool endsWithBreak, TMSTextFormating fmt,
                                 int codePage, std::u16string& item, std::u16string& scratch) {
  const std::u16string_view lineBreak = TTextWriter::MarkupText(TMarkup::PalmLineBreak, fmt);
  const std::u16string_view lineEnd = TTextWriter::MarkupText(TMarkup::PalmLineEnd, fmt);
  size_t text = 0;
  ForEachLine(body, [&](std::string_view line, bool last) {
    text += TTextWriter::AppendAnsiText(item, line, codePage, fmt, scratch);
    if (!last) item += lineBreak;
    else if (endsWithBreak) item += lineEnd;
  });
  return text;
}

void TPalmDocFile::WriteLines(std::string_view body, bool endsWithBreak, const std::u16string& item,
                              size_t text) {
  TTextWriter& w = BodyWriter();
  if (static_cast<int64_t>(text) < w.Budget()) {
    w.Item(item, text);
    return;
  }
  // The limit falls inside these lines: they go to the writer one by one, which cuts them.
  ForEachLine(body, [&](std::string_view line, bool last) {
    w.AnsiText(line, AnsiCodePage());
    if (!last) w.Markup(TMarkup::PalmLineBreak);
    else if (endsWithBreak) w.Markup(TMarkup::PalmLineEnd);
  });
  w.EndItem();
}

void TPalmDocFile::FlushLines(size_t searchFrom, bool final) {
  // The book's lines become lines of the output: one item holds complete lines joined with
  // CR LF; its last line break is the one the list adds when it is joined.
  size_t end;
  const char* data = pending_.data.get();
  if (final) {
    end = pending_.size;
  } else {
    const void* nl = nullptr;
    if (searchFrom < pending_.size) nl = memrchr(data + searchFrom, '\n', pending_.size - searchFrom);
    if (!nl) return;
    end = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
  }
  if (end == 0) return;
  std::string_view body(data, end);
  if (!final) body.remove_suffix(1);  // the last line feed
  std::u16string item;
  item.reserve(body.size() + 16);
  const size_t text = FormatLines(body, !final, BodyWriter().Format(), AnsiCodePage(), item, wide_);
  WriteLines(body, !final, item, text);
  pending_.Consume(end);
}

bool TPalmDocFile::DecodeRecord(const uint8_t* bytes, size_t len, ByteBuffer& out,
                                std::string& scratch) const {
  if (IsPeanutFile()) {
    scratch.assign(reinterpret_cast<const char*>(bytes), len);
    for (char& b : scratch) b = static_cast<char>(b ^ 0xA5);
    bytes = reinterpret_cast<const uint8_t*>(scratch.data());
  }
  const size_t before = out.size;
  if (compression_ == 2) {
    DecompressRaw(bytes, len, out);
  } else {
    out.Append(reinterpret_cast<const char*>(bytes), maxRecord_ ? std::min(len, maxRecord_ + 1) : len);
  }
  // A record holds at most the record size of text: the bytes past it are damage.
  if (!maxRecord_ || out.size - before <= maxRecord_) return false;
  out.size = before + maxRecord_;
  return true;
}

namespace {
// Records decoded as one piece of text (by a worker, or in turn on the caller's thread).
constexpr size_t kBatch = 64;
}  // namespace

void TPalmDocFile::SplitBatch(std::string_view text, TMSTextFormating fmt, int codePage, Part& part,
                              std::u16string& scratch) {
  part.head.clear();
  part.middle.clear();
  part.hasMiddle = false;
  const size_t lf = text.find('\n');
  part.hasBreak = lf != std::string_view::npos;
  if (!part.hasBreak) {
    part.tail.assign(text);
    return;
  }
  const size_t lastLf = text.rfind('\n');
  part.head.assign(text.substr(0, lf + 1));
  if (lastLf > lf) {
    part.hasMiddle = true;
    part.middleText =
        FormatLines(text.substr(lf + 1, lastLf - lf - 1), true, fmt, codePage, part.middle, scratch);
  }
  part.tail.assign(text.substr(lastLf + 1));
}

void TPalmDocFile::AddPart(const Part& part) {
  if (part.hasBreak) {
    pending_.Append(part.head.data(), part.head.size());
    FlushLines(0, false);
    if (part.hasMiddle) BodyWriter().Item(part.middle, part.middleText);
  }
  pending_.Append(part.tail.data(), part.tail.size());
}

void TPalmDocFile::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  pending_.size = 0;
  stream.SetPosition(0);
  stream.ReadBuffer(&header_, sizeof header_);
  // The header is kept in host byte order.
  header_.attributes = SwapU16(header_.attributes);
  header_.version = SwapU16(header_.version);
  header_.creationDate = SwapU32(header_.creationDate);
  header_.modificationDate = SwapU32(header_.modificationDate);
  header_.lastBackupDate = SwapU32(header_.lastBackupDate);
  header_.modificationNumber = SwapU32(header_.modificationNumber);
  header_.appInfoOffset = SwapU32(header_.appInfoOffset);
  header_.sortInfoOffset = SwapU32(header_.sortInfoOffset);
  header_.uniqueIDSeed = SwapU32(header_.uniqueIDSeed);
  header_.nextRecordList = SwapU32(header_.nextRecordList);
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
    maxRecord_ = 0;  // the size is not the book's own
  } else {
    uint8_t rec0[16];
    stream.ReadBuffer(rec0, sizeof rec0);
    compression_ = GetU16BE(rec0);
    recordSize_ = GetU16BE(rec0 + 10);
    maxRecord_ = recordSize_;
  }
  if (!ParseItems().Contains(wpiText)) return;

  TTextWriter& w = BodyWriter();
  w.BeginDocument();
  // The record list, as far as the stream holds it; a list cut short raises the stream's
  // read error when the missing entry is reached, after the records before it.
  const size_t n = textRecords_;
  const int64_t listEnd = std::min<int64_t>(streamSize, 78 + 8 * static_cast<int64_t>(n + 1));
  const size_t present = listEnd > 78 ? static_cast<size_t>((listEnd - 78) / 8) : 0;
  std::vector<uint32_t> offsets(present);
  {
    std::string list(present * 8, '\0');
    stream.SetPosition(78);
    stream.ReadBuffer(list.data(), list.size());
    for (size_t i = 0; i < present; ++i)
      offsets[i] = GetU32BE(reinterpret_cast<const uint8_t*>(list.data()) + 8 * i);
  }
  // Record i spans [start, end): its offset to the next record's (the end of the stream
  // for the last). The text records lie one after the other: one that starts beyond the end
  // of the stream, ends before it starts or begins inside the record before it is passed
  // over. The records before a missing entry are read, then the read error is raised.
  Ranges ranges(1);
  std::vector<size_t> beyond, disordered;  // the records passed over
  std::exception_ptr missing;
  int64_t reach = 0;  // the end of the last record kept
  for (size_t i = 1; i <= n; ++i) {
    if (i >= present || (i < n && i + 1 >= present)) {
      try {
        uint8_t e[8];
        stream.SetPosition(78 + 8 * static_cast<int64_t>(i < present ? i + 1 : i));
        stream.ReadBuffer(e, sizeof e);
      } catch (...) {
        missing = std::current_exception();
        break;
      }
    }
    const int64_t start = offsets[i];
    const int64_t end = i < n ? offsets[i + 1] : streamSize;
    if (start > streamSize) {
      beyond.push_back(i);
      ranges.emplace_back(0, 0);
    } else if (end < start || start < reach) {
      disordered.push_back(i);
      ranges.emplace_back(0, 0);
    } else {
      reach = std::min(end, streamSize);
      ranges.emplace_back(start, reach);
    }
  }
  const size_t readable = ranges.size() - 1;
  const uint8_t* memory = stream.Memory();
  size_t reached = readable;  // the records read (fewer when the limit stops the reading)
  size_t overlong = 0;
  if (threads_ > 1 && memory && readable >= kBatch && w.Budget() == INT64_MAX) {
    // Map every record up front: page faults taken by several threads at once contend.
    stream.PrefetchRange(ranges[1].first, streamSize - ranges[1].first);
    overlong = LoadRecordsInParallel(memory, ranges);
  } else {
    // Without a limit the records are taken in the workers' batches, so that the text comes
    // in the same items; with one they are read one after the other: the reading stops soon,
    // and the lines that reach the limit are cut from their bytes.
    const bool batches = w.Budget() == INT64_MAX;
    std::string raw, scratch;
    ByteBuffer batch;
    Part part;
    for (size_t i = 1; i <= readable; ++i) {
      if (TextTruncated()) {
        reached = i - 1;
        break;
      }
      auto [start, end] = ranges[i];
      size_t len = static_cast<size_t>(end - start);
      const uint8_t* bytes;
      if (memory) {
        bytes = memory + start;  // the record as it lies in memory
      } else {
        raw.resize(len);
        stream.SetPosition(start);
        len = len ? stream.Read(raw.data(), len) : 0;
        bytes = reinterpret_cast<const uint8_t*>(raw.data());
      }
      if (!batches) {
        const size_t before = pending_.size;
        overlong += DecodeRecord(bytes, len, pending_, scratch);
        FlushLines(before, false);
        continue;
      }
      overlong += DecodeRecord(bytes, len, batch, scratch);
      if (i % kBatch == 0 || i == readable) {
        SplitBatch(std::string_view(batch.data.get(), batch.size), w.Format(), AnsiCodePage(), part, wide_);
        AddPart(part);
        batch.size = 0;
      }
    }
  }
  // What could not be read, as far as the reading went.
  auto upTo = [reached](const std::vector<size_t>& records) {
    return static_cast<int64_t>(std::upper_bound(records.begin(), records.end(), reached) - records.begin());
  };
  if (const int64_t k = upTo(beyond))
    AddWarning(TWarningKind::Incomplete,
               Format("text records that lie beyond the end of the file, their text lost: %d", {k}));
  if (const int64_t k = upTo(disordered))
    AddWarning(TWarningKind::Skipped,
               Format("the record list is damaged: text records that end before they start "
                      "or overlap the one before, left out: %d",
                      {k}));
  if (overlong)
    AddWarning(TWarningKind::Skipped,
               Format("text records longer than the book's record size of %d bytes, the "
                      "bytes past it left out: %d",
                      {static_cast<int64_t>(maxRecord_), static_cast<int64_t>(overlong)}));
  // The text before a missing entry is kept, its last line too.
  FlushLines(0, true);
  if (missing && !TextTruncated()) std::rethrow_exception(missing);
  w.EndDocument();
}

size_t TPalmDocFile::LoadRecordsInParallel(const uint8_t* memory, const Ranges& ranges) {
  // Workers decode batches of records ahead of the caller's thread, which adds their text
  // in order (AddPart). Workers stay a few batches ahead, in a ring of slots whose buffers
  // are reused, so memory follows the window, not the size of the book.
  struct Slot {
    bool ready = false;
    Part part;
  };
  const size_t n = ranges.size() - 1;
  const size_t batches = (n + kBatch - 1) / kBatch;
  const size_t workers = std::min<size_t>(static_cast<size_t>(threads_), 16);
  const size_t window = workers + 2;
  const TMSTextFormating fmt = BodyWriter().Format();
  const int codePage = AnsiCodePage();
  std::vector<Slot> ring(window);
  // The slots' buffers are made here, on the caller's thread, at the size a record
  // normally needs, so that the workers seldom allocate (heaps growing in several threads
  // contend with each other and with page faults).
  const size_t expected = std::max<size_t>(recordSize_, 4096) + 64;
  for (Slot& slot : ring) {
    slot.part.head.reserve(expected);
    slot.part.tail.reserve(expected);
    slot.part.middle.reserve(kBatch * expected * 2);  // room for markup and escapes too
  }
  std::mutex mu;
  std::condition_variable workCv, readyCv;
  size_t nextBatch = 0, consumedBatch = 0;
  bool stop = false;

  auto worker = [&]() {
    ByteBuffer buf;
    std::string scratch;
    std::u16string wide;
    for (;;) {
      size_t b;
      {
        std::unique_lock<std::mutex> lock(mu);
        workCv.wait(lock, [&] { return stop || nextBatch >= batches || nextBatch < consumedBatch + window; });
        if (stop || nextBatch >= batches) return;
        b = nextBatch++;
      }
      // The slot is free: the batch that used it last has been consumed.
      Slot& slot = ring[b % window];
      const size_t first = 1 + b * kBatch, last = std::min(n, first + kBatch - 1);
      // The batch's records, one after the other, are one piece of text.
      buf.size = 0;
      slot.part.overlong = 0;
      for (size_t i = first; i <= last; ++i)
        slot.part.overlong += DecodeRecord(
            memory + ranges[i].first, static_cast<size_t>(ranges[i].second - ranges[i].first), buf, scratch);
      SplitBatch(std::string_view(buf.data.get(), buf.size), fmt, codePage, slot.part, wide);
      {
        std::lock_guard<std::mutex> lock(mu);
        slot.ready = true;
      }
      readyCv.notify_one();
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 0; t < workers; ++t) pool.emplace_back(worker);
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    workCv.notify_all();
    for (auto& t : pool) t.join();
  };
  size_t overlong = 0;
  try {
    for (size_t b = 0; b < batches; ++b) {
      Slot& slot = ring[b % window];
      {
        std::unique_lock<std::mutex> lock(mu);
        readyCv.wait(lock, [&] { return slot.ready; });
      }
      // The slot is ours until it is handed back below.
      AddPart(slot.part);
      overlong += slot.part.overlong;
      {
        std::lock_guard<std::mutex> lock(mu);
        slot.ready = false;
        consumedBatch = b + 1;
      }
      workCv.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return overlong;
}

}  // namespace vextrel

// VBA projects: decompression of compressed containers, the "dir" stream, the
// "_VBA_PROJECT" cache and the module sources.
#include "word/KxWVBA.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>

#include "framework/CodePages.h"
#include "framework/Streams.h"

namespace vextrel {

namespace {

constexpr size_t kChunkSize = 4096;
// Storages below the project storage that are searched (the modules live one level down).
constexpr int kMaxVBADepth = 8;

// Offset bits of a copy token for the bytes already produced in the chunk.
int CopyTokenOffsetBits(size_t produced) {
  int bits = 4;
  while (bits < 12 && (size_t(1) << bits) < produced) ++bits;
  return bits;
}

// UTF-16LE bytes to a string (an odd last byte is dropped).
std::u16string Utf16Bytes(std::string_view b) {
  std::u16string r(b.size() / 2, u'\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = char16_t(uint8_t(b[2 * i]) | (uint8_t(b[2 * i + 1]) << 8));
  return r;
}

// Case folding for matching stream names: ASCII, Latin-1, Greek and Cyrillic capitals.
char16_t FoldChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB) || (c >= 0x410 && c <= 0x42F))
    return char16_t(c + 32);
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

std::u16string FoldName(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r) c = FoldChar(c);
  return r;
}

// The whole stream, or empty when it cannot be opened or read.
bool ReadWholeStream(const TOleStorage& storage, const std::u16string& name, std::string& out) {
  try {
    std::unique_ptr<TStream> s = storage.OpenChildStream(name);
    if (!s) return false;
    s->SetPosition(0);
    out = s->ReadRest();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Calls visit(storage, element) for every element below root, storages breadth first, at
// most kMaxVBADepth levels down. A storage that cannot be opened is skipped.
template <typename Visit>
void WalkStorage(const TOleStorage& root, Visit&& visit) {
  struct Level {
    std::unique_ptr<TOleStorage> owned;
    const TOleStorage* storage;
    int depth;
  };
  std::deque<Level> queue;
  queue.push_back(Level{nullptr, &root, 0});
  while (!queue.empty()) {
    Level level = std::move(queue.front());
    queue.pop_front();
    std::vector<TOleElement> elements;
    try {
      elements = level.storage->EnumElements();
    } catch (const Exception&) {
      continue;
    }
    for (const TOleElement& el : elements) {
      if (el.Type == oetStorage) {
        if (level.depth + 1 > kMaxVBADepth) continue;
        try {
          std::unique_ptr<TOleStorage> child = level.storage->OpenChildStorage(el.Name);
          if (child) {
            const TOleStorage* p = child.get();
            queue.push_back(Level{std::move(child), p, level.depth + 1});
          }
        } catch (const Exception&) {
        }
      } else if (el.Type == oetStream) {
        visit(*level.storage, el);
      }
    }
  }
}

// Little-endian reads from a byte string that fail instead of reading past its end.
class TByteReader {
 public:
  explicit TByteReader(std::string_view d) : d_(d) {}
  size_t Pos() const { return pos_; }
  size_t Left() const { return d_.size() - pos_; }
  bool Skip(size_t n) {
    if (n > Left()) {
      pos_ = d_.size();
      return false;
    }
    pos_ += n;
    return true;
  }
  bool Peek16(uint32_t& v) const {
    if (Left() < 2) return false;
    v = GetU16LE(reinterpret_cast<const uint8_t*>(d_.data()) + pos_);
    return true;
  }
  bool U8(uint32_t& v) {
    if (Left() < 1) return false;
    v = uint8_t(d_[pos_++]);
    return true;
  }
  bool U16(uint32_t& v) {
    if (Left() < 2) return false;
    v = GetU16LE(reinterpret_cast<const uint8_t*>(d_.data()) + pos_);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = GetU32LE(reinterpret_cast<const uint8_t*>(d_.data()) + pos_);
    pos_ += 4;
    return true;
  }
  bool Bytes(size_t n, std::string_view& v) {
    if (n > Left()) return false;
    v = d_.substr(pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

// A name field of a record: its bytes, or nothing when it is over the limit.
std::string_view NameField(std::string_view data) {
  return data.size() > kVBAMaxRecord ? std::string_view() : data;
}

// The library identifier at the start of a reference record (a 32-bit size, then the text).
std::string_view LibIdOf(std::string_view record) {
  TByteReader r(record);
  uint32_t n = 0;
  std::string_view v;
  if (!r.U32(n) || n > kVBAMaxRecord || !r.Bytes(n, v)) return {};
  return v;
}

}  // namespace

bool VBADecompress(const uint8_t* p, size_t n, std::string& out, uint64_t limit) {
  if (n == 0 || p[0] != 1) return false;
  const size_t outStart = out.size();
  auto room = [&](size_t more) { return uint64_t(out.size() - outStart) + more <= limit; };
  size_t pos = 1;
  while (pos < n) {
    if (n - pos < 2) return false;
    const uint16_t header = GetU16LE(p + pos);
    if (((header >> 12) & 7) != 3) return false;  // not a chunk header
    const size_t chunkSize = (header & 0x0FFF) + 3;
    const bool truncated = chunkSize > n - pos;
    const size_t chunkEnd = truncated ? n : pos + chunkSize;
    pos += 2;
    const size_t chunkStart = out.size();
    if (!(header & 0x8000)) {
      // A raw chunk: 4096 bytes as they are.
      const size_t take = std::min(kChunkSize, n - pos);
      if (!room(take)) return false;
      out.append(reinterpret_cast<const char*>(p + pos), take);
      pos += take;
      if (take < kChunkSize) return false;
      continue;
    }
    while (pos < chunkEnd) {
      const uint8_t flags = p[pos++];
      for (int bit = 0; bit < 8 && pos < chunkEnd; ++bit) {
        const size_t produced = out.size() - chunkStart;
        if (!(flags & (1u << bit))) {
          if (produced >= kChunkSize || !room(1)) return false;
          out.push_back(char(p[pos++]));
          continue;
        }
        if (chunkEnd - pos < 2) return false;
        const uint16_t token = GetU16LE(p + pos);
        pos += 2;
        const int offsetBits = CopyTokenOffsetBits(produced);
        const size_t length = (token & (0xFFFFu >> offsetBits)) + 3;
        const size_t distance = (size_t(token) >> (16 - offsetBits)) + 1;
        // A copy from before the start of the output ends the container.
        if (distance > out.size() - outStart) return false;
        if (produced + length > kChunkSize || !room(length)) return false;
        const size_t from = out.size() - distance;
        for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
      }
    }
    if (truncated) return false;
  }
  return true;
}

TVBADirInfo ReadVBADir(std::string_view data, int ansiCodePage) {
  TVBADirInfo info;
  struct RawModule {
    std::string_view name, nameUnicode, stream, streamUnicode;
    uint32_t offset = 0;
    bool hasOffset = false;
  };
  std::vector<RawModule> modules;
  std::vector<std::string_view> references;
  uint32_t codePage = 0;
  TByteReader r(data);
  for (;;) {
    uint32_t id = 0, size = 0;
    if (!r.U16(id) || !r.U32(size)) break;
    // The version record's size field says 4, but 6 bytes follow it.
    const size_t dataSize = id == 0x0009 ? 6 : size;
    std::string_view v;
    if (!r.Bytes(dataSize, v)) break;
    if (id == 0x0010) {
      info.Complete = true;
      break;
    }
    RawModule* m = modules.empty() ? nullptr : &modules.back();
    switch (id) {
      case 0x0003:  // project code page
        if (v.size() >= 2) codePage = GetU16LE(reinterpret_cast<const uint8_t*>(v.data()));
        break;
      case 0x000D:  // registered reference: its library identifier
      case 0x000E:  // project reference: the absolute one
      case 0x002F:  // control reference: the twiddled one
        if (!LibIdOf(v).empty()) references.push_back(LibIdOf(v));
        break;
      case 0x0019:  // a module begins with its name
        modules.emplace_back();
        modules.back().name = NameField(v);
        break;
      case 0x0047:
        if (m) m->nameUnicode = NameField(v);
        break;
      case 0x001A:
        if (m) m->stream = NameField(v);
        break;
      case 0x0032:
        if (m) m->streamUnicode = NameField(v);
        break;
      case 0x0031:
        if (m && v.size() >= 4) {
          m->offset = GetU32LE(reinterpret_cast<const uint8_t*>(v.data()));
          m->hasOffset = true;
        }
        break;
      default: break;
    }
  }
  if (codePage != 0 && codePage != CP_UTF16LE && codePage != CP_UTF16BE && IsCodePageSupported(int(codePage)))
    info.CodePage = int(codePage);
  const int page = info.CodePage ? info.CodePage : ansiCodePage;
  for (std::string_view ref : references) info.References.push_back(AnsiToUnicode(ref, page));
  for (const RawModule& raw : modules) {
    TVBADirModule m;
    m.Name = raw.nameUnicode.size() >= 2 ? Utf16Bytes(raw.nameUnicode) : AnsiToUnicode(raw.name, page);
    m.StreamName =
        raw.streamUnicode.size() >= 2 ? Utf16Bytes(raw.streamUnicode) : AnsiToUnicode(raw.stream, page);
    m.SourceOffset = raw.offset;
    m.HasOffset = raw.hasOffset;
    info.Modules.push_back(std::move(m));
  }
  return info;
}

void ReadVBAProjectCache(std::string_view data, TVBAProjectItems& items) {
  TByteReader r(data);
  if (!r.Skip(34)) return;
  // Reference records, until a length too short for one (that length is the next field).
  bool secondControl = false;
  for (;;) {
    uint32_t n = 0;
    if (!r.Peek16(n)) break;
    if (n < 6) break;
    r.Skip(2);
    if (r.Left() == 0) break;
    std::string_view bytes;
    r.Bytes(std::min<size_t>(n, r.Left()), bytes);
    if (n > kVBAMaxRecord) continue;  // longer than any reference: skipped
    TVBAProjectItem& item = items.Add();
    item.Reference = Utf16Bytes(bytes);
    const std::u16string_view kind = std::u16string_view(item.Reference).substr(0, 3);
    if (kind == u"*\\G" || kind == u"*\\H") {
      r.Skip(12);
    } else if (kind == u"*\\C" || kind == u"*\\D") {
      if (secondControl) r.Skip(12);
      secondControl = !secondControl;
    }
  }

  uint32_t count = 0;
  if (!r.Skip(132) || !r.U16(count)) return;
  // A module's item is taken only once all of its fields were read.
  for (uint32_t j = 0; j < count; ++j) {
    uint32_t n = 0, x = 0, y = 0, z = 0, offset = 0;
    std::string_view name, stream;
    if (!r.U16(n) || !r.Bytes(n, name)) return;
    if (!r.U16(n) || !r.Bytes(n, stream)) return;
    if (!r.U16(x)) return;
    if (x == 0xFFFF) {
      if (!r.Skip(2) || !r.U16(y) || !r.Skip(y)) return;
    } else if (!r.Skip(size_t(x) + 2)) {
      return;
    }
    if (!r.Skip(8) || !r.U8(z) || !r.Skip(8 * size_t(z) + 6) || !r.U32(offset) || !r.Skip(2)) return;
    TVBAProjectItem& item = int(j) < items.Count() ? items.Item(int(j)) : items.Add();
    item.ModuleName = Utf16Bytes(NameField(name));
    item.StreamName = Utf16Bytes(NameField(stream));
    item.SourceOffset = offset;
  }
}

void LoadVBAProject(const TOleStorage& storage, TVBAProjectItems& items, std::string& projectText,
                    uint64_t limit, int ansiCodePage) {
  std::string dirData, cacheData;
  bool haveProject = false, haveDir = false, haveCache = false;
  WalkStorage(storage, [&](const TOleStorage& st, const TOleElement& el) {
    if (!haveProject && el.Name == u"PROJECT") {
      haveProject = ReadWholeStream(st, el.Name, projectText);
    } else if (!haveDir && el.Name == u"dir") {
      haveDir = ReadWholeStream(st, el.Name, dirData);
    } else if (!haveCache && el.Name == u"_VBA_PROJECT") {
      haveCache = ReadWholeStream(st, el.Name, cacheData);
    }
  });

  TVBADirInfo dir;
  if (haveDir) {
    std::string plain;
    VBADecompress(reinterpret_cast<const uint8_t*>(dirData.data()), dirData.size(), plain, limit);
    dir = ReadVBADir(plain, ansiCodePage);
  }
  items.SetCodePage(dir.CodePage);
  if (!dir.Modules.empty()) {
    for (const std::u16string& ref : dir.References) items.Add().Reference = ref;
    int j = 0;
    for (const TVBADirModule& m : dir.Modules) {
      if (!m.HasOffset) continue;  // no source to be found
      TVBAProjectItem& item = j < items.Count() ? items.Item(j) : items.Add();
      ++j;
      item.ModuleName = m.Name;
      item.StreamName = m.StreamName;
      item.SourceOffset = m.SourceOffset;
    }
    return;
  }
  if (haveCache) ReadVBAProjectCache(cacheData, items);
}

void DecompressVBAModules(const TOleStorage& storage, TVBAProjectItems& items, uint64_t limit) {
  // Each item by its stream's name (the module name when the stream has none); the first
  // item of a name wins, and each is decompressed once.
  std::unordered_map<std::u16string, int> byName;
  for (int i = 0; i < items.Count(); ++i) {
    const TVBAProjectItem& item = items.Item(i);
    const std::u16string& name = item.StreamName.empty() ? item.ModuleName : item.StreamName;
    if (!name.empty()) byName.emplace(FoldName(name), i);
  }
  if (byName.empty()) return;
  std::vector<bool> done(size_t(items.Count()), false);
  uint64_t left = limit;
  WalkStorage(storage, [&](const TOleStorage& st, const TOleElement& el) {
    auto it = byName.find(FoldName(el.Name));
    if (it == byName.end() || done[size_t(it->second)] || left == 0) return;
    done[size_t(it->second)] = true;
    TVBAProjectItem& item = items.Item(it->second);
    item.Source.clear();
    std::string data;
    if (!ReadWholeStream(st, el.Name, data) || item.SourceOffset >= data.size()) return;
    VBADecompress(reinterpret_cast<const uint8_t*>(data.data()) + item.SourceOffset,
                  data.size() - item.SourceOffset, item.Source, left);
    left -= std::min<uint64_t>(left, item.Source.size());
  });
}

void AddVBAMacros(const TVBAProjectItems& items, TWideStrings& list, int ansiCodePage) {
  for (int i = 0; i < items.Count(); ++i) {
    const TVBAProjectItem& item = items.Item(i);
    if (item.Source.empty()) continue;
    list.Add(u"'===================================");
    list.Add(u"'  Macro(s) from " + item.ModuleName);
    list.Add(u"'===================================");
    std::u16string source = AnsiToUnicode(item.Source, items.CodePage() ? items.CodePage() : ansiCodePage);
    source += u"\r\n";
    list.Add(std::move(source));
  }
}

}  // namespace vextrel

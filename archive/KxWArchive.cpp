/*
 * Recognises archives by their signatures and reads them through libarchive, giving out regular
 * members as child documents. LoadFromStream opens one handle over the stream, fed by the
 * callbacks that work on Source, and walks it header by header. A child reads through
 * TMemberStream from that same handle, so its bytes are there only while the walk stands on it.
 * Decompress takes a shorter way for a buffer in memory that is one compressed stream. The
 * signature and name helpers need no library and also work in a build without it, where loading
 * raises NotBuiltIn.
 */
#include "archive/KxWArchive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/Exceptions.h"
#include "framework/TextSink.h"

#if VEXTREL_HAVE_LIBARCHIVE
#include "archive/ArchiveLibrary.h"
#endif

namespace vextrel {

namespace {

bool At(const uint8_t* d, size_t size, size_t offset, std::string_view sig) {
  return size >= offset + sig.size() && std::memcmp(d + offset, sig.data(), sig.size()) == 0;
}

// A TAR header block: its checksum adds up (old archives have no "ustar" magic).
bool TarChecksum(const uint8_t* d, size_t size) {
  if (size < 512) return false;
  unsigned stored = 0;
  bool digits = false;
  // The checksum field holds octal digits; blanks or NULs may come before them, and one after them
  // ends the number: "006273" and a NUL read as 3259.
  for (size_t i = 148; i < 156; ++i) {
    const uint8_t c = d[i];
    if (c >= '0' && c <= '7') {
      stored = stored * 8 + (c - '0');
      digits = true;
    } else if (c != ' ' && c != 0) {
      return false;
    } else if (digits) {
      break;
    }
  }
  if (!digits || d[0] == 0) return false;
  unsigned sum = 0;
  // The sum counts the checksum field itself as eight blanks, whatever it holds, because that is
  // how the stored value was made.
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : d[i];
  return sum == stored;
}

}  // namespace

std::string ArchiveSignature(const uint8_t* d, size_t size) {
  if (At(d, size, 0, "PK\x03\x04") || At(d, size, 0, "PK\x05\x06") || At(d, size, 0, "PK\x07\x08"))
    return "zip";
  if (At(d, size, 257, "ustar") || TarChecksum(d, size)) return "tar";
  if (At(d, size, 0, "7z\xBC\xAF\x27\x1C")) return "7z";
  if (At(d, size, 0, "070707") || At(d, size, 0, "070701") || At(d, size, 0, "070702")) return "cpio";
  // The old binary form stores octal 070707, which is 0x71C7, as a 16-bit word in either byte
  // order.
  if (size >= 2 && ((d[0] == 0xC7 && d[1] == 0x71) || (d[0] == 0x71 && d[1] == 0xC7))) return "cpio";
  // This needs at least 32774 bytes (0x8001 plus five), so a shorter beginning of an ISO image is
  // not recognised here.
  if (At(d, size, 0x8001, "CD001")) return "iso9660";
  if (At(d, size, 0, "\x1F\x8B\x08")) return "gzip";
  if (At(d, size, 0, "BZh") && size > 3 && d[3] >= '1' && d[3] <= '9') return "bzip2";
  // The length is given because the signature ends in a NUL, at which a plain literal would be cut
  // to five bytes.
  if (At(d, size, 0,
         std::string_view("\xFD"
                          "7zXZ\0",
                          6)))
    return "xz";
  if (At(d, size, 0, "\x28\xB5\x2F\xFD")) return "zstd";
  return "";
}

std::string TArchiveFile::InnerName(const std::string& fileName) {
  std::string base = fileName.substr(fileName.find_last_of('/') + 1);
  const size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return base;
  std::string ext = base.substr(dot);
  // Case is folded for the comparison only, so "A.TGZ" gives "A.tar".
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (ext == ".tgz" || ext == ".tbz" || ext == ".tbz2" || ext == ".txz" || ext == ".tzst")
    return base.substr(0, dot) + ".tar";
  if (ext == ".gz" || ext == ".bz2" || ext == ".xz" || ext == ".zst" || ext == ".z")
    return base.substr(0, dot);
  return base;
}

#if VEXTREL_HAVE_LIBARCHIVE

namespace {

// The library's functions; the first call loads it.
const TArchiveLibrary& L() { return ArchiveLibrary(); }

struct ArchiveFree {
  void operator()(archive* a) const { L().read_free(a); }
};

// The archive's bytes for libarchive, in blocks: in place when the stream holds them in
// memory (a mapped file gives the pages behind the reading back, so that a large archive
// read in one pass never stays resident), else read from the stream.
struct Source {
  static constexpr size_t kBlock = size_t(1) << 20;
  static constexpr int64_t kKeep = int64_t(16) << 20;  // resident behind the position
  TStream* stream;
  const uint8_t* mem = nullptr;
  // pos and released count from mem, and base is where mem lies in the stream; what is below
  // released was given back already.
  int64_t base = 0, size = 0, pos = 0, released = 0;
  std::unique_ptr<char[]> block;
};

la_ssize_t ReadSource(archive*, void* data, const void** buffer) {
  auto* s = static_cast<Source*>(data);
  if (!s->mem) {
    if (!s->block) s->block.reset(new char[Source::kBlock]);
    *buffer = s->block.get();
    return static_cast<la_ssize_t>(s->stream->Read(s->block.get(), Source::kBlock));
  }
  const int64_t n =
      std::min<int64_t>(static_cast<int64_t>(Source::kBlock), std::max<int64_t>(s->size - s->pos, 0));
  *buffer = s->mem + s->pos;
  s->pos += n;
  // Pages go back in large steps: reading straight on in 1 MiB blocks, the first release comes at
  // 33 MiB, gives back 17 and keeps 16, which include the block being handed out now.
  if (s->pos - s->released > 2 * Source::kKeep) {
    // The pages come back from the file should a seek go back to them.
    const int64_t upTo = s->pos - Source::kKeep;
    s->stream->ReleaseRange(s->base + s->released, upTo - s->released);
    s->released = upTo;
  }
  return static_cast<la_ssize_t>(n);
}

la_int64_t SkipSource(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<Source*>(data);
  if (!s->mem) return 0;  // libarchive reads through what it cannot skip
  const int64_t n = std::min<int64_t>(request, std::max<int64_t>(s->size - s->pos, 0));
  s->pos += n;
  return n;
}

la_int64_t SeekSource(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(data);
  if (!s->mem) return ARCHIVE_FATAL;
  const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->pos + offset : s->size + offset;
  if (to < 0 || to > s->size) return ARCHIVE_FATAL;
  s->pos = to;
  // Pages from here on may be read again, so they count as not yet released; otherwise a second
  // pass over them would leave them resident.
  if (s->released > to) s->released = to;
  return to;
}

std::string ArchiveError(archive* a) {
  const char* e = L().error_string(a);
  return e && *e ? std::string(e) : std::string("unknown error");
}

// A member's bytes as libarchive decompresses them, read once from the start.
class TMemberStream : public TStream {
 public:
  // Borrows the handle and reads whatever entry it stands on, so it must not be used after the
  // next read_next_header or once the handle is freed.
  TMemberStream(archive* a, int64_t size) : a_(a), size_(size) {}
  size_t Read(void* buffer, size_t count) override {
    size_t done = 0;
    // libarchive may return less than was asked for, so the loop goes on until the buffer is full;
    // a short count therefore means the member has ended.
    while (done < count && !end_) {
      const la_ssize_t got = L().read_data(a_, static_cast<char*>(buffer) + done, count - done);
      if (got < 0)
        throw Exception("The archive member cannot be read: " + ArchiveError(a_), TErrorKind::Damaged);
      if (got == 0) end_ = true;
      done += static_cast<size_t>(got);
    }
    pos_ += static_cast<int64_t>(done);
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == soCurrent && offset == 0) return pos_;
    if (origin == soBeginning && offset == pos_) return pos_;
    throw EReadError("Stream read error");  // read once, in order
  }
  // With no size known (-1) this is the number of bytes read so far, and it grows with each read.
  int64_t Size() override { return size_ >= 0 ? size_ : pos_; }

 private:
  archive* a_;
  int64_t size_;
  int64_t pos_ = 0;
  bool end_ = false;
};

}  // namespace

bool TArchiveFile::BuiltIn() { return LoadArchiveLibrary() != nullptr; }

std::string TArchiveFile::LibraryVersion() { return ARCHIVE_VERSION_STRING; }

bool TArchiveFile::Decompress(const uint8_t* data, size_t size, uint64_t limit, std::string& out) {
  if (!LoadArchiveLibrary()) return false;  // the archive reader says why
  std::unique_ptr<archive, ArchiveFree> a(L().read_new());
  if (!a) throw std::bad_alloc();
  L().read_support_filter_all(a.get());
  L().read_support_format_all(a.get());
  L().read_support_format_raw(a.get());
  if (L().read_open_memory(a.get(), data, size) != ARCHIVE_OK) return false;
  archive_entry* e = nullptr;
  const int r = L().read_next_header(a.get(), &e);
  // The format is known only after a header was read. The filter count includes the plain bytes at
  // the bottom, so a gzip stream gives 2 and uncompressed data gives 1.
  if ((r != ARCHIVE_OK && r != ARCHIVE_WARN) || L().format(a.get()) != ARCHIVE_FORMAT_RAW ||
      L().filter_count(a.get()) <= 1)
    return false;
  // Cleared only now, so that a false return leaves out untouched.
  out.clear();
  constexpr size_t kBlock = size_t(1) << 16;
  for (;;) {
    const size_t at = out.size();
    out.resize(at + kBlock);
    const la_ssize_t got = L().read_data(a.get(), out.data() + at, kBlock);
    if (got < 0)
      throw Exception("The compressed stream is damaged: " + ArchiveError(a.get()), TErrorKind::Damaged);
    out.resize(at + static_cast<size_t>(got));
    // Checked after each block, so out passes the limit by at most 65536 bytes before this raises;
    // exactly limit bytes are accepted.
    if (out.size() > limit)
      throw Exception("The compressed stream is larger than the decompression limit", TErrorKind::Limit);
    if (got == 0) break;
  }
  return true;
}

void TArchiveFile::LoadFromStream(TStream& stream) {
  ClearInternalLists();
  members_ = 0;
  L();  // not built in when the library cannot be loaded
  if (ParseItems().Contains(wpiText)) {
    // The archive's own text is empty, framed as a document of the output format is; the
    // members follow it as documents of their own.
    TTextWriter& w = BodyWriter();
    w.SetSkipEmptyFrame(true);
    w.BeginDocument();
    w.EndDocument();
  }
  std::unique_ptr<archive, ArchiveFree> a(L().read_new());
  if (!a) throw std::bad_alloc();
  L().read_support_filter_all(a.get());
  L().read_support_format_all(a.get());
  // A single compressed stream (report.docx.gz) is one member.
  L().read_support_format_raw(a.get());
  Source source;
  source.stream = &stream;
  if (const uint8_t* mem = stream.Memory()) {
    // The archive begins at the stream's current position: with a position of 512, libarchive's
    // offset 0 is byte 512 of the memory.
    source.base = stream.Position();
    source.mem = mem + source.base;
    source.size = std::max<int64_t>(stream.Size() - source.base, 0);
    L().read_set_seek_callback(a.get(), SeekSource);
  }
  L().read_set_read_callback(a.get(), ReadSource);
  L().read_set_skip_callback(a.get(), SkipSource);
  L().read_set_callback_data(a.get(), &source);
  int r = L().read_open1(a.get());
  if (r != ARCHIVE_OK) throw Exception("Not a valid archive: " + ArchiveError(a.get()), TErrorKind::Damaged);
  for (;;) {
    archive_entry* e = nullptr;
    r = L().read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      if (members_ == 0)
        throw Exception("Not a valid archive: " + ArchiveError(a.get()), TErrorKind::Damaged);
      throw Exception("The archive is damaged: " + ArchiveError(a.get()), TErrorKind::Damaged);
    }
    // Folders, links and empty members count too: with a maximum of 3, the fourth header raises.
    if (++members_ > maxMembers_)
      throw Exception(Format("The archive holds more than %d entries", {static_cast<int64_t>(maxMembers_)}),
                      TErrorKind::Limit);
    const bool raw = L().format(a.get()) == ARCHIVE_FORMAT_RAW;
    // A stream that is neither an archive nor compressed is no archive.
    if (raw && L().filter_count(a.get()) <= 1) throw Exception("Not a valid archive", TErrorKind::Damaged);
    // One good header is proof enough here, so Members() is 1 after such a load.
    if (!WantsChildren()) {
      // Its documents are all an archive holds: say that they were left out.
      AddWarning(TWarningKind::Skipped, "the documents inside the archive were not read");
      break;
    }
    // Links, devices and folders hold no document; hard links repeat one seen before.
    if (L().entry_filetype(e) != AE_IFREG || L().entry_hardlink(e)) continue;
    // A member of unknown size is not passed over; it is reported with size -1.
    if (L().entry_size_is_set(e) && L().entry_size(e) == 0) continue;
    TEmbeddedPart part;
    if (raw) {
      // libarchive names a raw entry just "data", so the name is taken from the archive's own file
      // name.
      part.name = InnerName(FileName());
    } else {
      const char* name = L().entry_pathname_utf8(e);
      if (!name) name = L().entry_pathname(e);
      part.name = name ? name : "";
    }
    const size_t dot = part.name.find_last_of('.');
    // The last dot must lie in the last path segment: "a.b/readme" gets no hint, "x/report.docx"
    // gets ".docx".
    if (dot != std::string::npos && part.name.find('/', dot) == std::string::npos)
      part.typeHint = part.name.substr(dot);
    part.size = L().entry_size_is_set(e) ? L().entry_size(e) : -1;
    // All members share one handle, which leaves this one when the next header is read, so the
    // part has to be opened and read within ReportPart().
    part.transient = true;
    archive* handle = a.get();
    if (L().entry_is_encrypted(e)) {
      part.open = []() -> std::unique_ptr<TStream> {
        throw Exception("The archive member is encrypted", TErrorKind::Password);
      };
    } else {
      part.open = [handle, size = part.size]() { return std::make_unique<TMemberStream>(handle, size); };
    }
    // What is left unread of the member is skipped by the next read_next_header.
    ReportPart(part);
  }
}

#else

bool TArchiveFile::BuiltIn() { return false; }

std::string TArchiveFile::LibraryVersion() { return ""; }

bool TArchiveFile::Decompress(const uint8_t*, size_t, uint64_t, std::string&) { return false; }

void TArchiveFile::LoadFromStream(TStream&) {
  ClearInternalLists();
  throw Exception("Archives are recognised, but their reader is not built in (libarchive)",
                  TErrorKind::NotBuiltIn);
}

#endif

}  // namespace vextrel

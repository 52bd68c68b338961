/*
 * Turns a picture file into a document: LoadFromStream detects the format, counts the pages, reads
 * the EXIF properties and then recognizes the text, all over one view of the file's bytes. For the
 * properties, ReadExif locates the tag block by format, walks its directories and converts the
 * date strings. For the text, threads claim pages from an atomic counter and store each result
 * under its page index. Once they have joined, the caller's thread writes text, confidences and
 * problems in page order. Recognition settings have to be in place before loading.
 */
#include "image/MSWImage.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "framework/Dates.h"
#include "framework/Exceptions.h"
#include "framework/KxWUtils.h"
#include "framework/Streams.h"
#include "framework/TextSink.h"
#include "ocr/KxWOCRSlots.h"

namespace vextrel {

namespace {

// Pictures larger than this are not read into memory (a TIFF of a whole archive box still
// fits).
constexpr uint64_t kMaxPictureFile = uint64_t(4) << 30;

// le is the byte order of the data: the bytes 01 02 give 0x0201 with it and 0x0102 without. The
// caller checks that the bytes exist.
uint16_t U16(const unsigned char* p, bool le) {
  return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}
uint32_t U32(const unsigned char* p, bool le) {
  // Each byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted by
  // 24 does not fit an int.
  return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
            : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// "YYYY:MM:DD HH:MM:SS" of EXIF, with the zone of its offset tag ("+01:00"; EXIF 2.31) where
// the picture has one; none when it is no date.
TZonedDate ExifDate(const std::string& s, const std::string& offset) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // Three fields are enough, so "2021:05:04" is accepted and its time stays 00:00:00.
  if (s.size() < 10 || std::sscanf(s.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) < 3)
    return {};
  // A blank date such as "0000:00:00 00:00:00" ends here; a seconds value of 60 is let through for
  // leap seconds.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return {};
  TZonedDate date{EncodeDateTime(y, mo, d, h, mi, sec)};
  // A value of 0 counts as no date, so it gets no zone.
  if (date.value != 0) date.zone = ParseZone(offset);
  return date;
}

// The ASCII, UTF-16 (XP tags) and date tags of a TIFF block: IFD 0 and its EXIF sub-directory.
struct ExifTags {
  std::string description, artist, dateTime, original, copyright;
  std::string dateTimeOffset, originalOffset;  // the zones of dateTime and original
};

// Collects tags from the directory at offset ifd, counted from the start of the block d. The block
// must hold at least 8 bytes, or d.size() - 2 could wrap. The depth check stops a directory that
// points to itself after three levels. The link to a next directory is not followed, so a
// multi-page TIFF gives the tags of its first directory. When a tag repeats, the last one read
// wins.
void WalkIfd(std::string_view d, bool le, uint32_t ifd, ExifTags& tags, int depth) {
  if (depth > 2 || ifd < 8 || ifd > d.size() - 2) return;
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  const uint16_t n = U16(p + ifd, le);
  // Entries take 12 bytes each after the 2-byte count: 10 entries at offset 8 need 130 bytes. The
  // sum is made in 64 bits so that it cannot wrap.
  if (uint64_t(ifd) + 2 + uint64_t(n) * 12 > d.size()) return;
  for (uint16_t i = 0; i < n; ++i) {
    const unsigned char* e = p + ifd + 2 + size_t(i) * 12;
    const uint16_t tag = U16(e, le), type = U16(e + 2, le);
    const uint32_t count = U32(e + 4, le);
    if (tag == 0x8769 && (type == 4 || type == 13)) {  // EXIF sub-directory
      WalkIfd(d, le, U32(e + 8, le), tags, depth + 1);
      continue;
    }
    if (type != 2 || count == 0 || count > 65536) continue;
    // A value of up to 4 bytes sits in the entry itself, at its byte 8; a longer one is stored
    // elsewhere and those bytes hold its offset in the block.
    const uint32_t at = count <= 4 ? uint32_t(ifd + 2 + i * 12 + 8) : U32(e + 8, le);
    if (uint64_t(at) + count > d.size()) continue;
    std::string value(d.substr(at, count));
    while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
    switch (tag) {
      case 0x010E: tags.description = value; break;
      case 0x013B: tags.artist = value; break;
      case 0x0132: tags.dateTime = value; break;
      case 0x9003: tags.original = value; break;
      case 0x8298: tags.copyright = value; break;
      case 0x9010: tags.dateTimeOffset = value; break;
      case 0x9011: tags.originalOffset = value; break;
      default: break;
    }
  }
}

// The TIFF block holding the tags: the file itself for TIFF, the APP1 "Exif" segment of a
// JPEG, the "eXIf" chunk of a PNG, the "EXIF" chunk of a WebP.
std::string_view ExifBlock(std::string_view d, const std::string& type) {
  if (type == "tiff") return d;
  if (type == "jpeg") {
    size_t i = 2;
    while (i + 4 <= d.size() && static_cast<unsigned char>(d[i]) == 0xFF) {
      const unsigned char marker = static_cast<unsigned char>(d[i + 1]);
      // At the end-of-image or start-of-scan marker the search ends, since entropy-coded data, not
      // segments, follows a scan header.
      if (marker == 0xD9 || marker == 0xDA) break;
      const size_t len =
          size_t(static_cast<unsigned char>(d[i + 2])) << 8 | static_cast<unsigned char>(d[i + 3]);
      if (len < 2 || i + 2 + len > d.size()) break;
      // len counts its own two bytes but not the marker. Past those two and the six of "Exif\0\0",
      // a segment with len 100 leaves a block of 92 bytes.
      if (marker == 0xE1 && len >= 8 && d.substr(i + 4, 6) == std::string_view("Exif\0\0", 6))
        return d.substr(i + 10, len - 8);
      i += 2 + len;
    }
  } else if (type == "png") {
    size_t i = 8;
    // A PNG chunk has 12 bytes around its data: length, type and checksum. The search gives up at
    // the first IDAT, so an eXIf chunk after the image data is not found.
    while (i + 12 <= d.size()) {
      const uint32_t len = U32(reinterpret_cast<const unsigned char*>(d.data()) + i, false);
      if (len > d.size() - i - 12) break;
      if (d.substr(i + 4, 4) == "eXIf") return d.substr(i + 8, len);
      if (d.substr(i + 4, 4) == "IDAT") break;
      i += 12 + size_t(len);
    }
  } else if (type == "webp") {
    size_t i = 12;
    while (i + 8 <= d.size()) {
      const uint32_t len = U32(reinterpret_cast<const unsigned char*>(d.data()) + i + 4, true);
      if (len > d.size() - i - 8) break;
      if (d.substr(i, 4) == "EXIF") {
        std::string_view block = d.substr(i + 8, len);
        // Some files repeat the JPEG prefix here; it has to go, because the offsets in the block
        // count from the byte order mark.
        if (block.substr(0, 6) == std::string_view("Exif\0\0", 6)) block.remove_prefix(6);
        return block;
      }
      // RIFF chunks are padded to an even size: a chunk of 5 bytes moves the position by 14.
      i += 8 + size_t(len) + (len & 1);
    }
  }
  return {};
}

}  // namespace

// Clears what a load produced; ocr_ and threads_ are the caller's settings and stay.
void TImageDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  type_.clear();
  pages_ = 0;
  confidence_.clear();
  problems_.clear();
  summary_.Clear();
}

void TImageDocument::ReadExif(std::string_view data) {
  std::string_view block = ExifBlock(data, type_);
  // The TIFF header takes 8 bytes: byte order mark, magic number and the offset of the first
  // directory, read below from byte 4. Without a usable header the summary is left as it was.
  if (block.size() < 8) return;
  const bool le = block[0] == 'I';
  if (!((block[0] == 'I' && block[1] == 'I') || (block[0] == 'M' && block[1] == 'M'))) return;
  ExifTags tags;
  WalkIfd(block, le, U32(reinterpret_cast<const unsigned char*>(block.data()) + 4, le), tags, 0);
  summary_.Title = tags.description;
  summary_.Author = tags.artist;
  summary_.Comments = tags.copyright;
  // Each date goes with its own offset tag. Without an original date the picture's general date
  // serves as both created and last saved.
  summary_.SetCreated(tags.original.empty() ? ExifDate(tags.dateTime, tags.dateTimeOffset)
                                            : ExifDate(tags.original, tags.originalOffset));
  summary_.SetLastSaved(ExifDate(tags.dateTime, tags.dateTimeOffset));
}

void TImageDocument::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  std::string owned;
  std::string_view data;
  const int64_t size = stream.Size();
  if (size <= 0) throw Exception("The picture file is empty");
  if (uint64_t(size) > kMaxPictureFile)
    throw Exception("The picture file is larger than the pictures read (4 GiB)", TErrorKind::Limit);
  // A stream already in memory is viewed in place; otherwise the bytes are copied to owned, cut to
  // what was really read. Either way data must outlive the worker threads, which is why they are
  // joined before this method returns.
  if (const uint8_t* memory = stream.Memory()) {
    data = std::string_view(reinterpret_cast<const char*>(memory), size_t(size));
  } else {
    owned.resize(size_t(size));
    stream.SetPosition(0);
    owned.resize(stream.Read(owned.data(), owned.size()));
    data = owned;
  }
  // Has to be set before ReadExif, which picks the container to search by it.
  type_ = std::string(PictureFormat(data));
  if (type_.empty())
    throw Exception("The file is not a picture of a known format", TErrorKind::UnknownFormat);
  pages_ = PicturePages(data);
  if (pages_ <= 0) throw Exception("The " + type_ + " picture is damaged: it holds no page");
  if (ParseItems().Contains(wpiSummaryInformation)) {
    ReadExif(data);
    summary_.PageCount = pages_;
  }
  if (!ParseItems().Contains(wpiText)) return;

  if (ocr_.mode == TOcrMode::Never) {
    // The caller turned recognition off: the properties only, and why the text is missing.
    problems_.push_back("text recognition is turned off: the picture's text was not read");
    AddWarning(TWarningKind::Skipped, problems_.back());
    TTextWriter& w = BodyWriter();
    w.BeginDocument();
    w.EndDocument();
    return;
  }
  // Checked only after the Never mode, so properties can be read without a recognizer. When this
  // throws, the type, page count and any requested properties are already set.
  const std::string why = OcrUnavailable(ocr_.languages);
  if (!why.empty()) throw Exception(why, TErrorKind::NotBuiltIn);

  // A limit of 0 or less means all pages. With 10 pages and a limit of 3, count is 3 and pages 4
  // to 10 are reported.
  const int count = ocr_.maxPages > 0 ? std::min(pages_, ocr_.maxPages) : pages_;
  if (count < pages_)
    problems_.push_back(
        Format("pages %d to %d were not recognized (the page limit is %d)", {count + 1, pages_, count}));
  std::vector<TOcrText> texts(static_cast<size_t>(count));
  std::vector<std::string> errors(static_cast<size_t>(count));
  std::vector<TErrorKind> kinds(size_t(count), TErrorKind::Damaged);
  std::atomic<int> next{0};
  auto work = [&] {
    // fetch_add gives each index to one thread, and that thread alone writes the page's slots, so
    // the vectors need no lock. A failure is kept as text for its page, and the other pages go on.
    for (int i; (i = next.fetch_add(1)) < count;) {
      try {
        // Decoding and recognizing take a core: a recognition slot for both.
        TOcrSlot slot(data.size() / size_t(std::max(pages_, 1)));
        TOcrPicture picture = DecodePicture(data, i, ocr_.maxPixels);
        texts[size_t(i)] = Recognize(picture, ocr_);
      } catch (const std::bad_alloc&) {
        errors[size_t(i)] = "out of memory";
        kinds[size_t(i)] = TErrorKind::Limit;
      } catch (const Exception& e) {
        errors[size_t(i)] = e.what();
        kinds[size_t(i)] = e.Kind();
      }
    }
  };
  // The caller's thread works too, so the pool gets one thread fewer: with 4 allowed and 3 pages,
  // threads is 3 and two are started.
  const int threads = std::min(std::max(threads_, OcrThreads()), count);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();

  TTextWriter& w = BodyWriter();
  w.BeginDocument();
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (!errors[size_t(i)].empty()) {
      ++failed;
      // Failed pages get an entry as well, so that the index in confidence_ remains the page
      // index.
      confidence_.push_back(-1);
      problems_.push_back(count > 1 ? Format("page %d: %s", {i + 1, errors[size_t(i)]}) : errors[size_t(i)]);
      AddWarning(kinds[size_t(i)] == TErrorKind::Limit ? TWarningKind::Limit : TWarningKind::Skipped,
                 problems_.back());
      w.EndItem();
      continue;
    }
    confidence_.push_back(texts[size_t(i)].confidence);
    WriteRecognizedText(w, texts[size_t(i)].utf8);
  }
  w.EndDocument();
  // Nothing recognized because every page failed: the file's failure, not an empty picture.
  if (failed == count && count > 0) throw Exception(errors[0], kinds[0]);
}

}  // namespace vextrel

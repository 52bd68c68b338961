#include "ocr/KxWOCR.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "framework/CodePages.h"
#include "framework/Exceptions.h"
#include "framework/SharedLibrary.h"
#include "framework/TextSink.h"
#include "ocr/KxWOCRSlots.h"

#ifdef VEXTREL_HAVE_OCR
#include <jbig2.h>
#include <leptonica/allheaders.h>
#include <tesseract/capi.h>
#endif

namespace vextrel {

const char* OcrModeName(TOcrMode mode) {
  switch (mode) {
    case TOcrMode::Always: return "always";
    case TOcrMode::Never: return "never";
    case TOcrMode::Auto: break;
  }
  return "auto";
}

bool ParseOcrMode(std::string_view name, TOcrMode& mode) {
  std::string lower(name);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "auto") {
    mode = TOcrMode::Auto;
  } else if (lower == "always") {
    mode = TOcrMode::Always;
  } else if (lower == "never") {
    mode = TOcrMode::Never;
  } else {
    return false;
  }
  return true;
}

int OcrThreads() {
  static const int n = std::clamp(int(std::thread::hardware_concurrency()), 1, 64);
  return n;
}

bool ValidOcrLanguages(const std::string& languages) {
  if (languages.empty() || languages.size() > 200) return false;
  size_t start = 0;
  for (;;) {
    const size_t plus = languages.find('+', start);
    const std::string_view one = std::string_view(languages).substr(
        start, plus == std::string::npos ? std::string::npos : plus - start);
    if (one.empty()) return false;
    for (char c : one)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    if (plus == std::string::npos) return true;
    start = plus + 1;
  }
}

namespace {

uint16_t Get16(const unsigned char* p, bool le) {
  return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}
uint32_t Get32(const unsigned char* p, bool le) {
  return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
            : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The directory entries of a TIFF (or of the TIFF inside an EXIF block): for each page
// (image file directory), its width, height and orientation. Stops at a loop, at an offset
// outside the data and after 1,000,000 directories.
struct TiffPage {
  uint32_t width = 0;
  uint32_t height = 0;
  int orientation = 1;
};

bool TiffLittleEndian(std::string_view d, bool& le) {
  if (d.size() < 8) return false;
  if (d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) {
    le = true;
  } else if (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42) {
    le = false;
  } else {
    return false;
  }
  return true;
}

std::vector<TiffPage> TiffPages(std::string_view d, size_t maxPages = 1000000) {
  std::vector<TiffPage> pages;
  bool le = true;
  if (!TiffLittleEndian(d, le)) return pages;
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  uint32_t ifd = Get32(p + 4, le);
  std::unordered_set<uint32_t> seen;
  while (ifd != 0 && pages.size() < maxPages) {
    if (ifd > d.size() - 2 || !seen.insert(ifd).second) break;
    const uint16_t n = Get16(p + ifd, le);
    if (uint64_t(ifd) + 2 + uint64_t(n) * 12 + 4 > d.size()) break;
    TiffPage page;
    for (uint16_t i = 0; i < n; ++i) {
      const unsigned char* e = p + ifd + 2 + size_t(i) * 12;
      const uint16_t tag = Get16(e, le), type = Get16(e + 2, le);
      const uint32_t value = type == 3 ? Get16(e + 8, le) : Get32(e + 8, le);
      if (tag == 256) page.width = value;
      if (tag == 257) page.height = value;
      if (tag == 274) page.orientation = int(value);
    }
    pages.push_back(page);
    ifd = Get32(p + ifd + 2 + size_t(n) * 12, le);
  }
  return pages;
}

// The EXIF orientation (1..8) of a JPEG, 1 when it records none.
[[maybe_unused]] int JpegOrientation(std::string_view d) {
  size_t i = 2;
  while (i + 4 <= d.size() && static_cast<unsigned char>(d[i]) == 0xFF) {
    const unsigned char marker = static_cast<unsigned char>(d[i + 1]);
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan
    const size_t len =
        size_t(static_cast<unsigned char>(d[i + 2])) << 8 | static_cast<unsigned char>(d[i + 3]);
    if (len < 2 || i + 2 + len > d.size()) break;
    if (marker == 0xE1 && len >= 8 && d.substr(i + 4, 6) == std::string_view("Exif\0\0", 6)) {
      const std::vector<TiffPage> pages = TiffPages(d.substr(i + 10, len - 8), 1);
      if (!pages.empty() && pages[0].orientation >= 1 && pages[0].orientation <= 8)
        return pages[0].orientation;
      return 1;
    }
    i += 2 + len;
  }
  return 1;
}

[[maybe_unused]] void CheckPixels(uint64_t width, uint64_t height, uint64_t maxPixels) {
  if (width == 0 || height == 0) throw Exception("The picture is empty or its size is not valid");
  if (width > 1000000 || height > 1000000 || width * height > maxPixels)
    throw Exception(Format("The picture of %d x %d pixels is larger than the pixel budget (%d)",
                           {int64_t(width), int64_t(height), int64_t(maxPixels)}),
                    TErrorKind::Limit);
}

}  // namespace

std::string_view PictureFormat(std::string_view d) {
  auto starts = [&](std::string_view s) { return d.size() >= s.size() && d.substr(0, s.size()) == s; };
  bool le;
  if (TiffLittleEndian(d, le)) return "tiff";
  if (starts("\xFF\xD8\xFF")) return "jpeg";
  if (starts("\x89PNG\r\n\x1A\n")) return "png";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (d.size() >= 12 && starts("RIFF") && d.substr(8, 4) == "WEBP") return "webp";
  if (starts(std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)) || starts("\xFF\x4F\xFF\x51")) return "jp2";
  if (d.size() >= 26 && starts("BM")) {
    // BITMAPFILEHEADER: a header size the formats define, no planes but 1.
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const uint32_t header = Get32(p + 14, true);
    if ((header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
         header == 124))
      return "bmp";
  }
  return {};
}

int PicturePages(std::string_view data) {
  const std::string_view format = PictureFormat(data);
  if (format.empty()) return 0;
  if (format == "tiff") return int(TiffPages(data).size());
  return 1;
}

void WriteRecognizedText(TTextWriter& writer, std::string_view utf8) {
  bool any = false;
  int empty = 0;
  size_t start = 0;
  while (start < utf8.size()) {
    size_t nl = utf8.find('\n', start);
    if (nl == std::string_view::npos) nl = utf8.size();
    std::string_view line = utf8.substr(start, nl - start);
    start = nl + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\f'))
      line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) {
      ++empty;
      continue;
    }
    if (any) {
      writer.LineBreak();
      if (empty > 0) writer.LineBreak();
    }
    writer.Text(Utf8ToUtf16(line));
    any = true;
    empty = 0;
  }
  writer.EndItem();
}

#ifdef VEXTREL_HAVE_OCR

namespace {

// The libraries are loaded when a picture is first decoded, not when the program starts:
// they bring some fifty shared objects with them, which every other document would pay
// for in start-up time and address space.
struct Libraries {
  bool ok = false;
  std::string why;
  decltype(&::setMsgSeverity) setMsgSeverity = nullptr;
  decltype(&::pixCreate) pixCreate = nullptr;
  decltype(&::pixDestroy) pixDestroy = nullptr;
  decltype(&::pixGetData) pixGetData = nullptr;
  decltype(&::pixGetWpl) pixGetWpl = nullptr;
  decltype(&::pixGetWidth) pixGetWidth = nullptr;
  decltype(&::pixGetHeight) pixGetHeight = nullptr;
  decltype(&::pixGetDepth) pixGetDepth = nullptr;
  decltype(&::pixGetXRes) pixGetXRes = nullptr;
  decltype(&::pixSetResolution) pixSetResolution = nullptr;
  decltype(&::pixRotateOrth) pixRotateOrth = nullptr;
  decltype(&::pixFlipLR) pixFlipLR = nullptr;
  decltype(&::pixGetPixel) pixGetPixel = nullptr;
  decltype(&::extractRGBValues) extractRGBValues = nullptr;
  decltype(&::pixReadHeaderMem) pixReadHeaderMem = nullptr;
  decltype(&::pixReadMemTiff) pixReadMemTiff = nullptr;
  decltype(&::pixReadMem) pixReadMem = nullptr;
  decltype(&::pixGetColormap) pixGetColormap = nullptr;
  decltype(&::pixRemoveColormap) pixRemoveColormap = nullptr;
  decltype(&::pixConvertTo8) pixConvertTo8 = nullptr;
  decltype(&::pixInvert) pixInvert = nullptr;
  decltype(&::jbig2_ctx_new_imp) jbig2_ctx_new_imp = nullptr;
  decltype(&::jbig2_data_in) jbig2_data_in = nullptr;
  decltype(&::jbig2_make_global_ctx) jbig2_make_global_ctx = nullptr;
  decltype(&::jbig2_global_ctx_free) jbig2_global_ctx_free = nullptr;
  decltype(&::jbig2_complete_page) jbig2_complete_page = nullptr;
  decltype(&::jbig2_page_out) jbig2_page_out = nullptr;
  decltype(&::jbig2_release_page) jbig2_release_page = nullptr;
  decltype(&::jbig2_ctx_free) jbig2_ctx_free = nullptr;
  decltype(&::TessBaseAPICreate) TessBaseAPICreate = nullptr;
  decltype(&::TessBaseAPIDelete) TessBaseAPIDelete = nullptr;
  decltype(&::TessBaseAPIInit4) TessBaseAPIInit4 = nullptr;
  decltype(&::TessBaseAPISetPageSegMode) TessBaseAPISetPageSegMode = nullptr;
  decltype(&::TessBaseAPISetImage2) TessBaseAPISetImage2 = nullptr;
  decltype(&::TessBaseAPISetSourceResolution) TessBaseAPISetSourceResolution = nullptr;
  decltype(&::TessBaseAPIRecognize) TessBaseAPIRecognize = nullptr;
  decltype(&::TessBaseAPIGetUTF8Text) TessBaseAPIGetUTF8Text = nullptr;
  decltype(&::TessDeleteText) TessDeleteText = nullptr;
  decltype(&::TessBaseAPIMeanTextConf) TessBaseAPIMeanTextConf = nullptr;
  decltype(&::TessBaseAPIClear) TessBaseAPIClear = nullptr;
  decltype(&::TessBaseAPIEnd) TessBaseAPIEnd = nullptr;
  decltype(&::pixConvertRGBToLuminance) pixConvertRGBToLuminance = nullptr;
};

Libraries LoadLibraries() {
  Libraries l;
  // Pages are recognized side by side by our own threads: the engine's OpenMP threads would
  // only compete with them (and spin while they wait). A limit the user set is kept.
  setenv("OMP_THREAD_LIMIT", "1", 0);
  TSharedLibrary lept({"liblept.so.5", "libleptonica.so.6", "liblept.so", "libleptonica.so"});
  TSharedLibrary tess({"libtesseract.so.5", "libtesseract.so"});
  TSharedLibrary jbig2({"libjbig2dec.so.0", "libjbig2dec.so"});
  if (!lept.Opened() || !tess.Opened() || !jbig2.Opened()) {
    l.why = "Text recognition (OCR) needs Tesseract, Leptonica and jbig2dec, which are not installed";
    return l;
  }
  lept.Bind("setMsgSeverity", l.setMsgSeverity);
  lept.Bind("pixCreate", l.pixCreate);
  lept.Bind("pixDestroy", l.pixDestroy);
  lept.Bind("pixGetData", l.pixGetData);
  lept.Bind("pixGetWpl", l.pixGetWpl);
  lept.Bind("pixGetWidth", l.pixGetWidth);
  lept.Bind("pixGetHeight", l.pixGetHeight);
  lept.Bind("pixGetDepth", l.pixGetDepth);
  lept.Bind("pixGetXRes", l.pixGetXRes);
  lept.Bind("pixSetResolution", l.pixSetResolution);
  lept.Bind("pixRotateOrth", l.pixRotateOrth);
  lept.Bind("pixFlipLR", l.pixFlipLR);
  lept.Bind("pixGetPixel", l.pixGetPixel);
  lept.Bind("extractRGBValues", l.extractRGBValues);
  lept.Bind("pixReadHeaderMem", l.pixReadHeaderMem);
  lept.Bind("pixReadMemTiff", l.pixReadMemTiff);
  lept.Bind("pixReadMem", l.pixReadMem);
  lept.Bind("pixGetColormap", l.pixGetColormap);
  lept.Bind("pixRemoveColormap", l.pixRemoveColormap);
  lept.Bind("pixConvertTo8", l.pixConvertTo8);
  lept.Bind("pixInvert", l.pixInvert);
  jbig2.Bind("jbig2_ctx_new_imp", l.jbig2_ctx_new_imp);
  jbig2.Bind("jbig2_data_in", l.jbig2_data_in);
  jbig2.Bind("jbig2_make_global_ctx", l.jbig2_make_global_ctx);
  jbig2.Bind("jbig2_global_ctx_free", l.jbig2_global_ctx_free);
  jbig2.Bind("jbig2_complete_page", l.jbig2_complete_page);
  jbig2.Bind("jbig2_page_out", l.jbig2_page_out);
  jbig2.Bind("jbig2_release_page", l.jbig2_release_page);
  jbig2.Bind("jbig2_ctx_free", l.jbig2_ctx_free);
  tess.Bind("TessBaseAPICreate", l.TessBaseAPICreate);
  tess.Bind("TessBaseAPIDelete", l.TessBaseAPIDelete);
  tess.Bind("TessBaseAPIInit4", l.TessBaseAPIInit4);
  tess.Bind("TessBaseAPISetPageSegMode", l.TessBaseAPISetPageSegMode);
  tess.Bind("TessBaseAPISetImage2", l.TessBaseAPISetImage2);
  tess.Bind("TessBaseAPISetSourceResolution", l.TessBaseAPISetSourceResolution);
  tess.Bind("TessBaseAPIRecognize", l.TessBaseAPIRecognize);
  tess.Bind("TessBaseAPIGetUTF8Text", l.TessBaseAPIGetUTF8Text);
  tess.Bind("TessDeleteText", l.TessDeleteText);
  tess.Bind("TessBaseAPIMeanTextConf", l.TessBaseAPIMeanTextConf);
  tess.Bind("TessBaseAPIClear", l.TessBaseAPIClear);
  tess.Bind("TessBaseAPIEnd", l.TessBaseAPIEnd);
  lept.Bind("pixConvertRGBToLuminance", l.pixConvertRGBToLuminance);
  if (!lept.Complete() || !tess.Complete() || !jbig2.Complete()) {
    l.why = "Text recognition (OCR) libraries of an unknown version are installed";
    return l;
  }
  l.setMsgSeverity(L_SEVERITY_NONE);  // their failures reach us as null results
  l.ok = true;
  return l;
}

const Libraries& Loaded() {
  static const Libraries libraries = LoadLibraries();
  return libraries;
}

// The libraries, or the "not built in" error when they cannot be loaded.
const Libraries& Lib() {
  const Libraries& l = Loaded();
  if (!l.ok) throw Exception(l.why, TErrorKind::NotBuiltIn);
  return l;
}

PIX* AsPix(void* p) { return static_cast<PIX*>(p); }

// Leptonica's 1-bit rows are 32-bit words with the first pixel in the most significant bit:
// bytes of packed rows (first pixel in the high bit, 1 black) go in big-endian order.
void SetRow1(PIX* pix, int y, const unsigned char* bytes, size_t count, bool invert) {
  l_uint32* line = Lib().pixGetData(pix) + size_t(y) * Lib().pixGetWpl(pix);
  const size_t words = size_t(Lib().pixGetWpl(pix));
  for (size_t w = 0; w < words; ++w) {
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b) {
      const size_t i = w * 4 + b;
      unsigned char c = i < count ? bytes[i] : 0;
      if (invert) c = static_cast<unsigned char>(~c);
      v = v << 8 | c;
    }
    line[w] = v;
  }
  // Bits past the width stay clear (white).
  const int width = Lib().pixGetWidth(pix);
  if (width % 32) line[width / 32] &= ~uint32_t(0) << (32 - width % 32);
}

TOcrPicture Oriented(PIX* pix, int orientation) {
  // EXIF/TIFF orientation: 1 as stored; 2 mirrored; 3 turned half; 4 flipped; 5 mirrored and
  // turned a quarter counter-clockwise; 6 a quarter clockwise; 7 mirrored, a quarter
  // clockwise; 8 a quarter counter-clockwise.
  TOcrPicture picture(pix);
  switch (orientation) {
    case 2: picture.Mirror(); break;
    case 3: picture.Rotate(2); break;
    case 4:
      picture.Rotate(2);
      picture.Mirror();
      break;
    case 5:
      picture.Rotate(1);
      picture.Mirror();
      break;
    case 6: picture.Rotate(1); break;
    case 7:
      picture.Rotate(3);
      picture.Mirror();
      break;
    case 8: picture.Rotate(3); break;
    default: break;
  }
  return picture;
}

}  // namespace

bool OcrBuiltIn() { return true; }

TOcrPicture::TOcrPicture() = default;
TOcrPicture::~TOcrPicture() {
  PIX* p = AsPix(pix_);
  if (p) Lib().pixDestroy(&p);
}
TOcrPicture::TOcrPicture(TOcrPicture&& other) noexcept : pix_(other.pix_) { other.pix_ = nullptr; }
TOcrPicture& TOcrPicture::operator=(TOcrPicture&& other) noexcept {
  if (this != &other) {
    PIX* p = AsPix(pix_);
    if (p) Lib().pixDestroy(&p);
    pix_ = other.pix_;
    other.pix_ = nullptr;
  }
  return *this;
}
int TOcrPicture::Width() const { return pix_ ? Lib().pixGetWidth(AsPix(pix_)) : 0; }
int TOcrPicture::Height() const { return pix_ ? Lib().pixGetHeight(AsPix(pix_)) : 0; }
int TOcrPicture::Depth() const { return pix_ ? Lib().pixGetDepth(AsPix(pix_)) : 0; }
int TOcrPicture::Resolution() const { return pix_ ? Lib().pixGetXRes(AsPix(pix_)) : 0; }
void TOcrPicture::SetResolution(int dpi) {
  if (pix_) Lib().pixSetResolution(AsPix(pix_), dpi, dpi);
}
void TOcrPicture::Rotate(int quarterTurns) {
  quarterTurns = ((quarterTurns % 4) + 4) % 4;
  if (!pix_ || quarterTurns == 0) return;
  PIX* turned = Lib().pixRotateOrth(AsPix(pix_), quarterTurns);
  if (!turned) return;
  PIX* old = AsPix(pix_);
  Lib().pixDestroy(&old);
  pix_ = turned;
}
void TOcrPicture::Mirror() {
  if (pix_) Lib().pixFlipLR(AsPix(pix_), AsPix(pix_));
}
int TOcrPicture::GrayAt(int x, int y) const {
  if (!pix_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return 255;
  l_uint32 v = 0;
  Lib().pixGetPixel(AsPix(pix_), x, y, &v);
  switch (Depth()) {
    case 1: return v ? 0 : 255;
    case 8: return int(v);
    case 32: {
      l_int32 r, g, b;
      Lib().extractRGBValues(v, &r, &g, &b);
      return (r * 299 + g * 587 + b * 114) / 1000;
    }
    default: return 255;
  }
}

// The gray level of a colour sample, rounded.
static inline int RoundedLuma(int r, int g, int b) { return (r * 299 + g * 587 + b * 114 + 500) / 1000; }

TOcrPicture PictureFromSamples(std::string_view samples, const TSampleLayout& layout, uint64_t maxPixels) {
  const int w = layout.width, h = layout.height, bpc = layout.bitsPerComponent;
  CheckPixels(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), maxPixels);
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
    throw Exception(Format("The picture's %d bits per component are not valid", {bpc}));
  const int comps = layout.components;
  if (comps != 1 && comps != 3 && comps != 4)
    throw Exception(Format("The picture's %d colour components are not valid", {comps}));
  const bool indexed = layout.paletteComponents > 0 && comps == 1;
  const size_t rowBytes = (size_t(w) * size_t(comps) * size_t(bpc) + 7) / 8;
  const auto* src = reinterpret_cast<const unsigned char*>(samples.data());
  const size_t have = samples.size();
  const int maxSample = (1 << std::min(bpc, 8)) - 1;

  // A sample's value (0..maxSample, 16-bit samples by their high byte) of component c.
  auto sample = [&](size_t row, size_t index) -> int {
    const size_t base = row * rowBytes;
    if (bpc == 16) {
      const size_t at = base + index * 2;
      return at < have ? src[at] : 0;
    }
    const size_t bit = index * size_t(bpc);
    const size_t at = base + bit / 8;
    if (at >= have || bit / 8 >= rowBytes) return 0;
    return (src[at] >> (8 - bpc - int(bit % 8))) & maxSample;
  };
  // Per component: sample value -> 0..255 through the decode range.
  std::vector<std::array<uint8_t, 256>> maps(static_cast<size_t>(comps));
  for (int c = 0; c < comps; ++c) {
    double lo = 0, hi = indexed ? maxSample : 1;
    if (layout.decode.size() >= size_t(2 * c + 2)) {
      lo = layout.decode[size_t(2 * c)];
      hi = layout.decode[size_t(2 * c + 1)];
    }
    for (int v = 0; v <= maxSample; ++v) {
      double x = lo + v * (hi - lo) / maxSample;
      if (indexed) {
        maps[size_t(c)][size_t(v)] = uint8_t(std::clamp(int(x + 0.5), 0, 255));
      } else {
        maps[size_t(c)][size_t(v)] = uint8_t(std::clamp(int(x * 255 + 0.5), 0, 255));
      }
    }
  }

  // 1-bit gray without a palette: kept 1-bit (Tesseract's best input).
  if (bpc == 1 && comps == 1 && !indexed) {
    const bool zeroIsBlack = maps[0][0] < maps[0][1];
    PIX* pix = Lib().pixCreate(w, h, 1);
    if (!pix) throw Exception("Out of memory for the picture", TErrorKind::Limit);
    for (int y = 0; y < h; ++y) {
      const size_t at = size_t(y) * rowBytes;
      const size_t count = at < have ? std::min(rowBytes, have - at) : 0;
      SetRow1(pix, y, src + std::min(at, have), count, zeroIsBlack);
    }
    return TOcrPicture(pix);
  }

  // Colour samples become gray levels: the recognizer reads gray (a colour picture would be
  // four times the memory, and converted again).
  const int outComps = indexed ? std::max(1, layout.paletteComponents) : comps;
  PIX* pix = Lib().pixCreate(w, h, 8);
  if (!pix) throw Exception("Out of memory for the picture", TErrorKind::Limit);
  const size_t wpl = size_t(Lib().pixGetWpl(pix));
  l_uint32* data = Lib().pixGetData(pix);
  const auto* pal = reinterpret_cast<const unsigned char*>(layout.palette.data());
  const size_t palSize = layout.palette.size();
  // 8-bit gray, the common scan: four samples a word (Leptonica's words hold the first pixel
  // in their high byte), through the decode map.
  if (bpc == 8 && comps == 1 && !indexed) {
    const std::array<uint8_t, 256>& map = maps[0];
    for (int y = 0; y < h; ++y) {
      l_uint32* line = data + size_t(y) * wpl;
      const size_t at = size_t(y) * rowBytes;
      const size_t count = at < have ? std::min(rowBytes, have - at) : 0;
      const unsigned char* row = src + std::min(at, have);
      size_t x = 0;
      for (; x + 4 <= count; x += 4)
        line[x / 4] = l_uint32(map[row[x]]) << 24 | l_uint32(map[row[x + 1]]) << 16 |
                      l_uint32(map[row[x + 2]]) << 8 | l_uint32(map[row[x + 3]]);
      for (; x < size_t(w); ++x) SET_DATA_BYTE(line, x, x < count ? map[row[x]] : map[0]);
    }
    return TOcrPicture(pix);
  }
  if (bpc == 8 && comps == 3 && !indexed) {
    for (int y = 0; y < h; ++y) {
      l_uint32* line = data + size_t(y) * wpl;
      const size_t at = size_t(y) * rowBytes;
      const size_t count = at < have ? std::min(rowBytes, have - at) : 0;
      const unsigned char* row = src + std::min(at, have);
      for (size_t x = 0; x < size_t(w); ++x) {
        const size_t i = x * 3;
        const int r = maps[0][i < count ? row[i] : 0], g = maps[1][i + 1 < count ? row[i + 1] : 0],
                  b = maps[2][i + 2 < count ? row[i + 2] : 0];
        SET_DATA_BYTE(line, x, RoundedLuma(r, g, b));
      }
    }
    return TOcrPicture(pix);
  }
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + size_t(y) * wpl;
    for (int x = 0; x < w; ++x) {
      int v[4] = {0, 0, 0, 0};
      if (indexed) {
        const size_t idx = maps[0][size_t(sample(size_t(y), size_t(x)))];
        for (int c = 0; c < outComps && c < 4; ++c) {
          const size_t at = idx * size_t(outComps) + size_t(c);
          v[c] = at < palSize ? pal[at] : 0;
        }
      } else {
        for (int c = 0; c < comps; ++c)
          v[c] = maps[size_t(c)][size_t(sample(size_t(y), size_t(x) * size_t(comps) + size_t(c)))];
      }
      if (outComps == 1) {
        SET_DATA_BYTE(line, x, v[0]);
        continue;
      }
      int r = v[0], g = v[1], b = v[2];
      if (outComps == 4) {  // CMYK, without a profile
        r = (255 - v[0]) * (255 - v[3]) / 255;
        g = (255 - v[1]) * (255 - v[3]) / 255;
        b = (255 - v[2]) * (255 - v[3]) / 255;
      }
      SET_DATA_BYTE(line, x, RoundedLuma(r, g, b));
    }
  }
  return TOcrPicture(pix);
}

bool PictureSize(std::string_view data, int page, int& width, int& height) {
  const std::string_view format = PictureFormat(data);
  if (format.empty()) return false;
  if (format == "tiff") {
    const std::vector<TiffPage> pages = TiffPages(data, size_t(std::max(page, 0)) + 1);
    if (page < 0 || size_t(page) >= pages.size()) return false;
    width = int(std::min<uint32_t>(pages[size_t(page)].width, INT32_MAX));
    height = int(std::min<uint32_t>(pages[size_t(page)].height, INT32_MAX));
    return true;
  }
  // The sizes of the common formats are read here, so that a lying header is refused
  // before a decoder sees it.
  const auto* u = reinterpret_cast<const unsigned char*>(data.data());
  if (format == "png") {
    if (data.size() < 24 || data.substr(12, 4) != "IHDR") return false;
    width = int(std::min<uint32_t>(Get32(u + 16, false), INT32_MAX));
    height = int(std::min<uint32_t>(Get32(u + 20, false), INT32_MAX));
    return true;
  }
  if (format == "gif") {
    if (data.size() < 10) return false;
    width = Get16(u + 6, true);
    height = Get16(u + 8, true);
    return true;
  }
  if (format == "bmp") {
    if (data.size() < 26) return false;
    const uint32_t header = Get32(u + 14, true);
    if (header == 12) {
      width = Get16(u + 18, true);
      height = Get16(u + 20, true);
    } else {
      const int32_t wv = int32_t(Get32(u + 18, true)), hv = int32_t(Get32(u + 22, true));
      width = wv;
      height = hv == INT32_MIN ? 0 : (hv < 0 ? -hv : hv);
    }
    return true;
  }
  if (format == "jpeg") {
    size_t i = 2;
    while (i + 9 <= data.size()) {
      if (u[i] != 0xFF) return false;
      const unsigned char marker = u[i + 1];
      if (marker == 0xFF) {
        ++i;
        continue;
      }
      if (marker == 0xD9 || marker == 0xDA) return false;
      const size_t len = size_t(u[i + 2]) << 8 | u[i + 3];
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        height = Get16(u + i + 5, false);
        width = Get16(u + i + 7, false);
        return true;
      }
      if (len < 2) return false;
      i += 2 + len;
    }
    return false;
  }
  l_int32 f = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (Lib().pixReadHeaderMem(reinterpret_cast<const l_uint8*>(data.data()), data.size(), &f, &w, &h, &bps,
                             &spp, &cmap))
    return false;
  width = w;
  height = h;
  return true;
}

TOcrPicture DecodePicture(std::string_view data, int page, uint64_t maxPixels) {
  const std::string_view format = PictureFormat(data);
  if (format.empty()) throw Exception("The picture's format is not known", TErrorKind::UnknownFormat);
  int w = 0, h = 0;
  if (!PictureSize(data, page, w, h)) throw Exception("The picture is damaged: its header cannot be read");
  CheckPixels(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), maxPixels);
  const auto* bytes = reinterpret_cast<const l_uint8*>(data.data());
  PIX* pix = nullptr;
  int orientation = 1;
  if (format == "tiff") {
    pix = Lib().pixReadMemTiff(bytes, data.size(), page);
  } else {
    pix = Lib().pixReadMem(bytes, data.size());
    if (format == "jpeg") orientation = JpegOrientation(data);
  }
  if (!pix) throw Exception(Format("The %s picture is damaged: it cannot be decoded", {format}));
  // Tesseract reads 1, 8 and 32 bits a pixel; other depths and palettes become gray or RGB.
  const int depth = Lib().pixGetDepth(pix);
  if (Lib().pixGetColormap(pix) || (depth != 1 && depth != 8 && depth != 32)) {
    PIX* converted = Lib().pixGetColormap(pix) ? Lib().pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC)
                                               : Lib().pixConvertTo8(pix, 0);
    Lib().pixDestroy(&pix);
    if (converted && Lib().pixGetDepth(converted) != 1 && Lib().pixGetDepth(converted) != 8 &&
        Lib().pixGetDepth(converted) != 32) {
      PIX* eight = Lib().pixConvertTo8(converted, 0);
      Lib().pixDestroy(&converted);
      converted = eight;
    }
    if (!converted) throw Exception(Format("The %s picture is damaged: it cannot be decoded", {format}));
    pix = converted;
  }
  return Oriented(pix, orientation);
}

namespace {

// jbig2dec's allocations, capped so that a stream that lies about its symbols or regions
// fails instead of asking for gigabytes.
struct CappedAllocator {
  Jbig2Allocator base;
  size_t used = 0;
  size_t cap = 0;
};

void* CapAlloc(Jbig2Allocator* a, size_t size) {
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  if (size > c->cap - std::min(c->cap, c->used)) return nullptr;
  auto* p = static_cast<size_t*>(std::malloc(size + sizeof(size_t) * 2));
  if (!p) return nullptr;
  p[0] = size;
  c->used += size;
  return p + 2;
}
void CapFree(Jbig2Allocator* a, void* ptr) {
  if (!ptr) return;
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  size_t* p = static_cast<size_t*>(ptr) - 2;
  c->used -= std::min(c->used, p[0]);
  std::free(p);
}
void* CapRealloc(Jbig2Allocator* a, void* ptr, size_t size) {
  if (!ptr) return CapAlloc(a, size);
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  size_t* p = static_cast<size_t*>(ptr) - 2;
  const size_t old = p[0];
  if (size > old && size - old > c->cap - std::min(c->cap, c->used)) return nullptr;
  auto* q = static_cast<size_t*>(std::realloc(p, size + sizeof(size_t) * 2));
  if (!q) return nullptr;
  c->used = c->used - std::min(c->used, old) + size;
  q[0] = size;
  return q + 2;
}

void Jbig2Quiet(void*, const char*, Jbig2Severity, uint32_t) {}

}  // namespace

TOcrPicture DecodeJbig2(std::string_view data, std::string_view globals, uint64_t maxPixels) {
  CappedAllocator alloc;
  alloc.base.alloc = CapAlloc;
  alloc.base.free = CapFree;
  alloc.base.realloc = CapRealloc;
  // The page itself (a bit a pixel) plus room for the symbol dictionaries.
  alloc.cap = size_t(std::min<uint64_t>(maxPixels / 8 * 3 + (64u << 20), uint64_t(SIZE_MAX / 2)));
  Jbig2GlobalCtx* global = nullptr;
  if (!globals.empty()) {
    Jbig2Ctx* g = Lib().jbig2_ctx_new_imp(&alloc.base, JBIG2_OPTIONS_EMBEDDED, nullptr, Jbig2Quiet, nullptr,
                                          JBIG2_VERSION_MAJOR, JBIG2_VERSION_MINOR);
    if (g) {
      Lib().jbig2_data_in(g, reinterpret_cast<const unsigned char*>(globals.data()), globals.size());
      global = Lib().jbig2_make_global_ctx(g);
    }
  }
  Jbig2Ctx* ctx = Lib().jbig2_ctx_new_imp(&alloc.base, JBIG2_OPTIONS_EMBEDDED, global, Jbig2Quiet, nullptr,
                                          JBIG2_VERSION_MAJOR, JBIG2_VERSION_MINOR);
  if (!ctx) {
    if (global) Lib().jbig2_global_ctx_free(global);
    throw Exception("The JBIG2 picture cannot be decoded", TErrorKind::Limit);
  }
  Lib().jbig2_data_in(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  Lib().jbig2_complete_page(ctx);
  Jbig2Image* image = Lib().jbig2_page_out(ctx);
  PIX* pix = nullptr;
  std::string failure;
  if (!image) {
    failure = "The JBIG2 picture is damaged: no page was decoded";
  } else if (image->width == 0 || image->height == 0 || uint64_t(image->width) * image->height > maxPixels) {
    failure = "The JBIG2 picture's size is not valid or larger than the pixel budget";
  } else if ((pix = Lib().pixCreate(int(image->width), int(image->height), 1)) == nullptr) {
    failure = "Out of memory for the picture";
  } else {
    for (uint32_t y = 0; y < image->height; ++y)
      SetRow1(pix, int(y), image->data + size_t(y) * image->stride, image->stride, false);
  }
  if (image) Lib().jbig2_release_page(ctx, image);
  Lib().jbig2_ctx_free(ctx);
  if (global) Lib().jbig2_global_ctx_free(global);
  if (!pix) throw Exception(failure);
  return TOcrPicture(pix);
}

namespace {

void PutLE16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void PutLE32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

}  // namespace

TOcrPicture DecodeCcitt(std::string_view data, const TCcittParams& params, uint64_t maxPixels) {
  if (params.columns <= 0 || params.columns > 1000000)
    throw Exception(Format("The fax picture's %d columns are not valid", {params.columns}));
  // Without /Rows the height is what the data holds: at most one row per bit.
  uint64_t rows =
      params.rows > 0 ? uint64_t(params.rows) : std::min<uint64_t>(uint64_t(data.size()) * 8, 1000000);
  rows = std::max<uint64_t>(rows, 1);
  if (uint64_t(params.columns) * rows > maxPixels) {
    if (params.rows > 0) CheckPixels(uint64_t(params.columns), rows, maxPixels);
    rows = std::max<uint64_t>(maxPixels / uint64_t(params.columns), 1);
  }
  // The codec's data wrapped as a one-strip TIFF, for libtiff's fax decoder.
  std::string tiff("II*\0", 4);
  const uint16_t entries = 10;
  PutLE32(tiff, 8);
  PutLE16(tiff, entries);
  const uint32_t dataAt = 8 + 2 + entries * 12 + 4;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    PutLE16(tiff, tag);
    PutLE16(tiff, type);
    PutLE32(tiff, 1);
    if (type == 3) {
      PutLE16(tiff, uint16_t(value));
      PutLE16(tiff, 0);
    } else {
      PutLE32(tiff, value);
    }
  };
  const bool g4 = params.k < 0;
  entry(256, 4, uint32_t(params.columns));                             // width
  entry(257, 4, uint32_t(rows));                                       // height
  entry(258, 3, 1);                                                    // bits per sample
  entry(259, 3, g4 ? 4 : 3);                                           // compression
  entry(262, 3, params.blackIs1 ? 1 : 0);                              // photometric
  entry(273, 4, dataAt);                                               // strip offset
  entry(277, 3, 1);                                                    // samples per pixel
  entry(278, 4, uint32_t(rows));                                       // rows per strip
  entry(279, 4, uint32_t(std::min<size_t>(data.size(), UINT32_MAX)));  // strip bytes
  if (g4) {
    entry(293, 4, 0);  // T6 options
  } else {
    entry(292, 4, (params.k > 0 ? 1u : 0u) | (params.encodedByteAlign ? 4u : 0u));  // T4 options
  }
  PutLE32(tiff, 0);
  tiff.append(data.data(), data.size());
  PIX* pix = Lib().pixReadMemTiff(reinterpret_cast<const l_uint8*>(tiff.data()), tiff.size(), 0);
  if (!pix) throw Exception("The fax (CCITT) picture is damaged: it cannot be decoded");
  // BlackIs1 samples came out as a picture whose 1 bits are white: recognizers want black ink.
  if (params.blackIs1 && Lib().pixGetDepth(pix) == 1) Lib().pixInvert(pix, pix);
  return TOcrPicture(pix);
}

namespace {

class EnginePool;
EnginePool& Engines();

// Engines by language set, kept for reuse by any thread of the process (starting one takes
// about a tenth of a second): at most as many as pictures were recognized at once. A
// language set whose engine failed to start is remembered as such.
class EnginePool {
 public:
  // Ends the engines not in use, at exit: before Tesseract's own statics (its cache of
  // dictionaries) go, which were made after this pool, when the first engine started.
  void EndIdle() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [name, idle] : idle_)
      for (TessBaseAPI* api : idle) {
        Loaded().TessBaseAPIEnd(api);
        Loaded().TessBaseAPIDelete(api);
      }
    idle_.clear();
  }
  // An idle engine for the languages, or a new one; null when they cannot be loaded.
  TessBaseAPI* Take(const std::string& languages) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (failed_.count(languages)) return nullptr;
      std::vector<TessBaseAPI*>& idle = idle_[languages];
      if (!idle.empty()) {
        TessBaseAPI* api = idle.back();
        idle.pop_back();
        return api;
      }
    }
    const Libraries& lib = Lib();
    TessBaseAPI* api = lib.TessBaseAPICreate();
    // The engine's own messages would go to standard error. Where they go is a variable of the
    // process, not of an engine: engines start alone until one has set it, then side by side.
    static std::mutex quieting;
    static bool quiet = false;
    std::unique_lock<std::mutex> alone(quieting);
    const bool wasQuiet = quiet;
    if (wasQuiet) alone.unlock();
    char name[] = "debug_file";
    char value[] = "/dev/null";
    char* names[] = {name};
    char* values[] = {value};
    const bool started = api && lib.TessBaseAPIInit4(api, nullptr, languages.c_str(), tesseract::OEM_DEFAULT,
                                                     nullptr, 0, names, values, wasQuiet ? 0 : 1, 0) == 0;
    if (started && !wasQuiet) quiet = true;
    if (alone.owns_lock()) alone.unlock();
    if (api && !started) {
      lib.TessBaseAPIDelete(api);
      api = nullptr;
    }
    if (!api) {
      std::lock_guard<std::mutex> g(lock_);
      failed_.insert(languages);
      return nullptr;
    }
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { Engines().EndIdle(); }); });
    return api;
  }
  void Give(const std::string& languages, TessBaseAPI* api) {
    if (!api) return;
    std::lock_guard<std::mutex> g(lock_);
    idle_[languages].push_back(api);
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::vector<TessBaseAPI*>> idle_;
  std::set<std::string> failed_;
};

EnginePool& Engines() {
  static EnginePool* pool = new EnginePool();  // lives to the end: EndIdle at exit
  return *pool;
}

// An engine taken from the pool for one picture.
class EngineLease {
 public:
  explicit EngineLease(const std::string& languages)
      : languages_(languages), api_(Engines().Take(languages)) {}
  ~EngineLease() { Engines().Give(languages_, api_); }
  EngineLease(const EngineLease&) = delete;
  EngineLease& operator=(const EngineLease&) = delete;
  TessBaseAPI* get() const { return api_; }

 private:
  const std::string& languages_;
  TessBaseAPI* api_;
};

// Whether the text of a page (1 or 8 bits a pixel) stands in columns side by side: a white
// gutter at least an eighth of an inch wide, in the middle three fifths of the page, along an
// inch and a half of rows with ink or more, with ink on both sides in a quarter of them. Tables and forms,
// whose columns look the same, count too. Read on a grid of cells about a fiftieth of an inch
// square.
bool Columns(PIX* pix, int dpi) {
  const Libraries& lib = Lib();
  const int depth = lib.pixGetDepth(pix);
  if (depth != 1 && depth != 8) return true;
  const int width = lib.pixGetWidth(pix), height = lib.pixGetHeight(pix);
  const int cell = std::max(1, dpi / 50);
  const int w = width / cell, h = height / cell;
  const int gutter = 50 / 8, run = 50 * 3 / 2;
  if (w < 4 * gutter || h < run) return false;
  const l_uint32* data = lib.pixGetData(pix);
  const size_t wpl = size_t(lib.pixGetWpl(pix));
  std::vector<uint16_t> dark(static_cast<size_t>(w));
  std::vector<int> inked(static_cast<size_t>(w) + 1);  // inked[x]: cells before x with ink
  const int x0 = w / 5, x1 = w - w / 5 - gutter;
  // Per gutter position: the white rows so far, and those of them with ink left and right.
  struct Run {
    int rows = 0, left = 0, right = 0;
  };
  std::vector<Run> runs(static_cast<size_t>(x1 - x0 + 1));
  for (int gy = 0; gy < h; ++gy) {
    // A cell has ink when two of its pixels or more are dark.
    std::fill(dark.begin(), dark.end(), 0);
    for (int y = gy * cell; y < (gy + 1) * cell; ++y) {
      const l_uint32* line = data + size_t(y) * wpl;
      // A cell's pixels in turn: no division a pixel.
      for (int gx = 0, x = 0; gx < w; ++gx) {
        int n = 0;
        if (depth == 1) {
          for (int k = 0; k < cell; ++k, ++x) n += GET_DATA_BIT(line, x) != 0;
        } else {
          for (int k = 0; k < cell; ++k, ++x) n += GET_DATA_BYTE(line, x) < 144;
        }
        dark[size_t(gx)] = uint16_t(dark[size_t(gx)] + n);
      }
    }
    for (int x = 0; x < w; ++x) inked[size_t(x) + 1] = inked[size_t(x)] + (dark[size_t(x)] >= 2 ? 1 : 0);
    if (inked[size_t(w)] == 0) continue;  // a white row neither ends a gutter nor adds to it
    for (int x = x0; x <= x1; ++x) {
      Run& r = runs[size_t(x - x0)];
      if (inked[size_t(x + gutter)] != inked[size_t(x)]) {
        r = Run();
        continue;
      }
      ++r.rows;
      if (inked[size_t(x)] > 0) ++r.left;
      if (inked[size_t(w)] > inked[size_t(x + gutter)]) ++r.right;
      if (r.rows >= run && r.left * 4 >= r.rows && r.right * 4 >= r.rows) return true;
    }
  }
  return false;
}

// A picture's pixels as the recognizer reads them: colour (32 bits) converted to gray, the
// rest as they are; the colour itself when the conversion cannot be had.
class GrayPix {
 public:
  explicit GrayPix(PIX* pix) : pix_(pix) {
    if (Lib().pixGetDepth(pix) == 32) gray_ = Lib().pixConvertRGBToLuminance(pix);
  }
  ~GrayPix() {
    if (gray_) Lib().pixDestroy(&gray_);
  }
  GrayPix(const GrayPix&) = delete;
  GrayPix& operator=(const GrayPix&) = delete;
  PIX* get() const { return gray_ ? gray_ : pix_; }

 private:
  PIX* pix_;
  PIX* gray_ = nullptr;
};

}  // namespace

bool PictureHasColumns(const TOcrPicture& picture, int dpi) {
  if (picture.Empty()) return false;
  dpi = std::clamp(dpi > 0 ? dpi : (picture.Resolution() > 0 ? picture.Resolution() : 300), 70, 2400);
  // Columns() takes a colour picture it cannot read for one with columns.
  return Columns(GrayPix(AsPix(picture.Handle())).get(), dpi);
}

std::string OcrUnavailable(const std::string& languages) {
  if (!ValidOcrLanguages(languages))
    return "The OCR language list '" + languages + "' is not valid (names such as eng or deu+fra)";
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known.find(languages);
    if (it != known.end())
      return it->second ? std::string() : "Text recognition data for '" + languages + "' is not installed";
  }
  if (!Loaded().ok) return Loaded().why;
  const bool ok = EngineLease(languages).get() != nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  known[languages] = ok;
  return ok ? std::string() : "Text recognition data for '" + languages + "' is not installed";
}

TOcrText Recognize(const TOcrPicture& picture, const TOcrSettings& settings, int dpi) {
  const std::string why = OcrUnavailable(settings.languages);
  if (!why.empty()) throw Exception(why, TErrorKind::NotBuiltIn);
  if (picture.Empty()) return {};
  const Libraries& lib = Lib();
  // The picture was decoded under the caller's slot, or takes one here.
  TOcrSlot slot;
  EngineLease engine(settings.languages);
  TessBaseAPI* api = engine.get();
  if (!api)
    throw Exception("Text recognition data for '" + settings.languages + "' is not installed",
                    TErrorKind::NotBuiltIn);
  if (dpi <= 0)
    dpi = picture.Resolution() > 0 ? picture.Resolution() : (settings.dpi > 0 ? settings.dpi : 300);
  dpi = std::clamp(dpi, 70, 2400);
  // Colour gives the recognizer nothing: it reads gray (as a gray rendering of the page
  // would give it), and thresholds one channel instead of three.
  const GrayPix gray(AsPix(picture.Handle()));
  PIX* src = gray.get();
  // A page of one column is read as one block of lines; the search for columns, tables and
  // pictures is for pages that have them.
  lib.TessBaseAPISetPageSegMode(api, Columns(src, dpi) ? tesseract::PSM_AUTO : tesseract::PSM_SINGLE_BLOCK);
  lib.TessBaseAPISetImage2(api, src);
  lib.TessBaseAPISetSourceResolution(api, dpi);
  TOcrText out;
  if (lib.TessBaseAPIRecognize(api, nullptr) == 0) {
    if (char* text = lib.TessBaseAPIGetUTF8Text(api)) {
      out.utf8 = text;
      lib.TessDeleteText(text);
    }
    out.confidence = std::max(0, lib.TessBaseAPIMeanTextConf(api));
  }
  lib.TessBaseAPIClear(api);
  return out;
}

#else  // !VEXTREL_HAVE_OCR

namespace {
const char* const kNotBuiltIn = "Text recognition (OCR) is not built in";
}  // namespace

bool OcrBuiltIn() { return false; }
std::string OcrUnavailable(const std::string&) { return kNotBuiltIn; }

TOcrPicture::TOcrPicture() = default;
TOcrPicture::~TOcrPicture() = default;
TOcrPicture::TOcrPicture(TOcrPicture&& other) noexcept : pix_(other.pix_) { other.pix_ = nullptr; }
TOcrPicture& TOcrPicture::operator=(TOcrPicture&& other) noexcept {
  pix_ = other.pix_;
  other.pix_ = nullptr;
  return *this;
}
int TOcrPicture::Width() const { return 0; }
int TOcrPicture::Height() const { return 0; }
int TOcrPicture::Depth() const { return 0; }
int TOcrPicture::Resolution() const { return 0; }
void TOcrPicture::SetResolution(int) {}
void TOcrPicture::Rotate(int) {}
void TOcrPicture::Mirror() {}
int TOcrPicture::GrayAt(int, int) const { return 255; }

TOcrPicture PictureFromSamples(std::string_view, const TSampleLayout&, uint64_t) {
  throw Exception(kNotBuiltIn, TErrorKind::NotBuiltIn);
}
bool PictureSize(std::string_view data, int page, int& width, int& height) {
  const std::vector<TiffPage> pages = TiffPages(data, size_t(std::max(page, 0)) + 1);
  if (page < 0 || size_t(page) >= pages.size()) return false;
  width = int(pages[size_t(page)].width);
  height = int(pages[size_t(page)].height);
  return true;
}
TOcrPicture DecodePicture(std::string_view, int, uint64_t) {
  throw Exception(kNotBuiltIn, TErrorKind::NotBuiltIn);
}
TOcrPicture DecodeJbig2(std::string_view, std::string_view, uint64_t) {
  throw Exception(kNotBuiltIn, TErrorKind::NotBuiltIn);
}
TOcrPicture DecodeCcitt(std::string_view, const TCcittParams&, uint64_t) {
  throw Exception(kNotBuiltIn, TErrorKind::NotBuiltIn);
}
TOcrText Recognize(const TOcrPicture&, const TOcrSettings&, int) {
  throw Exception(kNotBuiltIn, TErrorKind::NotBuiltIn);
}
bool PictureHasColumns(const TOcrPicture&, int) { return false; }

#endif

}  // namespace vextrel

// Text recognition: the picture decoders, image files and the picture pages of PDF files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "builders/PdfWriter.h"
#include "formats/Document.h"
#include "framework/CodePages.h"
#include "framework/Dates.h"
#include "framework/Exceptions.h"
#include "image/MSWImage.h"
#include "ocr/KxWOCR.h"
#include "ocr/KxWOCRSlots.h"
#include "pdf/PDFImages.h"
#include "pdf/PDFReader.h"

using namespace vextrel;
using vextrel::testing::Deflate;
using vextrel::testing::PdfWriter;

namespace {

std::string ReadSample(const std::string& name) {
  std::ifstream in(std::string(VEXTREL_SAMPLES_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#define REQUIRE_OCR()                                                          \
  do {                                                                         \
    if (!OcrUnavailable("eng").empty()) GTEST_SKIP() << OcrUnavailable("eng"); \
  } while (0)

std::string Text(const TDocument& doc) {
  std::u16string all;
  doc.ForEachTextItem([&](const std::u16string& item, TItemKind) { all += item + u"\n"; });
  return Utf16ToUtf8(all);
}

// The gray samples of a decoded picture, a byte a pixel, rows top to bottom.
std::string GraySamples(const TOcrPicture& p) {
  std::string s;
  s.reserve(size_t(p.Width()) * size_t(p.Height()));
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) s += char(p.GrayAt(x, y));
  return s;
}

// Packs gray samples into 1-bit rows, 1 = white (DeviceGray with the default /Decode).
std::string PackBits(const std::string& gray, int w, int h) {
  const size_t row = (size_t(w) + 7) / 8;
  std::string out(row * size_t(h), '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (static_cast<unsigned char>(gray[size_t(y) * size_t(w) + size_t(x)]) >= 128)
        out[size_t(y) * row + size_t(x) / 8] |= char(0x80 >> (x % 8));
  return out;
}

// An uncompressed 8-bit gray TIFF with one page per entry (each with its orientation tag).
std::string GrayTiff(const std::vector<std::pair<std::string, int>>& pages, int w, int h) {
  std::string t("II*\0\0\0\0\0", 8);
  auto put16 = [&](uint16_t v) { t += char(v & 0xFF), t += char(v >> 8); };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) t += char((v >> (8 * i)) & 0xFF);
  };
  size_t link = 4;  // where the offset of the next directory goes
  for (const auto& [samples, orientation] : pages) {
    const uint32_t data = uint32_t(t.size());
    t += samples;
    const uint32_t ifd = uint32_t(t.size());
    for (int i = 0; i < 4; ++i) t[link + size_t(i)] = char((ifd >> (8 * i)) & 0xFF);
    const std::vector<std::array<uint32_t, 3>> e = {{256, 4, uint32_t(w)},
                                                    {257, 4, uint32_t(h)},
                                                    {258, 3, 8},
                                                    {259, 3, 1},
                                                    {262, 3, 1},
                                                    {273, 4, data},
                                                    {274, 3, uint32_t(orientation)},
                                                    {277, 3, 1},
                                                    {278, 4, uint32_t(h)},
                                                    {279, 4, uint32_t(samples.size())}};
    put16(uint16_t(e.size()));
    for (const auto& [tag, type, value] : e) {
      put16(uint16_t(tag));
      put16(uint16_t(type));
      put32(1);
      if (type == 3) {
        put16(uint16_t(value));
        put16(0);
      } else {
        put32(value);
      }
    }
    link = t.size();
    put32(0);
  }
  return t;
}

std::string Rotated180(const std::string& gray) { return std::string(gray.rbegin(), gray.rend()); }

}  // namespace

TEST(Ocr, PictureFormatsBySignature) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("II*\0\x08\0\0\0", 8), "tiff"},
      {std::string("MM\0*\0\0\0\x08", 8), "tiff"},
      {"\xFF\xD8\xFF\xE0", "jpeg"},
      {"\x89PNG\r\n\x1A\n", "png"},
      {"GIF89a", "gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), "jp2"},
      {std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\0\0\0\0\0\0\0\0\0\0\0", 26), "bmp"},
      {"BMW is a car, not a bitmap", ""},
      {"Plain text", ""},
      {"", ""},
  };
  for (const auto& [bytes, format] : cases) EXPECT_EQ(PictureFormat(bytes), format) << format;
}

TEST(Ocr, SamplesBecomeGrayLevels) {
  if (!OcrBuiltIn()) GTEST_SKIP() << "text recognition is not built in";
  struct Case {
    const char* what;
    std::string samples;
    TSampleLayout layout;
    int gray;  // of the first pixel
  };
  TSampleLayout bit1{1, 1, 1, 1, {}, 0, ""};
  TSampleLayout bit1Inverted{1, 1, 1, 1, {1, 0}, 0, ""};
  TSampleLayout gray8{1, 1, 8, 1, {}, 0, ""};
  TSampleLayout gray2{1, 1, 2, 1, {}, 0, ""};
  TSampleLayout rgb{1, 1, 8, 3, {}, 0, ""};
  TSampleLayout cmyk{1, 1, 8, 4, {}, 0, ""};
  TSampleLayout indexed{1, 1, 8, 1, {}, 3, std::string("\xFF\xFF\xFF\0\0\0", 6)};
  const std::vector<Case> cases = {
      {"1-bit 0 is black", std::string(1, '\x00'), bit1, 0},
      {"1-bit 1 is white", std::string(1, '\x80'), bit1, 255},
      {"1-bit with /Decode [1 0]", std::string(1, '\x00'), bit1Inverted, 255},
      {"8-bit gray", std::string(1, '\x80'), gray8, 128},
      {"2-bit gray", std::string(1, '\x40'), gray2, 85},
      {"RGB red", std::string("\xFF\0\0", 3), rgb, 76},
      {"CMYK black ink", std::string("\0\0\0\xFF", 4), cmyk, 0},
      {"indexed entry 1", std::string(1, '\x01'), indexed, 0},
      {"indexed entry past the palette", std::string(1, '\x09'), indexed, 0},
      {"samples missing", std::string(), gray8, 0},
  };
  for (const Case& c : cases) {
    TOcrPicture p = PictureFromSamples(c.samples, c.layout, kDefaultMaxImagePixels);
    EXPECT_EQ(p.GrayAt(0, 0), c.gray) << c.what;
  }
  TSampleLayout huge{100000, 100000, 1, 1, {}, 0, ""};
  try {
    PictureFromSamples("x", huge, kDefaultMaxImagePixels);
    FAIL() << "a picture past the pixel budget was made";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Limit);
  }
}

TEST(Ocr, PdfSamplesOfEveryRowWidth) {
  if (!OcrBuiltIn()) GTEST_SKIP() << "text recognition is not built in";
  // 8-bit gray rows of 6 pixels (not whole words) through /Decode [1 0], the last row short:
  // what is missing is sample 0.
  const std::string gray("\x00\x10\x20\x30\x40\xff\x50\x60", 8);
  TSampleLayout inverted{6, 2, 8, 1, {1, 0}, 0, ""};
  EXPECT_EQ(GraySamples(PictureFromSamples(gray, inverted, kDefaultMaxImagePixels)),
            std::string("\xff\xef\xdf\xcf\xbf\x00\xaf\x9f\xff\xff\xff\xff", 12));
  TSampleLayout rgb{2, 1, 8, 3, {}, 0, ""};
  EXPECT_EQ(
      GraySamples(PictureFromSamples(std::string("\x00\xff\x00\xff\xff", 5), rgb, kDefaultMaxImagePixels)),
      std::string("\x96\xe2", 2));  // green, and yellow whose blue is missing

  // Flate with PNG rows (as scans are stored) gives the samples; so do a stream that holds
  // more than the picture, one cut short (zlib's way: the rows it holds) and one without rows.
  const int w = 37, h = 20;
  std::string samples(size_t(w) * h, '\0'), rows;
  for (int y = 0; y < h; ++y) {
    rows += '\x02';  // Up
    for (int x = 0; x < w; ++x) {
      samples[size_t(y * w + x)] = char((x * 7 + y * 3) & 0xFF);
      rows += char(y == 0 ? samples[size_t(x)] : 3);
    }
  }
  TKxPDFImage image;
  image.Width = w;
  image.Height = h;
  image.Stream.Filters = {"/flatedecode"};
  image.Stream.Predictor = 12;
  image.Stream.Columns = w;
  struct Case {
    const char* what;
    std::string stream;
    int predictor;
    size_t rows;  // of the samples that come out right
  };
  const std::string z = Deflate(rows);
  const std::vector<Case> cases = {
      {"PNG rows", z, 12, size_t(h)},
      {"more than the picture", Deflate(rows + std::string(500, '\x02')), 12, size_t(h)},
      {"without its checksum", z.substr(0, z.size() - 4), 12, size_t(h)},
      {"no predictor", Deflate(samples), 0, size_t(h)},
  };
  for (const Case& c : cases) {
    image.Stream.Raw = c.stream;
    image.Stream.Predictor = c.predictor;
    const std::string got = GraySamples(DecodePDFImage(image, 1 << 20, kDefaultMaxImagePixels));
    ASSERT_EQ(got.size(), samples.size()) << c.what;
    EXPECT_EQ(got.substr(0, c.rows * w), samples.substr(0, c.rows * w)) << c.what;
  }
}

TEST(Ocr, BrokenPicturesFailCleanly) {
  if (!OcrBuiltIn()) GTEST_SKIP() << "text recognition is not built in";
  // A PNG header that declares 100,000 x 100,000 pixels in a few bytes.
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\x01\x86\xA0\0\x01\x86\xA0\x08\0\0\0\0\0\0\0\0", 33);
  try {
    DecodePicture(png, 0, kDefaultMaxImagePixels);
    FAIL() << "a picture past the pixel budget was decoded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Limit);
  }
  const std::string scan = ReadSample("scan.png");
  ASSERT_FALSE(scan.empty());
  EXPECT_THROW(DecodePicture(scan.substr(0, scan.size() / 3), 0, kDefaultMaxImagePixels), Exception);
  const std::string garbage(4096, '\x5A');
  TCcittParams fax;
  fax.k = -1;
  fax.columns = 1728;
  fax.rows = 100;
  try {
    DecodeCcitt(garbage, fax, kDefaultMaxImagePixels);
  } catch (const Exception&) {
  }
  EXPECT_THROW(DecodeJbig2(garbage, "", kDefaultMaxImagePixels), Exception);
  // A TIFF whose directory points at itself has one page, not a loop.
  std::string loop("II*\0\x08\0\0\0\x01\0\0\x01\x04\0\x01\0\0\0\x10\0\0\0\x08\0\0\0", 26);
  EXPECT_EQ(PicturePages(loop), 1);
}

TEST(Ocr, LanguageNamesAreChecked) {
  for (const char* bad : {"", "../etc/passwd", "eng+", "+eng", "eng fra", "e/n"}) {
    EXPECT_FALSE(ValidOcrLanguages(bad)) << bad;
    EXPECT_FALSE(OcrUnavailable(bad).empty()) << bad;
  }
  for (const char* good : {"eng", "deu+fra", "chi_sim", "eng+chi_tra"})
    EXPECT_TRUE(ValidOcrLanguages(good)) << good;
}

TEST(Ocr, ImageFileIsRecognized) {
  REQUIRE_OCR();
  const std::string scan = ReadSample("scan.png");
  OpenOptions o;
  auto doc = OpenDocument(scan.data(), scan.size(), "letter", o);
  EXPECT_EQ(doc->Type(), "image");
  const std::string text = Text(*doc);
  EXPECT_NE(text.find("fourteen kilometres"), std::string::npos) << text;
  EXPECT_NE(text.find("temperature"), std::string::npos) << text;
  auto* image = static_cast<TImageDocument*>(doc->Reader());
  ASSERT_EQ(image->Confidences().size(), 1u);
  EXPECT_GT(image->Confidences()[0], 50);

  // Turned off: the properties, no text, and the reason.
  o.ocr = TOcrMode::Never;
  auto off = OpenDocument(scan.data(), scan.size(), "letter.png", o);
  EXPECT_EQ(Text(*off).find("kilometres"), std::string::npos);
  EXPECT_FALSE(static_cast<TImageDocument*>(off->Reader())->Problems().empty());
}

TEST(Ocr, EveryPageOfATiffInOrderAndUpright) {
  REQUIRE_OCR();
  const std::string scan = ReadSample("scan.png");
  TOcrPicture p = DecodePicture(scan, 0, kDefaultMaxImagePixels);
  const std::string gray = GraySamples(p);
  // The second page is stored upside down with the orientation that says so.
  const std::string tiff = GrayTiff({{gray, 1}, {Rotated180(gray), 3}, {std::string(gray.size(), '\xFF'), 1}},
                                    p.Width(), p.Height());
  ASSERT_EQ(PicturePages(tiff), 3);
  OpenOptions o;
  o.readerThreads = 2;
  auto doc = OpenDocument(tiff.data(), tiff.size(), "pages.tif", o);
  const std::vector<std::u16string> pages = doc->Pages();
  ASSERT_EQ(pages.size(), 3u);
  for (int i = 0; i < 2; ++i)
    EXPECT_NE(Utf16ToUtf8(pages[size_t(i)]).find("fourteen kilometres"), std::string::npos) << i;
  EXPECT_TRUE(pages[2].empty());

  o.maxOcrPages = 1;
  auto capped = OpenDocument(tiff.data(), tiff.size(), "pages.tif", o);
  EXPECT_EQ(capped->Pages().size(), 1u);
  EXPECT_FALSE(static_cast<TImageDocument*>(capped->Reader())->Problems().empty());
}

namespace {

// A picture as 1-bit samples, 1 white, and the matrix that places it.
struct Placed {
  std::string bits;
  int w, h;
  std::string matrix;
};

Placed Scan(const TOcrPicture& p, const std::string& matrix) {
  return {PackBits(GraySamples(p), p.Width(), p.Height()), p.Width(), p.Height(), matrix};
}

// A PDF whose pages each draw one picture (Flate); a page may also show text.
std::string ScanPdf(const std::vector<Placed>& placements, const std::string& pageText = "", int rotate = 0) {
  PdfWriter pdf;
  const int pages = int(placements.size());
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i * 3) + " 0 R ";
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  pdf.Object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    const int page = 10 + i * 3, content = page + 1, image = page + 2;
    const Placed& pl = placements[size_t(i)];
    pdf.Stream(image,
               "/Type /XObject /Subtype /Image /Width " + std::to_string(pl.w) + " /Height " +
                   std::to_string(pl.h) + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
               Deflate(pl.bits));
    std::string ops = pl.matrix.empty() ? "" : "q " + pl.matrix + " cm /Im0 Do Q";  // none: not drawn
    if (!pageText.empty()) ops += " BT /F1 12 Tf 72 720 Td (" + pageText + ") Tj ET";
    pdf.Object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " +
                         std::to_string(rotate) + " /Resources << /XObject << /Im0 " + std::to_string(image) +
                         " 0 R >> /Font << /F1 4 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
    pdf.Stream(content, "", ops);
  }
  pdf.EndRevision(PdfWriter::kTable, "/Root 1 0 R");
  return pdf.Bytes();
}

}  // namespace

TEST(Ocr, PdfPagesThatArePicturesAreRecognized) {
  REQUIRE_OCR();
  const std::string scan = ReadSample("scan.png");
  TOcrPicture p = DecodePicture(scan, 0, kDefaultMaxImagePixels);
  const double w = 612, h = 612.0 * p.Height() / p.Width();
  const std::string W = std::to_string(w), H = std::to_string(h);
  // Scanners store pages turned; the matrix turns them back. A quarter: the stored picture is
  // the page turned clockwise, its columns run up the page. A half: stored upside down.
  TOcrPicture quarter = DecodePicture(scan, 0, kDefaultMaxImagePixels);
  quarter.Rotate(1);
  TOcrPicture half = DecodePicture(scan, 0, kDefaultMaxImagePixels);
  half.Rotate(2);
  const std::string file =
      ScanPdf({Scan(p, W + " 0 0 " + H + " 0 300"), Scan(quarter, "0 " + H + " -" + W + " 0 " + W + " 300"),
               Scan(half, "-" + W + " 0 0 -" + H + " 612 500")});
  OpenOptions o;
  // The pictures do not cover most of a letter page: only Always recognizes them.
  auto autoDoc = OpenDocument(file.data(), file.size(), "scan.pdf", o);
  o.ocr = TOcrMode::Always;
  o.readerThreads = 3;
  auto doc = OpenDocument(file.data(), file.size(), "scan.pdf", o);
  const std::vector<std::u16string> pages = doc->Pages();
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i)
    EXPECT_NE(Utf16ToUtf8(pages[i]).find("fourteen kilometres"), std::string::npos)
        << i << ": " << Utf16ToUtf8(pages[i]);
  for (const auto& page : autoDoc->Pages())
    EXPECT_EQ(Utf16ToUtf8(page).find("kilometres"), std::string::npos);

  // A page of text keeps its text; its picture's text follows it with Always.
  const std::string full = "612 0 0 792 0 0";
  const std::string mixed = ScanPdf({Scan(p, full)}, "Typed heading");
  o.ocr = TOcrMode::Auto;
  EXPECT_EQ(Utf16ToUtf8(OpenDocument(mixed.data(), mixed.size(), "", o)->Pages()[0]).find("kilometres"),
            std::string::npos);
  o.ocr = TOcrMode::Always;
  const std::string both = Utf16ToUtf8(OpenDocument(mixed.data(), mixed.size(), "", o)->Pages()[0]);
  EXPECT_LT(both.find("Typed heading"), both.find("kilometres")) << both;

  // A page without text covered by the picture: Auto recognizes it.
  const std::string covered = ScanPdf({Scan(p, full)});
  o.ocr = TOcrMode::Auto;
  EXPECT_NE(Utf16ToUtf8(OpenDocument(covered.data(), covered.size(), "", o)->Pages()[0]).find("kilometres"),
            std::string::npos);
  o.ocr = TOcrMode::Never;
  EXPECT_TRUE(OpenDocument(covered.data(), covered.size(), "", o)->Pages()[0].empty());
}

TEST(Ocr, InlinePictureScansAreRecognizedSideBySide) {
  REQUIRE_OCR();
  // Pages that draw their scan inline, in the content: nothing among the resources tells the
  // document is a scan before its first page is read. Read with one thread, the pages after
  // it still share the recognition slots.
  const std::string scan = ReadSample("scan.png");
  TOcrPicture p = DecodePicture(scan, 0, kDefaultMaxImagePixels);
  const std::string bits = PackBits(GraySamples(p), p.Width(), p.Height());
  std::string hex;
  for (unsigned char c : bits) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  const std::string ops = "q 612 0 0 792 0 0 cm BI /W " + std::to_string(p.Width()) + " /H " +
                          std::to_string(p.Height()) + " /CS /G /BPC 1 /F /AHx ID " + hex + "> EI Q";
  const int pages = 4;
  PdfWriter pdf;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i * 2) + " 0 R ";
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  for (int i = 0; i < pages; ++i) {
    pdf.Object(10 + i * 2, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                               std::to_string(11 + i * 2) + " 0 R >>");
    pdf.Stream(11 + i * 2, "", ops);
  }
  pdf.EndRevision(PdfWriter::kTable, "/Root 1 0 R");
  TOcrSlots slots(4, false);
  UseOcrSlots(&slots);
  std::atomic<bool> reading{true};
  std::atomic<int> most{0};
  std::thread watch([&] {
    while (reading) {
      most = std::max(most.load(), slots.InUse());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  OpenOptions o;
  o.readerThreads = 1;
  auto doc = OpenDocument(pdf.Bytes().data(), pdf.Bytes().size(), "", o);
  reading = false;
  watch.join();
  UseOcrSlots(nullptr);
  const std::vector<std::u16string> text = doc->Pages();
  ASSERT_EQ(text.size(), size_t(pages));
  for (int i = 0; i < pages; ++i)
    EXPECT_NE(Utf16ToUtf8(text[size_t(i)]).find("kilometres"), std::string::npos) << "page " << i + 1;
  EXPECT_GE(most.load(), 2) << "the pages after the first were recognized in turn";
}

TEST(Ocr, ThePageLimitTakesTheFirstPagesWhateverThreadReachesThem) {
  REQUIRE_OCR();
  const std::string scan = ReadSample("scan.png");
  TOcrPicture p = DecodePicture(scan, 0, kDefaultMaxImagePixels);
  const std::string full = "612 0 0 792 0 0";
  // Page 2 has no picture: the limit counts the pages that need recognition.
  std::vector<Placed> pages(6, Scan(p, full));
  pages[1].matrix.clear();
  const std::string file = ScanPdf(pages);
  OpenOptions o;
  o.readerThreads = 6;
  o.maxOcrPages = 3;
  auto doc = OpenDocument(file.data(), file.size(), "", o);
  const std::vector<std::u16string> text = doc->Pages();
  ASSERT_EQ(text.size(), 6u);
  for (size_t i : {0, 2, 3})
    EXPECT_NE(Utf16ToUtf8(text[i]).find("kilometres"), std::string::npos) << "page " << i + 1;
  for (size_t i : {1, 4, 5}) EXPECT_TRUE(text[i].empty()) << "page " << i + 1 << ": " << Utf16ToUtf8(text[i]);
  const auto& problems = static_cast<TKxPDFReader*>(doc->Reader())->OcrProblems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].rfind("page 5: ", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind("page 6: ", 0), 0u) << problems[1];
}

TEST(Ocr, APictureOverTheBudgetFailsAloneInAPdf) {
  if (!OcrBuiltIn()) GTEST_SKIP() << "text recognition is not built in";
  // 100,000 x 100,000 pixels declared in a stream of a few bytes, on the first of two pages.
  PdfWriter pdf;
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Count 2 /Kids [10 0 R 12 0 R] >>");
  pdf.Stream(3,
             "/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceGray "
             "/BitsPerComponent 1 /Filter /FlateDecode",
             Deflate(std::string(64, '\0')));
  pdf.Object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.Object(
      10,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 3 0 R >> >> "
      "/Contents 11 0 R >>");
  pdf.Stream(11, "", "q 612 0 0 792 0 0 cm /Im0 Do Q");
  pdf.Object(12,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
             "/Contents 13 0 R >>");
  pdf.Stream(13, "", "BT /F1 12 Tf 72 720 Td (Second page) Tj ET");
  pdf.EndRevision(PdfWriter::kTable, "/Root 1 0 R");
  OpenOptions o;
  auto doc = OpenDocument(pdf.Bytes().data(), pdf.Bytes().size(), "", o);
  const std::vector<std::u16string> pages = doc->Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(Utf16ToUtf8(pages[1]).find("Second page"), std::string::npos);
  const auto& problems = static_cast<TKxPDFReader*>(doc->Reader())->OcrProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("page 1: ", 0), 0u) << problems[0];
}

namespace {

// A 150-dpi gray page of "text": lines of word-sized bars in columns. Each column is
// {left, width} in inches; lines run from top to bottom (inches), one every 0.2 inch, each
// column's lines shifted down by shift inches (columns' lines rarely meet).
TOcrPicture BarPage(const std::vector<std::pair<double, double>>& columns, double top, double bottom,
                    double shift = 0) {
  const int dpi = 150, w = int(8.5 * dpi), h = 11 * dpi;
  std::string gray(size_t(w) * size_t(h), '\xFF');
  for (size_t c = 0; c < columns.size(); ++c) {
    const int x0 = int(columns[c].first * dpi), x1 = int((columns[c].first + columns[c].second) * dpi);
    for (double y = top + shift * double(c); y + 0.1 <= bottom; y += 0.2)
      for (int row = int(y * dpi); row < int((y + 0.1) * dpi); ++row)
        for (int x = x0; x < x1; ++x)
          if ((x - x0) % 60 < 52) gray[size_t(row) * size_t(w) + size_t(x)] = '\x20';  // words, gaps
  }
  TSampleLayout layout{w, h, 8, 1, {}, 0, ""};
  TOcrPicture p = PictureFromSamples(gray, layout, kDefaultMaxImagePixels);
  p.SetResolution(dpi);
  return p;
}

}  // namespace

TEST(Ocr, ColumnsAreToldFromOneColumn) {
  if (!OcrBuiltIn()) GTEST_SKIP() << "text recognition is not built in";
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> columns;
    double top, bottom, shift;
    bool columnsFound;
  };
  const std::vector<Case> cases = {
      {"one column", {{1, 6.5}}, 1, 10, 0, false},
      {"two columns", {{1, 3}, {4.4, 3}}, 1, 10, 0, true},
      {"two columns, lines not level", {{1, 3}, {4.4, 3}}, 1, 10, 0.07, true},
      {"three columns", {{0.8, 2.1}, {3.2, 2.1}, {5.6, 2.1}}, 1, 10, 0, true},
      {"a gap no wider than a few spaces", {{1, 3.2}, {4.25, 3.2}}, 1, 10, 0, false},
      {"side by side for an inch only", {{1, 3}, {4.4, 3}}, 1, 2, 0, false},
      {"half a page of short lines", {{1, 3}}, 1, 10, 0, false},
      {"an empty page", {}, 1, 10, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PictureHasColumns(BarPage(c.columns, c.top, c.bottom, c.shift)), c.columnsFound) << c.what;
}

TEST(OcrSlots, ThreadsHoldNoMoreThanTheSlots) {
  TOcrSlots slots(2, false);
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const int slot = slots.Acquire();
        const int now = ++inside;
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        --inside;
        slots.Release(slot);
        ++done;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), 200);
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(slots.InUse(), 0);

  // A holder inside a holder on the same thread takes nothing more (one slot would deadlock).
  TOcrSlots one(1, false);
  UseOcrSlots(&one);
  {
    TOcrSlot outer;
    TOcrSlot inner;
    EXPECT_EQ(one.InUse(), 1);
  }
  EXPECT_EQ(one.InUse(), 0);
  UseOcrSlots(nullptr);
}

namespace {

// Waits (a few seconds at most) until n waiters have their turn kept.
bool WaitForWaiters(const TOcrSlots& slots, int n) {
  for (int i = 0; i < 5000 && slots.Waiting() != n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return slots.Waiting() == n;
}

}  // namespace

TEST(OcrSlots, TheWaiterWithTheMostWorkGoesFirst) {
  TOcrSlots slots(1, false);
  const int held = slots.Acquire();
  const std::vector<uint64_t> work = {5, 50, 5, 20};
  std::mutex lock;
  std::vector<size_t> order;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < work.size(); ++i) {
    threads.emplace_back([&, i] {
      const int slot = slots.Acquire(work[i]);
      {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(i);
      }
      slots.Release(slot);
    });
    ASSERT_TRUE(WaitForWaiters(slots, int(i) + 1));
  }
  slots.Release(held);
  for (std::thread& t : threads) t.join();
  // Most work first; of equal work, the first to wait.
  EXPECT_EQ(order, (std::vector<size_t>{1, 3, 0, 2}));
  EXPECT_EQ(slots.Waiting(), 0);
  EXPECT_EQ(slots.InUse(), 0);
}

TEST(OcrSlots, ForkedProcessesShareThemAndTheDeadOnesAreTakenBack) {
  TOcrSlots shared(1, true);
  int status = 0;
  // A process that dies holding the slot: taken back by its parent.
  const pid_t dead = ::fork();
  if (dead == 0) {
    shared.Acquire();
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(dead, &status, 0), dead);
  EXPECT_EQ(shared.InUse(), 1);
  EXPECT_EQ(shared.Reclaim(dead), 1);
  EXPECT_EQ(shared.InUse(), 0);

  // A process waiting for the slot gets it when this one lets it go.
  const int mine = shared.Acquire();
  const pid_t waiter = ::fork();
  if (waiter == 0) {
    shared.Release(shared.Acquire());
    ::_exit(7);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(::waitpid(waiter, &status, WNOHANG), 0) << "the slot was taken twice";
  shared.Release(mine);
  ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

  // A process killed while it waits with the most work: its turn is taken back with it, or
  // the waiters after it would wait for ever.
  const int again = shared.Acquire();
  const pid_t big = ::fork();
  if (big == 0) {
    shared.Acquire(1000);
    ::_exit(0);
  }
  ASSERT_TRUE(WaitForWaiters(shared, 1));
  ::kill(big, SIGKILL);
  ASSERT_EQ(::waitpid(big, &status, 0), big);
  EXPECT_EQ(shared.Waiting(), 1);
  EXPECT_EQ(shared.Reclaim(big), 0);
  EXPECT_EQ(shared.Waiting(), 0);
  std::thread small([&] { shared.Release(shared.Acquire(1)); });
  shared.Release(again);
  small.join();
  EXPECT_EQ(shared.InUse(), 0);

  // A process's own slots copied by a fork while held: the holders are not in the copy.
  TOcrSlots own(1, false);
  const int held = own.Acquire();
  const pid_t child = ::fork();
  if (child == 0) {
    own.Release(own.Acquire());
    ::_exit(3);
  }
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  own.Release(held);
}

// The EXIF dates of a picture, with the zones of their offset tags where it has them.
TEST(Ocr, PictureDatesKeepTheirOffsets) {
  auto tiff = [](const std::vector<std::pair<uint16_t, std::string>>& tags) {
    std::string d("II*\0\x08\0\0\0", 8);
    auto u16 = [&](uint16_t v) { d += char(v & 0xFF), d += char(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
    u16(uint16_t(tags.size()));
    uint32_t data = uint32_t(8 + 2 + tags.size() * 12 + 4);
    std::string strings;
    for (const auto& [tag, value] : tags) {
      u16(tag), u16(2), u32(uint32_t(value.size() + 1));
      u32(data + uint32_t(strings.size()));  // every value here is longer than 4 bytes
      strings += value + '\0';
    }
    u32(0);
    return d + strings;
  };
  OpenOptions o;
  o.text = false;
  auto dates = [&](const std::string& file) {
    auto doc = OpenDocument(file.data(), file.size(), "p.tif", o);
    const TKxWordSummaryInformation& s = *doc->Properties();
    return DateTimeToISO8601(TZonedDate{s.Created, s.CreatedZone}) + " " +
           DateTimeToISO8601(TZonedDate{s.LastSaved, s.LastSavedZone});
  };
  EXPECT_EQ(dates(tiff({{0x0132, "2024:05:06 07:08:09"},
                        {0x9003, "2024:05:01 10:00:00"},
                        {0x9010, "+02:00"},
                        {0x9011, "-05:30"}})),
            "2024-05-01T10:00:00-05:30 2024-05-06T07:08:09+02:00");
  // No offset, or one the camera left blank: no zone.
  EXPECT_EQ(dates(tiff({{0x0132, "2024:05:06 07:08:09"}, {0x9010, "   :  "}})),
            "2024-05-06T07:08:09 2024-05-06T07:08:09");
}

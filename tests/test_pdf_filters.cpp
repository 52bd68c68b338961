#include <gtest/gtest.h>

#include "builders/PdfWriter.h"
#include "pdf/KxWPDF.h"

using namespace vextrel;
using vextrel::testing::Deflate;

namespace {

// Cuts and decodes the stream of one object's text (no file around it).
std::string Content(const std::string& obj, int32_t* decoded = nullptr) {
  TKxPDFFile pdf;
  int32_t l1 = 0, l = 0;
  std::string filter;
  pdf.GetFilterContent(obj, l1, l, filter);
  std::string out = pdf.GetStreamContent(filter, obj, 0, l1, l);
  if (decoded) *decoded = l1;
  return out;
}

std::string Obj(const std::string& dict, const std::string& data, const char* eol = "\r\n") {
  return "1 0 obj\n<<" + dict + ">>\nstream" + eol + data + "\r\nendstream\nendobj\n";
}

}  // namespace

TEST(PDFFilters, GetFilterContentReadsNamesAndLengths) {
  TKxPDFFile pdf;
  int32_t l1 = -1, l = -1;
  std::string f;
  pdf.GetFilterContent("<< /Filter [/FlateDecode /DCTDecode] /Length1 7 /Length 12 >>", l1, l, f);
  EXPECT_EQ(f, "/flatedecode /dctdecode");
  EXPECT_EQ(l, 12);
  EXPECT_EQ(l1, 7);
  pdf.GetFilterContent("<</Filter/ASCIIHexDecode/Length 4>>", l1, l, f);
  EXPECT_EQ(f, "/asciihexdecode");
  EXPECT_EQ(l, 4);
  EXPECT_EQ(l1, 0);
}

TEST(PDFFilters, StreamBytesAndEndOfLine) {
  // /Length that stops before CR LF drops them; one that counts them keeps them.
  EXPECT_EQ(Content(Obj("/Length 5", "Hello")), "Hello");
  EXPECT_EQ(Content(Obj("/Length 7", "Hello")), "Hello\r\n");
  EXPECT_EQ(Content(Obj("/Length 5", "Hello", "\n")), "Hello");
  EXPECT_EQ(Content("1 0 obj << /Length 3 >> endobj"), "");
}

TEST(PDFFilters, IndirectLength) {
  vextrel::testing::PdfWriter w;
  w.Object(1, "<< /Type /Catalog >>");
  w.Object(2, "<< /Length 3 0 R >>\nstream\nabc\nendstream");
  w.Object(3, "3");
  w.EndRevision(vextrel::testing::PdfWriter::kTable, "/Root 1 0 R");
  TMemoryStream s(w.Bytes());
  TKxPDFFile pdf;
  pdf.Load(s);
  int32_t l1, l;
  std::string f;
  std::string b = pdf.GetBodyByRefNo(2);
  pdf.GetFilterContent(b, l1, l, f);
  EXPECT_EQ(l, 3);
  EXPECT_EQ(pdf.GetStreamContent(f, b, 2, l1, l), "abc");
}

TEST(PDFFilters, FlateWithPredictors) {
  // PNG Up rows of 4 bytes: each row adds the row above.
  std::string rows = std::string("\x02\x01\x02\x03\x04", 5) + std::string("\x02\x01\x01\x01\x01", 5);
  EXPECT_EQ(Content(Obj("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>", Deflate(rows))),
            std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8));
  // PNG Sub with three colours: the left neighbour is three bytes back.
  std::string sub = std::string("\x01\x0a\x14\x1e\x01\x01\x01", 7);
  EXPECT_EQ(Content(Obj("/Filter /FlateDecode /DecodeParms << /Predictor 11 /Columns 2 /Colors 3 >>",
                        Deflate(sub))),
            std::string("\x0a\x14\x1e\x0b\x15\x1f", 6));
  // TIFF predictor 2, and 16-bit samples.
  EXPECT_EQ(Content(Obj("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 3 >>",
                        Deflate(std::string("\x05\x01\x01\x07\x00\x02", 6)))),
            std::string("\x05\x06\x07\x07\x07\x09", 6));
  EXPECT_EQ(
      Content(Obj("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 2 /BitsPerComponent 16 >>",
                  Deflate(std::string("\x00\xff\x00\x01", 4)))),
      std::string("\x00\xff\x01\x00", 4));
  // Paeth and Average over two rows of one byte per pixel.
  TKxPDFPredictor p;
  p.Predictor = 15;
  p.Columns = 2;
  std::string b = std::string("\x04\x10\x05\x03\x02\x02", 6);
  ApplyPredictor(b, p);
  // Row 1 Paeth (left is nearest), row 2 Average: 2 + (0 + 16) / 2, 2 + (10 + 21) / 2.
  EXPECT_EQ(b, std::string("\x10\x15\x0a\x11", 4));
  // Every filter type over rows of two pixels of two bytes, each row on the one above: Sub,
  // Paeth (above nearest), Average, Up, None, and a short last row.
  p.Columns = 2;
  p.Colors = 2;
  std::string all = std::string("\x01\x0a\x14\x05\x05", 5) + std::string("\x04\x01\x01\x01\x01", 5) +
                    std::string("\x03\x02\x02\x02\x02", 5) + std::string("\x02\x01\x02\x03\x04", 5) +
                    std::string("\x00\x09\x09\x09\x09", 5) + std::string("\x01\x01\x01\x01", 4);
  EXPECT_EQ(ApplyPredictor(all, p), 23u);
  EXPECT_EQ(all, std::string("\x0a\x14\x0f\x19"
                             "\x0b\x15\x10\x1a"
                             "\x07\x0c\x0d\x15"
                             "\x08\x0e\x10\x19"
                             "\x09\x09\x09\x09"
                             "\x01\x01\x02",
                             23));
}

TEST(PDFFilters, FlateDamagedKeepsWhatInflated) {
  std::string text(5000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + (i * 7) % 26);
  std::string z = Deflate(text);
  bool damaged = false;
  std::string cut = FlateDecode(z.substr(0, z.size() / 2), 1 << 20, &damaged);
  EXPECT_TRUE(damaged);
  EXPECT_FALSE(cut.empty());
  EXPECT_EQ(cut, text.substr(0, cut.size()));
  std::string bad = z;
  bad[bad.size() - 1] ^= 0x55;  // Adler-32 wrong: the text is all there
  EXPECT_EQ(FlateDecode(bad, 1 << 20, &damaged), text);
  EXPECT_TRUE(damaged);
  bool hit = false;
  EXPECT_EQ(FlateDecode(z, 100, nullptr, &hit).size(), 100u);
  EXPECT_TRUE(hit);
  EXPECT_EQ(FlateDecode("not zlib", 100, &damaged), "");
}

TEST(PDFFilters, AsciiFilters) {
  EXPECT_EQ(Content(Obj("/Filter /ASCIIHexDecode /Length 10", "48656C6C6F")), "Hello");
  EXPECT_EQ(Content(Obj("/Filter /ASCIIHexDecode /Length 10 /Length1 3", "48656C6C6F")), "Hel");
  EXPECT_EQ(ASCIIHexDecode("48 65\n6c 6C 6>ignored"), "Hel\x6c\x60");
  try {
    ASCIIHexDecode("4142zz");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "3");
  }
  EXPECT_EQ(ASCII85Decode("87cURD]i,\"Ebo80~>"), "Hello World!");
  EXPECT_EQ(ASCII85Decode("87cUR\nD]i,\"E bo80~>"), "Hello World!");
  EXPECT_EQ(ASCII85Decode("z87cURz~>"), std::string(4, '\0') + "Hell" + std::string(4, '\0'));
  EXPECT_EQ(ASCII85Decode("5l~>"), "A");  // a last group of two characters gives one byte
  // [/ASCII85Decode /FlateDecode]: ASCII85 first.
  const std::string z = Deflate("chained");
  std::string a85;
  for (size_t i = 0; i < z.size(); i += 4) {
    uint32_t v = 0;
    size_t n = std::min<size_t>(4, z.size() - i);
    for (size_t k = 0; k < 4; ++k) v = v * 256 + (k < n ? uint8_t(z[i + k]) : 0);
    char g[5];
    for (int k = 4; k >= 0; --k) {
      g[k] = char('!' + v % 85);
      v /= 85;
    }
    a85.append(g, n + 1);
  }
  EXPECT_EQ(Content(Obj("/Filter [/ASCII85Decode /FlateDecode] /Length " + std::to_string(a85.size() + 2),
                        a85 + "~>")),
            "chained");
}

TEST(PDFFilters, Lzw) {
  const std::string coded("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9);
  EXPECT_EQ(TKxWLZWDecoder::DecodeTIFFString(coded, 1000), "-----A---B");
  // Not cut at /Length: the decoded text is longer than the coded bytes.
  int32_t decoded = 0;
  EXPECT_EQ(Content(Obj("/Filter /LZWDecode /Length 9", coded), &decoded), "-----A---B");
  EXPECT_EQ(decoded, 10);
  uint8_t out[6];
  TKxWLZWDecoder lzw;
  EXPECT_EQ(lzw.DecodeTIFF(reinterpret_cast<const uint8_t*>(coded.data()), out, 9, 6), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "-----A");
  // GIF order: 9-bit codes least significant bit first: A, B, 258 (AB), end.
  const uint16_t codes[] = {65, 66, 258, 257};
  std::string gif;
  uint32_t acc = 0;
  int bits = 0;
  for (uint16_t c : codes) {
    acc |= uint32_t(c) << bits;
    bits += 9;
    while (bits >= 8) {
      gif += char(acc & 255);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits) gif += char(acc);
  uint8_t g[16];
  int n = lzw.DecodeGIF(reinterpret_cast<const uint8_t*>(gif.data()), g, int(gif.size()), 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g), size_t(n)), "ABAB");
}

TEST(PDFFilters, UnknownFiltersAndChainOrder) {
  int32_t d = 0;
  TKxPDFPredictor p;
  EXPECT_EQ(DecodeContentByFilter("/dctdecode", "\xff\xd8", 2, d, p), "\xff\xd8");
  EXPECT_EQ(DecodeContentByFilter("/ahx", "41", 2, d, p), "41");
  std::string s = "/a /b";
  EXPECT_EQ(NextNameToken(s), "/a");
  EXPECT_EQ(s, "/b");
  EXPECT_EQ(NextNameToken(s), "");
  EXPECT_EQ(s, "/b");
}

TEST(PDFFilters, DecompressionCeilingIsPerDocument) {
  const std::string big = Deflate(std::string(100000, 'a'));
  const std::string obj = Obj("/Filter /FlateDecode", big);
  TKxPDFFile pdf;
  pdf.SetMaxDecompressedSize(150000);
  int32_t l1 = 0, l = 0;
  std::string f;
  pdf.GetFilterContent(obj, l1, l, f);
  EXPECT_EQ(pdf.GetStreamContent(f, obj, 0, l1, l).size(), 100000u);
  EXPECT_EQ(pdf.GetStreamContent(f, obj, 0, l1, l).size(), 50000u);
  EXPECT_TRUE(pdf.DecompressionLimitReached());
  EXPECT_EQ(pdf.GetStreamContent(f, obj, 0, l1, l).size(), 0u);
}

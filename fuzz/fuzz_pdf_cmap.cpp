// The font module on arbitrary bytes. The first byte chooses: 0 a CMap (parsed, then used to
// split and map the rest), 1 a font program (TrueType, CFF, Type 1 parsers), 2 a ToUnicode
// CMap and /Differences on a font decoding the bytes, 3 a PDF file whose font objects are all
// read and decode the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/Streams.h"
#include "pdf/KxWPDF.h"
#include "pdf/PDFCMap.h"
#include "pdf/PDFFontProgram.h"
#include "pdf/PDFFonts.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view sample = in.substr(0, 256);
  switch (data[0] % 4) {
    case 0: {
      TKxPDFCMap m;
      m.Parse(in);
      const auto* p = reinterpret_cast<const unsigned char*>(sample.data());
      for (size_t i = 0; i < sample.size();) {
        uint32_t code;
        const int len = m.NextCode(p + i, sample.size() - i, code);
        if (len <= 0) __builtin_trap();
        i += size_t(len);
        m.UnicodeRef(code);
        m.CID(code);
      }
      break;
    }
    case 1: {
      TKxPDFFontProgram a, b, c, d;
      ParseFontProgram(in, a);
      ParseTrueTypeProgram(in, b);
      ParseCFFProgram(in, c);
      ParseType1Program(in, d);
      break;
    }
    case 2: {
      TKxPDFFont f;
      f.SetCMap(std::string(in));
      f.SetDifferencies(std::string(sample));
      std::u16string t;
      std::vector<TKxPDFGlyph> g;
      f.Decode(in.substr(0, 4096), t, g);
      f.ConvertCID(true, sample);
      f.ConvertCMap(true, true, sample);
      break;
    }
    default: {
      auto stream = TMemoryStream::View(data + 1, size - 1);
      TKxPDFFile pdf;
      pdf.SetMaxDecompressedSize(size_t(64) << 20);
      try {
        pdf.Load(*stream);
        pdf.ParseEncryption();
      } catch (const Exception&) {
        return 0;
      }
      TKxPDFFonts fonts;
      std::u16string t;
      std::vector<TKxPDFGlyph> g;
      const std::string codes("\x00\x01\x20\x41\xe9\x82\xa0\xff\x30\x42", 10);
      for (int i = 0; i < pdf.XRefList().Count(); ++i) {
        try {
          std::string_view b = pdf.GetBodyView(i);
          if (b.find("/Font") == std::string_view::npos) continue;
          TKxPDFFont* f = fonts.GetFont(pdf, i, {}, "/F");
          f->Decode(codes, t, g);
          f->SpaceWidth();
        } catch (const Exception&) {
        }
      }
      break;
    }
  }
  return 0;
}

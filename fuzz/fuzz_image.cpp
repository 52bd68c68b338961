// Picture decoders on arbitrary bytes: the encoded formats of image files (the first pages of
// a TIFF), JBIG2 with and without globals, CCITT G3/G4, and raw samples of every layout a PDF
// image can name, also as a PDF image stream (Flate, with or without PNG rows, inflated in
// one call or by zlib). The first byte chooses the decoder and its parameters; no text is
// recognized, only pictures decoded (and looked at for columns), within a small pixel budget.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/Exceptions.h"
#include "ocr/KxWOCR.h"
#include "pdf/PDFImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vextrel;
  if (size < 2) return 0;
  constexpr uint64_t kPixels = 4'000'000;
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (mode % 6) {
      case 0: {
        const int pages = PicturePages(rest);
        for (int p = 0; p < pages && p < 3; ++p) {
          int w = 0, h = 0;
          PictureSize(rest, p, w, h);
          TOcrPicture picture = DecodePicture(rest, p, kPixels);
          picture.Rotate(mode >> 3);
          if (mode & 4) picture.Mirror();
          PictureHasColumns(picture, 40 + mode);
        }
        break;
      }
      case 1: {
        const size_t split = rest.size() > 2 ? static_cast<uint8_t>(rest[0]) * rest.size() / 256 : 0;
        PictureHasColumns(DecodeJbig2(rest.substr(split), rest.substr(0, split), kPixels), 72);
        break;
      }
      case 2: {
        TCcittParams p;
        p.k = (mode >> 3) % 3 - 1;
        p.columns = 8 + (mode >> 5) * 200;
        p.rows = (mode & 4) ? 0 : 64;
        p.blackIs1 = mode & 0x80;
        p.encodedByteAlign = mode & 0x40;
        PictureHasColumns(DecodeCcitt(rest, p, kPixels), 72);
        break;
      }
      case 5: {
        if (rest.size() < 3) break;
        const auto* u = reinterpret_cast<const uint8_t*>(rest.data());
        TKxPDFImage image;
        image.Width = 1 + u[0] % 64;
        image.Height = 1 + u[1] % 64;
        image.BitsPerComponent = (u[2] & 1) ? 8 : 1;
        image.Components = (u[2] & 2) ? 3 : 1;
        image.Stream.Filters = {"/flatedecode"};
        image.Stream.Predictor = (u[2] & 4) ? 15 : 0;
        image.Stream.Columns = image.Width + ((u[2] & 8) ? 1 : 0);
        image.Stream.Colors = image.Components;
        image.Stream.BitsPerComponent = image.BitsPerComponent;
        image.Stream.Raw = rest.substr(3);
        PictureHasColumns(DecodePDFImage(image, (u[2] & 16) ? 1024 : 1 << 20, kPixels), 72);
        break;
      }
      default: {
        if (rest.size() < 4) break;
        TSampleLayout l;
        const auto* u = reinterpret_cast<const uint8_t*>(rest.data());
        l.width = 1 + u[0] % 64;
        l.height = 1 + u[1] % 64;
        const int bits[] = {1, 2, 4, 8, 16};
        l.bitsPerComponent = bits[u[2] % 5];
        const int comps[] = {1, 3, 4, 2};
        l.components = comps[u[3] % 4];
        if (u[3] & 0x10) l.decode = {1, 0, 0.5, 0.25, -3, 7};
        if (u[3] & 0x20) {
          l.paletteComponents = 1 + (u[3] >> 6) % 3;
          l.palette = std::string(rest.substr(4, 12));
        }
        PictureHasColumns(PictureFromSamples(rest.substr(4), l, kPixels), 1 + u[1]);
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}

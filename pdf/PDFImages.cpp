/*
 * Turns the pictures of a PDF page into text for pages that are mostly or wholly images.
 * ResolveImage reads an image dictionary into a record once and caches it, while
 * DescribeInlineImage fills the same kind of record from an inline image's short keys.
 * RecognizePage is the entry for a page: it weighs the page's own text against ImageCoverage, asks
 * OcrTurn whether the page falls within the page limit, and passes the work to
 * RecognizePageImages. That function decodes each large enough picture with DecodePDFImage, turns
 * it upright by its matrix and recognizes it. The limit, the engine check and the problem list are
 * shared between pages under ocrLock_.
 */
#include "pdf/PDFImages.h"

#include <algorithm>
#include <cmath>

#include "framework/CodePages.h"
#include "framework/Exceptions.h"
#include "framework/KxWUtils.h"
#include "framework/TextSink.h"
#include "ocr/KxWOCRSlots.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFText.h"

namespace vextrel {

namespace {

std::string_view Name(std::string_view v) {
  v = TrimView(v);
  if (!v.empty() && v[0] == '/') v.remove_prefix(1);
  return v;
}

int64_t Integer(std::string_view v, int64_t def) {
  TKxPDFLexer lx(v);
  if (lx.Next() != TKxPDFToken::Number) return def;
  const double n = lx.Number();
  // Written as a negated range test so that NaN also gives def. The range keeps the cast below
  // defined; a fraction is cut towards zero.
  if (!(n >= -2147483648.0 && n <= 2147483647.0)) return def;
  return int64_t(n);
}

// The raw items of an array given as text, at most max of them.
std::vector<std::string_view> ArrayItems(std::string_view v, size_t max = 16) {
  std::vector<std::string_view> items;
  v = TrimView(v);
  if (v.empty() || v[0] != '[') return items;
  // Reading starts behind the bracket. The items are views into v, so they last only as long as
  // the text behind it. A missing closing bracket or an item that cannot be skipped ends the list
  // with what was read so far.
  TKxPDFLexer lx(v, 1);
  while (items.size() < max) {
    lx.SkipWhite();
    const size_t b = lx.Position();
    if (b >= v.size() || v[b] == ']') break;
    if (!lx.SkipObject()) break;
    items.push_back(TrimView(v.substr(b, lx.Position() - b)));
  }
  return items;
}

// Expects the lower-case names with a slash that FilterName makes. These filters give a picture
// with its own coding rather than plain sample bytes, so they are split off from the stream's
// filters.
bool IsCodec(const std::string& f) {
  return f == "/dctdecode" || f == "/jpxdecode" || f == "/jbig2decode" || f == "/ccittfaxdecode";
}

std::string FilterName(std::string_view n) {
  // The slash is taken off and put back so that "Fl" and "/Fl" both end as "/flatedecode", the
  // spelling the comparisons elsewhere rely on.
  std::string f = "/" + LowerCase(std::string(Name(n)));
  if (f == "/fl") f = "/flatedecode";
  else if (f == "/ahx") f = "/asciihexdecode";
  else if (f == "/a85") f = "/ascii85decode";
  else if (f == "/lzw") f = "/lzwdecode";
  else if (f == "/rl") f = "/runlengthdecode";
  else if (f == "/ccf") f = "/ccittfaxdecode";
  else if (f == "/dct") f = "/dctdecode";
  return f;
}

// Components of a device or CIE-based colour space by its name; 0 when it is not one.
int DeviceComponents(std::string_view name) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return 1;
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB" || name == "Lab") return 3;
  if (name == "DeviceCMYK" || name == "CMYK") return 4;
  return 0;
}

// RunLengthDecode: a length byte n < 128 copies n + 1 bytes, n > 128 repeats the next byte
// 257 - n times, 128 ends.
std::string RunLengthDecode(std::string_view in, uint64_t limit) {
  std::string out;
  size_t i = 0;
  while (i < in.size() && out.size() < limit) {
    const unsigned char n = static_cast<unsigned char>(in[i++]);
    if (n == 128) break;
    if (n < 128) {
      // A copy that runs past the end of the input takes the bytes that are left.
      const size_t count = std::min<size_t>(size_t(n) + 1, in.size() - i);
      out.append(in.data() + i, count);
      i += count;
    } else if (i < in.size()) {
      // For example n = 254 repeats the next byte 257 - 254 = 3 times.
      out.append(size_t(257 - n), in[i++]);
    }
  }
  // The limit is tested only between runs, and a run adds up to 128 bytes, so the last one may
  // overshoot by up to 127.
  if (out.size() > limit) out.resize(size_t(limit));
  return out;
}

struct Placement {
  double x0, y0, x1, y1;  // the box on the page
  int quarterTurns;       // clockwise turns that show the picture as the page does
  bool flipped;           // rows drawn bottom up
  double dpi;             // pixels per inch along the picture's rows
};

Placement Place(const TKxPDFMatrix& m, int width) {
  // The picture fills the unit square, so its corners on the page are the images of (0,0), (1,0),
  // (0,1) and (1,1). Taking the extremes of all four gives the right box for turned and slanted
  // pictures too.
  const double xs[4] = {m.e, m.a + m.e, m.c + m.e, m.a + m.c + m.e};
  const double ys[4] = {m.f, m.b + m.f, m.d + m.f, m.b + m.d + m.f};
  Placement p{};
  p.x0 = *std::min_element(xs, xs + 4);
  p.x1 = *std::max_element(xs, xs + 4);
  p.y0 = *std::min_element(ys, ys + 4);
  p.y1 = *std::max_element(ys, ys + 4);
  // A negative determinant means the matrix mirrors. A left-to-right mirroring (a < 0, d > 0)
  // comes out as flipped plus two quarter turns, so one flag is enough for both kinds.
  p.flipped = m.a * m.d - m.b * m.c < 0;
  const double theta = std::atan2(m.b, m.a) * 180 / M_PI;
  // The angle of a picture row grows counterclockwise, hence the minus sign. A row running
  // straight down has theta = -90 and gives 1; one running up has theta = 90, gives -1, and the
  // added 4 brings it to 3.
  p.quarterTurns = ((int(std::lround(-theta / 90)) % 4) + 4) % 4;
  const double along = std::hypot(m.a, m.b);
  // The row's length is in points, 72 to the inch: 1700 pixels drawn 612 points wide are 1700 /
  // 8.5 = 200 dpi. A row of no length gives 0, meaning unknown.
  p.dpi = along > 0 ? width / (along / 72.0) : 0;
  return p;
}

double Covered(const Placement& p, double w, double h) {
  // The box is cut to the page first, so parts drawn outside do not count and a box wholly outside
  // gives 0.
  const double x = std::max(0.0, std::min(p.x1, w) - std::max(p.x0, 0.0));
  const double y = std::max(0.0, std::min(p.y1, h) - std::max(p.y0, 0.0));
  return std::isfinite(x * y) ? x * y : 0;
}

}  // namespace

void SplitImageCodec(TKxPDFImage& Image) {
  std::vector<std::string>& f = Image.Stream.Filters;
  // Only the last filter is looked at, since a codec's output is the picture itself. With
  // ASCII85Decode before DCTDecode, the first stays in Filters for the stream decoder and the
  // second becomes the codec.
  if (!f.empty() && IsCodec(f.back())) {
    Image.Codec = f.back();
    f.pop_back();
    // The parameters belonged to the codec, not to a predictor.
    Image.Stream.Predictor = 0;
  }
}

void DescribeInlineImage(TKxPDFImage& Image, std::string_view Filters, std::string_view Parms,
                         std::string_view Space, const TKxPDFResources*) {
  // Filters are appended to the record, and ImageMask must already be set, as it decides below
  // whether the colour space is read.
  Filters = TrimView(Filters);
  if (!Filters.empty() && Filters[0] == '[') {
    for (std::string_view f : ArrayItems(Filters, 8)) Image.Stream.Filters.push_back(FilterName(f));
  } else if (!Filters.empty()) {
    Image.Stream.Filters.push_back(FilterName(Filters));
  }
  Parms = TrimView(Parms);
  if (!Parms.empty() && Parms[0] == '[') {
    const std::vector<std::string_view> all = ArrayItems(Parms, 8);
    // The last entry belongs to the last filter, which is the codec or the filter that may carry a
    // predictor.
    Parms = all.empty() ? std::string_view() : all.back();
  }
  if (!Parms.empty() && Parms[0] == '<') {
    Image.CodecParms = std::string(Parms);
    // Each number is clamped before it is narrowed to 32 bits; the fallbacks 1, 1 and 8 below are
    // the format's own defaults for absent keys.
    Image.Stream.Predictor =
        int32_t(std::clamp<int64_t>(Integer(PDFDictValue(Parms, "Predictor"), 0), 0, 100));
    Image.Stream.Columns =
        int32_t(std::clamp<int64_t>(Integer(PDFDictValue(Parms, "Columns"), 1), 0, 1 << 24));
    Image.Stream.Colors = int32_t(std::clamp<int64_t>(Integer(PDFDictValue(Parms, "Colors"), 1), 1, 32));
    Image.Stream.BitsPerComponent =
        int32_t(std::clamp<int64_t>(Integer(PDFDictValue(Parms, "BitsPerComponent"), 8), 1, 16));
  }
  Space = TrimView(Space);
  if (!Image.ImageMask && !Space.empty()) {
    if (Space[0] == '/') {
      // An unknown name, such as one defined in the page's resources, leaves Components as it was.
      if (int n = DeviceComponents(Name(Space))) Image.Components = n;
    } else if (Space[0] == '[') {
      const std::vector<std::string_view> items = ArrayItems(Space, 4);
      // The form is [/Indexed base hival lookup]. A sample is then a single index, so Components
      // is 1 and the base's count goes to PaletteComponents: 3 for [/I /RGB 255 <...>].
      if (items.size() >= 4 && (Name(items[0]) == "Indexed" || Name(items[0]) == "I")) {
        const int base = DeviceComponents(Name(items[1]));
        std::string bytes;
        if (base > 0 && ParsePDFString(items[3], bytes)) {
          Image.Components = 1;
          Image.PaletteComponents = base;
          Image.Palette = std::move(bytes);
        }
      }
    }
  }
  // This has to come after the parameters are read, because it clears the predictor when they turn
  // out to belong to a codec.
  SplitImageCodec(Image);
}

namespace {

// The samples of a picture stored with FlateDecode alone (as scans and converted pictures
// are), inflated in one call into their known size and the predictor undone in place:
// false when the stream is not such a one or does not inflate that way.
bool WholeSamples(const TKxPDFImage& Image, uint64_t Limit, std::string& Bytes) {
  const std::vector<std::string>& f = Image.Stream.Filters;
  // The output size must follow from the picture's dimensions alone, which rules out further
  // filters and codecs.
  if (f.size() != 1 || (f[0] != "/flatedecode" && f[0] != "/fl") || !Image.Codec.empty()) return false;
  const int bpc = Image.ImageMask ? 1 : Image.BitsPerComponent,
            comps = Image.ImageMask ? 1 : Image.Components;
  if (bpc <= 0 || bpc > 16 || comps <= 0 || comps > 4) return false;
  const TKxPDFStreamData& s = Image.Stream;
  // Rows start on byte boundaries, so bits are rounded up: 10 one-bit pixels take (10 + 7) / 8 = 2
  // bytes.
  uint64_t rowBytes = (uint64_t(Image.Width) * uint64_t(comps) * uint64_t(bpc) + 7) / 8;
  if (s.Predictor >= 10) {
    // PNG rows: a filter byte before each, rows laid out by the predictor's parameters.
    if (s.Columns <= 0 || s.Colors <= 0 || s.Colors > 32) return false;
    // With 100 columns of 3 colours at 8 bits this is 300 bytes of samples plus the filter byte,
    // 301.
    rowBytes =
        (uint64_t(s.Columns) * uint64_t(s.Colors) * uint64_t(std::max(1, s.BitsPerComponent)) + 7) / 8 + 1;
  } else if (s.Predictor > 1) {
    // Other predictors are left to the general stream decoder.
    return false;
  }
  const uint64_t size = rowBytes * uint64_t(Image.Height);
  if (size == 0 || size > Limit || size > (uint64_t(1) << 32)) return false;
  if (!FlateDecodeWhole(s.Raw, size_t(size), Bytes)) return false;
  if (s.Predictor >= 10) {
    TKxPDFPredictor p;
    p.Predictor = s.Predictor;
    p.Columns = s.Columns;
    p.Colors = s.Colors;
    p.BitsPerComponent = s.BitsPerComponent;
    // The predictor works in place and returns the shorter length without the filter bytes; the
    // resize drops the leftover tail.
    Bytes.resize(ApplyPredictor(Bytes, p));
  }
  return true;
}

}  // namespace

TOcrPicture DecodePDFImage(const TKxPDFImage& Image, uint64_t Limit, uint64_t MaxPixels) {
  if (Image.Width <= 0 || Image.Height <= 0) throw Exception("The picture has no size");
  // The budget applies before any byte is decoded: a picture's declared size alone can ask
  // for gigabytes.
  if (uint64_t(Image.Width) * uint64_t(Image.Height) > MaxPixels)
    throw Exception(Format("The picture of %d x %d pixels is larger than the pixel budget (%d)",
                           {Image.Width, Image.Height, int64_t(MaxPixels)}),
                    TErrorKind::Limit);
  bool damaged = false;
  std::string bytes;
  std::vector<std::string> plain;
  const std::vector<std::string>& filters = Image.Stream.Filters;
  const bool runLength = std::find(filters.begin(), filters.end(), "/runlengthdecode") != filters.end();
  if (filters.empty()) {
    bytes = std::string(Image.Stream.Raw);
  } else if (WholeSamples(Image, Limit, bytes)) {
  } else if (!runLength) {
    bytes = DecodePDFStream(Image.Stream, Limit, damaged);
  } else {
    // Run-length coding is a picture filter the stream decoder leaves alone: each filter in
    // turn.
    bytes = std::string(Image.Stream.Raw);
    for (const std::string& f : filters) {
      if (f == "/runlengthdecode") {
        bytes = RunLengthDecode(bytes, Limit);
        continue;
      }
      TKxPDFStreamData one;
      // Raw is a view into bytes, so bytes must keep its content until the decoder has returned;
      // the result is moved in afterwards.
      one.Raw = bytes;
      one.Filters = {f};
      one.Predictor = Image.Stream.Predictor;
      one.Columns = Image.Stream.Columns;
      one.Colors = Image.Stream.Colors;
      one.BitsPerComponent = Image.Stream.BitsPerComponent;
      std::string next = DecodePDFStream(one, Limit, damaged);
      bytes = std::move(next);
    }
  }
  // Only an empty result stops here; a stream that decoded in part still goes on to the picture
  // decoders.
  if (bytes.empty()) throw Exception("The picture's stream is empty or damaged");
  const std::string& codec = Image.Codec;
  // These codecs carry their own dimensions, which may differ from the dictionary's checked above,
  // so the pixel budget is handed on as well.
  if (codec == "/dctdecode" || codec == "/jpxdecode") return DecodePicture(bytes, 0, MaxPixels);
  if (codec == "/jbig2decode") return DecodeJbig2(bytes, Image.Globals, MaxPixels);
  if (codec == "/ccittfaxdecode") {
    const std::string_view p = Image.CodecParms;
    TCcittParams c;
    // Negative values of K all select the same coding, so they collapse to -1. Columns falls back
    // to the format's default of 1728, not to the picture's width, while Rows falls back to its
    // height.
    c.k = int(std::clamp<int64_t>(Integer(PDFDictValue(p, "K"), 0), -1, 1 << 20));
    c.columns = int(std::clamp<int64_t>(Integer(PDFDictValue(p, "Columns"), 1728), 1, 1 << 20));
    c.rows = int(std::clamp<int64_t>(Integer(PDFDictValue(p, "Rows"), Image.Height), 0, 1 << 20));
    c.blackIs1 = TrimView(PDFDictValue(p, "BlackIs1")) == "true";
    c.encodedByteAlign = TrimView(PDFDictValue(p, "EncodedByteAlign")) == "true";
    TOcrPicture picture = DecodeCcitt(bytes, c, MaxPixels);
    return picture;
  }
  TSampleLayout layout;
  layout.width = Image.Width;
  layout.height = Image.Height;
  layout.bitsPerComponent = Image.ImageMask ? 1 : Image.BitsPerComponent;
  layout.components = Image.ImageMask ? 1 : Image.Components;
  layout.decode = Image.Decode;
  // Tints count ink, where 0 is blank paper, so each component gets the reversed range 1 to 0. A
  // Decode array from the dictionary takes precedence.
  if (layout.decode.empty() && Image.Subtractive && !Image.ImageMask)
    for (int i = 0; i < layout.components; ++i) layout.decode.insert(layout.decode.end(), {1.0, 0.0});
  layout.paletteComponents = Image.ImageMask ? 0 : Image.PaletteComponents;
  layout.palette = Image.Palette;
  return PictureFromSamples(bytes, layout, MaxPixels);
}

double ImageCoverage(const TKxPDFPage& Page) {
  const double w = std::max(1, Page.Width), h = std::max(1, Page.Height);
  double covered = 0;
  for (const TKxPDFImageUse& use : Page.Images)
    covered += Covered(Place(use.Ctm, use.Image ? use.Image->Width : 0), w, h);
  // Overlapping pictures are counted once each, so the sum can exceed the page: two boxes of 60 %
  // give 1.2, capped to 1.
  return std::min(1.0, covered / (w * h));
}

TKxPDFRecognition RecognizePageImages(const TKxPDFPage& Page, const TOcrSettings& Settings, uint64_t Limit,
                                      const std::function<std::string(const TKxPDFStreamData&)>& Decrypt) {
  TKxPDFRecognition out;
  const double w = std::max(1, Page.Width), h = std::max(1, Page.Height);
  long weighted = 0, words = 0;
  int failed = 0;
  for (const TKxPDFImageUse& use : Page.Images) {
    if (!use.Image) continue;
    // On a page of 612 x 792 points the threshold is about 24235 square points, so a logo of 150 x
    // 150 (22500) is skipped.
    const Placement place = Place(use.Ctm, use.Image->Width);
    // Logos, rules and specks carry no text worth the time.
    if (Covered(place, w, h) < 0.05 * w * h) continue;
    try {
      // Decoding and recognizing take a core: a recognition slot for both. The picture's
      // stored size stands for its work (more ink, more text): the larger go first.
      TOcrSlot slot(use.Image->Stream.Raw.size());
      TOcrPicture picture;
      if (use.Image->Stream.Encrypted) {
        // The record is const and may be shared by several uses, so decryption works on a copy.
        // Owned is filled first because Raw must point into the copy's own bytes.
        TKxPDFImage plain = *use.Image;
        plain.Stream.Owned = Decrypt(use.Image->Stream);
        plain.Stream.Raw = plain.Stream.Owned;
        plain.Stream.Encrypted = false;
        picture = DecodePDFImage(plain, Limit, Settings.maxPixels);
      } else {
        picture = DecodePDFImage(*use.Image, Limit, Settings.maxPixels);
      }
      // The flip is undone before the turn, because quarterTurns is measured on the row direction,
      // which the flip of the rows leaves alone.
      if (place.flipped) {
        picture.Rotate(2);
        picture.Mirror();
      }
      picture.Rotate(place.quarterTurns);
      int dpi = place.dpi > 0 ? int(std::lround(place.dpi)) : 0;
      // The configured resolution is a fallback only; the one worked out from the placement wins.
      if (Settings.dpi > 0 && dpi == 0) dpi = Settings.dpi;
      TOcrText text = Recognize(picture, Settings, dpi);
      if (text.utf8.find_first_not_of(" \n\r\t\f") == std::string::npos) continue;
      if (!out.Utf8.empty()) out.Utf8 += "\n";
      out.Utf8 += text.utf8;
      // The weight of a picture's confidence is its number of spaces plus one, a rough word count
      // that is at least 1.
      const long n = long(std::count(text.utf8.begin(), text.utf8.end(), ' ') + 1);
      weighted += long(text.confidence) * n;
      words += n;
    } catch (const Exception& e) {
      ++failed;
      // The loop goes on after a failure, so one bad picture does not cost the text of the others.
      if (out.Error.empty()) out.Error = e.what();
    } catch (const std::bad_alloc&) {
      ++failed;
      if (out.Error.empty()) out.Error = "out of memory";
    }
  }
  // Weighted mean: confidence 90 over 100 words and 60 over 50 words give 12000 / 150 = 80.
  if (words > 0) out.Confidence = int(weighted / words);
  return out;
}

// ---- The reader's side: image dictionaries, and the pages that need recognition ----

const TKxPDFImage* TKxPDFReader::ResolveImage(int32_t ObjNo) {
  auto it = imageByObj_.find(ObjNo);
  if (it != imageByObj_.end()) return it->second;
  // The null entry remembers an object that is no image, or whose reading throws, so it is not
  // read again. It is replaced at the end, once the record is complete.
  imageByObj_[ObjNo] = nullptr;
  std::string_view v = ObjectValue(ObjNo);
  if (Name(PDFDictValue(v, "Subtype")) != "Image") return nullptr;
  auto image = std::make_unique<TKxPDFImage>();
  TKxPDFImage& im = *image;
  im.ObjNo = ObjNo;
  // A missing size becomes 0, which DecodePDFImage later rejects.
  im.Width = int32_t(std::clamp<int64_t>(Integer(Resolve(PDFDictValue(v, "Width")), 0), 0, INT32_MAX));
  im.Height = int32_t(std::clamp<int64_t>(Integer(Resolve(PDFDictValue(v, "Height")), 0), 0, INT32_MAX));
  im.BitsPerComponent =
      int32_t(std::clamp<int64_t>(Integer(Resolve(PDFDictValue(v, "BitsPerComponent")), 8), 1, 16));
  im.ImageMask = TrimView(Resolve(PDFDictValue(v, "ImageMask"))) == "true";
  im.Decode = PDFNumbers(Resolve(PDFDictValue(v, "Decode")), 32);
  im.Stream = StreamData(ObjNo, false);
  // Must precede the parameters below, which are kept only when a codec was found.
  SplitImageCodec(im);
  // The codec's parameters: the last dictionary of an array, else the one given.
  std::string_view parms = TrimView(Resolve(PDFDictValue(v, "DecodeParms")));
  if (parms.empty()) parms = TrimView(Resolve(PDFDictValue(v, "DP")));
  if (!parms.empty() && parms[0] == '[') {
    const std::vector<std::string_view> all = ArrayItems(parms, 8);
    parms = all.empty() ? std::string_view() : TrimView(Resolve(all.back()));
  }
  if (!parms.empty() && parms[0] == '<' && !im.Codec.empty()) {
    im.CodecParms = std::string(parms);
    if (im.Codec == "/jbig2decode") {
      const int32_t globals = PDFReference(PDFDictValue(parms, "JBIG2Globals"));
      if (globals > 0) {
        TKxPDFStreamData g = StreamData(globals);
        bool damaged = false;
        // The globals are segments shared between JBIG2 streams; they are decoded here, up to 64
        // MiB, and given to DecodeJbig2 with the picture's own bytes.
        im.Globals = DecodePDFStream(g, uint64_t(64) << 20, damaged);
      }
    }
  }
  // The colour space: a name, an array, or a reference to either.
  if (!im.ImageMask) {
    std::string_view cs = TrimView(Resolve(PDFDictValue(v, "ColorSpace")));
    for (int depth = 0; depth < 4 && !cs.empty(); ++depth) {
      if (cs[0] == '/') {
        if (int n = DeviceComponents(Name(cs))) im.Components = n;
        break;
      }
      const std::vector<std::string_view> items = ArrayItems(cs, 5);
      if (items.empty()) break;
      const std::string_view family = Name(items[0]);
      if (family == "ICCBased" && items.size() >= 2) {
        const int32_t ref = PDFReference(items[1]);
        const int64_t n = ref > 0 ? Integer(Resolve(PDFDictValue(ObjectValue(ref), "N")), 3) : 3;
        // A component count other than 1, 3 or 4 is taken as 3.
        im.Components = (n == 1 || n == 3 || n == 4) ? int32_t(n) : 3;
        break;
      }
      if ((family == "Indexed" || family == "I") && items.size() >= 4) {
        std::string_view base = TrimView(Resolve(items[1]));
        int comps = base.size() > 1 && base[0] == '/' ? DeviceComponents(Name(base)) : 0;
        if (comps == 0 && !base.empty() && base[0] == '[') {
          const std::vector<std::string_view> b = ArrayItems(base, 2);
          if (b.size() >= 2 && Name(b[0]) == "ICCBased") {
            const int32_t ref = PDFReference(b[1]);
            const int64_t n = ref > 0 ? Integer(Resolve(PDFDictValue(ObjectValue(ref), "N")), 3) : 3;
            comps = (n == 1 || n == 3 || n == 4) ? int(n) : 3;
          } else if (!b.empty()) {
            comps = DeviceComponents(Name(b[0]));
          }
        }
        if (comps == 0) break;
        std::string palette;
        const int32_t lookupRef = PDFReference(items[3]);
        // The palette comes either as a stream, recognized by its dictionary, or as a string.
        if (lookupRef > 0 && TrimView(ObjectValue(lookupRef)).substr(0, 2) == "<<") {
          bool damaged = false;
          palette = DecodePDFStream(StreamData(lookupRef), 1 << 20, damaged);
        } else if (ParsePDFString(TrimView(Resolve(items[3])), palette)) {
          TKxPDFEncryption* enc = file_.Encryption();
          if (enc && enc->Enabled() && im.Stream.Encrypted) {
            // The string is wrapped as stream data, with the image's object and generation
            // numbers, so that DecryptData can handle it.
            TKxPDFStreamData s;
            s.Raw = palette;
            s.ObjNo = im.Stream.ObjNo;
            s.GenNo = im.Stream.GenNo;
            palette = DecryptData(s);
          }
        }
        im.Components = 1;
        im.PaletteComponents = comps;
        im.Palette = std::move(palette);
        break;
      }
      if (family == "Separation") {
        im.Components = 1;
        im.Subtractive = true;
        break;
      }
      if (family == "DeviceN" && items.size() >= 2) {
        // A DeviceN space has one component per colorant name in its second item, counted up to 32
        // and never below 1.
        im.Components = int32_t(std::max<size_t>(1, ArrayItems(Resolve(items[1]), 32).size()));
        im.Subtractive = true;
        break;
      }
      if (int n = DeviceComponents(family)) {
        im.Components = n;
        break;
      }
      break;
    }
  }
  const TKxPDFImage* raw = image.get();
  // images_ owns the record; the map and the pages' image uses hold plain pointers, so records
  // must stay in place as long as pages refer to them.
  images_.push_back(std::move(image));
  imageByObj_[ObjNo] = raw;
  return raw;
}

bool TKxPDFReader::OcrTurn(size_t Index, bool Wanted) {
  // Without a limit no order between pages matters, so nothing is recorded and nobody waits.
  if (ocr_.maxPages <= 0) return Wanted;
  std::unique_lock<std::mutex> g(ocrLock_);
  if (Index >= ocrWanted_.size()) return false;
  if (ocrWanted_[Index] < 0) {
    ocrWanted_[Index] = Wanted ? 1 : 0;
    // The frontier passes over the unbroken run of pages that have reported, noting for each how
    // many wanted pages come before it. Wanted flags 1, 0, 1, 1 give 0, 1, 1, 2, so with a limit
    // of 2 the last page is refused whatever order the threads finish in.
    for (; ocrFrontier_ < ocrWanted_.size() && ocrWanted_[ocrFrontier_] >= 0; ++ocrFrontier_) {
      ocrBefore_[ocrFrontier_] = ocrCounted_;
      ocrCounted_ += ocrWanted_[ocrFrontier_];
    }
    ocrTurn_.notify_all();
  }
  if (ocrWanted_[Index] == 0) return false;
  // Waits until this page and those before it have reported. A page that never reports would hold
  // up the wanted pages after it for good.
  ocrTurn_.wait(g, [&] { return ocrFrontier_ > Index; });
  return ocrBefore_[Index] < ocr_.maxPages;
}

void TKxPDFReader::RecognizePage(size_t Index, TKxPDFPage& Page, TMSTextFormating Fmt, std::u16string& Text,
                                 size_t& TextLength, std::u16string* Plain) {
  if (Page.Images.empty()) {
    // A page without pictures reports too, as later pages wait for its answer.
    OcrTurn(Index, false);
    return;
  }
  const std::u16string own = Page.GetPlainText();
  const bool hasText = own.find_first_not_of(u" \t\r\n\f\u00A0") != std::u16string::npos;
  const double coverage = ImageCoverage(Page);
  // In the Always mode a tenth of the page is enough; otherwise the page must have no text of its
  // own and be at least half covered.
  const bool wanted = ocr_.mode == TOcrMode::Always ? coverage >= 0.1 : (!hasText && coverage >= 0.5);
  // Comes before the return below so that unwanted pages are reported as well.
  const bool withinLimit = OcrTurn(Index, wanted);
  if (!wanted) return;
  auto problem = [&](const std::string& message) {
    // Takes ocrLock_, so problem must not be called with that lock held; this is why the engine
    // check below copies its result and leaves its block first.
    std::lock_guard<std::mutex> g(ocrLock_);
    ocrProblems_.push_back(Format("page %d: %s", {int64_t(Index + 1), message}));
  };
  TKxPDFRecognition r;
  try {
    std::string unavailable;
    {
      std::lock_guard<std::mutex> g(ocrLock_);
      // The engine is checked once for the whole reader, and the answer is reused by the other
      // pages.
      if (!ocrChecked_) {
        ocrUnavailable_ = OcrUnavailable(ocr_.languages);
        ocrChecked_ = true;
      }
      unavailable = ocrUnavailable_;
    }
    if (!unavailable.empty()) {
      problem("its text is a picture, and " + unavailable);
      return;
    }
    if (!withinLimit) {
      problem(Format("not recognized: the limit of %d recognized pages was reached", {ocr_.maxPages}));
      return;
    }
    r = RecognizePageImages(Page, ocr_, MaxDecompressedSize(),
                            [this](const TKxPDFStreamData& s) { return DecryptData(s); });
  } catch (const std::bad_alloc&) {
    problem("out of memory while recognizing its text");
    return;
  } catch (const Exception& e) {
    problem(e.what());
    return;
  }
  // A failed picture is reported, yet the text of the others is still used.
  if (!r.Error.empty()) problem(r.Error);
  if (r.Utf8.empty()) return;
  // The recognized lines, an empty line between paragraphs, after the page's own text.
  std::u16string lines;
  size_t start = 0;
  int empty = 0;
  while (start < r.Utf8.size()) {
    size_t nl = r.Utf8.find('\n', start);
    if (nl == std::string::npos) nl = r.Utf8.size();
    std::string_view line = TrimView(std::string_view(r.Utf8).substr(start, nl - start));
    start = nl + 1;
    if (line.empty()) {
      ++empty;
      continue;
    }
    // Runs of empty lines shrink to one and leading ones vanish: "a\nb\n\n\nc" becomes a and b on
    // adjoining lines, then an empty line, then c.
    if (!lines.empty()) lines += empty > 0 ? u"\r\n\r\n" : u"\r\n";
    lines += Utf8ToUtf16(line);
    empty = 0;
  }
  if (lines.empty()) return;
  std::u16string plain = hasText ? own + u"\r\n" + lines : lines;
  // Text is rebuilt from scratch because plain already begins with the page's own text; appending
  // would double it.
  Text.clear();
  TextLength =
      TTextWriter::AppendLongText(Text, plain, Fmt, TTextWriter::MarkupText(TMarkup::PdfLineBreak, Fmt));
  // The move comes last, since AppendLongText still reads plain.
  if (Plain) *Plain = std::move(plain);
  // Set only for pages whose recognized text was used; a negative confidence is stored as 0.
  if (Index < ocrConfidence_.size()) ocrConfidence_[Index] = std::max(0, r.Confidence);
}

}  // namespace vextrel

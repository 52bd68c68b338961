// Page content: a tokenizer for PDF syntax and the content interpreter. The interpreter
// keeps the graphics and text state, decodes every shown string through its font and hands
// each glyph, placed in device space, to a text device; it knows nothing of lines or words.
// Resources (fonts, form XObjects) are resolved beforehand, so interpreting needs no access
// to the file and pages can be interpreted on several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/PDFFonts.h"
#include "pdf/PDFObject.h"

namespace vextrel {

// A text string (UTF-16BE with its byte-order mark, UTF-8 with its mark, else
// PDFDocEncoding) as Unicode.
std::u16string PDFTextString(std::string_view bytes);

struct TKxPDFMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // this × m (this applied first).
  TKxPDFMatrix operator*(const TKxPDFMatrix& m) const {
    return {a * m.a + b * m.c, a * m.b + b * m.d,       c * m.a + d * m.c,
            c * m.b + d * m.d, e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
  }
};

struct TKxPDFForm;
struct TKxPDFImage;

// The resources of a page or form, resolved: fonts and form XObjects by resource name.
struct TKxPDFResources {
  std::map<std::string, const TKxPDFFont*, std::less<>> Fonts;
  std::map<std::string, const TKxPDFForm*, std::less<>> XObjects;
  // Image XObjects (resolved only when pictures are wanted, for text recognition).
  std::map<std::string, const TKxPDFImage*, std::less<>> Images;
  // Marked-content property lists by name (their strings decrypted), for /ActualText.
  std::map<std::string, TKxPDFValue, std::less<>> Properties;
  // The font of a Tf whose name the resources lack.
  const TKxPDFFont* Fallback = nullptr;
};

// The bytes of one stream as the file holds them (decrypted), with what decodes them.
struct TKxPDFStreamFields {
  std::string_view Raw;              // the stream bytes (a view into the file, or into Owned)
  std::string Owned;                 // decrypted bytes when the file is encrypted
  std::vector<std::string> Filters;  // lower-case filter names, in order
  int32_t Predictor = 0, Columns = 1, Colors = 1, BitsPerComponent = 8;
  int32_t Length = 0;  // /Length
  // Raw is still encrypted: the bytes of object ObjNo, generation GenNo.
  bool Encrypted = false;
  int32_t ObjNo = 0, GenNo = 0;
};
// Copied or moved, a Raw that views Owned views the copy's own bytes (short strings live
// inside the string object, so the old view would point into the one copied from).
struct TKxPDFStreamData : TKxPDFStreamFields {
  TKxPDFStreamData() = default;
  TKxPDFStreamData(const TKxPDFStreamData& o) : TKxPDFStreamFields(o) { Rebase(OwnedOffset(o)); }
  TKxPDFStreamData(TKxPDFStreamData&& o) noexcept : TKxPDFStreamData(std::move(o), OwnedOffset(o)) {}
  TKxPDFStreamData& operator=(const TKxPDFStreamData& o) {
    const size_t at = OwnedOffset(o);
    TKxPDFStreamFields::operator=(o);
    Rebase(at);
    return *this;
  }
  TKxPDFStreamData& operator=(TKxPDFStreamData&& o) noexcept {
    const size_t at = OwnedOffset(o);
    TKxPDFStreamFields::operator=(std::move(o));
    Rebase(at);
    return *this;
  }

 private:
  TKxPDFStreamData(TKxPDFStreamData&& o, size_t at) noexcept : TKxPDFStreamFields(std::move(o)) {
    Rebase(at);
  }
  static size_t OwnedOffset(const TKxPDFStreamFields& o) {
    const uintptr_t b = uintptr_t(o.Owned.data()), r = uintptr_t(o.Raw.data());
    return !o.Raw.empty() && r >= b && r + o.Raw.size() <= b + o.Owned.size() ? size_t(r - b)
                                                                              : std::string_view::npos;
  }
  void Rebase(size_t at) {
    if (at != std::string_view::npos) Raw = std::string_view(Owned).substr(at, Raw.size());
  }
};

// Decodes a stream: the bytes of every filter applied, at most Limit bytes; Damaged is set
// when a filter met bad data (the bytes decoded before it are kept). Safe on any thread.
std::string DecodePDFStream(const TKxPDFStreamData& S, uint64_t Limit, bool& Damaged);

// Content read piece by piece: what the interpreter asks for, so that content of any size
// is interpreted within a bounded window.
class TKxPDFContentSource {
 public:
  virtual ~TKxPDFContentSource() = default;
  // Appends at most Max bytes to Out and returns how many; 0 once the content is exhausted.
  virtual size_t Read(std::string& Out, size_t Max) = 0;
  // Set when the content was damaged or cut at a ceiling (what came before is kept).
  bool Damaged() const { return damaged_; }
  // The budget of decoded bytes the content is read under, when the forms it draws are to
  // be charged to it too; null when they have a budget of their own.
  virtual uint64_t* Budget() { return nullptr; }

 protected:
  bool damaged_ = false;
};

// Content held in memory.
class TKxPDFViewSource : public TKxPDFContentSource {
 public:
  explicit TKxPDFViewSource(std::string_view Data) : data_(Data) {}
  size_t Read(std::string& Out, size_t Max) override;

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// One stream decoded as it is read: FlateDecode stages inflate piece by piece, the other
// filters (and predictors) decode their whole input, itself capped. At most Limit bytes
// come out; past that the source ends as damaged.
class TKxPDFStreamReader : public TKxPDFContentSource {
 public:
  TKxPDFStreamReader(const TKxPDFStreamData& S, uint64_t Limit);
  ~TKxPDFStreamReader() override;
  size_t Read(std::string& Out, size_t Max) override;
  // Bytes given out so far.
  uint64_t Produced() const { return produced_; }
  // A filter stage that decodes its whole input takes at most this many bytes of it.
  static constexpr size_t kWholeInput = size_t(64) << 20;
  struct Stage;

 private:
  std::vector<std::unique_ptr<Stage>> stages_;
  uint64_t limit_, produced_ = 0;
};

// An image XObject or inline image: its samples' layout and the stream that holds them.
struct TKxPDFImage {
  int32_t ObjNo = 0;  // 0: an inline image
  int32_t Width = 0, Height = 0, BitsPerComponent = 8;
  int32_t Components = 1;  // colour components of a sample (1 for indexed and mask images)
  bool ImageMask = false;
  // The colour space's colorant values grow darker (Separation, DeviceN): inverted as gray.
  bool Subtractive = false;
  std::vector<double> Decode;
  // Indexed images: the base space's components and the palette (8 bits a component).
  int32_t PaletteComponents = 0;
  std::string Palette;
  // The stream's last filter when it is a picture codec ("/dctdecode", "/jpxdecode",
  // "/jbig2decode", "/ccittfaxdecode"), removed from Stream.Filters; empty for samples.
  std::string Codec;
  std::string CodecParms;  // the codec's parameter dictionary (raw text)
  std::string Globals;     // JBIG2: the decoded global segments
  TKxPDFStreamData Stream;
};

struct TKxPDFForm {
  int32_t ObjNo = 0;
  TKxPDFMatrix Matrix;
  TKxPDFStreamData Stream;
  const TKxPDFResources* Resources = nullptr;  // its own, else the user's
};

// An annotation's appearance: its form drawn with Matrix (which maps the form's box to the
// annotation's rectangle) after the page's content.
struct TKxPDFAppearance {
  const TKxPDFForm* Form = nullptr;
  TKxPDFMatrix Matrix;
};

// A glyph placed in device space (points, y upwards), handed to the text device.
struct TKxPDFGlyphBox {
  double X0, Y0;           // the glyph's origin
  double X1, Y1;           // the origin of the glyph after it
  double DirX, DirY;       // unit vector of the writing direction
  double Size;             // font size in device units
  double Space;            // width of the font's space in device units
  const TKxPDFFont* Font;  // the font that shows it
};

class TKxPDFTextDevice {
 public:
  virtual ~TKxPDFTextDevice() = default;
  virtual void BeginText() {}
  virtual void EndText() {}
  // One glyph; Text is its Unicode text (empty when nothing maps it, or hidden under an
  // /ActualText span); a space character is given as " ".
  virtual void Glyph(const TKxPDFGlyphBox& Box, std::u16string_view Text) = 0;
  // Pictures: whether the device wants them, and each one drawn with the matrix that maps
  // the unit square onto the page. Inline images are given as records the device must copy
  // to keep.
  virtual bool WantsImages() const { return false; }
  virtual void Image(const TKxPDFImage& Image, const TKxPDFMatrix& Ctm, bool Inline) {}
};

// Interprets content streams. One object per page; not shared between threads.
class TKxPDFContentParser {
 public:
  explicit TKxPDFContentParser(TKxPDFTextDevice& Device) : device_(Device) {}
  // Limits for form nesting and the graphics state stack.
  static constexpr int kMaxFormDepth = 32;
  static constexpr int kMaxStateDepth = 256;
  // Budget of decoded bytes for form XObjects: a value of their own, or the page content's
  // budget, which then pays for both.
  void SetDecodeLimit(uint64_t v) { limit_ = v; }
  void ShareDecodeLimit(uint64_t& v) { shared_ = &v; }
  // Interprets Content with Resources; Base is the matrix of the page (its rotation).
  void Run(std::string_view Content, const TKxPDFResources* Resources, const TKxPDFMatrix& Base);
  // The same for content read piece by piece (a window of it at a time).
  void Run(TKxPDFContentSource& Content, const TKxPDFResources* Resources, const TKxPDFMatrix& Base);
  // Draws appearance forms over what Run drew (Base: the same page matrix).
  void Draw(const std::vector<TKxPDFAppearance>& Appearances, const TKxPDFMatrix& Base);
  // Bytes of content held at once at most (per form level a window, all levels together
  // at most kMaxWindows).
  static constexpr size_t kChunk = size_t(1) << 20, kMargin = size_t(64) << 10;
  static constexpr size_t kMaxWindows = size_t(96) << 20;
  // Set when a form's stream was damaged.
  bool Damaged() const { return damaged_; }
  // Glyphs shown whose code nothing maps to text (a space code aside).
  uint64_t Unmapped() const { return unmapped_; }

 private:
  struct Operand {
    TKxPDFToken Kind;
    double Num;
    uint32_t Off, Len;  // Name/String: in arena_; DictBegin: the raw text in the content
  };
  struct TextState {
    double Tc = 0, Tw = 0, Th = 1, TL = 0, Ts = 0, Fs = 0;
    int Tr = 0;
    const TKxPDFFont* Font = nullptr;
  };
  struct GState {
    TKxPDFMatrix Ctm;
    TextState T;
  };
  struct Frame;
  void Interpret(TKxPDFContentSource& Content, const TKxPDFResources* Resources, int Depth);
  // One window of content: Final when nothing follows it. Returns where the next window
  // starts (after the last operator that was carried out; the whole window when Final).
  size_t Pass(std::string_view Window, bool Final, const TKxPDFResources* Resources, int Depth);
  void Operator(std::string_view Op, std::string_view Content, TKxPDFLexer& Lex, const TKxPDFResources* Res,
                int Depth);
  double Num(size_t i) const;
  std::string_view Str(const Operand& o) const { return std::string_view(arena_).substr(o.Off, o.Len); }
  void ShowString(std::string_view Bytes);
  void Adjust(double Amount);
  void NextLine(double tx, double ty);
  void DoForm(const TKxPDFForm* Form, int Depth);
  void BeginMarked(const TKxPDFValue& Props);
  void EndMarked();
  void EmitActual(const std::u16string& Text);

  // What ShowString derives from the text and graphics state, kept while they stay.
  struct RenderCache {
    const TKxPDFFont* Font = nullptr;
    double Fs = 0, Th = 0, ta = 0, tb = 0, tc = 0, td = 0, ca = 0, cb = 0, cc = 0, cd = 0;
    double ax = 0, ay = 0, cx = 0, cy = 0, Size = 0, DirX = 1, DirY = 0, Space = 0;
  };
  RenderCache cache_;
  TKxPDFTextDevice& device_;
  std::vector<Operand> ops_;
  std::string arena_;
  GState gs_;
  std::vector<GState> stack_;
  size_t overflow_ = 0;
  TKxPDFMatrix tm_, tlm_;
  std::u16string text_;
  std::vector<TKxPDFGlyph> glyphs_;
  std::vector<int32_t> activeForms_;
  // Marked content: for each open span, whether it carries /ActualText.
  std::vector<bool> marked_;
  int actualDepth_ = 0;  // open /ActualText spans
  bool actualPending_ = false;
  std::u16string actual_;
  uint64_t limit_ = uint64_t(1) << 30;
  uint64_t* shared_ = nullptr;  // when set, the budget in place of limit_
  static constexpr uint64_t kFormWork = uint64_t(256) << 20;
  uint64_t formWork_ = kFormWork;
  bool damaged_ = false;
  uint64_t unmapped_ = 0;
  bool final_ = true;      // the window being interpreted is the end of its content
  bool needMore_ = false;  // an operator needs bytes past the window
  size_t windows_ = 0;     // bytes held by the windows of every level
};

}  // namespace vextrel

#include "pdf/PDFContent.h"
#include "pdf/PDFImages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <zlib.h>

#include "framework/CodePages.h"
#include "pdf/PDFFilters.h"
#include "pdf/PDFText.h"

namespace vextrel {

namespace {

// PDFDocEncoding bytes 0x18-0x1F and 0x80-0xAD where they differ from Latin-1.
const char16_t kDoc18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
const char16_t kDoc80[46] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A,
                             0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01,
                             0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161,
                             0x017E, 0xFFFD, 0x20AC, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
                             0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0xFFFD};

}  // namespace

std::u16string PDFTextString(std::string_view s) {
  std::u16string out;
  if (s.size() >= 2 && uint8_t(s[0]) == 0xFE && uint8_t(s[1]) == 0xFF) {
    out.reserve(s.size() / 2);
    for (size_t i = 2; i + 1 < s.size(); i += 2) {
      char16_t u = char16_t((uint8_t(s[i]) << 8) | uint8_t(s[i + 1]));
      // An escape sequence for a language code: ESC .. ESC.
      if (u == 0x001B) {
        size_t j = i + 2;
        while (j + 1 < s.size() && !(uint8_t(s[j]) == 0 && uint8_t(s[j + 1]) == 0x1B)) j += 2;
        i = j;
        continue;
      }
      out += u;
    }
    return out;
  }
  if (s.size() >= 3 && uint8_t(s[0]) == 0xEF && uint8_t(s[1]) == 0xBB && uint8_t(s[2]) == 0xBF)
    return Utf8ToUtf16(s.substr(3));
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x18 && c <= 0x1F) out += kDoc18[c - 0x18];
    else if (c >= 0x80 && c <= 0xAD) out += kDoc80[c - 0x80];
    else out += char16_t(c);
  }
  return out;
}

// ---- streams -----------------------------------------------------------------------------

size_t TKxPDFViewSource::Read(std::string& Out, size_t Max) {
  const size_t n = std::min(Max, data_.size() - pos_);
  Out.append(data_.data() + pos_, n);
  pos_ += n;
  return n;
}

// A stage of a stream's filter chain: gives its decoded bytes piece by piece.
struct TKxPDFStreamReader::Stage {
  virtual ~Stage() = default;
  // Writes at most Max bytes to Out; 0 at the end.
  virtual size_t Read(char* Out, size_t Max) = 0;
  bool Damaged = false;
};

namespace {

using Stage = TKxPDFStreamReader::Stage;

struct RawStage : Stage {
  std::string_view data;
  size_t pos = 0;
  explicit RawStage(std::string_view d) : data(d) {}
  size_t Read(char* out, size_t max) override {
    const size_t n = std::min(max, data.size() - pos);
    if (n) std::memcpy(out, data.data() + pos, n);
    pos += n;
    return n;
  }
};

// zlib inflation of the bytes of the stage before it, as they are asked for.
struct FlateStage : Stage {
  Stage& up;
  z_stream z;
  char in[1 << 16];
  bool ok = false, upEnd = false, end = false;
  explicit FlateStage(Stage& u) : up(u) {
    std::memset(&z, 0, sizeof z);
    ok = inflateInit(&z) == Z_OK;
    if (!ok) Damaged = true;
  }
  ~FlateStage() override {
    if (ok) inflateEnd(&z);
  }
  size_t Read(char* out, size_t max) override {
    if (!ok || end || max == 0) return 0;
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = uInt(std::min<size_t>(max, 1u << 30));
    const uInt room = z.avail_out;
    bool started = false;
    while (z.avail_out == room) {
      if (z.avail_in == 0 && !upEnd) {
        const size_t n = up.Read(in, sizeof in);
        if (up.Damaged) Damaged = true;
        if (n == 0) upEnd = true;
        z.next_in = reinterpret_cast<Bytef*>(in);
        z.avail_in = uInt(n);
      }
      if (z.avail_in == 0 && upEnd) {
        // Input exhausted before the end of the stream (an empty stream is no damage).
        if (started || z.total_in > 0) Damaged = true;
        end = true;
        break;
      }
      started = true;
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        end = true;
        break;
      }
      if (rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_in == 0)) continue;
      Damaged = true;
      end = true;
      break;
    }
    return room - z.avail_out;
  }
};

// A filter that needs its whole input: it is read (at most kWholeInput bytes) and decoded
// at the first request, then handed out.
struct WholeStage : Stage {
  Stage& up;
  std::string name;
  TKxPDFPredictor pred;
  int32_t length;
  uint64_t limit;
  bool done = false;
  std::string buf;
  size_t pos = 0;
  WholeStage(Stage& u, std::string n, const TKxPDFPredictor& p, int32_t len, uint64_t lim)
      : up(u), name(std::move(n)), pred(p), length(len), limit(lim) {}
  size_t Read(char* out, size_t max) override {
    if (!done) {
      done = true;
      std::string input;
      const size_t cap = TKxPDFStreamReader::kWholeInput;
      for (;;) {
        const size_t old = input.size();
        const size_t want = std::min<size_t>(std::max<size_t>(old, 1 << 16), cap - old);
        if (want == 0) {
          Damaged = true;
          break;
        }
        input.resize(old + want);
        const size_t n = up.Read(&input[old], want);
        input.resize(old + n);
        if (n == 0) break;
      }
      if (up.Damaged) Damaged = true;
      try {
        if (name.empty()) {
          buf.swap(input);
          buf.resize(ApplyPredictor(buf, pred));
        } else {
          int32_t decoded = 0;
          buf = DecodeContentByFilter(name, input, length, decoded, pred, limit);
        }
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        Damaged = true;
        buf.clear();
      }
    }
    const size_t n = std::min(max, buf.size() - pos);
    if (n) std::memcpy(out, buf.data() + pos, n);
    pos += n;
    if (pos == buf.size()) std::string().swap(buf), pos = 0;
    return n;
  }
};

}  // namespace

TKxPDFStreamReader::TKxPDFStreamReader(const TKxPDFStreamData& S, uint64_t Limit) : limit_(Limit) {
  stages_.push_back(std::make_unique<RawStage>(S.Raw));
  TKxPDFPredictor pred;
  pred.Predictor = S.Predictor;
  pred.Columns = S.Columns;
  pred.Colors = S.Colors;
  pred.BitsPerComponent = S.BitsPerComponent;
  for (const std::string& name : S.Filters) {
    Stage& up = *stages_.back();
    if (name == "/flatedecode" || name == "/fl") {
      stages_.push_back(std::make_unique<FlateStage>(*stages_.back()));
      if (pred.Predictor > 1)
        stages_.push_back(std::make_unique<WholeStage>(*stages_.back(), "", pred, 0, Limit));
    } else if (name == "/asciihexdecode" || name == "/ascii85decode" || name == "/lzwdecode") {
      stages_.push_back(std::make_unique<WholeStage>(up, name, pred, S.Length, Limit));
    }
    // Other filters (images' own) hand their bytes on unchanged.
  }
}

TKxPDFStreamReader::~TKxPDFStreamReader() = default;

size_t TKxPDFStreamReader::Read(std::string& Out, size_t Max) {
  Stage& last = *stages_.back();
  if (produced_ >= limit_) {
    // At the ceiling: the stream ends here, damaged when there was more.
    if (!damaged_) {
      char probe;
      if (last.Read(&probe, 1) != 0) damaged_ = true;
    }
    return 0;
  }
  // In steps of 64 KB: the output grows with what the stream really holds.
  const size_t want = size_t(std::min<uint64_t>(std::min<size_t>(Max, 1 << 16), limit_ - produced_));
  const size_t old = Out.size();
  Out.resize(old + want);
  const size_t n = last.Read(&Out[old], want);
  Out.resize(old + n);
  produced_ += n;
  for (const auto& st : stages_)
    if (st->Damaged) damaged_ = true;
  return n;
}

std::string DecodePDFStream(const TKxPDFStreamData& S, uint64_t Limit, bool& Damaged) {
  TKxPDFStreamReader reader(S, Limit);
  std::string bytes;
  for (;;) {
    const size_t step = std::max<size_t>(bytes.size(), 1 << 16);
    if (reader.Read(bytes, step) == 0) break;
  }
  if (reader.Damaged()) Damaged = true;
  return bytes;
}

// ---- interpreter -------------------------------------------------------------------------

void TKxPDFContentParser::Run(std::string_view Content, const TKxPDFResources* Resources,
                              const TKxPDFMatrix& Base) {
  TKxPDFViewSource source(Content);
  Run(source, Resources, Base);
}

void TKxPDFContentParser::Run(TKxPDFContentSource& Content, const TKxPDFResources* Resources,
                              const TKxPDFMatrix& Base) {
  gs_ = GState();
  gs_.Ctm = Base;
  stack_.clear();
  overflow_ = 0;
  tm_ = tlm_ = TKxPDFMatrix();
  marked_.clear();
  actualDepth_ = 0;
  actualPending_ = false;
  activeForms_.clear();
  formWork_ = kFormWork;
  windows_ = 0;
  Interpret(Content, Resources, 0);
  if (Content.Damaged()) damaged_ = true;
  if (actualPending_) EmitActual(actual_);
}

void TKxPDFContentParser::Draw(const std::vector<TKxPDFAppearance>& Appearances, const TKxPDFMatrix& Base) {
  for (const TKxPDFAppearance& a : Appearances) {
    gs_ = GState();
    gs_.Ctm = a.Matrix * Base;
    stack_.clear();
    overflow_ = 0;
    tm_ = tlm_ = TKxPDFMatrix();
    device_.BeginText();
    DoForm(a.Form, 0);
  }
}

double TKxPDFContentParser::Num(size_t i) const {
  // The i-th of the operands counted from the end (0 = last) when it is a number.
  if (i >= ops_.size()) return 0;
  const Operand& o = ops_[ops_.size() - 1 - i];
  return o.Kind == TKxPDFToken::Number ? o.Num : 0;
}

void TKxPDFContentParser::Interpret(TKxPDFContentSource& Content, const TKxPDFResources* Res, int Depth) {
  // The content is read into a window that slides over it: each pass interprets the
  // window up to the last operator before its final kMargin bytes, the rest is kept for the
  // next one. A token longer than that (a huge string or inline image) widens the window,
  // up to what every level may hold together; past that the window is cut as damaged.
  std::string window;
  size_t target = kChunk + kMargin;
  bool end = false;
  for (;;) {
    const size_t before = window.size();
    while (!end && window.size() < target) {
      if (Content.Read(window, target - window.size()) == 0) end = true;
    }
    windows_ += window.size() - before;
    bool final = end;
    if (!final && windows_ > kMaxWindows) {
      // No room to widen: what is held is read as if it ended the content.
      final = true;
      damaged_ = true;
    }
    const size_t next = Pass(window, final, Res, Depth);
    if (end) break;
    if (final) {
      windows_ -= window.size();
      window.clear();
      target = kChunk + kMargin;
      continue;
    }
    if (next == 0) {
      target = 2 * window.size();  // nothing could be carried out: widen
      continue;
    }
    windows_ -= next;
    window.erase(0, next);
    if (window.size() + kChunk < target) {
      // A widened window shrinks back once its long token is done.
      std::string(window).swap(window);
      target = kChunk + kMargin;
    }
  }
  windows_ -= std::min(windows_, window.size());
}

size_t TKxPDFContentParser::Pass(std::string_view Content, bool Final, const TKxPDFResources* Res,
                                 int Depth) {
  TKxPDFLexer lx(Content);
  ops_.clear();
  arena_.clear();
  const bool savedFinal = final_;
  final_ = Final;
  needMore_ = false;
  const size_t safe = Final ? Content.size() : Content.size() - std::min(Content.size(), kMargin);
  size_t done = 0;     // where the next window starts: after what was carried out
  size_t pending = 0;  // the first operand waiting for its operator
  size_t last = 0;     // after the last operator
  constexpr size_t kMaxOperands = 1 << 16;
  for (;;) {
    const TKxPDFToken t = lx.Next();
    if (t == TKxPDFToken::End) {
      if (Final) {
        done = Content.size();
      } else if (ops_.empty()) {
        // White space is done with, but a comment may go on in the next window.
        done = Content.size();
        for (size_t k = Content.size(); k > last; --k) {
          const char c = Content[k - 1];
          if (c == '\r' || c == '\n') break;
          if (c == '%') done = k - 1;
        }
      } else {
        done = pending;
      }
      break;
    }
    // A token that reaches the end of a window with more to come may be cut: read again.
    if (!Final && lx.Position() >= Content.size()) {
      done = ops_.empty() ? lx.TokenStart() : pending;
      break;
    }
    if (ops_.empty()) pending = lx.TokenStart();
    if (t == TKxPDFToken::Keyword) {
      std::string_view op = lx.Value();
      if (op == "true" || op == "false" || op == "null") {
        if (ops_.size() < kMaxOperands) ops_.push_back({TKxPDFToken::Number, 0, 0, 0});
        continue;
      }
      Operator(op, Content, lx, Res, Depth);
      ops_.clear();
      arena_.clear();
      if (needMore_) {
        done = pending;
        break;
      }
      done = last = lx.Position();
      if (done >= safe && !Final) break;
      continue;
    }
    if (ops_.size() >= kMaxOperands) {
      // Operands without an operator: a broken stream. Drop them, keep parsing.
      ops_.clear();
      arena_.clear();
    }
    Operand o{t, 0, 0, 0};
    if (t == TKxPDFToken::Number) {
      o.Num = lx.Number();
    } else if (t == TKxPDFToken::Name || t == TKxPDFToken::String) {
      o.Off = uint32_t(arena_.size());
      o.Len = uint32_t(lx.Value().size());
      arena_.append(lx.Value());
    } else if (t == TKxPDFToken::DictBegin) {
      // Inline dictionaries (marked-content properties) are kept as raw text.
      const size_t b = lx.TokenStart();
      lx.SetPosition(b);
      lx.SkipObject();
      if (!Final && lx.Position() >= Content.size()) {
        done = pending;
        break;
      }
      o.Off = uint32_t(b);
      o.Len = uint32_t(lx.Position() - b);
    } else if (t == TKxPDFToken::DictEnd) {
      continue;
    }
    ops_.push_back(o);
  }
  ops_.clear();
  arena_.clear();
  final_ = savedFinal;
  needMore_ = false;
  return done;
}

// Content read from a form's stream, charged to the page's budgets as it is read.
namespace {
class FormSource : public TKxPDFContentSource {
 public:
  FormSource(const TKxPDFStreamData& S, uint64_t& Limit, uint64_t& Work)
      : reader_(S, std::min(Limit, Work)), limit_(Limit), work_(Work) {}
  size_t Read(std::string& Out, size_t Max) override {
    const size_t n = reader_.Read(Out, Max);
    limit_ -= std::min<uint64_t>(limit_, n);
    work_ -= std::min<uint64_t>(work_, n);
    if (reader_.Damaged()) damaged_ = true;
    return n;
  }

 private:
  TKxPDFStreamReader reader_;
  uint64_t& limit_;
  uint64_t& work_;
};
}  // namespace

void TKxPDFContentParser::NextLine(double tx, double ty) {
  TKxPDFMatrix t;
  t.e = tx;
  t.f = ty;
  tlm_ = t * tlm_;
  tm_ = tlm_;
}

void TKxPDFContentParser::Adjust(double Amount) {
  // A number of a TJ array: thousandths of text space, moving against the writing direction.
  const TextState& T = gs_.T;
  const double d = -Amount / 1000.0 * T.Fs;
  // A translation in text space: (tx, ty) × Tm added to its origin.
  if (T.Font && T.Font->Vertical()) {
    tm_.e += d * tm_.c;
    tm_.f += d * tm_.d;
  } else {
    tm_.e += d * T.Th * tm_.a;
    tm_.f += d * T.Th * tm_.b;
  }
}

void TKxPDFContentParser::ShowString(std::string_view Bytes) {
  const TextState& T = gs_.T;
  if (!T.Font) return;
  text_.clear();
  glyphs_.clear();
  T.Font->Decode(Bytes, text_, glyphs_);
  if (glyphs_.empty()) return;
  const bool vertical = T.Font->Vertical();
  // Text rendering matrix without the glyph displacement: [Fs·Th 0 0 Fs 0 Ts] × Tm × CTM.
  // Its linear part, and what follows from it, changes seldom: kept from the last string.
  const TKxPDFMatrix& C = gs_.Ctm;
  RenderCache& rc = cache_;
  if (!(rc.Font == T.Font && rc.Fs == T.Fs && rc.Th == T.Th && rc.ta == tm_.a && rc.tb == tm_.b &&
        rc.tc == tm_.c && rc.td == tm_.d && rc.ca == C.a && rc.cb == C.b && rc.cc == C.c && rc.cd == C.d)) {
    rc.Font = T.Font;
    rc.Fs = T.Fs;
    rc.Th = T.Th;
    rc.ta = tm_.a, rc.tb = tm_.b, rc.tc = tm_.c, rc.td = tm_.d;
    rc.ca = C.a, rc.cb = C.b, rc.cc = C.c, rc.cd = C.d;
    rc.ax = tm_.a * C.a + tm_.b * C.c;
    rc.ay = tm_.a * C.b + tm_.b * C.d;
    rc.cx = tm_.c * C.a + tm_.d * C.c;
    rc.cy = tm_.c * C.b + tm_.d * C.d;
    const double vscale = std::sqrt(rc.cx * rc.cx + rc.cy * rc.cy);
    const double hscale = std::sqrt(rc.ax * rc.ax + rc.ay * rc.ay);
    rc.Size = std::fabs(T.Fs) * (vscale > 0 ? vscale : hscale);
    double dirx, diry;
    if (vertical) {
      dirx = -rc.cx, diry = -rc.cy;
      if (vscale > 0) dirx /= vscale, diry /= vscale;
      else dirx = 0, diry = -1;
    } else {
      dirx = rc.ax, diry = rc.ay;
      if (hscale > 0) dirx /= hscale, diry /= hscale;
      else dirx = 1, diry = 0;
    }
    if (T.Fs < 0 || T.Th < 0) dirx = -dirx, diry = -diry;
    rc.DirX = dirx;
    rc.DirY = diry;
    rc.Space = T.Font->SpaceWidth() / 1000.0 * rc.Size * std::fabs(T.Th);
  }
  const double ax = rc.ax, ay = rc.ay, cx = rc.cx, cy = rc.cy;
  const double ex = tm_.e * C.a + tm_.f * C.c + C.e, ey = tm_.e * C.b + tm_.f * C.d + C.f;
  double ox = T.Ts * cx + ex, oy = T.Ts * cy + ey;
  TKxPDFGlyphBox box;
  box.Size = rc.Size;
  box.DirX = rc.DirX;
  box.DirY = rc.DirY;
  box.Space = rc.Space;
  box.Font = T.Font;
  const bool hidden = actualDepth_ > 0;
  double moved = 0;  // along the text space axis
  for (const TKxPDFGlyph& g : glyphs_) {
    const double spacing = T.Tc + (g.WordSpace ? T.Tw : 0);
    double adv;
    box.X0 = ox;
    box.Y0 = oy;
    // The glyph ends after its own width; the spacing after it shows as a gap before the
    // next glyph.
    if (vertical) {
      const double w = -T.Fs;  // vertical advance: one em downwards by default
      adv = w + spacing;
      box.X1 = ox + w * cx;
      box.Y1 = oy + w * cy;
      ox += adv * cx;
      oy += adv * cy;
    } else {
      const double w = g.Width / 1000.0 * T.Fs * T.Th;
      adv = w + spacing * T.Th;
      box.X1 = ox + w * ax;
      box.Y1 = oy + w * ay;
      ox += adv * ax;
      oy += adv * ay;
    }
    moved += adv;
    std::u16string_view text;
    if (g.TextLength && size_t(g.TextStart) + g.TextLength <= text_.size())
      text = std::u16string_view(text_).substr(g.TextStart, g.TextLength);
    else if (!g.WordSpace) ++unmapped_;
    if (hidden) {
      if (actualPending_) {
        actualPending_ = false;
        device_.Glyph(box, actual_);
      } else {
        device_.Glyph(box, std::u16string_view());
      }
    } else {
      device_.Glyph(box, text);
    }
  }
  if (vertical) {
    tm_.e += moved * tm_.c;
    tm_.f += moved * tm_.d;
  } else {
    tm_.e += moved * tm_.a;
    tm_.f += moved * tm_.b;
  }
}

void TKxPDFContentParser::EmitActual(const std::u16string& Text) {
  // An /ActualText span that covered no glyph: its text at the current text position.
  const TKxPDFMatrix m = tm_ * gs_.Ctm;
  TKxPDFGlyphBox box;
  box.X0 = box.X1 = m.e;
  box.Y0 = box.Y1 = m.f;
  const double l = std::sqrt(m.a * m.a + m.b * m.b);
  box.DirX = l > 0 ? m.a / l : 1;
  box.DirY = l > 0 ? m.b / l : 0;
  box.Size = std::fabs(gs_.T.Fs) * std::sqrt(m.c * m.c + m.d * m.d);
  box.Space = box.Size / 4;
  box.Font = gs_.T.Font;
  device_.Glyph(box, Text);
  actualPending_ = false;
}

void TKxPDFContentParser::BeginMarked(const TKxPDFValue& Props) {
  const TKxPDFValue& v = Props.Get("ActualText");
  if (!v.IsString()) {
    marked_.push_back(false);
    return;
  }
  if (actualDepth_ > 0) {
    // Nested spans: the outer text stands for everything.
    marked_.push_back(false);
    return;
  }
  marked_.push_back(true);
  ++actualDepth_;
  actual_ = PDFTextString(v.Text());
  actualPending_ = true;
}

void TKxPDFContentParser::EndMarked() {
  if (marked_.empty()) return;
  const bool actual = marked_.back();
  marked_.pop_back();
  if (!actual) return;
  --actualDepth_;
  if (actualPending_) EmitActual(actual_);
}

void TKxPDFContentParser::DoForm(const TKxPDFForm* Form, int Depth) {
  if (!Form || Depth >= kMaxFormDepth) return;
  if (std::find(activeForms_.begin(), activeForms_.end(), Form->ObjNo) != activeForms_.end()) return;
  // Forms drawing forms can multiply without end: each use costs its bytes and a fixed
  // charge against a budget of work per page.
  constexpr uint64_t kCallCost = 1024;
  uint64_t& limit = shared_ ? *shared_ : limit_;
  if (formWork_ < kCallCost || limit == 0) return;
  formWork_ -= kCallCost;
  FormSource content(Form->Stream, limit, formWork_);
  // The form runs in a state of its own: saved, its matrix applied, restored after.
  const GState saved = gs_;
  const std::vector<GState> savedStack = std::move(stack_);
  const size_t savedOverflow = overflow_;
  const TKxPDFMatrix savedTm = tm_, savedTlm = tlm_;
  std::vector<Operand> savedOps = std::move(ops_);
  std::string savedArena = std::move(arena_);
  const bool savedFinal = final_;
  stack_.clear();
  overflow_ = 0;
  gs_.Ctm = Form->Matrix * gs_.Ctm;
  activeForms_.push_back(Form->ObjNo);
  Interpret(content, Form->Resources, Depth + 1);
  activeForms_.pop_back();
  gs_ = saved;
  stack_ = std::move(savedStack);
  overflow_ = savedOverflow;
  tm_ = savedTm;
  tlm_ = savedTlm;
  ops_ = std::move(savedOps);
  arena_ = std::move(savedArena);
  final_ = savedFinal;
  needMore_ = false;
  if (content.Damaged()) damaged_ = true;
}

void TKxPDFContentParser::Operator(std::string_view op, std::string_view Content, TKxPDFLexer& Lex,
                                   const TKxPDFResources* Res, int Depth) {
  const size_t n = ops_.size();
  TextState& T = gs_.T;
  auto lastName = [&]() -> std::string_view {
    for (size_t i = n; i-- > 0;)
      if (ops_[i].Kind == TKxPDFToken::Name) return Str(ops_[i]);
    return {};
  };
  switch (op.size() == 1 ? op[0] : 0) {
    case 'q':
      if (stack_.size() < size_t(kMaxStateDepth)) stack_.push_back(gs_);
      else ++overflow_;
      return;
    case 'Q':
      if (overflow_) --overflow_;
      else if (!stack_.empty()) {
        gs_ = stack_.back();
        stack_.pop_back();
      }
      return;
    case '\'':
      NextLine(0, -T.TL);
      if (n && ops_.back().Kind == TKxPDFToken::String) ShowString(Str(ops_.back()));
      return;
    case '"':
      if (n >= 3) {
        T.Tw = Num(2);
        T.Tc = Num(1);
      }
      NextLine(0, -T.TL);
      if (n && ops_.back().Kind == TKxPDFToken::String) ShowString(Str(ops_.back()));
      return;
    default: break;
  }
  if (op.size() == 2) {
    const char a = op[0], b = op[1];
    if (a == 'T') {
      switch (b) {
        case 'j':
          if (n && ops_.back().Kind == TKxPDFToken::String) ShowString(Str(ops_.back()));
          return;
        case 'J': {
          // The array is the first operand; arrays nested in it are read through.
          size_t i = 0;
          while (i < n && ops_[i].Kind != TKxPDFToken::ArrayBegin) ++i;
          for (size_t k = i; k < n; ++k) {
            if (ops_[k].Kind == TKxPDFToken::String) ShowString(Str(ops_[k]));
            else if (ops_[k].Kind == TKxPDFToken::Number) Adjust(ops_[k].Num);
          }
          return;
        }
        case 'c': T.Tc = Num(0); return;
        case 'w': T.Tw = Num(0); return;
        case 'z': T.Th = Num(0) / 100.0; return;
        case 'L': T.TL = Num(0); return;
        case 's': T.Ts = Num(0); return;
        case 'r': T.Tr = int(std::clamp(Num(0), 0.0, 7.0)); return;
        case 'f': {
          T.Fs = Num(0);
          std::string_view name = lastName();
          const TKxPDFFont* f = nullptr;
          if (Res) {
            auto it = Res->Fonts.find(name);
            f = it != Res->Fonts.end() ? it->second : Res->Fallback;
          }
          T.Font = f;
          return;
        }
        case 'd': NextLine(Num(1), Num(0)); return;
        case 'D':
          T.TL = -Num(0);
          NextLine(Num(1), Num(0));
          return;
        case 'm':
          if (n >= 6) {
            tlm_ = TKxPDFMatrix{Num(5), Num(4), Num(3), Num(2), Num(1), Num(0)};
            tm_ = tlm_;
          }
          return;
        case '*': NextLine(0, -T.TL); return;
        default: return;
      }
    }
    if (op == "BT") {
      tm_ = tlm_ = TKxPDFMatrix();
      device_.BeginText();
      return;
    }
    if (op == "ET") {
      device_.EndText();
      return;
    }
    if (op == "cm") {
      if (n >= 6) gs_.Ctm = TKxPDFMatrix{Num(5), Num(4), Num(3), Num(2), Num(1), Num(0)} * gs_.Ctm;
      return;
    }
    if (op == "Do") {
      std::string_view name = lastName();
      if (Res) {
        auto it = Res->XObjects.find(name);
        if (it != Res->XObjects.end()) DoForm(it->second, Depth);
        if (!Res->Images.empty() && device_.WantsImages()) {
          auto image = Res->Images.find(name);
          if (image != Res->Images.end() && image->second) device_.Image(*image->second, gs_.Ctm, false);
        }
      }
      return;
    }
    if (op == "BI") {
      // An inline image: its dictionary up to ID, then binary data up to EI.
      const std::string_view d = Lex.Data();
      size_t p = Lex.Position();
      int64_t w = 0, h = 0, bpc = 8, comps = 1;
      bool filtered = false, mask = false;
      const bool wanted = device_.WantsImages();
      TKxPDFImage inl;
      std::string_view filters, parms, space, decode;
      for (;;) {
        TKxPDFToken t = Lex.Next();
        if (t == TKxPDFToken::End) {
          if (!final_) needMore_ = true;
          return;
        }
        if (t == TKxPDFToken::Keyword && Lex.Value() == "ID") break;
        if (t != TKxPDFToken::Name) continue;
        std::string key(Lex.Value());
        const size_t vb = Lex.Position();
        Lex.SkipObject();
        std::string_view v = TrimView(d.substr(vb, Lex.Position() - vb));
        if (key == "W" || key == "Width") w = PDFStrToInt(v, 0);
        else if (key == "H" || key == "Height") h = PDFStrToInt(v, 0);
        else if (key == "BPC" || key == "BitsPerComponent") bpc = PDFStrToInt(v, 8);
        else if (key == "F" || key == "Filter") {
          filtered = !v.empty() && v != "[]";
          filters = v;
        } else if (key == "DP" || key == "DecodeParms") parms = v;
        else if (key == "D" || key == "Decode") decode = v;
        else if (key == "IM" || key == "ImageMask") mask = v == "true";
        else if (key == "CS" || key == "ColorSpace") {
          space = v;
          if (v == "/RGB" || v == "/DeviceRGB") comps = 3;
          else if (v == "/CMYK" || v == "/DeviceCMYK") comps = 4;
          else if (v == "/G" || v == "/DeviceGray") comps = 1;
          else comps = -1;
        }
      }
      p = Lex.Position();
      if (p < d.size() && IsPDFWhite(d[p])) ++p;
      if (mask) comps = 1, bpc = 1;
      // Hands the picture's bytes [p, q) to the device.
      auto emit = [&](size_t q) {
        if (!wanted || q <= p || w <= 0 || h <= 0) return;
        inl.Width = int32_t(std::min<int64_t>(w, INT32_MAX));
        inl.Height = int32_t(std::min<int64_t>(h, INT32_MAX));
        inl.BitsPerComponent = int32_t(std::clamp<int64_t>(bpc, 1, 16));
        inl.ImageMask = mask;
        inl.Components = comps > 0 ? int32_t(comps) : 1;
        inl.Decode = PDFNumbers(decode, 32);
        DescribeInlineImage(inl, filters, parms, space, Res);
        inl.Stream.Owned = std::string(d.substr(p, q - p));
        inl.Stream.Raw = inl.Stream.Owned;
        device_.Image(inl, gs_.Ctm, true);
      };
      size_t end = d.size();
      bool known = false;
      if (!filtered && comps > 0 && w > 0 && h > 0 && bpc > 0 && bpc <= 16 && w < (1 << 20) &&
          h < (1 << 20)) {
        const uint64_t row = (uint64_t(w) * uint64_t(comps) * uint64_t(bpc) + 7) / 8;
        const uint64_t size = row * uint64_t(h);
        if (p + size <= d.size()) {
          end = p + size;
          known = true;
        } else if (!final_) {
          needMore_ = true;
          return;
        }
      }
      if (known) {
        // Skip to the EI after the data (whitespace before it).
        size_t q = end;
        while (q < d.size() && IsPDFWhite(d[q])) ++q;
        if (q + 1 < d.size() && d[q] == 'E' && d[q + 1] == 'I') {
          emit(end);
          Lex.SetPosition(q + 2);
          return;
        }
      }
      // Search for EI between whitespace (or at the end of the data).
      for (size_t q = p; q + 1 < d.size(); ++q) {
        q = d.find("EI", q);
        if (q == std::string_view::npos) break;
        const bool before = q == 0 || IsPDFWhite(d[q - 1]);
        const bool after = q + 2 >= d.size() ? final_ : IsPDFWhite(d[q + 2]) || IsPDFDelimiter(d[q + 2]);
        if (before && after) {
          emit(q > p ? q - 1 : q);
          Lex.SetPosition(q + 2);
          return;
        }
      }
      if (!final_) needMore_ = true;
      Lex.SetPosition(d.size());
      return;
    }
    return;
  }
  if (op == "BDC") {
    if (n >= 1) {
      const Operand& o = ops_.back();
      if (o.Kind == TKxPDFToken::DictBegin) {
        TKxPDFParser parser(Content.substr(o.Off, o.Len));
        TKxPDFValue props;
        parser.Parse(props);
        BeginMarked(props);
        return;
      }
      if (o.Kind == TKxPDFToken::Name && Res) {
        auto it = Res->Properties.find(Str(o));
        if (it != Res->Properties.end()) {
          BeginMarked(it->second);
          return;
        }
      }
    }
    marked_.push_back(false);
    return;
  }
  if (op == "BMC") {
    marked_.push_back(false);
    return;
  }
  if (op == "EMC") {
    EndMarked();
    return;
  }
}

}  // namespace vextrel

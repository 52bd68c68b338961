#include "pdf/PDFReader.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "framework/CodePages.h"
#include "framework/Dates.h"
#include "framework/KxWUtils.h"
#include "framework/TextSink.h"
#include "pdf/PDFText.h"

namespace vextrel {

namespace {

constexpr int kMaxTreeDepth = 256;
constexpr int kMaxResourceDepth = 32;

// The object numbers of the references in v (an array or a single reference), in order.
std::vector<int32_t> References(std::string_view v) {
  std::vector<int32_t> r;
  TKxPDFLexer lx(v);
  double a = -1, b = -1;
  int have = 0;
  for (;;) {
    TKxPDFToken t = lx.Next();
    if (t == TKxPDFToken::End) break;
    if (t == TKxPDFToken::Number) {
      a = b;
      b = lx.Number();
      ++have;
    } else if (t == TKxPDFToken::Keyword && lx.Value() == "R" && have >= 2) {
      if (a >= 1 && a <= INT32_MAX) r.push_back(int32_t(a));
      have = 0;
    } else {
      have = 0;
    }
  }
  return r;
}

// The object numbers of the references in an array, in order.
std::vector<int32_t> References(const TKxPDFValue& v) {
  std::vector<int32_t> r;
  for (size_t k = 0; k < v.Size() && v.IsArray(); ++k)
    if (const int32_t n = v.At(k).RefNum()) r.push_back(n);
  return r;
}

// Appends a page's text in format, its lines (separated by CR LF) ended by the line break
// markup but the last; returns the characters of text.
size_t AppendLines(std::u16string& out, std::u16string_view text, TMSTextFormating fmt) {
  return TTextWriter::AppendLongText(out, text, fmt, TTextWriter::MarkupText(TMarkup::PdfLineBreak, fmt));
}

// The same written to w, which cuts it at the limit, as one item.
void WriteLines(TTextWriter& w, std::u16string_view text) {
  size_t start = 0;
  for (;;) {
    size_t nl = text.find(u"\r\n", start);
    std::u16string_view line =
        text.substr(start, nl == std::u16string_view::npos ? std::u16string_view::npos : nl - start);
    w.Text(line);
    if (nl == std::u16string_view::npos) break;
    w.Markup(TMarkup::PdfLineBreak);
    start = nl + 2;
  }
  w.EndItem();
}

}  // namespace

// A page's content streams read one after the other (a newline between two), decrypted
// and decoded as the interpreter asks for them, each byte (and each byte of the forms they
// draw) charged to the page's budget of decoded bytes. Read ahead of its turn, a page's
// stream bytes are also counted on Gate, shared by the pages read at once. Past half its
// budget or past GateLimit, such a page waits for its turn (Turn gives what it has then, or
// kStopped) and goes on under that; when it had spent more, it stops, gated (to be read
// again in turn).
class TKxPDFReader::PageSource : public TKxPDFContentSource {
 public:
  static constexpr uint64_t kStopped = UINT64_MAX;
  PageSource(TKxPDFReader& Reader, const std::vector<TKxPDFStreamData>& Streams, uint64_t Budget,
             std::atomic<uint64_t>* Gate = nullptr, uint64_t GateLimit = 0,
             std::function<uint64_t()> Turn = nullptr)
      : reader_(Reader),
        streams_(Streams),
        budget_(Budget),
        start_(Budget),
        gate_(Gate),
        gateLimit_(GateLimit),
        turn_(std::move(Turn)) {}
  size_t Read(std::string& Out, size_t Max) override {
    while (Max > 0) {
      if (!cur_) {
        if (next_ >= streams_.size()) return 0;
        const TKxPDFStreamData& s = streams_[next_++];
        if (budget_ > 0 && gate_ && gate_->load(std::memory_order_relaxed) >= gateLimit_ && !Settle())
          return 0;
        if (budget_ == 0) {
          // The document's ceiling: the page ends here.
          damaged_ = true;
          next_ = streams_.size();
          return 0;
        }
        if (s.Encrypted) {
          plain_ = s;
          plain_.Owned = reader_.DecryptData(s);
          plain_.Raw = plain_.Owned;
          plain_.Encrypted = false;
          cur_ = std::make_unique<TKxPDFStreamReader>(plain_, budget_);
        } else {
          cur_ = std::make_unique<TKxPDFStreamReader>(s, budget_);
        }
        if (any_) {
          Out += '\n';
          return 1;
        }
      }
      size_t n = 0;
      if (budget_ > 0) {
        n = cur_->Read(Out, size_t(std::min<uint64_t>(Max, budget_)));
      } else {
        // Spent, by the stream or by the forms it drew: the stream ends here, damaged when
        // it had more.
        std::string probe;
        if (cur_->Read(probe, 1) > 0) damaged_ = true;
      }
      if (n > 0) {
        any_ = true;
        budget_ -= n;
        if (gate_ &&
            (gate_->fetch_add(n, std::memory_order_relaxed) + n > gateLimit_ || Spent() >= start_ / 2))
          Settle();
        return n;
      }
      if (cur_->Damaged()) damaged_ = true;
      cur_.reset();
      plain_ = TKxPDFStreamData();
    }
    return 0;
  }
  uint64_t* Budget() override { return &budget_; }
  // The decoded bytes the page spent, and the budget it was read under (the one of its turn
  // once it waited for it).
  uint64_t Spent() const { return start_ - budget_; }
  uint64_t Start() const { return start_; }
  // Stopped by the gate rather than by its budget.
  bool Gated() const { return gated_; }

 private:
  TKxPDFReader& reader_;
  const std::vector<TKxPDFStreamData>& streams_;
  uint64_t budget_, start_;
  std::atomic<uint64_t>* gate_;
  uint64_t gateLimit_;
  std::function<uint64_t()> turn_;
  bool gated_ = false;
  size_t next_ = 0;
  bool any_ = false;
  std::unique_ptr<TKxPDFStreamReader> cur_;
  TKxPDFStreamData plain_;

  // Waits for the page's turn; false when it stops here.
  bool Settle() {
    gate_ = nullptr;
    const uint64_t now = turn_ ? turn_() : kStopped, spent = Spent();
    turn_ = nullptr;
    if (now == kStopped || now < spent) {
      gated_ = damaged_ = true;
      next_ = streams_.size();
      cur_.reset();
      plain_ = TKxPDFStreamData();
      return false;
    }
    start_ = now;
    budget_ = now - spent;
    return true;
  }
};

std::u16string XFADatasetsText(std::string_view Xdp) {
  // The datasets packet, when the document holds more than it.
  size_t from = Xdp.find("datasets");
  if (from != std::string_view::npos) {
    const size_t open = Xdp.rfind('<', from);
    if (open != std::string_view::npos) Xdp.remove_prefix(open);
  }
  std::u16string out, text;
  std::string raw;
  auto flush = [&]() {
    std::string_view t = TrimView(raw);
    if (!t.empty()) {
      // Character references and the five entities of XML.
      std::string d;
      for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '&') {
          d += t[i];
          continue;
        }
        const size_t semi = t.find(';', i);
        if (semi == std::string_view::npos || semi - i > 10) {
          d += '&';
          continue;
        }
        const std::string_view e = t.substr(i + 1, semi - i - 1);
        std::u16string u;
        if (e == "amp") d += '&';
        else if (e == "lt") d += '<';
        else if (e == "gt") d += '>';
        else if (e == "quot") d += '"';
        else if (e == "apos") d += '\'';
        else if (!e.empty() && e[0] == '#') {
          const bool hex = e.size() > 1 && (e[1] == 'x' || e[1] == 'X');
          uint32_t cp = 0;
          for (char c : e.substr(hex ? 2 : 1)) {
            const int v = c >= '0' && c <= '9'                        ? c - '0'
                          : hex && (c | 32) >= 'a' && (c | 32) <= 'f' ? (c | 32) - 'a' + 10
                                                                      : -1;
            if (v < 0 || cp > 0x10FFFF) {
              cp = 0xFFFD;
              break;
            }
            cp = cp * (hex ? 16 : 10) + uint32_t(v);
          }
          if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
          AppendCodePoint(u, char32_t(cp));
          d += Utf16ToUtf8(u);
        } else {
          d.append(t.substr(i, semi - i + 1));
        }
        i = semi;
      }
      if (!out.empty()) out += u"\r\n";
      out += Utf8ToUtf16(d);
    }
    raw.clear();
  };
  size_t i = 0;
  while (i < Xdp.size()) {
    const size_t lt = Xdp.find('<', i);
    raw.append(Xdp.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
    if (lt == std::string_view::npos) break;
    if (Xdp.compare(lt, 9, "<![CDATA[") == 0) {
      const size_t end = Xdp.find("]]>", lt + 9);
      raw.append(Xdp.substr(lt + 9, end == std::string_view::npos ? std::string_view::npos : end - lt - 9));
      i = end == std::string_view::npos ? Xdp.size() : end + 3;
      continue;
    }
    flush();
    const bool closing = lt + 1 < Xdp.size() && Xdp[lt + 1] == '/';
    const size_t gt = Xdp.find('>', lt);
    if (gt == std::string_view::npos) break;
    i = gt + 1;
    // The packet ends with its closing tag.
    if (closing && Xdp.substr(lt, gt - lt).find("datasets") != std::string_view::npos) break;
  }
  flush();
  return out;
}

TKxPDFReader::TKxPDFReader() = default;
TKxPDFReader::~TKxPDFReader() = default;

void TKxPDFReader::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  pages_.Clear();
  jobs_.clear();
  forms_.clear();
  resources_.clear();
  resByObj_.clear();
  formByObj_.clear();
  fonts_.Clear();
  fallback_ = nullptr;
  file_.Clear();
  summary_.Clear();
  damaged_.clear();
  unmapped_ = 0;
  annotations_.Clear();
  fields_.Clear();
  anyText_ = false;
  pageCount_ = 0;
  decoded_ = 0;
  attachments_.clear();
  collectImages_ = false;
  ocrUnavailable_.clear();
  ocrChecked_ = false;
  ocrWanted_.clear();
  ocrBefore_.clear();
  ocrFrontier_ = 0;
  ocrCounted_ = 0;
  ocrProblems_.clear();
  ocrConfidence_.clear();
  images_.clear();
  imageByObj_.clear();
}

void TKxPDFReader::ParseEncryption(TStream&) { file_.ParseEncryption(); }

void TKxPDFReader::LoadFromStream(TStream& stream) {
  TMSWBaseDocument::LoadFromStream(stream);
  file_.SetMaxDecompressedSize(MaxDecompressedSize());
  file_.SetAnsiCodePage(AnsiCodePage());
  fonts_.SetAnsiCodePage(AnsiCodePage());
  file_.Load(stream);
  file_.SetPasswords(passwords_);
  ParseEncryption(stream);
  // Pictures are looked at only when their text may be recognized.
  collectImages_ = ParseItems().Contains(wpiText) && ocr_.mode != TOcrMode::Never;
  // Asked for, recognition must work; else it is set up when a page first needs it.
  if (collectImages_ && ocr_.mode == TOcrMode::Always) {
    const std::string why = OcrUnavailable(ocr_.languages);
    if (!why.empty()) throw Exception(why, TErrorKind::NotBuiltIn);
  }
  const int32_t root = int32_t(PDFStrToInt(RootRef(), 0));
  if (root > 0) Walk(root, ParseItems().Contains(wpiText));
  if (root > 0 && WantsChildren()) ReportEmbeddedFiles(root);
  ProcessMetaData(stream);
  if (ParseItems().Contains(wpiText)) {
    std::u16string xfa;
    if (root > 0) ReadForm(xfa);
    const bool rendered = root > 0 && file_.Get(file_.Object(root), "NeedsRendering").Bool();
    // The pages' jobs hold what their interpretation needs: the parsed objects go.
    file_.ClearObjects();
    TTextWriter& w = BodyWriter();
    w.BeginDocument();
    RunJobs();
    // An XFA form's data stands for pages that show none of it.
    if (!xfa.empty() && (!anyText_ || rendered) && !textTruncated_) {
      if (!jobs_.empty()) w.Markup(TMarkup::PdfPageBreak);
      WriteLines(w, xfa);
    }
    w.EndDocument();
    if (ParseItems().Contains(wpiSummaryInformation))
      summary_.UnmappedGlyphs = int32_t(std::min<uint64_t>(unmapped_, INT32_MAX));
    if (unmapped_ > 0)
      AddWarning(TWarningKind::Skipped,
                 Format("%d glyphs of fonts without a usable character map gave no text",
                        {static_cast<int64_t>(std::min<uint64_t>(unmapped_, INT64_MAX))}));
    // The pages whose pictures could not be read, in page order.
    std::sort(ocrProblems_.begin(), ocrProblems_.end(), [](const std::string& a, const std::string& b) {
      return std::atoi(a.c_str() + 5) < std::atoi(b.c_str() + 5);
    });
    for (const std::string& p : ocrProblems_) AddWarning(TWarningKind::Skipped, p);
  }
  jobs_.clear();
}

void TKxPDFReader::ProcessPages(TStream&, const std::string& ObjectText) {
  // The object may be a catalog, a page tree node or a page: its own number is taken from
  // its header, and the walk starts there.
  int32_t num = 0, gen = 0;
  TKxPDFParser header(ObjectText);
  if (!header.ParseHeader(num, gen) || num <= 0) return;
  const size_t before = jobs_.size();
  Walk(num, true);
  file_.ClearObjects();
  if (ParseItems().Contains(wpiText) && jobs_.size() > before) RunJobs();
  jobs_.clear();
}

std::string_view TKxPDFReader::ObjectValue(int32_t ObjNo) { return file_.Object(ObjNo).Raw(); }

std::string_view TKxPDFReader::Resolve(std::string_view v) {
  const int32_t r = PDFReference(v);
  return r > 0 ? file_.Resolve(file_.Object(r)).Raw() : v;
}

const TKxPDFValue& TKxPDFReader::Kept(const TKxPDFValue& V, int32_t Holder) {
  file_.PinObject(Holder);
  const TKxPDFValue* v = &V;
  for (int k = 0; k < 8 && v->IsRef(); ++k) {
    file_.PinObject(v->RefNum());
    v = &file_.Object(v->RefNum());
  }
  return v->IsRef() ? TKxPDFValue::Null() : *v;
}

std::string TKxPDFReader::DecryptData(const TKxPDFStreamData& S) {
  // The security handler keeps nothing from call to call once the password is accepted:
  // the pages' workers decrypt side by side.
  return file_.DecryptString(S.ObjNo, S.GenNo, std::string(S.Raw));
}

TKxPDFStreamData TKxPDFReader::StreamData(int32_t ObjNo, bool Decrypt) {
  TKxPDFStreamData s;
  const TKxPDFValue& d = file_.Object(ObjNo);
  if (!d.IsStream()) return s;
  int32_t num = ObjNo, gen = 0;
  if (!file_.ObjectHeader(ObjNo, num, gen)) {
    num = ObjNo;
    gen = 0;
  }
  const TKxPDFValue& length = file_.Get(d, "Length");
  s.Length = int32_t(std::clamp<int64_t>(length.Int(-1), 0, INT32_MAX));
  s.Raw = d.StreamBytes();
  // Filters and their parameters.
  auto addFilter = [&](const TKxPDFValue& f) {
    if (!f.IsName() || s.Filters.size() >= 8) return;
    std::string n = "/" + LowerCase(f.Text());
    if (n == "/fl") n = "/flatedecode";
    else if (n == "/ahx") n = "/asciihexdecode";
    else if (n == "/a85") n = "/ascii85decode";
    else if (n == "/lzw") n = "/lzwdecode";
    s.Filters.push_back(std::move(n));
  };
  const TKxPDFValue& f = file_.Get(d, "Filter");
  if (f.IsArray())
    for (size_t k = 0; k < f.Size(); ++k) addFilter(file_.Resolve(f.At(k)));
  else addFilter(f);
  const TKxPDFValue* p = &file_.Get(d, "DecodeParms");
  if (p->IsNull()) p = &file_.Get(d, "DP");
  // One parameter dictionary per filter: the first real one counts.
  const TKxPDFPredictor pred = file_.PredictorOf(file_.FilterParms(*p));
  s.Predictor = pred.Predictor;
  s.Columns = pred.Columns;
  s.Colors = pred.Colors;
  s.BitsPerComponent = pred.BitsPerComponent;
  TKxPDFEncryption* enc = file_.Encryption();
  if (enc && enc->Enabled() && !s.Raw.empty()) {
    s.ObjNo = num;
    s.GenNo = gen;
    if (Decrypt) {
      s.Owned = file_.DecryptString(num, gen, std::string(s.Raw));
      s.Raw = s.Owned;
    } else {
      s.Encrypted = true;
    }
  }
  return s;
}

const TKxPDFForm* TKxPDFReader::ResolveForm(int32_t ObjNo, const TKxPDFResources* User, int Depth,
                                            bool Appearance) {
  auto it = formByObj_.find(ObjNo);
  if (it != formByObj_.end()) return it->second;
  const TKxPDFValue& v = file_.Object(ObjNo);
  const bool isForm = v.Get("Subtype").IsName("Form") || (Appearance && !v.Get("BBox").IsNull());
  if (!isForm) {
    formByObj_[ObjNo] = nullptr;
    return nullptr;
  }
  auto form = std::make_unique<TKxPDFForm>();
  TKxPDFForm* f = form.get();
  forms_.push_back(std::move(form));
  formByObj_[ObjNo] = f;  // before its resources: a form that draws itself finds itself
  f->ObjNo = ObjNo;
  std::vector<double> m = file_.Get(v, "Matrix").Numbers(6);
  if (m.size() == 6) f->Matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
  f->Stream = StreamData(ObjNo);
  const TKxPDFValue& res = v.Get("Resources");
  if (!res.IsNull()) f->Resources = ResolveResources(file_.Resolve(res), res.RefNum(), Depth + 1);
  if (!f->Resources) f->Resources = User;
  return f;
}

const TKxPDFResources* TKxPDFReader::ResolveResources(const TKxPDFValue& Dict, int32_t ObjNo, int Depth) {
  if (ObjNo > 0) {
    auto it = resByObj_.find(ObjNo);
    if (it != resByObj_.end()) return it->second;
  }
  auto owned = std::make_unique<TKxPDFResources>();
  TKxPDFResources* r = owned.get();
  resources_.push_back(std::move(owned));
  if (ObjNo > 0) resByObj_[ObjNo] = r;
  if (!fallback_)
    fallback_ =
        fonts_.GetFont(emptyFile_, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "/F0");
  r->Fallback = fallback_;
  const TKxPDFValue& fonts = file_.Get(Dict, "Font");
  for (size_t k = 0; k < fonts.Size(); ++k) {
    const TKxPDFValue& value = fonts.ValueAt(k);
    const int32_t ref = value.RefNum();
    const std::string name(fonts.KeyAt(k));
    if (r->Fonts.count(name)) continue;
    r->Fonts.emplace(name,
                     fonts_.GetFont(file_, ref, ref > 0 ? std::string_view() : value.Raw(), "/" + name));
  }
  const TKxPDFValue& props = file_.Get(Dict, "Properties");
  for (size_t k = 0; k < props.Size(); ++k)
    r->Properties.emplace(std::string(props.KeyAt(k)), file_.Resolve(props.ValueAt(k)));
  if (Depth < kMaxResourceDepth) {
    const TKxPDFValue& xobjects = file_.Get(Dict, "XObject");
    for (size_t k = 0; k < xobjects.Size(); ++k) {
      const int32_t ref = xobjects.ValueAt(k).RefNum();
      if (ref <= 0) continue;
      const std::string name(xobjects.KeyAt(k));
      if (const TKxPDFForm* f = ResolveForm(ref, r, Depth)) r->XObjects.emplace(name, f);
      else if (collectImages_)
        if (const TKxPDFImage* im = ResolveImage(ref)) r->Images.emplace(name, im);
    }
  }
  return r;
}

void TKxPDFReader::AddPageJob(int32_t PageObj, const Inherited& In) {
  PageJob job;
  job.Resources = ResolveResources(*In.Resources, In.ResourcesObj, 0);
  job.MediaBox = std::string(In.MediaBox->Raw());
  job.Rotate = In.Rotate;
  const TKxPDFValue& v = file_.Object(PageObj);
  // A stream, or an array of streams (kept as an object of its own or not).
  const TKxPDFValue& c = file_.Get(v, "Contents");
  std::vector<int32_t> refs;
  if (c.IsArray()) refs = References(c);
  else if (c.IsStream()) refs.push_back(v.Get("Contents").RefNum());
  std::unordered_set<int32_t> seen;
  for (int32_t r : refs)
    if (r > 0 && seen.insert(r).second) job.Streams.push_back(StreamData(r, false));
  ReadAnnotations(v, job);
  job.Number = int(jobs_.size()) + 1;
  jobs_.push_back(std::move(job));
  // The page and its content streams are read once: their parsed values go (what is shared,
  // resources, fonts and forms, stays).
  for (int32_t r : refs) file_.ForgetObject(r);
  file_.ForgetObject(PageObj);
}

void TKxPDFReader::ReadAnnotations(const TKxPDFValue& Page, PageJob& Job) {
  constexpr size_t kMaxAnnotations = 4096;
  std::vector<int32_t> refs = References(file_.Get(Page, "Annots"));
  if (refs.size() > kMaxAnnotations) refs.resize(kMaxAnnotations);
  std::unordered_set<int32_t> seen;
  for (int32_t ref : refs) {
    if (!seen.insert(ref).second) continue;
    const TKxPDFValue& a = file_.Object(ref);
    const TKxPDFValue& subtype = a.Get("Subtype");
    if (subtype.IsName("Text")) {
      std::u16string note = TextOf(a.Get("Contents"));
      if (!note.empty()) annotations_.Add(std::move(note));
    }
    if (subtype.IsName("Popup") || subtype.IsName("Link")) continue;
    // Hidden (2) and NoView (32) annotations are not shown.
    const int64_t flags = file_.Get(a, "F").Int(0);
    if (flags & (2 | 32)) continue;
    const TKxPDFValue& normal = file_.Get(a, "AP").Get("N");
    int32_t form = normal.RefNum();
    const TKxPDFValue& target = file_.Resolve(normal);
    if (target.IsDict() && target.Get("BBox").IsNull()) {
      // Appearances by state (check boxes, radio buttons): the one /AS names.
      const TKxPDFValue& state = a.Get("AS");
      form = state.IsName() ? target.Get(state.Text()).RefNum() : 0;
    }
    if (form <= 0) continue;
    const TKxPDFForm* f = ResolveForm(form, Job.Resources, 0, true);
    if (!f) continue;
    // The form's box, through its matrix, fitted to the annotation's rectangle.
    std::vector<double> rect = file_.Get(a, "Rect").Numbers(4);
    std::vector<double> box = file_.Get(file_.Object(form), "BBox").Numbers(4);
    if (rect.size() != 4 || box.size() != 4) continue;
    const TKxPDFMatrix& m = f->Matrix;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (double bx : {box[0], box[2]})
      for (double by : {box[1], box[3]}) {
        const double x = bx * m.a + by * m.c + m.e, y = bx * m.b + by * m.d + m.f;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    const double rx0 = std::min(rect[0], rect[2]), rx1 = std::max(rect[0], rect[2]);
    const double ry0 = std::min(rect[1], rect[3]), ry1 = std::max(rect[1], rect[3]);
    const double sx = x1 - x0 > 1e-9 ? (rx1 - rx0) / (x1 - x0) : 1,
                 sy = y1 - y0 > 1e-9 ? (ry1 - ry0) / (y1 - y0) : 1;
    TKxPDFAppearance ap;
    ap.Form = f;
    ap.Matrix = {sx, 0, 0, sy, rx0 - x0 * sx, ry0 - y0 * sy};
    Job.Appearances.push_back(ap);
  }
}

std::u16string TKxPDFReader::TextOf(const TKxPDFValue& v) {
  const TKxPDFValue& s = file_.Resolve(v);
  if (s.Undecrypted()) file_.RaiseDecryptError();
  return s.IsString() ? PDFTextString(s.Text()) : std::u16string();
}

void TKxPDFReader::ReadForm(std::u16string& Xfa) {
  const TKxPDFValue& form = file_.Get(file_.Object(int32_t(PDFStrToInt(RootRef(), 0))), "AcroForm");
  if (!form.IsDict()) return;
  // Fields: the tree below /Fields, each node once, names joined with dots; a node whose
  // kids have no names of their own (its widgets) is a field.
  struct Node {
    int32_t Obj;
    std::u16string Name;
    const TKxPDFValue* Type;  // inherited
    const TKxPDFValue* Value;
    int Depth;
  };
  constexpr size_t kMaxFields = 100000;
  const TKxPDFValue* none = &TKxPDFValue::Null();
  std::vector<Node> stack;
  std::vector<int32_t> top = References(file_.Get(form, "Fields"));
  for (size_t k = top.size(); k-- > 0;) stack.push_back({top[k], u"", none, none, 0});
  std::unordered_set<int32_t> visited;
  while (!stack.empty() && fields_.Count() < int(kMaxFields)) {
    Node n = stack.back();
    stack.pop_back();
    if (!visited.insert(n.Obj).second) continue;
    const TKxPDFValue& d = file_.Object(n.Obj);
    if (!d.IsDict()) continue;
    std::u16string name = n.Name;
    const std::u16string partial = TextOf(d.Get("T"));
    if (!partial.empty()) name = name.empty() ? partial : name + u"." + partial;
    const TKxPDFValue* type = d.Has("FT") ? &d.Get("FT") : n.Type;
    const TKxPDFValue* value = d.Has("V") ? &d.Get("V") : n.Value;
    std::vector<int32_t> kids = References(file_.Get(d, "Kids"));
    bool namedKids = false;
    for (int32_t k : kids)
      if (file_.Object(k).Has("T")) namedKids = true;
    if (namedKids && n.Depth < kMaxTreeDepth) {
      for (size_t k = kids.size(); k-- > 0;) stack.push_back({kids[k], name, type, value, n.Depth + 1});
      continue;
    }
    if (value->IsNull() || name.empty()) continue;
    // The value: a text string, a name (a check box's state), an array (several choices).
    const TKxPDFValue& v = file_.Resolve(*value);
    std::vector<std::u16string> parts;
    if (v.IsName()) {
      parts.push_back(PDFTextString(v.Text()));
    } else if (v.IsArray()) {
      for (size_t k = 0; k < v.Size() && k < 1000; ++k) {
        std::u16string s = TextOf(v.At(k));
        if (!s.empty()) parts.push_back(std::move(s));
      }
    } else {
      parts.push_back(TextOf(v));
    }
    if (file_.Resolve(*type).IsName("Ch")) {
      // Choices by their display text: /Opt pairs [export display].
      const TKxPDFValue& opt = file_.Get(d, "Opt");
      for (size_t k = 0; k < opt.Size() && k < 10000; ++k) {
        const TKxPDFValue& e = opt.At(k);
        if (!e.IsArray() || e.Size() < 2) continue;
        const std::u16string exportValue = TextOf(e.At(0));
        const std::u16string display = TextOf(e.At(1));
        for (std::u16string& p : parts)
          if (p == exportValue && !display.empty()) p = display;
      }
    }
    std::u16string line = name + u": ";
    for (size_t k = 0; k < parts.size(); ++k) {
      if (k) line += u", ";
      line += parts[k];
    }
    fields_.Add(std::move(line));
  }
  // XFA: the datasets packet, of the stream or of the array of packets.
  const TKxPDFValue& xfa = form.Get("XFA");
  int32_t stream = xfa.RefNum();
  const TKxPDFValue& target = file_.Resolve(xfa);
  if (target.IsArray()) {
    stream = 0;
    bool datasets = false;
    for (size_t k = 0; k < target.Size() && k < 1000; ++k) {
      const TKxPDFValue& e = target.At(k);
      if (const int32_t r = e.RefNum()) {
        if (datasets) {
          stream = r;
          break;
        }
      } else {
        datasets = TextOf(e) == u"datasets";
      }
    }
  }
  if (stream <= 0) return;
  bool damaged = false;
  const uint64_t limit = MaxDecompressedSize(), used = decoded_.load();
  const std::string xdp = DecodePDFStream(
      StreamData(stream), std::min<uint64_t>(limit > used ? limit - used : 0, 64 << 20), damaged);
  decoded_ += xdp.size();
  Xfa = XFADatasetsText(xdp);
}

void TKxPDFReader::ReadPage(int32_t PageObj) {
  Inherited in;
  const TKxPDFValue& v = file_.Object(PageObj);
  const TKxPDFValue& res = v.Get("Resources");
  in.Resources = &file_.Resolve(res);
  in.ResourcesObj = res.RefNum();
  in.MediaBox = &file_.Get(v, "MediaBox");
  in.Rotate = int(file_.Get(v, "Rotate").Int(0));
  AddPageJob(PageObj, in);
}

TKxPDFPage* TKxPDFReader::ReadPageContents(std::string_view Refs, std::string_view MediaBox,
                                           const TKxPDFResources* Resources) {
  std::vector<TKxPDFStreamData> streams;
  for (int32_t r : References(Refs)) streams.push_back(StreamData(r));
  const uint64_t limit = MaxDecompressedSize(), used = decoded_.load();
  PageSource source(*this, streams, limit > used ? limit - used : 0);
  TKxPDFPage* page = pages_.AddPage();
  page->Options = textOptions_;
  TKxPDFPages::ParseInto(*page, source, MediaBox, Resources, 0, limit > used ? limit - used : 0);
  decoded_ += source.Spent();
  if (source.Damaged()) page->Damaged = true;
  return page;
}

void TKxPDFReader::Walk(int32_t Root, bool Jobs) {
  // The catalog names the root of the page tree; the tree is walked without recursion,
  // each node once (a node met again, through a cycle or twice in /Kids, is skipped).
  const TKxPDFValue& catalog = file_.Object(Root);
  int32_t top = catalog.Get("Pages").RefNum();
  if (top <= 0) {
    // A catalog that is itself a tree node or a page (as some writers leave it).
    const TKxPDFValue& type = catalog.Get("Type");
    if (type.IsName("Pages") || type.IsName("Page")) top = Root;
    else return;
  }
  struct Node {
    int32_t Obj;
    Inherited In;
    int Depth;
  };
  std::vector<Node> stack{{top, Inherited(), 0}};
  std::unordered_set<int32_t> visited;
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (!visited.insert(n.Obj).second) continue;
    const TKxPDFValue& v = file_.Object(n.Obj);
    if (v.IsNull()) continue;
    Inherited in = n.In;
    const TKxPDFValue& type = v.Get("Type");
    const bool leaf = type.IsName("Page") || (!type.IsName("Pages") && !v.Has("Kids"));
    // What a node's kids inherit stays parsed while they are walked; what a page alone needs
    // (the objects first parsed for it) is let go once its job is made.
    const size_t mark = file_.ObjectMark();
    auto inherit = [&](const TKxPDFValue& x) -> const TKxPDFValue* {
      return leaf ? &file_.Resolve(x) : &Kept(x, n.Obj);
    };
    if (const TKxPDFValue* res = v.Find("Resources")) {
      in.Resources = inherit(*res);
      in.ResourcesObj = res->RefNum();
    }
    if (const TKxPDFValue* mb = v.Find("MediaBox")) in.MediaBox = inherit(*mb);
    if (const TKxPDFValue* rot = v.Find("Rotate")) in.Rotate = int(file_.Resolve(*rot).Int(0));
    if (leaf) {
      if (WantsChildren())
        for (int32_t a : References(file_.Get(v, "Annots"))) {
          const TKxPDFValue& annot = file_.Object(a);
          if (annot.Get("Subtype").IsName("FileAttachment")) attachments_.push_back(annot.Get("FS").RefNum());
        }
      if (type.IsName("Page") || v.Has("Contents")) {
        ++pageCount_;
        const bool wanted = pageCount_ >= firstPage_ && (lastPage_ == 0 || pageCount_ <= lastPage_);
        if (Jobs && wanted) {
          AddPageJob(n.Obj, in);
          jobs_.back().Number = pageCount_;
        }
      }
      file_.ForgetObjectsSince(mark);
      file_.ForgetObject(n.Obj);
      continue;
    }
    if (n.Depth >= kMaxTreeDepth) continue;
    std::vector<int32_t> refs = References(file_.Get(v, "Kids"));
    for (size_t k = refs.size(); k-- > 0;)
      if (!visited.count(refs[k])) stack.push_back({refs[k], in, n.Depth + 1});
  }
}

void TKxPDFReader::ReportEmbeddedFiles(int32_t Root) {
  // The file dictionaries (/Filespec) of the catalog's /EmbeddedFiles name tree (its /Names arrays,
  // below its /Kids, each node once), then those of the pages' file attachment annotations.
  std::vector<int32_t> specs;
  const TKxPDFValue& tree = file_.Get(file_.Get(file_.Object(Root), "Names"), "EmbeddedFiles");
  std::vector<std::pair<const TKxPDFValue*, int>> nodes;
  if (tree.IsDict()) nodes.emplace_back(&tree, 0);
  std::unordered_set<int32_t> visited;
  while (!nodes.empty()) {
    auto [node, depth] = nodes.back();
    nodes.pop_back();
    for (int32_t r : References(file_.Get(*node, "Names"))) specs.push_back(r);
    if (depth >= kMaxTreeDepth) continue;
    for (int32_t k : References(file_.Get(*node, "Kids")))
      if (visited.insert(k).second) nodes.emplace_back(&file_.Object(k), depth + 1);
  }
  specs.insert(specs.end(), attachments_.begin(), attachments_.end());
  attachments_.clear();
  std::unordered_set<int32_t> seen;
  int n = 0;
  for (int32_t spec : specs) {
    if (spec <= 0 || !seen.insert(spec).second) continue;
    const TKxPDFValue& fs = file_.Object(spec);
    const TKxPDFValue& ef = file_.Get(fs, "EF");
    int32_t obj = ef.Get("F").RefNum();
    if (obj <= 0) obj = ef.Get("UF").RefNum();
    if (obj <= 0) continue;
    TEmbeddedPart part;
    part.name = ReadInfoString("UF", fs);
    if (part.name.empty()) part.name = ReadInfoString("F", fs);
    if (part.name.empty()) part.name = "attachment" + std::to_string(n + 1);
    ++n;
    const size_t dot = part.name.find_last_of('.');
    if (dot != std::string::npos) part.typeHint = part.name.substr(dot);
    // A MIME type as a name: "/application#2Fpdf".
    const std::string_view subtype = file_.Object(obj).Get("Subtype").Text();
    if (part.typeHint.empty() && !subtype.empty()) part.typeHint = std::string(subtype);
    part.open = [this, obj]() {
      bool damaged = false;
      std::string bytes = DecodePDFStream(StreamData(obj), MaxDecompressedSize(), damaged);
      if (damaged) throw Exception("The embedded file's stream is damaged", TErrorKind::Damaged);
      return std::make_unique<TMemoryStream>(std::move(bytes));
    };
    ReportPart(part);
  }
}

std::u16string TKxPDFReader::FormatPage(const TKxPDFPage& Page, TMSTextFormating Format, size_t& TextLength,
                                        std::u16string* Plain) const {
  std::u16string out;
  std::u16string text = Page.GetPlainText();
  TextLength = AppendLines(out, text, Format);
  if (Plain) *Plain = std::move(text);
  return out;
}

void TKxPDFReader::RunJobs() {
  const size_t total = jobs_.size();
  ocrConfidence_.assign(total, -1);
  ocrWanted_.assign(total, -1);
  ocrBefore_.assign(total, 0);
  ocrFrontier_ = 0;
  const uint64_t limit = MaxDecompressedSize();
  // The ceiling of decoded bytes is spent in page order: a page may spend what the pages
  // before it left. The caller's thread keeps the count as it takes the pages in turn.
  uint64_t spent = decoded_.load();
  auto left = [&]() { return limit > spent ? limit - spent : 0; };
  // The pages are formatted by the workers; the caller's thread writes them whole while
  // they fit the limit, and the one that reaches it from its plain text.
  TTextWriter& writer = BodyWriter();
  const TMSTextFormating format = writer.Format();
  const bool limited = writer.Budget() != INT64_MAX;
  struct Result {
    std::unique_ptr<TKxPDFPage> Page;
    std::u16string Text;
    size_t TextLength = 0;
    std::u16string Plain;   // with a limit: the page's text
    bool Pictures = false;  // the page drew pictures
    uint64_t Budget = 0;    // the decoded bytes the page was read under
    uint64_t Spent = 0;     // and those it spent
    bool Gated = false;     // stopped by the pages read at once
    std::exception_ptr Error;
  };
  std::atomic<uint64_t> gate{spent};         // the stream bytes of the pages read ahead of their turn
  std::function<uint64_t(size_t)> waitTurn;  // what page i has in turn, once it is known
  auto work = [&](size_t i, Result& out, uint64_t budget, bool ahead) {
    const PageJob& job = jobs_[i];
    auto page = std::make_unique<TKxPDFPage>();
    page->Options = textOptions_;
    PageSource source(*this, job.Streams, budget, ahead ? &gate : nullptr, limit,
                      ahead ? std::function<uint64_t()>([&, i] { return waitTurn(i); }) : nullptr);
    page->CollectImages = collectImages_;
    TKxPDFPages::ParseInto(*page, source, job.MediaBox, job.Resources, job.Rotate, budget, &job.Appearances);
    out.Budget = source.Start();
    out.Spent = source.Spent();
    out.Gated = source.Gated();
    if (source.Damaged()) page->Damaged = true;
    out.Text = FormatPage(*page, format, out.TextLength, limited ? &out.Plain : nullptr);
    if (collectImages_)
      RecognizePage(i, *page, format, out.Text, out.TextLength, limited ? &out.Plain : nullptr);
    // Pages are told apart as pdftotext does: a form feed before each but the first.
    if (i > 0) out.Text.insert(0, TTextWriter::MarkupText(TMarkup::PdfPageBreak, format));
    if (!keepItems_) page->Items.Clear();
    out.Pictures = !page->Images.empty();
    page->Images.clear();
    out.Page = std::move(page);
  };
  auto take = [&](size_t k, Result& r) {
    const int number = jobs_[k].Number;
    spent += r.Spent;
    if (r.Page->Damaged) {
      damaged_.push_back(number);
      AddWarning(TWarningKind::Incomplete,
                 Format("page %d: a content stream is damaged; the page's text ends where it breaks",
                        {static_cast<int64_t>(number)}));
    }
    if (r.TextLength > 0) anyText_ = true;
    unmapped_ += r.Page->UnmappedGlyphs;
    pages_.Adopt(std::move(r.Page));
    if (static_cast<int64_t>(r.TextLength) < writer.Budget()) {
      writer.Item(r.Text, r.TextLength);
    } else {
      if (k > 0) writer.Markup(TMarkup::PdfPageBreak);
      WriteLines(writer, r.Plain);
    }
    r.Text = std::u16string();
  };
  // A document that draws pictures may be a scan: its pages may need recognition, which is
  // worth a thread a core whatever the reader's own setting (the recognition slots keep the
  // pages recognized at once, by every document of the run, at about the core count).
  // Scans that draw their pictures inline (in the content itself) show none among the
  // resources: read in turn, such a document goes over to the threads at its first page that
  // draws a picture.
  bool scan = collectImages_ && !images_.empty();
  const int scanThreads = std::max(threads_, OcrThreads());
  size_t workers =
      std::min<size_t>(size_t(scan ? scanThreads : threads_), scan ? size_t(std::max(16, OcrThreads())) : 16);
  size_t first = 0;
  if (workers <= 1 || total <= 1) {
    const bool mayTurn = collectImages_ && total > 1 && scanThreads > 1;
    try {
      for (; first < total && !textTruncated_; ++first) {
        Result r;
        work(first, r, left(), false);
        const bool toThreads = mayTurn && r.Pictures;
        take(first, r);
        if (toThreads) {
          scan = true;
          ++first;
          break;
        }
      }
    } catch (...) {
      decoded_ = spent;
      throw;
    }
    if (!scan || first >= total || textTruncated_) {
      decoded_ = spent;
      return;
    }
    workers = std::min<size_t>(size_t(scanThreads), size_t(std::max(16, OcrThreads())));
  }
  // Workers interpret pages ahead of the caller's thread, at most a window of pages ahead
  // (so memory stays bounded); the caller adds the texts in page order as they are done.
  // A worker's page is read under what the pages taken so far left of the ceiling, which is
  // at least what it has in turn. Past half of that, or when the pages read at once pass the
  // ceiling together, it waits for its turn and goes on under what it has then; one that had
  // spent more by then, or failed under more, is read again by the caller (only near the
  // ceiling). So a page gives what it gives in turn, and pages read ahead never spend the
  // ceiling many times over.
  const size_t window = workers * 8;
  std::vector<Result> results(total);
  std::vector<char> done(total, 0);
  std::mutex lock;
  std::condition_variable ready, room;
  size_t next = first, consumed = first;
  uint64_t shared = spent;  // spent, as the workers see it (under lock)
  size_t turn = first;      // the page the caller waits for, shared being what it has
  size_t settling = 0;      // workers waiting for their page's turn
  bool stop = false, cancelled = false;
  waitTurn = [&](size_t i) {
    std::unique_lock<std::mutex> g(lock);
    ++settling;
    room.wait(g, [&] { return stop || turn >= i; });
    --settling;
    return stop ? PageSource::kStopped : limit > shared ? limit - shared : 0;
  };
  auto loop = [&]() {
    for (;;) {
      size_t k;
      uint64_t budget;
      {
        std::unique_lock<std::mutex> g(lock);
        room.wait(g, [&] { return stop || next >= total || next < consumed + window; });
        if (stop || next >= total) return;
        k = next++;
        budget = limit > shared ? limit - shared : 0;
      }
      Result r;
      bool cancel = false;
      try {
        work(k, r, budget, true);
      } catch (...) {
        // The pages after this one may be waiting to know whether it needed recognition.
        if (collectImages_) OcrTurn(k, false);
        r = Result();
        r.Budget = budget;
        r.Error = std::current_exception();
        try {
          throw;
        } catch (const Exception& e) {
          cancel = e.Kind() == TErrorKind::Cancelled;
        } catch (...) {
        }
      }
      std::lock_guard<std::mutex> g(lock);
      const bool failed = r.Error != nullptr;
      results[k] = std::move(r);
      done[k] = 1;
      // The pages before a failure are still given (every one of them is under way);
      // those after it are not read. A cancel stops the caller at once.
      if (failed) stop = true;
      if (cancel) cancelled = true;
      ready.notify_all();
      if (failed) room.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 0; t < std::min(workers, total - first); ++t) pool.emplace_back(loop);
  std::exception_ptr failure;
  for (size_t k = first; k < total; ++k) {
    Result r;
    bool own = false;
    {
      std::unique_lock<std::mutex> g(lock);
      shared = spent;
      turn = k;
      if (settling) room.notify_all();
      ready.wait(g, [&] { return done[k] || cancelled || (stop && k >= next); });
      if (cancelled) {
        for (size_t j = k; j < total && !failure; ++j)
          if (done[j] && results[j].Error) failure = results[j].Error;
        break;
      }
      // A page the workers did not start (they stopped at a failure that, in turn, did
      // not come) is read here.
      own = !done[k];
      if (!own) r = std::move(results[k]);
      consumed = k + 1;
      room.notify_all();
    }
    try {
      if (own) {
        work(k, r, left(), false);
      } else if (r.Gated || (r.Budget > left() && (r.Error || r.Spent >= left()))) {
        // Stopped by the gate, or read under more than it has in turn and it reached what
        // it has or failed: the page is read again as it is in turn, its recognition's
        // problems with it.
        {
          std::lock_guard<std::mutex> g(ocrLock_);
          const std::string mark = Format("page %d: ", {int64_t(k + 1)});
          ocrProblems_.erase(std::remove_if(ocrProblems_.begin(), ocrProblems_.end(),
                                            [&](const std::string& p) { return p.rfind(mark, 0) == 0; }),
                             ocrProblems_.end());
        }
        ocrConfidence_[k] = -1;
        r = Result();
        work(k, r, left(), false);
      } else if (r.Error) {
        std::rethrow_exception(r.Error);
      }
      take(k, r);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure || textTruncated_) break;
  }
  {
    std::lock_guard<std::mutex> g(lock);
    stop = true;
    room.notify_all();
  }
  for (auto& t : pool) t.join();
  decoded_ = spent;
  if (failure) std::rethrow_exception(failure);
}

std::string TKxPDFReader::ReadInfoString(std::string_view Key, const TKxPDFValue& Info) {
  return Utf16ToUtf8(TextOf(Info.Get(Key)));
}

double TKxPDFReader::PDFDateToDateTime(std::string_view S) { return ParsePDFDate(S).value; }

void TKxPDFReader::ProcessMetaData(TStream&) {
  if (!ParseItems().Contains(wpiSummaryInformation)) return;
  summary_.PageCount = pageCount_;
  const int32_t info = int32_t(PDFStrToInt(InfoRef(), 0));
  if (info <= 0) return;
  const TKxPDFValue& d = file_.Object(info);
  summary_.Title = ReadInfoString("Title", d);
  summary_.Author = ReadInfoString("Author", d);
  summary_.Subject = ReadInfoString("Subject", d);
  summary_.Keywords = ReadInfoString("Keywords", d);
  summary_.AppName = ReadInfoString("Producer", d);
  summary_.SetCreated(ParsePDFDate(ReadInfoString("CreationDate", d)));
  summary_.SetLastSaved(ParsePDFDate(ReadInfoString("ModDate", d)));
}

}  // namespace vextrel

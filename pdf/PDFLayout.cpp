#include "pdf/PDFLayout.h"

#include <algorithm>
#include <cmath>

namespace vextrel {

namespace {

// The gap (along the writing direction) from which two glyphs are two words: a fraction of
// the space width, kept within sensible bounds of the font size.
double WordGap(double space, double size) {
  double g = 0.4 * space;
  if (size > 0) g = std::clamp(g, 0.08 * size, 0.3 * size);
  return g;
}

// The combining form of a spacing accent, 0 for other characters.
char16_t CombiningAccent(std::u16string_view t) {
  if (t.size() != 1) return 0;
  switch (t[0]) {
    case 0x0060: return 0x0300;
    case 0x00B4: return 0x0301;
    case 0x02C6: return 0x0302;
    case 0x02DC: return 0x0303;
    case 0x00AF: return 0x0304;
    case 0x02D8: return 0x0306;
    case 0x02D9: return 0x0307;
    case 0x00A8: return 0x0308;
    case 0x02DA: return 0x030A;
    case 0x02DD: return 0x030B;
    case 0x02C7: return 0x030C;
    case 0x00B8: return 0x0327;
    case 0x02DB: return 0x0328;
    default: return 0;
  }
}

// Lower-case letters of the Latin, Greek and Cyrillic scripts (what a hyphenated word
// goes on with).
bool IsLowerLetter(char16_t c) {
  if (c >= u'a' && c <= u'z') return true;
  if (c >= 0xDF && c <= 0xFF) return c != 0xF7;
  // Latin Extended-A pairs capital and small letters; the small one is odd, but in the two
  // runs shifted by one.
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x138 || c == 0x149 || c == 0x17F) return true;
    const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return (c & 1) == (shifted ? 0 : 1);
  }
  if (c >= 0x200 && c <= 0x233) return c & 1;  // ș ț and their kin
  if (c >= 0x3AC && c <= 0x3CE) return true;
  if (c >= 0x430 && c <= 0x45F) return true;
  return false;
}

bool IsLetter(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
  return (c >= 0x386 && c <= 0x3FF) || (c >= 0x400 && c <= 0x52F);
}

// A word broken by a hyphen: a letter, then a hyphen that ends the text.
bool EndsHyphenated(std::u16string_view t) {
  if (t.size() < 2) return false;
  const char16_t h = t.back(), c = t[t.size() - 2];
  if (h != u'-' && h != 0x00AD && h != 0x2010) return false;
  return IsLetter(c);
}

// The letters of a ligature character, empty for other text.
std::u16string_view LigatureLetters(std::u16string_view t) {
  if (t.size() != 1 || t[0] < 0xFB00 || t[0] > 0xFB06) return {};
  static constexpr std::u16string_view kLetters[] = {u"ff", u"fi", u"fl", u"ffi", u"ffl", u"st", u"st"};
  return kLetters[t[0] - 0xFB00];
}

bool IsBlankText(std::u16string_view t) {
  if (t.empty()) return false;
  for (char16_t c : t)
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n' && c != 0xA0) return false;
  return true;
}

// Where a glyph at (x, y) stands against the end of item it: along its direction and across.
void Offsets(const TKxPDFItemText& it, double x, double y, double& along, double& across) {
  const double dx = x - it.X1, dy = y - it.Y1;
  along = dx * it.DirX + dy * it.DirY;
  across = dy * it.DirX - dx * it.DirY;
}

bool SameDirection(const TKxPDFItemText& it, double dx, double dy) {
  return it.DirX * dx + it.DirY * dy > 0.95;
}

// Merge sort that needs nothing of the comparison but an answer: an inconsistent one gives
// some order, never a fault.
template <typename T, typename Less>
void MergeSort(std::vector<T>& v, Less less) {
  std::vector<T> tmp(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      const size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
      while (i < mid) tmp[k++] = std::move(v[i++]);
      while (j < hi) tmp[k++] = std::move(v[j++]);
    }
    v.swap(tmp);
  }
}

}  // namespace

TKxPDFItem* TKxPDFItems::AddItem(TKxPDFItemType ItemType) {
  std::unique_ptr<TKxPDFItem> it;
  if (ItemType == itText) it = std::make_unique<TKxPDFItemText>();
  else it = std::make_unique<TKxPDFItem>();
  it->ItemType = ItemType;
  items_.push_back(std::move(it));
  return items_.back().get();
}

void TKxPDFItems::SortItems() {
  auto cmp = [](const TKxPDFItem& a, const TKxPDFItem& b) {
    if (std::fabs(a.Left - b.Left) <= XTolerance && std::fabs(a.Top - b.Top) <= YTolerance) return 0;
    if (a.Top + YTolerance < b.Top) return -1;
    if (a.Left + XTolerance >= b.Left) return 1;
    if (std::fabs(a.Top - b.Top) <= YTolerance) return -1;
    return 1;
  };
  MergeSort(items_, [&](const std::unique_ptr<TKxPDFItem>& a, const std::unique_ptr<TKxPDFItem>& b) {
    return cmp(*a, *b) < 0;
  });
}

TKxPDFPage* TKxPDFPages::AddPage() {
  pages_.push_back(std::make_unique<TKxPDFPage>());
  return pages_.back().get();
}

std::u16string TKxPDFPage::GetPlainText() const {
  if (Options.Layout) return GetLayoutText();
  std::u16string out;
  const TKxPDFItemText* prev = nullptr;
  for (int i = 0; i < Items.Count(); ++i) {
    auto* it = dynamic_cast<const TKxPDFItemText*>(Items.GetItem(i));
    if (!it || it->Text.empty()) continue;
    if (prev && !out.empty()) {
      double along, across;
      Offsets(*prev, it->X0, it->Y0, along, across);
      const double size = std::max(prev->Size, it->Size);
      if (SameDirection(*prev, it->DirX, it->DirY) && std::fabs(across) <= 0.5 * size && along > -size) {
        if (out.back() != u' ' && it->Text.front() != u' ') out += u' ';
      } else {
        while (!out.empty() && out.back() == u' ') out.pop_back();
        if (Options.JoinHyphens && EndsHyphenated(out) && IsLowerLetter(it->Text.front())) out.pop_back();
        else out += u"\r\n";
      }
    }
    out += it->Text;
    prev = it;
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

std::u16string TKxPDFPage::GetLayoutText() const {
  // Runs of horizontal text, by line (baselines within half their size), each line's runs
  // by x; a column is the page's mean character width.
  struct Run {
    const TKxPDFItemText* Item;
    double Top, X;
  };
  std::vector<Run> runs;
  std::vector<const TKxPDFItemText*> other;
  double chars = 0, width = 0, minX = 1e300;
  for (int i = 0; i < Items.Count(); ++i) {
    auto* it = dynamic_cast<const TKxPDFItemText*>(Items.GetItem(i));
    if (!it || it->Text.empty()) continue;
    if (!(std::fabs(it->DirY) < 0.05 && it->DirX > 0) || !std::isfinite(it->X0) || !std::isfinite(it->Y0)) {
      other.push_back(it);
      continue;
    }
    runs.push_back({it, Height - it->Y0, it->X0});
    const double w = it->X1 - it->X0;
    if (w > 0 && std::isfinite(w)) width += w, chars += double(it->Text.size());
    minX = std::min(minX, it->X0);
  }
  std::u16string out;
  if (!runs.empty()) {
    const double cw = chars > 0 ? std::clamp(width / chars, 1.0, 100.0) : 6.0;
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.Top < b.Top; });
    double lineTop = 0, lineSize = 0, lastTop = 0;
    bool first = true;
    std::vector<Run> line;
    auto flush = [&]() {
      std::stable_sort(line.begin(), line.end(), [](const Run& a, const Run& b) { return a.X < b.X; });
      size_t col = 0;
      std::u16string text;
      for (const Run& r : line) {
        const double c = std::floor((r.X - minX) / cw + 0.5);
        const size_t want = c > 0 ? size_t(std::min(c, 4096.0)) : 0;
        if (want > col) text.append(want - col, u' ');
        else if (!text.empty() && text.back() != u' ') text += u' ';
        text += r.Item->Text;
        col = text.size();
      }
      while (!text.empty() && text.back() == u' ') text.pop_back();
      out += text;
      line.clear();
    };
    for (const Run& r : runs) {
      const double size = std::max(r.Item->Size, 1.0);
      if (!first && std::fabs(r.Top - lineTop) <= 0.5 * std::max(size, lineSize)) {
        line.push_back(r);
        continue;
      }
      if (!first) {
        flush();
        out += u"\r\n";
        // A gap of more than two lines shows as an empty line.
        if (r.Top - lastTop > 2.2 * std::max(size, lineSize)) out += u"\r\n";
      }
      first = false;
      lineTop = lastTop = r.Top;
      lineSize = size;
      line.push_back(r);
    }
    flush();
  }
  for (const TKxPDFItemText* it : other) {
    if (!out.empty()) out += u"\r\n";
    out += it->Text;
  }
  return out;
}

std::u16string TKxPDFPages::GetPlainText() const {
  std::u16string out;
  for (const auto& p : pages_) {
    out += u"\r\n--------------------\r\n";
    out += p->GetPlainText();
  }
  return out;
}

namespace {

inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

void TKxPDFRepeatFilter::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{0, 0});
  const size_t mask = slots_.size() - 1;
  for (const Slot& e : old) {
    if (!e.Key) continue;
    size_t i = size_t(e.Key) & mask;
    while (slots_[i].Key) i = (i + 1) & mask;
    slots_[i] = e;
  }
}

uint64_t TKxPDFRepeatFilter::Key(uint64_t Hash, int64_t CellX, int64_t CellY) const {
  const uint64_t k = Mix(Hash ^ (uint64_t(CellX) * 0x9E3779B97F4A7C15ULL) ^ (uint64_t(CellY) << 1));
  return k ? k : 1;
}

bool TKxPDFRepeatFilter::Same(const Record& a, const Record& b, double Tol) {
  return a.Hash == b.Hash && std::fabs(a.X - b.X) <= Tol && std::fabs(a.Y - b.Y) <= Tol;
}

bool TKxPDFRepeatFilter::Repeated(std::u16string_view Text, double X, double Y, double Size, double Advance,
                                  bool Jumped) {
  if (!(Size > 0) || Size > 1e6 || !(std::fabs(X) < 1e9) || !(std::fabs(Y) < 1e9)) return false;
  // Within a quarter of its advance (at least 3 % and at most a quarter of its size).
  const double tol = std::clamp(0.25 * std::fabs(Advance), 0.03 * Size, 0.25 * Size);
  // The text: its one or two units as they are, a longer one by a hash; with the size.
  uint64_t h;
  if (Text.size() <= 2) {
    h = uint64_t(Text[0]) | (Text.size() == 2 ? uint64_t(Text[1]) << 16 : 0);
  } else {
    h = 1469598103934665603ULL;
    for (char16_t c : Text) h = (h ^ c) * 1099511628211ULL;
    h |= uint64_t(1) << 63;
  }
  // The size in eighths of a point (Size is positive and bounded: rounding by adding a half).
  const Record r{h ^ (uint64_t(uint32_t(Size * 8 + 0.5)) << 32), float(X), float(Y)};
  if (follow_ < records_.size() && Same(records_[follow_], r, tol)) {
    ++follow_;
    return true;
  }
  follow_ = SIZE_MAX;
  if (!records_.empty() && Same(records_.back(), r, tol)) return true;
  if (Jumped) {
    // Cells of half its size: the two cells nearest the point in each axis hold every
    // glyph within the tolerance.
    const double cell = 0.5 * Size;
    if (used_ * 2 >= slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    const int64_t ix = int64_t(std::floor(X / cell - 0.5)), iy = int64_t(std::floor(Y / cell - 0.5));
    for (int64_t dx = 0; dx < 2; ++dx)
      for (int64_t dy = 0; dy < 2; ++dy) {
        const uint64_t k = Key(r.Hash, ix + dx, iy + dy);
        for (size_t i = size_t(k) & mask; slots_[i].Key; i = (i + 1) & mask)
          if (slots_[i].Key == k && Same(records_[slots_[i].Record], r, tol)) {
            follow_ = size_t(slots_[i].Record) + 1;
            return true;
          }
      }
    if (records_.size() < UINT32_MAX) {
      const uint64_t k = Key(r.Hash, int64_t(std::floor(X / cell)), int64_t(std::floor(Y / cell)));
      size_t i = size_t(k) & mask;
      while (slots_[i].Key) i = (i + 1) & mask;
      slots_[i] = Slot{k, uint32_t(records_.size())};
      ++used_;
    }
  }
  if (records_.empty()) records_.reserve(1024);
  records_.push_back(r);
  return false;
}

void TKxPDFPageDevice::Glyph(const TKxPDFGlyphBox& Box, std::u16string_view Text) {
  if (page_.Options.Ligatures) {
    const std::u16string_view letters = LigatureLetters(Text);
    if (!letters.empty()) Text = letters;
  }
  if (page_.Options.DropRepeats && !Text.empty() && !IsBlankText(Text)) {
    // Whether the glyph goes on from where the one before it ended, on its line (after a
    // repeated glyph, a glyph counts as a jump).
    // The advance along the writing direction (the glyph's end lies on it).
    const double adv = std::fabs((Box.X1 - Box.X0) * Box.DirX + (Box.Y1 - Box.Y0) * Box.DirY);
    bool jumped = true;
    if (haveEnd_ && !lastRepeated_) {
      const double dx = Box.X0 - endX_, dy = Box.Y0 - endY_;
      const double along = dx * Box.DirX + dy * Box.DirY, across = dy * Box.DirX - dx * Box.DirY;
      jumped = !(along >= -0.5 * adv && std::fabs(across) <= 0.2 * Box.Size);
    }
    lastRepeated_ = repeats_.Repeated(Text, Box.X0, Box.Y0, Box.Size, adv, jumped);
    haveEnd_ = true;
    endX_ = Box.X1;
    endY_ = Box.Y1;
    if (lastRepeated_) return;
  }
  const bool blank = IsBlankText(Text);
  if (cur_ && SameDirection(*cur_, Box.DirX, Box.DirY)) {
    double along, across;
    Offsets(*cur_, Box.X0, Box.Y0, along, across);
    const double size = std::max(cur_->Size, Box.Size);
    // A spacing accent drawn over the glyph before it joins that glyph as its combining
    // form (as typesetters build accented letters).
    if (const char16_t mark = CombiningAccent(Text)) {
      double lalong, lacross;
      Offsets(*cur_, lastX_, lastY_, lalong, lacross);
      (void)lacross;
      if (std::fabs(across) <= size && along < -0.05 * size && along >= lalong - 0.25 * size &&
          !cur_->Text.empty() && cur_->Text.back() != u' ') {
        cur_->Text += mark;
        return;
      }
    }
    if (std::fabs(across) <= 0.5 * size && along > -0.6 * size) {
      if (blank || Text.empty()) {
        if (blank) pendingSpace_ = true;
        else if (along > WordGap(std::max(cur_->Space, Box.Space), size)) pendingSpace_ = true;
        // In the physical layout, spaces count in the gap to the next glyph.
        if (blank && page_.Options.Layout) return;
        cur_->X1 = Box.X1;
        cur_->Y1 = Box.Y1;
        return;
      }
      const double gap = WordGap(std::max(cur_->Space, Box.Space), size);
      // In the physical layout a wide gap parts two runs (columns, table cells).
      if (!(page_.Options.Layout && along > std::max(3 * std::max(cur_->Space, Box.Space), 0.8 * size))) {
        if ((pendingSpace_ || along > gap) && !cur_->Text.empty() && cur_->Text.back() != u' ')
          cur_->Text += u' ';
        cur_->Text.append(Text);
        cur_->X1 = Box.X1;
        cur_->Y1 = Box.Y1;
        cur_->Size = std::max(cur_->Size, Box.Size);
        lastX_ = Box.X0;
        lastY_ = Box.Y0;
        pendingSpace_ = false;
        return;
      }
    }
  }
  if (Text.empty() || blank) return;
  auto* it = static_cast<TKxPDFItemText*>(page_.Items.AddItem(itText));
  it->Text.assign(Text);
  it->X0 = Box.X0;
  it->Y0 = Box.Y0;
  it->X1 = Box.X1;
  it->Y1 = Box.Y1;
  it->DirX = Box.DirX;
  it->DirY = Box.DirY;
  it->Size = Box.Size;
  it->Space = Box.Space;
  it->Left = Box.X0;
  it->Top = page_.Height - Box.Y0;
  it->FontSize = std::isfinite(Box.Size) ? int32_t(std::clamp(Box.Size + 0.5, 0.0, 100000.0)) : 0;
  if (Box.Font) it->FontName = Box.Font->FontName();
  it->IsContinueBlock = !freshBlock_;
  freshBlock_ = false;
  pendingSpace_ = false;
  lastX_ = Box.X0;
  lastY_ = Box.Y0;
  cur_ = it;
}

void TKxPDFPages::ParseInto(TKxPDFPage& Page, std::string_view Content, std::string_view MediaBox,
                            const TKxPDFResources* Resources, int Rotate, uint64_t DecodeLimit) {
  TKxPDFViewSource source(Content);
  ParseInto(Page, source, MediaBox, Resources, Rotate, DecodeLimit);
}

void TKxPDFPages::ParseInto(TKxPDFPage& Page, TKxPDFContentSource& Content, std::string_view MediaBox,
                            const TKxPDFResources* Resources, int Rotate, uint64_t DecodeLimit,
                            const std::vector<TKxPDFAppearance>* Appearances) {
  double x1 = 0, y1 = 0, x2 = 612, y2 = 792;
  std::vector<double> box = PDFNumbers(MediaBox, 4);
  if (box.size() == 4) {
    x1 = std::min(box[0], box[2]);
    x2 = std::max(box[0], box[2]);
    y1 = std::min(box[1], box[3]);
    y2 = std::max(box[1], box[3]);
  }
  const double w = x2 - x1, h = y2 - y1;
  Rotate = ((Rotate % 360) + 360) % 360;
  Page.Rotate = Rotate;
  TKxPDFMatrix shift;
  shift.e = -x1;
  shift.f = -y1;
  TKxPDFMatrix rot;
  double pw = w, ph = h;
  if (Rotate == 90) {
    rot = {0, -1, 1, 0, 0, w};
    pw = h, ph = w;
  } else if (Rotate == 180) {
    rot = {-1, 0, 0, -1, w, h};
  } else if (Rotate == 270) {
    rot = {0, 1, -1, 0, h, 0};
    pw = h, ph = w;
  }
  auto clampInt = [](double v) { return std::isfinite(v) ? int32_t(std::clamp(v, -1e9, 1e9)) : 0; };
  Page.Left = clampInt(x1);
  Page.Top = clampInt(y1);
  Page.Width = clampInt(pw);
  Page.Height = clampInt(ph);
  TKxPDFPageDevice device(Page);
  TKxPDFContentParser parser(device);
  if (uint64_t* budget = Content.Budget()) parser.ShareDecodeLimit(*budget);
  else parser.SetDecodeLimit(DecodeLimit);
  parser.Run(Content, Resources, shift * rot);
  if (Appearances && !Appearances->empty()) parser.Draw(*Appearances, shift * rot);
  if (parser.Damaged()) Page.Damaged = true;
  Page.UnmappedGlyphs += parser.Unmapped();
}

void TKxPDFPageDevice::Image(const TKxPDFImage& Image, const TKxPDFMatrix& Ctm, bool Inline) {
  // A page that draws a picture over and over (a pattern of tiles) keeps the first ones.
  constexpr size_t kMaxImages = 4096;
  if (page_.Images.size() >= kMaxImages) return;
  TKxPDFImageUse use;
  use.Ctm = Ctm;
  if (Inline) {
    // The copy's bytes are its own (the record's view would point into the original).
    auto copy = std::make_shared<TKxPDFImage>(Image);
    if (!copy->Stream.Owned.empty()) copy->Stream.Raw = copy->Stream.Owned;
    use.Inline = std::move(copy);
    use.Image = use.Inline.get();
  } else {
    use.Image = &Image;
  }
  page_.Images.push_back(std::move(use));
}

TKxPDFPage* TKxPDFPages::ParseContents(std::string_view Content, std::string_view MediaBox,
                                       const TKxPDFResources* Resources, int Rotate, uint64_t DecodeLimit) {
  TKxPDFPage* page = AddPage();
  ParseInto(*page, Content, MediaBox, Resources, Rotate, DecodeLimit);
  return page;
}

}  // namespace vextrel

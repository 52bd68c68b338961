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
        out += u"\r\n";
      }
    }
    out += it->Text;
    prev = it;
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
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

void TKxPDFPageDevice::Glyph(const TKxPDFGlyphBox& Box, std::u16string_view Text) {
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
        cur_->X1 = Box.X1;
        cur_->Y1 = Box.Y1;
        return;
      }
      if ((pendingSpace_ || along > WordGap(std::max(cur_->Space, Box.Space), size)) && !cur_->Text.empty() &&
          cur_->Text.back() != u' ')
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
  if (Content.empty()) return;
  TKxPDFPageDevice device(Page);
  TKxPDFContentParser parser(device);
  parser.SetDecodeLimit(DecodeLimit);
  parser.Run(Content, Resources, shift * rot);
  if (parser.Damaged()) Page.Damaged = true;
}

void TKxPDFPageDevice::Image(const TKxPDFImage& Image, const TKxPDFMatrix& Ctm, bool Inline) {
  // A page that draws a picture over and over (a pattern of tiles) keeps the first ones.
  constexpr size_t kMaxImages = 4096;
  if (page_.Images.size() >= kMaxImages) return;
  TKxPDFImageUse use;
  use.Ctm = Ctm;
  if (Inline) {
    use.Inline = std::make_shared<const TKxPDFImage>(Image);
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

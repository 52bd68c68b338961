/*
 * Turns the automatic styles of an OpenDocument part into typed style objects and prints one of
 * them as a CSS rule. ReadStyles picks a class from each child's family, fills its fields from the
 * matching properties node and appends it to the owned list, which the lookups then search by
 * index or name. Colours pass through as red + green*256 + blue*65536: ReadOOColor packs them and
 * StyleRule unpacks them in the same byte order, so the two must change together.
 */
#include "packages/MSWOOStyles.h"

#include <cstdio>

#include "framework/CodePages.h"

namespace vextrel {

void TOOStyles::ClearStyles() {
  while (!items_.empty()) items_.pop_back();
}

// The list keeps ownership; the pointer returned here or by FindByStyleName dies with ClearStyles.
TOOStyle* TOOStyles::GetStyle(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

TOOStyle* TOOStyles::FindByStyleName(const std::string& name) const {
  // A linear search in document order, so the first of several equal names wins.
  for (const auto& s : items_)
    if (s->StyleName == name) return s.get();
  return nullptr;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string AttributeValue(TKxXMLItem* node, const char* name) {
  TKxXMLItem* a = node ? node->GetChild(name, true) : nullptr;
  return a ? Utf16ToUtf8(a->GetTagValue()) : std::string();
}

}  // namespace

bool ReadOOColor(const std::string& v, uint32_t& color) {
  if (v.size() != 7 || v[0] != '#') return false;
  int d[6];
  // All six digits are checked before color is written, which is what lets a failed call leave it
  // untouched.
  for (int i = 0; i < 6; ++i)
    if ((d[i] = HexDigit(v[static_cast<size_t>(i) + 1])) < 0) return false;
  uint32_t r = static_cast<uint32_t>(d[0] * 16 + d[1]), g = static_cast<uint32_t>(d[2] * 16 + d[3]),
           b = static_cast<uint32_t>(d[4] * 16 + d[5]);
  // "#FF8000" gives r = 255, g = 128, b = 0 and so 255 + 128 * 256 = 33023.
  color = r + g * 256 + b * 65536;
  return true;
}

// Appends without clearing, so a second call adds to the styles already held.
void TOOStyles::ReadStyles(TKxXMLItem* automaticStyles) {
  if (!automaticStyles) return;
  for (TKxXMLItem* c : automaticStyles->Items) {
    // Attributes are nodes in the same list and must not become styles.
    if (c->Kind != ikProperty) continue;
    std::string family = AttributeValue(c, "style:family");
    std::unique_ptr<TOOStyle> style;
    if (family == "text" || family == "paragraph") {
      auto text = std::make_unique<TOOStyleText>();
      if (TKxXMLItem* props = c->GetChild("style:text-properties", true)) {
        for (TKxXMLItem* a : props->Items) {
          if (a->Kind != ikAttribute) continue;
          std::string v = Utf16ToUtf8(a->GetTagValue());
          const std::string& n = a->TagName;
          if (n == "fo:text-align") {
            // Values other than "center" and "end", such as "justify", become left.
            text->Alignment = v == "center" ? ooaCenter : v == "end" ? ooaRight : ooaLeft;
          } else if (n == "fo:font-style") {
            if (v == "italic") text->TextFont().Add(fsItalic);
          } else if (n == "fo:text-underline-style") {
            if (!v.empty()) text->TextFont().Add(fsUnderline);
          } else if (n == "fo:font-weight") {
            if (v == "bold") text->TextFont().Add(fsBold);
          } else if (n == "fo:color") {
            ReadOOColor(v, text->TextFont().Color);  // other values leave the default
          } else if (n == "fo:background-color") {
            ReadOOColor(v, text->Color);
          } else if (n == "fo:font-size") {
            size_t i = 0;
            int64_t size = 0;
            // Reads the leading digits, so "12.5pt" gives 12. The bound is tested before a digit
            // is added, which caps the size at 999999, well within int32_t.
            while (i < v.size() && v[i] >= '0' && v[i] <= '9' && size < 100000)
              size = size * 10 + (v[i++] - '0');
            if (i > 0) text->TextFont().Size = static_cast<int32_t>(size);
          }
        }
      }
      style = std::move(text);
    } else if (family == "graphic") {
      auto graphic = std::make_unique<TOOStyleGraphic>();
      if (TKxXMLItem* props = c->GetChild("style:graphic-properties", true)) {
        for (TKxXMLItem* a : props->Items) {
          if (a->TagName != "fo:clip") continue;
          std::string v = Utf16ToUtf8(a->GetTagValue());
          // The length test keeps v.size() - 6 below from wrapping around when v is just "rect(".
          if (v.compare(0, 5, "rect(") != 0 || v.size() < 6) continue;
          std::string inner = v.substr(5, v.size() - 6);
          int64_t values[4] = {0, 0, 0, 0};
          int taken = 0;
          int64_t cur = 0;
          bool inRun = false;
          for (char ch : inner) {
            if (ch >= '0' && ch <= '9') {
              // A number stops growing at 999999999, so the sum of two still fits int32_t.
              if (cur < 100000000) cur = cur * 10 + (ch - '0');
              inRun = true;
            } else if (inRun) {
              if (taken < 4) values[taken++] = cur;
              cur = 0;
              inRun = false;
            }
          }
          graphic->ClipRect.Left = static_cast<int32_t>(values[0]);
          graphic->ClipRect.Top = static_cast<int32_t>(values[1]);
          graphic->ClipRect.Right = static_cast<int32_t>(values[0] + values[2]);
          graphic->ClipRect.Bottom = static_cast<int32_t>(values[1] + values[3]);
        }
      }
      style = std::move(graphic);
    } else if (family.empty() && c->TagName == "text:list-style") {
      style = std::make_unique<TOOStyleNumList>();
    } else {
      style = std::make_unique<TOOStyle>();
    }
    style->StyleName = AttributeValue(c, "style:name");
    style->StyleFamily = family;
    Add(std::move(style));
  }
}

std::string TOOStyles::StyleRule(const TOOStyle& style) {
  auto color = [](uint32_t c) {
    // Holds '#', six hex digits and the terminating zero; the masks keep each component to two
    // digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return std::string(buf);
  };
  std::string r = "." + style.StyleName + " { font-family: " + style.StyleFamily + ";";
  // Styles of other classes get no more than the opening declaration.
  if (auto* t = dynamic_cast<const TOOStyleText*>(&style)) {
    const TFont& f = t->TextFont();
    r += "\r\nfont-size: " + std::to_string(f.Size) + "pt;color: " + color(f.Color) + ";";
    r += "\r\nbackground: " + color(t->Color) + ";";
    r += "\r\ntext-align: ";
    r += t->Alignment == ooaRight ? "right" : t->Alignment == ooaCenter ? "center" : "left";
    r += ";";
    if (f.Has(fsBold)) r += "\r\nfont-weight: bold;";
    if (f.Has(fsItalic)) r += "\r\nfont-style: italic;";
    if (f.Has(fsUnderline)) r += "\r\ntext-decoration: underline;";
  }
  r += "}";
  return r;
}

}  // namespace vextrel

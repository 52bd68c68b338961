// The automatic styles of an OpenDocument content part and the CSS style sheet made of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "markup/KxWXML.h"

namespace vextrel {

enum TFontStyle { fsBold = 0, fsItalic = 1, fsUnderline = 2 };

// The font of a text style: size in points, colour (red + green*256 + blue*65536), styles.
class TFont {
 public:
  int32_t Size = 10;
  uint32_t Color = 0;  // black
  uint8_t Style = 0;   // bit n for TFontStyle n

  bool Has(TFontStyle s) const { return (Style >> s) & 1u; }
  void Add(TFontStyle s) { Style = static_cast<uint8_t>(Style | (1u << s)); }
  void Assign(const TFont& f) { *this = f; }
};

enum TOOAlignment { ooaLeft = 0, ooaRight = 1, ooaCenter = 2 };

class TOOStyle {
 public:
  TOOStyle() = default;
  virtual ~TOOStyle() = default;
  TOOStyle(const TOOStyle&) = delete;
  TOOStyle& operator=(const TOOStyle&) = delete;

  std::string StyleName;
  std::string StyleFamily;
  TOOStyle* StyleParent = nullptr;  // not filled by the reader
};

class TOOStyleText : public TOOStyle {
 public:
  const TFont& TextFont() const { return textFont_; }
  TFont& TextFont() { return textFont_; }
  void SetTextFont(const TFont& f) { textFont_.Assign(f); }
  uint32_t Color = 16777215;  // background, white
  TOOAlignment Alignment = ooaLeft;

 private:
  TFont textFont_;
};

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TOOStyleGraphic : public TOOStyle {
 public:
  TRect ClipRect;
};

class TOOStyleNumList : public TOOStyle {
 public:
  std::string NumPrefix, NumSufix, NumFormat;
  int32_t SpaceBefore = 0;
  std::string BulletChar = std::string(1, '\x07');
};

// The owned styles of a content part, in document order.
class TOOStyles {
 public:
  TOOStyles() = default;
  ~TOOStyles() { ClearStyles(); }
  TOOStyles(const TOOStyles&) = delete;
  TOOStyles& operator=(const TOOStyles&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  void ClearStyles();
  TOOStyle* GetStyle(int index) const;
  TOOStyle* FindByStyleName(const std::string& name) const;
  void Add(std::unique_ptr<TOOStyle> style) { items_.push_back(std::move(style)); }

  // Appends a style made from each child of automaticStyles (the "office:automatic-styles"
  // node, its attributes split into nodes).
  void ReadStyles(TKxXMLItem* automaticStyles);
  // The CSS rule of one style, as 8-bit text.
  static std::string StyleRule(const TOOStyle& style);

 private:
  std::vector<std::unique_ptr<TOOStyle>> items_;
};

// "#RRGGBB" to a colour; false (and the colour unchanged) for any other value.
bool ReadOOColor(const std::string& value, uint32_t& color);

}  // namespace vextrel

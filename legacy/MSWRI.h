// Windows Write documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/MSWBase.h"

namespace vextrel {

struct TWRIFont {
  uint8_t Family = 0;
  std::string Name;  // the face name without its terminating zero
};

// The font table in table order; a run's font code is an index into it.
class TWRIFontList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const TWRIFont& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  void Add(TWRIFont font) { items_.push_back(std::move(font)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<TWRIFont> items_;
};

class TWRIFile : public TMSWBaseDocument {
 public:
  TWRIFile() = default;
  ~TWRIFile() override { ClearInternalLists(); }

  void LoadFromStream(TStream& stream) override;
  void ClearInternalLists() override;

  // The first 94 bytes of the header of the loaded document.
  const uint8_t* Header() const { return header_; }
  const TWRIFontList& Fonts() const { return fonts_; }

  // Code page of the text of files from before Write 3.0 (default 437, the DOS character
  // set); 0 reads them in the ANSI code page like later files.
  int OemCodePage() const { return oemCodePage_; }
  void SetOemCodePage(int v) { oemCodePage_ = v; }

  // The replacement of a special character, 0 for none: a form feed becomes a line feed.
  static uint8_t ProcessSysCharacter(uint8_t c);

 protected:
  // One run of characters as the character property pages describe it.
  struct TRun {
    uint32_t first = 0;  // fc of its first character not described by an earlier run
    uint32_t lim = 0;    // fc just past it
    bool bold = false, italic = false, underline = false;
    uint8_t size = 24;  // half points
    uint16_t font = 0;
    uint8_t position = 0;  // vertical position byte, 0 for none
  };

  void ReadFontTable(TStream& stream);
  // Walks the paragraphs and writes the body text to out.
  void ReadPAP(TStream& stream, std::string& text, TTextWriter& out);
  // Writes the runs of the paragraph [first, lim) to out.
  void ReadCharInfo(TStream& stream, uint32_t first, uint32_t lim, std::string& text, TTextWriter& out);

 private:
  // Reads character property pages until a run reaches fc, the runs end or the text limit
  // is met.
  void ReadRunsUpTo(TStream& stream, uint32_t fc);
  void WriteRun(const TRun& run, uint32_t from, uint32_t to, std::string& text, TTextWriter& out);

  uint8_t header_[94] = {};
  TWRIFontList fonts_;
  uint32_t fcMac_ = 0;
  // The character runs read so far (each character position in at most one of them).
  std::vector<TRun> runs_;
  size_t runCursor_ = 0;
  uint32_t runPage_ = 0;
  uint32_t runExpected_ = 128;
  uint32_t runHigh_ = 128;  // the furthest fc the runs have described
  bool runsEnded_ = false;
  int oemCodePage_ = 437;
  int codePage_ = 0;  // of the loaded document's text (0: the ANSI code page)
  // Arguments of the run markup for the font and size last written.
  int markFont_ = -1;
  int markSize_ = -1;
  std::u16string fontCode_, face_, size_, htmlSize_;
};

}  // namespace vextrel

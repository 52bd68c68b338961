// Builds Windows Write documents in memory for tests, benchmarks and fuzz seeds: the header,
// the text, character and paragraph property pages and the font face table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vextrel::builders {

struct WriRun {
  std::string text;
  bool bold = false, italic = false, underline = false;
  uint8_t size = 24;      // half points
  uint16_t font = 0;      // font code (8 bits are stored)
  uint8_t position = 0;   // vertical position byte; 0 for none
  bool defaults = false;  // written with property offset 0xFFFF
};

struct WriParagraph {
  std::vector<WriRun> runs;  // the paragraph's text ends with CR LF in its last run
  uint8_t rhc = 0;           // byte 17: bits 1-2 header/footer, bit 4 picture
  bool defaults = false;     // written with property offset 0xFFFF
};

struct WriOptions {
  std::vector<std::pair<uint8_t, std::string>> fonts;  // family, face name
  bool fontTable = true;
  bool write3 = true;  // the page count at 96 (0 for files before Write 3.0)
  // At most this many descriptors in a property page (fewer when the records fill it).
  size_t runsPerPage = 20;
  size_t paragraphsPerPage = 20;
};

std::string MakeWri(const std::vector<WriParagraph>& paragraphs, const WriOptions& options = {});

// One paragraph of one run with default properties.
WriParagraph WriPlain(std::string text);

}  // namespace vextrel::builders

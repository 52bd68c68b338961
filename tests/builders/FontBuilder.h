// Builds tiny font programs for the PDF font tests: TrueType files with chosen cmap
// subtables (format 4) and post glyph names, and bare CFF fonts with a charset and an
// encoding. The glyphs have no outlines; only the tables the text reader looks at are there.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vextrel::testing {

struct TrueTypeSubtable {
  uint16_t PlatformID, EncodingID;
  std::map<uint16_t, uint16_t> CodeToGlyph;
};

// numGlyphs glyphs; postNames (when not empty) become a version 2 post table naming glyph 1 on.
std::string BuildTrueType(const std::vector<TrueTypeSubtable>& cmaps, uint16_t numGlyphs,
                          const std::vector<std::string>& postNames = {});

// A CFF font whose glyph 1.. carry the given names (custom strings for names outside the
// standard strings) and whose encoding puts codes[i] on glyph i + 1. cidKeyed: a CID font
// (ROS Adobe-Identity-0) whose charset gives glyph i + 1 the CID codes[i].
std::string BuildCFF(const std::vector<std::string>& names, const std::vector<uint8_t>& codes);
std::string BuildCIDCFF(const std::vector<uint16_t>& cids);

}  // namespace vextrel::testing

// What an embedded font program says about its glyphs: the built-in encoding and glyph
// names of Type 1 (eexec-decrypted) and CFF programs (charset, encoding, CID-keyed
// charsets), and the cmap subtables and post glyph names of TrueType programs. Parsers take
// arbitrary bytes; whatever cannot be read is left empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/PDFCMap.h"

namespace vextrel {

struct TKxPDFFontProgram {
  // Built-in encoding: glyph name of each code (empty: none).
  bool HasEncoding = false;
  bool StandardEncoding = false;           // the program names StandardEncoding
  std::vector<std::string> EncodingNames;  // 256 entries when HasEncoding
  // Glyph names by glyph index (CFF charset, TrueType post table).
  std::vector<std::string> GlyphNames;
  // CID-keyed CFF: CID of each glyph index.
  bool CIDKeyed = false;
  std::vector<uint32_t> GlyphCIDs;
  std::string Registry, Ordering;
  // TrueType cmap subtables: code → glyph index + 1 (0: none).
  TKxPDFCodeTable Cmap31, Cmap30, Cmap10;
  bool HasCmap31 = false, HasCmap30 = false, HasCmap10 = false;
  uint32_t NumGlyphs = 0;
};

// Glyph index of a CFF program's glyph name, by a map built on request.
void ParseTrueTypeProgram(std::string_view Data, TKxPDFFontProgram& Out);
void ParseCFFProgram(std::string_view Data, TKxPDFFontProgram& Out);
void ParseType1Program(std::string_view Data, TKxPDFFontProgram& Out);
// Chooses the parser by the first bytes (TrueType / OpenType with CFF, CFF, Type 1).
void ParseFontProgram(std::string_view Data, TKxPDFFontProgram& Out);

}  // namespace vextrel

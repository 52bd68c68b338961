// Builds binary Word documents for the tests: a Word 97 "WordDocument" stream with its
// table stream, Word 6/95 streams (plain or fast-saved) and Word 2 plain files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vextrel::testing {

struct Word97Doc {
  // The stories in character-position order.
  std::u16string text, footnotes, headers, macros, annotations, endnotes, textBoxes, headerTextBoxes;
  uint16_t magic = 0xA5EC;
  uint16_t nFib = 193;
  uint16_t lid = 0x0409;
  uint16_t lidFE = 0;
  bool farEast = false;
  bool encrypted = false;
  bool table1 = true;  // the FIB names "1Table"
  // CPs at which a new piece begins; every piece is 8-bit (code page 1252) when compressed
  // is set, else UTF-16 (pieceCompressed, when given, decides per piece).
  std::vector<int32_t> breaks;
  bool compressed = false;
  std::vector<bool> pieceCompressed;
  bool reverseInFile = false;  // pieces stored in the file last to first
  std::string clxPrefix;       // property-modifier entries before the piece table

  // Lists: definitions (each level's number text holds the level numbers as the units 0..8),
  // overrides (ilfo n is overrides[n - 1]) and the list reference of the paragraphs of the
  // text, in the order of their paragraph marks (ilfo 0: none). A paragraph may instead take
  // its list from its style: paraStyles gives its style (istd), styleLists the list reference
  // of each paragraph style.
  struct ListLevel {
    int32_t start = 1;
    uint8_t nfc = 0;
    std::u16string text;
    uint8_t follow = 0;  // 0 tab, 1 space, 2 nothing
    bool legal = false;
  };
  struct List {
    int32_t lsid = 0;
    bool simple = false;
    std::vector<ListLevel> levels;
  };
  struct ListOverride {
    int32_t lsid = 0;
    std::vector<std::pair<uint8_t, int32_t>> startAt;  // level, start value
  };
  struct ParaList {
    uint16_t ilfo = 0;
    uint8_t ilvl = 0;
    bool hasIlvl = true;
  };
  std::vector<List> lists;
  std::vector<ListOverride> overrides;
  std::vector<ParaList> paraLists;
  std::vector<uint16_t> paraStyles;
  std::vector<ParaList> styleLists;  // index: istd

  std::string wordDocument, table;  // filled by Build
  void Build();
  // A compound file with "WordDocument" and the table stream under the name tableName
  // (empty: the name the FIB gives), plus extra streams.
  std::string Compound(const std::string& tableName = "",
                       const std::vector<std::pair<std::string, std::string>>& extra = {});
};

// A Word 6/95 "WordDocument" stream holding 8-bit text. With pieces, the text is stored
// in that many pieces in reverse file order and a piece table in the stream (complex file).
struct Word6Doc {
  std::string text, footnotes, headers;
  uint16_t nFib = 101;
  uint16_t lid = 0x0409;
  int pieces = 0;
  bool encrypted = false;
  std::string Build() const;
};

// A Word 2 plain file with 8-bit text.
std::string Word2File(const std::string& text, const std::string& footnotes = "");

}  // namespace vextrel::testing

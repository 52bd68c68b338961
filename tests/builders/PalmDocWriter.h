// Builds PalmDoc books in memory for tests, benchmarks and the shipped sample.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vextrel::builders {

struct PalmDocOptions {
  bool compress = true;
  uint16_t recordSize = 4096;
  bool peanut = false;  // a "PNRD"/"PPRS" book (records XOR A5)
  std::string type = "TEXt";
  std::string creator = "REAd";
  std::string name = "Vextrel sample";
};

// PalmDoc compression of one record (literals, space pairs and back-references).
std::string PalmDocCompress(std::string_view text);

// A whole book: header, record list, record 0 and the text records.
std::string MakePalmDoc(std::string_view text, const PalmDocOptions& options = {});

// A book from raw text records, each stored as given (already compressed when the
// compression field says 2).
std::string MakePalmDocRecords(const std::vector<std::string>& records, uint16_t compression,
                               const PalmDocOptions& options = {});

}  // namespace vextrel::builders

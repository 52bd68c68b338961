// Fuzz target: the workbook reader. The first byte chooses how the rest is used: as the whole
// package, or as one part (a sheet, the shared strings, the styles, the workbook, comments,
// properties) of a valid workbook, in one of the output formats, with or without a limit.
#include <cstddef>
#include <cstdint>

#include "FuzzPackage.h"
#include "packages/MSWXLSX.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels", fuzz::Relationships({{"officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml",
       "<workbook xmlns:r=\"r\"><workbookPr date1904=\"0\"/><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
       "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\" state=\"hidden\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", fuzz::Relationships({{"worksheet", "worksheets/sheet1.xml"},
                                                          {"worksheet", "worksheets/sheet2.xml"},
                                                          {"sharedStrings", "sharedStrings.xml"},
                                                          {"styles", "styles.xml"}})},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>39448.5</v></c>"
       "<c r=\"C1\" s=\"2\"><v>-12.345</v></c><c r=\"D1\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>"
       "<headerFooter><oddHeader>&amp;LLeft&amp;CCentre</oddHeader></headerFooter></worksheet>"},
      {"xl/worksheets/_rels/sheet1.xml.rels", fuzz::Relationships({{"comments", "../comments1.xml"}})},
      {"xl/comments1.xml",
       "<comments><commentList><comment ref=\"A1\"><text><r><t>note</t></r></text></comment></commentList>"
       "</comments>"},
      {"xl/worksheets/sheet2.xml",
       "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"},
      {"xl/sharedStrings.xml", "<sst><si><t>shared</t></si><si><r><t>rich</t></r></si></sst>"},
      {"xl/styles.xml",
       "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"#,##0.00;[Red]\\(0.0\\)\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"},
      {"docProps/custom.xml", "<Properties><property name=\"p\"><vt:i4>1</vt:i4></property></Properties>"},
  };
  std::string bytes;
  if (mode % 2 == 0) {
    bytes = rest;
  } else {
    // One part replaced by the fuzzed bytes.
    static const size_t kFuzzed[] = {4, 8, 9, 2, 6, 10, 3, 5};
    parts[kFuzzed[(mode >> 1) % 8]].second = rest;
    bytes = fuzz::StoredZip(parts);
  }
  TXLSXDocument doc;
  fuzz::LoadReader(doc, bytes, mode >> 4, mode & 0x40, false);
  return 0;
}

// Fuzz target: the binary Excel reader, in every output format, over arbitrary bytes: a
// compound file when they start with its signature, otherwise the "Workbook" stream (or the
// "Book" stream, by the size's parity) of a fixed compound file.
#include "FuzzOffice.h"
#include "office/MSXLS.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file;
  fuzz::InCompoundFile(data, size, file, size % 2 ? "Book" : "Workbook");
  TExcelWorkbook doc;
  fuzz::LoadOffice(doc, data, size);
  return 0;
}

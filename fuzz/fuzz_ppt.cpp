// Fuzz target: the binary PowerPoint reader, in every output format, over arbitrary bytes: a
// compound file when they start with its signature, otherwise the "PowerPoint Document"
// stream of a fixed compound file whose Current User names the edit at the offset in the
// stream's first four bytes.
#include "FuzzOffice.h"
#include "office/MSPPT.h"

using namespace vextrel;

namespace {

std::string CurrentUser(uint32_t edit) {
  std::string a;
  auto put16 = [&](uint32_t v) {
    a += char(v & 0xFF);
    a += char((v >> 8) & 0xFF);
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(0);
  put16(0x0FF6);
  put32(26);
  put32(0x14);
  put32(0xE391C05Fu);
  put32(edit);
  put16(4);
  put16(0x03F4);
  a += '\x03';
  a += '\x00';
  put16(0);
  a += "user";
  put32(8);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file;
  fuzz::InCompoundFile(data, size, file, "PowerPoint Document",
                       {{"Current User", CurrentUser(size >= 4 ? GetU32LE(data) : 0)}});
  TPowerPointPresentation doc;
  fuzz::LoadOffice(doc, data, size);
  return 0;
}

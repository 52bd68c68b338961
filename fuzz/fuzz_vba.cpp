// Fuzz target: VBA projects. The bytes are decompressed as a VBA container and read as a
// "dir" stream (raw and decompressed) and as a "_VBA_PROJECT" cache; a compound file is
// also read as a VBA project storage, as a Word document with its macros and as the
// word/vbaProject.bin of a Word XML package.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzPackage.h"
#include "word/KxWVBA.h"
#include "word/MSWord.h"
#include "word/MSWordX.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kLimit = uint64_t(16) << 20;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  std::string plain;
  VBADecompress(data, size, plain, kLimit);
  ReadVBADir(plain);
  ReadVBADir(raw);
  TVBAProjectItems cache;
  ReadVBAProjectCache(raw, cache);

  if (!TOleStorage::IsStorageData(data, size)) return 0;
  try {
    std::unique_ptr<TOleStorage> storage = TOleStorage::OpenMemory(std::string(raw));
    TVBAProjectItems items;
    std::string projectText;
    LoadVBAProject(*storage, items, projectText, kLimit);
    DecompressVBAModules(*storage, items, kLimit);
    TWideStrings macros;
    AddVBAMacros(items, macros);
  } catch (const Exception&) {
  }
  auto stream = TMemoryStream::View(data, size);
  TMSWordDocument doc;
  doc.SetParseItems({wpiVBA});
  doc.SetMaxDecompressedSize(kLimit);
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  const std::string docm =
      fuzz::StoredZip({{"word/document.xml", "<w:document/>"}, {"word/vbaProject.bin", std::string(raw)}});
  auto docmStream = TMemoryStream::View(docm.data(), docm.size());
  TMSWordXDocument xdoc;
  xdoc.SetParseItems({wpiVBA});
  xdoc.SetMaxDecompressedSize(kLimit);
  try {
    xdoc.LoadFromStream(*docmStream);
  } catch (const Exception&) {
  }
  return 0;
}

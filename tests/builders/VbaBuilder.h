// Builds VBA projects for the tests: the VBA compression (compressed and raw chunks), the
// "dir" stream, the "_VBA_PROJECT" cache of older projects, module streams and "PROJECT",
// as streams to put into a compound file (a Word "Macros" storage or a vbaProject.bin).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vextrel::testing {

// VBA compression of data. With rawChunks, every full 4096-byte chunk is stored raw; the
// last, shorter chunk is always compressed. With literalsOnly, no copy tokens are used.
std::string VbaCompress(const std::string& data, bool rawChunks = false, bool literalsOnly = false);

struct VbaModule {
  std::string name;            // in the project's code page
  std::u16string unicodeName;  // written as the Unicode name record when not empty
  std::string streamName;      // the name in the dir stream (default: name); ASCII
  std::string storageName;     // the stream's name in the storage (default: streamName)
  std::string source;          // in the project's code page
  bool rawChunks = false;
  uint32_t cacheSize = 37;  // bytes of compiled code before the source
};

struct VbaProject {
  std::vector<VbaModule> modules;
  uint16_t codePage = 1252;
  bool withDir = true;
  bool withCache = true;
  std::string projectText = "ID=\"{00000000-0000-0000-0000-000000000000}\"\r\nName=\"Project\"\r\n";
  // Library identifiers of registered references.
  std::vector<std::string> references = {
      "*\\G{000204EF-0000-0000-C000-000000000046}#4.0#9#C:\\VBE6.DLL#Visual Basic For Applications"};

  // The decompressed dir stream and the _VBA_PROJECT cache.
  std::string Dir() const;
  std::string Cache() const;
  // The streams of the project with their paths below prefix (e.g. "Macros/").
  std::vector<std::pair<std::string, std::string>> Streams(const std::string& prefix) const;
  // The project as a compound file of its own (a package's vbaProject.bin).
  std::string CompoundFile() const;
  // A macro-enabled Word XML package (.docm) of one paragraph with the project in
  // word/vbaProject.bin.
  std::string Docm(const std::string& paragraph) const;
};

}  // namespace vextrel::testing

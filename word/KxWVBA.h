// VBA projects of Word documents: the VBA compression, the project's "dir" stream and
// "_VBA_PROJECT" cache, and the module sources. Used by the binary reader (the "Macros"
// storage) and the XML reader (the "word/vbaProject.bin" part).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/MSWBase.h"
#include "framework/OleStorage.h"
#include "word/MSW_Hdr.h"

namespace vextrel {

// Records and names longer than this are skipped.
constexpr size_t kVBAMaxRecord = 32768;

// Decompresses a VBA compressed container (signature byte 1, then chunks with their 2-byte
// headers; raw chunks are copied as they are) and appends the result to out, at most limit
// bytes. Returns false when the data is damaged, truncated or over the limit: out then
// holds what was decoded before that point.
bool VBADecompress(const uint8_t* data, size_t size, std::string& out, uint64_t limit);

// One module as the "dir" stream names it.
struct TVBADirModule {
  std::u16string Name;
  std::u16string StreamName;
  uint32_t SourceOffset = 0;
  bool HasOffset = false;
};

// What the decompressed "dir" stream holds of use here.
struct TVBADirInfo {
  int CodePage = 0;  // 0 when the stream names none (or one that cannot be converted)
  std::vector<std::u16string> References;
  std::vector<TVBADirModule> Modules;
  bool Complete = false;  // the terminator was reached
};

// Reads the records of a decompressed "dir" stream; stops at the first damaged record,
// keeping what came before it. Names and references of a project that names no code page
// are read in ansiCodePage (0 = the ANSI code page).
TVBADirInfo ReadVBADir(std::string_view data, int ansiCodePage = 0);

// Reads the module list of a "_VBA_PROJECT" stream into items (the fixed layout of older
// projects, used when the "dir" stream is absent or unreadable).
void ReadVBAProjectCache(std::string_view data, TVBAProjectItems& items);

// Walks a VBA project storage: "PROJECT" into projectText, the modules from the "dir"
// stream (or, failing that, from "_VBA_PROJECT") into items, with the project's code page
// (ansiCodePage, 0 = the ANSI code page, where the project names none). Damaged streams are
// skipped; nothing is raised for them.
void LoadVBAProject(const TOleStorage& storage, TVBAProjectItems& items, std::string& projectText,
                    uint64_t limit, int ansiCodePage = 0);

// Decompresses the source of every module stream below storage that an item names, within
// limit bytes in all. A damaged module keeps what was decoded before the damage.
void DecompressVBAModules(const TOleStorage& storage, TVBAProjectItems& items, uint64_t limit);

// Adds every item with source to list, each under its banner, decoded in the project's
// code page (ansiCodePage, 0 = the ANSI code page, where the project names none).
void AddVBAMacros(const TVBAProjectItems& items, TWideStrings& list, int ansiCodePage = 0);

}  // namespace vextrel

// The archive reader on arbitrary bytes: every member it reports is read to its end (as the
// front door reads a child), within a ceiling, and the member count stays within its limit.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/KxWArchive.h"
#include "framework/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vextrel::TArchiveFile archive;
  archive.SetFileName("input.tar.gz");
  archive.SetMaxMembers(1000);
  uint64_t members = 0;
  archive.SetPartHandler(
      [&](vextrel::TEmbeddedPart& part) {
        ++members;
        try {
          std::unique_ptr<vextrel::TStream> s = part.open();
          char buf[4096];
          size_t total = 0;
          for (size_t got; (got = s->Read(buf, sizeof buf)) > 0 && total < (size_t(16) << 20);) total += got;
        } catch (const vextrel::Exception&) {
        }
      },
      true);
  try {
    auto stream = vextrel::TMemoryStream::View(data, size);
    archive.LoadFromStream(*stream);
  } catch (const vextrel::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  if (members > 1000) __builtin_trap();
  return 0;
}

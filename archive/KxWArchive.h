// Archives (ZIP, TAR and its compressions, 7z, CPIO, ISO 9660, single gzip/bzip2/xz/zstd
// streams) through libarchive: the members are the archive's children, read in one pass in
// archive order. The archive itself has no text and no properties.
#pragma once

#include <cstdint>
#include <string>

#include "framework/MSWBase.h"

namespace vextrel {

class TArchiveFile : public TMSWBaseDocument {
 public:
  // libarchive was found when the library was built and loads now (the first call loads
  // it): else LoadFromStream raises NotBuiltIn.
  static bool BuiltIn();
  // The libarchive the library was built against ("libarchive 3.6.2"), without loading it;
  // "" in a build without it.
  static std::string LibraryVersion();

  // Reports each regular member with bytes as a transient child (TEmbeddedPart). Links,
  // devices, folders and empty members are no documents and are passed over; an encrypted
  // member is a child whose reading fails with a password error. Raises Damaged when the
  // archive breaks off (the members before stay reported) and Limit past MaxMembers entries.
  // Without children asked for it only checks that the archive opens.
  void LoadFromStream(TStream& stream) override;

  // Entries of every kind one archive may hold.
  uint64_t MaxMembers() const { return maxMembers_; }
  void SetMaxMembers(uint64_t v) { maxMembers_ = v; }
  // Entries read by the last load.
  uint64_t Members() const { return members_; }

  // A single compressed stream (gzip, bzip2, xz, zstd) that holds no archive: its bytes,
  // decompressed, into out (true). False for anything else (an archive, a compressed
  // archive, bytes of no compression; also without libarchive). Raises Limit past limit
  // bytes, Damaged when the stream breaks off.
  static bool Decompress(const uint8_t* data, size_t size, uint64_t limit, std::string& out);
  // The name of the document a single compressed stream holds: the file's name without the
  // compression's extension ("report.docx.gz": "report.docx", "a.tgz": "a.tar").
  static std::string InnerName(const std::string& fileName);

 private:
  uint64_t maxMembers_ = 1000000;
  uint64_t members_ = 0;
};

// The format of bytes that begin an archive, by signature ("zip", "tar", "7z", "cpio",
// "iso9660", "gzip", "bzip2", "xz", "zstd"); "" when there is none. A ZIP is claimed only by
// its signature: whether it is a document package is the probes' matter.
std::string ArchiveSignature(const uint8_t* data, size_t size);

}  // namespace vextrel

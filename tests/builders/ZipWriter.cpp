/*
 * Builds an archive in two steps: Add computes an entry's CRC and compressed bytes at once and
 * keeps them, and Finish writes everything from the kept entries. Local headers and data come
 * first, then the central directory, which needs the offsets noted on the way, then the end record
 * with the archive comment. The ZIP64 setting is read only in Finish, so it also applies to
 * entries added before it was set.
 */
#include "builders/ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace vextrel {
namespace builders {

namespace {
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first: 0x04034B50 becomes the bytes 50 4B 03 04.
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}
}  // namespace

std::string RawDeflate(const std::string& data) {
  z_stream zs{};
  // Negative window bits make zlib leave out its header and checksum, as ZIP entries require.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives room for the worst case, so the single call with Z_FINISH can complete.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

int ZipWriter::Add(const std::string& name, const std::string& data, ZipEntryOptions options) {
  Entry e;
  e.name = name;
  e.data = data;
  e.options = options;
  e.crc = options.overrideCrc ? options.crc
                              : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                            static_cast<uInt>(data.size())));
  e.compressed = options.deflate ? RawDeflate(data) : data;
  // An explicit method changes only the number written; the deflate option alone decides how the
  // data is stored.
  e.method = options.method >= 0 ? static_cast<uint16_t>(options.method) : (options.deflate ? 8 : 0);
  entries_.push_back(std::move(e));
  return static_cast<int>(entries_.size()) - 1;
}

std::string ZipWriter::Finish() const {
  std::string out;
  std::vector<uint32_t> offsets;
  for (const Entry& e : entries_) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    bool dd = e.options.dataDescriptor;
    uint16_t flags = static_cast<uint16_t>(e.options.flags | (dd ? 8 : 0));
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, e.method);
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, dd ? 0 : e.crc);
    // With a data descriptor, zeros win over the ZIP64 marks; the central directory still gets the
    // real CRC.
    Put32(out, dd ? 0 : zip64_ ? 0xFFFFFFFF : static_cast<uint32_t>(e.compressed.size()));
    Put32(out, dd ? 0 : zip64_ ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, zip64_ ? 20 : 0);
    out += e.name;
    if (zip64_) {
      Put16(out, 1);
      Put16(out, 16);
      // The uncompressed size comes first here, the reverse of the 32-bit fields above.
      Put64(out, dd ? 0 : e.data.size());
      Put64(out, dd ? 0 : e.compressed.size());
    }
    out += e.compressed;
    if (dd) {
      Put32(out, 0x08074B50);
      Put32(out, e.crc);
      Put32(out, static_cast<uint32_t>(e.compressed.size()));
      Put32(out, static_cast<uint32_t>(e.data.size()));
    }
  }
  uint32_t cdStart = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    uint16_t flags = static_cast<uint16_t>(e.options.flags | (e.options.dataDescriptor ? 8 : 0));
    Put32(out, 0x02014B50);
    Put16(out, 20);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, e.method);
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, e.crc);
    Put32(out, zip64_ ? 0xFFFFFFFF : static_cast<uint32_t>(e.compressed.size()));
    Put32(out, zip64_ ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    // 28 is 2 + 2 bytes for id and length plus three 8-byte values; the local header has only two
    // such values, hence its 20.
    Put16(out, zip64_ ? 28 : 0);
    Put16(out, static_cast<uint32_t>(e.options.comment.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, zip64_ ? 0xFFFFFFFF : offsets[i]);
    out += e.name;
    if (zip64_) {
      Put16(out, 1);
      Put16(out, 24);
      Put64(out, e.data.size());
      Put64(out, e.compressed.size());
      Put64(out, offsets[i]);
    }
    out += e.options.comment;
  }
  // Measured before the ZIP64 records are appended, as they are not part of the directory.
  uint32_t cdSize = static_cast<uint32_t>(out.size()) - cdStart;
  if (zip64_) {
    uint64_t recordStart = out.size();
    Put32(out, 0x06064B50);
    // The bytes of this record that follow this field: 2 + 2 + 4 + 4 and four 8-byte values.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, entries_.size());
    Put64(out, entries_.size());
    Put64(out, cdSize);
    Put64(out, cdStart);
    Put32(out, 0x07064B50);
    Put32(out, 0);
    Put64(out, recordStart);
    Put32(out, 1);
  }
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  // All ones tell a reader to take the value from the ZIP64 record above.
  Put16(out, zip64_ ? 0xFFFF : static_cast<uint32_t>(entries_.size()));
  Put16(out, zip64_ ? 0xFFFF : static_cast<uint32_t>(entries_.size()));
  Put32(out, zip64_ ? 0xFFFFFFFF : cdSize);
  Put32(out, zip64_ ? 0xFFFFFFFF : cdStart);
  Put16(out, static_cast<uint32_t>(comment_.size()));
  out += comment_;
  return out;
}

}  // namespace builders
}  // namespace vextrel

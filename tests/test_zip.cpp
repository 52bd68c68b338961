/*
 * Builds archives in memory with ZipWriter, loads them into TZipArchive and checks what comes out
 * or which error is raised. Options on single entries produce the unusual cases, such as stored
 * data, false CRCs, encryption flags and unknown methods, and some cases then alter the finished
 * bytes directly. Loading tolerates damage and leaves few or no entries, whereas reading an entry
 * is where errors are thrown. Most cases load through a stream; the last one loads only the
 * directory and works on the caller's bytes in place.
 */
#include <gtest/gtest.h>

#include <random>

#include "builders/ZipWriter.h"
#include "framework/Exceptions.h"
#include "markup/KxWZipFile.h"

using namespace vextrel;
using vextrel::builders::ZipEntryOptions;
using vextrel::builders::ZipWriter;

namespace {

// Callers pass temporaries such as w.Finish() and read entries afterwards, so the archive has to
// keep its own copy of what the stream delivers.
void Load(TZipArchive& zip, const std::string& bytes) {
  auto stream = TMemoryStream::View(bytes.data(), bytes.size());
  zip.LoadFromStream(*stream);
}

// std::mt19937 yields the same sequence for a given seed on every platform, so the data is the
// same in each run.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Writes v in little-endian order, as zip fields are stored: 0x7FFFFFFF becomes FF FF FF 7F. The
// string must already reach to at + 4.
void Patch32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(TZipArchive, ReadsStoredDeflatedAndDescriptorEntriesBehindAComment) {
  const std::string xml = "<w:document>" + std::string(5000, 'x') + "</w:document>";
  ZipWriter w;
  ZipEntryOptions stored;
  stored.deflate = false;
  w.Add("mimetype", "application/epub+zip", stored);
  w.Add("word/document.xml", xml);
  ZipEntryOptions dd;
  // With a data descriptor the sizes and CRC follow the data, so the reader cannot depend on the
  // local header for them.
  dd.dataDescriptor = true;
  dd.comment = "entry comment";
  w.Add("content.xml", "<office:document-content/>", dd);
  w.Add("word\\styles.xml", "<styles/>");
  // The comment contains the signature of the end record, so a search from the back meets this
  // false one before the real one.
  w.SetComment("archive comment PK\x05\x06 with a fake signature");
  std::string bytes = w.Finish();

  TZipArchive zip;
  Load(zip, bytes);
  ASSERT_EQ(zip.GetCount(), 4);
  std::vector<std::string> names;
  zip.GetFileNames(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"mimetype", "word/document.xml", "content.xml", "word\\styles.xml"}));
  EXPECT_EQ(zip.DecompressFileName("mimetype"), "application/epub+zip");
  // Lookup ignores case and treats both slashes alike, although GetFileNames returns the names as
  // stored. An absent name gives an empty string, not an error.
  EXPECT_EQ(zip.DecompressFileName("WORD/Document.XML"), xml);
  EXPECT_EQ(zip.DecompressFileName("content.xml"), "<office:document-content/>");
  EXPECT_EQ(zip.DecompressFileName("word/styles.xml"), "<styles/>");
  EXPECT_EQ(zip.DecompressFileName("absent.xml"), "");
  EXPECT_EQ(zip.Files().GetLocalFile(2).FileComment, "entry comment");
}

TEST(TZipArchive, Zip64RecordsAreRead) {
  ZipWriter w;
  // Asks for Zip64 records regardless of size, so two tiny entries are enough to exercise them.
  w.SetZip64(true);
  w.Add("a.txt", "alpha alpha alpha");
  ZipEntryOptions stored;
  stored.deflate = false;
  w.Add("b.txt", "beta", stored);
  TZipArchive zip;
  Load(zip, w.Finish());
  ASSERT_EQ(zip.GetCount(), 2);
  EXPECT_EQ(zip.DecompressFileName("a.txt"), "alpha alpha alpha");
  EXPECT_EQ(zip.DecompressFileName("b.txt"), "beta");
}

TEST(TZipArchive, MethodDecidesEvenWhenSizesAreEqual) {
  // A deflated entry whose compressed size equals its size must still be inflated.
  std::string data;
  // 300 random bytes grow when deflated. Each added zero lengthens the input by one byte but the
  // output hardly at all, so at some count the two sizes meet.
  for (size_t zeros = 0; zeros < 4000 && data.empty(); ++zeros) {
    std::string candidate = RandomBytes(300, 7) + std::string(zeros, '\0');
    if (builders::RawDeflate(candidate).size() == candidate.size()) data = candidate;
  }
  // Without a match the case would prove nothing, so a failed search is an error.
  ASSERT_FALSE(data.empty());
  ZipWriter w;
  w.Add("incompressible.bin", data);
  TZipArchive zip;
  Load(zip, w.Finish());
  EXPECT_EQ(zip.DecompressFileName("incompressible.bin"), data);
}

TEST(TZipArchive, EmptyEntriesAndCrcRules) {
  ZipWriter w;
  ZipEntryOptions stored;
  stored.deflate = false;
  w.Add("empty-stored", "", stored);
  w.Add("empty-deflated", "");
  ZipEntryOptions badStored = stored;
  badStored.overrideCrc = true;
  badStored.crc = 0x12345678;
  w.Add("bad-stored", "kept as it is", badStored);
  ZipEntryOptions badDeflated;
  badDeflated.overrideCrc = true;
  badDeflated.crc = 0x12345678;
  w.Add("bad.xml", "deflated text", badDeflated);
  TZipArchive zip;
  Load(zip, w.Finish());
  EXPECT_EQ(zip.DecompressFileName("empty-stored"), "");
  EXPECT_EQ(zip.DecompressFileName("empty-deflated"), "");
  // A false CRC is tolerated in a stored entry, but the same false CRC in a deflated one raises
  // the error below.
  EXPECT_EQ(zip.DecompressFileName("bad-stored"), "kept as it is");
  try {
    zip.DecompressFileName("bad.xml");
    FAIL() << "no CRC error";
  } catch (const EZipFileCRCError& e) {
    EXPECT_STREQ(e.what(), "CRC Error in \"bad.xml\".");
  }
}

TEST(TZipArchive, ErrorsNameTheEntry) {
  ZipWriter w;
  w.Add("a.txt", "a");
  ZipEntryOptions bzip2;
  bzip2.method = 12;
  w.Add("b.xml", "some text");
  w.Add("c.xml", "some text", bzip2);
  ZipEntryOptions encrypted;
  // Bit 0 of the general purpose flags marks an entry as encrypted.
  encrypted.flags = 1;
  w.Add("d.xml", "some text", encrypted);
  TZipArchive zip;
  Load(zip, w.Finish());
  // The two indexes just outside the valid range, which runs from 0 to GetCount() - 1.
  for (int index : {-1, zip.GetCount()}) {
    try {
      zip.GetUncompressed(index);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Index out of range.");
    }
  }
  auto message = [&](const char* name) {
    try {
      zip.DecompressFileName(name);
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_NE(message("c.xml").find("\"c.xml\""), std::string::npos);
  EXPECT_NE(message("c.xml").find("method 12"), std::string::npos);
  EXPECT_NE(message("d.xml").find("encrypted"), std::string::npos);
  auto kind = [&](const char* name) {
    try {
      zip.DecompressFileName(name);
    } catch (const Exception& e) {
      return e.Kind();
    }
    // Reached only when nothing was thrown; the value just has to differ from the kinds expected
    // below.
    return TErrorKind::Cancelled;  // (none)
  };
  // An unsupported method counts as damage, while encryption has its own kind, so a caller can
  // tell the two apart.
  EXPECT_EQ(kind("c.xml"), TErrorKind::Damaged);
  EXPECT_EQ(kind("d.xml"), TErrorKind::Password);
}

TEST(TZipArchive, BombsAndImpossibleSizesFailCleanly) {
  ZipWriter w;
  w.Add("bomb.xml", std::string(4 << 20, 'a'));
  ZipEntryOptions dd;
  dd.dataDescriptor = true;
  w.Add("liar.xml", "short text", dd);
  std::string bytes = w.Finish();
  TZipArchive zip;
  Load(zip, bytes);
  // The limit is 1 MiB and bomb.xml inflates to 4 MiB, so reading must fail with the kind Limit.
  zip.SetMaxDecompressedSize(1 << 20);
  EXPECT_THROW(zip.DecompressFileName("bomb.xml"), EDecompressionError);
  try {
    zip.DecompressFileName("bomb.xml");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Limit);
  }
  // A limit given with the call replaces the archive's own, so 8 MiB lets the 4 MiB entry through.
  EXPECT_EQ(zip.GetUncompressed(0, 8 << 20).size(), size_t(4 << 20));

  // The central directory of the second entry claims 2 GB inflated and 2 GB compressed.
  size_t central = bytes.find("PK\x01\x02");
  // Starting 4 bytes on steps over the first signature to reach the header of liar.xml.
  central = bytes.find("PK\x01\x02", central + 4);
  std::string huge = bytes;
  // In a central directory header the inflated size is at offset 24 and the compressed size at
  // offset 20.
  Patch32(huge, central + 24, 0x7FFFFFFF);
  Load(zip, huge);
  // Raised to 4 GiB so that the claimed 2 GiB passes the limit and the failure comes from the data
  // itself. The cast is needed because 4 << 30 does not fit an int.
  zip.SetMaxDecompressedSize(uint64_t(4) << 30);
  EXPECT_THROW(zip.DecompressFileName("liar.xml"), EZipFileCRCError);
  Patch32(huge, central + 20, 0x7FFFFFFF);
  Load(zip, huge);
  EXPECT_THROW(zip.DecompressFileName("liar.xml"), Exception);
}

TEST(TZipArchive, DamagedArchivesNeverCrash) {
  ZipWriter w;
  w.Add("a.xml", "<a>" + std::string(200, 'q') + "</a>");
  ZipEntryOptions stored;
  stored.deflate = false;
  w.Add("b.xml", "<b/>", stored);
  w.SetComment("c");
  const std::string bytes = w.Finish();
  // Every prefix, and every single-byte change at every place.
  for (size_t len = 0; len <= bytes.size(); ++len) {
    TZipArchive zip;
    // Load stands outside the try block, so it may not throw for any prefix. Reading may throw an
    // Exception, but any other type would fail the test.
    Load(zip, bytes.substr(0, len));
    for (int i = 0; i < zip.GetCount(); ++i) {
      try {
        zip.GetUncompressed(i);
      } catch (const Exception&) {
      }
    }
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string damaged = bytes;
    // XOR with a nonzero value changes every byte, whatever it was: 'P', 0x50, becomes 0xF5.
    damaged[at] = static_cast<char>(damaged[at] ^ 0xA5);
    TZipArchive zip;
    Load(zip, damaged);
    for (int i = 0; i < zip.GetCount(); ++i) {
      try {
        zip.GetUncompressed(i);
      } catch (const Exception&) {
      }
    }
  }
  TZipArchive zip;
  Load(zip, "not a zip archive at all");
  EXPECT_EQ(zip.GetCount(), 0);
  EXPECT_EQ(zip.DecompressFileName("a.xml"), "");
}

TEST(TZipArchive, DirectoryOnlyLoadReadsLocalHeadersOnDemand) {
  ZipWriter w;
  ZipEntryOptions stored;
  stored.deflate = false;
  w.Add("mimetype", "application/epub+zip", stored);
  w.Add("big.bin", std::string(100000, 'b'), stored);
  const std::string bytes = w.Finish();
  TZipArchive zip;
  // The archive refers to bytes instead of copying them, so bytes must outlive every use of zip
  // here.
  zip.LoadDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(zip.GetCount(), 2);
  EXPECT_EQ(zip.Files().GetLocalFile(1).CentralFileName, "big.bin");
  // Only the central directory has been read so far; FileName and CompressedData need the local
  // header, which LoadLocalFile fetches for one entry.
  EXPECT_FALSE(zip.Files().GetLocalFile(0).Loaded);
  ASSERT_TRUE(zip.LoadLocalFile(1));
  // The data is the caller's bytes, not a copy.
  const TLocalFile& big = zip.Files().GetLocalFile(1);
  EXPECT_EQ(big.CompressedData.size(), 100000u);
  EXPECT_GE(big.CompressedData.data(), bytes.data());
  EXPECT_LT(big.CompressedData.data(), bytes.data() + bytes.size());
  EXPECT_EQ(zip.GetUncompressed(1), std::string(100000, 'b'));
  // Without its directory an archive still has its first local header.
  const std::string cut = bytes.substr(0, 100);
  zip.LoadDirectory(reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
  EXPECT_EQ(zip.GetCount(), 0);
  // The count is 0 after the cut, so this has to read the local header from the bytes without help
  // from the directory. The first entry is short enough to lie whole within the 100 bytes.
  const TLocalFile first = zip.LocalFileAt(0);
  ASSERT_TRUE(first.Loaded);
  EXPECT_EQ(first.FileName, "mimetype");
  EXPECT_EQ(first.CompressedData, "application/epub+zip");
  // Where no local header is found the result has Loaded unset, and nothing is thrown.
  EXPECT_FALSE(zip.LocalFileAt(5).Loaded);
}

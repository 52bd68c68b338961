#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

#include "builders/Bytes.h"
#include "builders/CfbWriter.h"
#include "framework/OleStorage.h"

using namespace vextrel;
using vextrel::testing::CfbWriter;
using vextrel::testing::Put32;

namespace {

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
  return s;
}

std::string ReadAll(TStream& s) {
  s.SetPosition(0);
  std::string r(size_t(s.Size()), '\0');
  s.ReadBuffer(r.data(), r.size());
  return r;
}

std::vector<std::u16string> Names(const TOleStorage& st) {
  std::vector<std::u16string> r;
  for (auto& e : st.EnumElements()) r.push_back(e.Name);
  return r;
}

}  // namespace

// Small streams (mini stream), large ones (sectors), an empty one and a nested storage, with
// both sector sizes: every stream reads back exactly and elements come in tree order.
TEST(TOleStorage, ReadsStreamsAndStoragesWithBothSectorSizes) {
  for (unsigned shift : {9u, 12u}) {
    SCOPED_TRACE(shift);
    CfbWriter w(shift);
    const std::string small = Pattern(100, 1), big = Pattern(20000, 2), edge = Pattern(4096, 3);
    w.AddStream("WordDocument", big);
    w.AddStream("1Table", small);
    w.AddStream("Data", edge);
    w.AddStream("Empty", "");
    w.AddStream("Macros/VBA/Module1", Pattern(70, 4));
    auto st = TOleStorage::OpenMemory(w.Build());
    EXPECT_EQ(Names(*st),
              (std::vector<std::u16string>{u"Data", u"Empty", u"1Table", u"Macros", u"WordDocument"}));
    EXPECT_EQ(ReadAll(*st->OpenChildStream("WordDocument")), big);
    EXPECT_EQ(ReadAll(*st->OpenChildStream("1Table")), small);
    EXPECT_EQ(ReadAll(*st->OpenChildStream("Data")), edge);
    EXPECT_EQ(st->OpenChildStream("Empty")->Size(), 0);
    EXPECT_EQ(st->OpenChildStream("Missing"), nullptr);
    EXPECT_EQ(st->OpenChildStream("Macros"), nullptr);  // a storage, not a stream
    auto vba = st->OpenChildStorage("Macros")->OpenChildStorage("VBA");
    ASSERT_NE(vba, nullptr);
    EXPECT_EQ(ReadAll(*vba->OpenChildStream("Module1")), Pattern(70, 4));

    // Seek and partial reads across sector boundaries.
    auto s = st->OpenChildStream("WordDocument");
    s->Seek(-10, soEnd);
    char tail[16];
    EXPECT_EQ(s->Read(tail, sizeof tail), 10u);
    EXPECT_EQ(std::string(tail, 10), big.substr(big.size() - 10));
    s->SetPosition(510);
    char mid[600];
    s->ReadBuffer(mid, sizeof mid);
    EXPECT_EQ(std::string(mid, sizeof mid), big.substr(510, 600));
  }
}

TEST(TOleStorage, OpensFilesAndStreamsAndTellsCompoundFiles) {
  CfbWriter w;
  w.AddStream("A", "hello");
  const std::string bytes = w.Build();
  char name[] = "/tmp/vextrel_ole_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  EXPECT_TRUE(TOleStorage::IsStorageFile(name));
  EXPECT_EQ(ReadAll(*TOleStorage::OpenFile(name)->OpenChildStream("A")), "hello");
  std::remove(name);
  EXPECT_FALSE(TOleStorage::IsStorageFile(name));

  // From a stream, starting at its current position.
  TMemoryStream m("XYZ" + bytes);
  m.SetPosition(3);
  EXPECT_EQ(ReadAll(*TOleStorage::OpenStream(m)->OpenChildStream("A")), "hello");
}

// More than 109 FAT sectors: the rest are listed in DIFAT sectors.
TEST(TOleStorage, FollowsTheDifatChain) {
  CfbWriter w;
  const std::string huge = Pattern(128 * 512 * 112, 5);
  w.AddStream("Big", huge);
  auto st = TOleStorage::OpenMemory(w.Build());
  EXPECT_EQ(ReadAll(*st->OpenChildStream("Big")), huge);
}

TEST(TOleStorage, BrokenFilesRaiseOleErrors) {
  CfbWriter w;
  w.AddStream("Big", Pattern(5000, 6));
  w.AddStream("Small", Pattern(200, 7));
  const std::string good = w.Build();
  const uint32_t big = w.StreamSector("Big");
  const uint64_t fat = w.SectorOffset(w.FirstFatSector());

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    bool onOpen;  // raised by opening the file, else by opening "Big"
  } cases[] = {
      {"signature", [](std::string& f) { f[0] = 'X'; }, true},
      {"sector size", [](std::string& f) { Put32(f, 30, 10); }, true},
      {"too short", [](std::string& f) { f.resize(300); }, true},
      {"directory cycle",
       [&](std::string& f) { Put32(f, fat + 4 * w.DirectorySector(), w.DirectorySector()); }, false},
      {"stream cycle", [&](std::string& f) { Put32(f, fat + 4 * (big + 3), big + 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = good;
    c.damage(f);
    if (c.onOpen) {
      EXPECT_THROW(TOleStorage::OpenMemory(f), EOleError);
    } else {
      EXPECT_THROW(TOleStorage::OpenMemory(f)->OpenChildStream("Big"), EOleError);
    }
  }
  try {
    std::string f = good;
    f[0] = 'X';
    TOleStorage::OpenMemory(f);
  } catch (const EOleError& e) {
    EXPECT_STREQ(e.what(), "Invalid compound file: the signature is missing");
  }
}

// Damage that leaves something to read: a truncated file gives a shorter stream; a sibling
// pointer back up the tree does not loop; a storage that contains itself stops at a depth.
TEST(TOleStorage, ReadsDamagedFilesSafely) {
  CfbWriter w;
  w.AddStream("Big", Pattern(20000, 8));
  w.AddStream("A", "a");
  w.AddStream("B", "b");
  w.AddStorage("S");
  std::string f = w.Build();
  std::string cut = f.substr(0, f.size() - 4096);
  auto st = TOleStorage::OpenMemory(cut);
  auto big = st->OpenChildStream("Big");
  EXPECT_EQ(big->Size(), 32 * 512);  // the 8 sectors cut off are gone
  EXPECT_EQ(ReadAll(*big), Pattern(20000, 8).substr(0, size_t(big->Size())));
  // A last sector cut short (writers that do not pad the file to whole sectors): what it
  // holds is read, and no byte past the end.
  auto partial = TOleStorage::OpenMemory(f.substr(0, f.size() - 4096 + 100));
  auto held = partial->OpenChildStream("Big");
  EXPECT_EQ(held->Size(), 32 * 512 + 100);
  EXPECT_EQ(ReadAll(*held), Pattern(20000, 8).substr(0, 32 * 512 + 100));

  std::string loop = f;
  const uint32_t a = w.EntryIndex("A");
  Put32(loop, w.DirEntryOffset(a) + 68, 0);  // left sibling: the root
  Put32(loop, w.DirEntryOffset(a) + 72, a);  // right sibling: itself
  EXPECT_LE(TOleStorage::OpenMemory(loop)->EnumElements().size(), 4u);

  std::string self = f;
  const uint32_t s = w.EntryIndex("S");
  Put32(self, w.DirEntryOffset(s) + 76, s);  // S contains itself
  auto cur = TOleStorage::OpenMemory(self)->OpenChildStorage("S");
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000 && cur; ++i) cur = cur->OpenChildStorage("S");
      },
      EOleError);
}

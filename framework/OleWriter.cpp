#include "framework/OleWriter.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "framework/CodePages.h"

namespace vextrel {

namespace {
constexpr uint32_t kEnd = 0xFFFFFFFEu, kFree = 0xFFFFFFFFu, kFatSect = 0xFFFFFFFDu, kDifSect = 0xFFFFFFFCu,
                   kNone = 0xFFFFFFFFu;

void Put16(std::string& s, size_t off, uint32_t v) {
  if (s.size() < off + 2) s.resize(off + 2, '\0');
  s[off] = char(v & 0xFF);
  s[off + 1] = char((v >> 8) & 0xFF);
}

void Put32(std::string& s, size_t off, uint32_t v) {
  if (s.size() < off + 4) s.resize(off + 4, '\0');
  for (int i = 0; i < 4; ++i) s[off + i] = char((v >> (8 * i)) & 0xFF);
}

// Sibling order of the format: shorter names first, then by upper-cased name.
bool NameLess(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    char x = char(std::toupper(static_cast<unsigned char>(a[i])));
    char y = char(std::toupper(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y;
  }
  return false;
}
}  // namespace

size_t TOleWriter::Ensure(const std::string& path, bool storage) {
  size_t cur = 0, start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos;
    auto it = nodes_[cur].children.find(part);
    size_t next;
    if (it == nodes_[cur].children.end()) {
      next = nodes_.size();
      nodes_.push_back(Node{part, last ? storage : true, {}, {}});
      nodes_[cur].children[part] = next;
    } else {
      next = it->second;
    }
    cur = next;
    if (last) return cur;
    start = slash + 1;
  }
}

void TOleWriter::AddStream(const std::string& path, const std::string& data) {
  nodes_[Ensure(path, false)].data = data;
}

void TOleWriter::AddStorage(const std::string& path) { Ensure(path, true); }

std::string TOleWriter::Build() {
  const uint32_t secSize = SectorSize(), per = secSize / 4;
  // Directory order: depth first from the root.
  struct Entry {
    size_t node;
    std::string path;
    uint32_t left = kNone, right = kNone, child = kNone;
    uint32_t start = kEnd;
    uint64_t size = 0;
  };
  std::vector<Entry> entries;
  entryIndex_.clear();
  std::function<uint32_t(size_t, const std::string&)> add = [&](size_t node, const std::string& path) {
    uint32_t idx = uint32_t(entries.size());
    entries.push_back(Entry{node, path});
    entryIndex_[path] = idx;
    std::vector<std::string> names;
    for (auto& kv : nodes_[node].children) names.push_back(kv.first);
    std::sort(names.begin(), names.end(), NameLess);
    std::vector<uint32_t> ids;
    for (auto& n : names) ids.push_back(add(nodes_[node].children[n], path.empty() ? n : path + "/" + n));
    // A balanced sibling tree; walked in order it gives the sorted names.
    std::function<uint32_t(int, int)> tree = [&](int lo, int hi) -> uint32_t {
      if (lo > hi) return kNone;
      int mid = (lo + hi) / 2;
      entries[ids[size_t(mid)]].left = tree(lo, mid - 1);
      entries[ids[size_t(mid)]].right = tree(mid + 1, hi);
      return ids[size_t(mid)];
    };
    uint32_t root = tree(0, int(ids.size()) - 1);
    entries[idx].child = root;
    return idx;
  };
  add(0, "");

  // Stream data: small streams in the mini stream, the others in sectors.
  std::string mini;
  std::vector<uint32_t> miniFat;
  std::vector<size_t> big;
  for (size_t i = 1; i < entries.size(); ++i) {
    const Node& n = nodes_[entries[i].node];
    if (n.storage) continue;
    entries[i].size = n.data.size();
    if (n.data.empty()) continue;
    if (n.data.size() < 4096) {
      uint32_t first = uint32_t(mini.size() / 64);
      uint32_t count = uint32_t((n.data.size() + 63) / 64);
      for (uint32_t k = 0; k < count; ++k) miniFat.push_back(k + 1 < count ? first + k + 1 : kEnd);
      mini += n.data;
      mini.resize((first + count) * 64, '\0');
      entries[i].start = first;
    } else {
      big.push_back(i);
    }
  }
  auto sectors = [&](uint64_t bytes) { return uint32_t((bytes + secSize - 1) / secSize); };
  const uint32_t dirSecs = sectors(entries.size() * 128);
  const uint32_t miniFatSecs = sectors(miniFat.size() * 4);
  const uint32_t miniSecs = sectors(mini.size());
  uint32_t bigSecs = 0;
  for (size_t i : big) bigSecs += sectors(nodes_[entries[i].node].data.size());
  const uint32_t other = dirSecs + miniFatSecs + miniSecs + bigSecs;
  uint32_t fatSecs = 1, difSecs = 0;
  for (;;) {
    difSecs = fatSecs > 109 ? (fatSecs - 109 + per - 2) / (per - 1) : 0;
    if (uint64_t(fatSecs) * per >= fatSecs + difSecs + other) break;
    ++fatSecs;
  }
  const uint32_t total = fatSecs + difSecs + other;
  std::vector<uint32_t> fat(size_t(fatSecs) * per, kFree);
  uint32_t next = 0;
  for (uint32_t k = 0; k < fatSecs; ++k) fat[next++] = kFatSect;
  const uint32_t difStart = next;
  for (uint32_t k = 0; k < difSecs; ++k) fat[next++] = kDifSect;
  auto chain = [&](uint32_t count) {
    uint32_t first = next;
    for (uint32_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 < count ? next + 1 : kEnd;
    return count ? first : kEnd;
  };
  dirStart_ = chain(dirSecs);
  const uint32_t miniFatStart = chain(miniFatSecs);
  const uint32_t miniStart = chain(miniSecs);
  streamSector_.clear();
  for (size_t i : big) {
    entries[i].start = chain(sectors(nodes_[entries[i].node].data.size()));
    streamSector_[entries[i].path] = entries[i].start;
  }
  entries[0].start = miniStart;
  entries[0].size = mini.size();

  const uint32_t headerSize = secSize;
  std::string out(headerSize + size_t(total) * secSize, '\0');
  const char sig[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  out.replace(0, 8, sig, 8);
  Put16(out, 24, 0x3E);
  Put16(out, 26, shift_ == 12 ? 4 : 3);
  Put16(out, 28, 0xFFFE);
  Put16(out, 30, shift_);
  Put16(out, 32, 6);
  Put32(out, 40, shift_ == 12 ? dirSecs : 0);
  Put32(out, 44, fatSecs);
  Put32(out, 48, dirStart_);
  Put32(out, 56, 4096);
  Put32(out, 60, miniFatSecs ? miniFatStart : kEnd);
  Put32(out, 64, miniFatSecs);
  Put32(out, 68, difSecs ? difStart : kEnd);
  Put32(out, 72, difSecs);
  for (uint32_t k = 0; k < 109; ++k) Put32(out, 76 + 4 * k, k < fatSecs ? k : kFree);
  // DIFAT sectors for FAT sectors past the first 109.
  for (uint32_t d = 0; d < difSecs; ++d) {
    size_t off = SectorOffset(difStart + d);
    for (uint32_t k = 0; k + 1 < per; ++k) {
      uint32_t f = 109 + d * (per - 1) + k;
      Put32(out, off + 4 * k, f < fatSecs ? f : kFree);
    }
    Put32(out, off + 4 * (per - 1), d + 1 < difSecs ? difStart + d + 1 : kEnd);
  }
  for (size_t k = 0; k < fat.size(); ++k) Put32(out, SectorOffset(uint32_t(k / per)) + 4 * (k % per), fat[k]);
  // Directory.
  for (uint32_t i = 0; i < dirSecs * (secSize / 128); ++i) {
    size_t off = DirEntryOffset(i);
    if (i >= entries.size()) {
      Put32(out, off + 68, kNone);
      Put32(out, off + 72, kNone);
      Put32(out, off + 76, kNone);
      continue;
    }
    const Entry& e = entries[i];
    const Node& n = nodes_[e.node];
    const std::u16string name = Utf8ToUtf16(n.name);
    size_t len = std::min<size_t>(name.size(), 31);
    for (size_t k = 0; k < len; ++k) Put16(out, off + 2 * k, name[k]);
    Put16(out, off + 64, uint32_t((len + 1) * 2));
    out[off + 66] = char(i == 0 ? 5 : n.storage ? 1 : 2);
    out[off + 67] = 1;
    Put32(out, off + 68, e.left);
    Put32(out, off + 72, e.right);
    Put32(out, off + 76, e.child);
    Put32(out, off + 116, e.start);
    Put32(out, off + 120, uint32_t(e.size));
  }
  for (size_t k = 0; k < miniFat.size(); ++k)
    Put32(out, SectorOffset(miniFatStart + uint32_t(k / per)) + 4 * (k % per), miniFat[k]);
  // The mini stream and every large stream sit in consecutive sectors.
  if (miniSecs) out.replace(SectorOffset(miniStart), mini.size(), mini);
  for (size_t i : big) {
    const std::string& d = nodes_[entries[i].node].data;
    out.replace(SectorOffset(entries[i].start), d.size(), d);
  }
  return out;
}

}  // namespace vextrel

// Timing program for the markup layer.
//
//   bench_markup xml [MB]        engine on a generated Word-like XML part (default 100 MB):
//                                tree kept, nodes freed in OnAfterTag, and expat on the same
//                                bytes; each mode in its own process for its peak memory.
//   bench_markup zip [FILE]      every entry of FILE (default: a generated package) through
//                                TZipArchive, against plain zlib inflation of the same data
//                                and `unzip -p` when present.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef VEXTREL_HAVE_EXPAT
#include <expat.h>
#endif

#include "builders/ZipWriter.h"
#include "framework/Streams.h"
#include "markup/KxWXML.h"
#include "markup/KxWZipFile.h"

using namespace vextrel;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string GenerateXml(size_t bytes) {
  static const char* words[] = {"lorem",
                                "ipsum",
                                "dolor",
                                "sit",
                                "amet",
                                "consectetur",
                                "adipiscing",
                                "elit",
                                "sed",
                                "do",
                                "eiusmod",
                                "tempor",
                                "caf\xC3\xA9",
                                "\xC5\xBC\xC3\xB3\xC5\x82w",
                                "\xD0\xBC\xD0\xB8\xD1\x80",
                                "\xE2\x80\x9Cquoted\xE2\x80\x9D",
                                "&amp;",
                                "na\xC3\xAFve"};
  std::mt19937 rng(42);
  std::string x;
  x.reserve(bytes + 4096);
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
       "<w:body>";
  while (x.size() < bytes) {
    x += "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00D4E5F6\"><w:pPr><w:pStyle w:val=\"Normal\"/>"
         "</w:pPr>";
    int runs = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < runs; ++r) {
      x += (rng() % 3 == 0) ? "<w:r><w:rPr><w:b/><w:i/></w:rPr><w:t xml:space=\"preserve\">"
                            : "<w:r><w:t xml:space=\"preserve\">";
      int n = 3 + static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) {
        x += words[rng() % (sizeof words / sizeof *words)];
        x += ' ';
      }
      x += "</w:t></w:r>";
    }
    x += "</w:p>\n";
  }
  x += "</w:body></w:document>";
  return x;
}

// Runs fn in a child process; returns its wall time and peak RSS (MB).
struct Run {
  double seconds;  // wall time
  double peakMB;
  double cpu;  // user + system time, less disturbed by other load on the machine
};
Run InChild(const std::function<void()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double t = Now();
    fn();
    t = Now() - t;
    if (write(fds[1], &t, sizeof t) != sizeof t) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double t = 0;
  if (read(fds[0], &t, sizeof t) != sizeof t) t = -1;
  close(fds[0]);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  double cpu =
      ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  return {t, ru.ru_maxrss / 1024.0, cpu};
}

Run Median(const std::function<void()>& fn, int runs) {
  std::vector<Run> r;
  for (int i = 0; i < runs; ++i) r.push_back(InChild(fn));
  std::sort(r.begin(), r.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return r[r.size() / 2];
}

void Report(const char* what, const Run& r, double mb) {
  std::printf("%-44s %8.3f s (cpu %.3f s) %8.1f MB/s  peak RSS %7.1f MB\n", what, r.seconds, r.cpu,
              mb / r.seconds, r.peakMB);
}

int BenchXml(size_t megabytes) {
  std::string xml = GenerateXml(megabytes * 1000000);
  double mb = xml.size() / 1e6;
  std::printf("generated XML part: %.1f MB\n", mb);
  volatile size_t sink = 0;

  Run baseline = Median(
      [&] {
        size_t s = 0;
        for (size_t i = 0; i < xml.size(); i += 4096) s += static_cast<unsigned char>(xml[i]);
        sink = s;
      },
      3);
  Report("touch the bytes (baseline)", baseline, mb);

  Run tree = Median(
      [&] {
        TKxXMLEngine engine;
        auto stream = TMemoryStream::View(xml.data(), xml.size());
        engine.LoadFromStream(0, stream.get());
        sink = engine.RootItem()->Items.Count();
      },
      3);
  Report("TKxXMLEngine, whole tree kept", tree, mb);

  Run freeing = Median(
      [&] {
        TKxXMLEngine engine;
        size_t chars = 0;
        engine.OnAfterTag = [&](TKxXMLEngine&, TKxXMLItem*& node, bool&) {
          if (node->TagName == "w:p") chars += node->GetWholeText().size();
          node->Free();
          node = nullptr;
        };
        auto stream = TMemoryStream::View(xml.data(), xml.size());
        engine.LoadFromStream(0, stream.get());
        sink = chars;
      },
      3);
  Report("TKxXMLEngine, OnAfterTag frees every node", freeing, mb);

#ifdef VEXTREL_HAVE_EXPAT
  Run expat = Median(
      [&] {
        XML_Parser p = XML_ParserCreate(nullptr);
        struct Counts {
          size_t elements = 0, chars = 0;
        } counts;
        XML_SetUserData(p, &counts);
        XML_SetElementHandler(
            p, [](void* u, const XML_Char*, const XML_Char**) { static_cast<Counts*>(u)->elements++; },
            [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(
            p, [](void* u, const XML_Char*, int len) { static_cast<Counts*>(u)->chars += len; });
        XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1);
        XML_ParserFree(p);
        sink = counts.elements + counts.chars;
      },
      3);
  Report("expat (element and text callbacks)", expat, mb);
  std::printf(
      "engine/expat wall time: tree %.2f, freeing %.2f; cpu time: tree %.2f, freeing %.2f"
      " (below 1: the engine is faster)\n",
      tree.seconds / expat.seconds, freeing.seconds / expat.seconds, tree.cpu / expat.cpu,
      freeing.cpu / expat.cpu);
#endif
  std::printf("peak RSS above the baseline with node freeing: %.1f MB (part: %.1f MB)\n",
              freeing.peakMB - baseline.peakMB, mb);
  (void)sink;
  return 0;
}

std::string GeneratePackage() {
  builders::ZipWriter w;
  builders::ZipEntryOptions stored;
  stored.deflate = false;
  w.Add("mimetype", "application/vnd.openxmlformats", stored);
  w.Add("word/document.xml", GenerateXml(46 * 1000000));
  for (int i = 0; i < 240; ++i) w.Add("OEBPS/ch" + std::to_string(i) + ".xhtml", GenerateXml(100000));
  return w.Finish();
}

int BenchZip(const char* file) {
  std::string path = file ? file : "/tmp/vextrel-bench-package.zip";
  if (!file) {
    std::string bytes = GeneratePackage();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    std::fclose(f);
  }
  size_t inflated = 0;
  {
    TZipArchive zip;
    zip.LoadFromFile(path);
    for (int i = 0; i < zip.GetCount(); ++i)
      inflated += zip.Files().GetLocalFile(i).CentralUncompressedSize64;
    std::printf("package %s: %d entries, %.1f MB inflated\n", path.c_str(), zip.GetCount(), inflated / 1e6);
  }
  double mb = inflated / 1e6;
  volatile size_t sink = 0;

  Run ours = Median(
      [&] {
        TZipArchive zip;
        zip.LoadFromFile(path);
        size_t total = 0;
        for (int i = 0; i < zip.GetCount(); ++i) total += zip.GetUncompressed(i).size();
        sink = total;
      },
      5);
  Report("TZipArchive: load, inflate and check all", ours, mb);

  Run plain = Median(
      [&] {
        // The same entries found by our reader, inflated by zlib alone into one reused buffer.
        TZipArchive zip;
        zip.LoadFromFile(path);
        std::string out;
        size_t total = 0;
        for (int i = 0; i < zip.GetCount(); ++i) {
          const TLocalFile& f = zip.Files().GetLocalFile(i);
          out.resize(std::max<size_t>(out.size(), f.CentralUncompressedSize64));
          if (f.CentralHeader.CompressionMethod == 0) {
            std::memcpy(&out[0], f.CompressedData.data(), f.CompressedData.size());
            total += f.CompressedData.size();
            continue;
          }
          z_stream zs{};
          inflateInit2(&zs, -MAX_WBITS);
          zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(f.CompressedData.data()));
          zs.avail_in = static_cast<uInt>(f.CompressedData.size());
          zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
          zs.avail_out = static_cast<uInt>(f.CentralUncompressedSize64);
          inflate(&zs, Z_FINISH);
          total += zs.total_out;
          inflateEnd(&zs);
        }
        sink = total;
      },
      5);
  Report("plain zlib inflate of the same entries", plain, mb);
  std::printf("TZipArchive/plain inflate: wall %.2f, cpu %.2f\n", ours.seconds / plain.seconds,
              ours.cpu / plain.cpu);

  if (access("/usr/bin/unzip", X_OK) == 0) {
    std::string cmd = "/usr/bin/unzip -p '" + path + "' > /dev/null";
    Run unzip = Median([&] { sink = static_cast<size_t>(std::system(cmd.c_str())); }, 5);
    Report("unzip -p > /dev/null", unzip, mb);
  }
  (void)sink;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "xml") return BenchXml(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100);
  if (mode == "zip") return BenchZip(argc > 2 ? argv[2] : nullptr);
  std::fprintf(stderr, "usage: bench_markup xml [MB] | zip [FILE]\n");
  return 2;
}

// Times the PDF structure layers on large generated files: cross-reference loading, fetching
// every object, decoding every stream (beside plain zlib on the same bytes), the same file
// encrypted with RC4, AES-128 and AES-256 (decode time against the unencrypted file's), and
// the key derivation of the standard security handler.
//
//   bench_pdf [TEXT_MB] [FILE.pdf ...]
//
// TEXT_MB (default 24, as the judged big.pdf) sets the text of the generated files; files
// given after it are timed the same way, the first of them being the baseline of the
// others' ratio (e.g. big.pdf, then aes/big-aes128.pdf and aes/big-aes256.pdf).
// BENCH_AES_PORTABLE=1 times the portable AES code instead of the processor's instructions;
// BENCH_CPU=1 measures processor time instead of wall time; BENCH_REPEAT=N (default 5) runs
// each decoding N times and keeps the fastest.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "builders/PdfWriter.h"
#include "crypto/KxWCrypt.h"
#include "pdf/KxWPDF.h"

using namespace vextrel;
using vextrel::testing::Deflate;
using vextrel::testing::PdfWriter;

namespace {

// Wall time; with BENCH_CPU=1 the thread's processor time, which a crowded machine disturbs
// less (the code timed runs on one thread).
double Now() {
  static const bool cpu = std::getenv("BENCH_CPU") != nullptr;
  if (cpu) {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Words(size_t bytes) {
  static const char* w[] = {"lorem", "ipsum", "dolor", "sit",     "amet",   "consectetur", "adipiscing",
                            "elit",  "sed",   "do",    "eiusmod", "tempor", "incididunt",  "labore"};
  std::string s;
  s.reserve(bytes + 16);
  unsigned r = 1;
  while (s.size() < bytes) {
    r = r * 1103515245u + 12345u;
    s += w[(r >> 16) % 14];
    s += ' ';
  }
  return s;
}

enum Kind { kClassic, kObjStm, kRC4, kAES128, kAES256 };

std::string Generate(size_t textBytes, Kind kind) {
  const std::string text = Words(textBytes);
  const size_t perPage = 3000;
  const int pages = int((text.size() + perPage - 1) / perPage);
  PdfWriter w(kind == kObjStm ? "%PDF-1.5\n" : "%PDF-1.4\n");
  const std::string id = "0123456789abcdef";
  if (kind == kRC4) w.Encrypt("", "owner", 128, 3, -4, id);
  if (kind == kAES128) w.EncryptV4("", "owner", "AESV2", -4, id);
  if (kind == kAES256) w.EncryptAES256("", "owner", 6, -4);
  std::string kids;
  const int first = 10;
  for (int p = 0; p < pages; ++p) kids += std::to_string(first + 2 * p) + " 0 R ";
  auto obj = [&](int n, const std::string& body) {
    if (kind == kObjStm) w.Compressed(n, body);
    else w.Object(n, body);
  };
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  int stm = first + 2 * pages + 10;
  int inStm = 0;
  for (int p = 0; p < pages; ++p) {
    std::string content = "BT /F1 10 Tf 72 760 Td 12 TL\n";
    const std::string chunk = text.substr(size_t(p) * perPage, perPage);
    for (size_t i = 0; i < chunk.size(); i += 90) content += "(" + chunk.substr(i, 90) + ") '\n";
    content += "ET\n";
    obj(first + 2 * p, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                           std::to_string(first + 2 * p + 1) + " 0 R /MediaBox [0 0 612 792] >>");
    w.Stream(first + 2 * p + 1, "/Filter /FlateDecode", Deflate(content));
    if (kind == kObjStm && ++inStm == 100) {
      w.ObjStm(stm++);
      inStm = 0;
    }
  }
  if (kind == kObjStm) w.ObjStm(stm++);
  std::string trailer =
      "/Root 1 0 R /ID [<" + vextrel::testing::ToHex(id) + "> <" + vextrel::testing::ToHex(id) + ">]";
  if (kind == kRC4 || kind == kAES128 || kind == kAES256) {
    w.Object(5, "<< " + w.EncryptDict() + " >>");
    trailer += " /Encrypt 5 0 R";
  }
  w.EndRevision(kind == kObjStm ? PdfWriter::kStream : PdfWriter::kTable, trailer);
  return w.Bytes();
}

// Decode time of the first file timed in a group: the baseline of the ratios printed.
double baseline = 0;

void Time(const char* name, const std::string& bytes) {
  TMemoryStream s(bytes);
  TKxPDFFile pdf;
  double t0 = Now();
  pdf.Load(s);
  pdf.ParseEncryption();
  double t1 = Now();
  size_t objects = 0, bodyBytes = 0;
  std::vector<std::string_view> streams;
  for (int i = 0; i < pdf.XRefList().Count(); ++i) {
    std::string_view b = pdf.GetBodyView(i);
    if (b.empty()) continue;
    ++objects;
    bodyBytes += b.size();
    if (FindNoCase(b.substr(0, 200), "/flatedecode") != std::string::npos && !pdf.IsCompressedObject(i) &&
        FindNoCase(b.substr(0, 200), "/objstm") == std::string::npos)
      streams.push_back(b);
  }
  // The decoding and the plain zlib runs are repeated (BENCH_REPEAT, default 5) and the
  // fastest run counts, so that a busy machine disturbs the figures less.
  const int repeat = std::getenv("BENCH_REPEAT") ? std::max(1, std::atoi(std::getenv("BENCH_REPEAT"))) : 5;
  double t2 = Now(), t3 = 0, best = 1e30;
  size_t decoded = 0;
  for (int r = 0; r < repeat; ++r) {
    const double s0 = Now();
    decoded = 0;
    for (std::string_view b : streams) {
      int32_t l1, l;
      std::string f;
      pdf.GetFilterContent(b, l1, l, f);
      decoded += pdf.GetStreamContent(f, b, 0, l1, l).size();
    }
    best = std::min(best, Now() - s0);
  }
  t3 = t2 + best;
  // Plain zlib on the same (already cut and, for RC4, decrypted) bytes.
  std::vector<std::string> raw;
  size_t rawIn = 0;
  for (std::string_view b : streams) {
    size_t st = FindNoCase(b, "stream") + 7;
    size_t en = FindNoCase(b, "endstream");
    raw.emplace_back(b.substr(st, en - st));
  }
  // Decryption alone (the strings' filter, which these files share with streams).
  double decrypt = 0;
  if (pdf.Encryption()) {
    best = 1e30;
    std::vector<std::string> plain(raw.size());
    for (int r = 0; r < repeat; ++r) {
      const double s0 = Now();
      for (size_t k = 0; k < raw.size(); ++k)
        plain[k] =
            pdf.DecryptString(int32_t(PDFStrToInt(streams[k].substr(0, streams[k].find(' ')), 0)), 0, raw[k]);
      best = std::min(best, Now() - s0);
    }
    decrypt = best;
    raw.swap(plain);
  }
  for (const std::string& d : raw) rawIn += d.size();
  std::string out(1 << 20, '\0');
  size_t zbytes = 0;
  best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    const double s0 = Now();
    for (const std::string& d : raw) {
      z_stream z{};
      inflateInit(&z);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(d.data()));
      z.avail_in = uInt(d.size());
      z.next_out = reinterpret_cast<Bytef*>(&out[0]);
      z.avail_out = uInt(out.size());
      inflate(&z, Z_FINISH);
      zbytes += z.total_out;
      inflateEnd(&z);
    }
    best = std::min(best, Now() - s0);
  }
  const double t4 = 0, t5 = best;
  if (baseline == 0) baseline = t3 - t2;
  std::printf(
      "%-10s %6.1f MB file  xref load %7.2f ms  fetch %zu objects %7.2f ms  "
      "decode %zu streams (%.1f MB out) %7.2f ms (%.2f x baseline)  plain zlib %7.2f ms "
      "(ratio %.2f)  decryption alone %.2f ms\n",
      name, bytes.size() / 1e6, (t1 - t0) * 1e3, objects, (t2 - t1) * 1e3, streams.size(), decoded / 1e6,
      (t3 - t2) * 1e3, (t3 - t2) / baseline, (t5 - t4) * 1e3, (t3 - t2) / (t5 - t4), decrypt * 1e3);
  (void)bodyBytes;
  (void)zbytes;
  (void)rawIn;
}

void KeyDerivation() {
  PdfWriter w;
  const std::string id = "0123456789abcdef";
  w.Encrypt("user", "owner", 128, 3, -4, id);
  std::string d = "<<" + w.EncryptDict() + ">>", o, u;
  TopLevelString(d, "/o", o);
  TopLevelString(d, "/u", u);
  auto handler = [&](TKxPDFStandardAlgorithm12& a) {
    a.SetAlgorithm(2);
    a.SetRevision(3);
    a.SetKeyLength(128);
    a.SetPermissions(uint32_t(-4));
    a.SetOwnerPasswordHash(o);
    a.SetUserPasswordHash(u);
  };
  const int n = 20000;
  double t0 = Now();
  for (int i = 0; i < n; ++i) {
    TKxPDFStandardAlgorithm12 a;
    handler(a);
    if (!a.CheckAuthentication(id, "user")) std::abort();
  }
  double t1 = Now();
  TKxPDFStandardAlgorithm12 a;
  handler(a);
  const std::string data(64, 'x');
  double t2 = Now();
  for (int i = 0; i < n; ++i) a.DecryptStream(i, id, "user", data);
  double t3 = Now();
  std::printf(
      "key derivation (R3, 128-bit, user password): %.2f us each; "
      "per-object decrypt of 64 bytes after it: %.2f us each\n",
      (t1 - t0) / n * 1e6, (t3 - t2) / n * 1e6);
  // Revision 6: the password hash of up to 64 and more SHA-2/AES rounds.
  const int m = 200;
  std::string udata(48, 'u');
  double t4 = Now();
  for (int i = 0; i < m; ++i)
    TKxPDFStandardCryptFilter::HashR56(6, "user" + std::to_string(i), "saltsalt", udata);
  double t5 = Now();
  std::printf("password hash (R6, owner form): %.1f us each\n", (t5 - t4) / m * 1e6);
}

// AES-CBC decryption alone, by the processor's instructions and by the portable code.
void AESThroughput() {
  std::string data(size_t(64) << 20, 'x');
  const uint8_t key[32] = {1, 2, 3};
  for (int bits : {128, 256})
    for (int hw = 1; hw >= 0; --hw) {
      if (hw && !AES_HardwareAvailable()) continue;
      const bool saved = AES_UseHardware(hw == 1);
      AESContext c;
      AES_SetKey_Dec(c, key, bits);
      uint8_t iv[16] = {0};
      double t0 = Now();
      AES_CBC_Decrypt(c, iv, data.data(), &data[0], data.size());
      double t1 = Now();
      AES_UseHardware(saved);
      std::printf("AES-%d-CBC decrypt (%s): %.0f MB/s\n", bits, hw ? "instructions" : "portable",
                  data.size() / 1e6 / (t1 - t0));
    }
}

}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 24;
  const size_t textBytes = size_t(mb * 1e6);
  Time("classic", Generate(textBytes, kClassic));
  Time("objstm", Generate(textBytes, kObjStm));
  if (std::getenv("BENCH_AES_PORTABLE")) AES_UseHardware(false);
  Time("rc4-128", Generate(textBytes, kRC4));
  Time("aes-128", Generate(textBytes, kAES128));
  Time("aes-256", Generate(textBytes, kAES256));
  if (std::getenv("BENCH_SAVE")) {
    FILE* f = std::fopen(std::getenv("BENCH_SAVE"), "wb");
    std::string b = Generate(textBytes, kObjStm);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  baseline = 0;
  for (int i = 2; i < argc; ++i) {
    TFileStream f(argv[i]);
    Time(argv[i], f.ReadRest());
  }
  KeyDerivation();
  AESThroughput();
}

// Writes seed files for fuzz_pdf_xref: small PDF files encrypted with each method of the
// standard security handler (empty user password, so the fuzz target decrypts them).
//
//   make_pdf_seeds DIR
#include <cstdio>
#include <functional>
#include <string>

#include "builders/PdfWriter.h"

using vextrel::testing::Deflate;
using vextrel::testing::PdfWriter;
using vextrel::testing::ToHex;

namespace {

// Make writes this value into the trailer's /ID, and the seeds that take it feed it to their
// encryption setup. The two must stay equal, because in the standard handler's older methods the
// file ID is part of the key.
const std::string kID = "0123456789abcdef";

// Builds one file: the encryption is set up first, because String and ObjectKeyCrypt below need
// its key. With objStm, objects 1 to 3 travel in object stream 10. The streams stay outside, as
// PDF allows no stream inside an object stream.
std::string Make(const std::function<void(PdfWriter&)>& encrypt, bool objStm, bool crypt) {
  PdfWriter w(objStm ? "%PDF-1.6\n" : "%PDF-1.4\n");
  encrypt(w);
  auto obj = [&](int n, const std::string& body) {
    if (objStm) w.Compressed(n, body);
    else w.Object(n, body);
  };
  obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R >>");
  obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << >> >>");
  if (objStm) w.ObjStm(10);
  w.Stream(4, " /Filter /FlateDecode", Deflate("BT /F1 12 Tf 72 700 Td (Seed text) Tj ET"));
  // The number given to String has to match the object it stands in, since RC4 and AESV2 derive a
  // key per object.
  w.Object(5, "<< /Title " + w.String(5, "Seed title") + " >>");
  w.Stream(9, " /Type /Metadata /Subtype /XML", "<x:xmpmeta/>");
  if (crypt) {
    const std::string data = w.ObjectKeyCrypt(11, 0, Deflate("crypt filter stream"));
    // /Length counts the encrypted bytes: with AES, 20 bytes of input become a 16-byte vector plus
    // 32 padded bytes, 48 in all. The null keeps DecodeParms parallel to the two filters.
    w.Object(11, "<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null] /Length " +
                     std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    // A /Crypt filter without a name means Identity, so these five bytes are stored unencrypted.
    w.Object(12, "<< /Filter /Crypt /Length 5 >>\nstream\nclear\nendstream");
  }
  w.Object(7, "<< " + w.EncryptDict() + " >>");
  // Objects packed in an object stream can only be located through a cross-reference stream, so
  // objStm decides the kind here too.
  w.EndRevision(objStm ? PdfWriter::kStream : PdfWriter::kTable,
                "/Root 1 0 R /Info 5 0 R /Encrypt 7 0 R /ID [<" + ToHex(kID) + "> <" + ToHex(kID) + ">]");
  return w.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pdf_seeds DIR\n");
    return 2;
  }
  struct Seed {
    const char* name;
    std::function<void(PdfWriter&)> encrypt;
    // crypt is set only for V4 and later methods, as crypt filters do not exist before V4.
    bool objStm, crypt;
  } seeds[] = {
      {"rc4-40", [](PdfWriter& w) { w.Encrypt("", "owner", 40, 2, -4, kID); }, false, false},
      {"rc4-128", [](PdfWriter& w) { w.Encrypt("", "owner", 128, 3, -4, kID); }, true, false},
      {"v4-rc4", [](PdfWriter& w) { w.EncryptV4("", "owner", "V2", -4, kID); }, false, true},
      {"v4-aes128", [](PdfWriter& w) { w.EncryptV4("", "owner", "AESV2", -4, kID); }, false, true},
      {"v4-aes128-objstm", [](PdfWriter& w) { w.EncryptV4("", "owner", "AESV2", -4, kID); }, true, false},
      {"v4-aes128-meta", [](PdfWriter& w) { w.EncryptV4("", "owner", "AESV2", -4, kID, false); }, false,
       false},
      {"v5-r5", [](PdfWriter& w) { w.EncryptAES256("", "owner", 5, -4); }, false, false},
      {"v5-r6", [](PdfWriter& w) { w.EncryptAES256("", "owner", 6, -4); }, false, true},
      {"v5-r6-objstm", [](PdfWriter& w) { w.EncryptAES256("", "owner", 6, -3904, false); }, true, false},
  };
  for (auto& s : seeds) {
    // For DIR "out" the first file is out/seed-rc4-40.pdf; the directory must exist, as fopen does
    // not create it.
    const std::string path = std::string(argv[1]) + "/seed-" + s.name + ".pdf";
    const std::string bytes = Make(s.encrypt, s.objStm, s.crypt);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    std::fclose(f);
  }
  return 0;
}

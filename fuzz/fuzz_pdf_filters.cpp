// Runs every stream filter, the predictors, the text routines, AES-CBC decryption (both
// paths, which must agree) and the password preparation on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/KxWCrypt.h"
#include "framework/Exceptions.h"
#include "pdf/KxWPDF.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  TKxPDFPredictor p;
  const int predictors[] = {0, 2, 10, 12, 15};
  p.Predictor = predictors[data[0] % 5];
  p.Columns = 1 + data[1] % 40;
  p.Colors = 1 + (data[2] >> 4) % 4;
  const int bpcs[] = {1, 2, 4, 8, 16, 8, 8, 8};
  p.BitsPerComponent = bpcs[data[2] % 8];
  std::string_view in(reinterpret_cast<const char*>(data) + 3, size - 3);
  const uint64_t limit = uint64_t(8) << 20;
  for (const char* name : {"/flatedecode", "/asciihexdecode", "/ascii85decode", "/lzwdecode", "/dctdecode"}) {
    try {
      int32_t decoded = data[1] & 1 ? 0 : int32_t(data[1]);
      std::string out = DecodeContentByFilter(name, in, int32_t(in.size()), decoded, p, limit);
      if (out.size() > limit) __builtin_trap();
    } catch (const Exception&) {
    }
  }
  if (in.size() >= 32) {
    AESContext aes;
    AES_SetKey_Dec(aes, in.data(), data[0] & 1 ? 256 : 128);
    std::string out[2];
    for (int hw = 0; hw < 2; ++hw) {
      const bool saved = AES_UseHardware(hw == 1);
      uint8_t iv[16] = {data[1]};
      out[hw].assign(in.substr(16));
      AES_CBC_Decrypt(aes, iv, out[hw].data(), &out[hw][0], out[hw].size());
      AES_UseHardware(saved);
    }
    if (out[0] != out[1]) __builtin_trap();
  }
  const std::string password(in.substr(0, 300));
  TKxPDFStandardEncryption::SASLprepPassword(password);
  TKxPDFStandardEncryption::PDFDocEncodePassword(password);
  std::vector<uint8_t> dest(4096);
  TKxWLZWDecoder lzw;
  lzw.DecodeGIF(data, dest.data(), int(size), int(dest.size()));
  lzw.DecodeTIFF(data, dest.data(), int(size), int(dest.size()));
  std::string s(in);
  std::string t = s;
  GetLastLine(t, data[0] % 16, true);
  RefBodyView(s, "obj", data[0] & 1, true);
  UnescapeString(t);
  ConvertHexStrings(t, true);
  ExtractStringText(s);
  std::string out;
  ParsePDFString(s, out);
  TopLevelNumber(s, "/v", 0);
  GetTagValue("/type", s);
  NextNameToken(t);
  while (!t.empty() && !NextListToken(t).empty()) {
  }
  return 0;
}

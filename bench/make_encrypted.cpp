// Saves an Office Open XML package with a password the way Office does (for bench/crypt.sh):
//
//   make_encrypted IN OUT PASSWORD [agile|standard]
//
// agile (default): SHA-512 with 100,000 spins, AES-256 in CBC, the data-integrity HMAC;
// standard: AES-128 in ECB with the SHA-1 key. The password is taken as ASCII.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "builders/OfficeCryptWriter.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_encrypted IN OUT PASSWORD [agile|standard]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::fprintf(stderr, "make_encrypted: cannot read %s\n", argv[1]);
    return 1;
  }
  const bool standard = argc > 4 && std::string(argv[4]) == "standard";
  vextrel::testing::AgileOptions agile;
  agile.spinCount = 100000;
  const std::string out = standard ? vextrel::testing::EncryptStandard(package, argv[3])
                                   : vextrel::testing::EncryptAgile(package, argv[3], agile);
  std::ofstream o(argv[2], std::ios::binary);
  o.write(out.data(), std::streamsize(out.size()));
  return o ? 0 : 1;
}

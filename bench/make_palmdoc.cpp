// Writes a PalmDoc book made from a text file: make_palmdoc TEXT BOOK [--uncompressed]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "builders/PalmDocWriter.h"

// The text is read whole before the book is made. Exit status 2 means missing arguments, 1 a file
// that failed.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_palmdoc TEXT BOOK [--uncompressed]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_palmdoc: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  vextrel::builders::PalmDocOptions o;
  // Only this exact word in third place turns compression off; any other third argument is ignored
  // and the book is compressed.
  o.compress = !(argc > 3 && std::strcmp(argv[3], "--uncompressed") == 0);
  std::string book = vextrel::builders::MakePalmDoc(ss.str(), o);
  std::ofstream out(argv[2], std::ios::binary);
  out << book;
  return out ? 0 : 1;
}

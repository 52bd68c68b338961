// Writes the test builders' small document of each format with a reader into a folder, for
// the Python package's tests: <type>.bin, each holding the word "kiwi"; and the builders'
// documents that fail to read, under their own names in failing/; damaged.pdf, read with a
// warning.
#include <sys/stat.h>

#include <fstream>
#include <iostream>

#include "builders/Documents.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_documents DIR\n";
    return 2;
  }
  for (const auto& [type, bytes] : vextrel::builders::OneOfEachFormat()) {
    std::ofstream out(std::string(argv[1]) + "/" + type + ".bin", std::ios::binary);
    out << bytes;
    if (!out) return 1;
  }
  {
    // A document its reader reads with a warning.
    std::ofstream out(std::string(argv[1]) + "/damaged.pdf", std::ios::binary);
    out << vextrel::builders::MakeDamagedPdf();
    if (!out) return 1;
  }
  const std::string failing = std::string(argv[1]) + "/failing";
  ::mkdir(failing.c_str(), 0755);
  for (const auto& [name, bytes] : vextrel::builders::FailingDocuments()) {
    std::ofstream out(failing + "/" + name, std::ios::binary);
    out << bytes;
    if (!out) return 1;
  }
  return 0;
}

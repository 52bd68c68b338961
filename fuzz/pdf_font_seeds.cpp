// Cuts seeds for fuzz_pdf_cmap out of real PDF files: every font's ToUnicode CMap (as a mode 0
// and a mode 2 input) and embedded program (mode 1), and each whole file (mode 3).
// Build and run from the top of the tree after tools/build.sh:
//   g++ -std=c++17 -O1 -I. fuzz/pdf_font_seeds.cpp build/libvextrel.a -lz -ldeflate -o /tmp/seeds
//   /tmp/seeds SEED_DIR ../shared/corpus/pdf/*.pdf
#include <fstream>
#include <string>

#include "framework/Streams.h"
#include "pdf/PDFFonts.h"
#include "pdf/PDFXRef.h"

using namespace vextrel;

namespace {
int count = 0;
void Put(const std::string& dir, char mode, const std::string& s) {
  if (s.empty()) return;
  std::ofstream o(dir + "/seed" + std::to_string(count++), std::ios::binary);
  o.put(mode);
  o << s;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string dir = argv[1];
  for (int a = 2; a < argc; ++a) {
    try {
      TFileStream s(argv[a]);
      std::string whole(size_t(s.Size()), '\0');
      s.ReadBuffer(whole.data(), whole.size());
      Put(dir, 3, whole);
      TMemoryStream m(whole);
      TKxPDFFile f;
      f.Load(m);
      f.ParseEncryption();
      TKxPDFFonts fonts;
      for (int i = 1; i < f.XRefList().Count(); ++i) {
        if (f.GetBodyView(i).find("/Font") == std::string_view::npos) continue;
        TKxPDFFont* font = fonts.GetFont(f, i, {}, "/F");
        Put(dir, 0, font->CMap());
        Put(dir, 1, font->CID());
        Put(dir, 2, font->CMap());
      }
    } catch (const std::exception&) {
    }
  }
  return 0;
}

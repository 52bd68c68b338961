// The library's front door: opens each document named on the command line, whatever its
// format, and prints its type, its title and author, its extra lists and its text.
#include <iostream>

#include "formats/Document.h"
#include "framework/CodePages.h"

int main(int argc, char** argv) {
  vextrel::OpenOptions options;  // format tfPlainText, no limit, auto type
  options.maxLength = 100000;    // text limit: the reader stops there
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      auto doc = vextrel::OpenDocument(argv[i], options);  // detects, reads; throws on failure
      std::cout << argv[i] << ": " << doc->Type() << " (" << doc->Entry()->description << ")\n";
      if (auto* p = doc->Properties())
        std::cout << "  title: " << p->Title << ", author: " << p->Author << "\n";
      for (const auto& [name, list] : doc->Lists())
        if (list && list->Count() > 0) std::cout << "  " << name << ": " << list->Count() << " item(s)\n";
      if (doc->HasPages()) std::cout << "  pages: " << doc->Pages().size() << "\n";
      std::cout << vextrel::Utf16ToUtf8(doc->Text().GetTextStr()) << "\n";
    } catch (const vextrel::Exception& e) {
      std::cerr << argv[i] << ": " << e.what() << "\n";
      status = 1;
    }
  }
  return status;
}

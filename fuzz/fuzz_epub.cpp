// Fuzz target: the EPUB reader. The first byte chooses the output format, the text limit
// and whether the rest is the whole package, or the package document, a content file or
// encryption.xml of a valid one.
#include <cstddef>
#include <cstdint>

#include "FuzzPackage.h"
#include "packages/MSWEPub.h"

using namespace vextrel;

namespace {

const char kContainer[] =
    "<container><rootfiles><rootfile full-path=\"OPS/content.opf\"/></rootfiles></container>";
const char kOpf[] =
    "<package><metadata><dc:title>T</dc:title><meta name=\"cover\" content=\"img\"/></metadata><manifest>"
    "<item id=\"c1\" href=\"../OPS/text/c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
    "<item id=\"img\" href=\"c.png\" media-type=\"image/png\"/></manifest>"
    "<spine><itemref idref=\"c1\"/></spine></package>";
const char kChapter[] = "<html><body><p>Some <em>text</em></p></body></html>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string bytes;
  switch (mode % 4) {
    case 0: bytes = rest; break;
    case 1:
      bytes = fuzz::StoredZip({{"META-INF/container.xml", kContainer},
                               {"OPS/content.opf", rest},
                               {"OPS/text/c1.xhtml", kChapter}});
      break;
    case 2:
      bytes = fuzz::StoredZip({{"META-INF/container.xml", kContainer},
                               {"OPS/content.opf", kOpf},
                               {"OPS/text/c1.xhtml", rest},
                               {"OPS/c.png", "png"}});
      break;
    default:
      bytes = fuzz::StoredZip({{"META-INF/container.xml", kContainer},
                               {"META-INF/encryption.xml", rest},
                               {"OPS/content.opf", kOpf},
                               {"OPS/text/c1.xhtml", kChapter}});
      break;
  }
  TKxWEPub doc;
  if (mode & 0x20) doc.SetParseItems({wpiText});
  fuzz::LoadReader(doc, bytes, mode >> 2, mode & 0x10, mode & 0x80);
  return 0;
}

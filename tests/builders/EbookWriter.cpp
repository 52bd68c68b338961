#include "builders/EbookWriter.h"

#include "builders/ZipWriter.h"

namespace vextrel {
namespace builders {

std::string FictionBook(const std::string& description, const std::string& bodies,
                        const std::string& encoding) {
  std::string out;
  if (!encoding.empty()) out = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n";
  out +=
      "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" xmlns:l=\"http://www.w3.org/1999/xlink\">";
  out += "<description>" + description + "</description>\n";
  out += bodies.compare(0, 5, "<body") == 0 ? bodies : "<body>" + bodies + "</body>";
  out += "\n</FictionBook>\n";
  return out;
}

std::string Xhtml(const std::string& bodyXml, const std::string& head) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>" +
         head + "</head>\n<body>" + bodyXml + "</body></html>\n";
}

void EPubWriter::AddItem(const std::string& id, const std::string& href, const std::string& mediaType,
                         bool inSpine, const std::string& properties) {
  manifest_ += "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + mediaType + "\"";
  if (!properties.empty()) manifest_ += " properties=\"" + properties + "\"";
  manifest_ += "/>\n";
  if (inSpine) spine_.push_back(id);
}

std::string EPubWriter::Finish() const {
  ZipWriter zip;
  ZipEntryOptions stored;
  stored.deflate = false;
  zip.Add("mimetype", "application/epub+zip", stored);
  if (hasContainer_)
    zip.Add("META-INF/container.xml",
            "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
            "<rootfile full-path=\"" +
                opfPath_ +
                "\" media-type=\"application/oebps-package+xml\"/>"
                "</rootfiles></container>");
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
      "version=\"3.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
      metadata_ + "</metadata>\n<manifest>\n" + manifest_ + "</manifest>\n";
  if (hasSpine_) {
    opf += "<spine>";
    for (const std::string& id : spine_) opf += "<itemref idref=\"" + id + "\"/>";
    opf += "</spine>\n";
  }
  opf += "</package>\n";
  zip.Add(opfPath_, opf);
  for (const File& f : files_) zip.Add(f.path, f.data);
  return zip.Finish();
}

}  // namespace builders
}  // namespace vextrel

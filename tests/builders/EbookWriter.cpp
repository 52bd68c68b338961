#include "builders/EbookWriter.h"

#include <algorithm>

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

std::string WithoutSpace(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

std::string CharacterData(const std::string& xml, const std::vector<std::string>& skipped) {
  std::string out;
  size_t skipDepth = 0;  // open elements inside a skipped one (0: not in one)
  size_t i = 0;
  auto localName = [&](size_t from) {
    size_t e = xml.find_first_of(" \t\r\n/>", from);
    std::string n = xml.substr(from, e - from);
    size_t colon = n.rfind(':');
    return colon == std::string::npos ? n : n.substr(colon + 1);
  };
  while (i < xml.size()) {
    if (xml.compare(i, 9, "<![CDATA[") == 0) {
      size_t e = xml.find("]]>", i);
      if (!skipDepth) out += xml.substr(i + 9, e - i - 9);
      i = e + 3;
    } else if (xml.compare(i, 4, "<!--") == 0) {
      i = xml.find("-->", i) + 3;
    } else if (xml[i] == '<') {
      const size_t e = xml.find('>', i);
      const bool end = xml[i + 1] == '/', empty = xml[e - 1] == '/';
      if (xml[i + 1] != '?' && xml[i + 1] != '!') {
        const std::string name = localName(i + (end ? 2 : 1));
        const bool skip = std::find(skipped.begin(), skipped.end(), name) != skipped.end();
        if (end && skipDepth) --skipDepth;
        else if (!end && !empty && (skipDepth || skip)) ++skipDepth;
      }
      i = e + 1;
    } else if (xml[i] == '&') {
      const size_t e = xml.find(';', i);
      const std::string ref = xml.substr(i + 1, e - i - 1);
      uint32_t c = ref == "amp" ? '&' : ref == "lt" ? '<' : ref == "gt" ? '>' : ref == "quot" ? '"' : '\'';
      if (ref[0] == '#')
        c = static_cast<uint32_t>(
            std::stoul(ref.substr(ref[1] == 'x' ? 2 : 1), nullptr, ref[1] == 'x' ? 16 : 10));
      if (!skipDepth) {
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else if (c < 0x800) {
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (c >> 12));
          out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      i = e + 1;
    } else {
      if (!skipDepth) out += xml[i];
      ++i;
    }
  }
  return WithoutSpace(out);
}

std::string EPubWriter::Finish() const {
  ZipWriter zip;
  ZipEntryOptions stored;
  stored.deflate = false;
  if (mimetype_ == kStoredFirst) zip.Add("mimetype", "application/epub+zip", stored);
  if (hasContainer_)
    zip.Add("META-INF/container.xml",
            "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
            "<rootfile full-path=\"" +
                opfPath_ +
                "\" media-type=\"application/oebps-package+xml\"/>"
                "</rootfiles></container>");
  const std::string p = prefix_.empty() ? "" : prefix_ + ":";
  std::string opf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "package xmlns" +
                    (prefix_.empty() ? "" : ":" + prefix_) +
                    "=\"http://www.idpf.org/2007/opf\" "
                    "version=\"3.0\"><" +
                    p + "metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + metadata_ + "</" + p +
                    "metadata>\n<" + p + "manifest>\n";
  std::string manifest = manifest_;
  if (!prefix_.empty())
    for (size_t at = manifest.find("<item "); at != std::string::npos; at = manifest.find("<item ", at + 2))
      manifest.insert(at + 1, p);
  opf += manifest + "</" + p + "manifest>\n";
  if (hasSpine_) {
    opf += "<" + p + "spine>";
    for (const std::string& id : spine_) opf += "<" + p + "itemref idref=\"" + id + "\"/>";
    opf += "</" + p + "spine>\n";
  }
  opf += "</" + p + "package>\n";
  zip.Add(opfPath_, opf);
  for (const File& f : files_) zip.Add(f.path, f.data);
  if (mimetype_ == kDeflatedLast) zip.Add("mimetype", "application/epub+zip");
  return zip.Finish();
}

}  // namespace builders
}  // namespace vextrel

// Builds small e-books in memory for tests: FictionBook files and EPUB packages (on the ZIP
// writer), with just the parts a test names.
#pragma once

#include <string>
#include <vector>

namespace vextrel {
namespace builders {

// A FictionBook file: the XML declaration (encoding given; none when empty), the root
// element, the description (its inner XML) and the bodies (their whole XML, or inner XML of
// one body when it does not start with "<body").
std::string FictionBook(const std::string& description, const std::string& bodies,
                        const std::string& encoding = "UTF-8");

// An XHTML content file whose body holds bodyXml.
std::string Xhtml(const std::string& bodyXml, const std::string& head = "<title>t</title>");

// The character data of an XML text, white space removed (to compare with a reader's text
// whatever its line breaks): the text outside tags, the predefined and numeric character
// references decoded, CDATA sections as they stand; comments, processing instructions and
// the elements named in skipped (by local name, with all they hold) left out.
std::string CharacterData(const std::string& xml, const std::vector<std::string>& skipped = {});
// Text with its white space removed.
std::string WithoutSpace(const std::string& text);

class EPubWriter {
 public:
  // The package document's path (default "OEBPS/content.opf"); hrefs are relative to it.
  void SetPackagePath(const std::string& path) { opfPath_ = path; }
  // Inner XML of <metadata>.
  void SetMetadata(const std::string& xml) { metadata_ = xml; }
  // A manifest item. inSpine appends it to the spine, in call order.
  void AddItem(const std::string& id, const std::string& href, const std::string& mediaType,
               bool inSpine = true, const std::string& properties = "");
  // An item's spine entry out of call order (call with inSpine = false before).
  void AddSpine(const std::string& idref) { spine_.push_back(idref); }
  // A spine element is written (default); false leaves it out.
  void SetHasSpine(bool v) { hasSpine_ = v; }
  // Any other entry of the package (content files, images, META-INF/encryption.xml), at its
  // path from the package root.
  void AddFile(const std::string& path, const std::string& data) { files_.push_back({path, data}); }
  // Leaves META-INF/container.xml out.
  void SetHasContainer(bool v) { hasContainer_ = v; }
  // The package document's elements with a namespace prefix ("opf": <opf:package>, ...).
  void SetPrefix(const std::string& prefix) { prefix_ = prefix; }
  // The "mimetype" entry: stored as the first entry (default), deflated after the others
  // (as some writers make it), or left out.
  enum Mimetype { kStoredFirst, kDeflatedLast, kNoMimetype };
  void SetMimetype(Mimetype m) { mimetype_ = m; }
  // The whole package.
  std::string Finish() const;

 private:
  struct File {
    std::string path, data;
  };
  std::string opfPath_ = "OEBPS/content.opf";
  std::string metadata_;
  std::string manifest_;
  std::vector<std::string> spine_;
  std::vector<File> files_;
  bool hasSpine_ = true, hasContainer_ = true;
  std::string prefix_;
  Mimetype mimetype_ = kStoredFirst;
};

}  // namespace builders
}  // namespace vextrel

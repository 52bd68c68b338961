// The reader of MS Word 2007 XML documents (.docx, .docm, .dotx): a ZIP package of
// WordprocessingML parts, also when stored inside an OLE compound file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/KxWPackage.h"
#include "markup/KxWXML.h"
#include "markup/KxWZipFile.h"
#include "word/MSWord.h"
#include "word/MSWordXLists.h"

namespace vextrel {

// An Office document saved with a password: a compound file holding the encrypted package
// ("EncryptionInfo", "EncryptedPackage") in place of the package itself.
inline constexpr const char* strFileIsEncryptedPackage =
    "File %s is an encrypted (password-protected) Office document: its content cannot be read";

class TMSWordXDocument : public TMSCustomWordDocument {
 public:
  TMSWordXDocument();
  ~TMSWordXDocument() override;

  void LoadFromFile(const std::string& fileName) override;
  void LoadFromStream(TStream& stream) override;
  // True after a load met an encrypted package.
  bool IsPasswordProtected() override { return encrypted_; }

  // Reads one text part (the main document, a header, the notes) into list.
  void LoadXMLFilePart(TStream& stream, TWideStrings& list);
  // The engine's callbacks.
  void NewRowTag(TKxXMLEngine& Sender, TKxXMLItem* ParentNode, const std::u16string& ATagName,
                 const std::u16string& ATagValue, const std::string& ATagAttributes, bool& Accept);
  void DeleteRowTag(TKxXMLEngine& Sender, TKxXMLItem*& Node, bool& Cancel);

 protected:
  void InternalLoadFromOLEStream(TStream& stream) override;

 private:
  // What a paragraph holds, in order, until its end writes it: runs of text (in chars),
  // tabs, line breaks and markup of the format.
  enum class OpKind : uint8_t { Text, Tab, LineBreak, Open, Close };
  struct Op {
    OpKind kind;
    TMarkup markup;
    uint32_t at, length;  // Text: the range of chars
  };
  struct Paragraph {
    std::u16string chars;
    std::vector<Op> ops;
    std::vector<TMarkup> closing;  // closing emphasis of the paragraph style
    bool hidden = false;           // hidden-run state of the enclosing paragraph's run
    // Numbering: the paragraph's style and its own list reference, and where its label goes.
    std::u16string style;
    int numId = -1;
    int ilvl = -1;
  };

  void LoadPackage(TStream& stream);
  void LoadOLEContainer(TStream& stream);
  void Append(OpKind kind, TMarkup markup = TMarkup::None);
  void AppendDocText(const std::u16string& raw);
  // Writes a paragraph that ended (its list label in front of its text) to the part's writer.
  void WriteParagraph(Paragraph& p);
  // Table markup, an item of its own where the format has any.
  void TableOpen(TMarkup open, TMarkup close);
  void TableClose();
  // Notes the items written to a story list since it held before items.
  void Noted(int before, int64_t textLength);

  TWideStrings* currentList_ = nullptr;
  TTextWriter* writer_ = nullptr;  // of the part being read
  std::unique_ptr<TTextWriter> storyWriter_;
  // Table markup written and waiting for its end (None: its opening was not written).
  std::vector<TMarkup> openTables_;
  // Paragraphs being read; a text box inside a paragraph opens one of its own.
  std::vector<Paragraph> paragraphs_;
  Paragraph spare_;
  bool styleEmphasis_ = false;
  bool hiddenRun_ = false;
  bool encrypted_ = false;
  int oleDepth_ = 0;
  std::u16string scratch_;
  TWordXNumbering numbering_;
  // While the main part is read: its alternative content chunks (w:altChunk), by
  // relationship id the part's name, read in place from the package.
  std::vector<std::pair<std::string, std::string>> altChunks_;
  std::function<std::string(const std::string&)> readPart_;
};

}  // namespace vextrel

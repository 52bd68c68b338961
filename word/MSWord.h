// The MS Word readers: the common base of the binary and XML readers, and the reader of
// binary Word documents (Word 2, Word 6/95, Word 97 and later; compound or plain files).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "framework/OleStorage.h"
#include "framework/TextSink.h"
#include "word/MSW_Hdr.h"
#include "word/MSWordLists.h"

namespace vextrel {

// The base of both Word readers: document properties, the sub-document lists and the VBA
// project items.
class TMSCustomWordDocument : public TMSWBaseDocument {
 public:
  TMSCustomWordDocument();
  ~TMSCustomWordDocument() override;

  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }
  const TKxWordSummaryInformation& SummaryInformation() const { return *summaryInformation_; }
  // Copies the values in; the owned record stays.
  void SetSummaryInformation(const TKxWordSummaryInformation& v) { summaryInformation_->Assign(v); }
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }

  TWideStrings& Macros() { return *macros_; }
  TWideStrings& Footnotes() { return *footnotes_; }
  TWideStrings& Headers() { return *headers_; }
  TWideStrings& Footers() { return *footers_; }
  TWideStrings& Annotations() { return *annotations_; }
  TWideStrings& Endnotes() { return *endnotes_; }
  TWideStrings& HeaderTextBoxes() { return *headerTextBoxes_; }
  TVBAProjectItems& VBAProjectItems() { return *vbaProjectItems_; }
  // Raw bytes of the VBA project's "PROJECT" stream.
  const std::string& VBAProjectText() const { return vbaProjectText_; }

  // Empties the text lists; the properties and the VBA items stay.
  void ClearInternalLists() override;

  // For a host that writes the whole document as one text after the body: writes to w (the
  // writer of the body, its epilogue held back) the footnotes, endnotes and comments, then
  // the headers, footers and header text boxes, each list's items without the prologue and
  // epilogue of its parts, each distinct header or footer line once, and with macros the
  // VBA source. Every item goes whole or not at all under the writer's text limit.
  void WriteStories(TTextWriter& w, bool macros);
  // The same items handed one by one to add (no limit), macros left out.
  void AppendStories(const std::function<void(const std::u16string&)>& add);
  void ClearVBAProjectItems() { vbaProjectItems_->Clear(); }

 protected:
  std::string vbaProjectText_;

  // A writer of one of the story lists (no limit, the epilogue never held back).
  std::unique_ptr<TTextWriter> StoryWriter(TWideStrings& list);
  // The readers note each item they write to a story list: the characters of document text
  // it holds, or kFrameItem for the prologue or epilogue of a part.
  static constexpr int64_t kFrameItem = -1;
  void NoteStoryItem(const TWideStrings& list, int64_t textLength);

 private:
  std::vector<int64_t>* StoryLengths(const TWideStrings& list);
  // Per story list (footnotes, headers, footers, annotations, endnotes, header text boxes).
  std::vector<int64_t> storyLengths_[6];
  std::unique_ptr<TVBAProjectItems> vbaProjectItems_;
  std::unique_ptr<TWideStrings> macros_, footnotes_, headers_, footers_, annotations_, endnotes_,
      headerTextBoxes_;
  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
};

using TMSWordGetDefaultLanguage = std::function<void(TMSWBaseDocument& Sender, uint16_t& DocLang)>;

// Reader of MS Word binary documents.
class TMSWordDocument : public TMSCustomWordDocument {
 public:
  TMSWordDocument();
  ~TMSWordDocument() override;

  // Word version of the last load: 2 (Word 2), 5, 6, 7 (Word 6/95), 8 (Word 97 and later),
  // 0 for the version coded 103.
  int32_t DocVersion() const { return docVersion_; }
  void SetDocVersion(int32_t v) { docVersion_ = v; }
  // Lets the host choose the language that sets the code page of 8-bit text.
  TMSWordGetDefaultLanguage OnGetDefaultLanguage;

  void ClearInternalLists() override;
  // Converts the special characters and fields of document text for the output format.
  void AddText(const std::u16string& value, TWideStrings& list) override;
  void LoadFromFile(const std::string& fileName) override;
  void LoadFromStream(TStream& stream) override;
  bool IsPasswordProtected() override { return fib_.fEncrypted(); }

  bool IsUseTableStream() const { return fib_.fWhichTblStm(); }
  bool IsFarEastDocument() const { return fib_.fFarEast(); }
  bool IsComplexDocument() const { return fib_.fComplex(); }

  void LoadIStorage(const TOleStorage& storage);
  // Reads the document from its main stream; storage (when not null) holds the table streams.
  void ReadDocFromStream(TStream& stream, const TOleStorage* storage);
  // The text, notes and stories from the (plain) main and table streams.
  void ReadDocText(TStream& stream, std::unique_ptr<TStream>& table);
  // A document saved with a password: the main and table streams decrypted with the first
  // password that is the document's (RC4 or RC4 CryptoAPI).
  void DecryptStreams(TStream& main, TStream* table, std::unique_ptr<TMemoryStream>& plainMain,
                      std::unique_ptr<TMemoryStream>& plainTable);
  void ReadFIB(TStream& stream);
  const TFIB& FIB() const { return fib_; }

  // Piece table.
  void ReadCLX(TStream* tableStream);
  uint32_t GetNormFC(uint32_t fc, int& compressed) const;
  int GetPieceBoundsFC(uint32_t& fcStart, uint32_t& fcEnd, int index) const;
  int GetPieceFromCP(int32_t cp) const;
  int64_t ConvertCPToFC(int32_t cp) const;
  int PieceCount() const { return int(pieces_.size()); }
  const std::vector<uint32_t>& PieceCPs() const { return cps_; }
  const std::vector<TPCD>& Pieces() const { return pieces_; }
  const std::vector<TCLXItem>& CLXItems() const { return clxItems_; }

  // Code page of 8-bit text from the document language (0 = the ANSI code page).
  uint16_t DocLangToCodePage();
  // Output for one unit of Word text; nextCh is the following unit (0 at the end).
  void ProcessSysCharacter(char16_t ch, bool isLast, std::u16string& result, char16_t& nextCh);

 protected:
  // VBA extraction from the "Macros" storage: fills VBAProjectItems.
  virtual void LoadVBA(const TOleStorage& storage);
  virtual void DecompressMacros(const TOleStorage& storage);
  void ReadSimpleText(TStream& stream);

 private:
  // Special-character processing of one run of text, fed in chunks, written to w.
  void RunBegin(TTextWriter& w);
  void RunFeed(const char16_t* p, size_t n);
  // RunFeed for text whose first unit is at character position cp (list labels need it).
  void RunFeedAt(const char16_t* p, size_t n, int64_t cp);
  // At the end of a paragraph (its mark at character position cp): its list label goes in
  // front of its text.
  void ParagraphEnd(int64_t cp);
  void RunEnd();
  void RunStep(char16_t ch, bool isLast, char16_t& next);
  void AbandonField();
  // Document text and the output of special characters, to the run's writer.
  // clean: the text holds no unit below U+0020.
  void OutText(const char16_t* p, size_t n, bool clean = false);
  void OutRaw(const std::u16string& s);
  void OutResult(char16_t ch, const std::u16string& result);
  // Field text (document text and markup, by flags) from index on.
  void AppendFieldText(std::u16string& out, size_t from) const;
  void WriteFieldText(const std::u16string& buffer, const std::string& flags, size_t from);
  std::u16string_view MarkupOf(TMarkup m) const { return TTextWriter::MarkupText(m, TextFormating()); }
  void FieldEnd(char16_t ch, std::u16string& result);
  void Fire(TKxWordSysChar kind, const std::u16string& value, std::u16string& result);
  bool RunFull() const;

  // Decodes the characters [cpStart, cpEnd) through the piece table, in chunks.
  // The sink gets each block with the character position of its first unit.
  void DecodeRange(TStream& stream, int64_t cpStart, int64_t cpEnd, int codePage,
                   const std::function<void(const char16_t*, size_t, int64_t)>& sink);
  // Reads CP ranges through the special-character processing into one item of w; returns
  // the characters of document text written.
  int64_t ReadRange(TStream& stream, const std::vector<std::pair<int64_t, int64_t>>& ranges, int codePage,
                    TTextWriter& w);
  bool PieceIs8Bit(size_t i) const;
  uint32_t PieceFC(size_t i) const;

  TFIB fib_;
  int32_t docVersion_ = 0;
  std::string loadName_;
  std::vector<uint32_t> cps_;
  bool cpsSorted_ = false;  // piece positions ascend (binary search)
  std::vector<TPCD> pieces_;
  std::vector<TCLXItem> clxItems_;
  int textCodePage_ = 0;

  std::u16string fieldBuffer_;
  std::string fieldFlags_;  // per unit of fieldBuffer_: 1 document text, 0 markup
  int32_t fieldCounter_ = 0;

  // The field just ended, kept for writing its result as text and markup.
  std::u16string doneField_;
  std::string doneFlags_;
  size_t doneFrom_ = std::u16string::npos;

  TTextWriter* runOut_ = nullptr;
  int64_t runText_ = 0;  // characters of document text written by the run
  char16_t pending_ = 0;
  bool hasPending_ = false;
  // List labels: the list tables, the position of the unit waiting in pending_ and of the
  // block being fed (-1: unknown), and where the current paragraph began in the output.
  std::unique_ptr<TWordListTable> listTable_;
  int64_t pendingCp_ = -1, chunkCp_ = -1;
  size_t paraStart_ = 0;
  std::u16string scratch_, scratch2_;
};

}  // namespace vextrel

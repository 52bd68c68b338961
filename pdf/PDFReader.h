// The PDF document component: the page tree walked, each page's resources resolved and its
// content interpreted into lines of text, one DocumentText item per page, and the document
// information dictionary read into SummaryInformation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "ocr/KxWOCR.h"
#include "pdf/PDFContent.h"
#include "pdf/PDFFonts.h"
#include "pdf/PDFLayout.h"
#include "pdf/PDFXRef.h"

namespace vextrel {

// The text of an XFA form's data: the values in the datasets packet of Xdp (the whole XDP
// document or the packet alone), one line per element that holds text.
std::u16string XFADatasetsText(std::string_view Xdp);

class TKxPDFReader : public TMSWBaseDocument {
 public:
  TKxPDFReader();
  ~TKxPDFReader() override;

  void LoadFromStream(TStream& stream) override;
  void ClearInternalLists() override;
  TKxWordSummaryInformation* GetSummaryInformation() override { return &summary_; }

  // Published properties.
  const std::string& DocID() const { return file_.DocID(); }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) {
    password_ = v;
    passwords_.assign(1, v);
  }
  // Passwords tried in turn, then the empty one; the first that opens the file is used.
  void SetPasswords(const std::vector<std::string>& v) {
    passwords_ = v;
    password_ = v.empty() ? std::string() : v.front();
  }
  TKxWordSummaryInformation& SummaryInformation() { return summary_; }
  void SetSummaryInformation(const TKxWordSummaryInformation& v) { summary_.Assign(v); }

  // Settings that are not properties of the original component.
  // Threads that interpret pages side by side (1: everything on the caller's thread).
  int Threads() const { return threads_; }
  void SetThreads(int v) { threads_ = v < 1 ? 1 : v; }
  // Keep every page's items after its text is made (off: only the page geometry stays).
  bool KeepPageItems() const { return keepItems_; }
  void SetKeepPageItems(bool v) { keepItems_ = v; }
  // Pages (numbered from 1) whose content was damaged; they hold the text decoded before
  // the damage.
  const std::vector<int>& DamagedPages() const { return damaged_; }
  // How glyphs become text (ligatures, hyphenated words).
  const TKxPDFTextOptions& TextOptions() const { return textOptions_; }
  void SetTextOptions(const TKxPDFTextOptions& v) { textOptions_ = v; }
  // Only pages First to Last are read (numbered from 1; 0: from the first, to the last);
  // the others cost only their place in the page tree.
  int FirstPage() const { return firstPage_; }
  int LastPage() const { return lastPage_; }
  void SetPageRange(int First, int Last) {
    firstPage_ = First < 0 ? 0 : First;
    lastPage_ = Last < 0 ? 0 : Last;
  }
  // The contents of the document's text (note) annotations, one item each, in page order.
  TWideStrings& Annotations() { return annotations_; }
  // The interactive form's fields, one item each: "name: value" (the field hierarchy's
  // names joined with dots; choices by their display text, check boxes by their state).
  TWideStrings& Fields() { return fields_; }
  // Glyphs of the pages read whose code nothing maps to text (they give none).
  uint64_t UnmappedGlyphs() const { return unmapped_; }
  // Pages found by the last load (also when the text was not read).
  int PageCount() const { return pageCount_; }
  // Text recognition of pages whose text is a picture (scans).
  const TOcrSettings& OcrSettings() const { return ocr_; }
  void SetOcrSettings(const TOcrSettings& v) { ocr_ = v; }
  // Per page of the last load: the mean confidence (0..100) of its recognized text, -1 for
  // a page whose text was not recognized.
  const std::vector<int>& OcrConfidence() const { return ocrConfidence_; }
  // Pages whose pictures could not be recognized (failed, over a limit, recognition not
  // available), one line each.
  const std::vector<std::string>& OcrProblems() const { return ocrProblems_; }

  // Owned state.
  TKxPDFFile& File() { return file_; }
  TKxPDFXRefList& XRefList() { return file_.XRefList(); }
  TKxPDFFonts& Fonts() { return fonts_; }
  TKxPDFPages& Pages() { return pages_; }
  const std::string& RootRef() const { return file_.RootRef(); }
  const std::string& InfoRef() const { return file_.InfoRef(); }
  const std::string& EncryptRef() const { return file_.EncryptRef(); }
  TKxPDFEncryption* Encryption() { return file_.Encryption(); }

  // Walks the page tree below the object whose text is ObjectText (a catalog, page tree
  // node or page) and reads every page.
  void ProcessPages(TStream& Stream, const std::string& ObjectText);
  // Reads one page given by its object number, with the attributes it inherits.
  void ReadPage(int32_t PageObj);
  // Reads the content streams that Refs refers to ("12 0 R 13 0 R", an array, or one
  // reference) and adds them, joined, as one page with the given media box and resources.
  TKxPDFPage* ReadPageContents(std::string_view Refs, std::string_view MediaBox,
                               const TKxPDFResources* Resources = nullptr);
  void ProcessMetaData(TStream& Stream);
  void ParseEncryption(TStream& Stream);
  // The value of Key (a name without "/", e.g. "Title") of the information dictionary
  // Info as UTF-8: decrypted in encrypted files, UTF-16BE with its mark or PDFDocEncoding.
  std::string ReadInfoString(std::string_view Key, const TKxPDFValue& Info);
  static double PDFDateToDateTime(std::string_view S);
  // The bytes of S decrypted (safe from several threads: the file's handler is locked).
  // Called on the pages' workers for their content streams.
  virtual std::string DecryptData(const TKxPDFStreamData& S);

 private:
  struct Inherited {
    const TKxPDFValue* Resources = &TKxPDFValue::Null();  // resolved
    int32_t ResourcesObj = 0;                             // its object number when indirect
    const TKxPDFValue* MediaBox = &TKxPDFValue::Null();
    int Rotate = 0;
  };
  class PageSource;
  struct PageJob {
    std::vector<TKxPDFStreamData> Streams;
    const TKxPDFResources* Resources = nullptr;
    std::string MediaBox;
    int Rotate = 0;
    std::vector<TKxPDFAppearance> Appearances;
    int Number = 0;  // the page's number in the document (from 1)
  };
  // The text of object ObjNo's value (for a stream: its dictionary).
  std::string_view ObjectValue(int32_t ObjNo);
  // V (a value of object Holder) with references followed; Holder and the objects
  // followed stay parsed until the parsed objects are cleared.
  const TKxPDFValue& Kept(const TKxPDFValue& V, int32_t Holder);
  // The text v itself, or the text of the object it refers to.
  std::string_view Resolve(std::string_view v);
  // The stream of object ObjNo; Decrypt: decrypted now (else marked Encrypted, for the
  // page workers to decrypt through DecryptData).
  TKxPDFStreamData StreamData(int32_t ObjNo, bool Decrypt = true);
  const TKxPDFResources* ResolveResources(const TKxPDFValue& Dict, int32_t ObjNo, int Depth);
  // Appearance: an annotation's appearance stream (a form whatever its /Subtype says).
  const TKxPDFForm* ResolveForm(int32_t ObjNo, const TKxPDFResources* User, int Depth,
                                bool Appearance = false);
  // The annotations of the page whose dictionary is Page: appearances to draw into Job,
  // note contents into the annotation list.
  void ReadAnnotations(const TKxPDFValue& Page, PageJob& Job);
  // The interactive form: its fields into the field list; the text of an XFA form's data.
  void ReadForm(std::u16string& Xfa);
  // The text of a string value v (direct or indirect; decrypted as it was parsed).
  std::u16string TextOf(const TKxPDFValue& v);
  // The image XObject ObjNo read into a record (nullptr when it is no image).
  const TKxPDFImage* ResolveImage(int32_t ObjNo);
  // Recognizes the pictures of page Index when the settings ask for it, and puts their text
  // in the page's place (after the page's own text when it has some).
  // Records whether job Index needs recognition (its first word counts) and, when it does,
  // whether it is within the page limit (waiting until the pages before it are known).
  bool OcrTurn(size_t Index, bool Wanted);
  void RecognizePage(size_t Index, TKxPDFPage& Page, TMSTextFormating Format, std::u16string& Text,
                     size_t& TextLength, std::u16string* Plain);
  void AddPageJob(int32_t PageObj, const Inherited& In);
  // Jobs: make a job of every page; else only count them.
  void Walk(int32_t Root, bool Jobs);
  void RunJobs();
  // The files embedded in the document (the /EmbeddedFiles name tree, file attachment
  // annotations) as its children.
  void ReportEmbeddedFiles(int32_t Root);
  // The page's text in Format (its lines ended by the line break markup); TextLength gets
  // the characters of text, Plain (when given) the page's plain text.
  std::u16string FormatPage(const TKxPDFPage& Page, TMSTextFormating Format, size_t& TextLength,
                            std::u16string* Plain = nullptr) const;

  TKxPDFFile file_;
  TKxPDFFonts fonts_;
  TKxPDFPages pages_;
  TKxWordSummaryInformation summary_;
  std::string password_;
  std::vector<std::string> passwords_;
  int threads_ = 1;
  bool keepItems_ = false;
  TKxPDFTextOptions textOptions_;
  int firstPage_ = 0, lastPage_ = 0;
  std::vector<int> damaged_;
  uint64_t unmapped_ = 0;
  TWideStrings annotations_, fields_;
  bool anyText_ = false;
  int pageCount_ = 0;
  std::vector<PageJob> jobs_;
  std::vector<int32_t> attachments_;  // file dictionaries (/Filespec) of the pages' attachments
  std::vector<std::unique_ptr<TKxPDFResources>> resources_;
  std::vector<std::unique_ptr<TKxPDFForm>> forms_;
  std::unordered_map<int32_t, const TKxPDFResources*> resByObj_;
  std::unordered_map<int32_t, const TKxPDFForm*> formByObj_;
  TKxPDFFile emptyFile_;
  const TKxPDFFont* fallback_ = nullptr;
  TOcrSettings ocr_;
  bool collectImages_ = false;
  bool ocrChecked_ = false;  // ocrUnavailable_ was found (under ocrLock_)
  std::string ocrUnavailable_;
  std::mutex ocrLock_;
  // The page limit counts the pages that need recognition in page order, whichever thread
  // reaches them first (under ocrLock_): per page of the current jobs whether it needs it
  // (-1: not known yet), the pages needing it before each one known, the first page not
  // known, and the pages needing it before that one (earlier jobs of the document included).
  std::vector<signed char> ocrWanted_;
  std::vector<int> ocrBefore_;
  size_t ocrFrontier_ = 0;
  int ocrCounted_ = 0;
  std::condition_variable ocrTurn_;
  std::vector<std::string> ocrProblems_;
  std::vector<int> ocrConfidence_;
  std::vector<std::unique_ptr<TKxPDFImage>> images_;
  std::unordered_map<int32_t, const TKxPDFImage*> imageByObj_;
  std::atomic<uint64_t> decoded_{0};
};

}  // namespace vextrel

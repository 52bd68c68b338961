// The EPUB reader: a ZIP package whose META-INF/container.xml names the package documents
// (OPF), which list the book's metadata, its content files and their reading order.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "markup/KxWXML.h"

namespace vextrel {

inline constexpr const char* strFileIsNotEPub = "File %s is not valid EPUB file";
inline constexpr const char* strEPubIsEncrypted =
    "File %s is an encrypted (DRM-protected) EPUB book: its content cannot be read";

class TPackageReader;

class TKxWEPub : public TMSWBaseDocument {
 public:
  TKxWEPub();
  ~TKxWEPub() override;

  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }
  void SetSummaryInformation(const TKxWordSummaryInformation& v) { summaryInformation_->Assign(v); }
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }
  // The bytes of the cover picture as stored in the package; empty when there is none.
  TMemoryStream& CoverImage() { return *coverImage_; }

  void ClearInternalLists() override;
  void LoadFromStream(TStream& stream) override;
  // True after a load met a book whose content files are encrypted.
  bool IsPasswordProtected() override { return encrypted_; }

  // Reads one XHTML content file into list.
  void LoadXMLFilePart(TStream& stream, TWideStrings& list);

 private:
  class Walker;
  void ReadPackageDocument(TPackageReader& parts, const std::string& path,
                           const std::set<std::string>& encryptedFiles);

  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
  std::unique_ptr<TMemoryStream> coverImage_;
  bool encrypted_ = false;
  bool openAtEnd_ = false;  // the last content file read ended inside its body
};

// The package path that a reference in the file at base path (up to its last '/') names:
// percent escapes decoded, "." and ".." resolved, fragment and query dropped; empty for a
// reference to another scheme (http:, data:) or one that leaves the package.
std::string ResolvePackageReference(const std::string& base, const std::string& reference);

}  // namespace vextrel

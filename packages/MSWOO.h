// The OpenDocument readers: text documents, spreadsheets and presentations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "markup/KxWXML.h"
#include "packages/MSWOOLists.h"
#include "packages/MSWOOStyles.h"

namespace vextrel {

inline constexpr const char* strFileIsNotOpenDocument = "File %s is not valid OpenDocument file";
// A document saved with a password: its manifest gives the encryption of the content part.
inline constexpr const char* strFileIsEncryptedOpenDocument =
    "File %s is an encrypted (password-protected) OpenDocument file: its content cannot be read";

class TCustomOpenOfficeDocument : public TMSWBaseDocument {
 public:
  TCustomOpenOfficeDocument();
  ~TCustomOpenOfficeDocument() override;

  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }
  void SetSummaryInformation(const TKxWordSummaryInformation& v) { summaryInformation_->Assign(v); }
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }
  TOOStyles& Styles() { return *styles_; }

  void ClearInternalLists() override;
  void LoadFromStream(TStream& stream) override;
  // True after a load refused a package whose content is encrypted.
  bool IsPasswordProtected() override { return encrypted_; }
  // Reads a content part into list.
  void LoadXMLFilePart(TStream& stream, TWideStrings& list);

  const std::string& BodyElementName() const { return bodyName_; }
  const std::string& ContentElementName() const { return contentName_; }

 protected:
  std::string bodyName_ = "office:body";
  // Text documents write list labels.
  bool listLabels_ = false;
  std::string contentName_ = "office:text";

 private:
  class Walker;
  void ReadMeta(const std::string& data);

  bool encrypted_ = false;
  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
  std::unique_ptr<TOOStyles> styles_;
  TOOListLabels labels_;
};

class TOpenOfficeTextDocument : public TCustomOpenOfficeDocument {
 public:
  TOpenOfficeTextDocument() {
    contentName_ = "office:text";
    listLabels_ = true;
  }
};

class TOpenOfficeSpreadsheet : public TCustomOpenOfficeDocument {
 public:
  TOpenOfficeSpreadsheet() { contentName_ = "office:spreadsheet"; }
};

class TOpenOfficePresentation : public TCustomOpenOfficeDocument {
 public:
  TOpenOfficePresentation() { contentName_ = "office:presentation"; }
};

// Seconds of an ISO 8601 duration "PTnHnMnS" (0 when it does not begin with "PT").
int64_t OODurationSeconds(const std::string& duration);

}  // namespace vextrel

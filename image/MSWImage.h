// Image files (TIFF, JPEG, PNG, BMP, GIF, WebP, JPEG 2000, PNM): their text by recognition,
// one item per page (a multi-page TIFF has several), and the basic properties of their
// EXIF block (title, author, dates).
#pragma once

#include <string>
#include <vector>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "ocr/KxWOCR.h"

namespace vextrel {

class TImageDocument : public TMSWBaseDocument {
 public:
  TImageDocument() = default;
  ~TImageDocument() override { ClearInternalLists(); }

  void LoadFromStream(TStream& stream) override;
  void ClearInternalLists() override;
  TKxWordSummaryInformation* GetSummaryInformation() override { return &summary_; }

  const TOcrSettings& OcrSettings() const { return ocr_; }
  void SetOcrSettings(const TOcrSettings& v) { ocr_ = v; }
  // Threads that recognize pages at once.
  int Threads() const { return threads_; }
  void SetThreads(int v) { threads_ = v < 1 ? 1 : v; }

  // The picture's format ("tiff", "png", ...) and its pages.
  const std::string& PictureType() const { return type_; }
  int PageCount() const { return pages_; }
  // Per page recognized: its mean confidence (0..100); -1 for a page that failed or was not
  // recognized.
  const std::vector<int>& Confidences() const { return confidence_; }
  // Why pages gave no text (a page that failed, recognition turned off or not available),
  // one line each.
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  void ReadExif(std::string_view data);

  TOcrSettings ocr_;
  int threads_ = 1;
  std::string type_;
  int pages_ = 0;
  std::vector<int> confidence_;
  std::vector<std::string> problems_;
  TKxWordSummaryInformation summary_;
};

}  // namespace vextrel

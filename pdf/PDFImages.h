// Pictures of PDF pages for text recognition: the image dictionaries read into records,
// their samples or codec streams decoded into pictures, and the pictures a page draws
// recognized in drawing order, turned and scaled as the page shows them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ocr/KxWOCR.h"
#include "pdf/PDFContent.h"
#include "pdf/PDFLayout.h"

namespace vextrel {

// An inline image's abbreviated values (/F, /DP, /CS) into its record: filters, codec and
// colour components.
void DescribeInlineImage(TKxPDFImage& Image, std::string_view Filters, std::string_view Parms,
                         std::string_view Space, const TKxPDFResources* Resources);

// Moves a picture codec at the end of the stream's filters into Image.Codec.
void SplitImageCodec(TKxPDFImage& Image);

// Decodes a picture whose stream is decrypted: at most Limit bytes of filter output and
// MaxPixels pixels. Throws on a damaged picture or one past the budget.
TOcrPicture DecodePDFImage(const TKxPDFImage& Image, uint64_t Limit, uint64_t MaxPixels);

// The share of the page (0..1) that the pictures cover, by the boxes they are drawn in.
double ImageCoverage(const TKxPDFPage& Page);

struct TKxPDFRecognition {
  std::string Utf8;     // the text, lines ending with '\n', an empty line between paragraphs
  int Confidence = -1;  // mean word confidence, -1 when nothing was recognized
  std::string Error;    // why a picture failed (the first failure)
};

// Recognizes the pictures that cover a fair part of the page, in drawing order. Decrypt
// gives the bytes of an encrypted stream.
TKxPDFRecognition RecognizePageImages(const TKxPDFPage& Page, const TOcrSettings& Settings, uint64_t Limit,
                                      const std::function<std::string(const TKxPDFStreamData&)>& Decrypt);

}  // namespace vextrel

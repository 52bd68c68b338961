// Stream filters of PDF: FlateDecode (zlib) with the PNG and TIFF predictors,
// ASCIIHexDecode, ASCII85Decode and LZWDecode. Every decoder takes its input as a span and
// stops at an output limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/MSWBase.h"

namespace vextrel {

// LZW of TIFF/PDF (DecodeTIFF: MSB first, early change) and of GIF (DecodeGIF: LSB first).
// Both write at most DestCount bytes to Dest and return the number written.
class TKxWLZWDecoder {
 public:
  int DecodeTIFF(const uint8_t* Source, uint8_t* Dest, int SourceCount, int DestCount);
  int DecodeGIF(const uint8_t* Source, uint8_t* Dest, int SourceCount, int DestCount);
  // DecodeTIFF into a growing string of at most Limit bytes.
  static std::string DecodeTIFFString(std::string_view Source, uint64_t Limit);
};

// Row predictors. Predictor 2 is the TIFF one, 10 to 15 the PNG ones (the tag byte of each
// row chooses); other values leave the data as it is.
struct TKxPDFPredictor {
  int32_t Predictor = 0;
  int32_t Columns = 1;
  int32_t Colors = 1;
  int32_t BitsPerComponent = 8;
};
// Applies the predictor in place; returns the new size.
size_t ApplyPredictor(std::string& Buffer, const TKxPDFPredictor& P);
// The PNG row filters with rows of Columns bytes and one byte per pixel.
size_t PNGUnpredict(std::string& Buffer, int32_t Columns);

// zlib inflation of at most Limit bytes. A damaged or truncated stream gives the bytes
// inflated before the damage (Damaged set); LimitHit tells the output was cut at Limit.
std::string FlateDecode(std::string_view Bytes, uint64_t Limit, bool* Damaged = nullptr,
                        bool* LimitHit = nullptr);
// zlib inflation in one call of a stream known to give at most Size bytes (a picture's
// samples): false, Out unchanged, when the stream is damaged, gives more or the one-call
// inflater is not built in; the caller then takes FlateDecode's way.
bool FlateDecodeWhole(std::string_view Bytes, size_t Size, std::string& Out);
// ASCIIHexDecode: whitespace skipped, ">" ends, an odd last digit counts as followed by 0.
// A character that is no hexadecimal digit raises the general exception whose message is
// the number (from 1) of the byte being decoded.
std::string ASCIIHexDecode(std::string_view Bytes);
// ASCII85Decode: whitespace skipped, "z" gives four zero bytes, "~>" ends, a last group of
// k characters gives k - 1 bytes.
std::string ASCII85Decode(std::string_view Bytes);

// One filter of a stream's chain, by its lower-case name; unknown names return the bytes.
// DecodedLen: on entry the expected size (0: unknown), on return the size produced.
// Predictor parameters apply after FlateDecode and LZWDecode.
std::string DecodeContentByFilter(std::string_view FilterName, std::string_view Bytes, int32_t Length,
                                  int32_t& DecodedLen, const TKxPDFPredictor& Predictor,
                                  uint64_t Limit = kDefaultMaxDecompressedSize, bool* LimitHit = nullptr);

// The next /Name of a filter list (see the reader for its rules).
std::string NextNameToken(std::string& S);

}  // namespace vextrel

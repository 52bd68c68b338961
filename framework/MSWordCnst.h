// Messages of the document components (format strings, one %s for the file name).
#pragma once

namespace vextrel {

inline constexpr const char* strFileNotFound = "File %s is not found.";
inline constexpr const char* strFileIsNotWord = "File %s is not valid MS Word document";
inline constexpr const char* strPieceOutOfRange = "Piece Bounds out of range";

}  // namespace vextrel

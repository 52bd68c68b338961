// Unicode blocks of the Basic Multilingual Plane and the mapping of UTF-16 characters to
// bytes of the Windows code pages, for hosts.
#pragma once

#include <cstdint>
#include <string>

namespace vextrel {

struct TUnicodeRange {
  uint16_t First = 0;
  uint16_t Last = 0;
  std::string Name;
};

constexpr int kUnicodeBlockCount = 88;
// The blocks in ascending order, "Basic Latin" to the final "Specials" (FFF0 to FFFF).
extern const TUnicodeRange UnicodeBlocks[kUnicodeBlockCount];

// Each returns the byte the code page assigns to the character, for the characters the
// function knows, and 0 for every other character (all of U+0000 to U+007F included).
// U+FFFF gives 98 hex in UnicodeToWin1251 and 81 hex in the others but UnicodeToWin1256.
uint16_t UnicodeToWin874(char16_t c);
uint16_t UnicodeToWin932(char16_t c);
uint16_t UnicodeToWin936(char16_t c);
uint16_t UnicodeToWin949(char16_t c);
uint16_t UnicodeToWin950(char16_t c);
uint16_t UnicodeToWin1250(char16_t c);
uint16_t UnicodeToWin1251(char16_t c);
uint16_t UnicodeToWin1252(char16_t c);
uint16_t UnicodeToWin1253(char16_t c);
uint16_t UnicodeToWin1254(char16_t c);
uint16_t UnicodeToWin1255(char16_t c);
uint16_t UnicodeToWin1256(char16_t c);
uint16_t UnicodeToWin1257(char16_t c);

// The block of the script a Windows language identifier is written in (by its primary
// language); "Basic Latin" for Latin-script and unknown languages.
void GetUnicodeRangeByLID(uint16_t LID, TUnicodeRange& Range);

}  // namespace vextrel

// Searching and cutting raw PDF object text. Objects are 8-bit byte strings; values are
// found by looking for a key and cutting the text after it at fixed delimiters. The rules
// below decide which value is found when a key repeats or prefixes a longer name, so the
// other PDF modules depend on them exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vextrel {

// A keyword that ends a value found by GetRefBody; Included: the keyword stays in it.
struct TPDFSectionEnd {
  const char* Keyword;
  bool Included;
};
extern const TPDFSectionEnd SectionEnds[4];

// Operand list of the page content parser: one operator line a string.
class TKxWTagValues : public std::vector<std::string> {};

// Maps a character code of an octal escape to text in the ANSI code page (a font).
class TKxPDFCodeMapper {
 public:
  virtual ~TKxPDFCodeMapper() = default;
  virtual std::string MapOctalCode(int code) const = 0;
};

// The first token after Key (searched ignoring ASCII case, as a plain substring).
std::string GetTagValue(std::string_view Key, std::string_view Data);
// An array's contents or the text up to the next key; case-sensitive, untrimmed.
std::string GetArrayValue(std::string_view Key, std::string_view Data);
// Takes the first indirect reference off the front of S; returns its number text.
std::string ExtractReference(std::string& S);
// The next token of a /W or /Index list (separated by spaces or commas).
std::string NextListToken(std::string& S);
// The same by position: the token at Pos of S; Pos moves past it and the separators after
// it, so walking a whole list costs time linear in its length.
std::string_view NextListToken(std::string_view S, size_t& Pos);
// ExtractReference over a list by position: each Next gives what ExtractReference would
// take off the front of the rest of the list, in time linear in the list's length overall
// (each pattern's next occurrence is searched once and kept until passed).
class TKxPDFReferenceList {
 public:
  explicit TKxPDFReferenceList(std::string_view S) : s_(S) {}
  // The number text of the next reference; empty (and the list left as it is) when none.
  std::string Next();
  size_t Position() const { return pos_; }

 private:
  size_t Find(int k);
  std::string_view s_;
  size_t pos_ = 0;
  size_t next_[6] = {0, 0, 0, 0, 0, 0};
  bool valid_[6] = {false, false, false, false, false, false};
  size_t slash_ = 0;
  bool slashValid_ = false;
};
// A hexadecimal string at the start of S becomes a literal string.
void HexToLiteral(std::string& S, bool EscapeParens);
// Every <hex> string of S becomes a literal string.
void ConvertHexStrings(std::string& S, bool EscapeParens);
// The contents of all groups Open..Close joined; UTF-16BE groups in code page CodePage (0:
// the ANSI code page).
std::string ExtractDelimited(std::string_view Data, char Open, char Close, int CodePage = 0);
// The text of a string or an array of strings (UTF-16BE strings in CodePage).
std::string ExtractStringText(std::string_view Data, int CodePage = 0);
// The decimal digits of N read as octal digits (101 gives 65).
int OctalDigitsToInt(int N);
// Resolves the backslash escapes of a literal string; Font maps octal codes when given.
void UnescapeString(std::string& S, const TKxPDFCodeMapper* Font = nullptr);

std::string Reverse(std::string_view S);
// Cuts the last line of S (at most MaxLen + 1 bytes are examined).
std::string GetLastLine(std::string& S, int32_t MaxLen, bool Remove);
// The value after keyword Name, cut at the first section end (see SectionEnds).
std::string GetRefBody(std::string_view Data, std::string_view Name, bool FromEnd);
// The value of "/type" in lower case.
std::string GetItemType(std::string_view Data);
// The value of Key as string text: hex strings converted, delimiters stripped (UTF-16BE
// strings in CodePage, 0: the ANSI code page), unescaped.
std::string GetInfoTag(std::string_view Key, std::string_view Data, bool StripDelimiters, bool HexStrings,
                       int CodePage = 0);

// Helpers shared by the PDF modules ----------------------------------------------------

// Position of needle in hay at or after from, comparing ASCII letters without case (needle
// given in lower case); npos when absent.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from = 0);
// GetRefBody as a view into Data; IgnoreCase searches as if Data were lower-cased.
std::string_view RefBodyView(std::string_view Data, std::string_view Name, bool FromEnd, bool IgnoreCase);
// Decimal integer (optional sign) of the whole trimmed text, else def.
int64_t PDFStrToInt(std::string_view s, int64_t def);
// A PDF string object (literal with escapes, or hexadecimal) at the start of s (leading
// whitespace skipped) decoded to its bytes; false when s holds none.
bool ParsePDFString(std::string_view s, std::string& out, size_t* consumed = nullptr);
// Dictionary lookups that skip strings and nested dictionaries: the position just after
// Key (a whole name, ASCII case ignored) at the top level of the first dictionary of d,
// npos when absent.
size_t FindTopLevelKey(std::string_view d, std::string_view Key);
// The token after a top-level key (a number, name or keyword); empty when absent.
std::string_view TopLevelToken(std::string_view d, std::string_view Key);
int64_t TopLevelNumber(std::string_view d, std::string_view Key, int64_t def);
// The string value (literal or hexadecimal) of a top-level key; false when absent.
bool TopLevelString(std::string_view d, std::string_view Key, std::string& out);
// The number after Key anywhere in d, where Key is a whole name; def when absent.
int64_t KeyNumber(std::string_view d, std::string_view Key, int64_t def);
// Hexadecimal digits of s up to ">" into bytes (whitespace skipped; an odd last digit counts
// as followed by 0); returns the index of the ">" or the size of s. Strict: any other byte
// raises the general exception whose message is the number (from 1) of the byte decoded.
size_t DecodeHexDigits(std::string_view s, std::string& out, bool Strict);
// Blanks (bytes up to space) removed at both ends.
std::string_view TrimView(std::string_view s);
inline std::string Trim(std::string_view s) { return std::string(TrimView(s)); }
inline bool IsPDFWhite(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
inline bool IsPDFDelimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}
inline bool IsPDFRegular(char c) { return !IsPDFWhite(c) && !IsPDFDelimiter(c); }

}  // namespace vextrel

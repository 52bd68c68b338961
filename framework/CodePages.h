// Code-page conversions: the process-wide default "system ANSI code page", single-byte tables,
// multi-byte pages through iconv, and lenient UTF-8 / UTF-16 conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vextrel {

constexpr int CP_UTF8 = 65001;
constexpr int CP_UTF16LE = 1200;
constexpr int CP_UTF16BE = 1201;

// The process-wide default code page of 8-bit text that names none (default 1252). A
// document reads with its own page (TMSWBaseDocument::AnsiCodePage) and falls back to this
// one only when it has none; conversions given code page 0 use it too.
int GetAnsiCodePage();
// Returns false (and keeps the setting) when the page cannot serve as an ANSI code page.
bool SetAnsiCodePage(int codePage);
// True for the pages that can serve as an ANSI code page: the convertible ones other than
// UTF-16.
bool IsAnsiCodePageSupported(int codePage);

// True for the pages AnsiToUnicode can convert.
bool IsCodePageSupported(int codePage);
// The 256-entry table of a single-byte page, or nullptr.
const char16_t* SingleByteTable(int codePage);
// The ANSI code page of a Windows language identifier (LCID: 0x0419 Russian -> 1251,
// 0x0411 Japanese -> 932, ...), 0 when it names none.
int CodePageOfLanguage(uint16_t lcid);
// Code page of a charset name ("windows-1251", "iso-8859-5", "utf-8", "koi8-r",
// "shift_jis", ...), 0 when unknown. Case-insensitive.
int CodePageFromName(std::string_view name);

// 8-bit text in codePage (0 = the ANSI code page) to UTF-16. Bytes a page does not define
// become U+FFFD; nothing is dropped.
std::u16string AnsiToUnicode(std::string_view bytes, int codePage = 0);
void AppendAnsiToUnicode(std::u16string& out, std::string_view bytes, int codePage = 0);
// UTF-16 to 8-bit text in codePage (0 = the ANSI code page); characters the page lacks
// become '?'.
std::string UnicodeToAnsi(std::u16string_view text, int codePage = 0);

// Valid UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(const unsigned char* p, const unsigned char* end);
inline bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return IsValidUtf8(p, p + s.size());
}
// Lenient UTF-8 decoding: every invalid byte becomes U+FFFD; characters outside the BMP
// become surrogate pairs.
std::u16string Utf8ToUtf16(std::string_view bytes);
// With invalidBytes (a 256-entry table, e.g. SingleByteTable(GetAnsiCodePage())) an invalid
// byte becomes its entry there instead of U+FFFD.
void AppendUtf8ToUtf16(std::u16string& out, std::string_view bytes, const char16_t* invalidBytes = nullptr);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf16ToUtf8(std::string& out, std::u16string_view text);
// Appends one code point (BMP or supplementary) as UTF-16.
void AppendCodePoint(std::u16string& out, char32_t cp);
// Copies the ASCII bytes from p on into o, stopping at the first other byte; p is moved
// there and the end of the output is returned.
char16_t* WidenAscii(const unsigned char*& p, const unsigned char* end, char16_t* o);
// Lenient UTF-8 decoding of [p, end) into o, which has room for end - p units (a sequence
// never gives more units than it has bytes); returns the end of the output. Invalid bytes
// become U+FFFD, or invalidBytes[byte] when a table is given.
char16_t* DecodeUtf8(const unsigned char* p, const unsigned char* end, char16_t* o,
                     const char16_t* invalidBytes = nullptr);

// ASCII-only case helpers used for names and tags.
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);

}  // namespace vextrel

// Output encoding of the hosts (the command line, the server): UTF-8 text, ASCII-safe HTML and RTF, JSON
// strings.
#pragma once

#include <string>
#include <string_view>

#include "framework/MSWBase.h"

namespace vextrel::batch {

// Encodes document text for output, chunk by chunk. Plain text becomes UTF-8 with CR LF
// turned into LF; HTML writes every non-ASCII character as &#N; and RTF as \uN?.
class TextEncoder {
 public:
  explicit TextEncoder(TMSTextFormating format) : format_(format) {}
  void Append(std::string& out, std::u16string_view text);
  // The most bytes Write produces for n units.
  size_t MaxBytes(size_t n) const { return n * (format_ == tfPlainText ? 3 : 10) + 16; }
  // Writes the encoded text at o, which has room for MaxBytes(text.size()); returns the end.
  char* Write(char* o, std::u16string_view text);
  // Writes a CR held back at the end of the last chunk.
  void Finish(std::string& out);

 private:
  TMSTextFormating format_;
  bool pendingCR_ = false;
  char16_t pendingHigh_ = 0;
};

std::string EncodeText(std::u16string_view text, TMSTextFormating format);
// Appends s (UTF-8) as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view utf8);

}  // namespace vextrel::batch

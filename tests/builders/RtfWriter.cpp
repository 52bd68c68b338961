#include "builders/RtfWriter.h"

#include <cstdio>

#include "framework/CodePages.h"

namespace vextrel::builders {

namespace {

void AppendText(std::string& out, std::string_view utf8) {
  for (char16_t c : Utf8ToUtf16(utf8)) {
    if (c == '\\' || c == '{' || c == '}') {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out += "\\u" + std::to_string(int16_t(c)) + "?";
    }
  }
}

}  // namespace

RtfWriter& RtfWriter::Font(int n, int charset, std::string_view name) {
  fonts_.push_back({n, charset, name.empty() ? "Font" + std::to_string(n) : std::string(name)});
  return *this;
}

RtfWriter& RtfWriter::Info(std::string_view word, std::string_view value) {
  info_ += "{\\" + std::string(word);
  if (!value.empty() && value[0] == '\\') info_ += std::string(value);
  else {
    info_ += ' ';
    AppendText(info_, value);
  }
  info_ += '}';
  return *this;
}

RtfWriter& RtfWriter::Text(std::string_view utf8) {
  AppendText(body_, utf8);
  return *this;
}

RtfWriter& RtfWriter::Bytes(std::string_view bytes) {
  char buf[8];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "\\'%02x", b);
    body_ += buf;
  }
  return *this;
}

RtfWriter& RtfWriter::Raw(std::string_view rtf) {
  body_ += rtf;
  return *this;
}

RtfWriter& RtfWriter::Group(std::string_view destination, std::string_view utf8) {
  body_ += "{\\" + std::string(destination) + " ";
  AppendText(body_, utf8);
  body_ += "\\par}";
  return *this;
}

std::string RtfWriter::Finish() const {
  std::string s = "{\\rtf1\\ansi";
  if (ansicpg_) s += "\\ansicpg" + std::to_string(ansicpg_);
  s += "\\deff0\n{\\fonttbl";
  if (fonts_.empty()) s += "{\\f0\\fnil\\fcharset0 Arial;}";
  for (const auto& f : fonts_)
    s += "{\\f" + std::to_string(f.n) + "\\fnil\\fcharset" + std::to_string(f.charset) + " " + f.name + ";}";
  s += "}\n{\\colortbl;\\red0\\green0\\blue0;}\n{\\stylesheet{\\s0 Normal;}}\n";
  if (!info_.empty()) s += "{\\info" + info_ + "}\n";
  s += body_;
  s += "}\n";
  return s;
}

}  // namespace vextrel::builders

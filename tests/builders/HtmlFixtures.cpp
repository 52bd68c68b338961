#include "builders/HtmlFixtures.h"

#include <cstdio>

namespace vextrel::builders {

std::string HtmlPage(std::string_view body, std::string_view head) {
  return "<!DOCTYPE html>\n<html><head>" + std::string(head) + "</head>\n<body>" + std::string(body) +
         "</body></html>\n";
}

std::string QuotedPrintable(std::string_view bytes) {
  std::string out;
  size_t line = 0;
  char buf[4];
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\r\n";
      line = 0;
      continue;
    }
    if (line >= 72) {
      out += "=\r\n";
      line = 0;
    }
    if (c == '=' || c >= 0x7F || (c < 0x20 && c != '\t')) {
      std::snprintf(buf, sizeof buf, "=%02X", c);
      out += buf;
      line += 3;
    } else {
      out.push_back(char(c));
      ++line;
    }
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v =
        (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    if (out.size() % 78 == 76) out += "\r\n";
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

std::string MhtmlArchive(std::string_view html, MimeEncoding encoding, std::string_view charset,
                         std::string_view boundary) {
  const std::string b(boundary);
  std::string s =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n\tboundary=\"" + b +
      "\"\r\n\r\nThis document is a Single File Web Page, also known as a Web Archive file.\r\n\r\n";
  s += "--" + b + "\r\nContent-Location: file:///C:/page.htm\r\n";
  s += "Content-Transfer-Encoding: ";
  s += encoding == MimeEncoding::kQuotedPrintable ? "quoted-printable"
       : encoding == MimeEncoding::kBase64        ? "base64"
                                                  : "8bit";
  s += "\r\nContent-Type: text/html; charset=\"" + std::string(charset) + "\"\r\n\r\n";
  s += encoding == MimeEncoding::kQuotedPrintable ? QuotedPrintable(html)
       : encoding == MimeEncoding::kBase64        ? Base64(html)
                                                  : std::string(html);
  s += "\r\n\r\n--" + b + "\r\nContent-Location: file:///C:/page_files/image001.png\r\n";
  s += "Content-Transfer-Encoding: base64\r\nContent-Type: image/png\r\n\r\niVBORw0KGgo=\r\n\r\n--" + b +
       "--\r\n";
  return s;
}

}  // namespace vextrel::builders

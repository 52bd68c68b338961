// HTML pages and MHTML archives for tests.
#pragma once

#include <string>
#include <string_view>

namespace vextrel::builders {

// "<!DOCTYPE html><html><head>HEAD</head><body>BODY</body></html>"
std::string HtmlPage(std::string_view body, std::string_view head = "");

enum class MimeEncoding { kRaw, kQuotedPrintable, kBase64 };

// A single-file web page as Word and browsers save it: a multipart/related MIME archive
// with the HTML part (Content-Type text/html; charset=CHARSET) encoded as asked, and an
// image part after it.
std::string MhtmlArchive(std::string_view html, MimeEncoding encoding, std::string_view charset = "utf-8",
                         std::string_view boundary = "----=_NextPart_01D0.5A2B");

std::string QuotedPrintable(std::string_view bytes);
std::string Base64(std::string_view bytes);

}  // namespace vextrel::builders

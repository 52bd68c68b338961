#include <gtest/gtest.h>

#include <string>

#include "framework/CodePages.h"
#include "markup/KxWXMLScan.h"

namespace vextrel {
namespace {

// The tokens of xml as one line: <name attrs>, <name/>, </name>, [text], {cdata}.
std::string Tokens(const std::string& xml) {
  TXMLScanner scan(xml.data(), xml.size());
  TXMLScanner::Token t;
  std::string out;
  for (int guard = 0; scan.Next(t) && guard < 1000; ++guard) {
    if (t.kind == TXMLScanner::kStart)
      out += "<" + std::string(t.name) + (t.attrs.empty() ? "" : "|" + std::string(t.attrs)) +
             (t.empty ? "/>" : ">");
    else if (t.kind == TXMLScanner::kEnd) out += "</" + std::string(t.name) + ">";
    else out += (t.cdata ? "{" : "[") + std::string(t.text) + (t.cdata ? "}" : "]");
  }
  return out;
}

TEST(XMLScanner, TokensOfEveryKind) {
  const struct {
    const char* xml;
    const char* tokens;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a x=\"1\"><b/>t<!-- c --><x:c y='>'>u</x:c></a>",
       "<a| x=\"1\"><b/>[t]<x:c| y='>'>[u]</x:c></a>"},
      {"<!DOCTYPE d [<!ENTITY e \"<x>\">]><r><![CDATA[<not>]]></r>", "<r>{<not>}</r>"},
      {"<r>a &amp; b</r", "<r>[a &amp; b]"},  // an end tag cut short ends the scan
      {"<r attr=\"never closed>text", ""},    // the value swallows the rest: no tag
      {"< x><>text", "[text]"},               // no names: no tags
      {"<a><![CDATA[open", "<a>{open}"},
      {"<!-- open", ""},
      {"<", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.xml), c.tokens) << c.xml;
}

TEST(XMLScanner, TextWithReferencesDecoded) {
  std::u16string out;
  AppendXMLText(out, "a &amp; b &#x20AC; &lt;");
  AppendXMLText(out, "&amp;", true);
  EXPECT_EQ(Utf16ToUtf8(out), "a & b \xE2\x82\xAC <&amp;");
}

}  // namespace
}  // namespace vextrel

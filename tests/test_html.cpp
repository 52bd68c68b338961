/*
 * Checks how HTML pages and MHTML archives become text, and how such content is recognised inside
 * a file named ".doc". Builders make the input bytes, a document loads them from a memory stream,
 * and the collected UTF-16 text is compared as UTF-8 or inspected directly. Further tests feed
 * broken and very large input, sweep the text limit through formatted output, and run the
 * command-line program on files in a temporary directory. Expected characters for undeclared 8-bit
 * pages depend on the ANSI code page being 1252.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builders/HtmlFixtures.h"
#include "builders/RtfWriter.h"
#include "builders/WellFormed.h"
#include "formats/Detect.h"
#include "framework/CodePages.h"
#include "packages/MSWHTML.h"

using namespace vextrel;
using namespace vextrel::builders;

namespace {

// The format and limit must be set on the document before this call, because the text is produced
// while loading. The result still contains the prologue and epilogue.
std::string Load(THTMLDocument& doc, const std::string& bytes) {
  TMemoryStream s(bytes);
  doc.LoadFromStream(s);
  return Utf16ToUtf8(doc.DocumentText().GetTextStr());
}

// The body text: the empty plain-text prologue and epilogue items taken off.
std::string Body(const std::string& bytes, TMSTextFormating format = tfPlainText) {
  // The MHTML class is used for plain pages too: it derives from the HTML one and reads both
  // kinds, so one helper serves all tests.
  TMHTMLDocument doc;
  doc.SetTextFormating(format);
  std::string t = Load(doc, bytes);
  // Each empty item leaves a bare CR LF, one in front and one behind. For a page "a" the joined
  // text is CR LF, "a", CR LF, CR LF, and cutting 2 + 2 characters leaves "a" with its line end.
  // The other formats have real prologues and are returned whole.
  if (format == tfPlainText && t.size() >= 4) t = t.substr(2, t.size() - 4);
  return t;
}

}  // namespace

TEST(Html, LayoutLikeABrowser) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // Text beside a nested block forms its own paragraph, so a<p>b</p>c gives three. In pre, the
  // line break right after the start tag is dropped and the last one adds no empty line. Cells are
  // joined by tabs, and missing end tags of cells, rows and list items are implied by the next
  // tag. A template ends at its own matching end tag, so the inner one must not end the outer;
  // noscript content counts as text.
  const Case cases[] = {
      {"white space collapsed", "  one \n\t two <b>three</b>  <i> four</i>\n", "one two three four\r\n"},
      {"blocks are paragraphs", "<div>a<p>b</p>c</div><h1>d</h1>e", "a\r\nb\r\nc\r\nd\r\ne\r\n"},
      {"br breaks a line", "a<br>b<br/>c", "a\r\nb\r\nc\r\n"},
      {"pre kept", "<pre>\n  x  y\n\tz\n</pre>after", "  x  y\r\n\tz\r\nafter\r\n"},
      {"table cells separated", "<table><tr><td>a</td><td>b <b>c</b></td></tr><tr><th>d<th>e</table>",
       "a\tb c\r\nd\te\r\n"},
      {"list items", "<ul><li>one<li>two</ul><ol><li>three</li></ol>", "one\r\ntwo\r\nthree\r\n"},
      {"left out",
       "<script>var a = '<p>no</p>';</script><style>p{}</style>"
       "<template><p>no</p><template>x</template>no</template>yes<noscript>ns</noscript>",
       "yesns\r\n"},
      {"script closed only by its own end tag", "<script>if (a </b) x = '</scr' + 'ipt>';</script >z",
       "z\r\n"},
      {"comments and doctype", "a<!-- <p>c</p> -->b<!---->c<!DOCTYPE x><?php ?>d", "abcd\r\n"},
      {"stray less-than", "1 < 2 and 3 <4", "1 < 2 and 3 <4\r\n"},
      {"image alt text", "see <img src=x.png alt=\"the chart\"> here", "see the chart here\r\n"},
      {"textarea", "<textarea>a &amp;  b</textarea>", "a &  b\r\n"},
  };
  // Each body is placed behind a head with title, link, style and script, so the same comparison
  // proves that none of their content leaks into the text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Body(HtmlPage(c.body, "<title>T</title>\n<link rel=x><style>s</style><script>j</script>")),
              c.text);
  }
  // Text in the head, or an element that belongs in the body, ends the head as in a browser.
  EXPECT_EQ(Body("<html><head><title>T</title> stray <b>text</b></head><body>body</body></html>"),
            "stray text\r\nbody\r\n");
  // There is no closing head tag here: the div itself ends the head, and its text is kept when the
  // body tag follows.
  EXPECT_EQ(Body("<html><head><title>T</title><div>block</div><body>body</body></html>"),
            "block\r\nbody\r\n");
}

TEST(Html, CharacterReferences) {
  // One name may give two characters, as with NotEqualTilde (U+2242 and U+0338). Some names work
  // without a semicolon, and the longest known prefix wins: "&notit;" is the not sign followed by
  // "it;". Number 128 is read as in windows-1252 and gives the euro sign, number 0 gives U+FFFD,
  // and an unknown name stays as written.
  EXPECT_EQ(
      Body(HtmlPage(
          "&mdash;&eacute;&NotEqualTilde;&copy 2&amp;x&notit; &#128;&#x1F600;&#0;&#65;&bogus; & done")),
      "\xE2\x80\x94\xC3\xA9\xE2\x89\x82\xCC\xB8\xC2\xA9 2&x\xC2\xACit; \xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"
      "A&bogus; & done\r\n");
  // A decoded non-breaking space is text.
  EXPECT_EQ(Body(HtmlPage("a&nbsp; &nbsp;b")),
            "a\xC2\xA0 \xC2\xA0"
            "b\r\n");
}

TEST(Html, CharacterSet) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Writes the byte order mark and then each UTF-16 unit with its low byte first, so U+0416
  // becomes 16 04.
  auto utf16le = [](const std::string& utf8) {
    std::string s = "\xFF\xFE";
    for (char16_t c : Utf8ToUtf16(utf8)) s += {char(c & 0xFF), char(c >> 8)};
    return s;
  };
  // The cases fix the order of trust. A byte order mark beats any declaration, then a declared
  // charset applies. Without a usable one, valid UTF-8 is read as UTF-8 and anything else in the
  // ANSI code page, where 0x80 is the euro sign. A UTF-16 declaration that was itself readable as
  // single bytes cannot be true and is ignored.
  const Case cases[] = {
      {"UTF-8 BOM beats the meta", "\xEF\xBB\xBF" + HtmlPage("\xC3\xA9", "<meta charset=windows-1251>"),
       "\xC3\xA9"},
      {"UTF-16LE BOM", utf16le(HtmlPage("\xD0\x96 z", "<meta charset=utf-8>")), "\xD0\x96 z"},
      {"meta charset", HtmlPage("\xCF\xF0", "<meta charset=\"windows-1251\">"), "\xD0\x9F\xD1\x80"},
      {"http-equiv",
       HtmlPage("\xF0\xD2", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"),
       "\xD0\x9F\xD1\x80"},
      {"XML declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><html><body>\xE9</body></html>",
       "\xC3\xA9"},
      {"valid UTF-8 undeclared", HtmlPage("\xE2\x82\xAC"), "\xE2\x82\xAC"},
      {"invalid UTF-8: ANSI code page", HtmlPage("\x80 \xE9"), "\xE2\x82\xAC \xC3\xA9"},
      {"unknown charset falls back", HtmlPage("\xC3\xA9", "<meta charset=x-no-such-set>"), "\xC3\xA9"},
      {"UTF-16 declared on 8-bit bytes", HtmlPage("\xC3\xA9", "<meta charset=utf-16>"), "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Body(c.bytes), c.text + "\r\n");
  }
}

TEST(Html, PropertiesAndOutputFormats) {
  const std::string page =
      HtmlPage("<p>a &lt;b&gt; &amp; {c} \\d</p>",
               "<title> The\n  Title </title><meta name=\"author\" content=\"J&uuml;rgen\">"
               "<meta name=description content='About it'><meta name=KEYWORDS content=\"k1, k2\">"
               "<meta name=generator content=Gen>");
  THTMLDocument doc;
  Load(doc, page);
  const TKxWordSummaryInformation& si = doc.SummaryInformation();
  // White space inside the title is collapsed and trimmed as in body text.
  EXPECT_EQ(si.Title, "The Title");
  EXPECT_EQ(si.Author, "J\xC3\xBCrgen");
  // The description goes to Comments and the generator to AppName. Names match in any case, and
  // attribute values may be quoted either way or not at all.
  EXPECT_EQ(si.Comments, "About it");
  EXPECT_EQ(si.Keywords, "k1, k2");
  EXPECT_EQ(si.AppName, "Gen");
  const std::string html = Body(page, tfHTML);
  EXPECT_NE(html.find("<p>a &lt;b&gt; &amp; {c} \\d</p>\r\n"), std::string::npos) << html;
  const std::string rtf = Body(page, tfRTF);
  // References are decoded first and the characters then escaped for the target format. That is
  // why &lt; comes out as a bare < in RTF, while braces and the backslash, untouched in HTML, gain
  // a backslash here.
  EXPECT_NE(rtf.find("a <b> & \\{c\\} \\\\d\\par \r\n"), std::string::npos) << rtf;

  THTMLDocument limited;
  // Paragraph ends and the prologue do not use up this limit. If CR LF counted, "para" and its
  // line end would take 6 of the 8 and the second paragraph would be cut to "pa".
  limited.SetMaxTextLength(8);
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "<p>para</p>";
  // The limit counts document text: two paragraphs of four characters.
  EXPECT_EQ(Load(limited, HtmlPage(body)), "\r\npara\r\npara\r\n\r\n\r\n");
  EXPECT_TRUE(limited.TextTruncated());
}

TEST(Html, Mhtml) {
  // The bytes are UTF-8 although the page claims windows-1252, so following the page would turn
  // the accented letter into two wrong ones. The literal "=3D" must survive each encoding, which
  // shows that quoted-printable is undone exactly once and not applied to raw parts. The line is
  // longer than the 76 characters quoted-printable allows.
  const std::string html =
      HtmlPage("<p class=MsoNormal>Caf\xC3\xA9 =3D long line " + std::string(100, 'x') + "</p>",
               "<meta charset=windows-1252>");
  for (MimeEncoding e : {MimeEncoding::kRaw, MimeEncoding::kQuotedPrintable, MimeEncoding::kBase64}) {
    SCOPED_TRACE(int(e));
    // The part's charset wins over the page's own declaration.
    EXPECT_EQ(Body(MhtmlArchive(html, e, "utf-8")),
              "Caf\xC3\xA9 =3D long line " + std::string(100, 'x') + "\r\n");
  }
  // The page itself declares nothing, so the part's charset alone decides that E9 is an accented
  // e.
  EXPECT_EQ(Body(MhtmlArchive(HtmlPage("\xE9t\xE9"), MimeEncoding::kQuotedPrintable, "iso-8859-1")),
            "\xC3\xA9t\xC3\xA9\r\n");
  // A nested multipart/alternative, and a last part whose closing delimiter is missing.
  const std::string nested =
      "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=outer\n\n--outer\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\n\n--inner\nContent-Type: text/plain\n\nplain\n"
      "--inner\nContent-Type: text/html\n\n<p>from html</p>\n--inner--\n--outer--\n";
  // The HTML alternative is chosen although the plain one comes first. The input also mixes quoted
  // and unquoted boundaries and uses bare LF line ends.
  EXPECT_EQ(Body(nested), "from html\r\n");
  std::string cut = MhtmlArchive(HtmlPage("<p>cut</p>"), MimeEncoding::kRaw);
  // Searching from the page text skips the delimiter in front of the part and finds the closing
  // one. Cutting there leaves a part that is ended by the end of the input.
  cut = cut.substr(0, cut.find("\r\n\r\n--", cut.find("<p>cut")));
  EXPECT_EQ(Body(cut), "cut\r\n");

  // The first archive has no HTML part, the second declares no boundary. Both must give the same
  // message.
  for (const std::string& bad :
       {std::string("MIME-Version: 1.0\nContent-Type: multipart/related; boundary=b\n\n--b\n"
                    "Content-Type: image/png\n\nxx\n--b--\n"),
        std::string("MIME-Version: 1.0\nContent-Type: multipart/related\n\n<p>x</p>")}) {
    TMHTMLDocument doc;
    TMemoryStream s(bad);
    try {
      doc.LoadFromStream(s);
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Not valid MHTML document.");
    }
  }
}

TEST(Html, BadInputNeitherCrashesNorHangs) {
  // Six tags repeated 200,000 times open 1.2 million elements that are never closed. A reader that
  // recursed once per element would run out of stack.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div><table><tr><td><pre><template>";
  // The long runs of &, < and - target time: if each one started a search to the end of the input,
  // the work would grow with the square of the length. A boundary of "-" makes a body of dashes
  // nearly match a delimiter at each position. The short cases end inside a tag, comment,
  // reference or encoded byte, where a look-ahead could run off the end.
  const std::string cases[] = {
      deep + "x",
      HtmlPage(std::string(500000, '&') + "&amp;" + std::string(1000, '#')),
      "<html><body><p>unclosed <b attr=\"never closed",
      "<html><body><!-- never closed",
      "<html><body><script>never closed",
      "<html><body><title>never closed",
      "<html><body>" + std::string(100000, '<'),
      "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=" + std::string(300, 'b') + "\n\n--",
      "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=-\n\n" + std::string(100000, '-'),
      // Cut right after the start of a construct.
      "<html>text<",
      "<html>text</",
      "<html>text&",
      "<html>text&#",
      "<html>&#x",
      "<html><!",
      "<html><!-",
      "<html><?",
      "<html><a b='",
      "<html><a b=",
      "<html><pre>",
      "<html><meta charset=",
      "<html><!-- x >",
      "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=b\n\n--b\nContent-Type: text/html\n"
      "Content-Transfer-Encoding: quoted-printable\n\n<p>x=",
  };
  for (const std::string& c : cases) {
    // The bytes in a buffer of their exact size, so that a read past the end is caught.
    const std::vector<uint8_t> bytes(c.begin(), c.end());
    TMHTMLDocument doc;
    // The view reads the vector's memory in place, so the vector has to outlive it; declaring it
    // first in the loop body ensures that.
    auto s = TMemoryStream::View(bytes.data(), bytes.size());
    // Refusing the input with the framework's own exception is an acceptable outcome, and the text
    // produced is not checked. Any other exception type escapes and fails the test.
    try {
      doc.LoadFromStream(*s);
    } catch (const Exception&) {
    }
  }
  // Reaching this line is the pass condition; there is no result to compare.
  SUCCEED();
}

TEST(Html, Signatures) {
  // A byte order mark, blanks, comments and an XML declaration may come before the deciding tag,
  // and case does not matter. The tag name must match whole, so "htmlx" fails, as does text in
  // front of the tag. The UTF-16 entry needs its length because of the NUL bytes: 2 for the mark
  // and 6 units of 2 bytes make 14.
  const std::pair<std::string, bool> html[] = {
      {"<!DOCTYPE html>", true},
      {"\xEF\xBB\xBF  <!doctype HTML PUBLIC \"x\">", true},
      {"<!-- saved from url=(0014)about:internet -->\r\n<html>", true},
      {"<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">", true},
      {"<HEAD><title>", true},
      {"<body>", true},
      {std::string("\xFF\xFE<\0h\0t\0m\0l\0>\0", 14), true},
      {"<htmlx>", false},
      {"<p>just a fragment</p>", false},
      {"plain text <html>", false},
  };
  for (const auto& c : html)
    EXPECT_EQ(THTMLDocument::IsHTML(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size()),
              c.second)
        << c.first;
  // The content type has to stand in a header block at the very start. "Dear Sir," is no header
  // line, so the matching line after it does not count.
  const std::pair<std::string, bool> mime[] = {
      {MhtmlArchive("<p>x</p>", MimeEncoding::kRaw), true},
      {"From: a\r\nContent-Type: Multipart/Related; type=\"text/html\"\r\n\r\n", true},
      {"Content-Type: multipart/mixed\r\n\r\n", false},
      {"Dear Sir,\r\nContent-Type: multipart/related\r\n\r\n", false},
  };
  for (const auto& c : mime)
    EXPECT_EQ(TMHTMLDocument::IsMHTML(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size()),
              c.second)
        << c.first;
}

// A ".doc" is read by what it holds: RTF, HTML and MHTML give their text, a Word binary file
// stays a Word file, anything else keeps the Word reader's message.
TEST(Html, DocFilesThatAreNotWordFiles) {
  char tmpl[] = "/tmp/vextrel-html-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // Writes the bytes to file.doc, runs the program on it through the shell and returns its exit
  // code. Both output streams go to files that are read back into out and err. The same three
  // files are reused and overwritten by each call.
  auto run = [&](const std::string& bytes, std::string& out, std::string& err) {
    const std::string path = dir + "/file.doc";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string cmd =
        std::string("'") + VEXTREL_CLI_PATH + "' '" + path + "' >'" + dir + "/out' 2>'" + dir + "/err'";
    const int rc = std::system(cmd.c_str());
    std::stringstream o, e;
    o << std::ifstream(dir + "/out").rdbuf();
    e << std::ifstream(dir + "/err").rdbuf();
    out = o.str();
    err = e.str();
    // A normal exit gives the program's code; -1 marks a shell that did not exit normally, so it
    // cannot pass for the expected 0 or 1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The program prints plain LF line ends and no empty prologue line, unlike the text taken from a
  // document object.
  const Case cases[] = {
      {"RTF", RtfWriter().Text("Saved by WordPad").Par().Finish(), "Saved by WordPad\n"},
      {"HTML",
       "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><body><p class=MsoNormal>Web page</p></body></html>",
       "Web page\n"},
      {"MHTML", MhtmlArchive(HtmlPage("<p>Single file page</p>"), MimeEncoding::kQuotedPrintable),
       "Single file page\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, err;
    EXPECT_EQ(run(c.bytes, out, err), 0) << err;
    EXPECT_EQ(out, c.text);
  }
  std::string out, err;
  std::string plain;
  // A hundred lines of 39 characters make 3,900 bytes, more than the 512-byte header of a compound
  // file, so the refusal does not rest on the file being that short.
  for (int i = 0; i < 100; ++i) plain += "Just some plain words, not a document.\n";
  EXPECT_EQ(run(plain, out, err), 1);
  EXPECT_NE(err.find(": not valid MS Word document"), std::string::npos) << err;
  std::system(("rm -rf '" + dir + "'").c_str());

  // Detection: a compound file with a WordDocument stream is Word whatever follows its header.
  auto detect = [](const std::string& bytes) {
    return DetectType(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "x.doc");
  };
  EXPECT_EQ(detect(RtfWriter().Finish()), "rtf");
  EXPECT_EQ(detect(HtmlPage("x")), "html");
  EXPECT_EQ(detect(MhtmlArchive("<p>x</p>", MimeEncoding::kBase64)), "html");
  // The same ".doc" name is passed each time, so content decides where it is recognised;
  // unrecognised content falls back to "doc" and thus to the Word reader's error message.
  EXPECT_EQ(detect("plain text"), "doc");
}

TEST(Html, TextLimitKeepsTheOutputWhole) {
  // Heading, escaped characters, line break, table and preformatted text follow closely, so limits
  // from 1 to 30 stop the output inside many different constructs. Tags and RTF groups opened
  // before the cut still have to be closed.
  const std::string page = HtmlPage(
      "<h1>Head &amp; {x}</h1><p>a &lt;b<br>c</p><table><tr><td>c1<td>c2</tr></table>"
      "<pre>p\tq\nr</pre><p>end</p>");
  for (TMSTextFormating f : {tfHTML, tfRTF}) {
    for (int n = 1; n <= 30; ++n) {
      SCOPED_TRACE(std::to_string(f) + " limit " + std::to_string(n));
      THTMLDocument doc;
      doc.SetTextFormating(f);
      doc.SetMaxTextLength(n);
      TMemoryStream s(page);
      doc.LoadFromStream(s);
      EXPECT_TRUE(WellFormedOutput(doc.DocumentText().GetTextStr(), f));
      // The heading alone has 10 characters and more text follows, so limits up to 10 are sure to
      // cut something. The whole page has about 26, so the highest limits may cut nothing.
      if (n <= 10) {
        EXPECT_TRUE(doc.TextTruncated());
      }
    }
  }
}

TEST(Html, ControlCharactersAreNoText) {
  // The characters 0x01 and &#1; vanish, while the vertical tab becomes a line break. The literal
  // is split because b and c are hex digits and would be read as part of the escapes.
  const std::string page = HtmlPage(
      "<p>a\x01"
      "b\x0B"
      "c&#1;d</p>");
  EXPECT_EQ(Body(page), "ab\r\ncd\r\n");
  EXPECT_NE(Body(page, tfHTML).find("<p>ab<br>cd</p>"), std::string::npos);
}

TEST(Html, TextLimitNeverSplitsACharacter) {
  THTMLDocument doc;
  // The limit counts UTF-16 units. The letter takes one, and the emoji needs two where one is
  // left, so it has to be dropped whole instead of leaving a lone high surrogate.
  doc.SetMaxTextLength(2);
  const std::u16string text = [&] {
    TMemoryStream s(
        HtmlPage("<p>a\xF0\x9F\x98\x80"
                 "b</p>"));
    doc.LoadFromStream(s);
    return doc.DocumentText().GetTextStr();
  }();
  EXPECT_TRUE(doc.TextTruncated());
  EXPECT_NE(text.find(u'a'), std::u16string::npos);
  EXPECT_EQ(text.find(u'\xD83D'), std::u16string::npos);  // no half of U+1F600
}

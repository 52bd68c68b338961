/*
 * Feeds small literal documents, and then the files of a corpus directory, to the XML engine and
 * checks the tree that comes out. Most cases go through one path: Parse makes an engine, lets the
 * case install handlers or options, loads the bytes, and returns the engine so that its nodes can
 * be inspected. Handlers must be in place before the load, because they are called while the tree
 * is being built. Some later cases use one engine for several loads instead, to show that nothing
 * carries over from one document to the next.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <functional>

#include "framework/CodePages.h"
#include "markup/KxWXML.h"
#include "markup/KxWZipFile.h"

using namespace vextrel;

namespace {

// Owns the engine and, through it, every node that root() and find() return, so a Parsed must
// outlive the pointers taken from it. The engine lives on the heap, so moving a Parsed leaves
// those pointers valid.
struct Parsed {
  std::unique_ptr<TKxXMLEngine> engine = std::make_unique<TKxXMLEngine>();
  TKxXMLItem* root() const { return engine->RootItem(); }
  TKxXMLItem* find(const char* name) const { return root()->GetChild(name); }
};

// An end position of 0 means the whole stream; ReadsFromThePositionToTheEndPosition passes a real
// one.
void LoadBytes(TKxXMLEngine& engine, const std::string& bytes) {
  auto stream = TMemoryStream::View(bytes.data(), bytes.size());
  engine.LoadFromStream(0, stream.get());
}

// The handlers set by setup stay in the returned engine, so variables they capture by reference
// must live as long as any later load of it.
Parsed Parse(const std::string& bytes, std::function<void(TKxXMLEngine&)> setup = nullptr) {
  Parsed p;
  if (setup) setup(*p.engine);
  LoadBytes(*p.engine, bytes);
  return p;
}

// Puts the byte order mark first, then each code unit in the chosen order: U+0416 becomes 16 04 in
// little-endian and 04 16 in big-endian. A character above U+FFFF is already two units in s, and
// each is split by itself.
std::string Utf16Bytes(const std::u16string& s, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : s) {
    char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

}  // namespace

TEST(TKxXMLEngine, SingleElementWithoutDeclaration) {
  int tags = 0, closes = 0;
  Parsed p = Parse("<a>text</a>", [&](TKxXMLEngine& e) {
    e.OnTag = [&](TKxXMLEngine&, TKxXMLItem*, const std::u16string&, const std::u16string&,
                  const std::string&, bool&) { ++tags; };
    e.OnAfterTag = [&](TKxXMLEngine&, TKxXMLItem*& node, bool&) {
      ++closes;
      EXPECT_EQ(node->TagName, "a");
    };
  });
  EXPECT_EQ(p.root()->TagName, "a");
  EXPECT_EQ(p.root()->Value, u"text");
  EXPECT_EQ(p.root()->Level, 0);
  // The first element becomes the root without a question to OnTag, yet its end tag does reach
  // OnAfterTag, hence 0 and 1.
  EXPECT_EQ(tags, 0);
  EXPECT_EQ(closes, 1);
}

TEST(TKxXMLEngine, DeclarationBecomesTheRootWithAttributeNodes) {
  Parsed p = Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><x>\xC3\xA9</x></r>");
  TKxXMLItem* root = p.root();
  EXPECT_EQ(root->TagName, "?xml");
  // Two attribute nodes and the document element: attributes of the declaration are turned into
  // children without ProcessAttributes being called, and they come before r.
  ASSERT_EQ(root->Items.Count(), 3);
  EXPECT_EQ(root->Items[0]->Kind, ikAttribute);
  EXPECT_EQ(root->Items[0]->TagName, "version");
  EXPECT_EQ(root->Items[0]->GetTagXMLValue(), u"1.0");
  EXPECT_EQ(root->Items[1]->TagName, "encoding");
  EXPECT_EQ(root->Items[1]->GetTagValue(), u"UTF-8");
  EXPECT_EQ(root->Items[2]->TagName, "r");
  EXPECT_EQ(root->Items[2]->Level, 1);
  // x is a grandchild of the root here, so GetChild has to search below the direct children.
  EXPECT_EQ(p.find("x")->Value, u"\u00E9");
  EXPECT_EQ(p.engine->DeclaredEncoding(), "UTF-8");
}

TEST(TKxXMLEngine, TextIsDecodedByTheDeclaredOrDefaultEncoding) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"undeclared is UTF-8", "<r><x>\xC3\xA9\xE2\x80\x9C</x></r>", u"\u00E9\u201C"},
      {"windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><x>\xC6\xE8</x>", u"\u0416\u0438"},
      {"iso-8859-2", "<?xml version='1.0' encoding='ISO-8859-2'?><x>\xB1\xB3</x>", u"\u0105\u0142"},
      {"bad UTF-8 byte keeps the rest", "<x>caf\xE9 ol\xC3\xA9</x>", u"caf\u00E9 ol\u00E9"},
      {"four-byte UTF-8", "<x>\xF0\x9F\x98\x80</x>", u"\U0001F600"},
      {"UTF-16LE", Utf16Bytes(u"<x>\u0416\u4E2D\U0001F600</x>", false), u"\u0416\u4E2D\U0001F600"},
      {"UTF-16BE", Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><x>\u0416\u4E2D</x>", true),
       u"\u0416\u4E2D"},
      {"UTF-16LE without a mark", Utf16Bytes(u"<x>\u0416</x>", false).substr(2), u"\u0416"},
      {"windows-1251 with attributes",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><x a=\"\xE8\xE8\">\xC6\xE8</x>", u"\u0416\u0438"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.bytes);
    // In several cases x is itself the root, so GetChild must also consider the node it is called
    // on.
    TKxXMLItem* x = p.find("x");
    ASSERT_NE(x, nullptr) << c.what;
    EXPECT_EQ(x->Value, c.text) << c.what;
    // The same when a handler is asked about each element first.
    std::u16string asked;
    Parsed h = Parse(c.bytes, [&](TKxXMLEngine& e) {
      // value already holds the decoded text when the handler is asked, so the engine reads an
      // element's leading text before it calls OnTag.
      e.OnTag = [&](TKxXMLEngine&, TKxXMLItem*, const std::u16string& name, const std::u16string& value,
                    const std::string&, bool&) {
        if (name == u"x") asked = value;
      };
    });
    ASSERT_NE(h.find("x"), nullptr) << c.what;
    EXPECT_EQ(h.find("x")->Value, c.text) << c.what;
    // The first element becomes the root unasked; after a declaration it is a child.
    if (c.bytes.compare(0, 5, "<?xml") == 0) {
      // The test above compares raw bytes, so the UTF-16BE case, which starts with FE FF, does not
      // come here although it has a declaration.
      EXPECT_EQ(asked, c.text) << c.what;
    }
  }
}

// Text is widened in 16-byte ASCII blocks; sequences and bad bytes that straddle a block
// edge, or end the text, must decode as the plain decoder does.
TEST(TKxXMLEngine, Utf8DecodingAcrossBlockEdges) {
  // Complete sequences of two, three and four bytes, then a lone E9 and two sequences cut short,
  // which take the path for bad bytes.
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x80\x9C", "\xF0\x9F\x98\x80", "\xE9", "\xC3", "\xE2\x80"};
  for (const std::string& piece : pieces) {
    // Steps of 3 move the piece to different offsets within a block. With lead 15 the first byte
    // of C3 A9 is the last of one block and the second byte opens the next, counted from the start
    // of the text.
    for (size_t lead = 0; lead < 40; lead += 3) {
      // The empty ending puts the piece directly before the '<' of the end tag, so a sequence cut
      // short must not swallow the markup.
      for (const char* after : {"", "x", " tail text beyond sixteen bytes"}) {
        std::string text = std::string(lead, 'a') + piece + after;
        Parsed p = Parse("<x>" + text + "</x>");
        TKxXMLItem* x = p.find("x");
        ASSERT_NE(x, nullptr);
        std::u16string expected;
        // Bad bytes fall back to the table of the ANSI code page, so the expected text is built
        // with that same table instead of being written out.
        AppendUtf8ToUtf16(expected, text, SingleByteTable(GetAnsiCodePage()));
        EXPECT_EQ(x->Text, expected) << lead << " " << after;
      }
    }
  }
}

// Tags and text are scanned in 16-byte blocks: a quoted '>' or '/' and a '/' in text must be
// stepped over wherever they fall, and "/>" or '<' found wherever they fall.
TEST(TKxXMLEngine, DelimitersAcrossBlockEdges) {
  // Forty paddings move each delimiter through more than two whole blocks.
  for (size_t pad = 0; pad < 40; ++pad) {
    std::string fill(pad, 'v');
    // Each value holds the other kind of quote or a tag ending. With pad 2 this is a="vv>/" and
    // b='vv"/>', and only the matching quote may close either one.
    std::string attrs = " a=\"" + fill + ">/\" b='" + fill + "\"/>'";
    std::string text = fill + "a/b " + fill;
    Parsed p = Parse("<r><x" + attrs + ">" + text + "</x><y " + fill + "/>" + fill + "</r>");
    TKxXMLItem* x = p.find("x");
    ASSERT_NE(x, nullptr) << pad;
    // Attributes stay as raw source, with the leading space and the quotes, until they are
    // processed.
    EXPECT_EQ(x->TagAttributes, attrs) << pad;
    EXPECT_EQ(x->Text, Utf8ToUtf16(text)) << pad;
    TKxXMLItem* y = p.find("y");
    ASSERT_NE(y, nullptr) << pad;
    EXPECT_EQ(y->Items.Count(), 0) << pad;
    // y closes itself, so the text behind it is not its content but its Tail.
    EXPECT_EQ(y->Tail, Utf8ToUtf16(fill)) << pad;
  }
}

// Names are scanned 16 bytes at a time: every byte value must end a name or not, wherever
// it falls, as the name characters say.
TEST(TKxXMLEngine, NameCharactersAcrossBlockEdges) {
  auto isName = [](int c) {
    // The range from '0' to ':' takes in the ten digits and the colon, which follows '9' in ASCII.
    // Bytes from 0x80 up are not name characters.
    return c == '!' || c == '-' || (c >= '0' && c <= ':') || c == '?' || (c >= 'A' && c <= 'Z') || c == '_' ||
           (c >= 'a' && c <= 'z');
  };
  for (int c = 1; c < 256; ++c) {
    // These bytes are delimiters of the tag itself and would change its structure, not just the
    // length of the name. Zero is left out by the loop because it ends the parse.
    if (c == '<' || c == '>' || c == '/' || c == '"' || c == '\'') continue;
    for (size_t at : {1, 7, 15, 16, 20}) {
      std::string name = std::string(at, 'n') + static_cast<char>(c) + std::string(24, 'm');
      Parsed p = Parse("<r><" + name + "/></r>");
      ASSERT_EQ(p.root()->Items.Count(), 1) << c;
      const std::string& got = p.root()->Items[0]->TagName;
      // For a '.' at 7 the name is the seven n's before it; for a '-' all 32 characters remain.
      EXPECT_EQ(got, isName(c) ? name : name.substr(0, at)) << c << " at " << at;
    }
  }
}

TEST(TKxXMLEngine, StructureOfClosingAndTails) {
  Parsed p = Parse("<a><b/>tail</a>");
  ASSERT_EQ(p.root()->Items.Count(), 1);
  EXPECT_EQ(p.root()->Items[0]->TagName, "b");
  // Value collects all text directly inside the element, including text that follows a child.
  EXPECT_EQ(p.root()->Value, u"tail");

  int closes = 0;
  Parsed q = Parse(
      "<a/>", [&](TKxXMLEngine& e) { e.OnAfterTag = [&](TKxXMLEngine&, TKxXMLItem*&, bool&) { ++closes; }; });
  EXPECT_EQ(q.root()->TagName, "a");
  // A root that closes itself raises no OnAfterTag. Self-closed children do raise it, as the
  // cancel case in AfterTagMayFreeNodesOrCancel relies on.
  EXPECT_EQ(closes, 0);
}

TEST(TKxXMLEngine, MixedContentKeepsWordsInOrder) {
  Parsed p = Parse("<p>Hello <b>big</b> world &amp; <i>more</i>!<!-- note --> end<br/></p>");
  TKxXMLItem* para = p.root();
  // Each run of text is trimmed and the runs are joined with nothing between them, references left
  // undecoded: "Hello", "world &amp;", "!" and "end". Word spacing therefore has to come from Text
  // and Tail.
  EXPECT_EQ(para->Value, u"Helloworld &amp;!end");
  EXPECT_EQ(para->Text, u"Hello ");
  EXPECT_EQ(p.find("b")->Value, u"big");
  EXPECT_EQ(p.find("b")->Tail, u" world &amp; ");
  // The whole text is the Text, then each child's text followed by its Tail, with references
  // decoded. The comment adds nothing, but the text after it is kept.
  EXPECT_EQ(para->GetWholeText(), u"Hello big world & more! end");

  Parsed cdata = Parse("<t>x <![CDATA[a<b &amp;]]> more</t>");
  ASSERT_EQ(cdata.root()->Items.Count(), 1);
  EXPECT_EQ(cdata.root()->Items[0]->Kind, ikCDATA);
  EXPECT_EQ(cdata.root()->Items[0]->Value, u"a<b &amp;");
  EXPECT_EQ(cdata.root()->Value, u"xmore");
  // References inside CDATA are literal text, so &amp; survives here while those in ordinary text
  // are decoded.
  EXPECT_EQ(cdata.root()->GetWholeText(), u"x a<b &amp; more");
}

TEST(TKxXMLEngine, CommentsAndCData) {
  // '!' and '-' are name characters, so a plain name scan of the first document would give
  // "!--x--" as the tag name. Both spellings must end up as "!--".
  for (const char* doc : {"<r><!--x--><a/></r>", "<r><!-- x --><a/></r>"}) {
    Parsed p = Parse(doc);
    ASSERT_EQ(p.root()->Items.Count(), 2) << doc;
    TKxXMLItem* comment = p.root()->Items[0];
    EXPECT_EQ(comment->Kind, ikComment);
    EXPECT_EQ(comment->TagName, "!--");
    EXPECT_EQ(comment->Value, std::string(doc).find(" x ") != std::string::npos ? u"!-- x --" : u"!--x--");
    EXPECT_EQ(p.root()->Items[1]->TagName, "a");
  }
  Parsed brackets = Parse("<t><![CDATA[x[1]]]]></t>");
  // The section ends at the first "]]>", so of the four closing brackets two belong to the
  // content.
  EXPECT_EQ(brackets.root()->Items[0]->Value, u"x[1]]");
}

TEST(TKxXMLEngine, RefusedElementsAreSkippedWhole) {
  // name is captured by value in both lambdas because the handler runs after refuse has returned.
  auto refuse = [](std::u16string name) {
    return [name](TKxXMLEngine& e) {
      e.OnTag = [name](TKxXMLEngine&, TKxXMLItem*, const std::u16string& tag, const std::u16string&,
                       const std::string&, bool& accept) {
        if (tag == name) accept = false;
      };
    };
  };
  Parsed p = Parse("<a><b><c/></b>t<d/></a>", refuse(u"b"));
  EXPECT_EQ(p.find("b"), nullptr);
  EXPECT_EQ(p.find("c"), nullptr);
  ASSERT_EQ(p.root()->Items.Count(), 1);
  EXPECT_EQ(p.root()->Items[0]->TagName, "d");
  EXPECT_EQ(p.root()->Value, u"t");  // the text after the refused element is kept
  EXPECT_EQ(p.root()->GetWholeText(), u"t");

  // Comments, CDATA and instructions inside a refused element do not upset the skip.
  Parsed q = Parse("<a><b><!-- <x> --><![CDATA[<y>]]><?pi <z>?><c>t</c></b><d/> after</a>", refuse(u"b"));
  ASSERT_EQ(q.root()->Items.Count(), 1);
  EXPECT_EQ(q.root()->Items[0]->TagName, "d");
  EXPECT_EQ(q.root()->GetWholeText(), u" after");

  // A refused element that closes itself has no end tag to skip to; waiting for one would lose the
  // tail and d.
  Parsed self = Parse("<a><b x=\"1\"/>tail<d/></a>", refuse(u"b"));
  EXPECT_EQ(self.root()->Items.Count(), 1);
  EXPECT_EQ(self.root()->Value, u"tail");
}

TEST(TKxXMLEngine, AfterTagMayFreeNodesOrCancel) {
  std::u16string seen;
  Parsed p = Parse("<r><p>one</p> <p>two <b>x</b></p> tail</r>", [&](TKxXMLEngine& e) {
    e.OnAfterTag = [&](TKxXMLEngine&, TKxXMLItem*& node, bool&) {
      // b closes inside the second p and raises the event too, so other elements are passed over.
      if (node->TagName != "p") return;
      seen += node->GetWholeText() + u"|";
      // The text is read before the node is freed, and setting node to null tells the engine that
      // it is gone.
      node->Free();
      node = nullptr;
    };
  });
  EXPECT_EQ(seen, u"one|two x|");
  EXPECT_EQ(p.root()->Items.Count(), 0);
  // Text after a freed element still reaches the parent: one space after the first p and " tail"
  // after the second.
  EXPECT_EQ(p.root()->GetWholeText(), u"  tail");

  int closes = 0;
  Parsed c = Parse("<r><a/><b/><c/></r>", [&](TKxXMLEngine& e) {
    // Cancelling at the first close stops the parse after a, so b and c are never added.
    e.OnAfterTag = [&](TKxXMLEngine&, TKxXMLItem*&, bool& cancel) { cancel = ++closes == 1; };
  });
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(c.root()->Items.Count(), 1);
}

TEST(TKxXMLEngine, AttributesAndQuotes) {
  Parsed p = Parse("<r><a x = \"1\"/><b x=\"x y\" y='p/q' z=plain/><c>\"quoted\" text</c></r>");
  TKxXMLItem* a = p.find("a");
  a->ProcessAttributes();
  // Spaces around the equals sign yield no attribute node.
  EXPECT_EQ(a->Items.Count(), 0);
  TKxXMLItem* b = p.find("b");
  EXPECT_EQ(b->TagAttributes, " x=\"x y\" y='p/q' z=plain");
  b->ProcessAttributes();
  EXPECT_TRUE(b->TagAttributes.empty());
  ASSERT_EQ(b->Items.Count(), 3);
  // The attribute's Value keeps its quotes and the blank before the next attribute; GetTagXMLValue
  // takes both away.
  EXPECT_EQ(b->Items[0]->Value, u"\"x y\" ");
  EXPECT_EQ(b->Items[0]->GetTagXMLValue(), u"x y");
  EXPECT_EQ(b->Items[1]->GetTagXMLValue(), u"p/q");
  EXPECT_EQ(b->Items[2]->GetTagXMLValue(), u"plain");
  // Quote removal is for attribute values; element text keeps its quotes.
  EXPECT_EQ(p.find("c")->GetTagValue(), u"\"quoted\" text");

  Parsed automatic = Parse("<r><s:a text:style-name=\"P1\">x</s:a></r>",
                           [](TKxXMLEngine& e) { e.SetAttributesAutoProcess(true); });
  // Attribute nodes are children like any others, so the same search finds them, but GetWholeText
  // below leaves their values out.
  TKxXMLItem* style = automatic.root()->GetChild("text:style-name");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->GetTagValue(), u"P1");
  EXPECT_EQ(automatic.find("s:a")->GetWholeText(), u"x");
}

TEST(TKxXMLEngine, SearchesAndPaths) {
  Parsed p = Parse("<W:Doc><w:body><w:P>a</w:P></w:body></W:Doc>");
  EXPECT_EQ(p.engine->GetItemByTag(nullptr, "w:p"), p.find("w:P"));
  EXPECT_EQ(p.engine->GetItemByTag(nullptr, "w:doc"), p.root());
  // GetItemByTag ignores case and starts at the root when given null, while GetChild compares case
  // exactly.
  EXPECT_EQ(p.root()->GetChild("w:p"), nullptr);
  struct {
    const char* path;
    const char* first;
    const char* firstRest;
    const char* last;
    const char* lastRest;
  } cases[] = {
      {"a/b/c", "a", "b/c", "c", "a/b"},
      {"single", "single", "", "single", ""},
      {"", "", "", "", ""},
      {"/x/", "", "x/", "", "/x"},
  };
  for (auto& c : cases) {
    // Each function cuts the name it returns off its argument, so each needs a copy. "a/b/c" gives
    // "a" and leaves "b/c" from the front, or gives "c" and leaves "a/b" from the back.
    std::string a = c.path, b = c.path;
    EXPECT_EQ(TKxXMLEngine::GetFirstTagName(a), c.first);
    EXPECT_EQ(a, c.firstRest);
    EXPECT_EQ(TKxXMLEngine::GetLastTagName(b), c.last);
    EXPECT_EQ(b, c.lastRest);
  }
}

TEST(TKxXMLEngine, BadInputNeverBreaksTheParse) {
  TKxXMLEngine engine;
  LoadBytes(engine, "<a>x</a>\x1B");
  EXPECT_EQ(engine.RootItem()->Value, u"x");
  engine.LoadFromStream(0, nullptr);
  // A null stream leaves an empty root, not a null one, so RootItem can be used after any load.
  EXPECT_EQ(engine.RootItem()->Items.Count(), 0);

  LoadBytes(engine, std::string("<a>x<b>y", 8) + std::string(1, '\0') + "<c>z</c></a>");
  // The zero byte ends the document, so c behind it is never seen. The length 8 covers exactly the
  // characters before that byte.
  EXPECT_EQ(engine.RootItem()->GetChild("c"), nullptr);

  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  deep += "text";
  LoadBytes(engine, deep);
  int depth = 0;
  for (TKxXMLItem* n = engine.RootItem(); n->Items.Count() > 0; n = n->Items[0]) ++depth;
  // Nesting stops growing at kMaxXMLDepth, which also bounds any code that walks the tree
  // recursively.
  EXPECT_LE(depth, kMaxXMLDepth);

  // Only survival is checked for these inputs; the whole text is built as well so that the
  // resulting tree is walked.
  for (const char* junk : {"", "<", "/>/>/>", "<<<>>>", "</a></b>", "<!--", "<![CDATA[x", "<a b=\"c>d</a>",
                           "<?xml encoding=\"?><x/>", "x<a/>/>"}) {
    LoadBytes(engine, junk);
    (void)engine.RootItem()->GetWholeText();
  }
}

TEST(TKxXMLEngine, ReadsFromThePositionToTheEndPosition) {
  const std::string bytes = "junk<a>x</a><b>y</b>";
  TMemoryStream stream(bytes);
  stream.SetPosition(4);
  TKxXMLEngine engine;
  // "junk" takes bytes 0 to 3 and the a element bytes 4 to 11, so an end position of 12 stops just
  // before b.
  engine.LoadFromStream(12, &stream);
  EXPECT_EQ(engine.RootItem()->TagName, "a");
  EXPECT_EQ(engine.RootItem()->GetWholeText(), u"x");
  EXPECT_EQ(stream.Position(), 12);

  // A second load starts afresh: children and declared encoding of the first are gone.
  LoadBytes(engine, "<?xml version=\"1.0\" encoding=\"windows-1251\"?><x>\xC6</x>");
  LoadBytes(engine, "<r><x>\xC3\xA9</x></r>");
  // Had windows-1251 been carried over from the load before, C3 A9 would have become two
  // characters.
  EXPECT_EQ(engine.RootItem()->GetChild("x")->Value, u"\u00E9");
  EXPECT_EQ(engine.RootItem()->Items.Count(), 1);
  LoadBytes(engine, "<a>second</a>");
  EXPECT_EQ(engine.RootItem()->Value, u"second");
}

// Every XML part of every package of the corpus parses, and every entry inflates with a
// matching CRC.
TEST(Corpus, EveryPackagePartExtractsAndParses) {
  std::string root = VEXTREL_CORPUS_DIR;
  struct stat st;
  if (stat(root.c_str(), &st) != 0) GTEST_SKIP() << "corpus absent";
  int packages = 0, parts = 0;
  // Each name serves both as the folder and as the extension of the files wanted in it.
  for (const char* folder : {"docx", "odt", "ods", "odp", "epub", "fb2"}) {
    std::string dir = root + "/" + folder;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* ent = readdir(d)) {
      std::string name = ent->d_name;
      std::string ext = "." + std::string(folder);
      // The length test comes first, so that the subtraction cannot wrap for names such as "." and
      // "..".
      if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
      std::string path = dir + "/" + name;
      // An fb2 book is plain XML, not a zip package, so it goes to the engine directly.
      if (std::string(folder) == "fb2") {
        TKxXMLEngine engine;
        engine.LoadFromFile(path);
        EXPECT_GT(engine.RootItem()->Items.Count(), 0) << path;
        ++parts;
        continue;
      }
      TZipArchive zip;
      zip.LoadFromFile(path);
      if (zip.GetCount() == 0) continue;  // the corpus holds deliberately broken files
      ++packages;
      for (int i = 0; i < zip.GetCount(); ++i) {
        const std::string& entry = zip.Files().GetLocalFile(i).FileName;
        std::string data;
        try {
          data = zip.GetUncompressed(i);
        } catch (const Exception& e) {
          // Errors are expected only from files whose name says they are truncated; elsewhere one
          // is recorded and the loop goes on to the next entry.
          if (name.find("truncated") == std::string::npos) ADD_FAILURE() << path << ": " << e.what();
          continue;
        }
        bool xml = entry.size() > 4 &&
                   (entry.find(".xml") != std::string::npos || entry.find(".xhtml") != std::string::npos ||
                    entry.find(".opf") != std::string::npos || entry.find(".rels") != std::string::npos);
        if (!xml) continue;
        TKxXMLEngine engine;
        TMemoryStream stream(data);
        engine.LoadFromStream(0, &stream);
        // The set holds blanks and the three bytes of the UTF-8 mark. A part whose first other
        // byte is not '<', UTF-16 with a mark included, is parsed but not checked for a root name.
        size_t first = data.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
        if (first != std::string::npos && data[first] == '<') {  // not empty, not encrypted
          EXPECT_FALSE(engine.RootItem()->TagName.empty()) << path << " " << entry;
        }
        (void)engine.RootItem()->GetWholeText();
        ++parts;
      }
    }
    closedir(d);
  }
  EXPECT_GT(packages + parts, 0);
}

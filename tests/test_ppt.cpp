#include <gtest/gtest.h>

#include <map>

#include "builders/Bytes.h"
#include "builders/CfbWriter.h"
#include "builders/Documents.h"
#include "builders/OfficeBinaryWriter.h"
#include "builders/OfficeCryptWriter.h"
#include "formats/Detect.h"
#include "formats/Document.h"
#include "framework/CodePages.h"
#include "office/MSPPT.h"

using namespace vextrel;
using namespace vextrel::testing;

namespace {

std::string TextOf(const std::string& file, TMSTextFormating format = tfPlainText) {
  OpenOptions o;
  o.format = format;
  auto doc = OpenDocument(file.data(), file.size(), "deck.ppt", o);
  std::string out;
  doc->ForEachTextItem([&](const std::u16string& item, TItemKind) { out += Utf16ToUtf8(item) + "\n"; });
  return out;
}

TErrorKind KindOf(const std::string& file, std::string* message = nullptr) {
  try {
    OpenDocument(file.data(), file.size(), "deck.ppt");
  } catch (const Exception& e) {
    if (message) *message = e.what();
    return e.Kind();
  }
  return TErrorKind::Cancelled;  // no error
}

std::string Header(uint32_t textType) {
  std::string b;
  Append32(b, textType);
  return PptRecord(0x0F9F, b);
}

std::string OutlineRef(uint32_t index) {
  std::string b;
  Append32(b, index);
  return PptRecord(0x0F9E, b);
}

std::string SlideNumberField(uint32_t pos) {
  std::string b;
  Append32(b, pos);
  return PptRecord(0x0FD8, b);
}

PptBuilder::Page TextPage(const std::u16string& text) {
  PptBuilder::Page p;
  p.drawing = PptDrawing(PptShape(Header(4) + PptChars(text)));
  return p;
}

}  // namespace

TEST(Ppt, SlidesInListOrderWithTheirNotes) {
  PptBuilder b;
  PptBuilder::Page one;
  // The title and body live in the slide list; the drawing refers to them, body first here,
  // then holds a text box of its own (8-bit text) and a slide number field.
  one.listTexts =
      Header(0) + PptChars(u"Title one") + Header(1) + PptChars(u"Point a\rPoint b\vsame point\r");
  one.drawing = PptDrawing(PptShape(OutlineRef(1)) + PptShape(OutlineRef(0)) +
                           PptShape(Header(4) + PptBytes("caf\xe9 box")) +
                           PptShape(Header(4) + PptChars(u"Page *") + SlideNumberField(5)));
  one.notes.push_back(TextPage(u"Notes of one"));
  b.Slide(one);
  PptBuilder::Page two;
  // Slide-list text that no shape refers to still comes out; text a shape holds is not
  // written twice.
  two.listTexts = Header(0) + PptChars(u"Title two") + Header(1) + PptChars(u"Boxed");
  two.drawing = PptDrawing(PptShape(Header(1) + PptChars(u"Boxed")));
  b.Slide(two);
  const std::string file = b.File();
  EXPECT_EQ(DetectByContent(reinterpret_cast<const uint8_t*>(file.data()), file.size()), "ppt");
  EXPECT_EQ(TextOf(file),
            "Point a\nPoint b\r\nsame point\nTitle one\ncafé box\nPage \nNotes of one\nBoxed\nTitle two\n");
  // In HTML each slide is a section with its title a heading, its notes a section in it.
  const std::string html = TextOf(file, tfHTML);
  EXPECT_NE(
      html.find("\n<div class=\"slide\">\n<p>Point a</p>\n<p>Point b<br>same point</p>\n<h2>Title one</h2>\n"
                "<p>café box</p>\n<p>Page </p>\n<div class=\"notes\">\n<p>Notes of one</p>\n</div>\n</div>\n"
                "<div class=\"slide\">\n<p>Boxed</p>\n<h2>Title two</h2>\n</div>\n"),
      std::string::npos)
      << html;
}

TEST(Ppt, NewestEditWinsAndLoopsEnd) {
  PptBuilder b;
  b.Slide(TextPage(u"old text"));
  b.Slide(TextPage(u"second slide"));
  b.Edit(0, TextPage(u"new text"));
  EXPECT_EQ(TextOf(b.File()), "new text\nsecond slide\n");
  b.LoopEdits();  // the oldest edit names the newest as the one before
  EXPECT_EQ(TextOf(b.File()), "new text\nsecond slide\n");
}

TEST(Ppt, FootersWithTheirPagesAndComments) {
  PptBuilder b;
  // The presentation's slide footer, shown on every slide that has none of its own.
  std::string atom;
  Append16(atom, 0);
  Append16(atom, 0x20 | 0x04);  // footer and user date shown
  std::u16string foot = u"Company footer", date = u"1 May";
  std::string cs;
  for (char16_t c : foot) Append16(cs, c);
  std::string ds;
  for (char16_t c : date) Append16(ds, c);
  b.DocumentRecord(
      PptContainer(0x0FD9, PptRecord(0x0FDA, atom) + PptRecord(0x0FBA, ds, 0) + PptRecord(0x0FBA, cs, 2), 3));
  b.Slide(TextPage(u"first"));
  PptBuilder::Page own = TextPage(u"second");
  std::string mine;
  for (char16_t c : std::u16string(u"Own footer")) Append16(mine, c);
  std::string remark;
  for (char16_t c : std::u16string(u"Check this")) Append16(remark, c);
  own.extra =
      PptContainer(0x0FD9, PptRecord(0x0FDA, atom) + PptRecord(0x0FBA, mine, 2)) +
      PptContainer(
          0x1388,
          PptContainer(0x138A, PptContainer(0x138B, PptContainer(0x2EE0, PptRecord(0x0FBA, remark, 1)))));
  b.Slide(own);
  const std::string file = b.File();
  EXPECT_EQ(TextOf(file), "first\n1 May\nCompany footer\nsecond\nOwn footer\nCheck this\n");
  auto doc = OpenDocument(file.data(), file.size(), "deck.ppt");
  std::map<std::string, std::string> lists;
  for (auto& [name, list] : doc->Lists()) lists[name] = Utf16ToUtf8(list->GetTextStr());
  EXPECT_EQ(lists["comments"], "Check this\r\n");
  EXPECT_EQ(lists["footers"], "1 May\r\nCompany footer\r\nOwn footer\r\n");
}

TEST(Ppt, EncryptedAndOldPresentationsFail) {
  // RC4 CryptoAPI: every persist object (slides, notes, the document) has a key of its own;
  // the session, the persist directory and the edits stay clear.
  auto open = [](const std::string& file, std::vector<std::string> passwords,
                 std::string* message = nullptr) {
    return builders::TextWithPasswords(file, "deck.ppt", std::move(passwords), message);
  };
  auto deckOf = [](const std::string& password, uint32_t keyBits) {
    PptBuilder d;
    PptBuilder::Page p = TextPage(u"secret");
    p.notes.push_back(TextPage(u"noted"));
    d.Slide(p);
    d.Slide(TextPage(u"second"));
    if (!password.empty()) {
      PresentationCrypt c = EncryptPresentation(password, keyBits);
      d.Encrypted(c.session, c.encrypt);
    }
    return d.File();
  };
  const std::string expected = open(deckOf("", 128), {});
  ASSERT_NE(expected.find("noted"), std::string::npos);
  const std::string passwordError = builders::PasswordError();
  for (uint32_t bits : {128u, 40u}) {
    SCOPED_TRACE(bits);
    const std::string file = deckOf("pw", bits);
    EXPECT_EQ(open(file, {"wrong", "pw"}), expected);
    std::string message;
    EXPECT_EQ(open(file, {"wrong"}, &message), passwordError);
    EXPECT_NE(message.find("deck.ppt"), std::string::npos);
  }
  EXPECT_EQ(open(deckOf("VelvetSweatshop", 128), {}), expected);

  PptBuilder b;
  b.Slide(TextPage(u"secret"));
  b.Encrypted();
  std::string message;
  EXPECT_EQ(KindOf(b.File(), &message), TErrorKind::NotBuiltIn);
  // A decryptor plugged in reads the persist objects (here they are stored as they are).
  TPowerPointPresentation deck;
  bool asked = false;
  deck.OnEncrypted = [&](std::string_view) -> TPptDecryptor {
    asked = true;
    return [](uint32_t, uint8_t*, size_t) {};
  };
  const std::string file = b.File();
  TMemoryStream m(file);
  deck.LoadFromStream(m);
  EXPECT_TRUE(asked);
  EXPECT_NE(Utf16ToUtf8(deck.DocumentText().GetTextStr()).find("secret"), std::string::npos);

  // PowerPoint 95: a Current User atom of another file version.
  CfbWriter w;
  std::string cu;
  Append32(cu, 0x14);
  Append32(cu, 0xE391C05Fu);
  Append32(cu, 0);
  Append16(cu, 0);
  Append16(cu, 0x03F3);
  cu.push_back(2);
  cu.push_back(0);
  w.AddStream("Current User", PptRecord(0x0FF6, cu));
  w.AddStream("PowerPoint Document", std::string(64, '\0'));
  EXPECT_EQ(KindOf(w.Build(), &message), TErrorKind::NotBuiltIn);
  EXPECT_EQ(message, "PowerPoint 95 and earlier presentations are not supported");
}

TEST(Ppt, BadInputCostsItsSlide) {
  // A slide list of many entries that all name one slide: it is read once.
  PptBuilder b;
  PptBuilder::Page p = TextPage(u"only");
  b.Slide(p);
  uint32_t edit = 0;
  std::string doc = b.DocumentStream(&edit);
  const std::string persist = PptRecord(0x03F3, [] {
    std::string a;
    Append32(a, 2);
    a.resize(20, '\0');
    return a;
  }());
  // Insert 2000 copies of the slide's entry into the slide list: the containers' lengths
  // grow and the offsets after them move, so the list goes at the stream's end, in a new
  // document container named by a new edit.
  std::string list;
  for (int i = 0; i < 2000; ++i) list += persist;
  const uint32_t docAt = uint32_t(doc.size());
  doc += PptContainer(0x03E8, PptContainer(0x0FF0, list, 0));
  std::string dir;
  Append32(dir, 1u | (1u << 20));
  Append32(dir, docAt);
  const uint32_t dirAt = uint32_t(doc.size());
  doc += PptRecord(0x1772, dir);
  std::string ue;
  Append32(ue, 0);
  Append32(ue, 0x03000000);
  Append32(ue, edit);
  Append32(ue, dirAt);
  Append32(ue, 1);
  Append32(ue, 3);
  Append32(ue, 1);
  const uint32_t ueAt = uint32_t(doc.size());
  doc += PptRecord(0x0FF5, ue);
  // A record whose length runs past the stream at its end.
  doc += PptRecord(0x03EE, std::string(100, 'x')).substr(0, 30);
  auto build = [&](uint32_t current, const std::string& stream) {
    std::string cu;
    Append32(cu, 0x14);
    Append32(cu, 0xE391C05Fu);
    Append32(cu, current);
    Append16(cu, 0);
    Append16(cu, 0x03F4);
    cu.push_back(3);
    cu.push_back(0);
    CfbWriter w;
    w.AddStream("Current User", PptRecord(0x0FF6, cu));
    w.AddStream("PowerPoint Document", stream);
    return w.Build();
  };
  EXPECT_EQ(TextOf(build(ueAt, doc)), "only\n");
  // A slide list entry naming no persist object: its slide is said to be lost.
  std::string missing = doc;
  Put32(missing, docAt + 8 + 8 + 8, 77);  // the first entry's persist id
  const std::string file = build(ueAt, missing);
  auto opened = OpenDocument(file.data(), file.size(), "deck.ppt");
  ASSERT_FALSE(opened->Warnings().empty());
  EXPECT_EQ(opened->Warnings()[0].message, "A slide is not in the persist directory");
  // A Current User that points past the stream, or at no edit: the newest edit is found in
  // the stream.
  EXPECT_EQ(TextOf(build(uint32_t(doc.size()) + 100, doc)), "only\n");
  EXPECT_EQ(TextOf(build(4, doc)), "only\n");
  // A persist directory whose document entry points at the directory itself.
  std::string self = doc;
  Put32(self, dirAt + 8 + 4, dirAt);
  EXPECT_EQ(KindOf(build(ueAt, self)), TErrorKind::Damaged);
}

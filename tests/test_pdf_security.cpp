/*
 * Builds small encrypted PDF files in memory with PdfWriter, opens them with TKxPDFFile and
 * compares what is decrypted with the known plain text, or the error with the expected message.
 * MakeWith and MakeWithDict produce the bytes, Opened loads them with a password, and its Content
 * and TitleString read a stream and a string back. Failure and FailureKind run the same path but
 * turn an Exception into a value that a table can hold. Some tests call the algorithm classes
 * directly, and two need corpus files or the qpdf tool and skip themselves without them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "builders/PdfWriter.h"
#include "pdf/KxWPDF.h"

using namespace vextrel;
using vextrel::testing::PdfWriter;
using vextrel::testing::ToHex;

namespace {

// The file ID takes part in the key of revisions 2 to 4, so the bytes given to the writer's
// encrypt call and those put as hex in the trailer's /ID must be the same, or no password would
// fit.
const std::string kID = "0123456789abcdef";

struct EncryptedFile {
  std::string bytes;
};

// A file with an encrypted content stream (5 0), a stream of generation 1 (6 1), an
// encrypted string (8 0) and a metadata stream (9 0); encrypt sets up the writer's method.
// dictEdit may change the encryption dictionary's text.
std::string MakeWith(const std::function<void(PdfWriter&)>& encrypt,
                     const std::function<void(std::string&)>& dictEdit = nullptr) {
  PdfWriter w;
  // Has to come before the first Stream or String call, as these encrypt with the method set at
  // the time they are called.
  encrypt(w);
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Stream(5, "", "BT (Hello) Tj ET");
  w.Stream(6, "", "generation one", 1);
  std::string dict = w.EncryptDict();
  // The check is needed because calling an empty std::function throws. The edit touches only the
  // dictionary's text, so the streams and strings stay encrypted with the writer's original
  // values.
  if (dictEdit) dictEdit(dict);
  w.Object(7, "<< " + dict + " >>");
  // The 8 given to String must be the number of the object that holds it: the object's key is made
  // from that number, and TitleString decrypts with 8 and generation 0.
  w.Object(8, w.String(8, "Title text"));
  w.Stream(9, " /Type /Metadata /Subtype /XML", "<x:xmpmeta/>");
  w.EndRevision(PdfWriter::kTable,
                "/Root 1 0 R /Encrypt 7 0 R /ID [<" + ToHex(kID) + "> <" + ToHex(kID) + ">]");
  return w.Bytes();
}

// The default of -4 is FFFFFFFC hex, so all permission bits but the lowest two are set.
std::string MakeEncrypted(const std::string& user, const std::string& owner, int bits, int rev,
                          int32_t perms = -4) {
  return MakeWith([&](PdfWriter& w) { w.Encrypt(user, owner, bits, rev, perms, kID); });
}

// No encryption method is set on this writer, so stream 5 is written clear under whatever
// dictionary the caller gives. That suits tests of how the dictionary is read or refused, not of
// decrypted content.
std::string MakeWithDict(const std::string& dict) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog >>");
  w.Stream(5, "", "data");
  w.Object(7, "<< " + dict + " >>");
  w.EndRevision(PdfWriter::kTable, "/Root 1 0 R /Encrypt 7 0 R /ID [<" + ToHex(kID) + "> <00>]");
  return w.Bytes();
}

// The stream is declared before pdf and so is destroyed after it; pdf is loaded from a reference
// to that stream.
struct Opened {
  std::unique_ptr<TMemoryStream> s;
  TKxPDFFile pdf;
  // The password is set before ParseEncryption. An Exception from here leaves no Opened behind,
  // which is why Failure and FailureKind construct it inside their try blocks.
  Opened(const std::string& bytes, const std::string& password) {
    s = std::make_unique<TMemoryStream>(bytes);
    pdf.SetPassword(password);
    pdf.Load(*s);
    pdf.ParseEncryption();
  }
  // Stream content of object n; ObjNo 0 as several callers pass it.
  std::string Content(int n) {
    // GetFilterContent fills in the filter text and the two lengths that GetStreamContent then
    // needs, both working on the same copy of the body. As the object number passed is 0, the
    // number and generation for the key have to be found some other way; stream 6, of generation
    // 1, comes out right only if they are.
    std::string b = pdf.GetBodyByRefNo(n);
    int32_t l1, l;
    std::string f;
    pdf.GetFilterContent(b, l1, l, f);
    return pdf.GetStreamContent(f, b, 0, l1, l);
  }
};

// The string of object 8, decrypted.
std::string TitleString(Opened& o) {
  std::string s;
  // The string syntax is undone first, because the cipher was applied to the raw bytes and not to
  // their escaped or hex form. The "?" matches no expected title, so a string that can't be parsed
  // fails the comparison.
  if (!ParsePDFString(RefBodyView(o.pdf.GetBodyView(8), "obj", false, false), s)) return "?";
  return o.pdf.DecryptString(8, 0, s);
}

// The message of the first failure of opening and decrypting, or "".
std::string Failure(const std::string& bytes, const std::string& password = "") {
  try {
    Opened o(bytes, password);
    // Reading a stream belongs to the attempt: a refusal may show up only when something is
    // decrypted, not while the file is opened.
    o.Content(5);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// The kind of the first failure of opening and decrypting.
TErrorKind FailureKind(const std::string& bytes) {
  try {
    Opened o(bytes, "");
    o.Content(5);
  } catch (const Exception& e) {
    return e.Kind();
  }
  // Neither Damaged nor Password, the two kinds the callers compare with, so a file that opens
  // without an error fails the check.
  return TErrorKind::Cancelled;  // (none)
}

}  // namespace

// Opens each file with its user and its owner password, since both must lead to the same file key.
// The cases cover revision 2 with 40 bits and revision 3 with 56 and 128 bits, with and without a
// user password.
TEST(PDFSecurity, PasswordsAndDecryption) {
  struct Case {
    std::string user, owner;
    int bits, rev;
  } cases[] = {{"", "owner", 40, 2}, {"user", "owner", 40, 2}, {"user", "owner", 128, 3}, {"", "o", 56, 3}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.owner + " R" + std::to_string(c.rev));
    const std::string f = MakeEncrypted(c.user, c.owner, c.bits, c.rev);
    for (const std::string& pw : {c.user, c.owner}) {
      Opened o(f, pw);
      auto* enc = dynamic_cast<TKxPDFStandardAlgorithm12*>(o.pdf.Encryption());
      ASSERT_NE(enc, nullptr);
      EXPECT_EQ(enc->KeyLength(), c.bits);
      EXPECT_EQ(o.Content(5), "BT (Hello) Tj ET");
      // The key of each object is made from its own number and generation.
      EXPECT_EQ(o.Content(6), "generation one");
      // In these cases the two passwords differ, so this is expected to be true just in the pass
      // that opens with the owner password; the user pass must not claim owner rights.
      EXPECT_EQ(enc->OwnerAuthenticated(), pw == c.owner && pw != c.user);
      std::string s;
      ASSERT_TRUE(ParsePDFString(RefBodyView(o.pdf.GetBodyView(8), "obj", false, false), s));
      EXPECT_EQ(o.pdf.DecryptString(8, 0, s), "Title text");
    }
    // A file that opens with the empty password opens whatever was given.
    EXPECT_EQ(Failure(f, "wrong"), c.user.empty() ? "" : "Password is not valid");
    // Several passwords: the one that opens it is used.
    TMemoryStream bytes(f);
    // The fitting password stands in the middle of the list, so neither trying only the first nor
    // keeping the last would pass. For an empty user password the expected answer is the empty
    // string, not "wrong", although "wrong" was given first.
    TKxPDFFile several;
    several.SetPasswords({"wrong", c.user, "other"});
    several.Load(bytes);
    several.ParseEncryption();
    EXPECT_EQ(several.Password(), c.user);
  }
}

// Pins the exact text and kind of the error for dictionaries that can't be used. Without /V the
// algorithm counts as 0. A /Length of 44 lies between 40 and 128 but is no multiple of 8, so it is
// refused. The name in /Filter is reported as written (/Foo), while names inside a crypt filter
// are reported in lower case (/foo). In the case with filters /A and /B the bad method of /B is
// reported although no /StmF or /StrF names it.
TEST(PDFSecurity, EncryptionDictionaryMessages) {
  const std::string ok = "/Filter /Standard /R 2 /O <00> /U <00> /P -4";
  struct Case {
    std::string dict, message;
  } cases[] = {
      {"/Filter /Foo /V 1", "The encryption method is not supported in current version (/Foo)"},
      {"/Filter /Adobe.PubSec /V 4 /SubFilter /adbe.pkcs7.s5",
       "The encryption method is not supported in current version (/Adobe.PubSec)"},
      {"/Filter /Standard /R 2", "Unknown algorithm (0) for Standard encryption"},
      {"/Filter /Standard /V 3", "Algorithm 3 for Standard encryption is not supported"},
      {"/Filter /Standard /V -1", "Unknown algorithm (-1) for Standard encryption"},
      {ok + " /V 2 /Length 130", "Invalid key length (130) for Standard encryption"},
      {ok + " /V 2 /Length 44", "Invalid key length (44) for Standard encryption"},
      {"/Filter /Standard /V 2 /R 5 /O <00> /U <00>",
       "Unknown (or nonsupported) revision for Standard encryption (Algorithm 1)"},
      {ok + " /V 1", "Password is not valid"},
      {"/Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /V2 /AuthEvent /DocOpen /Length 7 >> >>",
       "Invalid key length (7) for Standard encryption"},
      {"/Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /Foo /AuthEvent /DocOpen /Length 16 >> >>",
       "Invalid method used (/foo) for Standard encryption"},
      {"/Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /AESV2 /AuthEvent /Open /Length 16 >> >>",
       "Invalid event (/open) to be to trigger the authorization for Standard encryption"},
      {"/Filter /Standard /V 4 /R 4 /CF << /A << /CFM /V2 >> /B << /CFM /AESV4 >> >>",
       "Invalid method used (/aesv4) for Standard encryption"},
      // An absent /AuthEvent means /DocOpen; without /O and /U no password fits.
      {"/Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF",
       "Password is not valid"},
      {"/Filter /Standard /V 4 /R 5 /O <00> /U <00>",
       "Unknown (or nonsupported) revision for Standard encryption (Algorithm 1)"},
      {"/Filter /Standard /V 5 /R 7 /O <00> /U <00>",
       "Unknown (or nonsupported) revision for Standard encryption (Algorithm 1)"},
      {"/Filter /Standard /V 5 /R 6 /O <00> /U <00>", "Password is not valid"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Failure(MakeWithDict(c.dict)), c.message) << c.dict;
    // A wrong password and a method that is not supported are refusals of an encrypted file
    // (a password error); values out of their range are damage.
    const bool damaged = c.message.compare(0, 8, "Invalid ") == 0;
    EXPECT_EQ(FailureKind(MakeWithDict(c.dict)), damaged ? TErrorKind::Damaged : TErrorKind::Password)
        << c.dict;
  }
}

// Opens the file but reads no stream: without /O and /U no password fits, yet the values of the
// dictionary must still be available after ParseEncryption.
TEST(PDFSecurity, CryptFilterValuesAreRead) {
  Opened o(MakeWithDict("/Filter /Standard /V 4 /R 4 /Length 128 /P -3904 /EncryptMetadata false "
                        "/CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV2 /Length 16 >> >> "
                        "/StmF /StdCF /StrF /StdCF"),
           "");
  auto* cf = dynamic_cast<TKxPDFStandardCryptFilter*>(o.pdf.Encryption());
  ASSERT_NE(cf, nullptr);
  EXPECT_TRUE(cf->Enabled());
  EXPECT_EQ(cf->Algorithm(), 4);
  // KeyLength is in bits while the filter's own /Length is in bytes: 16 bytes make the 128 bits
  // expected here.
  EXPECT_EQ(cf->KeyLength(), 128);
  EXPECT_FALSE(cf->EncryptMetadata());
  EXPECT_EQ(cf->CF().CFM, "/aesv2");
  EXPECT_EQ(cf->CF().AuthEvent, "/docopen");
  EXPECT_EQ(cf->CF().Length, 16);
  // StmF keeps the case of the file, but the filters are stored under lower-case names, so a
  // lookup by StmF has to lower the name first.
  EXPECT_EQ(cf->StmF, "/StdCF");
  // The file holds a signed number and the bits are compared unsigned: -3904 becomes FFFFF0C0 hex.
  EXPECT_EQ(cf->Permissions(), uint32_t(-3904));
  // Stops the test when the entry is absent, so that the lookup on the next line reads one that
  // came from the file.
  ASSERT_EQ(cf->CryptFilters.count("/stdcf"), 1u);
  EXPECT_EQ(cf->CryptFilters["/stdcf"].CFM, "/aesv2");
}

// Runs the whole file through version 4 crypt filters (AES and RC4) and through AES-256 of
// revisions 5 and 6. EncryptAES256 takes no file ID, unlike EncryptV4, because the ID has no part
// in those keys.
TEST(PDFSecurity, CryptFiltersAndAES) {
  struct Case {
    const char* name;
    std::function<void(PdfWriter&)> setup;
    std::string user, owner;
    // True for the AES-256 cases: they have a file key of 32 bytes instead of 16, and a /Perms
    // value that can be checked.
    bool v5;
  } cases[] = {
      {"AES-128", [](PdfWriter& w) { w.EncryptV4("", "owner", "AESV2", -4, kID); }, "", "owner", false},
      {"AES-128 user", [](PdfWriter& w) { w.EncryptV4("user", "owner", "AESV2", -3904, kID); }, "user",
       "owner", false},
      {"RC4 filter", [](PdfWriter& w) { w.EncryptV4("user", "owner", "V2", -4, kID); }, "user", "owner",
       false},
      {"AES-256 R5", [](PdfWriter& w) { w.EncryptAES256("user", "owner", 5, -4); }, "user", "owner", true},
      {"AES-256 R6", [](PdfWriter& w) { w.EncryptAES256("user", "owner", 6, -3904); }, "user", "owner", true},
      {"AES-256 R6 empty", [](PdfWriter& w) { w.EncryptAES256("", "owner", 6, -4); }, "", "owner", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = MakeWith(c.setup);
    for (const std::string& pw : {c.user, c.owner}) {
      Opened o(f, pw);
      auto* enc = dynamic_cast<TKxPDFStandardCryptFilter*>(o.pdf.Encryption());
      ASSERT_NE(enc, nullptr);
      EXPECT_EQ(o.Content(5), "BT (Hello) Tj ET");
      EXPECT_EQ(o.Content(6), "generation one");
      EXPECT_EQ(o.Content(9), "<x:xmpmeta/>");
      EXPECT_EQ(TitleString(o), "Title text");
      EXPECT_EQ(enc->OwnerAuthenticated(), pw == c.owner);
      EXPECT_EQ(enc->FKey().size(), c.v5 ? 32u : 16u);
      if (c.v5) {
        EXPECT_TRUE(enc->PermsValid());
      }
    }
    EXPECT_EQ(Failure(f, "wrong"), c.user.empty() ? "" : "Password is not valid");
  }
}

// Method 0 is AES-128 and method 1 is AES-256, both with the writer's last argument false to leave
// the metadata clear. The reader must honour the flag in two ways: it must not decrypt stream 9,
// and in revision 4 it must also mix the flag into the file key.
TEST(PDFSecurity, MetadataLeftClear) {
  for (int method = 0; method < 2; ++method) {
    SCOPED_TRACE(method);
    const std::string f = MakeWith([&](PdfWriter& w) {
      if (method == 0) w.EncryptV4("", "owner", "AESV2", -4, kID, false);
      else w.EncryptAES256("", "owner", 6, -4, false);
    });
    // The metadata stream is written clear; everything else is encrypted.
    EXPECT_NE(f.find("<x:xmpmeta/>"), std::string::npos);
    // Searching the raw bytes proves that the file really is mixed. Otherwise the reads below
    // could succeed on a file that was never encrypted.
    EXPECT_EQ(f.find("Hello"), std::string::npos);
    Opened o(f, "");
    EXPECT_EQ(o.Content(9), "<x:xmpmeta/>");
    EXPECT_EQ(o.Content(5), "BT (Hello) Tj ET");
    auto* enc = dynamic_cast<TKxPDFStandardCryptFilter*>(o.pdf.Encryption());
    ASSERT_NE(enc, nullptr);
    EXPECT_FALSE(enc->EncryptMetadata());
    if (method == 1) {
      EXPECT_TRUE(enc->PermsValid());
    }
  }
}

TEST(PDFSecurity, FilterChoiceByNameAndStream) {
  // Streams and strings each follow their own filter; a stream's /Crypt filter overrides.
  PdfWriter w;
  w.EncryptV4("", "owner", "AESV2", -4, kID);
  w.Object(1, "<< /Type /Catalog >>");
  std::string dict = w.EncryptDict();
  const std::string stdcf = "/StdCF << /AuthEvent /DocOpen /CFM /AESV2 /Length 16 >>";
  // The 12 is the length of "/StmF /StdCF". Both searched texts must match what EncryptDict
  // writes, character for character; if one is not found, replace gets npos and throws
  // out_of_range. Only the text is changed, so the writer itself still encrypts with AES.
  dict.replace(dict.find("/StmF /StdCF"), 12, "/StmF /Identity /EFF /Plain");
  dict.replace(dict.find(stdcf), stdcf.size(),
               stdcf + " /Plain << /CFM /None >> /Arc << /CFM /V2 /Length 16 >>");
  w.Object(7, "<< " + dict + " >>");
  const std::string clear = "plain stream bytes";
  // Written through Object and not Stream, so the bytes go in as they are. With /StmF /Identity
  // they must also come back as they are.
  w.Object(5, "<< /Length " + std::to_string(clear.size()) + " >>\nstream\n" + clear + "\nendstream");
  // Encrypted by hand with the key of object 10, generation 0, and so readable only in an object
  // of that number. Its /Crypt filter names /StdCF, which must win over the /Identity that /StmF
  // sets for streams in general.
  const std::string aes = w.ObjectKeyCrypt(10, 0, "aes stream");
  w.Object(10,
           "<< /Filter [/Crypt] /DecodeParms [<< /Type /CryptFilterDecodeParms /Name /StdCF >>] /Length " +
               std::to_string(aes.size()) + " >>\nstream\n" + aes + "\nendstream");
  // Filters are undone in the order they are listed, /Crypt first, so the writer has to deflate
  // first and encrypt last. The null in /DecodeParms keeps the two arrays in step.
  const std::string deflated = w.ObjectKeyCrypt(11, 0, vextrel::testing::Deflate("crypt then flate"));
  w.Object(11, "<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null] /Length " +
                   std::to_string(deflated.size()) + " >>\nstream\n" + deflated + "\nendstream");
  // A /Crypt filter without /DecodeParms names no filter and means Identity, so the data must come
  // back unchanged.
  w.Object(12, "<< /Filter /Crypt /Length 5 >>\nstream\nclear\nendstream");
  w.Object(13, "<< /Filter /Crypt /DecodeParms << /Name /Plain >> /Length 5 >>\nstream\nnone!\nendstream");
  // The undefined name must do harm only when this object is read. The other objects are read
  // first and have to succeed with it in the file.
  w.Object(14, "<< /Filter /Crypt /DecodeParms << /Name /Nosuch >> /Length 1 >>\nstream\nx\nendstream");
  w.Object(15, "<< /Type /EmbeddedFile /Length 8 >>\nstream\nattached\nendstream");
  w.Object(8, w.String(8, "Title text"));
  w.EndRevision(PdfWriter::kTable, "/Root 1 0 R /Encrypt 7 0 R /ID [<" + ToHex(kID) + "> <00>]");
  Opened o(w.Bytes(), "");
  EXPECT_EQ(o.Content(15), "attached");
  EXPECT_EQ(o.Content(5), clear);
  EXPECT_EQ(o.Content(10), "aes stream");
  EXPECT_EQ(o.Content(11), "crypt then flate");
  EXPECT_EQ(o.Content(12), "clear");
  EXPECT_EQ(o.Content(13), "none!");
  EXPECT_EQ(TitleString(o), "Title text");
  try {
    o.Content(14);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Crypt filter (/nosuch) is not defined for Standard encryption");
  }
}

// A password is brought into the form its revision hashes before it is tried. Each case sets the
// user password in the form the writer hashes, then lists entered forms that must open the file
// and near misses that must not, such as the same word without its accents.
TEST(PDFSecurity, PreparedPasswords) {
  struct Case {
    const char* name;
    std::function<void(PdfWriter&)> setup;
    std::vector<std::string> accepted, refused;
  } cases[] = {
      // Revisions 2 to 4 hash PDFDocEncoding: a bullet is 80 hex, u-umlaut FC hex.
      {"R4 PDFDocEncoding",
       [](PdfWriter& w) { w.EncryptV4("\x80\xFC", "owner", "AESV2", -4, kID); },
       {"\xE2\x80\xA2\xC3\xBC", "\x80\xFC"},
       {"\xC3\xBC"}},
      {"R3 PDFDocEncoding",
       [](PdfWriter& w) { w.Encrypt("\xE9t\xE9", "owner", 128, 3, -4, kID); },
       {"\xC3\xA9t\xC3\xA9"},
       {"ete"}},
      // Revision 6 hashes SASLprep's UTF-8: no-break space is a space, a soft hyphen nothing.
      {"R6 UTF-8",
       [](PdfWriter& w) { w.EncryptAES256("p\xC3\xA4ss w\xC3\xB6rd", "owner", 6, -4); },
       {"p\xC3\xA4ss w\xC3\xB6rd", "p\xC3\xA4ss\xC2\xA0w\xC3\xB6rd", "p\xC3\xA4\xC2\xADss w\xC3\xB6rd"},
       {"p\xE4ss w\xF6rd", "pass word"}},
      // Only the first 127 bytes count.
      {"R6 long",
       [](PdfWriter& w) { w.EncryptAES256(std::string(127, 'k'), "owner", 6, -4); },
       {std::string(127, 'k'), std::string(200, 'k')},
       {std::string(126, 'k')}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = MakeWith(c.setup);
    for (auto& pw : c.accepted) EXPECT_EQ(Failure(f, pw), "") << ToHex(pw);
    for (auto& pw : c.refused) EXPECT_EQ(Failure(f, pw), "Password is not valid") << ToHex(pw);
  }
  // SASLprep: the mappings, then NFKC (compatibility forms folded, marks ordered and composed).
  const std::pair<std::string, std::string> prep[] = {
      {"\xEF\xAC\x81x", "fix"},                       // ligature fi
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "AB"},             // fullwidth letters
      {"e\xCC\x81", "\xC3\xA9"},                      // e + acute composes
      {"a\xCC\x87\xCC\xA3", "\xE1\xBA\xA1\xCC\x87"},  // dot below sorts first, then composes
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},   // Hangul jamo compose
      {"\xE2\x85\xA8\xC2\xB2", "IX2"},                // roman numeral, superscript
      {"a\xE2\x80\x83"
       "b\xE2\x80\x8D"
       "c",
       "a bc"},                  // em space, zero-width joiner
      {"\xFF\xFE", "\xFF\xFE"},  // not UTF-8: unchanged
  };
  // Calls the preparation directly, so a wrong mapping shows up as a string and not just as a
  // refused password.
  for (auto& p : prep) EXPECT_EQ(TKxPDFStandardEncryption::SASLprepPassword(p.first), p.second) << p.first;
  // The same preparation through a whole file: the password is set with a plain "fi" and a
  // composed e-acute, then entered as the ligature followed by e and a combining accent. Both must
  // give the same bytes to hash.
  const std::string f = MakeWith([](PdfWriter& w) { w.EncryptAES256("fi\xC3\xA9", "owner", 6, -4); });
  // The literal is split because a hex escape takes in every hex digit after it; joined, the "e"
  // would become part of the escape.
  EXPECT_EQ(Failure(f,
                    "\xEF\xAC\x81"
                    "e\xCC\x81"),
            "");
}

// Damages one value of a revision 6 dictionary at a time and checks which password still opens the
// file. A bad /U stops both, since the owner's hash includes /U. A bad /UE or /OE lets the
// password pass but not the file key be recovered, and only for its own side. A bad /Perms stops
// neither and just makes PermsValid false.
TEST(PDFSecurity, DamagedAESValues) {
  auto edit = [](const char* key, const std::string& value) {
    return [=](std::string& d) {
      // The space and "<" after the key keep "/U" from matching "/UE" and "/O" from matching
      // "/OE". The value is replaced up to and including its ">", so "/U <...>" becomes for
      // example "/U ()". The ASSERT leaves only this lambda, which is possible because it returns
      // nothing.
      size_t p = d.find(std::string(key) + " <");
      ASSERT_NE(p, std::string::npos) << key;
      size_t e = d.find('>', p);
      d.replace(p, e + 1 - p, std::string(key) + " " + value);
    };
  };
  auto r6 = [](PdfWriter& w) { w.EncryptAES256("user", "owner", 6, -4); };
  struct Case {
    const char* key;
    std::string value;
    std::string user, owner;  // messages for the user and the owner password
    bool permsValid;
  } cases[] = {
      {"/U", "<0011>", "Password is not valid", "Password is not valid", true},
      {"/U", "()", "Password is not valid", "Password is not valid", true},
      {"/UE", "<00112233>", "The /UE value for Standard encryption is damaged", "", true},
      {"/O", "<" + std::string(200, 'A') + ">", "", "Password is not valid", true},
      {"/OE", "<>", "", "The /OE value for Standard encryption is damaged", true},
      {"/Perms", "<00>", "", "", false},
      {"/Perms", "<" + std::string(32, 'F') + ">", "", "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.substr(0, 12));
    const std::string f = MakeWith(r6, edit(c.key, c.value));
    EXPECT_EQ(Failure(f, "user"), c.user);
    EXPECT_EQ(Failure(f, "owner"), c.owner);
    // An empty expected message means that the user password opens the file. PermsValid is looked
    // at just for those cases, so permsValid has no effect in the others.
    if (c.user.empty()) {
      Opened o(f, "user");
      EXPECT_EQ(o.Content(5), "BT (Hello) Tj ET");
      auto* enc = dynamic_cast<TKxPDFStandardCryptFilter*>(o.pdf.Encryption());
      EXPECT_EQ(enc->PermsValid(), c.permsValid);
    }
  }
}

// Decrypts strings that are cut short or badly padded. None may throw; each gives back as much
// plain text as can be recovered.
TEST(PDFSecurity, DamagedAESData) {
  for (int method = 0; method < 2; ++method) {
    SCOPED_TRACE(method);
    PdfWriter w;
    if (method == 0) w.EncryptV4("", "owner", "AESV2", -4, kID);
    else w.EncryptAES256("", "owner", 6, -4);
    // The file comes from a second writer set up like w. Data encrypted by w can be decrypted with
    // the key from this file only if both writers arrive at the same file key, so the two setups
    // must be kept alike.
    const std::string f = MakeWith([&](PdfWriter& x) {
      if (method == 0) x.EncryptV4("", "owner", "AESV2", -4, kID);
      else x.EncryptAES256("", "owner", 6, -4);
    });
    Opened o(f, "");
    // 16 bytes of text give 48 bytes: IV, one data block and a full block of padding. Cut to 32,
    // the last byte is "f", 66 hex, which is too large to be a padding count, so all 16 characters
    // stay.
    const std::string block = w.ObjectKeyCrypt(8, 0, "0123456789abcdef");  // IV, data, padding
    // Cut to 32 bytes this ends in 02, a possible padding count, but the byte before it is "e" and
    // not 02. The padding must be checked as a whole and not by its last byte alone.
    const std::string odd = w.ObjectKeyCrypt(8, 0, "0123456789abcde\x02");
    struct Case {
      std::string data, plain;
    } cases[] = {
        {"", ""},
        {"short", ""},                               // no IV
        {block.substr(0, 16), ""},                   // IV only
        {block + "xyz", "0123456789abcdef"},         // partial block dropped
        {block.substr(0, 32), "0123456789abcdef"},   // no padding block: all kept
        {odd.substr(0, 32), "0123456789abcde\x02"},  // padding not well formed: kept
        {block, "0123456789abcdef"},
    };
    for (auto& c : cases) EXPECT_EQ(o.pdf.DecryptString(8, 0, c.data), c.plain) << c.data.size();
  }
}

TEST(PDFSecurity, PermissionsAndKeys) {
  TKxPDFStandardAlgorithm12 e;
  e.SetPermissions(uint32_t(-4));
  EXPECT_TRUE(e.CanPrintDocument() && e.CanModifyDocument() && e.CanExtractContent() &&
              e.CanModifyAnnotations() && e.CanFillInForm() && e.CanFormFieldFill2() && e.CanContentCopy2() &&
              e.CanContentAccessibility() && e.CanPrintDocumentHighLevel());
  // Only the print bit is set, so printing is allowed while extraction must be refused.
  e.SetPermissions(0x4);
  EXPECT_TRUE(e.CanPrintDocument());
  EXPECT_FALSE(e.CanExtractContent());
  EXPECT_EQ(TKxPDFStandardEncryption::GetPaddedPassword("", 32),
            TKxPDFStandardEncryption::PASSWORD_PADDING());
  // Two bytes of password leave room for two, filled with the first two bytes of the padding
  // string. The empty password above shows the other end: all 32 bytes are padding.
  EXPECT_EQ(TKxPDFStandardEncryption::GetPaddedPassword("ab", 4), "ab\x28\xBF");

  // /EncryptMetadata false adds four 0xFF bytes from revision 4 on.
  uint8_t k1[16], k2[16];
  // The length is in bits; 128 of them fill the 16 bytes of k1 and k2 exactly.
  e.SetKeyLength(128);
  for (int rev : {3, 4}) {
    e.SetRevision(rev);
    e.SetEncryptMetadata(true);
    e.ComputeKey(kID, "", k1);
    e.SetEncryptMetadata(false);
    e.ComputeKey(kID, "", k2);
    // In revision 3 the flag must make no difference, so the keys are equal; in revision 4 they
    // must differ.
    EXPECT_EQ(std::memcmp(k1, k2, 16) == 0, rev == 3);
  }
  // Only the low three bytes of the object number count.
  PdfWriter w;
  w.Encrypt("", "x", 40, 2, -4, kID);
  // Set up by hand with the values the writer was given, which stands in for ParseEncryption.
  // Length, permissions and both hashes have to be in place before CheckAuthentication, whose
  // success is required before the file key is compared.
  TKxPDFStandardAlgorithm12 a;
  a.SetAlgorithm(1);
  a.SetRevision(2);
  a.SetKeyLength(40);
  a.SetPermissions(uint32_t(-4));
  std::string d = w.EncryptDict();
  std::string o, u;
  // EncryptDict gives the inside of the dictionary only, hence the added brackets. The entries are
  // asked for by their names in lower case.
  TopLevelString("<<" + d + ">>", "/o", o);
  TopLevelString("<<" + d + ">>", "/u", u);
  a.SetOwnerPasswordHash(o);
  a.SetUserPasswordHash(u);
  ASSERT_TRUE(a.CheckAuthentication(kID, ""));
  EXPECT_EQ(a.FKey(), w.FileKey());
  // 5 + (1 << 24) is 16777221, whose low three bytes are 05 00 00, the same as those of 5; both
  // numbers must therefore give the same object key.
  EXPECT_EQ(a.DecryptStream(5, kID, "", "abc"), a.DecryptStream(5 + (1 << 24), kID, "", "abc"));
  // RC4 is its own inverse, so decrypting "abc" must give the same bytes as the writer's
  // encryption of it.
  EXPECT_EQ(a.DecryptStream(5, kID, "", "abc"), w.ObjectKeyCrypt(5, 0, "abc"));
}

// Without the corpus directory the test is skipped, but a single absent file is passed over
// silently.
TEST(PDFSecurity, CorpusOwnerPasswords) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VEXTREL_CORPUS_DIR) / "pdf";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* file;
    const char* user;
    const char* owner;
  } cases[] = {{"gen-qpdf-rc4-128-user.pdf", "user", "owner128"}, {"gen-qpdf-rc4-40.pdf", "", "owner40"}};
  for (auto& c : cases) {
    if (!fs::exists(dir / c.file)) continue;
    // Opens the file with one password and joins the decoded content of the objects that have a
    // stream, so that two passwords can be compared by one string.
    auto all = [&](const char* pw) {
      TFileStream s((dir / c.file).string());
      TKxPDFFile pdf;
      pdf.SetPassword(pw);
      pdf.Load(s);
      pdf.ParseEncryption();
      std::string text;
      for (int i = 0; i < pdf.XRefList().Count(); ++i) {
        std::string_view b = pdf.GetBodyView(i);
        if (FindNoCase(b, "endstream") == std::string::npos) continue;
        int32_t l1, l;
        std::string f;
        pdf.GetFilterContent(b, l1, l, f);
        text += pdf.GetStreamContent(f, b, i, l1, l);
      }
      return text;
    };
    const std::string byUser = all(c.user);
    EXPECT_EQ(byUser, all(c.owner)) << c.file;
    // Guards the comparison above: two empty or equally garbled results would be equal too, but
    // would hardly contain the text operator.
    EXPECT_NE(byUser.find("BT"), std::string::npos) << c.file;
    // With an empty user password the file opens whatever is given, so a refusal can be expected
    // only where one is set.
    if (c.user[0]) {
      EXPECT_THROW(all("not the password"), Exception) << c.file;
    }
  }
}

// Objects 1 and 2 are stored inside object stream 3, which is encrypted as a whole, while the
// cross-reference stream, object 9, stays clear.
TEST(PDFSecurity, EncryptedObjectStreamsAndXRefStream) {
  PdfWriter w("%PDF-1.5\n");
  w.Encrypt("", "owner", 128, 3, -4, kID);
  w.Compressed(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Compressed(2, "<< /Type /Pages /Count 0 /Kids [] >>");
  w.ObjStm(3);
  w.Object(7, "<< " + w.EncryptDict() + " >>");
  size_t x =
      w.EndRevision(PdfWriter::kStream, "/Root 1 0 R /Encrypt 7 0 R /ID [<" + ToHex(kID) + "> <00>]", 9);
  Opened o(w.Bytes(), "");
  EXPECT_EQ(GetItemType(o.pdf.GetBodyView(2)), "/pages");
  // The objects must be found through the cross-reference stream; if the file had been rebuilt,
  // the check of object 2 would not prove that the stream was read.
  EXPECT_FALSE(o.pdf.Rebuilt());
  // The cross-reference stream is read as it stands, also once decryption is set up.
  std::string b = o.pdf.GetBodyByRefNo(9);
  ASSERT_EQ(o.pdf.XRefList().GetOffsetForXRef(9), int32_t(x));
  int32_t l1, l;
  std::string f;
  o.pdf.GetFilterContent(b, l1, l, f);
  EXPECT_EQ(o.pdf.GetStreamContent(f, b, 9, l1, l).substr(0, 1), "\x02");  // object 1: compressed
  // Strings of objects kept in object streams are not decrypted on their own.
  EXPECT_EQ(o.pdf.DecryptString(2, 0, "abc"), "abc");
}

// Files that qpdf encrypts (when it is installed) decrypt to the streams and strings of the
// plain file they were made from.
TEST(PDFSecurity, QpdfReferenceFiles) {
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no qpdf";
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  w.Stream(4, " /Filter /FlateDecode", vextrel::testing::Deflate("BT /F1 12 Tf (Hello AES) Tj ET"));
  w.Object(5, "<< /Title (Reference title) >>");
  w.Stream(6, " /Type /Metadata /Subtype /XML", "<x:xmpmeta>meta</x:xmpmeta>");
  w.EndRevision(PdfWriter::kTable, "/Root 1 0 R /Info 5 0 R /ID [<" + ToHex(kID) + "> <" + ToHex(kID) + ">]");
  const std::string dir = ::testing::TempDir();
  const std::string plain = dir + "/vextrel-plain.pdf";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before qpdf reads it.
  std::ofstream(plain, std::ios::binary) << w.Bytes();
  struct Case {
    const char* name;
    const char* args;
    std::vector<std::string> passwords;
  } cases[] = {
      {"aes128", "'' owner 128 --use-aes=y --", {"", "owner"}},
      {"aes128-user", "user owner 128 --use-aes=y -- --object-streams=generate", {"user", "owner"}},
      {"aes128-meta", "'' owner 128 --use-aes=y --cleartext-metadata --", {""}},
      {"rc4-v4", "user owner 128 --use-aes=n --force-V4 --", {"user"}},
      {"aes256-r6", "user owner 256 --", {"user", "owner"}},
      {"aes256-r5", "user owner 256 --force-R5 --", {"user", "owner"}},
      {"aes256-utf8",
       "'p\xC3\xA4ss' '\xC3\xB6wner' 256 --cleartext-metadata --",
       {"p\xC3\xA4ss", "\xC3\xB6wner"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/vextrel-" + c.name + ".pdf";
    // The arguments go through the shell, where '' in a case is an empty password. The "--" in
    // each case ends the encryption options, and what follows it applies to the file in general.
    // The first option is there because qpdf may otherwise refuse to write RC4.
    const std::string cmd = "qpdf --allow-weak-crypto --encrypt " + std::string(c.args) + " '" + plain +
                            "' '" + out + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      // Reported as a failure, not a skip, since qpdf is known to be installed here; the other
      // cases still run.
      ADD_FAILURE() << "qpdf failed: " << cmd;
      continue;
    }
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& pw : c.passwords) {
      TMemoryStream s(bytes);
      TKxPDFFile pdf;
      pdf.SetPassword(pw);
      pdf.Load(s);
      pdf.ParseEncryption();
      std::string contents, meta, title;
      for (int i = 0; i < pdf.XRefList().Count(); ++i) {
        std::string_view b = pdf.GetBodyView(i);
        const std::string type = GetItemType(b);
        // Cross-reference and object streams are left out because they depend on how qpdf lays out
        // the file. What remains is one page content and one metadata stream, which can be
        // compared with the plain originals.
        if (FindNoCase(b, "endstream") != std::string::npos && type != "/xref" && type != "/objstm") {
          int32_t l1, l;
          std::string f;
          pdf.GetFilterContent(b, l1, l, f);
          (type == "/metadata" ? meta : contents) += pdf.GetStreamContent(f, b, i, l1, l);
        }
        std::string t;
        // Skips the "5 0 obj" header so that the search starts at the dictionary; a body without
        // one is searched from its start. The index i serves as the object number for the key. In
        // the case with generated object streams the title may lie in one, and DecryptString must
        // then return it unchanged.
        if (TopLevelString(b.substr(b.find("obj") == std::string::npos ? 0 : b.find("obj") + 3), "/title", t))
          title = pdf.DecryptString(i, 0, t);
      }
      EXPECT_EQ(contents, "BT /F1 12 Tf (Hello AES) Tj ET") << pw;
      EXPECT_EQ(meta, "<x:xmpmeta>meta</x:xmpmeta>") << pw;
      EXPECT_EQ(title, "Reference title") << pw;
    }
  }
}

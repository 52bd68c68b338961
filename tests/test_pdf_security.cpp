#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "builders/PdfWriter.h"
#include "pdf/KxWPDF.h"

using namespace vextrel;
using vextrel::testing::PdfWriter;
using vextrel::testing::ToHex;

namespace {

const std::string kID = "0123456789abcdef";

struct EncryptedFile {
  std::string bytes;
};

// A file with an encrypted content stream (5 0), a stream of generation 1 (6 1) and an
// encrypted string (8 0).
std::string MakeEncrypted(const std::string& user, const std::string& owner, int bits, int rev,
                          int32_t perms = -4) {
  PdfWriter w;
  w.Encrypt(user, owner, bits, rev, perms, kID);
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Stream(5, "", "BT (Hello) Tj ET");
  w.Stream(6, "", "generation one", 1);
  w.Object(7, "<< " + w.EncryptDict() + " >>");
  w.Object(8, w.String(8, "Title text"));
  w.EndRevision(PdfWriter::kTable,
                "/Root 1 0 R /Encrypt 7 0 R /ID [<" + ToHex(kID) + "> <" + ToHex(kID) + ">]");
  return w.Bytes();
}

std::string MakeWithDict(const std::string& dict) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog >>");
  w.Stream(5, "", "data");
  w.Object(7, "<< " + dict + " >>");
  w.EndRevision(PdfWriter::kTable, "/Root 1 0 R /Encrypt 7 0 R /ID [<" + ToHex(kID) + "> <00>]");
  return w.Bytes();
}

struct Opened {
  std::unique_ptr<TMemoryStream> s;
  TKxPDFFile pdf;
  Opened(const std::string& bytes, const std::string& password) {
    s = std::make_unique<TMemoryStream>(bytes);
    pdf.SetPassword(password);
    pdf.Load(*s);
    pdf.ParseEncryption();
  }
  // Stream content of object n; ObjNo 0 as several callers pass it.
  std::string Content(int n) {
    std::string b = pdf.GetBodyByRefNo(n);
    int32_t l1, l;
    std::string f;
    pdf.GetFilterContent(b, l1, l, f);
    return pdf.GetStreamContent(f, b, 0, l1, l);
  }
};

// The message of the first failure of opening and decrypting, or "".
std::string Failure(const std::string& bytes, const std::string& password = "") {
  try {
    Opened o(bytes, password);
    o.Content(5);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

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
      EXPECT_EQ(enc->OwnerAuthenticated(), pw == c.owner && pw != c.user);
      std::string s;
      ASSERT_TRUE(ParsePDFString(RefBodyView(o.pdf.GetBodyView(8), "obj", false, false), s));
      EXPECT_EQ(o.pdf.DecryptString(8, 0, s), "Title text");
    }
    EXPECT_EQ(Failure(f, "wrong"), "Password is not valid");
  }
}

TEST(PDFSecurity, EncryptionDictionaryMessages) {
  const std::string ok = "/Filter /Standard /R 2 /O <00> /U <00> /P -4";
  struct Case {
    std::string dict, message;
  } cases[] = {
      {"/Filter /Foo /V 1", "The encryption method is not supported in current version"},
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
      {"/Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /AESV2 /Length 16 >> >>",
       "Invalid event () to be to trigger the authorization for Standard encryption"},
      {"/Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /AESV2 /AuthEvent /DocOpen /Length 16 >> >>",
       "CryptFilter algorithm for Standard encryption is not implemented in current version"},
  };
  for (auto& c : cases) EXPECT_EQ(Failure(MakeWithDict(c.dict)), c.message) << c.dict;
}

TEST(PDFSecurity, CryptFilterValuesAreRead) {
  Opened o(MakeWithDict("/Filter /Standard /V 4 /R 4 /Length 128 /P -3904 /EncryptMetadata false "
                        "/CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV2 /Length 16 >> >> "
                        "/StmF /StdCF /StrF /StdCF"),
           "");
  auto* cf = dynamic_cast<TKxPDFStandardCryptFilter*>(o.pdf.Encryption());
  ASSERT_NE(cf, nullptr);
  EXPECT_TRUE(cf->Enabled());
  EXPECT_EQ(cf->Algorithm(), 4);
  EXPECT_EQ(cf->KeyLength(), 128);
  EXPECT_FALSE(cf->EncryptMetadata());
  EXPECT_EQ(cf->CF().CFM, "/aesv2");
  EXPECT_EQ(cf->CF().AuthEvent, "/docopen");
  EXPECT_EQ(cf->CF().Length, 16);
  EXPECT_EQ(cf->StmF, "/StdCF");
  EXPECT_EQ(cf->Permissions(), uint32_t(-3904));
}

TEST(PDFSecurity, PermissionsAndKeys) {
  TKxPDFStandardAlgorithm12 e;
  e.SetPermissions(uint32_t(-4));
  EXPECT_TRUE(e.CanPrintDocument() && e.CanModifyDocument() && e.CanExtractContent() &&
              e.CanModifyAnnotations() && e.CanFillInForm() && e.CanFormFieldFill2() &&
              e.CanContentCopy2() && e.CanContentAccessibility() && e.CanPrintDocumentHighLevel());
  e.SetPermissions(0x4);
  EXPECT_TRUE(e.CanPrintDocument());
  EXPECT_FALSE(e.CanExtractContent());
  EXPECT_EQ(TKxPDFStandardEncryption::GetPaddedPassword("", 32), TKxPDFStandardEncryption::PASSWORD_PADDING());
  EXPECT_EQ(TKxPDFStandardEncryption::GetPaddedPassword("ab", 4), "ab\x28\xBF");

  // /EncryptMetadata false adds four 0xFF bytes from revision 4 on.
  uint8_t k1[16], k2[16];
  e.SetKeyLength(128);
  for (int rev : {3, 4}) {
    e.SetRevision(rev);
    e.SetEncryptMetadata(true);
    e.ComputeKey(kID, "", k1);
    e.SetEncryptMetadata(false);
    e.ComputeKey(kID, "", k2);
    EXPECT_EQ(std::memcmp(k1, k2, 16) == 0, rev == 3);
  }
  // Only the low three bytes of the object number count.
  PdfWriter w;
  w.Encrypt("", "x", 40, 2, -4, kID);
  TKxPDFStandardAlgorithm12 a;
  a.SetAlgorithm(1);
  a.SetRevision(2);
  a.SetKeyLength(40);
  a.SetPermissions(uint32_t(-4));
  std::string d = w.EncryptDict();
  std::string o, u;
  TopLevelString("<<" + d + ">>", "/o", o);
  TopLevelString("<<" + d + ">>", "/u", u);
  a.SetOwnerPasswordHash(o);
  a.SetUserPasswordHash(u);
  ASSERT_TRUE(a.CheckAuthentication(kID, ""));
  EXPECT_EQ(a.FKey(), w.FileKey());
  EXPECT_EQ(a.DecryptStream(5, kID, "", "abc"), a.DecryptStream(5 + (1 << 24), kID, "", "abc"));
  EXPECT_EQ(a.DecryptStream(5, kID, "", "abc"), w.ObjectKeyCrypt(5, 0, "abc"));
}

TEST(PDFSecurity, CorpusOwnerPasswords) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VEXTREL_CORPUS_DIR) / "pdf";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* file;
    const char* user;
    const char* owner;
  } cases[] = {{"gen-qpdf-rc4-128-user.pdf", "user", "owner128"},
               {"gen-qpdf-rc4-40.pdf", "", "owner40"}};
  for (auto& c : cases) {
    if (!fs::exists(dir / c.file)) continue;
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
    EXPECT_NE(byUser.find("BT"), std::string::npos) << c.file;
    if (c.user[0]) {
      EXPECT_THROW(all("not the password"), Exception) << c.file;
    }
  }
}

TEST(PDFSecurity, EncryptedObjectStreamsAndXRefStream) {
  PdfWriter w("%PDF-1.5\n");
  w.Encrypt("", "owner", 128, 3, -4, kID);
  w.Compressed(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Compressed(2, "<< /Type /Pages /Count 0 /Kids [] >>");
  w.ObjStm(3);
  w.Object(7, "<< " + w.EncryptDict() + " >>");
  size_t x = w.EndRevision(PdfWriter::kStream, "/Root 1 0 R /Encrypt 7 0 R /ID [<" + ToHex(kID) + "> <00>]", 9);
  Opened o(w.Bytes(), "");
  EXPECT_EQ(GetItemType(o.pdf.GetBodyView(2)), "/pages");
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

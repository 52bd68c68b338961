/*
 * Decides whether a password opens an encrypted PDF and decrypts the document's strings and
 * streams. ParseEncryption reads the encryption dictionary, builds one handler for /V 1 and 2 or
 * another for /V 4 and 5, fills in its settings and tries passwords through CheckAuthentication,
 * which leaves the file key in the handler. Later decryption calls pass the password again, are
 * answered from the remembered result, and then use the file key or a key derived per object. The
 * remembered result depends only on document identifier and password, so the settings must be
 * complete before the first check.
 */
#include "pdf/PDFSecurity.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "crypto/KxWCrypt.h"
#include "framework/CodePages.h"
#include "framework/Exceptions.h"
#include "pdf/PDFXRef.h"

namespace vextrel {

namespace {

// Fills passwords up to 32 bytes, and is also the known text that ComputeUserPassword encrypts or
// hashes, so changing one byte would make the RC4 revisions reject correct passwords.
const uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                              0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                              0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// The input is consumed before the digest is written, so data and out may be the same buffer; the
// 50-fold rehash loops below depend on that.
void MD5(const void* data, size_t n, uint8_t out[16]) {
  MD5Context c;
  MD5Init(c);
  MD5Update(c, data, n);
  MD5Final(c, out);
}

// RC4 is its own inverse, so this both encrypts and decrypts. The context is set up anew on each
// call, which restarts the key stream at its first byte.
std::string RC4(const uint8_t* key, size_t keyLen, const std::string& data) {
  TRC4Context c;
  RC4Init(c, key, keyLen);
  std::string out;
  RC4Crypt3(c, data.data(), out, ptrdiff_t(data.size()));
  RC4Done(c);
  return out;
}

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Code points of strict UTF-8; false for anything else.
bool DecodeUtf8Strict(const std::string& s, std::u32string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = uint8_t(s[i]);
    // n is the number of continuation bytes. Lead byte E2 shifted right by 4 is 14, so n is 2; a
    // stray continuation byte such as 80 matches no pattern and gives -1.
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the string is refused before its bytes are read: a lone C3
    // at index 0 of a one-byte string gives 0 + 1 >= 1.
    if (n < 0 || i + size_t(n) >= s.size()) return false;
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= n; ++k) {
      const unsigned char d = uint8_t(s[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // The minimum for each length rejects overlong forms: C0 80 decodes to 0, which is below 80
    // hex for a two-byte sequence. Surrogates and values above 10FFFF are rejected as well.
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out += cp;
    i += size_t(n) + 1;
  }
  return true;
}

// Picks the shortest form and does not check the code point, so the caller must pass a valid one.
// U+20AC, for example, becomes E2 82 AC.
void AppendUtf8(std::string& o, char32_t cp) {
  if (cp < 0x80) {
    o += char(cp);
  } else if (cp < 0x800) {
    o += char(0xC0 | (cp >> 6));
    o += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    o += char(0xE0 | (cp >> 12));
    o += char(0x80 | ((cp >> 6) & 0x3F));
    o += char(0x80 | (cp & 0x3F));
  } else {
    o += char(0xF0 | (cp >> 18));
    o += char(0x80 | ((cp >> 12) & 0x3F));
    o += char(0x80 | ((cp >> 6) & 0x3F));
    o += char(0x80 | (cp & 0x3F));
  }
}

#include "pdf/NFKCTables.inc"

// The binary search needs kCombiningClass sorted by code point. A code point not in the table has
// class 0, which NFKC treats as a starter.
int CombiningClass(char32_t cp) {
  const auto* b = std::begin(kCombiningClass);
  const auto* e = std::end(kCombiningClass);
  const auto* it = std::lower_bound(b, e, cp, [](const uint32_t(&r)[2], char32_t c) { return r[0] < c; });
  return it != e && (*it)[0] == cp ? int((*it)[1]) : 0;
}

// Hangul syllables are computed instead of looked up. kTBase lies one below the first trailing
// consonant, so that trailing index 0 can mean "none"; this is why kTCount is 28 and why Compose
// tests b > kTBase.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr int kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
              kSCount = kLCount * kNCount;

// The primary composite of a pair, 0 when there is none.
char32_t Compose(char32_t a, char32_t b) {
  // Leading consonant and vowel: 1112 with 1161 gives index (18 * 21 + 0) * 28 = 10584, hence the
  // syllable D558.
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  // A trailing consonant joins only a syllable that has none yet, which the remainder 0 shows.
  // D558 with 11AB adds 4 and gives D55C; a second trailing consonant would fail the test.
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
      b < kTBase + kTCount)
    return a + (b - kTBase);
  // Other pairs come from a table that must be sorted by first and then second code point, as the
  // comparison orders them.
  const auto* e = std::end(kComposition);
  const auto* it = std::lower_bound(std::begin(kComposition), e, std::make_pair(a, b),
                                    [](const uint32_t(&r)[3], std::pair<char32_t, char32_t> p) {
                                      return r[0] < p.first || (r[0] == p.first && r[1] < p.second);
                                    });
  return it != e && (*it)[0] == a && (*it)[1] == b ? (*it)[2] : 0;
}

// Normalization form KC: full compatibility decomposition, canonical ordering, canonical
// composition.
std::u32string NFKC(const std::u32string& in) {
  std::u32string d;
  for (char32_t cp : in) {
    // The reverse of the Hangul arithmetic in Compose: D55C has offset 10588, which splits into
    // leading index 18, vowel index 0 and trailing index 4. Trailing index 0 adds nothing.
    if (cp >= kSBase && cp < kSBase + kSCount) {
      const char32_t s = cp - kSBase;
      d += char32_t(kLBase + s / kNCount);
      d += char32_t(kVBase + (s % kNCount) / kTCount);
      if (s % kTCount) d += char32_t(kTBase + s % kTCount);
      continue;
    }
    const auto* e = std::end(kNFKD);
    const auto* it = std::lower_bound(std::begin(kNFKD), e, cp,
                                      [](const uint32_t(&r)[3], char32_t c) { return r[0] < c; });
    // An entry holds the offset and length of its replacement in kNFKDPool. The replacement is not
    // looked up again, so the table must already hold complete decompositions.
    if (it != e && (*it)[0] == cp) d.append(kNFKDPool + (*it)[1], (*it)[2]);
    else d += cp;
  }
  // Each run of combining marks in order of class (a stable sort keeps equal classes).
  for (size_t i = 0; i < d.size();) {
    if (CombiningClass(d[i]) == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < d.size() && CombiningClass(d[j]) != 0) ++j;
    std::stable_sort(d.begin() + std::ptrdiff_t(i), d.begin() + std::ptrdiff_t(j),
                     [](char32_t x, char32_t y) { return CombiningClass(x) < CombiningClass(y); });
    i = j;
  }
  std::u32string out;
  if (d.empty()) return out;
  out += d[0];
  // starter is the index in out of the character that later marks may join, and last is the class
  // of the latest character kept. Characters absorbed into a composite do not change last.
  size_t starter = 0;
  int last = CombiningClass(d[0]);
  if (last != 0) last = 256;  // nothing composes with a leading mark
  for (size_t i = 1; i < d.size(); ++i) {
    const char32_t ch = d[i];
    const int cc = CombiningClass(ch);
    const char32_t composite = Compose(out[starter], ch);
    // A mark reaches the starter only when no kept mark of the same or a higher class stands
    // between them. After a kept mark of class 230, another of class 230 is blocked, while one of
    // class 230 after a kept 220 may still compose. A last of 0 means the starter directly
    // precedes ch.
    if (composite && (last < cc || last == 0)) {
      out[starter] = composite;
      continue;
    }
    if (cc == 0) starter = out.size();
    last = cc;
    out += ch;
  }
  return out;
}

// PDFDocEncoding where it differs from Latin-1: bytes 18-1F and 80-A0 hex.
const char16_t kPDFDoc18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
const char16_t kPDFDoc80[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC};

// The PDFDocEncoding byte of a code point, -1 when it has none.
int PDFDocByte(char32_t cp) {
  // These code points keep their value as the byte. 7F and AD are left out and fall through to -1,
  // since neither table contains them.
  if (cp < 0x18 || (cp >= 0x20 && cp < 0x7F) || (cp > 0xA0 && cp <= 0xFF && cp != 0xAD)) return int(cp);
  for (int i = 0; i < 8; ++i)
    if (kPDFDoc18[i] == cp) return 0x18 + i;
  // The position in the table gives the byte: the euro sign at index 32 becomes A0 hex. The zero
  // at index 31 marks byte 9F as having no character.
  for (int i = 0; i < 33; ++i)
    if (kPDFDoc80[i] == cp && cp != 0) return 0x80 + i;
  return -1;
}

// AES-CBC with the IV in the first 16 bytes and PKCS#5 padding. Data without an IV gives
// nothing; a partial last block is dropped; padding that is not well formed stays.
std::string AESDecrypt(const AESContext& ctx, std::string_view data) {
  if (data.size() < 16) return std::string();
  uint8_t iv[16];
  std::memcpy(iv, data.data(), 16);
  // Only whole blocks after the IV count: 56 bytes of data leave 40, of which 32 are decrypted.
  // Data that is just an IV gives an empty string.
  const size_t n = (data.size() - 16) / 16 * 16;
  std::string out(n, '\0');
  if (n == 0) return out;
  AES_CBC_Decrypt(ctx, iv, data.data() + 16, &out[0], n);
  // The last byte tells the padding length, and all the bytes it covers must repeat it: a final 04
  // needs four bytes of 04. A value of 16 removes the entire last block. n is at least 16 here, so
  // n - pad cannot go below zero.
  const unsigned pad = uint8_t(out.back());
  if (pad >= 1 && pad <= 16) {
    bool ok = true;
    for (size_t i = n - pad; i < n; ++i) ok = ok && uint8_t(out[i]) == pad;
    if (ok) out.resize(n - pad);
  }
  return out;
}

// The end (just past ">>") of the dictionary whose "<<" is at start of t, npos when it is
// not closed. Strings are skipped; nesting is counted.
size_t DictEnd(std::string_view t, size_t start) {
  int depth = 0;
  for (size_t i = start; i < t.size();) {
    const char c = t[i];
    if (c == '(') {
      // Inside a literal string, parentheses nest and a backslash hides the next character, so a
      // ">>" or an escaped ")" in the text does not end the dictionary or the string early.
      int parens = 0;
      for (; i < t.size(); ++i) {
        if (t[i] == '\\') {
          ++i;
        } else if (t[i] == '(') {
          ++parens;
        } else if (t[i] == ')' && --parens == 0) {
          break;
        }
      }
      ++i;
    } else if (c == '<' && i + 1 < t.size() && t[i + 1] == '<') {
      ++depth;
      i += 2;
    } else if (c == '>' && i + 1 < t.size() && t[i + 1] == '>') {
      i += 2;
      if (--depth == 0) return i;
    } else if (c == '<') {
      // A hex string is skipped as a unit. Otherwise, in "<41>>>", the string's own ">" would be
      // paired with the first ">" of the closing mark.
      const size_t q = t.find('>', i + 1);
      if (q == std::string_view::npos) return q;
      i = q + 1;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The crypt filters of a /CF dictionary (its text from "<<"), by lower-case name.
void ReadCryptFilters(std::string_view cf, std::map<std::string, TKxPDFCryptFilter>& out) {
  const size_t end = DictEnd(cf, 0);
  // Four is the length of an empty "<<>>", so the subtraction below cannot wrap around.
  if (end == std::string_view::npos || end < 4) return;
  std::string_view inner = cf.substr(2, end - 4);
  size_t i = 0;
  while (i < inner.size()) {
    if (inner[i] != '/') {
      ++i;
      continue;
    }
    size_t e = i + 1;
    while (e < inner.size() && IsPDFRegular(inner[e])) ++e;
    // The key keeps its leading slash and is lower-cased, the form in which Filter looks it up. A
    // repeated name replaces the earlier entry.
    const std::string name = LowerCase(inner.substr(i, e - i));
    size_t v = e;
    while (v < inner.size() && IsPDFWhite(inner[v])) ++v;
    // A name whose value is not a dictionary is passed over, and scanning resumes right after it.
    // The values inside a filter's own dictionary are never taken for filter names, because the
    // scan jumps to its end.
    if (v + 1 >= inner.size() || inner[v] != '<' || inner[v + 1] != '<') {
      i = e;
      continue;
    }
    const size_t ve = DictEnd(inner, v);
    // On an unclosed filter dictionary the reading stops, but the filters already stored remain.
    if (ve == std::string_view::npos) return;
    const std::string_view sub = inner.substr(v, ve - v);
    TKxPDFCryptFilter f;
    f.CFM = LowerCase(TopLevelToken(sub, "/cfm"));
    if (f.CFM.empty()) f.CFM = "/none";
    f.AuthEvent = LowerCase(TopLevelToken(sub, "/authevent"));
    f.Length = int32_t(std::clamp<int64_t>(TopLevelNumber(sub, "/length", 0), INT32_MIN, INT32_MAX));
    out[name] = f;
    i = ve;
  }
}

// The key of object ObjNo: the file key (N bytes, at most 16) with the object's number and
// generation, and "sAlT" for AES, hashed; returns how many bytes of Out make the key.
size_t ObjectKey(const void* FileKey, size_t N, int32_t ObjNo, int32_t GenNo, bool Aes, uint8_t Out[16]) {
  // 25 bytes hold the largest case, 16 of file key, 5 of object and generation number and 4 of
  // salt, so N must not exceed 16. With N = 5 an RC4 key has 10 bytes; with N = 16 all 21 bytes
  // are hashed, but the key stays at 16.
  uint8_t b[25];
  std::memcpy(b, FileKey, N);
  b[N] = uint8_t(ObjNo);
  b[N + 1] = uint8_t(ObjNo >> 8);
  b[N + 2] = uint8_t(ObjNo >> 16);
  b[N + 3] = uint8_t(GenNo);
  b[N + 4] = uint8_t(GenNo >> 8);
  if (Aes) std::memcpy(b + N + 5, "sAlT", 4);
  MD5(b, N + 5 + (Aes ? 4 : 0), Out);
  return Aes ? 16 : std::min<size_t>(N + 5, 16);
}

}  // namespace

// ---- TKxPDFEncryption --------------------------------------------------------------------

bool TKxPDFEncryption::CheckAuthentication(const std::string&, const std::string&) { return true; }

// The base class returns the data unchanged; its part is to turn a refused password into an
// exception of the Password kind, which lets callers tell it from damaged data.
std::string TKxPDFEncryption::DecryptStream(int32_t, const std::string& DocID, const std::string& Password,
                                            const std::string& Data, int32_t) {
  if (!CheckAuthentication(DocID, Password)) throw Exception(strPasswordNotValid, TErrorKind::Password);
  return Data;
}

// The use and the filter name are ignored here, so a handler without crypt filters decrypts
// strings and streams alike through DecryptStream.
std::string TKxPDFEncryption::Decrypt(TKxPDFCryptUse, std::string_view, int32_t ObjNo, int32_t GenNo,
                                      const std::string& DocID, const std::string& Password,
                                      std::string_view Data) {
  return DecryptStream(ObjNo, DocID, Password, std::string(Data), GenNo);
}

// ---- TKxPDFStandardEncryption ------------------------------------------------------------

std::string TKxPDFStandardEncryption::PASSWORD_PADDING() {
  return std::string(reinterpret_cast<const char*>(kPadding), 32);
}

// A three-character password is followed by the first 29 padding bytes, an empty one becomes the
// padding itself, and a longer one is cut at Count bytes.
std::string TKxPDFStandardEncryption::GetPaddedPassword(const std::string& Password, int Count) {
  std::string p = Password + PASSWORD_PADDING();
  if (Count < 0) Count = 0;
  if (p.size() > size_t(Count)) p.resize(size_t(Count));
  return p;
}

// Clamping to 1 to 16 keeps each use within the 16-byte key and digest buffers: 40 bits give 5
// bytes, and 256 bits still give 16.
int TKxPDFStandardEncryption::KeyBytes() const {
  int n = keyLength_ / 8;
  return n < 1 ? 1 : (n > 16 ? 16 : n);
}

// Hashes the padded password, owner entry, permissions and document identifier in this fixed
// order; a change in the order or in any of these inputs gives another key. Only the first
// KeyBytes() bytes of Key carry the key, the rest are zero.
void TKxPDFStandardEncryption::ComputeKey(const std::string& DocID, const std::string& Password,
                                          uint8_t Key[16]) const {
  const int n = KeyBytes();
  const std::string p = GetPaddedPassword(Password, 32);
  MD5Context c;
  MD5Init(c);
  MD5Update(c, p.data(), p.size());
  MD5Update(c, ownerHash_.data(), ownerHash_.size());
  // The permissions go in lowest byte first whatever the machine's byte order: /P -44 is FFFFFFD4
  // and is hashed as D4 FF FF FF.
  const uint8_t perms[4] = {uint8_t(permissions_), uint8_t(permissions_ >> 8), uint8_t(permissions_ >> 16),
                            uint8_t(permissions_ >> 24)};
  MD5Update(c, perms, 4);
  MD5Update(c, DocID.data(), DocID.size());
  if (!encryptMetadata_ && revision_ >= 4) {
    static const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    MD5Update(c, ff, 4);
  }
  uint8_t digest[16];
  MD5Final(c, digest);
  // From revision 3 the digest is hashed 50 more times, each time over only the n bytes that will
  // form the key.
  if (revision_ >= 3)
    for (int i = 0; i < 50; ++i) MD5(digest, size_t(n), digest);
  std::memset(Key, 0, 16);
  std::memcpy(Key, digest, size_t(n));
}

// Works out what /U would be for this password and, as a side effect, leaves the file key for it
// in fKey_, even if the password is wrong. The last call must therefore be the one that matched.
// An empty result means that the algorithm or revision has no such value.
std::string TKxPDFStandardEncryption::ComputeUserPassword(const std::string& DocID,
                                                          const std::string& Password) {
  if (algorithm_ != 1 && algorithm_ != 2 && algorithm_ != 4) return std::string();
  if (revision_ > 5) throw Exception(strUnknownRevision, TErrorKind::Password);
  ComputeKey(DocID, Password, fKey_);
  const size_t n = size_t(KeyBytes());
  if (revision_ == 2) return RC4(fKey_, n, PASSWORD_PADDING());
  if (revision_ == 3 || revision_ == 4) {
    MD5Context c;
    MD5Init(c);
    MD5Update(c, kPadding, 32);
    MD5Update(c, DocID.data(), DocID.size());
    uint8_t digest[16];
    MD5Final(c, digest);
    std::string u = RC4(fKey_, n, std::string(reinterpret_cast<char*>(digest), 16));
    uint8_t key[16];
    // With the pass above this makes 20 encryptions: first the plain key, then the key with every
    // byte XORed by 1 to 19.
    for (int i = 1; i <= 19; ++i) {
      for (size_t k = 0; k < n; ++k) key[k] = uint8_t(fKey_[k] ^ i);
      u = RC4(key, n, u);
    }
    return u;
  }
  return std::string();
}

// Undoes the encryption of /O with a key made from the owner password alone. The result is the
// user password in its padded 32-byte form, and it is right only if the owner password was; the
// caller finds out by testing it as a user password.
std::string TKxPDFStandardEncryption::RecoverUserPassword(const std::string& OwnerPassword) const {
  const size_t n = size_t(KeyBytes());
  const std::string p = GetPaddedPassword(OwnerPassword, 32);
  uint8_t digest[16];
  MD5(p.data(), p.size(), digest);
  if (revision_ >= 3)
    for (int i = 0; i < 50; ++i) MD5(digest, 16, digest);
  std::string o = ownerHash_.substr(0, 32);
  if (revision_ == 2) return RC4(digest, n, o);
  uint8_t key[16];
  // The passes run from 19 down to 0, the reverse of the order used to encrypt; at 0 the XOR
  // changes nothing and the plain key is used.
  for (int i = 19; i >= 0; --i) {
    for (size_t k = 0; k < n; ++k) key[k] = uint8_t(digest[k] ^ i);
    o = RC4(key, n, o);
  }
  return o;
}

// Falls back to the password as given if it is not valid UTF-8 or if even one character has no
// PDFDocEncoding byte, so a half-converted password is never returned.
std::string TKxPDFStandardEncryption::PDFDocEncodePassword(const std::string& Password) {
  std::u32string cps;
  if (!DecodeUtf8Strict(Password, cps)) return Password;
  std::string out;
  for (char32_t cp : cps) {
    const int b = PDFDocByte(cp);
    if (b < 0) return Password;
    out += char(b);
  }
  return out;
}

// Prepares the password for revisions 5 and 6: characters are mapped first, then normalized, since
// normalization works on the mapped text. Input that is not valid UTF-8 skips both steps.
std::string TKxPDFStandardEncryption::SASLprepPassword(const std::string& Password) {
  std::u32string cps;
  std::string out;
  if (!DecodeUtf8Strict(Password, cps)) {
    out = Password;
  } else {
    std::u32string mapped;
    for (char32_t cp : cps) {
      // Non-ASCII spaces become spaces.
      if (cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x202F || cp == 0x205F ||
          cp == 0x3000) {
        mapped += U' ';
        continue;
      }
      // Characters commonly mapped to nothing.
      if (cp == 0xAD || cp == 0x34F || cp == 0x1806 || (cp >= 0x180B && cp <= 0x180D) || cp == 0x200C ||
          cp == 0x200D || cp == 0x2060 || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF)
        continue;
      mapped += cp;
    }
    for (char32_t cp : NFKC(mapped)) AppendUtf8(out, cp);
  }
  // The limit counts bytes of UTF-8, not characters, and so applies after encoding.
  if (out.size() > 127) out.resize(127);
  return out;
}

bool TKxPDFStandardEncryption::AuthenticateRC4Revision(const std::string& DocID, const std::string& Password,
                                                       bool& Owner) {
  Owner = false;
  // Revision 2 compares all 32 bytes of /U. Revisions 3 and 4 compare 16, because the computed
  // value comes from a 16-byte digest. Other revisions are refused.
  const size_t n = revision_ == 2 ? 32 : (revision_ == 3 || revision_ == 4 ? 16 : 0);
  if (n == 0) return false;
  auto user = [&](const std::string& password) {
    const std::string u = ComputeUserPassword(DocID, password);
    return u.size() >= n && userHash_.size() >= n && std::memcmp(u.data(), userHash_.data(), n) == 0;
  };
  const std::string encoded = PDFDocEncodePassword(Password);
  // The password is tried as given and then in PDFDocEncoding, each as user and then as owner
  // password. Stopping at the first match matters, as fKey_ then holds the file key for it.
  for (const std::string* pw : {&Password, &encoded}) {
    if (pw == &encoded && encoded == Password) break;
    if (user(*pw)) return true;
    if (user(RecoverUserPassword(*pw))) return Owner = true;
  }
  return false;
}

// ---- TKxPDFStandardAlgorithm12 -----------------------------------------------------------

bool TKxPDFStandardAlgorithm12::CheckAuthentication(const std::string& DocID, const std::string& Password) {
  if (!TKxPDFStandardEncryption::CheckAuthentication(DocID, Password)) return false;
  if (Algorithm() != 1 && Algorithm() != 2) return true;
  if (Revision() >= 5) throw Exception(strUnknownRevision, TErrorKind::Password);
  // Only a success is remembered. A failed attempt overwrites fKey_ but also clears
  // authenticated_, so the next call computes the key again.
  if (authenticated_ && DocID == authDocID_ && Password == authPassword_) return true;
  bool owner = false;
  const bool ok = AuthenticateRC4Revision(DocID, Password, owner);
  authenticated_ = ok;
  ownerAuthenticated_ = owner;
  if (ok) {
    authDocID_ = DocID;
    authPassword_ = Password;
  }
  return ok;
}

std::string TKxPDFStandardAlgorithm12::DecryptStream(int32_t ObjNo, const std::string& DocID,
                                                     const std::string& Password, const std::string& Data,
                                                     int32_t GenNo) {
  // Called with an empty string for its password check alone; the result is dropped, and a refusal
  // leaves by exception before fKey_ is used.
  TKxPDFEncryption::DecryptStream(ObjNo, DocID, Password, std::string(), GenNo);
  // The object's key is made for each call (one hash): nothing changes once the password is
  // accepted, so the pages' workers decrypt side by side.
  uint8_t objKey[16];
  const size_t len = ObjectKey(fKey_, size_t(KeyBytes()), ObjNo, GenNo, false, objKey);
  return RC4(objKey, len, Data);
}

// ---- TKxPDFStandardCryptFilter -----------------------------------------------------------

std::string TKxPDFStandardCryptFilter::HashR56(int Revision, const std::string& Password,
                                               std::string_view Salt, std::string_view UserKey) {
  uint8_t k[64];
  SHA256Context sha;
  SHA256Init(sha);
  SHA256Update(sha, Password.data(), Password.size());
  SHA256Update(sha, Salt.data(), Salt.size());
  SHA256Update(sha, UserKey.data(), UserKey.size());
  SHA256Final(sha, k);
  // Revision 5 stops at the single SHA-256; the rounds below belong to revision 6.
  if (Revision < 6) return Bytes(k, 32);
  // klen is the length of the current hash in k, 32, 48 or 64 bytes. The whole of it enters the
  // next block, while the AES key and IV always come from its first 32 bytes.
  size_t klen = 32;
  std::string block, e;
  for (int round = 0;; ++round) {
    // 64 copies of password, K and the user key, AES-128-CBC encrypted with K's halves.
    block.assign(Password);
    block.append(reinterpret_cast<const char*>(k), klen);
    block.append(UserKey.data(), UserKey.size());
    const size_t one = block.size();
    block.reserve(one * 64);
    // 64 copies make the length a multiple of 16 whatever the password's length, so the CBC
    // encryption needs no padding.
    for (int i = 1; i < 64; ++i) block.append(block.data(), one);
    AESContext aes;
    AES_SetKey_Enc(aes, k, 128);
    uint8_t iv[16];
    std::memcpy(iv, k + 16, 16);
    e.resize(block.size());
    AES_CBC_Encrypt(aes, iv, block.data(), &e[0], block.size());
    // The first 16 bytes as a number modulo 3 choose the next hash.
    unsigned sum = 0;
    // Adding the bytes is enough, since 256 leaves remainder 1 when divided by 3 and each byte's
    // place value therefore drops out.
    for (int i = 0; i < 16; ++i) sum += uint8_t(e[size_t(i)]);
    switch (sum % 3) {
      case 0:
        SHA256Init(sha);
        SHA256Update(sha, e.data(), e.size());
        SHA256Final(sha, k);
        klen = 32;
        break;
      case 1: {
        SHA512Context c;
        SHA384Init(c);
        SHA384Update(c, e.data(), e.size());
        SHA384Final(c, k);
        klen = 48;
        break;
      }
      default: {
        SHA512Context c;
        SHA512Init(c);
        SHA512Update(c, e.data(), e.size());
        SHA512Final(c, k);
        klen = 64;
        break;
      }
    }
    // At least 64 rounds run. At round 63 the loop ends if the last encrypted byte is at most 32;
    // each further round raises that limit by one, so the loop must end.
    if (round >= 63 && uint8_t(e.back()) <= round + 1 - 32) break;
  }
  return Bytes(k, 32);
}

const TKxPDFCryptFilter* TKxPDFStandardCryptFilter::Filter(const std::string& Name) const {
  auto it = CryptFilters.find(LowerCase(Name));
  return it == CryptFilters.end() ? nullptr : &it->second;
}

bool TKxPDFStandardCryptFilter::AuthenticateAES256(const std::string& Password, bool& Owner) {
  Owner = false;
  const std::string& u = UserPasswordHash();
  const std::string& o = OwnerPasswordHash();
  const std::string prepared = SASLprepPassword(Password);
  // The unprepared password, cut to the same 127 bytes, is a second try for files whose writer
  // skipped the preparation.
  const std::string raw = Password.substr(0, 127);
  for (const std::string* pw : {&prepared, &raw}) {
    if (pw == &raw && raw == prepared) break;
    // User: hash(password, validation salt) is the first half of /U; the key salt unwraps /UE.
    std::string_view wrapped, keySalt, udata;
    bool owner = false;
    // /U and /O are laid out as 32 bytes of hash, 8 of validation salt and 8 of key salt. The
    // owner's hashes also take in the first 48 bytes of /U, so udata must be set for the owner and
    // stay empty for the user.
    if (u.size() >= 48 &&
        HashR56(Revision(), *pw, std::string_view(u).substr(32, 8), "") == u.substr(0, 32)) {
      wrapped = UserKeyHash;
      keySalt = std::string_view(u).substr(40, 8);
    } else if (o.size() >= 48 && u.size() >= 48 &&
               HashR56(Revision(), *pw, std::string_view(o).substr(32, 8),
                       std::string_view(u).substr(0, 48)) == o.substr(0, 32)) {
      wrapped = OwnerKeyHash;
      keySalt = std::string_view(o).substr(40, 8);
      udata = std::string_view(u).substr(0, 48);
      owner = true;
    } else {
      continue;
    }
    if (wrapped.size() < 32) throw Exception(Format(strKeyValueDamaged, {owner ? "/OE" : "/UE"}));
    const std::string kek = HashR56(Revision(), *pw, keySalt, udata);
    AESContext aes;
    AES_SetKey_Dec(aes, kek.data(), 256);
    uint8_t iv[16] = {0};
    // The file key is the 32 wrapped bytes decrypted with a zero IV and no padding, under a key
    // hashed from the same password with the key salt.
    fileKey_.assign(32, '\0');
    AES_CBC_Decrypt(aes, iv, wrapped.data(), &fileKey_[0], 32);
    // /Perms: the permissions, "T" or "F" for /EncryptMetadata and "adb", under the file key.
    permsValid_ = false;
    // The outcome is only recorded in permsValid_; a mismatch or a missing /Perms does not refuse
    // the password.
    if (Perms.size() >= 16) {
      AES_SetKey_Dec(aes, fileKey_.data(), 256);
      uint8_t p[16];
      AES_DecryptBlock(aes, reinterpret_cast<const uint8_t*>(Perms.data()), p);
      const uint32_t bits =
          uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
      permsValid_ = std::memcmp(p + 9, "adb", 3) == 0 && bits == Permissions() &&
                    p[8] == (EncryptMetadata() ? 'T' : 'F');
    }
    Owner = owner;
    return true;
  }
  return false;
}

bool TKxPDFStandardCryptFilter::CheckAuthentication(const std::string& DocID, const std::string& Password) {
  TKxPDFStandardEncryption::CheckAuthentication(DocID, Password);
  // The answer (or the error) for a document identifier and password is kept: the hashes of
  // revision 6 take milliseconds, and every string and stream asks.
  if (checked_ && DocID == authDocID_ && Password == authPassword_) {
    if (!error_.empty()) throw Exception(error_, errorKind_);
    return authenticated_;
  }
  // The inputs are recorded before the work starts, so a repeated call after an exception finds
  // the stored error and throws it again.
  checked_ = true;
  authDocID_ = DocID;
  authPassword_ = Password;
  authenticated_ = ownerAuthenticated_ = false;
  error_.clear();
  try {
    // Every filter is checked, not just those in use, so one with an unknown method stops the
    // document at the password check.
    std::vector<const TKxPDFCryptFilter*> filters{&cf_};
    for (auto& f : CryptFilters) filters.push_back(&f.second);
    for (const TKxPDFCryptFilter* f : filters) {
      if (f->Length % 8 != 0) throw Exception(Format(strInvalidKeyLength, {f->Length}));
      if (f->CFM != "/none" && f->CFM != "/v2" && f->CFM != "/aesv2" && f->CFM != "/aesv3")
        throw Exception(Format(strInvalidMethod, {f->CFM}));
      // An absent /AuthEvent means /DocOpen.
      if (!f->AuthEvent.empty() && f->AuthEvent != "/docopen" && f->AuthEvent != "/efopen")
        throw Exception(Format(strInvalidEvent, {f->AuthEvent}));
    }
    bool owner = false, ok = false;
    if (Algorithm() == 4) {
      if (Revision() < 2 || Revision() > 4) throw Exception(strUnknownRevision, TErrorKind::Password);
      ok = AuthenticateRC4Revision(DocID, Password, owner);
      // The matched key is copied out because DecryptWith reads fileKey_ for all methods.
      if (ok) fileKey_ = Bytes(fKey_, size_t(KeyBytes()));
    } else {
      if (Revision() != 5 && Revision() != 6) throw Exception(strUnknownRevision, TErrorKind::Password);
      ok = AuthenticateAES256(Password, owner);
    }
    authenticated_ = ok;
    ownerAuthenticated_ = owner;
  } catch (const Exception& e) {
    error_ = e.what();
    errorKind_ = e.Kind();
    // An empty error_ means "no error" to the lookup above, so an exception without text is given
    // one here.
    if (error_.empty()) error_ = strPasswordNotValid, errorKind_ = TErrorKind::Password;
    throw;
  }
  return authenticated_;
}

std::string TKxPDFStandardCryptFilter::DecryptWith(const TKxPDFCryptFilter& f, int32_t ObjNo, int32_t GenNo,
                                                   std::string_view Data) const {
  // Nothing is kept from call to call: once the password is accepted, the pages' workers
  // decrypt side by side.
  if (f.CFM == "/none" || Data.empty()) return std::string(Data);
  AESContext aes{};
  // /AESV3 uses the 32-byte file key directly for each object; object and generation number play
  // no part.
  if (f.CFM == "/aesv3") {
    if (fileKey_.size() < 32) throw Exception(Format(strInvalidMethod, {f.CFM}));
    AES_SetKey_Dec(aes, fileKey_.data(), 256);
    return AESDecrypt(aes, Data);
  }
  // /V2 and /AESV2: the object key of Algorithm 1, with "sAlT" for AES.
  const bool isAes = f.CFM == "/aesv2";
  uint8_t objKey[16];
  const size_t len =
      ObjectKey(fileKey_.data(), std::min<size_t>(fileKey_.size(), 16), ObjNo, GenNo, isAes, objKey);
  if (isAes) {
    AES_SetKey_Dec(aes, objKey, 128);
    return AESDecrypt(aes, Data);
  }
  std::string out(Data);
  TRC4Context c;
  RC4Init(c, objKey, len);
  RC4Crypt(c, out.data(), &out[0], ptrdiff_t(out.size()));
  return out;
}

std::string TKxPDFStandardCryptFilter::Decrypt(TKxPDFCryptUse Use, std::string_view FilterName, int32_t ObjNo,
                                               int32_t GenNo, const std::string& DocID,
                                               const std::string& Password, std::string_view Data) {
  // The check comes before any early return, so even unencrypted data is withheld until a password
  // is accepted.
  if (!CheckAuthentication(DocID, Password)) throw Exception(strPasswordNotValid, TErrorKind::Password);
  std::string name(FilterName);
  if (name.empty()) {
    if (Use == cuMetadata && !EncryptMetadata()) return std::string(Data);
    // Embedded files use their own filter if one is named and otherwise the stream filter, which
    // also serves metadata when that is encrypted.
    name = Use == cuString ? StrF : Use == cuEmbeddedFile && !EFF.empty() ? EFF : StmF;
  }
  // An absent filter name means /Identity: the data is not encrypted.
  if (name.empty() || LowerCase(name) == "/identity") return std::string(Data);
  const TKxPDFCryptFilter* f = Filter(name);
  if (!f) throw Exception(Format(strCryptFilterNotDefined, {name}));
  return DecryptWith(*f, ObjNo, GenNo, Data);
}

std::string TKxPDFStandardCryptFilter::DecryptStream(int32_t ObjNo, const std::string& DocID,
                                                     const std::string& Password, const std::string& Data,
                                                     int32_t GenNo) {
  return Decrypt(cuStream, std::string_view(), ObjNo, GenNo, DocID, Password, Data);
}

// ---- ParseEncryption ---------------------------------------------------------------------

void TKxPDFFile::ParseEncryption() {
  ClearObjects();
  if (encryptRef_.empty()) {
    IndexPendingObjStms();
    return;
  }
  const int64_t ref = PDFStrToInt(encryptRef_, 0);
  const std::string_view d = GetBodyView(int32_t(ref < 0 || ref > INT32_MAX ? 0 : ref));
  int32_t length1 = 0, length = 0;
  std::string filter;
  GetFilterContent(d, length1, length, filter);
  // Refused before any handler is built, so encryption_ keeps its former value.
  if (filter != "/standard") {
    // Other handlers (public-key /Adobe.PubSec and the like) are named in the message.
    std::string name(TopLevelToken(d, "/filter"));
    if (name.empty()) name = filter;
    throw Exception(std::string(strEncryptionNotSupported) + (name.empty() ? "" : " (" + name + ")"),
                    TErrorKind::Password);
  }
  const int64_t v = TopLevelNumber(d, "/v", 0);
  std::unique_ptr<TKxPDFStandardEncryption> enc;
  TKxPDFStandardCryptFilter* cf = nullptr;
  if (v == 1 || v == 2) {
    enc = std::make_unique<TKxPDFStandardAlgorithm12>();
  } else if (v == 3) {
    throw Exception(strAlgorithm3NotSupported, TErrorKind::Password);
  } else if (v == 4 || v == 5) {
    auto f = std::make_unique<TKxPDFStandardCryptFilter>();
    cf = f.get();
    enc = std::move(f);
  } else {
    throw Exception(Format(strUnknownAlgorithm, {int64_t(v < INT32_MIN   ? INT32_MIN
                                                         : v > INT32_MAX ? INT32_MAX
                                                                         : v)}),
                    TErrorKind::Password);
  }
  enc->SetEnabled(true);
  enc->SetAlgorithm(int32_t(v));
  // Tells an absent /Length, which means 40 bits, from one that is present but not a number, which
  // becomes 0 and is rejected below for /V 1 and 2.
  const bool hasLength = !TopLevelToken(d, "/length").empty();
  const int64_t keyLength = TopLevelNumber(d, "/length", hasLength ? 0 : 40);
  enc->SetKeyLength(int32_t(std::clamp<int64_t>(keyLength, INT32_MIN, INT32_MAX)));
  enc->SetRevision(int32_t(std::clamp<int64_t>(TopLevelNumber(d, "/r", 0), INT32_MIN, INT32_MAX)));
  std::string o, u;
  TopLevelString(d, "/o", o);
  TopLevelString(d, "/u", u);
  enc->SetOwnerPasswordHash(o);
  enc->SetUserPasswordHash(u);
  enc->SetPermissions(uint32_t(TopLevelNumber(d, "/p", 0)));
  std::string_view em = TopLevelToken(d, "/encryptmetadata");
  enc->SetEncryptMetadata(em.empty() || em == "true");
  if (!cf) {
    // The file key is at most the 16 bytes of an MD5 digest.
    const int32_t bits = enc->KeyLength();
    if (bits < 40 || bits > 128 || bits % 8 != 0) throw Exception(Format(strInvalidKeyLength, {bits}));
  } else {
    // /CF: a dictionary of crypt filters, given directly or by reference.
    size_t p = FindTopLevelKey(d, "/cf");
    std::string_view cfText;
    if (p != std::string_view::npos) {
      cfText = d.substr(p);
      size_t i = 0;
      while (i < cfText.size() && IsPDFWhite(cfText[i])) ++i;
      cfText = cfText.substr(i);
      if (cfText.substr(0, 2) != "<<") {
        std::string cfRef(cfText.substr(0, 32));
        const int64_t n = PDFStrToInt(ExtractReference(cfRef), -1);
        // A reference back to the encryption dictionary itself is not followed. An unusable
        // reference leaves the text empty, and then no filters are read.
        cfText = n > 0 && n <= INT32_MAX && n != ref ? GetBodyView(int32_t(n)) : std::string_view();
        const size_t b = cfText.find("<<");
        cfText = b == std::string_view::npos ? std::string_view() : cfText.substr(b);
      }
    }
    ReadCryptFilters(cfText, cf->CryptFilters);
    cf->StmF = std::string(TopLevelToken(d, "/stmf"));
    cf->StrF = std::string(TopLevelToken(d, "/strf"));
    cf->EFF = std::string(TopLevelToken(d, "/eff"));
    // CF is the stream filter's entry, else the first one.
    TKxPDFCryptFilter f;
    f.CFM = "/none";
    auto named = cf->CryptFilters.find(LowerCase(cf->StmF));
    if (named != cf->CryptFilters.end()) f = named->second;
    else if (!cf->CryptFilters.empty()) f = cf->CryptFilters.begin()->second;
    cf->SetCF(f);
    if (v == 5) {
      cf->SetKeyLength(256);
      TopLevelString(d, "/ue", cf->UserKeyHash);
      TopLevelString(d, "/oe", cf->OwnerKeyHash);
      TopLevelString(d, "/perms", cf->Perms);
    } else {
      // The file key of /V 4: /Length in bits, else the filter's /Length (in bytes, as
      // writers give it; in bits when above 32), else 128 bits.
      int64_t bits = hasLength ? keyLength : 0;
      if (!hasLength)
        bits = f.Length > 0 && f.Length <= 32 ? int64_t(f.Length) * 8 : f.Length > 32 ? f.Length : 128;
      if (bits < 40 || bits > 128 || bits % 8 != 0)
        throw Exception(Format(strInvalidKeyLength, {int32_t(bits)}));
      cf->SetKeyLength(int32_t(bits));
    }
  }
  // The handler is installed before the passwords are tried, so it stays in place when none fits
  // or a check throws.
  encryption_ = std::move(enc);
  // The given passwords, then the empty one (a file with only an owner password opens with
  // it whatever was given); a failure that is no wrong password (a revision not built in)
  // ends the tries. An owner password given is thus still known as the owner's.
  std::vector<std::string> tries;
  for (const std::string& p : passwords_)
    if (!p.empty()) tries.push_back(p);
  tries.push_back(std::string());
  // With no password given, or a single empty one, only the password already held in password_ is
  // tried.
  if (passwords_.empty() || (passwords_.size() == 1 && passwords_[0].empty())) tries.assign(1, password_);
  // If no password fits, the loop ends without an error and password_ stays as it was; the refusal
  // then comes from the handler's decryption calls.
  for (const std::string& p : tries) {
    if (encryption_->CheckAuthentication(firstDocID_, p)) {
      password_ = p;
      break;
    }
  }
  // Object streams decoded before decryption was known are decoded again.
  objStms_.clear();
  compressedBodies_.clear();
  IndexPendingObjStms();
}

}  // namespace vextrel

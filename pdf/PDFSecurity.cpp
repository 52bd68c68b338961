#include "pdf/PDFSecurity.h"

#include <cstring>

#include "crypto/KxWCrypt.h"
#include "framework/CodePages.h"
#include "framework/Exceptions.h"
#include "pdf/PDFXRef.h"

namespace vextrel {

namespace {

const uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                              0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                              0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

void MD5(const void* data, size_t n, uint8_t out[16]) {
  MD5Context c;
  MD5Init(c);
  MD5Update(c, data, n);
  MD5Final(c, out);
}

std::string RC4(const uint8_t* key, size_t keyLen, const std::string& data) {
  TRC4Context c;
  RC4Init(c, key, keyLen);
  std::string out;
  RC4Crypt3(c, data.data(), out, ptrdiff_t(data.size()));
  RC4Done(c);
  return out;
}

}  // namespace

// ---- TKxPDFEncryption --------------------------------------------------------------------

bool TKxPDFEncryption::CheckAuthentication(const std::string&, const std::string&) { return true; }

std::string TKxPDFEncryption::DecryptStream(int32_t, const std::string& DocID,
                                            const std::string& Password, const std::string& Data,
                                            int32_t) {
  if (!CheckAuthentication(DocID, Password)) throw Exception(strPasswordNotValid);
  return Data;
}

// ---- TKxPDFStandardEncryption ------------------------------------------------------------

std::string TKxPDFStandardEncryption::PASSWORD_PADDING() {
  return std::string(reinterpret_cast<const char*>(kPadding), 32);
}

std::string TKxPDFStandardEncryption::GetPaddedPassword(const std::string& Password, int Count) {
  std::string p = Password + PASSWORD_PADDING();
  if (Count < 0) Count = 0;
  if (p.size() > size_t(Count)) p.resize(size_t(Count));
  return p;
}

int TKxPDFStandardEncryption::KeyBytes() const {
  int n = keyLength_ / 8;
  return n < 1 ? 1 : (n > 16 ? 16 : n);
}

void TKxPDFStandardEncryption::ComputeKey(const std::string& DocID, const std::string& Password,
                                          uint8_t Key[16]) const {
  const int n = KeyBytes();
  const std::string p = GetPaddedPassword(Password, 32);
  MD5Context c;
  MD5Init(c);
  MD5Update(c, p.data(), p.size());
  MD5Update(c, ownerHash_.data(), ownerHash_.size());
  const uint8_t perms[4] = {uint8_t(permissions_), uint8_t(permissions_ >> 8),
                            uint8_t(permissions_ >> 16), uint8_t(permissions_ >> 24)};
  MD5Update(c, perms, 4);
  MD5Update(c, DocID.data(), DocID.size());
  if (!encryptMetadata_ && revision_ >= 4) {
    static const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    MD5Update(c, ff, 4);
  }
  uint8_t digest[16];
  MD5Final(c, digest);
  if (revision_ >= 3)
    for (int i = 0; i < 50; ++i) MD5(digest, size_t(n), digest);
  std::memset(Key, 0, 16);
  std::memcpy(Key, digest, size_t(n));
}

std::string TKxPDFStandardEncryption::ComputeUserPassword(const std::string& DocID,
                                                          const std::string& Password) {
  if (algorithm_ != 1 && algorithm_ != 2) return std::string();
  if (revision_ > 5) throw Exception(strUnknownRevision);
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
    for (int i = 1; i <= 19; ++i) {
      for (size_t k = 0; k < n; ++k) key[k] = uint8_t(fKey_[k] ^ i);
      u = RC4(key, n, u);
    }
    return u;
  }
  return std::string();
}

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
  for (int i = 19; i >= 0; --i) {
    for (size_t k = 0; k < n; ++k) key[k] = uint8_t(digest[k] ^ i);
    o = RC4(key, n, o);
  }
  return o;
}

// ---- TKxPDFStandardAlgorithm12 -----------------------------------------------------------

bool TKxPDFStandardAlgorithm12::CheckAuthentication(const std::string& DocID,
                                                    const std::string& Password) {
  if (!TKxPDFStandardEncryption::CheckAuthentication(DocID, Password)) return false;
  if (Algorithm() != 1 && Algorithm() != 2) return true;
  if (Revision() >= 5) throw Exception(strUnknownRevision);
  if (authenticated_ && DocID == authDocID_ && Password == authPassword_) return true;
  const size_t n = Revision() == 2 ? 32 : (Revision() == 3 || Revision() == 4 ? 16 : 0);
  auto test = [&](const std::string& password) {
    if (n == 0) return false;
    const std::string u = ComputeUserPassword(DocID, password);
    return u.size() >= n && UserPasswordHash().size() >= n &&
           std::memcmp(u.data(), UserPasswordHash().data(), n) == 0;
  };
  bool owner = false;
  bool ok = test(Password);
  if (!ok && n != 0 && test(RecoverUserPassword(Password))) ok = owner = true;
  authenticated_ = ok;
  ownerAuthenticated_ = owner;
  keyObj_ = keyGen_ = -1;
  if (ok) {
    authDocID_ = DocID;
    authPassword_ = Password;
  }
  return ok;
}

std::string TKxPDFStandardAlgorithm12::DecryptStream(int32_t ObjNo, const std::string& DocID,
                                                     const std::string& Password,
                                                     const std::string& Data, int32_t GenNo) {
  TKxPDFEncryption::DecryptStream(ObjNo, DocID, Password, std::string(), GenNo);
  if (ObjNo != keyObj_ || GenNo != keyGen_) {
    const int n = KeyBytes();
    uint8_t b[21];
    std::memcpy(b, fKey_, size_t(n));
    b[n] = uint8_t(ObjNo);
    b[n + 1] = uint8_t(ObjNo >> 8);
    b[n + 2] = uint8_t(ObjNo >> 16);
    b[n + 3] = uint8_t(GenNo);
    b[n + 4] = uint8_t(GenNo >> 8);
    MD5(b, size_t(n + 5), objKey_);
    objKeyLen_ = n + 5 < 16 ? n + 5 : 16;
    keyObj_ = ObjNo;
    keyGen_ = GenNo;
  }
  return RC4(objKey_, size_t(objKeyLen_), Data);
}

// ---- TKxPDFStandardCryptFilter -----------------------------------------------------------

bool TKxPDFStandardCryptFilter::CheckAuthentication(const std::string& DocID,
                                                    const std::string& Password) {
  TKxPDFStandardEncryption::CheckAuthentication(DocID, Password);
  if (cf_.Length % 8 != 0) throw Exception(Format(strInvalidKeyLength, {cf_.Length}));
  if (cf_.CFM != "/none" && cf_.CFM != "/v2" && cf_.CFM != "/aesv2" && cf_.CFM != "/aesv3")
    throw Exception(Format(strInvalidMethod, {cf_.CFM}));
  if (cf_.AuthEvent != "/docopen" && cf_.AuthEvent != "/efopen")
    throw Exception(Format(strInvalidEvent, {cf_.AuthEvent}));
  throw Exception(strCryptFilterNotImplemented);
}

std::string TKxPDFStandardCryptFilter::DecryptStream(int32_t ObjNo, const std::string& DocID,
                                                     const std::string& Password,
                                                     const std::string& Data, int32_t GenNo) {
  TKxPDFEncryption::DecryptStream(ObjNo, DocID, Password, Data, GenNo);
  throw Exception(strCryptFilterNotImplemented);
}

// ---- ParseEncryption ---------------------------------------------------------------------

void TKxPDFFile::ParseEncryption() {
  if (encryptRef_.empty()) {
    IndexPendingObjStms();
    return;
  }
  const int64_t ref = PDFStrToInt(encryptRef_, 0);
  const std::string_view d = GetBodyView(int32_t(ref < 0 || ref > INT32_MAX ? 0 : ref));
  int32_t length1 = 0, length = 0;
  std::string filter;
  GetFilterContent(d, length1, length, filter);
  if (filter != "/standard") throw Exception(strEncryptionNotSupported);
  const int64_t v = TopLevelNumber(d, "/v", 0);
  std::unique_ptr<TKxPDFStandardEncryption> enc;
  TKxPDFStandardCryptFilter* cf = nullptr;
  if (v == 1 || v == 2) {
    enc = std::make_unique<TKxPDFStandardAlgorithm12>();
  } else if (v == 3) {
    throw Exception(strAlgorithm3NotSupported);
  } else if (v == 4 || v == 5) {
    auto f = std::make_unique<TKxPDFStandardCryptFilter>();
    cf = f.get();
    enc = std::move(f);
  } else {
    throw Exception(Format(strUnknownAlgorithm, {int64_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v)}));
  }
  enc->SetEnabled(true);
  enc->SetAlgorithm(int32_t(v));
  const int64_t keyLength = TopLevelNumber(d, "/length", TopLevelToken(d, "/length").empty() ? 40 : 0);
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
    const std::string lower = LowerCase(d);
    const std::string cfd = GetDoubleBracketValue("/cf", lower);
    TKxPDFCryptFilter f;
    f.CFM = "/none";
    if (!cfd.empty()) {
      f.CFM = LowerCase(GetTagValue("/cfm", cfd));
      f.AuthEvent = LowerCase(GetTagValue("/authevent", cfd));
      f.Length = int32_t(std::clamp<int64_t>(PDFStrToInt(GetTagValue("/length", cfd), 0), INT32_MIN, INT32_MAX));
    }
    cf->SetCF(f);
    cf->StmF = GetTagValue("/stmf", d);
    cf->StrF = GetTagValue("/strf", d);
    cf->EFF = GetTagValue("/eff", d);
  }
  encryption_ = std::move(enc);
  // Object streams decoded before decryption was known are decoded again.
  objStms_.clear();
  compressedBodies_.clear();
  IndexPendingObjStms();
}

}  // namespace vextrel

// The standard security handler of PDF: the encryption dictionary's values, the password
// checks (user password, and the owner password through the user password it recovers) and
// the RC4 decryption of strings and streams with per-object keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vextrel {

inline constexpr const char* strEncryptionNotSupported =
    "The encryption method is not supported in current version";
inline constexpr const char* strAlgorithm3NotSupported =
    "Algorithm 3 for Standard encryption is not supported";
inline constexpr const char* strUnknownAlgorithm = "Unknown algorithm (%d) for Standard encryption";
inline constexpr const char* strUnknownRevision =
    "Unknown (or nonsupported) revision for Standard encryption (Algorithm 1)";
inline constexpr const char* strPasswordNotValid = "Password is not valid";
inline constexpr const char* strInvalidKeyLength = "Invalid key length (%d) for Standard encryption";
inline constexpr const char* strInvalidMethod = "Invalid method used (%s) for Standard encryption";
inline constexpr const char* strInvalidEvent =
    "Invalid event (%s) to be to trigger the authorization for Standard encryption";
inline constexpr const char* strCryptFilterNotImplemented =
    "CryptFilter algorithm for Standard encryption is not implemented in current version";

class TKxPDFEncryption {
 public:
  virtual ~TKxPDFEncryption() = default;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }

  // Raises "Password is not valid" when the password is not accepted; the base returns the
  // data unchanged. GenNo is the generation number of the object the data belongs to.
  virtual std::string DecryptStream(int32_t ObjNo, const std::string& DocID,
                                    const std::string& Password, const std::string& Data,
                                    int32_t GenNo = 0);
  virtual bool CheckAuthentication(const std::string& DocID, const std::string& Password);

 private:
  bool enabled_ = false;
};

class TKxPDFStandardEncryption : public TKxPDFEncryption {
 public:
  int32_t Algorithm() const { return algorithm_; }
  void SetAlgorithm(int32_t v) { algorithm_ = v; }
  int32_t KeyLength() const { return keyLength_; }
  void SetKeyLength(int32_t v) { keyLength_ = v; }
  int32_t Revision() const { return revision_; }
  void SetRevision(int32_t v) { revision_ = v; }
  const std::string& OwnerPasswordHash() const { return ownerHash_; }
  void SetOwnerPasswordHash(const std::string& v) { ownerHash_ = v; }
  const std::string& UserPasswordHash() const { return userHash_; }
  void SetUserPasswordHash(const std::string& v) { userHash_ = v; }
  uint32_t Permissions() const { return permissions_; }
  void SetPermissions(uint32_t v) { permissions_ = v; }
  bool EncryptMetadata() const { return encryptMetadata_; }
  void SetEncryptMetadata(bool v) { encryptMetadata_ = v; }

  bool CanPrintDocument() const { return permissions_ & 0x4; }
  bool CanModifyDocument() const { return permissions_ & 0x8; }
  bool CanExtractContent() const { return permissions_ & 0x10; }
  bool CanModifyAnnotations() const { return permissions_ & 0x20; }
  bool CanFillInForm() const { return permissions_ & 0x100; }
  bool CanFormFieldFill2() const { return permissions_ & 0x200; }
  bool CanContentCopy2() const { return permissions_ & 0x400; }
  bool CanContentAccessibility() const { return permissions_ & 0x800; }
  bool CanPrintDocumentHighLevel() const { return permissions_ & 0x1000; }

  // The 32 bytes that pad a password.
  static std::string PASSWORD_PADDING();
  // The password followed by the padding, cut to count bytes.
  static std::string GetPaddedPassword(const std::string& Password, int Count);
  // The file key (KeyLength div 8 bytes, at most 16) into Key.
  void ComputeKey(const std::string& DocID, const std::string& Password, uint8_t Key[16]) const;
  // The U value the password gives (revisions 2 to 4), also setting the file key.
  std::string ComputeUserPassword(const std::string& DocID, const std::string& Password);
  // The user password (padded) that an owner password unlocks, from /O.
  std::string RecoverUserPassword(const std::string& OwnerPassword) const;

 protected:
  int KeyBytes() const;
  uint8_t fKey_[16] = {0};

 private:
  int32_t algorithm_ = 0;
  int32_t keyLength_ = 40;
  int32_t revision_ = 0;
  std::string ownerHash_;
  std::string userHash_;
  uint32_t permissions_ = 0;
  bool encryptMetadata_ = true;
};

// The RC4 handler of /V 1 and 2.
class TKxPDFStandardAlgorithm12 : public TKxPDFStandardEncryption {
 public:
  std::string DecryptStream(int32_t ObjNo, const std::string& DocID, const std::string& Password,
                            const std::string& Data, int32_t GenNo = 0) override;
  bool CheckAuthentication(const std::string& DocID, const std::string& Password) override;
  // The file key of the last successful authentication (KeyLength div 8 bytes).
  std::string FKey() const { return std::string(reinterpret_cast<const char*>(fKey_), size_t(KeyBytes())); }
  // True when the last accepted password was the owner password.
  bool OwnerAuthenticated() const { return ownerAuthenticated_; }

 private:
  // The file key is derived once for a document identifier and password.
  bool authenticated_ = false;
  bool ownerAuthenticated_ = false;
  std::string authDocID_, authPassword_;
  int32_t keyObj_ = -1, keyGen_ = -1;
  uint8_t objKey_[16] = {0};
  int objKeyLen_ = 0;
};

class TKxPDFCryptFilter {
 public:
  std::string CFM;
  std::string AuthEvent;
  int32_t Length = 0;
};

// The handler object of /V 4 and 5 (crypt filters): read and checked, not decrypted.
class TKxPDFStandardCryptFilter : public TKxPDFStandardEncryption {
 public:
  TKxPDFStandardCryptFilter() { cf_.CFM = "/none"; }
  std::string DecryptStream(int32_t ObjNo, const std::string& DocID, const std::string& Password,
                            const std::string& Data, int32_t GenNo = 0) override;
  bool CheckAuthentication(const std::string& DocID, const std::string& Password) override;

  const TKxPDFCryptFilter& CF() const { return cf_; }
  void SetCF(const TKxPDFCryptFilter& v) { cf_ = v; }
  std::string StmF, StrF, EFF;

 private:
  TKxPDFCryptFilter cf_;
};

}  // namespace vextrel

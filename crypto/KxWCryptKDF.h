// SHA-1 (FIPS 180-4), one interface over the digests (MD5, SHA-1, SHA-256/384/512), HMAC
// (RFC 2104), PBKDF2 (RFC 8018) and Blowfish (Schneier, 1993) with CFB-64 chaining: the
// primitives of the Office and OpenDocument password encryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/KxWCrypt.h"

namespace vextrel {

struct SHA1Context {
  uint32_t State[5];
  uint64_t Count;
  uint8_t Buffer[64];
};

void SHA1Init(SHA1Context& context);
void SHA1Update(SHA1Context& context, const void* data, size_t count);
// Writes the 20-byte digest; the context must be initialised again before reuse.
void SHA1Final(SHA1Context& context, uint8_t digest[20]);

// Uses the processor's SHA instructions (when it has them) or the portable code; returns the
// previous choice. For tests and measurements; the default is the instructions.
bool SHA1_UseHardware(bool use);

enum class THashAlgorithm : uint8_t { MD5, SHA1, SHA256, SHA384, SHA512 };

// Digest and block sizes in bytes.
size_t HashSize(THashAlgorithm algorithm);
size_t HashBlockSize(THashAlgorithm algorithm);

// An incremental digest of any of the algorithms.
class THash {
 public:
  explicit THash(THashAlgorithm algorithm) : algorithm_(algorithm) { Init(); }
  void Init();
  void Update(const void* data, size_t count);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // Writes HashSize() bytes and starts again.
  void Final(uint8_t* digest);
  std::string Final();
  size_t Size() const { return HashSize(algorithm_); }
  THashAlgorithm Algorithm() const { return algorithm_; }

 private:
  THashAlgorithm algorithm_;
  union {
    MD5Context md5;
    SHA1Context sha1;
    SHA256Context sha256;
    SHA512Context sha512;
  } c_;
};

std::string Digest(THashAlgorithm algorithm, std::string_view data);

// HMAC with a key of any length; the result has the digest's size.
class THMAC {
 public:
  THMAC(THashAlgorithm algorithm, std::string_view key);
  void Update(const void* data, size_t count) { inner_.Update(data, count); }
  void Update(std::string_view data) { inner_.Update(data); }
  std::string Final();
  // Writes the digest's size of bytes; the object is then used up.
  void Final(uint8_t* mac);

 private:
  THash inner_;
  THash outer_;  // keyed with the outer pad
};

std::string HMAC(THashAlgorithm algorithm, std::string_view key, std::string_view data);

// PBKDF2 with HMAC of the algorithm: length bytes of key from the password and salt.
std::string PBKDF2(THashAlgorithm algorithm, std::string_view password, std::string_view salt,
                   uint32_t iterations, size_t length);

// Blowfish with a key of 1 to 56 bytes (longer keys are cut, as the algorithm defines).
struct BlowfishContext {
  uint32_t P[18];
  uint32_t S[4][256];
};

void BlowfishSetKey(BlowfishContext& context, const void* key, size_t keyLength);
// One 8-byte block, big-endian halves; in may be out.
void BlowfishEncryptBlock(const BlowfishContext& context, const uint8_t in[8], uint8_t out[8]);
void BlowfishDecryptBlock(const BlowfishContext& context, const uint8_t in[8], uint8_t out[8]);
// CFB with 64-bit feedback over any length; iv is updated so that a message may be
// processed in pieces of whole blocks. in may be out.
void BlowfishCFBDecrypt(const BlowfishContext& context, uint8_t iv[8], const void* in, void* out,
                        size_t length);
void BlowfishCFBEncrypt(const BlowfishContext& context, uint8_t iv[8], const void* in, void* out,
                        size_t length);

// Compares in time independent of where the first difference is.
bool SameBytes(std::string_view a, std::string_view b);

}  // namespace vextrel

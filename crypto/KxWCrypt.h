// Digests and ciphers of the PDF security handler: MD5 (RFC 1321), RC4, SHA-256
// (FIPS 180-4) and the AES round count, as free functions on caller-owned contexts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vextrel {

struct MD5Context {
  uint32_t State[4];
  uint32_t Count[2];
  uint8_t Buffer[64];
};

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const void* data, size_t count);
// Pads, writes the 16-byte digest and wipes the context.
void MD5Final(MD5Context& context, uint8_t digest[16]);
bool MD5Match(const uint8_t a[16], const uint8_t b[16]);

struct TRC4Context {
  uint8_t S[256];
  uint8_t I;
  uint8_t J;
};

// keyLength must be at least 1; a key of length 0 leaves the identity permutation.
void RC4Init(TRC4Context& context, const void* key, size_t keyLength);
void RC4Crypt(TRC4Context& context, const void* source, void* dest, ptrdiff_t length);
// dest must already hold at least length bytes; source may be dest.
void RC4Crypt2(TRC4Context& context, const std::string& source, std::string& dest,
               ptrdiff_t length);
// dest becomes length bytes of source passed through the cipher.
void RC4Crypt3(TRC4Context& context, const void* source, std::string& dest, ptrdiff_t length);
void RC4Done(TRC4Context& context);

struct SHA256Context {
  uint32_t BitCountHigh;
  uint32_t BitCountLow;
  int32_t Index;
  uint32_t Hash[8];
  uint8_t Buffer[64];
};

void SHA256Init(SHA256Context& context);
void SHA256Update(SHA256Context& context, const void* data, size_t count);
// Writes the 32-byte digest; the context must be initialised again before reuse.
void SHA256Final(SHA256Context& context, uint8_t digest[32]);

struct AESContext {
  int32_t Rounds;
  uint32_t RoundKeys[60];
};

// Sets Rounds to 10, 12 or 14 for 128, 192 and 256-bit keys; other sizes change nothing.
void AES_SetKey_Dec(AESContext& context, const void* key, int keyBits);

}  // namespace vextrel

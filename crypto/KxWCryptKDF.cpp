// SHA-1, the digest interface, HMAC, PBKDF2 and Blowfish.
#include "crypto/KxWCryptKDF.h"

#include <algorithm>
#include <cstring>

namespace vextrel {

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void SHA1Compress(uint32_t s[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
  auto round = [&](uint32_t f, uint32_t k, uint32_t w) {
    const uint32_t t = Rotl(a, 5) + f + e + k + w;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5a827999, w[i]);
  for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ed9eba1, w[i]);
  for (int i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8f1bbcdc, w[i]);
  for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xca62c1d6, w[i]);
  s[0] += a;
  s[1] += b;
  s[2] += c;
  s[3] += d;
  s[4] += e;
}

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

#define VEXTREL_SHA1_NI 1

// CPUID: leaf 7 EBX bit 29 (SHA), leaf 1 ECX bit 19 (SSE4.1) and bit 9 (SSSE3).
bool SHA1HardwareAvailable() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19)) || !(c & (1u << 9))) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return b & (1u << 29);
}

// One group of four rounds of the SHA instructions; g is a constant 0..19. The message
// schedule runs three groups ahead in the four registers m.
#define SHA1_GROUP(g)                                                                                       \
  {                                                                                                         \
    if ((g) < 4)                                                                                            \
      m[(g) % 4] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * (g))), mask); \
    if ((g) == 0) e[0] = _mm_add_epi32(e[0], m[0]);                                                         \
    else e[(g) % 2] = _mm_sha1nexte_epu32(e[(g) % 2], m[(g) % 4]);                                          \
    e[((g) + 1) % 2] = abcd;                                                                                \
    if ((g) >= 3 && (g) <= 18) m[((g) + 1) % 4] = _mm_sha1msg2_epu32(m[((g) + 1) % 4], m[(g) % 4]);         \
    abcd = _mm_sha1rnds4_epu32(abcd, e[(g) % 2], (g) / 5);                                                  \
    if ((g) >= 1 && (g) <= 16) m[((g) + 3) % 4] = _mm_sha1msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]);         \
    if ((g) >= 2 && (g) <= 17) m[((g) + 2) % 4] = _mm_xor_si128(m[((g) + 2) % 4], m[(g) % 4]);              \
  }

__attribute__((target("sha,sse4.1"))) void SHA1CompressNI(uint32_t s[5], const uint8_t* p, size_t blocks) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 0x1b);
  __m128i e0 = _mm_set_epi32(int(s[4]), 0, 0, 0);
  for (; blocks; --blocks, p += 64) {
    const __m128i abcdSave = abcd, eSave = e0;
    __m128i m[4];
    __m128i e[2] = {e0, e0};
    SHA1_GROUP(0)
    SHA1_GROUP(1)
    SHA1_GROUP(2)
    SHA1_GROUP(3) SHA1_GROUP(4) SHA1_GROUP(5) SHA1_GROUP(6) SHA1_GROUP(7) SHA1_GROUP(8) SHA1_GROUP(9)
        SHA1_GROUP(10) SHA1_GROUP(11) SHA1_GROUP(12) SHA1_GROUP(13) SHA1_GROUP(14) SHA1_GROUP(15)
            SHA1_GROUP(16) SHA1_GROUP(17) SHA1_GROUP(18) SHA1_GROUP(19) e0 = _mm_sha1nexte_epu32(e[0], eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s), _mm_shuffle_epi32(abcd, 0x1b));
  s[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
#undef SHA1_GROUP
#endif

#ifdef VEXTREL_SHA1_NI
const bool kSHA1Available = SHA1HardwareAvailable();
#else
const bool kSHA1Available = false;
#endif
bool sha1Hardware = kSHA1Available;

void SHA1Blocks(uint32_t s[5], const uint8_t* p, size_t blocks) {
#ifdef VEXTREL_SHA1_NI
  if (sha1Hardware) {
    SHA1CompressNI(s, p, blocks);
    return;
  }
#endif
  for (; blocks; --blocks, p += 64) SHA1Compress(s, p);
}

#include "crypto/BlowfishTables.inc"

inline uint32_t BlowfishF(const BlowfishContext& c, uint32_t x) {
  return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 0xff]) ^ c.S[2][(x >> 8) & 0xff]) + c.S[3][x & 0xff];
}

inline void BlowfishEncrypt(const BlowfishContext& c, uint32_t& l, uint32_t& r) {
  for (int i = 0; i < 16; i += 2) {
    l ^= c.P[i];
    r ^= BlowfishF(c, l);
    r ^= c.P[i + 1];
    l ^= BlowfishF(c, r);
  }
  l ^= c.P[16];
  r ^= c.P[17];
  std::swap(l, r);
}

inline void BlowfishDecrypt(const BlowfishContext& c, uint32_t& l, uint32_t& r) {
  for (int i = 17; i > 1; i -= 2) {
    l ^= c.P[i];
    r ^= BlowfishF(c, l);
    r ^= c.P[i - 1];
    l ^= BlowfishF(c, r);
  }
  l ^= c.P[1];
  r ^= c.P[0];
  std::swap(l, r);
}

}  // namespace

// ---- SHA-1 -------------------------------------------------------------------------------

void SHA1Init(SHA1Context& c) {
  c.State[0] = 0x67452301;
  c.State[1] = 0xefcdab89;
  c.State[2] = 0x98badcfe;
  c.State[3] = 0x10325476;
  c.State[4] = 0xc3d2e1f0;
  c.Count = 0;
}

void SHA1Update(SHA1Context& c, const void* data, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t used = size_t(c.Count & 63);
  c.Count += count;
  if (used) {
    const size_t take = std::min(count, 64 - used);
    std::memcpy(c.Buffer + used, p, take);
    p += take;
    count -= take;
    if (used + take < 64) return;
    SHA1Blocks(c.State, c.Buffer, 1);
  }
  SHA1Blocks(c.State, p, count / 64);
  p += count / 64 * 64;
  count %= 64;
  if (count) std::memcpy(c.Buffer, p, count);
}

void SHA1Final(SHA1Context& c, uint8_t digest[20]) {
  const uint64_t bits = c.Count * 8;
  uint8_t pad[72] = {0x80};
  const size_t used = size_t(c.Count & 63);
  const size_t padLength = used < 56 ? 56 - used : 120 - used;
  SHA1Update(c, pad, padLength);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (56 - 8 * i));
  SHA1Update(c, length, 8);
  for (int i = 0; i < 5; ++i) StoreBE(digest + 4 * i, c.State[i]);
}

bool SHA1_UseHardware(bool use) {
  const bool previous = sha1Hardware;
  sha1Hardware = use && kSHA1Available;
  return previous;
}

// ---- Digests -----------------------------------------------------------------------------

size_t HashSize(THashAlgorithm a) {
  switch (a) {
    case THashAlgorithm::MD5: return 16;
    case THashAlgorithm::SHA1: return 20;
    case THashAlgorithm::SHA256: return 32;
    case THashAlgorithm::SHA384: return 48;
    case THashAlgorithm::SHA512: return 64;
  }
  return 0;
}

size_t HashBlockSize(THashAlgorithm a) {
  return a == THashAlgorithm::SHA384 || a == THashAlgorithm::SHA512 ? 128 : 64;
}

void THash::Init() {
  switch (algorithm_) {
    case THashAlgorithm::MD5: MD5Init(c_.md5); break;
    case THashAlgorithm::SHA1: SHA1Init(c_.sha1); break;
    case THashAlgorithm::SHA256: SHA256Init(c_.sha256); break;
    case THashAlgorithm::SHA384: SHA384Init(c_.sha512); break;
    case THashAlgorithm::SHA512: SHA512Init(c_.sha512); break;
  }
}

void THash::Update(const void* data, size_t count) {
  switch (algorithm_) {
    case THashAlgorithm::MD5: MD5Update(c_.md5, data, count); break;
    case THashAlgorithm::SHA1: SHA1Update(c_.sha1, data, count); break;
    case THashAlgorithm::SHA256: SHA256Update(c_.sha256, data, count); break;
    case THashAlgorithm::SHA384:
    case THashAlgorithm::SHA512: SHA512Update(c_.sha512, data, count); break;
  }
}

void THash::Final(uint8_t* digest) {
  switch (algorithm_) {
    case THashAlgorithm::MD5: MD5Final(c_.md5, digest); break;
    case THashAlgorithm::SHA1: SHA1Final(c_.sha1, digest); break;
    case THashAlgorithm::SHA256: SHA256Final(c_.sha256, digest); break;
    case THashAlgorithm::SHA384: SHA384Final(c_.sha512, digest); break;
    case THashAlgorithm::SHA512: SHA512Final(c_.sha512, digest); break;
  }
  Init();
}

std::string THash::Final() {
  uint8_t d[64];
  Final(d);
  return std::string(reinterpret_cast<const char*>(d), Size());
}

std::string Digest(THashAlgorithm algorithm, std::string_view data) {
  THash h(algorithm);
  h.Update(data);
  return h.Final();
}

// ---- HMAC and PBKDF2 ---------------------------------------------------------------------

THMAC::THMAC(THashAlgorithm algorithm, std::string_view key) : inner_(algorithm), outer_(algorithm) {
  const size_t block = HashBlockSize(algorithm);
  std::string k(key);
  if (k.size() > block) k = Digest(algorithm, k);
  uint8_t innerPad[128], outerPad[128];
  for (size_t i = 0; i < block; ++i) {
    const uint8_t b = i < k.size() ? uint8_t(k[i]) : 0;
    innerPad[i] = b ^ 0x36;
    outerPad[i] = b ^ 0x5c;
  }
  inner_.Update(innerPad, block);
  outer_.Update(outerPad, block);
}

void THMAC::Final(uint8_t* mac) {
  uint8_t innerDigest[64];
  inner_.Final(innerDigest);
  outer_.Update(innerDigest, inner_.Size());
  outer_.Final(mac);
}

std::string THMAC::Final() {
  uint8_t mac[64];
  Final(mac);
  return std::string(reinterpret_cast<const char*>(mac), inner_.Size());
}

std::string HMAC(THashAlgorithm algorithm, std::string_view key, std::string_view data) {
  THMAC m(algorithm, key);
  m.Update(data);
  return m.Final();
}

namespace {

// The rounds of PBKDF2-HMAC-SHA1 after the first: each HMAC of a 20-byte value is one block
// from the keyed inner state and one from the keyed outer state, the padding fixed.
void SHA1Iterate(std::string_view password, uint8_t u[64], uint8_t t[64], uint32_t rounds) {
  std::string key(password);
  if (key.size() > 64) key = Digest(THashAlgorithm::SHA1, key);
  uint8_t pad[64];
  uint32_t inner[5], outer[5];
  for (auto [fill, state] : {std::pair<uint8_t, uint32_t*>{0x36, inner}, {0x5c, outer}}) {
    for (size_t i = 0; i < 64; ++i) pad[i] = (i < key.size() ? uint8_t(key[i]) : 0) ^ fill;
    SHA1Context c;
    SHA1Init(c);
    std::memcpy(state, c.State, sizeof c.State);
    SHA1Blocks(state, pad, 1);
  }
  // The 20-byte message after the 64-byte pad: 0x80, zeros, the length 84 * 8 bits.
  uint8_t block[64] = {};
  std::memcpy(block, u, 20);
  block[20] = 0x80;
  block[62] = (84 * 8) >> 8;
  block[63] = (84 * 8) & 0xff;
  for (uint32_t r = 0; r < rounds; ++r) {
    uint32_t s[5];
    std::memcpy(s, inner, sizeof s);
    SHA1Blocks(s, block, 1);
    for (int i = 0; i < 5; ++i) StoreBE(block + 4 * i, s[i]);
    std::memcpy(s, outer, sizeof s);
    SHA1Blocks(s, block, 1);
    for (int i = 0; i < 5; ++i) StoreBE(block + 4 * i, s[i]);
    for (int i = 0; i < 20; ++i) t[i] ^= block[i];
  }
  std::memcpy(u, block, 20);
}

}  // namespace

std::string PBKDF2(THashAlgorithm algorithm, std::string_view password, std::string_view salt,
                   uint32_t iterations, size_t length) {
  const THMAC keyed(algorithm, password);
  const size_t hLen = HashSize(algorithm);
  std::string out;
  out.reserve(length + hLen);
  uint8_t u[64], t[64];
  for (uint32_t block = 1; out.size() < length; ++block) {
    THMAC m = keyed;
    m.Update(salt);
    const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8),
                              uint8_t(block)};
    m.Update(index, 4);
    m.Final(u);
    std::memcpy(t, u, hLen);
    if (algorithm == THashAlgorithm::SHA1 && iterations > 1) {
      SHA1Iterate(password, u, t, iterations - 1);
      out.append(reinterpret_cast<const char*>(t), hLen);
      continue;
    }
    for (uint32_t i = 1; i < iterations; ++i) {
      THMAC n = keyed;
      n.Update(u, hLen);
      n.Final(u);
      for (size_t k = 0; k < hLen; ++k) t[k] ^= u[k];
    }
    out.append(reinterpret_cast<const char*>(t), hLen);
  }
  out.resize(length);
  return out;
}

// ---- Blowfish ----------------------------------------------------------------------------

void BlowfishSetKey(BlowfishContext& c, const void* key, size_t keyLength) {
  std::memcpy(c.P, kInitP, sizeof c.P);
  std::memcpy(c.S, kInitS, sizeof c.S);
  const uint8_t* k = static_cast<const uint8_t*>(key);
  keyLength = std::min<size_t>(keyLength, 72);
  if (keyLength) {
    size_t j = 0;
    for (int i = 0; i < 18; ++i) {
      uint32_t v = 0;
      for (int b = 0; b < 4; ++b) {
        v = (v << 8) | k[j];
        j = (j + 1) % keyLength;
      }
      c.P[i] ^= v;
    }
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    BlowfishEncrypt(c, l, r);
    c.P[i] = l;
    c.P[i + 1] = r;
  }
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 256; i += 2) {
      BlowfishEncrypt(c, l, r);
      c.S[s][i] = l;
      c.S[s][i + 1] = r;
    }
}

void BlowfishEncryptBlock(const BlowfishContext& c, const uint8_t in[8], uint8_t out[8]) {
  uint32_t l = LoadBE(in), r = LoadBE(in + 4);
  BlowfishEncrypt(c, l, r);
  StoreBE(out, l);
  StoreBE(out + 4, r);
}

void BlowfishDecryptBlock(const BlowfishContext& c, const uint8_t in[8], uint8_t out[8]) {
  uint32_t l = LoadBE(in), r = LoadBE(in + 4);
  BlowfishDecrypt(c, l, r);
  StoreBE(out, l);
  StoreBE(out + 4, r);
}

namespace {

// CFB-64: the cipher block of the last ciphertext block, XORed onto the data.
void BlowfishCFB(const BlowfishContext& c, uint8_t iv[8], const void* in, void* out, size_t length,
                 bool decrypt) {
  const uint8_t* s = static_cast<const uint8_t*>(in);
  uint8_t* d = static_cast<uint8_t*>(out);
  uint8_t stream[8];
  for (size_t pos = 0; pos < length; pos += 8) {
    BlowfishEncryptBlock(c, iv, stream);
    const size_t n = std::min<size_t>(8, length - pos);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t x = s[pos + i];
      d[pos + i] = x ^ stream[i];
      iv[i] = decrypt ? x : d[pos + i];
    }
  }
}

}  // namespace

void BlowfishCFBDecrypt(const BlowfishContext& c, uint8_t iv[8], const void* in, void* out, size_t length) {
  BlowfishCFB(c, iv, in, out, length, true);
}

void BlowfishCFBEncrypt(const BlowfishContext& c, uint8_t iv[8], const void* in, void* out, size_t length) {
  BlowfishCFB(c, iv, in, out, length, false);
}

bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vextrel

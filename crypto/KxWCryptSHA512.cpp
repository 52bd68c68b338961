// SHA-512 and SHA-384 (FIPS 180-4): 80 rounds on 64-bit words over 128-byte blocks. The
// compression is built twice, portable and for processors with BMI2 (chosen at run time).
#include <cstring>

#include "crypto/KxWCrypt.h"

namespace vextrel {

namespace {

const uint64_t kK[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// One 128-byte block (as its sixteen big-endian words, overwritten) into the hash. All 80
// rounds are written out, sixteen at a time: the variables rotate by name instead of by
// moves, and the message schedule is kept as sixteen words updated in place as the rounds
// need them.
#define SHA512_S0(x) (Rotr(x, 1) ^ Rotr(x, 8) ^ ((x) >> 7))
#define SHA512_S1(x) (Rotr(x, 19) ^ Rotr(x, 61) ^ ((x) >> 6))
#define SHA512_ROUND(a, b, c, d, e, f, g, h, j, k)                                              \
  {                                                                                             \
    if (j) w[k] += SHA512_S0(w[(k + 1) & 15]) + w[(k + 9) & 15] + SHA512_S1(w[(k + 14) & 15]);  \
    const uint64_t t1 =                                                                         \
        h + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + (g ^ (e & (f ^ g))) + kK[j + k] + w[k]; \
    const uint64_t t2 = (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + ((a & b) | (c & (a | b)));  \
    d += t1;                                                                                    \
    h = t1 + t2;                                                                                \
  }
#define SHA512_ROUNDS16(j)                    \
  SHA512_ROUND(a, b, c, d, e, f, g, h, j, 0)  \
  SHA512_ROUND(h, a, b, c, d, e, f, g, j, 1)  \
  SHA512_ROUND(g, h, a, b, c, d, e, f, j, 2)  \
  SHA512_ROUND(f, g, h, a, b, c, d, e, j, 3)  \
  SHA512_ROUND(e, f, g, h, a, b, c, d, j, 4)  \
  SHA512_ROUND(d, e, f, g, h, a, b, c, j, 5)  \
  SHA512_ROUND(c, d, e, f, g, h, a, b, j, 6)  \
  SHA512_ROUND(b, c, d, e, f, g, h, a, j, 7)  \
  SHA512_ROUND(a, b, c, d, e, f, g, h, j, 8)  \
  SHA512_ROUND(h, a, b, c, d, e, f, g, j, 9)  \
  SHA512_ROUND(g, h, a, b, c, d, e, f, j, 10) \
  SHA512_ROUND(f, g, h, a, b, c, d, e, j, 11) \
  SHA512_ROUND(e, f, g, h, a, b, c, d, j, 12) \
  SHA512_ROUND(d, e, f, g, h, a, b, c, j, 13) \
  SHA512_ROUND(c, d, e, f, g, h, a, b, j, 14) \
  SHA512_ROUND(b, c, d, e, f, g, h, a, j, 15)
__attribute__((always_inline)) inline void CompressWords(uint64_t hash[8], uint64_t* w) {
  uint64_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4], f = hash[5], g = hash[6],
           h = hash[7];
  SHA512_ROUNDS16(0)
  SHA512_ROUNDS16(16)
  SHA512_ROUNDS16(32)
  SHA512_ROUNDS16(48)
  SHA512_ROUNDS16(64)
  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
  hash[5] += f;
  hash[6] += g;
  hash[7] += h;
}
#undef SHA512_ROUNDS16
#undef SHA512_ROUND
#undef SHA512_S1
#undef SHA512_S0

__attribute__((always_inline)) inline void CompressBlocks(uint64_t hash[8], const uint8_t* in,
                                                          size_t blocks) {
  uint64_t w[16];
  for (; blocks > 0; --blocks, in += 128) {
    for (int i = 0; i < 16; ++i) w[i] = LoadBE64(in + 8 * i);
    CompressWords(hash, w);
  }
}

// SHA-512's initial hash value.
const uint64_t kSHA512IV[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                               0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                               0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// The Office spin: digest = SHA-512(LE32(i) + digest) for i from 0, each one block whose
// words are made from the digest's words directly.
__attribute__((always_inline)) inline void Spin(uint64_t digest[8], uint32_t rounds) {
  uint64_t w[16];
  for (uint32_t i = 0; i < rounds; ++i) {
    w[0] = uint64_t(__builtin_bswap32(i)) << 32 | digest[0] >> 32;
    for (int k = 1; k < 8; ++k) w[k] = digest[k - 1] << 32 | digest[k] >> 32;
    w[8] = digest[7] << 32 | 0x80000000ULL;  // then the padding: 68 bytes, 544 bits
    for (int k = 9; k < 15; ++k) w[k] = 0;
    w[15] = 544;
    std::memcpy(digest, kSHA512IV, sizeof kSHA512IV);
    CompressWords(digest, w);
  }
}

void CompressPortable(uint64_t hash[8], const uint8_t* in, size_t blocks) {
  CompressBlocks(hash, in, blocks);
}
void SpinPortable(uint64_t digest[8], uint32_t rounds) { Spin(digest, rounds); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same code where the processor has BMI2: its rotations (rorx) take three operands and
// leave the flags alone, which saves the moves around each one.
__attribute__((target("bmi2"))) void CompressBmi2(uint64_t hash[8], const uint8_t* in, size_t blocks) {
  CompressBlocks(hash, in, blocks);
}
__attribute__((target("bmi2"))) void SpinBmi2(uint64_t digest[8], uint32_t rounds) { Spin(digest, rounds); }
const bool kBmi2 = __builtin_cpu_supports("bmi2");
#else
const bool kBmi2 = false;
#define CompressBmi2 CompressPortable
#define SpinBmi2 SpinPortable
#endif

// Whole blocks into the hash, by the code for this processor.
void CompressBlocksHere(uint64_t hash[8], const uint8_t* in, size_t blocks) {
  if (kBmi2) CompressBmi2(hash, in, blocks);
  else CompressPortable(hash, in, blocks);
}

void Compress(SHA512Context& c) {
  CompressBlocksHere(c.Hash, c.Buffer, 1);
  c.Index = 0;
}

void Init(SHA512Context& c, const uint64_t h[8]) {
  c.BitCountHigh = c.BitCountLow = 0;
  c.Index = 0;
  std::memcpy(c.Hash, h, sizeof c.Hash);
  std::memset(c.Buffer, 0, sizeof c.Buffer);
}

void Final(SHA512Context& c, uint8_t* digest, int words) {
  // The buffer past Index is not kept clear: the padding clears it.
  c.Buffer[c.Index] = 0x80;
  std::memset(c.Buffer + c.Index + 1, 0, size_t(127 - c.Index));
  if (c.Index >= 112) {
    Compress(c);
    std::memset(c.Buffer, 0, sizeof c.Buffer);
  }
  for (int i = 0; i < 8; ++i) {
    c.Buffer[112 + i] = uint8_t(c.BitCountHigh >> (56 - 8 * i));
    c.Buffer[120 + i] = uint8_t(c.BitCountLow >> (56 - 8 * i));
  }
  Compress(c);
  for (int i = 0; i < words; ++i)
    for (int k = 0; k < 8; ++k) digest[8 * i + k] = uint8_t(c.Hash[i] >> (56 - 8 * k));
  std::memset(c.Hash, 0, sizeof c.Hash);
}

}  // namespace

void SHA512Init(SHA512Context& c) { Init(c, kSHA512IV); }

void SHA384Init(SHA512Context& c) {
  static const uint64_t h[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
  Init(c, h);
}

void SHA512Update(SHA512Context& c, const void* data, size_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const uint64_t low = uint64_t(count) << 3;
  c.BitCountLow += low;
  if (c.BitCountLow < low) ++c.BitCountHigh;
  c.BitCountHigh += uint64_t(count) >> 61;
  if (c.Index == 0 && count >= 128) {
    // Whole blocks straight from the input.
    const size_t blocks = count / 128;
    CompressBlocksHere(c.Hash, in, blocks);
    in += blocks * 128;
    count -= blocks * 128;
  }
  while (count > 0) {
    if (c.Index == 0 && count >= 128) {
      CompressBlocksHere(c.Hash, in, 1);
      in += 128;
      count -= 128;
      continue;
    }
    size_t take = 128 - size_t(c.Index);
    if (take > count) take = count;
    std::memcpy(c.Buffer + c.Index, in, take);
    c.Index += int32_t(take);
    in += take;
    count -= take;
    if (c.Index == 128) Compress(c);
  }
}

void SHA512Final(SHA512Context& c, uint8_t digest[64]) { Final(c, digest, 8); }

void SHA384Final(SHA512Context& c, uint8_t digest[48]) { Final(c, digest, 6); }

void SHA512Spin(uint8_t digest[64], uint32_t rounds) {
  uint64_t h[8];
  for (int i = 0; i < 8; ++i) h[i] = LoadBE64(digest + 8 * i);
  if (kBmi2) SpinBmi2(h, rounds);
  else SpinPortable(h, rounds);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 8; ++k) digest[8 * i + k] = uint8_t(h[i] >> (56 - 8 * k));
}

}  // namespace vextrel

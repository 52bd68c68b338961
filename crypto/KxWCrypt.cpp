/*
 * Implements the MD5 and SHA-256 hashes and the RC4 stream cipher on context structs owned by the
 * caller. A hash goes through Init, then Update for each piece of data, then Final; how the data
 * is cut into pieces does not change the digest, because an incomplete 64-byte block waits in the
 * context. An RC4 context is set up from the key and then carries its position from call to call,
 * so data must be passed in stream order. A finished context needs its Init again before it is
 * reused.
 */
#include "crypto/KxWCrypt.h"

#include <cstring>

namespace vextrel {

namespace {

// n must be from 1 to 31 in both rotations: with 0 the other shift would be by 32, which is
// undefined for a 32-bit value.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// ---- MD5 -------------------------------------------------------------------------------

inline uint32_t LoadLE(const uint8_t* p) {
  // Built from single bytes, so the result depends neither on the byte order of the machine nor on
  // alignment: 01 02 03 04 gives 0x04030201.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One MD5 step: a becomes b + Rotl(a + f(b, c, d) + x + t, s). It expands to two full statements,
// so the uses below carry no semicolon, and it would break as the body of an if without braces.
#define MD5STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);          \
  a = Rotl(a, s) + b;

// Picks the bit of y where x has a 1 and the bit of z where x has a 0, without needing the
// complement of x.
inline uint32_t F1(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same choice with z as the selector between x and y.
inline uint32_t F2(uint32_t x, uint32_t y, uint32_t z) { return F1(z, x, y); }
inline uint32_t F3(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t F4(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Mixes one 64-byte block into state. The four rounds work on copies, and the results are added to
// the old state at the end, so each block's outcome depends on all blocks before it.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // The arguments rotate from step to step in place of moving values between the variables. The
  // rounds also take the words in different orders: round two starts with 1, 6, 11, 0 and round
  // three with 5, 8, 11, 14.
  MD5STEP(F1, a, b, c, d, x[0], 0xd76aa478, 7)
  MD5STEP(F1, d, a, b, c, x[1], 0xe8c7b756, 12)
  MD5STEP(F1, c, d, a, b, x[2], 0x242070db, 17)
  MD5STEP(F1, b, c, d, a, x[3], 0xc1bdceee, 22)
  MD5STEP(F1, a, b, c, d, x[4], 0xf57c0faf, 7)
  MD5STEP(F1, d, a, b, c, x[5], 0x4787c62a, 12)
  MD5STEP(F1, c, d, a, b, x[6], 0xa8304613, 17)
  MD5STEP(F1, b, c, d, a, x[7], 0xfd469501, 22)
  MD5STEP(F1, a, b, c, d, x[8], 0x698098d8, 7)
  MD5STEP(F1, d, a, b, c, x[9], 0x8b44f7af, 12)
  MD5STEP(F1, c, d, a, b, x[10], 0xffff5bb1, 17)
  MD5STEP(F1, b, c, d, a, x[11], 0x895cd7be, 22)
  MD5STEP(F1, a, b, c, d, x[12], 0x6b901122, 7)
  MD5STEP(F1, d, a, b, c, x[13], 0xfd987193, 12)
  MD5STEP(F1, c, d, a, b, x[14], 0xa679438e, 17)
  MD5STEP(F1, b, c, d, a, x[15], 0x49b40821, 22)

  MD5STEP(F2, a, b, c, d, x[1], 0xf61e2562, 5)
  MD5STEP(F2, d, a, b, c, x[6], 0xc040b340, 9)
  MD5STEP(F2, c, d, a, b, x[11], 0x265e5a51, 14)
  MD5STEP(F2, b, c, d, a, x[0], 0xe9b6c7aa, 20)
  MD5STEP(F2, a, b, c, d, x[5], 0xd62f105d, 5)
  MD5STEP(F2, d, a, b, c, x[10], 0x02441453, 9)
  MD5STEP(F2, c, d, a, b, x[15], 0xd8a1e681, 14)
  MD5STEP(F2, b, c, d, a, x[4], 0xe7d3fbc8, 20)
  MD5STEP(F2, a, b, c, d, x[9], 0x21e1cde6, 5)
  MD5STEP(F2, d, a, b, c, x[14], 0xc33707d6, 9)
  MD5STEP(F2, c, d, a, b, x[3], 0xf4d50d87, 14)
  MD5STEP(F2, b, c, d, a, x[8], 0x455a14ed, 20)
  MD5STEP(F2, a, b, c, d, x[13], 0xa9e3e905, 5)
  MD5STEP(F2, d, a, b, c, x[2], 0xfcefa3f8, 9)
  MD5STEP(F2, c, d, a, b, x[7], 0x676f02d9, 14)
  MD5STEP(F2, b, c, d, a, x[12], 0x8d2a4c8a, 20)

  MD5STEP(F3, a, b, c, d, x[5], 0xfffa3942, 4)
  MD5STEP(F3, d, a, b, c, x[8], 0x8771f681, 11)
  MD5STEP(F3, c, d, a, b, x[11], 0x6d9d6122, 16)
  MD5STEP(F3, b, c, d, a, x[14], 0xfde5380c, 23)
  MD5STEP(F3, a, b, c, d, x[1], 0xa4beea44, 4)
  MD5STEP(F3, d, a, b, c, x[4], 0x4bdecfa9, 11)
  MD5STEP(F3, c, d, a, b, x[7], 0xf6bb4b60, 16)
  MD5STEP(F3, b, c, d, a, x[10], 0xbebfbc70, 23)
  MD5STEP(F3, a, b, c, d, x[13], 0x289b7ec6, 4)
  MD5STEP(F3, d, a, b, c, x[0], 0xeaa127fa, 11)
  MD5STEP(F3, c, d, a, b, x[3], 0xd4ef3085, 16)
  MD5STEP(F3, b, c, d, a, x[6], 0x04881d05, 23)
  MD5STEP(F3, a, b, c, d, x[9], 0xd9d4d039, 4)
  MD5STEP(F3, d, a, b, c, x[12], 0xe6db99e5, 11)
  MD5STEP(F3, c, d, a, b, x[15], 0x1fa27cf8, 16)
  MD5STEP(F3, b, c, d, a, x[2], 0xc4ac5665, 23)

  MD5STEP(F4, a, b, c, d, x[0], 0xf4292244, 6)
  MD5STEP(F4, d, a, b, c, x[7], 0x432aff97, 10)
  MD5STEP(F4, c, d, a, b, x[14], 0xab9423a7, 15)
  MD5STEP(F4, b, c, d, a, x[5], 0xfc93a039, 21)
  MD5STEP(F4, a, b, c, d, x[12], 0x655b59c3, 6)
  MD5STEP(F4, d, a, b, c, x[3], 0x8f0ccc92, 10)
  MD5STEP(F4, c, d, a, b, x[10], 0xffeff47d, 15)
  MD5STEP(F4, b, c, d, a, x[1], 0x85845dd1, 21)
  MD5STEP(F4, a, b, c, d, x[8], 0x6fa87e4f, 6)
  MD5STEP(F4, d, a, b, c, x[15], 0xfe2ce6e0, 10)
  MD5STEP(F4, c, d, a, b, x[6], 0xa3014314, 15)
  MD5STEP(F4, b, c, d, a, x[13], 0x4e0811a1, 21)
  MD5STEP(F4, a, b, c, d, x[4], 0xf7537e82, 6)
  MD5STEP(F4, d, a, b, c, x[11], 0xbd3af235, 10)
  MD5STEP(F4, c, d, a, b, x[2], 0x2ad7d2bb, 15)
  MD5STEP(F4, b, c, d, a, x[9], 0xeb86d391, 21)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5STEP

// ---- SHA-256 ---------------------------------------------------------------------------

const uint32_t kSHA256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Consumes the full block in c.Buffer, then empties it. Update relies on Index going back to 0,
// and Final relies on the buffer being zeroed.
void SHA256Compress(SHA256Context& c) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = c.Buffer + 4 * i;
    // SHA-256 reads its words with the high byte first, the opposite of LoadLE.
    w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = c.Hash[0], b = c.Hash[1], cc = c.Hash[2], d = c.Hash[3], e = c.Hash[4], f = c.Hash[5],
           g = c.Hash[6], h = c.Hash[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSHA256K[i] + w[i];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & cc) ^ (b & cc));
    // Shifts the variables from the last to the first, so that each takes its neighbour's old
    // value; e must be computed before d is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = cc;
    cc = b;
    b = a;
    a = t1 + t2;
  }
  c.Hash[0] += a;
  c.Hash[1] += b;
  c.Hash[2] += cc;
  c.Hash[3] += d;
  c.Hash[4] += e;
  c.Hash[5] += f;
  c.Hash[6] += g;
  c.Hash[7] += h;
  c.Index = 0;
  std::memset(c.Buffer, 0, sizeof c.Buffer);
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
inline uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

}  // namespace

void MD5Init(MD5Context& c) {
  c.State[0] = 0x67452301;
  c.State[1] = 0xefcdab89;
  c.State[2] = 0x98badcfe;
  c.State[3] = 0x10325476;
  c.Count[0] = c.Count[1] = 0;
  std::memset(c.Buffer, 0, sizeof c.Buffer);
}

void MD5Update(MD5Context& c, const void* data, size_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // The fill of the buffer is not stored but derived from the bit count: after 70 bytes the count
  // is 560, and 560 / 8 modulo 64 gives 6.
  size_t index = (c.Count[0] >> 3) & 0x3f;
  uint32_t bits = static_cast<uint32_t>(count << 3);
  c.Count[0] += bits;
  // A sum smaller than what was added means the low word wrapped, so 1 is carried. The next line
  // adds the bits that count << 3 lost in the 32-bit cast: for 0x20000001 bytes the low part is 8
  // and the high part 1.
  if (c.Count[0] < bits) ++c.Count[1];
  c.Count[1] += static_cast<uint32_t>(static_cast<uint64_t>(count) >> 29);
  size_t partLen = 64 - index;
  size_t i = 0;
  // With 60 bytes waiting and 70 new ones, 4 complete the buffered block, 64 are transformed
  // directly from the input, and the last 2 go to the start of the buffer.
  if (count >= partLen) {
    std::memcpy(c.Buffer + index, in, partLen);
    MD5Transform(c.State, c.Buffer);
    for (i = partLen; i + 63 < count; i += 64) MD5Transform(c.State, in + i);
    index = 0;
  }
  if (count > i) std::memcpy(c.Buffer + index, in + i, count - i);
}

void MD5Final(MD5Context& c, uint8_t digest[16]) {
  // The length is saved first, because the padding goes through MD5Update and raises the count as
  // well.
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = uint8_t(c.Count[0] >> (8 * i));
    bits[4 + i] = uint8_t(c.Count[1] >> (8 * i));
  }
  static const uint8_t kPadding[64] = {0x80};
  size_t index = (c.Count[0] >> 3) & 0x3f;
  // Pads to 56 bytes modulo 64, leaving 8 for the length, and adds at least one byte: 10 waiting
  // bytes get 46, 55 get 1, and 56 get 64, which spills into another block.
  size_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(c, kPadding, padLen);
  MD5Update(c, bits, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = uint8_t(c.State[i] >> (8 * k));
  std::memset(&c, 0, sizeof c);
}

bool MD5Match(const uint8_t a[16], const uint8_t b[16]) { return std::memcmp(a, b, 16) == 0; }

// Shuffles the 256 values under control of the key, repeating a short key: with 5 bytes, step 7
// uses byte 2. An empty key skips the shuffle, which also avoids a modulo by zero.
void RC4Init(TRC4Context& c, const void* key, size_t keyLength) {
  const uint8_t* k = static_cast<const uint8_t*>(key);
  for (int i = 0; i < 256; ++i) c.S[i] = uint8_t(i);
  if (keyLength > 0) {
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
      j = uint8_t(j + c.S[i] + k[size_t(i) % keyLength]);
      uint8_t t = c.S[i];
      c.S[i] = c.S[j];
      c.S[j] = t;
    }
  }
  c.I = c.J = 0;
}

// Encrypts and decrypts alike, since it XORs the data with the key stream. source and dest may be
// the same address, because each byte is read before it is written. A length of zero or less
// changes nothing.
void RC4Crypt(TRC4Context& c, const void* source, void* dest, ptrdiff_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint8_t i = c.I, j = c.J;
  for (ptrdiff_t k = 0; k < length; ++k) {
    i = uint8_t(i + 1);
    uint8_t si = c.S[i];
    j = uint8_t(j + si);
    c.S[i] = c.S[j];
    c.S[j] = si;
    out[k] = in[k] ^ c.S[uint8_t(c.S[i] + si)];
  }
  // Stored back so that the next call continues the key stream where this one stopped.
  c.I = i;
  c.J = j;
}

// Never resizes dest: the length is cut to the shorter string, so 100 asked for with a source of
// 40 and a dest of 30 processes 30 bytes and advances the key stream by 30.
void RC4Crypt2(TRC4Context& c, const std::string& source, std::string& dest, ptrdiff_t length) {
  if (length <= 0) return;
  size_t n = static_cast<size_t>(length);
  if (source.size() < n) n = source.size();
  if (dest.size() < n) n = dest.size();
  if (&source == &dest) {
    RC4Crypt(c, dest.data(), &dest[0], static_cast<ptrdiff_t>(n));
  } else {
    RC4Crypt(c, source.data(), &dest[0], static_cast<ptrdiff_t>(n));
  }
}

// Unlike RC4Crypt2, makes dest exactly length bytes long, so source must really hold that many.
void RC4Crypt3(TRC4Context& c, const void* source, std::string& dest, ptrdiff_t length) {
  if (length <= 0) {
    dest.clear();
    return;
  }
  // Copied before dest is replaced, so source may point into dest itself.
  std::string copy(static_cast<const char*>(source), static_cast<size_t>(length));
  dest = std::move(copy);
  RC4Crypt(c, dest.data(), &dest[0], length);
}

void RC4Done(TRC4Context& c) { std::memset(&c, 0, sizeof c); }

void SHA256Init(SHA256Context& c) {
  static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  c.BitCountHigh = c.BitCountLow = 0;
  c.Index = 0;
  std::memcpy(c.Hash, kInit, sizeof kInit);
  std::memset(c.Buffer, 0, sizeof c.Buffer);
}

void SHA256Update(SHA256Context& c, const void* data, size_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint32_t low = static_cast<uint32_t>(count << 3);
  c.BitCountLow += low;
  if (c.BitCountLow < low) ++c.BitCountHigh;
  c.BitCountHigh += static_cast<uint32_t>(static_cast<uint64_t>(count) >> 29);
  while (count > 0) {
    // With 50 bytes waiting and 20 new ones, the first pass takes 14 and compresses, the second
    // stores the other 6. Index is therefore always below 64 between calls.
    size_t take = 64 - static_cast<size_t>(c.Index);
    if (take > count) take = count;
    std::memcpy(c.Buffer + c.Index, in, take);
    c.Index += static_cast<int32_t>(take);
    in += take;
    count -= take;
    if (c.Index == 64) SHA256Compress(c);
  }
}

void SHA256Final(SHA256Context& c, uint8_t digest[32]) {
  int32_t index = c.Index;
  c.Buffer[index] = 0x80;
  // From 56 on there is no room left for the 8-byte length, so this block is finished first and
  // the length goes into a new one. The bytes between the marker and the length are already zero,
  // because Init and SHA256Compress clear the buffer.
  if (index >= 56) SHA256Compress(c);
  uint32_t hi = c.BitCountHigh, lo = c.BitCountLow;
  for (int i = 0; i < 4; ++i) {
    c.Buffer[56 + i] = uint8_t(hi >> (24 - 8 * i));
    c.Buffer[60 + i] = uint8_t(lo >> (24 - 8 * i));
  }
  SHA256Compress(c);
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = uint8_t(c.Hash[i] >> (24 - 8 * k));
    // Done after the digest bytes are taken from the word: on a little-endian machine c.Hash then
    // holds the digest in byte order, and can no longer serve as a running state.
    c.Hash[i] = Swap32(c.Hash[i]);
  }
}

}  // namespace vextrel

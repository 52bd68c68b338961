// AES (FIPS 197) with CBC chaining. Two paths give the same bytes: the processor's AES
// instructions (x86 AES-NI, chosen at run time) and portable code on 32-bit lookup tables
// built once from the S-box. CBC decryption, the hot path of encrypted PDF files, runs four
// blocks at a time through the instructions, whose rounds then overlap.
#include <atomic>
#include <cstring>

#include "crypto/KxWCrypt.h"

#if defined(__x86_64__) || defined(__i386__)
#define VEXTREL_AESNI 1
#include <immintrin.h>
#endif

namespace vextrel {

namespace {

struct Tables {
  uint8_t S[256], Si[256];
  uint32_t Te[4][256], Td[4][256];
  Tables() {
    // The S-box: multiplicative inverse in GF(2^8) followed by the affine map, walking the
    // field with the generator 3 and its inverse.
    uint8_t p = 1, q = 1;
    do {
      p = uint8_t(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
      q ^= uint8_t(q << 1);
      q ^= uint8_t(q << 2);
      q ^= uint8_t(q << 4);
      if (q & 0x80) q ^= 0x09;
      auto rotl = [](uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); };
      S[p] = uint8_t(q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4) ^ 0x63);
    } while (p != 1);
    S[0] = 0x63;
    for (int i = 0; i < 256; ++i) Si[S[i]] = uint8_t(i);
    auto mul = [](uint8_t a, uint8_t b) {
      uint8_t r = 0;
      while (b) {
        if (b & 1) r ^= a;
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
      }
      return r;
    };
    for (int i = 0; i < 256; ++i) {
      const uint8_t s = S[i], si = Si[i];
      uint32_t e = (uint32_t(mul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | mul(s, 3);
      uint32_t d = (uint32_t(mul(si, 14)) << 24) | (uint32_t(mul(si, 9)) << 16) |
                   (uint32_t(mul(si, 13)) << 8) | mul(si, 11);
      for (int k = 0; k < 4; ++k) {
        Te[k][i] = e;
        Td[k][i] = d;
        e = (e >> 8) | (e << 24);
        d = (d >> 8) | (d << 24);
      }
    }
  }
};

const Tables& T() {
  static const Tables t;
  return t;
}

inline uint32_t LoadBE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

bool ExpandKey(AESContext& c, const void* key, int keyBits) {
  int nk;
  switch (keyBits) {
    case 128: nk = 4; break;
    case 192: nk = 6; break;
    case 256: nk = 8; break;
    default: return false;
  }
  const Tables& t = T();
  const int rounds = nk + 6;
  const int words = 4 * (rounds + 1);
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t* w = c.RoundKeys;
  for (int i = 0; i < nk; ++i) w[i] = LoadBE(k + 4 * i);
  uint8_t rcon = 1;
  auto sub = [&t](uint32_t x) {
    return (uint32_t(t.S[x >> 24]) << 24) | (uint32_t(t.S[(x >> 16) & 0xFF]) << 16) |
           (uint32_t(t.S[(x >> 8) & 0xFF]) << 8) | t.S[x & 0xFF];
  };
  for (int i = nk; i < words; ++i) {
    uint32_t x = w[i - 1];
    if (i % nk == 0) {
      x = sub((x << 8) | (x >> 24)) ^ (uint32_t(rcon) << 24);
      rcon = uint8_t((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0));
    } else if (nk > 6 && i % nk == 4) {
      x = sub(x);
    }
    w[i] = w[i - nk] ^ x;
  }
  // Equivalent inverse cipher: round keys in reverse order, the inner ones through
  // InvMixColumns (Td of S undoes the S-box the tables include).
  uint32_t* d = c.DecRoundKeys;
  for (int r = 0; r <= rounds; ++r)
    for (int j = 0; j < 4; ++j) {
      uint32_t x = w[4 * (rounds - r) + j];
      if (r > 0 && r < rounds)
        x = t.Td[0][t.S[x >> 24]] ^ t.Td[1][t.S[(x >> 16) & 0xFF]] ^ t.Td[2][t.S[(x >> 8) & 0xFF]] ^
            t.Td[3][t.S[x & 0xFF]];
      d[4 * r + j] = x;
    }
  c.Rounds = rounds;
  return true;
}

// One block through the table rounds. The cipher (step 1) takes each output column from
// the state's columns i, i+1, i+2, i+3 (ShiftRows); the equivalent inverse cipher (step 3)
// from i, i+3, i+2, i+1 (InvShiftRows), with its own tables, S-box and round keys.
inline void Rounds(const uint32_t* rk, int rounds, const uint32_t (&tab)[4][256], const uint8_t (&box)[256],
                   int step, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s[4], t[4];
  for (int i = 0; i < 4; ++i) s[i] = LoadBE(in + 4 * i) ^ rk[i];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    for (int i = 0; i < 4; ++i)
      t[i] = tab[0][s[i] >> 24] ^ tab[1][(s[(i + step) & 3] >> 16) & 0xFF] ^
             tab[2][(s[(i + 2 * step) & 3] >> 8) & 0xFF] ^ tab[3][s[(i + 3 * step) & 3] & 0xFF] ^ rk[i];
    for (int i = 0; i < 4; ++i) s[i] = t[i];
  }
  rk += 4;
  for (int i = 0; i < 4; ++i)
    StoreBE(out + 4 * i,
            ((uint32_t(box[s[i] >> 24]) << 24) | (uint32_t(box[(s[(i + step) & 3] >> 16) & 0xFF]) << 16) |
             (uint32_t(box[(s[(i + 2 * step) & 3] >> 8) & 0xFF]) << 8) | box[s[(i + 3 * step) & 3] & 0xFF]) ^
                rk[i]);
}

void EncryptPortable(const AESContext& c, const uint8_t in[16], uint8_t out[16]) {
  const Tables& t = T();
  Rounds(c.RoundKeys, c.Rounds, t.Te, t.S, 1, in, out);
}

void DecryptPortable(const AESContext& c, const uint8_t in[16], uint8_t out[16]) {
  const Tables& t = T();
  Rounds(c.DecRoundKeys, c.Rounds, t.Td, t.Si, 3, in, out);
}

#ifdef VEXTREL_AESNI

bool CpuHasAES() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
}

// The schedule as the instructions take it: each round key's 16 bytes in order.
__attribute__((target("sse2"))) void LoadKeys(const uint32_t* words, int rounds, __m128i* k) {
  for (int r = 0; r <= rounds; ++r) {
    uint8_t b[16];
    for (int j = 0; j < 4; ++j) StoreBE(b + 4 * j, words[4 * r + j]);
    k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  }
}

__attribute__((target("aes,sse2"))) void CBCEncryptNI(const AESContext& c, uint8_t iv[16], const uint8_t* in,
                                                      uint8_t* out, size_t blocks) {
  __m128i k[15];
  const int nr = c.Rounds;
  LoadKeys(c.RoundKeys, nr, k);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (size_t b = 0; b < blocks; ++b) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * b)), v);
    x = _mm_xor_si128(x, k[0]);
    for (int r = 1; r < nr; ++r) x = _mm_aesenc_si128(x, k[r]);
    v = _mm_aesenclast_si128(x, k[nr]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), v);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), v);
}

__attribute__((target("aes,sse2"))) void CBCDecryptNI(const AESContext& c, uint8_t iv[16], const uint8_t* in,
                                                      uint8_t* out, size_t blocks) {
  __m128i k[15];
  const int nr = c.Rounds;
  LoadKeys(c.DecRoundKeys, nr, k);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  size_t b = 0;
  for (; b + 4 <= blocks; b += 4) {
    const uint8_t* p = in + 16 * b;
    const __m128i c0 = load(p), c1 = load(p + 16), c2 = load(p + 32), c3 = load(p + 48);
    __m128i x0 = _mm_xor_si128(c0, k[0]), x1 = _mm_xor_si128(c1, k[0]), x2 = _mm_xor_si128(c2, k[0]),
            x3 = _mm_xor_si128(c3, k[0]);
    for (int r = 1; r < nr; ++r) {
      x0 = _mm_aesdec_si128(x0, k[r]);
      x1 = _mm_aesdec_si128(x1, k[r]);
      x2 = _mm_aesdec_si128(x2, k[r]);
      x3 = _mm_aesdec_si128(x3, k[r]);
    }
    x0 = _mm_xor_si128(_mm_aesdeclast_si128(x0, k[nr]), v);
    x1 = _mm_xor_si128(_mm_aesdeclast_si128(x1, k[nr]), c0);
    x2 = _mm_xor_si128(_mm_aesdeclast_si128(x2, k[nr]), c1);
    x3 = _mm_xor_si128(_mm_aesdeclast_si128(x3, k[nr]), c2);
    uint8_t* o = out + 16 * b;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), x1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), x2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), x3);
    v = c3;
  }
  for (; b < blocks; ++b) {
    const __m128i c0 = load(in + 16 * b);
    __m128i x = _mm_xor_si128(c0, k[0]);
    for (int r = 1; r < nr; ++r) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_xor_si128(_mm_aesdeclast_si128(x, k[nr]), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), x);
    v = c0;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), v);
}

#else

bool CpuHasAES() { return false; }

#endif

const bool kHardware = CpuHasAES();
std::atomic<bool> useHardware{kHardware};

inline bool Hardware() { return useHardware.load(std::memory_order_relaxed); }

}  // namespace

void AES_SetKey_Enc(AESContext& c, const void* key, int keyBits) { ExpandKey(c, key, keyBits); }

void AES_SetKey_Dec(AESContext& c, const void* key, int keyBits) { ExpandKey(c, key, keyBits); }

void AES_EncryptBlock(const AESContext& c, const uint8_t in[16], uint8_t out[16]) {
  EncryptPortable(c, in, out);
}

void AES_DecryptBlock(const AESContext& c, const uint8_t in[16], uint8_t out[16]) {
  DecryptPortable(c, in, out);
}

void AES_CBC_Encrypt(const AESContext& c, uint8_t iv[16], const void* in, void* out, size_t length) {
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  const size_t blocks = length / 16;
#ifdef VEXTREL_AESNI
  if (Hardware()) {
    CBCEncryptNI(c, iv, src, dst, blocks);
    return;
  }
#endif
  uint8_t x[16];
  for (size_t b = 0; b < blocks; ++b) {
    for (int i = 0; i < 16; ++i) x[i] = uint8_t(src[16 * b + i] ^ iv[i]);
    EncryptPortable(c, x, iv);
    std::memcpy(dst + 16 * b, iv, 16);
  }
}

void AES_CBC_Decrypt(const AESContext& c, uint8_t iv[16], const void* in, void* out, size_t length) {
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  const size_t blocks = length / 16;
#ifdef VEXTREL_AESNI
  if (Hardware()) {
    CBCDecryptNI(c, iv, src, dst, blocks);
    return;
  }
#endif
  uint8_t x[16], next[16];
  for (size_t b = 0; b < blocks; ++b) {
    std::memcpy(next, src + 16 * b, 16);
    DecryptPortable(c, next, x);
    for (int i = 0; i < 16; ++i) dst[16 * b + i] = uint8_t(x[i] ^ iv[i]);
    std::memcpy(iv, next, 16);
  }
}

bool AES_HardwareAvailable() { return kHardware; }

bool AES_UseHardware(bool use) { return useHardware.exchange(use && kHardware); }

}  // namespace vextrel

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/KxWCrypt.h"

using namespace vextrel;

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string MD5Hex(const std::string& msg) {
  MD5Context c;
  MD5Init(c);
  MD5Update(c, msg.data(), msg.size());
  uint8_t d[16];
  MD5Final(c, d);
  return Hex(d, 16);
}

std::string SHA256Hex(const std::string& msg) {
  SHA256Context c;
  SHA256Init(c);
  SHA256Update(c, msg.data(), msg.size());
  uint8_t d[32];
  SHA256Final(c, d);
  return Hex(d, 32);
}

}  // namespace

TEST(MD5, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& c : cases) EXPECT_EQ(MD5Hex(c.first), c.second) << c.first;
}

TEST(MD5, FinalWipesContextAndPiecesMatchWhole) {
  MD5Context c;
  MD5Init(c);
  uint8_t d[16];
  MD5Final(c, d);
  EXPECT_EQ(Hex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");
  MD5Context zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);

  std::string msg(300, '\0');
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = char(i * 7 + 3);
  const size_t pieces[] = {0, 63, 64, 65, 1, 0, 107};
  MD5Init(c);
  size_t pos = 0;
  for (size_t n : pieces) {
    MD5Update(c, msg.data() + pos, n);
    pos += n;
  }
  uint8_t e[16];
  MD5Final(c, e);
  EXPECT_EQ(Hex(e, 16), MD5Hex(msg));
  uint8_t f[16];
  std::memcpy(f, e, 16);
  EXPECT_TRUE(MD5Match(e, f));
  f[15] ^= 1;
  EXPECT_FALSE(MD5Match(e, f));
}

TEST(SHA256, Fips180Vectors) {
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(SHA256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // 55 bytes fit one final block, 56 need two.
  EXPECT_EQ(SHA256Hex(std::string(55, 'a')),
            "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  EXPECT_EQ(SHA256Hex(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(SHA256, PiecesMatchWhole) {
  std::string msg(200, 'x');
  SHA256Context c;
  SHA256Init(c);
  size_t pos = 0;
  for (size_t n : {size_t(0), size_t(63), size_t(64), size_t(65), size_t(8)}) {
    SHA256Update(c, msg.data() + pos, n);
    pos += n;
  }
  uint8_t d[32];
  SHA256Final(c, d);
  EXPECT_EQ(Hex(d, 32), SHA256Hex(msg));
}

TEST(RC4, Rfc6229KeyStreams) {
  // Key stream bytes at offsets 0 and 16 for the 40-bit and 128-bit keys of RFC 6229.
  struct Case {
    std::string key;
    const char* at0;
    const char* at16;
  } cases[] = {
      {std::string("\x01\x02\x03\x04\x05", 5), "b2396305f03dc027ccc3524a0a1118a8",
       "6982944f18fc82d589c403a47a0d0919"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16),
       "9ac7cc9a609d1ef7b2932899cde41b97", "5248c4959014126a6e8a84f11d1a9e1c"},
  };
  for (auto& k : cases) {
    TRC4Context c;
    RC4Init(c, k.key.data(), k.key.size());
    uint8_t zero[32] = {0}, out[32];
    RC4Crypt(c, zero, out, 32);
    EXPECT_EQ(Hex(out, 16), k.at0);
    EXPECT_EQ(Hex(out + 16, 16), k.at16);
  }
}

TEST(RC4, ThreeFormsAgreeAndRoundTrip) {
  const std::string key = "Key", plain = "Plaintext of some length";
  TRC4Context c;
  RC4Init(c, key.data(), key.size());
  std::string a(plain.size(), '\0');
  RC4Crypt(c, plain.data(), &a[0], ptrdiff_t(plain.size()));
  // Pieces: the context carries on between calls.
  RC4Init(c, key.data(), key.size());
  std::string b = plain;
  RC4Crypt(c, b.data(), &b[0], 5);
  RC4Crypt(c, b.data() + 5, &b[5], ptrdiff_t(b.size() - 5));
  std::string c2 = plain;
  RC4Init(c, key.data(), key.size());
  RC4Crypt2(c, c2, c2, ptrdiff_t(c2.size()));
  std::string c3;
  RC4Init(c, key.data(), key.size());
  RC4Crypt3(c, plain.data(), c3, ptrdiff_t(plain.size()));
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(a.data()), 9), "bbf316e8d940af0ad3");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c2);
  EXPECT_EQ(a, c3);
  RC4Init(c, key.data(), key.size());
  RC4Crypt3(c, a.data(), c3, ptrdiff_t(a.size()));
  EXPECT_EQ(c3, plain);
  RC4Crypt(c, plain.data(), &a[0], 0);  // length 0 does nothing
  RC4Done(c);
  EXPECT_EQ(c.I, 0);
  EXPECT_EQ(c.J, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c.S[i], 0);
}

TEST(AES, SetKeyDecChoosesRounds) {
  AESContext c;
  c.Rounds = 77;
  const uint8_t key[32] = {0};
  AES_SetKey_Dec(c, key, 100);
  EXPECT_EQ(c.Rounds, 77);
  for (auto kr : {std::pair<int, int>{128, 10}, {192, 12}, {256, 14}}) {
    AES_SetKey_Dec(c, key, kr.first);
    EXPECT_EQ(c.Rounds, kr.second);
  }
}

#include "markup/OdfEncryption.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

#include "crypto/KxWCryptArgon2.h"
#include "framework/CodePages.h"
#include "framework/Exceptions.h"
#include "framework/KxWUtils.h"
#include "framework/OfficeEncryption.h"
#include "markup/KxWPackage.h"
#include "markup/KxWXML.h"
#include "markup/KxWXMLText.h"
#include "markup/KxWZipFile.h"

namespace vextrel {

namespace {

constexpr uint32_t kMaxIterations = 10000000;

[[noreturn]] void Damaged(const std::string& fileName, const std::string& what) {
  throw Exception(
      Format("File %s is encrypted, but its manifest's encryption data is damaged (%s)", {fileName, what}));
}

[[noreturn]] void NotSupported(const std::string& fileName, const std::string& method) {
  throw Exception(Format(strEncryptionNotSupported, {fileName, method}), TErrorKind::NotBuiltIn);
}

std::string_view Local(std::string_view n) {
  const size_t c = n.rfind(':');
  return c == std::string_view::npos ? n : n.substr(c + 1);
}

std::string Attr(const TKxXMLItem* node, const char* name) {
  return Utf16ToUtf8(GetXMLAttribute(node->TagAttributes, name));
}

// An attribute by its name without prefix (Argon2id's parameters: "manifest:" in ODF 1.4,
// "loext:" in the LibreOffice releases before it).
std::string LocalAttr(const TKxXMLItem* node, const char* localName) {
  return Utf16ToUtf8(GetXMLAttributeLocal(node->TagAttributes, localName));
}

std::string Base64(const std::string& s, const std::string& fileName, const char* what) {
  std::string out;
  if (!DecodeBase64(s, out)) Damaged(fileName, what);
  return out;
}

uint64_t Count(const std::string& s, const std::string& fileName, const char* what, uint64_t hi) {
  if (s.empty()) Damaged(fileName, what);
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') Damaged(fileName, what);
    n = n * 10 + uint64_t(c - '0');
    if (n > hi) Damaged(fileName, what);
  }
  return n;
}

bool IsGcm(TOdfEncryptedEntry::TCipher c) {
  using C = TOdfEncryptedEntry::TCipher;
  return c == C::AES128GCM || c == C::AES192GCM || c == C::AES256GCM;
}

// The manifest's checksum holds for the entry's plain bytes (their first kilobyte, as the
// manifest says).
bool ChecksumHolds(const TOdfEncryptedEntry& e, std::string_view plain) {
  return SameBytes(Digest(e.checksumHash, e.checksumFirstKB ? plain.substr(0, 1024) : plain), e.checksum);
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void ReadEncryptionData(TKxXMLItem* data, TOdfEncryptedEntry& e, const std::string& fileName) {
  // The checksum: "SHA1/1K" (OpenOffice) or a manifest URI ending in #sha1-1k, #sha256-1k,
  // #sha1, #sha256; none given is SHA1/1K.
  const std::string type = Attr(data, "manifest:checksum-type");
  const std::string t = type.substr(type.find('#') == std::string::npos ? 0 : type.find('#') + 1);
  if (type.empty() || type == "SHA1/1K" || t == "sha1-1k") e.checksumHash = THashAlgorithm::SHA1;
  else if (t == "sha256-1k") e.checksumHash = THashAlgorithm::SHA256;
  else if (t == "sha1") e.checksumHash = THashAlgorithm::SHA1, e.checksumFirstKB = false;
  else if (t == "sha256") e.checksumHash = THashAlgorithm::SHA256, e.checksumFirstKB = false;
  else NotSupported(fileName, "the checksum " + type);
  const std::string checksum = Attr(data, "manifest:checksum");
  if (!checksum.empty()) {
    e.checksum = Base64(checksum, fileName, "checksum");
    if (e.checksum.size() != HashSize(e.checksumHash)) Damaged(fileName, "checksum length");
  }
  bool algorithm = false, derivation = false;
  std::string startKey;
  uint32_t startKeySize = 0;
  for (TKxXMLItem* c : data->Items) {
    if (c->Kind != ikProperty) continue;
    const std::string_view n = Local(c->TagName);
    if (n == "algorithm") {
      algorithm = true;
      const std::string name = Attr(c, "manifest:algorithm-name");
      using C = TOdfEncryptedEntry::TCipher;
      if (name == "Blowfish CFB" || EndsWith(name, "#blowfish")) e.cipher = C::Blowfish;
      else if (EndsWith(name, "xmlenc#aes256-cbc")) e.cipher = C::AES256;
      else if (EndsWith(name, "xmlenc#aes192-cbc")) e.cipher = C::AES192;
      else if (EndsWith(name, "xmlenc#aes128-cbc")) e.cipher = C::AES128;
      else if (EndsWith(name, "xmlenc11#aes256-gcm")) e.cipher = C::AES256GCM;
      else if (EndsWith(name, "xmlenc11#aes192-gcm")) e.cipher = C::AES192GCM;
      else if (EndsWith(name, "xmlenc11#aes128-gcm")) e.cipher = C::AES128GCM;
      else NotSupported(fileName, "the cipher " + (name.empty() ? std::string("(none)") : name));
      e.iv = Base64(Attr(c, "manifest:initialisation-vector"), fileName, "initialisation vector");
      const bool gcm = IsGcm(e.cipher);
      // GCM takes any IV (12 bytes is the usual one); the block ciphers one block.
      if (gcm ? e.iv.empty() || e.iv.size() > 64 : e.iv.size() != (e.cipher == C::Blowfish ? 8u : 16u))
        Damaged(fileName, "initialisation vector length");
    } else if (n == "start-key-generation") {
      startKey = Attr(c, "manifest:start-key-generation-name");
      const std::string size = Attr(c, "manifest:key-size");
      if (!size.empty()) startKeySize = uint32_t(Count(size, fileName, "start key size", 64));
    } else if (n == "key-derivation") {
      derivation = true;
      const std::string name = Attr(c, "manifest:key-derivation-name");
      const std::string size = Attr(c, "manifest:key-size");
      e.keySize = size.empty() ? 16 : uint32_t(Count(size, fileName, "key size", 64));
      if (name == "PBKDF2") {
        e.iterations =
            uint32_t(Count(Attr(c, "manifest:iteration-count"), fileName, "iteration count", kMaxIterations));
        if (e.iterations == 0) Damaged(fileName, "iteration count");
      } else if (EndsWith(name, "argon2id")) {
        e.derivation = TOdfEncryptedEntry::TKeyDerivation::Argon2id;
        e.iterations =
            uint32_t(Count(LocalAttr(c, "argon2-iterations"), fileName, "Argon2 passes", kMaxArgon2Passes));
        e.argon2MemoryKiB =
            uint32_t(Count(LocalAttr(c, "argon2-memory"), fileName, "Argon2 memory", kMaxArgon2MemoryKiB));
        e.argon2Lanes =
            uint32_t(Count(LocalAttr(c, "argon2-lanes"), fileName, "Argon2 lanes", kMaxArgon2Lanes));
        if (e.iterations == 0) Damaged(fileName, "Argon2 passes");
        if (e.argon2Lanes == 0) Damaged(fileName, "Argon2 lanes");
        if (e.argon2MemoryKiB < 8 * e.argon2Lanes) Damaged(fileName, "Argon2 memory");
      } else {
        NotSupported(fileName, "the key derivation " + (name.empty() ? "(none)" : name));
      }
      e.salt = Base64(Attr(c, "manifest:salt"), fileName, "salt");
      if (e.salt.empty()) Damaged(fileName, "salt");
    }
  }
  if (!algorithm || !derivation) Damaged(fileName, algorithm ? "no key derivation" : "no algorithm");
  // The start key: a digest of the password, SHA-1 unless named.
  if (startKey.empty() || EndsWith(startKey, "#sha1") || startKey == "SHA1")
    e.startKeyHash = THashAlgorithm::SHA1;
  else if (EndsWith(startKey, "#sha256") || startKey == "SHA256") e.startKeyHash = THashAlgorithm::SHA256;
  else NotSupported(fileName, "the start key " + startKey);
  if (startKeySize && startKeySize != HashSize(e.startKeyHash)) Damaged(fileName, "start key size");
  using C = TOdfEncryptedEntry::TCipher;
  const uint32_t need = e.cipher == C::AES256 || e.cipher == C::AES256GCM   ? 32
                        : e.cipher == C::AES192 || e.cipher == C::AES192GCM ? 24
                        : e.cipher == C::AES128 || e.cipher == C::AES128GCM ? 16
                                                                            : 0;
  if (need ? e.keySize != need : (e.keySize == 0 || e.keySize > 56)) Damaged(fileName, "key size");
}

}  // namespace

std::vector<TOdfEncryptedEntry> ParseOdfManifest(std::string_view manifest, const std::string& fileName) {
  std::vector<TOdfEncryptedEntry> entries;
  if (manifest.find("encryption-data") == std::string_view::npos) return entries;
  TKxXMLEngine engine;
  engine.ParseXMLFromString(manifest.data(), manifest.size());
  ForEachElement(engine.RootItem(), [&](TKxXMLItem* node) {
    if (Local(node->TagName) != "file-entry") return;
    for (TKxXMLItem* c : node->Items) {
      if (c->Kind != ikProperty || Local(c->TagName) != "encryption-data") continue;
      TOdfEncryptedEntry e;
      e.path = Attr(node, "manifest:full-path");
      const std::string size = Attr(node, "manifest:size");
      for (char ch : size) {
        if (ch < '0' || ch > '9' || e.size > UINT64_MAX / 20) {
          e.size = 0;  // only a hint for the buffer
          break;
        }
        e.size = e.size * 10 + uint64_t(ch - '0');
      }
      try {
        ReadEncryptionData(c, e, fileName);
      } catch (const Exception& x) {
        e.error = x.what();
        e.errorKind = x.Kind();
      }
      entries.push_back(std::move(e));
      break;
    }
  });
  return entries;
}

std::vector<TOdfFolderDocument> OdfManifestFolders(std::string_view manifest) {
  std::vector<TOdfFolderDocument> folders;
  constexpr std::string_view kOpenDocument = "application/vnd.oasis.opendocument.";
  if (manifest.find(kOpenDocument) == std::string_view::npos) return folders;
  TKxXMLEngine engine;
  engine.ParseXMLFromString(manifest.data(), manifest.size());
  ForEachElement(engine.RootItem(), [&](TKxXMLItem* node) {
    if (Local(node->TagName) != "file-entry") return;
    std::string path = Attr(node, "manifest:full-path");
    std::string type = Attr(node, "manifest:media-type");
    if (path.size() < 2 || path.back() != '/' || path[0] == '/' ||
        type.compare(0, kOpenDocument.size(), kOpenDocument) != 0)
      return;
    folders.push_back({std::move(path), std::move(type)});
  });
  return folders;
}

std::string OdfEntryKey(const TOdfEncryptedEntry& e, std::string_view utf8Password) {
  const std::string start = Digest(e.startKeyHash, utf8Password);
  if (e.derivation == TOdfEncryptedEntry::TKeyDerivation::Argon2id) {
    TArgon2Params p;
    p.iterations = e.iterations;
    p.memoryKiB = e.argon2MemoryKiB;
    p.lanes = e.argon2Lanes;
    p.tagLength = e.keySize;
    try {
      return Argon2id(start, e.salt, p);
    } catch (const std::bad_alloc&) {
      throw Exception(Format("The key derivation of %s needs more memory than can be had", {e.path}),
                      TErrorKind::Limit);
    }
  }
  return PBKDF2(THashAlgorithm::SHA1, start, e.salt, e.iterations, e.keySize);
}

bool DecryptOdfEntry(const TOdfEncryptedEntry& e, const std::string& key, std::string_view data,
                     uint64_t limit, std::string& out) {
  std::string copy(data);
  return DecryptOdfEntryInPlace(e, key, copy, limit, out);
}

bool DecryptOdfEntryInPlace(const TOdfEncryptedEntry& e, const std::string& key, std::string& plain,
                            uint64_t limit, std::string& out) {
  const bool gcm = IsGcm(e.cipher);
  if (e.cipher == TOdfEncryptedEntry::TCipher::Blowfish) {
    BlowfishContext bf;
    BlowfishSetKey(bf, key.data(), key.size());
    uint8_t iv[8];
    std::memcpy(iv, e.iv.data(), 8);
    BlowfishCFBDecrypt(bf, iv, plain.data(), plain.data(), plain.size());
  } else if (gcm) {
    // The ciphertext, then the 16-byte tag; XML Encryption puts the IV before them, which
    // some writers leave out (the manifest has it).
    size_t from = 0;
    if (plain.size() >= e.iv.size() + 16 && std::string_view(plain).substr(0, e.iv.size()) == e.iv)
      from = e.iv.size();
    if (plain.size() < from + 16) return false;
    const size_t size = plain.size() - from - 16;
    uint8_t tag[16];
    std::memcpy(tag, plain.data() + from + size, 16);
    AESContext aes;
    AES_SetKey_Enc(aes, key.data(), int(key.size() * 8));
    const bool authentic =
        AES_GCM_Decrypt(aes, e.iv, {}, reinterpret_cast<uint8_t*>(plain.data() + from), size, tag);
    plain.erase(0, from);
    plain.resize(size);
    // Without a checksum, a tag that fails is a wrong password; with one that holds, damage.
    if (!authentic) {
      if (e.checksum.empty() || !ChecksumHolds(e, plain)) return false;
      throw Exception(
          Format("The encrypted entry %s is damaged: its authentication tag does not match", {e.path}));
    }
  } else {
    if (plain.empty() || plain.size() % 16 != 0) return false;
    AESContext aes;
    AES_SetKey_Dec(aes, key.data(), int(key.size() * 8));
    uint8_t iv[16];
    std::memcpy(iv, e.iv.data(), 16);
    AES_CBC_Decrypt(aes, iv, plain.data(), plain.data(), plain.size());
    // The padding of XML Encryption: the last byte counts the bytes added.
    const uint8_t pad = uint8_t(plain.back());
    if (pad == 0 || pad > 16) return false;
    plain.resize(plain.size() - pad);
  }
  if (!e.checksum.empty() && !ChecksumHolds(e, plain)) return false;
  if (gcm) {
    // Authenticated data that does not inflate was stored as it is.
    try {
      out = InflateRawDeflate(plain, e.size, limit, e.path);
    } catch (const Exception& x) {
      if (x.Kind() != TErrorKind::Damaged) throw;
      if (plain.size() > limit)
        throw Exception(Format("The encrypted entry %s is larger than the ceiling", {e.path}),
                        TErrorKind::Limit);
      out = std::move(plain);
    }
    return true;
  }
  out = InflateRawDeflate(plain, e.size, limit, e.path);
  return true;
}

const TOdfEncryptedEntry* TOdfDecryptor::Find(std::string_view path) const {
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  for (const TOdfEncryptedEntry& e : entries_)
    if (SameText(e.path, path)) return &e;
  return nullptr;
}

void TOdfDecryptor::Prepare(const std::vector<std::string>& paths) {
  if (passwords_.empty()) return;
  std::vector<const TOdfEncryptedEntry*> entries;
  for (const std::string& p : paths)
    if (const TOdfEncryptedEntry* e = Find(p); e && e->error.empty()) entries.push_back(e);
  prepared_.assign(entries.size(), {});
  std::vector<std::thread> threads;
  auto derive = [this, &entries](size_t i) {
    prepared_[i] = {entries[i], OdfEntryKey(*entries[i], passwords_[0])};
  };
  try {
    for (size_t i = 1; i < entries.size(); ++i) threads.emplace_back(derive, i);
  } catch (const std::system_error&) {
    // No threads to be had: the rest are derived here.
  }
  for (size_t i = threads.size() + 1; i < entries.size(); ++i) derive(i);
  if (!entries.empty()) derive(0);
  for (std::thread& t : threads) t.join();
}

std::string TOdfDecryptor::Decrypt(std::string_view path, std::string stored) {
  const TOdfEncryptedEntry* e = Find(path);
  if (!e) return stored;
  if (!e->error.empty()) throw Exception(e->error, e->errorKind);
  bool given = false;
  for (size_t i = 0; i < passwords_.size(); ++i) {
    given = given || !passwords_[i].empty();
    std::string out, key;
    if (i == 0)
      for (const auto& [entry, k] : prepared_)
        if (entry == e) key = k;
    if (key.empty()) key = OdfEntryKey(*e, passwords_[i]);
    const bool last = i + 1 == passwords_.size();
    if (last ? DecryptOdfEntryInPlace(*e, key, stored, limit_, out)
             : DecryptOdfEntry(*e, key, stored, limit_, out)) {
      // The password that opened this entry is tried first on the next.
      if (i) {
        std::rotate(passwords_.begin(), passwords_.begin() + ptrdiff_t(i),
                    passwords_.begin() + ptrdiff_t(i) + 1);
        prepared_.clear();  // made for the password that was first
      }
      return out;
    }
  }
  throw Exception(Format(given ? strEncryptedWrongPassword : strEncryptedNeedsPassword, {fileName_}),
                  TErrorKind::Password);
}

}  // namespace vextrel

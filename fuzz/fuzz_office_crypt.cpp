// Fuzz target: the encryption descriptions of Office files. The first byte chooses what the
// rest is: an "EncryptionInfo" stream (Agile XML descriptor or Standard header), then a key
// derivation with a capped spin count; an RC4 encryption header of a binary file, then a
// password check and a decryption; or both streams of a compound file, decrypted whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "builders/CfbWriter.h"
#include "framework/OfficeEncryption.h"
#include "framework/OleStorage.h"

using namespace vextrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (mode % 3) {
      case 0: {
        TOfficeEncryptionInfo info = ParseOfficeEncryptionInfo(rest, "f");
        if (info.spinCount > 100) info.spinCount = 100;  // the limit is tested; keep runs fast
        OfficePackageKey(info, "pw");
        break;
      }
      case 1: {
        TOfficeRC4 rc4(rest, "f");
        rc4.SetPassword("pw");
        uint8_t block[700] = {};
        rc4.Decrypt(block, sizeof block, mode, 512);
        break;
      }
      case 2: {
        // The stream's first bytes are the description, the rest the package.
        const size_t cut = rest.size() / 2;
        testing::CfbWriter ole;
        ole.AddStream("EncryptionInfo", rest.substr(0, cut));
        ole.AddStream("EncryptedPackage", rest.substr(cut));
        std::unique_ptr<TOleStorage> storage = TOleStorage::OpenMemory(ole.Build());
        if (storage) DecryptOfficePackage(*storage, {"pw"}, "f", 1 << 20);
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}

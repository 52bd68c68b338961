// Builds Outlook items (.msg) in memory: the property stream of each object and its
// "__substg1.0_" streams, recipients, attachments by value and embedded items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builders/Bytes.h"
#include "builders/CfbWriter.h"

namespace vextrel::testing {

class MsgObject {
 public:
  // A UTF-16 string property (type 001F).
  MsgObject& Unicode(uint16_t id, const std::u16string& text);
  // An 8-bit string property (type 001E), bytes as given.
  MsgObject& String8(uint16_t id, const std::string& bytes);
  MsgObject& Binary(uint16_t id, const std::string& bytes);
  MsgObject& Long(uint16_t id, int32_t v);
  // A time (type 0040) from seconds since 1970.
  MsgObject& Time(uint16_t id, long long unixSeconds);
  MsgObject& Recipient(MsgObject recipient) {
    recipients_.push_back(std::move(recipient));
    return *this;
  }
  MsgObject& Attachment(MsgObject attachment) {
    attachments_.push_back(std::move(attachment));
    return *this;
  }
  // An embedded item (attach method 5) in this attachment.
  MsgObject& Embedded(MsgObject item) {
    embedded_.assign(1, std::move(item));
    return *this;
  }

  // The item as a file: kind 0 the item of the file, 1 an embedded item, 2 a recipient or an
  // attachment (the header sizes differ).
  void Write(CfbWriter& w, const std::string& prefix, int kind) const;
  std::string Build() const {
    CfbWriter w;
    Write(w, "", 0);
    return w.Build();
  }

 private:
  struct Stream {
    std::string name, data;
  };
  std::vector<Stream> streams_;
  std::string fixed_;  // the 16-byte entries
  std::vector<MsgObject> recipients_, attachments_, embedded_;
};

// Compressed RTF of the uncompressed form ("MELA") around rtf.
std::string StoredRtf(const std::string& rtf);

}  // namespace vextrel::testing

// Builds OLE property-set streams ("SummaryInformation" and the like) with one section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builders/Bytes.h"

namespace vextrel::testing {

class PropertySetBuilder {
 public:
  PropertySetBuilder& Int(uint32_t id, int32_t v) {
    std::string b;
    Append32(b, 3);
    Append32(b, uint32_t(v));
    return Raw(id, b);
  }
  PropertySetBuilder& CodePage(uint16_t cp) {
    std::string b;
    Append32(b, 2);
    Append16(b, cp);
    Append16(b, 0);
    return Raw(1, b);
  }
  // Type 30: the count includes the terminating zero.
  PropertySetBuilder& Str(uint32_t id, const std::string& bytes) {
    std::string b;
    Append32(b, 30);
    Append32(b, uint32_t(bytes.size() + 1));
    b += bytes;
    b.push_back('\0');
    b.resize((b.size() + 3) & ~size_t(3), '\0');
    return Raw(id, b);
  }
  // Type 31: the count is in characters, the zero included.
  PropertySetBuilder& Wide(uint32_t id, const std::u16string& s) {
    std::string b;
    Append32(b, 31);
    Append32(b, uint32_t(s.size() + 1));
    for (char16_t c : s) Append16(b, c);
    Append16(b, 0);
    b.resize((b.size() + 3) & ~size_t(3), '\0');
    return Raw(id, b);
  }
  PropertySetBuilder& FileTime(uint32_t id, uint64_t ft) {
    std::string b;
    Append32(b, 64);
    Append32(b, uint32_t(ft));
    Append32(b, uint32_t(ft >> 32));
    return Raw(id, b);
  }
  PropertySetBuilder& Raw(uint32_t id, const std::string& typedValue) {
    props_.push_back({id, typedValue});
    return *this;
  }

  std::string Build() const {
    std::string s;
    Append16(s, 0xFFFE);
    Append16(s, 0);
    Append32(s, 0x00020006);
    s.append(16, '\0');    // class id
    Append32(s, 1);        // sections
    s.append(16, '\x11');  // format id
    Append32(s, 48);       // section offset
    std::string sec, values;
    const uint32_t head = 8 + 8 * uint32_t(props_.size());
    Append32(sec, 0);
    Append32(sec, uint32_t(props_.size()));
    for (auto& p : props_) {
      Append32(sec, p.first);
      Append32(sec, head + uint32_t(values.size()));
      values += p.second;
    }
    sec += values;
    Put32(sec, 0, uint32_t(sec.size()));
    return s + sec;
  }

 private:
  std::vector<std::pair<uint32_t, std::string>> props_;
};

// 100-ns intervals since 1601 for a Unix time.
inline uint64_t FileTimeOf(int64_t unixSeconds) { return uint64_t(unixSeconds + 11644473600LL) * 10000000u; }

}  // namespace vextrel::testing

// Little-endian writes into a byte string for the test builders; the string grows as needed.
#pragma once

#include <cstdint>
#include <string>

namespace vextrel::testing {

inline void Put16(std::string& s, size_t off, uint32_t v) {
  if (s.size() < off + 2) s.resize(off + 2, '\0');
  s[off] = char(v & 0xFF);
  s[off + 1] = char((v >> 8) & 0xFF);
}

inline void Put32(std::string& s, size_t off, uint32_t v) {
  if (s.size() < off + 4) s.resize(off + 4, '\0');
  for (int i = 0; i < 4; ++i) s[off + i] = char((v >> (8 * i)) & 0xFF);
}

inline void Append16(std::string& s, uint32_t v) { Put16(s, s.size(), v); }
inline void Append32(std::string& s, uint32_t v) { Put32(s, s.size(), v); }

}  // namespace vextrel::testing

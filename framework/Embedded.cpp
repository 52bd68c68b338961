#include "framework/Embedded.h"

namespace vextrel {

bool ParseOlePackage(std::string_view d, std::string& name, std::string& bytes) {
  size_t p = 2;  // a type word
  auto cstr = [&](std::string& out) {
    const size_t end = d.find('\0', p);
    if (end == std::string_view::npos) return false;
    out.assign(d.substr(p, end - p));
    p = end + 1;
    return true;
  };
  std::string label, path;
  if (d.size() < 2 || !cstr(label) || !cstr(path) || d.size() - p < 8) return false;
  p += 4;  // the kind of link (3: an embedded file)
  const uint32_t tempLength = GetU32LE(reinterpret_cast<const uint8_t*>(d.data() + p));
  p += 4;
  if (d.size() - p < tempLength || d.size() - p - tempLength < 4) return false;
  p += tempLength;
  const uint32_t size = GetU32LE(reinterpret_cast<const uint8_t*>(d.data() + p));
  p += 4;
  if (d.size() - p < size) return false;
  bytes.assign(d.substr(p, size));
  name = label.empty() ? path.substr(path.find_last_of("\\/") + 1) : label;
  return true;
}

}  // namespace vextrel

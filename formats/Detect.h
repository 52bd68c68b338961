// Format detection by content, then by extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vextrel {

// The --type name of the format of data (the whole file), or "" when the content names
// none; fileName's extension decides then.
std::string DetectByContent(const uint8_t* data, size_t size);
std::string DetectType(const uint8_t* data, size_t size, const std::string& fileName);

}  // namespace vextrel

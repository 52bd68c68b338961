// Reading one document and writing its result in the chosen output form.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/Options.h"

namespace vextrel::cli {

using Writer = std::function<void(std::string_view)>;

// Reads the document at path ("-" for standard input) and writes its text, properties or
// JSON object through write. Returns the error message, or "" when the file was read.
std::string ProcessFile(const Options& options, const std::string& path, const Writer& write);

}  // namespace vextrel::cli

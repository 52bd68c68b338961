// Reading one document and writing its result in the chosen output form.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/Options.h"
#include "framework/Exceptions.h"

namespace vextrel::cli {

using Writer = std::function<void(std::string_view)>;

// How reading a file ended.
enum class Outcome : uint8_t {
  kRead,          // read
  kUnknown,       // no reader recognises the file
  kUnsupported,   // the format is recognised, its reader is not built in
  kFailed,        // the reader or the file system gave an error
  kCrashed,       // the worker reading it crashed
  kTimedOut,      // past --timeout
  kOutOfMemory,   // past --max-memory
  kSkipped,       // not read: its output exists already (--skip-existing)
};

struct FileResult {
  Outcome outcome = Outcome::kRead;
  std::string error;  // the message, "" when read
  TErrorKind kind = TErrorKind::Damaged;  // what went wrong, when error is set
};

// Reads the document at path ("-" for standard input) and writes its text, properties or
// JSON object through write.
FileResult ProcessFile(const Options& options, const std::string& path, const Writer& write);

}  // namespace vextrel::cli

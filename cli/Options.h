// Command-line options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/OpenOptions.h"

namespace vextrel::cli {

// The front door's settings (type, format, limit, hidden text, macros, password, cover,
// ANSI code page, reader threads) and those of the command line itself.
struct Options : OpenOptions {
  // File the cover image is written to (e-books that have one); empty for none.
  std::string cover;
  bool meta = false;
  bool json = false;
  std::string output;
  bool recursive = false;
  int jobs = 0;  // 0: the number of cores
  bool jobsGiven = false;
  double timeout = 120;
  long long maxMemoryMB = 4096;
  // Batch mode: files a worker reads before it is replaced, and the growth of its resident
  // memory (MB) after which it is replaced.
  long long workerFiles = 1000;
  long long workerMemoryMB = 512;
  // Output held in memory behind a file that is not finished (MB); more goes to a
  // temporary file.
  long long maxPendingMB = 64;
  // Skip inputs whose output file exists already.
  bool skipExisting = false;
  // Report files of a folder walk that no reader recognises (normally only counted).
  bool reportSkipped = false;
  std::vector<std::string> inputs;
};

}  // namespace vextrel::cli

// Batch mode: many files read by a pool of worker processes, results in input order.
#pragma once

#include "cli/Options.h"

namespace vextrel::cli {

// Reads every input of options (files, and with -r the files below folders); returns the
// exit status (0 when every file was read or skipped, 1 when some failed).
int RunBatch(const Options& options);

}  // namespace vextrel::cli

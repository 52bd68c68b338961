// Command-line options.
#pragma once

#include <string>
#include <vector>

#include "framework/MSWBase.h"

namespace vextrel::cli {

struct Options {
  TMSTextFormating format = tfPlainText;
  std::string type = "auto";
  bool meta = false;
  bool json = false;
  std::string password;
  bool hasPassword = false;
  int maxLength = 0;
  bool hidden = false;
  bool macros = false;
  std::string cover;
  int ansiCodePage = 1252;
  std::string output;
  bool recursive = false;
  int jobs = 0;  // 0: the number of cores
  bool jobsGiven = false;
  double timeout = 120;
  long long maxMemoryMB = 4096;
  std::vector<std::string> inputs;
  // Threads a reader may use for one document (1 in batch mode, where files run side by side).
  int readerThreads = 1;
};

}  // namespace vextrel::cli

// The inputs of a run: the files a host names (the command line's arguments) and, when
// recursive, the files below the folders named, walked as they are needed (one folder's
// names at a time). Links are followed; a loop, a broken link or a folder that cannot be
// read is an input with its error, in its place.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/Exceptions.h"

namespace vextrel::batch {

struct Input {
  std::string path;
  std::string relative;                           // name below the output folder
  std::string error;                              // set when the input cannot be read at all
  bool fromWalk = false;                          // found in a folder walk (not named by the host)
  TErrorKind errorKind = TErrorKind::Unreadable;  // what went wrong, when error is set
};

class InputWalker {
 public:
  InputWalker(std::vector<std::string> arguments, bool recursive);
  // The next input in order (names sorted within each folder); false at the end.
  bool Next(Input& input);
  // The name below the output folder of a file named by the host: a relative path as it
  // stands, others (absolute, or climbing out with "..") their file name.
  static std::string RelativeName(const std::string& path);

  // Folders deeper than this below a named folder are reported, not read.
  static constexpr size_t kMaxDepth = 64;

 private:
  struct Folder {
    std::string path, relative;
    // Its entries, sorted by name, each with its type as the folder gives it (DT_REG, ...;
    // DT_UNKNOWN where the file system does not say).
    std::vector<std::pair<std::string, unsigned char>> names;
    size_t next = 0;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  // Opens a folder onto the stack; false with input set to an error line when it cannot.
  bool Enter(const std::string& path, const std::string& relative, dev_t dev, ino_t ino, Input& input);

  std::vector<std::string> arguments_;
  size_t nextArgument_ = 0;
  bool recursive_;
  std::vector<Folder> stack_;
  // Every folder read, so that one reached again through a link is read once.
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace vextrel::batch

/*
 * Walks the arguments in order and the folders among them depth first, giving out one input per
 * call. The position is kept in stack_, with one Folder for each open level: Next() goes on at its
 * top and takes a new argument only when it is empty. Enter() reads a folder's names whole and
 * closes it, so no directory stays open between calls. A folder or link that fails becomes an
 * input with an error, and the next call carries on after it.
 */
#include "batch/Inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/Exceptions.h"

namespace vextrel::batch {

InputWalker::InputWalker(std::vector<std::string> arguments, bool recursive)
    : arguments_(std::move(arguments)), recursive_(recursive) {}

bool InputWalker::Enter(const std::string& path, const std::string& relative, dev_t dev, ino_t ino,
                        Input& input) {
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    input = {path, relative, Format("Cannot open folder: %s", {std::strerror(errno)}), !stack_.empty()};
    return false;
  }
  Folder f;
  f.path = path;
  f.relative = relative;
  f.dev = dev;
  f.ino = ino;
  // readdir returns null both at the end and on an error; only errno, cleared first, tells them
  // apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) f.names.emplace_back(n, e->d_type);
  }
  const int readError = errno;
  ::closedir(d);
  if (readError) {
    input = {path, relative, Format("Cannot read folder: %s", {std::strerror(readError)}), !stack_.empty()};
    return false;
  }
  std::sort(f.names.begin(), f.names.end());
  visited_.insert({dev, ino});
  stack_.push_back(std::move(f));
  return true;
}

std::string InputWalker::RelativeName(const std::string& path) {
  // A relative path keeps its folders ("./" steps aside); one that climbs out of the
  // current folder or starts at the root is its file name alone.
  std::string rel;
  bool keep = path.empty() || path[0] != '/';
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string seg = path.substr(at, slash - at);
    at = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") keep = false;
    rel += rel.empty() ? seg : "/" + seg;
  }
  // So "./a//b.txt" gives "a/b.txt", while "../x/y.txt" and "/x/y.txt" both give "y.txt".
  if (keep && !rel.empty()) return rel;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool InputWalker::Next(Input& input) {
  for (;;) {
    if (stack_.empty()) {
      if (nextArgument_ >= arguments_.size()) return false;
      const std::string in = arguments_[nextArgument_++];
      struct stat st;
      // An argument that stat cannot examine is passed on like a file, with no error set; "-" is
      // never taken for a folder.
      if (in != "-" && ::stat(in.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!recursive_) {
          input = {in, in, "Is a folder (use -r to read the documents in it)", false};
          return true;
        }
        if (!Enter(in, "", st.st_dev, st.st_ino, input)) return true;
        continue;
      }
      input = {in, RelativeName(in), "", false};
      return true;
    }
    Folder& top = stack_.back();
    if (top.next >= top.names.size()) {
      stack_.pop_back();
      continue;
    }
    const auto& [n, type] = top.names[top.next++];
    std::string p = top.path + (top.path.empty() || top.path.back() == '/' ? "" : "/") + n;
    std::string r = top.relative.empty() ? n : top.relative + "/" + n;
    if (type == DT_REG) {  // a file as the folder says: read, no need to look at it first
      input = {p, r, "", true};
      return true;
    }
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;  // gone since the folder was read
    // lstat looked at the entry itself; for a link this stat puts the target into st, so the tests
    // below judge what it points to.
    if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0) {
      // A link that leads nowhere, or into a loop of links.
      const int error = errno;
      input = {p, r, Format("Cannot follow the link: %s", {std::strerror(error)}), true,
               error == ENOENT ? TErrorKind::NotFound : TErrorKind::Unreadable};
      return true;
    }
    if (S_ISDIR(st.st_mode)) {
      // This comes before the visited_ test, which would match ancestors as well: a loop is thus
      // reported, not silently skipped.
      const bool ancestor = std::any_of(stack_.begin(), stack_.end(), [&](const Folder& f) {
        return f.dev == st.st_dev && f.ino == st.st_ino;
      });
      if (ancestor) {
        input = {p, r, "Symbolic link loop (the folder contains itself)", true};
        return true;
      }
      if (visited_.count({st.st_dev, st.st_ino})) continue;  // read already, through another link
      // The named folder has depth 0 and is entered on an empty stack, so a folder at depth 64 is
      // still read and one at 65 is reported.
      if (stack_.size() > kMaxDepth) {
        input = {p, r, "Folders nested too deep", true, TErrorKind::Limit};
        return true;
      }
      // Enter() may move the stack's storage, so top must not be used after it.
      if (!Enter(p, r, st.st_dev, st.st_ino, input)) return true;
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      input = {p, r, "", true};
      return true;
    }
    // Devices, pipes and sockets in a folder are no documents.
  }
}

}  // namespace vextrel::batch

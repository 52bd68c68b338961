/*
 * Lets files finish in any order while their output leaves in input order. Add() writes the
 * current file's data straight out and holds that of later ones; Next() moves on by one and writes
 * what the new current file has waiting, its memory first, then its segments of a temporary file
 * shared by all. There is no locking, so calls must come one at a time. An id below the current
 * one must not be added, as its data would never be written.
 */
#include "batch/OrderedOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vextrel::batch {

bool OutFile::Write(std::string_view s) {
  if (error_) return false;
  while (!s.empty()) {
    ssize_t n = ::write(fd_, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

OrderedOutput::OrderedOutput(int fd, size_t memoryCap) : out_(fd), cap_(memoryCap) {}

OrderedOutput::~OrderedOutput() {
  if (spillFd_ >= 0) ::close(spillFd_);
}

void OrderedOutput::Spill(Held& h, std::string_view data) {
  // The file is made at the first need; if that fails, the next call tries again.
  if (spillFd_ < 0) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/vextrel-held-XXXXXX";
    spillFd_ = ::mkstemp(tmpl.data());
    if (spillFd_ >= 0) {
      ::unlink(tmpl.c_str());
      ::fcntl(spillFd_, F_SETFD, FD_CLOEXEC);
    }
  }
  if (spillFd_ >= 0) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n =
          ::pwrite(spillFd_, data.data() + done, data.size() - done, spillEnd_ + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // spillEnd_ moves only when everything was written, so the next segment overwrites a partial
    // one.
    if (done == data.size()) {
      h.spilled.push_back({spillEnd_, data.size()});
      spillEnd_ += static_cast<off_t>(data.size());
      ++spillSegments_;
      spilledTotal_ += data.size();
      return;
    }
  }
  // No room on disk either: it waits in memory.
  h.memory.append(data);
  heldBytes_ += data.size();
}

void OrderedOutput::Add(uint64_t id, std::string_view data) {
  if (data.empty()) return;
  if (id == current_) {
    out_.Write(data);
    return;
  }
  Held& h = held_[id];
  // The cap is shared by all waiting files. Once a file has spilled, its later data goes to
  // Spill() too, since Next() writes its memory first.
  if (!h.spilled.empty() || heldBytes_ + data.size() > cap_) {
    Spill(h, data);
  } else {
    h.memory.append(data);
    heldBytes_ += data.size();
  }
}

void OrderedOutput::Next() {
  held_.erase(current_);
  // From here on Add() writes this file's output directly, so what waited has to go out within
  // this call.
  ++current_;
  auto it = held_.find(current_);
  if (it == held_.end()) return;
  Held& h = it->second;
  out_.Write(h.memory);
  heldBytes_ -= h.memory.size();
  if (!h.spilled.empty()) {
    std::unique_ptr<char[]> buf(new char[1u << 20]);
    for (const auto& [off, len] : h.spilled) {
      for (size_t done = 0; done < len;) {
        ssize_t n = ::pread(spillFd_, buf.get(), std::min<size_t>(len - done, 1u << 20),
                            off + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out_.Write(std::string_view(buf.get(), static_cast<size_t>(n)));
        done += static_cast<size_t>(n);
      }
    }
    spillSegments_ -= h.spilled.size();
    // spillEnd_ is reset only if the truncation worked; otherwise new segments go on after the old
    // end.
    if (spillSegments_ == 0) {
      // Nothing waits on disk: the file starts again from nothing.
      if (::ftruncate(spillFd_, 0) == 0) spillEnd_ = 0;
    }
  }
  held_.erase(it);
}

}  // namespace vextrel::batch

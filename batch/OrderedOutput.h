// The output of many files in input order, and a file descriptor written in full.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vextrel::batch {

// Writes everything it is given to a file descriptor (retrying short writes). Once a write
// failed, later writes fail at once: Error() is the errno of the first failure, 0 for none.
class OutFile {
 public:
  explicit OutFile(int fd) : fd_(fd) {}
  bool Write(std::string_view s);
  int Error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// The output of many files, in input order: the current file's output goes out as it
// comes; the output of files after it waits, in memory up to a cap and in a temporary file
// beyond it, until their turn.
class OrderedOutput {
 public:
  OrderedOutput(int fd, size_t memoryCap);
  ~OrderedOutput();
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  // Output of the file numbered id (numbers count from 0 in input order).
  void Add(uint64_t id, std::string_view data);
  // The current file is complete: the next one's waiting output goes out.
  void Next();
  // The errno of the first failed write to the output (0: none); what follows is dropped.
  int WriteError() const { return out_.Error(); }
  // Bytes waiting in memory and in the temporary file.
  size_t HeldInMemory() const { return heldBytes_; }
  uint64_t Spilled() const { return spilledTotal_; }

 private:
  struct Held {
    std::string memory;
    std::vector<std::pair<off_t, size_t>> spilled;  // after memory, in order
  };
  void Spill(Held& h, std::string_view data);

  OutFile out_;
  size_t cap_;
  uint64_t current_ = 0;
  std::unordered_map<uint64_t, Held> held_;
  size_t heldBytes_ = 0;
  int spillFd_ = -1;
  off_t spillEnd_ = 0;
  size_t spillSegments_ = 0;
  uint64_t spilledTotal_ = 0;
};

}  // namespace vextrel::batch

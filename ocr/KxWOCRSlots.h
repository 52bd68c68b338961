// Recognition slots: how many pictures are decoded and recognized at once. Recognition takes
// a core for a second or more a page, so the pages of every document a run reads share the
// machine's cores: a thread takes a slot for each picture it recognizes and gives it back
// after.
//
// A process has its own slots, one per core. A worker pool makes shared ones before it forks
// its workers (memory the forks share), so that a document may recognize as many pages at
// once as there are cores while the workers together stay at about the core count. A slot
// records the process that holds it: the slots of a worker that died are taken back by the
// parent (Reclaim), none is lost.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace vextrel {

class TOcrSlots {
 public:
  static constexpr int kMaxSlots = 256;
  // Waiters whose turn is kept (more wait in the order of their wake-ups).
  static constexpr int kMaxWaiters = 512;

  // count slots (1 .. kMaxSlots); shared: in memory that processes forked later share.
  TOcrSlots(int count, bool shared);
  ~TOcrSlots();
  TOcrSlots(const TOcrSlots&) = delete;
  TOcrSlots& operator=(const TOcrSlots&) = delete;

  int Count() const;
  // Takes a free slot for this process (waiting until one is free) and returns its number.
  // Of those waiting, the one with the most work (its picture's size, say) goes first, and
  // among equals the one that came first: the longest pages of a run start early and the
  // short ones fill the gaps at the end, which the run would otherwise wait on.
  int Acquire(uint64_t work = 0);
  void Release(int slot);
  // Gives back the slots held by process owner, which has ended; returns how many it held.
  int Reclaim(pid_t owner);
  // Slots taken (by every process that shares them), and waiters whose turn is kept.
  int InUse() const;
  int Waiting() const;

 private:
  struct Table;
  Table* table_ = nullptr;
  bool mapped_ = false;
};

// The slots this process's recognition takes: its own (one per core), or those a worker pool
// made, set in the worker after the fork. nullptr returns to the process's own.
TOcrSlots& CurrentOcrSlots();
void UseOcrSlots(TOcrSlots* slots);

// Holds a slot of CurrentOcrSlots() while it lives (work: as for Acquire). A thread that
// already holds one does not take another (so nested holders cannot wait on themselves).
class TOcrSlot {
 public:
  explicit TOcrSlot(uint64_t work = 0);
  ~TOcrSlot();
  TOcrSlot(const TOcrSlot&) = delete;
  TOcrSlot& operator=(const TOcrSlot&) = delete;

 private:
  TOcrSlots* slots_ = nullptr;
  int slot_ = -1;
};

}  // namespace vextrel

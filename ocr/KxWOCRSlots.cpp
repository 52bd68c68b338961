#include "ocr/KxWOCRSlots.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <new>

#include "framework/Exceptions.h"
#include "ocr/KxWOCR.h"

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

namespace vextrel {

// Lock-free words only: the table may live in memory several processes map.
struct TOcrSlots::Table {
  std::atomic<uint32_t> released{0};  // counts releases; waiters sleep on it
  int32_t count = 0;
  std::atomic<int32_t> owner[kMaxSlots];  // 0 free, else the holder's process id
  // The waiters' turns: 0 free, else work << 32 | (0xFFFFFFFF - ticket), the largest first;
  // each with its process id, so that a dead worker's turns are taken back.
  std::atomic<uint32_t> tickets{0};
  std::atomic<uint64_t> turn[kMaxWaiters];
  std::atomic<int32_t> waiter[kMaxWaiters];
};

static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "slots shared between processes need lock-free words");

namespace {

// Sleeps until *word is no longer seen or the timeout passes (or a spurious wake).
void WaitChange(std::atomic<uint32_t>& word, uint32_t seen) {
#ifdef __linux__
  // Not a private futex: the word may be in memory another process maps.
  timespec timeout{0, 100 * 1000 * 1000};
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, seen, &timeout, nullptr, 0);
#else
  if (word.load() == seen) {
    timespec pause{0, 2 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
#endif
}

void WakeWaiters(std::atomic<uint32_t>& word, int count) {
  word.fetch_add(1, std::memory_order_release);
#ifdef __linux__
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, count, nullptr, nullptr, 0);
#else
  (void)count;
#endif
}

}  // namespace

TOcrSlots::TOcrSlots(int count, bool shared) {
  count = std::clamp(count, 1, kMaxSlots);
  void* memory = nullptr;
  if (shared) {
    memory = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw Exception("Out of memory for the recognition slots", TErrorKind::Limit);
    mapped_ = true;
  } else {
    memory = ::operator new(sizeof(Table));
  }
  table_ = new (memory) Table();
  table_->count = count;
  for (auto& o : table_->owner) o.store(0, std::memory_order_relaxed);
  for (auto& t : table_->turn) t.store(0, std::memory_order_relaxed);
  for (auto& w : table_->waiter) w.store(0, std::memory_order_relaxed);
}

TOcrSlots::~TOcrSlots() {
  table_->~Table();
  if (mapped_) ::munmap(table_, sizeof(Table));
  else ::operator delete(table_);
}

int TOcrSlots::Count() const { return table_->count; }

int TOcrSlots::Acquire(uint64_t work) {
  const int32_t me = int32_t(::getpid());
  Table& t = *table_;
  // A process's own table that names another process was copied by a fork: the threads that
  // held those slots or waited for them do not exist here.
  auto stale = [&](int32_t pid) { return pid != 0 && !mapped_ && pid != me; };
  auto takeFree = [&]() {
    for (int i = 0; i < t.count; ++i) {
      int32_t expected = t.owner[i].load(std::memory_order_relaxed);
      if (expected != 0 && !stale(expected)) continue;
      if (t.owner[i].compare_exchange_strong(expected, me, std::memory_order_acquire)) return i;
    }
    return -1;
  };
  // Whether a waiter other than entry mine waits with a turn before key.
  auto before = [&](int mine, uint64_t key) {
    for (int w = 0; w < kMaxWaiters; ++w)
      if (w != mine && t.turn[w].load(std::memory_order_acquire) > key &&
          !stale(t.waiter[w].load(std::memory_order_relaxed)))
        return true;
    return false;
  };
  if (!before(-1, 0)) {
    const int slot = takeFree();
    if (slot >= 0) return slot;
  }
  const uint64_t key = (std::min<uint64_t>(work, 0x7FFFFFFF) + 1) << 32 |
                       (0xFFFFFFFFu - t.tickets.fetch_add(1, std::memory_order_relaxed));
  int mine = -1;
  for (;;) {
    const uint32_t seen = t.released.load(std::memory_order_acquire);
    // An entry is claimed by its process id, then given the turn; one whose turn is not kept
    // (all taken) takes what the kept ones leave.
    for (int w = 0; w < kMaxWaiters && mine < 0; ++w) {
      int32_t expected = t.waiter[w].load(std::memory_order_relaxed);
      if (expected != 0 && !stale(expected)) continue;
      if (t.waiter[w].compare_exchange_strong(expected, me, std::memory_order_acq_rel)) {
        t.turn[w].store(key, std::memory_order_release);
        mine = w;
      }
    }
    if (!before(mine, mine < 0 ? 0 : key)) {
      const int slot = takeFree();
      if (slot >= 0) {
        if (mine >= 0) {
          t.turn[mine].store(0, std::memory_order_release);
          t.waiter[mine].store(0, std::memory_order_release);
          // The next in turn may find a slot free too.
          WakeWaiters(t.released, INT32_MAX);
        }
        return slot;
      }
    }
    WaitChange(t.released, seen);
  }
}

void TOcrSlots::Release(int slot) {
  if (slot < 0 || slot >= table_->count) return;
  table_->owner[slot].store(0, std::memory_order_release);
  // Every waiter looks: which of them is next depends on their turns.
  WakeWaiters(table_->released, INT32_MAX);
}

int TOcrSlots::Reclaim(pid_t owner) {
  if (owner <= 0) return 0;
  int freed = 0;
  for (int i = 0; i < table_->count; ++i) {
    int32_t expected = int32_t(owner);
    if (table_->owner[i].compare_exchange_strong(expected, 0, std::memory_order_release)) ++freed;
  }
  // Its waiting threads are gone too: their turns would hold everyone else back.
  bool turns = false;
  for (int w = 0; w < kMaxWaiters; ++w)
    if (table_->waiter[w].load(std::memory_order_acquire) == int32_t(owner)) {
      table_->turn[w].store(0, std::memory_order_release);
      table_->waiter[w].store(0, std::memory_order_release);
      turns = true;
    }
  if (freed > 0 || turns) WakeWaiters(table_->released, INT32_MAX);
  return freed;
}

int TOcrSlots::InUse() const {
  int n = 0;
  for (int i = 0; i < table_->count; ++i)
    if (table_->owner[i].load(std::memory_order_relaxed) != 0) ++n;
  return n;
}

int TOcrSlots::Waiting() const {
  int n = 0;
  for (int w = 0; w < kMaxWaiters; ++w)
    if (table_->turn[w].load(std::memory_order_relaxed) != 0) ++n;
  return n;
}

namespace {

std::atomic<TOcrSlots*> chosen{nullptr};
thread_local int held = 0;

}  // namespace

TOcrSlots& CurrentOcrSlots() {
  if (TOcrSlots* s = chosen.load(std::memory_order_acquire)) return *s;
  static TOcrSlots own(OcrThreads(), false);
  return own;
}

void UseOcrSlots(TOcrSlots* slots) { chosen.store(slots, std::memory_order_release); }

TOcrSlot::TOcrSlot(uint64_t work) {
  if (held++ > 0) return;
  slots_ = &CurrentOcrSlots();
  slot_ = slots_->Acquire(work);
}

TOcrSlot::~TOcrSlot() {
  --held;
  if (slots_) slots_->Release(slot_);
}

}  // namespace vextrel

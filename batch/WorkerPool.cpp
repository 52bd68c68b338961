#include "batch/WorkerPool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "batch/OrderedOutput.h"
#include "framework/Exceptions.h"
#include "ocr/KxWOCR.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEXTREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEXTREL_ASAN 1
#endif
#endif

namespace vextrel::batch {

namespace {

// Records a worker sends: a kind byte, a 32-bit length, the bytes. A file's output records
// come as the work writes them; its result (AppendResult) follows in result records and a
// done record, which holds a byte that says the worker leaves after it and the result's end.
// Output the work wrote into the memory shared with the host comes as a shared record: its
// position and length (u64 each).
enum : char { kRecordOutput = 'O', kRecordResult = 'R', kRecordDone = 'D', kRecordShared = 'S' };
constexpr size_t kRecordHead = 5;
constexpr size_t kMaxRecord = 1u << 20;
constexpr uint64_t kTakenBack = uint64_t(1) << 63;
// The process id of a worker a sibling is starting, until its own is known: none that a
// process can have, so that it names no process if used.
constexpr pid_t kUnknownPid = INT_MAX;

#if defined(VEXTREL_ASAN) || !(defined(__x86_64__) || defined(__aarch64__))
// A sanitizer's runtime keeps its own account of the processes forked (and the order of the
// raw clone's arguments differs on other machines): one fork each.
constexpr bool kCanStartTogether = false;
#else
constexpr bool kCanStartTogether = true;
#endif

void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
uint32_t GetU32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void AppendRecord(std::string& out, char kind, std::string_view data) {
  out.push_back(kind);
  PutU32(out, static_cast<uint32_t>(data.size()));
  out.append(data);
}

bool WriteAll(int fd, std::string_view s) { return OutFile(fd).Write(s); }

// Resident memory of this process in bytes (0 when unknown).
long long ResidentBytes() {
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  long long size = 0, resident = 0;
  if (std::sscanf(buf, "%lld %lld", &size, &resident) != 2) return 0;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Sends n bytes with a descriptor beside them.
ssize_t SendWithFd(int socket, const char* data, size_t n, int fd) {
  iovec iov = {const_cast<char*>(data), n};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  return ::sendmsg(socket, &msg, MSG_NOSIGNAL);
}

// Reads like read(), keeping the descriptors that came along in fds.
ssize_t ReceiveWithFds(int socket, char* buf, size_t size, std::deque<int>& fds) {
  iovec iov = {buf, size};
  alignas(cmsghdr) char control[CMSG_SPACE(16 * sizeof(int))];
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      fds.push_back(fd);
    }
  }
  return n;
}

// Closes every descriptor above the standard ones but keep1 and keep2.
void CloseInheritedFds(int keep1, int keep2) {
  const int lo = std::min(keep1, keep2), hi = std::max(keep1, keep2);
  auto closeRange = [](int first, int last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0)
      return;
    for (int fd = first; fd <= last && fd < 65536; ++fd) ::close(fd);
  };
  closeRange(3, lo - 1);
  closeRange(lo + 1, hi - 1);
  closeRange(hi + 1, INT_MAX);
}

// A worker's request socket and result pipe, close-on-exec; false with the reason in error.
// Requests go through a socket, so that writing to a worker that has died is an error and
// not a SIGPIPE for a host that did not ignore it.
bool OpenChannels(int req[2], int res[2], std::string& error) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, req) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (::pipe2(res, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(req[0]);
    ::close(req[1]);
    return false;
  }
  return true;
}

}  // namespace

WorkerPool::WorkerPool(Settings settings, Work work) : settings_(settings), work_(std::move(work)) {
  settings_.workers = std::max(1, settings_.workers);
  settings_.queueDepth = std::max(1, settings_.queueDepth);
  settings_.filesPerWorker = std::max(1LL, settings_.filesPerWorker);
  workers_.resize(static_cast<size_t>(settings_.workers));
  outgoing_.resize(workers_.size());
  outgoingEnds_.resize(workers_.size());
  void* m = ::mmap(nullptr, SharedBytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m != MAP_FAILED) {
    gates_ = static_cast<std::atomic<uint64_t>*>(m);
    for (size_t i = 0; i < workers_.size(); ++i) new (&gates_[i]) std::atomic<uint64_t>(0);
    pids_ = reinterpret_cast<int32_t*>(gates_ + workers_.size());
  } else {
    settings_.queueDepth = 1;  // nothing can be taken back: queue nothing behind a file
  }
  settings_.startTogether = settings_.startTogether && kCanStartTogether && pids_;
  if (settings_.sharedOutputBytes > 0) {
    settings_.sharedOutputBytes = (settings_.sharedOutputBytes + 4095) / 4096 * 4096;
    void* out = ::mmap(nullptr, workers_.size() * SharedOutputStride(), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (out != MAP_FAILED) {
      sharedOutput_ = static_cast<char*>(out);
      for (size_t i = 0; i < workers_.size(); ++i) {
        new (&SharedOutputOf(i)->written) std::atomic<uint64_t>(0);
        new (&SharedOutputOf(i)->taken) std::atomic<uint64_t>(0);
      }
    } else {
      settings_.sharedOutputBytes = 0;
    }
  }
  try {
    ocrSlots_ = std::make_unique<TOcrSlots>(OcrThreads(), true);
  } catch (const Exception&) {
    // Without shared slots each worker recognizes on its own slots.
  }
}

WorkerPool::~WorkerPool() {
  Stop();
  if (gates_) ::munmap(gates_, SharedBytes());
  if (sharedOutput_) ::munmap(sharedOutput_, workers_.size() * SharedOutputStride());
}

void WorkerPool::ResetSharedOutput(size_t slot) {
  if (SharedOutput* out = SharedOutputOf(slot)) {
    out->written.store(0);
    out->taken.store(0);
  }
}

void WorkerPool::Stop() {
  // Idle workers leave when their requests close; busy ones are ended.
  for (Worker& w : workers_) {
    Settle(w);
    if (w.pid >= 0 && !w.queue.empty()) ::kill(w.pid, SIGKILL);
  }
  EndWorkers();
  for (std::string& out : outgoing_) out.clear();
  for (std::vector<size_t>& ends : outgoingEnds_) ends.clear();
  waiting_.clear();
  held_.clear();
  outstanding_ = 0;
}

void WorkerPool::EndWorkers() {
  // Every worker is told first and waited for after: they leave side by side (a worker
  // forked from a large host takes a while to tear down).
  std::vector<pid_t> idle;  // holding no recognition slot
  for (Worker& w : workers_) {
    Settle(w);
    if (w.pid < 0) continue;
    CloseRequests(w);
    if (w.fromWorker >= 0) ::close(w.fromWorker);
    w.fromWorker = -1;
    if (w.queue.empty()) idle.push_back(w.pid);
  }
  if (settings_.reapAside && !idle.empty()) {
    try {
      std::thread([idle] {
        for (pid_t pid : idle)
          while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
          }
      }).detach();
      for (Worker& w : workers_)
        if (w.pid >= 0 && w.queue.empty()) w = Worker();
    } catch (const std::system_error&) {
      // No thread to be had: they are waited for here.
    }
  }
  for (Worker& w : workers_) {
    if (w.pid < 0) continue;
    while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (ocrSlots_) ocrSlots_->Reclaim(w.pid);
    w = Worker();
  }
}

void WorkerPool::Hold(uint64_t id, bool hold) {
  if (hold) held_.insert(id);
  else held_.erase(id);
}

void WorkerPool::Submit(Task task) {
  waiting_.push_back(std::move(task));
  ++outstanding_;
  Dispatch();
}

void WorkerPool::Submit(std::vector<Task> tasks) {
  for (Task& t : tasks) waiting_.push_back(std::move(t));
  outstanding_ += tasks.size();
  Dispatch();
}

bool WorkerPool::Known(Worker& w) {
  if (!w.unknown) return true;
  const int32_t pid = __atomic_load_n(&pids_[IndexOf(w)], __ATOMIC_ACQUIRE);
  if (pid <= 0) return false;
  w.pid = pid;
  w.unknown = false;
  return true;
}

void WorkerPool::Settle(Worker& w) {
  while (w.pid >= 0 && !Known(w)) {
    // Its id is written before it runs, so nothing comes from it first: its results close
    // when the sibling that was to start it could not.
    pollfd f = {w.fromWorker, POLLIN, 0};
    ::poll(&f, 1, 1);
    if (Known(w) || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[512];
    const ssize_t n = ::read(w.fromWorker, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      if (Known(w)) break;
      ::close(w.fromWorker);
      CloseRequests(w);
      w = Worker();
    }
  }
}

void WorkerPool::CloseRequests(Worker& w) {
  w.closing = true;
  if (w.toWorker >= 0) ::close(w.toWorker);
  w.toWorker = -1;
}

void WorkerPool::CloseHostEnds() {
  for (Worker& w : workers_) {
    if (w.toWorker >= 0) ::close(w.toWorker);
    if (w.fromWorker >= 0) ::close(w.fromWorker);
  }
}

bool WorkerPool::Spawn(Worker& w) {
  int req[2], res[2];
  if (!OpenChannels(req, res, spawnError_)) return false;
  static std::atomic<uint64_t> noGate;
  std::atomic<uint64_t>& gate = gates_ ? gates_[IndexOf(w)] : noGate;
  gate.store(0);
  ResetSharedOutput(IndexOf(w));
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(req[1]);
    ::close(res[0]);
    // The other workers' pipes stay theirs: a worker holding them would keep a dead
    // sibling's results open.
    CloseHostEnds();
    RunWorker(req[0], res[1], gate, IndexOf(w));
  }
  ::close(req[0]);
  ::close(res[1]);
  if (pid < 0) {
    spawnError_ = std::strerror(errno);
    ::close(req[1]);
    ::close(res[0]);
    return false;
  }
  w = Worker();
  w.pid = pid;
  w.toWorker = req[1];
  w.fromWorker = res[0];
  ++started_;
  return true;
}

bool WorkerPool::SpawnTogether(const std::vector<size_t>& slots) {
  struct Ends {
    int requests, results;  // the worker's
  };
  std::vector<Ends> ends;
  std::vector<size_t> group;
  for (size_t slot : slots) {
    int req[2], res[2];
    if (!OpenChannels(req, res, spawnError_)) break;
    Worker& w = workers_[slot];
    w = Worker();
    w.pid = kUnknownPid;
    w.unknown = true;
    w.toWorker = req[1];
    w.fromWorker = res[0];
    gates_[slot].store(0);
    ResetSharedOutput(slot);
    __atomic_store_n(&pids_[slot], 0, __ATOMIC_RELEASE);
    ends.push_back({req[0], res[1]});
    group.push_back(slot);
  }
  if (group.empty()) return false;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The first of the group starts the second and the third, each of those two more, and
    // so on: with CLONE_PARENT they are children of the host, as if it had forked them, and
    // each one's id is in pids_ before it runs. A process that has just been forked has one
    // thread, so the raw clone leaves no lock of another thread held.
    size_t me = 0;
    for (bool made = true; made;) {
      made = false;
      for (size_t c = 2 * me + 1; c <= 2 * me + 2 && c < group.size(); ++c) {
        const long r = ::syscall(SYS_clone, CLONE_PARENT | CLONE_PARENT_SETTID | SIGCHLD, nullptr,
                                 &pids_[group[c]], nullptr, 0);
        if (r == 0) {
          me = c;
          made = true;
          break;
        }
      }
    }
    for (size_t i = 0; i < ends.size(); ++i) {
      if (i == me) continue;
      ::close(ends[i].requests);
      ::close(ends[i].results);
    }
    CloseHostEnds();
    RunWorker(ends[me].requests, ends[me].results, gates_[group[me]], group[me]);
  }
  for (const Ends& e : ends) {
    ::close(e.requests);
    ::close(e.results);
  }
  if (pid < 0) {
    spawnError_ = std::strerror(errno);
    for (size_t slot : group) {
      Worker& w = workers_[slot];
      ::close(w.toWorker);
      ::close(w.fromWorker);
      w = Worker();
    }
    return false;
  }
  Worker& first = workers_[group[0]];
  first.pid = pid;
  first.unknown = false;
  started_ += group.size();
  return true;
}

void WorkerPool::RunWorker(int requests, int results, std::atomic<uint64_t>& gate, size_t slot) {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) std::_Exit(0);
  if (settings_.closeInherited) CloseInheritedFds(requests, results);
  if (ocrSlots_) UseOcrSlots(ocrSlots_.get());
#if !defined(VEXTREL_ASAN)
  // The address-space limit stands for the memory limit (the sanitizer runtime reserves far
  // more address space than it uses, so sanitizer builds go without it).
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(settings_.maxMemoryMB) * 1024 * 1024;
  ::setrlimit(RLIMIT_AS, &rl);
#endif
  const long long baseline = ResidentBytes();
  const long long growthLimit = settings_.memoryGrowthMB * 1024 * 1024;
  const std::string outOfMemory =
      Format("Out of memory (the file needs more than %d MB)", {static_cast<int64_t>(settings_.maxMemoryMB)});
  std::string in;
  size_t inPos = 0;
  std::string out;
  char buf[65536];
  std::deque<int> fds;  // descriptors that came with the requests, in their order
  for (;;) {
    // The next request (AppendTask).
    Task task;
    for (;;) {
      const size_t used = ParseTask(std::string_view(in).substr(inPos), task);
      if (used > 0) {
        inPos += used;
        break;
      }
      if (inPos > 0) {
        in.erase(0, inPos);
        inPos = 0;
      }
      ssize_t n = ReceiveWithFds(requests, buf, sizeof buf, fds);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::_Exit(0);  // no more work
      in.append(buf, static_cast<size_t>(n));
    }
    if (task.fd == kFdFollows) {
      // A request's descriptor comes with its first byte, so it is here by now.
      task.fd = -1;
      if (!fds.empty()) {
        task.fd = fds.front();
        fds.pop_front();
      }
    }
    // The gate holds the request begun last, or the last of those the parent took back
    // while this worker was busy (they go to another worker).
    bool takenBack = false;
    for (uint64_t prev = gate.load();;) {
      if ((prev & kTakenBack) && task.seq <= (prev & ~kTakenBack)) {
        takenBack = true;
        break;
      }
      if (gate.compare_exchange_weak(prev, task.seq)) break;
    }
    if (takenBack) {
      if (task.fd >= 0) ::close(task.fd);
      continue;
    }

    bool lost = false;  // the parent is gone
    SharedOutput* shared = SharedOutputOf(slot);
    const uint64_t room = settings_.sharedOutputBytes;
    Writer write = [&](std::string_view s) {
      if (shared && !s.empty() && s.size() <= room) {
        // Where it fits whole after what the host has not taken yet (at the start again when
        // it would run past the end).
        const uint64_t from = shared->written.load(std::memory_order_relaxed);
        const uint64_t taken = shared->taken.load(std::memory_order_acquire);
        uint64_t at = from;
        if (room - at % room < s.size()) at += room - at % room;
        if (at + s.size() - taken <= room) {
          std::memcpy(shared->Bytes() + at % room, s.data(), s.size());
          shared->written.store(at + s.size(), std::memory_order_release);
          char where[16];
          const uint64_t length = s.size();
          std::memcpy(where, &at, 8);
          std::memcpy(where + 8, &length, 8);
          AppendRecord(out, kRecordShared, std::string_view(where, sizeof where));
          if (out.size() >= kMaxRecord) {
            lost = lost || !WriteAll(results, out);
            out.clear();
          }
          return;
        }
      }
      while (!s.empty()) {
        std::string_view part = s.substr(0, kMaxRecord);
        AppendRecord(out, kRecordOutput, part);
        s.remove_prefix(part.size());
        if (out.size() >= kMaxRecord) {
          lost = lost || !WriteAll(results, out);
          out.clear();
        }
      }
    };
    Result result;
    try {
      result = work_(task, write);
    } catch (const std::bad_alloc&) {
      result = {Outcome::kOutOfMemory, "Out of memory", TErrorKind::Limit};
    } catch (const std::exception& e) {
      result = {Outcome::kFailed, e.what(), ErrorKindOf(e)};
    }
    if (task.fd >= 0) ::close(task.fd);
    bool leave = false;
    if (result.outcome == Outcome::kOutOfMemory) {
      result.error = outOfMemory;
      leave = true;  // start afresh after running out
    }
    if (!leave && growthLimit > 0) {
      long long now = ResidentBytes();
      leave = now > 0 && baseline > 0 && now - baseline > growthLimit;
    }
    std::string encoded;
    AppendResult(encoded, result);
    result = Result();
    std::string_view rest = encoded;
    while (rest.size() > kMaxRecord) {
      AppendRecord(out, kRecordResult, rest.substr(0, kMaxRecord));
      rest.remove_prefix(kMaxRecord);
      if (out.size() >= kMaxRecord) {
        lost = lost || !WriteAll(results, out);
        out.clear();
      }
    }
    out.push_back(kRecordDone);
    PutU32(out, static_cast<uint32_t>(rest.size() + 1));
    out.push_back(leave ? 1 : 0);
    out.append(rest);
    if (lost || !WriteAll(results, out)) std::_Exit(0);
    out.clear();
    if (leave) std::_Exit(0);
  }
}

bool WorkerPool::Send(Worker& w, const Task& t) {
  std::string req;
  AppendTask(req, t);
  std::string_view rest = req;
  if (t.fd >= 0) {
    // The descriptor goes with the request's first byte.
    ssize_t n;
    do n = SendWithFd(w.toWorker, rest.data(), 1, t.fd);
    while (n < 0 && errno == EINTR);
    if (n != 1) return false;
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    ssize_t n = ::send(w.toWorker, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WorkerPool::Flush() {
  bool ok = true;
  for (Worker& w : workers_) {
    const size_t i = IndexOf(w);
    std::string& out = outgoing_[i];
    std::vector<size_t>& ends = outgoingEnds_[i];
    if (out.empty()) continue;
    size_t sent = 0;
    while (sent < out.size() && w.toWorker >= 0) {
      const ssize_t n = ::send(w.toWorker, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (sent < out.size()) {
      // It is gone (its end is seen when its results close): the tasks whose requests did
      // not reach it wholly wait again, in their order.
      const size_t reached =
          static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), sent) - ends.begin());
      for (size_t k = reached; k < ends.size() && !w.queue.empty(); ++k) {
        waiting_.push_front(std::move(w.queue.back()));
        w.queue.pop_back();
      }
      CloseRequests(w);
      ok = false;
    }
    out.clear();
    ends.clear();
  }
  return ok;
}

void WorkerPool::Dispatch() {
  do DispatchWaiting();
  while (!Flush());
}

void WorkerPool::DispatchWaiting() {
  const auto now = std::chrono::steady_clock::now();
  if (settings_.startTogether && waiting_.size() > 1) {
    // As many new workers as the waiting tasks would start one by one below.
    std::vector<size_t> free;
    size_t idle = 0;
    for (Worker& w : workers_) {
      if (w.pid < 0) free.push_back(IndexOf(w));
      else if (!w.closing && w.queue.empty()) ++idle;
    }
    const size_t want = waiting_.size() > idle ? std::min(free.size(), waiting_.size() - idle) : 0;
    if (want > 1) {
      free.resize(want);
      SpawnTogether(free);
    }
  }
  while (!waiting_.empty()) {
    // The worker with the shortest queue; a free slot gets a new worker. Nothing goes behind
    // a file that is taking long.
    Worker* best = nullptr;
    Worker* freeSlot = nullptr;
    for (Worker& w : workers_) {
      if (w.pid < 0) {
        if (!freeSlot) freeSlot = &w;
        continue;
      }
      if (w.closing || w.queue.size() >= static_cast<size_t>(settings_.queueDepth)) continue;
      if (!w.queue.empty() &&
          std::chrono::duration<double>(now - w.frontStarted).count() > settings_.rescueAfter)
        continue;
      if (!best || w.queue.size() < best->queue.size()) best = &w;
    }
    if ((!best || !best->queue.empty()) && freeSlot && Spawn(*freeSlot)) best = freeSlot;
    if (!best) return;
    Worker& w = *best;
    const size_t i = IndexOf(w);
    Task& t = waiting_.front();
    t.seq = nextSeq_++;
    if (t.fd >= 0) {
      // Its descriptor goes with the request's first byte: the requests queued before it go
      // first.
      if (!Flush()) continue;
      if (!Send(w, t)) {
        CloseRequests(w);  // it is gone; its end is seen when its results close
        continue;
      }
    } else {
      // Queued, and sent with the others for the worker once every task is placed.
      AppendTask(outgoing_[i], t);
      outgoingEnds_[i].push_back(outgoing_[i].size());
    }
    if (w.queue.empty()) w.frontStarted = std::chrono::steady_clock::now();
    w.queue.push_back(std::move(t));
    waiting_.pop_front();
    if (++w.given >= settings_.filesPerWorker) {
      if (!Flush()) continue;
      CloseRequests(w);
    }
  }
}

void WorkerPool::Parse(Worker& w, const OnOutput& onOutput, const OnDone& onDone) {
  w.input.erase(0, Parse(w, w.input, onOutput, onDone));
}

size_t WorkerPool::Parse(Worker& w, std::string_view input, const OnOutput& onOutput, const OnDone& onDone) {
  size_t p = 0;
  while (input.size() - p >= kRecordHead) {
    const uint32_t len = GetU32(input.data() + p + 1);
    if (input.size() - p - kRecordHead < len) break;
    const char kind = input[p];
    std::string_view data(input.data() + p + kRecordHead, len);
    p += kRecordHead + len;
    if (kind == kRecordShared) {
      SharedOutput* shared = SharedOutputOf(IndexOf(w));
      uint64_t at = 0, length = 0;
      if (!shared || data.size() != 16) continue;
      std::memcpy(&at, data.data(), 8);
      std::memcpy(&length, data.data() + 8, 8);
      const uint64_t room = settings_.sharedOutputBytes;
      if (!w.queue.empty() && length <= room && at % room + length <= room)
        onOutput(w.queue.front().id, std::string_view(shared->Bytes() + at % room, length));
      shared->taken.store(at + length, std::memory_order_release);
      continue;
    }
    if (w.queue.empty()) continue;  // nothing was asked
    if (kind == kRecordOutput) {
      onOutput(w.queue.front().id, data);
    } else if (kind == kRecordResult) {
      w.result.append(data);
    } else if (kind == kRecordDone && data.size() >= 1) {
      Result r;
      const bool whole =
          w.result.empty() ? ParseResult(data.substr(1), r) : ParseResult(w.result.append(data.substr(1)), r);
      std::string().swap(w.result);
      if (!whole) r = {Outcome::kCrashed, "The worker's result was cut short"};
      const uint64_t id = w.queue.front().id;
      w.queue.pop_front();
      held_.erase(id);
      w.frontStarted = std::chrono::steady_clock::now();
      --outstanding_;
      if (data[0]) {  // it leaves: what it holds goes to another worker
        w.left = true;
        CloseRequests(w);
      }
      onDone(id, std::move(r));
    }
  }
  return p;
}

void WorkerPool::Reap(Worker& w, const OnDone& onDone) {
  ::close(w.fromWorker);
  w.fromWorker = -1;
  CloseRequests(w);
  if (!Known(w)) {
    // The sibling that was to start it could not: it began none of its tasks, and the
    // workers after it start one by one.
    for (auto it = w.queue.rbegin(); it != w.queue.rend(); ++it) waiting_.push_front(std::move(*it));
    w = Worker();
    settings_.startTogether = false;
    return;
  }
  int status = 0;
  while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The recognition slots a worker that was killed or crashed held are free again.
  if (ocrSlots_) ocrSlots_->Reclaim(w.pid);
  std::deque<Task> queue = std::move(w.queue);
  const bool timedOut = w.timedOut, left = w.left;
  w = Worker();
  if (queue.empty()) return;
  // A worker that left on its own after its last done record had not begun the rest;
  // otherwise the front task ended it.
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !timedOut;
  if (!(clean && left)) {
    // Past the time or the memory a file may take is a limit; a reader that crashed on a
    // file gave up on its content.
    Result r;
    if (timedOut) {
      r = {Outcome::kTimedOut,
           Format("Timed out after %s seconds", {std::to_string(static_cast<long long>(settings_.timeout))}),
           TErrorKind::Limit};
    } else if (WIFSIGNALED(status)) {
      int sig = WTERMSIG(status);
      r = sig == SIGKILL ? Result{Outcome::kOutOfMemory, Format("Killed (signal %d; out of memory?)", {sig}),
                                  TErrorKind::Limit}
                         : Result{Outcome::kCrashed, Format("Crashed (signal %d: %s)", {sig, strsignal(sig)}),
                                  TErrorKind::Damaged};
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      r = {Outcome::kCrashed, Format("Worker failed with status %d", {WEXITSTATUS(status)}),
           TErrorKind::Damaged};
    } else {
      r = {Outcome::kCrashed, "The worker ended while reading the file", TErrorKind::Damaged};
    }
    const uint64_t id = queue.front().id;
    queue.pop_front();
    held_.erase(id);
    --outstanding_;
    onDone(id, std::move(r));
  }
  // The tasks behind it go first to the next worker, in their order.
  for (auto it = queue.rbegin(); it != queue.rend(); ++it) waiting_.push_front(std::move(*it));
}

void WorkerPool::FailWaiting(const std::string& error, const OnDone& onDone) {
  while (!waiting_.empty()) {
    const uint64_t id = waiting_.front().id;
    waiting_.pop_front();
    --outstanding_;
    onDone(id, {Outcome::kFailed, Format("Cannot start a worker: %s", {error}), TErrorKind::Limit});
  }
}

void WorkerPool::Poll(int waitMs, const OnOutput& onOutput, const OnDone& onDone, int wakeFd) {
  Dispatch();
  std::vector<pollfd> fds;
  std::vector<Worker*> owners;
  size_t heldWorkers = 0;
  for (Worker& w : workers_) {
    if (w.pid < 0) continue;
    if (!held_.empty() && !w.timedOut && !w.queue.empty() && held_.count(w.queue.front().id)) {
      ++heldWorkers;
      continue;
    }
    fds.push_back({w.fromWorker, POLLIN, 0});
    owners.push_back(&w);
  }
  if (fds.empty() && heldWorkers == 0) {
    if (!waiting_.empty()) FailWaiting(spawnError_.empty() ? "no worker" : spawnError_, onDone);
    return;
  }
  const size_t workerFds = fds.size();
  if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
  int ready = ::poll(fds.data(), fds.size(), waitMs);  // none but held workers: a wait
  if (ready > 0) {
    if (readBuffer_.empty()) readBuffer_.resize(size_t(1) << 18);
    for (size_t k = 0; k < workerFds; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Worker& w = *owners[k];
      ssize_t n = ::read(w.fromWorker, readBuffer_.data(), readBuffer_.size());
      if (n > 0) {
        std::string_view got(readBuffer_.data(), static_cast<size_t>(n));
        if (w.input.empty()) {
          // The whole records read are handed over from where they were read; the rest
          // waits for the bytes after it.
          got.remove_prefix(Parse(w, got, onOutput, onDone));
          w.input.assign(got);
        } else {
          w.input.append(got);
          Parse(w, onOutput, onDone);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        Parse(w, onOutput, onDone);
        Reap(w, onDone);
      }
    }
  }
  const auto now = std::chrono::steady_clock::now();
  for (Worker& w : workers_) {
    if (w.pid < 0 || w.queue.empty() || w.timedOut) continue;
    const double running = std::chrono::duration<double>(now - w.frontStarted).count();
    if (running > settings_.timeout) {
      if (!Known(w)) continue;  // not begun yet
      ::kill(w.pid, SIGKILL);
      w.timedOut = true;
    } else if (running > settings_.rescueAfter && w.queue.size() > 1) {
      Rescue(w);
    }
  }
  Dispatch();
}

void WorkerPool::Rescue(Worker& w) {
  if (!gates_) return;
  // Only while the worker is still on its front file: once it has begun the next, the
  // front is done and the rest waits no longer.
  uint64_t expected = w.queue.front().seq;
  if (!gates_[IndexOf(w)].compare_exchange_strong(expected, w.queue.back().seq | kTakenBack)) return;
  for (size_t i = w.queue.size() - 1; i >= 1; --i) waiting_.push_front(std::move(w.queue[i]));
  w.queue.resize(1);
}

}  // namespace vextrel::batch

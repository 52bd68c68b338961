// A pool of long-lived worker processes that read files one after another.
//
// Each worker is forked once and reads many files; it sends back each file's output as it
// comes and then its result (batch/Result.h). A file that crashes its worker, passes the timeout or the
// memory limit fails alone: the worker is replaced and the files queued behind it go to another. A worker is
// also replaced after a number of files and when its resident memory has grown past a limit, so a long run
// behaves like its start.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "batch/Result.h"
#include "ocr/KxWOCRSlots.h"

namespace vextrel::batch {

class WorkerPool {
 public:
  struct Settings {
    int workers = 1;
    double timeout = 120;             // seconds per file
    long long maxMemoryMB = 4096;     // address space of a worker
    long long filesPerWorker = 1000;  // then the worker is replaced
    long long memoryGrowthMB = 512;   // resident growth after which it is replaced
    // Files a worker holds at once: more than one saves it a wait for the parent between
    // files. A file queued behind one that takes longer than rescueAfter seconds is taken
    // back and given to another worker.
    int queueDepth = 8;
    double rescueAfter = 0.2;
    // A worker closes every descriptor it was forked with but its own pipes and the standard
    // ones (a server's: its clients' connections must end when the server closes them).
    bool closeInherited = false;
    // Workers needed at once start together: the host forks one, which starts the others
    // beside itself (children of the host all the same), a few levels deep. For a host whose
    // fork is dear (a large process: a Python interpreter), which then pays for one fork
    // however many workers start.
    bool startTogether = false;
    // Output of a worker goes through this much memory it shares with the host, where it has
    // room (a pipe copies it twice more, and the host reads on its own); 0: the pipe only.
    size_t sharedOutputBytes = 0;
    // The workers that were idle when the pool ends are waited for by a thread of their own,
    // not by the host, which goes on at once (a worker forked from a large host takes
    // milliseconds to tear down).
    bool reapAside = false;
  };
  // Runs in a worker: reads the task's document, writing output through write as it goes
  // (if the host wants output streamed) and returning the result. The worker is a fork of
  // the process that made the pool: the work has what the host set up before, its open
  // options among it. An exception it lets out is the file's error (a vextrel::Exception's
  // kind kept).
  using Work = std::function<Result(const Task& task, const Writer& write)>;
  using OnOutput = std::function<void(uint64_t id, std::string_view data)>;
  using OnDone = std::function<void(uint64_t id, Result&& result)>;

  WorkerPool(Settings settings, Work work);
  ~WorkerPool();  // ends every worker
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; it is handed to a worker as soon as one has room.
  void Submit(Task task);
  // Queues tasks in their order and hands them out together.
  void Submit(std::vector<Task> tasks);
  // Tasks submitted and not yet done.
  size_t Outstanding() const { return outstanding_; }
  // The number of tasks the pool keeps its workers busy with.
  size_t Capacity() const {
    return static_cast<size_t>(settings_.workers) * static_cast<size_t>(settings_.queueDepth);
  }
  // Waits up to waitMs for results and hands them over; a task's output comes before its
  // done call, in order. The wait also ends when wakeFd (the host's, >= 0) becomes readable;
  // the host reads it.
  void Poll(int waitMs, const OnOutput& onOutput, const OnDone& onDone, int wakeFd = -1);
  // Ends every worker at once (what they were reading is lost).
  void Stop();
  // While held, the output of task id is not read: its worker blocks once its pipe is full
  // (a host that cannot pass the output on as fast, say), the files queued behind it go to
  // other workers. Its time keeps running.
  void Hold(uint64_t id, bool hold);
  // Workers started so far (replacements included).
  uint64_t Started() const { return started_; }

 private:
  struct Worker {
    pid_t pid = -1;
    bool unknown = false;    // started by a sibling: its process id comes in pids_
    int toWorker = -1;       // request pipe, parent's end
    int fromWorker = -1;     // result pipe, parent's end
    std::deque<Task> queue;  // handed over and not done; the front one is being read
    long long given = 0;
    bool closing = false;  // takes no more tasks
    bool timedOut = false;
    bool left = false;  // said it leaves after its last done record
    std::chrono::steady_clock::time_point frontStarted;
    std::string input;   // bytes from the worker not yet parsed
    std::string result;  // the front task's result as far as it came
  };

  void Dispatch();
  // Places the waiting tasks (Dispatch, before Flush).
  void DispatchWaiting();
  size_t SharedBytes() const { return workers_.size() * (sizeof(std::atomic<uint64_t>) + sizeof(int32_t)); }
  // Takes back the files queued behind a slow one that the worker has not begun.
  void Rescue(Worker& w);
  size_t IndexOf(const Worker& w) const { return static_cast<size_t>(&w - workers_.data()); }
  bool Spawn(Worker& w);
  // In a new worker: closes the host's ends of every worker's pipes.
  void CloseHostEnds();
  // Starts workers in the free slots given, together (Settings::startTogether); false when
  // none could be started.
  bool SpawnTogether(const std::vector<size_t>& slots);
  // Whether the worker's process id is known (a worker started by a sibling: once the
  // sibling has made it).
  bool Known(Worker& w);
  // Waits until a worker started by a sibling exists or is known never to (its results
  // closed, what came from it dropped).
  void Settle(Worker& w);
  // Hands the requests queued by Dispatch to their workers; false when one could not take
  // them (the tasks it did not get are waiting again).
  bool Flush();
  [[noreturn]] void RunWorker(int requests, int results, std::atomic<uint64_t>& gate, size_t slot);
  // The memory a worker slot shares its output through (Settings::sharedOutputBytes): where
  // the worker has written up to and where the host has taken up to (positions that only
  // grow; the bytes at a position are at its remainder by the size), then the bytes.
  struct SharedOutput {
    alignas(64) std::atomic<uint64_t> written;
    alignas(64) std::atomic<uint64_t> taken;
    char* Bytes() { return reinterpret_cast<char*>(this) + 128; }
  };
  SharedOutput* SharedOutputOf(size_t slot) const {
    return sharedOutput_ ? reinterpret_cast<SharedOutput*>(sharedOutput_ + slot * SharedOutputStride())
                         : nullptr;
  }
  size_t SharedOutputStride() const { return 128 + settings_.sharedOutputBytes; }
  void ResetSharedOutput(size_t slot);
  bool Send(Worker& w, const Task& t);
  void CloseRequests(Worker& w);
  // Closes every worker's pipes, then waits for each to end.
  void EndWorkers();
  void Parse(Worker& w, const OnOutput& onOutput, const OnDone& onDone);
  // Hands over the whole records at the start of input; returns the bytes they took.
  size_t Parse(Worker& w, std::string_view input, const OnOutput& onOutput, const OnDone& onDone);
  void Reap(Worker& w, const OnDone& onDone);
  // Fails every queued task when no worker can be started.
  void FailWaiting(const std::string& error, const OnDone& onDone);

  Settings settings_;
  Work work_;
  std::vector<Worker> workers_;
  std::vector<char> readBuffer_;  // what Poll reads from the workers, one pool's own
  // One word per worker slot, shared with the workers: the request a worker has begun, or
  // (with kTakenBack added) the last of the requests queued behind it that the parent took
  // back, whichever came first.
  std::atomic<uint64_t>* gates_ = nullptr;
  // One process id per worker slot in the same shared memory: where a worker started by a
  // sibling has its id written as it is made (0 until then).
  int32_t* pids_ = nullptr;
  char* sharedOutput_ = nullptr;  // SharedOutput of each slot, one after the other
  // Requests queued for each worker by Dispatch, and where each of its tasks ends in them.
  std::vector<std::string> outgoing_;
  std::vector<std::vector<size_t>> outgoingEnds_;
  // The recognition slots the workers share: as many pages recognized at once, by all the
  // workers together, as the machine has cores.
  std::unique_ptr<TOcrSlots> ocrSlots_;
  uint64_t nextSeq_ = 1;
  std::deque<Task> waiting_;
  size_t outstanding_ = 0;
  uint64_t started_ = 0;
  std::string spawnError_;
  std::unordered_set<uint64_t> held_;
};

}  // namespace vextrel::batch

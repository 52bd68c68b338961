#include "cli/Batch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <unordered_set>

#include "batch/Inputs.h"
#include "batch/OrderedOutput.h"
#include "batch/WorkerPool.h"
#include "cli/OutputWriter.h"
#include "cli/Process.h"
#include "framework/Exceptions.h"

namespace vextrel::cli {

namespace {

using batch::Input;
using batch::InputWalker;
using batch::OrderedOutput;
using batch::Task;
using batch::WorkerPool;

volatile sig_atomic_t gStopSignal = 0;
void OnStopSignal(int sig) { gStopSignal = sig; }

// Files of the run by how they ended, for the closing summary.
struct Counts {
  uint64_t files = 0, read = 0, skipped = 0, failed = 0;
  uint64_t byOutcome[8] = {};
};

const char* FailureName(Outcome o) {
  switch (o) {
    case Outcome::kUnknown: return "not recognised";
    case Outcome::kUnsupported: return "reader not built in";
    case Outcome::kCrashed: return "crashed";
    case Outcome::kTimedOut: return "timed out";
    case Outcome::kOutOfMemory: return "out of memory";
    default: return "unreadable";
  }
}

std::string Summary(const Counts& c) {
  std::string s = "vextrel: " + std::to_string(c.files) + " files: " + std::to_string(c.read) + " read, " +
                  std::to_string(c.skipped) + " skipped, " + std::to_string(c.failed) + " failed";
  std::string kinds;
  for (Outcome o : {Outcome::kFailed, Outcome::kUnknown, Outcome::kUnsupported, Outcome::kCrashed,
                    Outcome::kTimedOut, Outcome::kOutOfMemory}) {
    uint64_t n = c.byOutcome[static_cast<int>(o)];
    if (!n) continue;
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(n) + " " + FailureName(o);
  }
  if (!kinds.empty()) s += " (" + kinds + ")";
  return s + "\n";
}

// Reads one file in a worker; into the output folder (the task's tag names the output file),
// under a temporary name that is renamed when the file was read (a file that failed leaves
// no output file).
FileResult ReadInto(const Options& o, const Task& task, const Writer& write) {
  const std::string& outPath = task.tag;
  if (outPath.empty()) return ProcessFile(o, task.path, write);
  const std::string tmp = TemporaryPath(outPath);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    size_t slash = tmp.find_last_of('/');
    if (slash != std::string::npos) MakeDirs(tmp.substr(0, slash));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0)
    return {Outcome::kFailed, Format("Cannot create file \"%s\". %s", {tmp, std::strerror(errno)}),
            TErrorKind::Unreadable};
  OutFile out(fd);
  FileResult r = ProcessFile(o, task.path, [&](std::string_view s) { out.Write(s); });
  int writeError = out.Error();
  if (::close(fd) != 0 && !writeError) writeError = errno;
  if (r.outcome == Outcome::kRead && writeError)
    r = {Outcome::kFailed, Format("Cannot write file \"%s\". %s", {tmp, std::strerror(writeError)}),
         TErrorKind::Unreadable};
  if (r.outcome == Outcome::kRead && ::rename(tmp.c_str(), outPath.c_str()) != 0)
    r = {Outcome::kFailed, Format("Cannot rename \"%s\". %s", {tmp, std::strerror(errno)}),
         TErrorKind::Unreadable};
  if (r.outcome != Outcome::kRead) ::unlink(tmp.c_str());
  return r;
}

struct Slot {
  Input input;
  std::string outPath;
  bool done = false;
  bool wrote = false;  // the worker sent output for it
  FileResult result;
};

}  // namespace

int RunBatch(const Options& o) {
  // -o is a folder of output files, except that JSON Lines go to one file unless -o names
  // a folder.
  const bool toFolder = !o.output.empty() && !(o.json && !IsFolderName(o.output));
  if (toFolder && !MakeDirs(o.output)) {
    ReportError(o.output, Format("Cannot create folder: %s", {std::strerror(errno)}));
    return 1;
  }
  int outFd = 1;
  if (!o.output.empty() && !toFolder) {
    outFd = ::open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) {
      ReportError(o.output, Format("Cannot create file: %s", {std::strerror(errno)}));
      return 1;
    }
  }
  const std::string outName = outFd == 1 ? "standard output" : o.output;
  Options workerOptions = o;
  workerOptions.readerThreads = 1;  // files run side by side
  workerOptions.inputs.clear();

  WorkerPool::Settings settings;
  settings.workers = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
  settings.timeout = o.timeout;
  settings.maxMemoryMB = o.maxMemoryMB;
  settings.filesPerWorker = o.workerFiles;
  settings.memoryGrowthMB = o.workerMemoryMB;
  // In a worker (a fork) each task's open options take the place of the run's.
  WorkerPool pool(settings, [&](const Task& t, const Writer& w) {
    static_cast<OpenOptions&>(workerOptions) = t.options;
    return ReadInto(workerOptions, t, w);
  });
  OrderedOutput out(outFd, static_cast<size_t>(o.maxPendingMB) << 20);
  // Output files handed out so far (by a hash of the path): two inputs that map to one name
  // never write over each other, the later one gets "NAME.2", "NAME.3", ...
  std::unordered_set<uint64_t> outPaths;
  auto uniqueOutPath = [&](const std::string& relative) {
    std::string path = OutputPath(o, relative);
    for (int n = 2; !outPaths.insert(std::hash<std::string>()(path)).second; ++n)
      path = OutputPath(o, relative + "." + std::to_string(n));
    return path;
  };
  InputWalker walker(o.inputs, o.recursive);

  // The files between the first not yet written and the last handed out. Past this many,
  // no more work is handed out until the first one is done.
  const size_t maxWindow = std::max<size_t>(8192, 4 * pool.Capacity());
  std::deque<Slot> window;
  uint64_t firstId = 0, nextId = 0;
  bool inputsDone = false;
  Counts counts;
  const bool progress = ::isatty(2);
  const auto started = std::chrono::steady_clock::now();
  auto lastProgress = started;
  // The number of files is known when the inputs are files, or once the walk is done.
  const bool filesOnly = !o.recursive;
  bool writeFailed = false;

  struct sigaction sa = {}, oldInt = {}, oldTerm = {}, oldHup = {};
  sa.sa_handler = OnStopSignal;
  ::sigaction(SIGINT, &sa, &oldInt);
  ::sigaction(SIGTERM, &sa, &oldTerm);
  ::sigaction(SIGHUP, &sa, &oldHup);

  auto slotOf = [&](uint64_t id) -> Slot& { return window[static_cast<size_t>(id - firstId)]; };
  auto onOutput = [&](uint64_t id, std::string_view data) {
    slotOf(id).wrote = true;
    if (!toFolder) out.Add(id, data);
  };
  auto onDone = [&](uint64_t id, FileResult&& result) {
    Slot& s = slotOf(id);
    s.done = true;
    s.result = std::move(result);
    const FileResult& r = s.result;
    if (r.outcome == Outcome::kCrashed || r.outcome == Outcome::kTimedOut ||
        r.outcome == Outcome::kOutOfMemory) {
      // The worker ended before writing the file's object or finishing its output file (a
      // reader that ran out of memory in the worker has written the object).
      if (toFolder) ::unlink(TemporaryPath(s.outPath).c_str());
      else if (o.json && !(r.outcome == Outcome::kOutOfMemory && s.wrote))
        out.Add(id, ErrorJsonLine(s.input.path, r.error, r.kind));
    }
  };
  auto finish = [&](const Slot& s) {
    ++counts.files;
    const Outcome oc = s.result.outcome;
    if (!s.result.warnings.empty()) {
      if (progress) std::fputs("\r\033[K", stderr);
      ReportWarnings(s.input.path, s.result.warnings);
    }
    if (oc == Outcome::kRead) {
      ++counts.read;
      return;
    }
    // In a folder walk, a file no reader recognises is no document: it is counted, and
    // reported only when asked for.
    if (oc == Outcome::kSkipped || (oc == Outcome::kUnknown && s.input.fromWalk)) {
      ++counts.skipped;
      if (oc == Outcome::kSkipped || !o.reportSkipped) return;
    } else {
      ++counts.failed;
      ++counts.byOutcome[static_cast<int>(oc)];
    }
    if (progress) std::fputs("\r\033[K", stderr);
    ReportError(s.input.path, s.result.error);
  };

  while (!gStopSignal && !writeFailed) {
    while (!inputsDone && window.size() < maxWindow && pool.Outstanding() < pool.Capacity()) {
      Slot s;
      if (!walker.Next(s.input)) {
        inputsDone = true;
        break;
      }
      const uint64_t id = nextId++;
      if (!s.input.error.empty()) {
        s.done = true;
        s.result = {Outcome::kFailed, s.input.error, s.input.errorKind};
        window.push_back(std::move(s));
        if (o.json && !toFolder)
          out.Add(id, ErrorJsonLine(window.back().input.path, window.back().result.error,
                                    window.back().result.kind));
        continue;
      }
      if (toFolder) {
        s.outPath = uniqueOutPath(s.input.relative);
        if (o.skipExisting && ::access(s.outPath.c_str(), F_OK) == 0) {
          s.done = true;
          s.result = {Outcome::kSkipped, ""};
          window.push_back(std::move(s));
          continue;
        }
      }
      window.push_back(std::move(s));
      Task task;
      task.id = id;
      task.path = window.back().input.path;
      task.options = workerOptions;
      task.tag = window.back().outPath;
      pool.Submit(std::move(task));
    }
    while (!window.empty() && window.front().done) {
      finish(window.front());
      window.pop_front();
      ++firstId;
      out.Next();
    }
    if (out.WriteError()) {
      writeFailed = true;
      break;
    }
    if (window.empty() && inputsDone) break;
    if (pool.Outstanding() > 0) pool.Poll(100, onOutput, onDone);
    if (progress) {
      auto now = std::chrono::steady_clock::now();
      if (now - lastProgress > std::chrono::milliseconds(100)) {
        lastProgress = now;
        const double seconds = std::chrono::duration<double>(now - started).count();
        std::string line = "\r\033[Kvextrel: " + std::to_string(counts.files);
        if (filesOnly || inputsDone) line += "/" + std::to_string(filesOnly ? o.inputs.size() : nextId);
        line += " files, " + std::to_string(counts.failed) + " failed";
        if (seconds > 0.5) {
          char rate[32];
          std::snprintf(rate, sizeof rate, ", %.1f files/s", static_cast<double>(counts.files) / seconds);
          line += rate;
        }
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
      }
    }
  }
  if (progress) std::fputs("\r\033[K", stderr);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::sigaction(SIGHUP, &oldHup, nullptr);
  if (gStopSignal) {
    // Interrupted: the workers end and leave no partial output file behind.
    pool.Stop();
    for (const Slot& s : window)
      if (!s.done && !s.outPath.empty()) ::unlink(TemporaryPath(s.outPath).c_str());
    ::signal(gStopSignal, SIG_DFL);
    ::raise(gStopSignal);
    return 128 + gStopSignal;
  }
  if (writeFailed) {
    // The output is gone: the run ends, and no file is left half written.
    pool.Stop();
    for (const Slot& s : window)
      if (!s.done && !s.outPath.empty()) ::unlink(TemporaryPath(s.outPath).c_str());
    ReportWriteError(outName, out.WriteError());
    if (outFd != 1) ::close(outFd);
    return 1;
  }
  if (outFd != 1 && ::close(outFd) != 0) {
    ReportWriteError(outName, errno);
    return 1;
  }
  if (counts.files > 1) OutFile(2).Write(Summary(counts));
  return counts.failed ? 1 : 0;
}

}  // namespace vextrel::cli

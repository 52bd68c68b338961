// The batch layer (worker pool, wire form, folder walk, ordered output) and the command
// line's batch mode (output folders, summaries).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "batch/Inputs.h"
#include "batch/OrderedOutput.h"
#include "batch/WorkerPool.h"
#include "builders/PalmDocWriter.h"
#include "framework/Exceptions.h"
#include "ocr/KxWOCR.h"
#include "ocr/KxWOCRSlots.h"

using namespace vextrel;
using namespace vextrel::batch;
using namespace vextrel::builders;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> v;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) v.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(v.begin(), v.end());
  return v;
}

// Runs a pool over tasks named by paths; the work writes "pid path" and does what the path
// says: "crash" aborts, "hang" never ends, "grow" keeps 64 MB.
struct PoolRun {
  std::map<uint64_t, std::string> output;
  std::map<uint64_t, Result> results;
  uint64_t started = 0;
};

// Polls the pool until its tasks are done (or a minute has passed), gathering their output
// and results.
void Drain(WorkerPool& pool, std::map<uint64_t, std::string>& output, std::map<uint64_t, Result>& results) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool.Outstanding() > 0 && std::chrono::steady_clock::now() < deadline)
    pool.Poll(
        100, [&](uint64_t id, std::string_view d) { output[id].append(d); },
        [&](uint64_t id, Result&& r) {
          EXPECT_EQ(results.count(id), 0u) << "done twice: " << id;
          results[id] = std::move(r);
        });
}

PoolRun RunPool(const WorkerPool::Settings& settings, const std::vector<std::string>& paths) {
  WorkerPool pool(settings, [](const Task& t, const Writer& write) -> Result {
    if (t.path == "crash") std::abort();
    if (t.path == "hang")
      for (;;) ::pause();
    if (t.path == "grow") {
      // Kept through a volatile pointer, which clang cannot drop with the allocation.
      static char* volatile grown;
      grown = static_cast<char*>(std::malloc(64u << 20));
      std::memset(grown, 1, 64u << 20);  // kept: the worker's memory has grown
    }
    write(std::to_string(::getpid()) + " " + t.path);
    return {};
  });
  PoolRun run;
  for (size_t i = 0; i < paths.size(); ++i) pool.Submit({i, paths[i]});
  Drain(pool, run.output, run.results);
  run.started = pool.Started();
  return run;
}

std::string PidOf(const std::string& output) { return output.substr(0, output.find(' ')); }

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vextrel-batch-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  struct Run {
    int status;
    std::string out, err;
  };
  Run Vextrel(const std::string& args) {
    std::string cmd = std::string("'") + VEXTREL_CLI_PATH + "' " + args + " >'" + Path("stdout") + "' 2>'" +
                      Path("stderr") + "'";
    int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(Path("stdout")), ReadFile(Path("stderr"))};
  }
  // Starts the command in the background, its output discarded; returns its process id.
  pid_t Start(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("vextrel")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execv(VEXTREL_CLI_PATH, argv.data());
      _exit(127);
    }
    return pid;
  }
  std::string dir_;
};

}  // namespace

TEST(WorkerPool, ACrashInTheMiddleOfALongRunFailsAlone) {
  WorkerPool::Settings s;
  s.workers = 2;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back(i == 150 ? "crash" : "f" + std::to_string(i));
  PoolRun run = RunPool(s, paths);
  ASSERT_EQ(run.results.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == 150) continue;
    EXPECT_EQ(run.results[i].outcome, Outcome::kRead) << i << " " << run.results[i].error;
    EXPECT_EQ(run.output[i].substr(run.output[i].find(' ') + 1), paths[i]);
  }
  EXPECT_EQ(run.results[150].outcome, Outcome::kCrashed);
  EXPECT_NE(run.results[150].error.find("Crashed (signal 6"), std::string::npos) << run.results[150].error;
  EXPECT_EQ(run.results[150].kind, vextrel::TErrorKind::Damaged);
  EXPECT_EQ(run.started, 3u);  // the two, and one in place of the one that crashed
}

TEST(WorkerPool, WorkersStartedTogetherAreTheHostsChildrenAndFailAlone) {
  // Started by one another, a few levels deep: each is a child of the host, a crash and a
  // timeout fail alone, and a pool ended while its workers start leaves none behind.
  WorkerPool::Settings s;
  s.workers = 7;
  s.timeout = 0.5;
  s.startTogether = true;
  const std::string host = std::to_string(::getpid());
  auto work = [](const Task& t, const Writer& write) -> Result {
    if (t.path == "crash") std::abort();
    if (t.path == "hang")
      for (;;) ::pause();
    write(std::to_string(::getpid()) + " " + std::to_string(::getppid()) + " " + t.path);
    return {};
  };
  {
    WorkerPool pool(s, work);
    std::vector<Task> tasks;
    for (uint64_t i = 0; i < 200; ++i) tasks.push_back({i, i == 50 ? "crash" : i == 120 ? "hang" : "f"});
    pool.Submit(std::move(tasks));
    std::map<uint64_t, std::string> output;
    std::map<uint64_t, Result> results;
    Drain(pool, output, results);
    ASSERT_EQ(results.size(), 200u);
    std::set<std::string> pids;
    for (uint64_t i = 0; i < 200; ++i) {
      if (i == 50 || i == 120) continue;
      ASSERT_EQ(results[i].outcome, Outcome::kRead) << i << " " << results[i].error;
      std::istringstream fields(output[i]);
      std::string pid, parent;
      fields >> pid >> parent;
      EXPECT_EQ(parent, host) << i;
      pids.insert(pid);
    }
    EXPECT_EQ(results[50].outcome, Outcome::kCrashed);
    EXPECT_EQ(results[120].outcome, Outcome::kTimedOut);
    EXPECT_GE(pids.size(), 7u);
    EXPECT_GE(pool.Started(), 8u);  // the seven, and one in place of the one that crashed
    EXPECT_LE(pids.size(), pool.Started());
  }
  for (int round = 0; round < 20; ++round) {
    WorkerPool pool(s, work);
    pool.Submit(std::vector<Task>(7, Task{0, "hang"}));
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(WorkerPool, OutputThroughSharedMemoryComesWholeAndInOrder) {
  // 4 KiB shared with each worker: pieces that fit go through it (wrapping round many
  // times), larger ones and those that find it full take the pipe, in their order.
  WorkerPool::Settings s;
  s.workers = 2;
  s.sharedOutputBytes = 4096;
  const size_t sizes[] = {1, 1000, 3000, 4096, 4097, 10000, 2500, 0, 700};
  // The task's number is its path.
  auto output = [&](uint64_t n) {
    std::vector<std::string> pieces;
    for (size_t k = 0; k < std::size(sizes); ++k)
      pieces.emplace_back(sizes[(n + k) % std::size(sizes)], static_cast<char>('a' + (n + k) % 26));
    return pieces;
  };
  WorkerPool pool(s, [&](const Task& t, const Writer& write) -> Result {
    for (const std::string& piece : output(std::stoull(t.path))) write(piece);
    return {};
  });
  std::vector<Task> tasks;
  for (uint64_t i = 0; i < 100; ++i) tasks.push_back({i, std::to_string(i)});
  pool.Submit(std::move(tasks));
  std::map<uint64_t, std::string> got;
  std::map<uint64_t, Result> results;
  Drain(pool, got, results);
  ASSERT_EQ(results.size(), 100u);
  for (uint64_t i = 0; i < 100; ++i) {
    EXPECT_EQ(results[i].outcome, Outcome::kRead);
    std::string expected;
    for (const std::string& piece : output(i)) expected += piece;
    EXPECT_TRUE(got[i] == expected) << i << ": " << got[i].size() << " bytes";
  }
}

TEST(WorkerPool, WorkersThatDieHoldingRecognitionSlotsGiveThemBack) {
  // More workers die holding a slot than there are slots: a slot lost with each would leave
  // the files after them waiting until they time out.
  WorkerPool::Settings s;
  s.workers = 2;
  s.timeout = 30;
  WorkerPool pool(s, [](const Task& t, const Writer&) -> Result {
    TOcrSlot slot;
    if (t.path == "crash") std::abort();
    return {};
  });
  std::vector<std::string> paths(size_t(OcrThreads()) + 2, "crash");
  paths.insert(paths.end(), {"a", "b", "c"});
  for (size_t i = 0; i < paths.size(); ++i) pool.Submit({i, paths[i]});
  std::map<uint64_t, Result> results;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (pool.Outstanding() > 0 && std::chrono::steady_clock::now() < deadline)
    pool.Poll(
        100, [](uint64_t, std::string_view) {}, [&](uint64_t id, Result&& r) { results[id] = std::move(r); });
  ASSERT_EQ(results.size(), paths.size());
  for (size_t i = paths.size() - 3; i < paths.size(); ++i)
    EXPECT_EQ(results[i].outcome, Outcome::kRead) << paths[i] << ": " << results[i].error;
}

TEST(WorkerPool, WorkersAreReplacedAfterTheirLimits) {
  // After a number of files.
  WorkerPool::Settings s;
  s.workers = 1;
  s.filesPerWorker = 3;
  std::vector<std::string> paths(10, "f");
  PoolRun run = RunPool(s, paths);
  ASSERT_EQ(run.results.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(run.results[i].outcome, Outcome::kRead);
    EXPECT_EQ(PidOf(run.output[i]) == PidOf(run.output[i - i % 3]), true) << i;
    if (i % 3 == 0 && i > 0) {
      EXPECT_NE(PidOf(run.output[i]), PidOf(run.output[i - 1])) << i;
    }
  }
  EXPECT_EQ(run.started, 4u);
  // After its memory has grown: the file after the one that grew it runs in a new worker,
  // and what was queued behind it is read, not failed.
  s.filesPerWorker = 1000;
  s.memoryGrowthMB = 16;
  run = RunPool(s, {"a", "b", "grow", "c", "d"});
  ASSERT_EQ(run.results.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(run.results[i].outcome, Outcome::kRead) << i;
  EXPECT_EQ(PidOf(run.output[0]), PidOf(run.output[2]));
  EXPECT_NE(PidOf(run.output[2]), PidOf(run.output[3]));
  EXPECT_EQ(PidOf(run.output[3]), PidOf(run.output[4]));
  // Past the timeout: the worker is ended and replaced.
  s.timeout = 0.5;
  run = RunPool(s, {"a", "hang", "b"});
  ASSERT_EQ(run.results.size(), 3u);
  EXPECT_EQ(run.results[1].outcome, Outcome::kTimedOut);
  EXPECT_EQ(run.results[1].kind, vextrel::TErrorKind::Limit);
  EXPECT_EQ(run.results[2].outcome, Outcome::kRead);
  EXPECT_NE(PidOf(run.output[0]), PidOf(run.output[2]));
}

TEST(WorkerPool, FilesQueuedBehindASlowOneGoToAnotherWorker) {
  // The slow file ends only when every other file is done (or after 60 s): files queued
  // behind it in its worker must be taken back and read by the other worker.
  char tmpl[] = "/tmp/vextrel-slow-XXXXXX";
  const std::string marker = std::string(mkdtemp(tmpl)) + "/all-done";
  WorkerPool::Settings s;
  s.workers = 2;
  WorkerPool pool(s, [&](const Task& t, const Writer& write) -> Result {
    if (t.path == "slow") {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!Exists(marker) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    write(t.path);
    return {};
  });
  const int fast = 40;
  pool.Submit({0, "slow"});
  for (int i = 1; i <= fast; ++i) pool.Submit({static_cast<uint64_t>(i), "fast"});
  std::vector<uint64_t> order;
  while (pool.Outstanding() > 0)
    pool.Poll(
        100, [](uint64_t, std::string_view) {},
        [&](uint64_t id, Result&& r) {
          EXPECT_EQ(r.outcome, Outcome::kRead);
          order.push_back(id);
          if (order.size() == static_cast<size_t>(fast)) WriteFile(marker, "");
        });
  ASSERT_EQ(order.size(), static_cast<size_t>(fast + 1));
  EXPECT_EQ(order.back(), 0u);  // the slow one last
  std::system(("rm -rf '" + marker.substr(0, marker.rfind('/')) + "'").c_str());
}

TEST(WorkerPool, AHeldTaskWaitsForItsReaderAndTheOthersGoOn) {
  // "big" writes more than a pipe holds; once held, its output stops coming and it does not
  // end, while the other files are read; released, all of it comes, in order.
  WorkerPool::Settings s;
  s.workers = 2;
  WorkerPool pool(s, [](const Task& t, const Writer& write) -> Result {
    if (t.path == "big")
      for (int i = 0; i < 64; ++i) write(std::string(64 << 10, static_cast<char>('a' + i % 26)));
    else write(t.path);
    return {};
  });
  pool.Submit({0, "big"});
  for (int i = 1; i <= 20; ++i) pool.Submit({static_cast<uint64_t>(i), "small"});
  std::string big;
  bool bigDone = false, held = false;
  size_t others = 0;
  auto onOutput = [&](uint64_t id, std::string_view data) {
    if (id != 0) return;
    big.append(data);
    if (!held) {
      pool.Hold(0, true);
      held = true;
    }
  };
  auto onDone = [&](uint64_t id, Result&& r) {
    EXPECT_EQ(r.outcome, Outcome::kRead);
    if (id == 0) bigDone = true;
    else ++others;
  };
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       others < 20 && std::chrono::steady_clock::now() < end;)
    pool.Poll(50, onOutput, onDone);
  EXPECT_EQ(others, 20u);
  for (int i = 0; i < 5; ++i) pool.Poll(50, onOutput, onDone);
  EXPECT_FALSE(bigDone);
  EXPECT_LT(big.size(), size_t(4) << 20);
  pool.Hold(0, false);
  while (pool.Outstanding() > 0) pool.Poll(100, onOutput, onDone);
  EXPECT_TRUE(bigDone);
  ASSERT_EQ(big.size(), size_t(4) << 20);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(big[size_t(i) * (64 << 10)], static_cast<char>('a' + i % 26)) << i;
}

TEST(WorkerPool, ADescriptorGoesWithItsTaskAndStaysTheHosts) {
  // Each task's descriptor reaches the work with it (a copy the worker closes), also when
  // tasks queue up in one worker; the host's own stays open.
  char tmpl[] = "/tmp/vextrel-fd-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::vector<int> fds;
  for (int i = 0; i < 6; ++i) {
    WriteFile(dir + "/" + std::to_string(i), "body " + std::to_string(i));
    fds.push_back(::open((dir + "/" + std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC));
  }
  WorkerPool::Settings s;
  s.workers = 1;
  WorkerPool pool(s, [](const Task& t, const Writer& write) -> Result {
    char buf[64];
    const ssize_t n = t.fd >= 0 ? ::pread(t.fd, buf, sizeof buf, 0) : -1;
    write(n > 0 ? std::string(buf, static_cast<size_t>(n)) : "none");
    return {};
  });
  for (int i = 0; i < 6; ++i) {
    Task t(static_cast<uint64_t>(i));
    if (i != 3) t.fd = fds[static_cast<size_t>(i)];
    pool.Submit(std::move(t));
  }
  std::map<uint64_t, std::string> out;
  while (pool.Outstanding() > 0)
    pool.Poll(
        100, [&](uint64_t id, std::string_view d) { out[id] += d; }, [](uint64_t, Result&&) {});
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(out[static_cast<uint64_t>(i)], i == 3 ? "none" : "body " + std::to_string(i));
  for (int fd : fds) {
    char c;
    EXPECT_EQ(::pread(fd, &c, 1, 0), 1);
    ::close(fd);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(OrderedOutput, HoldsLaterFilesWithinItsCapAndKeepsTheOrder) {
  char tmpl[] = "/tmp/vextrel-ordered-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    OrderedOutput out(fd, 1000);
    // Files 1..199 finish while file 0 is still being read.
    for (uint64_t id = 199; id >= 1; --id) {
      out.Add(id, std::string(50, static_cast<char>('a' + id % 26)));
      out.Add(id, "|");
      EXPECT_LE(out.HeldInMemory(), 1000u);
    }
    EXPECT_GT(out.Spilled(), 9000u);
    out.Add(0, "first|");
    for (uint64_t id = 0; id < 200; ++id) out.Next();
    // Beyond what was held, the order goes on.
    out.Add(201, "y");
    out.Add(200, "x");
    out.Next();
    out.Next();
  }
  expected = "first|";
  for (uint64_t id = 1; id < 200; ++id) expected += std::string(50, static_cast<char>('a' + id % 26)) + "|";
  expected += "xy";
  ::close(fd);
  EXPECT_EQ(ReadFile(tmpl), expected);
  ::unlink(tmpl);
}

// A result with something in every field, its text longer than one record of the pipe.
Result FullResult() {
  Result r(Outcome::kFailed, "Could not read the password protected file", TErrorKind::Password);
  r.type = "docx";
  r.truncated = true;
  r.text = std::u16string(3u << 19, u'x') + u"\u00E9\U0001F600";
  r.hasPages = true;
  r.pages = {u"one", u"", u"three"};
  r.hasLists = true;
  r.lists = {{"footnotes", u"a note\n"}, {"headers", u""}};
  r.properties = {{"Title", TKxWordSummaryInformation::pkString, "Fruit", 0},
                  {"Pages", TKxWordSummaryInformation::pkInteger, "", 12},
                  {"Created", TKxWordSummaryInformation::pkDate, "", 45000.5, -330},
                  {"LastSaved", TKxWordSummaryInformation::pkDate, "", 45001.5}};
  r.hasCover = true;
  r.cover = std::string("\x89PNG\0\x01", 6);
  r.warnings = {{TWarningKind::Incomplete, "page 2: cut short"}, {TWarningKind::Limit, ""}};
  return r;
}

void ExpectSame(const Result& a, const Result& b) {
  EXPECT_EQ(a.outcome, b.outcome);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.truncated, b.truncated);
  EXPECT_TRUE(a.text == b.text) << a.text.size() << " " << b.text.size();
  EXPECT_EQ(a.hasPages, b.hasPages);
  EXPECT_TRUE(a.pages == b.pages);
  EXPECT_EQ(a.hasLists, b.hasLists);
  EXPECT_TRUE(a.lists == b.lists);
  ASSERT_EQ(a.properties.size(), b.properties.size());
  for (size_t i = 0; i < a.properties.size(); ++i) {
    EXPECT_EQ(a.properties[i].name, b.properties[i].name);
    EXPECT_EQ(a.properties[i].kind, b.properties[i].kind);
    EXPECT_EQ(a.properties[i].s, b.properties[i].s);
    EXPECT_EQ(a.properties[i].number, b.properties[i].number);
    EXPECT_EQ(a.properties[i].zone, b.properties[i].zone);
  }
  EXPECT_EQ(a.hasCover, b.hasCover);
  EXPECT_EQ(a.cover, b.cover);
  EXPECT_TRUE(a.warnings == b.warnings);
}

TEST(Wire, TasksAndResultsComeBackAsTheyWent) {
  Task t;
  t.seq = 7;
  t.path = "in/a.docx";
  t.bytes = std::string("PK\0\x03", 4);
  t.inBytes = true;
  t.tag = "out/a.docx.txt";
  t.options.type = "docx";
  t.options.format = tfHTML;
  t.options.maxLength = 100;
  t.options.properties = false;
  t.options.macros = true;
  t.options.passwords = {"pw", "", "second"};
  t.options.ansiCodePage = 1251;
  t.options.readerThreads = 3;
  t.options.maxDecompressedSize = 12345;
  std::string wire;
  AppendTask(wire, t);
  AppendTask(wire, Task{2, "b"});
  Task back;
  // Any part of the first request is not yet a task.
  for (size_t n : {size_t(0), size_t(10), wire.size() / 2 - 1})
    EXPECT_EQ(ParseTask(std::string_view(wire).substr(0, n), back), 0u) << n;
  const size_t first = ParseTask(wire, back);
  ASSERT_GT(first, 0u);
  EXPECT_EQ(back.seq, 7u);
  EXPECT_EQ(back.path, t.path);
  EXPECT_EQ(back.bytes, t.bytes);
  EXPECT_TRUE(back.inBytes);
  EXPECT_EQ(back.tag, t.tag);
  const OpenOptions& o = back.options;
  EXPECT_EQ(o.type, "docx");
  EXPECT_EQ(o.format, tfHTML);
  EXPECT_EQ(o.maxLength, 100);
  EXPECT_TRUE(o.text);
  EXPECT_FALSE(o.properties);
  EXPECT_FALSE(o.hidden);
  EXPECT_TRUE(o.macros);
  EXPECT_EQ(o.passwords, (std::vector<std::string>{"pw", "", "second"}));
  EXPECT_EQ(o.ansiCodePage, 1251);
  EXPECT_EQ(o.readerThreads, 3);
  EXPECT_EQ(o.maxDecompressedSize, 12345u);
  ASSERT_EQ(ParseTask(std::string_view(wire).substr(first), back), wire.size() - first);
  EXPECT_EQ(back.path, "b");
  EXPECT_FALSE(back.inBytes);
  EXPECT_EQ(back.bytes, "");
  EXPECT_EQ(back.options.type, "auto");
  EXPECT_TRUE(back.options.passwords.empty());

  const Result full = FullResult();
  for (const Result& r : {full, Result()}) {
    wire.clear();
    AppendResult(wire, r);
    Result got(Outcome::kCrashed, "left over");
    ASSERT_TRUE(ParseResult(wire, got));
    ExpectSame(got, r);
  }
  // Cut short, or with bytes after it, it is no result.
  wire.clear();
  AppendResult(wire, full);
  Result got;
  for (const std::string& bad : {wire.substr(0, wire.size() - 1), wire.substr(0, 20), wire + "x"})
    EXPECT_FALSE(ParseResult(bad, got)) << bad.size();
}

TEST(WorkerPool, ResultsAndErrorKindsComeBackFromTheWorkers) {
  WorkerPool::Settings s;
  s.workers = 2;
  WorkerPool pool(s, [](const Task& t, const Writer& write) -> Result {
    if (t.path == "password") throw Exception("A password is needed", TErrorKind::Password);
    if (t.path == "full") return FullResult();
    if (t.path == "crash") std::abort();
    write(t.inBytes ? "bytes:" + t.bytes + " tag:" + t.tag + " type:" + t.options.type : t.path);
    return {};
  });
  pool.Submit({0, "password"});
  pool.Submit({1, "full"});
  Task inMemory{2, ""};
  inMemory.bytes = std::string("doc\0ument", 9);
  inMemory.inBytes = true;
  inMemory.tag = "t";
  inMemory.options.type = "rtf";
  pool.Submit(std::move(inMemory));
  pool.Submit({3, "crash"});
  std::map<uint64_t, std::string> output;
  std::map<uint64_t, Result> results;
  Drain(pool, output, results);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].outcome, Outcome::kFailed);
  EXPECT_EQ(results[0].kind, TErrorKind::Password);
  EXPECT_EQ(results[0].error, "A password is needed");
  ExpectSame(results[1], FullResult());
  EXPECT_EQ(results[2].outcome, Outcome::kRead);
  EXPECT_EQ(output[2], std::string("bytes:doc\0ument tag:t type:rtf", 30));
  EXPECT_EQ(results[3].outcome, Outcome::kCrashed);
  EXPECT_EQ(results[3].kind, TErrorKind::Damaged);
}

TEST(InputWalker, FolderWalkInOrderWithErrorsInPlace) {
  char tmpl[] = "/tmp/vextrel-walk-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  for (const char* d : {"/in", "/in/b", "/in/b/c", "/other"}) mkdir((dir + d).c_str(), 0755);
  for (const char* f : {"/in/z.doc", "/in/a.doc", "/in/b/c/deep.doc", "/other/o.doc", "/single.doc"})
    WriteFile(dir + f, "x");
  ASSERT_EQ(symlink("../..", (dir + "/in/b/c/loop").c_str()), 0);      // an ancestor
  ASSERT_EQ(symlink("../../other", (dir + "/in/b/link").c_str()), 0);  // another folder, followed
  ASSERT_EQ(mkfifo((dir + "/in/pipe").c_str(), 0644), 0);              // no document: left out
  struct Want {
    std::string path, relative, error;
    bool fromWalk;
  };
  auto walk = [&](std::vector<std::string> args, bool recursive) {
    std::vector<Want> got;
    InputWalker w(std::move(args), recursive);
    for (Input in; w.Next(in);) got.push_back({in.path, in.relative, in.error, in.fromWalk});
    return got;
  };
  const std::vector<Want> want = {
      {dir + "/single.doc", "single.doc", "", false},
      {dir + "/in/a.doc", "a.doc", "", true},
      {dir + "/in/b/c/deep.doc", "b/c/deep.doc", "", true},
      {dir + "/in/b/c/loop", "b/c/loop", "Symbolic link loop (the folder contains itself)", true},
      {dir + "/in/b/link/o.doc", "b/link/o.doc", "", true},
      {dir + "/in/z.doc", "z.doc", "", true},
  };
  std::vector<Want> got = walk({dir + "/single.doc", dir + "/in"}, true);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].path, want[i].path) << i;
    EXPECT_EQ(got[i].relative, want[i].relative) << i;
    EXPECT_EQ(got[i].error, want[i].error) << i;
    EXPECT_EQ(got[i].fromWalk, want[i].fromWalk) << i;
  }
  // Without recursion a folder is an error line; a missing folder is one too.
  got = walk({dir + "/in"}, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, "Is a folder (use -r to read the documents in it)");
  ::rmdir((dir + "/gone").c_str());
  got = walk({dir + "/gone"}, true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, "");  // not a folder: a file for the reader to find missing
  if (::geteuid() != 0) {
    ::chmod((dir + "/other").c_str(), 0);
    got = walk({dir + "/other"}, true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error.rfind("Cannot open folder: ", 0), 0u) << got[0].error;
    ::chmod((dir + "/other").c_str(), 0755);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(Batch, ASlowFirstFileWithManyFastOnesBehindIt) {
  mkdir(Path("in").c_str(), 0755);
  // The first file is a pipe written to only after a while; 400 books follow it.
  ASSERT_EQ(mkfifo(Path("slow.pdb").c_str(), 0644), 0);
  std::string expected = "slow\n";
  for (int i = 1; i <= 400; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/%04d.pdb", i);
    WriteFile(Path(name), MakePalmDoc("book " + std::to_string(i) + "\n"));
    expected += "book " + std::to_string(i) + "\n";
  }
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::ofstream(Path("slow.pdb"), std::ios::binary) << MakePalmDoc("slow\n");
  });
  // Everything behind it waits on disk (no memory for held output).
  Run r = Vextrel("-j 2 --max-pending 0 -r '" + Path("slow.pdb") + "' '" + Path("in") + "'");
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "vextrel: 401 files: 401 read, 0 skipped, 0 failed\n");
}

TEST_F(Batch, LinkLoopsAndBrokenLinksAreErrorLines) {
  mkdir(Path("in").c_str(), 0755);
  mkdir(Path("in/sub").c_str(), 0755);
  WriteFile(Path("in/a.pdb"), MakePalmDoc("a\n"));
  WriteFile(Path("in/sub/b.pdb"), MakePalmDoc("b\n"));
  ASSERT_EQ(symlink("..", Path("in/sub/up").c_str()), 0);  // back to in/
  ASSERT_EQ(symlink("self", Path("in/self").c_str()), 0);  // a link to itself
  ASSERT_EQ(symlink("nowhere", Path("in/dangling").c_str()), 0);
  ASSERT_EQ(symlink("a.pdb", Path("in/link.pdb").c_str()), 0);  // links to files are read
  Run r = Vextrel("--json -r '" + Path("in") + "'");
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.out);
  std::vector<std::string> v;
  for (std::string l; std::getline(lines, l);) v.push_back(l);
  ASSERT_EQ(v.size(), 6u) << r.out;
  EXPECT_NE(v[0].find("in/a.pdb\", \"type\": \"pdb\", \"error\": null"), std::string::npos) << v[0];
  EXPECT_NE(v[1].find("in/dangling\", \"type\": null, \"error\": \"Cannot follow the link: No such file"),
            std::string::npos)
      << v[1];
  EXPECT_NE(v[2].find("in/link.pdb\", \"type\": \"pdb\", \"error\": null"), std::string::npos) << v[2];
  EXPECT_NE(v[3].find("in/self\", \"type\": null, \"error\": \"Cannot follow the link: Too many levels"),
            std::string::npos)
      << v[3];
  EXPECT_NE(v[4].find("in/sub/b.pdb\", \"type\": \"pdb\""), std::string::npos) << v[4];
  EXPECT_NE(v[5].find("in/sub/up\", \"type\": null, \"error\": \"Symbolic link loop"), std::string::npos)
      << v[5];
  EXPECT_NE(r.err.find("sub/up: Symbolic link loop"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("6 files: 3 read, 0 skipped, 3 failed (3 unreadable)"), std::string::npos) << r.err;
}

TEST_F(Batch, OutputFolderHoldsOnlyFilesThatWereRead) {
  mkdir(Path("in").c_str(), 0755);
  WriteFile(Path("in/a.pdb"), MakePalmDoc("good\n"));
  WriteFile(Path("in/broken.pdb"), "broken");
  WriteFile(Path("in/note.dat"), std::string("\x01\x02 binary \x03", 11));
  WriteFile(Path("in/clip.wav"), std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(100, '\0'));
  Run r = Vextrel("-r -o '" + Path("out") + "' '" + Path("in") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FilesIn(Path("out")), std::vector<std::string>{"a.pdb.txt"});
  EXPECT_EQ(ReadFile(Path("out/a.pdb.txt")), "good\n");
  // The failed file has its error line; the two that are no documents are only counted.
  EXPECT_EQ(r.err, "vextrel: " + Path("in/broken.pdb") + ": Stream read error\n" +
                       "vextrel: 4 files: 1 read, 2 skipped, 1 failed (1 unreadable)\n");
  r = Vextrel("--report-skipped -r -o '" + Path("out") + "' '" + Path("in") + "'");
  EXPECT_NE(r.err.find("note.dat: Unknown document format"), std::string::npos) << r.err;
  // With --json every file keeps its line.
  r = Vextrel("--json -r '" + Path("in") + "'");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  EXPECT_NE(
      r.out.find(
          "note.dat\", \"type\": null, \"error\": \"Unknown document format\", \"kind\": \"unknown-format\"}"),
      std::string::npos);
  // A file named on the command line that no reader recognises is an error.
  r = Vextrel("-o '" + Path("out2") + "' '" + Path("in/a.pdb") + "' '" + Path("in/note.dat") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("note.dat: Unknown document format"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 files: 1 read, 0 skipped, 1 failed (1 not recognised)"), std::string::npos)
      << r.err;
}

TEST_F(Batch, SkipExistingResumesARunThatWasKilled) {
  mkdir(Path("in").c_str(), 0755);
  mkdir(Path("in2").c_str(), 0755);
  for (int i = 0; i < 20; ++i)
    WriteFile(Path((i < 10 ? "in/b" : "in2/b") + std::to_string(100 + i) + ".pdb"), MakePalmDoc("book\n"));
  // A pipe in the middle holds its worker until the run is killed.
  ASSERT_EQ(mkfifo(Path("b110x.pdb").c_str(), 0644), 0);
  pid_t pid = Start({"-j", "2", "-r", "-o", Path("out"), Path("in"), Path("b110x.pdb"), Path("in2")});
  ASSERT_GT(pid, 0);
  auto done = [&] {
    int n = 0;
    for (const auto& f : FilesIn(Path("out")))
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".txt") == 0) ++n;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done() < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(done(), 20);
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(Exists(Path("out/b110x.pdb.txt")));      // never a half-written output file
  EXPECT_TRUE(Exists(Path("out/b110x.pdb.txt.part")));  // the file it was writing (empty)

  // The same command with --skip-existing reads only what is missing.
  ::unlink(Path("b110x.pdb").c_str());
  WriteFile(Path("b110x.pdb"), MakePalmDoc("the last one\n"));
  Run r = Vextrel("--skip-existing -j 2 -r -o '" + Path("out") + "' '" + Path("in") + "' '" +
                  Path("b110x.pdb") + "' '" + Path("in2") + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vextrel: 21 files: 1 read, 20 skipped, 0 failed\n");
  EXPECT_EQ(ReadFile(Path("out/b110x.pdb.txt")), "the last one\n");
  EXPECT_EQ(FilesIn(Path("out")).size(), 21u);  // no temporary file left
}

TEST_F(Batch, AnInterruptedRunLeavesNoTemporaryFile) {
  WriteFile(Path("a.pdb"), MakePalmDoc("a\n"));
  ASSERT_EQ(mkfifo(Path("stuck.pdb").c_str(), 0644), 0);
  pid_t pid = Start({"-j", "2", "-o", Path("out"), Path("a.pdb"), Path("stuck.pdb")});
  ASSERT_GT(pid, 0);
  // Once the good file is out, the other is being written under its temporary name.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(Exists(Path("out/a.pdb.txt")) && Exists(Path("out/stuck.pdb.txt.part"))) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Exists(Path("out/stuck.pdb.txt.part")));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(FilesIn(Path("out")), std::vector<std::string>{"a.pdb.txt"});
}

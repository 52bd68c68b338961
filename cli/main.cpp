// vextrel: text and properties of document files.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Process.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"

using namespace vextrel;
using namespace vextrel::cli;

#if defined(__SANITIZE_ADDRESS__)
#define VEXTREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXTREL_ASAN 1
#endif
#endif

namespace {

const char* kUsage =
    "Usage: vextrel [options] FILE...\n"
    "Writes the text of each FILE to standard output ('-' reads standard input).\n"
    "\n"
    "  -f, --format text|rtf|html       output format (default text)\n"
    "  -t, --type auto|doc|docx|odt|ods|odp|fb2|epub|pdb|wpd|wri|pdf|rtf|html\n"
    "                                   reader; auto (default) looks at the content, then the extension\n"
    "  -m, --meta                       print the document properties instead of the text\n"
    "      --json                       one JSON object per file (JSON Lines)\n"
    "  -p, --password PW                password of an encrypted PDF\n"
    "      --max-length N               text limit in characters\n"
    "      --hidden                     include hidden text\n"
    "      --macros                     include VBA macro source\n"
    "      --cover FILE                 write the EPUB cover image to FILE\n"
    "      --ansi-codepage N            code page of 8-bit document text (default 1252)\n"
    "  -o, --output PATH                write to PATH (a folder when several inputs are given)\n"
    "  -r, --recursive                  FILE may be a folder: read every document below it\n"
    "  -j, --jobs N                     read N files at once (default: the number of cores)\n"
    "      --timeout SECONDS            give up on a file after this long (default 120)\n"
    "      --max-memory MB              give up on a file that needs more memory (default 4096)\n"
    "      --version, --help\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when some failed, 2 for wrong usage.\n";

struct UsageError {
  std::string message;
};

bool ParseInt(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

Options ParseArgs(int argc, char** argv, bool& done) {
  Options o;
  done = false;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (onlyFiles || a == "-" || a.empty() || a[0] != '-') {
      o.inputs.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyFiles = true;
      continue;
    }
    std::string name, value;
    bool hasValue = false;
    if (a.compare(0, 2, "--") == 0) {
      size_t eq = a.find('=');
      name = a.substr(0, eq);
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        hasValue = true;
      }
    } else {
      name = a.substr(0, 2);
      if (a.size() > 2) {
        value = a.substr(2);
        hasValue = true;
      }
    }
    auto flag = [&](bool& target) {
      if (hasValue && name.compare(0, 2, "--") == 0) throw UsageError{"option " + name + " takes no value"};
      if (hasValue) {
        // Short flags may be grouped: -rm
        for (char c : value) {
          std::string sub = std::string("-") + c;
          if (c == 'r') o.recursive = true;
          else if (c == 'm') o.meta = true;
          else throw UsageError{"unknown option " + sub};
        }
      }
      target = true;
    };
    auto need = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
      return argv[++i];
    };
    if (name == "-h" || name == "--help") {
      std::fputs(kUsage, stdout);
      done = true;
      return o;
    } else if (name == "--version") {
      std::puts("vextrel 1.48");
      done = true;
      return o;
    } else if (name == "-f" || name == "--format") {
      std::string v = need();
      if (v == "text" || v == "txt" || v == "plain") o.format = tfPlainText;
      else if (v == "rtf") o.format = tfRTF;
      else if (v == "html") o.format = tfHTML;
      else throw UsageError{"unknown format '" + v + "' (text, rtf or html)"};
    } else if (name == "-t" || name == "--type") {
      o.type = need();
      static const char* kTypes[] = {"auto", "doc", "docx", "odt", "ods", "odp", "fb2",
                                     "epub", "pdb",  "wpd", "wri", "pdf", "rtf", "html"};
      if (std::none_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return o.type == t; }))
        throw UsageError{"unknown type '" + o.type + "'"};
    } else if (name == "-m" || name == "--meta") {
      flag(o.meta);
    } else if (name == "--json") {
      flag(o.json);
    } else if (name == "-p" || name == "--password") {
      o.password = need();
      o.hasPassword = true;
    } else if (name == "--max-length") {
      long long v;
      if (!ParseInt(need(), 0, 2147483647LL, v)) throw UsageError{"--max-length needs a number of characters"};
      o.maxLength = static_cast<int>(v);
    } else if (name == "--hidden") {
      flag(o.hidden);
    } else if (name == "--macros") {
      flag(o.macros);
    } else if (name == "--cover") {
      o.cover = need();
    } else if (name == "--ansi-codepage") {
      long long v;
      if (!ParseInt(need(), 1, 65535, v) || !SetAnsiCodePage(static_cast<int>(v)))
        throw UsageError{"unsupported code page for --ansi-codepage"};
      o.ansiCodePage = static_cast<int>(v);
    } else if (name == "-o" || name == "--output") {
      o.output = need();
    } else if (name == "-r" || name == "--recursive") {
      flag(o.recursive);
    } else if (name == "-j" || name == "--jobs") {
      long long v;
      if (!ParseInt(need(), 1, 1024, v)) throw UsageError{"--jobs needs a number from 1 to 1024"};
      o.jobs = static_cast<int>(v);
      o.jobsGiven = true;
    } else if (name == "--timeout") {
      std::string v = need();
      char* end = nullptr;
      double d = std::strtod(v.c_str(), &end);
      if (v.empty() || *end || !(d > 0) || d > 1e7) throw UsageError{"--timeout needs a number of seconds"};
      o.timeout = d;
    } else if (name == "--max-memory") {
      long long v;
      if (!ParseInt(need(), 16, 1LL << 30, v)) throw UsageError{"--max-memory needs a number of megabytes (16 or more)"};
      o.maxMemoryMB = v;
    } else {
      throw UsageError{"unknown option " + name};
    }
  }
  if (o.inputs.empty()) throw UsageError{"no input file"};
  return o;
}

// ---- inputs ----

struct Input {
  std::string path;
  std::string relative;  // name below the output folder
  std::string error;     // set when the input cannot be read at all
};

void Walk(const std::string& dir, const std::string& rel, std::vector<Input>& out, int depth) {
  if (depth > 64) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    out.push_back({dir, rel, Format("Cannot open folder: %s", {std::strerror(errno)})});
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string p = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + n;
    std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) Walk(p, r, out, depth + 1);
    else if (S_ISREG(st.st_mode)) out.push_back({p, r, ""});
  }
}

std::vector<Input> CollectInputs(const Options& o) {
  std::vector<Input> v;
  for (const auto& in : o.inputs) {
    struct stat st;
    if (in != "-" && ::stat(in.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (!o.recursive) {
        v.push_back({in, in, "Is a folder (use -r to read the documents in it)"});
        continue;
      }
      Walk(in, "", v, 0);
      continue;
    }
    size_t slash = in.find_last_of('/');
    v.push_back({in, slash == std::string::npos ? in : in.substr(slash + 1), ""});
  }
  return v;
}

std::string OutputExtension(const Options& o) {
  if (o.json) return ".json";
  if (o.meta) return ".meta.txt";
  return o.format == tfRTF ? ".rtf" : o.format == tfHTML ? ".html" : ".txt";
}

bool MakeDirs(const std::string& path) {
  for (size_t p = 1; p <= path.size(); ++p) {
    if (p == path.size() || path[p] == '/') {
      std::string sub = path.substr(0, p);
      if (::mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// ---- output ----

std::string ErrorJsonLine(const std::string& path, const std::string& error) {
  std::string line = "{\"file\": ";
  AppendJsonString(line, Utf16ToUtf8(Utf8ToUtf16(path)));
  line += ", \"type\": null, \"error\": ";
  AppendJsonString(line, error);
  line += "}\n";
  return line;
}


class OutFile {
 public:
  explicit OutFile(int fd) : fd_(fd) {}
  bool Write(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(fd_, s.data(), s.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

void ReportError(const std::string& file, const std::string& message) {
  std::string line = "vextrel: " + file + ": " + message + "\n";
  if (::write(2, line.data(), line.size()) < 0) {
  }
}

// ---- batch mode ----


// Frames a worker sends its parent: a kind byte, a 32-bit length, the bytes.
enum : char { kFrameOutput = 'O', kFrameError = 'E' };

bool WriteFrame(int fd, char kind, std::string_view data) {
  OutFile f(fd);
  while (true) {
    size_t n = std::min<size_t>(data.size(), 1u << 20);
    char head[5] = {kind, 0, 0, 0, 0};
    uint32_t len = static_cast<uint32_t>(n);
    std::memcpy(head + 1, &len, 4);
    if (!f.Write(std::string_view(head, 5)) || !f.Write(data.substr(0, n))) return false;
    data.remove_prefix(n);
    if (data.empty()) return true;
  }
}

struct Job {
  Input input;
  pid_t pid = -1;
  int fd = -1;
  std::chrono::steady_clock::time_point started;
  bool timedOut = false;
  bool done = false;
  std::string frameBuf;  // bytes not yet parsed into frames
  std::string output;    // output held until its turn
  std::string error;
};

[[noreturn]] void RunWorker(const Options& o, const Input& in, const std::string& outPath, int fd) {
#if !defined(VEXTREL_ASAN)
  // The address-space limit stands for --max-memory (the sanitizer runtime reserves far
  // more address space than it uses, so sanitizer builds go without it).
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(o.maxMemoryMB) * 1024 * 1024;
  setrlimit(RLIMIT_AS, &rl);
#endif
  std::string error;
  try {
    if (!outPath.empty()) {
      int ofd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (ofd < 0) {
        error = Format("Cannot create file \"%s\". %s", {outPath, std::strerror(errno)});
      } else {
        OutFile of(ofd);
        bool ok = true;
        error = ProcessFile(o, in.path, [&](std::string_view s) { ok = ok && of.Write(s); });
        if (!ok && error.empty()) error = Format("Cannot write file \"%s\"", {outPath});
        ::close(ofd);
      }
    } else {
      std::string buf;
      error = ProcessFile(o, in.path, [&](std::string_view s) {
        buf.append(s);
        if (buf.size() >= (1u << 20)) {
          WriteFrame(fd, kFrameOutput, buf);
          buf.clear();
        }
      });
      if (!buf.empty()) WriteFrame(fd, kFrameOutput, buf);
    }
  } catch (const std::bad_alloc&) {
    error = Format("Out of memory (the file needs more than %d MB)", {static_cast<int64_t>(o.maxMemoryMB)});
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error == "Out of memory")
    error = Format("Out of memory (the file needs more than %d MB)", {static_cast<int64_t>(o.maxMemoryMB)});
  if (!error.empty()) WriteFrame(fd, kFrameError, error);
  ::close(fd);
  std::_Exit(0);
}

void ParseFrames(Job& j, bool emitNow, OutFile& out) {
  size_t p = 0;
  while (j.frameBuf.size() - p >= 5) {
    uint32_t len;
    std::memcpy(&len, j.frameBuf.data() + p + 1, 4);
    if (j.frameBuf.size() - p - 5 < len) break;
    char kind = j.frameBuf[p];
    std::string_view data(j.frameBuf.data() + p + 5, len);
    if (kind == kFrameOutput) {
      if (emitNow) out.Write(data);
      else j.output.append(data);
    } else {
      j.error.append(data);
    }
    p += 5 + len;
  }
  j.frameBuf.erase(0, p);
}

int RunBatch(const Options& o, std::vector<Input> inputs) {
  const bool toFolder = !o.output.empty();
  int outFd = 1;
  if (toFolder && !MakeDirs(o.output)) {
    ReportError(o.output, Format("Cannot create folder: %s", {std::strerror(errno)}));
    return 1;
  }
  OutFile out(outFd);
  int jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
  const bool progress = ::isatty(2);
  std::vector<Job> all(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) all[i].input = inputs[i];
  size_t next = 0, emit = 0, finished = 0, failed = 0;
  std::vector<size_t> running;
  auto finish = [&](size_t idx) {
    Job& j = all[idx];
    j.done = true;
    ++finished;
  };
  while (emit < all.size()) {
    // Start workers.
    while (running.size() < static_cast<size_t>(jobs) && next < all.size()) {
      Job& j = all[next];
      if (!j.input.error.empty()) {
        j.error = j.input.error;
        if (o.json && !toFolder) j.output = ErrorJsonLine(j.input.path, j.error);
        finish(next++);
        continue;
      }
      std::string outPath;
      if (toFolder) {
        outPath = o.output + "/" + j.input.relative + OutputExtension(o);
        size_t slash = outPath.find_last_of('/');
        if (slash != std::string::npos) MakeDirs(outPath.substr(0, slash));
      }
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        j.error = Format("Cannot start a worker: %s", {std::strerror(errno)});
        finish(next++);
        continue;
      }
      std::fflush(nullptr);
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        RunWorker(o, j.input, outPath, fds[1]);
      }
      ::close(fds[1]);
      if (pid < 0) {
        ::close(fds[0]);
        j.error = Format("Cannot start a worker: %s", {std::strerror(errno)});
        finish(next++);
        continue;
      }
      j.pid = pid;
      j.fd = fds[0];
      j.started = std::chrono::steady_clock::now();
      running.push_back(next++);
    }
    // Emit what is complete, in input order.
    while (emit < all.size() && all[emit].done) {
      Job& j = all[emit];
      if (!j.output.empty()) out.Write(j.output);
      std::string().swap(j.output);
      if (!j.error.empty()) {
        ++failed;
        if (progress) std::fputs("\r\033[K", stderr);
        ReportError(j.input.path, j.error);
      }
      ++emit;
    }
    if (progress && !all.empty()) {
      std::fprintf(stderr, "\r\033[Kvextrel: %zu/%zu files, %zu failed", finished, all.size(), failed);
      std::fflush(stderr);
    }
    if (running.empty()) continue;
    // Wait for output or the end of a worker.
    std::vector<pollfd> pfds;
    for (size_t idx : running) pfds.push_back({all[idx].fd, POLLIN, 0});
    int wait = 200;
    ::poll(pfds.data(), pfds.size(), wait);
    auto now = std::chrono::steady_clock::now();
    for (size_t k = 0; k < running.size();) {
      size_t idx = running[k];
      Job& j = all[idx];
      bool eof = false;
      if (pfds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        ssize_t n = ::read(j.fd, buf, sizeof buf);
        if (n > 0) {
          j.frameBuf.append(buf, static_cast<size_t>(n));
          ParseFrames(j, idx == emit && !toFolder, out);
        } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
          eof = true;
        }
      }
      double elapsed = std::chrono::duration<double>(now - j.started).count();
      if (!eof && !j.timedOut && elapsed > o.timeout) {
        ::kill(j.pid, SIGKILL);
        j.timedOut = true;
      }
      if (eof) {
        ::close(j.fd);
        int status = 0;
        while (::waitpid(j.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (j.timedOut) {
          j.error = Format("Timed out after %s seconds", {std::to_string(static_cast<long long>(o.timeout))});
        } else if (WIFSIGNALED(status) && j.error.empty()) {
          int sig = WTERMSIG(status);
          j.error = sig == SIGKILL ? Format("Killed (signal %d; out of memory?)", {sig})
                                   : Format("Crashed (signal %d: %s)", {sig, strsignal(sig)});
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && j.error.empty()) {
          j.error = Format("Worker failed with status %d", {WEXITSTATUS(status)});
        }
        if (o.json && !toFolder && (j.timedOut || WIFSIGNALED(status))) {
          // The worker wrote no object: one stands for it.
          std::string line = ErrorJsonLine(j.input.path, j.error);
          if (idx == emit) out.Write(line);
          else j.output += line;
        }
        finish(idx);
        running.erase(running.begin() + static_cast<long>(k));
        pfds.erase(pfds.begin() + static_cast<long>(k));
        continue;
      }
      ++k;
    }
  }
  if (progress) std::fputs("\r\033[K", stderr);
  return failed ? 1 : 0;
}

int RunSingle(const Options& o, const Input& in) {
  int fd = 1;
  if (!o.output.empty()) {
    fd = ::open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      ReportError(o.output, Format("Cannot create file: %s", {std::strerror(errno)}));
      return 1;
    }
  }
  OutFile out(fd);
  std::string buf;
  std::string error = in.error;
  if (!error.empty() && o.json) out.Write(ErrorJsonLine(in.path, error));
  if (error.empty()) {
    error = ProcessFile(o, in.path, [&](std::string_view s) {
      if (s.size() >= (1u << 16)) {
        out.Write(buf);
        buf.clear();
        out.Write(s);
        return;
      }
      buf.append(s);
      if (buf.size() >= (1u << 20)) {
        out.Write(buf);
        buf.clear();
      }
    });
  }
  out.Write(buf);
  if (fd != 1) ::close(fd);
  if (!error.empty()) {
    ReportError(in.path, error);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options o;
  try {
    bool done = false;
    o = ParseArgs(argc, argv, done);
    if (done) return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vextrel: %s\nTry 'vextrel --help' for more information.\n", e.message.c_str());
    return 2;
  }
  std::vector<Input> inputs = CollectInputs(o);
  const bool batch = o.inputs.size() > 1 || o.recursive || o.jobsGiven;
  if (!batch) {
    o.readerThreads = std::min(8, std::max(1, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN))));
    return RunSingle(o, inputs.front());
  }
  return RunBatch(o, std::move(inputs));
}

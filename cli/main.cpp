// vextrel: text and properties of document files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/Inputs.h"
#include "cli/Batch.h"
#include "cli/Options.h"
#include "cli/OutputWriter.h"
#include "cli/Process.h"
#include "formats/Registry.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "server/Server.h"

using namespace vextrel;
using namespace vextrel::cli;
using vextrel::batch::Input;
using vextrel::batch::InputWalker;

namespace {

// Used as a printf format: its one %s takes the reader names, each with a leading '|', so that
// they continue "auto" as "auto|doc|docx". A percent sign added to this text has to be doubled.
const char* kUsage =
    "Usage: vextrel [options] FILE...\n"
    "       vextrel serve [serve options]   (vextrel serve --help)\n"
    "Writes the text of each FILE to standard output ('-' reads standard input).\n"
    "\n"
    "  -f, --format text|rtf|html       output format (default text)\n"
    "  -t, --type auto%s\n"
    "                                   reader; auto (default) looks at the content, then the extension\n"
    "  -m, --meta                       print the document properties instead of the text\n"
    "      --json                       one JSON object per file (JSON Lines)\n"
    "  -p, --password PW                password of an encrypted PDF\n"
    "      --max-length N               text limit in characters of document text (0: no limit)\n"
    "      --hidden                     include hidden text\n"
    "      --macros                     include VBA macro source\n"
    "      --cover FILE                 write the EPUB cover image to FILE\n"
    "      --first-page N, --last-page N\n"
    "                                   read only these pages (PDF; numbered from 1)\n"
    "      --keep-ligatures             PDF: keep ligature characters (default: their letters)\n"
    "      --keep-hyphens               PDF: keep words hyphenated at a line end apart\n"
    "      --layout                     PDF: keep each page's physical layout (columns, tables)\n"
    "      --ansi-codepage N            code page of 8-bit document text (default 1252)\n"
    "      --ocr auto|always|never      recognize text in pictures: auto (default) reads image files\n"
    "                                   and PDF pages without text that are pictures; always also\n"
    "                                   pictures on pages with text; never reads none\n"
    "      --ocr-lang LANGS             recognition languages, e.g. eng (default) or deu+fra\n"
    "      --ocr-dpi N                  resolution of pictures that give none (default 300)\n"
    "      --max-ocr-pages N            recognize at most N pages of a document (default: all)\n"
    "      --max-image-pixels N         pictures larger than N pixels fail (default 200000000)\n"
    "      --no-embedded                read only the file itself, not the documents inside it\n"
    "      --max-depth N                documents nested deeper than N fail (default 8)\n"
    "  -o, --output PATH                write to PATH (a folder when several inputs are given)\n"
    "  -r, --recursive                  FILE may be a folder: read every document below it\n"
    "  -j, --jobs N                     read N files at once (default: the number of cores)\n"
    "      --timeout SECONDS            give up on a file after this long (default 120)\n"
    "      --max-memory MB              give up on a file that needs more memory (default 4096)\n"
    "      --skip-existing              skip inputs whose output file exists (resumes a run into -o)\n"
    "      --report-skipped             report files of a folder walk that no reader recognises\n"
    "      --worker-files N             replace a worker after N files (default 1000)\n"
    "      --worker-memory MB           replace a worker whose memory grew by MB (default 512)\n"
    "      --max-pending MB             output held in memory behind a slow file (default 64)\n"
    "      --version, --help\n"
    "\n"
    "Exit status: 0 when every file was read or skipped, 1 when some failed, 2 for wrong usage.\n";

// Written with fputs, so unlike kUsage it is plain text and not a format.
const char* kServeUsage =
    "Usage: vextrel serve [options]\n"
    "Serves text extraction over HTTP: PUT /tika, /meta, /rmeta, /detect/stream; POST /v1/extract;\n"
    "GET /v1/formats, /health, /metrics, /version. Stops on SIGTERM or SIGINT.\n"
    "\n"
    "      --listen ADDR:PORT           address to listen on (default 127.0.0.1:9998; port 0 picks one)\n"
    "  -j, --jobs N                     documents read at once (default: the number of cores)\n"
    "      --timeout SECONDS            give up on a document after this long: 504 (default 120)\n"
    "      --max-memory MB              give up on a document that needs more memory (default 4096)\n"
    "      --max-body MB                largest document accepted: 413 (default 100)\n"
    "      --queue N                    requests waiting for a worker before 503 (default 64)\n"
    "      --token-file FILE            require 'Authorization: Bearer TOKEN' with the file's token\n"
    "      --grace SECONDS              time running requests get after SIGTERM (default 30)\n"
    "      --help\n";

// Thrown by the argument parsers with the text for the user and caught in main, which prints it
// and exits with 2. It does not derive from std::exception, so a handler for that type would miss
// it.
struct UsageError {
  std::string message;
};

// An option as given: --name, --name=value, -x or -xVALUE.
struct OptionArg {
  // The name keeps its dashes, because the parsers compare it with "-f" or "--format" as written.
  std::string name, value;
  // Tells "--output=", where an empty value was given, from "--output", where the value is the
  // next argument.
  bool hasValue = false;
};
// Cuts a long option at its first '=' and a short one after two characters: "--format=html" gives
// "--format" and "html", "-j4" gives "-j" and "4". Which options take a value is not known here,
// so "-rm" comes out as "-r" with the value "m" and the flag handler in ParseArgs sorts that out.
OptionArg SplitOption(const std::string& a) {
  OptionArg o;
  if (a.compare(0, 2, "--") == 0) {
    const size_t eq = a.find('=');
    // Without an '=' eq is npos, and substr then takes the whole argument.
    o.name = a.substr(0, eq);
    if (eq != std::string::npos) {
      o.value = a.substr(eq + 1);
      o.hasValue = true;
    }
  } else {
    o.name = a.substr(0, 2);
    if (a.size() > 2) {
      o.value = a.substr(2);
      o.hasValue = true;
    }
  }
  return o;
}

// Accepts a whole decimal number from lo to hi, both included, and leaves out untouched on
// failure. The empty string needs its own test, because strtoll would return 0 for it with end at
// the terminator, just as for a valid number.
bool ParseInt(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
  // good number fail.
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Walks the arguments once from left to right; file names may stand between options, and a later
// option replaces the value of an earlier one. Wrong use leaves by UsageError. When done comes
// back true, --help or --version has printed its answer and the caller must stop, since the
// options may be only partly filled.
Options ParseArgs(int argc, char** argv, bool& done) {
  Options o;
  done = false;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" and an empty argument count as inputs, not as options. After "--" everything
    // does, so "-- -x.doc" reads a file whose name starts with a dash.
    if (onlyFiles || a == "-" || a.empty() || a[0] != '-') {
      o.inputs.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyFiles = true;
      continue;
    }
    const OptionArg opt = SplitOption(a);
    const std::string &name = opt.name, &value = opt.value;
    const bool hasValue = opt.hasValue;
    // Handles an option that takes no value. "--meta=yes" is refused, but letters attached to a
    // short option are further flags: for "-rm" the loop sets meta from the 'm' and the last line
    // sets recursive through target. Only r and m can be attached this way.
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
    // Returns the attached value or else the next argument, whatever that looks like: "-o -x"
    // writes to "-x". It moves i past the argument it takes, so it must be called just once for an
    // option.
    auto need = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
      return argv[++i];
    };
    // Answered at once, so a missing input file or a mistake in a later argument does not matter;
    // a mistake in an earlier one is still reported instead.
    if (name == "-h" || name == "--help") {
      std::string types;
      for (const auto& r : Readers()) types += std::string("|") + r.type;
      std::printf(kUsage, types.c_str());
      done = true;
      return o;
    } else if (name == "--version") {
      std::string readers, recognised, libraries;
      // The conditional picks the string to append to: rows with a create function go to readers,
      // the others to recognised.
      for (const auto& r : Readers()) (r.create ? readers : recognised) += std::string(" ") + r.type;
      for (const std::string& l : LinkedLibraries()) libraries += (libraries.empty() ? " " : ", ") + l;
      std::printf("vextrel 1.48\nreaders:%s\nrecognised, reader not built in:%s\nlibraries:%s\n",
                  readers.c_str(), recognised.empty() ? " none" : recognised.c_str(), libraries.c_str());
      done = true;
      return o;
    } else if (name == "-f" || name == "--format") {
      // The spelling as typed is kept for the error message, while the comparison uses lower case,
      // so "HTML" is accepted.
      const std::string given = need();
      const std::string v = LowerCase(given);
      if (v == "text" || v == "txt" || v == "plain") o.format = tfPlainText;
      else if (v == "rtf") o.format = tfRTF;
      else if (v == "html") o.format = tfHTML;
      else throw UsageError{"unknown format '" + given + "' (text, rtf or html)"};
    } else if (name == "-t" || name == "--type") {
      const std::string given = need();
      o.type = LowerCase(given);
      // FindReader compares exactly and the table's names are lower case, hence the lowered copy.
      // "auto" is not a row of the table and has to be let through separately.
      if (o.type != "auto" && !FindReader(o.type)) throw UsageError{"unknown type '" + given + "'"};
    } else if (name == "-m" || name == "--meta") {
      flag(o.meta);
    } else if (name == "--json") {
      flag(o.json);
    } else if (name == "-p" || name == "--password") {
      o.password = need();
    } else if (name == "--max-length") {
      long long v;
      // The upper bound is the largest 32-bit int, so the cast below cannot change the number. The
      // page options use the same bound for the same reason.
      if (!ParseInt(need(), 0, 2147483647LL, v))
        throw UsageError{"--max-length needs a number of characters"};
      o.maxLength = static_cast<int>(v);
    } else if (name == "--hidden") {
      flag(o.hidden);
    } else if (name == "--macros") {
      flag(o.macros);
    } else if (name == "--first-page" || name == "--last-page") {
      long long v;
      if (!ParseInt(need(), 1, 2147483647LL, v)) throw UsageError{name + " needs a page number (from 1)"};
      (name == "--first-page" ? o.firstPage : o.lastPage) = static_cast<int>(v);
    } else if (name == "--keep-ligatures") {
      // The option switches a setting off, so flag gets a throwaway target: it is called only for
      // its check that no value was attached, and the field is then cleared. --keep-hyphens and
      // --no-embedded work the same way.
      bool keep = false;
      flag(keep);
      o.ligatures = false;
    } else if (name == "--layout") {
      flag(o.layout);
    } else if (name == "--keep-hyphens") {
      bool keep = false;
      flag(keep);
      o.joinHyphens = false;
    } else if (name == "--cover") {
      o.cover = need();
    } else if (name == "--ansi-codepage") {
      long long v;
      // The order matters: v has no value until ParseInt succeeds, and the short circuit keeps
      // IsAnsiCodePageSupported from seeing it before that.
      if (!ParseInt(need(), 1, 65535, v) || !IsAnsiCodePageSupported(static_cast<int>(v)))
        throw UsageError{"unsupported code page for --ansi-codepage"};
      o.ansiCodePage = static_cast<int>(v);
    } else if (name == "--ocr") {
      const std::string v = need();
      if (!ParseOcrMode(v, o.ocr)) throw UsageError{"unknown --ocr mode '" + v + "' (auto, always or never)"};
    } else if (name == "--ocr-lang") {
      o.ocrLanguages = need();
      // The check runs on the field already stored; when it fails, the throw discards the whole
      // Options object.
      if (!ValidOcrLanguages(o.ocrLanguages))
        throw UsageError{"--ocr-lang needs language names joined by '+' (eng, deu+fra)"};
    } else if (name == "--ocr-dpi") {
      long long v;
      if (!ParseInt(need(), 70, 2400, v)) throw UsageError{"--ocr-dpi needs a resolution from 70 to 2400"};
      o.ocrDpi = static_cast<int>(v);
    } else if (name == "--max-ocr-pages") {
      long long v;
      if (!ParseInt(need(), 0, 2147483647LL, v)) throw UsageError{"--max-ocr-pages needs a number of pages"};
      o.maxOcrPages = static_cast<int>(v);
    } else if (name == "--max-image-pixels") {
      long long v;
      // The lower bound of 1 also keeps a negative number from turning into a huge one in the
      // unsigned cast.
      if (!ParseInt(need(), 1, 1LL << 40, v)) throw UsageError{"--max-image-pixels needs a number of pixels"};
      o.maxImagePixels = static_cast<uint64_t>(v);
    } else if (name == "--no-embedded") {
      bool on = false;
      flag(on);
      o.embedded = false;
    } else if (name == "--max-depth") {
      long long v;
      if (!ParseInt(need(), 0, 1000, v)) throw UsageError{"--max-depth needs a number from 0 to 1000"};
      o.maxDepth = static_cast<int>(v);
    } else if (name == "-o" || name == "--output") {
      o.output = need();
    } else if (name == "-r" || name == "--recursive") {
      flag(o.recursive);
    } else if (name == "-j" || name == "--jobs") {
      long long v;
      if (!ParseInt(need(), 1, 1024, v)) throw UsageError{"--jobs needs a number from 1 to 1024"};
      o.jobs = static_cast<int>(v);
      // Remembered apart from the number, because giving the option at all, even "-j 1" with one
      // file, makes main choose the batch run.
      o.jobsGiven = true;
    } else if (name == "--timeout") {
      std::string v = need();
      char* end = nullptr;
      double d = std::strtod(v.c_str(), &end);
      // Written as !(d > 0) so that "nan" is refused too, for which d <= 0 would be false. The
      // upper bound refuses "inf", and *end catches trailing text such as "5s".
      if (v.empty() || *end || !(d > 0) || d > 1e7) throw UsageError{"--timeout needs a number of seconds"};
      o.timeout = d;
    } else if (name == "--worker-files") {
      long long v;
      if (!ParseInt(need(), 1, 1LL << 40, v)) throw UsageError{"--worker-files needs a number of files"};
      o.workerFiles = v;
    } else if (name == "--worker-memory") {
      long long v;
      if (!ParseInt(need(), 0, 1LL << 30, v)) throw UsageError{"--worker-memory needs a number of megabytes"};
      o.workerMemoryMB = v;
    } else if (name == "--max-pending") {
      long long v;
      if (!ParseInt(need(), 0, 1LL << 30, v)) throw UsageError{"--max-pending needs a number of megabytes"};
      o.maxPendingMB = v;
    } else if (name == "--skip-existing") {
      flag(o.skipExisting);
    } else if (name == "--report-skipped") {
      flag(o.reportSkipped);
    } else if (name == "--max-memory") {
      long long v;
      if (!ParseInt(need(), 16, 1LL << 30, v))
        throw UsageError{"--max-memory needs a number of megabytes (16 or more)"};
      o.maxMemoryMB = v;
    } else {
      throw UsageError{"unknown option " + name};
    }
  }
  // Can only be judged after the loop, since inputs may follow the options.
  if (o.inputs.empty()) throw UsageError{"no input file"};
  return o;
}

// Applies the rules of --timeout in ParseArgs, except that zeroOk lets 0 through: the server
// accepts "--grace 0" but not "--timeout 0". The limit of 1e7 seconds is about 116 days.
double ParseSeconds(const std::string& name, const std::string& v, bool zeroOk) {
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end || !(d > 0 || (zeroOk && d == 0)) || d > 1e7)
    throw UsageError{name + " needs a number of seconds"};
  return d;
}

// vextrel serve [options]; done when --help was answered.
server::Settings ParseServeArgs(int argc, char** argv, bool& done) {
  server::Settings s;
  done = false;
  // argv[1] is the word "serve", so the options start at 2. There are no inputs here: a lone "-"
  // passes the test below and then ends as an unknown option.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.empty() || a[0] != '-') throw UsageError{"serve takes no file: " + a};
    const OptionArg opt = SplitOption(a);
    const std::string &name = opt.name, &value = opt.value;
    const bool hasValue = opt.hasValue;
    auto need = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
      return argv[++i];
    };
    long long v;
    if (name == "-h" || name == "--help") {
      std::fputs(kServeUsage, stdout);
      done = true;
      return s;
    } else if (name == "--listen") {
      s.listen = need();
    } else if (name == "-j" || name == "--jobs") {
      if (!ParseInt(need(), 1, 1024, v)) throw UsageError{"--jobs needs a number from 1 to 1024"};
      s.jobs = static_cast<int>(v);
    } else if (name == "--timeout") {
      s.timeout = ParseSeconds(name, need(), false);
    } else if (name == "--grace") {
      s.grace = ParseSeconds(name, need(), true);
    } else if (name == "--max-memory") {
      if (!ParseInt(need(), 16, 1LL << 30, v))
        throw UsageError{"--max-memory needs a number of megabytes (16 or more)"};
      s.maxMemoryMB = v;
    } else if (name == "--max-body") {
      if (!ParseInt(need(), 1, 1LL << 20, v)) throw UsageError{"--max-body needs a number of megabytes"};
      s.maxBodyMB = v;
    } else if (name == "--queue") {
      // 0 is a valid queue length, whereas --jobs above starts at 1.
      if (!ParseInt(need(), 0, 1 << 20, v)) throw UsageError{"--queue needs a number of requests"};
      s.queue = static_cast<int>(v);
    } else if (name == "--test-hooks") {
      s.testHooks = true;
    } else if (name == "--token-file") {
      s.tokenFile = need();
    } else {
      throw UsageError{"serve: unknown option " + name};
    }
  }
  return s;
}

// Reads one input without the batch run and returns the exit status, 0 or 1. The text goes through
// buf to standard output or to the output file. Read errors and write errors are kept apart and
// both are reported; either one makes the status 1.
int RunSingle(const Options& o, const Input& in) {
  int fd = 1;
  // Has to come before the open below, whose O_TRUNC would empty the existing file. It also comes
  // before in.error is looked at, so a skipped input counts as a success.
  if (!o.output.empty() && o.skipExisting && ::access(o.output.c_str(), F_OK) == 0) return 0;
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
  // An input that already carries an error is not read, but in JSON form it still gets its object
  // in the output.
  if (!error.empty() && o.json) out.Write(ErrorJsonLine(in.path, error, in.errorKind));
  std::vector<TWarning> warnings;
  if (error.empty()) {
    // Receives the output piece by piece. Small pieces collect in buf until it reaches 1 MiB; one
    // of 64 KiB or more is written directly, after the waiting text so that the order is kept.
    // With 100 bytes waiting, a piece of 70,000 bytes causes two writes: the 100 bytes, then the
    // piece.
    FileResult r = ProcessFile(o, in.path, [&](std::string_view s) {
      if (out.Error()) return;  // the output is gone: nothing more goes to it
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
    error = std::move(r.error);
    warnings = std::move(r.warnings);
  }
  // Writes what is still below the 1 MiB mark. The error is read only after this, so that it
  // covers the last write as well.
  out.Write(buf);
  int writeError = out.Error();
  // Only a regular file is taken away after a failed write (never a device or a pipe).
  struct stat st;
  // Asked while fd is still open, because fstat cannot use a closed descriptor. The value 1 stands
  // for standard output here, which is neither closed nor removed.
  const bool regular = fd != 1 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // close can report a write failure that was delayed until then, so its errno counts as a write
  // error, but only when no earlier one is known: the first error is the one reported.
  if (fd != 1 && ::close(fd) != 0 && !writeError) writeError = errno;
  ReportWarnings(in.path, warnings);
  int status = 0;
  if (!error.empty()) {
    ReportError(in.path, error);
    status = 1;
  }
  if (writeError) {
    // What was written is not the whole output: no file is left that looks like it.
    ReportWriteError(o.output.empty() ? "standard output" : o.output, writeError);
    // Tied to the write error alone: when only the reading failed, the output file stays.
    if (regular) ::unlink(o.output.c_str());
    status = 1;
  }
  return status;
}

}  // namespace

// Chooses between the server, a single input and the batch run, and returns the status of the one
// chosen; usage errors end here with 2. SIGPIPE is ignored before anything else, so that writing
// to a closed pipe returns an error the code can report instead of killing the process.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Only the first argument is tested, so a document that is itself named serve can be read as
  // "./serve".
  if (argc > 1 && std::string(argv[1]) == "serve") {
    try {
      bool done = false;
      server::Settings s = ParseServeArgs(argc, argv, done);
      if (done) return 0;
      return server::Serve(s);
    } catch (const UsageError& e) {
      std::fprintf(stderr, "vextrel: %s\nTry 'vextrel serve --help' for more information.\n",
                   e.message.c_str());
      return 2;
    }
  }
  Options o;
  try {
    bool done = false;
    o = ParseArgs(argc, argv, done);
    if (done) return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vextrel: %s\nTry 'vextrel --help' for more information.\n", e.message.c_str());
    return 2;
  }
  // A folder to write into (a trailing '/' or one that exists) holds a file per input.
  const bool batch =
      o.inputs.size() > 1 || o.recursive || o.jobsGiven || (!o.output.empty() && IsFolderName(o.output));
  if (!batch) {
    // sysconf returns -1 when it cannot tell the number of processors; the bounds turn that into 1
    // thread, and 32 processors into 8. Only the single run sets this field here.
    o.readerThreads = std::min(8, std::max(1, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN))));
    Input in;
    // Turns the one name into an Input; an error it stores there is handled by RunSingle.
    InputWalker(o.inputs, false).Next(in);
    return RunSingle(o, in);
  }
  return RunBatch(o);
}

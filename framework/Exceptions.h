// Exception classes and the message formatter shared by every layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vextrel {

// What went wrong, for hosts that act on it (exit summaries, JSON, exception classes): set
// where the exception is raised, never guessed from the message.
enum class TErrorKind : uint8_t {
  Damaged = 0,        // the reader gave up on the content (the default of a reader's error)
  NotFound = 1,       // no such file
  Unreadable = 2,     // the file or stream could not be read (permissions, I/O)
  UnknownFormat = 3,  // no reader recognises the content
  NotBuiltIn = 4,     // recognised, but its reader is not built in
  Password = 5,       // a password is needed, or the one given is wrong
  Limit = 6,          // a limit of the caller's (memory, time, size) was reached
  Cancelled = 7,      // the caller stopped the work
};

// The kind's name in JSON and messages: "damaged", "not-found", ...
const char* ErrorKindName(TErrorKind kind);

// A reader that could not follow part of a document and went on (or stopped early with what
// it had) records a warning instead of returning what it had as a clean success.
enum class TWarningKind : uint8_t {
  Incomplete = 0,  // reading stopped before the end of the text: what follows is lost
  Skipped = 1,     // a part was passed over (unreadable or of a kind the reader does not read)
  Limit = 2,       // a ceiling of the caller's (decompressed size) cut a part short
};

// The kind's name in JSON and messages: "incomplete", "skipped", "limit".
const char* WarningKindName(TWarningKind kind);

struct TWarning {
  TWarningKind kind = TWarningKind::Incomplete;
  std::string message;
  bool operator==(const TWarning& o) const { return kind == o.kind && message == o.message; }
};

// The kind of any exception a load can raise: the library's own carry theirs, running out
// of memory is a limit, anything else (a failure of the standard library) counts as damaged.
TErrorKind ErrorKindOf(const std::exception& e);

// The general exception class: every failure of the library's own checks raises it (or a
// class derived from it) with a fixed English message, available through what() / Message(),
// and a kind.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message, TErrorKind kind = TErrorKind::Damaged)
      : std::runtime_error(message), kind_(kind) {}
  std::string Message() const { return what(); }
  TErrorKind Kind() const { return kind_; }

 private:
  TErrorKind kind_;
};

class EReadError : public Exception {
  using Exception::Exception;
};
class EWriteError : public Exception {
  using Exception::Exception;
};
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& message, TErrorKind kind = TErrorKind::Unreadable)
      : Exception(message, kind) {}
};
class EFCreateError : public Exception {
  using Exception::Exception;
};
class EOleError : public Exception {
  using Exception::Exception;
};
class EZipFileCRCError : public Exception {
  using Exception::Exception;
};
class EConvertError : public Exception {
  using Exception::Exception;
};
class EDecompressionError : public Exception {
  using Exception::Exception;
};

// One argument of Format: an integer (%d, %x, %u) or a string (%s).
class FormatArg {
 public:
  FormatArg(int64_t v) : isInt_(true), int_(v) {}
  FormatArg(int v) : isInt_(true), int_(v) {}
  FormatArg(unsigned v) : isInt_(true), int_(v) {}
  FormatArg(uint64_t v) : isInt_(true), int_(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : isInt_(true), int_(v) {}
  FormatArg(std::string_view s) : isInt_(false), str_(s) {}
  FormatArg(const std::string& s) : isInt_(false), str_(s) {}
  FormatArg(const char* s) : isInt_(false), str_(s ? s : "") {}
  bool IsInt() const { return isInt_; }
  int64_t Int() const { return int_; }
  const std::string& Str() const { return str_; }

 private:
  bool isInt_;
  int64_t int_ = 0;
  std::string str_;
};

// Fills %s, %d, %u and %x in order, as the class library's Format does for these
// specifiers; "%%" gives a percent sign. Missing arguments leave the specifier as written.
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args);

}  // namespace vextrel

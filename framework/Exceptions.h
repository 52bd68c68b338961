// Exception classes and the message formatter shared by every layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vextrel {

// The general exception class: every failure of the library's own checks raises it (or a
// class derived from it) with a fixed English message, available through what() / Message().
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

class EReadError : public Exception { using Exception::Exception; };
class EWriteError : public Exception { using Exception::Exception; };
class EFOpenError : public Exception { using Exception::Exception; };
class EFCreateError : public Exception { using Exception::Exception; };
class EOleError : public Exception { using Exception::Exception; };
class EZipFileCRCError : public Exception { using Exception::Exception; };
class EConvertError : public Exception { using Exception::Exception; };
class EDecompressionError : public Exception { using Exception::Exception; };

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

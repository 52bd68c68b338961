/*
 * Names error and warning kinds, sorts a caught exception into a kind, and fills message
 * templates. The functions share no state, and each falls back on a usable result instead of
 * failing on odd input.
 */
#include "framework/Exceptions.h"

#include <cstdio>
#include <new>
#include <vector>

namespace vextrel {

const char* ErrorKindName(TErrorKind kind) {
  switch (kind) {
    case TErrorKind::Damaged: return "damaged";
    case TErrorKind::NotFound: return "not-found";
    case TErrorKind::Unreadable: return "unreadable";
    case TErrorKind::UnknownFormat: return "unknown-format";
    case TErrorKind::NotBuiltIn: return "not-built-in";
    case TErrorKind::Password: return "password";
    case TErrorKind::Limit: return "limit";
    case TErrorKind::Cancelled: return "cancelled";
  }
  return "damaged";
}

const char* WarningKindName(TWarningKind kind) {
  switch (kind) {
    case TWarningKind::Incomplete: return "incomplete";
    case TWarningKind::Skipped: return "skipped";
    case TWarningKind::Limit: return "limit";
  }
  return "incomplete";
}

TErrorKind ErrorKindOf(const std::exception& e) {
  // The dynamic type decides, so a derived class caught as std::exception still reports the kind
  // it was raised with.
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Kind();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return TErrorKind::Limit;
  return TErrorKind::Damaged;
}

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::vector<const FormatArg*> list;
  for (const FormatArg& a : args) list.push_back(&a);
  std::string out;
  out.reserve(fmt.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    char spec = fmt[i + 1];
    if (spec == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Only the percent sign is written here; the next turn copies the letter as ordinary text.
    // With one argument, "%s of %d" keeps its "%d".
    if ((spec != 's' && spec != 'd' && spec != 'u' && spec != 'x') || next >= list.size()) {
      out += c;
      continue;
    }
    const FormatArg& a = *list[next++];
    // The argument's type decides, not the letter: an integer under %s prints in decimal, a string
    // under %d is copied. 255 under %x gives "FF".
    if (a.IsInt()) {
      char buf[32];
      if (spec == 'x') std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(a.Int()));
      else std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.Int()));
      out += buf;
    } else {
      out += a.Str();
    }
    ++i;
  }
  return out;
}

}  // namespace vextrel

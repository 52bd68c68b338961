// A shared library opened when a feature first needs it rather than linked to the program:
// what a library brings (its dependencies, their constructors) is then paid for by the runs
// that use it alone. The loader of each such library (archive/, server/) gives it the
// library's soname and the table of functions it calls; text recognition (ocr/) opens its
// three libraries the same way.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace vextrel {

class TSharedLibrary {
 public:
  // Opens the library by its soname, resolving it at once and keeping its symbols to itself
  // (they never stand in for the program's or another library's). It stays loaded.
  explicit TSharedLibrary(const char* soname);
  // The first of these names that opens (a library known by other names on other systems).
  explicit TSharedLibrary(std::initializer_list<const char*> sonames);

  // The library is installed (it opened).
  bool Opened() const { return handle_ != nullptr; }
  // It opened and every Bind found its function.
  bool Complete() const { return handle_ != nullptr && complete_; }

  // target = the library's function called name (nullptr when it lacks it).
  template <class F>
  void Bind(const char* name, F& target) {
    target = reinterpret_cast<F>(Symbol(name));
    if (!target) complete_ = false;
  }

 private:
  void* Symbol(const char* name) const;

  void* handle_ = nullptr;
  bool complete_ = true;
};

// The table of functions a loader binds, and why it is not there ("" when the library opened
// with every function of it).
template <class Table>
struct TLibraryTable {
  Table functions{};
  std::string why;

  // The functions when the library opened with every one of them, else nullptr.
  const Table* Functions() const { return why.empty() ? &functions : nullptr; }
};

// Opens soname and fills the table with bindAll(library, table): notInstalled when it does
// not open, incomplete when it lacks a function (an older one than the headers').
template <class Table, class BindAll>
TLibraryTable<Table> LoadLibraryTable(const char* soname, BindAll bindAll, std::string notInstalled,
                                      std::string incomplete) {
  TLibraryTable<Table> t;
  TSharedLibrary library(soname);
  bindAll(library, t.functions);
  if (!library.Opened()) t.why = std::move(notInstalled);
  else if (!library.Complete()) t.why = std::move(incomplete);
  return t;
}

}  // namespace vextrel

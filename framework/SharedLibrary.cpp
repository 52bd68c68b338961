#include "framework/SharedLibrary.h"

#include <dlfcn.h>

namespace vextrel {

TSharedLibrary::TSharedLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

TSharedLibrary::TSharedLibrary(std::initializer_list<const char*> sonames) {
  for (const char* soname : sonames)
    if ((handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
}

void* TSharedLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace vextrel

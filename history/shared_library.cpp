#include "history/shared_library.h"

#include <dlfcn.h>

namespace tgu::history {

std::variant<SharedLibrary, std::string> SharedLibrary::Open(const char* fileName) {
  // Local: the library's symbols stay out of the way of anything loaded after it.
  void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return std::string(reason != nullptr ? reason : fileName);
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::Symbol(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace tgu::history

#pragma once
// A system library loaded when it is first needed rather than at the program's start, so that a
// run that never uses it maps none of it. Once loaded it stays until the program ends. POSIX only:
// Windows has its own means (and no use for these libraries).
#include <string>
#include <variant>

namespace tgu::history {

class SharedLibrary {
 public:
  // Loads the library by the file name the system's loader looks for (its soname); on failure,
  // the loader's reason.
  static std::variant<SharedLibrary, std::string> Open(const char* fileName);

  // Points slot at the library's function of that name; false when it has none.
  template <typename Function>
  bool Bind(const char* name, Function& slot) const {
    slot = reinterpret_cast<Function>(Symbol(name));
    return slot != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* Symbol(const char* name) const;

  void* handle_;
};

}  // namespace tgu::history

#pragma once
// Standard output for a window program: where the log's lines also go. Started from a console,
// the lines go to that console (the program attaches to its parent's); with its output redirected
// to a file or a pipe, they go there; started from Explorer, nowhere.
#include <string>

namespace tgu::win32 {

class ConsoleLog {
 public:
  // Finds the output once; later calls are cheap.
  static ConsoleLog& Instance();

  void WriteLine(const std::string& line);

 private:
  ConsoleLog();

  void* output_ = nullptr;  // HANDLE; null when there is nowhere to write
  bool console_ = false;    // written as UTF-16, so that every character shows as it is
};

}  // namespace tgu::win32

#pragma once
// "--demo FILE" on the Win32 window: the steps of Loader/demo_script.h, ticked by a thread timer.
#include <memory>
#include <string>

namespace tgu::win32 {

class TForm1;

class DemoRun {
 public:
  // When screenshot is not empty, the window is saved there once the run has ended.
  DemoRun(TForm1& form, const std::string& firmware, const std::string& screenshot);
  ~DemoRun();
  DemoRun(const DemoRun&) = delete;
  DemoRun& operator=(const DemoRun&) = delete;

  // Starts the run on the shown window; the message loop carries it on.
  void Start();
  // 0 when the run completed.
  int ExitStatus() const;

 private:
  class Driver;
  std::unique_ptr<Driver> driver_;
};

}  // namespace tgu::win32

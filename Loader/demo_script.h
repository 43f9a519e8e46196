#pragma once
// "--demo FILE": the window presses its own buttons the way an operator would (Locate TGU, pick the
// first adapter, Capture Target, Select FILE, Program, Reset TGU) and closes when done. It lets a
// newcomer watch a whole run, and tries the program on a machine without anyone at the screen.
// The steps live here, below the toolkit; each window face drives them from its own timer.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Loader/controller.h"
#include "Loader/seams.h"

namespace tgu {

// What the demonstration needs of a window: its operator's actions and its end.
class DemoWindow {
 public:
  virtual ~DemoWindow() = default;
  virtual Controller& Engine() = 0;
  // As the operator clicks the button.
  virtual void Press(ControlName button) = 0;
  virtual int SelectorCount() const = 0;
  // As the operator picks the item from the selector's list.
  virtual void PickSelectorItem(int index) = 0;
  // The open-file dialog answers with this path from now on.
  virtual void AnswerFileDialog(const std::string& path) = 0;
  // The picture of the window, when one was asked for.
  virtual void SaveScreenshot() = 0;
  // Closes the window and ends the program with this status.
  virtual void EndProgram(int status) = 0;
};

class DemoScript {
 public:
  // How often the window calls Tick.
  static constexpr int kTickMs = 50;

  DemoScript(DemoWindow& window, std::string firmware);

  // Runs the first step; the window calls Tick every kTickMs from then on, until it ends.
  void Start();
  void Tick();
  // No one is there to press OK: an error box's text ends the demonstration with status 1. The
  // window calls this in place of showing the box.
  void OnErrorBox(const std::string& text);
  bool Ended() const { return ended_; }

 private:
  struct Step {
    const char* name;
    std::function<void()> act;
    std::function<bool()> done;
  };
  using Clock = std::chrono::steady_clock;

  long long ElapsedMs() const;
  void Advance();
  void End(int status);

  DemoWindow& window_;
  std::string firmware_;
  std::vector<Step> steps_;
  std::size_t current_ = 0;
  Clock::time_point stepStart_{};
  bool complete_ = false;
  bool ended_ = false;
};

}  // namespace tgu

#pragma once
// The window's controls without a window: their states in memory, the log on standard output, the
// open dialog answered by the command line's FILE, the error box turned into a local failure.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Loader/seams.h"
#include "session/run_output.h"

namespace tgu::cli {

class SessionPanel final : public Controls {
 public:
  explicit SessionPanel(RunOutput& output) : output_(output) {}

  bool IsEnabled(ControlName control) const override;
  void SetEnabled(ControlName control, bool enabled) override { enabled_[control] = enabled; }
  bool IsChecked(ControlName control) const override;
  void SetChecked(ControlName control, bool checked) override { checked_[control] = checked; }
  std::string Text(ControlName control) const override;
  void SetText(ControlName control, const std::string& text) override { texts_[control] = text; }

  void InsertSelectorItem(int index, const std::string& text) override;
  void ClearSelector() override;
  int SelectorItemIndex() const override { return itemIndex_; }
  void SetSelectorItemIndex(int index) override;

  // Standard output keeps every line, as the window's does; the window's own bound is for the memo.
  void ClearLog() override {}
  void AppendLogLine(const std::string& line) override {
    if (!logMuted_) output_.Log(line);
  }
  void RemoveFirstLogLine() override {}

  void SetTitle(const std::string&) override {}
  std::optional<std::string> ChooseFirmwareFile(const std::string& lastChoice) override;
  void ShowErrorBox(const std::string& text) override;
  void ShowProgress(const ProgramProgress& progress) override;

  // The file the open dialog answers with.
  void SetFirmwareFile(std::string path) { firmwareFile_ = std::move(path); }
  void SetProgressSink(std::function<void(const ProgramProgress&)> sink) {
    progressSink_ = std::move(sink);
  }
  // While muted, the controller's log lines are left out (another adapter's report).
  void SetLogMuted(bool muted) { logMuted_ = muted; }
  // The text of the first error box since start, if any.
  const std::optional<std::string>& Error() const { return error_; }

  const std::vector<std::string>& SelectorItems() const { return items_; }

 private:
  RunOutput& output_;
  std::map<ControlName, bool> enabled_;
  std::map<ControlName, bool> checked_;
  std::map<ControlName, std::string> texts_;
  std::vector<std::string> items_;
  int itemIndex_ = -1;
  bool logMuted_ = false;
  std::optional<std::string> firmwareFile_;
  std::optional<std::string> error_;
  std::function<void(const ProgramProgress&)> progressSink_;
};

}  // namespace tgu::cli

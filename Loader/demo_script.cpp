#include "Loader/demo_script.h"

#include <cstdio>

namespace tgu {
namespace {

constexpr long long kStepTimeoutMs = 30000;
// How long Locate's answers are awaited before an adapter is picked, as tgu-cli's locate waits:
// every adapter that answers later would still take the selector's text.
constexpr long long kLocateAnswersMs = 1000;
// The reset makes the adapter store its image; its answer is shown before the window closes.
constexpr long long kResetAnswerMs = 1000;

}  // namespace

DemoScript::DemoScript(DemoWindow& window, std::string firmware)
    : window_(window), firmware_(std::move(firmware)) {
  steps_ = {
      {"Locate TGU", [this] { window_.Press(ControlName::Locate); },
       [this] { return window_.SelectorCount() > 0 && ElapsedMs() >= kLocateAnswersMs; }},
      {"pick the first adapter", [this] { window_.PickSelectorItem(0); }, [] { return true; }},
      {"Capture Target", [this] { window_.Press(ControlName::BLDR_Mode); },
       [this] { return window_.Engine().TargetInLoaderMode(); }},
      {"Select and Program",
       [this] {
         window_.AnswerFileDialog(firmware_);
         window_.Press(ControlName::BSource);
         window_.Press(ControlName::BProgram);
       },
       [this] { return !window_.Engine().FirmwareOpen(); }},
      {"look at the result",
       [this] {
         complete_ = window_.Engine().Progress().outcome == RunOutcome::Complete;
         window_.SaveScreenshot();
         window_.Press(ControlName::BResetTGU);
       },
       [this] { return ElapsedMs() >= kResetAnswerMs; }},
  };
}

long long DemoScript::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stepStart_).count();
}

void DemoScript::Start() {
  current_ = 0;
  stepStart_ = Clock::now();
  steps_[0].act();
}

void DemoScript::Tick() {
  if (ended_) return;
  if (!steps_[current_].done()) {
    if (ElapsedMs() > kStepTimeoutMs) {
      window_.Engine().LogLine(std::string("Demo: no progress at step \"") +
                               steps_[current_].name + "\", giving up");
      End(1);
    }
    return;
  }
  Advance();
}

void DemoScript::Advance() {
  ++current_;
  if (current_ >= steps_.size()) {
    End(complete_ ? 0 : 1);
    return;
  }
  stepStart_ = Clock::now();
  steps_[current_].act();
}

void DemoScript::OnErrorBox(const std::string& text) {
  std::fprintf(stderr, "tgu-loader: %s\n", text.c_str());
  std::fflush(stderr);
  End(1);
}

void DemoScript::End(int status) {
  if (ended_) return;
  ended_ = true;
  window_.EndProgram(status);
}

}  // namespace tgu

#include "Loader/demo_run.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "Loader/tform1.h"

namespace tgu {
namespace {

constexpr int kPollMs = 50;
constexpr int kStepTimeoutMs = 30000;

struct Step {
  const char* name;
  std::function<void()> act;
  std::function<bool()> done;
};

class DemoRun {
 public:
  DemoRun(TForm1& form, QString firmware, QString screenshot)
      : form_(form), firmware_(std::move(firmware)), screenshot_(std::move(screenshot)) {}

  void Start() {
    steps_ = {
        {"Locate TGU", [this] { Press("Locate"); }, [this] { return Selector()->count() > 0; }},
        {"pick the first adapter", [this] { Pick(0); }, [] { return true; }},
        {"Capture Target", [this] { Press("BLDR_Mode"); },
         [this] { return form_.Engine().TargetInLoaderMode(); }},
        {"Select and Program",
         [this] {
           const std::string path = firmware_.toStdString();
           form_.SetFileDialogHook([path](const std::string&) { return path; });
           Press("BSource");
           Press("BProgram");
         },
         [this] { return !form_.Engine().FirmwareOpen(); }},
        {"look at the result", [this] { Finish(); }, [] { return false; }},
    };
    // No one is there to press OK: an error ends the demonstration with its text.
    form_.SetErrorBoxHook([this](const std::string& text) {
      std::fprintf(stderr, "tgu-loader: %s\n", text.c_str());
      failed_ = true;
      timer_.stop();
      QTimer::singleShot(0, &form_, [this] { End(1); });
    });
    timer_.setInterval(kPollMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    // The first step runs inside the event loop, so that an early end can still leave it.
    QTimer::singleShot(0, &form_, [this] {
      clock_.start();
      steps_[0].act();
      if (!failed_) timer_.start();
    });
  }

 private:
  QComboBox* Selector() const { return form_.findChild<QComboBox*>(QStringLiteral("CTGUselect")); }
  void Press(const char* name) {
    if (auto* button = form_.findChild<QPushButton*>(QString::fromUtf8(name))) button->click();
  }
  // As the operator picks an item from the list.
  void Pick(int index) {
    QComboBox* selector = Selector();
    selector->setCurrentIndex(index);
    emit selector->activated(index);
  }

  void Poll() {
    if (!steps_[current_].done()) {
      if (clock_.elapsed() > kStepTimeoutMs) {
        form_.Engine().LogLine(std::string("Demo: no progress at step \"") + steps_[current_].name +
                               "\", giving up");
        End(1);
      }
      return;
    }
    ++current_;
    clock_.restart();
    steps_[current_].act();
  }

  void Finish() {
    timer_.stop();
    const bool complete = form_.Engine().Progress().outcome == RunOutcome::Complete;
    if (!screenshot_.isEmpty()) form_.grab().save(screenshot_);
    // The reset makes the adapter store its image; its answer is shown before the window closes.
    Press("BResetTGU");
    QTimer::singleShot(1000, &form_, [this, complete] { End(complete ? 0 : 1); });
  }

  void End(int status) {
    if (ended_) return;
    ended_ = true;
    timer_.stop();
    form_.close();
    QApplication::exit(status);
  }

  TForm1& form_;
  QString firmware_;
  QString screenshot_;
  std::vector<Step> steps_;
  std::size_t current_ = 0;
  bool failed_ = false;
  bool ended_ = false;
  QTimer timer_;
  QElapsedTimer clock_;
};

}  // namespace

void StartDemoRun(TForm1& form, const QString& firmware, const QString& screenshot) {
  auto* run = new DemoRun(form, firmware, screenshot);
  // The run lives as long as the window.
  QObject::connect(&form, &QObject::destroyed, [run] { delete run; });
  run->Start();
}

}  // namespace tgu

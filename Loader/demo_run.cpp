#include "Loader/demo_run.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "Loader/demo_script.h"
#include "Loader/tform1.h"

namespace tgu {
namespace {

// The demonstration's steps on the Qt window, ticked by a QTimer.
class QtDemoRun final : public DemoWindow {
 public:
  QtDemoRun(TForm1& form, const QString& firmware, QString screenshot)
      : form_(form), screenshot_(std::move(screenshot)), script_(*this, firmware.toStdString()) {}

  void Start() {
    form_.SetErrorBoxHook([this](const std::string& text) { script_.OnErrorBox(text); });
    timer_.setInterval(DemoScript::kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { script_.Tick(); });
    // The first step runs inside the event loop, so that an early end can still leave it.
    QTimer::singleShot(0, &form_, [this] {
      script_.Start();
      if (!script_.Ended()) timer_.start();
    });
  }

  Controller& Engine() override { return form_.Engine(); }
  void Press(ControlName button) override {
    const QString name = QString::fromUtf8(ObjectName(button).data(),
                                           static_cast<qsizetype>(ObjectName(button).size()));
    if (auto* widget = form_.findChild<QPushButton*>(name)) widget->click();
  }
  int SelectorCount() const override { return Selector()->count(); }
  void PickSelectorItem(int index) override {
    QComboBox* selector = Selector();
    selector->setCurrentIndex(index);
    emit selector->activated(index);
  }
  void AnswerFileDialog(const std::string& path) override {
    form_.SetFileDialogHook([path](const std::string&) { return path; });
  }
  void SaveScreenshot() override {
    if (!screenshot_.isEmpty()) form_.grab().save(screenshot_);
  }
  void EndProgram(int status) override {
    timer_.stop();
    // Not from inside the handler that is running now.
    QTimer::singleShot(0, &form_, [this, status] {
      form_.close();
      QApplication::exit(status);
    });
  }

 private:
  QComboBox* Selector() const { return form_.findChild<QComboBox*>(QStringLiteral("CTGUselect")); }

  TForm1& form_;
  QString screenshot_;
  DemoScript script_;
  QTimer timer_;
};

}  // namespace

void StartDemoRun(TForm1& form, const QString& firmware, const QString& screenshot) {
  auto* run = new QtDemoRun(form, firmware, screenshot);
  // The run lives as long as the window.
  QObject::connect(&form, &QObject::destroyed, [run] { delete run; });
  run->Start();
}

}  // namespace tgu

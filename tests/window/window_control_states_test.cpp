// The shared table of control-state cases, on the real Qt window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <fstream>
#include <memory>

#include "Loader/tform1.h"
#include "control_state_cases.h"
#include "qt_test_support.h"
#include "scoped_env.h"

namespace tgu {
namespace {

class QtWindowDriver final : public testing::WindowDriver {
 public:
  explicit QtWindowDriver(TForm1& form) : form_(form) {}

  void Press(ControlName control) override { QTest::mouseClick(Find(control), Qt::LeftButton); }
  std::string PressAnsweringErrorBox(ControlName control) override {
    return testing::ClickAnsweringMessageBox(Find(control));
  }
  void TypeSelectorText(const std::string& text) override {
    auto* selector = static_cast<QComboBox*>(Find(ControlName::CTGUselect));
    selector->setFocus(Qt::MouseFocusReason);
    selector->lineEdit()->selectAll();
    QTest::keyClicks(selector->lineEdit(), QString::fromStdString(text));
  }
  void PickSelectorItem(int index) override {
    auto* selector = static_cast<QComboBox*>(Find(ControlName::CTGUselect));
    selector->showPopup();
    QAbstractItemView* list = selector->view();
    ASSERT_TRUE(testing::WaitUntil([&] { return list->isVisible(); }));
    const QModelIndex item = list->model()->index(index, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
  }
  void AnswerFileDialog(const std::string& path) override {
    form_.SetFileDialogHook([path](const std::string&) { return path; });
  }
  bool IsEnabled(ControlName control) const override { return Find(control)->isEnabled(); }
  bool IsChecked(ControlName control) const override {
    return static_cast<QAbstractButton*>(Find(control))->isChecked();
  }
  std::vector<std::string> LogLines() const override {
    std::vector<std::string> lines;
    const QTextDocument* document =
        static_cast<QPlainTextEdit*>(Find(ControlName::Memo1))->document();
    if (document->isEmpty()) return lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      lines.push_back(block.text().toStdString());
    }
    return lines;
  }
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) override {
    return testing::WaitUntil(condition, timeoutMs);
  }

 private:
  QWidget* Find(ControlName control) const {
    const std::string_view name = ObjectName(control);
    return form_.findChild<QWidget*>(
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }

  TForm1& form_;
};

// The real window aimed at the stand-in adapter on 127.0.0.1, shown and started as the program
// starts it.
class QtWindowRig {
 public:
  QtWindowRig() {
    const std::string executable = directory_.filePath(QStringLiteral("tgu-loader")).toStdString();
    std::ofstream(executable + ".INI") << "[Net]\nAddress=127.0.0.1\n";
    WindowOptions options;
    options.executablePath = executable;
    options.link.port = adapter_.Port();
    options.link.receiveTimeoutMs = 200;
    form_ = std::make_unique<TForm1>(options);
    form_->FormCreate();
    form_->show();
  }
  ~QtWindowRig() { form_->close(); }

  TForm1& Form() { return *form_; }
  testing::StandInAdapter& Adapter() { return adapter_; }
  std::string Path(const char* name) const {
    return directory_.filePath(QString::fromUtf8(name)).toStdString();
  }

 private:
  QTemporaryDir directory_;
  testing::ScopedEnv userConfig_{"XDG_CONFIG_HOME", directory_.filePath("config").toStdString()};
  testing::StandInAdapter adapter_;
  std::unique_ptr<TForm1> form_;
};

class QtControlStates : public ::testing::TestWithParam<testing::ControlStateCase> {};

TEST_P(QtControlStates, AfterTheOperatorsSteps) {
  QtWindowRig rig;
  const std::string firmware = rig.Path("three.dvf");
  std::ofstream(firmware, std::ios::binary) << std::string(72, '\x5a');
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.Form()));
  QtWindowDriver driver(rig.Form());
  testing::RunControlStateCase(GetParam(), driver, rig.Adapter(), firmware);
}

TEST(QtEveryAdapterId, ResetAndUpdateAreRefusedWithABoxAndSendNothing) {
  QtWindowRig rig;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.Form()));
  QtWindowDriver driver(rig.Form());
  testing::RunEveryAdapterIdRefusal(driver, rig.Adapter());
}

INSTANTIATE_TEST_SUITE_P(Cases, QtControlStates, ::testing::ValuesIn(testing::ControlStateCases()),
                         testing::ControlStateCaseName);

}  // namespace
}  // namespace tgu

// The shared table of control-state cases, on the real Qt window.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractButton>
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

  void Press(ControlName control) override {
    QTest::mouseClick(Find(control), Qt::LeftButton);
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

class QtControlStates : public ::testing::TestWithParam<testing::ControlStateCase> {
 protected:
  QTemporaryDir directory_;
  testing::ScopedEnv userConfig_{"XDG_CONFIG_HOME", directory_.filePath("config").toStdString()};
  testing::StandInAdapter adapter_;
};

TEST_P(QtControlStates, AfterTheOperatorsSteps) {
  const std::string executable = directory_.filePath(QStringLiteral("tgu-loader")).toStdString();
  std::ofstream(executable + ".INI") << "[Net]\nAddress=127.0.0.1\n";
  const std::string firmware = directory_.filePath(QStringLiteral("three.dvf")).toStdString();
  std::ofstream(firmware, std::ios::binary) << std::string(72, '\x5a');
  WindowOptions options;
  options.executablePath = executable;
  options.link.port = adapter_.Port();
  options.link.receiveTimeoutMs = 200;
  TForm1 form(options);
  form.FormCreate();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QtWindowDriver driver(form);
  testing::RunControlStateCase(GetParam(), driver, adapter_, firmware);
  form.close();
}

INSTANTIATE_TEST_SUITE_P(Cases, QtControlStates, ::testing::ValuesIn(testing::ControlStateCases()),
                         testing::ControlStateCaseName);

}  // namespace
}  // namespace tgu

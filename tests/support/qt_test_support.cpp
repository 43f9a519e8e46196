#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "isolated_data_home.h"

namespace tgu::testing {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    // Looked at only after the condition has failed, so even a timeout of 0 checks it once.
    if (clock.elapsed() > timeoutMs) return false;
    QTest::qWait(5);
  }
  return true;
}

std::string ClickAnsweringMessageBox(QWidget* widget) {
  std::string text;
  // The box runs its own loop inside the click: the timer reads and answers it from there.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    text = box->text().toStdString();
    box->button(QMessageBox::Ok) != nullptr ? box->button(QMessageBox::Ok)->click() : box->reject();
  });
  poll.start(10);
  QTest::mouseClick(widget, Qt::LeftButton);
  return text;
}

}  // namespace tgu::testing

// The window's tests run on Qt's offscreen platform unless told otherwise.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

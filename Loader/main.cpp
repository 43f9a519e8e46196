// tgu-loader: the operator's window.
#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <string>

#include "Loader/controller.h"
#include "Loader/demo_run.h"
#include "Loader/tform1.h"

namespace {

// The value after an option such as "--screenshot FILE", or empty.
QString OptionValue(const QStringList& arguments, const char* option) {
  const qsizetype at = arguments.indexOf(QString::fromUtf8(option));
  if (at < 0 || at + 1 >= arguments.size()) return {};
  return arguments.at(at + 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromUtf8(tgu::kWindowTitle));

  // "--screenshot FILE" saves a picture of the window (for the docs): at once, or with
  // "--demo FIRMWARE" after the demonstration run.
  const QString screenshot = OptionValue(QApplication::arguments(), "--screenshot");
  const QString demo = OptionValue(QApplication::arguments(), "--demo");

  tgu::TForm1 form1;
  try {
    form1.FormCreate();
  } catch (const std::exception& error) {
    // Without a socket the tool can do nothing. A demonstration has no one to press OK.
    const std::string text = tgu::ErrorBoxText(error.what());
    if (!demo.isEmpty() || !screenshot.isEmpty()) {
      std::fprintf(stderr, "tgu-loader: %s\n", text.c_str());
    } else {
      form1.ShowErrorBox(text);
    }
    return 1;
  }
  form1.show();
  if (!demo.isEmpty()) {
    tgu::StartDemoRun(form1, demo, screenshot);
  } else if (!screenshot.isEmpty()) {
    QTimer::singleShot(300, &form1, [&form1, screenshot] {
      const bool saved = form1.grab().save(screenshot);
      form1.close();
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return QApplication::exec();
}

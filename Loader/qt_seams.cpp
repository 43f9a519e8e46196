#include "Loader/qt_seams.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <exception>

namespace tgu {

QtTimerDevice::QtTimerDevice() {
  timer_.setSingleShot(false);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (callback_) callback_();
  });
}

void QtTimerDevice::SetExpiryCallback(std::function<void()> callback) {
  callback_ = std::move(callback);
}

void QtTimerDevice::Start(int intervalMs) {
  timer_.start(intervalMs);
}

void QtTimerDevice::Stop() {
  timer_.stop();
}

bool QtTimerDevice::IsRunning() const {
  return timer_.isActive();
}

QtHandOff::QtHandOff() = default;

void QtHandOff::RunOnMainThread(const std::function<void()>& work) {
  if (QThread::currentThread() == context_.thread()) {
    // A blocking queued call into our own thread would wait for ever.
    work();
    return;
  }
  std::exception_ptr error;
  const bool queued = QMetaObject::invokeMethod(
      &context_,
      [&work, &error] {
        // An exception must not cross Qt's event loop; hand it back to the waiting thread.
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
  (void)queued;  // false only once the event loop has gone, and the work is then dropped
}

void QtHandOff::ProcessPending() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace tgu

#include "Loader/qt_seams.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <chrono>
#include <exception>
#include <utility>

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

namespace {

// How long the main thread may go on running replies that are already waiting before its event
// loop gets a turn: well below a frame, so the window stays live during a run.
constexpr auto kWakeBudget = std::chrono::milliseconds(4);

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

class QtHandOff::Receiver final : public QObject {
 public:
  explicit Receiver(QtHandOff& handOff) : handOff_(handOff) {}

  bool event(QEvent* event) override {
    if (event->type() != kWakeEvent) return QObject::event(event);
    handOff_.OnWake();
    return true;
  }

 private:
  QtHandOff& handOff_;
};

QtHandOff::QtHandOff() : receiver_(std::make_unique<Receiver>(*this)) {}

QtHandOff::~QtHandOff() = default;

void QtHandOff::RunOnMainThread(const std::function<void()>& work) {
  if (QThread::currentThread() == receiver_->thread()) {
    // Waiting for our own thread would wait for ever.
    work();
    return;
  }
  waiting_.store(&work);
  if (!awake_.exchange(true)) PostWake();
  done_.acquire();
  if (std::exception_ptr error = std::exchange(error_, nullptr)) std::rethrow_exception(error);
}

void QtHandOff::PostWake() {
  QCoreApplication::postEvent(receiver_.get(), new QEvent(kWakeEvent));
}

bool QtHandOff::RunWaiting() {
  const std::function<void()>* work = waiting_.exchange(nullptr);
  if (work == nullptr) return false;
  // An exception must not cross Qt's event loop; hand it back to the waiting thread.
  try {
    (*work)();
  } catch (...) {
    error_ = std::current_exception();
  }
  // From here the work belongs to the receive thread again.
  done_.release();
  return true;
}

void QtHandOff::OnWake() {
  const auto deadline = std::chrono::steady_clock::now() + kWakeBudget;
  for (;;) {
    RunWaiting();
    awake_.store(false);
    // The receive thread may have handed over its next reply meanwhile, seeing us awake.
    if (waiting_.load() == nullptr) return;
    if (awake_.exchange(true)) return;  // it has posted a wake-up of its own after all
    if (std::chrono::steady_clock::now() >= deadline) {
      PostWake();
      return;
    }
  }
}

void QtHandOff::ProcessPending() {
  RunWaiting();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace tgu
